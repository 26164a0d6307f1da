// Arbitrary bytes as a JPEG file through the JPEG loader.
#include "graphics/pixels/image_loader.h"
#include "image_check.h"

namespace {

// Every frame header's height and width within the bound (the decoder uses the first).
bool _frames_small(const uint8_t *data, size_t size) {
  for (size_t i = 0; i + 8 < size; ++i) {
    if (data[i] != 0xFF) continue;
    const uint8_t m = data[i + 1];
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (!frame) continue;
    const uint64_t height = uint64_t(data[i + 5]) << 8 | data[i + 6];
    const uint64_t width = uint64_t(data[i + 7]) << 8 | data[i + 8];
    if (!lumeo_fuzz::small_enough(width, height)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!_frames_small(data, size)) return 0;
  lumeo_fuzz::load_and_check(load_jpeg, data, size);
  return 0;
}
