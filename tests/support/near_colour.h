// Screen colours compared within the rounding of alpha blends: each channel within 3.
#pragma once

#include <cstdint>

namespace lumeo_test {

inline bool near_colour(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
    if (d > 3 || d < -3) return false;
  }
  return true;
}

}  // namespace lumeo_test
