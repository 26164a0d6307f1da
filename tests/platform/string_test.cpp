// String, number-text and memory calls: copying without terminators, case folding of the upper
// Latin-1 half, in-place replacing, and digits kept from the low end.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <string>

#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"

namespace {

TEST(String, StrncpyCopiesAtMostNAndNeverPads) {
  struct Case {
    const char *src;
    int32 n;
    // Rows with a NUL inside pass an explicit length, because a std::string built from a bare
    // literal would end at that NUL.
    std::string expected_bytes;  // what lands in the 8-byte destination that starts as "ZZZZZZZZ"
  } cases[] = {
      {"abcdefghij", 5, "abcdeZZZ"},  // left unterminated
      {"abc", 3, "abcZZZZZ"},          // exactly n characters: still unterminated
      {"abc", 5, std::string("abc\0ZZZZ", 8)},  // NUL copied, no padding after it
      {"abc", 0, "ZZZZZZZZ"},
      {"", 4, std::string("\0ZZZZZZZ", 8)},
  };
  for (const Case &c : cases) {
    char dst[8];
    // The fill makes untouched bytes visible. With "abc" and n = 5, four bytes change and the
    // fifth allowed one must still be 'Z'.
    std::memset(dst, 'Z', sizeof(dst));
    EXPECT_EQ(SUCCESS, sd_strncpy(dst, c.src, c.n));
    EXPECT_EQ(c.expected_bytes, std::string(dst, sizeof(dst))) << c.src << " n=" << c.n;
  }
}

TEST(String, StrcatAppendsAtMostN) {
  char buf[16] = "ab";
  // The limit counts appended characters, not the buffer size: two of "cdef" turn "ab" into
  // "abcd". The caller has to make sure the result fits.
  sd_strcat(buf, "cdef", 2);
  EXPECT_STREQ("abcd", buf);
  sd_strcat(buf, "xyz", 10);
  EXPECT_STREQ("abcdxyz", buf);
  EXPECT_EQ(7, sd_strlen(buf));
  EXPECT_EQ(0, sd_strlen(nullptr));
}

TEST(String, SearchesStartAtOffset) {
  struct Case {
    const char *s;
    const char *pattern;
    int32 from;
    // Both expected positions count from the start of the text, not from the offset: "abc" sought
    // in "abcabc" from 1 is found at 3.
    int32 stristr_at;  // -1: not found
    int32 strstr_at;
  } cases[] = {
      {"xA", "a", 0, 1, -1},
      {"\xC1", "\xE1", 0, 0, -1},
      {"\xE1", "\xC1", 0, 0, -1},
      {"x\xDA", "\xFA", 0, 1, -1},
      {"\xC0", "\xE0", 0, -1, -1},  // 0xC0 and 0xDB fold to nothing else
      {"\xE0", "\xC0", 0, -1, -1},
      {"\xDB", "\xFB", 0, -1, -1},
      {"\xC0", "\xC0", 0, 0, 0},
      {"\xDB", "\xDB", 0, 0, 0},
      {"HeLLo World", "WORLD", 0, 6, -1},
      {"abcabc", "ABC", 1, 3, -1},
      {"abcabc", "abc", 1, 3, 3},
      {"aab", "ab", 0, 1, 1},
      {"abc", "abcd", 0, -1, -1},
      {"abc", "", 1, 1, 1},
      {"abc", "", 3, -1, 3},  // empty pattern on an empty rest: only stristr refuses
      {"abc", "a", 10, -1, -1},  // offset past the end finds nothing
      {"abc", "a", -1, -1, -1},
  };
  for (const Case &c : cases) {
    // The copy gives a writable array, and the result pointer is turned into an index by
    // subtracting its start, which is done only when the pointer is not null.
    std::string text = c.s;
    char *s = text.data();
    char *found = sd_stristr(s, c.pattern, c.from);
    EXPECT_EQ(c.stristr_at, found ? int32(found - s) : -1) << "stristr " << c.s << " / " << c.pattern;
    found = sd_strstr(s, c.pattern, c.from);
    EXPECT_EQ(c.strstr_at, found ? int32(found - s) : -1) << "strstr " << c.s << " / " << c.pattern;
  }
  char text[] = "a,b,c";
  EXPECT_EQ(text + 1, sd_strchr(text, ',', 0));
  // Commas sit at 1 and 3, so offset 2 skips the first. Offset 100 lies far past the terminator,
  // so the offset must be checked against the length before anything is read there.
  EXPECT_EQ(text + 3, sd_strchr(text, ',', 2));
  EXPECT_EQ(nullptr, sd_strchr(text, ',', 4));
  EXPECT_EQ(nullptr, sd_strchr(text, ',', 100));
  EXPECT_EQ(text + 3, sd_strrchr(text, ','));
  EXPECT_EQ(nullptr, sd_strrchr(text, 'x'));
}

TEST(String, CaseFoldingTable) {
  for (int32 b = 0; b < 256; ++b) {
    int32 expected = b;
    // Both ranges move up by 0x20, so 0x41 becomes 0x61 and 0xC1 becomes 0xE1. Every other byte
    // maps to itself. Index the table with an unsigned byte value: where char is signed, 0xC1
    // would be a negative index.
    if ((b >= 0x41 && b <= 0x5A) || (b >= 0xC1 && b <= 0xDA)) expected = b + 0x20;
    ASSERT_EQ(expected, g_char_map[b]) << b;
  }
  EXPECT_EQ(0, sd_stricmp("MiXeD", "mixed"));
  EXPECT_LT(sd_strcmp("abc", "abd"), 0);
  EXPECT_EQ(0, sd_strncmp("abcX", "abcY", 3));
}

TEST(String, TrimsWhitespaceInPlace) {
  struct Case {
    const char *in;
    const char *prefix_trimmed;
    const char *postfix_trimmed;
  } cases[] = {
      {" \t\r\nabc \t\r\n", "abc \t\r\n", " \t\r\nabc"},
      {"abc", "abc", "abc"},
      {" \t\r\n", "", ""},
      {"", "", ""},
      {"a b", "a b", "a b"},
      {"\vx\v", "\vx\v", "\vx\v"},  // only space, tab, CR and LF count
  };
  for (const Case &c : cases) {
    // Each call edits its buffer, so each gets its own copy. The prefix result is read from the
    // same address, so the remaining text has to be moved to the front. The std::string sizes stay
    // stale, hence the comparison as C strings.
    std::string a = c.in, b = c.in;
    EXPECT_EQ(SUCCESS, sd_trim_prefix_lws(a.data()));
    EXPECT_EQ(SUCCESS, sd_trim_postfix_lws(b.data()));
    EXPECT_STREQ(c.prefix_trimmed, a.c_str());
    EXPECT_STREQ(c.postfix_trimmed, b.c_str());
  }
}

TEST(String, ReplaceGrowsAndShrinksInPlace) {
  struct Case {
    std::string in;
    const char *pattern;
    const char *replacement;
    std::string expected;
    int32 ret;
  } cases[] = {
      {"a-b-c", "-", "--", "a--b--c", SUCCESS},
      {"aXbXc", "X", "XX", "aXXbXXc", SUCCESS},  // an inserted pattern is not replaced again
      {"abab", "ab", "abab", "abababab", SUCCESS},
      {"-x-", "-", "<=>", "<=>x<=>", SUCCESS},
      {"xxxx", "xx", "y", "yy", SUCCESS},
      {"hello world", "world", "", "hello ", SUCCESS},
      {"abc", "b", "q", "aqc", SUCCESS},
      {"aaa", "a", "", "", SUCCESS},
      {"none", "z", "zz", "none", SUCCESS},
      {std::string(1023, 'a') , "a", "a", std::string(1023, 'a'), SUCCESS},
      {std::string(1020, 'a') + "b", "b", "bbb", std::string(1020, 'a') + "bbb", SUCCESS},
      {std::string(1023, 'a') + "b", "b", "bb", std::string(1023, 'a') + "b", -1},
      {std::string(2000, 'a') + "bb", "bb", "c", std::string(2000, 'a') + "c", SUCCESS},
      {"abc", "", "x", "abc", INVALID_ARGUMENT},
  };
  for (const Case &c : cases) {
    std::string buf = c.in;
    // The call receives no buffer size, so the caller must provide room for growth. The length
    // limit applies to growing: a result of 1023 characters is accepted and one of 1025 gives -1,
    // while a 2002-character text may still shrink to 2001.
    buf.resize(4096, '\0');
    EXPECT_EQ(c.ret, sd_replace_str(buf.data(), c.pattern, c.replacement)) << c.in.substr(0, 20);
    // Rows that return an error expect the input text back, so a refused replacement must not
    // leave a half-edited buffer.
    EXPECT_EQ(c.expected, std::string(buf.c_str())) << c.in.substr(0, 20);
  }
}

// The sized replace: any length that fits the buffer, never a byte past it.
TEST(String, SizedReplaceWorksWithinItsBuffer) {
  struct Case {
    std::string in;
    int32 size;
    const char *pattern;
    const char *replacement;
    std::string expected;
    int32 ret;
  } cases[] = {
      {"a+b&c", 64, "+", "%2B", "a%2Bb&c", SUCCESS},
      {std::string(3000, 'a') + "+", 4096, "+", "%2B", std::string(3000, 'a') + "%2B", SUCCESS},
      {"++", 7, "+", "%2B", "%2B%2B", SUCCESS},  // six bytes and the NUL: just fits
      {"++", 6, "+", "%2B", "++", -1},
      {"xxxx", 5, "xx", "y", "yy", SUCCESS},
      {"aXbXc", 64, "X", "XX", "aXXbXXc", SUCCESS},
      {"abc", 3, "b", "q", "abc", -1},  // no NUL inside the buffer
      {"abc", 64, "", "x", "abc", INVALID_ARGUMENT},
  };
  for (const Case &c : cases) {
    std::string buf = c.in;
    // Sixteen extra '#' bytes follow the size told to the call, so a write past that size lands in
    // memory the test owns and can inspect.
    buf.resize(size_t(c.size) + 16, '#');
    // The NUL goes right after the input, or on the last byte if the input is longer. For "abc"
    // with size 3 it lands at index 3, just outside the declared size, so the call finds no
    // terminator while c_str() below still ends there.
    buf[std::min(c.in.size(), size_t(c.size) + 15)] = '\0';
    const std::string guard = buf.substr(size_t(c.size));
    EXPECT_EQ(c.ret, sd_replace_str_sized(buf.data(), c.size, c.pattern, c.replacement)) << c.in.substr(0, 20);
    EXPECT_EQ(c.expected, std::string(buf.c_str())) << c.in.substr(0, 20);
    if (c.in.size() < size_t(c.size)) {
      EXPECT_EQ(guard, buf.substr(size_t(c.size))) << "past the buffer";
    }
  }
}

TEST(String, NumberTextKeepsLowDigits) {
  struct Case {
    // Holds signed inputs too: uint64(-5) is 2^64 - 5, and the cast back to int64 below restores
    // -5.
    uint64 value;
    bool is_signed;
    // Counts the NUL and, for negative values, the sign. -123 in 3 bytes leaves room for one
    // digit, the lowest, giving "-3"; 12345 in 4 bytes gives "345".
    int32 size;
    int32 base;
    int32 ret;
    // Null skips the text comparison.
    const char *text;
  } cases[] = {
      {255, false, 3, 16, SUCCESS, "FF"},
      {255, false, 2, 16, SUCCESS, "F"},
      {255, false, 8, 17, INVALID_ARGUMENT, nullptr},
      {255, false, 8, 0, INVALID_ARGUMENT, nullptr},
      {255, false, 8, 1, INVALID_ARGUMENT, nullptr},  // base 1 would only ever write zeros
      {255, false, 0, 10, INVALID_ARGUMENT, nullptr},
      {0, false, 8, 10, SUCCESS, "0"},
      {0, false, 1, 10, SUCCESS, ""},
      {123, false, 1, 10, SUCCESS, ""},
      {12345, false, 4, 10, SUCCESS, "345"},
      {UINT64_MAX, false, 32, 10, SUCCESS, "18446744073709551615"},
      {UINT64_MAX, false, 80, 2, SUCCESS, nullptr},  // 64 ones, checked below
      {0xABCDEF, false, 8, 16, SUCCESS, "ABCDEF"},
      {uint64(-5), true, 2, 10, SUCCESS, ""},
      {uint64(-5), true, 3, 10, SUCCESS, "-5"},
      {uint64(-123), true, 3, 10, SUCCESS, "-3"},
      {uint64(-255), true, 8, 16, SUCCESS, "-FF"},
      {uint64(INT64_MIN), true, 32, 10, SUCCESS, "-9223372036854775808"},
      {7, true, 2, 10, SUCCESS, "7"},
  };
  for (const Case &c : cases) {
    char buf[96];
    std::memset(buf, 'Z', sizeof(buf));
    // INT64_MIN is the hard row: its magnitude, 9223372036854775808, does not fit in int64, so the
    // digits have to come from unsigned arithmetic.
    int32 ret = c.is_signed ? sd_i64toa(int64(c.value), buf, c.size, c.base)
                            : sd_u64toa(c.value, buf, c.size, c.base);
    EXPECT_EQ(c.ret, ret) << c.value << " base " << c.base << " size " << c.size;
    if (c.text) {
      EXPECT_STREQ(c.text, buf) << c.value << " size " << c.size;
    }
    // Bytes from size onward must keep their fill; with size 0 that is the whole buffer.
    for (size_t i = size_t(c.size > 0 ? c.size : 0); i < sizeof(buf); ++i) {
      ASSERT_EQ('Z', buf[i]) << "overrun, value " << c.value;
    }
  }
  char buf[80];
  sd_u64toa(UINT64_MAX, buf, sizeof(buf), 2);
  EXPECT_EQ(std::string(64, '1'), buf);
  // A negative number without room clears the whole buffer it was given.
  std::memset(buf, 'Z', sizeof(buf));
  EXPECT_EQ(SUCCESS, sd_i64toa(-5, buf, 2, 10));
  EXPECT_EQ(std::string("\0\0ZZ", 4), std::string(buf, 4));

  EXPECT_EQ(SUCCESS, sd_i32toa(INT32_MIN, buf, 16, 10));
  EXPECT_STREQ("-2147483648", buf);
  EXPECT_EQ(SUCCESS, sd_u32toa(UINT32_MAX, buf, 16, 16));
  EXPECT_STREQ("FFFFFFFF", buf);
  // These two return the number of characters written instead of a status. Size 3 holds two digits
  // and the NUL, so 12345 becomes "45" and the result is 2.
  EXPECT_EQ(2, sd_u64_to_str(12345, buf, 3));
  EXPECT_STREQ("45", buf);
  EXPECT_EQ(10, sd_u32_to_str(UINT32_MAX, buf, 16));
  EXPECT_STREQ("4294967295", buf);
}

TEST(String, TextToU64) {
  struct Case {
    const char *text;
    uint32 len;
    int32 ret;
    uint64 value;  // 99 when untouched
  } cases[] = {
      {"123", 3, SUCCESS, 123},
      {"123", 2, SUCCESS, 12},
      {"12a", 3, INVALID_ARGUMENT, 99},
      {"-12", 3, INVALID_ARGUMENT, 99},
      {"12", 3, INVALID_ARGUMENT, 99},  // the NUL inside len is not a digit
      {"123", 0, INVALID_ARGUMENT, 99},
      {nullptr, 3, INVALID_ARGUMENT, 99},
      {"18446744073709551615", 20, SUCCESS, UINT64_MAX},
      {"18446744073709551616", 20, SUCCESS, 0},  // modulo 2^64
  };
  for (const Case &c : cases) {
    // The preset 99 shows that a rejected call leaves the output alone. "12a" fails only at its
    // third character, so the value may be stored only once all of len has been checked. Overflow
    // is not reported: 2^64 succeeds with 0.
    uint64 v = 99;
    EXPECT_EQ(c.ret, sd_str_to_u64(c.text, c.len, &v)) << (c.text ? c.text : "null");
    EXPECT_EQ(c.value, v) << (c.text ? c.text : "null");
  }
  EXPECT_EQ(-42, sd_atoi("-42x"));
  // Null gives 0, the same result as the text "0", so callers cannot tell them apart.
  EXPECT_EQ(0, sd_atoi(nullptr));
  EXPECT_EQ(5, sd_abs(-5));
  // INT32_MIN has no positive counterpart in 32 bits, so the result can still be negative.
  EXPECT_EQ(INT32_MIN, sd_abs(INT32_MIN));
}

TEST(String, MemoryCalls) {
  const char x80[] = {char(0x80)};
  const char x7f[] = {char(0x7F)};
  EXPECT_LT(sd_memcmp(x80, x7f, 1), 0);  // bytes compare as signed
  // The result is the difference of the signed bytes, -128 - 127 = -255. Unsigned comparison, as
  // in std::memcmp, would order these two the other way round.
  EXPECT_EQ(-255, sd_memcmp(x80, x7f, 1));
  EXPECT_EQ(-1, sd_memcmp("ab", "ac", 2));
  EXPECT_EQ(0, sd_memcmp("ab", "ac", 1));
  EXPECT_EQ(0, sd_memcmp("ab", "ac", 0));

  char buf[32];
  EXPECT_EQ(INVALID_ARGUMENT, sd_memcpy(nullptr, "a", 1));
  EXPECT_EQ(INVALID_ARGUMENT, sd_memcpy(buf, nullptr, 1));
  // With a length of zero, null pointers are accepted.
  EXPECT_EQ(SUCCESS, sd_memcpy(nullptr, nullptr, 0));
  EXPECT_EQ(SUCCESS, sd_memset(buf, 'q', 20));
  EXPECT_EQ(std::string(20, 'q'), std::string(buf, 20));

  char up[] = "0123456789";
  // The destination overlaps the source from above, so a plain byte copy must run from the end.
  // Running forward would reread bytes already overwritten and give "0101010189".
  EXPECT_EQ(SUCCESS, sd_memmove(up + 2, up, 6));
  EXPECT_STREQ("0101234589", up);
  char down[] = "0123456789";
  // Here the destination lies below the source, so the safe direction is reversed: a byte copy
  // from the end would give "6767676789".
  EXPECT_EQ(SUCCESS, sd_memmove(down, down + 2, 6));
  EXPECT_STREQ("2345676789", down);
}

}  // namespace
