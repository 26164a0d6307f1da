// Host views: a frame in points, subviews in order, a background colour or a tiled picture.
// A window is a view that can be made key and visible. Main thread only.
#pragma once

#include "graphics/bitmap.h"
#include "host/core/host_screen.h"
#include "platform/sd_types.h"

typedef struct tagHOST_VIEW HOST_VIEW;

int32 host_view_create(const HOST_FRAME *frame, HOST_VIEW **out);
// Leaves its superview; its subviews are detached, not destroyed.
int32 host_view_destroy(HOST_VIEW *view);
int32 host_view_add_subview(HOST_VIEW *parent, HOST_VIEW *child);
int32 host_view_remove_from_superview(HOST_VIEW *view);
HOST_VIEW *host_view_superview(const HOST_VIEW *view);
int32 host_view_subview_count(const HOST_VIEW *view);
HOST_VIEW *host_view_subview_at(const HOST_VIEW *view, int32 index);
int32 host_view_frame(const HOST_VIEW *view, HOST_FRAME *out);
int32 host_view_set_frame(HOST_VIEW *view, const HOST_FRAME *frame);
// 0xAARRGGBB; drops a tiled picture.
int32 host_view_set_background_color(HOST_VIEW *view, uint32 argb);
uint32 host_view_background_color(const HOST_VIEW *view);
// Tiles the picture loaded from path; the old picture stays when loading fails.
int32 host_view_set_background_pattern(HOST_VIEW *view, const char *path);
const SD_BITMAP *host_view_background_pattern(const HOST_VIEW *view);
int32 host_view_set_opaque(HOST_VIEW *view, BOOL opaque);
BOOL host_view_is_opaque(const HOST_VIEW *view);
int32 host_view_set_multiple_touch(HOST_VIEW *view, BOOL enabled);
BOOL host_view_multiple_touch(const HOST_VIEW *view);
int32 host_view_make_key_and_visible(HOST_VIEW *window);
BOOL host_view_is_key_window(const HOST_VIEW *view);
