// Percent-coding, the re-encoding ladder, encode modes and URL hashes, checked against python3
// references (urllib.parse, the gbk and big5 codecs) computed when the tests start.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net/sd_url.h"
#include "support/python_ref.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks URL escaping, the two decoders, the stepwise re-encoding, mode detection and the hash and
// sum, against fixed tables and Python's answers. Samples go to the scripts as hex, one per line,
// so newlines and high bytes survive the pipe. Each script prints one line per sample in the same
// order, which python_lines splits and from_hex turns back into bytes. Tests compare line counts
// before pairing answers with samples. Random samples come from fixed seeds, so a failing one
// appears again on the next run.
std::string as_text(const Bytes &b) { return std::string(b.begin(), b.end()); }

// Takes two digits a turn, so "2f41" gives 0x2F and 0x41, and an odd last digit is dropped.
// std::stoi throws if a pair does not start with a hex digit.
Bytes from_hex(const std::string &hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// A newline at the very end adds no empty line, so "a\nb\n" gives two entries and the size equals
// the number of lines printed.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A failed run is recorded, but whatever was printed is still returned, so callers have to check
// the number of lines before they index it.
std::vector<std::string> python_lines(const std::string &script, const std::string &input) {
  std::string out;
  EXPECT_TRUE(lumeo_test::run_python(script, input, &out)) << out;
  return lines_of(out);
}

// Texts rich in escapes, broken escapes and high bytes; some end in "%", "%4" or "%zz".
std::vector<Bytes> random_texts(uint32_t seed, int count, bool with_percent) {
  std::mt19937 rng(seed);
  const std::string pieces[] = {"%", "%4", "%zz", "%41", "%2F", "%e4", "%B8", "%00", "a", "Z", "/",
                                "?", " ", "~", "#", "9", "f"};
  std::vector<Bytes> texts;
  for (int i = 0; i < count; ++i) {
    Bytes t;
    const int parts = int(rng() % 40);
    for (int p = 0; p < parts; ++p) {
      if (rng() % 2) {
        const std::string &piece = pieces[rng() % std::size(pieces)];
        // Together with the check on single bytes below, this keeps every "%" out of the text when
        // with_percent is false.
        if (!with_percent && piece[0] == '%') continue;
        t.insert(t.end(), piece.begin(), piece.end());
      } else {
        // The range is 1 to 255: a zero byte would end the C string early.
        const uint8_t c = uint8_t(1 + rng() % 255);
        if (!with_percent && c == '%') continue;
        t.push_back(c);
      }
    }
    if (with_percent) {
      // The tails take turns by index, so every fourth text ends in "%". A decoder that looks for
      // two digits there must stop at the terminator.
      static const char *tails[] = {"", "%", "%4", "%zz"};
      const std::string tail = tails[i % 4];
      t.insert(t.end(), tail.begin(), tail.end());
    }
    texts.push_back(t);
  }
  return texts;
}

TEST(UrlCodec, EncodeAndDecodeExamples) {
  using Fn = int32 (*)(const char *, char *, uint32);
  // ret is the number of escapes written or decoded, not a length. "a b%zz~" gives 3: the space,
  // the "%" with no hex digits after it, and "~". An escape that is already valid, such as "%41",
  // is kept and counts 0. The plain decoder also keeps escapes of reserved characters, so "%2F%41"
  // counts 1 there and 2 with the _ex form.
  struct {
    Fn fn;
    const char *src;
    int32 ret;
    const char *out;
  } cases[] = {
      {url_object_encode, "a b%zz~", 3, "a%20b%25zz%7E"},
      {url_object_encode, "%41", 0, "%41"},
      {url_object_encode, "\x01\x7F\x80\xFF", 4, "%01%7F%80%FF"},
      {url_object_encode, " \"#<>[\\]^`{|}", 13, "%20%22%23%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
      {url_object_encode, "$&+,/:;=?@!'()*-._", 0, "$&+,/:;=?@!'()*-._"},
      {url_object_decode, "%2F%41", 1, "%2FA"},
      {url_object_decode_ex, "%2F%41", 2, "/A"},
      {url_object_decode, "%24%26%2b%2C%2f%3A%3b%3D%3F%40", 0, "%24%26%2b%2C%2f%3A%3b%3D%3F%40"},
      {url_object_decode_ex, "%e4%B8%", 2, "\xE4\xB8%"},
  };
  char out[64];
  for (const auto &c : cases) {
    EXPECT_EQ(c.ret, c.fn(c.src, out, sizeof(out))) << c.src;
    EXPECT_STREQ(c.out, out) << c.src;
  }

  for (auto fn : {url_object_encode, url_object_decode, url_object_decode_ex}) {
    EXPECT_EQ(-1, fn(nullptr, out, sizeof(out)));
    EXPECT_EQ(-1, fn("abc", nullptr, sizeof(out)));
    // Room smaller than the source's length is refused outright, here 3 characters into 2 bytes,
    // and so is zero room, which cannot hold even the terminator.
    EXPECT_EQ(-1, fn("abc", out, 2));
    EXPECT_EQ(-1, fn("", out, 0));
  }
}

TEST(UrlCodec, DecodeExMatchesPythonUnquote) {
  const std::vector<Bytes> texts = random_texts(11, 400, true);
  const std::vector<std::string> ref = python_lines(R"(
import sys, re, urllib.parse
for line in sys.stdin:
    b = bytes.fromhex(line.strip())
    n = len(re.findall(rb'%[0-9a-fA-F]{2}', b))
    print(n, urllib.parse.unquote_to_bytes(b).hex())
)", lumeo_test::hex_lines(texts));
  ASSERT_EQ(texts.size(), ref.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string src = as_text(texts[i]);
    // Each line is the escape count, a space and the decoded bytes in hex. For an empty result the
    // line ends at the space and the rest is an empty string, so want is empty.
    const size_t space = ref[i].find(' ');
    const int32 count = std::stoi(ref[i].substr(0, space));
    const Bytes want = from_hex(ref[i].substr(space + 1));
    // Decoding never lengthens a text, so the source's size plus a terminator is enough. The "Z"
    // filling means that a zero found after the result was written by the decoder.
    std::vector<char> out(src.size() + 1, 'Z');
    ASSERT_EQ(count, url_object_decode_ex(src.c_str(), out.data(), uint32(out.size()))) << ref[i];
    // Compared by length because "%00" decodes to a zero byte, at which a C string comparison
    // would stop.
    EXPECT_EQ(as_text(want), std::string(out.data(), want.size())) << ref[i];
    EXPECT_EQ(0, out[want.size()]);
  }
}

TEST(UrlCodec, DecodingAnEncodingGivesTheTextBack) {
  // Texts without "%" are needed here: the encoder keeps "%41" as it is, and decoding would then
  // give "A" instead of the source.
  for (const Bytes &t : random_texts(12, 400, false)) {
    const std::string src = as_text(t);
    // An escape takes three bytes, so this is the worst case, with every byte escaped, plus the
    // terminator.
    std::vector<char> enc(3 * src.size() + 1), dec(enc.size());
    ASSERT_GE(url_object_encode(src.c_str(), enc.data(), uint32(enc.size())), 0);
    for (char c : std::string(enc.data())) {
      EXPECT_TRUE(c > 0x20 && c < 0x7F) << "escaped output is printable ASCII";
    }
    ASSERT_GE(url_object_decode_ex(enc.data(), dec.data(), uint32(dec.size())), 0);
    EXPECT_EQ(src, dec.data());
  }
}

// Into heap blocks of exactly `size` bytes: the address checker sees any byte past the room. The
// output is always terminated and is the longest run of whole characters or escapes that fits.
TEST(UrlCodec, ExactSizeBuffersNeverOverflow) {
  using Fn = int32 (*)(const char *, char *, uint32);
  const Fn fns[] = {url_object_encode, url_object_decode, url_object_decode_ex};
  for (const Bytes &t : random_texts(13, 120, true)) {
    const std::string src = as_text(t);
    for (Fn fn : fns) {
      std::vector<char> full(3 * src.size() + 1);
      const int32 full_count = fn(src.c_str(), full.data(), uint32(full.size()));
      const std::string whole = full.data();
      // Starts at the source's length because less is refused, and at 1 for an empty text because
      // zero is refused too. The last size is the first that holds the whole output with its
      // terminator.
      for (size_t size = std::max<size_t>(src.size(), 1); size <= whole.size() + 1; ++size) {
        std::unique_ptr<char[]> out(new char[size]);
        const int32 count = fn(src.c_str(), out.get(), uint32(size));
        ASSERT_GE(count, 0);
        ASSERT_LE(count, full_count);
        // The search is bounded by the block, so a missing terminator shows as len == size instead
        // of a read past the end.
        const size_t len = strnlen(out.get(), size);
        ASSERT_LT(len, size) << "terminated";
        ASSERT_EQ(whole.substr(0, len), std::string(out.get(), len));
        if (len < whole.size()) {
          // What was left out could not fit with its NUL: at most an escape (3 bytes) more.
          EXPECT_GE(len + 3, size - 1) << src;
        } else {
          EXPECT_EQ(full_count, count);
        }
      }
    }
  }
}

// Prints eight variants of each path. Step 1 is the path decoded and step 2 the path escaped;
// steps 4, 6 and 8 convert the decoded bytes between code pages, and 3, 5 and 7 are the escaped
// forms of 4, 6 and 8. A "-" marks a conversion the codec refused. The "." after each hex string
// keeps an empty variant as a word of its own, so the split still yields eight.
const char kLadderScript[] = R"(
import sys, urllib.parse
RESERVED_FREE = set(b' "#<>[\\]^`{|}~')
HEX = set(b'0123456789abcdefABCDEF')
def enc(b):
    out = bytearray(); i = 0
    while i < len(b):
        c = b[i]
        if c == 0x25 and i + 2 < len(b) and b[i+1] in HEX and b[i+2] in HEX:
            out += b[i:i+3]; i += 3; continue
        if c == 0x25 or c < 0x20 or c >= 0x7f or c in RESERVED_FREE:
            out += b'%%%02X' % c
        else:
            out.append(c)
        i += 1
    return bytes(out)
def conv(b, src, dst):
    try:
        return b.decode(src).encode(dst)
    except UnicodeError:
        return None
for line in sys.stdin:
    raw = bytes.fromhex(line.strip())
    dec = urllib.parse.unquote_to_bytes(raw)
    v = {1: dec, 2: enc(raw),
         4: conv(dec, 'gbk', 'utf-8'), 6: conv(dec, 'utf-8', 'gbk'), 8: conv(dec, 'big5', 'utf-8')}
    for s in (3, 5, 7):
        v[s] = None if v[s + 1] is None else enc(v[s + 1])
    print(' '.join('-' if v[s] is None else v[s].hex() + '.' for s in range(1, 9)))
)";

struct LadderRef {
  std::string path;
  // Step s is at index s - 1.
  std::vector<std::string> variants;  // steps 1..8; "-" when python's codec refuses
};

std::vector<LadderRef> ladder_refs(const std::vector<std::string> &paths) {
  std::vector<Bytes> samples;
  for (const std::string &p : paths) samples.emplace_back(p.begin(), p.end());
  const std::vector<std::string> lines = python_lines(kLadderScript, lumeo_test::hex_lines(samples));
  std::vector<LadderRef> refs;
  EXPECT_EQ(paths.size(), lines.size());
  // Bounded by both sizes, so a short answer from the script fails the check above without reading
  // past the lines.
  for (size_t i = 0; i < paths.size() && i < lines.size(); ++i) {
    LadderRef r{paths[i], {}};
    std::istringstream in(lines[i]);
    // The last character dropped is the "." the script adds; "-" is passed on unchanged.
    for (std::string v; in >> v;) r.variants.push_back(v == "-" ? v : as_text(from_hex(v.substr(0, v.size() - 1))));
    EXPECT_EQ(8u, r.variants.size());
    refs.push_back(r);
  }
  return refs;
}

TEST(UrlCodec, LadderFollowsTheGuessedCodePage) {
  const std::vector<LadderRef> refs =
      ladder_refs({"/%D6%D0%CE%C4.mp4", "/%E4%B8%AD%E6%96%87.mp4", "/a b/c.mp4", "/a/b.mp4"});
  ASSERT_EQ(4u, refs.size());
  // Paired by index with the paths above, so both lists must keep the same order. The first path's
  // bytes D6 D0 CE C4 are not valid UTF-8, so the UTF-8 steps 5 and 6 are passed over; step 2 is
  // left out where escaping would change nothing.
  struct {
    const char *what;
    std::vector<int32> steps;
  } cases[] = {
      {"escaped GBK: nothing left to encode, not UTF-8", {1, 3, 4, 7, 8}},
      {"escaped UTF-8", {1, 5, 6}},
      {"plain ASCII with a space", {2}},
      {"plain ASCII", {}},
  };
  for (size_t i = 0; i < refs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string &path = refs[i].path;
    int32 step = 0;
    std::vector<int32> seen;
    char out[1024];
    // step carries the position: 0 starts the walk, each success stores the step just used, and
    // the next call goes on from there. The call that finds nothing more returns nonzero and
    // resets it to URL_STEP_NONE.
    while (url_convert_format(path.c_str(), int32(path.size()), out, sizeof(out), &step) == 0) {
      seen.push_back(step);
      // Stops the test if the step ever fails to advance, which would otherwise loop without end.
      ASSERT_LE(seen.size(), 9u);
      EXPECT_EQ(refs[i].variants[size_t(step - 1)], out) << "step " << step;
    }
    EXPECT_EQ(cases[i].steps, seen);
    EXPECT_EQ(URL_STEP_NONE, step);
  }
}

TEST(UrlCodec, EveryStepDirectly) {
  const std::vector<LadderRef> refs = ladder_refs(
      {"/%D6%D0%CE%C4.mp4", "/%E4%B8%AD%E6%96%87/a b.mp4", "/%A4%A4%A4%E5.avi", "/plain/a b.mp4",
       "/\xD6\xD0 \xCE\xC4/x"});
  for (const LadderRef &r : refs) {
    for (int32 step = 1; step <= 8; ++step) {
      char out[1024];
      // Asks for one step by number with no guessing, so steps the walk would pass over are tested
      // as well.
      const int32 ret = url_convert_format_to_step(r.path.c_str(), int32(r.path.size()), out, sizeof(out), step);
      const std::string &want = r.variants[size_t(step - 1)];
      // Where python's strict codec refuses, the layer's converters may still succeed: they copy
      // bytes that start no character. Only python's successes are compared.
      if (want == "-") {
        if (ret == 0) {
          // With no reference to compare, only the termination is checked.
          EXPECT_LT(strnlen(out, sizeof(out)), sizeof(out));
        }
      } else {
        ASSERT_EQ(0, ret) << r.path << " step " << step;
        EXPECT_EQ(want, out) << r.path << " step " << step;
      }
    }
    char out[8];
    for (int32 step : {0, 9, -1, 100}) {
      EXPECT_EQ(-1, url_convert_format_to_step(r.path.c_str(), int32(r.path.size()), out, sizeof(out), step));
    }
    // A small output keeps the variant's start, terminated.
    ASSERT_EQ(0, url_convert_format_to_step(r.path.c_str(), int32(r.path.size()), out, sizeof(out), 2));
    // Eight bytes hold seven characters and the terminator.
    EXPECT_EQ(r.variants[1].substr(0, 7), out);
  }
  int32 step = 0;
  char out[16];
  EXPECT_EQ(-1, url_convert_format(nullptr, 4, out, sizeof(out), &step));
  EXPECT_EQ(URL_STEP_NONE, step);
  // Resumes a walk after step 6 on a path whose only escape is plain ASCII: no step is left, so
  // the call fails and resets step.
  step = 6;
  EXPECT_EQ(-1, url_convert_format("/%41", 4, out, sizeof(out), &step));
  EXPECT_EQ(URL_STEP_NONE, step);
  EXPECT_EQ(-1, url_convert_format("/%41", 4, out, sizeof(out), nullptr));
}

TEST(UrlCodec, EncodeModes) {
  const std::vector<std::string> lines = python_lines(R"(
import urllib.parse
texts = ['\u4e2d\u6587\u6d4b\u8bd5\u7247\u540d', '\u7e41\u9ad4\u4e2d\u6587\u96fb\u5f71\u7247\u540d']
for t, codec in ((texts[0], 'gbk'), (texts[1], 'big5'), (texts[0], 'utf-8')):
    b = t.encode(codec)
    print(b.hex(), urllib.parse.quote_from_bytes(b).encode().hex())
)", "");
  ASSERT_EQ(3u, lines.size());
  // The index is the expected mode. 0 is plain text and 1 has an ASCII escape; the loop then adds
  // raw and escaped pairs, so GBK gives 2 and 3, Big5 gives 4 and 5, and UTF-8 gives 6 and 7.
  std::vector<std::string> texts = {"/abc/d.mp4", "/a%41"};
  for (const std::string &line : lines) {
    const size_t space = line.find(' ');
    texts.push_back(as_text(from_hex(line.substr(0, space))));
    texts.push_back(as_text(from_hex(line.substr(space + 1))));
  }
  for (uint32 mode = 0; mode < 8; ++mode) {
    EXPECT_EQ(mode, url_get_encode_mode(texts[mode].c_str(), int32(texts[mode].size()))) << texts[mode];
  }
  EXPECT_EQ(0u, url_get_encode_mode(nullptr, 3));
  EXPECT_EQ(0u, url_get_encode_mode("abc", 0));
  // A text of 1024 bytes gets mode 0, the same answer as a null or empty one.
  const std::string big(1024, 'a');
  EXPECT_EQ(0u, url_get_encode_mode(big.c_str(), 1024));
}

TEST(UrlCodec, HashAndSumMatchPython) {
  std::mt19937 rng(21);
  std::vector<Bytes> texts;
  for (int i = 0; i < 300; ++i) {
    Bytes t(1 + rng() % 120);
    // Odd rounds use only bytes from 0x80 up, which count as negative: the script takes 0x80 as
    // -128. The sum can therefore fall below zero, and the hash must extend the sign before
    // adding. For "abc" the hash runs 97, 1650, 26499 and the sum is 294.
    for (uint8_t &c : t) c = uint8_t(i % 2 ? 0x80 + rng() % 128 : 1 + rng() % 255);
    texts.push_back(t);
  }
  const std::vector<std::string> ref = python_lines(R"(
import sys
for line in sys.stdin:
    h = s = 0
    for c in bytes.fromhex(line.strip()):
        c = c - 256 if c >= 128 else c
        s += c
        h = ((h << 4) + c) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h = (h ^ (g >> 24)) & ~g & 0xFFFFFFFF
    print(h & 0x7FFFFFFF, s)
)", lumeo_test::hex_lines(texts));
  ASSERT_EQ(texts.size(), ref.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string t = as_text(texts[i]);
    uint32 hash = 0;
    int32 sum = 0;
    ASSERT_EQ(0, sd_get_url_hash_value(t.c_str(), uint32(t.size()), &hash));
    ASSERT_EQ(0, sd_get_url_sum(t.c_str(), uint32(t.size()), &sum));
    // Built in the form the script prints, hash then sum with one space between, so one comparison
    // covers both.
    EXPECT_EQ(ref[i], std::to_string(hash) + " " + std::to_string(sum));
  }
  uint32 hash;
  int32 sum;
  EXPECT_EQ(-1, sd_get_url_hash_value(nullptr, 3, &hash));
  EXPECT_EQ(-1, sd_get_url_hash_value("abc", 0, &hash));
  // A length that runs onto the terminator is refused, while a shorter one is accepted and covers
  // only that prefix: "abcd" with length 3 must hash like "abc".
  EXPECT_EQ(-1, sd_get_url_hash_value("abc", 4, &hash));
  EXPECT_EQ(-1, sd_get_url_sum("abc", 4, &sum));
  EXPECT_EQ(0, sd_get_url_hash_value("abcd", 3, &hash));
  uint32 prefix;
  sd_get_url_hash_value("abc", 3, &prefix);
  EXPECT_EQ(prefix, hash);
}

}  // namespace
