// The routine names over the widest kernel set: alignment only chose NEON loads on the phone.
#include "graphics/pixels/blend.h"
#include "graphics/pixels/blend_kernels.h"

// Each public row routine forwards its arguments unchanged to the matching entry of one kernel
// table. The table is picked on the first call by asking the processor for AVX2, with SSE2 as the
// fallback, and is kept for the life of the process. No routine checks pointers or ranges. The
// kernels return at once for a width or height of zero or less, so an empty area is harmless.
const BLEND_KERNELS &blend_kernels_best(void) {
  // A function-local static is initialised once even when several threads make the first call
  // together. The scalar table is not a candidate here.
  static const BLEND_KERNELS &best = __builtin_cpu_supports("avx2") ? g_blend_kernels_avx2 : g_blend_kernels_sse2;
  return best;
}

// A kernel loads a whole step of source and destination, four or eight pixels, before it stores.
// If src and dst overlap with a shift, the result would therefore depend on which table was
// picked; the same address for both is fine.
void opt_blend_copy(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  blend_kernels_best().copy(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_and(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  blend_kernels_best().and_(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_and_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  blend_kernels_best().and_a(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_erase(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  blend_kernels_best().erase(dst, src, dst_pitch, src_pitch, width, height);
}
// Alpha is erased like a colour byte, so a source alpha of 255 leaves a destination alpha of 0.
void opt_blend_erase_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  blend_kernels_best().erase_a(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_invert(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  blend_kernels_best().invert(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_invert_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  blend_kernels_best().invert_a(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_paint(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  blend_kernels_best().paint(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_paint_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  blend_kernels_best().paint_a(dst, src, dst_pitch, src_pitch, width, height);
}
// The kernels put alpha in 16-bit lanes and use 255 - alpha as the other weight, so it must lie in
// 0 to 255 or the sums wrap.
void opt_blend_const_alpha(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha) {
  blend_kernels_best().const_alpha(dst, src, dst_pitch, src_pitch, width, height, alpha);
}
void opt_blend_const_alpha_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha) {
  blend_kernels_best().const_alpha_a(dst, src, dst_pitch, src_pitch, width, height, alpha);
}
void opt_blend_src_alpha(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha) {
  blend_kernels_best().src_alpha(dst, src, dst_pitch, src_pitch, width, height, alpha);
}
// The new alpha is the source's weight plus what remains of the old alpha, so drawing on a clear
// destination builds up coverage.
void opt_blend_src_alpha_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha) {
  blend_kernels_best().src_alpha_a(dst, src, dst_pitch, src_pitch, width, height, alpha);
}
// One mask byte is read per pixel and mask_pitch is its own row step in bytes. The mask may not be
// null when there are pixels to draw.
void opt_blend_instead(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha, const uint8 *mask, int32 mask_pitch) {
  blend_kernels_best().instead(dst, src, dst_pitch, src_pitch, width, height, alpha, mask,
                             mask_pitch);
}
void opt_blend_instead_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha, const uint8 *mask, int32 mask_pitch) {
  blend_kernels_best().instead_a(dst, src, dst_pitch, src_pitch, width, height, alpha, mask,
                             mask_pitch);
}
// The product of three bytes needs 32-bit lanes, so this path does more work per pixel than the
// other weighted ones.
void opt_blend_attenunate(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha, const uint8 *mask, int32 mask_pitch) {
  blend_kernels_best().attenunate(dst, src, dst_pitch, src_pitch, width, height, alpha, mask,
                             mask_pitch);
}
void opt_blend_attenunate_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha, const uint8 *mask, int32 mask_pitch) {
  blend_kernels_best().attenunate_a(dst, src, dst_pitch, src_pitch, width, height, alpha, mask,
                             mask_pitch);
}
