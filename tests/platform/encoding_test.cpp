// Text encodings against python's codecs (every two-byte code, every BMP value) and glibc's iconv
// (the encoding guess), the string family's room rules, and hostile input on exact-size blocks.
#include "platform/text/sd_encoding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/text/cjk_tables.h"
#include "support/temp_dir.h"

namespace {

// Marks an entry python has no answer for. It lies above every 16-bit value, so it can never equal
// a real character, a two-byte code or the 0xFFFF that a UCS-2 conversion may give.
constexpr uint32 kNone = 0xFFFFFFFF;

// Reference tables made by python at suite set-up: decode of every two-byte code, two-byte encode
// of every BMP value, and the UTF-8 bytes of every BMP value (length << 24 | bytes).
struct Reference {
  // Each vector holds 65536 entries and is indexed directly by code or by Unicode value. When the
  // tables could not be made all five are empty, which is why tests assert on utf8.empty() before
  // they index anything.
  std::vector<uint32> gbk_dec, big5_dec, gbk_enc, big5_enc, utf8;
};

// array.tofile writes raw four-byte integers in host order, so the C++ side can copy them straight
// into uint32 vectors. A byte pair that decodes to two characters (a single byte followed by
// ASCII, say) is left at NONE because only len(s) == 1 counts. Two zero bytes are appended to each
// UTF-8 string so that b[1] and b[2] exist for short ones: U+00E9 is stored as 0x02C3A900.
const char kReferenceScript[] = R"PY(
import array, sys
NONE = 0xFFFFFFFF
def dec(codec):
    a = array.array('I', [NONE] * 65536)
    for c in range(0x8100, 0x10000):
        try:
            s = bytes([c >> 8, c & 255]).decode(codec)
        except UnicodeDecodeError:
            continue
        if len(s) == 1:
            a[c] = ord(s)
    return a
def enc(codec):
    a = array.array('I', [NONE] * 65536)
    for u in range(0x80, 0x10000):
        if 0xD800 <= u <= 0xDFFF:
            continue
        try:
            b = chr(u).encode(codec)
        except UnicodeEncodeError:
            continue
        if len(b) == 2:
            a[u] = b[0] << 8 | b[1]
    return a
utf = array.array('I', [0] * 65536)
for u in range(0x10000):
    if 0xD800 <= u <= 0xDFFF:
        continue
    b = chr(u).encode('utf-8') + b'\0\0'
    n = len(chr(u).encode('utf-8'))
    utf[u] = n << 24 | b[0] << 16 | b[1] << 8 | b[2]
with open(sys.argv[1], 'wb') as f:
    for a in (dec('gbk'), dec('big5'), enc('gbk'), enc('big5'), utf):
        a.tofile(f)
)PY";

// The lambda runs once per process and its result is kept, including a null one, so a failed
// python run is not repeated. The tables are deliberately reachable until exit and never freed.
const Reference &reference() {
  static Reference *ref = [] {
    lumeo_test::TempDir dir;
    std::string script = dir.write("ref.py", kReferenceScript);
    std::string out = dir.file("ref.bin");
    std::string cmd = "python3 " + script + " " + out;
    if (std::system(cmd.c_str()) != 0) return static_cast<Reference *>(nullptr);
    std::string bytes = lumeo_test::read_file(out);
    // Five tables of 65536 four-byte values make 1310720 bytes. The exact match keeps the copies
    // below inside the string and turns a truncated file into a failure.
    if (bytes.size() != 5 * 65536 * 4) return static_cast<Reference *>(nullptr);
    auto *r = new Reference;
    // This order must be the order in which the script writes its arrays; nothing in the file
    // labels them, so a swap would go unnoticed here.
    std::vector<uint32> *parts[] = {&r->gbk_dec, &r->big5_dec, &r->gbk_enc, &r->big5_enc, &r->utf8};
    for (int k = 0; k < 5; ++k) {
      parts[k]->resize(65536);
      std::memcpy(parts[k]->data(), bytes.data() + size_t(k) * 65536 * 4, 65536 * 4);
    }
    return r;
  }();
  // This stands outside the lambda so that each test asking for the tables records the failure,
  // not just the first. ADD_FAILURE does not return from the caller, hence the empty object handed
  // back below.
  if (ref == nullptr) ADD_FAILURE() << "python3 reference tables could not be made";
  static Reference empty;
  return ref ? *ref : empty;
}

// Unpacks the length from the top byte, then takes the text bytes from high to low. U+4E00 is
// stored as 0x03E4B880 and gives E4, B8, 80 with shifts of 16, 8 and 0. Surrogates have length 0
// and give an empty string. The value must be below 65536, so kNone must be ruled out before the
// call.
std::string utf8_of(uint32 u) {
  uint32 v = reference().utf8[u];
  std::string s;
  for (uint32 k = 0; k < (v >> 24); ++k) s += char(v >> (16 - 8 * k) & 0xFF);
  return s;
}

std::string pair_of(uint32 code) { return std::string{char(code >> 8), char(code & 0xFF)}; }

// Collects the first few mismatches of an exhaustive loop.
struct Mismatches {
  std::vector<std::string> seen;
  // Goes on counting after the list of texts is full, so the report shows the true extent of a
  // failure.
  size_t count = 0;
  void add(const char *what, uint32 value) {
    // The value is printed in decimal: a mismatch at code 0xD7FA reads as 55290. The cap keeps a
    // broken table from producing thousands of strings.
    if (++count <= 8) seen.push_back(std::string(what) + " at " + std::to_string(value));
  }
  std::string text() const {
    std::string s = std::to_string(count) + " mismatches:";
    for (auto &m : seen) s += " [" + m + "]";
    return s;
  }
};

// An exact-size heap copy, so ASan sees any read past the terminator.
struct Exact {
  std::unique_ptr<uint8[]> bytes;
  uint32 len;
  // The size comes from the string, not from a search for a NUL, so embedded NULs are copied and
  // counted. An empty string still gets a one-byte block holding the terminator.
  explicit Exact(const std::string &s) : bytes(new uint8[s.size() + 1]), len(uint32(s.size())) {
    std::memcpy(bytes.get(), s.data(), s.size());
    bytes[s.size()] = 0;
  }
  const uint8 *get() const { return bytes.get(); }
};

