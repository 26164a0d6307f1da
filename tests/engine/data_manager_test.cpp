/*
 * Drives a data manager through naming the file, fixing its size, taking hub block hashes,
 * accepting or discarding buffers, verifying blocks and choosing what to download next. Test
 * doubles stand in for its neighbours: calls() supplies their answers, keyed by resource address
 * where they concern a resource, and records what the manager asked of them. File content is
 * computed from the byte position, so buffers and block hashes agree whatever the order of
 * delivery. Most steps go through put(), and results are read back as received ranges, report
 * rows, status codes and resource states. A size has to be set before block-based steps, since the
 * block layout depends on it.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/dm_doubles.h"
#include "support/engine_fixture.h"
#include "platform/net/net_facts.h"
#include "platform/codec/sd_sha1.h"
#include "support/fault_table.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"

namespace {

using dm_test::calls;

// Bytes in one unit; ranges count in units, lengths in bytes.
const uint32 kUnit = 16384;

// Writes each run as start+count, so "0+2 106+2" means units 0 to 1 and 106 to 107. An empty list
// gives an empty string.
std::string text(const RANGE_LIST *list) {
  std::string out;
  for (RANGE_LIST_NODE *n = list->_head_node; n; n = n->_next_node)
    out += (out.empty() ? "" : " ") + std::to_string(n->_range._index) + "+" + std::to_string(n->_range._num);
  return out;
}

// A folder that cannot be opened gives an empty set; otherwise "." and ".." are among the names.
std::set<std::string> entries(const std::string &folder) {
  std::set<std::string> names;
  DIR *d = opendir(folder.c_str());
  if (!d) return names;
  while (dirent *e = readdir(d)) names.insert(e->d_name);
  closedir(d);
  return names;
}

// Releases what a data manager holds without closing a file (no loop runs here).
void drop(DATA_MANAGER *dm) {
  unit_correct_manager(&dm->_correct_manager);
  unit_range_manager(&dm->_range_manager);
  range_list_clear(&dm->_cid_range_list);
  unit_file_info(&dm->_file_info);
}

// The byte depends on its position alone, so put() and bcids() produce the same content without
// sharing a copy of the file.
char byte_at(uint64 pos) { return char((pos * 2654435761u) >> 11); }

class DataManagerTest : public EngineDataTest {
 protected:
  void SetUp() override {
    EngineDataTest::SetUp();
    dm_test::install();
    build_globla_pipe_function_table();
    dm_init_data_manager(&dm_, nullptr);
  }
  // dm_ is released here, so a test that drops it has to initialise it again before it ends.
  void TearDown() override {
    drop(&dm_);
    engine_links_reset();
    EngineDataTest::TearDown();
  }
  // One buffer of the file's own bytes (or corrupted ones) over units [first, first + n).
  int32 put(uint32 first, uint32 n, RESOURCE *res, bool corrupt = false, uint32 length = 0) {
    uint64 size = dm_get_file_size(&dm_);
    // A length of 0 means the whole range, cut at the end of the file: with 10 units and 100
    // bytes, unit 10 is sent with 100 bytes. An explicit length is passed on uncut, so that tests
    // can send wrong ones.
    uint32 want = length ? length : n * kUnit;
    if (size && uint64(first) * kUnit + want > size && !length) want = uint32(size - uint64(first) * kUnit);
    uint32 buffer_length = n * kUnit;
    char *buffer = nullptr;
    EXPECT_EQ(SUCCESS, dm_get_data_buffer(&dm_, &buffer_length, &buffer));
    // Filling stops at the buffer's end even when a larger length is then announced. The XOR
    // changes each byte, so a corrupt buffer cannot match the block's hash.
    for (uint32 i = 0; i < want && i < buffer_length; ++i)
      buffer[i] = char(byte_at(uint64(first) * kUnit + i) ^ (corrupt ? 0x5A : 0));
    RANGE r{first, n};
    int32 ret = dm_put_data(&dm_, &r, &buffer, want, buffer_length, res);
    // The manager takes the buffer whether it keeps or discards the data, so the caller's pointer
    // is null in either case.
    EXPECT_EQ(nullptr, buffer);
    return ret;
  }
  // Sends a block in buffers of four units, so the units per block must be a multiple of four.
  // With blocks of 262144 bytes that makes four buffers, and the last one completes the block.
  void put_block(uint32 block, RESOURCE *res, bool corrupt) {
    uint32 upb = dm_._file_info._geo._unit_num_per_block;
    for (uint32 u = block * upb; u < (block + 1) * upb; u += 4) put(u, 4, res, corrupt);
  }
  // Builds the hub's table: the 20-byte SHA-1 of each block, one after another, the last block
  // being cut at the file's end. A size of 0 gives an empty table.
  std::vector<uint8> bcids(uint64 size, uint32 block_size) {
    std::vector<uint8> out;
    for (uint64 at = 0; at < size; at += block_size) {
      SHA1_CTX ctx;
      sha1_initialize(&ctx);
      for (uint64 p = at; p < at + block_size && p < size; ++p) {
        char c = byte_at(p);
        sha1_update(&ctx, &c, 1);
      }
      uint8 d[20];
      sha1_finish(&ctx, d);
      out.insert(out.end(), d, d + 20);
    }
    return out;
  }
  // Returned by value: the doubles and the manager know a resource by its address, so callers must
  // keep their own copy in place while it is in use.
  RESOURCE res(uint32 kind) {
    RESOURCE r{};
    init_resource_info(&r, kind);
    set_resource_state(&r, RESOURCE_STATE_VALID);
    return r;
  }
  DATA_MANAGER dm_;
};

TEST_F(DataManagerTest, FileNames) {
  lumeo_test::TempDir dir;
  const std::string url = "http://127.0.0.1/dir/movie.mkv";
  const std::string long_excellent = std::string(499, 'a') + ".mp4";  // 503 characters
  // Names are decided from the user's name, the hub's suffix, the name supplied through the double
  // and the URL. "film.avi" keeps its suffix although the hub says mkv, while "film.abc" becomes
  // film.mp4. Supplied names with path parts are passed over for the URL's movie.mkv. A number
  // counts as taken if the name exists with or without ".zr": film.avi and film_1.avi.zr lead to
  // film_2.avi.zr.
  struct Case {
    const char *what;
    std::string user, suffix, supplied, url;
    std::vector<std::string> present;
    int32 code;
    std::string final_name;
  } cases[] = {
      {"hub suffix appended", "film", "mkv", "", url, {}, 0, "film.mkv.zr"},
      {"hub suffix replaces", "film.abc", "mp4", "", url, {}, 0, "film.mp4.zr"},
      {"excellent kept", "film.avi", "mkv", "", url, {}, 0, "film.avi.zr"},
      {"next free number", "film.avi", "", "", url, {"film.avi", "film_1.avi.zr"}, 0, "film_2.avi.zr"},
      {"no dot numbered at end", "readme", "", "", url, {"readme"}, 0, "readme_1.zr"},
      {"supplied name", "", "", "clip.flv", url, {}, 0, "clip.flv.zr"},
      {"supplied suffix", "film.abc", "", "x.rmvb", url, {}, 0, "film.rmvb.zr"},
      {"supplied ../", "", "", "../../x.mp4", url, {}, 0, "movie.mkv.zr"},
      {"supplied ..", "", "", "..", url, {}, 0, "movie.mkv.zr"},
      {"supplied a/b", "", "", "a/b.mp4", url, {}, 0, "movie.mkv.zr"},
      {"suffix with separators", "film", "/../x", "", url, {}, 0, "film.zr"},
      {"control characters", "fi\x01lm.avi", "", "", url, {}, 0, "fi\x01lm.avi.zr"},
      {"no name no url", "", "", "", "", {}, DM_NO_FILE_NAME, ""},
  };
  for (const Case &c : cases) {
    // Each case gets its own folder, because files left by another case would change which numbers
    // are free.
    lumeo_test::TempDir folder;
    for (const std::string &p : c.present) folder.write(p, "theirs");
    DATA_MANAGER dm;
    dm_init_data_manager(&dm, nullptr);
    calls().supplied_name = c.supplied;
    ASSERT_EQ(SUCCESS, dm_set_file_info(&dm, c.user.c_str(), (folder.path() + "/").c_str(),
                                        c.url.empty() ? nullptr : c.url.c_str(), nullptr));
    dm_set_file_suffix(&dm, c.suffix.c_str());
    EXPECT_EQ(c.code, dm_decide_filename(&dm)) << c.what;
    const char *name = nullptr;
    // A failed decision must leave no final name to fetch; the null pointer then compares as an
    // empty string below.
    EXPECT_EQ(c.code == 0, dm_get_filnal_file_name(&dm, &name) == TRUE) << c.what;
    EXPECT_EQ(c.final_name, name ? name : "") << c.what;
    drop(&dm);
  }
  calls().supplied_name.clear();

  // A 503-character name is shortened before its last dot so that it fits the file record with
  // ".zr" (a clash cannot be staged: the file system holds 255 bytes a name).
  {
    DATA_MANAGER dm;
    dm_init_data_manager(&dm, nullptr);
    dm_set_file_info(&dm, long_excellent.c_str(), (dir.path() + "/").c_str(), nullptr, nullptr);
    ASSERT_EQ(SUCCESS, dm_decide_filename(&dm));
    const char *name = nullptr;
    dm_get_filnal_file_name(&dm, &name);
    // Three characters come off the stem: 496 plus ".mp4" is 500, and ".zr" brings it to 503.
    EXPECT_EQ(std::string(496, 'a') + ".mp4.zr", name);
    drop(&dm);
  }
  // Nothing was placed beside the temporary folders.
  std::string parent = dir.path().substr(0, dir.path().rfind('/'));
  for (const std::string &e : entries(parent)) EXPECT_EQ(std::string::npos, e.find("x.mp4")) << e;
}

TEST_F(DataManagerTest, FileSizeRules) {
  EXPECT_EQ(DM_BAD_FILE_SIZE, dm_set_file_size(&dm_, 0));
  // Below one unit a size is not accepted until the hub has answered, even if the answer is that
  // it knows nothing; 10000 is less than 16384.
  EXPECT_EQ(DM_SIZE_BEFORE_HUB, dm_set_file_size(&dm_, 10000));
  EXPECT_EQ(0u, dm_get_file_size(&dm_));
  dm_shub_no_result(&dm_);
  EXPECT_EQ(SUCCESS, dm_set_file_size(&dm_, 10000));
  EXPECT_EQ(10000u, dm_get_file_size(&dm_));

  DATA_MANAGER &dm = dm_;
  drop(&dm);
  dm_init_data_manager(&dm, nullptr);
  const uint64 five = 5ull << 20;
  ASSERT_EQ(SUCCESS, dm_set_file_size(&dm, five));
  // The samples are 20480 bytes at the start, at a third and at the end, widened to whole units.
  // For 5242880 bytes the middle one covers bytes 1747626 to 1768106, which is units 106 and 107;
  // the last starts at 5222400, in unit 318.
  EXPECT_EQ("0+2 106+2 318+2", text(&dm._correct_manager._prority_range_list));
  EXPECT_EQ(DM_SIZE_SHRINK, dm_set_file_size(&dm, 4000));
  RESOURCE peer = res(PEER_RESOURCE);
  ASSERT_EQ(SUCCESS, put(0, 4, &peer));
  ASSERT_EQ(SUCCESS, put(40, 4, &peer));
  char *cached = static_cast<RANGE_DATA_BUFFER *>(LIST_VALUE(LIST_BEGIN(dm._file_info._receiver._buffer_list)))->_data_ptr;
  RANGE block{0, 16};
  LIST suspects;
  list_init(&suspects);
  // An error block is added by hand so that the later change of size has one to clear.
  correct_manager_add_error_block(&dm._correct_manager, &block, &suspects);
  EXPECT_EQ(SUCCESS, dm_set_file_size(&dm, five));  // the same size: nothing changes
  EXPECT_EQ(8u, range_list_get_total_num(dm_get_recved_range_list(&dm)));
  EXPECT_EQ(0, calls().origin_mode);

  const uint64 six = 6ull << 20;
  // A different size makes everything gathered so far doubtful: received ranges, cached buffers
  // and error blocks go, and the manager turns to the origin alone. A third of 6291456 is 2097152,
  // so the middle sample now starts at unit 128.
  ASSERT_EQ(SUCCESS, dm_set_file_size(&dm, six));
  EXPECT_EQ(six, dm_get_file_size(&dm));
  EXPECT_EQ(0u, range_list_size(dm_get_recved_range_list(&dm)));
  EXPECT_EQ(0u, list_size(&dm._file_info._receiver._buffer_list));
  EXPECT_TRUE(dm_only_use_origin(&dm));
  EXPECT_EQ(0u, list_size(&dm._correct_manager._error_block_list));
  EXPECT_EQ(1, calls().origin_mode);
  // Only the new size's samples: the old ones may lie past a smaller file's end.
  EXPECT_EQ("0+2 128+2 382+2", text(&dm._correct_manager._prority_range_list));
  // The buffers went back to the pool: the next request of that size gets one of them.
  uint32 length = 4 * kUnit;
  char *again = nullptr;
  ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &again));
  EXPECT_TRUE(again == cached || dm_data_buffer_pool()->_free_lists != nullptr);
  dm_free_buffer_to_data_buffer(length, &again);

  dm._status = DM_CLOSING;
  // While closing, a new size is answered with success but not taken.
  EXPECT_EQ(SUCCESS, dm_set_file_size(&dm, 7ull << 20));
  EXPECT_EQ(six, dm_get_file_size(&dm));
}

// A file being played does not wait on the hub for a size below one unit.
TEST_F(DataManagerTest, AFileBeingPlayedTakesAShortSizeBeforeTheHub) {
  // The mode has to be set first: without it a size under one unit is refused until the hub has
  // answered.
  ASSERT_EQ(SUCCESS, dm_set_vod_mode(&dm_, TRUE));
  EXPECT_EQ(SUCCESS, dm_set_file_size(&dm_, 7418));
  EXPECT_EQ(7418u, dm_get_file_size(&dm_));
}

TEST_F(DataManagerTest, CidSampleRangesMatchPython) {
  // 61440 is three samples of 20480, the largest size sampled whole. One byte more gives three
  // samples whose units still join into one run. The last size does not fit in 32 bits.
  const std::vector<uint64> sizes = {61440, 61441, 1000000, (4ull << 30) + 777777};
  std::string input, output;
  for (uint64 s : sizes) input += std::to_string(s) + "\n";
  // Works out the expected ranges independently: each sample is widened to whole units, and runs
  // that touch or overlap are joined.
  const char *script = R"(
import sys
u = 16384
for line in sys.stdin:
    size = int(line)
    spans = [(0, size)] if size <= 61440 else [(0, 20480), (size // 3, size // 3 + 20480), (size - 20480, size)]
    rs = []
    for a, b in spans:
        s, e = a // u, (b + u - 1) // u
        if rs and s <= rs[-1][1]:
            rs[-1][1] = max(rs[-1][1], e)
        else:
            rs.append([s, e])
    print(' '.join('%d+%d' % (s, e - s) for s, e in rs))
)";
  ASSERT_TRUE(lumeo_test::run_python(script, input, &output));
  std::vector<std::string> want;
  size_t at = 0;
  while (at < output.size()) {
    size_t nl = output.find('\n', at);
    want.push_back(output.substr(at, nl - at));
    at = nl + 1;
  }
  // Stops here if the script printed a different number of lines, since want is indexed by size
  // below.
  ASSERT_EQ(sizes.size(), want.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    DATA_MANAGER dm;
    dm_init_data_manager(&dm, nullptr);
    ASSERT_EQ(SUCCESS, dm_set_file_size(&dm, sizes[i]));
    EXPECT_EQ(want[i], text(&dm._cid_range_list)) << sizes[i];
    EXPECT_EQ(want[i], text(&dm._correct_manager._prority_range_list)) << sizes[i];
    drop(&dm);
  }
  // For 1000000 bytes the last sample runs from 979520 to 1000000, touching units 59 to 61, hence
  // three units and not two.
  EXPECT_EQ("0+2 20+2 59+3", want[2]);
  EXPECT_EQ("0+4", want[1]);
}

TEST_F(DataManagerTest, HubAnswers) {
  const uint64 size = 3 * 262144 + 1000;
  std::vector<uint8> good = bcids(size, 262144);
  // The file has three full blocks and 1000 bytes, so a fitting table has four hashes. A table
  // with a bad block size or count is left out, yet the call succeeds and the size is taken. A
  // size that contradicts the known one is an error and sends the manager to the origin alone.
  struct Case {
    const char *what;
    uint64 known;
    bool vod;
    uint32 block_size;
    uint32 count;
    bool null_bcids;
    int32 code;
    bool bcids_taken;
  } cases[] = {
      {"consistent", 0, false, 262144, 4, false, 0, true},
      {"consistent after size", size, false, 262144, 4, false, 0, true},
      {"vod keeps priority", size, true, 262144, 4, false, 0, true},
      {"contradicting size", size + 1, false, 262144, 4, false, DM_BAD_FILE_SIZE, false},
      {"block size 0", 0, false, 0, 4, false, 0, false},
      {"block size 100000", 0, false, 100000, 4, false, 0, false},
      {"count off by one", 0, false, 262144, 3, false, 0, false},
      {"count 0", 0, false, 262144, 0, false, 0, false},
      {"no table", size, false, 262144, 0, true, 0, false},
  };
  for (const Case &c : cases) {
    DATA_MANAGER dm;
    dm_init_data_manager(&dm, nullptr);
    calls().origin_mode = 0;
    dm_set_vod_mode(&dm, c.vod);
    if (c.known) {
      ASSERT_EQ(SUCCESS, dm_set_file_size(&dm, c.known));
    }
    EXPECT_EQ(c.code, dm_set_hub_return_info(&dm, 7, c.null_bcids ? nullptr : good.data(), c.count,
                                             c.block_size, size))
        << c.what;
    EXPECT_EQ(c.bcids_taken, dm_bcid_is_valid(&dm) == TRUE) << c.what;
    // A size known beforehand stands, even against a contradicting answer.
    EXPECT_EQ(c.known ? c.known : size, dm_get_file_size(&dm)) << c.what;
    if (c.code == DM_BAD_FILE_SIZE) {
      EXPECT_TRUE(dm_only_use_origin(&dm));
      EXPECT_EQ(1, calls().origin_mode);
    } else {
      // The hub's answer clears the priority samples, except for a file being played whose size
      // was already known.
      EXPECT_EQ(c.vod && c.known ? 1u : 0u, range_list_size(&dm._correct_manager._prority_range_list) ? 1u : 0u)
          << c.what;
    }
    uint32 count = 0;
    const uint8 *table = nullptr;
    EXPECT_EQ(c.bcids_taken, dm_get_bcids(&dm, &count, &table) == TRUE) << c.what;
    if (c.bcids_taken) {
      EXPECT_EQ(0, memcmp(table, good.data(), good.size()));
    }
    drop(&dm);
  }
  // Without memory for the table: status 110 and 1025.
  DATA_MANAGER dm;
  dm_init_data_manager(&dm, nullptr);
  // The table's content does not matter here. Its 4000 entries fit the block size and file size
  // given below, so the failed allocation is what stops it.
  std::vector<uint8> big = bcids(0, 262144);
  big.resize(20 * 4000);
  {
    lumeo_test::Faults faults;
    // Held in its own scope, so the faults are gone before the manager is read and dropped.
    faults.fail_heap_blocks();
    EXPECT_EQ(OUT_OF_MEMORY, dm_set_hub_return_info(&dm, 0, big.data(), 4000, 262144, 4000ull * 262144));
  }
  EXPECT_EQ(uint32(DM_NO_TABLE_MEMORY), dm_get_status_code(&dm));
  drop(&dm);
}

TEST_F(DataManagerTest, PuttingData) {
  const uint64 size = 10 * kUnit + 100;  // the 11th unit holds 100 bytes
  RESOURCE origin = res(HTTP_RESOURCE_TYPE), other = res(PEER_RESOURCE);
  // The call returns success in each case; the difference shows in the discarded bytes and the
  // received ranges. 20000 bytes at unit 2 fill one whole unit, so unit 2 is kept and the rest is
  // not counted as discarded. A short unit is kept when it reaches the end of the file, as the 100
  // bytes of unit 10 do. Data longer than its buffer counts for no more than the buffer holds.
  struct Case {
    const char *what;
    bool closing, only_origin, twice;
    RANGE range;
    uint32 data_length, buffer_units;
    RESOURCE *res;
    uint64 discarded;
    std::string received;
  } cases[] = {
      {"closing", true, false, false, {0, 1}, kUnit, 1, &other, kUnit, ""},
      {"short before the end", false, false, false, {2, 2}, 20000, 2, &other, 0, "2+1"},
      {"short last unit reaching the end", false, false, false, {10, 1}, 100, 1, &other, 0, "10+1"},
      {"start -1", false, false, false, {0xFFFFFFFFu, 1}, kUnit, 1, &other, kUnit, ""},
      {"no bytes", false, false, false, {0, 1}, 0, 1, &other, 0, ""},
      {"past the size", false, false, false, {11, 1}, kUnit, 1, &other, kUnit, ""},
      {"longer than its buffer", false, false, false, {0, 2}, 2 * kUnit, 1, &other, kUnit, ""},
      {"longer than its range", false, false, false, {0, 1}, 2 * kUnit, 2, &other, 2 * kUnit, ""},
      {"non-origin while only-origin", false, true, false, {0, 1}, kUnit, 1, &other, kUnit, ""},
      {"origin while only-origin", false, true, false, {0, 1}, kUnit, 1, &origin, 0, "0+1"},
      {"already received", false, false, true, {0, 1}, kUnit, 1, &other, kUnit, "0+1"},
  };
  for (const Case &c : cases) {
    DATA_MANAGER &dm = dm_;
    drop(&dm);
    dm_init_data_manager(&dm, nullptr);
    dm_set_origin_resource(&dm, &origin);
    ASSERT_EQ(SUCCESS, dm_set_file_size(&dm, size));
    if (c.twice) put(c.range._index, c.range._num, c.res);
    // Set after the size, because a closing manager does not take a new one.
    if (c.closing) dm._status = DM_CLOSING;
    dm._only_use_orign = c.only_origin;
    // Read after the first delivery of a repeated case, so that the difference covers the call
    // under test alone.
    uint64 before = dm_get_report_para(&dm)->_rows[FI_REPORT_DISCARDED_BYTES];
    uint32 length = c.buffer_units * kUnit;
    char *buffer = nullptr;
    ASSERT_EQ(SUCCESS, dm_get_data_buffer(&dm, &length, &buffer));
    // The call nulls the pointer, so the address is noted first to recognise the buffer later.
    char *given = buffer;
    RANGE r = c.range;
    EXPECT_EQ(SUCCESS, dm_put_data(&dm, &r, &buffer, c.data_length, length, c.res)) << c.what;
    EXPECT_EQ(nullptr, buffer) << c.what;
    EXPECT_EQ(c.discarded, dm_get_report_para(&dm)->_rows[FI_REPORT_DISCARDED_BYTES] - before) << c.what;
    EXPECT_EQ(c.received, text(dm_get_recved_range_list(&dm))) << c.what;
    // The repeated case shows a received range from its first delivery, so the range alone does
    // not prove that this buffer was kept; nothing may have been discarded either.
    bool kept = !c.received.empty() && c.discarded == 0;
    // A discarded buffer is back in the pool: the next request of its size gets it again.
    uint32 again_length = length;
    char *again = nullptr;
    dm_get_buffer_from_data_buffer(&again_length, &again);
    EXPECT_EQ(!kept, again == given) << c.what;
    dm_free_buffer_to_data_buffer(again_length, &again);
    dm._status = DM_RUNNING;
  }
}

// Before the size is known only the unit index space bounds a range; past 4 GiB the last unit
// is still kept whole.
TEST_F(DataManagerTest, RangesNearTheUnitLimitAndPastFourGiB) {
  RESOURCE peer = res(PEER_RESOURCE);
  file_info_set_final_file_name(&dm_._file_info, "big.bin.zr");
  dm_vod_set_no_disk_mode(&dm_);  // no data file: nothing is written
  uint64 before = dm_get_report_para(&dm_)->_rows[FI_REPORT_DISCARDED_BYTES];
  // 0xFFFFFFFE plus 4 does not fit in 32 bits, so the range is discarded. The next one ends at
  // 0xFFFFFFFF and is taken.
  EXPECT_EQ(SUCCESS, put(0xFFFFFFFEu, 4, &peer, false, kUnit));
  EXPECT_EQ(kUnit, dm_get_report_para(&dm_)->_rows[FI_REPORT_DISCARDED_BYTES] - before);
  EXPECT_EQ("", text(dm_get_recved_range_list(&dm_)));
  EXPECT_EQ(SUCCESS, put(0xFFFFFFFBu, 4, &peer));
  EXPECT_EQ("4294967291+4", text(dm_get_recved_range_list(&dm_)));

  drop(&dm_);
  dm_init_data_manager(&dm_, nullptr);
  file_info_set_final_file_name(&dm_._file_info, "big.bin.zr");
  dm_vod_set_no_disk_mode(&dm_);
  const uint64 size = (4ull << 30) + 5;
  ASSERT_EQ(SUCCESS, dm_set_file_size(&dm_, size));
  // 4 GiB is 262144 units, so the last 5 bytes lie in unit 262144. The unit after it is past the
  // end and is dropped, though the call succeeds.
  EXPECT_EQ(SUCCESS, put(262144, 1, &peer, false, 5));
  EXPECT_EQ("262144+1", text(dm_get_recved_range_list(&dm_)));
  EXPECT_EQ(SUCCESS, put(262145, 1, &peer, false, 5));
  EXPECT_EQ("262144+1", text(dm_get_recved_range_list(&dm_)));
}

// Every other unit received: 10,000 holes are offered, each once.
TEST_F(DataManagerTest, UncompleteRangesOverTenThousandFragments) {
  ASSERT_EQ(SUCCESS, dm_set_file_size(&dm_, 20000ull * kUnit));
  RANGE_LIST *got = dm_get_recved_range_list(&dm_);
  // Receiving the odd units leaves the 10000 even ones as holes of one unit, the first being unit
  // 0.
  for (uint32 u = 1; u < 20000; u += 2) {
    RANGE r{u, 1};
    range_list_add_range(got, &r, nullptr, nullptr);
  }
  RANGE_LIST out;
  range_list_init(&out);
  EXPECT_EQ(SUCCESS, dm_get_uncomplete_range(&dm_, &out));
  EXPECT_EQ(10000u, range_list_size(&out));
  EXPECT_EQ(10000u, range_list_get_total_num(&out));
  EXPECT_EQ(0u, out._head_node->_range._index);
  range_list_clear(&out);
}

TEST_F(DataManagerTest, ByteCountersByResourceKind) {
  ASSERT_EQ(SUCCESS, dm_set_file_size(&dm_, 20 * kUnit));
  RESOURCE cdn = res(PEER_RESOURCE), peer = res(PEER_RESOURCE), cloud_peer = res(PEER_RESOURCE),
           cloud_http = res(HTTP_RESOURCE_TYPE), ftp = res(FTP_RESOURCE_TYPE);
  calls().cdn[&cdn] = true;
  // Source 7 for a peer and the quarn mark for a server make their bytes count as cloud bytes.
  calls().from[&cloud_peer] = 7;
  calls().quarn[&cloud_http] = true;
  // Each resource sends a different number of units, so a sum shows who is in it. Server is 4 + 5
  // = 9, peers 2 + 3 = 5, and cloud 3 + 4 = 7, counted on top of the kind and not in place of it.
  put(0, 1, &cdn);
  put(1, 2, &peer);
  put(3, 3, &cloud_peer);
  put(6, 4, &cloud_http);
  put(10, 5, &ftp);
  put(15, 1, nullptr);  // not from a pipe: not counted
  uint64 server = 0, peers = 0, cdns = 0, cloud = 0;
  dm_get_dl_bytes(&dm_, &server, &peers, &cdns, &cloud);
  EXPECT_EQ(9 * kUnit, server);
  EXPECT_EQ(5 * kUnit, peers);
  EXPECT_EQ(1 * kUnit, cdns);
  EXPECT_EQ(7 * kUnit, cloud);
  // A caller may leave out any of the four results by passing null.
  dm_get_dl_bytes(&dm_, nullptr, nullptr, nullptr, nullptr);
}

// Peer data lands in the report row of its source and address situation (0-based rows here).
TEST_F(DataManagerTest, ReportRowsByPeerSituation) {
  ASSERT_EQ(SUCCESS, dm_set_file_size(&dm_, 64 * kUnit));
  // The local address outlives this test, so it is put back at the end.
  const uint32 here_before = sd_get_local_ip();
  const uint32 kPrivate = htonl(0xC0A80102u), kPublic = htonl(0x08080808u);
  // The row follows from the local address, the source (1 hub, 0 tracker, 3 partner CDN) and the
  // capability bits, where 0x01 is a peer behind NAT and 0x05 one behind the same NAT. With a
  // private address here, the same NAT counts in two rows: the general one and its own, such as 4
  // and 6. Peers of source 2 and servers count in none of them.
  struct Case {
    const char *what;
    uint32 here;
    uint32 kind;
    int32 from;
    uint8 capability;
    std::vector<uint32> rows;
  } cases[] = {
      {"private here, open peer, hub", kPrivate, PEER_RESOURCE, 1, 0x00, {2}},
      {"private here, open peer, tracker", kPrivate, PEER_RESOURCE, 0, 0x00, {3}},
      {"both behind NAT, hub", kPrivate, PEER_RESOURCE, 1, 0x01, {4}},
      {"both behind NAT, tracker", kPrivate, PEER_RESOURCE, 0, 0x01, {5}},
      {"same NAT, hub", kPrivate, PEER_RESOURCE, 1, 0x05, {4, 6}},
      {"same NAT, tracker", kPrivate, PEER_RESOURCE, 0, 0x05, {5, 7}},
      {"public here, open peer, hub", kPublic, PEER_RESOURCE, 1, 0x00, {8}},
      {"public here, open peer, tracker", kPublic, PEER_RESOURCE, 0, 0x00, {9}},
      {"public here, peer behind NAT, hub", kPublic, PEER_RESOURCE, 1, 0x05, {10}},
      {"public here, peer behind NAT, tracker", kPublic, PEER_RESOURCE, 0, 0x01, {11}},
      {"partner CDN peer", kPublic, PEER_RESOURCE, 3, 0x00, {12}},
      {"peer of source 2", kPrivate, PEER_RESOURCE, 2, 0x01, {}},
      {"server", kPrivate, HTTP_RESOURCE_TYPE, 1, 0x01, {}},
  };
  uint32 unit = 0;
  for (const Case &c : cases) {
    sd_set_local_ip(c.here);
    RESOURCE r = res(c.kind);
    calls().from[&r] = c.from;
    calls().capability[&r] = c.capability;
    // Copied by value, because the returned pointer shows the live counters.
    FI_REPORT_PARA before = *dm_get_report_para(&dm_);
    // Each case uses a fresh unit, since a unit already received would be discarded and add to
    // another row.
    put(unit++, 1, &r);
    const FI_REPORT_PARA *after = dm_get_report_para(&dm_);
    for (uint32 row = 0; row < FI_REPORT_ROWS; ++row) {
      bool counted = std::find(c.rows.begin(), c.rows.end(), row) != c.rows.end();
      EXPECT_EQ(counted ? kUnit : 0, after->_rows[row] - before._rows[row]) << c.what << " row " << row;
    }
    // The next case's resource may get the same address, so entries keyed by it must not stay
    // behind.
    calls().from.erase(&r);
    calls().capability.erase(&r);
  }
  sd_set_local_ip(here_before);
}

TEST_F(DataManagerTest, PoolAtItsLimit) {
  // The pool reads its limit when initialised, so the setting has to come first. Four units are
  // then all that it will allocate.
  settings_set_int_item("data_buffer.max_alloc_buffer_size", 4 * kUnit);
  dm_data_buffer_init();
  RESOURCE peer = res(PEER_RESOURCE);
  for (bool no_disk : {true, false}) {
    drop(&dm_);
    dm_init_data_manager(&dm_, nullptr);
    ASSERT_EQ(SUCCESS, dm_set_file_size(&dm_, 64 * kUnit));
    if (no_disk) dm_vod_set_no_disk_mode(&dm_);
    calls().vod_takes_buffers = no_disk;
    // Four cached buffers of one unit use up the limit, so the next request has to free some of
    // them first.
    for (uint32 u = 0; u < 4; ++u) put(u, 1, &peer);
    uint32 length = kUnit;
    char *buffer = nullptr;
    if (no_disk) {
      // The VOD buffer takes the cache and the retry succeeds.
      EXPECT_EQ(SUCCESS, dm_get_data_buffer(&dm_, &length, &buffer));
      EXPECT_EQ(4u, calls().vod_taken_units);
      dm_free_data_buffer(&dm_, &buffer, length);
    } else {
      // The cache is handed to the writer at once; the pipe asks again later.
      EXPECT_EQ(DATA_BUFFER_LIMIT_REACHED, dm_get_data_buffer(&dm_, &length, &buffer));
      EXPECT_EQ(4u, list_size(&dm_._file_info._flush_list));
    }
    // Either way the buffers leave the receiver but their units stay received, so they are not
    // downloaded again.
    EXPECT_EQ(0u, list_size(&dm_._file_info._receiver._buffer_list));
    EXPECT_EQ(4u, range_list_get_total_num(dm_get_recved_range_list(&dm_)));
  }
}

// Fixture for blocks that fail their hash: a file of four blocks of 262144 bytes, 16 units each,
// with a correct hash table from the hub. The name given to prepare() matters, because its
// extension decides what happens when a block keeps failing.
class FailedBlockTest : public DataManagerTest {
 protected:
  void prepare(const char *name) {
    ASSERT_EQ(SUCCESS, dm_set_file_size(&dm_, size_));
    table_ = bcids(size_, 262144);
    ASSERT_EQ(SUCCESS, dm_set_hub_return_info(&dm_, 0, table_.data(), 4, 262144, size_));
    file_info_set_final_file_name(&dm_._file_info, (std::string(name) + ".zr").c_str());
  }
  const uint64 size_ = 4 * 262144;
  std::vector<uint8> table_;
};

TEST_F(FailedBlockTest, BadSuppliersAreAbandonedAndBlamed) {
  prepare("file.bin");
  RESOURCE peer = res(PEER_RESOURCE), server = res(HTTP_RESOURCE_TYPE);
  // The blocks go 1, 2, 3, 0, 1, so the failures add up against the suppliers and not against one
  // block. A peer is abandoned at its fourth bad block, a server at its fifth. Block 1 fails four
  // times in all, and the manager keeps running.
  for (uint32 round = 1; round <= 5; ++round) {
    put_block(round % 4, &peer, true);
    EXPECT_EQ(round >= 4 ? int32(RESOURCE_STATE_ABANDONED) : 1, get_resource_state(&peer)) << round;
    put_block(round % 4, &server, true);
    EXPECT_EQ(round >= 5 ? int32(RESOURCE_STATE_ABANDONED) : 1, get_resource_state(&server)) << round;
  }
  EXPECT_EQ(5ull * 262144, dm_get_report_para(&dm_)->_rows[FI_REPORT_ERROR_PEER]);
  EXPECT_EQ(5ull * 262144, dm_get_report_para(&dm_)->_rows[FI_REPORT_ERROR_SERVER]);
  // A failed block is offered again.
  RANGE_LIST out;
  range_list_init(&out);
  dm_get_uncomplete_range(&dm_, &out);
  // Each of the four blocks failed on its last delivery, so all 64 units are wanted again.
  EXPECT_EQ("0+64", text(&out));
  range_list_clear(&out);
  EXPECT_EQ(uint32(DM_RUNNING), dm_get_status_code(&dm_));
}

TEST_F(FailedBlockTest, ErrorBytesByKind) {
  prepare("file.bin");
  struct Case {
    const char *what;
    uint32 kind;
    int32 from;
    uint32 row;
  } cases[] = {
      {"peer of source 2", PEER_RESOURCE, 2, FI_REPORT_ERROR_SOURCE2},
      {"partner CDN peer", PEER_RESOURCE, 3, FI_REPORT_ERROR_PARTNER_CDN},
      {"tracker peer", PEER_RESOURCE, 0, FI_REPORT_ERROR_PEER},
      {"FTP server", FTP_RESOURCE_TYPE, 0, FI_REPORT_ERROR_SERVER},
  };
  for (const Case &c : cases) {
    RESOURCE r = res(c.kind);
    calls().from[&r] = c.from;
    FI_REPORT_PARA before = *dm_get_report_para(&dm_);
    put_block(2, &r, true);
    const FI_REPORT_PARA *after = dm_get_report_para(&dm_);
    // Rows before the error rows also change as data arrives, so the comparison starts at the
    // first error row.
    for (uint32 row = FI_REPORT_ERROR_SOURCE2; row < FI_REPORT_ROWS; ++row)
      EXPECT_EQ(row == c.row ? 262144u : 0u, after->_rows[row] - before._rows[row]) << c.what << " row " << row;
    calls().from.erase(&r);
    // The block's suspect list holds the address of r, which ends with this pass of the loop, so r
    // is taken off it here.
    dm_abandon_resource(&dm_, &r);
  }
}

// A no-disk block whose first half already went to the VOD cache is verified from both owners'
// buffers when its second half arrives; the cache keeps its buffers either way.
TEST_F(FailedBlockTest, NoDiskBlockVerifiedAcrossTheVodCache) {
  for (bool corrupt : {false, true}) {
    SetUp();
    dm_vod_set_no_disk_mode(&dm_);
    EXPECT_TRUE(dm_._file_info._no_disk_mode);
    prepare("film.bin");
    calls().vod_takes_buffers = true;
    calls().vod_keeps_buffers = true;
    RESOURCE peer = res(PEER_RESOURCE);
    // Eight of the block's 16 units, in two buffers, which the flush below hands to the VOD
    // double.
    put(0, 4, &peer);
    put(4, 4, &peer);
    dm_flush_data_to_vod_cache(&dm_);
    ASSERT_EQ(2u, calls().vod_kept.size());
    put(8, 4, &peer, corrupt);
    put(12, 4, &peer, corrupt);
    RANGE block0{0, 16};
    EXPECT_EQ(!corrupt, dm_range_is_check(&dm_, &block0)) << corrupt;
    // A failed no-disk block is reported to the player's side by its block number; a good one
    // reports nothing.
    EXPECT_EQ(corrupt ? std::vector<uint32>{0} : std::vector<uint32>{}, calls().check_errors) << corrupt;
    EXPECT_EQ(2u, calls().vod_kept.size());
    EXPECT_EQ(uint64(kUnit) * 8, uint64(calls().vod_kept[0]->_data_length + calls().vod_kept[1]->_data_length));
    // The double still holds pool buffers, which have to go back before the fixture is torn down.
    dm_test::release_vod_kept();
    TearDown();
  }
  // The loop has already torn the fixture down, and the framework will do so once more after the
  // body, so it is set up again for that.
  SetUp();
}

TEST_F(FailedBlockTest, GivingUpDependsOnTheFileKind) {
  struct Case {
    const char *name;
    uint32 status;
  } cases[] = {{"file.bin", DM_CANNOT_CORRECT}, {"film.mkv", DM_RUNNING}};
  for (const Case &c : cases) {
    SetUp();
    prepare(c.name);
    // Six failures of one block end the download of file.bin with DM_CANNOT_CORRECT, while
    // film.mkv goes on with the block unverified.
    for (int i = 0; i < 6; ++i) {
      RESOURCE server = res(HTTP_RESOURCE_TYPE);  // a fresh supplier each time: only the block's count grows
      put_block(1, &server, true);
    }
    EXPECT_EQ(c.status, dm_get_status_code(&dm_)) << c.name;
    TearDown();
  }
  // Set up again for the framework's own teardown after the body.
  SetUp();
}

TEST_F(FailedBlockTest, OriginAloneKeepsOnlyItsData) {
  prepare("file.bin");
  RESOURCE origin = res(HTTP_RESOURCE_TYPE), peer = res(PEER_RESOURCE);
  dm_set_origin_resource(&dm_, &origin);
  put(16, 4, &origin);  // part of block 1 from the origin
  put_block(2, &peer, false);
  EXPECT_EQ("16+4 32+16", text(dm_get_recved_range_list(&dm_)));
  // The origin alone supplied this block, so its failure speaks against the hub's hashes and not
  // the data's supplier. The table is dropped and the peer's block 2 is given up although it had
  // passed, leaving the origin's four units at 16. The failed block itself is not kept either.
  put_block(0, &origin, true);
  EXPECT_TRUE(dm_only_use_origin(&dm_));
  EXPECT_EQ(1, calls().origin_mode);
  EXPECT_FALSE(dm_bcid_is_valid(&dm_));
  EXPECT_EQ("16+4", text(dm_get_recved_range_list(&dm_)));
  EXPECT_EQ(0u, list_size(&dm_._correct_manager._error_block_list));
}

TEST_F(FailedBlockTest, AbandonedResourceLeavesEverySuspectList) {
  prepare("file.bin");
  RESOURCE a = res(PEER_RESOURCE), b = res(PEER_RESOURCE);
  put_block(1, &a, true);
  // A second failure of the same block adds a suspect to its existing entry and does not make
  // another.
  put_block(1, &b, true);
  ASSERT_EQ(1u, list_size(&dm_._correct_manager._error_block_list));
  ERROR_BLOCK *e = static_cast<ERROR_BLOCK *>(LIST_VALUE(LIST_BEGIN(dm_._correct_manager._error_block_list)));
  EXPECT_EQ(2u, list_size(&e->_suspects));
  // Suspects are kept by address, so an abandoned resource must leave the lists before its memory
  // goes; the other suspect stays.
  EXPECT_TRUE(dm_abandon_resource(&dm_, &a));
  EXPECT_EQ(1u, list_size(&e->_suspects));
  EXPECT_EQ(&b, LIST_VALUE(LIST_BEGIN(e->_suspects)));
  EXPECT_TRUE(dm_abandon_resource(&dm_, nullptr));
}

TEST_F(DataManagerTest, VodWindows) {
  const uint32 units = 600;
  // With a disk the window doubles from 128 to 256 units, and the third is cut to 216 by the end
  // of the file at 600. Without one it stays at 128, ending with 88. An empty answer means nothing
  // is left.
  struct Case {
    bool no_disk;
    std::vector<std::string> answers;  // each after the previous answer was received
  } cases[] = {
      {false, {"0+128", "128+256", "384+216", ""}},
      {true, {"0+128", "128+128", "256+128", "384+128", "512+88", ""}},
  };
  for (const Case &c : cases) {
    DATA_MANAGER dm;
    dm_init_data_manager(&dm, nullptr);
    ASSERT_EQ(SUCCESS, dm_set_file_size(&dm, uint64(units) * kUnit));
    dm_set_vod_mode(&dm, TRUE);
    if (c.no_disk) dm_vod_set_no_disk_mode(&dm);
    RANGE_LIST out;
    range_list_init(&out);
    for (const std::string &want : c.answers) {
      // Each call replaces what the list held: the second answer is "128+256", without the first
      // window joined to it.
      dm_get_uncomplete_range(&dm, &out);
      EXPECT_EQ(want, text(&out)) << c.no_disk;
      range_list_add_range_list(dm_get_recved_range_list(&dm), &out);
    }
    if (!c.no_disk) {
      // Past the last window: the whole remaining file.
      RANGE hole{10, 5};
      range_list_delete_range(dm_get_recved_range_list(&dm), &hole, nullptr, nullptr);
      dm_get_uncomplete_range(&dm, &out);
      EXPECT_EQ("10+5", text(&out));
    }
    range_list_clear(&out);
    drop(&dm);
  }
}

TEST_F(DataManagerTest, EmergencyRangesAndDroppingOutsideWindows) {
  ASSERT_EQ(SUCCESS, dm_set_file_size(&dm_, 200ull * kUnit));  // 256 KB blocks of 16 units
  RESOURCE peer = res(PEER_RESOURCE);
  for (uint32 u = 0; u < 60; u += 4) put(u, 4, &peer);
  RANGE_LIST windows;
  range_list_init(&windows);
  RANGE w{20, 10};
  range_list_add_range(&windows, &w, nullptr, nullptr);
  ASSERT_EQ(SUCCESS, dm_set_emerge_rangelist(&dm_, &windows));
  EXPECT_TRUE(dm_is_vod_mode(&dm_));
  // The window start moves to the end of the emergency range, 20 + 10.
  EXPECT_EQ(30u, dm_._vod_window_start);
  EXPECT_EQ(1, calls().dispatcher_started);
  EXPECT_EQ("20+10", text(&dm_._correct_manager._prority_range_list));
  // A null list is accepted and does not start the dispatcher again.
  dm_set_emerge_rangelist(&dm_, nullptr);
  EXPECT_EQ(1, calls().dispatcher_started);

  dm_drop_buffer_not_in_emerge_windows(&dm_, &windows);
  EXPECT_EQ("20+10", text(dm_get_recved_range_list(&dm_)));
  // Fetches the dropped units again, so that the second drop has something outside the window to
  // remove.
  for (uint32 u = 0; u < 60; u += 4) put(u, 4, &peer);
  // With data checking on, a block can be verified only when complete. Units 20 to 29 lie in block
  // 1, so its units 16 to 31 are all kept.
  dm_vod_set_check_data_mode(&dm_);
  dm_drop_buffer_not_in_emerge_windows(&dm_, &windows);
  EXPECT_EQ("16+16", text(dm_get_recved_range_list(&dm_)));  // whole blocks around the window
  range_list_clear(&windows);
}

// Cached buffers overlapping the ranges go back to the pool; what was received stays received.
TEST_F(DataManagerTest, OnlyFreeingCachedBuffers) {
  ASSERT_EQ(SUCCESS, dm_set_file_size(&dm_, 8 * kUnit));
  file_info_set_final_file_name(&dm_._file_info, "cache.bin.zr");
  dm_vod_set_no_disk_mode(&dm_);
  RESOURCE peer = res(PEER_RESOURCE);
  // One unit per buffer, so the range {1,2} covers exactly two buffers and the other two stay
  // cached.
  for (uint32 u = 0; u < 4; ++u) put(u, 1, &peer);
  RANGE_LIST ranges;
  range_list_init(&ranges);
  RANGE r{1, 2};
  range_list_add_range(&ranges, &r, nullptr, nullptr);
  EXPECT_EQ(SUCCESS, dm_notify_only_free_data_buffer(&dm_, &ranges));
  EXPECT_EQ("0+1 3+1", text(&dm_._file_info._receiver._cur_cache_range));
  EXPECT_EQ(2u, list_size(&dm_._file_info._receiver._buffer_list));
  EXPECT_EQ("0+4", text(dm_get_recved_range_list(&dm_)));
  range_list_clear(&ranges);
}

TEST_F(DataManagerTest, StatusNeverShowsTransientCodes) {
  // These two codes pass on their own, so callers are told the manager is running while _status
  // still holds the code.
  for (uint32 s : {uint32(DM_NO_READ_MEMORY), uint32(DM_CID_NO_MEMORY)}) {
    dm_._status = s;
    EXPECT_EQ(uint32(DM_RUNNING), dm_get_status_code(&dm_));
  }
  dm_._status = DM_NO_READ_MEMORY;
  // This is where the stored code itself returns to running; asking for the status leaves it
  // alone.
  dm_handle_extra_things(&dm_);
  EXPECT_EQ(uint32(DM_RUNNING), dm_._status);
  // The type follows the suffix: 0 with none set, 1 for exe, and 2 for one that is not recognised,
  // here 19 characters long.
  EXPECT_EQ(0, dm_get_file_type(&dm_));
  dm_set_file_suffix(&dm_, "exe");
  EXPECT_EQ(1, dm_get_file_type(&dm_));
  dm_set_file_suffix(&dm_, "0123456789abcdefXYZ");
  EXPECT_EQ(2, dm_get_file_type(&dm_));
  EXPECT_FALSE(is_excellent_filename("A.MKV"));
  EXPECT_TRUE(is_excellent_filename("A.RMVB"));
  // The extension counts only after a dot, so a bare "rmvb" does not qualify.
  EXPECT_FALSE(is_excellent_filename("rmvb"));
}

}  // namespace
