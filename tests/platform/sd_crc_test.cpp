// CRC-16/X-25 through the reflected CCITT table: check value, carried values, bitwise reference.
#include "platform/codec/sd_crc.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/python_ref.h"

namespace {

// Compares the running CRC with a known check value, with itself over split input, and with a slow
// python version. The helper here does the whole X-25 sequence: start from 0xFFFF, add the bytes,
// invert the result. Tests of carried values call the add step directly, because inversion belongs
// only after the last buffer.
int32 x25(const void *data, int32 len) { return sd_inv_crc16(sd_add_crc16(0xFFFF, data, len)); }

TEST(Crc16, CheckValueAndEmptyInput) {
  EXPECT_EQ(0x906E, x25("123456789", 9));
  // Zero and negative lengths must hand back the starting value unchanged, whatever it is.
  for (int32 start : {0, 0xFFFF, 0x1234}) {
    EXPECT_EQ(start, sd_add_crc16(start, "x", 0));
    EXPECT_EQ(start, sd_add_crc16(start, "x", -5));
  }
  EXPECT_EQ(0x1234 ^ 0xFFFF, sd_inv_crc16(0x1234));
  EXPECT_EQ(0x1189, crc_tab16[1]);
}

TEST(Crc16, ValueCarriedAcrossBuffersEqualsOneCall) {
  std::mt19937 rng(9);
  std::vector<uint8> data(5000);
  for (auto &b : data) b = uint8(rng());
  const int32 whole = sd_add_crc16(0xFFFF, data.data(), int32(data.size()));
  for (int round = 0; round < 50; ++round) {
    int32 crc = 0xFFFF;
    size_t at = 0;
    while (at < data.size()) {
      // The size may come out as 0, so empty pieces in mid-stream are covered too.
      const size_t n = std::min<size_t>(rng() % 300, data.size() - at);
      crc = sd_add_crc16(crc, data.data() + at, int32(n));
      at += n;
    }
    ASSERT_EQ(whole, crc);
  }
}

// A bit-at-a-time CRC-16/X-25 in python, over random lines of hex.
TEST(Crc16, RandomDataMatchesBitwiseReference) {
  const char *script = R"(
import sys
for line in sys.stdin:
    crc = 0xFFFF
    for b in bytes.fromhex(line.strip()):
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    print(crc ^ 0xFFFF)
)";
  std::mt19937 rng(13);
  std::vector<std::vector<uint8>> samples;
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8> s(i < 20 ? size_t(i) : rng() % 600);
    for (auto &b : s) b = uint8(rng());
    samples.push_back(s);
  }
  std::string output;
  ASSERT_TRUE(lumeo_test::run_python(script, lumeo_test::hex_lines(samples), &output));
  std::istringstream lines(output);
  for (const auto &s : samples) {
    // No 16-bit CRC equals -1, so if python printed too few lines the comparison fails.
    int32 want = -1;
    lines >> want;
    ASSERT_EQ(want, x25(s.data(), int32(s.size()))) << "length " << s.size();
  }
}

}  // namespace
