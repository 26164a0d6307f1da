// Fits the phone screen into a window the user sized, keeping its shape and centring it, and maps
// a window pixel back to a content point.
#include "host/ui/window/host_window_fit.h"

#include <algorithm>
#include <cstdint>

#include "platform/sd_errcode.h"

int32 host_window_fit(int32 window_w, int32 window_h, int32 frame_w, int32 frame_h, HOST_FRAME *out) {
  if (out == nullptr || window_w <= 0 || window_h <= 0 || frame_w <= 0 || frame_h <= 0) return INVALID_ARGUMENT;
  // Compared as cross products, so that a window of the frame's exact shape gets no bar at all.
  int32 w = window_w, h = window_h;
  if (static_cast<int64_t>(window_w) * frame_h > static_cast<int64_t>(window_h) * frame_w) {
    w = static_cast<int32>(static_cast<int64_t>(window_h) * frame_w / frame_h);
  } else {
    h = static_cast<int32>(static_cast<int64_t>(window_w) * frame_h / frame_w);
  }
  w = std::max(1, w);
  h = std::max(1, h);
  *out = HOST_FRAME{(window_w - w) / 2, (window_h - h) / 2, w, h};
  return SUCCESS;
}

int32 host_window_fit_to_content(const HOST_FRAME *fit, float content_w, float content_h, int32 wx, int32 wy,
                                 float *cx, float *cy) {
  if (fit == nullptr || cx == nullptr || cy == nullptr || fit->width <= 0 || fit->height <= 0) {
    return INVALID_ARGUMENT;
  }
  const float x = static_cast<float>(wx - fit->x) * content_w / static_cast<float>(fit->width);
  const float y = static_cast<float>(wy - fit->y) * content_h / static_cast<float>(fit->height);
  *cx = std::clamp(x, 0.0f, content_w);
  *cy = std::clamp(y, 0.0f, content_h);
  return SUCCESS;
}
