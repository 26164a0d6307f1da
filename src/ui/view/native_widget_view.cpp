// The native widget views over host views: the root view, WidgetView and what every native
// widget view shares. Kept apart from the plain wrappers, which test builds may replace.
#include "ui/view/native_widget_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/core/host_screen.h"
#include "host/ui/window/host_display.h"
#include "host/ui/window/host_transition.h"
#include "platform/sd_errcode.h"
#include "ui/base/eui_module.h"
#include "ui/window/corvane_delegate.h"
#include "ui/view/corvane_view.h"
#include "ui/window/view_controller.h"
#include "ui/view/widget.h"
#include "ui/window/window_manager.h"

namespace {

// Backs a widget with a host view, paints the view's store from the widget's canvas and feeds its
// touches to the framework. initWithFrame has _attach create the host view and register the
// WidgetView as its owner. From then on the host's callbacks come back through the static
// functions with that owner pointer, and the drawing and touch work is done in IOSWidgetCommon.
// The object's life ends in the release callback, not in uninit. Turning the interface is separate
// work on the root view and the window.
HOST_VIEW *_module_root() { return widget_view_root(_module != nullptr ? get_module_custom_data(_module) : nullptr); }

}  // namespace


// The cast checks nothing, so the pointer must really be a CorvaneDelegate. A missing delegate or
// context view gives NULL.
HOST_VIEW *widget_view_root(void *delegate) {
  if (delegate == nullptr) return nullptr;
  CorvaneView *context = static_cast<CorvaneDelegate *>(delegate)->context();
  return context != nullptr ? context->hostView() : nullptr;
}

// Orientations run from 1 to 4. The device orientation is set before the controller is asked, so
// it stays set even when the turn is refused with 1.
int32 widget_view_set_device_orientation(int32 orientation) {
  if (orientation < 1 || orientation > 4) return 1;
  host_set_device_orientation(orientation);
  CorvaneDelegate *app = corvane_app_delegate();
  if (app == nullptr || app->controller() == nullptr) return 1;
  if (!app->controller()->shouldAutorotateToInterfaceOrientation(orientation)) return 1;
  host_display_set_interface_orientation(orientation);
  float w = 0, h = 0;
  host_display_content_size(&w, &h);
  // The turned root view takes the application frame, below the status bar while it shows, and
  // keeps it when the bar hides: the player's layout reaches the screen's top from there (its
  // video window starts one bar's height above the root view).
  if (HOST_VIEW *root = widget_view_root(app); root != nullptr) {
    HOST_FRAME a{};
    host_display_application_frame(&a);
    const HOST_RECTF f{static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.width),
                       static_cast<float>(a.height)};
    host_view_set_frame_f(root, &f);
  }
  // Unlike the root view, the window starts at the origin and takes the whole content size.
  if (HOST_VIEW *window = app->window(); window != nullptr) {
    const HOST_RECTF f{0, 0, w, h};
    host_view_set_frame_f(window, &f);
  }
  return 0;
}

// WidgetView.

WidgetView *WidgetView::initWithFrame(HOST_VIEW *parent, const SD_RECT *rect, int32 visible, WIDGET *widget,
                                      int32 attributes) {
  static const HOST_VIEW_CALLBACKS callbacks{_draw, nullptr, _touches, _released};
  auto *wv = new WidgetView();
  // _attach fails only before the host view knows its owner, so the release callback cannot delete
  // this object a second time.
  if (!wv->_attach(parent, rect, visible, widget, attributes, &callbacks)) {
    delete wv;
    return nullptr;
  }
  return wv;
}

// A null rect leaves a zero frame. Owner, widget and flags are all set before the view joins its
// parent.
bool WidgetView::_attach(HOST_VIEW *parent, const SD_RECT *rect, int32 visible, WIDGET *widget, int32 attributes,
                         const HOST_VIEW_CALLBACKS *callbacks) {
  HOST_RECTF frame{};
  if (rect != nullptr) {
    frame = HOST_RECTF{static_cast<float>(rect->left), static_cast<float>(rect->top),
                       static_cast<float>(rect->right - rect->left), static_cast<float>(rect->bottom - rect->top)};
  }
  HOST_VIEW *view = nullptr;
  if (host_view_create_f(&frame, &view) != SUCCESS) return false;
  view_ = view;
  iWidget_ = widget;
  iAttr_ = attributes;
  host_view_set_owner(view, this, callbacks);
  host_view_set_widget(view, widget, attributes);
  host_view_set_hidden(view, visible ? FALSE : TRUE);
  host_view_set_multiple_touch(view, TRUE);
  host_view_set_opaque(view, FALSE);
  host_view_set_needs_display(view, nullptr);
  // Without a parent the view goes under the module's root. With no root either, it stays
  // unattached and the call still succeeds.
  HOST_VIEW *to = parent != nullptr ? parent : _module_root();
  if (to != nullptr) host_view_add_subview(to, view);
  return true;
}

