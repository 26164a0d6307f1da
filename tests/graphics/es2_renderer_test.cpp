#include "graphics/output/es2_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "graphics/gl_fixture.h"
#include "player/base/oxa_base.h"
#include "support/media_maker.h"
#include "support/temp_dir.h"
#include "support/video_reference.h"

using lumeo_test::FrameLayer;

namespace {

// A decoded picture as the decoder lays it out: planar (type 3) or NV12 (type 7) with
// (h + 1) / 2 chroma rows, or RGBA (type 8).
struct Frame {
  std::vector<char> bytes;
  int32 ly = 0, lu = 0, lv = 0;
};

using PlaneFn = std::function<int(int x, int y)>;

Frame make_yuv(int32 type, int w, int h, int ly, const PlaneFn &yf, const PlaneFn &uf,
               const PlaneFn &vf) {
  Frame f;
  int cw = (w + 1) / 2, ch = (h + 1) / 2;
  f.ly = ly;
  f.lu = type == 7 ? 2 * ((ly + 1) / 2) : (ly + 1) / 2;
  f.lv = type == 7 ? 0 : f.lu;
  f.bytes.assign(static_cast<size_t>(ly) * h + static_cast<size_t>(f.lu + f.lv) * ch, 0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) f.bytes[static_cast<size_t>(y) * ly + x] = static_cast<char>(yf(x, y));
  char *c = f.bytes.data() + static_cast<size_t>(ly) * h;
  for (int y = 0; y < ch; y++)
    for (int x = 0; x < cw; x++) {
      if (type == 7) {
        c[y * f.lu + 2 * x] = static_cast<char>(uf(x, y));
        c[y * f.lu + 2 * x + 1] = static_cast<char>(vf(x, y));
      } else {
        c[y * f.lu + x] = static_cast<char>(uf(x, y));
        c[static_cast<size_t>(f.lu) * ch + y * f.lv + x] = static_cast<char>(vf(x, y));
      }
    }
  return f;
}

Frame solid_yuv(int32 type, int w, int h, int Y, int U, int V, int ly = 0) {
  return make_yuv(type, w, h, ly == 0 ? w : ly, [=](int, int) { return Y; },
                  [=](int, int) { return U; }, [=](int, int) { return V; });
}

int to_byte(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// Video-range BT.601 as the programs compute it.
std::vector<double> bt601(double Y, double U, double V) {
  double y = Y / 255.0 - 0.0625, u = U / 255.0 - 0.5, v = V / 255.0 - 0.5;
  return {1.164 * y + 1.596 * v, 1.164 * y - 0.391 * u - 0.813 * v, 1.164 * y + 2.018 * u};
}

std::vector<int> expect_rgb(int Y, int U, int V) {
  auto c = bt601(Y, U, V);
  return {to_byte(c[0]), to_byte(c[1]), to_byte(c[2])};
}

void expect_near_rgb(const std::vector<int> &got, const std::vector<int> &want, int tol,
                     const std::string &what) {
  for (int i = 0; i < 3; i++) EXPECT_NEAR(got[i], want[i], tol) << what << " channel " << i;
}

std::string scaling(int sw, int sh, int dw, int dh) {
  return std::to_string(sw) + "x" + std::to_string(sh) + " into " + std::to_string(dw) + "x" + std::to_string(dh);
}

// The layer's pixels as packed RGB, the order ffmpeg writes rgb24 in.
std::vector<uint8_t> layer_rgb(const FrameLayer &layer) {
  std::vector<uint8_t> got;
  for (size_t p = 0; p < layer.bgra.size(); p += 4) {
    got.push_back(layer.bgra[p + 2]);
    got.push_back(layer.bgra[p + 1]);
    got.push_back(layer.bgra[p]);
  }
  return got;
}

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    es2_set_context_ops(lumeo_test::gl_test_ops());
    oxa_set_video_frame_type(3);
  }
  void TearDown() override {
    if (renderer_ != nullptr) {
      EXPECT_EQ(renderer_->last_gl_error, 0u);
    }
    es2_renderer_destroy(renderer_);
    oxa_set_video_frame_type(0);
  }

  ES2Renderer *make(FrameLayer *layer) {
    renderer_ = ES2Renderer::create();
    EXPECT_NE(renderer_, nullptr);
    if (renderer_ != nullptr && layer != nullptr) {
      EXPECT_TRUE(renderer_->resizeFromLayer(&layer->layer));
    }
    return renderer_;
  }

  // A renderer on the layer with the sw x sh picture fitted into the whole of it; null on failure.
  ES2Renderer *make_fitted(FrameLayer *layer, int sw, int sh) {
    ES2Renderer *r = make(layer);
    if (r == nullptr) return nullptr;
    SD_RECT d = {0, 0, layer->layer.width, layer->layer.height}, s = {0, 0, sw, sh};
    EXPECT_EQ(r->set_video_rect(&d, &s), 0);
    return r;
  }

  // Each case's sw x sh picture fitted to a dw x dh layer of its own, handed to check with the
  // case's name; the renderer goes after the check, and the first fatal failure ends the walk.
  template <class Case, size_t N, class Check>
  void for_each_fitted(const Case (&cases)[N], Check check) {
    for (const Case &c : cases) {
      const std::string what = scaling(c.sw, c.sh, c.dw, c.dh);
      FrameLayer layer(c.dw, c.dh);
      ES2Renderer *r = make_fitted(&layer, c.sw, c.sh);
      ASSERT_NE(r, nullptr) << what;
      check(c, layer, r, what);
      if (HasFatalFailure()) return;
      es2_renderer_destroy(r);
      renderer_ = nullptr;
    }
  }

