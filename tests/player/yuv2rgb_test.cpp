/*
 * Checks the YUV to RGBA converters byte for byte against a reference formula, and the scaler seam
 * that chooses between them and libswscale. Planar supplies the source picture and Rgba a
 * canary-filled destination; convert() calls the raw routines, while the adapters and the seam are
 * driven through an SwsContext. The instruction-set level is shared by the whole process, so tests
 * that change it hold a LevelGuard. The raw routines may leave edge pixels unwritten, whereas the
 * adapters must fill the whole slice. Random pictures use fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "player/picture/oxa_scale.h"
#include "player/picture/oxa_yuv2rgb.h"
#include "yuv_reference.h"

namespace {

// A planar picture with padded strides; chroma rows = chroma_rows (h/2 rounded up for 4:2:0).
struct Planar {
  int w, h, chroma_rows;
  int32 stride[3];
  std::vector<uint8> plane[3];
  // Chroma width is rounded up and the padding, in bytes, is added to each plane's rows: w = 5
  // with pad = 3 gives strides 8, 6 and 6. The planes start as luma 0 with neutral chroma 128.
  Planar(int w_, int h_, int chroma_rows_, int pad = 0) : w(w_), h(h_), chroma_rows(chroma_rows_) {
    stride[0] = w + pad;
    stride[1] = stride[2] = (w + 1) / 2 + pad;
    plane[0].assign(static_cast<size_t>(stride[0]) * h, 0);
    plane[1].assign(static_cast<size_t>(stride[1]) * chroma_rows, 128);
    plane[2].assign(static_cast<size_t>(stride[2]) * chroma_rows, 128);
  }
  // The padding is randomised too, so a converter that reads beyond the picture's width is likely
  // to produce a visible mismatch.
  void randomise(std::mt19937 &rng) {
    for (auto &p : plane) {
      for (auto &b : p) b = static_cast<uint8>(rng());
    }
  }
  // first_row must be even, because two luma rows share one chroma row here: row 2 starts at
  // chroma row 1. The pointers stay valid only while this Planar lives and its planes are not
  // resized.
  std::vector<const uint8 *> ptrs(int first_row = 0) const {
    return {plane[0].data() + static_cast<size_t>(first_row) * stride[0],
            plane[1].data() + static_cast<size_t>(first_row / 2) * stride[1],
            plane[2].data() + static_cast<size_t>(first_row / 2) * stride[2]};
  }
  // Interleaved copy of the chroma planes.
  std::vector<uint8> nv12_chroma(int32 *out_stride) const {
    // The copy has no padding, so its stride differs from the planar ones and has to be handed
    // back. A width of 5 gives 6 bytes, three Cb and Cr pairs.
    int32 s = 2 * ((w + 1) / 2);
    std::vector<uint8> uv(static_cast<size_t>(s) * chroma_rows);
    for (int r = 0; r < chroma_rows; r++) {
      for (int c = 0; c < (w + 1) / 2; c++) {
        uv[static_cast<size_t>(r) * s + 2 * c] = plane[1][static_cast<size_t>(r) * stride[1] + c];
        uv[static_cast<size_t>(r) * s + 2 * c + 1] = plane[2][static_cast<size_t>(r) * stride[2] + c];
      }
    }
    *out_stride = s;
    return uv;
  }
  // What the formula gives for pixel (x, y); chroma row y / row_div.
  void expect_pixel(int x, int y, int row_div, uint8 *out) const {
    // With row_div 2, luma rows 4 and 5 both take chroma row 2; columns pair up in the same way
    // through x / 2.
    int cr_row = y / row_div;
    yuv_reference::rgba(plane[0][static_cast<size_t>(y) * stride[0] + x],
                        plane[1][static_cast<size_t>(cr_row) * stride[1] + x / 2],
                        plane[2][static_cast<size_t>(cr_row) * stride[2] + x / 2], out);
  }
};

// pad is in bytes, not pixels. Bytes that a converter leaves alone keep the canary value, which is
// how unwritten pixels and writes beyond a row are noticed.
struct Rgba {
  int w, h;
  int32 stride;
  std::vector<uint8> bytes;
  Rgba(int w_, int h_, int pad = 0, uint8 canary = 0xA5) : w(w_), h(h_), stride(w_ * 4 + pad) {
    bytes.assign(static_cast<size_t>(stride) * h, canary);
  }
  uint8 *at(int x, int y) { return bytes.data() + static_cast<size_t>(y) * stride + 4 * x; }
};

// Restores the best level, not whichever level was set when the guard was made. As a destructor it
// also runs when a failed ASSERT returns early, so later tests do not inherit a lower level.
struct LevelGuard {
  int32 saved = oxa_yuv2rgb_best_level();
  ~LevelGuard() { oxa_yuv2rgb_set_level(saved); }
};

// The portable level comes first, and EveryLevelAndAdapterMatchesTheFormula depends on that order
// to have its baseline before the other levels are compared.
std::vector<int32> levels() {
  std::vector<int32> out;
  for (int32 l = OXA_YUV_PORTABLE; l <= oxa_yuv2rgb_best_level(); l++) out.push_back(l);
  return out;
}

// The source pointers already point at the slice's first row, but the destination pointer stays at
// row 0 and dst_y tells the routine where to write. Offsetting both would place the slice twice as
// far down.
int32 convert(bool nv12, const Planar &p, int first_row, int rows, Rgba &d, int dst_y) {
  std::vector<const uint8 *> src = p.ptrs(first_row);
  uint8 *dst[1] = {d.bytes.data()};
  if (!nv12) return yuv2rgb_c_32_neon(p.w, src.data(), p.stride, dst_y, rows, dst, &d.stride);
  int32 s = 0;
  // Must outlive the call below, since nsrc points into it.
  std::vector<uint8> uv = p.nv12_chroma(&s);
  const uint8 *nsrc[2] = {src[0], uv.data() + static_cast<size_t>(first_row / 2) * s};
  int32 nstride[2] = {p.stride[0], s};
  return nv122rgb_c_32_neon(p.w, nsrc, nstride, dst_y, rows, dst, &d.stride);
}

TEST(Yuv2Rgb, EdgeValues) {
  // The third byte never wants more than 235, even where the others reach 255: Y 235 with neutral
  // chroma gives 255, 255, 235. The last three rows push Cb to its maximum and check that ceiling
  // alone, plus the alpha byte.
  struct Case {
    int y, cb, cr;
    int want[4];  // -1: any
  } cases[] = {
      {16, 128, 128, {0, 0, 0, 255}},     {235, 128, 128, {255, 255, 235, 255}}, {128, 128, 255, {255, -1, -1, 255}},
      {0, 255, 128, {-1, -1, 235, 255}},  {100, 255, 0, {-1, -1, 235, 255}},     {255, 255, 255, {-1, -1, 235, 255}},
  };
  LevelGuard guard;
  for (int32 level : levels()) {
    oxa_yuv2rgb_set_level(level);
    for (bool nv12 : {false, true}) {
      for (const Case &c : cases) {
        Planar p(16, 2, 1);
        std::fill(p.plane[0].begin(), p.plane[0].end(), c.y);
        std::fill(p.plane[1].begin(), p.plane[1].end(), c.cb);
        std::fill(p.plane[2].begin(), p.plane[2].end(), c.cr);
        Rgba d(16, 2);
        EXPECT_EQ(convert(nv12, p, 0, 2, d, 0), 2);
        for (int i = 0; i < 4; i++) {
          if (c.want[i] < 0) continue;
          // The last pixel of the second row is the one checked, so the routine has to have
          // covered the full width and both rows.
          EXPECT_EQ(d.at(15, 1)[i], c.want[i]) << level << nv12 << " Y" << c.y << " Cb" << c.cb << " Cr" << c.cr;
        }
      }
    }
  }
}

// Every (Y, Cb, Cr): one picture per Cr, Cb along the columns, Y along each 2x2 block and the rows.
void fill_triples(Planar &p, int cr) {
  // Needs a 512x128 picture with 64 chroma rows. Its 65536 pixels then hold each (Y, Cb) pair
  // exactly once for the given Cr.
  for (int r = 0; r < 64; r++) {
    for (int c = 0; c < 256; c++) {
      p.plane[1][static_cast<size_t>(r) * p.stride[1] + c] = static_cast<uint8>(c);
      p.plane[2][static_cast<size_t>(r) * p.stride[2] + c] = static_cast<uint8>(cr);
      for (int k = 0; k < 4; k++) {
        // k / 2 picks the row and k % 2 the column inside the block. Block row 3 holds Y 12 to 15,
        // and block row 63 holds 252 to 255.
        p.plane[0][static_cast<size_t>(2 * r + k / 2) * p.stride[0] + 2 * c + k % 2] = static_cast<uint8>(4 * r + k);
      }
    }
  }
}

TEST(Yuv2Rgb, EveryTripleMatchesTheFormula) {
  Planar p(512, 128, 64);
  Rgba d(512, 128);
  uint8 want[4];
  LevelGuard guard;
  for (int32 level : levels()) {
    oxa_yuv2rgb_set_level(level);
    // 256 pictures of 65536 pixels cover all 16777216 triples at each level.
    for (int cr = 0; cr < 256; cr++) {
      fill_triples(p, cr);
      convert(false, p, 0, 128, d, 0);
      for (int y = 0; y < 128; y++) {
        for (int x = 0; x < 512; x++) {
          p.expect_pixel(x, y, 2, want);
          ASSERT_EQ(0, memcmp(d.at(x, y), want, 4)) << "level " << level << " x " << x << " y " << y << " cr " << cr;
        }
      }
    }
  }
}

TEST(Yuv2Rgb, RoutinesLeaveTailColumnsAndTheOddRowUnwritten) {
  std::mt19937 rng(7);
  LevelGuard guard;
  for (int32 level : levels()) {
    oxa_yuv2rgb_set_level(level);
    for (bool nv12 : {false, true}) {
      // 642 leaves two columns past 640, and five rows leave one without a partner, so both kinds
      // of remainder occur in one picture.
      Planar p(642, 5, 3);
      p.randomise(rng);
      Rgba d(642, 5);
      // The return value is the number of rows asked for, although the fifth row is not written.
      // It cannot be used to tell what was converted.
      EXPECT_EQ(convert(nv12, p, 0, 5, d, 0), 5);
      uint8 want[4];
      for (int y = 0; y < 5; y++) {
        for (int x = 0; x < 642; x++) {
          bool written = y < 4 && x < 640;
          if (written) {
            p.expect_pixel(x, y, 2, want);
            ASSERT_EQ(0, memcmp(d.at(x, y), want, 4)) << x << "," << y;
          } else {
            // These pixels still hold the canary. Code that calls the raw routines directly has to
            // fill them itself; the adapters do so.
            ASSERT_EQ(d.at(x, y)[0], 0xA5);
            ASSERT_EQ(d.at(x, y)[3], 0xA5);
          }
        }
      }
    }
  }
}

TEST(Yuv2Rgb, Nv12AndPlanarGiveTheSameBytes) {
  std::mt19937 rng(11);
  Planar p(96, 40, 20);
  p.randomise(rng);
  Rgba a(96, 40), b(96, 40);
  convert(false, p, 0, 40, a, 0);
  convert(true, p, 0, 40, b, 0);
  // Whole buffers are compared, so both routines must also agree on which pixels they leave
  // untouched.
  EXPECT_EQ(a.bytes, b.bytes);
}

// Zero for dw or dh keeps the source size in that direction. The caller frees the context with
// sws_freeContext.
SwsContext *context(int w, int h, AVPixelFormat src, int flags = SWS_BICUBIC, int dw = 0, int dh = 0) {
  return sws_getContext(w, h, src, dw ? dw : w, dh ? dh : h, AV_PIX_FMT_RGBA, flags, nullptr, nullptr, nullptr);
}

TEST(Yuv2Rgb, PlanarAdapterReads422AsEveryOtherChromaRow) {
  std::mt19937 rng(3);
  // 4:2:2 halves chroma only across, so there are as many chroma rows as luma rows.
  Planar p(50, 6, 6);
  p.randomise(rng);
  int32 caller_strides[3] = {p.stride[0], p.stride[1], p.stride[2]};
  SwsContext *ctx = context(50, 6, AV_PIX_FMT_YUV422P);
  Rgba d(50, 6);
  std::vector<const uint8 *> src = p.ptrs();
  uint8 *dst[1] = {d.bytes.data()};
  EXPECT_EQ(yuv2rgb_c_32_neon_c_wrapper(ctx, src.data(), caller_strides, 0, 6, dst, &d.stride), 6);
  // The adapter skips chroma rows but must leave the caller's strides as they were; a changed
  // array would step wrongly through the planes if passed again.
  EXPECT_EQ(caller_strides[1], p.stride[1]);
  uint8 want[4];
  // Luma rows 0 and 1 use chroma row 0, rows 2 and 3 use row 2, rows 4 and 5 use row 4. Chroma
  // rows 1, 3 and 5 have no effect on the result.
  for (int y = 0; y < 6; y++) {
    for (int x = 0; x < 50; x++) {
      // Luma row y over chroma row 2 * (y / 2).
      yuv_reference::rgba(p.plane[0][static_cast<size_t>(y) * p.stride[0] + x],
                          p.plane[1][static_cast<size_t>(y / 2 * 2) * p.stride[1] + x / 2],
                          p.plane[2][static_cast<size_t>(y / 2 * 2) * p.stride[2] + x / 2], want);
      ASSERT_EQ(0, memcmp(d.at(x, y), want, 4)) << x << "," << y;
    }
  }
  sws_freeContext(ctx);
}

// Random pictures of every width 1-300: each instruction set and each adapter against the
// formula, padded strides, a slice that starts inside the picture, odd heights; the adapters'
// output, pre-filled with a canary, is the formula everywhere.
TEST(Yuv2Rgb, EveryLevelAndAdapterMatchesTheFormula) {
  std::mt19937 rng(5);
  LevelGuard guard;
  uint8 want[4];
  for (int w = 1; w <= 300; w++) {
    int h = 2 + static_cast<int>(rng() % 6);  // 2..7
    // The start is kept even so that the slice begins on a chroma row of its own.
    int first = (rng() % 2) * 2;              // slice begins at row 0 or 2
    // Can be zero: h = 2 with first = 2 gives an empty slice, for which the adapter must return 0.
    // With h = 3 and first = 2 the slice is a single odd row.
    int rows = h - first;
    Planar p(w, h, (h + 1) / 2, static_cast<int>(rng() % 9));
    p.randomise(rng);
    for (bool nv12 : {false, true}) {
      std::vector<uint8> portable;
      for (int32 level : levels()) {
        oxa_yuv2rgb_set_level(level);
        Rgba d(w, h, 12);
        convert(nv12, p, first, rows, d, first);
        if (level == OXA_YUV_PORTABLE) portable = d.bytes;
        // Compares entire buffers, including the 12 padding bytes of each row, so every level must
        // write the same pixels as the portable one and leave the same ones alone.
        ASSERT_EQ(portable, d.bytes) << "w " << w << " level " << level << " nv12 " << nv12;
        // The adapter, on the same slice.
        SwsContext *ctx = context(w, h, nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P);
        Rgba a(w, h, 12);
        std::vector<const uint8 *> src = p.ptrs(first);
        uint8 *dst[1] = {a.bytes.data()};
        int32 s = 0;
        std::vector<uint8> uv = p.nv12_chroma(&s);
        const uint8 *nsrc[2] = {src[0], uv.data() + static_cast<size_t>(first / 2) * s};
        int32 nstride[2] = {p.stride[0], s};
        int32 r = nv12 ? nv122rgb_c_32_neon_c_wrapper(ctx, nsrc, nstride, first, rows, dst, &a.stride)
                       : yuv2rgb_c_32_neon_c_wrapper(ctx, src.data(), p.stride, first, rows, dst, &a.stride);
        EXPECT_EQ(r, rows);
        // Unlike the raw routines, the adapter is checked on each pixel of the slice, including
        // tail columns and an odd last row.
        for (int y = first; y < h; y++) {
          for (int x = 0; x < w; x++) {
            p.expect_pixel(x, y, 2, want);
            ASSERT_EQ(0, memcmp(a.at(x, y), want, 4)) << "w " << w << " x " << x << " y " << y << " nv12 " << nv12;
          }
        }
        sws_freeContext(ctx);
      }
    }
  }
}

TEST(ScalerSeam, ChoosesOurConvertersOnlyForUnscaledRgba) {
  // Zero for dw and dh means unscaled. Width 642 still gets our converter, but the odd height 361,
  // a changed size, SWS_ACCURATE_RND, an alpha plane or 4:4:4 chroma each send the work to
  // libswscale.
  struct Case {
    int w, h;
    AVPixelFormat src;
    int flags;
    int dw, dh;
    int32 want;
  } cases[] = {
      {640, 360, AV_PIX_FMT_YUV420P, SWS_BICUBIC, 0, 0, OXA_SCALE_PLANAR},
      {640, 360, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, 0, 0, OXA_SCALE_PLANAR},
      {640, 360, AV_PIX_FMT_YUV422P, SWS_BICUBIC, 0, 0, OXA_SCALE_PLANAR},
      {640, 360, AV_PIX_FMT_NV12, SWS_BICUBIC, 0, 0, OXA_SCALE_NV12},
      {642, 360, AV_PIX_FMT_YUV420P, SWS_BICUBIC, 0, 0, OXA_SCALE_PLANAR},
      {640, 361, AV_PIX_FMT_YUV420P, SWS_BICUBIC, 0, 0, OXA_SCALE_SWSCALE},
      {640, 360, AV_PIX_FMT_YUV420P, SWS_BICUBIC, 320, 180, OXA_SCALE_SWSCALE},
      {640, 360, AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND, 0, 0, OXA_SCALE_SWSCALE},
      {640, 360, AV_PIX_FMT_YUVA420P, SWS_BICUBIC, 0, 0, OXA_SCALE_SWSCALE},
      {640, 360, AV_PIX_FMT_YUV444P, SWS_BICUBIC, 0, 0, OXA_SCALE_SWSCALE},
  };
  std::mt19937 rng(9);
  for (const Case &c : cases) {
    SwsContext *ctx = context(c.w, c.h, c.src, c.flags, c.dw, c.dh);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(oxa_sws_choice(ctx), c.want) << c.w << "x" << c.h << " fmt " << c.src;
    // The 4:4:4 case is only chosen here; the planes below are 4:2:0 sized.
    if (c.want == OXA_SCALE_SWSCALE && c.src != AV_PIX_FMT_YUV444P) {
      // Byte for byte what libswscale gives with the same settings.
      Planar p(c.w, c.h, (c.h + 1) / 2);
      p.randomise(rng);
      int ow = c.dw ? c.dw : c.w, oh = c.dh ? c.dh : c.h;
      Rgba ours(ow, oh), theirs(ow, oh);
      // A second context with the same settings, so that the two calls share no scaler state.
      SwsContext *peer = context(c.w, c.h, c.src, c.flags, c.dw, c.dh);
      std::vector<const uint8 *> src = p.ptrs();
      // The fourth plane is read for YUVA420P; luma stands in as its alpha, having the same size
      // and stride.
      const uint8 *four[4] = {src[0], src[1], src[2], src[0]};
      int32 strides[4] = {p.stride[0], p.stride[1], p.stride[2], p.stride[0]};
      uint8 *d1[1] = {ours.bytes.data()}, *d2[1] = {theirs.bytes.data()};
      // The result counts output rows, so the 640x360 to 320x180 case must return 180.
      EXPECT_EQ(oxa_sws_scale(ctx, four, strides, 0, c.h, d1, &ours.stride), oh);
      EXPECT_EQ(sws_scale(peer, four, strides, 0, c.h, d2, &theirs.stride), oh);
      EXPECT_EQ(ours.bytes, theirs.bytes) << c.w << "x" << c.h;
      sws_freeContext(peer);
    }
    sws_freeContext(ctx);
  }
}

TEST(ScalerSeam, UnscaledYuv420pToRgbaIsTheFormula) {
  std::mt19937 rng(13);
  Planar p(640, 360, 180);
  p.randomise(rng);
  SwsContext *ctx = context(640, 360, AV_PIX_FMT_YUV420P);
  Rgba d(640, 360);
  std::vector<const uint8 *> src = p.ptrs();
  uint8 *dst[1] = {d.bytes.data()};
  // Goes through the seam rather than calling the adapter directly, so this covers both the choice
  // and the conversion that follows from it.
  EXPECT_EQ(oxa_sws_scale(ctx, src.data(), p.stride, 0, 360, dst, &d.stride), 360);
  uint8 want[4];
  for (int y = 0; y < 360; y++) {
    for (int x = 0; x < 640; x++) {
      p.expect_pixel(x, y, 2, want);
      ASSERT_EQ(0, memcmp(d.at(x, y), want, 4)) << x << "," << y;
    }
  }
  sws_freeContext(ctx);
}

// 10-bit pictures reach the planar renderer as 8-bit planes: each sample rounded to nearest and
// clamped, chroma of an odd width and height included, nothing written past a row's end; other
// sizes and formats stay with libswscale.
TEST(ScalerSeam, Unscaled10BitPlanesRoundToEightBits) {
  // A dw of 0 keeps the width. Only the first row, 10-bit 4:2:0 to 8-bit 4:2:0 at the same size,
  // takes the deep path; scaling, RGBA output or 4:2:2 input each rule it out.
  struct Choice {
    AVPixelFormat src, dst;
    int dw;
    int32 want;
  } choices[] = {
      {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P, 0, OXA_SCALE_DEEP},
      {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P, 50, OXA_SCALE_SWSCALE},
      {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_RGBA, 0, OXA_SCALE_SWSCALE},
      {AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV420P, 0, OXA_SCALE_SWSCALE},
  };
  // Chroma sizes round up: 101 gives 51 and 7 gives 4.
  const int w = 101, h = 7, cw = 51, ch = 4;
  for (const Choice &c : choices) {
    SwsContext *ctx = sws_getContext(w, h, c.src, c.dw ? c.dw : w, h, c.dst, SWS_BICUBIC, nullptr, nullptr, nullptr);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(oxa_sws_choice(ctx), c.want) << c.src << " to " << c.dst << " width " << c.dw;
    sws_freeContext(ctx);
  }
  std::mt19937 rng(21);
  const int dims[3][2] = {{w, h}, {cw, ch}, {cw, ch}};
  // Strides are in bytes, with two bytes per source sample. The padding differs from plane to
  // plane, so using one plane's stride for another would shift the rows.
  const int src_stride[3] = {2 * w + 6, 2 * cw + 10, 2 * cw + 2};
  const int dst_stride[3] = {w + 5, cw + 3, cw + 7};
  // Both ends of the 10-bit range, where rounding and clamping matter: 1 becomes 0 and 2 becomes
  // 1, while 1022 would round to 256 and is held at 255.
  const uint16 edges[] = {0, 1, 2, 3, 1020, 1021, 1022, 1023};
  std::vector<uint8> src[3], dst[3];
  for (int p = 0; p < 3; p++) {
    src[p].assign(static_cast<size_t>(src_stride[p]) * dims[p][1], 0xEE);
    dst[p].assign(static_cast<size_t>(dst_stride[p]) * dims[p][1], 0x77);
    for (int y = 0; y < dims[p][1]; y++) {
      for (int x = 0; x < dims[p][0]; x++) {
        uint16 v = x < 8 ? edges[x] : static_cast<uint16>(rng() % 1024);
        // Low byte first, as the LE format requires: 1021 is stored as 0xFD, 0x03.
        src[p][static_cast<size_t>(y) * src_stride[p] + 2 * x] = static_cast<uint8>(v & 0xFF);
        src[p][static_cast<size_t>(y) * src_stride[p] + 2 * x + 1] = static_cast<uint8>(v >> 8);
      }
    }
  }
  SwsContext *ctx = sws_getContext(w, h, AV_PIX_FMT_YUV420P10LE, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                   nullptr, nullptr);
  ASSERT_TRUE(ctx);
  const uint8 *in[4] = {src[0].data(), src[1].data(), src[2].data(), nullptr};
  uint8 *out[4] = {dst[0].data(), dst[1].data(), dst[2].data(), nullptr};
  EXPECT_EQ(oxa_sws_scale(ctx, in, src_stride, 0, h, out, dst_stride), h);
  sws_freeContext(ctx);
  for (int p = 0; p < 3; p++) {
    for (int y = 0; y < dims[p][1]; y++) {
      // Runs over the full destination stride, so the padding is checked as well and must still
      // hold 0x77.
      for (int x = 0; x < dst_stride[p]; x++) {
        const size_t at = static_cast<size_t>(y) * src_stride[p] + 2 * x;
        int want = 0x77;
        // Adding 2 before dividing by 4 rounds to nearest: 1021 gives 1023 / 4 = 255, and 1023
        // gives 1025 / 4 = 256, clamped to 255.
        if (x < dims[p][0]) want = std::min(255, (src[p][at] + 256 * src[p][at + 1] + 2) / 4);
        ASSERT_EQ(dst[p][static_cast<size_t>(y) * dst_stride[p] + x], want) << "plane " << p << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
