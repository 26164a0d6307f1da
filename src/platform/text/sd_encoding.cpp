// Text encodings on the generated GBK and BIG5 tables: code <-> index is arithmetic (with one
// search over the GBK symbol rows), index -> Unicode a table read, Unicode -> index a reverse table.
#include "platform/text/sd_encoding.h"

#include <cstring>

#include "platform/text/cjk_tables.h"

namespace {

// Converts text between GBK, BIG5, UTF-8 and 16-bit Unicode, and guesses which encoding a text is
// in. Character converters go from code to index to Unicode and back; the double-byte string
// converters share one walk that copies single bytes, hands longer characters to those converters
// and measures when the output is null. The any-format functions use the guess to choose between a
// copy and a conversion. The index functions and their inverses assume one row layout, so
// constants, arithmetic and generated tables must change together.
constexpr uint32 kMaxUtf8Value = 0xFFE5;  // the highest value of the GBK table
// Room assumed when no output buffer is given, so measuring runs through the same checks as
// converting.
constexpr uint32 kMeasureRoom = 0x0FFFFFFF;

// Indices follow the code rows: leads 0x81..0xA0 give 32 * 190 = 6080, the 868 searched symbols
// end at 6948, leads 0xAA..0xAF add 6 * 96 up to 7524, and leads 0xB0..0xF7 add 72 * 190 up to
// 21204. The last block stops at 0xFE4F, index 21795.
constexpr int32 kGbkPart2First = 6080;
constexpr int32 kGbk4aFirst = 6948;
constexpr int32 kGbk2First = 7524;
constexpr int32 kGbk4bFirst = 21204;
constexpr uint32 kGbkLastCode = 0xFE4F;

constexpr int32 kBig5AfterA3 = 408;    // index of 0xA440, the first code after the skipped 0xA3C0..
constexpr int32 kBig5AfterC8 = 6060;   // index of 0xC940, the first code after the skipped lead 0xC8

inline uint32 _code_of(const uint8 *in) { return uint32(in[0]) << 8 | in[1]; }

// Position of a trail byte in its lead: 0x40..0x7E then 0x80.., 0x7F never counts.
inline int32 _gbk_trail_pos(uint32 trail) { return trail < 0x7F ? int32(trail - 0x40) : int32(trail - 0x41); }
inline uint32 _gbk_trail_of(int32 pos) { return pos < 63 ? uint32(0x40 + pos) : uint32(0x41 + pos); }

// BIG5 trails form two runs, 0x40..0x7E (63) and 0xA1..0xFE (94), so 0x7E is position 62, 0xA1 is
// 63 and a lead has 157 positions.
inline int32 _big5_trail_pos(uint32 trail) { return trail <= 0x7E ? int32(trail - 0x40) : int32(trail - 0xA1 + 63); }
inline uint32 _big5_trail_of(int32 pos) { return pos < 63 ? uint32(0x40 + pos) : uint32(0xA1 + pos - 63); }

inline int32 _gbk_unicode_of_code(uint32 code) {
  int32 index = sd_get_gbk_char_index(code);
  return index < 0 ? -1 : gbk_unicode_charset[index];
}

inline int32 _big5_unicode_of_code(uint32 code) {
  int32 index = sd_get_big5_char_index(code);
  return index < 0 ? -1 : big5_unicode_charset[index];
}

// Unicode -> BIG5 index: 0x3000 is index 0; otherwise the value's only index (no value repeats).
inline int32 _big5_index_of_unicode(uint32 unicode) {
  if (unicode >= CJK_NO_CHAR) return -1;
  uint16 index = big5_index_of_unicode[unicode];
  return index == CJK_NO_CHAR ? -1 : index;
}

inline void _put_code(uint32 code, uint8 *out) {
  out[0] = uint8(code >> 8);
  out[1] = uint8(code);
}

}  // namespace

