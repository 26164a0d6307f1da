#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/data/file_info.h"
#include "engine/data/zr_record.h"
#include "support/engine_fixture.h"
#include "platform/codec/sd_sha1.h"
#include "platform/files/sd_file.h"
#include "support/engine_loop.h"
#include "support/fault_table.h"
#include "support/kill_seed.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::eventually;

std::mutex g_lock;
std::vector<std::string> g_events;

void note(const std::string &e) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_events.push_back(e);
}
std::vector<std::string> events() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_events;
}
bool seen(const std::string &e) {
  auto all = events();
  return std::find(all.begin(), all.end(), e) != all.end();
}

int32 on_create(FILE_INFO *, void *, int32 r) { note("create " + std::to_string(r)); return 0; }
int32 on_close(FILE_INFO *, void *, int32 r) { note("close " + std::to_string(r)); return 0; }
int32 on_result(FILE_INFO *, void *, int32 r) { note("result " + std::to_string(r)); return 0; }
int32 on_check(FILE_INFO *fi, void *, const RANGE *block, BOOL ok) {
  note("check " + std::to_string(block->_index / fi->_geo._unit_num_per_block) + " " + std::to_string(ok));
  return 0;
}

char byte_of(uint64 pos) { return char((pos * 2654435761u) >> 13); }

class FileInfoTest : public ::testing::Test {
 protected:
  FileInfoTest()
      : loop_(
            [] { lumeo_test::start_engine_modules("file_manager"); },
            [] { lumeo_test::stop_engine_modules("file_manager"); }) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_events.clear();
  }

  void open_record(uint64 size) {
    loop_.run([&] {
      init_file_info(&fi_, nullptr);
      file_info_register_callbacks(&fi_, on_create, on_close, on_check, on_result, nullptr);
      ASSERT_EQ(SUCCESS, file_info_set_user_name(&fi_, "film.mkv", (dir_.path() + "/").c_str()));
      ASSERT_EQ(SUCCESS, file_info_set_final_file_name(&fi_, "film.mkv.zr"));
      file_info_set_zr_flag(&fi_);
      ASSERT_EQ(SUCCESS, file_info_set_origin_url(&fi_, "http://user:secret@127.0.0.1/film.mkv", nullptr));
      if (size) {
        ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi_, size));
      }
    });
  }

  // Source units [first, first + count) as one-unit buffers (the file's last unit cut short).
  void put_units(std::vector<uint32> units, uint64 size, uint64 flip_at = ~0ull) {
    loop_.run([&] {
      for (uint32 u : units) {
        uint32 length = 16384;
        char *data = nullptr;
        ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &data));
        uint64 at = uint64(u) * 16384;
        uint32 bytes = uint32(std::min<uint64>(16384, size - at));
        for (uint32 i = 0; i < bytes; ++i) data[i] = at + i == flip_at ? char(~byte_of(at + i)) : byte_of(at + i);
        RANGE r = {u, 1};
        ASSERT_EQ(SUCCESS, file_info_put_safe_data(&fi_, &r, &data, bytes, length));
      }
    });
  }

  void hub_bcids(uint64 size) {
    BLOCK_GEOMETRY geo;
    block_geometry_set(&geo, size);
    uint32 blocks = block_geometry_block_num(&geo);
    std::vector<uint8> bcids(blocks * 20);
    for (uint32 b = 0; b < blocks; ++b) {
      SHA1_CTX ctx;
      sha1_initialize(&ctx);
      for (uint64 p = uint64(b) * geo._block_size; p < std::min<uint64>(size, uint64(b + 1) * geo._block_size); ++p) {
        char c = byte_of(p);
        sha1_update(&ctx, &c, 1);
      }
      sha1_finish(&ctx, &bcids[b * 20]);
    }
    loop_.run([&] {
      ASSERT_EQ(SUCCESS, file_info_set_hub_return_info(&fi_, size, 0, bcids.data(), blocks, geo._block_size));
    });
  }

  void close_and_release() {
    loop_.run([&] { file_info_close_tmp_file(&fi_); });
    ASSERT_TRUE(eventually([] { return seen("close 0"); }));
    loop_.run([&] { unit_file_info(&fi_); });
  }

  // A new record of `size` bytes in block write mode.
  void open_block_record(uint64 size) {
    loop_.run([&] {
      init_file_info(&fi_, nullptr);
      file_info_register_callbacks(&fi_, on_create, on_close, on_check, on_result, nullptr);
      fi_._write_mode = FM_WRITE_MODE_BLOCK;
      ASSERT_EQ(SUCCESS, file_info_set_user_name(&fi_, "film.mkv", (dir_.path() + "/").c_str()));
      ASSERT_EQ(SUCCESS, file_info_set_final_file_name(&fi_, "film.mkv.zr"));
      file_info_set_zr_flag(&fi_);
      ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi_, size));
    });
  }

  // Flushes and waits until the record counts `units` written units.
  bool flush_until_written(uint32 units) {
    loop_.run([&] { file_info_flush_data_to_file(&fi_, TRUE); });
    return eventually([&] {
      uint32 written = 0;
      loop_.run([&] { written = range_list_get_total_num(&fi_._written_ranges); });
      return written == units;
    });
  }

  // A fresh record loading film.mkv's resume record, events cleared: the load's answer.
  int32 resume_record() {
    { std::lock_guard<std::mutex> guard(g_lock); g_events.clear(); }
    int32 answer = 0;
    loop_.run([&] {
      init_file_info(&fi_, nullptr);
      file_info_register_callbacks(&fi_, on_create, on_close, on_check, on_result, nullptr);
      file_info_set_user_name(&fi_, nullptr, (dir_.path() + "/").c_str());
      answer = file_info_load_from_cfg_file(&fi_, dir_.file("film.mkv.zr.cfg").c_str());
    });
    return answer;
  }

  bool file_equals_source(uint64 size) {
    std::string bytes = lumeo_test::read_file(dir_.file("film.mkv.zr"));
    if (bytes.size() != size) return false;
    for (uint64 p = 0; p < size; ++p)
      if (bytes[p] != byte_of(p)) return false;
    return true;
  }

  lumeo_test::TempDir dir_;
  lumeo_test::EngineLoop loop_;
  FILE_INFO fi_;
};

