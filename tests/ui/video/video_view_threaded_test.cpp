// The render thread sends frames through the video view while the main thread changes geometry,
// size mode and subtitles, connects and disconnects the external screen and composes.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/ui/host_backend.h"
#include "support/process.h"

#include "support/tsan_suppressions.h"
#include "support/video_fixture.h"
#include "ui/widget.h"

extern "C" const char *__tsan_default_suppressions() { return LUMEO_TSAN_MESA; }

namespace {

using lumeo_test::VideoHost;

TEST(VideoViewThreads, RenderThreadAndMainThreadShareTheViewUnderItsLock) {
  VideoHost host;
  const SD_RECT win{0, 0, 160, 120}, src{0, 0, 64, 48};
  const SD_RECT dests[] = {{0, 0, 320, 240}, {0, 0, 240, 320}, {10, 10, 200, 150}};
  WIDGET *w = create_video_window(3, &win, &dests[0], &src, 1, 0, 0);
  ASSERT_NE(nullptr, w);
  VideoView *vv = lumeo_test::video_view_of(w);
  const HOST_SCREEN_MODE modes[] = {{640, 480}, {1280, 720}};
  auto frame = lumeo_test::solid_rgba(64, 48, 255, 0, 0);
  constexpr int32 kFrames = 300;
  std::atomic<bool> done{false};

  std::thread render([&] {
    for (int32 i = 0; i < kFrames; ++i) {
      window_video_render(w, frame.data(), static_cast<int32>(frame.size()), 256, 0, 0);
      if (i % 10 == 0) refresh_window_video(w);
    }
    done = true;
  });
  int32 composed = 0;
  for (int32 i = 0; !done && i < 20000; ++i) {
    switch (i % 7) {
      case 0: set_window_video_rect(w, &dests[i % 3], &src); break;
      case 1: set_window_video_size_mode(w, i % 3); break;
      case 2: vv->open_video_subtitle(); break;
      case 3: vv->close_video_subtitle(); break;
      case 4:
        if (host_screens_count() > 1) host_screen_disconnect_external();
        else host_screen_connect_external(modes, 2);
        break;
      case 5: render_window_video_subtitle_text(w, (i % 2) != 0 ? "a" : nullptr, nullptr); break;
      default: break;
    }
    BOOL did = FALSE;
    host_display_pass(&did);
    composed += did ? 1 : 0;
  }
  render.join();
  EXPECT_GE(vv->presented_frames(), static_cast<uint32>(kFrames));
  EXPECT_GT(composed, 0);
  EXPECT_EQ(0u, vv->renderer()->last_gl_error);
  // The last frame still reaches the screen once things settle.
  if (host_screens_count() > 1) host_screen_disconnect_external();
  SD_RECT home = win;
  set_widget_rect(w, &home);
  set_window_video_size_mode(w, 0);
  set_window_video_rect(w, &dests[0], &src);
  window_video_render(w, frame.data(), static_cast<int32>(frame.size()), 256, 0, 0);
  EXPECT_EQ(0xFFFF0000u, host.px(160, 120));
  destroy_window(w);
}

// The own buffer is freed and made again by every new rectangle on the main thread while the
// render thread draws from it.
TEST(VideoViewThreads, OwnBufferReplacedWhileTheRenderThreadDrawsIt) {
  VideoHost host;
  const SD_RECT win{0, 0, 160, 120}, dst{0, 0, 320, 240};
  const SD_RECT sources[] = {{0, 0, 64, 48}, {0, 0, 32, 16}, {0, 0, 128, 96}};
  WIDGET *w = create_video_window(4, &win, &dst, &sources[0], 1, 0, 1);
  ASSERT_NE(nullptr, w);
  VideoView *vv = lumeo_test::video_view_of(w);
  std::atomic<bool> done{false};
  std::thread render([&] {
    for (int32 i = 0; i < 300; ++i) window_video_render(w, nullptr, 0, 0, 0, 0);
    done = true;
  });
  for (int32 i = 0; !done && i < 20000; ++i) {
    EXPECT_EQ(0, set_window_video_rect(w, &dst, &sources[i % 3]));
    host_display_pass(nullptr);
  }
  render.join();
  EXPECT_GE(vv->presented_frames(), 300u);
  EXPECT_EQ(0u, vv->renderer()->last_gl_error);
  destroy_window(w);
}

// Headless, the render thread only loads frames; the main thread's reads of the screen draw them.
TEST(VideoViewThreads, OnDemandReadsDrawWhileTheRenderThreadLoads) {
  VideoHost host;
  host_display_set_on_demand(TRUE);
  const SD_RECT win{0, 0, 160, 120}, dst{0, 0, 320, 240}, src{0, 0, 64, 48};
  WIDGET *w = create_video_window(5, &win, &dst, &src, 1, 0, 0);
  ASSERT_NE(nullptr, w);
  VideoView *vv = lumeo_test::video_view_of(w);
  auto red = lumeo_test::solid_rgba(64, 48, 255, 0, 0), blue = lumeo_test::solid_rgba(64, 48, 0, 0, 255);
  std::atomic<bool> done{false};
  std::thread render([&] {
    for (int32 i = 0; i < 300; ++i) {
      const auto &f = i % 2 == 0 ? red : blue;
      window_video_render(w, f.data(), static_cast<int32>(f.size()), 256, 0, 0);
    }
    window_video_render(w, red.data(), static_cast<int32>(red.size()), 256, 0, 0);
    done = true;
  });
  for (int32 i = 0; !done && i < 20000; ++i) host.px(160, 120);
  render.join();
  EXPECT_EQ(301u, vv->presented_frames());
  EXPECT_LE(vv->drawn_frames(), 301u);
  EXPECT_EQ(0xFFFF0000u, host.px(160, 120));
  EXPECT_EQ(0u, vv->renderer()->last_gl_error);
  host_display_set_on_demand(FALSE);
  destroy_window(w);
}

// A frame of a known colour from the render thread reaches the SDL window's pixels at the video
// view's place, with no input: the loop wakes, composes and presents.
std::string window_scenario(void *) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  std::string out;
  {
    VideoHost host(false);
    if (host_backend_start(HOST_BACKEND_SDL) != SUCCESS) return "skip";
    const SD_RECT win{40, 60, 200, 180}, dst{0, 0, 320, 240}, src{0, 0, 64, 48};
    WIDGET *w = create_video_window(6, &win, &dst, &src, 1, 0, 0);
    if (w == nullptr) return "no window";
    auto green = lumeo_test::solid_rgba(64, 48, 0, 255, 0);
    host_run_pass(FALSE, nullptr);
    std::thread render([&] { window_video_render(w, green.data(), static_cast<int32>(green.size()), 256, 0, 0); });
    int32 ww = 0, wh = 0;
    host_backend_window_size(&ww, &wh);
    std::vector<uint32> shown(size_t(ww) * size_t(wh));
    // Window pixel of a frame pixel (the window is the 640x960 frame at its size or halved).
    auto at = [&](int32 fx, int32 fy) { return shown[size_t(fy * wh / 960) * size_t(ww) + size_t(fx * ww / 640)]; };
    bool seen = false;
    for (int32 pass = 0; pass < 1000 && !seen; ++pass) {
      host_run_pass(TRUE, nullptr);
      host_backend_read_window(shown.data(), ww, wh);
      seen = at(160, 240) == 0xFF00FF00u;
    }
    render.join();
    if (!seen) out += "video ";
    if (at(80, 120) != 0xFF00FF00u || at(398, 358) != 0xFF00FF00u) out += "corners ";
    if (at(70, 110) != lumeo_test::kVideoRoot || at(410, 370) != lumeo_test::kVideoRoot) out += "outside ";
    destroy_window(w);
    host_backend_stop();
  }
  return out.empty() ? "ok" : out;
}

TEST(VideoViewThreads, RenderThreadsPictureReachesTheWindowWithoutInput) {
  const std::string got = lumeo_test::run_in_child(window_scenario, nullptr);
  if (got == "skip") GTEST_SKIP() << "SDL's offscreen video driver is not available";
  EXPECT_EQ("ok", got);
}

}  // namespace
