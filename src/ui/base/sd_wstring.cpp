// Wide-string helpers over char16_t; units compare as unsigned 16-bit values.
#include "ui/base/sd_wstring.h"

int32 sd_wcscmp(const char16_t *a, const char16_t *b) {
  if (a == nullptr || b == nullptr) return 1;
  while (*a == *b && *a != 0) {
    ++a;
    ++b;
  }
  if (*a == *b) return 0;
  return uint16(*a) < uint16(*b) ? -1 : 1;
}

int32 sd_wcsncmp(const char16_t *a, const char16_t *b, int32 n) {
  if (n == 0) return 0;
  if (a == nullptr || b == nullptr) return 1;
  int32 i = 0;
  while (i + 1 < n && a[i] == b[i] && a[i] != 0) ++i;
  return int32(uint16(a[i])) - int32(uint16(b[i]));
}

char16_t *sd_wcscpy(char16_t *dst, const char16_t *src) {
  if (dst == nullptr || src == nullptr) return dst;
  char16_t *out = dst;
  while ((*out++ = *src++) != 0) {
  }
  return dst;
}

char16_t *sd_wcsncpy(char16_t *dst, const char16_t *src, int32 n) {
  if (dst == nullptr || src == nullptr) return dst;
  int32 i = 0;
  for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

int32 sd_wcslen(const char16_t *s) {
  if (s == nullptr) return 0;
  int32 n = 0;
  while (s[n] != 0) ++n;
  return n;
}

const char16_t *sd_wcsstr(const char16_t *haystack, const char16_t *needle) {
  if (haystack == nullptr || needle == nullptr) return nullptr;
  if (*needle == 0) return haystack;
  for (; *haystack != 0; ++haystack) {
    int32 i = 0;
    while (needle[i] != 0 && haystack[i] == needle[i]) ++i;
    if (needle[i] == 0) return haystack;
  }
  return nullptr;
}

// No digit check: every unit after the first adds (unit - '0'), as the text engine expects.
// An empty string gives 0 rather than reading past its terminator; overflow wraps.
int32 sd_wtoi(const char16_t *s) {
  if (s == nullptr || *s == 0) return 0;
  int32 sign = 1;
  uint32 value;
  if (*s == u'-') {
    sign = -1;
    value = 0;
  } else {
    value = uint32(int32(*s) - '0');
  }
  for (++s; *s != 0; ++s) value = value * 10u + uint32(int32(*s) - '0');
  return int32(sign < 0 ? 0u - value : value);
}
