// The view wrappers on host views: the native side of widget_view.h, kept apart from that header
// so the widget core that includes it stays below the native views.
#include "ui/view/widget_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/core/host_screen.h"
#include "host/ui/window/host_display.h"
#include "host/ui/window/host_transition.h"
#include "platform/sd_errcode.h"
#include "ui/base/eui_module.h"
#include "ui/window/corvane_delegate.h"
#include "ui/view/corvane_view.h"
#include "ui/view/native_widget_view.h"
#include "ui/window/view_controller.h"
#include "ui/view/widget.h"
#include "ui/window/window_manager.h"

namespace {

// Casts opaque handles to WidgetView and passes geometry, visibility, input state and stacking on
// to the host view behind each. Integer coordinates become floats on the way in and are truncated
// on the way out. This list holds the parentless top-level window views from creation to
// destruction, so that activating a window can raise them again. It does not own them, so a view
// must leave the list before it is destroyed.
std::vector<WidgetView *> g_top_level;

// The cast checks nothing, so the handle must be one that create_widget_view returned.
WidgetView *V(void *view) { return static_cast<WidgetView *>(view); }

// Tests the type code alone. Buttons carry the same code, so they pass as well.
bool _is_window(const WIDGET *w) { return w != nullptr && w->type == WIDGET_TYPE_WINDOW; }

}  // namespace

// The wrappers.

int32 init_top_level_win_queue(void) {
  g_top_level.clear();
  return 0;
}

// Forgets the pointers only; no view is destroyed here.
int32 uninit_top_level_win_queue(void) {
  g_top_level.clear();
  return 0;
}

void *create_widget_view(WIDGET *widget, void *parent_view, const SD_RECT *rect, int32 visible, int32 attributes) {
  WidgetView *parent = V(parent_view);
  WidgetView *wv = WidgetView::initWithFrame(parent != nullptr ? parent->hostView() : nullptr, rect, visible, widget,
                                             attributes);
  if (wv == nullptr) return nullptr;
  // All three conditions are needed: a window with a parent view is not listed even if it has the
  // top-level attribute.
  if (parent == nullptr && _is_window(widget) && (attributes & WIDGET_ATTR_TOPLEVEL)) g_top_level.push_back(wv);
  return wv;
}

int32 destroy_widget_view(void *view) {
  WidgetView *wv = V(view);
  if (wv == nullptr) return 0;
  // Must come before the destroy, or set_window_view_active would later raise a dead view.
  if (auto it = std::find(g_top_level.begin(), g_top_level.end(), wv); it != g_top_level.end()) g_top_level.erase(it);
  // The links to the widget are cut on both objects first, because the view may outlive this call
  // while the widget may not.
  wv->forgetWidget();
  host_view_set_widget(wv->hostView(), nullptr, 0);
  host_transition_cancel(wv->hostView());
  // Inside one of its own callbacks the view (and this object) live until the callback returns.
  host_view_destroy(wv->hostView());
  return 0;
}

int32 get_widget_view_size(void *view, SD_SIZE *size) {
  HOST_RECTF f{};
  // On failure the output is left untouched and the answer is still 0, so callers should preset
  // it. The position and rect getters do the same.
  if (view == nullptr || size == nullptr || host_view_frame_f(V(view)->hostView(), &f) != SUCCESS) return 0;
  *size = SD_SIZE{static_cast<int32>(f.width), static_cast<int32>(f.height)};
  return 0;
}

int32 set_widget_view_size(void *view, const SD_SIZE *size) {
  if (view == nullptr || size == nullptr) return 0;
  host_view_set_bounds_size(V(view)->hostView(), static_cast<float>(size->x), static_cast<float>(size->y));
  return 0;
}

int32 get_widget_view_pos(void *view, SD_POINT *point) {
  HOST_RECTF f{};
  if (view == nullptr || point == nullptr || host_view_frame_f(V(view)->hostView(), &f) != SUCCESS) return 0;
  *point = SD_POINT{static_cast<int32>(f.x), static_cast<int32>(f.y)};
  return 0;
}

int32 set_widget_view_pos(void *view, const SD_POINT *point) {
  HOST_RECTF f{};
  // The current frame is read first so that its width and height survive the move.
  if (view == nullptr || point == nullptr || host_view_frame_f(V(view)->hostView(), &f) != SUCCESS) return 0;
  f.x = static_cast<float>(point->x);
  f.y = static_cast<float>(point->y);
  host_view_set_frame_f(V(view)->hostView(), &f);
  return 0;
}

