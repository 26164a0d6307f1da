// The application in a real SDL2 window on a private Xvfb server, driven from outside by xdotool
// and Xlib: a click reaches the widget's click handler, typed text reaches the first responder,
// the window shows the headless frame, unmapping and mapping (what a window manager does to
// minimise and restore) give the life-cycle hooks, and closing ends the process with status 0.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/core/host_loop.h"
#include "host/ui/host_backend.h"
#include "host/ui/host_display.h"
#include "platform/device/device_facts.h"
#include "platform/sd_errcode.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "ui/corvane_delegate.h"
#include "ui/corvane_view.h"
#include "ui/eui.h"
#include "ui/eui_thread.h"
#include "ui/event_router.h"
#include "ui/widget.h"
#include "ui/widget_view.h"
#include "ui/window.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "support/xvfb_window.h"

namespace {

using lumeo_test::xdotool;

constexpr uint32 kRoot = 0xFF0000FFu;
constexpr int kWait = 10000;  // ms; a bound on each wait, never a measure

int g_out = -1;  // where the application reports, one line per happening

void say(const std::string &line) {
  const std::string l = line + "\n";
  if (g_out >= 0 && write(g_out, l.data(), l.size()) < 0) g_out = -1;
}

int32 paint_red(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  SD_RECT all{};
  get_widget_client_rect(w, &all);
  return fill_canvas(canvas, 0xFFFF0000u, &all);
}

int32 paint_green(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  SD_RECT all{};
  get_widget_client_rect(w, &all);
  return fill_canvas(canvas, 0xFF00FF00u, &all);
}

int32 clicked(WIDGET *, int32, void *, int32 *) {
  say("click");
  return 1;
}

void typed(HOST_VIEW *, void *, const HOST_KEY_EVENT *e) {
  say(e->key == HOST_KEY_TEXT ? std::string("text ") + e->text : "key " + std::to_string(e->key));
}

// The application: a blue root, a red window that answers clicks, a green one layered at half
// alpha over it, and a clear view holding the keyboard.
class XDelegate : public CorvaneDelegate {
 public:
  int32 preparationInit() override {
    eui_thread_init();
    init_top_level_win_queue();
    eui_ = init_eui(this, 1);
    set_eui_display_scale(eui_, 2, 2);
    return eui_ != nullptr ? 0 : 1;
  }
  int32 initApplication() override {
    context()->set_background_color(kRoot);
    const SD_RECT red_rect{20, 60, 300, 400}, green_rect{100, 200, 260, 300};
    red_ = create_window(1, &red_rect, 1, 0);
    set_window_render_handler(red_, paint_red);
    connect_event(red_, 527, nullptr, clicked, 0);
    green_ = create_window(2, &green_rect, 1, 0);
    set_window_render_handler(green_, paint_green);
    set_window_layered(green_, 0, 128);
    const HOST_RECTF none{0, 0, 0, 0};
    host_view_create_f(&none, &keys_);
    host_view_set_key_handler(keys_, typed);
    host_view_add_subview(context()->hostView(), keys_);
    host_view_become_first_responder(keys_);
    say(host_backend_kind() == HOST_BACKEND_SDL ? "launched sdl" : "launched headless");
    return 0;
  }
  int32 pausedApplication() override {
    say("paused");
    return 0;
  }
  int32 backgroundApplication() override {
    say("background");
    return 0;
  }
  int32 foregroundApplication() override {
    say("foreground");
    return 0;
  }
  int32 resumeApplication() override {
    say("resume");
    return 0;
  }
  int32 exitApplication() override {
    say("exitApplication");
    return 0;
  }
  int32 unInitApplication() override {
    say("unInitApplication");
    host_view_destroy(keys_);
    destroy_window(green_);
    destroy_window(red_);
    uninit_eui(eui_);
    uninit_top_level_win_queue();
    eui_thread_uninit();
    return 0;
  }

 private:
  EUI *eui_ = nullptr;
  WIDGET *red_ = nullptr;
  WIDGET *green_ = nullptr;
  HOST_VIEW *keys_ = nullptr;
};

void app_environment(const std::string &home) {
  setenv("LUMEO_HOME", home.c_str(), 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);  // no GL driver under Xvfb
  SD_HOST_FACTS f{};
  sd_get_host_facts(&f);
  f._screen_width_pt = 320;
  f._screen_height_pt = 480;
  f._screen_scale = 2;
  f._status_bar_pt = 0;
  f._orientation = 1;
  sd_set_host_facts(&f);
}

// The same application launched headless: its frame as bytes (BGRA rows, no padding).
std::string headless_frame(void *home) {
  app_environment(*static_cast<std::string *>(home));
  if (host_loop_init() != SUCCESS || host_backend_start(HOST_BACKEND_HEADLESS) != SUCCESS) return "";
  auto *d = new XDelegate();
  if (!d->didFinishLaunchingWithOptions(nullptr)) return "";
  host_run_until_idle(nullptr);
  host_backend_pump();
  const std::string bytes = lumeo_test::host_frame_bytes(host_display_frame());
  d->dealloc();
  host_backend_stop();
  host_display_uninit();
  host_loop_uninit();
  return bytes;
}

// The same application in an SDL2 window, reporting on out_fd.
int windowed_app(int out_fd, void *home) {
  g_out = out_fd;
  app_environment(*static_cast<std::string *>(home));
  return corvane_application_main(new XDelegate());
}

TEST(WidgetViewXvfb, ClickTypeScreenshotMinimiseRestoreAndClose) {
  const std::string missing = lumeo_test::xvfb_missing_tools();
  if (!missing.empty()) GTEST_SKIP() << "the X window run needs " << missing << ", which is not installed";
  lumeo_test::TempDir home;
  std::string home_path = home.path();
  lumeo_test::XvfbAppRun run;
  std::string why;
  ASSERT_TRUE(run.start(headless_frame, windowed_app, &home_path, &why)) << why;
  lumeo_test::LineReader &app = run.lines();
  ASSERT_TRUE(app.wait_for("launched sdl", kWait)) << app.seen();
  const std::string id = run.find_window();
  ASSERT_FALSE(id.empty()) << "no window named Lumeo";

  // The window shows the headless frame once it has been presented.
  int w = 0, h = 0;
  EXPECT_EQ(0, run.wait_for_headless_frame(&w, &h)) << "window " << w << "x" << h << " against the 640x960 headless frame";

  // A click inside the red window (points 40,100 at scale 2).
  xdotool(run.display_name(), "mousemove --window " + id + " 80 200 click 1");
  EXPECT_TRUE(app.wait_for("click", kWait)) << app.seen();

  xdotool(run.display_name(), "type --delay 20 'ab'");
  xdotool(run.display_name(), "key BackSpace Return");
  EXPECT_TRUE(app.wait_for("key 3", kWait)) << app.seen();
  EXPECT_NE(std::string::npos, app.seen().find("text a\ntext b\nkey 1\nkey 3\n")) << app.seen();

  xdotool(run.display_name(), "windowunmap --sync " + id);
  xdotool(run.display_name(), "windowmap --sync " + id);
  EXPECT_TRUE(app.wait_for("resume", kWait)) << app.seen();
  EXPECT_NE(std::string::npos, app.seen().find("paused\nbackground\nforeground\nresume\n")) << app.seen();

  bool drained = false;
  EXPECT_EQ(0, run.close_and_wait(&drained));
  EXPECT_TRUE(drained) << app.seen();
  EXPECT_NE(std::string::npos, app.seen().find("exitApplication\nunInitApplication\n")) << app.seen();
}

}  // namespace