// Decodes one character without checking the continuation bits; the tests for 0 keep it from
// reading past a terminating NUL. E4 B8 AD gives 0x4000 | 0x0E00 | 0x2D = 0x4E2D.
int32 sd_uft8_to_unicode(const uint8 *s) {
  if (s == nullptr || s[0] == 0 || s[0] >= 0xF0) return 0xFFFF;
  uint32 b0 = s[0];
  if (b0 >= 0xE0 && s[1] != 0 && s[2] != 0) {
    return int32((b0 & 0x0F) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu));
  }
  if (b0 >= 0xC0 && s[1] != 0) return int32((b0 & 0x1F) << 6 | (s[1] & 0x3Fu));
  return int32(b0);
}

// Gives the number of bytes written. The one- and two-byte forms add a NUL but the three-byte form
// does not, so three bytes of room cover every case.
int32 sd_unicode_to_uft8(uint32 code, uint8 *out) {
  if (out == nullptr || code > kMaxUtf8Value) return -1;
  if (code < 0x80) {
    out[0] = uint8(code);
    out[1] = 0;
    return 1;
  }
  if (code < 0x800) {
    out[0] = uint8(0xC0 | code >> 6);
    out[1] = uint8(0x80 | (code & 0x3F));
    out[2] = 0;
    return 2;
  }
  out[0] = uint8(0xE0 | code >> 12);
  out[1] = uint8(0x80 | (code >> 6 & 0x3F));
  out[2] = uint8(0x80 | (code & 0x3F));
  return 3;
}

int32 sd_get_gbk_char_index(uint32 code) {
  if (code < 0x8140 || code > kGbkLastCode) return -1;
  uint32 lead = code >> 8, trail = code & 0xFF;
  // 0x7F would otherwise share position 62 with 0x7E, and 0xFF would spill into the next lead's
  // first position.
  if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return -1;
  int32 pos = _gbk_trail_pos(trail);
  if (lead <= 0xA0) return int32(lead - 0x81) * 190 + pos;
  if (lead <= 0xA9) {
    // These rows are filled unevenly, so the place in the sorted table serves as the index instead
    // of arithmetic.
    int32 at = sd_binary_search_partial(gbk_charset_part2, uint16(code), 0, GBK_PART2_COUNT - 1);
    return at < 0 ? -1 : kGbkPart2First + at;
  }
  // Trails 0x40..0xA0 without 0x7F make 96 positions per lead.
  if (lead <= 0xAF) return trail > 0xA0 ? -1 : kGbk4aFirst + int32(lead - 0xAA) * 96 + pos;
  if (lead <= 0xF7) return kGbk2First + int32(lead - 0xB0) * 190 + pos;
  return trail > 0xA0 ? -1 : kGbk4bFirst + int32(lead - 0xF8) * 96 + pos;
}

// Undoes sd_get_gbk_char_index block by block; the tests must stay in ascending order because each
// checks just an upper bound. 0xB0A1 has index 7524 + 96 = 7620, and 7620 leads back to lead 0xB0
// and position 96, trail 0xA1.
int32 sd_get_gbk_char_value(int32 index) {
  if (index < 0 || index >= int32(GBK_INDEX_COUNT)) return 0xFFFF;
  if (index < kGbkPart2First) return int32((0x81 + index / 190) << 8 | _gbk_trail_of(index % 190));
  if (index < kGbk4aFirst) return gbk_charset_part2[index - kGbkPart2First];
  if (index < kGbk2First) {
    int32 k = index - kGbk4aFirst;
    return int32((0xAA + k / 96) << 8 | _gbk_trail_of(k % 96));
  }
  if (index < kGbk4bFirst) {
    int32 k = index - kGbk2First;
    return int32((0xB0 + k / 190) << 8 | _gbk_trail_of(k % 190));
  }
  int32 k = index - kGbk4bFirst;
  return int32((0xF8 + k / 96) << 8 | _gbk_trail_of(k % 96));
}

int32 is_gbk_char(uint32 code) {
  int32 index = sd_get_gbk_char_index(code);
  return index >= 0 && uint32(sd_get_gbk_char_value(index)) == code ? 1 : 0;
}

