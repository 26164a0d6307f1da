// Simple events between two real threads: one pending signal at most, copies share the
// semaphore, and a long ping-pong stays race-free.
#include "platform/loop/sevent.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/sd_errcode.h"
#include "support/loop_runner.h"

namespace {

using lumeo_test::eventually;

// Reads the count of the semaphore the handle points to, without taking from it. The -1 start
// makes a failed query differ from an empty semaphore.
int sem_value(const SEVENT_HANDLE &ev) {
  int v = -1;
  sem_getvalue(ev._semaphore, &v);
  return v;
}

class SeventTest : public ::testing::Test {
 protected:
  // The module comes up before the event and goes down after it; tests that make a second event
  // release it themselves.
  void SetUp() override {
    ASSERT_EQ(SUCCESS, init_event_module());
    ASSERT_EQ(SUCCESS, init_simple_event(&ev_));
  }
  void TearDown() override {
    EXPECT_EQ(SUCCESS, uninit_simple_event(&ev_));
    uninit_event_module();
  }
  SEVENT_HANDLE ev_{};
};

TEST_F(SeventTest, TwoSignalsReleaseOneWait) {
  EXPECT_EQ(SUCCESS, signal_sevent_handle(&ev_));
  EXPECT_EQ(SUCCESS, signal_sevent_handle(&ev_));
  EXPECT_EQ(1, sem_value(ev_));

  std::atomic<int> stage{0};
  std::thread waiter([&] {
    EXPECT_EQ(SUCCESS, wait_sevent_handle(&ev_));
    stage = 1;
    EXPECT_EQ(SUCCESS, wait_sevent_handle(&ev_));
    stage = 2;
  });
  ASSERT_TRUE(eventually([&] { return stage.load() == 1; }));
  // The second signal posted nothing, so the second wait has nothing to take.
  EXPECT_EQ(0, sem_value(ev_));
  // The waiter took the single post and is held in its second wait. Only the third signal may move
  // it to stage 2.
  EXPECT_EQ(1, stage.load());
  EXPECT_EQ(SUCCESS, signal_sevent_handle(&ev_));
  bool released = eventually([&] { return stage.load() == 2; });
  // Posts past the event layer when the waiter is stuck, since join would otherwise block and turn
  // a failed check into a hang.
  if (!released) sem_post(ev_._semaphore);
  waiter.join();
  EXPECT_TRUE(released);
}

TEST_F(SeventTest, CopyWakesTheOriginalsWaiter) {
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    EXPECT_EQ(SUCCESS, wait_sevent_handle(&ev_));
    woke = true;
  });
  // The copy shares the semaphore pointer but has its own _pending count, so signalling through it
  // wakes the waiter without raising the count in ev_.
  SEVENT_HANDLE copy = ev_;
  EXPECT_EQ(SUCCESS, signal_sevent_handle(&copy));
  bool released = eventually([&] { return woke.load(); });
  if (!released) sem_post(ev_._semaphore);
  waiter.join();
  EXPECT_TRUE(released);
  EXPECT_EQ(copy._semaphore, ev_._semaphore);

  // The original consumed a signal it did not post; its next signal must still post.
  EXPECT_EQ(-1, ev_._pending);
  EXPECT_EQ(SUCCESS, signal_sevent_handle(&ev_));
  EXPECT_EQ(1, sem_value(ev_));
  EXPECT_EQ(SUCCESS, wait_sevent_handle(&ev_));
}

TEST_F(SeventTest, EventsHaveTheirOwnSemaphoresAndIds) {
  SEVENT_HANDLE other{};
  ASSERT_EQ(SUCCESS, init_simple_event(&other));
  EXPECT_NE(other._semaphore, ev_._semaphore);
  // Ids are handed out one after the other, and the fixture's event was the last one made before
  // this.
  EXPECT_EQ(ev_._id + 1, other._id);
  EXPECT_EQ(SUCCESS, signal_sevent_handle(&other));
  EXPECT_EQ(0, sem_value(ev_));
  EXPECT_EQ(SUCCESS, uninit_simple_event(&other));
}

TEST_F(SeventTest, PingPong) {
  SEVENT_HANDLE pong{};
  ASSERT_EQ(SUCCESS, init_simple_event(&pong));
  constexpr int kRounds = 20000;
  // A plain int on purpose: each side touches it only between its wait and its signal, so a
  // missing hand-over shows as a data race or as a sum other than 2 * 20000 = 40000.
  int shared = 0;  // handed over by the events alone
  std::thread peer([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(SUCCESS, wait_sevent_handle(&ev_));
      ++shared;
      EXPECT_EQ(SUCCESS, signal_sevent_handle(&pong));
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ++shared;
    ASSERT_EQ(SUCCESS, signal_sevent_handle(&ev_));
    ASSERT_EQ(SUCCESS, wait_sevent_handle(&pong));
  }
  peer.join();
  EXPECT_EQ(2 * kRounds, shared);
  // Each signal was matched by one wait on the same handle, so both counts end where they began.
  EXPECT_EQ(0, ev_._pending);
  EXPECT_EQ(0, pong._pending);
  EXPECT_EQ(SUCCESS, uninit_simple_event(&pong));
}

}  // namespace