// Everything the exhaustive loops need to know about one character set, so that GBK and BIG5 go
// through the same checks. The function types must match exactly, since the calls go through plain
// pointers.
struct Set {
  const char *name;
  int32 (*index)(uint32);
  int32 (*value)(int32);
  int32 (*is_char)(uint32);
  int32 (*to_utf8)(const uint8 *, uint8 *);
  int32 (*from_utf8)(const uint8 *, uint8 *);
  const uint16 *table;
  // Pointers to members, not to vectors: kSets is built at program start, and this way it can name
  // its reference tables without running python. A test picks the vector with ref.*(set.dec).
  std::vector<uint32> Reference::*dec;
  std::vector<uint32> Reference::*enc;
  std::vector<uint32> blanks;  // codes python decodes that the table leaves without a character
  std::vector<uint32> holes;   // codes with an index that python does not decode
};

// Finds the BIG5 index of a Unicode value by converting its UTF-8 form to a code first, and gives
// -1 when there is no code. The temporary string lives to the end of the full expression, so its
// c_str() stays valid during the call.
int32 big5_index_u(uint32 u) {
  uint8 code[2];
  if (sd_utf8_2_big5_char(reinterpret_cast<const uint8 *>(utf8_of(u).c_str()), code) != 0) return -1;
  return sd_get_big5_char_index(uint32(code[0]) << 8 | code[1]);
}

// Entries are filled by position and must follow the field order of Set. GBK has no blanks, only
// five holes; BIG5 has seven blanks and two holes.
const Set kSets[] = {
    {"GBK", sd_get_gbk_char_index, sd_get_gbk_char_value, is_gbk_char, sd_gbk_2_utf8_char,
     sd_utf8_2_gbk_char, gbk_unicode_charset, &Reference::gbk_dec, &Reference::gbk_enc, {},
     {0xD7FA, 0xD7FB, 0xD7FC, 0xD7FD, 0xD7FE}},
    {"BIG5", sd_get_big5_char_index, sd_get_big5_char_value, is_big5_char, sd_big5_2_utf8_char,
     sd_utf8_2_big5_char, big5_unicode_charset, &Reference::big5_dec, &Reference::big5_enc,
     {0xA15A, 0xA1C3, 0xA1C5, 0xA1FE, 0xA240, 0xA2CC, 0xA2CE},
     {0xC7FD, 0xC7FE}},
};

bool contains(const std::vector<uint32> &v, uint32 x) {
  for (uint32 y : v)
    if (y == x) return true;
  return false;
}

TEST(EncodingTest, EveryTwoByteCodeAgreesWithPython) {
  const Reference &ref = reference();
  // An ASSERT, because the loops below index the vectors without a bounds check and would read
  // outside empty ones.
  ASSERT_FALSE(ref.utf8.empty());
  for (const Set &set : kSets) {
    SCOPED_TRACE(set.name);
    const std::vector<uint32> &dec = ref.*(set.dec);
    Mismatches bad;
    // The counter is wider than 16 bits on purpose; a uint16 could never exceed 0xFFFF and the
    // loop would not end.
    for (uint32 code = 0; code <= 0xFFFF; ++code) {
      int32 index = set.index(code);
      uint32 py = dec[code];
      // Blanks and holes both have an index but no character. BIG5 0xA15A is a blank: python
      // decodes it, while our table has index 26 with no character. 0xC7FD is a hole: it has an
      // index, yet python refuses it. Both must fail in the conversion to UTF-8.
      bool blank = contains(set.blanks, code), hole = contains(set.holes, code);
      bool has_char = py != kNone && !blank;
      if ((py != kNone || hole) != (index >= 0)) bad.add("index", code);
      if (set.is_char(code) != (index >= 0 ? 1 : 0)) bad.add("is_char", code);
      if (index >= 0) {
        // Going from index back to code must return the starting code. As this is checked for each
        // code that has an index, it also shows that no two codes share one.
        if (uint32(set.value(index)) != code) bad.add("value", code);
        uint32 stored = set.table[index];
        if (stored != (has_char ? py : CJK_NO_CHAR)) bad.add("table", code);
      }
      uint8 in[2] = {uint8(code >> 8), uint8(code)};
      uint8 out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
      int32 n = set.to_utf8(in, out);
      if (!has_char) {
        if (n != -1) bad.add("to_utf8 refused", code);
        continue;
      }
      std::string want = utf8_of(py);
      if (n != int32(want.size()) || std::memcmp(out, want.data(), want.size()) != 0) {
        bad.add("to_utf8", code);
        // The way back is skipped after a wrong result, since it would start from wrong bytes and
        // report the same fault twice.
        continue;
      }
      uint8 back[2] = {0, 0};
      // The way back must give this very code, not merely one for the same character. Two codes
      // holding one character would therefore fail here, as the same UTF-8 bytes can lead back to
      // only one of them.
      if (set.from_utf8(out, back) != 0 || back[0] != in[0] || back[1] != in[1]) bad.add("back", code);
    }
    EXPECT_EQ(0u, bad.count) << bad.text();
  }
}

TEST(EncodingTest, GbkToUcs2AgreesWithPython) {
  const Reference &ref = reference();
  ASSERT_FALSE(ref.utf8.empty());
  Mismatches bad;
  for (uint32 code = 0; code <= 0xFFFF; ++code) {
    uint8 in[2] = {uint8(code >> 8), uint8(code)};
    // A start value that differs from 0xFFFF, so that a hole reported as success without the unit
    // being written is caught.
    uint16 unit = 0x1234;
    int32 ret = sd_gbk_2_unicode_char(in, &unit);
    if (ref.gbk_dec[code] != kNone) {
      if (ret != 0 || unit != ref.gbk_dec[code]) bad.add("ucs2", code);
    } else if (code >= 0xD7FA && code <= 0xD7FE) {
      // Here the conversion to UCS-2 differs from the one to UTF-8: a hole succeeds and yields
      // 0xFFFF, where sd_gbk_2_utf8_char returns -1 for the same code.
      if (ret != 0 || unit != 0xFFFF) bad.add("hole", code);
    } else if (ret != -1) {
      bad.add("refused", code);
    }
  }
  EXPECT_EQ(0u, bad.count) << bad.text();
}

