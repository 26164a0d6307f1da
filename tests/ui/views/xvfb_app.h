// What the X window runs share: the application's report line, its environment, xdotool, and
// reading the window back through Xlib to compare it with the headless frame.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/core/host_loop.h"
#include "host/ui/host_backend.h"
#include "host/ui/host_display.h"
#include "platform/sd_errcode.h"
#include "support/framework_delegate.h"
#include "support/process.h"
#include "support/xvfb.h"
#include "ui/corvane_delegate.h"

// Last (and this header last where it is included): Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumeo_test::xapp {

constexpr int kWait = 10000;  // ms; a bound on each wait, never a measure

inline int g_out = -1;  // where the application reports, one line per happening

inline void say(const std::string &line) {
  const std::string l = line + "\n";
  if (g_out >= 0 && write(g_out, l.data(), l.size()) < 0) g_out = -1;
}

inline void app_environment(const std::string &home) {
  setenv("LUMEO_HOME", home.c_str(), 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);  // no GL driver under Xvfb
  lumeo_test::set_phone_facts();
}

inline std::string xdotool(const std::string &display, const std::string &args) {
  std::string out;
  lumeo_test::run_command("DISPLAY=" + display + " timeout 10 xdotool " + args + " 2>/dev/null", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Pixels of the window as the X server holds them, 0x00RRGGBB; empty when it cannot be read.
inline std::vector<uint32> screenshot(Display *x, Window w, int *width, int *height) {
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
inline int differences(const std::vector<uint32> &shown, const std::string &frame) {
  if (shown.size() * 4 != frame.size()) return -1;
  int n = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    uint32 want;
    std::memcpy(&want, frame.data() + i * 4, 4);
    n += (want & 0xFFFFFFu) != shown[i] ? 1 : 0;
  }
  return n;
}

inline void close_window(Display *x, Window w) {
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

// The application launched headless: its frame as bytes (BGRA rows, no padding).
template <typename Delegate>
std::string headless_frame(void *home) {
  app_environment(*static_cast<std::string *>(home));
  if (host_loop_init() != SUCCESS || host_backend_start(HOST_BACKEND_HEADLESS) != SUCCESS) return "";
  auto *d = new Delegate();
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

// Forks the application into an SDL window on the server; its report lines come on *read_fd.
// -1 when it cannot be started.
template <typename Delegate>
pid_t launch_in_window(const lumeo_test::XvfbServer &xvfb, const std::string &home, int *read_fd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_out = fds[1];
    app_environment(home);
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("LUMEO_DISPLAY", "sdl", 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    _exit(corvane_application_main(new Delegate()));
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  *read_fd = fds[0];
  return pid;
}

}  // namespace lumeo_test::xapp
