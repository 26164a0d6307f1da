// Rank tables: thresholds, titles and days to the next level at their edges.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "member/member_rank.h"

namespace {

TEST(MemberRank, ThresholdsFollowTheirFormula) {
  for (int32 n = 1; n <= MEMBER_LEVEL_MAX; ++n)
    EXPECT_EQ(50 * (n + 1) * (n + 2) - 100, get_member_account(n)) << n;
  struct Case {
    int32 n, want;
  } const cases[] = {{1, 200}, {2, 500}, {54, 153900}, {55, 159500},
                     {56, 99999999}, {256, 99999999}, {0, 99999999}, {-1, 99999999}};
  for (const Case &c : cases) EXPECT_EQ(c.want, get_member_account(c.n)) << c.n;
}

TEST(MemberRank, TitlesByLevel) {
  struct Case {
    int32 level;
    const char *title;
  } const cases[] = {
      {0, ""},        {-5, ""},       {1, "列兵"},   {2, "少尉"},   {3, "中尉"},
      {4, "上尉"},    {5, "少校"},    {6, "中校"},   {7, "上校"},   {8, "大校"},
      {11, "大校"},   {12, "少将"},   {15, "少将"},  {16, "中将"},  {31, "中将"},
      {32, "上将"},   {35, "上将"},   {36, "大将"},  {41, "大将"},  {42, "元帅"},
      {47, "元帅"},   {48, "大元帅"}, {54, "大元帅"}, {55, "全球联军"}, {200, "全球联军"},
  };
  for (const Case &c : cases) {
    char out[16];
    memset(out, 'x', sizeof(out));
    ASSERT_EQ(0, get_member_military_title(c.level, out)) << c.level;
    EXPECT_STREQ(c.title, out) << c.level;
  }
}

// The longest title fills its slot: twelve bytes and the zero, within the 14 bytes promised.
TEST(MemberRank, LongestTitleStaysWithinFourteenBytes) {
  char out[16];
  memset(out, 'x', sizeof(out));
  ASSERT_EQ(0, get_member_military_title(55, out));
  EXPECT_EQ(12u, strlen(out));
  EXPECT_EQ('x', out[14]);
  EXPECT_EQ('x', out[15]);
}

TEST(MemberRank, DaysToTheNextLevel) {
  struct Case {
    int32 score, vip_type, days;
  } const cases[] = {
      {0, 0, 3},                 // 200 / 70, rounded up
      {500, 3, 4},               // (900 - 500) / 100
      {200000, 7, 712858},       // (99999999 - 200000) / 140, rounded up
      {199, 0, 1},               // one point left is a whole day
      {200, 0, 5},               // a threshold reached aims at the next: 300 / 70
      {159499, 6, 1},            // the last threshold
      {159500, 1, 1248007},      // past it: (99999999 - 159500) / 80, rounded up
      {0, 1, 3}, {0, 2, 3}, {0, 4, 2}, {0, 5, 2}, {0, 6, 2}, {0, -1, 2}, {0, 100, 2},
      {-70, 0, 4},               // a negative score still counts up to 200
      {99999998, 0, 1},
      {99999999, 0, 0},          // no next level
      {INT_MAX, 6, 0},
      {INT_MIN, 7, int32((200u + 2147483648u) / 140 + 1)},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.days, get_update_days(c.score, c.vip_type)) << c.score << " " << c.vip_type;
}

}  // namespace