TEST(EncodingTest, EveryValueAgreesWithPythonEncoders) {
  const Reference &ref = reference();
  ASSERT_FALSE(ref.utf8.empty());
  for (const Set &set : kSets) {
    SCOPED_TRACE(set.name);
    const std::vector<uint32> &enc = ref.*(set.enc);
    const std::vector<uint32> &dec = ref.*(set.dec);
    Mismatches bad;
    // Starts after ASCII, which has no two-byte codes, and ends at 0xFFE5, the highest value
    // sd_unicode_to_uft8 is expected to encode.
    for (uint32 u = 0x80; u <= 0xFFE5; ++u) {
      // Surrogates have no UTF-8 form in the reference, so utf8_of would give an empty string.
      if (u >= 0xD800 && u <= 0xDFFF) continue;
      std::string text = utf8_of(u);
      uint8 code[2] = {0, 0};
      int32 ret = set.from_utf8(reinterpret_cast<const uint8 *>(text.c_str()), code);
      uint32 ours = uint32(code[0]) << 8 | code[1];
      // A code we produce must decode in python to the value we began with. A refusal is not
      // judged here; the next check decides whether it was allowed.
      if (ret == 0 && dec[ours] != u) bad.add("not python's character", u);
      // Where python's code holds a character in our table, we give the same code.
      bool python_code_kept = enc[u] != kNone && set.index(enc[u]) >= 0 && !contains(set.blanks, enc[u]);
      if (python_code_kept && (ret != 0 || ours != enc[u])) bad.add("encoder", u);
    }
    EXPECT_EQ(0u, bad.count) << bad.text();
  }
  // The direct GBK lookup agrees with the conversion; the table's no-character mark has no code.
  for (uint32 u : {0x3000u, 0xFF5Eu, 0xF92Cu, 0x554Au, 0x4E02u}) {
    uint8 code[2];
    ASSERT_EQ(0, sd_utf8_2_gbk_char(reinterpret_cast<const uint8 *>(utf8_of(u).c_str()), code));
    // Two routes to one index: through the UTF-8 conversion and the code on the left, straight
    // from the Unicode value on the right.
    EXPECT_EQ(sd_get_gbk_char_index(uint32(code[0]) << 8 | code[1]), sd_get_gbk_unicode_char_index(u));
  }
  // U+3000 is GBK 0xA1A1. The 32 lead bytes 0x81 to 0xA0 come before it with 190 codes each, and
  // 32 * 190 = 6080.
  EXPECT_EQ(6080, sd_get_gbk_unicode_char_index(0x3000));
  EXPECT_EQ(6090, sd_get_gbk_unicode_char_index(0xFF5E));
  EXPECT_EQ(21775, sd_get_gbk_unicode_char_index(0xF92C));
  EXPECT_EQ(0, big5_index_u(0x3000));
  EXPECT_EQ(-1, sd_get_gbk_unicode_char_index(0x41));
  // Holes yield 0xFFFF in UCS-2, so a lookup of that value must not land on one of them and report
  // its index.
  EXPECT_EQ(-1, sd_get_gbk_unicode_char_index(0xFFFF));
}

TEST(EncodingTest, EdgeCodes) {
  struct Case {
    const char *set;
    uint32 code;
    int32 index;    // -1: not a code of the set
    int32 unicode;  // -1: no character
  };
  // The indexes follow from the row sizes. From GBK 0xB0A1 to 0xD7FA is 39 rows of 190 codes plus
  // 89 codes, so 7620 + 7410 + 89 = 15119. A BIG5 row has 157 codes, 63 with second bytes 0x40 to
  // 0x7E and 94 from 0xA1 on: 0xA3BF is 2 * 157 + 63 + 30 = 407, and 0xA4A1 is 408 + 63 = 471.
  // Second bytes between those ranges, as in 0xA180, have no index.
  const Case cases[] = {
      {"GBK", 0xB0A1, 7620, 0x554A}, {"GBK", 0x8140, 0, 0x4E02},  {"GBK", 0xFE4F, 21795, 0xFA29},
      {"GBK", 0xFE50, -1, -1},       {"GBK", 0xA140, -1, -1},     {"GBK", 0xAFA1, -1, -1},
      {"GBK", 0xD7FA, 15119, -1},    {"GBK", 0xD7FE, 15123, -1},  {"GBK", 0xA1A1, 6080, 0x3000},
      {"GBK", 0x817F, -1, -1},       {"GBK", 0xA9F0, -1, -1},     {"GBK", 0x8100, -1, -1},
      {"BIG5", 0xA440, 408, 0x4E00}, {"BIG5", 0xA4A1, 471, 0x4E11}, {"BIG5", 0xA3C0, -1, -1},
      {"BIG5", 0xC840, -1, -1},      {"BIG5", 0xC8A1, -1, -1},    {"BIG5", 0xA140, 0, 0x3000},
      {"BIG5", 0xF9D5, 13711, 0x9F98}, {"BIG5", 0xA15A, 26, -1},  {"BIG5", 0xA3BF, 407, 0x02CB},
      {"BIG5", 0xA180, -1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.set) + " " + std::to_string(c.code));
    bool gbk = c.set[0] == 'G';
    EXPECT_EQ(c.index, gbk ? sd_get_gbk_char_index(c.code) : sd_get_big5_char_index(c.code));
    EXPECT_EQ(c.index >= 0 ? 1 : 0, gbk ? is_gbk_char(c.code) : is_big5_char(c.code));
    if (c.index >= 0) {
      EXPECT_EQ(int32(c.code), gbk ? sd_get_gbk_char_value(c.index) : sd_get_big5_char_value(c.index));
    }
    uint8 in[2] = {uint8(c.code >> 8), uint8(c.code)}, out[4];
    int32 n = gbk ? sd_gbk_2_utf8_char(in, out) : sd_big5_2_utf8_char(in, out);
    if (c.unicode < 0) {
      EXPECT_EQ(-1, n);
    } else {
      // Must stop the test on failure, because out is uninitialised and the decoder below would
      // read it.
      ASSERT_GT(n, 0);
      EXPECT_EQ(c.unicode, sd_uft8_to_unicode(out));
    }
  }
  // 21796 and 13712 are one past the last indexes, those of GBK 0xFE4F and BIG5 0xF9D5. An index
  // out of range gives 0xFFFF here, not -1.
  EXPECT_EQ(0xFFFF, sd_get_gbk_char_value(21796));
  EXPECT_EQ(0xFFFF, sd_get_gbk_char_value(-1));
  EXPECT_EQ(0xFFFF, sd_get_big5_char_value(13712));
  // BIG5 to GBK through Unicode: 0xA440 is U+4E00, GBK 0xD2BB.
  uint8 big5[2] = {0xA4, 0x40}, gbk[2];
  // Success is the number of bytes written, unlike sd_utf8_2_gbk_char, which returns 0.
  EXPECT_EQ(2, sd_big5_2_gbk_char(big5, gbk));
  EXPECT_EQ(0xD2, gbk[0]);
  EXPECT_EQ(0xBB, gbk[1]);
}

