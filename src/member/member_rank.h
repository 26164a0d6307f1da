// A member's rank: the title of a level, the score threshold of a level and the days of daily
// points still needed to reach the next one.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  MEMBER_LEVEL_MAX = 55,
  MEMBER_TITLE_COUNT = 15,
  MEMBER_TITLE_SLOT_SIZE = 13,
  MEMBER_TITLE_OUTPUT_MIN = 14,
  // The threshold past the last level; a score this high has no next level.
  MEMBER_SCORE_UNREACHABLE = 99999999,
};

extern const int32 g_level_account[MEMBER_LEVEL_MAX];
extern const char g_military_title[MEMBER_TITLE_COUNT][MEMBER_TITLE_SLOT_SIZE];

// Threshold of level n (1 to 55); MEMBER_SCORE_UNREACHABLE above 55 (and below 1).
int32 get_member_account(int32 n);
// The title of the level, zero included, into an output of at least 14 bytes; level 0 (and
// below) has an empty title. Returns 0.
int32 get_member_military_title(int32 level, char *output);
// Days of the VIP type's daily points from the score to the next threshold, rounded up; 0 once
// the score reaches MEMBER_SCORE_UNREACHABLE.
int32 get_update_days(int32 score, int32 vip_type);
