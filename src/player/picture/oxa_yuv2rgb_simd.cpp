// SSE2 and AVX2 row-pair kernels of the YUV to RGBA converters: the same 16-bit saturating steps
// as the portable form, so every byte matches it.
#include <cstring>
#include <immintrin.h>

#include "player/picture/oxa_yuv2rgb_internal.h"

namespace oxa_yuv {

namespace {

// Converts two luma rows sharing one chroma row to RGBA, 8 pixels a step with SSE2 and 16 with
// AVX2. A group step widens the chroma and repeats it per pixel, computes the chroma products
// once, then runs the row step on both rows with them. Lanes are unsigned 16-bit, and the adds
// come before the subtract as in oxa_yuv::pixel, because saturation makes that order part of the
// result. No pointer needs alignment, but a step reads and writes its full width, so rows must
// hold every group asked for.
inline __m128i _load32(const uint8 *p) {
  int32 v;
  memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Chroma of 8 pixels as 16-bit lanes, each sample repeated for its two pixels.
inline void _chroma_sse2(const uint8 *cb, const uint8 *cr, int32 step, __m128i *out_cb, __m128i *out_cr) {
  const __m128i zero = _mm_setzero_si128();
  if (step == 1) {
    // Four samples cover 8 pixels: unpacking a register with itself turns a b c d into a a b b c c
    // d d, and the zeros then widen each byte to 16 bits.
    __m128i b = _load32(cb), r = _load32(cr);
    *out_cb = _mm_unpacklo_epi8(_mm_unpacklo_epi8(b, b), zero);
    *out_cr = _mm_unpacklo_epi8(_mm_unpacklo_epi8(r, r), zero);
    return;
  }
  // Interleaved, 8 bytes at cb hold four Cb, Cr pairs, so both come from this load and cr is not
  // read. Each 32-bit lane has Cb in its low half and Cr in its high half; each is then copied
  // into both halves.
  __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(cb)), zero);
  __m128i b = _mm_and_si128(v, _mm_set1_epi32(0xFFFF));
  __m128i r = _mm_srli_epi32(v, 16);
  *out_cb = _mm_or_si128(b, _mm_slli_epi32(b, 16));
  *out_cr = _mm_or_si128(r, _mm_slli_epi32(r, 16));
}

// (x + 64) >> 7 without leaving 16 bits: x >> 7 plus bit 6.
inline __m128i _round7_sse2(__m128i x) {
  // Adding 64 first would wrap for lanes above 65471. This way 65535 gives 511 + 1 = 512, which
  // the packing saturates to 255.
  return _mm_add_epi16(_mm_srli_epi16(x, 7), _mm_and_si128(_mm_srli_epi16(x, 6), _mm_set1_epi16(1)));
}

inline void _row8_sse2(const uint8 *y, __m128i red_c, __m128i green_c, __m128i blue130, __m128i blue128,
                       uint8 *d) {
  // The largest product, 255 * 149 = 37995, fits an unsigned 16-bit lane, so the low half is
  // exact.
  __m128i ly = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(y)),
                                                 _mm_setzero_si128()),
                               _mm_set1_epi16(149));
  __m128i r = _mm_subs_epu16(_mm_adds_epu16(ly, red_c), _mm_set1_epi16(21376));
  __m128i g = _mm_subs_epu16(_mm_adds_epu16(ly, _mm_set1_epi16(17152)), green_c);
  // 258 * Cb can reach 65790 and overflow a lane, so it is added as 130 * Cb and 128 * Cb. Two
  // saturating adds end where the portable single one does: Y 0 and Cb 255 give 65535 both ways.
  __m128i b = _mm_subs_epu16(_mm_adds_epu16(_mm_adds_epu16(ly, blue130), blue128),
                             _mm_set1_epi16(static_cast<int16>(35456)));
  // The pack reads lanes as signed, which is fine since rounding leaves at most 512; anything
  // above 255 becomes 255.
  __m128i r8 = _mm_packus_epi16(_round7_sse2(r), _mm_setzero_si128());
  __m128i g8 = _mm_packus_epi16(_round7_sse2(g), _mm_setzero_si128());
  __m128i b8 = _mm_packus_epi16(_round7_sse2(b), _mm_setzero_si128());
  // Pairs R with G and B with 255 as bytes; interleaving those pairs as 16-bit units gives R, G,
  // B, A in memory.
  __m128i rg = _mm_unpacklo_epi8(r8, g8);
  __m128i ba = _mm_unpacklo_epi8(b8, _mm_set1_epi8(static_cast<char>(-1)));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_unpacklo_epi16(rg, ba));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 16), _mm_unpackhi_epi16(rg, ba));
}

inline void _group_sse2(const uint8 *y0, const uint8 *y1, const uint8 *cb, const uint8 *cr, int32 step, uint8 *d0,
                        uint8 *d1) {
  __m128i vcb, vcr;
  _chroma_sse2(cb, cr, step, &vcb, &vcr);
  __m128i red_c = _mm_mullo_epi16(vcr, _mm_set1_epi16(148));
  // The sum is at most 39015, so a plain add cannot wrap.
  __m128i green_c = _mm_add_epi16(_mm_mullo_epi16(vcb, _mm_set1_epi16(49)), _mm_mullo_epi16(vcr, _mm_set1_epi16(104)));
  __m128i blue130 = _mm_mullo_epi16(vcb, _mm_set1_epi16(130));
  __m128i blue128 = _mm_slli_epi16(vcb, 7);
  _row8_sse2(y0, red_c, green_c, blue130, blue128, d0);
  _row8_sse2(y1, red_c, green_c, blue130, blue128, d1);
}

