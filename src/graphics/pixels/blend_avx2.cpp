// AVX2 blend kernels: eight pixels a step, built only into this file and chosen at run time.
#include <immintrin.h>

#include <cstring>

#include "graphics/pixels/blend_kernels.h"

namespace {

typedef __m256i V;
#define VI(op) _mm256_##op
#define V_SI(op) _mm256_##op##_si256
constexpr int32 V_PIXELS = 8;

// Each pixel's 16-bit alpha lane into all four of its lanes, one byte shuffle.
inline V v_alpha_bcast(V v16) {
  const V at = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7, 6, 7, 14, 15,
                                14, 15, 14, 15, 14, 15);
  return _mm256_shuffle_epi8(v16, at);
}
inline V v_alane() { return _mm256_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0); }
// Mask bytes 0-3 to the low 32 bits of the first lane, 4-7 to those of the second.
inline V v_mask(const uint8 *p) {
  int32 lo, hi;
  std::memcpy(&lo, p, 4);
  std::memcpy(&hi, p + 4, 4);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_cvtsi32_si128(lo)), _mm_cvtsi32_si128(hi), 1);
}

}  // namespace

#define BLEND_KERNELS_NAME g_blend_kernels_avx2
#include "graphics/pixels/blend_simd_body.h"
