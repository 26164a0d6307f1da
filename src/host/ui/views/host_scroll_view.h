// The scrolling kind of host view: its subviews are shown shifted by the content offset and
// clipped to its bounds, and hit tests follow the shift. The content size and the bounce and
// indicator flags are kept for the scrolling motion.
#pragma once

#include "host/ui/views/host_view.h"

// Makes an existing view a scroll view (offset 0, content size 0 x 0, indicators on).
int32 host_scroll_view_enable(HOST_VIEW *view);
BOOL host_view_is_scroll_view(const HOST_VIEW *view);
int32 host_scroll_view_set_content_size(HOST_VIEW *view, float width, float height);
int32 host_scroll_view_content_size(const HOST_VIEW *view, float *width, float *height);
// Any offset is taken as it stands, as a scroll view set from code takes it. A set stops any
// motion without an end call; did-scroll follows when the offset changed.
int32 host_scroll_view_set_content_offset(HOST_VIEW *view, float x, float y);
// Animated: 0.3 s ease-out on the 60 Hz tick, did-scroll each tick, then did-end-scrolling-
// animation; it replaces a running motion. To the offset already shown: nothing.
int32 host_scroll_view_set_content_offset_animated(HOST_VIEW *view, float x, float y, BOOL animated);
int32 host_scroll_view_content_offset(const HOST_VIEW *view, float *x, float *y);
int32 host_scroll_view_set_bounces(HOST_VIEW *view, BOOL on);
int32 host_scroll_view_set_always_bounce_vertical(HOST_VIEW *view, BOOL on);
int32 host_scroll_view_set_indicators(HOST_VIEW *view, BOOL on);
BOOL host_scroll_view_bounces(const HOST_VIEW *view);
BOOL host_scroll_view_always_bounce_vertical(const HOST_VIEW *view);
BOOL host_scroll_view_indicators(const HOST_VIEW *view);

// The one delegate of a scroll view; any slot may be NULL. The view is held during each call and
// a view destroyed in one hears nothing more.
typedef struct tagHOST_SCROLL_DELEGATE {
  void (*did_scroll)(HOST_VIEW *view, void *user);
  void (*will_begin_dragging)(HOST_VIEW *view, void *user);
  void (*did_end_dragging)(HOST_VIEW *view, void *user, BOOL will_decelerate);
  void (*will_begin_decelerating)(HOST_VIEW *view, void *user);
  void (*did_end_decelerating)(HOST_VIEW *view, void *user);
  void (*did_end_scrolling_animation)(HOST_VIEW *view, void *user);
  void (*did_scroll_to_top)(HOST_VIEW *view, void *user);
} HOST_SCROLL_DELEGATE;

// NULL clears it.
int32 host_scroll_view_set_delegate(HOST_VIEW *view, const HOST_SCROLL_DELEGATE *delegate, void *user);

enum : int32 {
  HOST_SCROLL_IDLE = 0,
  HOST_SCROLL_DRAGGING = 1,
  HOST_SCROLL_DECELERATING = 2,
  HOST_SCROLL_ANIMATING = 3,
};
int32 host_scroll_view_state(const HOST_VIEW *view);

// What the touch delivery asks. A view can move horizontally when its content is wider than its
// bounds, vertically when taller or when it always bounces vertically.
BOOL host_scroll_view_can_move(const HOST_VIEW *view, BOOL *horizontal, BOOL *vertical);
// The pan of a touch that the view took: the finger's root point at each step, times from the
// platform clock. end gives the release (cancelled: no fling).
int32 host_scroll_view_pan_begin(HOST_VIEW *view, float x, float y);
int32 host_scroll_view_pan_move(HOST_VIEW *view, float x, float y);
int32 host_scroll_view_pan_end(HOST_VIEW *view, float x, float y, BOOL cancelled);
// A finger put down on a decelerating view stops it; TRUE when it was decelerating. A finger
// lifted after that without a drag ends the deceleration (did-end-decelerating).
BOOL host_scroll_view_catch(HOST_VIEW *view);
int32 host_scroll_view_release_caught(HOST_VIEW *view);
// The status-bar tap: the front-most visible scroll view under root scrolls to y 0, animated,
// then hears did-scroll-to-top. INVALID_ARGUMENT when there is none.
int32 host_scroll_view_scroll_front_to_top(HOST_VIEW *root);