TEST_F(FileInfoTest, ShuffledDataCompletesVerifiedAndWritten) {
  const uint64 size = (1u << 20) + 1000;  // five blocks, the last one a single short unit
  open_record(size);
  hub_bcids(size);
  std::vector<uint32> units(65);
  for (uint32 u = 0; u < 65; ++u) units[u] = u;
  std::shuffle(units.begin(), units.end(), std::mt19937(3));
  uint32 percent = 0;
  // Unit 40 (block 2) arrives with a flipped byte: the block fails and is fetched again.
  put_units(units, size, 40 * 16384 + 77);
  ASSERT_TRUE(eventually([] { return seen("check 2 0"); }));
  loop_.run([&] { percent = file_info_get_file_percent(&fi_); });
  EXPECT_LE(percent, 99u);
  std::vector<uint32> block2(16);
  for (uint32 i = 0; i < 16; ++i) block2[i] = 32 + i;
  put_units(block2, size);
  ASSERT_TRUE(eventually([] { return seen("result 0"); }));
  for (uint32 b = 0; b < 5; ++b) EXPECT_TRUE(seen("check " + std::to_string(b) + " 1")) << b;
  loop_.run([&] { percent = file_info_get_file_percent(&fi_); });
  EXPECT_EQ(100u, percent);
  EXPECT_TRUE(file_equals_source(size));

  ZR_RECORD rec;
  ASSERT_EQ(1, zr_record_load(dir_.file("film.mkv.zr.cfg").c_str(), &rec));
  EXPECT_EQ(1u, rec._range_num);
  EXPECT_EQ(65u, rec._ranges[0]._num);
  ASSERT_EQ(1u, rec._bitmap_flag);
  EXPECT_EQ(0x1F, rec._bitmap[0]);
  zr_record_uninit(&rec);
  struct stat st;
  ASSERT_EQ(0, ::stat(dir_.file("film.mkv.zr.cfg").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);  // the origin URL holds a password
  close_and_release();
}

TEST_F(FileInfoTest, HubHashesArrivingLaterAreCheckedAgainstTheDisk) {
  const uint64 size = 1u << 20;
  open_record(size);
  std::vector<uint32> units(64);
  for (uint32 u = 0; u < 64; ++u) units[u] = u;
  put_units(units, size);
  ASSERT_TRUE(eventually([] { return seen("result 0"); }));
  { std::lock_guard<std::mutex> guard(g_lock); g_events.clear(); }
  hub_bcids(size);
  loop_.run([&] {
    EXPECT_EQ(0, file_info_is_all_checked(&fi_));
    start_check_blocks(&fi_);
  });
  ASSERT_TRUE(eventually([] { return seen("result 0"); }));
  for (uint32 b = 0; b < 4; ++b) EXPECT_TRUE(seen("check " + std::to_string(b) + " 1")) << b;
  close_and_release();
}

TEST_F(FileInfoTest, NoReadBufferGives111AndTheCheckGoesOnLater) {
  const uint64 size = 1u << 20;
  open_record(size);
  std::vector<uint32> units(64);
  for (uint32 u = 0; u < 64; ++u) units[u] = u;
  put_units(units, size);
  ASSERT_TRUE(eventually([] { return seen("result 0"); }));
  { std::lock_guard<std::mutex> guard(g_lock); g_events.clear(); }
  hub_bcids(size);  // the blocks must now be read back
  loop_.run([&] {
    EXPECT_EQ(1, file_info_has_block_need_check(&fi_));  // queued while the heap still gives
    lumeo_test::Faults faults;
    faults.fail_heap_blocks(0);
    start_check_blocks(&fi_);
  });
  EXPECT_TRUE(seen("result 111"));
  EXPECT_FALSE(seen("result 0"));
  loop_.run([&] { start_check_blocks(&fi_); });
  ASSERT_TRUE(eventually([] { return seen("result 0"); }));
  for (uint32 b = 0; b < 4; ++b) EXPECT_TRUE(seen("check " + std::to_string(b) + " 1")) << b;
  close_and_release();
}

// Written data comes back from the data file for a peer or the VOD buffer; what is not all
// written is refused, and a range forgotten meanwhile can no longer be read.
TEST_F(FileInfoTest, WrittenDataReadsBackAndUnwrittenIsRefused) {
  const uint64 size = (1u << 20) + 1000;
  open_record(size);
  std::vector<uint32> units;
  for (uint32 u = 0; u < 48; ++u) units.push_back(u);
  put_units(units, size);
  ASSERT_TRUE(flush_until_written(48));
  static std::vector<char> got;
  static std::mutex got_lock;
  struct Read {
    static int32 done(TMP_FILE *, void *, RANGE_DATA_BUFFER *buffer, int32 result, uint32 length) {
      std::lock_guard<std::mutex> guard(got_lock);
      got.assign(buffer->_data_ptr, buffer->_data_ptr + (result == SUCCESS ? length : 0));
      note("read " + std::to_string(result));
      return 0;
    }
  };
  std::vector<char> memory(2 * 16384);
  RANGE_DATA_BUFFER request = {};
  request._range = {46, 2};
  request._data_ptr = memory.data();
  request._data_length = request._buffer_length = uint32(memory.size());
  int user = 0;
  loop_.run([&] {
    EXPECT_EQ(SUCCESS, file_info_asyn_read_data_buffer(&fi_, &request, Read::done, &user));
    RANGE_DATA_BUFFER beyond = request;
    beyond._range = {47, 2};
    EXPECT_EQ(-1, file_info_asyn_read_data_buffer(&fi_, &beyond, Read::done, &user));
  });
  ASSERT_TRUE(eventually([] { return seen("read 0"); }));
  {
    std::lock_guard<std::mutex> guard(got_lock);
    ASSERT_EQ(memory.size(), got.size());
    for (uint64 p = 0; p < got.size(); ++p) ASSERT_EQ(byte_of(46 * 16384 + p), got[p]) << p;
  }
  loop_.run([&] {
    RANGE forget = {47, 1};
    file_info_delete_range(&fi_, &forget);
    EXPECT_EQ(-1, file_info_asyn_read_data_buffer(&fi_, &request, Read::done, &user));
  });
  close_and_release();
}

TEST_F(FileInfoTest, BlockWriteModeRecordResumesAndVerifiesThroughSlots) {
  const uint64 size = 1u << 20;  // four blocks of 16 units
  open_block_record(size);
  std::vector<uint32> units;
  for (uint32 u = 48; u < 64; ++u) units.push_back(u);  // block 3 first
  for (uint32 u = 16; u < 32; ++u) units.push_back(u);  // then block 1
  put_units(units, size);
  ASSERT_TRUE(eventually([] { return seen("check 3 1") && seen("check 1 1") && seen("create 0"); }));
  ASSERT_TRUE(flush_until_written(32));
  close_and_release();

  ZR_RECORD rec;
  ASSERT_EQ(1, zr_record_load(dir_.file("film.mkv.zr.cfg").c_str(), &rec));
  EXPECT_EQ(6u, rec._version);
  ASSERT_EQ(4u, rec._slot_num);
  EXPECT_EQ(2u, rec._used_num);
  EXPECT_EQ(0u, rec._slots[2]._used);
  EXPECT_EQ(0u, rec._slots[3]._used);
  // Each used slot holds its block's bytes.
  std::string bytes = lumeo_test::read_file(dir_.file("film.mkv.zr"));
  ASSERT_GE(bytes.size(), 2u * 262144);
  std::vector<uint32> stored;
  for (uint32 slot = 0; slot < 2; ++slot) {
    const uint32 block = rec._slots[slot]._block_no;
    stored.push_back(block);
    for (uint64 p = 0; p < 262144; p += 4099)
      ASSERT_EQ(byte_of(uint64(block) * 262144 + p), bytes[slot * 262144 + p]) << "slot " << slot;
  }
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ((std::vector<uint32>{1, 3}), stored);
  zr_record_uninit(&rec);

  ASSERT_EQ(1, resume_record());
  loop_.run([&] { EXPECT_EQ(32u, range_list_get_total_num(&fi_._written_ranges)); });
  ASSERT_TRUE(eventually([] { return seen("create 0"); }));
  hub_bcids(size);  // the stored blocks are read back through their slots and verified again
  std::vector<uint32> rest;
  for (uint32 u = 0; u < 16; ++u) rest.push_back(u);
  for (uint32 u = 32; u < 48; ++u) rest.push_back(u);
  put_units(rest, size);
  loop_.run([&] { start_check_blocks(&fi_); });
  ASSERT_TRUE(eventually([] { return seen("result 0"); }));
  for (uint32 b = 0; b < 4; ++b) EXPECT_TRUE(seen("check " + std::to_string(b) + " 1")) << b;
  EXPECT_FALSE(seen("check 1 0") || seen("check 3 0"));
  close_and_release();

  // A data file short by a whole block makes the record unreadable.
  ASSERT_EQ(0, ::truncate(dir_.file("film.mkv.zr").c_str(), 3 * 262144));
  loop_.run([&] {
    init_file_info(&fi_, nullptr);
    file_info_set_user_name(&fi_, nullptr, (dir_.path() + "/").c_str());
    EXPECT_EQ(0, file_info_load_from_cfg_file(&fi_, dir_.file("film.mkv.zr.cfg").c_str()));
    unit_file_info(&fi_);
  });
}

// A file of one block takes its only slot with its first unit: a record of the file cut short
// resumes as not complete, and only all its units make it complete.
TEST_F(FileInfoTest, BlockWriteModeRecordOfAShortFileResumesIncomplete) {
  const uint64 size = 201872;  // 13 units in one block
  struct Step {
    std::vector<uint32> units;
    uint32 written;
    uint32 complete;
  };
  const std::vector<Step> steps = {{{0, 1, 2, 3, 4, 5}, 6, 0}, {{6, 7, 8, 9, 10, 11, 12}, 13, 1}};
  open_block_record(size);
  for (const Step &step : steps) {
    SCOPED_TRACE(step.written);
    put_units(step.units, size);
    ASSERT_TRUE(eventually([] { return seen("create 0"); }));
    ASSERT_TRUE(flush_until_written(step.written));
    close_and_release();

    ZR_RECORD rec;
    ASSERT_EQ(1, zr_record_load(dir_.file("film.mkv.zr.cfg").c_str(), &rec));
    EXPECT_EQ(1u, rec._slot_num);
    EXPECT_EQ(1u, rec._used_num);
    zr_record_uninit(&rec);
    ASSERT_EQ(1, resume_record());
    loop_.run([&] {
      EXPECT_EQ(step.complete, fi_._complete_flag);
      if (!step.complete) {
        EXPECT_GT(100u, file_info_get_file_percent(&fi_));
      }
    });
    ASSERT_TRUE(eventually([] { return seen("create 0"); }));
  }
  close_and_release();
}

TEST_F(FileInfoTest, NoDiskModeVerifiesButCreatesFlushesAndRecordsNothing) {
  const uint64 size = 1u << 20;
  loop_.run([&] {
    init_file_info(&fi_, nullptr);
    file_info_register_callbacks(&fi_, on_create, on_close, on_check, on_result, nullptr);
    ASSERT_EQ(SUCCESS, file_info_vod_set_no_disk_mode(&fi_));
    EXPECT_EQ(0, file_info_file_is_create(&fi_));
    ASSERT_EQ(SUCCESS, file_info_set_user_name(&fi_, "film.mkv", (dir_.path() + "/").c_str()));
    ASSERT_EQ(SUCCESS, file_info_set_final_file_name(&fi_, "film.mkv.zr"));
    file_info_set_zr_flag(&fi_);
    ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi_, size));
    EXPECT_EQ(SUCCESS, file_info_set_write_mode(&fi_, FM_WRITE_MODE_BLOCK));
    EXPECT_EQ(uint32(FM_WRITE_MODE_RANGE), fi_._write_mode);
  });
  std::vector<uint32> units(64);
  for (uint32 u = 0; u < 64; ++u) units[u] = u;
  put_units(units, size);
  ASSERT_TRUE(eventually([] { return seen("check 3 1"); }));
  loop_.run([&] {
    EXPECT_EQ(1, file_info_file_is_create(&fi_));
    EXPECT_EQ(nullptr, fi_._tmp_file);
    EXPECT_EQ(SUCCESS, file_info_flush_data_to_file(&fi_, TRUE));
    EXPECT_EQ(0, file_info_save_to_cfg_file(&fi_));
    EXPECT_EQ(SUCCESS, file_info_filesize_change(&fi_, 2 * size));
  });
  close_and_release();
  struct stat st;
  EXPECT_NE(0, ::stat(dir_.file("film.mkv.zr").c_str(), &st));
  EXPECT_NE(0, ::stat(dir_.file("film.mkv.zr.cfg").c_str(), &st));
  EXPECT_FALSE(seen("create 0"));
}