// The right and bottom edges are summed as floats and then truncated, so the width can differ from
// get_widget_view_size: x 1.5 and width 2.5 give left 1 and right 4, a width of 3, where the size
// getter says 2.
int32 get_widget_view_rect(void *view, SD_RECT *rect) {
  HOST_RECTF f{};
  if (view == nullptr || rect == nullptr || host_view_frame_f(V(view)->hostView(), &f) != SUCCESS) return 0;
  *rect = SD_RECT{static_cast<int32>(f.x), static_cast<int32>(f.y), static_cast<int32>(f.x + f.width),
                  static_cast<int32>(f.y + f.height)};
  return 0;
}

int32 set_widget_view_rect(void *view, const SD_RECT *rect) {
  if (view == nullptr || rect == nullptr) return 0;
  // Edges become origin and size: {10, 20, 110, 50} is sent as x 10, y 20, width 100, height 30.
  const HOST_RECTF f{static_cast<float>(rect->left), static_cast<float>(rect->top),
                     static_cast<float>(rect->right - rect->left), static_cast<float>(rect->bottom - rect->top)};
  host_view_set_frame_f(V(view)->hostView(), &f);
  return 0;
}

int32 set_widget_view_enable(void *view, int32 enable) {
  if (view != nullptr) host_view_set_user_interaction(V(view)->hostView(), enable ? TRUE : FALSE);
  return 0;
}

int32 get_widget_view_enable(void *view) {
  return view != nullptr && host_view_user_interaction(V(view)->hostView()) ? 1 : 0;
}

int32 set_widget_view_visible(void *view, int32 visible) {
  if (view != nullptr) host_view_set_hidden(V(view)->hostView(), visible ? FALSE : TRUE);
  return 0;
}

// A null view counts as not visible, just as get_widget_view_enable counts it as disabled.
int32 get_widget_view_visible(void *view) {
  return view != nullptr && !host_view_is_hidden(V(view)->hostView()) ? 1 : 0;
}

int32 set_widget_view_attribute(void *, int32) { return 0; }

int32 invalidate_widget_view(void *view, const SD_RECT *rect) {
  if (view == nullptr) return 0;
  // A null rect names no region, and on this path a refusal by the host is answered with 1.
  if (rect == nullptr) return host_view_set_needs_display(V(view)->hostView(), nullptr) == SUCCESS ? 0 : 1;
  const HOST_RECTF r{static_cast<float>(rect->left), static_cast<float>(rect->top),
                     static_cast<float>(rect->right - rect->left), static_cast<float>(rect->bottom - rect->top)};
  host_view_set_needs_display(V(view)->hostView(), &r);
  return 0;
}

int32 bring_window_view_to_front(void *view, void *delegate) {
  if (view == nullptr || delegate == nullptr) return 0;
  HOST_VIEW *root = widget_view_root(delegate);
  if (root != nullptr) host_view_bring_subview_to_front(root, V(view)->hostView());
  return 0;
}

int32 set_window_view_layered(void *view, int32 alpha) {
  // A view whose widget link has been cut has no window to test, so it is left alone.
  if (view == nullptr || !_is_window(V(view)->getWidgetPointer())) return 0;
  V(view)->setLayered(alpha);
  return 0;
}

int32 set_window_view_active(void *view, void *delegate) {
  if (view != nullptr && delegate != nullptr) bring_window_view_to_front(view, delegate);
  // Each raise goes above the one before, so the order of the calls sets the stacking. For view A
  // and top-level views T1 and T2, made in that order, the result from the bottom is A, T1, T2,
  // then the modal windows.
  for (WidgetView *t : g_top_level) bring_window_view_to_front(t, delegate);
  bring_modal_windows_to_front(eui_window_manager());
  return 0;
}

int32 animation_to_widget(void *view, void *target_view, int32 mode, float seconds) {
  // Written as a negated test so that NaN is turned away along with zero and negative times.
  if (view == nullptr || !(seconds > 0)) return 0;
  V(view)->animationToWidget(V(target_view), mode, seconds);
  return 0;
}

void *animation_to_postion(void *view, int32 mode, float seconds, int32 back) {
  if (view == nullptr || !(seconds > 0)) return nullptr;
  V(view)->animationViewToPostion(mode, seconds, back);
  // Null is returned even when the animation was started, so the result says nothing about
  // success.
  return nullptr;
}
