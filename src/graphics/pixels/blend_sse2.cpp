// SSE2 blend kernels: four pixels a step, each half widened to 16-bit lanes. Every intermediate
// stays below 65536 (the largest is 65405 before rounding), so the lanes never wrap; only the
// attenuate weight m x a x sa needs 32-bit lanes. The last width mod 4 pixels go through the same
// vector code on a copy, so no read or write leaves the row.
#include <emmintrin.h>

#include <cstring>

#include "graphics/pixels/blend_kernels.h"

namespace {

struct Ctx {
  __m128i zero, c128, c255, amask, alane, a16;
};

inline Ctx make_ctx(int32 alpha) {
  Ctx c;
  c.zero = _mm_setzero_si128();
  c.c128 = _mm_set1_epi16(128);
  c.c255 = _mm_set1_epi16(255);
  c.amask = _mm_set1_epi32(int32(0xFF000000u));
  c.alane = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  c.a16 = _mm_set1_epi16(int16(alpha));
  return c;
}

inline __m128i r16(const Ctx &c, __m128i x) { return _mm_srli_epi16(_mm_add_epi16(x, c.c128), 8); }

inline __m128i keep_dst_alpha(const Ctx &c, __m128i res, __m128i d) {
  return _mm_or_si128(_mm_andnot_si128(c.amask, res), _mm_and_si128(c.amask, d));
}

inline __m128i alpha_bcast(__m128i v16) {
  return _mm_shufflelo_epi16(_mm_shufflehi_epi16(v16, 0xFF), 0xFF);
}

// Two pixels in 16-bit lanes with their weight term p broadcast per pixel.
inline __m128i weighted_half(const Ctx &c, __m128i s, __m128i d, __m128i p) {
  __m128i e = r16(c, p);
  __m128i ie = _mm_sub_epi16(c.c255, e);
  __m128i se = _mm_mullo_epi16(s, e);
  __m128i first = _mm_or_si128(_mm_and_si128(c.alane, p), _mm_andnot_si128(c.alane, se));
  return r16(c, _mm_add_epi16(first, _mm_mullo_epi16(d, ie)));
}

// Mask bytes of four pixels (low 32 bits) as two registers of per-pixel 16-bit broadcasts.
inline void mask_bcast(const Ctx &c, __m128i m, __m128i *lo, __m128i *hi) {
  __m128i m16 = _mm_unpacklo_epi8(m, c.zero);
  __m128i m2 = _mm_unpacklo_epi16(m16, m16);
  *lo = _mm_unpacklo_epi32(m2, m2);
  *hi = _mm_unpackhi_epi32(m2, m2);
}

// R(x) of 32-bit products, narrowed to 16-bit lanes without signed saturation.
inline __m128i r32_narrow(const Ctx &, __m128i lo32, __m128i hi32) {
  const __m128i c128 = _mm_set1_epi32(128), bias = _mm_set1_epi32(32768);
  lo32 = _mm_sub_epi32(_mm_srli_epi32(_mm_add_epi32(lo32, c128), 8), bias);
  hi32 = _mm_sub_epi32(_mm_srli_epi32(_mm_add_epi32(hi32, c128), 8), bias);
  return _mm_add_epi16(_mm_packs_epi32(lo32, hi32), _mm_set1_epi16(int16(0x8000)));
}

inline __m128i attenuate_weight(const Ctx &c, __m128i m, __m128i sa) {
  __m128i ma = _mm_mullo_epi16(m, c.a16);
  __m128i plo = _mm_mullo_epi16(ma, sa);
  __m128i phi = _mm_mulhi_epu16(ma, sa);
  return r32_narrow(c, _mm_unpacklo_epi16(plo, phi), _mm_unpackhi_epi16(plo, phi));
}

enum Kind { COPY, AND, ERASE, INVERT, PAINT, CONST, SRC, INSTEAD, ATTEN };

template <Kind K, bool ALPHA>
inline __m128i apply(const Ctx &c, __m128i d, __m128i s, __m128i m) {
  __m128i r;
  if constexpr (K == COPY) {
    return keep_dst_alpha(c, s, d);
  } else if constexpr (K == AND) {
    r = _mm_and_si128(d, s);
  } else if constexpr (K == ERASE) {
    r = _mm_andnot_si128(s, d);
  } else if constexpr (K == INVERT) {
    r = _mm_xor_si128(d, s);
  } else if constexpr (K == PAINT) {
    r = _mm_or_si128(d, s);
  } else {
    __m128i sl = _mm_unpacklo_epi8(s, c.zero), sh = _mm_unpackhi_epi8(s, c.zero);
    __m128i dl = _mm_unpacklo_epi8(d, c.zero), dh = _mm_unpackhi_epi8(d, c.zero);
    __m128i ol, oh;
    if constexpr (K == CONST) {
      __m128i ia = _mm_sub_epi16(c.c255, c.a16);
      ol = r16(c, _mm_add_epi16(_mm_mullo_epi16(sl, c.a16), _mm_mullo_epi16(dl, ia)));
      oh = r16(c, _mm_add_epi16(_mm_mullo_epi16(sh, c.a16), _mm_mullo_epi16(dh, ia)));
    } else if constexpr (K == SRC) {
      ol = weighted_half(c, sl, dl, _mm_mullo_epi16(alpha_bcast(sl), c.a16));
      oh = weighted_half(c, sh, dh, _mm_mullo_epi16(alpha_bcast(sh), c.a16));
    } else if constexpr (K == INSTEAD) {
      __m128i ml, mh;
      mask_bcast(c, m, &ml, &mh);
      ol = weighted_half(c, sl, dl, _mm_mullo_epi16(ml, c.a16));
      oh = weighted_half(c, sh, dh, _mm_mullo_epi16(mh, c.a16));
    } else {
      __m128i ml, mh;
      mask_bcast(c, m, &ml, &mh);
      ol = weighted_half(c, sl, dl, attenuate_weight(c, ml, alpha_bcast(sl)));
      oh = weighted_half(c, sh, dh, attenuate_weight(c, mh, alpha_bcast(sh)));
    }
    r = _mm_packus_epi16(ol, oh);
  }
  return ALPHA ? r : keep_dst_alpha(c, r, d);
}

template <Kind K, bool ALPHA>
void run(uint8 *dst, const uint8 *src, int32 dp, int32 sp, int32 w, int32 h, int32 alpha,
         const uint8 *mask, int32 mp) {
  if (w <= 0 || h <= 0) return;
  const Ctx c = make_ctx(alpha);
  const bool masked = K == INSTEAD || K == ATTEN;
  for (int32 y = 0; y < h; ++y) {
    uint8 *drow = dst + int64(y) * dp;
    const uint8 *srow = src + int64(y) * sp;
    const uint8 *mrow = masked ? mask + int64(y) * mp : nullptr;
    int32 x = 0;
    for (; x + 4 <= w; x += 4) {
      __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(drow + x * 4));
      __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(srow + x * 4));
      __m128i m = c.zero;
      if (masked) {
        int32 mb;
        std::memcpy(&mb, mrow + x, 4);
        m = _mm_cvtsi32_si128(mb);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i *>(drow + x * 4), apply<K, ALPHA>(c, d, s, m));
    }
    int32 rest = w - x;
    if (rest > 0) {
      alignas(16) uint8 td[16] = {0}, ts[16] = {0};
      int32 mb = 0;
      std::memcpy(td, drow + x * 4, size_t(rest) * 4);
      std::memcpy(ts, srow + x * 4, size_t(rest) * 4);
      if (masked) std::memcpy(&mb, mrow + x, size_t(rest));
      __m128i r = apply<K, ALPHA>(c, _mm_load_si128(reinterpret_cast<const __m128i *>(td)),
                                  _mm_load_si128(reinterpret_cast<const __m128i *>(ts)),
                                  _mm_cvtsi32_si128(mb));
      _mm_store_si128(reinterpret_cast<__m128i *>(td), r);
      std::memcpy(drow + x * 4, td, size_t(rest) * 4);
    }
  }
}

