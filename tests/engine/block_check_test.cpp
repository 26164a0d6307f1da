/*
 * Checks how a file is cut into blocks of 16384-byte units, how blocks are hashed and marked as
 * checked, and how the GCID and CID of the whole file follow. Expected ids come from outside the
 * engine: make_file writes reproducible random data and reference_ids has a Python script hash it.
 * The engine then gets the same bytes as unit buffers, and its digests are compared as hex text.
 * The order matters throughout: the file size is set first, blocks are cached before they are
 * checked, and a GCID is given once every block is marked.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/data/block_check.h"
#include "engine/data/file_info.h"
#include "support/engine_fixture.h"
#include "platform/files/sd_file.h"
#include "platform/text/sd_utility.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::to_hex;

// One byte past 134217728 doubles the block size, so the count falls from 512 to 257 and the last
// block holds a single byte in one unit. For 1000000 bytes, three full blocks take 786432 and
// leave 213568, which is 13 whole units and a partial one, hence 14.
TEST(BlockGeometryTest, BlockSizesAndCounts) {
  struct Case {
    uint64 size;
    uint32 block_size;
    uint32 count;
    uint32 last_bytes;
    uint32 last_units;
  } cases[] = {
      {0, 262144, 0, 0, 0},
      {1048576, 262144, 4, 262144, 16},
      {134217728, 262144, 512, 262144, 16},
      {134217729, 524288, 257, 1, 1},
      {209715200, 524288, 400, 524288, 32},
      {4294967296ull, 2097152, 2048, 2097152, 128},
      {1000000, 262144, 4, 213568, 14},
  };
  for (const Case &c : cases) {
    BLOCK_GEOMETRY geo;
    block_geometry_set(&geo, c.size);
    EXPECT_EQ(c.block_size, geo._block_size) << c.size;
    EXPECT_EQ(c.block_size / 16384, geo._unit_num_per_block) << c.size;
    EXPECT_EQ(c.count, block_geometry_block_num(&geo)) << c.size;
    // An empty file has no last block, and count - 1 would wrap around to a huge block number.
    if (c.count == 0) continue;
    RANGE last;
    to_range(&geo, c.count - 1, &last);
    EXPECT_EQ(c.last_bytes, block_byte_length(&geo, c.count - 1)) << c.size;
    EXPECT_EQ(c.last_units, last._num) << c.size;
    EXPECT_EQ((c.count - 1) * geo._unit_num_per_block, last._index) << c.size;
  }
}

// Both ends move outward to block borders, and the end stops at the file's last unit. Units 15 and
// 16 touch blocks 0 and 1 and give 0+32; 40+100 runs past the end and gives 32+30, up to unit 62.
// An empty range stays empty.
TEST(BlockGeometryTest, RangesWidenToWholeBlocks) {
  BLOCK_GEOMETRY geo;
  block_geometry_set(&geo, 1000000);  // 16 units a block, 62 units in all
  struct Case {
    RANGE in, out;
  } cases[] = {
      {{0, 0}, {0, 0}}, {{0, 1}, {0, 16}}, {{15, 2}, {0, 32}}, {{50, 5}, {48, 14}}, {{40, 100}, {32, 30}},
  };
  for (const Case &c : cases) {
    RANGE out;
    range_to_block_range(&geo, &c.in, &out);
    EXPECT_EQ(c.out._index, out._index) << c.in._index << "+" << c.in._num;
    EXPECT_EQ(c.out._num, out._num) << c.in._index << "+" << c.in._num;
  }
}

using BcidTableTest = EngineDataTest;

TEST_F(BcidTableTest, BitmapOfTenBlocks) {
  BCID_INFO table;
  bcid_info_init(&table);
  ASSERT_EQ(SUCCESS, bcid_info_resize(&table, 10));
  for (uint32 b = 0; b < 10; ++b) {
    // Asked before each mark, so the table may not report itself complete while even the last
    // block is open.
    EXPECT_EQ(0, blockno_is_all_checked(&table));
    bcid_info_set_checked(&table, b);
  }
  // Block b is bit b % 8 of byte b / 8, lowest bit first: blocks 0 to 7 fill the first byte, and 8
  // and 9 give 0x03 in the second.
  EXPECT_EQ(0xFF, table._bcid_bitmap[0]);
  EXPECT_EQ(0x03, table._bcid_bitmap[1]);
  EXPECT_EQ(1, blockno_is_all_checked(&table));
  EXPECT_EQ(BLOCK_BEYOND_TABLE, bcid_info_set_checked(&table, 10));
  EXPECT_EQ(0x03, table._bcid_bitmap[1]);

  ASSERT_EQ(SUCCESS, bcid_info_resize(&table, 10));  // same count keeps the bits
  EXPECT_EQ(1, blockno_is_all_checked(&table));
  // A different count drops all marks, even those of blocks that exist in both tables.
  ASSERT_EQ(SUCCESS, bcid_info_resize(&table, 11));
  EXPECT_EQ(0, bcid_info_is_checked(&table, 0));
  bcid_info_uninit(&table);
}

// A trailing ".zr" in either case is passed over before the suffix is judged, so "film.mkv.zr"
// counts as media while "film.zr" has nothing left to judge. The dot is needed: "rmvb" alone is no
// suffix.
TEST(MediaFileTest, Suffixes) {
  struct Case {
    const char *name;
    int32 media;
  } cases[] = {{"film.mkv.zr", 1}, {"film.MKV", 1}, {"film.txt", 0}, {"film.txt.zr", 0},
               {"film.zr", 0},     {"rmvb", 0},     {"a.rmvb", 1},    {"a.rm", 1},
               {"a.mpga.ZR", 1},   {"a.mp", 0},     {"", 0}};
  for (const Case &c : cases) EXPECT_EQ(c.media, file_is_media_file(c.name)) << c.name;
}

// Ids as the script prints them, in hex, with one entry of bcids for each block in block order.
struct Reference {
  uint32 block_size = 0, block_count = 0;
  std::vector<std::string> bcids;
  std::string gcid, cid;
};

Reference reference_ids(const std::string &path) {
  std::string script = lumeo_test::read_file(std::string(LUMEO_TEST_SUPPORT_DIR) + "/content_ids.py");
  std::string out;
  // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns
  // a value. After a failure the caller gets a mostly empty record, which its own comparisons
  // reject.
  EXPECT_TRUE(lumeo_test::run_python(script, path, &out));
  Reference ref;
  std::istringstream lines(out);
  std::string key, value;
  while (lines >> key >> value) {
    if (key == "block_size") ref.block_size = uint32(std::stoul(value));
    if (key == "block_count") ref.block_count = uint32(std::stoul(value));
    if (key == "bcid") ref.bcids.push_back(value);
    if (key == "gcid") ref.gcid = value;
    if (key == "cid") ref.cid = value;
  }
  return ref;
}

// A file of the size with random bytes in a few regions (the rest a hole for large sizes).
std::string make_file(const lumeo_test::TempDir &dir, uint64 size, uint32 seed) {
  // The name depends on the size alone, so a second file of the same size in the same directory
  // replaces the first.
  std::string path = dir.file("f" + std::to_string(size));
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  // Sets the full length up front; whatever the regions leave unwritten reads back as zeros.
  EXPECT_EQ(0, ::ftruncate(fd, off_t(size)));
  std::mt19937_64 rng(seed);
  const uint64 dense_limit = 2 * 1048576;
  std::vector<std::pair<uint64, uint64>> regions;
  // Up to 2 MiB the whole file is random. Above that the regions cover the start, the surroundings
  // of one third, the middle and the last 70000 bytes, so each of the three CID samples falls on
  // random data.
  if (size <= dense_limit) regions.push_back({0, size});
  else
    for (uint64 at : {uint64(0), size / 3 - 5000, size / 2, size - 70000})
      regions.push_back({at, std::min<uint64>(size - at, 300000)});
  for (auto [at, len] : regions) {
    std::string bytes(len, '\0');
    for (char &c : bytes) c = char(rng());
    EXPECT_EQ(ssize_t(len), ::pwrite(fd, bytes.data(), len, off_t(at)));
  }
  ::close(fd);
  return path;
}

using ContentIdTest = EngineDataTest;

// Each block is fed as pool buffers of 1 to 5 units in shuffled order plus a repeat of its last
// buffer, hashed from the list, and must equal the reference; the repeat is dropped on the way.
TEST_F(ContentIdTest, BlockHashesGcidAndCidEqualReference) {
  lumeo_test::TempDir dir;
  std::mt19937 rng(5);
  // At 61440 bytes the three samples of 20480 meet exactly, and at 61441 they leave one byte out.
  // 134217729 is the first size with the 524288 block and ends in a block of one byte.
  for (uint64 size : {61440ull, 61441ull, 1000000ull, 1048576ull, 134217729ull}) {
    std::string path = make_file(dir, size, uint32(size));
    Reference ref = reference_ids(path);
    BLOCK_GEOMETRY geo;
    block_geometry_set(&geo, size);
    ASSERT_EQ(ref.block_size, geo._block_size) << size;
    ASSERT_EQ(ref.block_count, block_geometry_block_num(&geo)) << size;
    ASSERT_EQ(ref.block_count, ref.bcids.size());
    FILE_INFO fi;
    init_file_info(&fi, nullptr);
    // The hashes are written straight into the record's table below with no resize in between, so
    // the table must have its size by now.
    ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi, size));
    BCID_INFO &table = fi._bcid;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (uint32 b = 0; b < ref.block_count; ++b) {
      RANGE block;
      to_range(&geo, b, &block);
      std::vector<RANGE> pieces;
      for (uint32 u = block._index; u < block._index + block._num;) {
        // The piece is capped at the block's end, so no buffer reaches into the next block.
        uint32 n = std::min<uint32>(rng() % 5 + 1, block._index + block._num - u);
        pieces.push_back({u, n});
        u += n;
      }
      pieces.push_back(pieces.back());
      std::shuffle(pieces.begin(), pieces.end(), rng);
      LIST buffers;
      list_init(&buffers);
      for (RANGE p : pieces) {
        uint32 length = p._num * 16384;
        char *data = nullptr;
        ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &data));
        uint64 at = uint64(p._index) * 16384;
        ssize_t got = ::pread(fd, data, length, off_t(at));
        ASSERT_GT(got, 0);
        // The bytes read and the buffer's length are passed separately because the file's last
        // unit is short: for 1000000 bytes, unit 61 holds 576 of 16384.
        ASSERT_EQ(SUCCESS, buffer_list_add(&buffers, &p, data, uint32(got), length));
      }
      uint8 digest[20];
      ASSERT_EQ(SUCCESS, calc_block_cid(&fi, b, &buffers, digest, TRUE));
      EXPECT_EQ(ref.bcids[b], to_hex(digest, 20)) << size << " block " << b;
      EXPECT_EQ(pieces.size() - 1, list_size(&buffers)) << "the repeat is dropped";
      // The test stores the digest and marks the block itself, at 20 bytes a block, because the
      // GCID below is calculated from this table.
      memcpy(table._bcid_buffer + b * 20, digest, 20);
      bcid_info_set_checked(&table, b);
      drop_buffer_list(&buffers);
    }
    uint8 gcid[20], cid[20], platform_cid[20];
    ASSERT_EQ(1, calc_gcid_from_bcid_info(&table, gcid));
    EXPECT_EQ(ref.gcid, to_hex(gcid, 20)) << size;
    int32 error = -1;
    ASSERT_EQ(1, calc_3part_cid_from_file(fd, size, cid, &error));
    EXPECT_EQ(SUCCESS, error);
    EXPECT_EQ(ref.cid, to_hex(cid, 20)) << size;
    // The platform library has its own CID function, working from a path, and it must agree with
    // the engine's.
    ASSERT_EQ(SUCCESS, sd_calc_file_cid(path.c_str(), platform_cid));
    EXPECT_EQ(ref.cid, to_hex(platform_cid, 20)) << size;

    // A short file cannot give the samples its size promises.
    EXPECT_EQ(0, calc_3part_cid_from_file(fd, size + 40000, cid, &error));
    // The last sample would start at size + 40000 - 20480, past the real end, so there is nothing
    // to read.
    EXPECT_EQ(CID_READ_FAILED, error);
    ::close(fd);
    bcid_info_set_checked(&table, 0);
    // Clears the marks of blocks 0 to 7 while their hashes stay in the buffer: the marks alone
    // decide whether a GCID is given.
    table._bcid_bitmap[0] = 0;
    EXPECT_EQ(0, calc_gcid_from_bcid_info(&table, gcid));
    unit_file_info(&fi);
  }
}

std::vector<uint8> from_hex(const std::string &hex) {
  std::vector<uint8> out;
  // Two digits make a byte; an odd digit at the end is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A file record over a data file in dir, its size set, as the download leaves it.
void open_on_file(FILE_INFO *fi, const lumeo_test::TempDir &dir, const std::string &name, uint64 size) {
  init_file_info(fi, nullptr);
  // A failed ASSERT in here leaves this helper only, and the calling test runs on with a
  // half-prepared record.
  ASSERT_EQ(SUCCESS, file_info_set_user_name(fi, nullptr, (dir.path() + "/").c_str()));
  ASSERT_EQ(SUCCESS, file_info_set_final_file_name(fi, name.c_str()));
  ASSERT_EQ(SUCCESS, file_info_set_filesize(fi, size));
}

// The block's units as one-unit buffers cached in the record's receiver, read from fd; the byte
// at flip_at (a file offset) inverted.
void receive_block(FILE_INFO *fi, int fd, uint32 block, uint64 flip_at = ~0ull) {
  RANGE br;
  to_range(&fi->_geo, block, &br);
  for (uint32 u = br._index; u < br._index + br._num; ++u) {
    uint32 length = 16384;
    char *data = nullptr;
    ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &data));
    ssize_t got = ::pread(fd, data, 16384, off_t(u) * 16384);
    ASSERT_GT(got, 0);
    // The default offset lies in unit 2^50 - 1, which no 32-bit unit number equals, so nothing is
    // inverted. Offset 3 * 262144 + 100000 = 886432 is byte 1696 of unit 54, inside block 3.
    if (flip_at / 16384 == u) data[flip_at % 16384] = char(~data[flip_at % 16384]);
    RANGE r = {u, 1};
    ASSERT_EQ(SUCCESS, data_receiver_add_buffer(&fi->_receiver, &r, data, uint32(got), length));
  }
}

// Blocks verified in memory without hub hashes give the task's own BCIDs; the GCID over them
// and the CID of the data file must then match hashlib's, and differ from a wrong id.
TEST_F(ContentIdTest, FileRecordChecksItsIdsAgainstTheReference) {
  lumeo_test::TempDir dir;
  const uint64 size = 1000000;  // four blocks, the last 213568 bytes
  std::string source = make_file(dir, size, 11);
  Reference ref = reference_ids(source);
  ASSERT_EQ(4u, ref.bcids.size());
  // The data file must carry the name given to the record, since the CID check finds it by that
  // name and not through a descriptor.
  ASSERT_EQ(0, ::rename(source.c_str(), dir.file("film.bin.zr").c_str()));
  FILE_INFO fi;
  open_on_file(&fi, dir, "film.bin.zr", size);
  int fd = ::open(dir.file("film.bin.zr").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  int32 error = -1;
  // A result of 0 with SUCCESS means "not confirmed", not "could not be read"; the caller has to
  // look at both values.
  EXPECT_EQ(0, file_info_check_cid(&fi, &error)) << "no CID known";
  EXPECT_EQ(SUCCESS, error);
  std::vector<uint8> cid = from_hex(ref.cid);
  file_info_set_cid(&fi, cid.data());
  EXPECT_EQ(1, file_info_check_cid(&fi, &error));
  EXPECT_EQ(SUCCESS, error);
  cid[19] ^= 1;
  file_info_set_cid(&fi, cid.data());
  EXPECT_EQ(0, file_info_check_cid(&fi, &error));
  EXPECT_EQ(SUCCESS, error);

  EXPECT_EQ(0, file_info_check_gcid(&fi)) << "no GCID known";
  std::vector<uint8> gcid = from_hex(ref.gcid);
  file_info_set_gcid(&fi, gcid.data());
  EXPECT_EQ(0, file_info_check_gcid(&fi)) << "no block verified yet";
  for (uint32 b = 0; b < 4; ++b) {
    receive_block(&fi, fd, b);
    // With no hub hash to compare against, the check stores the digest it calculated and marks the
    // block.
    ASSERT_EQ(SUCCESS, check_block(&fi, b, &fi._receiver._buffer_list, TRUE)) << b;
  }
  // The table is full, yet it isn't reported as valid: that state is kept for hashes that came
  // from the hub.
  EXPECT_EQ(0, file_info_bcid_valid(&fi));
  ASSERT_EQ(4u, file_info_get_bcid_num(&fi));
  for (uint32 b = 0; b < 4; ++b) EXPECT_EQ(ref.bcids[b], to_hex(file_info_get_bcid_buffer(&fi) + b * 20, 20)) << b;
  EXPECT_EQ(1, file_info_check_gcid(&fi));
  gcid[0] ^= 0x80;
  file_info_set_gcid(&fi, gcid.data());
  EXPECT_EQ(0, file_info_check_gcid(&fi));
  file_info_invalid_gcid(&fi);
  EXPECT_EQ(0, file_info_check_gcid(&fi));
  unit_file_info(&fi);

  // Before the data file exists there is no CID and no error.
  open_on_file(&fi, dir, "later.bin.zr", size);
  file_info_set_cid(&fi, cid.data());
  EXPECT_EQ(0, file_info_check_cid(&fi, &error));
  EXPECT_EQ(SUCCESS, error);
  unit_file_info(&fi);
  ::close(fd);
}

// With the hub's BCIDs a wrong block fails and leaves the cache; dropping the hub's hashes keeps
// them but makes every block unverified again.
TEST_F(ContentIdTest, HubHashesJudgeBlocksUntilInvalidated) {
  lumeo_test::TempDir dir;
  const uint64 size = 1000000;
  std::string source = make_file(dir, size, 12);
  Reference ref = reference_ids(source);
  std::vector<uint8> bcids;
  for (const std::string &b : ref.bcids) {
    std::vector<uint8> one = from_hex(b);
    bcids.insert(bcids.end(), one.begin(), one.end());
  }
  FILE_INFO fi;
  // No data file of this name is created here. The blocks are read through the source's descriptor
  // and judged from the receiver's cache.
  open_on_file(&fi, dir, "film.bin.zr", size);
  ASSERT_EQ(SUCCESS, file_info_set_hub_return_info(&fi, size, 7, bcids.data(), 4, ref.block_size));
  EXPECT_EQ(1, file_info_bcid_valid(&fi));
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  receive_block(&fi, fd, 1);
  EXPECT_EQ(SUCCESS, check_block(&fi, 1, &fi._receiver._buffer_list, TRUE));
  // One inverted byte in one unit is enough to fail the block.
  receive_block(&fi, fd, 3, 3 * 262144 + 100000);
  EXPECT_EQ(BLOCK_CHECK_MISMATCH, check_block(&fi, 3, &fi._receiver._buffer_list, TRUE));
  RANGE block3;
  to_range(&fi._geo, 3, &block3);
  EXPECT_EQ(0, file_info_range_is_recv(&fi, &block3)) << "fetched again";
  // Each buffer holds one unit and block 1 has 16 of them; the 14 of block 3 are gone.
  EXPECT_EQ(16u, list_size(&fi._receiver._buffer_list)) << "only block 1 stays cached";
  EXPECT_EQ(1, bcid_info_is_checked(&fi._bcid, 1));
  EXPECT_EQ(0, bcid_info_is_checked(&fi._bcid, 3));

  ASSERT_EQ(SUCCESS, file_info_invalid_bcid(&fi));
  EXPECT_EQ(0, file_info_bcid_valid(&fi));
  EXPECT_EQ(0, bcid_info_is_checked(&fi._bcid, 1));
  EXPECT_EQ(0, memcmp(bcids.data(), file_info_get_bcid_buffer(&fi), bcids.size())) << "the hashes stay";
  ::close(fd);
  unit_file_info(&fi);
}

TEST_F(ContentIdTest, IncompleteBlocksAndSampleRanges) {
  FILE_INFO fi;
  init_file_info(&fi, nullptr);
  ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi, 1000000));
  LIST buffers;
  list_init(&buffers);
  // Block 3 (units 48-61, the last one short) with unit 55 missing.
  for (RANGE p : {RANGE{48, 5}, RANGE{53, 2}, RANGE{56, 5}, RANGE{61, 1}}) {
    uint32 length = p._num * 16384;
    char *data = nullptr;
    ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &data));
    uint32 data_length = p._index == 61 ? 1000000 - 61 * 16384 : length;
    ASSERT_EQ(SUCCESS, buffer_list_add(&buffers, &p, data, data_length, length));
  }
  uint8 digest[20];
  // The three refusals differ: block 3 has a gap at unit 55, block 2 has no buffer at all, and
  // block 4 lies outside a table of four. None of them may consume the buffers, as the count of 4
  // afterwards shows.
  EXPECT_EQ(BLOCK_NOT_IN_MEMORY, calc_block_cid(&fi, 3, &buffers, digest, TRUE));
  EXPECT_EQ(BLOCK_NOT_IN_MEMORY, calc_block_cid(&fi, 2, &buffers, digest, TRUE));
  EXPECT_EQ(BLOCK_BEYOND_TABLE, calc_block_cid(&fi, 4, &buffers, digest, TRUE));
  EXPECT_EQ(4u, list_size(&buffers));
  drop_buffer_list(&buffers);
  unit_file_info(&fi);

  struct Case {
    uint64 size;
    std::vector<RANGE> units;
  } cases[] = {
      {61440, {{0, 4}}},
      {61441, {{0, 4}}},  // 0-20479, 20480-40959 and 40961-61440 touch
      {1000000, {{0, 2}, {20, 2}, {59, 3}}},  // 0, 333333 and 979520, 20480 bytes each
  };
  for (const Case &c : cases) {
    RANGE_LIST list;
    range_list_init(&list);
    // The samples are widened to whole units, and those that touch are merged. For 1000000 bytes,
    // the second covers 333333 to 353812, in units 20 and 21, and the third runs from unit 59 to
    // the end in unit 61.
    ASSERT_EQ(SUCCESS, compute_3part_range_list(c.size, &list));
    std::vector<RANGE> got;
    for (RANGE_LIST_NODE *n = list._head_node; n; n = n->_next_node) got.push_back(n->_range);
    ASSERT_EQ(c.units.size(), got.size()) << c.size;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.units[i]._index, got[i]._index) << c.size;
      EXPECT_EQ(c.units[i]._num, got[i]._num) << c.size;
    }
    range_list_clear(&list);
  }
}

}  // namespace
