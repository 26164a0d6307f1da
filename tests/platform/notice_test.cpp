// Notices, waitable containers and notice queues on real pipes.
#include "platform/select/notice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/platform_start.h"
#include "platform/sd_errcode.h"

// Its own namespace: the tests of a folder are compiled together.
namespace notice_test {

namespace {

int pending_bytes(int32 read_fd) {
  int n = -1;
  ioctl(read_fd, FIONREAD, &n);
  return n;
}

void *item(uintptr_t i) { return reinterpret_cast<void *>(i); }

class NoticeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SUCCESS, ec_os_init("/tmp/log.conf")); }
  void TearDown() override { ec_os_uninit(); }
};

TEST_F(NoticeTest, NoticeIsANonBlockingCloseOnExecPipe) {
  int32 w = -1, r = -1;
  EXPECT_EQ(INVALID_ARGUMENT, create_notice_handle(nullptr, &r));
  EXPECT_EQ(INVALID_ARGUMENT, create_notice_handle(&w, nullptr));
  ASSERT_EQ(SUCCESS, create_notice_handle(&w, &r));
  for (int32 fd : {w, r}) {
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK) << fd;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  }
  EXPECT_EQ(SUCCESS, notice_impl(w));
  EXPECT_EQ(SUCCESS, notice_impl(w));
  EXPECT_EQ(2, pending_bytes(r));
  char byte = 0;
  ASSERT_EQ(1, read(r, &byte, 1));
  EXPECT_EQ('0', byte);
  EXPECT_EQ(SUCCESS, reset_notice(r));
  EXPECT_EQ(SUCCESS, reset_notice(r));  // nothing left: still 0
  EXPECT_EQ(0, pending_bytes(r));
  EXPECT_EQ(SUCCESS, destory_notice_handle(w, r));
  EXPECT_EQ(-1, fcntl(r, F_GETFD));
}

// Four notices in a container, the last three signalled: each call fills at most max read ends,
// lowest channels first, and leaves the rest of the caller's array alone.
TEST_F(NoticeTest, WaitForNoticeFillsAtMostMaxInChannelOrder) {
  SELECTOR *c = nullptr;
  ASSERT_EQ(SUCCESS, create_waitable_container(&c));
  int32 w[4], r[4];
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(SUCCESS, create_notice_handle(&w[i], &r[i]));
    ASSERT_EQ(SUCCESS, add_notice_handle(c, r[i]));
  }
  for (int i : {3, 1, 2}) ASSERT_EQ(SUCCESS, notice_impl(w[i]));

  struct {
    int32 max;
    std::vector<int32> expect;
  } cases[] = {
      {1, {r[1]}}, {2, {r[1], r[2]}}, {3, {r[1], r[2], r[3]}}, {8, {r[1], r[2], r[3]}}, {0, {}},
  };
  for (auto &k : cases) {
    SCOPED_TRACE(k.max);
    std::vector<int32> out(9, -7);
    EXPECT_EQ(SUCCESS, wait_for_notice(c, k.max, out.data(), 1000));
    std::vector<int32> want = k.expect;
    want.resize(9, -7);
    EXPECT_EQ(want, out);
  }
  // The waiter resets the notices itself; with none left a short wait fills nothing.
  for (int i : {1, 2, 3}) reset_notice(r[i]);
  int32 out = -7;
  EXPECT_EQ(SUCCESS, wait_for_notice(c, 1, &out, 0));
  EXPECT_EQ(-7, out);
  // A wait never touches the shared ready flags.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0, c->_channels[i]._ready);

  EXPECT_EQ(SUCCESS, destory_waitable_container(c));
  for (int i = 0; i < 4; ++i) destory_notice_handle(w[i], r[i]);
}

TEST_F(NoticeTest, ContainerHoldsSixtyFourNotices) {
  SELECTOR *c = nullptr;
  ASSERT_EQ(SUCCESS, create_waitable_container(&c));
  std::vector<int32> fds;
  int32 added = 0;
  for (;;) {
    int32 w, r;
    ASSERT_EQ(SUCCESS, create_notice_handle(&w, &r));
    fds.push_back(w);
    fds.push_back(r);
    int32 ret = add_notice_handle(c, r);
    if (ret != SUCCESS) {
      EXPECT_EQ(SELECTOR_NO_FREE_CHANNEL, ret);
      break;
    }
    ++added;
  }
  EXPECT_EQ(64, added);
  destory_waitable_container(c);
  for (int32 fd : fds) close(fd);
}

class NoticeQueueTest : public NoticeTest {
 protected:
  void SetUp() override {
    NoticeTest::SetUp();
    ASSERT_EQ(SUCCESS, notice_queue_init(&q_, 16));
  }
  void TearDown() override {
    EXPECT_EQ(SUCCESS, notice_queue_uninit(&q_));
    NoticeTest::TearDown();
  }
  NOTICE_QUEUE q_;
};