// Takes the view out of its parent and no more; _released deletes the object, so do not use the
// handle after this.
void WidgetView::uninit() { host_view_remove_from_superview(view_); }

void WidgetView::setLayered(int32 alpha) {
  layered_ = 1;
  host_view_set_opaque(view_, FALSE);
  // Alpha is clamped and scaled to 0..1: 300 becomes 255 and so 1.0, 51 becomes 0.2.
  host_view_set_alpha(view_, static_cast<float>(std::clamp(alpha, 0, 255)) / 255.0f);
}

int32 WidgetView::animationToWidget(WidgetView *target, int32 mode, float seconds) {
  if (mode < 1 || mode > 8) return 0;
  // The transition runs on the target's view, or on the module root without a target, not on this
  // object's own view.
  HOST_VIEW *t = target != nullptr ? target->view_ : _module_root();
  if (t == nullptr) return 0;
  return host_transition_start(t, mode, static_cast<int32>(seconds * 1000.0f), FALSE);
}

int32 WidgetView::animationViewToPostion(int32 mode, float seconds, int32 back) {
  // Mode 9 is accepted here but not by animationToWidget. Seconds become whole milliseconds, so
  // 0.5 is passed as 500.
  if (mode < 1 || mode > 9) return 0;
  // Only the layer pushes (5-8) reveal the view away under the back flag.
  const BOOL fade_out = (back && mode >= 5 && mode <= 8) ? TRUE : FALSE;
  return host_transition_start(view_, mode, static_cast<int32>(seconds * 1000.0f), fade_out);
}

void WidgetView::_draw(HOST_VIEW *view, void *owner, const HOST_RECTF *dirty) {
  auto *wv = static_cast<WidgetView *>(owner);
  // After forgetWidget the widget is null, and drawInContext returns before it touches the store.
  IOSWidgetCommon::drawInContext(host_view_backing_store(view), host_screen_scale(), dirty, wv->iWidget_,
                                 wv->layered_);
}

void WidgetView::_touches(HOST_VIEW *view, void *owner, int32 phase, const HOST_TOUCH_EVENT *event) {
  auto *wv = static_cast<WidgetView *>(owner);
  // The touch state lives in the view object, so it carries over from one phase of a touch to the
  // next.
  IOSWidgetCommon::touches(view, phase, event, wv->iWidget_, &wv->touch_);
}

void WidgetView::_released(void *owner) { delete static_cast<WidgetView *>(owner); }

// IOSWidgetCommon.

int32 IOSWidgetCommon::drawInContext(SD_BITMAP *store, int32 screen_scale, const HOST_RECTF *clip, WIDGET *widget,
                                     int32, void (*overlay)(WIDGET *, void *), void *overlay_arg) {
  if (store == nullptr || store->pixels == nullptr || clip == nullptr || widget == nullptr) return 1;
  SD_RECT r{static_cast<int32>(clip->x), static_cast<int32>(clip->y), static_cast<int32>(clip->x + clip->width),
            static_cast<int32>(clip->y + clip->height)};
  // Rendering may swap widget->canvas for a larger one, so the bitmap must be fetched after this
  // call.
  if (render_widget(widget, &r) != 0) return 1;
  // Must follow the render, which clears the bitmap, and come before the copy.
  if (overlay != nullptr) overlay(widget, overlay_arg);
  const int32 result =
      copyCanvasToStore(store, screen_scale, get_canvas_bitmap(widget->canvas), &r, get_display_x_scale(), get_display_y_scale());
  // The larger canvas serves a single draw. It goes after the copy, which still reads its pixels.
  if (is_widget_use_extend_canvas(widget)) widget_unuse_extend_canvas(widget);
  return result;
}

