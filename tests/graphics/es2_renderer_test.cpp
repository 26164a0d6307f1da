#include "graphics/es2_renderer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "graphics/gl_fixture.h"
#include "player/base/oxa_base.h"

using lumeo_test::FrameLayer;

namespace {

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    es2_set_context_ops(lumeo_test::gl_test_ops());
    oxa_set_video_frame_type(3);
  }
  void TearDown() override {
    if (renderer_ != nullptr) destroy(renderer_);
    oxa_set_video_frame_type(0);
  }
  static void destroy(ES2Renderer *r) { es2_renderer_destroy(r); }

  ES2Renderer *make(FrameLayer *layer) {
    renderer_ = ES2Renderer::create();
    EXPECT_NE(renderer_, nullptr);
    if (renderer_ != nullptr && layer != nullptr) EXPECT_TRUE(renderer_->resizeFromLayer(&layer->layer));
    return renderer_;
  }

  ES2Renderer *renderer_ = nullptr;
};

}  // namespace

TEST_F(RendererTest, ProbeDraws) {
  FrameLayer layer(64, 64);
  ES2Renderer *r = make(&layer);
  ASSERT_NE(r, nullptr);
  SD_RECT d = {0, 0, 64, 64}, s = {0, 0, 64, 64};
  ASSERT_EQ(r->set_video_rect(&d, &s), 0);
  std::vector<char> frame(64 * 64 + 2 * 32 * 32);
  memset(frame.data(), 235, 64 * 64);
  memset(frame.data() + 64 * 64, 128, 2 * 32 * 32);
  ASSERT_EQ(r->render_buffer(frame.data(), 64, 32, 32), 0);
  ASSERT_EQ(layer.frames, 1);
  auto c = layer.rgb(32, 32);
  EXPECT_NEAR(c[0], 255, 2);
}