TEST_F(NoticeQueueTest, PopOfEmptyQueueReadsNothing) {
  ASSERT_EQ(SUCCESS, push_notice_node(&q_, item(5)));
  void *out = nullptr;
  ASSERT_EQ(SUCCESS, pop_notice_node(&q_, &out));
  EXPECT_EQ(item(5), out);
  EXPECT_EQ(0, pending_bytes(q_._notice_read));
  // A stray wake-up stays where it is when there is nothing to pop.
  ASSERT_EQ(SUCCESS, notice_impl(q_._notice_write));
  for (auto pop : {pop_notice_node, pop_notice_node_without_dealloc}) {
    out = item(1);
    EXPECT_EQ(SUCCESS, pop(&q_, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(1, pending_bytes(q_._notice_read));
  }
}

// More pushes than the pipe holds wake-ups for (the pipe is cut to one page, as the queue holds
// at most 32,767 elements): a full pipe is no failure, and nothing is lost or reordered.
TEST_F(NoticeQueueTest, PushesPastAFullPipeSucceedAndPopInOrder) {
  int pipe_size = fcntl(q_._notice_write, F_SETPIPE_SZ, 4096);
  ASSERT_GT(pipe_size, 0);
  constexpr uintptr_t kItems = 30000;
  ASSERT_LT(uintptr_t(pipe_size), kItems);
  for (uintptr_t i = 1; i <= kItems; ++i) ASSERT_EQ(SUCCESS, push_notice_node(&q_, item(i))) << i;
  EXPECT_EQ(pipe_size, pending_bytes(q_._notice_read));
  for (uintptr_t i = 1; i <= kItems; ++i) {
    void *out = nullptr;
    ASSERT_EQ(SUCCESS, pop_notice_node(&q_, &out));
    ASSERT_EQ(item(i), out);
  }
  void *out = item(1);
  EXPECT_EQ(SUCCESS, pop_notice_node(&q_, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0, pending_bytes(q_._notice_read));
}

TEST_F(NoticeQueueTest, PushWithoutAllocStopsAtTheReserveWithoutAWakeUp) {
  ASSERT_EQ(SUCCESS, queue_reserved(&q_._queue, 16));
  int32 pushed = 0, ret = SUCCESS;
  for (uintptr_t i = 1; i <= 100000 && ret == SUCCESS; ++i) {
    ret = push_notice_node_without_alloc(&q_, item(i));
    if (ret == SUCCESS) ++pushed;
  }
  EXPECT_EQ(QUEUE_FULL, ret);
  EXPECT_EQ(16, pushed);
  EXPECT_EQ(pushed, pending_bytes(q_._notice_read));
  EXPECT_EQ(QUEUE_FULL, push_notice_node_without_alloc(&q_, item(1)));
  EXPECT_EQ(pushed, pending_bytes(q_._notice_read));
  for (int32 i = 1; i <= pushed; ++i) {
    void *out = nullptr;
    ASSERT_EQ(SUCCESS, pop_notice_node_without_dealloc(&q_, &out));
    ASSERT_EQ(item(uintptr_t(i)), out);
  }
  EXPECT_EQ(0, pending_bytes(q_._notice_read));
}

// A spin for an answer: the answer's reading, how often it was looked at, and an end in every case.
struct SpinCase {
  bool awake;
  int ready_at;  // the look at which the answer is there; 0: never
  BOOL expected;
  int looks;     // -1: any number
};

struct SpinProbe {
  SpinCase c;
  int looks = 0;
  int awake_asks = 0;
};

TEST(NoticeSpinTest, SpinsOnlyWhileTheOtherSideIsAwakeAndEndsWithoutAnAnswer) {
  const SpinCase cases[] = {
      {false, 0, FALSE, 1},   // the other side sleeps: one look, no spin
      {false, 1, TRUE, 1},    // the answer is there already
      {true, 5, TRUE, 5},     // comes while the other side runs
      {true, 0, FALSE, -1},   // never comes: the spin still ends
  };
  for (const SpinCase &c : cases) {
    SpinProbe probe{c};
    const BOOL got = notice_spin_until(
        [](void *p) -> BOOL {
          auto *probe = static_cast<SpinProbe *>(p);
          ++probe->awake_asks;
          return probe->c.awake ? TRUE : FALSE;
        },
        [](void *p) -> BOOL {
          auto *probe = static_cast<SpinProbe *>(p);
          ++probe->looks;
          return probe->c.ready_at != 0 && probe->looks >= probe->c.ready_at ? TRUE : FALSE;
        },
        &probe);
    EXPECT_EQ(c.expected, got) << "awake " << c.awake << " ready at " << c.ready_at;
    if (c.looks >= 0) EXPECT_EQ(c.looks, probe.looks) << "awake " << c.awake << " ready at " << c.ready_at;
  }
}

}  // namespace

}  // namespace notice_test
