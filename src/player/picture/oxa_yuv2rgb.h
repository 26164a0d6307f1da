// Our own unscaled YUV 4:2:0 and NV12 to RGBA converters, in fixed-point arithmetic whose bytes
// thumbnails on disk depend on; a portable reference with SSE2 and AVX2 forms chosen at run time.
#pragma once

#include "platform/sd_types.h"

struct SwsContext;

// Both routines: (width, src planes, src strides, slice y, slice height, dst planes, dst strides).
// Source pointers are the slice's first rows; only dst[0] is written; the result is the slice
// height. Columns past the last group of 8 and the last row of an odd slice are left unwritten.
int32 yuv2rgb_c_32_neon(int32 width, const uint8 *const src[], const int32 src_stride[], int32 slice_y,
                        int32 slice_h, uint8 *const dst[], const int32 dst_stride[]);
int32 nv122rgb_c_32_neon(int32 width, const uint8 *const src[], const int32 src_stride[], int32 slice_y,
                         int32 slice_h, uint8 *const dst[], const int32 dst_stride[]);

// The converter signature of the scaler: the destination width and the source layout come from
// the context. The adapters also finish the pixels the routines leave unwritten.
int32 yuv2rgb_c_32_neon_c_wrapper(SwsContext *ctx, const uint8 *const src[], const int32 src_stride[],
                                  int32 slice_y, int32 slice_h, uint8 *const dst[], const int32 dst_stride[]);
int32 nv122rgb_c_32_neon_c_wrapper(SwsContext *ctx, const uint8 *const src[], const int32 src_stride[],
                                   int32 slice_y, int32 slice_h, uint8 *const dst[], const int32 dst_stride[]);

// Instruction sets the routines may use: 0 portable, 1 SSE2, 2 AVX2.
enum { OXA_YUV_PORTABLE = 0, OXA_YUV_SSE2 = 1, OXA_YUV_AVX2 = 2 };
// The best set the processor offers.
int32 oxa_yuv2rgb_best_level();
// Chooses the set the routines use (above the processor's best gives the best); for tests and
// benchmarks. Answers the level now in use.
int32 oxa_yuv2rgb_set_level(int32 level);
