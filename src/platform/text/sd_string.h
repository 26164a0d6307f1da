// The layer's string, number-text and memory calls, and its own small formatter sd_snprintf.
#pragma once

#include <cstdarg>
#include <type_traits>

#include "platform/sd_types.h"

extern const uint8 g_char_map[256];

int32 sd_strncpy(char *dst, const char *src, int32 n);
int32 sd_strcat(char *dst, const char *src, int32 n);
int32 sd_strlen(const char *s);
int32 sd_strcmp(const char *a, const char *b);
int32 sd_strncmp(const char *a, const char *b, int32 n);
int32 sd_stricmp(const char *a, const char *b);
char *sd_strchr(char *s, char ch, int32 from);
char *sd_strstr(char *s, const char *pattern, int32 from);
char *sd_strrchr(char *s, char ch);
char *sd_stristr(char *s, const char *pattern, int32 from);
int32 sd_trim_prefix_lws(char *s);
int32 sd_trim_postfix_lws(char *s);
int32 sd_replace_str(char *s, const char *pattern, const char *replacement);
// The same within a buffer of size bytes, for texts of any length: -1, the text unchanged, when
// the result and its NUL would not fit.
int32 sd_replace_str_sized(char *s, int32 size, const char *pattern, const char *replacement);

int32 sd_str_to_u64(const char *text, uint32 len, uint64 *value);
int32 sd_u64_to_str(uint64 value, char *buf, int32 size);
int32 sd_u32_to_str(uint32 value, char *buf, int32 size);
int32 sd_u64toa(uint64 value, char *buf, int32 size, int32 base);
int32 sd_u32toa(uint32 value, char *buf, int32 size, int32 base);
int32 sd_i64toa(int64 value, char *buf, int32 size, int32 base);
int32 sd_i32toa(int32 value, char *buf, int32 size, int32 base);
int32 sd_atoi(const char *text);
int32 sd_abs(int32 v);

int32 sd_memset(void *dst, int32 byte, uint32 n);
int32 sd_memcpy(void *dst, const void *src, uint32 n);
int32 sd_memmove(void *dst, const void *src, uint32 n);
int32 sd_memcmp(const void *a, const void *b, uint32 n);

// Formatter: %d %ld %u %lu %x %X %lld %llu %s only, no flags or widths; returns the characters
// written (never more than size - 1).
typedef struct tagSD_FMT_ARG {
  enum Kind : int32 { INT, UINT, STR } kind;
  union {
    int64 i;
    uint64 u;
    const char *s;
  };
} SD_FMT_ARG;

// The typed worker behind sd_snprintf: each argument carries its own type, so %ld stays 32-bit
// whatever width the caller's long has.
int32 sd_vsnprintf_args(char *buf, int32 size, const char *format, const SD_FMT_ARG *args,
                        int32 count);
// C-style worker: %d %u %x read int, %ld %lu read long, %lld %llu read long long.
int32 sd_vsnprintf(char *buf, int32 size, const char *format, va_list ap);

namespace sd_fmt_detail {
template <class T>
SD_FMT_ARG make_arg(T v) {
  SD_FMT_ARG a;
  if constexpr (std::is_same_v<std::decay_t<T>, std::nullptr_t>) {
    a.kind = SD_FMT_ARG::STR;
    a.s = nullptr;
  } else if constexpr (std::is_pointer_v<T>) {
    static_assert(std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>,
                  "sd_snprintf: %s takes a char pointer");
    a.kind = SD_FMT_ARG::STR;
    a.s = v;
  } else {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "sd_snprintf: integer argument");
    if constexpr (std::is_signed_v<T> || std::is_enum_v<T>) {
      a.kind = SD_FMT_ARG::INT;
      a.i = static_cast<int64>(v);
    } else {
      a.kind = SD_FMT_ARG::UINT;
      a.u = static_cast<uint64>(v);
    }
  }
  return a;
}
}  // namespace sd_fmt_detail

template <class... Args>
int32 sd_snprintf(char *buf, int32 size, const char *format, Args... args) {
  if constexpr (sizeof...(Args) == 0) {
    return sd_vsnprintf_args(buf, size, format, nullptr, 0);
  } else {
    const SD_FMT_ARG list[] = {sd_fmt_detail::make_arg(args)...};
    return sd_vsnprintf_args(buf, size, format, list, int32(sizeof...(Args)));
  }
}
