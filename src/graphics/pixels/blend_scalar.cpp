// Scalar blend kernels, straight from the integer formulas; the reference the SSE2 set must match.
#include <cstring>

#include "graphics/pixels/blend_kernels.h"

namespace {

// Plain integer loops define the exact bytes that the vector kernels must also give. Every
// weighted formula divides by 256 through the rounding shift R, not by 255, so a change of
// rounding here has to be made in the vector body as well. The source-alpha and the two mask
// kernels differ only in how they form a pixel's weight, and then share one mixing step. The table
// at the end exposes them in the order the struct expects.
inline uint32 R(uint32 x) { return (x + 128) >> 8; }

enum Bitwise { AND, ERASE, INVERT, PAINT };

// OP and ALPHA are template constants, so each instance keeps one of the four tests and a fixed
// channel count. With ALPHA false the loop stops before byte 3, which holds alpha.
template <Bitwise OP, bool ALPHA>
void bitwise(uint8 *dst, const uint8 *src, int32 dp, int32 sp, int32 w, int32 h) {
  const int32 n = ALPHA ? 4 : 3;
  for (int32 y = 0; y < h; ++y, dst += dp, src += sp) {
    for (int32 x = 0; x < w; ++x) {
      uint8 *d = dst + x * 4;
      const uint8 *s = src + x * 4;
      for (int32 c = 0; c < n; ++c) {
        if (OP == AND) d[c] = d[c] & s[c];
        if (OP == ERASE) d[c] = d[c] & uint8(~s[c]);
        if (OP == INVERT) d[c] = d[c] ^ s[c];
        if (OP == PAINT) d[c] = d[c] | s[c];
      }
    }
  }
}

// Copies three bytes per pixel, not four, so the destination alpha survives.
void copy(uint8 *dst, const uint8 *src, int32 dp, int32 sp, int32 w, int32 h) {
  for (int32 y = 0; y < h; ++y, dst += dp, src += sp) {
    for (int32 x = 0; x < w; ++x) std::memcpy(dst + x * 4, src + x * 4, 3);
  }
}

template <bool ALPHA>
void const_alpha(uint8 *dst, const uint8 *src, int32 dp, int32 sp, int32 w, int32 h, int32 alpha) {
  // With alpha 128, source 200 and destination 100 the sum is 25600 + 12700 = 38300, and R gives
  // 150. The subtraction is unsigned, so alpha above 255 would wrap.
  const uint32 a = uint32(alpha), ia = 255 - a;
  const int32 n = ALPHA ? 4 : 3;
  for (int32 y = 0; y < h; ++y, dst += dp, src += sp) {
    for (int32 x = 0; x < w; ++x) {
      uint8 *d = dst + x * 4;
      const uint8 *s = src + x * 4;
      for (int32 c = 0; c < n; ++c) d[c] = uint8(R(s[c] * a + d[c] * ia));
    }
  }
}

// One pixel given its weight term p: e = R(p); colour R(s e + d (255 - e)); alpha R(p + da (255 - e)).
template <bool ALPHA>
inline void weighted(uint8 *d, const uint8 *s, uint32 p) {
  // R brings the 16-bit weight down to a byte. A source alpha of 128 with alpha 255 gives p =
  // 32640, so e = 128 and ie = 127. The largest p, 65025, gives e = 254, so a trace of the
  // destination always remains.
  uint32 e = R(p), ie = 255 - e;
  for (int32 c = 0; c < 3; ++c) d[c] = uint8(R(s[c] * e + d[c] * ie));
  // Uses p before rounding as the source's share: with p = 32640 over a destination alpha of 0 the
  // result is 128.
  if (ALPHA) d[3] = uint8(R(p + d[3] * ie));
}

template <bool ALPHA>
void src_alpha(uint8 *dst, const uint8 *src, int32 dp, int32 sp, int32 w, int32 h, int32 alpha) {
  for (int32 y = 0; y < h; ++y, dst += dp, src += sp) {
    for (int32 x = 0; x < w; ++x) weighted<ALPHA>(dst + x * 4, src + x * 4, src[x * 4 + 3] * uint32(alpha));
  }
}

template <bool ALPHA>
void instead(uint8 *dst, const uint8 *src, int32 dp, int32 sp, int32 w, int32 h, int32 alpha,
             const uint8 *mask, int32 mp) {
  for (int32 y = 0; y < h; ++y, dst += dp, src += sp, mask += mp) {
    for (int32 x = 0; x < w; ++x) weighted<ALPHA>(dst + x * 4, src + x * 4, mask[x] * uint32(alpha));
  }
}

template <bool ALPHA>
void attenunate(uint8 *dst, const uint8 *src, int32 dp, int32 sp, int32 w, int32 h, int32 alpha,
                const uint8 *mask, int32 mp) {
  for (int32 y = 0; y < h; ++y, dst += dp, src += sp, mask += mp) {
    for (int32 x = 0; x < w; ++x) {
      // The first R turns the 24-bit product back into a 16-bit weight of the size that weighted
      // expects. Mask 128 with both alphas 255 gives 8323200, then 32513, and weighted makes that
      // e = 127.
      uint32 t = R(mask[x] * uint32(alpha) * src[x * 4 + 3]);
      weighted<ALPHA>(dst + x * 4, src + x * 4, t);
    }
  }
}

}  // namespace

// Entries are matched to the struct by position. Many share one function type, so two swapped
// lines would still compile and only the pixels would show it.
const BLEND_KERNELS g_blend_kernels_scalar = {
    copy,
    bitwise<AND, false>,
    bitwise<AND, true>,
    bitwise<ERASE, false>,
    bitwise<ERASE, true>,
    bitwise<INVERT, false>,
    bitwise<INVERT, true>,
    bitwise<PAINT, false>,
    bitwise<PAINT, true>,
    const_alpha<false>,
    const_alpha<true>,
    src_alpha<false>,
    src_alpha<true>,
    instead<false>,
    instead<true>,
    attenunate<false>,
    attenunate<true>,
};