TEST_F(FileInfoTest, WriteModeIsChosenBeforeTheFileExistsOnly) {
  open_record(1u << 20);
  loop_.run([&] {
    EXPECT_EQ(-1, file_info_set_write_mode(&fi_, 2));
    EXPECT_EQ(SUCCESS, file_info_set_write_mode(&fi_, FM_WRITE_MODE_BLOCK));
    EXPECT_EQ(uint32(FM_WRITE_MODE_BLOCK), fi_._write_mode);
    EXPECT_EQ(SUCCESS, file_info_set_write_mode(&fi_, FM_WRITE_MODE_RANGE));
    EXPECT_EQ(uint32(FM_WRITE_MODE_RANGE), fi_._write_mode);
  });
  put_units({0}, 1u << 20);
  ASSERT_TRUE(eventually([] { return seen("create 0"); }));
  loop_.run([&] {
    EXPECT_EQ(SUCCESS, file_info_set_write_mode(&fi_, FM_WRITE_MODE_BLOCK));
    EXPECT_EQ(uint32(FM_WRITE_MODE_RANGE), fi_._write_mode);
    file_info_add_overloap_date(&fi_, 1000);
    file_info_add_overloap_date(&fi_, 24);
    file_info_add_overloap_date(nullptr, 5);
    FI_REPORT_PARA report;
    ASSERT_EQ(SUCCESS, file_info_get_report_para(&fi_, &report));
    EXPECT_EQ(1024u, report._rows[FI_REPORT_DISCARDED_BYTES]);
    EXPECT_EQ(0u, report._rows[FI_REPORT_RESUMED_BYTES]);
  });
  close_and_release();
}

