// Byte-buffer readers and writers: exact little-endian wire bytes, round trips of every width, and
// a short buffer that leaves cursor and count where they were.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/mem/sd_bytebuffer.h"
#include "platform/sd_errcode.h"

namespace {

// Moves integers and raw bytes through a char pointer and a remaining-byte count that a successful
// call changes together, the pointer going forward and the count down by the same width. The first
// test pins the exact bytes, the second sends extreme values through the four integer widths, and
// the third drives failing and zero-length calls from one table. The buffer carries no type or
// length marks, so reads have to repeat the order and widths of the writes.
TEST(ByteBuffer, WritesLittleEndianAndReadsBack) {
  EXPECT_EQ(SUCCESS, bytebuffer_init());
  char buf[32];
  std::memset(buf, 0, sizeof(buf));
  char *cur = buf;
  // The count, not the array size, is the limit the calls see. The five writes take 8 + 4 + 2 + 1
  // + 3 = 18 bytes, so 28 ends at 10.
  int32 remain = 28;
  ASSERT_EQ(SUCCESS, sd_set_int64_to_lt(&cur, &remain, int64(0x8877665544332211ULL)));
  ASSERT_EQ(SUCCESS, sd_set_int32_to_lt(&cur, &remain, int32(0xDDCCBBAAu)));
  ASSERT_EQ(SUCCESS, sd_set_int16_to_lt(&cur, &remain, int16(0xF1E0)));
  ASSERT_EQ(SUCCESS, sd_set_int8(&cur, &remain, int8(-2)));
  ASSERT_EQ(SUCCESS, sd_set_bytes(&cur, &remain, "xyz", 3));
  EXPECT_EQ(buf + 18, cur);
  EXPECT_EQ(10, remain);
  // Each value lies low byte first: 0xDDCCBBAA becomes AA BB CC DD, 0xF1E0 becomes E0 F1, and -2
  // is the single byte FE. All bytes differ, so a swapped or misplaced one shows.
  const unsigned char wire[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xAA,
                                0xBB, 0xCC, 0xDD, 0xE0, 0xF1, 0xFE, 'x',  'y',  'z'};
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(wire), sizeof(wire)), std::string(buf, 18));

  // Rewinds for reading and offers exactly the 18 bytes written, so the last read has to end on a
  // count of 0.
  cur = buf;
  remain = 18;
  int64 v64 = 0;
  int32 v32 = 0;
  int16 v16 = 0;
  int8 v8 = 0;
  // One byte longer than the read and zeroed, so the string comparison below finds its terminator.
  char bytes[4] = {};
  ASSERT_EQ(SUCCESS, sd_get_int64_from_lt(&cur, &remain, &v64));
  ASSERT_EQ(SUCCESS, sd_get_int32_from_lt(&cur, &remain, &v32));
  ASSERT_EQ(SUCCESS, sd_get_int16_from_lt(&cur, &remain, &v16));
  ASSERT_EQ(SUCCESS, sd_get_int8(&cur, &remain, &v8));
  ASSERT_EQ(SUCCESS, sd_get_bytes(&cur, &remain, bytes, 3));
  EXPECT_EQ(int64(0x8877665544332211ULL), v64);
  EXPECT_EQ(int32(0xDDCCBBAAu), v32);
  EXPECT_EQ(int16(0xF1E0), v16);
  EXPECT_EQ(-2, v8);
  EXPECT_STREQ("xyz", bytes);
  EXPECT_EQ(0, remain);
  EXPECT_EQ(buf + 18, cur);
}

TEST(ByteBuffer, RoundTripsExtremesOfEveryWidth) {
  // The narrower writes take the low bits of each value: 0x80 turns into -128 as an int8, and
  // INT64_MIN into 0 in all three narrower widths.
  const int64 values[] = {0, 1, -1, INT64_MIN, INT64_MAX, 0x0102030405060708LL, -0x7F, 0x80};
  for (int64 v : values) {
    // Exactly 8 + 4 + 2 + 1 bytes, so each write needs the whole of what it is given and the last
    // one brings the count to 0.
    char buf[15];
    char *cur = buf;
    int32 remain = sizeof(buf);
    ASSERT_EQ(SUCCESS, sd_set_int64_to_lt(&cur, &remain, v));
    ASSERT_EQ(SUCCESS, sd_set_int32_to_lt(&cur, &remain, int32(v)));
    ASSERT_EQ(SUCCESS, sd_set_int16_to_lt(&cur, &remain, int16(v)));
    ASSERT_EQ(SUCCESS, sd_set_int8(&cur, &remain, int8(v)));
    ASSERT_EQ(0, remain);
    cur = buf;
    remain = sizeof(buf);
    int64 r64;
    int32 r32;
    int16 r16;
    int8 r8;
    ASSERT_EQ(SUCCESS, sd_get_int64_from_lt(&cur, &remain, &r64));
    ASSERT_EQ(SUCCESS, sd_get_int32_from_lt(&cur, &remain, &r32));
    ASSERT_EQ(SUCCESS, sd_get_int16_from_lt(&cur, &remain, &r16));
    ASSERT_EQ(SUCCESS, sd_get_int8(&cur, &remain, &r8));
    EXPECT_EQ(v, r64);
    EXPECT_EQ(int32(v), r32);
    EXPECT_EQ(int16(v), r16);
    EXPECT_EQ(int8(v), r8);
  }
}

