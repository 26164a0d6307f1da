// What the X window runs of the framework tests share: the application's report line, its
// environment, and its headless and windowed launches.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/core/host_loop.h"
#include "host/ui/window/host_backend.h"
#include "host/ui/window/host_display.h"
#include "platform/sd_errcode.h"
#include "support/framework_delegate.h"
#include "support/process.h"
#include "support/xvfb.h"
#include "ui/window/corvane_delegate.h"

// Last (and this header last where it is included): it brings Xlib, whose macros (None, Bool,
// Status) would clash with the headers above.
#include "support/xvfb_window.h"

namespace lumeo_test::xapp {

using lumeo_test::close_window;
using lumeo_test::differences;
using lumeo_test::screenshot;
using lumeo_test::xdotool;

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

// The application launched headless: its frame as bytes (BGRA rows, no padding).
template <typename Delegate>
std::string headless_frame(void *home) {
  app_environment(*static_cast<std::string *>(home));
  if (host_loop_init() != SUCCESS || host_backend_start(HOST_BACKEND_HEADLESS) != SUCCESS) return "";
  auto *d = new Delegate();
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
