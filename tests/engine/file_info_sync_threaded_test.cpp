// The resume record never names data a crash could still take: the data file is synced before
// each record that claims its writes, and a queue of writes shares one sync. Records that claim
// data keep a gap between them; one held back is written when the gap ends.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/data/file_info.h"
#include "engine/data/zr_record.h"
#include "platform/custom_fun.h"
#include "platform/mem/sd_range.h"
#include "support/engine_fixture.h"
#include "support/engine_loop.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"

// Its own namespace: the tests of a folder are compiled together.
namespace file_info_sync_threaded_test {

namespace {

using lumeo_test::eventually;

constexpr uint32 kUnit = 16384;

// What the disk holds for sure, as the file calls show it.
struct DiskLog {
  std::mutex lock;
  std::set<uint32> written;  // data units written since the last data sync
  std::set<uint32> synced;
  int data_writes = 0;
  int data_syncs = 0;
  int record_saves = 0;
  int false_claims = 0;
  int sync_error = 0;
} g_log;

std::string path_of(int fd) {
  char link[64], target[1024] = {};
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, size_t(n)) : std::string();
}
bool is_data_file(int fd) { return path_of(fd).ends_with("/film.mkv.zr"); }

ssize_t logged_pwrite(int fd, const void *buf, size_t size, off_t offset) {
  ssize_t n = ::pwrite(fd, buf, size, offset);
  if (n > 0 && is_data_file(fd)) {
    std::lock_guard<std::mutex> guard(g_log.lock);
    ++g_log.data_writes;
    for (uint64 at = uint64(offset); at < uint64(offset) + uint64(n); at += kUnit) g_log.written.insert(uint32(at / kUnit));
  }
  return n;
}

int logged_fdatasync(int fd) {
  std::lock_guard<std::mutex> guard(g_log.lock);
  if (g_log.sync_error != 0) {
    errno = g_log.sync_error;
    return -1;
  }
  int r = ::fdatasync(fd);
  if (r == 0 && is_data_file(fd)) {
    ++g_log.data_syncs;
    g_log.synced.insert(g_log.written.begin(), g_log.written.end());
    g_log.written.clear();
  }
  return r;
}

// The record about to take its place is read back: every unit it names must be synced by now.
int checked_rename(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags) {
  if (std::string(from).ends_with(".zr.cfg.tmp")) {
    ZR_RECORD rec;
    std::lock_guard<std::mutex> guard(g_log.lock);
    ++g_log.record_saves;
    if (zr_record_load(from, &rec) != 1) {
      ++g_log.false_claims;
    } else {
      for (uint32 i = 0; i < rec._range_num; ++i)
        for (uint32 u = rec._ranges[i]._index; u < rec._ranges[i]._index + rec._ranges[i]._num; ++u)
          if (!g_log.synced.count(u)) ++g_log.false_claims;
      zr_record_uninit(&rec);
    }
  }
  return ::renameat2(from_dir, from, to_dir, to, flags);
}

std::mutex g_events_lock;
std::vector<std::string> g_events;
int32 note(const std::string &e) {
  std::lock_guard<std::mutex> guard(g_events_lock);
  g_events.push_back(e);
  return 0;
}
bool seen(const std::string &e) {
  std::lock_guard<std::mutex> guard(g_events_lock);
  return std::find(g_events.begin(), g_events.end(), e) != g_events.end();
}
int32 on_create(FILE_INFO *, void *, int32 r) { return note("create " + std::to_string(r)); }
int32 on_close(FILE_INFO *, void *, int32 r) { return note("close " + std::to_string(r)); }
int32 on_result(FILE_INFO *, void *, int32 r) { return note("result " + std::to_string(r)); }

class FileInfoSyncTest : public ::testing::Test {
 protected:
  FileInfoSyncTest()
      : loop_([] { lumeo_test::start_engine_modules("file_manager"); },
              [] { lumeo_test::stop_engine_modules("file_manager"); }) {
    {
      std::lock_guard<std::mutex> guard(g_log.lock);
      g_log.written.clear();
      g_log.synced.clear();
      g_log.data_writes = g_log.data_syncs = g_log.record_saves = g_log.false_claims = g_log.sync_error = 0;
    }
    {
      std::lock_guard<std::mutex> guard(g_events_lock);
      g_events.clear();
    }
    g_custom_fun.pwrite.store(logged_pwrite);
    g_custom_fun.fdatasync.store(logged_fdatasync);
    g_custom_fun.renameat2.store(checked_rename);
  }
  ~FileInfoSyncTest() override {
    g_custom_fun.pwrite.store(nullptr);
    g_custom_fun.fdatasync.store(nullptr);
    g_custom_fun.renameat2.store(nullptr);
  }

