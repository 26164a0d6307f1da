// The routine names over the SSE2 kernels: alignment only chose NEON loads on the phone.
#include "graphics/pixels/blend.h"
#include "graphics/pixels/blend_kernels.h"

void opt_blend_copy(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  g_blend_kernels_sse2.copy(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_and(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  g_blend_kernels_sse2.and_(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_and_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  g_blend_kernels_sse2.and_a(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_erase(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  g_blend_kernels_sse2.erase(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_erase_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  g_blend_kernels_sse2.erase_a(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_invert(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  g_blend_kernels_sse2.invert(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_invert_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  g_blend_kernels_sse2.invert_a(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_paint(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  g_blend_kernels_sse2.paint(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_paint_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  g_blend_kernels_sse2.paint_a(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_const_alpha(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha) {
  g_blend_kernels_sse2.const_alpha(dst, src, dst_pitch, src_pitch, width, height, alpha);
}
void opt_blend_const_alpha_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha) {
  g_blend_kernels_sse2.const_alpha_a(dst, src, dst_pitch, src_pitch, width, height, alpha);
}
void opt_blend_src_alpha(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha) {
  g_blend_kernels_sse2.src_alpha(dst, src, dst_pitch, src_pitch, width, height, alpha);
}
void opt_blend_src_alpha_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha) {
  g_blend_kernels_sse2.src_alpha_a(dst, src, dst_pitch, src_pitch, width, height, alpha);
}
void opt_blend_instead(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha, const uint8 *mask, int32 mask_pitch) {
  g_blend_kernels_sse2.instead(dst, src, dst_pitch, src_pitch, width, height, alpha, mask,
                             mask_pitch);
}
void opt_blend_instead_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha, const uint8 *mask, int32 mask_pitch) {
  g_blend_kernels_sse2.instead_a(dst, src, dst_pitch, src_pitch, width, height, alpha, mask,
                             mask_pitch);
}
void opt_blend_attenunate(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha, const uint8 *mask, int32 mask_pitch) {
  g_blend_kernels_sse2.attenunate(dst, src, dst_pitch, src_pitch, width, height, alpha, mask,
                             mask_pitch);
}
void opt_blend_attenunate_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha, const uint8 *mask, int32 mask_pitch) {
  g_blend_kernels_sse2.attenunate_a(dst, src, dst_pitch, src_pitch, width, height, alpha, mask,
                             mask_pitch);
}
void opt_blend_aligned_copy(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  g_blend_kernels_sse2.copy(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_aligned_and(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  g_blend_kernels_sse2.and_(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_aligned_and_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  g_blend_kernels_sse2.and_a(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_aligned_erase(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  g_blend_kernels_sse2.erase(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_aligned_erase_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  g_blend_kernels_sse2.erase_a(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_aligned_invert(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  g_blend_kernels_sse2.invert(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_aligned_invert_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  g_blend_kernels_sse2.invert_a(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_aligned_paint(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  g_blend_kernels_sse2.paint(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_aligned_paint_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height) {
  g_blend_kernels_sse2.paint_a(dst, src, dst_pitch, src_pitch, width, height);
}
void opt_blend_aligned_const_alpha(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha) {
  g_blend_kernels_sse2.const_alpha(dst, src, dst_pitch, src_pitch, width, height, alpha);
}
void opt_blend_aligned_const_alpha_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha) {
  g_blend_kernels_sse2.const_alpha_a(dst, src, dst_pitch, src_pitch, width, height, alpha);
}
void opt_blend_aligned_src_alpha(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha) {
  g_blend_kernels_sse2.src_alpha(dst, src, dst_pitch, src_pitch, width, height, alpha);
}
void opt_blend_aligned_src_alpha_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha) {
  g_blend_kernels_sse2.src_alpha_a(dst, src, dst_pitch, src_pitch, width, height, alpha);
}
void opt_blend_aligned_instead(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha, const uint8 *mask, int32 mask_pitch) {
  g_blend_kernels_sse2.instead(dst, src, dst_pitch, src_pitch, width, height, alpha, mask,
                             mask_pitch);
}
void opt_blend_aligned_instead_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha, const uint8 *mask, int32 mask_pitch) {
  g_blend_kernels_sse2.instead_a(dst, src, dst_pitch, src_pitch, width, height, alpha, mask,
                             mask_pitch);
}
void opt_blend_aligned_attenunate(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha, const uint8 *mask, int32 mask_pitch) {
  g_blend_kernels_sse2.attenunate(dst, src, dst_pitch, src_pitch, width, height, alpha, mask,
                             mask_pitch);
}
void opt_blend_aligned_attenunate_a(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch, int32 width, int32 height,
    int32 alpha, const uint8 *mask, int32 mask_pitch) {
  g_blend_kernels_sse2.attenunate_a(dst, src, dst_pitch, src_pitch, width, height, alpha, mask,
                             mask_pitch);
}
