// SSE2 blend kernels: four pixels a step, each half widened to 16-bit lanes.
#include <emmintrin.h>

#include <cstring>

#include "graphics/pixels/blend_kernels.h"

namespace {

typedef __m128i V;
#define VI(op) _mm_##op
#define V_SI(op) _mm_##op##_si128
constexpr int32 V_PIXELS = 4;

inline V v_alpha_bcast(V v16) { return VI(shufflelo_epi16)(VI(shufflehi_epi16)(v16, 0xFF), 0xFF); }
inline V v_alane() { return _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0); }
inline V v_mask(const uint8 *p) {
  int32 m;
  std::memcpy(&m, p, 4);
  return _mm_cvtsi32_si128(m);
}

}  // namespace

#define BLEND_KERNELS_NAME g_blend_kernels_sse2
#include "graphics/pixels/blend_simd_body.h"
