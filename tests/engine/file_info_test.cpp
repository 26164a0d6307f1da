/*
 * Checks the bookkeeping of one FILE_INFO: its names and ids, its received, written and verified
 * unit ranges, its cached buffers, the per-block verified bits, the queue of blocks to verify and
 * the resume record's descriptor. A test usually puts ranges straight into the structure's lists,
 * calls an operation and compares the lists, rendered as short strings, with the expected text.
 * Ranges count units of 16384 bytes, and blocks are runs of units whose length follows from the
 * file size, so a test that uses blocks sets the size first. The cached buffers come from the
 * engine's buffer pool, which is why the FILE_INFO is built after the engine fixture and released
 * before it.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/data/file_info.h"
#include "support/engine_fixture.h"
#include "platform/files/sd_file.h"
#include "support/temp_dir.h"

// Its own namespace: the tests of a folder are compiled together.
namespace file_info_test {

namespace {

// Renders each range as index+count: "0+20 30+18" covers units 0 to 19 and 30 to 47, and an empty
// list gives "". The nodes are printed as they are stored, so a comparison also checks their order
// and that touching ranges were merged.
std::string text(const RANGE_LIST *list) {
  std::string out;
  for (RANGE_LIST_NODE *n = list->_head_node; n; n = n->_next_node)
    out += (out.empty() ? "" : " ") + std::to_string(n->_range._index) + "+" + std::to_string(n->_range._num);
  return out;
}

// Prints one entry per buffer without merging: buffers 0+2 and 2+2 stay two entries here, while
// the range list over them reads "0+4" in text().
std::string buffer_ranges(LIST *list) {
  std::string out;
  for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) {
    const RANGE &r = static_cast<RANGE_DATA_BUFFER *>(LIST_VALUE(n))->_range;
    out += (out.empty() ? "" : " ") + std::to_string(r._index) + "+" + std::to_string(r._num);
  }
  return out;
}

// Takes the range by value so that a test can pass a literal such as {0, 4} where the list call
// needs an address.
void add(RANGE_LIST *list, RANGE r) { range_list_add_range(list, &r, nullptr, nullptr); }

// Gives each test a fresh FILE_INFO. A test that needs several clean states in a row releases and
// initialises fi_ again itself.
class FileInfoRecordTest : public EngineDataTest {
 protected:
  void SetUp() override {
    EngineDataTest::SetUp();
    init_file_info(&fi_, nullptr);
  }
  void TearDown() override {
    // Runs even after a test has released fi_ itself, as the record file test does, so
    // unit_file_info has to bear a second call on the same structure.
    unit_file_info(&fi_);
    EngineDataTest::TearDown();
  }

  // Cached buffers of the given ranges, as received data not yet written.
  void cache(std::vector<RANGE> ranges) {
    // Adding a buffer updates three things in the receiver: the buffer list, the cached range and
    // the total received range. The buffers stay in the receiver's list, so the tests don't free
    // them. A failed ASSERT leaves only this helper, and the calling test goes on.
    for (RANGE r : ranges) {
      uint32 length = r._num * 16384;
      char *data = nullptr;
      ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &data));
      ASSERT_EQ(SUCCESS, data_receiver_add_buffer(&fi_._receiver, &r, data, r._num * 16384, length));
    }
  }

  // Verified state is kept twice, as a bit per block and as a range of units, and both must agree.
  // With 16-unit blocks, block 2 sets bit 2 and adds units 32 to 47. The block's range comes from
  // the geometry, so the file size must be set before this is called.
  void set_checked(std::vector<uint32> blocks) {
    for (uint32 b : blocks) {
      RANGE br;
      to_range(&fi_._geo, b, &br);
      bcid_info_set_checked(&fi_._bcid, b);
      add(&fi_._checked_ranges, br);
    }
  }

  // One character per block, block 0 first: "1010" means that blocks 0 and 2 of four are verified.
  std::string bits() {
    std::string out;
    for (uint32 b = 0; b < fi_._bcid._bcid_num; ++b) out += bcid_info_is_checked(&fi_._bcid, b) ? '1' : '0';
    return out;
  }

  std::string queue() {
    std::string out;
    for (LIST_NODE *n = LIST_BEGIN(fi_._check_queue); n != LIST_END(fi_._check_queue); n = LIST_NEXT(n))
      out += (out.empty() ? "" : " ") + std::to_string(uintptr_t(LIST_VALUE(n)));
    // The list's values are the block numbers themselves, stored in the pointer, so they must not
    // be dereferenced or freed.
    return out;
  }

  FILE_INFO fi_;
};

// Runs the same table before and after the texts are set. A getter returns 1 with the text, or 0
// with a null pointer. The ref URL stays unknown in both rounds because null is passed for it.
TEST_F(FileInfoRecordTest, TextGettersAnswerOnlyForText) {
  typedef int32 (*getter)(FILE_INFO *, const char **);
  struct Case {
    const char *what;
    getter get;
    const char *expected;
  } cases[] = {
      {"final name", file_info_get_file_name, "film.mkv.zr"},
      {"user name", file_info_get_user_file_name, "film.mkv"},
      {"path", file_info_get_file_path, "/downloads/"},
      {"origin URL", file_info_get_origin_url, "http://127.0.0.1/film.mkv"},
      {"ref URL", file_info_get_origin_ref_url, nullptr},
  };
  for (const Case &c : cases) {
    // Starts non-null, so the null seen afterwards proves that the getter cleared the pointer and
    // did not just leave it alone.
    const char *got = "untouched";
    EXPECT_EQ(0, c.get(&fi_, &got)) << c.what;
    EXPECT_EQ(nullptr, got) << c.what;
    EXPECT_EQ(0, c.get(nullptr, &got)) << c.what;
  }
  ASSERT_EQ(SUCCESS, file_info_set_user_name(&fi_, "film.mkv", "/downloads/"));
  ASSERT_EQ(SUCCESS, file_info_set_final_file_name(&fi_, "film.mkv.zr"));
  ASSERT_EQ(SUCCESS, file_info_set_origin_url(&fi_, "http://127.0.0.1/film.mkv", nullptr));
  for (const Case &c : cases) {
    const char *got = nullptr;
    EXPECT_EQ(c.expected ? 1 : 0, c.get(&fi_, &got)) << c.what;
    if (c.expected) {
      EXPECT_STREQ(c.expected, got) << c.what;
    }
    else EXPECT_EQ(nullptr, got) << c.what;
  }

  EXPECT_EQ(0, file_info_filesize_is_valid(&fi_));
  ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi_, 200ull << 20));
  EXPECT_EQ(1, file_info_filesize_is_valid(&fi_));
  EXPECT_EQ(200ull << 20, file_info_get_filesize(&fi_));
  // A 200 MiB file gets blocks of 512 KiB, which is 32 units each.
  EXPECT_EQ(524288u, file_info_get_blocksize(&fi_));
}

TEST_F(FileInfoRecordTest, IdsAreKnownUntilInvalidated) {
  typedef int32 (*setter)(FILE_INFO *, const uint8 *);
  typedef int32 (*getter)(FILE_INFO *, uint8 *);
  typedef int32 (*query)(FILE_INFO *);
  struct Case {
    const char *what;
    setter set;
    getter get;
    query valid, invalidate;
    // Points at the id's bytes inside fi_. After invalidation the getter returns 0, so the stored
    // bytes have to be looked at directly.
    const uint8 *stored;
  } cases[] = {
      {"CID", file_info_set_cid, file_info_get_shub_cid, file_info_cid_is_valid, file_info_invalid_cid, fi_._cid},
      {"GCID", file_info_set_gcid, file_info_get_shub_gcid, file_info_gcid_is_valid, file_info_invalid_gcid,
       fi_._gcid},
  };
  const uint8 zero[20] = {};
  uint8 id[20];
  // Bytes 0xA0 to 0xB3 are distinct and non-zero, so a byte that was not copied, moved or not
  // zeroed later shows up in the compares.
  for (uint32 i = 0; i < 20; ++i) id[i] = uint8(0xA0 + i);
  for (const Case &c : cases) {
    uint8 got[20] = {};
    EXPECT_EQ(0, c.valid(&fi_)) << c.what;
    EXPECT_EQ(0, c.get(&fi_, got)) << c.what;
    ASSERT_EQ(SUCCESS, c.set(&fi_, id)) << c.what;
    EXPECT_EQ(1, c.valid(&fi_)) << c.what;
    ASSERT_EQ(1, c.get(&fi_, got)) << c.what;
    EXPECT_EQ(0, memcmp(id, got, 20)) << c.what;
    ASSERT_EQ(SUCCESS, c.invalidate(&fi_)) << c.what;
    EXPECT_EQ(0, c.valid(&fi_)) << c.what;
    EXPECT_EQ(0, c.get(&fi_, got)) << c.what;
    EXPECT_EQ(0, memcmp(zero, c.stored, 20)) << c.what << " bytes zeroed";
    EXPECT_EQ(0, c.valid(nullptr)) << c.what;
  }
}

TEST_F(FileInfoRecordTest, RangeQuestionsNeedOneCoveringRange) {
  // 20000 bytes are one full unit and 3616 bytes of a second. The ranges added below reach past
  // that on purpose: the range questions go by the lists alone, while the byte counts are capped
  // by the size.
  ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi_, 20000));  // two units, the second short
  add(&fi_._receiver._total_receive_range, {0, 4});
  add(&fi_._receiver._total_receive_range, {6, 2});
  add(&fi_._written_ranges, {0, 2});
  add(&fi_._written_ranges, {6, 1});
  add(&fi_._checked_ranges, {0, 1});
  struct Case {
    RANGE r;
    int32 recv, write, check;
  } cases[] = {
      {{0, 1}, 1, 1, 1}, {{1, 1}, 1, 1, 0}, {{3, 4}, 0, 0, 0}, {{6, 2}, 1, 0, 0}, {{6, 1}, 1, 1, 0}, {{9, 1}, 0, 0, 0},
  };
  // A range counts only if it is covered from end to end. 3+4 asks for units 3 to 6: units 3 and 6
  // were received but 4 and 5 were not, so the answer is 0. 6+2 is received whole, but only its
  // first unit is written.
  for (const Case &c : cases) {
    EXPECT_EQ(c.recv, file_info_range_is_recv(&fi_, &c.r)) << c.r._index << "+" << c.r._num;
    EXPECT_EQ(c.write, file_info_range_is_write(&fi_, &c.r)) << c.r._index << "+" << c.r._num;
    EXPECT_EQ(c.check, file_info_range_is_check(&fi_, &c.r)) << c.r._index << "+" << c.r._num;
  }
  RANGE_LIST list;
  range_list_init(&list);
  add(&list, {1, 1});
  add(&list, {6, 1});
  EXPECT_EQ(1, file_info_rangelist_is_write(&fi_, &list));
  // Unit 5 was never written, and one uncovered unit turns the answer for the whole list to 0.
  add(&list, {5, 1});
  EXPECT_EQ(0, file_info_rangelist_is_write(&fi_, &list));
  range_list_clear(&list);

  // Six received units of 16384 bytes count as no more than the file's 20000.
  EXPECT_EQ(20000u, file_info_get_download_data_size(&fi_));
  // Three written units are 49152 bytes, again capped at the file's 20000.
  EXPECT_EQ(20000u, file_info_get_writed_data_size(&fi_));
  // With a size of 0 there is nothing to cap by, so the six received units count in full, 98304
  // bytes.
  fi_._geo._file_size = 0;
  EXPECT_EQ(6u * 16384, file_info_get_download_data_size(&fi_));
  EXPECT_EQ(&fi_._checked_ranges, file_info_get_checked_range_list(&fi_));
  EXPECT_EQ(nullptr, file_info_get_recved_range_list(nullptr));
  EXPECT_EQ(nullptr, file_info_get_cache_range_buffer_list(nullptr));
}

TEST_F(FileInfoRecordTest, DeletingARangeForgetsItsDataAndItsBlocksBits) {
  ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi_, 1u << 20));  // four blocks of 16 units
  std::vector<RANGE> units;
  for (uint32 u = 0; u < 48; ++u) units.push_back({u, 1});
  cache(units);
  add(&fi_._written_ranges, {0, 48});
  set_checked({0, 1, 2});
  // Block 2 is made the current one and block 3 is queued, so the deletes below show what happens
  // to work under way as well as to the ranges.
  fi_._cur_block = 2;
  add_check_block(&fi_, 3);

  // Units 20 to 29 lie inside block 1, units 16 to 31. The block loses its bit as a whole, but the
  // range lists lose only these ten units.
  RANGE inside_block1 = {20, 10};
  ASSERT_EQ(SUCCESS, file_info_delete_range(&fi_, &inside_block1));
  EXPECT_EQ("1010", bits());
  EXPECT_EQ(2, fi_._cur_block) << "a block outside the range stays current";
  // The queue is emptied although block 3 lies outside the deleted range.
  EXPECT_EQ("", queue());
  EXPECT_EQ("0+20 30+18", text(&fi_._receiver._total_receive_range));
  EXPECT_EQ("0+20 30+18", text(&fi_._receiver._cur_cache_range));
  EXPECT_EQ("0+20 30+18", text(&fi_._written_ranges));
  EXPECT_EQ("0+20 30+18", text(&fi_._checked_ranges));
  // The 48 buffers hold one unit each, so ten of them go with the ten units.
  EXPECT_EQ(38u, list_size(&fi_._receiver._buffer_list));

  RANGE across = {31, 2};  // units of blocks 1 and 2
  ASSERT_EQ(SUCCESS, file_info_delete_range(&fi_, &across));
  EXPECT_EQ("1000", bits());
  // Unit 32 belongs to block 2, the current block, so this time the current block is dropped.
  EXPECT_EQ(-1, fi_._cur_block);
  EXPECT_EQ("0+20 30+1 33+15", text(&fi_._checked_ranges));
  // Without their bits the blocks are verified again once written whole.
  EXPECT_EQ(0, file_info_has_block_need_check(&fi_));
}

TEST_F(FileInfoRecordTest, ForgettingReceivedDataLeavesEveryBlockToVerifyAgain) {
  ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi_, 1u << 20));
  cache({{0, 4}, {16, 4}, {50, 2}});
  range_list_clear(&fi_._receiver._total_receive_range);
  add(&fi_._receiver._total_receive_range, {0, 48});  // units 50-51 no longer count as received
  add(&fi_._written_ranges, {0, 16});
  set_checked({0, 1, 2});
  fi_._cur_block = 1;
  add_check_block(&fi_, 3);

  // Everything received is taken over as written, so the written range grows from 0+16 to 0+48,
  // and all verification state is dropped: bits, verified ranges, current block and queue. Cached
  // buffers within the received range stay, while 50+2 goes because its units no longer count as
  // received.
  ASSERT_EQ(SUCCESS, file_info_asyn_all_recv_data(&fi_));
  EXPECT_EQ("0+48", text(&fi_._written_ranges));
  EXPECT_EQ("", text(&fi_._checked_ranges));
  EXPECT_EQ("0000", bits());
  EXPECT_EQ(-1, fi_._cur_block);
  EXPECT_EQ("0+4 16+4", buffer_ranges(&fi_._receiver._buffer_list));
  EXPECT_EQ("0+4 16+4", text(&fi_._receiver._cur_cache_range));
  ASSERT_EQ(1, file_info_has_block_need_check(&fi_));
  // Units 0 to 47 fill blocks 0 to 2, whose bits are gone, so all three are queued. Block 3 has no
  // written units.
  EXPECT_EQ("0 1 2", queue());

  ASSERT_EQ(SUCCESS, file_info_clear_all_recv_data(&fi_));
  EXPECT_EQ("", text(&fi_._receiver._total_receive_range));
  EXPECT_EQ("", text(&fi_._written_ranges));
  EXPECT_EQ("", queue());
  EXPECT_EQ(0u, list_size(&fi_._receiver._buffer_list));
  EXPECT_EQ("", text(&fi_._receiver._cur_cache_range));
}

TEST_F(FileInfoRecordTest, CachedBuffersByRange) {
  cache({{0, 2}, {2, 2}, {4, 2}, {10, 1}});
  struct Case {
    uint32 index, num;
    int32 ret;
    const char *found;
  } cases[] = {
      {3, 1, SUCCESS, "2+2"}, {1, 4, SUCCESS, "0+2 2+2 4+2"}, {6, 4, -1, ""}, {0, 0, -1, ""}, {9, 3, SUCCESS, "10+1"},
  };
  // Any overlap is enough to be found, and buffers come back whole. 1+4 covers units 1 to 4 and
  // touches three buffers; 9+3 succeeds with unit 10 alone. 6+4 falls into the hole between the
  // buffers, and a range of no units finds nothing.
  for (const Case &c : cases) {
    LIST out;
    list_init(&out);
    EXPECT_EQ(c.ret, file_info_get_range_data_buffer(&fi_, c.index, c.num, &out)) << c.index << "+" << c.num;
    EXPECT_EQ(c.found, buffer_ranges(&out)) << c.index << "+" << c.num;
    // Drops only this list's nodes. The buffers still belong to the receiver, whose list is
    // checked below.
    list_clear(&out);
  }
  EXPECT_EQ(&fi_._receiver._buffer_list, file_info_get_cache_range_buffer_list(&fi_));

  // Units 3 and 4 touch the buffers 2+2 and 4+2. Both are removed whole, so units 2 and 5 leave
  // the cache too.
  RANGE r = {3, 2};
  ASSERT_EQ(SUCCESS, file_info_delete_buffer_by_range(&fi_, &r));
  EXPECT_EQ("0+2 10+1", buffer_ranges(&fi_._receiver._buffer_list));
  EXPECT_EQ("0+2 10+1", text(&fi_._receiver._cur_cache_range));
  EXPECT_EQ("0+6 10+1", text(&fi_._receiver._total_receive_range)) << "still received";
  LIST out;
  list_init(&out);
  EXPECT_EQ(-1, file_info_get_range_data_buffer(&fi_, 2, 4, &out));
  list_clear(&out);
}

TEST_F(FileInfoRecordTest, WrittenBuffersQueueTheirWholeUnverifiedBlocks) {
  // 1000000 bytes make 62 units: three blocks of 16 and a last one of units 48 to 61.
  ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi_, 1000000));  // blocks of 16 units, the last 14
  add(&fi_._written_ranges, {0, 40});
  add(&fi_._written_ranges, {48, 14});
  set_checked({1});
  LIST written;
  list_init(&written);
  // Block 0 whole, block 1 already verified, block 2 partly written, block 3 whole up to its
  // short last unit.
  for (RANGE r : {RANGE{3, 2}, RANGE{17, 1}, RANGE{32, 8}, RANGE{61, 1}}) {
    RANGE_DATA_BUFFER *rec = nullptr;
    ASSERT_EQ(SUCCESS, alloc_range_data_buffer_node(&rec));
    rec->_range = r;
    list_push(&written, rec);
  }
  // One written unit is enough to name its block; whether the block is whole is read from the
  // written ranges. Unit 3 stands for block 0 and unit 61 for block 3.
  ASSERT_EQ(SUCCESS, file_info_cal_need_check_block(&fi_, &written));
  EXPECT_EQ("0 3", queue());
  // These records were made without data buffers, so only the records are released.
  drop_buffer_list_without_buffer(&written);
}

// Blocks queued for verification against a unit-by-unit model: every unverified block whose units
// are all written, asked of the whole record and of shuffled write requests. Short runs with a
// few verified blocks, and long runs mostly verified, whose verified stretches the walk passes by.
TEST_F(FileInfoRecordTest, QueuedBlocksAreTheWrittenUnverifiedOnes) {
  struct Case {
    uint32 seed;
    uint64 size;  // the last block short
    int runs;
    uint32 run_blocks;  // a run's length at most
    uint32 verified_pct;
  } cases[] = {
      {2, 3000000, 60, 2, 25},
      {5, 3000000, 60, 2, 25},
      {17, 3000000, 60, 2, 25},
      {23, 300000000, 12, 60, 90},
      {29, 300000000, 3, 300, 97},
  };
  for (const Case &c : cases) {
    const uint32 seed = c.seed;
    unit_file_info(&fi_);
    init_file_info(&fi_, nullptr);
    ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi_, c.size));
    const uint32 per_block = fi_._geo._unit_num_per_block;
    const uint32 blocks = block_geometry_block_num(&fi_._geo);
    const uint32 units = compute_unit_num(c.size);
    ASSERT_GT(per_block, 1u);
    // The last block must be short, or the cases would not cover the end of the file. 3000000
    // bytes, for example, make 184 units, which is 11 blocks of 16 and one of 8.
    ASSERT_NE(0u, units % per_block);
    std::mt19937 rng(seed);
    std::vector<bool> on_disk(units, false);
    for (int i = 0; i < c.runs; ++i) {
      RANGE r = {uint32(rng() % units), uint32(rng() % (c.run_blocks * per_block)) + 1};
      // Cuts a run at the end of the file: 10 units from unit 180 of 184 become 4. Without this
      // the model below would be written past its end.
      if (r._index + r._num > units) r._num = units - r._index;
      add(&fi_._written_ranges, r);
      // The model keeps one flag per unit, so overlapping and touching runs need no merging here
      // and the result does not depend on the range list's own arithmetic.
      for (uint32 u = r._index; u < r._index + r._num; ++u) on_disk[u] = true;
    }
    std::vector<uint32> verified;
    for (uint32 b = 0; b < blocks; ++b) {
      if (rng() % 100 < c.verified_pct) verified.push_back(b);
    }
    set_checked(verified);
    std::string expected;
    std::vector<RANGE> requests;
    for (uint32 b = 0; b < blocks; ++b) {
      RANGE br;
      to_range(&fi_._geo, b, &br);
      bool whole = true;
      for (uint32 u = br._index; u < br._index + br._num; ++u) whole = whole && on_disk[u];
      if (whole && !bcid_info_is_checked(&fi_._bcid, b)) expected += (expected.empty() ? "" : " ") + std::to_string(b);
      // One random unit from every block, so the requests together name each block exactly once
      // and must lead to the same queue as the question about the whole record.
      requests.push_back({br._index + uint32(rng() % br._num), 1});
    }
    EXPECT_EQ(expected.empty() ? 0 : 1, file_info_has_block_need_check(&fi_)) << seed;
    EXPECT_EQ(expected, queue()) << seed;

    // The first half's result has to go, or the second half would pass on blocks left over from
    // it.
    list_clear(&fi_._check_queue);
    std::shuffle(requests.begin(), requests.end(), rng);
    LIST written;
    list_init(&written);
    for (size_t i = 0; i < requests.size(); ++i) {
      RANGE_DATA_BUFFER *rec = nullptr;
      ASSERT_EQ(SUCCESS, alloc_range_data_buffer_node(&rec));
      rec->_range = requests[i];
      list_push(&written, rec);
      // Every third request in order, as a flush hands them over.
      if (i % 3 == 2 || i + 1 == requests.size()) {
        // Blocks gather in the queue over many calls, since it is not cleared between the groups.
        // The last group may hold fewer than three requests.
        ASSERT_EQ(SUCCESS, file_info_cal_need_check_block(&fi_, &written));
        drop_buffer_list_without_buffer(&written);
        list_init(&written);
      }
    }
    // The requests came shuffled, yet the expected text is in ascending order, so the queue must
    // be kept sorted by block and without duplicates.
    EXPECT_EQ(expected, queue()) << seed;
  }

  // The whole file written, all verified but one block amid the verified ones and the short last.
  unit_file_info(&fi_);
  init_file_info(&fi_, nullptr);
  ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi_, 300000000));
  const uint32 blocks = block_geometry_block_num(&fi_._geo);
  add(&fi_._written_ranges, {0, compute_unit_num(300000000)});
  std::vector<uint32> verified;
  // Stops one short of the end, which leaves the last block unverified along with block 203.
  for (uint32 b = 0; b + 1 < blocks; ++b)
    if (b != 203) verified.push_back(b);
  set_checked(verified);
  EXPECT_EQ(1, file_info_has_block_need_check(&fi_));
  EXPECT_EQ("203 " + std::to_string(blocks - 1), queue());
}

// Complete means every unit of the file.
TEST_F(FileInfoRecordTest, AllReceivedNeedsEveryUnitOfTheFile) {
  // 82020 bytes: the last 100 take a sixth unit, so units 0 to 5 must all be there.
  ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi_, 5 * 16384 + 100));  // six units
  struct Case {
    const char *what;
    std::vector<RANGE> runs;
    int32 all;
  } cases[] = {
      {"nothing", {}, 0},
      {"one run of all", {{0, 6}}, 1},
      {"one run short of the start", {{1, 5}}, 0},
      {"a gap", {{0, 2}, {3, 3}}, 0},
      {"all and more past the end", {{0, 6}, {9, 4}}, 1},
  };
  for (const Case &c : cases) {
    // All three lists get the same runs, so the lists never disagree about what is complete.
    for (RANGE_LIST *list : {&fi_._checked_ranges, &fi_._receiver._total_receive_range, &fi_._written_ranges}) {
      range_list_clear(list);
      for (RANGE r : c.runs) add(list, r);
    }
    EXPECT_EQ(c.all, file_info_ia_all_received(&fi_)) << c.what;
  }
  for (RANGE_LIST *list : {&fi_._checked_ranges, &fi_._receiver._total_receive_range, &fi_._written_ranges})
    range_list_clear(list);
}

TEST_F(FileInfoRecordTest, ReadBackIsRefusedWithoutWrittenDataOnDisk) {
  RANGE_DATA_BUFFER request = {};
  request._range = {0, 1};
  int user = 0;
  // A typed null will do as the callback, since every request in this test is expected to be
  // refused at once.
  fm_read_callback none = nullptr;
  EXPECT_EQ(-1, file_info_asyn_read_data_buffer(&fi_, &request, none, &user)) << "no data file";
  // Unit 0 counts as written from here on. No data file is opened in this test, and each later
  // call must still return -1.
  add(&fi_._written_ranges, {0, 4});
  EXPECT_EQ(-1, file_info_asyn_read_data_buffer(&fi_, nullptr, none, &user));
  EXPECT_EQ(-1, file_info_asyn_read_data_buffer(&fi_, &request, none, nullptr));
  file_info_vod_set_no_disk_mode(&fi_);
  EXPECT_EQ(-1, file_info_asyn_read_data_buffer(&fi_, &request, none, &user));
}

TEST_F(FileInfoRecordTest, RecordIsHeldOpenAndDeletedWithItsDataFile) {
  lumeo_test::TempDir dir;
  const std::string folder = dir.path() + "/";
  EXPECT_EQ(INVALID_ARGUMENT, file_info_open_cfg_file(&fi_)) << "no final name yet";
  // Sets the folder and leaves the user name unset; the record's path needs only the folder and
  // the final name.
  ASSERT_EQ(SUCCESS, file_info_set_user_name(&fi_, nullptr, folder.c_str()));
  ASSERT_EQ(SUCCESS, file_info_set_final_file_name(&fi_, "film.mkv.zr"));
  const std::string record = dir.file("film.mkv.zr.cfg");

  // An existing record is opened as it stands.
  dir.write("film.mkv.zr.cfg", "old bytes");
  ASSERT_EQ(SUCCESS, file_info_open_cfg_file(&fi_));
  const uint32 fd = fi_._cfg_fd;
  // A descriptor of 0 stands for a record that is not open, which the checks after closing rely
  // on.
  EXPECT_NE(0u, fd);
  ASSERT_EQ(SUCCESS, file_info_open_cfg_file(&fi_));
  EXPECT_EQ(fd, fi_._cfg_fd) << "one descriptor while open";
  EXPECT_EQ("old bytes", lumeo_test::read_file(record));
  ASSERT_EQ(SUCCESS, file_info_close_cfg_file(&fi_));
  EXPECT_EQ(0u, fi_._cfg_fd);

  // A missing one is created, private to its owner.
  ASSERT_EQ(0, ::unlink(record.c_str()));
  ASSERT_EQ(SUCCESS, file_info_open_cfg_file(&fi_));
  // The mask leaves out the file type bits, so only the permissions are compared: read and write
  // for the owner, nothing for others.
  struct stat st;
  ASSERT_EQ(0, ::stat(record.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // A leftover of a save that never took its place. Deleting the record must remove it too, though
  // the record is still open at this point.
  dir.write("film.mkv.zr.cfg.tmp", "torn save");
  dir.write("film.mkv.zr", "data");
  ASSERT_EQ(SUCCESS, file_info_delete_cfg_file(&fi_));
  EXPECT_EQ(0u, fi_._cfg_fd) << "closed before the delete";
  EXPECT_FALSE(sd_file_exist(record.c_str()));
  EXPECT_FALSE(sd_file_exist((record + ".tmp").c_str()));
  ASSERT_EQ(SUCCESS, file_info_delete_tmp_file(&fi_));
  EXPECT_FALSE(sd_file_exist(dir.file("film.mkv.zr").c_str()));
  EXPECT_EQ(SUCCESS, file_info_delete_tmp_file(&fi_)) << "already gone";

  // Creates and opens the record once more, so that the release below has a descriptor to close.
  ASSERT_EQ(SUCCESS, file_info_open_cfg_file(&fi_));
  unit_file_info(&fi_);
  EXPECT_EQ(0u, fi_._cfg_fd) << "released with the record";
}

TEST_F(FileInfoRecordTest, PathsOverTheRecordLimitAreRefused) {
  // 511 + 503 characters: the data file's path fits in 1016, the record's (".cfg") does not.
  std::string folder = "/" + std::string(509, 'p') + "/";
  // 500 characters before ".zr" are the most a final name may have, so the folder has to supply
  // the rest of the length.
  std::string name = std::string(500, 'n') + ".zr";
  ASSERT_EQ(SUCCESS, file_info_set_user_name(&fi_, nullptr, folder.c_str()));
  ASSERT_EQ(SUCCESS, file_info_set_final_file_name(&fi_, name.c_str()));
  // 511 + 503 + 4 for ".cfg" makes 1018 characters, two over the limit. The refusal comes before
  // any descriptor is stored.
  EXPECT_EQ(FI_BAD_TEXT, file_info_open_cfg_file(&fi_));
  EXPECT_EQ(0u, fi_._cfg_fd);
  EXPECT_EQ(FI_BAD_TEXT, file_info_delete_cfg_file(&fi_));
  // The data file's path has 1014 characters and passes the length check. The test rules out only
  // the refusal code and leaves open what the delete itself returns for this folder.
  EXPECT_NE(FI_BAD_TEXT, file_info_delete_tmp_file(&fi_));
}

}  // namespace

}  // namespace file_info_test
