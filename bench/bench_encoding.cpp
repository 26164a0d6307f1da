// GBK and BIG5 to and from UTF-8 beside glibc's iconv, and the encoding guess beside ICU's
// charset detector, on the same 64 KB texts of Chinese characters mixed with ASCII.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucsdet.h>

#include <random>
#include <string>
#include <vector>

#include "platform/text/cjk_tables.h"
#include "platform/text/sd_encoding.h"

namespace {

// Converts and classifies generated Chinese text with the in-house code and with iconv or ICU.
// make_text produces the GBK and BIG5 sources, and to_utf8 derives the UTF-8 ones from them with
// the in-house converters, so the reverse conversions depend on those working. Each text is a
// static built on first use; it is requested before a timed loop starts, so building it is not
// measured. run_ours and run_iconv are the common bodies for conversion, and rates are counted in
// source bytes for both.
constexpr size_t kTextBytes = 64 * 1024;

// A text of one double-byte set: about one ASCII byte in five, the rest characters of the set.
std::string make_text(bool big5) {
  // The fixed seed gives the same text in every run, which keeps results comparable.
  std::mt19937 rng(108);
  std::string s;
  // A character is appended whole, so the text may end one byte over the limit, at 65537 bytes,
  // but is not cut inside a character.
  while (s.size() < kTextBytes) {
    // One draw in five adds a single letter; the others try a two-byte character. A rejected
    // candidate returns here and draws afresh.
    if (rng() % 5 == 0) {
      s += char('a' + rng() % 26);
      continue;
    }
    int32 code;
    if (big5) {
      // The hanzi of the two standard planes, which every Big5 converter maps.
      int32 index = int32(rng() % BIG5_INDEX_COUNT);
      code = sd_get_big5_char_value(index);
      bool plane = (code >= 0xA440 && code <= 0xC67E) || code >= 0xC940;
      // An index without a Unicode mapping is skipped, as it could not make the trip to UTF-8 and
      // back.
      if (!plane || big5_unicode_charset[index] == CJK_NO_CHAR) continue;
    } else {
      // Lead bytes run from 0xB0 to 0xD6 and trail bytes from 0xA1 to 0xFE: the largest draws, 38
      // and 93, give 0xD6FE.
      code = 0xB0A1 + int32(rng() % 39) * 256 + int32(rng() % 94);  // GB2312 hanzi rows
      if (!is_gbk_char(uint32(code)) || sd_get_gbk_type(uint32(code)) != GBK_TYPE_GB2312_HANZI) continue;
    }
    // Lead byte first, the order in which both encodings store a character.
    s += char(code >> 8);
    s += char(code & 0xFF);
  }
  return s;
}

const std::string &gbk_text() {
  static std::string s = make_text(false);
  return s;
}
const std::string &big5_text() {
  static std::string s = make_text(true);
  return s;
}
std::string to_utf8(const std::string &src, bool big5) {
  uint32 len = 0;
  auto fn = big5 ? sd_big5_2_utf8_str : sd_gbk_2_utf8_str;
  // Without an output buffer this call serves to obtain the length needed; the second call does
  // the conversion.
  fn(reinterpret_cast<const uint8 *>(src.c_str()), uint32(src.size()), nullptr, &len);
  std::string out(len + 1, '\0');
  // On input len is the room available, here including the extra byte allocated above; afterwards
  // it is taken as the length written, and the string is cut to it.
  len += 1;
  fn(reinterpret_cast<const uint8 *>(src.c_str()), uint32(src.size()), out.data(), &len);
  out.resize(len);
  return out;
}
const std::string &gbk_utf8_text() {
  static std::string s = to_utf8(gbk_text(), false);
  return s;
}
const std::string &big5_utf8_text() {
  static std::string s = to_utf8(big5_text(), true);
  return s;
}

using StrFn = int32 (*)(const uint8 *, uint32, void *, uint32 *);

void run_ours(benchmark::State &state, const std::string &src, StrFn fn) {
  // Two source bytes become at most three in UTF-8, and a letter stays one byte, so double the
  // size is ample; the way back to GBK or BIG5 shrinks the text.
  std::vector<uint8> out(src.size() * 2 + 16);
  for (auto _ : state) {
    // The converter receives len by address, so the full capacity is set again for each iteration.
    uint32 len = uint32(out.size());
    int32 ret = fn(reinterpret_cast<const uint8 *>(src.c_str()), uint32(src.size()), out.data(), &len);
    if (ret < 0) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

void run_iconv(benchmark::State &state, const std::string &src, const char *to, const char *from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  std::vector<char> out(src.size() * 2 + 16);
  for (auto _ : state) {
    // A call with null buffers returns the descriptor to its initial state, so one conversion
    // leaves nothing behind for the next.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv advances these pointers and lowers the counts as it goes, so they must be set anew
    // each time. The cast only satisfies its signature; the input is not modified.
    char *in = const_cast<char *>(src.data());
    size_t in_left = src.size();
    char *o = out.data();
    size_t out_left = out.size();
    if (iconv(cd, &in, &in_left, &o, &out_left) == size_t(-1)) state.SkipWithError("iconv failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
  iconv_close(cd);
}

void BM_gbk_to_utf8_ours(benchmark::State &s) { run_ours(s, gbk_text(), sd_gbk_2_utf8_str); }
void BM_gbk_to_utf8_iconv(benchmark::State &s) { run_iconv(s, gbk_text(), "UTF-8", "GBK"); }
void BM_utf8_to_gbk_ours(benchmark::State &s) { run_ours(s, gbk_utf8_text(), sd_utf8_2_gbk_str); }
void BM_utf8_to_gbk_iconv(benchmark::State &s) { run_iconv(s, gbk_utf8_text(), "GBK", "UTF-8"); }
void BM_big5_to_utf8_ours(benchmark::State &s) { run_ours(s, big5_text(), sd_big5_2_utf8_str); }
void BM_big5_to_utf8_iconv(benchmark::State &s) { run_iconv(s, big5_text(), "UTF-8", "BIG5"); }
void BM_utf8_to_big5_ours(benchmark::State &s) { run_ours(s, big5_utf8_text(), sd_utf8_2_big5_str); }
void BM_utf8_to_big5_iconv(benchmark::State &s) { run_iconv(s, big5_utf8_text(), "BIG5", "UTF-8"); }

BENCHMARK(BM_gbk_to_utf8_ours);
BENCHMARK(BM_gbk_to_utf8_iconv);
BENCHMARK(BM_utf8_to_gbk_ours);
BENCHMARK(BM_utf8_to_gbk_iconv);
BENCHMARK(BM_big5_to_utf8_ours);
BENCHMARK(BM_big5_to_utf8_iconv);
BENCHMARK(BM_utf8_to_big5_ours);
BENCHMARK(BM_utf8_to_big5_iconv);

// The numbering must agree with guess_name, or results would carry the wrong label; the
// registrations pass 0 to 2.
const std::string &guess_text(int which) {
  return which == 0 ? gbk_text() : which == 1 ? big5_text() : gbk_utf8_text();
}
const char *guess_name(int which) { return which == 0 ? "GBK" : which == 1 ? "BIG5" : "UTF-8"; }

void BM_guess_ours(benchmark::State &state) {
  const std::string &text = guess_text(int(state.range(0)));
  state.SetLabel(guess_name(int(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(sd_conjecture_code_page(reinterpret_cast<const uint8 *>(text.c_str())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_guess_icu(benchmark::State &state) {
  const std::string &text = guess_text(int(state.range(0)));
  state.SetLabel(guess_name(int(state.range(0))));
  UErrorCode err = U_ZERO_ERROR;
  UCharsetDetector *det = ucsdet_open(&err);
  for (auto _ : state) {
    // ICU functions return at once when the error code already holds a failure, so it is cleared
    // before each pass.
    err = U_ZERO_ERROR;
    ucsdet_setText(det, text.data(), int32_t(text.size()), &err);
    // The match belongs to the detector and is released with it, so it is not freed here.
    const UCharsetMatch *m = ucsdet_detect(det, &err);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  ucsdet_close(det);
}

BENCHMARK(BM_guess_ours)->DenseRange(0, 2);
BENCHMARK(BM_guess_icu)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