  void open_record(uint64 size) {
    loop_.run([&] {
      init_file_info(&fi_, nullptr);
      file_info_register_callbacks(&fi_, on_create, on_close, nullptr, on_result, nullptr);
      ASSERT_EQ(SUCCESS, file_info_set_user_name(&fi_, "film.mkv", (dir_.path() + "/").c_str()));
      ASSERT_EQ(SUCCESS, file_info_set_final_file_name(&fi_, "film.mkv.zr"));
      file_info_set_zr_flag(&fi_);
      ASSERT_EQ(SUCCESS, file_info_set_filesize(&fi_, size));
    });
  }

  // All the units in one loop turn, in a shuffled order.
  void put_units(uint32 count, uint32 first = 0) {
    std::vector<uint32> units(count);
    for (uint32 u = 0; u < count; ++u) units[u] = first + u;
    std::shuffle(units.begin(), units.end(), std::mt19937(11));
    loop_.run([&] {
      for (uint32 u : units) {
        uint32 length = kUnit;
        char *data = nullptr;
        ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &data));
        memset(data, int(u & 0xFF), kUnit);
        RANGE r = {u, 1};
        ASSERT_EQ(SUCCESS, file_info_put_safe_data(&fi_, &r, &data, kUnit, length));
      }
    });
  }

  bool all_written(uint32 count) {
    uint32 written = 0;
    loop_.run([&] { written = range_list_get_total_num(&fi_._written_ranges); });
    return written == count;
  }

  uint32 claimed_units() {
    ZR_RECORD rec;
    if (zr_record_load(dir_.file("film.mkv.zr.cfg").c_str(), &rec) != 1) return 0;
    uint32 n = 0;
    for (uint32 i = 0; i < rec._range_num; ++i) n += rec._ranges[i]._num;
    zr_record_uninit(&rec);
    return n;
  }

  void close_and_release() {
    loop_.run([&] { file_info_close_tmp_file(&fi_); });
    ASSERT_TRUE(eventually([] { return seen("close 0"); }));
    loop_.run([&] { unit_file_info(&fi_); });
  }

  lumeo_test::TempDir dir_;
  lumeo_test::EngineLoop loop_;
  FILE_INFO fi_;
};

TEST_F(FileInfoSyncTest, QueuedWritesShareOneSyncAndEveryRecordClaimsSyncedDataOnly) {
  const uint32 units = 128;
  open_record(uint64(units) * kUnit);
  put_units(units);
  ASSERT_TRUE(eventually([&] { return all_written(units); }));
  EXPECT_EQ(units, claimed_units());
  close_and_release();

  std::lock_guard<std::mutex> guard(g_log.lock);
  EXPECT_EQ(0, g_log.false_claims);
  EXPECT_GE(g_log.record_saves, 1);
  // Every sync comes from a record claiming data; one turn's writes queue up and are claimed at
  // their end, not one by one.
  EXPECT_LE(g_log.data_syncs, g_log.record_saves);
  EXPECT_GE(g_log.data_writes, 16);
  EXPECT_LE(g_log.data_syncs, 2);
  EXPECT_EQ(std::set<uint32>(), g_log.written);
}

TEST_F(FileInfoSyncTest, WritesWithinTheRecordGapAreClaimedWhenItEnds) {
  // Virtual time from the real clock's value on, so the loop's timers never see it go back.
  uint32 now = 0;
  sd_time_ms(&now);
  lumeo_test::VirtualClock clock(now);
  const uint32 half = 128;
  open_record(uint64(2 * half) * kUnit);
  put_units(half);
  ASSERT_TRUE(eventually([&] { return all_written(half); }));
  ASSERT_TRUE(eventually([&] { return claimed_units() > 0; }));
  // Time stands still: every later record falls within the gap of the first one.
  put_units(half, half);
  ASSERT_TRUE(eventually([&] { return all_written(2 * half); }));
  EXPECT_LE(claimed_units(), half);
  clock.advance(FI_RECORD_GAP_MS);
  EXPECT_TRUE(eventually([&] { return claimed_units() == 2 * half; }));
  close_and_release();
  std::lock_guard<std::mutex> guard(g_log.lock);
  EXPECT_EQ(0, g_log.false_claims);
}

TEST_F(FileInfoSyncTest, FailedDataSyncIsAFailedWriteAndTheRecordClaimsNothingOfIt) {
  const uint32 units = 32;
  open_record(uint64(units) * kUnit);
  {
    std::lock_guard<std::mutex> guard(g_log.lock);
    g_log.sync_error = EIO;
  }
  put_units(units);
  ASSERT_TRUE(eventually([] { return seen("result " + std::to_string(FI_WRITE_FAILED)); }));
  ASSERT_TRUE(eventually([&] { return all_written(units); }));
  EXPECT_EQ(0u, claimed_units());
  {
    std::lock_guard<std::mutex> guard(g_log.lock);
    g_log.sync_error = 0;
  }
  // The close's record syncs first and then names everything.
  close_and_release();
  EXPECT_EQ(units, claimed_units());
  std::lock_guard<std::mutex> guard(g_log.lock);
  EXPECT_EQ(0, g_log.false_claims);
  EXPECT_GE(g_log.data_syncs, 1);
}

}  // namespace

}  // namespace file_info_sync_threaded_test
