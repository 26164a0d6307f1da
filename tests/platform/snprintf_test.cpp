// The layer's formatter: its own truncation rules, unknown conversions kept as text, and agreement
// with the C library for every conversion it knows.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "platform/text/sd_string.h"

namespace {

// The buffer is 8 bytes longer than this, 72 in all. The largest size in the table is 32, so at
// least 40 bytes past the allowed end are checked for stray writes.
constexpr int32 kCanary = 64;

struct FormatCase {
  const char *name;
  int32 size;
  // Wraps the variadic call, so that each row can carry its own argument list, including rows with
  // missing or mistyped arguments.
  std::function<int32(char *, int32)> call;
  std::string expected;
};

// Found by the test library through its name and arguments; without it a failing parameter would
// be printed as raw bytes.
void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, WritesExpectedTextWithinSize) {
  const FormatCase &c = GetParam();
  char buf[kCanary + 8];
  std::memset(buf, 'Z', sizeof(buf));
  int32 ret = c.call(buf, c.size);
  EXPECT_EQ(c.expected, std::string(buf));
  // The return value is the length actually written. The C library's snprintf would return the
  // length of the uncut text instead.
  EXPECT_EQ(int32(c.expected.size()), ret);
  for (size_t i = size_t(c.size); i < sizeof(buf); ++i) ASSERT_EQ('Z', buf[i]) << "overrun at " << i;
}

// Text that does not fit keeps its start, a number keeps its end. Size 4 leaves three characters,
// so 12345 gives "345" and -12345 gives "-45"; after "ab" in size 6 three remain, so 98765 gives
// "765". An unknown conversion is copied and takes no argument, so "%02d%d" with 5 gives "%02d5".
// Without "ll" only the low 32 bits count: 0x100000005 prints 5 and 0x1FFFFFFFF prints -1 through
// "%ld".
const FormatCase kFormatCases[] = {
    {"StringCutToSize", 8, [](char *b, int32 s) { return sd_snprintf(b, s, "%s", "abcdefghij"); },
     "abcdefg"},
    {"HexLower", 32, [](char *b, int32 s) { return sd_snprintf(b, s, "%x", 255); }, "FF"},
    {"HexUpper", 32, [](char *b, int32 s) { return sd_snprintf(b, s, "%X", 255); }, "FF"},
    {"WidthIsText", 32, [](char *b, int32 s) { return sd_snprintf(b, s, "%02d", 5); }, "%02d"},
    {"WidthConsumesNoArgument", 32,
     [](char *b, int32 s) { return sd_snprintf(b, s, "%02d%d", 5); }, "%02d5"},
    {"PercentPercent", 32, [](char *b, int32 s) { return sd_snprintf(b, s, "%%"); }, "%%"},
    {"PercentThenConversionLetter", 32, [](char *b, int32 s) { return sd_snprintf(b, s, "%%d", 7); },
     "%%d"},
    {"CharIsText", 32, [](char *b, int32 s) { return sd_snprintf(b, s, "%c%u", 7u); }, "%c7"},
    {"FloatIsText", 32, [](char *b, int32 s) { return sd_snprintf(b, s, "%f"); }, "%f"},
    {"LongHexIsText", 32, [](char *b, int32 s) { return sd_snprintf(b, s, "%lx", 1); }, "%lx"},
    {"LongLongHexIsText", 32, [](char *b, int32 s) { return sd_snprintf(b, s, "%llx", 1); },
     "%llx"},
    {"TrailingPercent", 32, [](char *b, int32 s) { return sd_snprintf(b, s, "ab%"); }, "ab%"},
    {"TrailingL", 32, [](char *b, int32 s) { return sd_snprintf(b, s, "ab%l"); }, "ab%l"},
    {"NumberKeepsLowDigits", 4, [](char *b, int32 s) { return sd_snprintf(b, s, "%d", 12345); },
     "345"},
    {"NumberAfterTextKeepsLowDigits", 6,
     [](char *b, int32 s) { return sd_snprintf(b, s, "ab%u", 98765u); }, "ab765"},
    {"NegativeFits", 3, [](char *b, int32 s) { return sd_snprintf(b, s, "%d", -5); }, "-5"},
    {"NegativeOnlyRoomForSign", 2, [](char *b, int32 s) { return sd_snprintf(b, s, "%d", -5); },
     ""},
    {"NegativeKeepsLowDigits", 4,
     [](char *b, int32 s) { return sd_snprintf(b, s, "%lld", -12345LL); }, "-45"},
    {"NullString", 32,
     [](char *b, int32 s) { return sd_snprintf(b, s, "%s", static_cast<const char *>(nullptr)); },
     ""},
    {"SizeOneWritesOnlyNul", 1, [](char *b, int32 s) { return sd_snprintf(b, s, "abc%d", 1); }, ""},
    {"TextStopsAtSize", 5, [](char *b, int32 s) { return sd_snprintf(b, s, "abcdef%d", 1); },
     "abcd"},
    {"WideArgumentToD", 32,
     [](char *b, int32 s) { return sd_snprintf(b, s, "%d", int64(0x100000005LL)); }, "5"},
    {"WideArgumentToLd", 32,
     [](char *b, int32 s) { return sd_snprintf(b, s, "%ld", int64(0x1FFFFFFFFLL)); }, "-1"},
    {"WideArgumentToX", 32,
     [](char *b, int32 s) { return sd_snprintf(b, s, "%x", uint64(0x1234567890ULL)); }, "34567890"},
    {"NegativeToU", 32, [](char *b, int32 s) { return sd_snprintf(b, s, "%u", -1); }, "4294967295"},
    {"NegativeToLlu", 32, [](char *b, int32 s) { return sd_snprintf(b, s, "%llu", -1); },
     "18446744073709551615"},
    {"Int64Min", 32, [](char *b, int32 s) { return sd_snprintf(b, s, "%lld", INT64_MIN); },
     "-9223372036854775808"},
    {"Int32Min", 32, [](char *b, int32 s) { return sd_snprintf(b, s, "%d", INT32_MIN); },
     "-2147483648"},
    {"MissingArgumentWritesNothing", 32,
     [](char *b, int32 s) { return sd_snprintf(b, s, "[%d|%s]", 4); }, "[4|]"},
    {"NumberForStringWritesNothing", 32,
     [](char *b, int32 s) { return sd_snprintf(b, s, "[%s|%d]", 5, 6); }, "[|6]"},
    {"StringForNumberWritesNothing", 32,
     [](char *b, int32 s) { return sd_snprintf(b, s, "[%d|%s]", "x", "y"); }, "[|y]"},
};

