// Base64: encodings equal coreutils' base64, the links' lenient decoding rules, exact out_len.
#include "platform/codec/sd_base64.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/python_ref.h"
#include "support/temp_dir.h"

namespace {

// Checks the encoder against files run through the shell's base64, then checks the decoder against
// a fixed table, and finally feeds the encoder's output back through the decoder. Buffers are
// prefilled with marker bytes, so a missing terminator or a write where none is due shows up.
// Random data comes from fixed seeds, so a failing length can be reproduced.
TEST(Base64, EncodingsEqualCoreutils) {
  std::mt19937 rng(3);
  lumeo_test::TempDir dir;
  std::vector<std::string> samples;
  for (int i = 0; i < 120; ++i) {
    const size_t len = i < 40 ? size_t(i) : rng() % 2000;
    std::string s(len, '\0');
    for (char &c : s) c = char(rng());
    samples.push_back(s);
    // Three digits keep the shell's sorted glob in the order of the samples: s002 comes before
    // s010. The comparison below pairs lines with samples by position alone.
    char name[32];
    snprintf(name, sizeof(name), "s%03d", i);
    dir.write(name, s);
  }
  std::string listing;
  ASSERT_TRUE(lumeo_test::run_shell(
      "cd '" + dir.path() + "' && for f in s*; do base64 -w0 \"$f\"; echo; done", &listing));
  std::istringstream lines(listing);
  for (const std::string &s : samples) {
    std::string want;
    std::getline(lines, want);
    // Four characters for each started group of three bytes, plus the terminator: 4 bytes need 4 *
    // 2 + 1 = 9.
    std::vector<char> out(4 * ((s.size() + 2) / 3) + 1, '\x7f');
    ASSERT_EQ(0, sd_base64_encode(reinterpret_cast<const uint8 *>(s.data()), int32(s.size()), out.data()));
    ASSERT_EQ(want, std::string(out.data())) << "length " << s.size();
  }
}

TEST(Base64, EncodeEdges) {
  char out[8] = "xxxxxxx";
  const uint8 a[] = {'A', 'B'};
  EXPECT_EQ(0, sd_base64_encode(a, 0, out));
  EXPECT_STREQ("", out);
  // A negative length counts as empty input: success, with just the terminator written.
  EXPECT_EQ(0, sd_base64_encode(a, -3, out));
  EXPECT_STREQ("", out);
  EXPECT_EQ(0, sd_base64_encode(a, 1, out));
  EXPECT_STREQ("QQ==", out);
  EXPECT_EQ(0, sd_base64_encode(a, 2, out));
  EXPECT_STREQ("QUI=", out);
  EXPECT_EQ(-1, sd_base64_encode(nullptr, 1, out));
  EXPECT_EQ(-1, sd_base64_encode(a, 1, nullptr));
}

struct DecodeCase {
  std::string text;
  int32 rc;
  // Compared only when rc is 0. It is a std::string because decoded bytes may include zeros.
  std::string bytes;
};

TEST(Base64, DecodeRules) {
  // Traced by hand: "QQ-_" has the six-bit values 16, 16, 0, 0, which pack into 41 00 00. "ab+/"
  // loses its "/", is padded to "ab+=" and gives 69 BF.
  const DecodeCase cases[] = {
      {"QQ==", 0, "A"},
      {"QQ", 0, "A"},                      // padding added
      {"QUI", 0, "AB"},
      {"QUJD", 0, "ABC"},
      {"QUJD/", 0, "ABC"},                 // one trailing "/" dropped
      {"QUJDRA/", 0, "ABCD"},
      {"", 0, ""},
      {"/", 0, ""},
      {"QQ==QUJD", 0, "A"},                // a padded group ends the output
      {"QQ-_", 0, std::string("A\0\0", 3)},  // outside the alphabet: 0
      {"\xffQQQ", 0, "\x01\x04\x10"},
      {"Q\nQ=", 0, std::string("\x40\x04", 2)},
      {"ab+/", 0, "i\xbf"},                 // even where the "/" was a real character
      {"ab+/ab+/", 0, "i\xbf\xbfi\xbf"},
      {std::string(1024, 'Q'), -1, ""},
      {std::string(2000, 'Q'), -1, ""},
  };
  for (const DecodeCase &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 12));
    std::vector<uint8> out(1024, 0xEE);
    int32 n = -7;
    EXPECT_EQ(c.rc, sd_base64_decode(c.text.c_str(), out.data(), &n));
    if (c.rc == 0) {
      EXPECT_EQ(c.bytes, std::string(out.begin(), out.begin() + n));
      EXPECT_EQ(0xEE, out[size_t(n)]);  // not terminated
    } else {
      EXPECT_EQ(0xEE, out[0]);
    }
  }
  uint8 out[4];
  EXPECT_EQ(-1, sd_base64_decode(nullptr, out, nullptr));
  // The length pointer is optional, while null text is refused.
  EXPECT_EQ(0, sd_base64_decode("QQ==", out, nullptr));
  EXPECT_EQ('A', out[0]);
}

// Round trip up to the longest text accepted (1020 characters once padded) into exact-size
// heap blocks.
TEST(Base64, RoundTripIntoExactBuffers) {
  std::mt19937 rng(5);
  // The last three lengths all encode to 1020 characters, with two, one and no padding characters.
  for (size_t len : {0u, 1u, 2u, 3u, 4u, 100u, 763u, 764u, 765u}) {
    // The extra byte keeps the vector non-empty at length 0, so data() is a real pointer.
    std::vector<uint8> data(len + 1);
    for (auto &b : data) b = uint8(rng());
    // A text ending in "/" would lose its last character to the links' rule.
    if (len > 0) data[len - 1] &= 0xFE;
    const size_t text_len = 4 * ((len + 2) / 3);
    auto text = std::make_unique<char[]>(text_len + 1);
    ASSERT_EQ(0, sd_base64_encode(data.data(), int32(len), text.get()));
    ASSERT_EQ(text_len, strlen(text.get()));
    auto out = std::make_unique<uint8[]>(len + 1);
    int32 n = -1;
    ASSERT_EQ(0, sd_base64_decode(text.get(), out.get(), &n));
    ASSERT_EQ(int32(len), n);
    EXPECT_EQ(0, memcmp(data.data(), out.get(), len));
  }
}

}  // namespace
