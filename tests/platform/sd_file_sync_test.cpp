// Which file calls reach the disk at once and which leave it to a later data sync.
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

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

}  // namespace
