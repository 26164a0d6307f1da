// ui_url_object_encode over (out_size, text): the output ends with a NUL inside out_size, the
// rest of the buffer stays zero, it holds whole characters and escapes, and for a text without
// "%" it decodes to a prefix of the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalogue/data/vstring.h"

namespace {

int _hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes whole escapes only; aborts on a split one.
std::string _decode(const char *out, size_t length) {
  std::string text;
  for (size_t i = 0; i < length;) {
    if (out[i] != '%') {
      text += out[i++];
      continue;
    }
    if (i + 2 >= length || _hex(out[i + 1]) < 0 || _hex(out[i + 2]) < 0) abort();
    text += char(_hex(out[i + 1]) * 16 + _hex(out[i + 2]));
    i += 3;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int32 out_size = int32(data[0] | (data[1] & 0x0F) << 8);
  const std::string text(reinterpret_cast<const char *>(data + 2), strnlen(reinterpret_cast<const char *>(data + 2), size - 2));
  std::string out(size_t(out_size) + 8, '\x5A');
  const int32 escapes = ui_url_object_encode(text.c_str(), out.data(), out_size);
  if (size_t(out_size) < text.size()) {
    if (escapes != -1) abort();
    return 0;
  }
  if (escapes < 0) abort();
  for (size_t i = size_t(out_size); i < out.size(); ++i) {
    if (out[i] != '\x5A') abort();  // nothing written past out_size
  }
  if (out_size == 0) return 0;
  const size_t length = strnlen(out.data(), size_t(out_size));
  if (length >= size_t(out_size)) abort();  // no terminator inside out_size
  for (size_t i = length; i < size_t(out_size); ++i) {
    if (out[i] != '\0') abort();
  }
  const std::string decoded = _decode(out.data(), length);
  if (text.find('%') == std::string::npos && text.compare(0, decoded.size(), decoded) != 0) abort();
  return 0;
}
