// The player's one scaling call: unscaled YUV 4:2:0 / 4:2:2 and NV12 to RGBA, and unscaled 10-bit
// 4:2:0 to 8-bit 4:2:0, go to our own converters, everything else to libswscale as configured in
// the context.
#pragma once

#include "platform/sd_types.h"

struct SwsContext;

enum { OXA_SCALE_SWSCALE = 0, OXA_SCALE_PLANAR = 1, OXA_SCALE_NV12 = 2, OXA_SCALE_DEEP = 3 };

// Which path oxa_sws_scale takes for this context.
int32 oxa_sws_choice(SwsContext *ctx);
// sws_scale's contract: the height of the output slice, or a negative error.
int32 oxa_sws_scale(SwsContext *ctx, const uint8 *const src[], const int32 src_stride[], int32 slice_y,
                    int32 slice_h, uint8 *const dst[], const int32 dst_stride[]);
// One plane of 10-bit samples (little-endian 16-bit words) to 8 bits, rounded to nearest.
void oxa_deep_plane_to_8(const uint8 *src, int32 src_stride, uint8 *dst, int32 dst_stride, int32 width,
                         int32 rows);