// The row's name becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Snprintf, FormatTable, ::testing::ValuesIn(kFormatCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Builds a real va_list, so the worker is reached directly and not through sd_snprintf.
int32 call_va(char *buf, int32 size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int32 ret = sd_vsnprintf(buf, size, format, ap);
  va_end(ap);
  return ret;
}

TEST(Snprintf, VaListWorkerReadsEachWidth) {
  char buf[96];
  // Nine conversions but eight arguments: "%c" stays text and takes none. Each value must be read
  // at its full width even where 32 bits are printed, or the ones after it would shift;
  // 0x100000003 through "%ld" prints 3.
  int32 ret = call_va(buf, sizeof(buf), "%d %u %x %ld %lu %lld %llu %s %c", -7, 4000000000u,
                      0xBEEFu, long(0x100000003L), 0x1FFFFFFFEUL, -5000000000LL,
                      18000000000000000000ULL, "s");
  EXPECT_STREQ("-7 4000000000 BEEF 3 4294967294 -5000000000 18000000000000000000 s %c", buf);
  EXPECT_EQ(int32(std::strlen(buf)), ret);
  EXPECT_EQ(3, call_va(buf, 4, "%d", 12345));
  EXPECT_STREQ("345", buf);
}

// What the layer must write, made from the C library's full text: a number cut to the room left
// keeps its low digits, and a negative one with room for the sign alone writes nothing.
std::string cut_number(const std::string &full, int32 room) {
  // The room includes the terminator. The caller passes size - 2, which is -1 for size 1, so this
  // test also keeps the size_t conversions below from wrapping.
  if (room <= 1) return "";
  if (full[0] == '-') {
    if (room <= 2) return "";
    std::string digits = full.substr(1);
    // One place goes to the sign and one to the terminator: "-12345" with room 4 keeps two digits
    // and gives "-45".
    size_t keep = std::min(digits.size(), size_t(room - 2));
    std::string cut = "-";
    cut += digits.substr(digits.size() - keep);
    return cut;
  }
  size_t keep = std::min(full.size(), size_t(room - 1));
  return full.substr(full.size() - keep);
}

uint64 random_value(std::mt19937_64 &rng) {
  // Mix small, mid and full-width values so every digit count turns up.
  uint64 v = rng();
  // Shifts by 0 to 63 places, since evenly drawn 64-bit values would nearly all have 19 or 20
  // digits. A shift by 64 would be undefined.
  return v >> (rng() % 64);
}

// One conversion: ours on the raw 64-bit bits, the C library on the value the table says it takes.
struct Conversion {
  // Only a label for failure messages; "ab%d/64-bit" is not a format that is passed on.
  const char *format;
  std::function<int32(char *, int32, uint64)> ours;
  // Writes the bare number without the "ab", uncut, into a buffer of 64 bytes; the test does the
  // cutting.
  std::function<void(char *, uint64)> reference;
};

