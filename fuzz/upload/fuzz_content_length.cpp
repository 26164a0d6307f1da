// The Content-Length reader against a plain reading: blanks around, digits only, 64 bits.
#include <cstdlib>
#include <string>

#include "upload/tarn_upload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  // Cut at the first NUL, because the reader gets a C string and would see no more than this.
  text = text.c_str();
  size_t first = text.find_first_not_of(" \t");
  size_t last = text.find_last_not_of(" \t");
  bool ok = first != std::string::npos;
  // The value is at most UINT64_MAX before each digit, so times ten plus nine fits in 128 bits;
  // 18446744073709551616 is refused here instead of wrapping to 0.
  unsigned __int128 value = 0;
  if (ok) {
    for (size_t i = first; i <= last && ok; ++i) {
      if (text[i] < '0' || text[i] > '9') {
        ok = false;
      } else {
        value = value * 10 + unsigned(text[i] - '0');
        if (value > UINT64_MAX) ok = false;
      }
    }
  }
  uint64 got = 0;
  int32 r = tarn_read_content_length(text.c_str(), &got);
  if (r != (ok ? 1 : 0)) abort();
  if (ok && got != uint64(value)) abort();
  return 0;
}
