// Round-trip estimate and congestion window of a reliable UDP connection, as tables.
#include "transfer/udt/udt_congestion.h"

#include <gtest/gtest.h>

namespace {

// Both calculations are driven directly, without a device or a clock: a row starts from an
// initialised record, applies its samples or its one event, and compares the resulting fields
// exactly. Window sizes are written in multiples of one segment. The arithmetic is in integers,
// and several rows exist for its rounding and its limits.
const uint32 s = UDT_SEGMENT;

TEST(UdtRtt, SamplesAsATable) {
  struct Case {
    const char *name;
    std::vector<uint32> samples;
    int32 srtt;
    int32 rttvar;
    uint32 rto;
  };
  // From the second sample on the time-out is the smoothed value plus four times the variation.
  // The floor of 30 shows up for a first sample alone: {8, 1} ends at 0 + 4 * 7 = 28. In the last
  // row 7500 + 4 * 22500 = 97500 is cut to 15000.
  const Case table[] = {
      {"none yet", {}, 0, 3000, 3000},
      {"first sample keeps the smoothed value at 0", {100}, 0, 100, 100},
      {"a first sample below 30 gives 30", {5}, 0, 5, 30},
      {"0 counts as 1", {0}, 0, 1, 30},
      // 100 then 80: srtt 0 + 80/8 = 10; var 100 + (|80 - 0| - 100)/4 = 95; rto 10 + 380.
      {"second sample", {100, 80}, 10, 95, 390},
      // 10 + (20 - 10)/8 = 11; var 95 + (10 - 95)/4 = 95 - 21 = 74; rto 11 + 296.
      {"third sample", {100, 80, 20}, 11, 74, 307},
      // var 8 + (1 - 8)/4: -7/4 is -1, not -2.
      {"a smaller sample divides towards zero", {8, 1}, 0, 7, 28},
      {"never above 15000", {10000, 60000}, 7500, 22500, 15000},
  };
  for (const auto &c : table) {
    UDT_RTT rtt;
    udt_rtt_init(&rtt);
    for (uint32 r : c.samples) rtt_update(&rtt, r);
    EXPECT_EQ(c.srtt, rtt._srtt) << c.name;
    EXPECT_EQ(c.rttvar, rtt._rttvar) << c.name;
    EXPECT_EQ(c.rto, rtt._rto) << c.name;
  }
}

TEST(UdtRtt, RetransmitTimeoutStartsAtTwiceRtoAndBacksOffFromTheEleventhPass) {
  UDT_RTT rtt;
  udt_rtt_init(&rtt);
  EXPECT_EQ(6000u, udt_rtt_retransmit_timeout(&rtt));
  // Ten passes leave the factor at its starting 2, the same 2 that makes the first time-out 2 *
  // 3000 = 6000. Doubling starts with the eleventh pass and stops at 1024, reached on the
  // nineteenth.
  for (int pass = 1; pass <= 10; ++pass) udt_rtt_on_retransmit(&rtt);
  EXPECT_EQ(2u, rtt._backoff);
  const uint32 expect[] = {4, 8, 16, 32, 64, 128, 256, 512, 1024, 1024, 1024};
  for (uint32 want : expect) {
    udt_rtt_on_retransmit(&rtt);
    EXPECT_EQ(want, rtt._backoff);
  }
  udt_rtt_reset_backoff(&rtt);
  EXPECT_EQ(0u, rtt._retrans_count);
  EXPECT_EQ(2u, rtt._backoff);
}

TEST(UdtCongestion, GrowthLossAndCapsAsATable) {
  struct Case {
    const char *name;
    uint32 window;
    uint32 threshold;
    char event;  // 'a' ack, 'd' three duplicate acks, 't' time-out
    uint32 want_window;
    uint32 want_threshold;
  };
  // Both kinds of loss set the threshold to 7/8 of the window, with a floor of 16 segments. After
  // duplicate acks the window takes the threshold's value, so a small window of 4 segments rises
  // to 16.
  const Case table[] = {
      {"slow start grows by a segment", s, 320 * s, 'a', 2 * s, 320 * s},
      {"at the threshold growth is s*s/window", 10 * s, 10 * s, 'a', 10 * s + s / 10, 10 * s},
      {"above it as well", 20 * s, 10 * s, 'a', 20 * s + s / 20, 10 * s},
      {"capped at 320 segments", 320 * s - 1, 320 * s, 'a', 320 * s, 320 * s},
      {"duplicate acks: window = threshold = 7/8", 64 * s, 320 * s, 'd', 56 * s, 56 * s},
      {"time-out: 3/4 of the window", 64 * s, 320 * s, 't', 48 * s, 56 * s},
      {"threshold never below 16 segments", 4 * s, 320 * s, 'd', 16 * s, 16 * s},
      {"window never below one segment", s, 320 * s, 't', s, 16 * s},
  };
  for (const auto &c : table) {
    UDT_CONGESTION cc;
    udt_congestion_init(&cc);
    cc._window = c.window;
    cc._threshold = c.threshold;
    if (c.event == 'a') udt_congestion_on_ack(&cc);
    if (c.event == 'd') udt_handle_package_lost(&cc, FALSE);
    if (c.event == 't') udt_handle_package_lost(&cc, TRUE);
    EXPECT_EQ(c.want_window, cc._window) << c.name;
    EXPECT_EQ(c.want_threshold, cc._threshold) << c.name;
  }
}

TEST(UdtCongestion, StartsAtOneSegmentAndIsUsedInWholeSegments) {
  UDT_CONGESTION cc;
  udt_congestion_init(&cc);
  EXPECT_EQ(s, cc._window);
  EXPECT_EQ(320 * s, cc._threshold);
  // One byte short of three segments counts as two.
  cc._window = 3 * s - 1;
  EXPECT_EQ(2 * s, udt_congestion_usable(&cc));
}

}  // namespace
