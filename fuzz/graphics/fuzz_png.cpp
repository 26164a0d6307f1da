// Arbitrary bytes as a PNG file through the PNG loader.
#include "graphics/pixels/image_loader.h"
#include "image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size >= 24) {
    // The IHDR chunk follows the signature: big-endian width and height.
    auto be32 = [&](size_t at) { return uint32_t(data[at]) << 24 | uint32_t(data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3]); };
    if (!lumeo_fuzz::small_enough(be32(16), be32(20))) return 0;
  }
  lumeo_fuzz::load_and_check(load_png, data, size);
  return 0;
}