// The reverse table answers what the range-directed searches over the index table find, since no
// value repeats. U+FFFF, the table's own mark for "no character", has no code.
int32 sd_get_gbk_unicode_char_index(uint32 unicode) {
  // Values below 0x80 are refused, so ASCII has to be copied by the caller, as _convert_str does.
  if (unicode < 0x80 || unicode >= CJK_NO_CHAR) return -1;
  uint16 index = gbk_index_of_unicode[unicode];
  return index == CJK_NO_CHAR ? -1 : index;
}

// Holes (0xFFFF) are stepped over: a probe landing on one moves up past it, and a bound that lands
// next to one moves past it, so runs of holes never hide the entries around them.
int32 sd_binary_search_partial(const uint16 *table, uint16 key, int32 first, int32 last) {
  if (table == nullptr || first < 0 || last < first) return -1;
  while (first <= last) {
    int32 mid = first + (last - first) / 2;
    int32 probe = mid;
    while (probe <= last && table[probe] == CJK_NO_CHAR) ++probe;
    if (probe <= last && table[probe] == key) return probe;
    if (probe <= last && table[probe] < key) {
      first = probe + 1;
      while (first <= last && table[first] == CJK_NO_CHAR) ++first;
    } else {
      // Either mid..last holds nothing but holes or the probed entry is above the key; what lies
      // between mid and the probe is holes, so dropping it loses nothing. In {2, hole, hole, 9} a
      // search for 2 probes 9, sets last to 0 and finds 2 there.
      last = mid - 1;
      while (last >= first && table[last] == CJK_NO_CHAR) --last;
    }
  }
  return -1;
}

int32 sd_gbk_2_utf8_char(const uint8 *in, uint8 *out) {
  if (in == nullptr || out == nullptr) return -1;
  int32 unicode = _gbk_unicode_of_code(_code_of(in));
  if (unicode < 0 || unicode == int32(CJK_NO_CHAR)) return -1;
  return sd_unicode_to_uft8(uint32(unicode), out);
}

int32 sd_gbk_2_unicode_char(const uint8 *in, uint16 *out) {
  if (in == nullptr || out == nullptr) return -1;
  int32 unicode = _gbk_unicode_of_code(_code_of(in));
  if (unicode < 0) return -1;
  *out = uint16(unicode);
  return 0;
}

int32 sd_utf8_2_gbk_char(const uint8 *in, uint8 *out) {
  if (in == nullptr || out == nullptr) return -1;
  // Undecodable input arrives as 0xFFFF, which the lookup refuses, so one test covers both
  // failures.
  int32 index = sd_get_gbk_unicode_char_index(uint32(sd_uft8_to_unicode(in)));
  if (index < 0) return -1;
  _put_code(uint32(sd_get_gbk_char_value(index)), out);
  return 0;
}

// Classifies by range alone, without asking whether the code has a character. The ranges overlap,
// so their order decides: 0xB0A0 fits the first and third tests and counts as
// GBK_TYPE_GB2312_HANZI.
int32 sd_get_gbk_type(uint32 code) {
  uint32 trail = code & 0xFF;
  if (code >= 0xB000 && code <= 0xF7FF && trail >= 0xA0 && trail <= 0xFE) return GBK_TYPE_GB2312_HANZI;
  if (code >= 0x8100 && code <= 0xA0FF && trail >= 0x40 && trail <= 0xFE) return GBK_TYPE_GBK3;
  if (code >= 0xAA00 && (code >> 8) != 0xFF && trail >= 0x40 && trail <= 0xA0) return GBK_TYPE_GBK4;
  if (code >= 0xA100 && code <= 0xA9FF && trail >= 0xA0 && trail <= 0xEF) return GBK_TYPE_GB2312_SYMBOL;
  if (code >= 0xA800 && code <= 0xA9FF && trail >= 0x40 && trail <= 0x95) return GBK_TYPE_GBK5;
  return GBK_TYPE_NONE;
}