  ES2Renderer *renderer_ = nullptr;
};

}  // namespace

TEST_F(RendererTest, FitsPictureIntoPowerOfTwoTextures) {
  struct Case {
    int dw, dh, sw, sh;
    float m, ratio;
    int area_w, area_h, tex_w, tex_h;
  } cases[] = {
      {480, 320, 640, 360, 0.75f, 0.84375f, 640, 426, 1024, 512},
      {320, 480, 320, 240, 1.0f, 0.5f, 320, 480, 512, 512},
  };
  for (const Case &c : cases) {
    FrameLayer layer(c.dw, c.dh);
    ES2Renderer *r = make(&layer);
    ASSERT_NE(r, nullptr);
    SD_RECT d = {0, 0, c.dw, c.dh}, s = {0, 0, c.sw, c.sh};
    ASSERT_EQ(r->set_video_rect(&d, &s), 0);
    EXPECT_FLOAT_EQ(r->g_magnify_ratio, c.m);
    EXPECT_FLOAT_EQ(r->vec_ratio, c.ratio);
    EXPECT_EQ(r->sub_img_width, c.area_w);
    EXPECT_EQ(r->sub_img_height, c.area_h);
    EXPECT_EQ(r->texture_size_x, c.tex_w);
    EXPECT_EQ(r->texture_size_y, c.tex_h);
    EXPECT_EQ(r->yuv_ctx.raw_yuv_width, c.tex_w);
    EXPECT_EQ(r->yuv_ctx.uv_pix_type, 0x1906u);
    es2_renderer_destroy(r);
    renderer_ = nullptr;
  }
}

TEST_F(RendererTest, BarsSitWhereTheFitPutsThem) {
  // 640x360 into 480x320: area 640x426, the picture 33 texel rows down, scale 0.75.
  FrameLayer layer(480, 320);
  ES2Renderer *r = make(&layer);
  ASSERT_NE(r, nullptr);
  SD_RECT d = {0, 0, 480, 320}, s = {0, 0, 640, 360};
  ASSERT_EQ(r->set_video_rect(&d, &s), 0);
  Frame f = solid_yuv(3, 640, 360, 235, 128, 128);
  ASSERT_EQ(r->render_buffer(f.bytes.data(), f.ly, f.lu, f.lv), 0);
  ASSERT_EQ(layer.frames, 1);
  struct Probe {
    int y;
    bool picture;
  } probes[] = {{5, false}, {23, false}, {26, true}, {160, true}, {293, true}, {297, false}, {315, false}};
  for (const Probe &p : probes) {
    auto c = layer.rgb(240, p.y);
    if (p.picture) expect_near_rgb(c, {255, 255, 255}, 2, "row " + std::to_string(p.y));
    else expect_near_rgb(c, {0, 0, 0}, 2, "row " + std::to_string(p.y));
  }
}

TEST_F(RendererTest, SolidColoursFollowBt601ForPlanarAndNv12) {
  struct Colour {
    int y, u, v;
  } colours[] = {{235, 128, 128}, {16, 128, 128}, {81, 90, 240},
                 {145, 54, 34},   {41, 240, 110}, {128, 60, 200}};
  for (int32 type : {3, 7}) {
    oxa_set_video_frame_type(type);
    FrameLayer layer(64, 64);
    ES2Renderer *r = make(&layer);
    ASSERT_NE(r, nullptr);
    SD_RECT d = {0, 0, 64, 64}, s = {0, 0, 64, 64};
    ASSERT_EQ(r->set_video_rect(&d, &s), 0);
    for (const Colour &c : colours) {
      Frame f = solid_yuv(type, 64, 64, c.y, c.u, c.v);
      ASSERT_EQ(r->render_buffer(f.bytes.data(), f.ly, f.lu, f.lv), 0);
      expect_near_rgb(layer.rgb(32, 32), expect_rgb(c.y, c.u, c.v), 2,
                      "type " + std::to_string(type) + " Y" + std::to_string(c.y));
    }
    EXPECT_EQ(r->last_gl_error, 0u);
    es2_renderer_destroy(r);
    renderer_ = nullptr;
  }
}

