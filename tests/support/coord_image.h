// Pixels that carry their own coordinates, so a drawing test can tell where each destination pixel
// came from: red = x, green = y, blue = a tag that never forms the magenta split colour.
#pragma once

#include <cstdint>

namespace lumeo_test {

constexpr uint32_t kCoordTag = 0x11;

inline uint32_t coord_pixel(int x, int y) {
  return 0xFF000000u | uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8 | kCoordTag;
}

// True when word is a coordinate pixel; x and y receive its origin.
inline bool coord_decode(uint32_t word, int *x, int *y) {
  *x = int(word >> 16 & 0xFF);
  *y = int(word >> 8 & 0xFF);
  return (word & 0xFF) == kCoordTag;
}

}  // namespace lumeo_test
