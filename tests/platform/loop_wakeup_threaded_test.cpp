// A burst of messages wakes the loop once, not once per message, and every message is handled.
#include <gtest/gtest.h>

#include <atomic>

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

TEST(LoopWakeUps, BurstIsHandledInABoundedNumberOfWakeUpsAndNoneIsLost) {
  lumeo_test::VirtualClock clock{5000000};
  lumeo_test::LoopRunner loop;
  ASSERT_EQ(SUCCESS, loop.start_result());
  g_called = 0;
  const int burst = 5000;
  uint64 before = 0, after = 0;
  loop.run([&] { before = asyn_frame_wakes(); });
  // Each message stores a wake-up of its own while the loop is busy posting them.
  loop.run([&] {
    for (int i = 0; i < burst; ++i) ASSERT_EQ(SUCCESS, start_timer(count_call, 1, 0, 0, nullptr, nullptr));
  });
  ASSERT_TRUE(lumeo_test::eventually([&] { return g_called.load() == burst; }));
  loop.run([] {});
  loop.run([&] { after = asyn_frame_wakes(); });
  EXPECT_EQ(burst, g_called.load());
  // A few wake-ups for the hand-overs themselves; one a message would be thousands.
  EXPECT_LE(after - before, 16u);
}

}  // namespace