template <Kind K, bool ALPHA>
void plain(uint8 *dst, const uint8 *src, int32 dp, int32 sp, int32 w, int32 h) {
  run<K, ALPHA>(dst, src, dp, sp, w, h, 0, nullptr, 0);
}

template <Kind K, bool ALPHA>
void with_alpha(uint8 *dst, const uint8 *src, int32 dp, int32 sp, int32 w, int32 h, int32 alpha) {
  run<K, ALPHA>(dst, src, dp, sp, w, h, alpha, nullptr, 0);
}

template <Kind K, bool ALPHA>
void with_mask(uint8 *dst, const uint8 *src, int32 dp, int32 sp, int32 w, int32 h, int32 alpha,
               const uint8 *mask, int32 mp) {
  run<K, ALPHA>(dst, src, dp, sp, w, h, alpha, mask, mp);
}

}  // namespace

const BLEND_KERNELS g_blend_kernels_sse2 = {
    plain<COPY, false>,
    plain<AND, false>,
    plain<AND, true>,
    plain<ERASE, false>,
    plain<ERASE, true>,
    plain<INVERT, false>,
    plain<INVERT, true>,
    plain<PAINT, false>,
    plain<PAINT, true>,
    with_alpha<CONST, false>,
    with_alpha<CONST, true>,
    with_alpha<SRC, false>,
    with_alpha<SRC, true>,
    with_mask<INSTEAD, false>,
    with_mask<INSTEAD, true>,
    with_mask<ATTEN, false>,
    with_mask<ATTEN, true>,
};