TEST(EncodingTest, GbkClasses) {
  // The pairs sit on the borders between classes, with 255 for a code in none. Some borders are
  // not where the second byte alone suggests: 0xB0A0 is class 0 while 0xB040 is class 2, and
  // 0xA8A0 is class 3 while 0xA896 has no class.
  const std::pair<uint32, int32> cases[] = {
      {0xB0A1, 0},   {0xF7FE, 0},   {0xB0A0, 0},   {0xB040, 2},   {0x8140, 1},   {0xA0FE, 1},
      {0x81FF, 255}, {0x8130, 255}, {0xA1A1, 3},   {0xA9EF, 3},   {0xA8A0, 3},   {0xA840, 4},
      {0xA895, 4},   {0xA896, 255}, {0xA9F0, 255}, {0xAA40, 2},   {0xFE4F, 2},   {0xFEA1, 255},
      {0xFF40, 255}, {0x0041, 255}, {0xF8A1, 255},
  };
  for (auto [code, type] : cases) EXPECT_EQ(type, sd_get_gbk_type(code)) << std::hex << code;
}

TEST(EncodingTest, BinarySearchStepsOverHoles) {
  constexpr uint16 H = 0xFFFF;
  struct Case {
    std::vector<uint16> table;
    uint16 key;
    // Both bounds are inclusive, and want is the position in the whole table, not relative to
    // first. Key 20 sits at position 8, so the range 0 to 7 must miss it.
    int32 first, last, want;
  };
  // Ascending once the holes are left out. The double hole before 15 matters: a search starting at
  // 5 meets two holes before it reaches the key at 7. Further cases cover a range that is a single
  // hole, a reversed range, tables of holes only, and the hole mark used as key, which must not be
  // found.
  const std::vector<uint16> t = {1, 3, H, 7, 9, H, H, 15, 20};
  const Case cases[] = {
      {t, 1, 0, 8, 0},   {t, 3, 0, 8, 1},   {t, 7, 0, 8, 3},    {t, 9, 0, 8, 4},
      {t, 15, 0, 8, 7},  {t, 20, 0, 8, 8},  {t, 5, 0, 8, -1},   {t, 0, 0, 8, -1},
      {t, 21, 0, 8, -1}, {t, H, 0, 8, -1},  {t, 1, 1, 8, -1},   {t, 20, 0, 7, -1},
      {t, 15, 5, 7, 7},  {t, 9, 2, 2, -1},  {t, 9, 4, 3, -1},
      {{H, 2, 4}, 2, 0, 2, 1}, {{2, 4, H}, 4, 0, 2, 1}, {{H, H, H}, 4, 0, 2, -1},
      {{H, H, H, H, H, 8}, 8, 0, 5, 5}, {{1, H, H, H, H, H}, 1, 0, 5, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.want, sd_binary_search_partial(c.table.data(), c.key, c.first, c.last))
        << "key " << c.key << " in [" << c.first << ", " << c.last << "]";
  }
  EXPECT_EQ(-1, sd_binary_search_partial(nullptr, 1, 0, 3));
}

// One member of the string family and how to make random valid input and its expected output.
enum class Enc { GBK, BIG5, UTF8, UCS2 };
struct Member {
  const char *name;
  // Takes source, source length, target and an in/out length. The length is the room on the way in
  // and the units written on the way out; a null target only measures. The result is the count of
  // two-byte characters or -1. The target is void because one member writes 16-bit units.
  int32 (*fn)(const uint8 *, uint32, void *, uint32 *);
  Enc from, to;
};

const Member kFamily[] = {
    {"gbk_2_utf8", sd_gbk_2_utf8_str, Enc::GBK, Enc::UTF8},
    {"gbk_2_unicode", sd_gbk_2_unicode_str, Enc::GBK, Enc::UCS2},
    {"utf8_2_gbk", sd_utf8_2_gbk_str, Enc::UTF8, Enc::GBK},
    {"big5_2_utf8", sd_big5_2_utf8_str, Enc::BIG5, Enc::UTF8},
    {"utf8_2_big5", sd_utf8_2_big5_str, Enc::UTF8, Enc::BIG5},
    {"big5_2_gbk", sd_big5_2_gbk_str, Enc::BIG5, Enc::GBK},
};

struct Sample {
  std::string src;
  std::vector<uint16> want;  // expected output units (bytes for byte targets)
  // Counts only characters outside ASCII, as the functions themselves do: a sample of plain
  // letters expects a result of 0.
  int32 chars = 0;
};

