// Chooses between our converters and libswscale from the context's own settings.
#include "player/picture/oxa_scale.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "player/picture/oxa_yuv2rgb.h"

namespace {

// Routes each scaling call. oxa_sws_choice reads sizes, formats and flags back out of the context
// through _opt, and oxa_sws_scale checks the slice and hands it to the planar, NV12 or 10-bit
// converter, or to sws_scale. Nothing is cached, so a context whose options change is routed by
// its new settings on the next call. An option that cannot be read becomes -1, which matches none
// of the formats and sizes accepted here.
int64 _opt(SwsContext *ctx, const char *name) {
  int64 v = -1;
  if (av_opt_get_int(ctx, name, 0, &v) < 0) return -1;
  return v;
}

// 4:2:2 qualifies too, because the planar wrapper doubles the chroma strides and so reads it as
// 4:2:0.
bool _planar_no_alpha(int64 fmt) {
  return fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P || fmt == AV_PIX_FMT_YUV422P ||
         fmt == AV_PIX_FMT_YUVJ422P;
}

// 4:2:0 planes of an unscaled 10-bit picture, rows y0..y0+h of the luma.
int32 _deep_to_8(SwsContext *ctx, const uint8 *const src[], const int32 src_stride[], int32 slice_y, int32 slice_h,
                 uint8 *const dst[], const int32 dst_stride[]) {
  const int32 w = static_cast<int32>(_opt(ctx, "srcw"));
  // Two luma rows share one chroma row, so a slice starting on an odd row would begin in the
  // middle of a chroma row.
  if (!src[1] || !src[2] || !dst[1] || !dst[2] || slice_y % 2 != 0) return AVERROR(EINVAL);
  // Source pointers start at the slice but destination pointers at the top of the picture, so only
  // the destination is offset.
  oxa_deep_plane_to_8(src[0], src_stride[0], dst[0] + static_cast<int64>(slice_y) * dst_stride[0], dst_stride[0], w,
                      slice_h);
  // Rounded up so an odd last row or column keeps its chroma: slice_y 4, slice_h 5 and width 7
  // give chroma rows 2 to 4 of 4 samples each.
  const int32 cy = slice_y / 2, ch = (slice_h + 1) / 2, cw = (w + 1) / 2;
  for (int p = 1; p <= 2; p++) {
    oxa_deep_plane_to_8(src[p], src_stride[p], dst[p] + static_cast<int64>(cy) * dst_stride[p], dst_stride[p], cw, ch);
  }
  return slice_h;
}

}  // namespace

void oxa_deep_plane_to_8(const uint8 *src, int32 src_stride, uint8 *dst, int32 dst_stride, int32 width,
                         int32 rows) {
  for (int32 y = 0; y < rows; y++) {
    const uint8 *s = src + static_cast<int64>(y) * src_stride;
    uint8 *d = dst + static_cast<int64>(y) * dst_stride;
    // Plain loop over whole words, which the compiler vectorises.
    for (int32 x = 0; x < width; x++) {
      uint32 v = static_cast<uint32>(s[2 * x]) | (static_cast<uint32>(s[2 * x + 1]) << 8);
      // Adding 2 rounds to nearest: 513 gives 128 and 514 gives 129. 1023 gives 1025 >> 2 = 256,
      // which is why the next line clamps.
      v = ((v & 0x3FFu) + 2) >> 2;
      d[x] = static_cast<uint8>(v > 255 ? 255 : v);
    }
  }
}

int32 oxa_sws_choice(SwsContext *ctx) {
  if (!ctx) return OXA_SCALE_SWSCALE;
  int64 dw = _opt(ctx, "dstw"), dh = _opt(ctx, "dsth");
  // Two unreadable sizes would compare equal as -1, so the positive test is what turns them away.
  if (_opt(ctx, "srcw") != dw || _opt(ctx, "srch") != dh || dw <= 0 || dh <= 0) return OXA_SCALE_SWSCALE;
  int64 src = _opt(ctx, "src_format");
  // The 10-bit pictures of HEVC and VP9 main 10, reduced to what the planar renderer takes.
  if (src == AV_PIX_FMT_YUV420P10LE && _opt(ctx, "dst_format") == AV_PIX_FMT_YUV420P) return OXA_SCALE_DEEP;
  if (_opt(ctx, "dst_format") != AV_PIX_FMT_RGBA) return OXA_SCALE_SWSCALE;
  if (src == AV_PIX_FMT_NV12) return OXA_SCALE_NV12;
  int64 flags = _opt(ctx, "sws_flags");
  // The flags must be readable, and a context asking for accurate rounding stays with libswscale,
  // since the converters use their own fixed-point formula.
  if (_planar_no_alpha(src) && dh % 2 == 0 && flags >= 0 && !(flags & SWS_ACCURATE_RND)) return OXA_SCALE_PLANAR;
  return OXA_SCALE_SWSCALE;
}

int32 oxa_sws_scale(SwsContext *ctx, const uint8 *const src[], const int32 src_stride[], int32 slice_y,
                    int32 slice_h, uint8 *const dst[], const int32 dst_stride[]) {
  int32 choice = oxa_sws_choice(ctx);
  // Our converters trust the slice, so it is checked as libswscale checks its own.
  if (choice != OXA_SCALE_SWSCALE &&
      (!src || !dst || !src[0] || !dst[0] || slice_y < 0 || slice_h <= 0 || slice_y + slice_h > _opt(ctx, "srch"))) {
    return AVERROR(EINVAL);
  }
  switch (choice) {
    case OXA_SCALE_PLANAR:
      return yuv2rgb_c_32_neon_c_wrapper(ctx, src, src_stride, slice_y, slice_h, dst, dst_stride);
    case OXA_SCALE_NV12:
      return nv122rgb_c_32_neon_c_wrapper(ctx, src, src_stride, slice_y, slice_h, dst, dst_stride);
    case OXA_SCALE_DEEP:
      return _deep_to_8(ctx, src, src_stride, slice_y, slice_h, dst, dst_stride);
    default:
      return sws_scale(ctx, src, src_stride, slice_y, slice_h, dst, dst_stride);
  }
}
