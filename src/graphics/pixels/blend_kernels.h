// The per-pixel blend kernels behind the opt_blend_* routines: a scalar reference and SSE2 and
// AVX2 sets with the same bytes. R(x) = (x + 128) >> 8 throughout; these round, unlike glyph blending.
#pragma once

#include "platform/sd_types.h"

typedef void (*blend_plain_fn)(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch,
                               int32 width, int32 height);
typedef void (*blend_alpha_fn)(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch,
                               int32 width, int32 height, int32 alpha);
typedef void (*blend_mask_fn)(uint8 *dst, const uint8 *src, int32 dst_pitch, int32 src_pitch,
                              int32 width, int32 height, int32 alpha, const uint8 *mask,
                              int32 mask_pitch);

typedef struct tagBLEND_KERNELS {
  blend_plain_fn copy;
  blend_plain_fn and_;
  blend_plain_fn and_a;
  blend_plain_fn erase;
  blend_plain_fn erase_a;
  blend_plain_fn invert;
  blend_plain_fn invert_a;
  blend_plain_fn paint;
  blend_plain_fn paint_a;
  blend_alpha_fn const_alpha;
  blend_alpha_fn const_alpha_a;
  blend_alpha_fn src_alpha;
  blend_alpha_fn src_alpha_a;
  blend_mask_fn instead;
  blend_mask_fn instead_a;
  blend_mask_fn attenunate;
  blend_mask_fn attenunate_a;
} BLEND_KERNELS;

extern const BLEND_KERNELS g_blend_kernels_scalar;
extern const BLEND_KERNELS g_blend_kernels_sse2;
extern const BLEND_KERNELS g_blend_kernels_avx2;

// The widest set this processor runs.
const BLEND_KERNELS &blend_kernels_best(void);