int32 sd_get_big5_char_index(uint32 code) {
  if (code < 0xA140 || code > 0xF9D5) return -1;
  uint32 lead = code >> 8, trail = code & 0xFF;
  if (trail < 0x40 || (trail > 0x7E && trail < 0xA1) || trail == 0xFF) return -1;
  if ((code >= 0xA3C0 && code <= 0xA3FE) || lead == 0xC8) return -1;
  int32 index = int32(lead - 0xA1) * 157 + _big5_trail_pos(trail);
  // Closes the two gaps in the code range: 0xA440 is 3 * 157 - 63 = 408, and 0xC940 is 40 * 157 -
  // 63 - 157 = 6060.
  if (code > 0xA43F) index -= 63;
  if (code > 0xC93F) index -= 157;
  return index;
}

int32 sd_get_big5_char_value(int32 index) {
  if (index < 0 || index >= int32(BIG5_INDEX_COUNT)) return 0xFFFF;
  int32 raw = index;
  // Both tests look at index, not raw, since the limits are index numbers. 6059 becomes 6122,
  // which is 0xC7FE, and 6060 becomes 6280, which is 0xC940.
  if (index >= kBig5AfterA3) raw += 63;
  if (index >= kBig5AfterC8) raw += 157;
  return int32((0xA1 + raw / 157) << 8 | _big5_trail_of(raw % 157));
}

int32 is_big5_char(uint32 code) {
  int32 index = sd_get_big5_char_index(code);
  return index >= 0 && uint32(sd_get_big5_char_value(index)) == code ? 1 : 0;
}

int32 sd_big5_2_utf8_char(const uint8 *in, uint8 *out) {
  if (in == nullptr || out == nullptr) return -1;
  int32 unicode = _big5_unicode_of_code(_code_of(in));
  if (unicode < 0 || unicode == int32(CJK_NO_CHAR)) return -1;
  return sd_unicode_to_uft8(uint32(unicode), out);
}

int32 sd_utf8_2_big5_char(const uint8 *in, uint8 *out) {
  if (in == nullptr || out == nullptr) return -1;
  int32 index = _big5_index_of_unicode(uint32(sd_uft8_to_unicode(in)));
  if (index < 0) return -1;
  _put_code(uint32(sd_get_big5_char_value(index)), out);
  return 0;
}

int32 sd_big5_2_gbk_char(const uint8 *in, uint8 *out) {
  uint8 utf8[4];
  // UTF-8 is the bridge, so a BIG5 character without a GBK code fails. The final result is 2, a
  // byte count, where the UTF-8 to GBK call gives 0 for success.
  if (sd_big5_2_utf8_char(in, utf8) < 0) return -1;
  if (sd_utf8_2_gbk_char(utf8, out) < 0) return -1;
  return 2;
}

