// vstring keeps its invariant at every write: an invalid value is refused, never freed, so a
// record that was overwritten by mistake does not turn into a double free.
#include "catalogue/data/vstring.h"

#include <cstring>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

namespace {

int32 _dup(const char *text, uint32 length, char **out) {
  void *block = nullptr;
  int32 ret = sd_malloc(length + 1, &block);
  if (ret != SUCCESS) return ret;
  std::memcpy(block, text, length);
  static_cast<char *>(block)[length] = '\0';
  *out = static_cast<char *>(block);
  return SUCCESS;
}

bool _hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool _kept_as_is(unsigned char c) {
  if (c <= 32 || c >= 127) return false;
  return std::strchr("\"#<>[\\]^`{|}~%", c) == nullptr;
}

}  // namespace

BOOL vstring_is_valid(const vstring *s) {
  if (s == nullptr || s->length > VSTRING_MAX_LENGTH) return FALSE;
  return (s->data == nullptr) == (s->length == 0) ? TRUE : FALSE;
}

int32 vstring_construct(vstring *s) {
  if (s == nullptr) return INVALID_ARGUMENT;
  s->data = nullptr;
  s->length = 0;
  return SUCCESS;
}

int32 vstring_construct_from_cstr(vstring *s, const char *text, uint32 length) {
  if (s == nullptr) return INVALID_ARGUMENT;
  vstring_construct(s);
  if (text == nullptr || length == 0 || length > VSTRING_MAX_LENGTH) return SUCCESS;
  int32 ret = _dup(text, length, &s->data);
  if (ret != SUCCESS) return ret;
  s->length = length;
  return SUCCESS;
}

int32 vstring_destruct(vstring *s) {
  if (s == nullptr) return SUCCESS;
  if (s->data != nullptr) sd_free(s->data);
  return vstring_construct(s);
}

int32 vstring_copy(vstring *dst, const vstring *src) {
  if (!vstring_is_valid(dst) || !vstring_is_valid(src)) return -1;
  return vstring_copy_from_cstr(dst, src->data, src->length);
}

// The copy is made before the old text goes, so copying a string onto itself is safe.
int32 vstring_copy_from_cstr(vstring *dst, const char *text, uint32 length) {
  if (!vstring_is_valid(dst)) return -1;
  if ((text == nullptr) != (length == 0) || length > VSTRING_MAX_LENGTH) return -1;
  char *copy = nullptr;
  int32 ret = text != nullptr ? _dup(text, length, &copy) : SUCCESS;
  vstring_destruct(dst);
  if (ret != SUCCESS) return ret;
  dst->data = copy;
  dst->length = length;
  return SUCCESS;
}

const char *vstring_cstr(const vstring *s) {
  if (!vstring_is_valid(s) || s->length == 0) return nullptr;
  return s->data;
}

// A unit (one byte, one kept escape or one new escape) is written only when it fits whole
// with the terminator after it.
int32 ui_url_object_encode(const char *text, char *out, int32 out_size) {
  if (text == nullptr || out == nullptr || out_size < 0) return -1;
  const size_t length = std::strlen(text);
  if (size_t(out_size) < length) return -1;
  std::memset(out, 0, size_t(out_size));
  static const char digits[] = "0123456789ABCDEF";
  int32 escapes = 0;
  size_t at = 0;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool kept_escape = c == '%' && _hex(text[i + 1]) && _hex(text[i + 2]);
    const size_t unit = kept_escape || !_kept_as_is(c) ? 3 : 1;
    if (at + unit + 1 > size_t(out_size)) break;
    if (kept_escape) {
      std::memcpy(out + at, text + i, 3);
      i += 2;
    } else if (unit == 3) {
      out[at] = '%';
      out[at + 1] = digits[c >> 4];
      out[at + 2] = digits[c & 15];
      ++escapes;
    } else {
      out[at] = char(c);
    }
    at += unit;
  }
  return escapes;
}