TEST_F(FileInfoTest, CloseWritesSmallFilesOnly) {
  struct Case {
    uint64 size;
    uint64 written_units;
  } cases[] = {{2u << 20, 10}, {20u << 20, 0}};
  for (const Case &c : cases) {
    { std::lock_guard<std::mutex> guard(g_lock); g_events.clear(); }
    open_record(c.size);
    std::vector<uint32> units(10);
    for (uint32 u = 0; u < 10; ++u) units[u] = u;
    put_units(units, c.size);
    ASSERT_TRUE(eventually([] { return seen("create 0"); }));
    close_and_release();
    ZR_RECORD rec;
    ASSERT_EQ(1, zr_record_load(dir_.file("film.mkv.zr.cfg").c_str(), &rec));
    uint64 units_named = 0;
    for (uint32 i = 0; i < rec._range_num; ++i) units_named += rec._ranges[i]._num;
    EXPECT_EQ(c.written_units, units_named) << c.size;
    zr_record_uninit(&rec);
    std::string bytes = lumeo_test::read_file(dir_.file("film.mkv.zr"));
    EXPECT_EQ(c.written_units ? byte_of(100) : '\0', bytes[100]) << c.size;
    zr_record_delete(dir_.file("film.mkv.zr.cfg").c_str());
    ::unlink(dir_.file("film.mkv.zr").c_str());
  }
}

