// Host views: a frame in float points, bounds and centre, subviews back to front, a background
// colour or a tiled picture, a backing store drawn through a callback, and the touch callback.
// A window is a view that can be made key and visible; the key window is what the screen shows.
// Main thread only.
#pragma once

#include "graphics/pixels/bitmap.h"
#include "host/core/host_screen.h"
#include "host/ui/views/host_view_records.h"
#include "platform/sd_types.h"

int32 host_view_create(const HOST_FRAME *frame, HOST_VIEW **out);
int32 host_view_create_f(const HOST_RECTF *frame, HOST_VIEW **out);
// Leaves its superview; its subviews are detached, not destroyed. Inside one of the view's own
// callbacks the memory stays until the callback returns.
int32 host_view_destroy(HOST_VIEW *view);
int32 host_view_retain(HOST_VIEW *view);
int32 host_view_release(HOST_VIEW *view);

// Tree. add_subview puts the child on top, taking it out of its old parent.
int32 host_view_add_subview(HOST_VIEW *parent, HOST_VIEW *child);
int32 host_view_insert_subview_at(HOST_VIEW *parent, HOST_VIEW *child, int32 index);
int32 host_view_bring_subview_to_front(HOST_VIEW *parent, HOST_VIEW *child);
int32 host_view_remove_from_superview(HOST_VIEW *view);
HOST_VIEW *host_view_superview(const HOST_VIEW *view);
int32 host_view_subview_count(const HOST_VIEW *view);
// 0 is the back-most.
HOST_VIEW *host_view_subview_at(const HOST_VIEW *view, int32 index);
int32 host_view_index_in_superview(const HOST_VIEW *view);

// Geometry. The int forms truncate.
int32 host_view_frame(const HOST_VIEW *view, HOST_FRAME *out);
int32 host_view_set_frame(HOST_VIEW *view, const HOST_FRAME *frame);
int32 host_view_frame_f(const HOST_VIEW *view, HOST_RECTF *out);
int32 host_view_set_frame_f(HOST_VIEW *view, const HOST_RECTF *frame);
// Changing the bounds size keeps the centre.
int32 host_view_set_bounds_size(HOST_VIEW *view, float width, float height);
int32 host_view_center(const HOST_VIEW *view, float *x, float *y);
int32 host_view_set_center(HOST_VIEW *view, float x, float y);
// The view's top-left in the key window's (or its root's) points.
int32 host_view_origin_in_root(const HOST_VIEW *view, float *x, float *y);

int32 host_view_set_hidden(HOST_VIEW *view, BOOL hidden);
BOOL host_view_is_hidden(const HOST_VIEW *view);
// 0.0-1.0, clamped.
int32 host_view_set_alpha(HOST_VIEW *view, float alpha);
float host_view_alpha(const HOST_VIEW *view);
int32 host_view_set_user_interaction(HOST_VIEW *view, BOOL enabled);
BOOL host_view_user_interaction(const HOST_VIEW *view);

// 0xAARRGGBB; drops a tiled picture.
int32 host_view_set_background_color(HOST_VIEW *view, uint32 argb);
uint32 host_view_background_color(const HOST_VIEW *view);
// Tiles the picture (BMP, PNG or JPEG) loaded from path; the old picture stays when loading fails.
int32 host_view_set_background_pattern(HOST_VIEW *view, const char *path);
const SD_BITMAP *host_view_background_pattern(const HOST_VIEW *view);
int32 host_view_set_opaque(HOST_VIEW *view, BOOL opaque);
BOOL host_view_is_opaque(const HOST_VIEW *view);
int32 host_view_set_multiple_touch(HOST_VIEW *view, BOOL enabled);
BOOL host_view_multiple_touch(const HOST_VIEW *view);
int32 host_view_make_key_and_visible(HOST_VIEW *window);
BOOL host_view_is_key_window(const HOST_VIEW *view);
HOST_VIEW *host_view_key_window(void);

// Owner, callbacks and what the view answers for "widget pointer" and "attributes".
int32 host_view_set_owner(HOST_VIEW *view, void *owner, const HOST_VIEW_CALLBACKS *callbacks);
void *host_view_owner(const HOST_VIEW *view);
int32 host_view_set_widget(HOST_VIEW *view, void *widget, int32 attributes);
void *host_view_widget_pointer(const HOST_VIEW *view);
int32 host_view_attributes(const HOST_VIEW *view);

// Drawing. NULL marks the whole bounds. The draw callback runs at the next display pass.
int32 host_view_set_needs_display(HOST_VIEW *view, const HOST_RECTF *rect);
BOOL host_view_needs_display(const HOST_VIEW *view);
// The backing store: bounds x screen scale pixels, BGRA premultiplied; NULL before the first draw.
// With an ink overflow of n points it holds n more points above and below the bounds (the bounds
// start n x scale rows down), and what is drawn there shows around the view.
SD_BITMAP *host_view_backing_store(const HOST_VIEW *view);
int32 host_view_set_ink_overflow(HOST_VIEW *view, float points);
float host_view_ink_overflow(const HOST_VIEW *view);
// Frees the backing stores of the view and its subviews; each is drawn again when next shown.
// For views kept off screen, such as table cells waiting for reuse.
int32 host_view_release_backing_stores(HOST_VIEW *view);
// Runs the pending draws of the tree under root, back to front. Answers the number of views drawn.
int32 host_view_display_tree(HOST_VIEW *root, int32 scale);
// Calls the view's touch callback while holding it alive.
int32 host_view_send_touches(HOST_VIEW *view, int32 phase, const struct tagHOST_TOUCH_EVENT *event);
// Counts changes that need a new composition; the compositor compares it.
uint32 host_view_generation(void);

// A view takes keyboard input only with a handler; clearing it resigns the view.
int32 host_view_set_key_handler(HOST_VIEW *view, HOST_KEY_HANDLER handler);
int32 host_view_set_resign_handler(HOST_VIEW *view, HOST_RESIGN_HANDLER handler);
// The previous first responder resigns. A view leaving the tree (or inside a subtree that leaves)
// or destroyed resigns too.
int32 host_view_become_first_responder(HOST_VIEW *view);
int32 host_view_resign_first_responder(HOST_VIEW *view);
HOST_VIEW *host_view_first_responder(void);
// Hands the event to the first responder, held alive during the call; HOST_NO_FIRST_RESPONDER
// when there is none (the event is dropped).
int32 host_view_send_key(const HOST_KEY_EVENT *event);
// The test driver: the text as one typed string, or one editing key.
int32 host_key_type(const char *utf8);
int32 host_key_press(int32 key);

// NULL removes the content.
int32 host_view_set_content(HOST_VIEW *view, const HOST_VIEW_CONTENT *content);
const HOST_VIEW_CONTENT *host_view_content(const HOST_VIEW *view);
// Any thread: some content has a new frame; the next display pass composes again.
void host_view_content_changed(void);

// The screen a window is placed on. A window on the external screen made key and visible is that
// screen's window; the main screen's key window is unchanged by it.
enum : int32 { HOST_SCREEN_WINDOW_MAIN = 0, HOST_SCREEN_WINDOW_EXTERNAL = 1 };
int32 host_view_set_screen(HOST_VIEW *window, int32 screen);
int32 host_view_screen(const HOST_VIEW *window);
HOST_VIEW *host_view_external_window(void);
