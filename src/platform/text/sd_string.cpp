// The layer's string, number-text and memory calls, and its small formatter: every module uses these
// instead of the C library so that truncation and case folding behave the same everywhere.
#include "platform/text/sd_string.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "platform/sd_errcode.h"

namespace {

// A growing sd_replace_str copies the whole text and its NUL into this many bytes, so the longest
// text it accepts is 1023 characters.
constexpr int32 REPLACE_SCRATCH = 1024;

bool _is_lws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A search offset past the end of the text would read beyond it: such a search finds nothing.
bool _offset_inside(const char *s, int32 from) {
  // strnlen stops at a NUL within the first from bytes, so the check never reads past the text.
  // For "abc" an offset of 3 passes and points at the NUL, while 4 fails.
  return s && from >= 0 && strnlen(s, size_t(from)) == size_t(from);
}

// The long forms are kept apart from the int forms because va_arg must be told the width the
// caller passed; _put_number then prints both as 32 bits.
enum FmtConv { CONV_D, CONV_LD, CONV_U, CONV_LU, CONV_X, CONV_LLD, CONV_LLU, CONV_S };

// Length of the conversion after a '%', or 0 when the text there is not one we know.
int32 _parse_conv(const char *p, FmtConv *conv) {
  // Later characters are looked at only after the earlier ones matched, so a format that ends in
  // "%" or "%l" is not read past its NUL.
  switch (p[0]) {
    case 'd': *conv = CONV_D; return 1;
    case 'u': *conv = CONV_U; return 1;
    case 'x':
    case 'X': *conv = CONV_X; return 1;
    case 's': *conv = CONV_S; return 1;
    case 'l':
      if (p[1] == 'd') { *conv = CONV_LD; return 2; }
      if (p[1] == 'u') { *conv = CONV_LU; return 2; }
      if (p[1] == 'l' && p[2] == 'd') { *conv = CONV_LLD; return 3; }
      if (p[1] == 'l' && p[2] == 'u') { *conv = CONV_LLU; return 3; }
      return 0;
    default: return 0;
  }
}

// One fetched argument: a number's bits or a string, and whether the caller gave something usable.
struct FmtValue {
  // When false the conversion writes nothing, though its text in the format is still skipped.
  bool ok;
  uint64 bits;
  const char *s;
};

// Writes a number into the room left (NUL included), keeping its low digits; returns its length.
int32 _put_number(FmtConv conv, uint64 bits, char *out, int32 room) {
  // Everything but the ll forms is cut to 32 bits first: 4294967297 under %ld prints as 1.
  // Hexadecimal comes out in upper case for %x and %X alike.
  switch (conv) {
    case CONV_D:
    case CONV_LD: sd_i64toa(int32(uint32(bits)), out, room, 10); break;
    case CONV_U:
    case CONV_LU: sd_u64toa(uint32(bits), out, room, 10); break;
    case CONV_X: sd_u64toa(uint32(bits), out, room, 16); break;
    case CONV_LLD: sd_i64toa(int64(bits), out, room, 10); break;
    default: sd_u64toa(bits, out, room, 10); break;
  }
  // The number calls return a status and not a length, so the length is measured from the
  // terminated text. A negative number with two bytes of room leaves an empty text and counts 0.
  return int32(std::strlen(out));
}

// The one loop behind both public formatters. They differ in fetch, which is called once for each
// recognised conversion, in format order, and must consume its argument even when it reports the
// value unusable.
template <class Fetch>
int32 _format(char *buf, int32 size, const char *format, Fetch &&fetch) {
  if (!buf || size < 1) return 0;
  buf[size - 1] = '\0';
  const int32 limit = size - 1;
  const char *p = format ? format : "";
  int32 pos = 0;
  // Once the buffer is full the loop ends, and the conversions still ahead are never fetched.
  while (*p && pos < limit) {
    if (*p != '%') {
      buf[pos++] = *p++;
      continue;
    }
    FmtConv conv;
    int32 len = _parse_conv(p + 1, &conv);
    // Nothing is fetched here, so later conversions keep their arguments: "%5d" is copied as it
    // stands, and "%%" comes out as two percent signs.
    if (len == 0) {
      // Not a conversion: the '%' is text, and so is the character after it.
      buf[pos++] = *p++;
      // The test for NUL keeps a format that ends in '%' from stepping over its end.
      if (*p && pos < limit) buf[pos++] = *p++;
      continue;
    }
    p += 1 + len;
    FmtValue v = fetch(conv);
    if (!v.ok) continue;
    if (conv == CONV_S) {
      for (const char *s = v.s; s && *s && pos < limit; ++s) buf[pos++] = *s;
    } else {
      // The room passed on counts the NUL, and pos moves by what was really written, so the next
      // piece overwrites that NUL.
      pos += _put_number(conv, v.bits, buf + pos, size - pos);
    }
  }
  buf[pos] = '\0';
  return pos;
}

}  // namespace

