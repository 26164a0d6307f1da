// The backend's screen output: where the window goes, every composition shown without waiting for
// input (content pictures included), the last frame shown again when X lost the window's
// pixels, and a headless frame composed only when it is read.
#include "host/ui/window/host_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/core/host_loop.h"
#include "host/ui/window/host_backend.h"
#include "host/ui/window/host_display.h"
#include "host/ui/host_screen_fixture.h"
#include "host/ui/views/host_view.h"
#include "platform/sd_errcode.h"
#include "support/host_loop_fixture.h"
#include "support/process.h"
#include "support/xvfb.h"

// Last: Xlib's macros clash with the headers above.
#include <X11/Xlib.h>

namespace {

struct PlaceCase {
  HOST_FRAME area;
  int32 frame_w, frame_h;  // two pixels per point
  HOST_FRAME want;
};

TEST(HostWindow, FrameIsHalvedUntilItFitsAndCentredOnTheDesktop) {
  const PlaceCase cases[] = {
      // The portrait phone frame does not fit 800 rows: one pixel per point, centred.
      {{0, 0, 1280, 800}, 640, 960, {480, 160, 320, 480}},
      // The landscape player fits as it is.
      {{0, 0, 1280, 800}, 960, 640, {160, 80, 960, 640}},
      // A panel takes the desktop's top rows: centred in what is left.
      {{0, 30, 1280, 770}, 960, 640, {160, 95, 960, 640}},
      // Never below a pixel per point; a larger window still starts on the desktop.
      {{0, 0, 300, 400}, 640, 960, {0, 0, 320, 480}},
      {{0, 0, 1920, 1080}, 640, 960, {640, 60, 640, 960}},
  };
  for (const PlaceCase &c : cases) {
    HOST_FRAME got{};
    ASSERT_EQ(SUCCESS, host_window_place(&c.area, c.frame_w, c.frame_h, c.frame_w / 2, c.frame_h / 2, &got));
    EXPECT_EQ((std::vector<int32>{c.want.x, c.want.y, c.want.width, c.want.height}),
              (std::vector<int32>{got.x, got.y, got.width, got.height}))
        << c.area.width << "x" << c.area.height << " " << c.frame_w << "x" << c.frame_h;
  }
}

// The window's pixel at a frame pixel, the window being the frame at its size or halved.
uint32 shown_at(int32 fx, int32 fy) {
  int32 ww = 0, wh = 0;
  host_backend_window_size(&ww, &wh);
  std::vector<uint32> shown(size_t(ww) * size_t(wh));
  if (host_backend_read_window(shown.data(), ww, wh) != SUCCESS) return 0;
  const SD_BITMAP *frame = host_display_upright_frame();
  return shown[size_t(fy * wh / frame->height) * size_t(ww) + size_t(fx * ww / frame->width)];
}

// A picture finished elsewhere, as the video view's are.
struct ThreadContent {
  SD_BITMAP *frame = nullptr;
  std::atomic<bool> ready{false};
  static const SD_BITMAP *acquire(void *user) {
    auto *c = static_cast<ThreadContent *>(user);
    return c->ready.load() ? c->frame : nullptr;
  }
};

std::string present_scenario(void *) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  lumeo_test::HostLoopScope loop(false);
  std::string out;
  {
    lumeo_test::Screen s(2);
    if (host_backend_start(HOST_BACKEND_SDL) != SUCCESS) return "skip";
    host_run_pass(FALSE, nullptr);
    if (shown_at(10, 10) != 0xFF0000FFu) out += "first ";

    // A change and no input: the next pass of the loop shows it.
    host_view_set_background_color(s.root, 0xFFFF0000u);
    host_run_pass(FALSE, nullptr);
    if (shown_at(10, 10) != 0xFFFF0000u) out += "change ";

    // A content's new picture (the video view's, which its render thread announces this way).
    ThreadContent content;
    content.frame = create_bitmap(40, 40, 32);
    set_bitmap_alpha(content.frame, 255);
    for (int32 i = 0; i < 40 * 40; ++i) std::memcpy(content.frame->pixels + i * 4, "\x00\xFF\x00\xFF", 4);
    HOST_VIEW *video = s.add(HOST_RECTF{100, 100, 20, 20}, 0);
    const HOST_VIEW_CONTENT c{ThreadContent::acquire, nullptr, &content};
    host_view_set_content(video, &c);
    host_run_pass(FALSE, nullptr);
    content.ready.store(true);
    host_view_content_changed();
    host_run_pass(FALSE, nullptr);
    if (shown_at(220, 220) != 0xFF00FF00u) out += "content ";

    // X keeps nothing of an unmapped or covered window: an exposure shows the last frame again.
    SDL_Surface *surface = SDL_GetWindowSurface(host_window_sdl());
    SDL_FillRect(surface, nullptr, 0);
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_EXPOSED;
    e.window.windowID = SDL_GetWindowID(host_window_sdl());
    SDL_PushEvent(&e);
    host_run_pass(FALSE, nullptr);
    if (shown_at(10, 10) != 0xFFFF0000u || shown_at(220, 220) != 0xFF00FF00u) out += "expose ";
    host_view_set_content(video, nullptr);
    destroy_bitmap(content.frame);
    lumeo_test::ViewsGone gone(s);
    host_backend_stop();
  }
  return out.empty() ? "ok" : out;
}

