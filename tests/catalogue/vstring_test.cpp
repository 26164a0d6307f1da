// The owned string's invariant and the URL encoder, the encoder checked against python's
// unquote_to_bytes: its output is always terminated and made of whole characters and escapes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalogue/data/vstring.h"
#include "support/python_ref.h"

namespace {

// The length limit is inclusive: 8192 bytes are kept and 8193 give an empty string. The call
// returns 0 in every row, so a caller learns that a text was not taken from the length or the null
// data pointer, not from the result.
TEST(Vstring, ConstructFromCstrTable) {
  const std::string big(8193, 'b');
  struct Case {
    const char *text;
    uint32 length;
    uint32 kept;
  } cases[] = {
      {big.c_str(), 8192, 8192}, {big.c_str(), 8193, 0}, {nullptr, 5, 0}, {"abc", 0, 0}, {"abc", 2, 2},
  };
  for (const Case &c : cases) {
    vstring s{reinterpret_cast<char *>(1), 7};  // an earlier value is not freed
    ASSERT_EQ(vstring_construct_from_cstr(&s, c.text, c.length), 0);
    EXPECT_EQ(s.length, c.kept) << c.length;
    EXPECT_EQ(s.data == nullptr, c.kept == 0);
    if (c.kept != 0) {
      // The copy is read up to its terminator, so "abc" with length 2 must end after "ab" although
      // the source goes on.
      EXPECT_EQ(std::string(vstring_cstr(&s)), std::string(c.text, c.kept));
    }
    vstring_destruct(&s);
  }
}

// Each row starts from "old", which tells a refusal from an emptied string: a refused copy returns
// -1 and leaves "old" in place, while a null text with length 0 returns 0 and empties it.
TEST(Vstring, CopyFromCstrTable) {
  const std::string big(8193, 'b');
  struct Case {
    const char *what;
    const char *text;
    uint32 length;
    int32 result;
    const char *after;  // NULL: empty
  } cases[] = {
      {"8192 kept", big.c_str(), 8192, 0, nullptr},
      {"8193 refused", big.c_str(), 8193, -1, "old"},
      {"NULL text with a length", nullptr, 3, -1, "old"},
      {"text with length 0", "abc", 0, -1, "old"},
      {"NULL text with 0 empties", nullptr, 0, 0, nullptr},
      {"plain copy", "new", 3, 0, "new"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vstring s;
    vstring_construct_from_cstr(&s, "old", 3);
    EXPECT_EQ(vstring_copy_from_cstr(&s, c.text, c.length), c.result);
    // The 8192 row has no expected text either, so its length picks it out before the branch for
    // emptied strings.
    if (c.after == nullptr && c.length == 8192) {
      EXPECT_EQ(s.length, 8192u);
    } else if (c.after == nullptr) {
      EXPECT_EQ(vstring_cstr(&s), nullptr);
      EXPECT_EQ(s.length, 0u);
    } else {
      EXPECT_STREQ(vstring_cstr(&s), c.after);
    }
    vstring_destruct(&s);
  }
}

// Invalid strings are refused and never freed: the pointers here are not heap blocks, so a free
// would be caught by the sanitizers.
TEST(Vstring, InvalidStringsAreRefusedAndNeverFreed) {
  char text[] = "abc";
  // One string for each way to break the invariant: data with length 0, a length without data, and
  // a length above 8192.
  vstring broken[] = {{text, 0}, {nullptr, 3}, {text, 9000}};
  vstring good;
  vstring_construct_from_cstr(&good, "ok", 2);
  for (vstring &b : broken) {
    EXPECT_EQ(vstring_copy_from_cstr(&b, "x", 1), -1);
    EXPECT_EQ(vstring_copy(&b, &good), -1);
    // A broken source must leave the destination alone as well; "ok" is still there after the
    // loop.
    EXPECT_EQ(vstring_copy(&good, &b), -1);
    EXPECT_EQ(vstring_cstr(&b), nullptr);
  }
  EXPECT_EQ(vstring_copy(nullptr, &good), -1);
  EXPECT_EQ(vstring_copy(&good, nullptr), -1);
  EXPECT_EQ(vstring_cstr(nullptr), nullptr);
  EXPECT_STREQ(vstring_cstr(&good), "ok");
  vstring_destruct(&good);
}

TEST(Vstring, CopyKeepsItsSourceAndCopiesOntoItself) {
  vstring a, b;
  vstring_construct_from_cstr(&a, "source", 6);
  vstring_construct(&b);
  ASSERT_EQ(vstring_copy(&b, &a), 0);
  EXPECT_NE(a.data, b.data);
  vstring_destruct(&b);
  EXPECT_STREQ(vstring_cstr(&a), "source");
  // Copying a string onto itself must not release the old buffer before its bytes have been read.
  ASSERT_EQ(vstring_copy(&a, &a), 0);
  EXPECT_STREQ(vstring_cstr(&a), "source");
  vstring_destruct(&a);
}

// The result counts the escapes the encoder adds, not those already in the text: in "a b%41%g" the
// space becomes %20, %41 is left alone and the % before g becomes %25, which makes 2.
TEST(UrlEncode, TheFourSteps) {
  struct Case {
    const char *text;
    const char *out;
    int32 escapes;
  } cases[] = {
      {"a b%41%g", "a%20b%41%25g", 2},
      {"$&'()*+,-./:;=?@_!", "$&'()*+,-./:;=?@_!", 0},
      {"\"#<>[\\]^`{|}~", "%22%23%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7E", 13},
      {"\x01\x1f\x7f", "%01%1F%7F", 3},
      {"中", "%E4%B8%AD", 3},
      {"%", "%25", 1},
      {"%4", "%254", 1},
      {"%4g%ff", "%254g%ff", 1},
      {"", "", 0},
  };
  for (const Case &c : cases) {
    char out[128];
    EXPECT_EQ(ui_url_object_encode(c.text, out, sizeof out), c.escapes) << c.text;
    EXPECT_STREQ(out, c.out) << c.text;
  }
}

TEST(UrlEncode, ArgumentsAndShortBuffers) {
  char out[16];
  EXPECT_EQ(ui_url_object_encode(nullptr, out, 16), -1);
  EXPECT_EQ(ui_url_object_encode("a", nullptr, 16), -1);
  // A buffer smaller than the text itself is refused. From the text's length upward the output is
  // cut short instead, so "abc" in 3 bytes gives "ab".
  EXPECT_EQ(ui_url_object_encode("abcdef", out, 5), -1);
  // Exact and one-short buffers: terminated, whole characters and escapes only.
  struct Case {
    const char *text;
    int32 size;
    const char *out;
    int32 escapes;
  } cases[] = {
      {"abc", 3, "ab", 0},      {"abc", 4, "abc", 0},     {"a b", 3, "a", 0},  {"a b", 5, "a%20", 1},
      {"a b", 6, "a%20b", 1},   {"ab ", 5, "ab", 0},      {"a%41", 4, "a", 0}, {"a%41", 5, "a%41", 0},
      {"  ", 2, "", 0},         {"  ", 4, "%20", 1},      {"", 0, "", 0},
  };
  for (const Case &c : cases) {
    char buf[16];
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(ui_url_object_encode(c.text, buf, c.size), c.escapes) << c.text << " " << c.size;
    // With size 0 there is no room even for a terminator, so buf holds no string to compare and
    // only the fill byte is checked.
    if (c.size > 0) {
      EXPECT_STREQ(buf, c.out) << c.text << " " << c.size;
    }
    EXPECT_EQ(buf[c.size], 'Z') << "wrote past out_size";
  }
}

// What the encoder wrote for texts without "%" decodes to a prefix of the text.
TEST(UrlEncode, DecodesToAPrefixOfTheText) {
  const std::string texts[] = {"plain", "with space", "中文 and <tags>", "a\"b#c|d~", std::string("\x01\x7f\xff", 3)};
  std::string input;
  for (const std::string &t : texts) {
    // The range starts at the text's length, below which the encoder refuses, and ends where every
    // byte could be an escape with the terminator after it: 3 to 10 for the three-byte text.
    for (int32 size = int32(t.size()); size <= int32(t.size() * 3 + 1); ++size) {
      std::string out(size_t(size) + 1, '\0');
      ui_url_object_encode(t.c_str(), out.data(), size);
      out.resize(std::strlen(out.c_str()));
      uint8_t const *raw = reinterpret_cast<const uint8_t *>(t.data());
      // Hex keeps spaces and control bytes out of the line format. An output cut to nothing leaves
      // the second field empty, which decodes to an empty prefix and passes.
      input += lumeo_test::to_hex(raw, t.size()) + " " +
               lumeo_test::to_hex(reinterpret_cast<const uint8_t *>(out.data()), out.size()) + "\n";
    }
  }
  const std::string script =
      "import sys\n"
      "from urllib.parse import unquote_to_bytes\n"
      "bad = 0\n"
      "for line in sys.stdin:\n"
      "    t, o = line.split(' ')\n"
      "    t = bytes.fromhex(t); o = bytes.fromhex(o.strip())\n"
      "    if not t.startswith(unquote_to_bytes(o)): bad += 1\n"
      "print(bad)\n";
  std::string printed;
  ASSERT_TRUE(lumeo_test::run_python(script, input, &printed));
  EXPECT_EQ(printed, "0\n");
}

}  // namespace
