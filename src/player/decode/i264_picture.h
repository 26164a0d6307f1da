// Pictures of the segment H.264 path: the reader's NV12 planes copied into the
// engine's frame buffer, the avcC record the segments carry, and the preview
// picture spread to the reader's rows.
#pragma once

#include "platform/sd_types.h"

// Copies the reader's NV12 picture (luma rows, then interleaved chroma rows) to
// dst; the length. Wide pictures keep the reader's rows: height x luma row
// bytes + height / 2 x chroma row bytes. Narrower ones get rows of width bytes:
// 2 x width x height, as the engine sizes its buffers.
int32 i264_copy_nv12(uint8 *dst, const uint8 *luma, const uint8 *chroma, int32 width, int32 height,
                     int32 luma_row_bytes, int32 chroma_row_bytes, int32 wide);

// Spreads a compact NV12 picture (rows of width bytes) in place to the reader's
// row bytes, from the last row upwards, each row's tail zeroed; the length
// (height / 2) x (chroma + 2 x luma row bytes).
int32 i264_spread_nv12(uint8 *buffer, int32 width, int32 height, int32 luma_row_bytes, int32 chroma_row_bytes);

// Takes a copy of the codec's extra data as the avcC record. -1 when it is in
// Annex B form (two start codes of three or four bytes): such streams stay in
// software. -2 out of memory.
int32 analyze_fix_sps_pps(const uint8 *extra, int32 size, uint8 **out_avcc, int32 *out_size);
