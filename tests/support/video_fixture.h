// The framework launched on the host (headless, 320x480 points at scale 2, blue root) with the
// renderer on the host's EGL contexts, a recording control-bar hook and frame makers.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <vector>

#include "graphics/output/es2_host_context.h"
#include "host/core/host_screen.h"
#include "host/core/host_screens.h"
#include "host/core/host_settings.h"
#include "host/ui/window/host_display.h"
#include "player/base/oxa_base.h"
#include "platform/sd_errcode.h"
#include "support/temp_dir.h"
#include "support/ui_host.h"
#include "ui/view/corvane_view.h"
#include "ui/delegate/delegate_support.h"
#include "ui/video/video_view.h"
#include "ui/video/video_window.h"

namespace lumeo_test {

inline std::vector<int32> &control_calls() {
  static std::vector<int32> calls;
  return calls;
}

inline void record_control(int32 mode) { control_calls().push_back(mode); }

constexpr uint32 kVideoRoot = kUiRoot;

class VideoHost : public UiHost {
 public:
  // The host loop's clock is the platform's: a test running the real download engine keeps it real.
  explicit VideoHost(bool virtual_time = true) : UiHost(2, virtual_time) {
    es2_use_host_context();
    control_calls().clear();
    video_view_set_control_hook(record_control);
    oxa_set_video_frame_type(8);
  }
  ~VideoHost() {
    if (host_screens_count() > 1) host_screen_disconnect_external();
    video_view_set_control_hook(nullptr);
    oxa_set_video_frame_type(0);
  }
};

inline VideoView *video_view_of(WIDGET *window) {
  return static_cast<VideoView *>(static_cast<WidgetView *>(window->view));
}

// An RGBA frame of one colour (bytes R, G, B, A).
inline std::vector<char> solid_rgba(int32 w, int32 h, uint8 r, uint8 g, uint8 b) {
  std::vector<char> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = static_cast<char>(r);
    px[i + 1] = static_cast<char>(g);
    px[i + 2] = static_cast<char>(b);
    px[i + 3] = static_cast<char>(0xFF);
  }
  return px;
}

// Channels of a 0xAARRGGBB word.
inline int red(uint32 p) { return static_cast<int>((p >> 16) & 0xFF); }
inline int green(uint32 p) { return static_cast<int>((p >> 8) & 0xFF); }
inline int blue(uint32 p) { return static_cast<int>(p & 0xFF); }

}  // namespace lumeo_test
