// Coalescing notice queues under many producers: nothing is lost or reordered per producer, and
// wake-ups are bounded by the times the reader found the queue empty, not by the pushes. Also
// the loop's posts from many threads at once, which share its new messages' wake-up.
#include "platform/select/notice.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/loop/asyn_frame.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "support/loop_runner.h"

namespace {

constexpr uint32 kProducers = 8;

class NoticeCoalescing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SUCCESS, ec_os_init("/tmp/log.conf"));
    ASSERT_EQ(SUCCESS, notice_queue_init_coalescing(&q_, 16));
  }
  void TearDown() override {
    EXPECT_EQ(SUCCESS, notice_queue_uninit(&q_));
    ec_os_uninit();
  }

  // Items carry producer and sequence, so the reader can check each producer's order.
  static void *item(uint32 producer, uint32 seq) {
    return reinterpret_cast<void *>((uintptr_t(producer) << 32) | (uintptr_t(seq) + 1));
  }

  // The queue holds one producer at a time: many push under one lock, as the loop's posters do.
  void produce(uint32 producer, uint32 count) {
    for (uint32 seq = 0; seq < count; ++seq) {
      std::lock_guard<std::mutex> hold(lock_);
      ASSERT_EQ(SUCCESS, push_notice_node(&q_, item(producer, seq)));
    }
  }

  static void check_order(void *out, std::vector<uint32> *next, uint32 *taken) {
    uintptr_t v = reinterpret_cast<uintptr_t>(out);
    uint32 producer = uint32(v >> 32), seq = uint32(v & 0xFFFFFFFFu) - 1;
    ASSERT_LT(producer, kProducers);
    ASSERT_EQ((*next)[producer], seq) << "producer " << producer;
    ++(*next)[producer];
    ++*taken;
  }

  // Takes every element there is, as a reader does after each wake-up.
  void take_all(std::vector<uint32> *next, uint32 *taken) {
    for (;;) {
      void *out = nullptr;
      ASSERT_EQ(SUCCESS, notice_queue_take(&q_, &out));
      if (out == nullptr) return;
      check_order(out, next, taken);
    }
  }

  // The wake-ups written since the last read: an eventfd gives its count and resets.
  uint64 read_wakeups() {
    uint64_t count = 0;
    return read(q_._notice_read, &count, sizeof count) == ssize_t(sizeof count) ? count : 0;
  }

  NOTICE_QUEUE q_;
  std::mutex lock_;
};

TEST_F(NoticeCoalescing, ABurstWhileTheReaderIsAwayWritesOneWakeUp) {
  constexpr uint32 kEach = 2000;
  std::vector<std::thread> producers;
  for (uint32 p = 0; p < kProducers; ++p) producers.emplace_back([this, p] { produce(p, kEach); });
  for (auto &t : producers) t.join();
  EXPECT_EQ(1u, read_wakeups());

  std::vector<uint32> next(kProducers, 0);
  uint32 taken = 0;
  take_all(&next, &taken);
  EXPECT_EQ(kProducers * kEach, taken);
  // Found empty and re-armed: the next push writes again, the one after does not.
  ASSERT_EQ(SUCCESS, push_notice_node(&q_, item(0, kEach)));
  ASSERT_EQ(SUCCESS, push_notice_node(&q_, item(0, kEach + 1)));
  EXPECT_EQ(1u, read_wakeups());
}

// The reader sleeps on the notice, wakes, drains it, then pops everything and re-arms, looking
// again when a wake-up was pending: no element is left behind when it sleeps again, and each
// wake-up written follows a re-arming, however many pushes there were.
TEST_F(NoticeCoalescing, ManyProducersAgainstASleepingReaderLoseNothing) {
  constexpr uint32 kEach = 3000;
  std::atomic<bool> done{false};
  uint32 taken = 0, rearms = 0;
  uint64 wakeups = 0;
  std::vector<uint32> next(kProducers, 0);
  std::thread reader([&] {
    while (taken < kProducers * kEach) {
      pollfd p{q_._notice_read, POLLIN, 0};
      ASSERT_EQ(1, poll(&p, 1, -1));
      wakeups += read_wakeups();
      BOOL pending = TRUE;
      while (pending) {
        void *out = nullptr;
        while (pop_notice_node(&q_, &out) == SUCCESS && out != nullptr) check_order(out, &next, &taken);
        pending = notice_queue_rearm(&q_);
        ++rearms;
      }
    }
    done = true;
  });
  std::vector<std::thread> producers;
  for (uint32 p = 0; p < kProducers; ++p) producers.emplace_back([this, p] { produce(p, kEach); });
  for (auto &t : producers) t.join();
  reader.join();
  ASSERT_TRUE(done.load());
  EXPECT_EQ(kProducers * kEach, taken);
  for (uint32 n : next) EXPECT_EQ(kEach, n);
  wakeups += read_wakeups();
  EXPECT_GE(wakeups, 1u);
  EXPECT_LE(wakeups, uint64(rearms) + 1);
}

// Posts from many threads at once reach the loop, each once and in each poster's order.
std::atomic<uint32> g_ran{0};
uint32 g_next[kProducers];  // loop thread only

void run_post(void *arg) {
  uintptr_t v = reinterpret_cast<uintptr_t>(arg);
  uint32 producer = uint32(v >> 32), seq = uint32(v & 0xFFFFFFFFu) - 1;
  EXPECT_EQ(g_next[producer], seq) << "producer " << producer;
  g_next[producer] = seq + 1;
  ++g_ran;
}

TEST(LoopPostsFromManyThreads, EveryPostRunsOnceInEachPostersOrder) {
  lumeo_test::LoopRunner loop;
  ASSERT_EQ(SUCCESS, loop.start_result());
  static constexpr uint32 kEach = 1500;
  g_ran = 0;
  for (uint32 &n : g_next) n = 0;
  std::vector<std::thread> posters;
  for (uint32 p = 0; p < kProducers; ++p) {
    posters.emplace_back([p] {
      for (uint32 seq = 0; seq < kEach; ++seq) {
        void *arg = reinterpret_cast<void *>((uintptr_t(p) << 32) | (uintptr_t(seq) + 1));
        ASSERT_EQ(SUCCESS, post_message_from_other_thread(run_post, arg));
      }
    });
  }
  for (auto &t : posters) t.join();
  ASSERT_TRUE(lumeo_test::eventually([] { return g_ran.load() == kProducers * kEach; }));
  loop.run([] {
    for (uint32 n : g_next) EXPECT_EQ(kEach, n);
  });
  EXPECT_EQ(kProducers * kEach, g_ran.load());
}

}  // namespace