int32 IOSWidgetCommon::copyCanvasToStore(SD_BITMAP *store, int32 screen_scale, const SD_BITMAP *canvas,
                                         const SD_RECT *rect, int32 display_x_scale, int32 display_y_scale) {
  // The copies below move four bytes a pixel, hence the demand for a 32-bit canvas.
  if (store == nullptr || store->pixels == nullptr || rect == nullptr || canvas == nullptr || canvas->pixels == nullptr ||
      get_bitmap_depth(canvas) != 32) {
    return 1;
  }
  const SD_RECT &r = *rect;
  const int32 sx = std::max(1, display_x_scale), sy = std::max(1, display_y_scale);
  const int32 ss = std::max(1, screen_scale);
  // Canvas pixels of R, cut to the bitmap and to what the store can take at its own scale.
  const int32 l = std::max(0, r.left * sx), t = std::max(0, r.top * sy);
  // The store's width is turned into canvas pixels: a 640-pixel store at screen scale 2 takes 640
  // * 1 / 2 = 320 pixels of a scale 1 canvas.
  const int32 rr = std::min({r.right * sx, canvas->width, store->width * sx / ss});
  const int32 b = std::min({r.bottom * sy, canvas->height, store->height * sy / ss});
  if (sx == ss && sy == ss) {
    // Rows step by each bitmap's own pitch, as the two may differ. When the cut is empty, the max
    // with 0 stops a negative width from turning into a huge size.
    for (int32 y = t; y < b; ++y) {
      std::memcpy(store->pixels + static_cast<size_t>(y) * static_cast<size_t>(store->pitch) + static_cast<size_t>(l) * 4,
                  canvas->pixels + static_cast<size_t>(y) * static_cast<size_t>(canvas->pitch) + static_cast<size_t>(l) * 4,
                  static_cast<size_t>(std::max(0, rr - l)) * 4);
    }
    return 0;
  }
  // Display and screen scales differ: each store pixel takes its nearest canvas pixel.
  const int32 dl = l * ss / sx, dt = t * ss / sy;
  const int32 dr = std::min(store->width, rr * ss / sx), db = std::min(store->height, b * ss / sy);
  for (int32 y = dt; y < db; ++y) {
    const int32 cy = std::min(b - 1, y * sy / ss);
    for (int32 x = dl; x < dr; ++x) {
      // Store column 21 reads canvas column 21 * 1 / 2 = 10. The min keeps the read inside the cut
      // area.
      const int32 cx = std::min(rr - 1, x * sx / ss);
      std::memcpy(store->pixels + static_cast<size_t>(y) * static_cast<size_t>(store->pitch) + static_cast<size_t>(x) * 4,
                  canvas->pixels + static_cast<size_t>(cy) * static_cast<size_t>(canvas->pitch) + static_cast<size_t>(cx) * 4,
                  4);
    }
  }
  return 0;
}

int32 IOSWidgetCommon::touches(HOST_VIEW *view, int32 phase, const HOST_TOUCH_EVENT *event, WIDGET *widget,
                               EUI_TOUCH_STATE *state) {
  if (view == nullptr || event == nullptr || event->changed_count <= 0 || state == nullptr) return 1;
  if (phase == HOST_TOUCH_BEGAN && widget != nullptr) {
    // A touch that begins with two or more fingers zeroes the animation value; a single finger
    // leaves it alone.
    for (int32 i = 1; i < event->changed_count; ++i) set_widget_animation_value(widget, 0);
  }
  // The first changed touch alone gives the position; the others count only through changed_count.
  const HOST_TOUCH &touch = event->changed[0];
  float x = 0, y = 0;
  host_touch_location(&touch, view, &x, &y);
  // A phase other than began, moved or ended is treated as cancelled.
  const int32 eui_phase = phase == HOST_TOUCH_BEGAN   ? EUI_TOUCH_BEGAN
                          : phase == HOST_TOUCH_MOVED ? EUI_TOUCH_MOVED
                          : phase == HOST_TOUCH_ENDED ? EUI_TOUCH_ENDED
                                                      : EUI_TOUCH_CANCELLED;
  return eui_touch_process(widget, state, eui_phase, x, y, touch.tap_count, event->changed_count);
}

