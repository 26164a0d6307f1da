// Bit arrays: bit order, bounds, loading from bytes and resizing that keeps the old bits when the
// allocation fails.
#include "platform/mem/sd_bitmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sd_errcode.h"
#include "support/fault_table.h"

namespace {

// The bits below the count as a '0'/'1' string.
std::string bit_string(const BITMAP &bits) {
  std::string s;
  for (uint32 i = 0; i < bitmap_bit_count(&bits); ++i) s += bitmap_at(&bits, i) ? '1' : '0';
  return s;
}

TEST(Bitmap, LoadsBytesMostSignificantBitFirst) {
  struct Case {
    std::vector<uint8> bytes;
    uint32 length, count;
    int32 ret;
    const char *bits;  // expected content after a successful load
  } cases[] = {
      {{0x80}, 1, 8, SUCCESS, "10000000"},
      {{0x01}, 1, 8, SUCCESS, "00000001"},
      {{0xA5, 0xFF}, 2, 12, SUCCESS, "101001011111"},
      {{0x00, 0x00}, 2, 17, -1, nullptr},   // 17 bits need 3 bytes
      {{0x00, 0x00, 0x80}, 3, 17, SUCCESS, "00000000000000001"},
      {{0x00, 0x00, 0x80}, 3, 16, -1, nullptr},
      {{}, 0, 0, SUCCESS, ""},
      {{}, 0, 0xFFFFFFFAu, -1, nullptr},    // a count whose byte length would wrap to 0
      {{}, 0, 0xFFFFFFFFu, -1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " count " << c.count);
    BITMAP bits;
    bitmap_init(&bits);
    ASSERT_EQ(SUCCESS, bitmap_resize(&bits, 5));
    ASSERT_EQ(SUCCESS, bitmap_set(&bits, 4, TRUE));
    EXPECT_EQ(c.ret, bitmap_from_bits(&bits, c.bytes.data(), c.length, c.count));
    if (c.ret == SUCCESS) {
      EXPECT_EQ(c.bits, bit_string(bits));
    } else {
      EXPECT_EQ("00001", bit_string(bits));  // a refused load changes nothing
    }
    EXPECT_FALSE(bitmap_at(&bits, bitmap_bit_count(&bits)));
    bitmap_uninit(&bits);
  }
}

TEST(Bitmap, SetAndReadRespectTheCount) {
  BITMAP bits;
  bitmap_init(&bits);
  EXPECT_EQ(-1, bitmap_set(&bits, 0, TRUE));  // no storage yet
  EXPECT_FALSE(bitmap_at(&bits, 0));
  ASSERT_EQ(SUCCESS, bitmap_resize(&bits, 10));
  struct Step {
    uint32 index;
    BOOL value;
    int32 ret;
    const char *after;
  } steps[] = {
      {0, TRUE, SUCCESS, "1000000000"},
      {9, TRUE, SUCCESS, "1000000001"},
      {8, 5, SUCCESS, "1000000011"},  // any nonzero value sets
      {10, TRUE, -1, "1000000011"},   // the tenth bit's byte exists, but it is past the count
      {15, TRUE, -1, "1000000011"},
      {0xFFFFFFFFu, TRUE, -1, "1000000011"},
      {0, FALSE, SUCCESS, "0000000011"},
      {9, FALSE, SUCCESS, "0000000010"},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(testing::Message() << "bit " << s.index << " value " << s.value);
    EXPECT_EQ(s.ret, bitmap_set(&bits, s.index, s.value));
    EXPECT_EQ(s.after, bit_string(bits));
  }
  for (uint32 i : {10u, 11u, 15u, 16u, 0xFFFFFFFFu}) EXPECT_FALSE(bitmap_at(&bits, i)) << i;
  bitmap_uninit(&bits);
  EXPECT_EQ(0u, bitmap_bit_count(&bits));
  EXPECT_EQ(-1, bitmap_set(&bits, 0, TRUE));
}

TEST(Bitmap, ResizeClearsEveryBitAndKeepsOldBitsWhenAllocationFails) {
  BITMAP bits;
  bitmap_init(&bits);
  ASSERT_EQ(SUCCESS, bitmap_resize(&bits, 16));
  for (uint32 i = 0; i < 16; i += 3) ASSERT_EQ(SUCCESS, bitmap_set(&bits, i, TRUE));
  EXPECT_EQ("1001001001001001", bit_string(bits));

  // Shrinking keeps the storage; growing back within it must not show stale bits.
  ASSERT_EQ(SUCCESS, bitmap_resize(&bits, 4));
  EXPECT_EQ(2u, bits._mem_size);
  ASSERT_EQ(SUCCESS, bitmap_resize(&bits, 16));
  EXPECT_EQ(std::string(16, '0'), bit_string(bits));

  for (uint32 i = 0; i < 16; i += 5) ASSERT_EQ(SUCCESS, bitmap_set(&bits, i, TRUE));
  {
    std::vector<uint8> three(3);
    lumeo_test::Faults faults;
    faults.fail_heap_blocks();
    EXPECT_EQ(OUT_OF_MEMORY, bitmap_resize(&bits, 1000));
    EXPECT_EQ(OUT_OF_MEMORY, bitmap_from_bits(&bits, three.data(), 3, 24));
  }
  EXPECT_EQ(16u, bitmap_bit_count(&bits));
  EXPECT_EQ("1000010000100001", bit_string(bits));

  ASSERT_EQ(SUCCESS, bitmap_resize(&bits, 1000));
  EXPECT_EQ(125u, bits._mem_size);
  EXPECT_EQ(std::string(1000, '0'), bit_string(bits));
  ASSERT_EQ(SUCCESS, bitmap_set(&bits, 999, TRUE));
  EXPECT_TRUE(bitmap_at(&bits, 999));
  bitmap_uninit(&bits);
}

}  // namespace