// Identity, except A-Z -> a-z and 0xC1-0xDA -> 0xE1-0xFA.
const uint8 g_char_map[256] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

// Copies up to and including the NUL, or n characters without one when src is that long; the rest
// of dst is not padded with zeros.
int32 sd_strncpy(char *dst, const char *src, int32 n) {
  for (int32 i = 0; i < n; ++i) {
    dst[i] = src[i];
    if (src[i] == '\0') break;
  }
  return SUCCESS;
}

// n limits what is taken from src and is not the size of dst. The NUL comes on top, so dst needs
// room for its old text, up to n more characters and one byte.
int32 sd_strcat(char *dst, const char *src, int32 n) {
  if (n > 0) std::strncat(dst, src, size_t(n));
  return SUCCESS;
}

int32 sd_strlen(const char *s) { return s ? int32(std::strlen(s)) : 0; }

int32 sd_strcmp(const char *a, const char *b) { return std::strcmp(a, b); }

int32 sd_strncmp(const char *a, const char *b, int32 n) {
  return n > 0 ? std::strncmp(a, b, size_t(n)) : 0;
}

int32 sd_stricmp(const char *a, const char *b) { return strcasecmp(a, b); }

char *sd_strchr(char *s, char ch, int32 from) {
  return _offset_inside(s, from) ? std::strchr(s + from, ch) : nullptr;
}

char *sd_strstr(char *s, const char *pattern, int32 from) {
  // An empty pattern matches at from itself, even at the end of the text, where sd_stristr returns
  // null.
  if (!pattern || !_offset_inside(s, from)) return nullptr;
  return std::strstr(s + from, pattern);
}

char *sd_strrchr(char *s, char ch) { return s ? std::strrchr(s, ch) : nullptr; }

char *sd_stristr(char *s, const char *pattern, int32 from) {
  if (!pattern || !_offset_inside(s, from)) return nullptr;
  // Bytes are read as unsigned because they index g_char_map; a plain char of 0x80 or more could
  // be a negative index.
  const auto *pat = reinterpret_cast<const uint8 *>(pattern);
  if (pat[0] == 0) return s[from] ? s + from : nullptr;
  for (char *start = s + from; *start; ++start) {
    const auto *t = reinterpret_cast<const uint8 *>(start);
    int32 i = 0;
    while (pat[i] && t[i] && g_char_map[t[i]] == g_char_map[pat[i]]) ++i;
    if (pat[i] == 0) return start;
    // The text ran out in the middle of a match, and every later start has still less text left,
    // so none can hold the pattern. Searching "xab" for "abc" ends at the 'a'.
    if (t[i] == 0) return nullptr;
  }
  return nullptr;
}

int32 sd_trim_prefix_lws(char *s) {
  int32 skip = 0;
  while (_is_lws(s[skip])) ++skip;
  // The two ranges overlap, hence memmove; the extra byte carries the NUL along.
  if (skip > 0) std::memmove(s, s + skip, std::strlen(s + skip) + 1);
  return SUCCESS;
}

int32 sd_trim_postfix_lws(char *s) {
  size_t len = std::strlen(s);
  while (len > 0 && _is_lws(s[len - 1])) --len;
  // For a text of blanks alone len has reached 0, and this leaves it empty.
  s[len] = '\0';
  return SUCCESS;
}