TEST(HostWindow, EveryCompositionIsShownWithoutInputAndAgainAfterAnExposure) {
  const std::string got = lumeo_test::run_in_child(present_scenario, nullptr);
  if (got == "skip") GTEST_SKIP() << "SDL's offscreen video driver is not available";
  EXPECT_EQ("ok", got);
}

// Where X has the window: its top-left on the root and its size.
std::string x_geometry(Display *x) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(host_window_sdl(), &info) || info.subsystem != SDL_SYSWM_X11) return "no x window";
  XSync(x, False);
  XWindowAttributes a{};
  XGetWindowAttributes(x, info.info.x11.window, &a);
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(x, info.info.x11.window, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
  return std::to_string(rx) + "," + std::to_string(ry) + " " + std::to_string(a.width) + "x" + std::to_string(a.height);
}

// Steps on the screen, each followed by a pass of the loop, on a bare X server (no window manager).
struct XSteps {
  const char *display;
  std::vector<std::function<void(lumeo_test::Screen &)>> steps;
};

// The window's X geometry at the start and after each step.
std::string geometry_scenario(void *arg) {
  const auto *a = static_cast<const XSteps *>(arg);
  setenv("DISPLAY", a->display, 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  lumeo_test::HostLoopScope loop(false);
  std::string out;
  {
    lumeo_test::Screen s(2);
    if (host_backend_start(HOST_BACKEND_SDL) != SUCCESS) return std::string("skip: ") + SDL_GetError();
    Display *x = XOpenDisplay(a->display);
    host_run_pass(FALSE, nullptr);
    out += x_geometry(x);
    for (const auto &step : a->steps) {
      step(s);
      host_run_pass(FALSE, nullptr);
      out += "; " + x_geometry(x);
    }
    XCloseDisplay(x);
    host_backend_stop();
    host_display_set_interface_orientation(1);
  }
  return out;
}

// The geometries of geometry_scenario on a 1280x800 Xvfb of its own.
#define EXPECT_GEOMETRIES(want, ...)                                                                 \
  do {                                                                                                \
    if (!lumeo_test::xvfb_missing_tools().empty()) GTEST_SKIP() << "needs " << lumeo_test::xvfb_missing_tools(); \
    lumeo_test::XvfbServer xvfb;                                                                      \
    ASSERT_TRUE(xvfb.start(1280, 800)) << xvfb.why();                                                 \
    const std::string display = xvfb.display();                                                       \
    XSteps steps{display.c_str(), {__VA_ARGS__}};                                                     \
    const std::string got = lumeo_test::run_in_child(geometry_scenario, &steps);                     \
    if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << got;                                             \
    EXPECT_EQ(want, got);                                                                             \
  } while (0)

TEST(HostWindow, WindowLiesCentredOnTheScreenWithoutAWindowManager) {
  // The turn to landscape: the player's window, wholly on the screen again.
  const auto turn = [](lumeo_test::Screen &s) {
    host_display_set_interface_orientation(3);
    const HOST_RECTF landscape{0, 0, 480, 320};
    host_view_set_frame_f(s.window, &landscape);
  };
  EXPECT_GEOMETRIES("480,160 320x480; 160,80 960x640", turn);
}

TEST(HostWindow, FullScreenCoversTheScreenWithoutAWindowManager) {
  // No window manager takes the request: the window itself covers the screen, and goes back.
  const auto toggle = [](lumeo_test::Screen &) { host_window_toggle_full_screen(); };
  EXPECT_GEOMETRIES("480,160 320x480; 0,0 1280x800; 480,160 320x480", toggle, toggle);
}

// A content that counts how often the compositor read it; with tell_on_first_read, the next frame
// is told of just after the first read took its picture (a video thread's frame landing mid-compose).
struct CountedContent {
  SD_BITMAP *frame = nullptr;
  int32 reads = 0;
  bool tell_on_first_read = false;
  static const SD_BITMAP *acquire(void *user) {
    auto *c = static_cast<CountedContent *>(user);
    if (c->reads++ == 0 && c->tell_on_first_read) host_view_content_changed();
    return c->frame;
  }
  void fill(const char *bgra) {
    for (int32 i = 0; i < 16; ++i) std::memcpy(frame->pixels + i * 4, bgra, 4);
  }
};

// A 4x4 green content on a 10x10 view of a headless screen; ended with end_headless_content.
HOST_VIEW *start_headless_content(lumeo_test::Screen &s, CountedContent &content, HOST_VIEW_CONTENT *c) {
  EXPECT_EQ(SUCCESS, host_backend_start(HOST_BACKEND_HEADLESS));
  content.frame = create_bitmap(4, 4, 32);
  set_bitmap_alpha(content.frame, 255);
  content.fill("\x00\xFF\x00\xFF");
  HOST_VIEW *video = s.add(HOST_RECTF{0, 0, 10, 10}, 0);
  *c = HOST_VIEW_CONTENT{CountedContent::acquire, nullptr, &content};
  host_view_set_content(video, c);
  return video;
}

void end_headless_content(lumeo_test::Screen &s, CountedContent &content, HOST_VIEW *video) {
  host_view_set_content(video, nullptr);
  destroy_bitmap(content.frame);
  lumeo_test::ViewsGone gone(s);
  host_backend_stop();
}

TEST(HostDisplayOnDemand, HeadlessComposesOnlyWhenTheFrameIsRead) {
  lumeo_test::HostLoopScope loop(true);
  lumeo_test::Screen s(2);
  CountedContent content;
  HOST_VIEW_CONTENT c{};
  HOST_VIEW *video = start_headless_content(s, content, &c);
  EXPECT_TRUE(host_display_on_demand());
  for (int32 i = 0; i < 5; ++i) {
    host_view_content_changed();
    host_backend_pump();
  }
  EXPECT_EQ(0, content.reads);
  EXPECT_EQ(0xFF00FF00u, s.px(5, 5));
  EXPECT_EQ(0xFF0000FFu, s.px(40, 40));
  EXPECT_EQ(1, content.reads);
  host_backend_pump();
  EXPECT_EQ(0xFF00FF00u, s.px(5, 5));
  EXPECT_EQ(1, content.reads);
  end_headless_content(s, content, video);
  EXPECT_FALSE(host_display_on_demand());
}

// A frame told of while the compositor draws is not lost: the next read composes again.
TEST(HostDisplayOnDemand, AFrameArrivingWhileComposingIsShownByTheNextRead) {
  lumeo_test::HostLoopScope loop(true);
  lumeo_test::Screen s(2);
  CountedContent content;
  content.tell_on_first_read = true;
  HOST_VIEW_CONTENT c{};
  HOST_VIEW *video = start_headless_content(s, content, &c);
  host_view_content_changed();
  EXPECT_EQ(0xFF00FF00u, s.px(5, 5));
  EXPECT_EQ(1, content.reads);
  content.fill("\xFF\x00\x00\xFF");
  EXPECT_EQ(0xFF0000FFu, s.px(5, 5));
  EXPECT_EQ(2, content.reads);
  // Nothing changed during that compose: the frame stands.
  EXPECT_EQ(0xFF0000FFu, s.px(5, 5));
  EXPECT_EQ(2, content.reads);
  end_headless_content(s, content, video);
}

}  // namespace