TEST_F(FileInfoTest, CloseWithoutDataFileAnswersOnTheNextRound) {
  open_record(0);
  loop_.run([&] {
    EXPECT_EQ(SUCCESS, file_info_close_tmp_file(&fi_));
    EXPECT_TRUE(events().empty());
  });
  ASSERT_TRUE(eventually([] { return seen("close 0"); }));
  loop_.run([&] { unit_file_info(&fi_); });
}

// Data a pipe still hands over while the data file closes, or once it closed, must not open the
// file a second time: nothing would ever close that second descriptor.
TEST_F(FileInfoTest, DataArrivingWhileTheFileClosesOpensNoSecondFile) {
  const uint64 size = 2u << 20;
  for (bool after_close : {false, true}) {
    { std::lock_guard<std::mutex> guard(g_lock); g_events.clear(); }
    open_record(size);
    const int fds = lumeo_test::open_descriptor_count();
    put_units({0, 1, 2, 3}, size);
    ASSERT_TRUE(eventually([] { return seen("create 0"); }));
    loop_.run([&] { file_info_close_tmp_file(&fi_); });
    if (after_close) ASSERT_TRUE(eventually([] { return seen("close 0"); }));
    put_units({4, 5, 6, 7}, size);
    ASSERT_TRUE(eventually([] { return seen("close 0"); }));
    loop_.run([&] { unit_file_info(&fi_); });
    const auto all = events();
    EXPECT_EQ(1, std::count(all.begin(), all.end(), std::string("create 0"))) << after_close;
    EXPECT_TRUE(eventually([&] { return lumeo_test::open_descriptor_count() <= fds; })) << after_close;
    zr_record_delete(dir_.file("film.mkv.zr.cfg").c_str());
    ::unlink(dir_.file("film.mkv.zr").c_str());
  }
}

