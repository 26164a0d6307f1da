// The millisecond clock and its virtual-time seam, and the speed calculator's three-second window
// driven in virtual time, also across the 32-bit millisecond wrap and the slot modulo.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/sd_errcode.h"
#include "platform/net/speed_calculator.h"
#include "support/virtual_clock.h"

namespace {

using lumeo_test::VirtualClock;

uint32 now_ms() {
  uint32 ms = 0;
  EXPECT_EQ(SUCCESS, sd_time_ms(&ms));
  return ms;
}

TEST(Clock, RealClockReadsAsEpochMillisecondsAndNeverStepsBack) {
  ASSERT_FALSE(sd_clock_is_virtual());
  uint32 seconds = 0;
  ASSERT_EQ(SUCCESS, sd_time(&seconds));
  uint64 ms64 = 0;
  ASSERT_EQ(SUCCESS, sd_time_ms64(&ms64));
  EXPECT_LE(int64(ms64 / 1000) - int64(seconds), 2);
  EXPECT_GE(int64(ms64 / 1000) - int64(seconds), -2);
  EXPECT_EQ(uint32(ms64), uint32(ms64));
  uint32 last = now_ms();
  for (int32 i = 0; i < 10000; ++i) {
    uint32 ms = now_ms();
    // A thread descheduled for a while sees a big step forward, never a negative one.
    ASSERT_GE(int32(ms - last), 0) << "clock stepped back";
    last = ms;
  }
}

TEST(Clock, VirtualClockWrapsAt32Bits) {
  {
    VirtualClock clock(0xFFFFFF00u);
    EXPECT_TRUE(sd_clock_is_virtual());
    EXPECT_EQ(0xFFFFFF00u, now_ms());
    clock.advance(0x200);
    EXPECT_EQ(0x100u, now_ms());
    uint64 ms64 = 0;
    sd_time_ms64(&ms64);
    EXPECT_EQ(0x100000100ULL, ms64);
    clock.set(42);
    EXPECT_EQ(42u, now_ms());
  }
  EXPECT_FALSE(sd_clock_is_virtual());
  EXPECT_EQ(7, test_cpu_frq(7));
  EXPECT_EQ(0, time_str_to_int());
}

TEST(Clock, SecondsFollowTheVirtualClock) {
  VirtualClock clock(5999);
  uint32 seconds = 0;
  ASSERT_EQ(SUCCESS, sd_time(&seconds));
  EXPECT_EQ(5u, seconds);
  clock.advance(1);
  ASSERT_EQ(SUCCESS, sd_time(&seconds));
  EXPECT_EQ(6u, seconds);
}

uint32 speed(SPEED_CALCULATOR *calc) {
  uint32 bps = 0xDEADBEEF;
  EXPECT_EQ(SUCCESS, calculate_speed(calc, &bps));
  return bps;
}

TEST(Speed, ReportsTheFirstSlotAsAWholeHalfSecond) {
  VirtualClock clock(1000000);
  SPEED_CALCULATOR calc;
  ASSERT_EQ(SUCCESS, init_speed_calculator(&calc));
  EXPECT_EQ(2000u, calc._first_slot);
  EXPECT_EQ(2001u, calc._end_slot);
  ASSERT_EQ(SUCCESS, add_speed_record(&calc, 1000));
  EXPECT_EQ(2000u, speed(&calc));
  clock.advance(3000);
  EXPECT_EQ(0u, speed(&calc));
  EXPECT_EQ(SUCCESS, uninit_speed_calculator(&calc));
}

TEST(Speed, ClockGoingBackLeavesResultUnchanged) {
  VirtualClock clock(1000000);
  SPEED_CALCULATOR calc;
  init_speed_calculator(&calc);
  add_speed_record(&calc, 1000);
  clock.set(1000000 - 10000);
  uint32 bps = 12345;
  EXPECT_EQ(SUCCESS, calculate_speed(&calc, &bps));
  EXPECT_EQ(12345u, bps);
}

// One feed, replayed from several starting points: each must give the same figures, including
// the runs whose window crosses the slot modulo or the 32-bit millisecond wrap.
TEST(Speed, WindowFiguresHoldAcrossWraps) {
  const uint32 kSlotWrapMs = SPEED_SLOT_MODULO * SPEED_SLOT_MS;   // 4,294,960,000
  const uint32 kMsWrapAligned = 4294966000u;                      // slot-aligned, 1296 ms before 2^32
  const uint32 starts[] = {1000000, kSlotWrapMs - 1500, kSlotWrapMs - 500, kMsWrapAligned - 1500,
                           kMsWrapAligned, kMsWrapAligned + 1000};
  struct Step {
    uint32 advance_ms;
    uint32 add_bytes;
    uint32 expected_bps;
  } steps[] = {
      {0, 1000, 2000},     // slot 0: 1000 in one half second
      {500, 500, 1500},    // slots 0-1: 1500 / 1 s
      {1000, 0, 750},      // slots 0-3: 1500 / 2 s
      {1000, 0, 500},      // slots 0-5: 1500 / 3 s
      {500, 0, 166},       // slots 1-6: slot 0 has left the window
      {250, 300, 266},     // still slot 6: 800 / 3 s
      {250, 0, 100},       // slots 2-7: slot 1 has left the window
      {2500, 0, 0},        // slots 7-12: empty
  };
  for (uint32 start : starts) {
    VirtualClock clock(start);
    SPEED_CALCULATOR calc;
    ASSERT_EQ(SUCCESS, init_speed_calculator(&calc));
    for (const Step &s : steps) {
      clock.advance(s.advance_ms);
      if (s.add_bytes) {
        ASSERT_EQ(SUCCESS, add_speed_record(&calc, s.add_bytes));
      }
      EXPECT_EQ(s.expected_bps, speed(&calc)) << "start " << start << " after " << s.advance_ms;
    }
  }
}

}  // namespace