TEST_F(RendererTest, WidePicturesWithPaddedLinesAndOddHeightsShowToTheLastColumnAndRow) {
  // 1000 wide with line size 1024 fills a 1024-wide texture: only the picture width is uploaded.
  {
    FrameLayer layer(500, 250);
    ES2Renderer *r = make(&layer);
    ASSERT_NE(r, nullptr);
    SD_RECT d = {0, 0, 500, 250}, s = {0, 0, 1000, 500};
    ASSERT_EQ(r->set_video_rect(&d, &s), 0);
    ASSERT_EQ(r->texture_size_x, 1024);
    Frame f = make_yuv(3, 1000, 500, 1024, [](int x, int) { return x >= 940 ? 81 : 235; },
                       [](int x, int) { return x >= 470 ? 90 : 128; },
                       [](int x, int) { return x >= 470 ? 240 : 128; });
    ASSERT_EQ(r->render_buffer(f.bytes.data(), f.ly, f.lu, f.lv), 0);
    EXPECT_EQ(r->last_gl_error, 0u);
    expect_near_rgb(layer.rgb(200, 125), expect_rgb(235, 128, 128), 2, "body");
    expect_near_rgb(layer.rgb(490, 125), expect_rgb(81, 90, 240), 3, "last columns");
    es2_renderer_destroy(r);
    renderer_ = nullptr;
  }
  // 640x361 (181 chroma rows) in a 640x722 view: the picture spans rows 180..540.
  {
    FrameLayer layer(640, 722);
    ES2Renderer *r = make(&layer);
    ASSERT_NE(r, nullptr);
    SD_RECT d = {0, 0, 640, 722}, s = {0, 0, 640, 361};
    ASSERT_EQ(r->set_video_rect(&d, &s), 0);
    Frame f = solid_yuv(3, 640, 361, 145, 54, 34);
    ASSERT_EQ(r->render_buffer(f.bytes.data(), f.ly, f.lu, f.lv), 0);
    for (int y : {182, 360, 538, 540})
      for (int x : {100, 320, 600})
        expect_near_rgb(layer.rgb(x, y), expect_rgb(145, 54, 34), 2,
                        "(" + std::to_string(x) + "," + std::to_string(y) + ")");
  }
}

// A decoder's own picture keeps its three planes in separate blocks: drawn from there it is the
// same picture as from one block.
TEST_F(RendererTest, PlanesApartDrawAsFromOneBlock) {
  const int w = 320, h = 240, ly = 384;
  Frame f = make_yuv(3, w, h, ly, [](int x, int y) { return 16 + (x + 2 * y) % 220; },
                     [](int x, int) { return 60 + x % 130; }, [](int, int y) { return 200 - y % 120; });
  const size_t luma = static_cast<size_t>(ly) * h, chroma = static_cast<size_t>(f.lu) * ((h + 1) / 2);
  std::vector<char> y_plane(f.bytes.begin(), f.bytes.begin() + luma);
  std::vector<char> u_plane(f.bytes.begin() + luma, f.bytes.begin() + luma + chroma);
  std::vector<char> v_plane(f.bytes.begin() + luma + chroma, f.bytes.end());
  const char *planes[3] = {y_plane.data(), u_plane.data(), v_plane.data()};
  std::vector<std::vector<int>> drawn[2];
  for (int apart = 0; apart < 2; apart++) {
    FrameLayer layer(w, h);
    ES2Renderer *r = make(&layer);
    ASSERT_NE(r, nullptr);
    SD_RECT d = {0, 0, w, h}, s = {0, 0, w, h};
    ASSERT_EQ(r->set_video_rect(&d, &s), 0);
    ASSERT_EQ(apart ? r->render_planes(planes, f.ly, f.lu, f.lv) : r->render_buffer(f.bytes.data(), f.ly, f.lu, f.lv), 0);
    for (int y = 1; y < h; y += 17)
      for (int x = 1; x < w; x += 13) drawn[apart].push_back(layer.rgb(x, y));
    es2_renderer_destroy(r);
    renderer_ = nullptr;
  }
  ASSERT_FALSE(drawn[0].empty());
  EXPECT_EQ(drawn[1], drawn[0]);
  const char *missing[3] = {y_plane.data(), nullptr, v_plane.data()};
  FrameLayer layer(w, h);
  ES2Renderer *r = make(&layer);
  ASSERT_NE(r, nullptr);
  SD_RECT d = {0, 0, w, h}, s = {0, 0, w, h};
  ASSERT_EQ(r->set_video_rect(&d, &s), 0);
  EXPECT_EQ(r->render_planes(missing, f.ly, f.lu, f.lv), 1);
}

TEST_F(RendererTest, PictureSettingsSwitchBetweenMatrixAndPlainPrograms) {
  FrameLayer layer(64, 64);
  ES2Renderer *r = make(&layer);
  ASSERT_NE(r, nullptr);
  SD_RECT d = {0, 0, 64, 64}, s = {0, 0, 64, 64};
  ASSERT_EQ(r->set_video_rect(&d, &s), 0);
  Frame grey = solid_yuv(3, 64, 64, 128, 128, 128);
  // Saturation mixes with luminance, contrast scales about 0.5 by 2 Cn, brightness adds Bn - 1.
  auto matrix_grey = [](double bn, double cn, double sn) {
    auto c = bt601(128, 128, 128);
    double lum = 0.2125 * c[0] + 0.7154 * c[1] + 0.0721 * c[2];
    std::vector<int> out;
    for (double x : c) out.push_back(to_byte(cn * (2 * ((1 - sn) * lum + sn * x) - 1) + 0.5 + (bn - 1)));
    return out;
  };
  auto plain = expect_rgb(128, 128, 128);
  auto slot = [&] {
    for (int i = 0; i < ES2_PROGRAM_SLOTS; i++)
      if (r->program_array[i] == r->program) return i;
    return -1;
  };
  struct Step {
    int b, c, s;
    int slot_after_frame;
    std::vector<int> colour;
  } steps[] = {
      {120, 100, 100, 0, plain},  // the first frame after init keeps pending settings
      {120, 100, 100, 2, matrix_grey(1.2, 1.0, 1.0)},
      {100, 100, 100, 0, plain},
      {120, 100, 100, 2, matrix_grey(1.2, 1.0, 1.0)},
      {120, 80, 50, 2, matrix_grey(1.2, 0.8, 0.5)},
  };
  int i = 0;
  for (const Step &st : steps) {
    float before[16];
    memcpy(before, r->mask, sizeof(before));
    int pending = r->ps_changed;
    r->set_video_ps(st.b, st.c, st.s);
    if (i == 1) {  // equal settings again change nothing
      EXPECT_EQ(r->ps_changed, pending);
      EXPECT_EQ(memcmp(before, r->mask, sizeof(before)), 0);
    }
    ASSERT_EQ(r->render_buffer(grey.bytes.data(), grey.ly, grey.lu, grey.lv), 0);
    EXPECT_EQ(slot(), st.slot_after_frame) << "step " << i;
    expect_near_rgb(layer.rgb(32, 32), st.colour, 2, "step " + std::to_string(i));
    i++;
  }
  // Subtitle variants keep the matrix choice.
  r->open_video_subtitle();
  EXPECT_EQ(slot(), 3);
  r->close_video_subtitle();
  EXPECT_EQ(slot(), 2);
  r->set_video_ps(100, 100, 100);
  EXPECT_EQ(slot(), 0);
}