void remove_pair(const char *path) {
  note(std::string("removed ") + path);
  ::unlink((std::string(path) + ".zr").c_str());
  ::unlink((std::string(path) + ".zr.cfg").c_str());
}

// A removal asked while the data file is open waits for its close, which writes the record once
// more: afterwards neither file is there. Another path's removal runs at once.
TEST_F(FileInfoTest, RemovalWhileOpenRunsAfterTheCloseAndItsLastRecord) {
  const uint64 size = 2u << 20;
  open_record(size);
  std::vector<uint32> units(10);
  std::iota(units.begin(), units.end(), 0u);
  put_units(units, size);
  ASSERT_TRUE(eventually([] { return seen("create 0"); }));
  const std::string film = dir_.file("film.mkv"), other = dir_.file("other.bin");
  loop_.run([&] {
    file_info_remove_when_closed(other.c_str(), remove_pair);
    file_info_remove_when_closed(film.c_str(), remove_pair);
  });
  EXPECT_TRUE(seen("removed " + other));
  EXPECT_FALSE(seen("removed " + film));
  EXPECT_TRUE(sd_file_exist(dir_.file("film.mkv.zr").c_str()));
  loop_.run([&] { file_info_close_tmp_file(&fi_); });
  ASSERT_TRUE(eventually([&] { return seen("removed " + film); }));
  auto all = events();
  EXPECT_LT(std::find(all.begin(), all.end(), "close 0"), std::find(all.begin(), all.end(), "removed " + film));
  // The loop round is over: nothing of the file can be written any more.
  loop_.run([&] { unit_file_info(&fi_); });
  EXPECT_FALSE(sd_file_exist(dir_.file("film.mkv.zr").c_str()));
  EXPECT_FALSE(sd_file_exist(dir_.file("film.mkv.zr.cfg").c_str()));
}

