// Zero-terminated strings of 16-bit units as the text engine uses them (wchar_t is 32-bit here,
// so libc's wcs* calls do not apply).
#pragma once

#include "platform/sd_types.h"

int32 sd_wcscmp(const char16_t *a, const char16_t *b);
int32 sd_wcsncmp(const char16_t *a, const char16_t *b, int32 n);
char16_t *sd_wcscpy(char16_t *dst, const char16_t *src);
char16_t *sd_wcsncpy(char16_t *dst, const char16_t *src, int32 n);
int32 sd_wcslen(const char16_t *s);
const char16_t *sd_wcsstr(const char16_t *haystack, const char16_t *needle);
int32 sd_wtoi(const char16_t *s);