namespace {

enum class Conv { GBK_UTF8, GBK_UCS2, UTF8_GBK, BIG5_UTF8, UTF8_BIG5, BIG5_GBK };

inline bool _utf8_source(Conv c) { return c == Conv::UTF8_GBK || c == Conv::UTF8_BIG5; }

// The walk copies a byte that starts no character unchanged, such as a GBK lead right before the
// NUL. Reading s[1] stays in bounds because s[0] is not the NUL.
inline bool _starts_char(Conv c, const uint8 *s) {
  switch (c) {
    case Conv::GBK_UTF8:
    case Conv::GBK_UCS2: return s[0] >= 0x81 && s[1] != 0;
    case Conv::BIG5_UTF8:
    case Conv::BIG5_GBK: return s[0] >= 0xA1 && s[1] != 0;
    case Conv::UTF8_GBK:
    case Conv::UTF8_BIG5: return s[0] >= 0xC0 && s[1] >= 0x80;
  }
  return false;
}

inline uint32 _room(Conv c) {
  switch (c) {
    case Conv::GBK_UCS2: return 1;
    case Conv::UTF8_GBK:
    case Conv::UTF8_BIG5: return 2;
    default: return 3;
  }
}

// Converts one character into tmp; the units it takes, or -1.
int32 _convert_char(Conv c, const uint8 *s, uint8 *tmp) {
  switch (c) {
    case Conv::GBK_UTF8: return sd_gbk_2_utf8_char(s, tmp);
    case Conv::BIG5_UTF8: return sd_big5_2_utf8_char(s, tmp);
    case Conv::UTF8_GBK: return sd_utf8_2_gbk_char(s, tmp) == 0 ? 2 : -1;
    case Conv::UTF8_BIG5: return sd_utf8_2_big5_char(s, tmp) == 0 ? 2 : -1;
    case Conv::BIG5_GBK: return sd_big5_2_gbk_char(s, tmp);
    case Conv::GBK_UCS2: {
      uint16 unit;
      if (sd_gbk_2_unicode_char(s, &unit) != 0) return -1;
      std::memcpy(tmp, &unit, sizeof unit);
      return 1;
    }
  }
  return -1;
}

// The one walk behind every string conversion between double-byte sets and UTF-8.
int32 _convert_str(Conv conv, const uint8 *src, uint32 src_len, void *out, uint32 *out_len) {
  if (src == nullptr || out_len == nullptr) return -1;
  // src_len must be the exact distance to the NUL: the walk looks one or two bytes ahead and
  // relies on that terminator.
  if (strnlen(reinterpret_cast<const char *>(src), size_t(src_len) + 1) != src_len) return -1;
  const uint32 unit = conv == Conv::GBK_UCS2 ? 2 : 1;
  uint8 *dst = static_cast<uint8 *>(out);
  uint32 room = kMeasureRoom;
  if (dst != nullptr) {
    room = *out_len;
    // Zeroing the whole buffer is what terminates the output, as the walk itself writes no NUL.
    std::memset(dst, 0, size_t(room) * unit);
  }
  const uint32 need = _room(conv);
  uint32 used = 0;
  int32 chars = 0;
  uint32 i = 0;
  while (i < src_len && src[i] != 0) {
    if (!_starts_char(conv, src + i)) {
      if (used >= room) return -1;
      if (dst != nullptr) {
        uint16 wide = src[i];
        if (unit == 2) std::memcpy(dst + size_t(used) * 2, &wide, 2);
        else dst[used] = src[i];
      }
      ++used;
      ++i;
      continue;
    }
    if (room - used < need) return -1;
    uint32 step = 2;
    if (_utf8_source(conv) && src[i] > 0xDF) {
      // A three-byte sequence cut by the end of the text fails; the walk never passes the NUL.
      if (src[i + 2] == 0) return -1;
      step = 3;
    }
    uint8 tmp[4];
    int32 n = _convert_char(conv, src + i, tmp);
    if (n < 0) return -1;
    if (dst != nullptr) std::memcpy(dst + size_t(used) * unit, tmp, size_t(n) * unit);
    used += uint32(n);
    ++chars;
    i += step;
  }
  // Room for a terminating unit must remain: a 3-byte result fails with *out_len 3 and passes with
  // 4. The stored length leaves the terminator out, so a buffer sized by measuring needs one more
  // unit.
  if (used >= room) return -1;
  *out_len = used;
  return chars;
}

int32 _as_status(int32 ret, uint32 *out_len) {
  if (ret >= 0) return 0;
  if (out_len != nullptr) *out_len = 0;
  return -1;
}

}  // namespace

