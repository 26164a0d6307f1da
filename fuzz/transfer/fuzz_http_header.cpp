// Arbitrary held bytes through the response-header parser and the trimming done before further
// reads: every recorded position and length must stay inside the held bytes.
#include <cstdlib>
#include <cstring>

#include "transfer/http/http_respn_header.h"

namespace {

void _inside(uint32 pos, uint32 len, uint32 held) {
  if (len == 0) return;
  if (pos > held || len > held - pos) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > HTTP_HEADER_BUFFER_SIZE) size = HTTP_HEADER_BUFFER_SIZE;
  // Exactly the held bytes, so a read past them is caught.
  char *held = static_cast<char *>(malloc(size ? size : 1));
  memcpy(held, data, size);
  HTTP_RESPN_HEADER h = {};
  h._header_buffer = held;
  h._header_buffer_size = uint32(size);
  h._header_buffer_end_pos = uint32(size);
  if (http_parse_header(&h) == 0) {
    const uint32 n = uint32(size);
    if (h._body_start_pos > n || h._body_len != n - h._body_start_pos) abort();
    _inside(h._location_pos, h._location_len, n);
    _inside(h._content_disposition_pos, h._content_disposition_len, n);
    _inside(h._last_modified_pos, h._last_modified_len, n);
    _inside(h._cookie_pos, h._cookie_len, n);
    _inside(h._content_encoding_pos, h._content_encoding_len, n);
    if (h._content_disposition_len > HTTP_MAX_DISPOSITION_NAME) abort();
  }
  http_header_discard_excrescent(&h);
  if (h._header_buffer_end_pos > size) abort();
  free(held);
  return 0;
}