// Random text mixing ASCII and characters that both sides of the member can hold.
Sample random_sample(const Member &m, std::mt19937 &rng) {
  const Reference &ref = reference();
  bool needs_gbk = m.from == Enc::GBK || m.to == Enc::GBK;
  bool needs_big5 = m.from == Enc::BIG5 || m.to == Enc::BIG5;
  // Encodes one character for either side of the member. The index is used unchecked, so the value
  // must already be known to exist in the set; the drawing loop below sees to that.
  auto code_in = [&](Enc e, uint32 u) -> std::string {
    if (e == Enc::UTF8) return utf8_of(u);
    int32 idx = e == Enc::GBK ? sd_get_gbk_unicode_char_index(u) : big5_index_u(u);
    int32 code = e == Enc::GBK ? sd_get_gbk_char_value(idx) : sd_get_big5_char_value(idx);
    return pair_of(uint32(code));
  };
  Sample s;
  // A length of 0 is possible and exercises the empty source.
  int32 n = int32(rng() % 24);
  for (int32 k = 0; k < n; ++k) {
    if (rng() % 3 == 0) {
      // Draws 1 to 0x7F. A NUL would end the text early, and the family rejects a source whose
      // length differs from its text.
      char c = char(1 + rng() % 0x7F);
      s.src += c;
      s.want.push_back(uint16(uint8(c)));
      continue;
    }
    uint32 u;
    // Draws again until a code has a character that the sets involved can all hold.
    for (;;) {
      uint32 code = 0x8140 + rng() % (0xFEFF - 0x8140);
      // A member with only BIG5 on its legacy side draws from BIG5, one with only GBK from GBK.
      // The BIG5 to GBK member tosses a coin for each draw, so characters are taken from both
      // tables.
      u = needs_big5 && (!needs_gbk || rng() % 2) ? ref.big5_dec[code] : ref.gbk_dec[code];
      if (u == kNone || u > 0xFFE5) continue;
      // Asks our own tables, not python's, so blanks and holes are dropped as well as characters
      // missing from the other set.
      if (needs_gbk && sd_get_gbk_unicode_char_index(u) < 0) continue;
      if (needs_big5 && big5_index_u(u) < 0) continue;
      break;
    }
    s.src += code_in(m.from, u);
    if (m.to == Enc::UCS2) {
      s.want.push_back(uint16(u));
    } else {
      for (char c : code_in(m.to, u)) s.want.push_back(uint16(uint8(c)));
    }
    ++s.chars;
  }
  return s;
}

std::vector<uint16> units_of(const std::vector<uint8> &buf, uint32 n, bool wide) {
  std::vector<uint16> v;
  for (uint32 k = 0; k < n; ++k) {
    uint16 x;
    // Copied with memcpy because the buffer is made of bytes and need not be read as uint16
    // directly. The buffer must hold n whole units.
    if (wide) std::memcpy(&x, buf.data() + 2 * k, 2);
    else x = buf[k];
    v.push_back(x);
  }
  return v;
}

TEST(EncodingTest, StringFamilyRoomRules) {
  ASSERT_FALSE(reference().utf8.empty());
  // A fixed seed makes every run draw the same samples, so a failure can be repeated.
  std::mt19937 rng(4117);
  for (const Member &m : kFamily) {
    SCOPED_TRACE(m.name);
    const bool wide = m.to == Enc::UCS2;
    const uint32 unit = wide ? 2 : 1;
    for (int round = 0; round < 300; ++round) {
      Sample s = random_sample(m, rng);
      Exact src(s.src);
      // A junk value that no sample can measure to, so a call that leaves the length untouched
      // fails the size check.
      uint32 measured = 0xDEAD;
      ASSERT_EQ(s.chars, m.fn(src.get(), src.len, nullptr, &measured));
      ASSERT_EQ(s.want.size(), measured);

      // Measured + 1 succeeds and leaves a cleared unit; an exact fit fails.
      std::vector<uint8> buf((measured + 1) * unit, 0xAA);
      // The room must include the closing zero unit, but the length reported leaves it out. For
      // "a" and one Chinese character going to UTF-8, measured is 4: room for 5 succeeds and
      // reports 4, while room for 4 fails. The 0xAA fill shows that the zero was really written.
      uint32 cap = measured + 1;
      ASSERT_EQ(s.chars, m.fn(src.get(), src.len, buf.data(), &cap));
      ASSERT_EQ(measured, cap);
      EXPECT_EQ(s.want, units_of(buf, measured, wide));
      EXPECT_EQ(0, units_of(buf, measured + 1, wide)[measured]);
      cap = measured;
      EXPECT_EQ(-1, m.fn(src.get(), src.len, buf.data(), &cap));

      // A source length other than the text's own fails at once.
      uint32 any = 64;
      EXPECT_EQ(-1, m.fn(src.get(), src.len + 1, nullptr, &any));
      // The length is unsigned, so taking one from 0 would wrap to a huge value.
      if (src.len > 0) {
        EXPECT_EQ(-1, m.fn(src.get(), src.len - 1, nullptr, &any));
      }
    }
  }
}

TEST(EncodingTest, WrappersReportStatusAndClearLength) {
  // 0xB0A1 <-> U+554A (E5 95 8A) both ways, then a user-defined code that cannot convert.
  uint8 out[8];
  uint32 len = sizeof out;
  // The wrappers return 0 for success where the string family returns a count. The comparisons
  // that follow take one byte more than the text, so the terminator is checked too.
  EXPECT_EQ(0, sd_gbk_2_utf8(reinterpret_cast<const uint8 *>("\xB0\xA1"), 2, out, &len));
  EXPECT_EQ(3u, len);
  EXPECT_EQ(0, std::memcmp(out, "\xE5\x95\x8A", 4));
  len = sizeof out;
  EXPECT_EQ(0, sd_utf8_2_gbk(reinterpret_cast<const uint8 *>("\xE5\x95\x8A"), 3, out, &len));
  EXPECT_EQ(2u, len);
  EXPECT_EQ(0, std::memcmp(out, "\xB0\xA1", 3));
  len = sizeof out;
  EXPECT_EQ(0, sd_utf8_2_big5(reinterpret_cast<const uint8 *>("\xE4\xB8\x80"), 3, out, &len));
  EXPECT_EQ(0, std::memcmp(out, "\xA4\x40", 3));
  len = sizeof out;
  EXPECT_EQ(0, sd_big5_2_utf8(reinterpret_cast<const uint8 *>("\xA4\x40"), 2, out, &len));
  EXPECT_EQ(0, std::memcmp(out, "\xE4\xB8\x80", 4));
  uint16 wide[4];
  len = 4;
  // The hole 0xD7FA does not stop this conversion: it becomes 0xFFFF and counts as a unit, which
  // gives two units from three bytes.
  EXPECT_EQ(0, sd_gbk_2_unicode(reinterpret_cast<const uint8 *>("a\xD7\xFA"), 3, wide, &len));
  EXPECT_EQ(2u, len);
  EXPECT_EQ(0xFFFF, wide[1]);

  int32 (*wrappers[])(const uint8 *, uint32, void *, uint32 *) = {sd_gbk_2_utf8, sd_utf8_2_gbk,
                                                                  sd_utf8_2_big5, sd_big5_2_utf8,
                                                                  sd_gbk_2_unicode};
  // U+8FD9 is not in BIG5.
  const char *bad[] = {"a\xA1\x40z", "\xE5\x95", "\xE8\xBF\x99", "\xC8\x40", "\xA1\x40"};
  // Each wrapper is paired by position with input it must refuse: a code outside GBK, a cut UTF-8
  // sequence, a character missing from BIG5, a code outside BIG5, and again one outside GBK.
  for (int k = 0; k < 5; ++k) {
    uint8 buf[16];
    // Eight units fit every wrapper, since the UCS-2 one needs two bytes for each and the buffer
    // has 16.
    len = 8;
    EXPECT_EQ(-1, wrappers[k](reinterpret_cast<const uint8 *>(bad[k]), uint32(std::strlen(bad[k])), buf, &len)) << k;
    // A failed call sets the length to 0, so a caller that ignores the status finds no leftover
    // size.
    EXPECT_EQ(0u, len) << k;
  }
}

