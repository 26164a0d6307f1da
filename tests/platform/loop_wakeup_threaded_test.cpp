// The loop's wake-ups: a burst of messages wakes it once, not once per message; what it posts to
// itself runs in the next pass without a wait; and no message is lost either way. In real time an
// idle loop sleeps until its next time-out, and a stop wakes it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/loop/asyn_frame.h"
#include "platform/loop/device_reactor.h"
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

// The loop's sleep made longer than a hung test's bound, so that only a wake-up ends it; put back,
// with the loop woken to take it, before the loop stops.
class LongLoopSleep {
 public:
  explicit LongLoopSleep(lumeo_test::LoopRunner *loop) : loop_(loop) { asyn_frame_set_wait_ms(60000); }
  ~LongLoopSleep() {
    asyn_frame_set_wait_ms(0);
    loop_->run([] {});
  }

 private:
  lumeo_test::LoopRunner *loop_;
};

// Rounds of one hand-over each from another thread, each made once the loop has gone to sleep:
// every one must wake it. A lost wake-up would leave the hand-over to a sleep's end, a sleep that
// nothing woke; here that sleep lasts as long as a hung test's bound.
TEST_F(LoopWakeUps, EveryHandOverFromAnotherThreadWakesTheSleepingLoop) {
  ASSERT_EQ(SUCCESS, loop_.start_result());
  LongLoopSleep long_sleep(&loop_);
  constexpr int kRounds = 50;
  uint64 waits = 0, wakes = 0;
  loop_.run([&] { asyn_frame_wait_counts(&waits, &wakes); });
  for (int i = 0; i < kRounds; ++i) {
    // With the round before done, nothing is left for the loop but to sleep.
    ASSERT_TRUE(lumeo_test::eventually([] { return device_reactor_loop_awake(nullptr) == FALSE; }));
    uint64 waits_now = 0, wakes_now = 0;
    loop_.run([&] { asyn_frame_wait_counts(&waits_now, &wakes_now); });
    ASSERT_GE(waits_now - waits, 1u) << "round " << i << ": the loop did not sleep";
    ASSERT_EQ(waits_now - waits, wakes_now - wakes) << "round " << i << ": a sleep no wake-up ended";
    waits = waits_now;
    wakes = wakes_now;
  }
}

// Posters on several threads race the loop's drain: bursts of one to five hand-overs, each poster
// waiting for its own to run before the next burst, so the loop keeps finding its ring empty,
// napping after a burst and re-arming its wake-up while posts arrive. Every hand-over runs exactly
// once, and none is left behind a sleep no wake-up ends (the loop's sleeps outlast the wait here).
constexpr int kRacers = 4;
constexpr int kRacerRounds = 1000;
constexpr int kMostInBurst = 5;
std::atomic<int> g_runs[kRacers][kRacerRounds * kMostInBurst];
std::atomic<int> g_racer_done[kRacers];

void racer_post(void *arg) {
  const intptr_t code = reinterpret_cast<intptr_t>(arg);
  const int racer = int(code / (kRacerRounds * kMostInBurst)), n = int(code % (kRacerRounds * kMostInBurst));
  g_runs[racer][n].fetch_add(1);
  g_racer_done[racer].fetch_add(1, std::memory_order_release);
}

TEST_F(LoopWakeUps, PostsRacingTheLoopsDrainEachRunOnceAndNoneWaitsForASleepsEnd) {
  ASSERT_EQ(SUCCESS, loop_.start_result());
  asyn_frame_set_wait_ms(10 * 60 * 1000);
  for (auto &racer : g_runs) {
    for (auto &runs : racer) runs = 0;
  }
  for (auto &done : g_racer_done) done = 0;
  std::atomic<int> stuck{-1};
  std::vector<std::thread> racers;
  for (int r = 0; r < kRacers; ++r) {
    racers.emplace_back([r, &stuck] {
      int posted = 0;
      for (int round = 0; round < kRacerRounds && stuck.load() < 0; ++round) {
        const int burst = 1 + (round * 7 + r * 3) % kMostInBurst;
        for (int i = 0; i < burst; ++i, ++posted) {
          const intptr_t code = intptr_t(r) * kRacerRounds * kMostInBurst + posted;
          ASSERT_EQ(SUCCESS, post_message_from_other_thread(racer_post, reinterpret_cast<void *>(code)));
        }
        if (!lumeo_test::eventually([&] { return g_racer_done[r].load(std::memory_order_acquire) == posted; })) {
          stuck = r;
        }
      }
    });
  }
  for (std::thread &t : racers) t.join();
  asyn_frame_set_wait_ms(0);
  loop_.run([] {});
  ASSERT_EQ(-1, stuck.load()) << "a hand-over waited for the loop's sleep to end";
  for (int r = 0; r < kRacers; ++r) {
    const int posted = g_racer_done[r].load();
    for (int n = 0; n < posted; ++n) ASSERT_EQ(1, g_runs[r][n].load()) << "racer " << r << " post " << n;
  }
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

// The real clock: the loop's sleeps follow its timers.
class IdleLoop : public ::testing::Test {
 protected:
  IdleLoop() { g_called = 0; }
  ~IdleLoop() override {
    asyn_frame_set_wait_ms(0);
    loop_.reset();
  }
  std::unique_ptr<lumeo_test::LoopRunner> loop_ = std::make_unique<lumeo_test::LoopRunner>();
};

// Looking every tick would be thirty sleeps; a slow machine only makes fewer.
TEST_F(IdleLoop, SleepsUntilItsTimerIsDue) {
  ASSERT_EQ(SUCCESS, loop_->start_result());
  uint64 before = 0, after = 0;
  loop_->run([&] {
    asyn_frame_wait_counts(&before, nullptr);
    ASSERT_EQ(SUCCESS, start_timer(count_call, 1, 300, 0, nullptr, nullptr));
  });
  ASSERT_TRUE(lumeo_test::eventually([] { return g_called.load() == 1; }));
  loop_->run([&] { asyn_frame_wait_counts(&after, nullptr); });
  EXPECT_LE(after - before, 6u);
}

// A sleep longer than a hung test's bound: only the stop's own wake-up lets the stop return.
TEST_F(IdleLoop, AStopWakesALoopThatSleepsLong) {
  ASSERT_EQ(SUCCESS, loop_->start_result());
  asyn_frame_set_wait_ms(600000);
  loop_->run([] {});
  ASSERT_TRUE(lumeo_test::eventually([] { return device_reactor_loop_awake(nullptr) == FALSE; }));
  loop_.reset();
  EXPECT_EQ(0, is_asyn_frame_running());
}

}  // namespace