// The "l" rows are compared with 32-bit values, and "%x" with the library's "%X", because the
// layer prints 32 bits there and uses capitals for both.
const Conversion kConversions[] = {
    {"ab%d", [](char *b, int32 s, uint64 v) { return sd_snprintf(b, s, "ab%d", int32(v)); },
     [](char *w, uint64 v) { std::snprintf(w, 64, "%d", int32(v)); }},
    {"ab%d/64-bit", [](char *b, int32 s, uint64 v) { return sd_snprintf(b, s, "ab%d", int64(v)); },
     [](char *w, uint64 v) { std::snprintf(w, 64, "%d", int32(v)); }},
    {"ab%ld", [](char *b, int32 s, uint64 v) { return sd_snprintf(b, s, "ab%ld", int64(v)); },
     [](char *w, uint64 v) { std::snprintf(w, 64, "%d", int32(v)); }},
    {"ab%u", [](char *b, int32 s, uint64 v) { return sd_snprintf(b, s, "ab%u", uint32(v)); },
     [](char *w, uint64 v) { std::snprintf(w, 64, "%u", uint32(v)); }},
    {"ab%lu", [](char *b, int32 s, uint64 v) { return sd_snprintf(b, s, "ab%lu", v); },
     [](char *w, uint64 v) { std::snprintf(w, 64, "%u", uint32(v)); }},
    {"ab%x", [](char *b, int32 s, uint64 v) { return sd_snprintf(b, s, "ab%x", v); },
     [](char *w, uint64 v) { std::snprintf(w, 64, "%X", uint32(v)); }},
    {"ab%X", [](char *b, int32 s, uint64 v) { return sd_snprintf(b, s, "ab%X", uint32(v)); },
     [](char *w, uint64 v) { std::snprintf(w, 64, "%X", uint32(v)); }},
    {"ab%lld", [](char *b, int32 s, uint64 v) { return sd_snprintf(b, s, "ab%lld", int64(v)); },
     [](char *w, uint64 v) { std::snprintf(w, 64, "%lld", (long long)int64(v)); }},
    {"ab%llu", [](char *b, int32 s, uint64 v) { return sd_snprintf(b, s, "ab%llu", v); },
     [](char *w, uint64 v) { std::snprintf(w, 64, "%llu", (unsigned long long)v); }},
};

TEST(Snprintf, AgreesWithSystemFormatterOnRandomValues) {
  // A fixed seed repeats the same values, sizes and order on each run, so a failure can be
  // reproduced.
  std::mt19937_64 rng(20240611);
  char got[64];
  char want[64];
  for (int32 i = 0; i < 20000; ++i) {
    uint64 bits = random_value(rng);
    // Unsigned negation wraps, which turns half of the small values into small negative numbers
    // for the signed rows.
    if (rng() & 1) bits = 0 - bits;
    // Sizes run from 1 to 24. The longest result is "ab" plus 20 characters and the terminator, 23
    // bytes, so both cut and complete output occur.
    const int32 size = int32(1 + rng() % 24);
    for (const Conversion &c : kConversions) {
      int32 ret = c.ours(got, size, bits);
      c.reference(want, bits);
      // The text is cut first and the number gets what is left. Size 5 with 12345 leaves room 3,
      // giving "ab45"; size 2 gives "a" and no digit.
      std::string expected =
          std::string("ab").substr(0, size_t(size - 1)) + cut_number(want, size - 2);
      ASSERT_EQ(expected, std::string(got)) << c.format << " bits=" << bits << " size=" << size;
      ASSERT_EQ(int32(expected.size()), ret);
    }
  }
}

TEST(Snprintf, MixedFormatMatchesSystemWhenItFits) {
  std::mt19937_64 rng(7);
  char got[160];
  char want[160];
  const char *names[] = {"", "a", "clip.mp4", "a much longer name with spaces"};
  for (int32 i = 0; i < 5000; ++i) {
    uint64 a = random_value(rng), b = random_value(rng), c = random_value(rng);
    const char *name = names[rng() % 4];
    // The longest line here is 113 characters, so the layer's own cutting rules do not come into
    // play. Shifting a right by one clears its top bit, so the negation cannot overflow.
    int32 ret = sd_snprintf(got, sizeof(got), "id=%u name=%s hex=%X big=%llu neg=%lld!", uint32(a),
                            name, uint32(b), c, -int64(a >> 1));
    // The C library needs arguments of exactly the type its format names, hence the casts to long
    // long that the call above does without.
    int32 ref = std::snprintf(want, sizeof(want), "id=%u name=%s hex=%X big=%llu neg=%lld!",
                              uint32(a), name, uint32(b), (unsigned long long)c,
                              (long long)-int64(a >> 1));
    ASSERT_STREQ(want, got);
    ASSERT_EQ(ref, ret);
  }
}

}  // namespace