// This and the other _str functions give the number of multi-byte characters converted, so plain
// ASCII gives 0. The versions without _str turn that into 0 or -1 and set *out_len to 0 on
// failure.
int32 sd_gbk_2_utf8_str(const uint8 *src, uint32 src_len, void *out, uint32 *out_len) {
  return _convert_str(Conv::GBK_UTF8, src, src_len, out, out_len);
}
int32 sd_gbk_2_unicode_str(const uint8 *src, uint32 src_len, void *out, uint32 *out_len) {
  return _convert_str(Conv::GBK_UCS2, src, src_len, out, out_len);
}
int32 sd_utf8_2_gbk_str(const uint8 *src, uint32 src_len, void *out, uint32 *out_len) {
  return _convert_str(Conv::UTF8_GBK, src, src_len, out, out_len);
}
int32 sd_big5_2_utf8_str(const uint8 *src, uint32 src_len, void *out, uint32 *out_len) {
  return _convert_str(Conv::BIG5_UTF8, src, src_len, out, out_len);
}
int32 sd_utf8_2_big5_str(const uint8 *src, uint32 src_len, void *out, uint32 *out_len) {
  return _convert_str(Conv::UTF8_BIG5, src, src_len, out, out_len);
}
int32 sd_big5_2_gbk_str(const uint8 *src, uint32 src_len, void *out, uint32 *out_len) {
  return _convert_str(Conv::BIG5_GBK, src, src_len, out, out_len);
}

int32 sd_utf8_2_gbk(const uint8 *src, uint32 src_len, void *out, uint32 *out_len) {
  return _as_status(sd_utf8_2_gbk_str(src, src_len, out, out_len), out_len);
}
int32 sd_gbk_2_utf8(const uint8 *src, uint32 src_len, void *out, uint32 *out_len) {
  return _as_status(sd_gbk_2_utf8_str(src, src_len, out, out_len), out_len);
}
int32 sd_utf8_2_big5(const uint8 *src, uint32 src_len, void *out, uint32 *out_len) {
  return _as_status(sd_utf8_2_big5_str(src, src_len, out, out_len), out_len);
}
int32 sd_big5_2_utf8(const uint8 *src, uint32 src_len, void *out, uint32 *out_len) {
  return _as_status(sd_big5_2_utf8_str(src, src_len, out, out_len), out_len);
}
int32 sd_gbk_2_unicode(const uint8 *src, uint32 src_len, void *out, uint32 *out_len) {
  return _as_status(sd_gbk_2_unicode_str(src, src_len, out, out_len), out_len);
}

// Bytes past src_len are absent: a sequence cut by src_len is invalid. The measuring walk reads a
// first byte of 0xF0 or above as a three-byte lead; the converting walk stops there.
int32 sd_utf8_2_unicode(const uint8 *src, uint32 src_len, uint16 *out, int32 *count) {
  if (src == nullptr || count == nullptr) return -1;
  int32 cap = 0;
  if (out != nullptr) {
    cap = *count;
    if (cap <= 0) return -1;
    std::memset(out, 0, size_t(cap) * sizeof(uint16));
  }
  int32 units = 0;
  uint32 i = 0;
  while (i < src_len) {
    // One unit stays zero as terminator, and a full buffer ends the walk with success, so a
    // shortened result is not reported as an error. Capacity 3 takes two units.
    if (out != nullptr && (cap - units <= 1 || src[i] >= 0xF0)) break;
    uint32 b0 = src[i];
    bool c1 = i + 1 < src_len && (src[i + 1] & 0x80);
    bool c2 = c1 && i + 2 < src_len && (src[i + 2] & 0x80);
    uint32 value, step;
    if (b0 >= 0xE0 && c2) {
      value = (b0 & 0x0F) << 12 | (src[i + 1] & 0x3Fu) << 6 | (src[i + 2] & 0x3Fu);
      step = 3;
    } else if (b0 >= 0xC0 && c1) {
      value = (b0 & 0x1F) << 6 | (src[i + 1] & 0x3Fu);
      step = 2;
    } else if (b0 < 0x80) {
      value = b0;
      step = 1;
    } else {
      return -1;
    }
    if (out != nullptr) out[units] = uint16(value);
    ++units;
    i += step;
  }
  *count = units;
  return 0;
}

