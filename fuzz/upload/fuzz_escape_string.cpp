// escape_string against a plain percent decoder: every byte comes back, and the escaped text
// holds only characters that need no escape plus well-formed "%XX" triples.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/mem/mempool.h"
#include "upload/tarn.h"

namespace {

int _hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string _decode(const char *text) {
  std::string out;
  for (const char *p = text; *p;) {
    if (*p == '%') {
      int hi = _hex(p[1]);
      int lo = hi >= 0 ? _hex(p[2]) : -1;
      if (hi < 0 || lo < 0) abort();
      out += char(hi * 16 + lo);
      p += 3;
    } else {
      if (needs_escape(uint8(*p))) abort();
      out += *p++;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  build_needs_escape();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // a C text ends at its first NUL
  char *heap = escape_string(text.c_str(), nullptr);
  if (heap == nullptr) abort();
  if (_decode(heap) != text) abort();
  // The caller's buffer is exactly the documented size, so a longer output is caught.
  char *buf = static_cast<char *>(malloc(text.size() * 3 + 1));
  char *given = escape_string(text.c_str(), buf);
  if (given != buf || strcmp(given, heap) != 0) abort();
  free(buf);
  sd_free(heap);
  return 0;
}
