// Pinyin lookups over the generated tables, and a text's syllable form through glibc's GB18030.
#include "app/data/pinyin.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/data/pinyin_tables.h"
#include "host/core/host_utf8.h"

namespace {

// Last entry whose code is at most code (runs) or exactly code (codes); nullptr when none.
const PINYIN_CODE *_at_or_below(const PINYIN_CODE *table, uint16 count, uint32 code) {
  const PINYIN_CODE *end = table + count;
  // The table must be sorted by ascending code. The search stops at the first entry above code, so
  // the one before it is the last at or below; stopping at the table's start means every entry
  // lies above code.
  const PINYIN_CODE *it =
      std::upper_bound(table, end, code, [](uint32 c, const PINYIN_CODE &e) { return c < e.code; });
  return it == table ? nullptr : it - 1;
}

BOOL _to_gb18030(const char *text, std::string *out) {
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  if (cd == iconv_t(-1)) return FALSE;
  size_t in_left = strlen(text);
  char *in = const_cast<char *>(text);
  // Each character takes at least one byte of UTF-8 and at most four of GB18030, so four times the
  // input length is enough.
  std::string bytes(in_left * 4 + 4, '\0');
  char *dst = bytes.data();
  size_t out_left = bytes.size();
  const bool ok = iconv(cd, &in, &in_left, &dst, &out_left) != size_t(-1) && in_left == 0;
  iconv_close(cd);
  if (!ok) return FALSE;
  bytes.resize(bytes.size() - out_left);
  *out = std::move(bytes);
  return TRUE;
}

}  // namespace

char pinyinFirstLetter(char16_t c) {
  // A character below U+4E00 wraps to a huge unsigned value, so one comparison checks both ends:
  // 'A' gives 0xFFFFB241 and falls to '#'.
  const uint32 n = uint32(c) - 0x4E00;
  return n < PINYIN_FIRST_LETTER_COUNT ? firstLetterArray[n] : '#';
}

const char *FindLetter(uint32 code) {
  if (code >= PINYIN_LEVEL2_FIRST && code <= PINYIN_LEVEL2_LAST) {
    // Level 2 lists single codes and needs an exact match; a level 1 entry speaks for all codes up
    // to the next entry.
    const PINYIN_CODE *e = _at_or_below(kPinyinLevel2Codes, kPinyinLevel2CodeCount, code);
    return e != nullptr && e->code == code ? kPinyinSyllables[e->syllable] : "";
  }
  if (code >= PINYIN_LEVEL1_FIRST && code <= PINYIN_LEVEL1_LAST) {
    const PINYIN_CODE *e = _at_or_below(kPinyinLevel1Runs, kPinyinLevel1RunCount, code);
    return e != nullptr ? kPinyinSyllables[e->syllable] : "";
  }
  return "";
}

BOOL ChineseToPinyin::pinyinFromChiniseString(const char *text, std::string *out) {
  if (text == nullptr || text[0] == '\0' || out == nullptr) return FALSE;
  out->clear();
  std::string bytes;
  if (!_to_gb18030(text, &bytes)) return TRUE;
  const size_t n = bytes.size();
  for (size_t i = 0; i < n; ++i) {
    const uint8 b = uint8(bytes[i]);
    if (b < 0x80) {
      out->push_back(char(b >= 0x60 ? b - 0x20 : b));
    } else if (b >= 0xA1 && i + 1 < n && uint8(bytes[i + 1]) >= 0xA1) {
      // Both bytes carry an offset of 0xA0, and 160 x 100 + 160 = 16160. Bytes B0 A1 give 17600 +
      // 161 - 16160 = 1601, the first level 1 code.
      out->append(FindLetter(uint32(b) * 100 + uint8(bytes[i + 1]) - 16160));
      ++i;
    }
  }
  return TRUE;
}

char ChineseToPinyin::sortSectionTitle(const char *text) {
  if (text == nullptr || text[0] == '\0') return '#';
  size_t pos = 0;
  uint32 cp = 0;
  if (!host_utf8_next(text, strlen(text), &pos, &cp)) return '#';
  if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z')) return char(cp & ~0x20u);
  // The range test keeps out '#', which is no letter to shift to upper case.
  if (cp >= 0x4E00 && cp <= 0x9FA5) return char(pinyinFirstLetter(char16_t(cp)) - 0x20);
  return '#';
}
