// Which file calls reach the disk at once and which leave it to a later data sync.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/custom_fun.h"
#include "platform/files/sd_file.h"
#include "platform/sd_errcode.h"
#include "support/temp_dir.h"

namespace {

std::atomic<int> g_fsyncs{0};
std::atomic<int> g_datasyncs{0};
std::atomic<int> g_datasync_error{0};

int counted_fsync(int fd) {
  ++g_fsyncs;
  return ::fsync(fd);
}
int counted_fdatasync(int fd) {
  ++g_datasyncs;
  if (g_datasync_error.load() != 0) {
    errno = g_datasync_error.load();
    return -1;
  }
  return ::fdatasync(fd);
}

std::mutex g_spans_lock;
std::vector<std::pair<uint64, uint64>> g_spans;  // write-backs started: offset, length

int recorded_write_back(int fd, off_t offset, off_t length) {
  std::lock_guard<std::mutex> guard(g_spans_lock);
  g_spans.emplace_back(uint64(offset), uint64(length));
  return sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

class SdFileSync : public ::testing::Test {
 protected:
  SdFileSync() {
    g_fsyncs = 0;
    g_datasyncs = 0;
    g_datasync_error = 0;
    g_custom_fun.fsync.store(counted_fsync);
    g_custom_fun.fdatasync.store(counted_fdatasync);
  }
  ~SdFileSync() override {
    g_custom_fun.fsync.store(nullptr);
    g_custom_fun.fdatasync.store(nullptr);
    g_custom_fun.write_back.store(nullptr);
  }
  int32 open_file() {
    int32 fd = -1;
    EXPECT_EQ(sd_open_ex(tmp_.file("data").c_str(), O_FS_CREATE, &fd), SUCCESS);
    return fd;
  }
  lumeo_test::TempDir tmp_;
};

TEST_F(SdFileSync, EachCallSyncsAsItsCallersNeed) {
  struct Case {
    const char *what;
    std::function<int32(int32)> call;
    int fsyncs;
    int datasyncs;
  };
  const std::string block(131072, 'x');
  const Case cases[] = {
      {"a flushed write", [&](int32 fd) { uint32 n = 0; return sd_pwrite(fd, block.data(), 131072, 0, &n); }, 1, 0},
      // A reserve of five steps leaves the sync to whoever claims data in it.
      {"a reserve", [](int32 fd) {
         uint64 size = 0;
         int32 ret = SUCCESS;
         while (ret == SUCCESS && size < 5 * uint64(SD_ENLARGE_STEP)) ret = sd_enlarge_file(fd, 5 * uint64(SD_ENLARGE_STEP), &size);
         return ret;
       }, 0, 0},
      {"a write-back write", [&](int32 fd) { uint32 n = 0; return sd_pwrite_write_back(fd, block.data(), 131072, 4096, &n); }, 0, 0},
      {"a data sync", [](int32 fd) { return sd_fdatasync(fd); }, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int32 fd = open_file();
    g_fsyncs = 0;
    g_datasyncs = 0;
    EXPECT_EQ(c.call(fd), SUCCESS);
    EXPECT_EQ(c.fsyncs, g_fsyncs.load());
    EXPECT_EQ(c.datasyncs, g_datasyncs.load());
    sd_close_ex(fd);
    sd_delete_file(tmp_.file("data").c_str());
  }
}

TEST_F(SdFileSync, WriteBackWriteLandsWholeAndAFailedDataSyncIsReported) {
  int32 fd = open_file();
  const std::string data = "claimed later";
  uint32 n = 0;
  ASSERT_EQ(sd_pwrite_write_back(fd, data.data(), uint32(data.size()), 100, &n), SUCCESS);
  EXPECT_EQ(data.size(), n);
  std::string back(data.size(), '\0');
  ASSERT_EQ(sd_pread(fd, back.data(), uint32(back.size()), 100, &n), SUCCESS);
  EXPECT_EQ(data, back);
  g_datasync_error = EIO;
  EXPECT_EQ(sd_fdatasync(fd), EIO);
  sd_close_ex(fd);

  // A pipe cannot be synced, which is no failure.
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  g_datasync_error = 0;
  g_custom_fun.fdatasync.store(nullptr);
  EXPECT_EQ(sd_fdatasync(fds[1]), SUCCESS);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A download writes pieces of 16-128 KiB; the disk hears of them a window at a time.
TEST_F(SdFileSync, WriteBackStartsForEveryWindowAWriteReachesTheEndOf) {
  constexpr uint64 W = SD_WRITE_BACK_WINDOW;
  using Spans = std::vector<std::pair<uint64, uint64>>;
  struct Case {
    const char *what;
    std::vector<std::pair<uint64, uint32>> writes;  // offset, size
    Spans started;
  };
  std::vector<Case> cases = {
      {"a piece inside a window", {{4096, 131072}}, {}},
      {"a piece ending on a window's end", {{W - 131072, 131072}}, {{0, W}}},
      {"a piece across a window's end", {{W - 65536, 131072}}, {{0, W}}},
      {"a whole window", {{W, uint32(W)}}, {{W, W}}},
      {"a piece across two ends", {{W / 2, uint32(2 * W)}}, {{0, 2 * W}}},
      {"a piece ending short of the file's first window", {{0, uint32(W - 1)}}, {}},
  };
  // Pieces of 16 KiB one after the other: one start per window, not one per piece.
  Case run{"a run of 16 KiB pieces", {}, {{0, W}, {W, W}}};
  for (uint64 at = 0; at < 2 * W + 16384; at += 16384) run.writes.emplace_back(at, 16384);
  cases.push_back(run);
  // Out of order: the piece that reaches a window's end starts the whole window; one written into it
  // later waits for the claimer's sync.
  cases.push_back({"pieces out of order", {{W - 16384, 16384}, {0, 16384}}, {{0, W}}});

  const std::string data(2 * W + 131072, 'd');
  g_custom_fun.write_back.store(recorded_write_back);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int32 fd = open_file();
    {
      std::lock_guard<std::mutex> guard(g_spans_lock);
      g_spans.clear();
    }
    for (const auto &[offset, size] : c.writes) {
      uint32 n = 0;
      ASSERT_EQ(sd_pwrite_write_back(fd, data.data(), size, offset, &n), SUCCESS);
      ASSERT_EQ(size, n);
    }
    {
      std::lock_guard<std::mutex> guard(g_spans_lock);
      EXPECT_EQ(c.started, g_spans);
    }
    sd_close_ex(fd);
    sd_delete_file(tmp_.file("data").c_str());
  }
}

}  // namespace
