// The loop's wake-ups: a burst of messages wakes it once, not once per message; what it posts to
// itself runs in the next pass without a wait; and no message is lost either way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/loop/asyn_frame.h"
#include "platform/sd_errcode.h"
#include "support/loop_runner.h"
#include "support/virtual_clock.h"

namespace {

std::atomic<int> g_called{0};

int32 count_call(const MSG_INFO *, int32, int16, uint32, uint32) {
  ++g_called;
  return 0;
}

uint64 wakes() {
  uint64 n = 0;
  asyn_frame_wait_counts(nullptr, &n);
  return n;
}

class LoopWakeUps : public ::testing::Test {
 protected:
  LoopWakeUps() { g_called = 0; }
  lumeo_test::VirtualClock clock_{5000000};
  lumeo_test::LoopRunner loop_;
};

TEST_F(LoopWakeUps, BurstIsHandledInABoundedNumberOfWakeUpsAndNoneIsLost) {
  ASSERT_EQ(SUCCESS, loop_.start_result());
  const int burst = 5000;
  uint64 before = 0, after = 0;
  loop_.run([&] { before = wakes(); });
  // Each message stores a wake-up of its own while the loop is busy posting them.
  loop_.run([&] {
    for (int i = 0; i < burst; ++i) ASSERT_EQ(SUCCESS, start_timer(count_call, 1, 0, 0, nullptr, nullptr));
  });
  ASSERT_TRUE(lumeo_test::eventually([&] { return g_called.load() == burst; }));
  loop_.run([] {});
  loop_.run([&] { after = wakes(); });
  EXPECT_EQ(burst, g_called.load());
  // A few wake-ups for the hand-overs themselves; one a message would be thousands.
  EXPECT_LE(after - before, 16u);
}

// Rounds of one hand-over each from another thread, paced so that the loop has gone to sleep when
// each comes: every one must wake it. A lost wake-up would leave the post to the end of the loop's
// wait, making every round a wait that nothing woke.
TEST_F(LoopWakeUps, EveryHandOverFromAnotherThreadWakesTheSleepingLoop) {
  ASSERT_EQ(SUCCESS, loop_.start_result());
  constexpr uint64 kRounds = 50;
  uint64 waits_before = 0, wakes_before = 0, waits_after = 0, wakes_after = 0;
  loop_.run([&] { asyn_frame_wait_counts(&waits_before, &wakes_before); });
  for (uint64 i = 0; i < kRounds; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    loop_.run([] {});
  }
  loop_.run([&] { asyn_frame_wait_counts(&waits_after, &wakes_after); });
  const uint64 unwoken = (waits_after - waits_before) - (wakes_after - wakes_before);
  EXPECT_LT(unwoken, kRounds / 2);
}

// Each callback posts the next; the chain's first and last link read the loop's wait count.
constexpr int kChain = 200;
std::atomic<int> g_link{0};
uint64 g_waits_at_start = 0;
std::atomic<uint64> g_waits_in_chain{~0ull};

int32 next_link(const MSG_INFO *, int32, int16, uint32, uint32) {
  const int link = ++g_link;
  uint64 waits = 0;
  asyn_frame_wait_counts(&waits, nullptr);
  if (link == 1) g_waits_at_start = waits;
  if (link == kChain) {
    g_waits_in_chain = waits - g_waits_at_start;
    return 0;
  }
  EXPECT_EQ(SUCCESS, start_timer(next_link, 1, 0, 0, nullptr, nullptr));
  return 0;
}

TEST_F(LoopWakeUps, WhatTheLoopPostsItselfRunsWithoutAWait) {
  ASSERT_EQ(SUCCESS, loop_.start_result());
  g_link = 0;
  g_waits_in_chain = ~0ull;
  loop_.run([] { ASSERT_EQ(SUCCESS, start_timer(next_link, 1, 0, 0, nullptr, nullptr)); });
  ASSERT_TRUE(lumeo_test::eventually([] { return g_waits_in_chain.load() != ~0ull; }));
  EXPECT_EQ(kChain, g_link.load());
  EXPECT_EQ(0u, g_waits_in_chain.load());
}

}  // namespace
