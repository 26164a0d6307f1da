// Video windows over the video view. Kept apart from the window module so that binaries with
// stand-in views link windows without the video view.
#include "ui/video/video_window.h"

#include "ui/video/video_view.h"
#include "ui/view/widget_view.h"

#include <cmath>

namespace {
// Gives the calls below their view as an untyped pointer, so the window must be one made by
// create_video_window. A window without a view yields null, which the plain video calls answer
// with 0.
void *_view(WIDGET *window) { return window != nullptr ? window->view : nullptr; }

// x 200, truncated toward zero; out-of-range and NaN settings are clamped rather than left to an
// undefined conversion.
int32 _percent(float v) {
  // Widened to double before scaling: 0.29f is slightly below 0.29, so the product is 57.999998
  // and truncates to 57, where a float product would round to 58.
  const double p = static_cast<double>(v) * 200.0;
  // NaN fails both range comparisons below and would reach the cast, so it is caught first.
  if (std::isnan(p)) return 0;
  if (p >= 2147483647.0) return 2147483647;
  // Written as a subtraction because 2147483648 does not fit a 32-bit int literal.
  if (p <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32>(p);
}
}  // namespace

WIDGET *create_video_window(int32 id, const SD_RECT *rect, const SD_RECT *video_rect, const SD_RECT *source_rect,
                            int32 visible, int32 attributes, int32 own_buffer) {
  // The no-view flag goes to the constructor alone; the view is made next, from the caller's
  // unchanged attributes.
  WIDGET *w = _window_construct(id, rect, visible, attributes | WIDGET_ATTR_NO_VIEW);
  if (w == nullptr) return nullptr;
  w->view = create_video_widget_view(w, nullptr, rect, visible, attributes);
  // Without a view the window is marked closed, then destroyed, and the caller gets null with
  // nothing left to release.
  if (w->view == nullptr) {
    eui_as_window(w)->closed = 1;
    destroy_widget(w);
    return nullptr;
  }
  if (attributes & WIDGET_ATTR_TOPLEVEL) set_window_zorder(w, WIDGET_ZORDER_TOPLEVEL);
  WINDOW *win = eui_as_window(w);
  win->can_activate = 1;
  // Kept because set_window_video_rect takes no such argument and passes this value on again.
  win->own_buffer = own_buffer;
  if (video_rect != nullptr) win->video_rect = *video_rect;
  // Runs even when video_rect is null, in which case the window's own copy stays as constructed.
  // The result is ignored, so a refused rectangle does not fail creation.
  set_video_rect(w->view, video_rect, source_rect, own_buffer);
  return _window_complete(w, visible);
}

int32 set_window_video_rect(WIDGET *window, const SD_RECT *video_rect, const SD_RECT *source_rect) {
  WINDOW *win = eui_as_window(window);
  if (win == nullptr) return 0;
  return set_video_rect(_view(window), video_rect, source_rect, win->own_buffer);
}

int32 set_window_video_shape(WIDGET *window, int32 sar_num, int32 sar_den, int32 turn) {
  return window != nullptr ? set_video_shape(_view(window), sar_num, sar_den, turn) : 0;
}

int32 window_video_render(WIDGET *window, const char *buffer, int32 length, int32 y_pitch, int32 u_pitch,
                          int32 v_pitch) {
  return window != nullptr ? render_video(_view(window), buffer, length, y_pitch, u_pitch, v_pitch) : 0;
}

// No length accompanies the planes, so the caller must make sure each one covers its pitch times
// its rows.
int32 window_video_render_planes(WIDGET *window, const char *const planes[3], int32 y_pitch, int32 u_pitch,
                                 int32 v_pitch) {
  return window != nullptr ? render_video_planes(_view(window), planes, y_pitch, u_pitch, v_pitch) : 0;
}

int32 window_video_render_subtitle_pic(WIDGET *window, const char *picture) {
  return window != nullptr ? render_subtitle_pic(_view(window), picture) : 0;
}

int32 set_window_video_size_mode(WIDGET *window, int32 mode) {
  return window != nullptr ? set_video_size_mode(_view(window), mode) : 0;
}

// 0 also answers a null window, so it does not prove that a mode was read.
int32 get_window_video_size_mode(WIDGET *window) { return window != nullptr ? get_video_size_mode(_view(window)) : 0; }

int32 refresh_window_video(WIDGET *window) { return window != nullptr ? refresh_video(_view(window)) : 0; }

int32 set_window_video_ps(WIDGET *window, float brightness, float contrast, float saturation) {
  if (window == nullptr) return 0;
  // Each setting is scaled separately: 0.5 arrives as 100, 1.0 as 200.
  return set_video_ps(_view(window), _percent(brightness), _percent(contrast), _percent(saturation));
}

int32 create_window_video_subtitle(WIDGET *window, int32 kind) {
  return window != nullptr ? create_video_subtitle(_view(window), kind) : 0;
}

int32 set_window_video_subtitle_attribute(WIDGET *window, const SD_RECT *rect, int32 effect, uint32 size,
                                          uint32 color) {
  return window != nullptr ? set_video_subtitle_attribute(_view(window), rect, effect, size, color) : 0;
}

int32 render_window_video_subtitle_text(WIDGET *window, const char *text, const SD_RECT *location) {
  return window != nullptr ? render_video_subtitle_text(_view(window), text, location) : 0;
}