// Every call given one byte less than it needs (or a bad length) fails and moves nothing.
TEST(ByteBuffer, ShortBufferLeavesCursorAndCount) {
  struct Case {
    const char *name;
    int32 remain;
    int32 ret;
    // One signature for all calls lets a single loop check them; each lambda supplies its own
    // value or destination.
    std::function<int32(char **, int32 *)> call;
  } cases[] = {
      {"get64", 7, BUFFER_TOO_SHORT, [](char **c, int32 *r) { int64 v; return sd_get_int64_from_lt(c, r, &v); }},
      {"get32", 3, BUFFER_TOO_SHORT, [](char **c, int32 *r) { int32 v; return sd_get_int32_from_lt(c, r, &v); }},
      {"get16", 1, BUFFER_TOO_SHORT, [](char **c, int32 *r) { int16 v; return sd_get_int16_from_lt(c, r, &v); }},
      {"get8", 0, BUFFER_TOO_SHORT, [](char **c, int32 *r) { int8 v; return sd_get_int8(c, r, &v); }},
      {"get8neg", -1, BUFFER_TOO_SHORT, [](char **c, int32 *r) { int8 v; return sd_get_int8(c, r, &v); }},
      {"getbytes", 4, BUFFER_TOO_SHORT, [](char **c, int32 *r) { char d[5]; return sd_get_bytes(c, r, d, 5); }},
      {"getbytes0", 0, SUCCESS, [](char **c, int32 *r) { return sd_get_bytes(c, r, nullptr, 0); }},
      {"getbytesneg", 4, INVALID_ARGUMENT, [](char **c, int32 *r) { char d[1]; return sd_get_bytes(c, r, d, -2); }},
      {"set64", 7, BUFFER_TOO_SHORT, [](char **c, int32 *r) { return sd_set_int64_to_lt(c, r, 1); }},
      {"set32", 3, BUFFER_TOO_SHORT, [](char **c, int32 *r) { return sd_set_int32_to_lt(c, r, 1); }},
      {"set16", 1, BUFFER_TOO_SHORT, [](char **c, int32 *r) { return sd_set_int16_to_lt(c, r, 1); }},
      {"set8", 0, BUFFER_TOO_SHORT, [](char **c, int32 *r) { return sd_set_int8(c, r, 1); }},
      {"setbytes", 2, BUFFER_TOO_SHORT, [](char **c, int32 *r) { return sd_set_bytes(c, r, "abc", 3); }},
      {"setbytes0", 8, INVALID_ARGUMENT, [](char **c, int32 *r) { return sd_set_bytes(c, r, "abc", 0); }},
      {"setbytesneg", 8, INVALID_ARGUMENT, [](char **c, int32 *r) { return sd_set_bytes(c, r, "abc", -1); }},
  };
  for (const Case &c : cases) {
    char buf[16];
    std::memset(buf, 'Z', sizeof(buf));
    // Starting two bytes into the 'Z' fill makes a stray write before or after the cursor visible.
    // Fourteen real bytes follow, more than any row claims in its count.
    char *cur = buf + 2;
    int32 remain = c.remain;
    EXPECT_EQ(c.ret, c.call(&cur, &remain)) << c.name;
    EXPECT_EQ(buf + 2, cur) << c.name;
    // This holds for the successful "getbytes0" row too, since a zero-length read consumes
    // nothing.
    EXPECT_EQ(c.remain, remain) << c.name;
    EXPECT_EQ(std::string(16, 'Z'), std::string(buf, 16)) << c.name;
  }
}

}  // namespace
