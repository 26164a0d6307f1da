// Pictures of the segment H.264 path: plane copies to the engine's NV12 layout,
// the preview's in-place spread, and the avcC record's acceptance.
#include "player/decode/i264_picture.h"

#include <cstring>

#include "player/base/oxa_base.h"

static void _i264_copy_rows(uint8 *dst, int32 dst_row_bytes, const uint8 *src, int32 src_row_bytes, int32 row_bytes,
                            int32 rows) {
  for (int32 y = 0; y < rows; y++)
    memcpy(dst + int64(y) * dst_row_bytes, src + int64(y) * src_row_bytes, size_t(row_bytes));
}

int32 i264_copy_nv12(uint8 *dst, const uint8 *luma, const uint8 *chroma, int32 width, int32 height,
                     int32 luma_row_bytes, int32 chroma_row_bytes, int32 wide) {
  int32 half = height / 2;
  if (wide) {
    int64 luma_size = int64(height) * luma_row_bytes;
    memcpy(dst, luma, size_t(luma_size));
    memcpy(dst + luma_size, chroma, size_t(int64(half) * chroma_row_bytes));
    return int32(luma_size + int64(half) * chroma_row_bytes);
  }
  int64 luma_size = int64(width) * height;
  if (luma_row_bytes == width && chroma_row_bytes == width) {
    memcpy(dst, luma, size_t(luma_size));
    memcpy(dst + luma_size, chroma, size_t(luma_size / 2));
  } else {
    _i264_copy_rows(dst, width, luma, luma_row_bytes, width, 2 * half);
    _i264_copy_rows(dst + luma_size, width, chroma, chroma_row_bytes, width, half);
  }
  return int32(2 * luma_size);
}

// Moves rows of width bytes to rows of row_bytes, the last first, so no row is
// overwritten before it moved.
static void _i264_spread_rows(uint8 *dst, const uint8 *src, int32 width, int32 row_bytes, int32 rows) {
  for (int32 y = rows - 1; y >= 0; y--) {
    uint8 *to = dst + int64(y) * row_bytes;
    memmove(to, src + int64(y) * width, size_t(width));
    memset(to + width, 0, size_t(row_bytes - width));
  }
}

int32 i264_spread_nv12(uint8 *buffer, int32 width, int32 height, int32 luma_row_bytes, int32 chroma_row_bytes) {
  int32 half = height / 2;
  if (luma_row_bytes < width || chroma_row_bytes < width) return int32(int64(width) * height * 3 / 2);
  // The chroma rows move first: they go furthest and their new place overlaps
  // the luma's old one.
  _i264_spread_rows(buffer + int64(height) * luma_row_bytes, buffer + int64(width) * height, width, chroma_row_bytes,
                    half);
  _i264_spread_rows(buffer, buffer, width, luma_row_bytes, height);
  return int32(int64(half) * (chroma_row_bytes + 2 * int64(luma_row_bytes)));
}

// Start codes of three bytes, which the four-byte ones contain, counted from
// the end.
static int32 _i264_start_codes(const uint8 *data, int32 size) {
  int32 count = 0;
  for (int32 i = size - 3; i >= 0; i--) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) count++;
  }
  return count;
}

int32 analyze_fix_sps_pps(const uint8 *extra, int32 size, uint8 **out_avcc, int32 *out_size) {
  *out_avcc = nullptr;
  *out_size = 0;
  if (size < 0 || (extra == nullptr && size > 0)) return -1;
  if (_i264_start_codes(extra, size) >= 2) return -1;
  uint8 *copy = static_cast<uint8 *>(oxa_malloc(size_t(size > 0 ? size : 1)));
  if (!copy) return -2;
  if (size > 0) memcpy(copy, extra, size_t(size));
  *out_avcc = copy;
  *out_size = size;
  return 0;
}
