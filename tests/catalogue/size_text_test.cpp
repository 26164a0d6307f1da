// The two-decimal size text: truncated (never rounded) decimals, trailing zeros dropped, the
// whole part from its low 32 bits, and nothing written for a missing buffer or a zero divisor.
#include "catalogue/local/size_text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr uint64 kGiB = 1ull << 30;
constexpr uint64 kMiB = 1ull << 20;

struct Case {
  uint64 value;
  uint64 divisor;
  const char *unit;
  const char *expected;
};

const Case kCases[] = {
    {3758096384ull, kGiB, "G", "3.5G"},
    {1073741824ull, kGiB, "G", "1G"},
    {1342177280ull, kGiB, "G", "1.25G"},
    {2201169920ull, kGiB, "G", "2.04G"},  // 2.0500 less a little: truncated, not rounded
    {0, kGiB, "G", "0G"},
    {60 * kMiB, kMiB, "MB", "60MB"},
    {1572864ull, kMiB, "MB", "1.5MB"},
    {13107200ull >> 10, 1024, nullptr, "12.5"},
    {1023, 1024, "MB", "0.99MB"},
    {1000, 3, "", "333.33"},
    {105, 100, "x", "1.05x"},  // a zero tenth stays before the hundredth
    {(5ull << 32) + 7, 1, "B", "7B"},  // the whole part prints from its low 32 bits
};

TEST(SizeText, FormatsTheQuotientWithTwoTruncatedDecimals) {
  for (const Case &c : kCases) {
    char out[32];
    std::memset(out, '#', sizeof out);
    _get_div_float_result(out, sizeof out, c.value, c.divisor, c.unit);
    EXPECT_STREQ(out, c.expected) << c.value << "/" << c.divisor;
  }
}

TEST(SizeText, WritesNothingWithoutBufferOrDivisorAndStaysInTheBuffer) {
  char out[8] = "keep";
  _get_div_float_result(out, sizeof out, 5, 0, "G");
  EXPECT_STREQ(out, "keep");
  _get_div_float_result(out, 0, 5, 1, "G");
  EXPECT_STREQ(out, "keep");
  _get_div_float_result(nullptr, 8, 5, 1, "G");  // must not crash
  char small[5];
  std::memset(small, '#', sizeof small);
  _get_div_float_result(small, sizeof small, 1342177280ull, kGiB, "GB");
  EXPECT_STREQ(small, "1.25");  // cut to the buffer, terminated
}

}  // namespace
