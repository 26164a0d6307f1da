// The dressed response's header reader on arbitrary bytes: it ends in its own codes, a header it
// takes lies within the 127 bytes and the bytes given, and ends with its blank line.
#include <cstdlib>
#include <cstring>

#include "transfer/socket/socket_encap_http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  uint32 length = 0;
  const int32 ret = socket_encap_http_client_parse_header(text, uint32(size), &length);
  if (ret > 0) {
    if (ret > SOCKET_ENCAP_HEADER_MAX || size_t(ret) > size) abort();
    if (memcmp(text + ret - 4, "\r\n\r\n", 4) != 0) abort();
  } else if (ret != 0 && ret != SOCKET_ENCAP_HEADER_TOO_LONG && ret != SOCKET_ENCAP_NO_LENGTH) {
    abort();
  }
  return 0;
}
