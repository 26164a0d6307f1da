// Reading and closing an application's X window from outside, for the tests that run it on a
// private Xvfb server: xdotool for the window's id, Xlib for its pixels and the close request.
// Header-only; a test that includes it links X11.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/pixels/bitmap.h"
#include "platform/sd_types.h"
#include "support/process.h"
#include "support/xvfb.h"

// Last: Xlib's macros (None, Bool, Status) would clash with headers included after it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumeo_test {

// The bound only ends a hung run: a "search --sync" on a busy machine may wait long for the window.
inline std::string xdotool(const std::string &display, const std::string &args) {
  std::string out;
  run_command("DISPLAY=" + display + " timeout 120 xdotool " + args + " 2>/dev/null", &out);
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

// Differences between the window and a frame's colours (BGRA rows; the frame is opaque).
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

// What a window manager sends when the user closes the window.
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

// The host display's frame as bytes: BGRA rows without padding.
inline std::string host_frame_bytes(const SD_BITMAP *f) {
  std::string bytes;
  for (int32 y = 0; y < f->height; ++y) bytes.append(reinterpret_cast<const char *>(f->pixels + y * f->pitch), f->width * 4u);
  return bytes;
}

// An application run as an SDL2 window on the server's display, in a child process started afresh
// from the test binary (a child role). The child writes one line per happening to its out_fd, which
// the test reads; whatever happens, the child and its pipe go with this object.
class XvfbAppRun {
 public:
  XvfbAppRun() = default;
  // First the headless role in a child of its own, which writes the application's 640x960 frame
  // (BGRA rows); then a private 1280x1200 server and the windowed role with DISPLAY,
  // LUMEO_DISPLAY=sdl and SDL_VIDEODRIVER=x11 set, whose exit status is the application's. Both
  // roles get arg. False, with why, when any of them does not start.
  bool start(const char *headless_role, const char *windowed_role, const std::string &arg, std::string *why) {
    frame_ = run_child_role(headless_role, arg);
    if (frame_.size() != kFrameBytes) {
      *why = "the headless run failed";
      return false;
    }
    return start_window(windowed_role, arg, why);
  }
  // The server and the windowed child alone, for a test that made its headless frames itself.
  bool start_window(const char *windowed_role, const std::string &arg, std::string *why) {
    if (!xvfb_.start(1280, 1200)) {
      *why = xvfb_.why();
      return false;
    }
    pid_ = spawn_child_role(windowed_role, arg,
                            {"DISPLAY=" + xvfb_.display(), "LUMEO_DISPLAY=sdl", "SDL_VIDEODRIVER=x11"}, &fd_);
    if (pid_ < 0) {
      *why = "no child process";
      return false;
    }
    lines_ = std::make_unique<LineReader>(fd_);
    return true;
  }
  ~XvfbAppRun() {
    if (x_ != nullptr) XCloseDisplay(x_);
    if (pid_ > 0 && !finished_) kill(pid_, SIGKILL);
    if (pid_ > 0 && !finished_) wait_child(pid_, kWaitMs);
    if (fd_ >= 0) close(fd_);
  }
  XvfbAppRun(const XvfbAppRun &) = delete;
  XvfbAppRun &operator=(const XvfbAppRun &) = delete;

  const std::string &display_name() const { return xvfb_.display(); }
  LineReader &lines() { return *lines_; }
  // The window's id as xdotool names it ("" when there is none) and the X connection to it.
  std::string find_window(const std::string &name = "^Lumeo$") {
    id_ = xdotool(xvfb_.display(), "search --sync --name '" + name + "'");
    if (!id_.empty() && x_ == nullptr) x_ = XOpenDisplay(xvfb_.display().c_str());
    return x_ != nullptr ? id_ : "";
  }
  Window window() const { return std::strtoul(id_.c_str(), nullptr, 10); }
  Display *display() const { return x_; }
  // Looks until the window shows the headless frame (it must have been presented first); the
  // differences left.
  int wait_for_headless_frame(int *width, int *height) { return wait_for_frame(frame_, width, height); }
  // Looks until the window shows the frame (BGRA rows), for at most kWaitMs; the differences left.
  int wait_for_frame(const std::string &frame, int *width, int *height) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    int diff = differences(screenshot(x_, window(), width, height), frame);
    while (diff != 0 && std::chrono::steady_clock::now() < end) {
      poll(nullptr, 0, 50);
      diff = differences(screenshot(x_, window(), width, height), frame);
    }
    return diff;
  }
  // Moves the pointer to the point (window pixels) and clicks the left button.
  void click(int x, int y) {
    xdotool(xvfb_.display(), "mousemove --window " + id_ + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }
  // Closes the window and reads the child's lines to their end; the child's exit status.
  int close_and_wait(bool *drained) {
    close_window(x_, window());
    XCloseDisplay(x_);
    x_ = nullptr;
    *drained = lines_->drain(kWaitMs);
    finished_ = true;
    return wait_child(pid_, kWaitMs);
  }

 private:
  // A bound on each wait that only ends a hung run, never a measure: on a busy machine the
  // child draws its first frame late.
  static constexpr int kWaitMs = 120000;
  static constexpr size_t kFrameBytes = size_t(640) * 960 * 4;
  XvfbServer xvfb_;
  std::string frame_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::unique_ptr<LineReader> lines_;
  std::string id_;
  Display *x_ = nullptr;
  bool finished_ = false;
};

}  // namespace lumeo_test
