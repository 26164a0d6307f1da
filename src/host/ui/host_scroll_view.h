// The scrolling kind of host view: its subviews are shown shifted by the content offset and
// clipped to its bounds, and hit tests follow the shift. The content size and the bounce and
// indicator flags are kept for the scrolling motion.
#pragma once

#include "host/ui/host_view.h"

// Makes an existing view a scroll view (offset 0, content size 0 x 0, indicators on).
int32 host_scroll_view_enable(HOST_VIEW *view);
BOOL host_view_is_scroll_view(const HOST_VIEW *view);
int32 host_scroll_view_set_content_size(HOST_VIEW *view, float width, float height);
int32 host_scroll_view_content_size(const HOST_VIEW *view, float *width, float *height);
// Any offset is taken as it stands, as a scroll view set from code takes it.
int32 host_scroll_view_set_content_offset(HOST_VIEW *view, float x, float y);
int32 host_scroll_view_content_offset(const HOST_VIEW *view, float *x, float *y);
int32 host_scroll_view_set_bounces(HOST_VIEW *view, BOOL on);
int32 host_scroll_view_set_always_bounce_vertical(HOST_VIEW *view, BOOL on);
int32 host_scroll_view_set_indicators(HOST_VIEW *view, BOOL on);
BOOL host_scroll_view_bounces(const HOST_VIEW *view);
BOOL host_scroll_view_always_bounce_vertical(const HOST_VIEW *view);
BOOL host_scroll_view_indicators(const HOST_VIEW *view);
