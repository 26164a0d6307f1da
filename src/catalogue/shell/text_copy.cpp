// Copies a text into one of the catalogue's fixed-size fields: cut at a whole UTF-8 character to
// fit, and always ended.
#include "catalogue/shell/text_copy.h"

#include <cstring>

#include "ui/widgets/widget_text.h"

int32 catalogue_copy_text_n(char *dst, int32 size, const char *text, int32 length) {
  if (dst == nullptr || size < 1) return 0;
  const int32 n = text != nullptr && length > 0 ? _widget_utf8_fit(text, length, size - 1) : 0;
  if (n > 0) std::memmove(dst, text, size_t(n));
  dst[n] = '\0';
  return n;
}

int32 catalogue_copy_text(char *dst, int32 size, const char *text) {
  return catalogue_copy_text_n(dst, size, text, text != nullptr ? int32(std::strlen(text)) : 0);
}
