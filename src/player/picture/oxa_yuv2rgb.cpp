// Unscaled YUV 4:2:0 / NV12 to RGBA: the row-pair walk, the instruction-set choice, and the
// scaler-signature adapters that finish the edge pixels the routines leave.
#include "player/picture/oxa_yuv2rgb.h"

#include <atomic>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "player/picture/oxa_yuv2rgb_internal.h"

namespace oxa_yuv {

// Converts a slice to RGBA in two passes. _convert walks it two rows at a time through the kernel
// _row_pair picks, covering whole groups of 8 columns; _finish then fills the remaining columns
// and an odd last row with oxa_yuv::pixel. Only the _c_wrapper adapters run both passes, and they
// must give both the same strides and chroma step, or edge pixels would take their colour from
// other chroma rows. The one shared state is g_level, the instruction set in use, settled on the
// first conversion unless oxa_yuv2rgb_set_level ran before.
void row_pair_portable(const uint8 *y0, const uint8 *y1, const uint8 *cb, const uint8 *cr, int32 chroma_step,
                       uint8 *d0, uint8 *d1, int32 groups) {
  for (int32 x = 0; x < groups * 8; x += 2) {
    int32 c = (x / 2) * chroma_step;
    pixel(d0 + 4 * x, y0[x], cb[c], cr[c]);
    pixel(d0 + 4 * x + 4, y0[x + 1], cb[c], cr[c]);
    pixel(d1 + 4 * x, y1[x], cb[c], cr[c]);
    pixel(d1 + 4 * x + 4, y1[x + 1], cb[c], cr[c]);
  }
}

}  // namespace oxa_yuv

namespace {

using oxa_yuv::ROW_PAIR;

// -1 means not chosen yet. Relaxed order is enough, as the level guards no other data.
std::atomic<int32> g_level{-1};

ROW_PAIR _row_pair() {
  int32 level = g_level.load(std::memory_order_relaxed);
  // Asks for the highest level and relies on the clamp in oxa_yuv2rgb_set_level to bring it down
  // to what the processor has.
  if (level < 0) level = oxa_yuv2rgb_set_level(OXA_YUV_AVX2);
  if (level == OXA_YUV_AVX2) return oxa_yuv::row_pair_avx2;
  if (level == OXA_YUV_SSE2) return oxa_yuv::row_pair_sse2;
  return oxa_yuv::row_pair_portable;
}

// Destination row of the slice, with a full-width product.
uint8 *_dst_row(uint8 *const dst[], const int32 dst_stride[], int32 slice_y) {
  return dst[0] + static_cast<int64>(slice_y) * dst_stride[0];
}

// chroma_step 1: src[1] Cb and src[2] Cr; 2: src[1] interleaved Cb, Cr.
int32 _convert(int32 width, const uint8 *const src[], const int32 src_stride[], int32 slice_y, int32 slice_h,
               uint8 *const dst[], const int32 dst_stride[], int32 chroma_step) {
  ROW_PAIR kernel = _row_pair();
  const uint8 *y = src[0];
  const uint8 *cb = src[1];
  // Interleaved Cr starts one byte after Cb in the same plane, so src[2] is not used with step 2.
  const uint8 *cr = chroma_step == 1 ? src[2] : src[1] + 1;
  uint8 *d = _dst_row(dst, dst_stride, slice_y);
  // A width of 1366 gives 170 groups, or 1360 columns; the last 6 are left to _finish.
  int32 groups = width / 8;
  for (int32 pair = 0; pair < slice_h / 2; pair++) {
    kernel(y, y + src_stride[0], cb, cr, chroma_step, d, d + dst_stride[0], groups);
    y += 2 * static_cast<int64>(src_stride[0]);
    d += 2 * static_cast<int64>(dst_stride[0]);
    // One chroma row serves two luma rows, so chroma moves one stride while luma and destination
    // move two.
    cb += src_stride[1];
    cr += chroma_step == 1 ? src_stride[2] : src_stride[1];
  }
  // The full height is reported even when an odd last row was not converted.
  return slice_h;
}

// The columns past the last group of 8 on every row, and the whole last row of an odd slice,
// with the same formula and the chroma row the walk would have used.
void _finish(int32 width, const uint8 *const src[], const int32 src_stride[], int32 slice_y, int32 slice_h,
             uint8 *const dst[], const int32 dst_stride[], int32 chroma_step) {
  int32 done = width / 8 * 8;
  int32 cr_stride = chroma_step == 1 ? src_stride[2] : src_stride[1];
  for (int32 row = 0; row < slice_h; row++) {
    // The last row of an odd slice had no partner in the walk, so none of it is written yet and it
    // starts at column 0.
    int32 first = (slice_h % 2 && row == slice_h - 1) ? 0 : done;
    const uint8 *y = src[0] + static_cast<int64>(row) * src_stride[0];
    const uint8 *cb = src[1] + static_cast<int64>(row / 2) * src_stride[1];
    const uint8 *cr = (chroma_step == 1 ? src[2] : src[1] + 1) + static_cast<int64>(row / 2) * cr_stride;
    uint8 *d = _dst_row(dst, dst_stride, slice_y) + static_cast<int64>(row) * dst_stride[0];
    for (int32 x = first; x < width; x++) {
      // For x = 5 with step 2, c is 4: the third Cb, and through the shifted cr pointer the third
      // Cr at byte 5 of the plane.
      int32 c = (x / 2) * chroma_step;
      oxa_yuv::pixel(d + 4 * x, y[x], cb[c], cr[c]);
    }
  }
}

// Failure gives -1, which the wrappers' width test rejects and _is_422 does not match.
int64 _opt(SwsContext *ctx, const char *name) {
  int64 v = 0;
  if (av_opt_get_int(ctx, name, 0, &v) < 0) return -1;
  return v;
}

bool _is_422(int64 fmt) { return fmt == AV_PIX_FMT_YUV422P || fmt == AV_PIX_FMT_YUVJ422P; }

}  // namespace

