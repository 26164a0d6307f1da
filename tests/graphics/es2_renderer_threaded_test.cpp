#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "graphics/output/es2_renderer.h"
#include "player/base/oxa_base.h"
#include "support/egl_context.h"
#include "support/tsan_suppressions.h"

extern "C" const char *__tsan_default_suppressions() { return LUMEO_TSAN_OPENAL LUMEO_TSAN_MESA; }

namespace {

std::atomic<int> g_presented{0};

void count_frame(void *, const uint8 *, int32, int32) { g_presented++; }

}  // namespace

// The render thread draws while the main thread changes geometry, size mode and subtitle
// programs; one lock serialises every use of the renderer, which makes its context current only
// for the length of each call.
TEST(RendererThreads, FramesAndGeometryChangesShareTheContextUnderOneLock) {
  es2_set_context_ops(lumeo_test::gl_test_ops());
  oxa_set_video_frame_type(3);
  ES2Renderer *r = ES2Renderer::create();
  ASSERT_NE(r, nullptr);
  ES2_LAYER layer = {320, 240, count_frame, nullptr};
  ASSERT_TRUE(r->resizeFromLayer(&layer));
  SD_RECT d = {0, 0, 320, 240}, s = {0, 0, 160, 120};
  ASSERT_EQ(r->set_video_rect(&d, &s), 0);
  std::vector<char> frame(160 * 120 * 3 / 2, 100);
  std::mutex lock;
  std::atomic<bool> done{false};

  std::thread render([&] {
    for (int i = 0; i < 300; i++) {
      std::lock_guard<std::mutex> guard(lock);
      r->render_buffer(frame.data(), 160, 80, 80);
    }
    done = true;
  });
  SD_RECT dests[] = {{0, 0, 320, 240}, {0, 0, 240, 320}, {10, 10, 200, 150}};
  for (int i = 0; !done && i < 2000; i++) {
    std::lock_guard<std::mutex> guard(lock);
    switch (i % 5) {
      case 0: r->set_video_rect(&dests[i % 3], &s); break;
      case 1: r->update_video_rect(&dests[(i + 1) % 3], &s); break;
      case 2: r->set_size_mode(i % 3); break;
      case 3: r->open_video_subtitle(); break;
      default: r->close_video_subtitle(); break;
    }
  }
  render.join();
  EXPECT_EQ(r->last_gl_error, 0u);
  EXPECT_EQ(g_presented.load(), 300);
  es2_renderer_destroy(r);
  oxa_set_video_frame_type(0);
}