int32 sd_unicode_2_utf8(const uint16 *src, uint32 count, uint8 *out, int32 *len) {
  if (src == nullptr || len == nullptr) return -1;
  if (out == nullptr) {
    int32 size = 0;
    for (uint32 k = 0; k < count; ++k) size += src[k] < 0x80 ? 1 : src[k] < 0x800 ? 2 : 3;
    *len = size;
    return 0;
  }
  int32 cap = *len;
  if (cap <= 0) return -1;
  std::memset(out, 0, size_t(cap));
  int32 used = 0;
  for (uint32 k = 0; k < count; ++k) {
    // Four bytes are the longest form plus a NUL, so a capacity of 4 takes just one character.
    // Values above kMaxUtf8Value must stop the loop, because sd_unicode_to_uft8 would return -1
    // and move used backwards.
    if (cap - used < 4 || src[k] > kMaxUtf8Value) break;
    used += sd_unicode_to_uft8(src[k], out + used);
  }
  // A one- or two-byte form writes a NUL after itself; the room rule keeps it inside the capacity.
  *len = used;
  return 0;
}

namespace {

// Tallies one reading's characters by GBK class. GBK_TYPE_GBK5 and GBK_TYPE_NONE are left out, so
// the sum can be lower than the number of characters, and the tests in sd_conjecture_code_page use
// that difference.
struct ClassCounts {
  int32 common = 0;  // classes 0 and 3
  int32 gbk3 = 0;    // class 1
  int32 gbk4 = 0;    // class 2
  void count(uint32 code) {
    switch (sd_get_gbk_type(code)) {
      case GBK_TYPE_GB2312_HANZI:
      case GBK_TYPE_GB2312_SYMBOL: ++common; break;
      case GBK_TYPE_GBK3: ++gbk3; break;
      case GBK_TYPE_GBK4: ++gbk4; break;
      default: break;
    }
  }
};

inline bool _cont(uint8 b) { return b >= 0x80 && b <= 0xBF; }

}  // namespace

// Reads the text as GBK, BIG5 and UTF-8 and picks the likeliest. A reading that meets an invalid
// sequence drops to zero characters; the rest are compared by the classes their characters fall
// in. The text must end with a NUL, since no length is taken.
int32 sd_conjecture_code_page(const uint8 *text) {
  if (text == nullptr) return SD_CODE_PAGE_ASCII;

  // Walk 1: the GBK and BIG5 readings together.
  int32 g = 0, b = 0;
  ClassCounts gc, bc;
  bool gbk_ok = true, big5_ok = true;
  for (const uint8 *p = text; *p != 0;) {
    if (*p < 0x81 || *p == 0xFF) {
      ++p;
      continue;
    }
    if (p[1] == 0) {
      g = b = 0;
      break;
    }
    uint32 code = _code_of(p);
    if (gbk_ok) {
      if (is_gbk_char(code)) {
        ++g;
        gc.count(code);
      } else {
        gbk_ok = false;
        g = 0;
      }
    }
    if (big5_ok) {
      if (is_big5_char(code)) {
        ++b;
        uint8 utf8[4], gbk[2];
        // BIG5 characters are classed by their GBK equivalent, so both readings use one scale;
        // those without an equivalent count in b but in no class.
        if (sd_big5_2_utf8_char(p, utf8) > 0 && sd_utf8_2_gbk_char(utf8, gbk) == 0) {
          bc.count(_code_of(gbk));
        }
      } else {
        big5_ok = false;
        b = 0;
      }
    }
    p += 2;
    if (!gbk_ok && !big5_ok) break;
  }

  // Walk 2: the UTF-8 reading.
  int32 u = 0, un = 0;
  ClassCounts uc;
  for (const uint8 *p = text; *p != 0;) {
    if (*p < 0x81 || *p == 0xFF) {
      ++p;
      continue;
    }
    if (*p < 0xC0 || *p > 0xEF || !_cont(p[1])) {
      u = 0;
      break;
    }
    ++u;
    uint8 gbk[2];
    // un counts characters that GBK cannot express. They enter no class, so later tests add un to
    // the class counts to see whether these account for all of u.
    if (sd_utf8_2_gbk_char(p, gbk) != 0) ++un;
    else uc.count(_code_of(gbk));
    p += (*p >= 0xE0 && _cont(p[2])) ? 3 : 2;
  }

  if (g == 0 && b == 0 && u == 0) return SD_CODE_PAGE_ASCII;
  // A tie goes to GBK: D6 D0 CE C4 gives g = 2 and b = 2, and u = 0 because D0 is no continuation
  // byte, so the answer is SD_CODE_PAGE_GBK.
  const bool gbk_first = g >= b;
  const int32 candidate = gbk_first ? SD_CODE_PAGE_GBK : SD_CODE_PAGE_BIG5;
  const int32 x = gbk_first ? g : b;
  const ClassCounts &xc = gbk_first ? gc : bc;
  // E4 B8 AD E6 96 87 ends here: AD E6 breaks the GBK reading, 96 87 the BIG5 one, and u is 2.
  if (x == 0) return SD_CODE_PAGE_UTF8;
  if (u == 0) return candidate;
  if (un > 0 && uc.common == 0 && uc.gbk3 == 0 && uc.gbk4 == 0 && xc.common == 0) return SD_CODE_PAGE_UTF8;
  // The order of this test and the next matters: when both readings consist entirely of common
  // characters, the double-byte candidate wins.
  if (x == xc.common) return candidate;
  if (u == un + uc.common) return SD_CODE_PAGE_UTF8;
  if (xc.common > uc.common) return candidate;
  if (xc.common < uc.common) return SD_CODE_PAGE_UTF8;
  if (x == xc.common + xc.gbk3) {
    if (xc.gbk3 > uc.gbk3 || u != un + uc.common + uc.gbk3) return candidate;
  } else {
    if (u == un + uc.common + uc.gbk3) return SD_CODE_PAGE_UTF8;
    if (xc.gbk3 > uc.gbk3) return candidate;
  }
  if (xc.gbk3 < uc.gbk3) return SD_CODE_PAGE_UTF8;
  if (xc.gbk4 > uc.gbk3) return candidate;
  return xc.gbk4 < uc.gbk4 ? SD_CODE_PAGE_UTF8 : candidate;
}

