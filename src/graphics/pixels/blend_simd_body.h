// The blend kernels written once over a vector width: the including file defines V, V_PIXELS,
// BLEND_KERNELS_NAME, the intrinsic name makers VI and V_SI, v_alane, v_alpha_bcast and v_mask.
// Pixels 0-3 of a step sit in the first 128-bit lane and the next four in the second, and every
// operation works within a lane, so the wider set gives the same bytes as the SSE2 one. Every
// 16-bit intermediate stays below 65536 (the largest is 65405 before rounding), so the lanes never
// wrap; only the attenuate weight m x a x sa needs 32-bit lanes. The last pixels of a row go
// through the same code on a copy, so no read or write leaves the row.
#include <cstring>

namespace {

inline V v_zero() { return V_SI(setzero)(); }
inline V v_set16(int16 x) { return VI(set1_epi16)(x); }
inline V v_set32(int32 x) { return VI(set1_epi32)(x); }
inline V v_srli16(V a, int n) { return VI(srli_epi16)(a, n); }
inline V v_srli32(V a, int n) { return VI(srli_epi32)(a, n); }
inline V v_add16(V a, V b) { return VI(add_epi16)(a, b); }
inline V v_sub16(V a, V b) { return VI(sub_epi16)(a, b); }
inline V v_add32(V a, V b) { return VI(add_epi32)(a, b); }
inline V v_sub32(V a, V b) { return VI(sub_epi32)(a, b); }
inline V v_mullo16(V a, V b) { return VI(mullo_epi16)(a, b); }
inline V v_mulhi16(V a, V b) { return VI(mulhi_epu16)(a, b); }
inline V v_or(V a, V b) { return V_SI(or)(a, b); }
inline V v_and(V a, V b) { return V_SI(and)(a, b); }
inline V v_andnot(V a, V b) { return V_SI(andnot)(a, b); }
inline V v_xor(V a, V b) { return V_SI(xor)(a, b); }
inline V v_unpacklo8(V a, V b) { return VI(unpacklo_epi8)(a, b); }
inline V v_unpackhi8(V a, V b) { return VI(unpackhi_epi8)(a, b); }
inline V v_unpacklo16(V a, V b) { return VI(unpacklo_epi16)(a, b); }
inline V v_unpackhi16(V a, V b) { return VI(unpackhi_epi16)(a, b); }
inline V v_unpacklo32(V a, V b) { return VI(unpacklo_epi32)(a, b); }
inline V v_unpackhi32(V a, V b) { return VI(unpackhi_epi32)(a, b); }
inline V v_packs32(V a, V b) { return VI(packs_epi32)(a, b); }
inline V v_packus16(V a, V b) { return VI(packus_epi16)(a, b); }
inline V v_load(const uint8 *p) { return V_SI(loadu)(reinterpret_cast<const V *>(p)); }
inline void v_store(uint8 *p, V v) { V_SI(storeu)(reinterpret_cast<V *>(p), v); }

struct Ctx {
  V zero, c128, c255, amask, alane, a16;
};

inline Ctx make_ctx(int32 alpha) {
  Ctx c;
  c.zero = v_zero();
  c.c128 = v_set16(128);
  c.c255 = v_set16(255);
  c.amask = v_set32(int32(0xFF000000u));
  c.alane = v_alane();
  c.a16 = v_set16(int16(alpha));
  return c;
}

inline V r16(const Ctx &c, V x) { return v_srli16(v_add16(x, c.c128), 8); }

inline V keep_dst_alpha(const Ctx &c, V res, V d) {
  return v_or(v_andnot(c.amask, res), v_and(c.amask, d));
}

// Two pixels in 16-bit lanes with their weight term p broadcast per pixel.
inline V weighted_half(const Ctx &c, V s, V d, V p) {
  V e = r16(c, p);
  V ie = v_sub16(c.c255, e);
  V se = v_mullo16(s, e);
  V first = v_or(v_and(c.alane, p), v_andnot(c.alane, se));
  return r16(c, v_add16(first, v_mullo16(d, ie)));
}

// Mask bytes of four pixels (low 32 bits of each 128-bit lane) as two registers of per-pixel 16-bit broadcasts.
inline void mask_bcast(const Ctx &c, V m, V *lo, V *hi) {
  V m16 = v_unpacklo8(m, c.zero);
  V m2 = v_unpacklo16(m16, m16);
  *lo = v_unpacklo32(m2, m2);
  *hi = v_unpackhi32(m2, m2);
}

// R(x) of 32-bit products, narrowed to 16-bit lanes without signed saturation.
inline V r32_narrow(const Ctx &, V lo32, V hi32) {
  const V c128 = v_set32(128), bias = v_set32(32768);
  lo32 = v_sub32(v_srli32(v_add32(lo32, c128), 8), bias);
  hi32 = v_sub32(v_srli32(v_add32(hi32, c128), 8), bias);
  return v_add16(v_packs32(lo32, hi32), v_set16(int16(0x8000)));
}

inline V attenuate_weight(const Ctx &c, V m, V sa) {
  V ma = v_mullo16(m, c.a16);
  V plo = v_mullo16(ma, sa);
  V phi = v_mulhi16(ma, sa);
  return r32_narrow(c, v_unpacklo16(plo, phi), v_unpackhi16(plo, phi));
}

enum Kind { COPY, AND, ERASE, INVERT, PAINT, CONST, SRC, INSTEAD, ATTEN };

template <Kind K, bool ALPHA>
inline V apply(const Ctx &c, V d, V s, V m) {
  V r;
  if constexpr (K == COPY) {
    return keep_dst_alpha(c, s, d);
  } else if constexpr (K == AND) {
    r = v_and(d, s);
  } else if constexpr (K == ERASE) {
    r = v_andnot(s, d);
  } else if constexpr (K == INVERT) {
    r = v_xor(d, s);
  } else if constexpr (K == PAINT) {
    r = v_or(d, s);
  } else {
    V sl = v_unpacklo8(s, c.zero), sh = v_unpackhi8(s, c.zero);
    V dl = v_unpacklo8(d, c.zero), dh = v_unpackhi8(d, c.zero);
    V ol, oh;
    if constexpr (K == CONST) {
      V ia = v_sub16(c.c255, c.a16);
      ol = r16(c, v_add16(v_mullo16(sl, c.a16), v_mullo16(dl, ia)));
      oh = r16(c, v_add16(v_mullo16(sh, c.a16), v_mullo16(dh, ia)));
    } else if constexpr (K == SRC) {
      ol = weighted_half(c, sl, dl, v_mullo16(v_alpha_bcast(sl), c.a16));
      oh = weighted_half(c, sh, dh, v_mullo16(v_alpha_bcast(sh), c.a16));
    } else if constexpr (K == INSTEAD) {
      V ml, mh;
      mask_bcast(c, m, &ml, &mh);
      ol = weighted_half(c, sl, dl, v_mullo16(ml, c.a16));
      oh = weighted_half(c, sh, dh, v_mullo16(mh, c.a16));
    } else {
      V ml, mh;
      mask_bcast(c, m, &ml, &mh);
      ol = weighted_half(c, sl, dl, attenuate_weight(c, ml, v_alpha_bcast(sl)));
      oh = weighted_half(c, sh, dh, attenuate_weight(c, mh, v_alpha_bcast(sh)));
    }
    r = v_packus16(ol, oh);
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
    for (; x + V_PIXELS <= w; x += V_PIXELS) {
      V d = v_load(drow + x * 4);
      V s = v_load(srow + x * 4);
      V m = masked ? v_mask(mrow + x) : c.zero;
      v_store(drow + x * 4, apply<K, ALPHA>(c, d, s, m));
    }
    int32 rest = w - x;
    if (rest > 0) {
      alignas(32) uint8 td[V_PIXELS * 4] = {0}, ts[V_PIXELS * 4] = {0}, tm[V_PIXELS] = {0};
      std::memcpy(td, drow + x * 4, size_t(rest) * 4);
      std::memcpy(ts, srow + x * 4, size_t(rest) * 4);
      if (masked) std::memcpy(tm, mrow + x, size_t(rest));
      v_store(td, apply<K, ALPHA>(c, v_load(td), v_load(ts), v_mask(tm)));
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

const BLEND_KERNELS BLEND_KERNELS_NAME = {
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
