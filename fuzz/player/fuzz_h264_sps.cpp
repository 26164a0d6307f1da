// Arbitrary bytes as a decoder's H.264 extradata (avcC or Annex B) through the SPS reader.
#include <cstdlib>

#include "../fuzz_input.h"
#include "player/decode/h264_sps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  const auto held = lumeo_fuzz::exact_copy(data, size);
  int32 refs = -1;
  const int32 ret = h264_sps_max_num_ref_frames(reinterpret_cast<const uint8 *>(held.get()), int32(size), &refs);
  if (ret == 0 && refs < 0) abort();
  return 0;
}
