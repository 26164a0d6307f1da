// Shared by the converter units: one pixel of the fixed-point formula and the row-pair kernels
// of each instruction set.
#pragma once

#include "platform/sd_types.h"

namespace oxa_yuv {

inline uint32 sat_add16(uint32 a, uint32 b) { return a + b > 65535u ? 65535u : a + b; }
inline uint32 sat_sub16(uint32 a, uint32 b) { return a > b ? a - b : 0u; }
inline uint8 narrow(uint32 x) {
  uint32 v = (x + 64) >> 7;
  return static_cast<uint8>(v > 255 ? 255 : v);
}

inline void pixel(uint8 *out, uint32 y, uint32 cb, uint32 cr) {
  uint32 ly = 149 * y;
  out[0] = narrow(sat_sub16(sat_add16(ly, 148 * cr), 21376));
  out[1] = narrow(sat_sub16(sat_add16(ly, 17152), 49 * cb + 104 * cr));
  out[2] = narrow(sat_sub16(sat_add16(ly, 258 * cb), 35456));
  out[3] = 255;
}

// Converts groups of 8 pixels on two rows. cb/cr step by chroma_step bytes per pixel pair
// (1 planar, 2 interleaved). Pixels past groups * 8 are not touched.
typedef void (*ROW_PAIR)(const uint8 *y0, const uint8 *y1, const uint8 *cb, const uint8 *cr, int32 chroma_step,
                         uint8 *d0, uint8 *d1, int32 groups);

void row_pair_portable(const uint8 *y0, const uint8 *y1, const uint8 *cb, const uint8 *cr, int32 chroma_step,
                       uint8 *d0, uint8 *d1, int32 groups);
void row_pair_sse2(const uint8 *y0, const uint8 *y1, const uint8 *cb, const uint8 *cr, int32 chroma_step,
                   uint8 *d0, uint8 *d1, int32 groups);
void row_pair_avx2(const uint8 *y0, const uint8 *y1, const uint8 *cb, const uint8 *cr, int32 chroma_step,
                   uint8 *d0, uint8 *d1, int32 groups);

}  // namespace oxa_yuv
