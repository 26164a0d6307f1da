// The converters' colour formula in 32-bit arithmetic with a clamp after every saturating step,
// written apart from the product code so the two check each other.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace yuv_reference {

inline int clamp16(int v) { return std::clamp(v, 0, 65535); }
inline uint8_t narrow(int v) { return static_cast<uint8_t>(std::min((v + 64) / 128, 255)); }

inline void rgba(int y, int cb, int cr, uint8_t *out) {
  out[0] = narrow(clamp16(clamp16(149 * y + 148 * cr) - 21376));
  out[1] = narrow(clamp16(clamp16(149 * y + 17152) - (49 * cb + 104 * cr)));
  out[2] = narrow(clamp16(clamp16(149 * y + 258 * cb) - 35456));
  out[3] = 255;
}

// A whole yuv420p frame (ffmpeg's rawvideo layout) to RGBA, every pixel.
inline std::string frame420(const std::string &yuv, int w, int h) {
  std::string out(static_cast<size_t>(w) * h * 4, '\0');
  int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(yuv.data());
  const uint8_t *cb = p + static_cast<size_t>(w) * h, *cr = cb + static_cast<size_t>(cw) * ch;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      size_t c = static_cast<size_t>(y / 2) * cw + x / 2;
      rgba(p[static_cast<size_t>(y) * w + x], cb[c], cr[c], reinterpret_cast<uint8_t *>(&out[(static_cast<size_t>(y) * w + x) * 4]));
    }
  }
  return out;
}

}  // namespace yuv_reference