TEST_F(RendererTest, FrameTypeChangeToRgbaBuildsTheSingleProgram) {
  FrameLayer layer(64, 64);
  ES2Renderer *r = make(&layer);
  ASSERT_NE(r, nullptr);
  SD_RECT d = {0, 0, 64, 64}, s = {0, 0, 64, 64};
  ASSERT_EQ(r->set_video_rect(&d, &s), 0);
  EXPECT_NE(r->program_array[3], 0u);
  oxa_set_video_frame_type(8);
  ASSERT_EQ(r->set_video_rect(&d, &s), 0);
  EXPECT_EQ(r->yuv_ctx.use_yuv, 0);
  EXPECT_NE(r->program_array[0], 0u);
  EXPECT_EQ(r->program_array[1], 0u);
  EXPECT_EQ(r->program_array[3], 0u);
  EXPECT_NE(r->spriteTexture, 0u);
  EXPECT_EQ(r->yuv_ctx.yuvTexture[0], 0u);
  std::vector<char> rgba(64 * 64 * 4);
  for (size_t p = 0; p < rgba.size(); p += 4) {
    rgba[p] = 10;
    rgba[p + 1] = static_cast<char>(200);
    rgba[p + 2] = 90;
    rgba[p + 3] = static_cast<char>(255);
  }
  // A logo: 8x8 opaque white at (4, 4).
  std::vector<char> logo(8 * 8 * 4, static_cast<char>(255));
  SD_RECT lr = {4, 4, 12, 12};
  SD_SIZE ls = {8, 8};
  ASSERT_EQ(r->set_video_logo(&lr, logo.data(), &ls), 0);
  ASSERT_EQ(r->render_buffer(rgba.data(), 256, 0, 0), 0);
  EXPECT_EQ(layer.rgb(32, 32), (std::vector<int>{10, 200, 90}));
  EXPECT_EQ(layer.rgb(8, 8), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(layer.rgb(20, 20), (std::vector<int>{10, 200, 90}));
  // Picture settings and subtitle switches leave the RGBA path alone.
  uint32 prog = r->program;
  r->set_video_ps(150, 100, 100);
  r->open_video_subtitle();
  EXPECT_EQ(r->program, prog);
  EXPECT_EQ(r->ps_changed, 0);
}

TEST_F(RendererTest, SizeModesCropAboutTheCentre) {
  FrameLayer layer(128, 128);
  ES2Renderer *r = make(&layer);
  ASSERT_NE(r, nullptr);
  SD_RECT d = {0, 0, 128, 128}, s = {0, 0, 32, 32};
  ASSERT_EQ(r->set_video_rect(&d, &s), 0);  // m = 4, area 32x32, textures 256
  float tx = r->sprite_tex_x, ty = r->sprite_tex_y;
  struct Case {
    int32 mode;
    float r;
  } cases[] = {{1, r->vec_ratio}, {2, r->g_magnify_ratio}, {0, 0}};
  for (const Case &c : cases) {
    ASSERT_EQ(r->set_size_mode(c.mode), 0);
    EXPECT_EQ(r->get_size_mode(), c.mode);
    float ul = c.mode == 0 ? 0 : tx * (1 - c.r) / 2, ur = c.mode == 0 ? tx : tx * (1 + c.r) / 2;
    float vt = c.mode == 0 ? 0 : ty * (1 - c.r) / 2, vb = c.mode == 0 ? ty : ty * (1 + c.r) / 2;
    const float want[8] = {ul, vt, ur, vt, ul, vb, ur, vb};
    for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(r->spriteTexcoords[i], want[i]) << c.mode << " " << i;
  }
  // Mode 2 with a smaller picture: one source pixel per view pixel, the clamped edge around it.
  r->set_size_mode(2);
  Frame f = solid_yuv(3, 32, 32, 235, 128, 128);
  ASSERT_EQ(r->render_buffer(f.bytes.data(), f.ly, f.lu, f.lv), 0);
  expect_near_rgb(layer.rgb(64, 64), {255, 255, 255}, 2, "centre");
  expect_near_rgb(layer.rgb(3, 3), {0, 0, 0}, 2, "corner");
  expect_near_rgb(layer.rgb(124, 64), {0, 0, 0}, 2, "side");
}

TEST_F(RendererTest, WideSubtitleOnWideViewIsMixedByItsAlpha) {
  FrameLayer layer(960, 640);
  ES2Renderer *r = make(&layer);
  ASSERT_NE(r, nullptr);
  SD_RECT d = {0, 0, 960, 640}, s = {0, 0, 960, 640};
  ASSERT_EQ(r->set_video_rect(&d, &s), 0);
  std::vector<char> sub(512 * 64 * 4);
  for (size_t p = 0; p < sub.size(); p += 4) {
    sub[p] = static_cast<char>(255);
    sub[p + 3] = static_cast<char>(128);
  }
  SD_RECT sr = {224, 500, 736, 564};
  SD_SIZE ss = {512, 64};
  ASSERT_EQ(r->set_video_subtitle(&sr, sub.data(), &ss), 0);
  EXPECT_EQ(r->last_gl_error, 0u);
  EXPECT_EQ(r->subtitle_width, 512);
  r->open_video_subtitle();
  Frame f = solid_yuv(3, 960, 640, 128, 128, 128);
  ASSERT_EQ(r->render_buffer(f.bytes.data(), f.ly, f.lu, f.lv), 0);
  auto grey = expect_rgb(128, 128, 128);
  double a = 128.0 / 255.0;
  std::vector<int> mixed = {to_byte((grey[0] / 255.0) * (1 - a) + a), to_byte(grey[1] / 255.0 * (1 - a)),
                            to_byte(grey[2] / 255.0 * (1 - a))};
  for (int x : {230, 480, 730}) expect_near_rgb(layer.rgb(x, 530), mixed, 2, "x " + std::to_string(x));
  expect_near_rgb(layer.rgb(480, 100), grey, 2, "above");
  expect_near_rgb(layer.rgb(100, 530), grey, 2, "beside");
  // A new subtitle picture redraws the last frame with it.
  std::vector<char> clear(sub.size(), 0);
  ASSERT_EQ(r->render_subtitle_pic(clear.data()), 0);
  expect_near_rgb(layer.rgb(480, 530), grey, 2, "cleared");
}

TEST_F(RendererTest, BadInputsAnswerClearlyAndDrawNothing) {
  FrameLayer layer(64, 64);
  ES2Renderer *r = make(&layer);
  ASSERT_NE(r, nullptr);
  Frame f = solid_yuv(3, 64, 64, 235, 128, 128);
  EXPECT_EQ(r->render_buffer(f.bytes.data(), 64, 32, 32), 1);  // no geometry yet
  SD_RECT d = {0, 0, 64, 64}, s = {0, 0, 64, 64}, empty = {0, 0, 0, 0};
  struct Case {
    const SD_RECT *dst, *src;
    int32 result;
  } cases[] = {{nullptr, &s, 1}, {&d, nullptr, 1}, {&d, &empty, 1}, {&empty, &s, 1}};
  for (const Case &c : cases) EXPECT_EQ(r->set_video_rect(c.dst, c.src), c.result);
  EXPECT_EQ(r->texture_size_x, 0);
  EXPECT_EQ(r->update_video_rect(nullptr, &s), 0);
  EXPECT_EQ(r->need_update_rect, 0);
  SD_SIZE size = {4, 4};
  char px[64] = {};
  EXPECT_EQ(r->set_video_subtitle(nullptr, px, &size), 0);
  EXPECT_EQ(r->set_video_logo(&d, nullptr, &size), 0);
  EXPECT_EQ(r->set_video_logo(&d, px, nullptr), 0);
  EXPECT_EQ(r->video_logo_buffer, nullptr);
  EXPECT_FALSE(r->resizeFromLayer(nullptr));
  EXPECT_EQ(layer.frames, 0);
  // Pending geometry is applied by the next frame.
  ASSERT_EQ(r->update_video_rect(&d, &s), 0);
  EXPECT_EQ(r->render_buffer(nullptr, 64, 32, 32), 1);
  ASSERT_EQ(r->render_buffer(f.bytes.data(), 64, 32, 32), 0);
  EXPECT_EQ(r->need_update_rect, 0);
  EXPECT_EQ(layer.frames, 1);

  es2_set_context_ops(nullptr);
  EXPECT_EQ(ES2Renderer::create(), nullptr);
  es2_set_context_ops(lumeo_test::gl_test_ops());
}

TEST(RendererFrameLength, CoversEveryPlaneTheRendererReads) {
  struct Case {
    int32 type, ly, lu, lv, w, h;
    int64 bytes;
  } cases[] = {
      {3, 640, 320, 320, 640, 360, 640 * 360 + 640 * 180},
      {3, 640, 320, 320, 640, 361, 640 * 361 + 640 * 181},
      {7, 640, 640, 0, 640, 361, 640 * 361 + 640 * 181},
      {8, 2560, 0, 0, 640, 1, 2560},
      {8, 0, 0, 0, 400, 1, 1600},
  };
  for (const Case &c : cases)
    EXPECT_EQ(es2_frame_length(c.type, c.ly, c.lu, c.lv, c.w, c.h), c.bytes) << c.type << " " << c.h;
}

TEST_F(RendererTest, TestPatternMatchesFfmpegReference) {
  // The picture sits 2 texels in and the view shows the first 640x360 texels of the area, so the
  // reference is the picture padded by 2 black pixels at the top left, cropped to 640x360.
  lumeo_test::TempDir dir;
  std::string src, rgb;
  ASSERT_TRUE(lumeo_test::testsrc2_reference(dir, &src, &rgb));
  ASSERT_EQ(src.size(), 640u * 360 * 3 / 2);
  ASSERT_EQ(rgb.size(), 640u * 360 * 3);
  const std::vector<uint8_t> expected(rgb.begin(), rgb.end());
  FrameLayer layer(640, 360);
  ES2Renderer *r = make(&layer);
  ASSERT_NE(r, nullptr);
  SD_RECT d = {0, 0, 640, 360}, s = {0, 0, 640, 360};
  ASSERT_EQ(r->set_video_rect(&d, &s), 0);
  ASSERT_EQ(r->render_buffer(src.data(), 640, 320, 320), 0);
  EXPECT_GE(lumeo_test::psnr(layer_rgb(layer), expected), 35.0);
}

TEST_F(RendererTest, SidesOfTwoToTheKMinusOneFitTheirTextureAndMatchFfmpeg) {
  // The fitted area comes out one below such a side; the whole picture must still be uploaded.
  struct Case {
    int sw, sh, dw, dh;
  } cases[] = {{100, 255, 960, 640}, {255, 127, 1024, 768}, {127, 511, 800, 600}};
  lumeo_test::TempDir dir;
  for_each_fitted(cases, [&](const Case &c, FrameLayer &layer, ES2Renderer *r, const std::string &what) {
    EXPECT_GE(r->texture_size_x, c.sw + 2) << what;
    EXPECT_GE(r->texture_size_y, c.sh + 2) << what;
    // The view shows the first area texels of the texture, the picture placed as the renderer does.
    const int aw = r->sub_img_width, ah = r->sub_img_height;
    const int ox = std::max(std::max((aw - c.sw) >> 1, 0), 2), oy = std::max(std::max((ah - c.sh) >> 1, 0), 2);
    const std::string place = "pad=" + std::to_string(std::max(aw, ox + c.sw)) + ":" +
                              std::to_string(std::max(ah, oy + c.sh)) + ":" + std::to_string(ox) + ":" +
                              std::to_string(oy) + ":black,crop=" + std::to_string(aw) + ":" + std::to_string(ah) +
                              ":0:0,scale=" + std::to_string(c.dw) + ":" + std::to_string(c.dh) + ":flags=bilinear";
    std::string src, rgb;
    ASSERT_TRUE(lumeo_test::testsrc2_placed(dir, c.sw, c.sh, place, &src, &rgb)) << what;
    ASSERT_EQ(rgb.size(), static_cast<size_t>(c.dw) * c.dh * 3) << what;
    const int cl = (c.sw + 1) / 2;
    ASSERT_EQ(r->render_buffer(src.data(), c.sw, cl, cl), 0) << what;
    EXPECT_EQ(r->last_gl_error, 0u) << what;
    ASSERT_EQ(layer.frames, 1) << what;
    // swscale's and the GL sampler's bilinear upscales differ near sharp edges; a picture left
    // out scores near 10 dB.
    EXPECT_GE(lumeo_test::psnr(layer_rgb(layer), std::vector<uint8_t>(rgb.begin(), rgb.end())), 22.0) << what;
  });
}

TEST_F(RendererTest, PlainPicturesMadeOnTheProcessorMatchTheProgramsDrawing) {
  // A plain planar frame is presented without the shader; refresh_video draws the same uploaded
  // textures through the plain program. Both must show the same picture: scaled down, scaled up,
  // barred top and bottom or at the sides.
  struct Case {
    int sw, sh, dw, dh;
  } cases[] = {{1280, 720, 960, 640}, {320, 180, 480, 320}, {480, 480, 640, 360},
               {320, 240, 640, 480}, {201, 150, 333, 251}};
  lumeo_test::TempDir dir;
  for_each_fitted(cases, [&](const Case &c, FrameLayer &layer, ES2Renderer *r, const std::string &what) {
    std::string src, rgb;
    ASSERT_TRUE(lumeo_test::testsrc2_placed(dir, c.sw, c.sh, "null", &src, &rgb)) << what;
    // Two frames, so the second shows over the first's borders and buffers.
    const int cl = (c.sw + 1) / 2;
    for (int i = 0; i < 2; i++) ASSERT_EQ(r->render_buffer(src.data(), c.sw, cl, cl), 0) << what;
    const std::vector<uint8_t> made = layer.bgra;
    ASSERT_EQ(r->refresh_video(), 0);
    ASSERT_EQ(layer.frames, 3) << what;
    // Both sample alike; a picture moved by a quarter of a texel scores near 30 dB.
    EXPECT_GE(lumeo_test::psnr(made, layer.bgra), 45.0) << what;
    // The bars are black in both and the pixels opaque.
    expect_near_rgb(layer.rgb(0, 0), {0, 0, 0}, 2, what + " drawn corner");
    expect_near_rgb({made[2], made[1], made[0]}, {0, 0, 0}, 2, what + " made corner");
    EXPECT_EQ(made[3], 255) << what;
    EXPECT_EQ(r->last_gl_error, 0u) << what;
  });
}

namespace {

// The 75% colour bars in video-range BT.601 and the RGB they stand for.
struct Bar {
  int y, u, v, r, g, b;
};
constexpr Bar kBars[] = {{180, 128, 128, 191, 191, 191}, {162, 44, 142, 191, 191, 0}, {131, 156, 44, 0, 191, 191},
                         {112, 72, 58, 0, 191, 0},       {84, 184, 198, 191, 0, 191}, {65, 100, 212, 191, 0, 0},
                         {35, 212, 114, 0, 0, 191},      {16, 128, 128, 0, 0, 0}};

// Bars across the upper half and in reverse across the lower, their edges on chroma texels, so a
// picture moved by a part of a texel or a chroma plane read a row off shows at every edge.
int bar_at(int x, int y, int w, int h) {
  const int n = std::min(7, (x / 2) * 8 / ((w + 1) / 2));
  return (y / 2) < (h + 1) / 4 ? n : 7 - n;
}

// What the plain program draws, in floating point: the area's planes (the picture `ox`, `oy` texels
// in, 16 and 127 around it), each read by a linear sampler at the pixel centres across the area
// shown, and converted as the programs convert.
std::vector<int> sampled_rgb(const Frame &f, int sw, int sh, int ox, int oy, double shown_w, double shown_h,
                             int dw, int dh, int x, int y) {
  const auto texel = [&](int plane, int tx, int ty) {
    tx = std::max(tx, 0);
    ty = std::max(ty, 0);
    const int px = tx - (plane == 0 ? ox : ox / 2), py = ty - (plane == 0 ? oy : oy / 2);
    const int pw = plane == 0 ? sw : (sw + 1) / 2, ph = plane == 0 ? sh : (sh + 1) / 2;
    if (px < 0 || py < 0 || px >= pw || py >= ph) return plane == 0 ? 16.0 : 127.0;
    const size_t cplane = static_cast<size_t>(f.lu) * ph;
    const size_t at = plane == 0 ? static_cast<size_t>(py) * f.ly + px
                                 : static_cast<size_t>(f.ly) * sh + (plane - 1) * cplane + static_cast<size_t>(py) * f.lu + px;
    return static_cast<double>(static_cast<uint8_t>(f.bytes[at]));
  };
  double yuv[3];
  for (int plane = 0; plane < 3; plane++) {
    const double scale = plane == 0 ? 1.0 : 0.5;
    const double tx = (x + 0.5) / dw * shown_w * scale - 0.5, ty = (y + 0.5) / dh * shown_h * scale - 0.5;
    const int x0 = static_cast<int>(std::floor(tx)), y0 = static_cast<int>(std::floor(ty));
    const double ax = tx - x0, ay = ty - y0;
    yuv[plane] = (texel(plane, x0, y0) * (1 - ax) + texel(plane, x0 + 1, y0) * ax) * (1 - ay) +
                 (texel(plane, x0, y0 + 1) * (1 - ax) + texel(plane, x0 + 1, y0 + 1) * ax) * ay;
  }
  const std::vector<double> c = bt601(yuv[0], yuv[1], yuv[2]);
  return {to_byte(c[0]), to_byte(c[1]), to_byte(c[2])};
}

}  // namespace

TEST_F(RendererTest, PlainPicturesSampleAsTheProgramAndKeepBt601Colours) {
  // Colour bars presented on the processor against the sampler worked out by hand: the bars' own
  // colours at their middles, and every pixel within a few levels of the sampled one, scaled up by
  // two (a player doubled on the screen), by 1.5 and by odd ratios, down by 3/4 and by a half.
  struct Case {
    int sw, sh, dw, dh;
  } cases[] = {{320, 240, 640, 480}, {320, 180, 480, 270}, {1280, 720, 960, 540},
               {640, 360, 320, 180}, {160, 120, 640, 480}, {201, 150, 333, 251}};
  for_each_fitted(cases, [&](const Case &c, FrameLayer &layer, ES2Renderer *r, const std::string &what) {
    const int w = c.sw, h = c.sh;
    const Frame f = make_yuv(
        3, w, h, w + 24, [&](int x, int y) { return kBars[bar_at(x, y, w, h)].y; },
        [&](int x, int y) { return kBars[bar_at(2 * x, 2 * y, w, h)].u; },
        [&](int x, int y) { return kBars[bar_at(2 * x, 2 * y, w, h)].v; });
    ASSERT_EQ(r->render_buffer(f.bytes.data(), f.ly, f.lu, f.lv), 0) << what;
    ASSERT_EQ(layer.frames, 1) << what;
    int ox = 0, oy = 0;
    r->picture_origin(&ox, &oy);
    int worst = 0, worst_x = 0, worst_y = 0;
    for (int y = 0; y < c.dh; y++) {
      for (int x = 0; x < c.dw; x++) {
        const std::vector<int> want =
            sampled_rgb(f, w, h, ox, oy, r->sub_img_width, r->sub_img_height, c.dw, c.dh, x, y);
        const std::vector<int> got = layer.rgb(x, y);
        for (int i = 0; i < 3; i++) {
          if (std::abs(got[i] - want[i]) > worst) {
            worst = std::abs(got[i] - want[i]);
            worst_x = x;
            worst_y = y;
          }
        }
      }
    }
    EXPECT_LE(worst, 6) << what << " at " << worst_x << "," << worst_y;
    // The middle of each bar of the upper half, where the picture is 8 bars of one colour.
    const double m = static_cast<double>(c.dw) / r->sub_img_width;
    for (int b = 0; b < 8; b++) {
      const int x = static_cast<int>((ox + (b + 0.5) * w / 8.0) * m), y = static_cast<int>((oy + h / 8.0) * m);
      expect_near_rgb(layer.rgb(x, y), {kBars[b].r, kBars[b].g, kBars[b].b}, 3, what + " bar " + std::to_string(b));
    }
    EXPECT_EQ(layer.bgra[3], 255) << what;
  });
}

// A picture of four coloured quarters drawn with its samples' aspect ratio and its turn: the lit
// rectangle has the shape as seen, fitted and centred, and each quarter lands where the turn puts
// it. The unturned ones take the processor's road, the turned ones the programs'.
TEST_F(RendererTest, PictureShapeFollowsAspectRatioAndTurn) {
  // Quarter colours as (Y, U, V): red, green, blue, white; by source quarter TL, TR, BL, BR.
  const int quarters[4][3] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
  struct Case {
    int sw, sh, sar_num, sar_den, turn;
    int left, top, right, bottom;  // the lit rectangle on a 480x320 layer
  } cases[] = {
      {720, 576, 64, 45, 0, 0, 25, 480, 295},    // anamorphic 16:9
      {352, 288, 12, 11, 0, 27, 0, 453, 320},    // 4:3 of wide samples
      {640, 360, 1, 1, 90, 150, 0, 330, 320},    // a portrait recording
      {640, 360, 1, 1, 180, 0, 25, 480, 295},
      {640, 360, 1, 1, 270, 150, 0, 330, 320},
      {720, 576, 64, 45, 90, 150, 0, 330, 320},  // both
  };
  // Which source quarter shows at the seen top left, top right, bottom left, bottom right.
  auto source_quarter = [](int turn, int seen) {
    static const int order[4][4] = {{0, 1, 2, 3}, {2, 0, 3, 1}, {3, 2, 1, 0}, {1, 3, 0, 2}};
    return order[turn / 90][seen];
  };
  for (const Case &c : cases) {
    const std::string what = scaling(c.sw, c.sh, 480, 320) + " sar " + std::to_string(c.sar_num) + ":" +
                             std::to_string(c.sar_den) + " turn " + std::to_string(c.turn);
    FrameLayer layer(480, 320);
    ES2Renderer *r = make(&layer);
    ASSERT_NE(r, nullptr);
    r->set_picture_shape(c.sar_num, c.sar_den, c.turn);
    SD_RECT d = {0, 0, 480, 320}, s = {0, 0, c.sw, c.sh};
    ASSERT_EQ(r->set_video_rect(&d, &s), 0) << what;
    auto q = [&](int x, int y) { return (y >= c.sh / 2 ? 2 : 0) + (x >= c.sw / 2 ? 1 : 0); };
    Frame f = make_yuv(3, c.sw, c.sh, c.sw, [&](int x, int y) { return quarters[q(x, y)][0]; },
                       [&](int x, int y) { return quarters[q(2 * x, 2 * y)][1]; },
                       [&](int x, int y) { return quarters[q(2 * x, 2 * y)][2]; });
    ASSERT_EQ(r->render_buffer(f.bytes.data(), f.ly, f.lu, f.lv), 0) << what;
    ASSERT_EQ(layer.frames, 1);
    auto lit = [&](int x, int y) {
      auto p = layer.rgb(x, y);
      return p[0] + p[1] + p[2] > 60;
    };
    // The lit extent across the middle row and down the middle column.
    const int midx = (c.left + c.right) / 2, midy = (c.top + c.bottom) / 2;
    int l = 0, rr = 479, t = 0, b = 319;
    while (l < 480 && !lit(l, midy)) l++;
    while (rr >= 0 && !lit(rr, midy)) rr--;
    while (t < 320 && !lit(midx, t)) t++;
    while (b >= 0 && !lit(midx, b)) b--;
    // Three pixels: the sampler's blend, and at an odd offset the border sample beside the picture
    // shares its chroma texel.
    EXPECT_NEAR(l, c.left, 3) << what;
    EXPECT_NEAR(rr + 1, c.right, 3) << what;
    EXPECT_NEAR(t, c.top, 3) << what;
    EXPECT_NEAR(b + 1, c.bottom, 3) << what;
    const int w = c.right - c.left, h = c.bottom - c.top;
    for (int seen = 0; seen < 4; seen++) {
      const int x = c.left + w / 4 + (seen % 2) * w / 2, y = c.top + h / 4 + (seen / 2) * h / 2;
      const int *yuv = quarters[source_quarter(c.turn, seen)];
      expect_near_rgb(layer.rgb(x, y), expect_rgb(yuv[0], yuv[1], yuv[2]), 3,
                      what + " seen quarter " + std::to_string(seen));
    }
    es2_renderer_destroy(r);
    renderer_ = nullptr;
  }
}
