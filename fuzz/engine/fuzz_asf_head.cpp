// Arbitrary bytes as the head of an ASF file handed to the index parser.
#include "media_head_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumeo_fuzz::check_media_head(data, size, IP_MEDIA_WMV);
  return 0;
}