TEST(EncodingTest, Utf8AndUcs2AgreeWithPython) {
  const Reference &ref = reference();
  ASSERT_FALSE(ref.utf8.empty());
  Mismatches bad;
  for (uint32 u = 1; u <= 0xFFFF; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    uint8 out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    int32 n = sd_unicode_to_uft8(u, out);
    if (u > 0xFFE5) {
      if (n != -1) bad.add("above 0xFFE5", u);
      continue;
    }
    std::string want = utf8_of(u);
    if (n != int32(want.size()) || std::memcmp(out, want.data(), want.size()) != 0) bad.add("encode", u);
    // Results of one or two bytes are followed by a zero. A three-byte result promises nothing
    // about the fourth byte.
    if (n < 3 && out[n] != 0) bad.add("terminator", u);
    if (sd_uft8_to_unicode(out) != int32(u)) bad.add("decode", u);
  }
  EXPECT_EQ(0u, bad.count) << bad.text();

  std::mt19937 rng(1117);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint16> units;
    std::string text;
    int32 n = int32(rng() % 40);
    for (int32 k = 0; k < n; ++k) {
      uint32 u;
      // Draws from 1 to 0xFFE5 and repeats on a surrogate, so each unit is one that both
      // directions can convert.
      do u = 1 + rng() % 0xFFE5; while (u >= 0xD800 && u <= 0xDFFF);
      units.push_back(uint16(u));
      text += utf8_of(u);
    }
    Exact src(text);
    int32 count = -5;
    ASSERT_EQ(0, sd_utf8_2_unicode(src.get(), src.len, nullptr, &count));
    ASSERT_EQ(n, count);
    std::vector<uint16> out(size_t(count) + 1, 0xAAAA);
    // One unit more than the text for the closing zero; the count comes back without it.
    count += 1;
    ASSERT_EQ(0, sd_utf8_2_unicode(src.get(), src.len, out.data(), &count));
    ASSERT_EQ(n, count);
    EXPECT_EQ(0, out[size_t(n)]);
    out.resize(size_t(n));
    EXPECT_EQ(units, out);

    // An empty vector may give a null data pointer, and a null source is an error for
    // sd_unicode_2_utf8.
    if (units.empty()) continue;
    int32 size = -1;
    ASSERT_EQ(0, sd_unicode_2_utf8(units.data(), uint32(n), nullptr, &size));
    ASSERT_EQ(int32(text.size()), size);
    // The encoder stops once fewer than four bytes are free, so a buffer of exactly the measured
    // size could lose its last character. Four spare bytes keep that limit out of reach.
    std::vector<uint8> bytes(size_t(size) + 4, 0xAA);
    int32 cap = size + 4;
    ASSERT_EQ(0, sd_unicode_2_utf8(units.data(), uint32(n), bytes.data(), &cap));
    ASSERT_EQ(size, cap);
    EXPECT_EQ(text, std::string(bytes.begin(), bytes.begin() + size));
    EXPECT_EQ(0, bytes[size_t(size)]);
  }
}