// The target attribute allows AVX2 instructions in this function alone, so it must be reached only
// after the processor check behind the level choice.
__attribute__((target("avx2"))) inline __m256i _round7_avx2(__m256i x) {
  __m256i v = _mm256_add_epi16(_mm256_srli_epi16(x, 7), _mm256_and_si256(_mm256_srli_epi16(x, 6), _mm256_set1_epi16(1)));
  // Clamped here because the row step merges channels by shift and or, not by a saturating pack;
  // 256 would spill into the neighbouring channel's byte.
  return _mm256_min_epu16(v, _mm256_set1_epi16(255));
}

__attribute__((target("avx2"))) inline void _row16_avx2(const uint8 *y, __m256i red_c, __m256i green_c,
                                                        __m256i blue130, __m256i blue128, uint8 *d) {
  __m256i ly = _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y))),
                                  _mm256_set1_epi16(149));
  __m256i r = _mm256_subs_epu16(_mm256_adds_epu16(ly, red_c), _mm256_set1_epi16(21376));
  __m256i g = _mm256_subs_epu16(_mm256_adds_epu16(ly, _mm256_set1_epi16(17152)), green_c);
  __m256i b = _mm256_subs_epu16(_mm256_adds_epu16(_mm256_adds_epu16(ly, blue130), blue128),
                                _mm256_set1_epi16(static_cast<int16>(35456)));
  __m256i rg = _mm256_or_si256(_round7_avx2(r), _mm256_slli_epi16(_round7_avx2(g), 8));
  __m256i ba = _mm256_or_si256(_round7_avx2(b), _mm256_set1_epi16(static_cast<int16>(0xFF00)));
  // The unpacks work within each 128-bit half, so lo holds pixels 0-3 and 8-11 and hi holds 4-7
  // and 12-15. The permutes below join the low halves into pixels 0-7 and the high halves into
  // 8-15.
  __m256i lo = _mm256_unpacklo_epi16(rg, ba);
  __m256i hi = _mm256_unpackhi_epi16(rg, ba);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
}

__attribute__((target("avx2"))) inline void _group16_avx2(const uint8 *y0, const uint8 *y1, const uint8 *cb,
                                                          const uint8 *cr, int32 step, uint8 *d0, uint8 *d1) {
  __m256i vcb, vcr;
  if (step == 1) {
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cb));
    __m128i r = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cr));
    // Samples are doubled as bytes before widening, because the widening keeps their order across
    // both 128-bit halves.
    vcb = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(b, b));
    vcr = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(r, r));
  } else {
    __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(cb)));
    __m256i b = _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF));
    __m256i r = _mm256_srli_epi32(v, 16);
    vcb = _mm256_or_si256(b, _mm256_slli_epi32(b, 16));
    vcr = _mm256_or_si256(r, _mm256_slli_epi32(r, 16));
  }
  __m256i red_c = _mm256_mullo_epi16(vcr, _mm256_set1_epi16(148));
  __m256i green_c =
      _mm256_add_epi16(_mm256_mullo_epi16(vcb, _mm256_set1_epi16(49)), _mm256_mullo_epi16(vcr, _mm256_set1_epi16(104)));
  __m256i blue130 = _mm256_mullo_epi16(vcb, _mm256_set1_epi16(130));
  __m256i blue128 = _mm256_slli_epi16(vcb, 7);
  _row16_avx2(y0, red_c, green_c, blue130, blue128, d0);
  _row16_avx2(y1, red_c, green_c, blue130, blue128, d1);
}

}  // namespace

void row_pair_sse2(const uint8 *y0, const uint8 *y1, const uint8 *cb, const uint8 *cr, int32 chroma_step,
                   uint8 *d0, uint8 *d1, int32 groups) {
  for (int32 g = 0; g < groups; g++) {
    int32 x = 8 * g;
    // A group moves 8 luma bytes, 4 chroma samples per plane and 32 output bytes: g = 3 with step
    // 2 gives luma 24, chroma 24 and output 96.
    _group_sse2(y0 + x, y1 + x, cb + 4 * g * chroma_step, cr + 4 * g * chroma_step, chroma_step, d0 + 4 * x,
                d1 + 4 * x);
  }
}

// Two groups of 8 at a time; an odd last group goes through the SSE2 step.
__attribute__((target("avx2"))) void row_pair_avx2(const uint8 *y0, const uint8 *y1, const uint8 *cb,
                                                   const uint8 *cr, int32 chroma_step, uint8 *d0, uint8 *d1,
                                                   int32 groups) {
  int32 g = 0;
  for (; g + 2 <= groups; g += 2) {
    int32 x = 8 * g;
    _group16_avx2(y0 + x, y1 + x, cb + 4 * g * chroma_step, cr + 4 * g * chroma_step, chroma_step, d0 + 4 * x,
                  d1 + 4 * x);
  }
  // With 5 groups the loop handles 0 to 3 and stops at g = 4, which is converted here without
  // touching columns past the last group.
  if (g < groups) {
    int32 x = 8 * g;
    _group_sse2(y0 + x, y1 + x, cb + 4 * g * chroma_step, cr + 4 * g * chroma_step, chroma_step, d0 + 4 * x,
                d1 + 4 * x);
  }
}

}  // namespace oxa_yuv
