// Base64 encoding and the links' lenient decoding.
#include "platform/codec/sd_base64.h"

#include <array>
#include <cstring>

namespace {

// Encoding turns three bytes at a time into four characters; decoding reverses this through a
// table built at compile time from the same alphabet. Decoding edits a stack copy, so the caller's
// text stays unchanged. Neither direction allocates memory.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8 kPad = 64;

// Bytes outside the alphabet keep 0, the value of 'A', so they decode without an error.
constexpr std::array<uint8, 256> make_decode_table() {
  std::array<uint8, 256> t{};
  for (int i = 0; i < 64; ++i) t[uint8(kAlphabet[i])] = uint8(i);
  t[uint8('=')] = kPad;
  return t;
}

constexpr std::array<uint8, 256> kDecode = make_decode_table();

}  // namespace

int32 sd_base64_encode(const uint8 *data, int32 len, char *out) {
  if (!data || !out) return -1;
  int32 i = 0;
  char *o = out;
  for (; i + 2 < len; i += 3) {
    const uint32 v = uint32(data[i]) << 16 | uint32(data[i + 1]) << 8 | data[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // One leftover byte 0x4D gives indexes 19 and 16, hence "TQ=="; a zero or negative length writes
  // just the terminator.
  if (len > 0 && i < len) {
    const bool two = i + 1 < len;
    const uint32 v = uint32(data[i]) << 16 | (two ? uint32(data[i + 1]) << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = two ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  *o = '\0';
  return 0;
}

int32 sd_base64_decode(const char *text, uint8 *out, int32 *out_len) {
  if (!text || !out) return -1;
  // Looking one character past the limit tells a too-long text from one that just fits.
  const size_t text_len = strnlen(text, SD_BASE64_MAX_TEXT + 1);
  if (text_len > SD_BASE64_MAX_TEXT) return -1;

  char work[SD_BASE64_MAX_TEXT + 3 + 1];
  size_t n = text_len;
  std::memcpy(work, text, n);
  // Links are often written with a closing slash.
  if (n > 0 && work[n - 1] == '/') --n;
  while (n % 4 != 0) work[n++] = '=';

  int32 written = 0;
  for (size_t g = 0; g < n; g += 4) {
    const uint8 w = kDecode[uint8(work[g])], x = kDecode[uint8(work[g + 1])],
                y = kDecode[uint8(work[g + 2])], z = kDecode[uint8(work[g + 3])];
    out[written++] = uint8(w << 2 | x >> 4);
    if (work[g + 2] == '=' && work[g + 3] == '=') break;
    // The mask clears the 16 that kPad leaves after the shift, so a third "=" before a real
    // character adds zero bits.
    out[written++] = uint8(x << 4 | ((y >> 2) & 15));
    if (work[g + 3] == '=') break;
    out[written++] = uint8(y << 6 | z);
  }
  if (out_len) *out_len = written;
  return 0;
}