// A growing replacement reads the rest of the text from a scratch copy, so it never reads bytes
// it has already overwritten; a shrinking one works in place.
int32 sd_replace_str(char *s, const char *pattern, const char *replacement) {
  // An empty pattern matches everywhere and would never finish.
  if (!s || !pattern || !replacement || pattern[0] == '\0') return INVALID_ARGUMENT;
  const size_t plen = std::strlen(pattern);
  const size_t rlen = std::strlen(replacement);
  // s must have room for the grown text, since no size is passed in to check against.
  if (rlen > plen) {
    const size_t len = std::strlen(s);
    // Refused before anything is written, so s is unchanged.
    if (len >= size_t(REPLACE_SCRATCH)) return -1;
    char scratch[REPLACE_SCRATCH];
    std::memcpy(scratch, s, len + 1);
    const char *rest = scratch;
    char *out = s;
    // Matches are looked for in the scratch copy, so inserted text is never searched again:
    // replacing "a" with "aa" in "aba" gives "aabaa" and ends.
    for (const char *m; (m = std::strstr(rest, pattern)) != nullptr; rest = m + plen) {
      std::memcpy(out, rest, size_t(m - rest));
      out += m - rest;
      std::memcpy(out, replacement, rlen);
      out += rlen;
    }
    std::memcpy(out, rest, std::strlen(rest) + 1);
    return SUCCESS;
  }
  // Stepping by rlen passes over the replacement just written. With an empty replacement m stays
  // put, and a match formed across the join is not seen: removing "ab" from "aabb" leaves "ab".
  for (char *m = s; (m = std::strstr(m, pattern)) != nullptr; m += rlen) {
    if (rlen != plen) std::memmove(m + rlen, m + plen, std::strlen(m + plen) + 1);
    std::memcpy(m, replacement, rlen);
  }
  return SUCCESS;
}

int32 sd_replace_str_sized(char *s, int32 size, const char *pattern, const char *replacement) {
  if (!s || size <= 0 || !pattern || !replacement || pattern[0] == '\0') return INVALID_ARGUMENT;
  // A text with no NUL inside size is refused, because the strstr calls below would run past the
  // buffer.
  if (strnlen(s, size_t(size)) >= size_t(size)) return -1;
  const size_t plen = std::strlen(pattern);
  std::string out;
  const char *rest = s;
  for (const char *m; (m = std::strstr(rest, pattern)) != nullptr; rest = m + plen) {
    out.append(rest, size_t(m - rest));
    out.append(replacement);
  }
  out.append(rest);
  // The result is built apart and copied back only when it fits with its NUL: a size of 8 takes at
  // most 7 characters.
  if (out.size() >= size_t(size)) return -1;
  std::memcpy(s, out.c_str(), out.size() + 1);
  return SUCCESS;
}

// All len characters must be decimal digits, so a sign, a blank or an early NUL fails, and then
// value is not written. A null value makes the call a plain test of the text.
int32 sd_str_to_u64(const char *text, uint32 len, uint64 *value) {
  if (!text || len == 0) return INVALID_ARGUMENT;
  uint64 v = 0;
  for (uint32 i = 0; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') return INVALID_ARGUMENT;
    v = v * 10 + uint64(text[i] - '0');
  }
  if (value) *value = v;
  return SUCCESS;
}

int32 sd_u64_to_str(uint64 value, char *buf, int32 size) {
  // The ll form is needed here, as %lu would keep just the low 32 bits. The result is the
  // character count, not a status.
  return sd_snprintf(buf, size, "%llu", value);
}

int32 sd_u32_to_str(uint32 value, char *buf, int32 size) {
  return sd_snprintf(buf, size, "%u", value);
}

// Digits come from the least significant end, so a number longer than the room keeps its low
// digits. Base 1 has no digits that could ever end a number, so it is refused like any other.
int32 sd_u64toa(uint64 value, char *buf, int32 size, int32 base) {
  if (base < 2 || base > 16 || !buf || size < 1) return INVALID_ARGUMENT;
  // The longest case is base 2, where a 64-bit value takes 64 digits.
  char digits[64];
  int32 count = 0;
  // The test comes after the first digit so that zero gives "0".
  do {
    digits[count++] = "0123456789ABCDEF"[value % uint64(base)];
    value /= uint64(base);
  } while (value != 0);
  const int32 keep = count < size - 1 ? count : size - 1;
  // digits holds the lowest digit first. For 12345 and a size of 4, keep is 3 and digits[2], [1],
  // [0] give "345".
  for (int32 i = 0; i < keep; ++i) buf[i] = digits[keep - 1 - i];
  buf[keep] = '\0';
  return SUCCESS;
}

int32 sd_u32toa(uint32 value, char *buf, int32 size, int32 base) {
  return sd_u64toa(value, buf, size, base);
}