TEST(EncodingTest, Utf8Ucs2Stops) {
  // The converting walk stops at a first byte of 0xF0 and keeps a cleared unit at the end.
  const uint8 emoji[] = "ab\xF0\x9F\x98\x80" "cd";
  uint16 out[16];
  int32 count = 16;
  EXPECT_EQ(0, sd_utf8_2_unicode(emoji, 8, out, &count));
  EXPECT_EQ(2, count);
  // Room for three units holds two and the closing zero. The text is cut and the call still
  // returns 0, whereas the string family fails when room is short.
  count = 3;
  EXPECT_EQ(0, sd_utf8_2_unicode(reinterpret_cast<const uint8 *>("abcdef"), 6, out, &count));
  EXPECT_EQ(2, count);
  EXPECT_EQ(0, out[2]);
  // With no room even for the closing zero the call fails.
  count = 0;
  EXPECT_EQ(-1, sd_utf8_2_unicode(reinterpret_cast<const uint8 *>("a"), 1, out, &count));
  // Bytes past src_len are absent: a lead cut off by it fails even when the bytes after it would
  // complete the sequence (a lead and one continuation read as a two-byte sequence).
  count = 16;
  EXPECT_EQ(-1, sd_utf8_2_unicode(reinterpret_cast<const uint8 *>("\xE4\xB8\x80"), 1, nullptr, &count));
  count = 16;
  EXPECT_EQ(-1, sd_utf8_2_unicode(reinterpret_cast<const uint8 *>("\xE4\xB8\x80"), 1, out, &count));
  count = 16;
  EXPECT_EQ(-1, sd_utf8_2_unicode(reinterpret_cast<const uint8 *>("a\xC3\xA9"), 2, out, &count));
  count = 16;
  // With a length of 2 the lead E4 and its one continuation are taken as a two-byte sequence and
  // measured as one unit, though the full character has three bytes.
  EXPECT_EQ(0, sd_utf8_2_unicode(reinterpret_cast<const uint8 *>("\xE4\xB8\x80"), 2, nullptr, &count));
  EXPECT_EQ(1, count);
  EXPECT_EQ(-1, sd_utf8_2_unicode(reinterpret_cast<const uint8 *>("a\x80"), 2, nullptr, &count));
  // A NUL inside src_len is a unit like any other.
  count = 16;
  EXPECT_EQ(0, sd_utf8_2_unicode(reinterpret_cast<const uint8 *>("a\0b"), 3, out, &count));
  EXPECT_EQ(3, count);

  // Output stops at a unit above 0xFFE5 and when fewer than four bytes are free.
  const uint16 units[] = {0x41, 0xFFEE, 0x42};
  uint8 bytes[16];
  int32 len = 16;
  // 0xFFEE ends the output without an error, so only 0x41 is written and the 0x42 after it is
  // dropped. The length is the only sign of it.
  EXPECT_EQ(0, sd_unicode_2_utf8(units, 3, bytes, &len));
  EXPECT_EQ(1, len);
  const uint16 han[] = {0x4E00, 0x4E00, 0x4E00};
  // With 7 bytes free the first character is written, leaving 4, which is enough for the second.
  // One byte then remains, so the third is left out and the length is 6.
  len = 7;
  EXPECT_EQ(0, sd_unicode_2_utf8(han, 3, bytes, &len));
  EXPECT_EQ(6, len);
  len = 0;
  EXPECT_EQ(-1, sd_unicode_2_utf8(han, 3, bytes, &len));
  EXPECT_EQ(-1, sd_unicode_2_utf8(nullptr, 3, bytes, &len));
  EXPECT_EQ(-1, sd_unicode_2_utf8(han, 3, bytes, nullptr));
}

// Chinese samples turned into GBK and BIG5 by the iconv command.
struct IconvSamples {
  std::string simplified_utf8 = "中文字幕文件的编码测试，今天天气很好。";
  std::string traditional_utf8 = "繁體中文字幕檔案的編碼測試";
  std::string simplified_gbk, traditional_big5, traditional_gbk;
  // True only when all three conversions worked. Tests must assert on it, because the samples may
  // be empty otherwise.
  bool ok = false;
};

const IconvSamples &iconv_samples() {
  static IconvSamples s = [] {
    IconvSamples r;
    lumeo_test::TempDir dir;
    // Fails on an empty result as well as on a bad exit status, so a later test never compares
    // against a missing sample.
    auto convert = [&](const std::string &text, const char *to, std::string &out) {
      std::string in = dir.write("in.txt", text), res = dir.file("out.txt");
      std::string cmd = std::string("iconv -f UTF-8 -t ") + to + " " + in + " > " + res;
      if (std::system(cmd.c_str()) != 0) return false;
      out = lumeo_test::read_file(res);
      return !out.empty();
    };
    r.ok = convert(r.simplified_utf8, "GBK", r.simplified_gbk) &&
           convert(r.traditional_utf8, "BIG5", r.traditional_big5) &&
           convert(r.traditional_utf8, "GBK", r.traditional_gbk);
    return r;
  }();
  return s;
}

TEST(EncodingTest, GuessesCodePage) {
  const IconvSamples &s = iconv_samples();
  ASSERT_TRUE(s.ok) << "iconv could not make the samples";
  // The BIG5 sample must not also read as GBK for the guess to be 3.
  bool all_gbk = true;
  // Steps by two because this sample consists of two-byte characters only, which keeps each pair
  // aligned with a character.
  for (size_t k = 0; k + 1 < s.traditional_big5.size(); k += 2) {
    all_gbk = all_gbk && is_gbk_char(uint32(uint8(s.traditional_big5[k])) << 8 | uint8(s.traditional_big5[k + 1]));
  }
  ASSERT_FALSE(all_gbk);
  // ASCII is also the answer when nothing else fits. In "na\xEFve caf\xE9" the EF could pair with
  // the letter after it, but the closing E9 has no second byte, so the text is not GBK. The
  // repeated hole 0xD7FA still counts as GBK: it has an index, though no character.
  const std::pair<std::string, int32> cases[] = {
      {s.simplified_gbk, SD_CODE_PAGE_GBK},
      {s.traditional_big5, SD_CODE_PAGE_BIG5},
      {s.simplified_utf8, SD_CODE_PAGE_UTF8},
      {s.traditional_utf8, SD_CODE_PAGE_UTF8},
      {"subtitle 01.srt", SD_CODE_PAGE_ASCII},
      {"", SD_CODE_PAGE_ASCII},
      {"caf\xE9", SD_CODE_PAGE_ASCII},
      {"na\xEFve caf\xE9", SD_CODE_PAGE_ASCII},
      {"abc\xB0", SD_CODE_PAGE_ASCII},
      {"\xD7\xFA\xD7\xFA", SD_CODE_PAGE_GBK},
  };
  for (auto &[text, page] : cases) {
    Exact t(text);
    // The guess is given no length, so the terminator is all that tells it where the text ends.
    EXPECT_EQ(page, sd_conjecture_code_page(t.get())) << text;
  }
  EXPECT_EQ(SD_CODE_PAGE_ASCII, sd_conjecture_code_page(nullptr));
}