namespace {

// The text must have its NUL exactly at len: the guess ignores len, and the converters reject a
// mismatch.
int32 _any_format(const uint8 *text, uint32 len, void *out, uint32 *out_len, bool to_utf8) {
  if (text == nullptr || len == 0 || out_len == nullptr) return -1;
  int32 page = sd_conjecture_code_page(text);
  int32 ret = 0;
  bool copy = to_utf8 ? (page == SD_CODE_PAGE_ASCII || page == SD_CODE_PAGE_UTF8)
                      : (page == SD_CODE_PAGE_ASCII || page == SD_CODE_PAGE_GBK);
  if (copy) {
    if (out != nullptr) {
      // The copy adds no terminator and cuts the text to *out_len, whereas a conversion fails when
      // room is short.
      std::memcpy(out, text, len < *out_len ? len : *out_len);
      if (len < *out_len) *out_len = len;
    } else {
      *out_len = len;
    }
    return 0;
  }
  if (page == SD_CODE_PAGE_BIG5) {
    ret = to_utf8 ? sd_big5_2_utf8_str(text, len, out, out_len) : sd_big5_2_gbk_str(text, len, out, out_len);
  } else {
    // Here the guess can only be GBK when the target is UTF-8, and only UTF-8 when the target is
    // GBK.
    ret = to_utf8 ? sd_gbk_2_utf8_str(text, len, out, out_len) : sd_utf8_2_gbk_str(text, len, out, out_len);
  }
  return _as_status(ret, out_len);
}

}  // namespace

int32 sd_any_format_to_gbk(const uint8 *text, uint32 len, void *out, uint32 *out_len) {
  return _any_format(text, len, out, out_len, false);
}

int32 sd_any_format_to_utf8(const uint8 *text, uint32 len, void *out, uint32 *out_len) {
  return _any_format(text, len, out, out_len, true);
}
