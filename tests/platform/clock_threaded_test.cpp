// The virtual clock read from several threads while one drives it: every reader sees time move
// forward only, and ends on the driver's last value.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/virtual_clock.h"

namespace {

TEST(ClockThreaded, ReadersSeeVirtualTimeOnlyMoveForward) {
  constexpr uint32 kStart = 0xFFFF0000u;  // the run crosses the 32-bit wrap
  constexpr uint32 kSteps = 200000;
  lumeo_test::VirtualClock clock(kStart);
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<int32> backwards{0};
  for (int32 r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      uint32 last = kStart;
      while (!done.load(std::memory_order_acquire)) {
        uint32 ms;
        sd_time_ms(&ms);
        if (ms - last > kSteps) backwards.fetch_add(1);
        last = ms;
      }
      uint32 ms;
      sd_time_ms(&ms);
      if (ms != kStart + kSteps) backwards.fetch_add(1);
    });
  }
  for (uint32 i = 0; i < kSteps; ++i) clock.advance(1);
  done.store(true, std::memory_order_release);
  for (auto &t : readers) t.join();
  EXPECT_EQ(0, backwards.load());
}

}  // namespace