TEST_F(FileInfoTest, OldRecordResumesWithItsBlocksVerified) {
  // Version 3: ranges in 64 KiB units; (1, 2) is units 4-11; 1 MiB has 16-unit blocks, none whole.
  // (0, 8) is units 0-31: blocks 0 and 1 count as verified without reading.
  std::vector<uint8> bytes;
  auto u32 = [&](uint32 v) { for (int i = 0; i < 4; ++i) bytes.push_back(uint8(v >> (8 * i))); };
  u32(3);
  for (int i = 0; i < 8; ++i) bytes.push_back(uint8(uint64(1u << 20) >> (8 * i)));
  bytes.push_back(1);
  const std::string name = "film.mkv.zr";
  u32(uint32(name.size()));
  bytes.insert(bytes.end(), name.begin(), name.end());
  u32(0);
  u32(0);
  u32(262144);
  u32(20);
  u32(0);
  u32(1);
  u32(0);
  u32(8);
  std::string path = dir_.write("film.mkv.zr.cfg", std::string(bytes.begin(), bytes.end()));
  loop_.run([&] {
    init_file_info(&fi_, nullptr);
    file_info_register_callbacks(&fi_, on_create, on_close, on_check, on_result, nullptr);
    file_info_set_user_name(&fi_, nullptr, (dir_.path() + "/").c_str());
    ASSERT_EQ(1, file_info_load_from_cfg_file(&fi_, path.c_str()));
    EXPECT_EQ(32u, range_list_get_total_num(&fi_._written_ranges));
    EXPECT_EQ(32u, range_list_get_total_num(&fi_._checked_ranges));
    EXPECT_EQ(1, bcid_info_is_checked(&fi_._bcid, 1));
    EXPECT_EQ(0, bcid_info_is_checked(&fi_._bcid, 2));
    EXPECT_STREQ("film.mkv.zr", fi_._file_name);
    FI_REPORT_PARA report;
    file_info_get_report_para(&fi_, &report);
    EXPECT_EQ(32u * 16384, report._rows[FI_REPORT_RESUMED_BYTES]);
  });
  ASSERT_TRUE(eventually([] { return seen("create 0"); }));
  close_and_release();
}

}  // namespace

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

constexpr uint64 kCrashFileSize = 8u << 20;

// The writer the crash test kills: a seeded shuffle of the whole file, in small batches.
TEST_F(FileInfoTest, CrashWriterChild) {
  const char *seed = getenv("LUMEO_ZR_WRITER_SEED");
  const char *folder = getenv("LUMEO_ZR_WRITER_DIR");
  if (!seed || !folder) GTEST_SKIP() << "run by CrashLeavesOnlyTrueClaims";
  // A resumer goes on from the record a killed writer left.
  const bool resume = getenv("LUMEO_ZR_RESUME") != nullptr;
  const std::string record = std::string(folder) + "/film.mkv.zr.cfg";
  loop_.run([&] {
    // The whole file may sit in receive buffers and write queues at once.
    settings_set_int_item("data_buffer.max_alloc_buffer_size", 32 << 20);
    dm_data_buffer_init();
    init_file_info(&fi_, nullptr);
    file_info_register_callbacks(&fi_, on_create, on_close, on_check, on_result, nullptr);
    file_info_set_user_name(&fi_, nullptr, (std::string(folder) + "/").c_str());
    if (resume) {
      ASSERT_EQ(1, file_info_load_from_cfg_file(&fi_, record.c_str()));
    } else {
      file_info_set_final_file_name(&fi_, "film.mkv.zr");
      file_info_set_zr_flag(&fi_);
      file_info_set_filesize(&fi_, kCrashFileSize);
    }
  });
  if (resume) {
    ASSERT_TRUE(eventually([] { return seen("create 0"); }));
  }
  hub_bcids(kCrashFileSize);
  std::vector<uint32> units;
  loop_.run([&] {
    for (uint32 u = 0; u < uint32(kCrashFileSize / 16384); ++u) {
      RANGE r = {u, 1};
      if (!resume || !range_list_is_include(&fi_._written_ranges, &r)) units.push_back(u);
    }
  });
  std::shuffle(units.begin(), units.end(), std::mt19937(uint32(atoi(seed))));
  for (size_t at = 0; at < units.size(); at += 16) {
    put_units(std::vector<uint32>(units.begin() + long(at), units.begin() + long(std::min(at + 16, units.size()))),
              kCrashFileSize);
  }
  if (resume) loop_.run([&] { start_check_blocks(&fi_); });
  ASSERT_TRUE(eventually([] { return seen("result 0"); }));
  close_and_release();
}

