// Strict UTF-8 reading.
#include "host/core/host_utf8.h"

// Decodes one sequence by taking its length from the lead byte, gathering the continuation bytes
// and range-checking the result; the position moves only after every check. host_utf8_valid
// repeats this to the end, so empty text is valid.
BOOL host_utf8_next(const char *text, size_t length, size_t *pos, uint32 *code_point) {
  if (text == nullptr || pos == nullptr || *pos >= length) return FALSE;
  const uint8 c = uint8(text[*pos]);
  const int32 n = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
  if (n < 0 || *pos + size_t(n) >= length) return FALSE;
  // For E2 82 AC, n is 2: the mask 0x0F leaves 2, then 0x82, then 0x20AC.
  uint32 cp = n == 0 ? c : c & (0x3Fu >> n);
  for (int32 k = 1; k <= n; ++k) {
    const uint8 t = uint8(text[*pos + size_t(k)]);
    if ((t & 0xC0) != 0x80) return FALSE;
    cp = (cp << 6) | (t & 0x3F);
  }
  static const uint32 least[] = {0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return FALSE;
  *pos += size_t(n) + 1;
  if (code_point != nullptr) *code_point = cp;
  return TRUE;
}

BOOL host_utf8_valid(const char *text, size_t length) {
  size_t pos = 0;
  while (pos < length) {
    if (!host_utf8_next(text, length, &pos, nullptr)) return FALSE;
  }
  return TRUE;
}
