// Rank tables: level n needs 50 (n + 1)(n + 2) - 100 points.
#include "member/member_rank.h"

#include <cstring>

// Constant tables turn levels and scores into thresholds, titles and day counts, with no state
// kept between calls. A slot search maps 55 levels to 15 titles. Day counts divide the gap to the
// next threshold by a daily rate.
const int32 g_level_account[MEMBER_LEVEL_MAX] = {
    200,    500,    900,    1400,   2000,   2700,   3500,   4400,   5400,   6500,   7700,
    9000,   10400,  11900,  13500,  15200,  17000,  18900,  20900,  23000,  25200,  27500,
    29900,  32400,  35000,  37700,  40500,  43400,  46400,  49500,  52700,  56000,  59400,
    62900,  66500,  70200,  74000,  77900,  81900,  86000,  90200,  94500,  98900,  103400,
    108000, 112700, 117500, 122400, 127400, 132500, 137700, 143000, 148400, 153900, 159500};

const char g_military_title[MEMBER_TITLE_COUNT][MEMBER_TITLE_SLOT_SIZE] = {
    "列兵", "少尉", "中尉", "上尉", "少校", "中校", "上校", "大校",
    "少将", "中将", "上将", "大将", "元帅", "大元帅", "全球联军"};

namespace {

// The highest level of each title slot but the last, which holds every level above.
constexpr int32 kSlotLastLevel[MEMBER_TITLE_COUNT - 1] = {1,  2,  3,  4,  5,  6,  7,
                                                          11, 15, 31, 35, 41, 47, 54};

// Level 9 passes bound 7 but not 11, giving slot 7; level 55 passes them all, giving 14.
int32 title_slot(int32 level) {
  int32 slot = 0;
  while (slot < MEMBER_TITLE_COUNT - 1 && level > kSlotLastLevel[slot]) ++slot;
  return slot;
}

uint32 daily_points(int32 vip_type) {
  return vip_type >= 0 && vip_type <= 6 ? 70 + 10 * uint32(vip_type) : 140;
}

}  // namespace

int32 get_member_account(int32 n) {
  return n >= 1 && n <= MEMBER_LEVEL_MAX ? g_level_account[n - 1] : MEMBER_SCORE_UNREACHABLE;
}

int32 get_member_military_title(int32 level, char *output) {
  if (!output) return -1;
  if (level < 1) {
    output[0] = '\0';
    return 0;
  }
  memcpy(output, g_military_title[title_slot(level)], MEMBER_TITLE_SLOT_SIZE);
  output[MEMBER_TITLE_SLOT_SIZE] = '\0';
  return 0;
}

int32 get_update_days(int32 score, int32 vip_type) {
  if (score >= MEMBER_SCORE_UNREACHABLE) return 0;
  int32 next = MEMBER_SCORE_UNREACHABLE;
  // The first strictly greater threshold wins: 200 aims for 500, while 159500 or more keeps
  // MEMBER_SCORE_UNREACHABLE.
  for (int32 threshold : g_level_account) {
    if (threshold > score) {
      next = threshold;
      break;
    }
  }
  // Unsigned, because a very negative score would overflow an int32 subtraction.
  const uint32 gap = uint32(next) - uint32(score);
  const uint32 daily = daily_points(vip_type);
  // A gap of 300 at 70 a day gives 4 full days plus 1 for the remaining 20.
  return int32(gap / daily + (gap % daily != 0));
}