int32 yuv2rgb_c_32_neon(int32 width, const uint8 *const src[], const int32 src_stride[], int32 slice_y,
                        int32 slice_h, uint8 *const dst[], const int32 dst_stride[]) {
  return _convert(width, src, src_stride, slice_y, slice_h, dst, dst_stride, 1);
}

int32 nv122rgb_c_32_neon(int32 width, const uint8 *const src[], const int32 src_stride[], int32 slice_y,
                         int32 slice_h, uint8 *const dst[], const int32 dst_stride[]) {
  return _convert(width, src, src_stride, slice_y, slice_h, dst, dst_stride, 2);
}

int32 yuv2rgb_c_32_neon_c_wrapper(SwsContext *ctx, const uint8 *const src[], const int32 src_stride[],
                                  int32 slice_y, int32 slice_h, uint8 *const dst[], const int32 dst_stride[]) {
  int32 width = static_cast<int32>(_opt(ctx, "dstw"));
  if (width <= 0) return 0;
  // 4:2:2 read as 4:2:0 through doubled chroma strides, in a copy the caller never sees.
  int32 strides[3] = {src_stride[0], src_stride[1], src_stride[2]};
  if (_is_422(_opt(ctx, "src_format"))) {
    // With the stride doubled, luma rows 2 and 3 both use chroma row 2 of the 4:2:2 picture, and
    // its odd chroma rows are skipped.
    strides[1] *= 2;
    strides[2] *= 2;
  }
  int32 r = yuv2rgb_c_32_neon(width, src, strides, slice_y, slice_h, dst, dst_stride);
  _finish(width, src, strides, slice_y, slice_h, dst, dst_stride, 1);
  return r;
}

int32 nv122rgb_c_32_neon_c_wrapper(SwsContext *ctx, const uint8 *const src[], const int32 src_stride[],
                                   int32 slice_y, int32 slice_h, uint8 *const dst[], const int32 dst_stride[]) {
  int32 width = static_cast<int32>(_opt(ctx, "dstw"));
  if (width <= 0) return 0;
  int32 r = nv122rgb_c_32_neon(width, src, src_stride, slice_y, slice_h, dst, dst_stride);
  _finish(width, src, src_stride, slice_y, slice_h, dst, dst_stride, 2);
  return r;
}

int32 oxa_yuv2rgb_best_level() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return OXA_YUV_AVX2;
  // SSE2 is taken as the floor without a test; every x86-64 processor has it.
  return OXA_YUV_SSE2;
}

int32 oxa_yuv2rgb_set_level(int32 level) {
  int32 best = oxa_yuv2rgb_best_level();
  // Raising negative requests to 0 also keeps -1 out of g_level, where it would mean not chosen
  // yet.
  if (level < OXA_YUV_PORTABLE) level = OXA_YUV_PORTABLE;
  if (level > best) level = best;
  g_level.store(level, std::memory_order_relaxed);
  return level;
}
