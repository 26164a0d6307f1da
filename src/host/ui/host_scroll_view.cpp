// Scroll views keep their state in the view record; the compositor and the hit test read the
// offset of every view, which stays 0 for plain views.
#include "host/ui/host_scroll_view.h"

#include "host/ui/host_view_internal.h"
#include "platform/sd_errcode.h"

namespace {

// Shared gate of the calls below: null and plain views fail alike, so the callers need no null
// check of their own.
bool _scroll(const HOST_VIEW *view) { return view != nullptr && view->scroll; }

}  // namespace

// Enabling twice is harmless: on a view that already scrolls nothing is written, so flags the
// caller has since turned off stay off.
int32 host_scroll_view_enable(HOST_VIEW *view) {
  if (view == nullptr) return INVALID_ARGUMENT;
  if (!view->scroll) {
    view->scroll = TRUE;
    view->bounces = TRUE;
    view->indicators = TRUE;
    // Reported only on the change from plain to scrolling.
    host_view_changed();
  }
  return SUCCESS;
}

BOOL host_view_is_scroll_view(const HOST_VIEW *view) { return _scroll(view) ? TRUE : FALSE; }

// The size is only stored: it neither limits the offset nor reports a change.
int32 host_scroll_view_set_content_size(HOST_VIEW *view, float width, float height) {
  if (!_scroll(view)) return INVALID_ARGUMENT;
  view->content_width = width;
  view->content_height = height;
  return SUCCESS;
}

int32 host_scroll_view_content_size(const HOST_VIEW *view, float *width, float *height) {
  if (!_scroll(view) || width == nullptr || height == nullptr) return INVALID_ARGUMENT;
  *width = view->content_width;
  *height = view->content_height;
  return SUCCESS;
}

// Nothing is clamped to the content size, so negative offsets and offsets past the end are stored
// too.
int32 host_scroll_view_set_content_offset(HOST_VIEW *view, float x, float y) {
  if (!_scroll(view)) return INVALID_ARGUMENT;
  view->offset_x = x;
  view->offset_y = y;
  host_view_changed();
  return SUCCESS;
}

// On failure x and y are left untouched. The hit test relies on this: it sets both to 0 first and
// ignores the result, so a plain view shifts nothing.
int32 host_scroll_view_content_offset(const HOST_VIEW *view, float *x, float *y) {
  if (!_scroll(view) || x == nullptr || y == nullptr) return INVALID_ARGUMENT;
  *x = view->offset_x;
  *y = view->offset_y;
  return SUCCESS;
}

int32 host_scroll_view_set_bounces(HOST_VIEW *view, BOOL on) {
  if (!_scroll(view)) return INVALID_ARGUMENT;
  // Any nonzero value is stored as TRUE, so the getters answer exactly TRUE or FALSE.
  view->bounces = on ? TRUE : FALSE;
  return SUCCESS;
}

int32 host_scroll_view_set_always_bounce_vertical(HOST_VIEW *view, BOOL on) {
  if (!_scroll(view)) return INVALID_ARGUMENT;
  view->always_bounce_vertical = on ? TRUE : FALSE;
  return SUCCESS;
}

int32 host_scroll_view_set_indicators(HOST_VIEW *view, BOOL on) {
  if (!_scroll(view)) return INVALID_ARGUMENT;
  view->indicators = on ? TRUE : FALSE;
  return SUCCESS;
}

// FALSE also stands for a null or plain view; ask host_view_is_scroll_view to tell these apart.
BOOL host_scroll_view_bounces(const HOST_VIEW *view) { return _scroll(view) ? view->bounces : FALSE; }
BOOL host_scroll_view_always_bounce_vertical(const HOST_VIEW *view) {
  return _scroll(view) ? view->always_bounce_vertical : FALSE;
}
BOOL host_scroll_view_indicators(const HOST_VIEW *view) { return _scroll(view) ? view->indicators : FALSE; }