int32 sd_i64toa(int64 value, char *buf, int32 size, int32 base) {
  // Checked here as well because the negative branch writes to buf before sd_u64toa makes its own
  // checks.
  if (base < 2 || base > 16 || !buf || size < 1) return INVALID_ARGUMENT;
  if (value >= 0) return sd_u64toa(uint64(value), buf, size, base);
  // A sign, one digit and the NUL need three bytes; with fewer the buffer is cleared and the call
  // still succeeds.
  if (size <= 2) {
    std::memset(buf, 0, size_t(size));
    return SUCCESS;
  }
  buf[0] = '-';
  // Subtracting in unsigned arithmetic gives the magnitude even of the lowest int64, whose
  // negation would overflow. The sign survives a cut: -12345 in 4 bytes becomes "-45".
  return sd_u64toa(0 - uint64(value), buf + 1, size - 1, base);
}

int32 sd_i32toa(int32 value, char *buf, int32 size, int32 base) {
  return sd_i64toa(value, buf, size, base);
}

int32 sd_atoi(const char *text) { return text ? std::atoi(text) : 0; }

// The lowest int32 has no positive counterpart and comes back unchanged.
int32 sd_abs(int32 v) { return v < 0 ? int32(0 - uint32(v)) : v; }

int32 sd_memset(void *dst, int32 byte, uint32 n) {
  if (n) std::memset(dst, byte, n);
  return SUCCESS;
}

int32 sd_memcpy(void *dst, const void *src, uint32 n) {
  // A zero length succeeds before the pointers are checked, so they may be null then. The ranges
  // must not overlap; sd_memmove is for those that do.
  if (n == 0) return SUCCESS;
  if (!dst || !src) return INVALID_ARGUMENT;
  std::memcpy(dst, src, n);
  return SUCCESS;
}

int32 sd_memmove(void *dst, const void *src, uint32 n) {
  if (n) std::memmove(dst, src, n);
  return SUCCESS;
}

// Bytes compare as signed, unlike memcmp: 0x80 counts as -128 and sorts before 0x7F.
int32 sd_memcmp(const void *a, const void *b, uint32 n) {
  const auto *x = static_cast<const int8 *>(a);
  const auto *y = static_cast<const int8 *>(b);
  for (uint32 i = 0; i < n; ++i) {
    if (x[i] != y[i]) return int32(x[i]) - int32(y[i]);
  }
  return 0;
}

int32 sd_vsnprintf_args(char *buf, int32 size, const char *format, const SD_FMT_ARG *args,
                        int32 count) {
  int32 next = 0;
  // A missing argument, or one of the wrong kind (a number for %s, a string for %d), writes
  // nothing instead of reading what the caller never passed.
  return _format(buf, size, format, [&](FmtConv conv) -> FmtValue {
    if (!args || next >= count) return {false, 0, nullptr};
    // The argument is used up before its kind is checked, so one mismatch does not shift the rest:
    // "%d%s" with "a" and "b" writes "b".
    const SD_FMT_ARG &a = args[next++];
    const bool is_str = a.kind == SD_FMT_ARG::STR;
    if (conv == CONV_S || is_str) return {conv == CONV_S && is_str, 0, is_str ? a.s : nullptr};
    // A negative number travels as its two's complement bits, and _put_number turns them back into
    // a signed value.
    return {true, a.kind == SD_FMT_ARG::INT ? uint64(a.i) : a.u, nullptr};
  });
}

int32 sd_vsnprintf(char *buf, int32 size, const char *format, va_list ap) {
  va_list args;
  // Reading from a copy leaves the caller's ap where it was.
  va_copy(args, ap);
  int32 written = _format(buf, size, format, [&](FmtConv conv) -> FmtValue {
    switch (conv) {
      case CONV_D: return {true, uint64(int64(va_arg(args, int))), nullptr};
      case CONV_U:
      case CONV_X: return {true, va_arg(args, unsigned int), nullptr};
      // The whole long has to be taken from the list, although 32 bits of it are printed, or the
      // arguments after it would be misread.
      case CONV_LD: return {true, uint64(int64(va_arg(args, long))), nullptr};
      case CONV_LU: return {true, uint64(va_arg(args, unsigned long)), nullptr};
      case CONV_LLD: return {true, uint64(va_arg(args, long long)), nullptr};
      case CONV_LLU: return {true, uint64(va_arg(args, unsigned long long)), nullptr};
      default: return {true, 0, va_arg(args, const char *)};
    }
  });
  va_end(args);
  return written;
}