TEST(EncodingTest, AnyFormatRoundTrips) {
  const IconvSamples &s = iconv_samples();
  ASSERT_TRUE(s.ok);
  struct Case {
    int32 (*fn)(const uint8 *, uint32, void *, uint32 *);
    std::string in, want;
  };
  // Covers the three ways through: text already in the target encoding or plain ASCII comes out
  // unchanged, and the rest is converted, including BIG5 to GBK.
  const Case cases[] = {
      {sd_any_format_to_gbk, s.simplified_utf8, s.simplified_gbk},
      {sd_any_format_to_gbk, s.simplified_gbk, s.simplified_gbk},
      {sd_any_format_to_gbk, s.traditional_big5, s.traditional_gbk},
      {sd_any_format_to_gbk, "plain.mkv", "plain.mkv"},
      {sd_any_format_to_utf8, s.simplified_gbk, s.simplified_utf8},
      {sd_any_format_to_utf8, s.traditional_big5, s.traditional_utf8},
      {sd_any_format_to_utf8, s.simplified_utf8, s.simplified_utf8},
      {sd_any_format_to_utf8, "plain.mkv", "plain.mkv"},
  };
  for (const Case &c : cases) {
    Exact in(c.in);
    uint32 len = 0;
    // Measures first with a null target and a length of 0, then converts with one unit more than
    // was measured.
    ASSERT_EQ(0, c.fn(in.get(), in.len, nullptr, &len));
    std::vector<uint8> out(len + 1, 0);
    len += 1;
    ASSERT_EQ(0, c.fn(in.get(), in.len, out.data(), &len));
    EXPECT_EQ(c.want, std::string(out.begin(), out.begin() + len));
  }
  uint32 len = 4;
  EXPECT_EQ(-1, sd_any_format_to_gbk(nullptr, 3, nullptr, &len));
  EXPECT_EQ(-1, sd_any_format_to_gbk(reinterpret_cast<const uint8 *>("abc"), 0, nullptr, &len));
  EXPECT_EQ(-1, sd_any_format_to_utf8(reinterpret_cast<const uint8 *>("abc"), 3, nullptr, nullptr));
  // The copy branch keeps at most the room given and reports the text's length when smaller.
  uint8 small[4] = {0, 0, 0, 0};
  // Room for two bytes keeps "ab" and reports 2 with a success status. The third byte of small
  // stays 0, which shows that nothing was written past the room given.
  len = 2;
  EXPECT_EQ(0, sd_any_format_to_utf8(reinterpret_cast<const uint8 *>("abc"), 3, small, &len));
  EXPECT_EQ(2u, len);
  EXPECT_EQ(0, std::memcmp(small, "ab\0", 3));
  len = 4;
  EXPECT_EQ(0, sd_any_format_to_utf8(reinterpret_cast<const uint8 *>("abc"), 3, small, &len));
  EXPECT_EQ(3u, len);
}

TEST(EncodingTest, HostileInputOnExactBlocks) {
  // Cut sequences, lone continuations, 4-byte UTF-8, holes and stray lead bytes, each in a block
  // that ends at its terminator.
  struct Case {
    std::string text;
    // Counts of two-byte characters, or -1. The same bytes are read both ways: F0 9F 98 80 is
    // refused as UTF-8 but makes two GBK pairs, hence 2.
    int32 utf8_2_gbk, gbk_2_utf8;  // results with room to spare
  };
  const Case cases[] = {
      {"\xE4\xB8", -1, 1},                  // cut three-byte sequence at the end
      {"a\xE4\xB8", -1, 1},
      {"\xE3\xA9", -1, 1},                  // cut lead whose two-byte reading is U+00E9
      {"x\xEE\xB1", -1, 1},                 // ... and U+03B1, in both GBK and BIG5
      {"\xE4", 0, 0},                       // a lead byte before the NUL passes as itself
      {"\x80\x80", 0, 0},                   // lone continuations pass through
      {"\xF0\x9F\x98\x80", -1, 2},          // four-byte UTF-8 has no GBK code
      {"\xF0\x9F", -1, 1},
      {"\xD7\xFA", -1, -1},                 // a hole of the GBK table
      {"ok\xC3", 0, 0},
      {"\xC3\xA9", 1, 1},                   // U+00E9 has a GBK code; C3A9 is a GBK pair too
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Exact t(c.text);
    uint8 out[32];
    uint32 len = sizeof out;
    EXPECT_EQ(c.utf8_2_gbk, sd_utf8_2_gbk_str(t.get(), t.len, out, &len));
    len = sizeof out;
    EXPECT_EQ(c.gbk_2_utf8, sd_gbk_2_utf8_str(t.get(), t.len, out, &len));
    for (const Member &m : kFamily) {
      // Half of 32 is 16 units, which at two bytes each just fill out for the UCS-2 member.
      len = sizeof out / 2;  // units: the UCS-2 member counts two bytes each
      // The results are ignored on purpose. These calls exist to walk each input on its exact-size
      // block, where a memory checker would catch a read beyond it.
      m.fn(t.get(), t.len, out, &len);
    }
    int32 count = 32;
    uint16 wide[32];
    sd_utf8_2_unicode(t.get(), t.len, wide, &count);
    sd_conjecture_code_page(t.get());
    len = sizeof out;
    sd_any_format_to_gbk(t.get(), t.len, out, &len);
    len = sizeof out;
    sd_any_format_to_utf8(t.get(), t.len, out, &len);
  }
  // A NUL inside src_len, and null arguments everywhere.
  uint32 len = 8;
  uint8 out[8];
  // The text ends at the NUL after two bytes, so a length of 5 does not match and the call fails.
  // sd_utf8_2_unicode differs and takes an inner NUL as a unit.
  EXPECT_EQ(-1, sd_gbk_2_utf8_str(reinterpret_cast<const uint8 *>("ab\0cd"), 5, out, &len));
  for (const Member &m : kFamily) {
    len = 8;
    // A null source fails even with a length of 0, so it is not treated as an empty text.
    EXPECT_EQ(-1, m.fn(nullptr, 0, out, &len));
    EXPECT_EQ(-1, m.fn(reinterpret_cast<const uint8 *>("a"), 1, out, nullptr));
  }
  // This decoder reports failure as 0xFFFF, while the other calls here return -1.
  EXPECT_EQ(0xFFFF, sd_uft8_to_unicode(nullptr));
  EXPECT_EQ(-1, sd_unicode_to_uft8(0x41, nullptr));
  EXPECT_EQ(-1, sd_gbk_2_utf8_char(nullptr, out));
  EXPECT_EQ(-1, sd_utf8_2_gbk_char(nullptr, out));
  EXPECT_EQ(-1, sd_big5_2_gbk_char(nullptr, out));
  int32 count = 1;
  EXPECT_EQ(-1, sd_utf8_2_unicode(nullptr, 1, nullptr, &count));
  EXPECT_EQ(-1, sd_utf8_2_unicode(reinterpret_cast<const uint8 *>("a"), 1, nullptr, nullptr));
}

}  // namespace