// Runs the writer child in folder; with resume it goes on from the record there. Its exit status.
int run_writer_child(const std::string &folder, int seed, bool resume, std::mt19937 *kill_at) {
  std::string seed_env = "LUMEO_ZR_WRITER_SEED=" + std::to_string(seed);
  std::string dir_env = "LUMEO_ZR_WRITER_DIR=" + folder;
  std::string resume_env = "LUMEO_ZR_RESUME=1";
  std::vector<char *> env;
  for (char **e = environ; *e; ++e) env.push_back(*e);
  env.push_back(seed_env.data());
  env.push_back(dir_env.data());
  if (resume) env.push_back(resume_env.data());
  env.push_back(nullptr);
  std::string filter = "--gtest_filter=FileInfoTest.CrashWriterChild";
  char exe[] = "/proc/self/exe";
  char *argv[] = {exe, filter.data(), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  int spawned = posix_spawn(&pid, exe, &quiet, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return -1;
  // A random moment of the writer's life; nothing is asserted about time.
  if (kill_at != nullptr) {
    usleep(useconds_t(200000 + (*kill_at)() % 900000));
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FileInfoCrashTest, CrashLeavesOnlyTrueClaims) {
  const uint32 seed = lumeo_test::kill_seed(17);
  SCOPED_TRACE(lumeo_test::kill_seed_note(seed));
  std::mt19937 rng(seed);
  // Eight writers killed at random moments, each followed by a resumer that completes the file;
  // then one writer left to finish from scratch.
  for (int round = 0; round <= 8; ++round) {
    const bool last = round == 8;
    lumeo_test::TempDir dir;
    const int status = run_writer_child(dir.path(), round, false, last ? nullptr : &rng);

    ZR_RECORD rec;
    if (last) {
      ASSERT_EQ(0, status);
      ASSERT_EQ(1, zr_record_load(dir.file("film.mkv.zr.cfg").c_str(), &rec));
      ASSERT_EQ(1u, rec._range_num);
      EXPECT_EQ(kCrashFileSize / 16384, rec._ranges[0]._num);
    } else if (!zr_record_load(dir.file("film.mkv.zr.cfg").c_str(), &rec)) {
      continue;
    }
    std::string data = lumeo_test::read_file(dir.file("film.mkv.zr"));
    ASSERT_EQ(kCrashFileSize, rec._file_size);
    for (uint32 i = 0; i < rec._range_num; ++i) {
      uint64 from = uint64(rec._ranges[i]._index) * rec._unit_size;
      uint64 to = std::min<uint64>(kCrashFileSize, (uint64(rec._ranges[i]._index) + rec._ranges[i]._num) * rec._unit_size);
      ASSERT_LE(to, data.size()) << round;
      for (uint64 p = from; p < to; ++p) ASSERT_EQ(byte_of(p), data[p]) << "round " << round << " byte " << p;
    }
    for (uint32 b = 0; rec._bitmap && b < rec._bitmap_len * 8 && b < 32; ++b) {
      if (!((rec._bitmap[b / 8] >> (b % 8)) & 1)) continue;
      for (uint64 p = uint64(b) * 262144; p < uint64(b + 1) * 262144; ++p)
        ASSERT_EQ(byte_of(p), data[p]) << "verified block " << b << " round " << round;
    }
    zr_record_uninit(&rec);
    if (last) continue;

    // Going on from the record completes the file with the source's bytes.
    ASSERT_EQ(0, run_writer_child(dir.path(), round + 100, true, nullptr)) << "resume of round " << round;
    data = lumeo_test::read_file(dir.file("film.mkv.zr"));
    ASSERT_EQ(kCrashFileSize, data.size()) << round;
    for (uint64 p = 0; p < kCrashFileSize; ++p) ASSERT_EQ(byte_of(p), data[p]) << "resumed round " << round << " byte " << p;
    ASSERT_EQ(1, zr_record_load(dir.file("film.mkv.zr.cfg").c_str(), &rec));
    ASSERT_EQ(1u, rec._range_num);
    EXPECT_EQ(kCrashFileSize / 16384, rec._ranges[0]._num);
    zr_record_uninit(&rec);
  }
}

}  // namespace
