// Arbitrary bytes as the head of a RealMedia file handed to the index parser.
#include "media_head_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumeo_fuzz::check_media_head(data, size, IP_MEDIA_RMVB);
  return 0;
}
