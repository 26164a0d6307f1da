// The render thread sends frames through the video view while the main thread changes geometry,
// size mode and subtitles, connects and disconnects the external screen and composes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/tsan_suppressions.h"
#include "support/video_fixture.h"
#include "ui/view/widget.h"

// Stress-tests one video view from two threads, so that a data race shows up under
// ThreadSanitizer, which takes its suppression list from this hook. Each test creates a video
// window, starts a render thread that pushes about 300 frames and sets an atomic flag, and
// meanwhile changes or reads the same view on the main thread until that flag is seen. The thread
// is joined before the counters and the GL error are checked and the window destroyed, since the
// lambda uses the window and the locals by reference.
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
  // The cap of 20000 passes ends the loop even if the flag is slow to come; the join below still
  // waits for all the frames.
  for (int32 i = 0; !done && i < 20000; ++i) {
    switch (i % 7) {
      // As 7 and 3 share no factor, passes 0, 7 and 14 use rectangles 0, 1 and 2, so the whole
      // table gets its turn.
      case 0: set_window_video_rect(w, &dests[i % 3], &src); break;
      case 1: set_window_video_size_mode(w, i % 3); break;
      case 2: vv->open_video_subtitle(); break;
      case 3: vv->close_video_subtitle(); break;
      case 4:
        // The screen count picks the direction, so pass 4 connects the external screen and pass 11
        // disconnects it again.
        if (host_screens_count() > 1) host_screen_disconnect_external();
        else host_screen_connect_external(modes, 2);
        break;
      // Pass 5 sets the text and pass 12 clears it with null, so both cases meet the render
      // thread.
      case 5: render_window_video_subtitle_text(w, (i % 2) != 0 ? "a" : nullptr, nullptr); break;
      default: break;
    }
    BOOL did = FALSE;
    host_display_pass(&did);
    composed += did ? 1 : 0;
  }
  render.join();
  // A lower bound, because the refreshes and the main thread's changes may present more than the
  // 300 rendered frames.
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
  // Neighbouring entries differ in size, so every pass of the main loop asks for a buffer of
  // another size than the one before.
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
    // Frame 299 is odd and so blue; this extra red frame fixes the colour that the last read must
    // find.
    window_video_render(w, red.data(), static_cast<int32>(red.size()), 256, 0, 0);
    done = true;
  });
  for (int32 i = 0; !done && i < 20000; ++i) host.px(160, 120);
  render.join();
  EXPECT_EQ(301u, vv->presented_frames());
  // Loading and drawing are counted apart: several frames may be loaded between two reads, so
  // fewer may be drawn than the 301 presented.
  EXPECT_LE(vv->drawn_frames(), 301u);
  EXPECT_EQ(0xFFFF0000u, host.px(160, 120));
  EXPECT_EQ(0u, vv->renderer()->last_gl_error);
  host_display_set_on_demand(FALSE);
  destroy_window(w);
}

}  // namespace
