// The player's decisions that need no play: time text, the play pattern's choice, the stored
// effect values.
#include <gtest/gtest.h>

#include <string>

#include "app/player/player_logic.h"

namespace {

struct TimeCase {
  uint32 seconds;
  const char *text;
};

TEST(PlayerTimeText, HoursMinutesSecondsOfAtLeastTwoDigits) {
  const TimeCase cases[] = {
      {0, "00:00:00"},      {59, "00:00:59"},         {60, "00:01:00"},
      {3725, "01:02:05"},   {35999, "09:59:59"},      {36000, "10:00:00"},
      {359999, "99:59:59"}, {4294967295u, "1193046:28:15"},
  };
  for (const TimeCase &c : cases) {
    char out[32];
    int32 len = sizeof out;
    ASSERT_EQ(0, player_convert_u32_to_time_string(c.seconds, out, &len)) << c.seconds;
    EXPECT_STREQ(c.text, out) << c.seconds;
    EXPECT_EQ(int32(strlen(c.text)), len) << c.seconds;
  }
}

TEST(PlayerTimeText, ShortBufferIsCutAndTheWrittenLengthGiven) {
  char out[6];
  int32 len = sizeof out;
  ASSERT_EQ(0, player_convert_u32_to_time_string(3725, out, &len));
  EXPECT_STREQ("01:02", out);
  EXPECT_EQ(5, len);
  len = 0;
  EXPECT_EQ(-1, player_convert_u32_to_time_string(1, out, &len));
  EXPECT_EQ(-1, player_convert_u32_to_time_string(1, nullptr, &len));
  EXPECT_EQ(-1, player_convert_u32_to_time_string(1, out, nullptr));
}

struct PatternCase {
  int32 pattern, n, i, direction;
  PLAYER_NEXT_KIND kind;
  int32 item;  // for PLAYER_NEXT_ITEM; -1: any item of 0..n-1
};

constexpr int32 kEnd = PLAYER_DIRECTION_END, kPrev = PLAYER_DIRECTION_PREVIOUS, kNext = PLAYER_DIRECTION_NEXT;
constexpr int32 kOut = PLAYER_NOT_FOUND;

TEST(PlayerPattern, ChoiceByPatternIndexAndDirection) {
  const PatternCase cases[] = {
      // Single play: the end leaves, the buttons do nothing.
      {0, 3, 1, kEnd, PLAYER_NEXT_LEAVE, 0},
      {0, 3, 1, kNext, PLAYER_NEXT_NOTHING, 0},
      // Repeat one: the same file, also for a path outside the list and an empty list.
      {1, 3, 1, kEnd, PLAYER_NEXT_SAME, 0},
      {1, 3, 1, kPrev, PLAYER_NEXT_SAME, 0},
      {1, 0, kOut, kEnd, PLAYER_NEXT_SAME, 0},
      // In order.
      {2, 3, 0, kEnd, PLAYER_NEXT_ITEM, 1},
      {2, 3, 2, kEnd, PLAYER_NEXT_LEAVE, 0},
      {2, 3, 0, kPrev, PLAYER_NEXT_NOTHING, 0},
      {2, 3, 1, kPrev, PLAYER_NEXT_ITEM, 0},
      {2, 3, 2, kNext, PLAYER_NEXT_NOTHING, 0},
      {2, 3, kOut, kEnd, PLAYER_NEXT_LEAVE, 0},
      // Looping.
      {3, 3, 2, kEnd, PLAYER_NEXT_ITEM, 0},
      {3, 3, 0, kPrev, PLAYER_NEXT_ITEM, 2},
      {3, 3, 2, kNext, PLAYER_NEXT_ITEM, 0},
      {3, 3, kOut, kEnd, PLAYER_NEXT_ITEM, 0},
      // Random: leaves after the last, any item elsewhere (the current one included).
      {4, 3, 2, kEnd, PLAYER_NEXT_LEAVE, 0},
      {4, 3, 0, kEnd, PLAYER_NEXT_ITEM, -1},
      {4, 3, 0, kPrev, PLAYER_NEXT_NOTHING, 0},
      {4, 3, 2, kNext, PLAYER_NEXT_NOTHING, 0},
      {4, 3, kOut, kEnd, PLAYER_NEXT_LEAVE, 0},
      // Random, looping.
      {5, 3, 2, kEnd, PLAYER_NEXT_ITEM, -1},
      {5, 3, kOut, kEnd, PLAYER_NEXT_ITEM, -1},
      {5, 3, 0, kPrev, PLAYER_NEXT_ITEM, -1},
      // Unknown patterns do nothing.
      {6, 3, 1, kEnd, PLAYER_NEXT_NOTHING, 0},
      {-1, 3, 1, kNext, PLAYER_NEXT_NOTHING, 0},
  };
  player_seed_random(7);
  for (const PatternCase &c : cases) {
    int32 item = -5;
    const std::string where = "pattern " + std::to_string(c.pattern) + " n " + std::to_string(c.n) + " i " +
                              std::to_string(c.i) + " direction " + std::to_string(c.direction);
    ASSERT_EQ(c.kind, player_choose_next(c.pattern, c.n, c.i, c.direction, &item)) << where;
    if (c.kind != PLAYER_NEXT_ITEM) continue;
    if (c.item >= 0) {
      EXPECT_EQ(c.item, item) << where;
    }
    EXPECT_TRUE(item >= 0 && item < c.n) << where << " item " << item;
  }
}

TEST(PlayerPattern, FixedSeedGivesTheSameRandomSequence) {
  auto draw = [] {
    std::string seq;
    int32 item = 0;
    for (int k = 0; k < 12; ++k) {
      EXPECT_EQ(PLAYER_NEXT_ITEM, player_choose_next(5, 3, 0, kEnd, &item));
      seq += std::to_string(item);
    }
    return seq;
  };
  player_seed_random(42);
  const std::string first = draw();
  player_seed_random(42);
  EXPECT_EQ(first, draw());
  EXPECT_NE(std::string::npos, first.find_first_of("12"));  // not one item over and over
}

// An empty list and a path outside it: every pattern and direction answers without reading
// outside 0..n-1 (no division by zero, no index past the end).
TEST(PlayerPattern, EmptyListAndForeignPathNeverChooseOutsideTheList) {
  const int32 indexes[] = {kOut, -1, 0, 3, 2147483646};
  for (int32 pattern = -1; pattern <= 6; ++pattern) {
    for (int32 n : {0, 1, 3}) {
      for (int32 i : indexes) {
        for (int32 direction : {kPrev, kEnd, kNext}) {
          int32 item = -5;
          const PLAYER_NEXT_KIND kind = player_choose_next(pattern, n, i, direction, &item);
          if (kind == PLAYER_NEXT_ITEM) {
            EXPECT_TRUE(item >= 0 && item < n) << pattern << " " << n << " " << i;
          }
          if (n == 0 && direction == kEnd && pattern >= 2 && pattern <= 5) {
            EXPECT_EQ(PLAYER_NEXT_LEAVE, kind);
          }
        }
      }
    }
  }
  EXPECT_EQ(PLAYER_NEXT_NOTHING, player_choose_next(3, 3, 0, kEnd, nullptr));
}

// A value read back from its stored integer and left untouched stores the same integer again.
TEST(PlayerEffects, StoredAsHundredthsWithoutDrift) {
  const struct {
    double value;
    int32 stored;
  } cases[] = {{0.29, 29}, {0.555, 55}, {0.5, 50}, {1.0, 100}, {0.0, 0}, {0.01, 1}, {0.999, 99}};
  for (const auto &c : cases) EXPECT_EQ(c.stored, player_effect_to_setting(c.value)) << c.value;
  for (int32 v = 0; v <= 100; ++v) EXPECT_EQ(v, player_effect_to_setting(v / 100.0)) << v;
}

}  // namespace
