// A request URI through unescape_uri and clean_pathname: a path that starts at the root stays
// at the root and keeps no ".." component.
#include <cstdlib>
#include <cstring>
#include <string>

#include "upload/tarn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > TARN_MAX_HEADER_LENGTH) return 0;
  char uri[TARN_MAX_HEADER_LENGTH + 1];
  memcpy(uri, data, size);
  uri[size] = '\0';
  char *query = nullptr;
  if (unescape_uri(uri, &query) == 0) return 0;
  if (query != nullptr && (query < uri || query > uri + size)) abort();
  bool rooted = uri[0] == '/';
  size_t before = strlen(uri);
  clean_pathname(uri);
  if (strlen(uri) > before) abort();
  if (!rooted) return 0;
  if (uri[0] != '/') abort();
  std::string path(uri);
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string::npos ? path.size() : slash;
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) abort();
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return 0;
}
