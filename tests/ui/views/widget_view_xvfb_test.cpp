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
#include "host/ui/host_keyboard.h"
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
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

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
  const SD_BITMAP *f = host_display_frame();
  std::string bytes;
  for (int32 y = 0; y < f->height; ++y) bytes.append(reinterpret_cast<const char *>(f->pixels + y * f->pitch), f->width * 4u);
  d->dealloc();
  host_backend_stop();
  host_display_uninit();
  host_loop_uninit();
  return bytes;
}

std::string xdotool(const std::string &display, const std::string &args) {
  std::string out;
  lumeo_test::run_command("DISPLAY=" + display + " timeout 10 xdotool " + args + " 2>/dev/null", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Pixels of the window as the X server holds them, 0x00RRGGBB; empty when it cannot be read.
std::vector<uint32> screenshot(Display *x, Window w, int *width, int *height) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(x, w, &a) == 0 || a.map_state != IsViewable) return {};
  XImage *img = XGetImage(x, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (img == nullptr) return {};
  std::vector<uint32> px(static_cast<size_t>(a.width) * static_cast<size_t>(a.height));
  for (int y = 0; y < a.height; ++y) {
    for (int x1 = 0; x1 < a.width; ++x1) px[static_cast<size_t>(y) * a.width + x1] = static_cast<uint32>(XGetPixel(img, x1, y)) & 0xFFFFFFu;
  }
  XDestroyImage(img);
  *width = a.width;
  *height = a.height;
  return px;
}

// Differences between the window and the frame's colours (the frame is opaque).
int differences(const std::vector<uint32> &shown, const std::string &frame) {
  if (shown.size() * 4 != frame.size()) return -1;
  int n = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    uint32 want;
    std::memcpy(&want, frame.data() + i * 4, 4);
    n += (want & 0xFFFFFFu) != shown[i] ? 1 : 0;
  }
  return n;
}

void close_window(Display *x, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, w, False, NoEventMask, &e);
  XFlush(x);
}

TEST(WidgetViewXvfb, ClickTypeScreenshotMinimiseRestoreAndClose) {
  const std::string missing = lumeo_test::xvfb_missing_tools();
  if (!missing.empty()) GTEST_SKIP() << "the X window run needs " << missing << ", which is not installed";
  lumeo_test::TempDir home;
  std::string home_path = home.path();
  const std::string headless = lumeo_test::run_in_child(headless_frame, &home_path);
  ASSERT_EQ(size_t(640) * 960 * 4, headless.size()) << "headless run failed";

  lumeo_test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.start(1280, 1200)) << xvfb.why();
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    g_out = fds[1];
    app_environment(home_path);
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("LUMEO_DISPLAY", "sdl", 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    _exit(corvane_application_main(new XDelegate()));
  }
  close(fds[1]);
  lumeo_test::LineReader app(fds[0]);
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
  } reap{pid, fds[0], &closed};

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
