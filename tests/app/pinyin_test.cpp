// First letters, syllables by GB2312 code, a text's syllable form and the search stack.
#include "app/data/pinyin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/data/pinyin_tables.h"

namespace {

TEST(Pinyin, FirstLetters) {
  struct Case {
    char16_t c;
    char letter;
  } cases[] = {{0x4DFF, '#'}, {0x9FA6, '#'}, {u'A', '#'}, {0, '#'},    {0xFFFF, '#'}, {0x4E00, 'y'},
               {0x9FA5, 'y'}, {0x4E2D, 'z'}, {0x4EBA, 'r'}, {0x56FD, 'g'}, {0x554A, 'a'}, {0x7535, 'd'},
               {0x89C6, 's'}, {0x9891, 'p'}, {0x4E06, 'n'}, {0x5159, 's'}};
  for (const Case &c : cases) EXPECT_EQ(c.letter, pinyinFirstLetter(c.c)) << std::hex << int(c.c);
  const std::string table(firstLetterArray, PINYIN_FIRST_LETTER_COUNT);
  EXPECT_EQ("ydkqsxnwzssxjbym", table.substr(0, 16));
  EXPECT_EQ("bgychjxy", table.substr(table.size() - 8));
  EXPECT_EQ(std::string::npos, table.find_first_not_of("abcdefghjklmnopqrstwxyz"));
}

TEST(Pinyin, SyllablesByCode) {
  struct Run {
    uint32 first, last;
    const char *syllable;
  } runs[] = {{1601, 1602, "A"},      {1603, 1615, "AI"},    {1616, 1624, "AN"},    {1625, 1627, "ANG"},
              {1628, 1636, "AO"},     {1637, 1654, "BA"},    {1655, 1662, "BAI"},   {1663, 1677, "BAN"},
              {1678, 1689, "BANG"},   {1690, 1712, "BAO"},   {1713, 1727, "BEI"},   {1728, 1731, "BEN"},
              {5505, 5506, "ZHUA"},   {5507, 5507, "ZHUAI"}, {5508, 5513, "ZHUAN"}, {5514, 5520, "ZHUANG"},
              {5521, 5526, "ZHUI"},   {5527, 5528, "ZHUN"},  {5529, 5539, "ZHUO"},  {5540, 5554, "ZI"},
              {5555, 5561, "ZONG"},   {5562, 5565, "ZOU"},   {5566, 5573, "ZU"},    {5574, 5575, "ZUAN"},
              {5576, 5579, "ZUI"},    {5580, 5581, "ZUN"},   {5582, 5589, "ZUO"},   {3593, 3593, "MIU"}};
  for (const Run &r : runs) {
    for (uint32 code = r.first; code <= r.last; ++code) EXPECT_STREQ(r.syllable, FindLetter(code)) << code;
  }
  struct Codes {
    const char *syllable;
    std::vector<uint32> codes;
  } rows[] = {
      {"CHU", {5601, 5927, 6680, 6732, 7109, 7238, 7290, 7343, 8150, 8260, 8573, 8777}},
      {"GAI", {5604, 5875, 5982, 7414, 7464}},
      {"NIAN", {5605, 5994, 7393, 8004, 8651, 8683}},
      {"SA", {5606, 5677, 7493, 7559, 7610}},
      {"WU", {5603}},
      {"PI", {5607}},
      {"LV", {6744, 7321, 7586, 7918, 7989, 8158}},
      {"NV", {7704, 7847, 8412}},
      // symbols, codes GB2312 leaves empty, codes outside both levels
      {"", {0, 101, 806, 999, 1600, 5590, 5594, 5600, 8795, 9494, 16160, 0xFFFFFFFF}},
  };
  for (const Codes &row : rows) {
    for (uint32 code : row.codes) EXPECT_STREQ(row.syllable, FindLetter(code)) << code;
  }
}

TEST(Pinyin, TextsAsSyllables) {
  struct Case {
    const char *text;
    const char *pinyin;
  } cases[] = {
      {"ab1", "AB1"},
      {"中国", "ZHONGGUO"},
      {"mp4电影", "MP4DIANYING"},
      {"视频 Clip-2.final", "SHIPIN CLIP-2.FINAL"},
      {"`{|}~\x7F", "@[\\]^_"},  // 0x60 and 0x7B..0x7F lowered by 0x20 as the letters are
      {"绿女", "LVNV"},
      {"，。é€", ""},            // GB2312 symbols give nothing
      {"丂x", "@X"},             // a GBK pair below 0xA1: lead skipped, trail kept
      {"\xF0\x9F\x98\x80", "96"}, // four GB18030 bytes 94 39 FC 36: only the two ASCII bytes stay
      {"\xF0\xA0\x80\x80", "26"}, // 95 32 82 36
      {"\xFF\xFE", ""},           // not UTF-8
      {"ok\xE4\xB8", ""},
  };
  for (const Case &c : cases) {
    std::string out = "stale";
    ASSERT_TRUE(ChineseToPinyin::pinyinFromChiniseString(c.text, &out)) << c.text;
    EXPECT_EQ(c.pinyin, out) << c.text;
  }
  std::string out;
  EXPECT_FALSE(ChineseToPinyin::pinyinFromChiniseString("", &out));
  EXPECT_FALSE(ChineseToPinyin::pinyinFromChiniseString(nullptr, &out));
}

TEST(Pinyin, SectionTitles) {
  struct Case {
    const char *text;
    char title;
  } cases[] = {{nullptr, '#'}, {"", '#'},   {"abc", 'A'}, {"Zed", 'Z'},     {"中文", 'Z'},
               {"9", '#'},     {"é", '#'},  {"\xE4", '#'}, {"\xF0\x9F\x98\x80", '#'}, {"啊", 'A'}};
  for (const Case &c : cases) EXPECT_EQ(c.title, ChineseToPinyin::sortSectionTitle(c.text)) << (c.text ? c.text : "null");
}

TEST(Pinyin, StackPushPeekPop) {
  StackArray<std::shared_ptr<int>> stack;
  EXPECT_EQ(nullptr, stack.pop());
  EXPECT_EQ(0u, stack.count());
  EXPECT_EQ(nullptr, stack.peek());
  auto one = std::make_shared<int>(1), two = std::make_shared<int>(2);
  stack.push(one);
  EXPECT_EQ(one, stack.peek());
  EXPECT_EQ(1u, stack.count());
  stack.push(two);
  std::shared_ptr<int> popped = stack.pop();
  EXPECT_EQ(two, popped);
  EXPECT_EQ(2, popped.use_count());  // the caller's and this one: the stack let go
  EXPECT_EQ(one, stack.peek());
  stack.push(two);
  stack.popAll();
  EXPECT_EQ(0u, stack.count());
  EXPECT_EQ(nullptr, stack.peek());
}

}  // namespace
