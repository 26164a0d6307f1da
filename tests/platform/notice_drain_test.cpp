// A reader that empties everything after each wake-up takes all stored wake-ups at once.
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/select/notice.h"
#include "platform/sd_errcode.h"

namespace {

int pending_bytes(int32 read_fd) {
  int n = -1;
  ioctl(read_fd, FIONREAD, &n);
  return n;
}

TEST(NoticeDrain, OneDrainTakesEveryStoredWakeUpAndTheNextNoticeStillWakes) {
  // Up to a full pipe and past it, where further notices are dropped as already told.
  for (int notices : {1, 1023, 1024, 1025, 4096, 70000}) {
    SCOPED_TRACE(notices);
    int32 write_fd = -1, read_fd = -1;
    ASSERT_EQ(SUCCESS, create_notice_handle(&write_fd, &read_fd));
    for (int i = 0; i < notices; ++i) ASSERT_EQ(SUCCESS, notice_impl(write_fd));
    ASSERT_GT(pending_bytes(read_fd), 0);
    EXPECT_EQ(SUCCESS, drain_notice(read_fd));
    EXPECT_EQ(0, pending_bytes(read_fd));
    EXPECT_EQ(SUCCESS, drain_notice(read_fd));  // nothing left: returns at once
    ASSERT_EQ(SUCCESS, notice_impl(write_fd));
    EXPECT_EQ(1, pending_bytes(read_fd));
    destory_notice_handle(write_fd, read_fd);
  }
}

}  // namespace
