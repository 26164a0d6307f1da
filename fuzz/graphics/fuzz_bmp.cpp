// Arbitrary bytes as a BMP file through the BMP loader.
#include "graphics/pixels/image_loader.h"
#include "image_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size >= 26) {
    auto le32 = [&](size_t at) { return uint32_t(data[at] | data[at + 1] << 8 | data[at + 2] << 16 | uint32_t(data[at + 3]) << 24); };
    const int64_t height = int32_t(le32(22));
    if (!lumeo_fuzz::small_enough(le32(18), uint64_t(height < 0 ? -height : height))) return 0;
  }
  lumeo_fuzz::load_and_check(load_bitmap, data, size);
  return 0;
}
