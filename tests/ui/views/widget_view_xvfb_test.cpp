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
#include "host/ui/window/host_backend.h"
#include "host/ui/window/host_display.h"
#include "host/ui/window/host_keyboard.h"
#include "platform/device/device_facts.h"
#include "platform/sd_errcode.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "ui/window/corvane_delegate.h"
#include "ui/view/corvane_view.h"
#include "ui/eui.h"
#include "ui/event/eui_thread.h"
#include "ui/event/event_router.h"
#include "ui/view/widget.h"
#include "ui/view/widget_view.h"
#include "ui/window/window.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "ui/views/xvfb_app.h"

// Its own namespace: the tests of a folder are compiled together.
namespace widget_view_xvfb_test {

namespace {

using namespace lumeo_test::xapp;

constexpr uint32 kRoot = 0xFF0000FFu;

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
class XDelegate : public lumeo_test::FrameworkDelegate {
 public:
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
    host_keyboard_take(keys_);  // text input runs while the keyboard stand-in shows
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

 protected:
  void tearDown() override {
    say("unInitApplication");
    host_view_destroy(keys_);
    destroy_window(green_);
    destroy_window(red_);
  }

 private:
  WIDGET *red_ = nullptr;
  WIDGET *green_ = nullptr;
  HOST_VIEW *keys_ = nullptr;
};

TEST(WidgetViewXvfb, ClickTypeScreenshotMinimiseRestoreAndClose) {
  const std::string missing = lumeo_test::xvfb_missing_tools();
  if (!missing.empty()) GTEST_SKIP() << "the X window run needs " << missing << ", which is not installed";
  lumeo_test::TempDir home;
  std::string home_path = home.path();
  const std::string headless = lumeo_test::run_in_child(headless_frame<XDelegate>, &home_path);
  ASSERT_EQ(size_t(640) * 960 * 4, headless.size()) << "headless run failed";

  lumeo_test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.start(1280, 1200)) << xvfb.why();
  int fd = -1;
  const pid_t pid = launch_in_window<XDelegate>(xvfb, home_path, &fd);
  ASSERT_GE(pid, 0);
  lumeo_test::LineReader app(fd);
  bool closed = false;
  // Whatever happens below, the application and its pipe go.
  struct Reap {
    pid_t pid;
    int fd;
    bool *closed;
    ~Reap() {
      if (!*closed) kill(pid, SIGKILL);
      lumeo_test::wait_child(pid, kWait);
      close(fd);
    }
  } reap{pid, fd, &closed};

  ASSERT_TRUE(app.wait_for("launched sdl", kWait)) << app.seen();
  const std::string id = xdotool(xvfb.display(), "search --sync --name '^Lumeo$'");
  ASSERT_FALSE(id.empty()) << "no window named Lumeo";
  const Window win = std::strtoul(id.c_str(), nullptr, 10);
  std::unique_ptr<Display, int (*)(Display *)> xd(XOpenDisplay(xvfb.display().c_str()), XCloseDisplay);
  Display *x = xd.get();
  ASSERT_NE(nullptr, x);

  // The window shows the headless frame once it has been presented; look again until it does.
  int w = 0, h = 0, diff = -1;
  for (int i = 0; i < 100 && diff != 0; ++i) {
    diff = differences(screenshot(x, win, &w, &h), headless);
    if (diff != 0) poll(nullptr, 0, 50);
  }
  EXPECT_EQ(0, diff) << "window " << w << "x" << h << " against the 640x960 headless frame";

  // A click inside the red window (points 40,100 at scale 2).
  xdotool(xvfb.display(), "mousemove --window " + id + " 80 200 click 1");
  EXPECT_TRUE(app.wait_for("click", kWait)) << app.seen();

  xdotool(xvfb.display(), "type --delay 20 'ab'");
  xdotool(xvfb.display(), "key BackSpace Return");
  EXPECT_TRUE(app.wait_for("key 3", kWait)) << app.seen();
  EXPECT_NE(std::string::npos, app.seen().find("text a\ntext b\nkey 1\nkey 3\n")) << app.seen();

  xdotool(xvfb.display(), "windowunmap --sync " + id);
  xdotool(xvfb.display(), "windowmap --sync " + id);
  EXPECT_TRUE(app.wait_for("resume", kWait)) << app.seen();
  EXPECT_NE(std::string::npos, app.seen().find("paused\nbackground\nforeground\nresume\n")) << app.seen();

  close_window(x, win);
  xd.reset();
  EXPECT_TRUE(app.drain(kWait)) << app.seen();
  EXPECT_NE(std::string::npos, app.seen().find("exitApplication\nunInitApplication\n")) << app.seen();
  closed = true;
  EXPECT_EQ(0, lumeo_test::wait_child(pid, kWait));
}

}  // namespace

}  // namespace widget_view_xvfb_test
