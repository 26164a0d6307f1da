// The least of the host's views: the tree, frames and backgrounds the launch needs.
#include "host/ui/host_view.h"

#include <algorithm>
#include <vector>

#include "graphics/image_loader.h"
#include "platform/sd_errcode.h"

// The links between views own nothing: destroying a parent leaves its subviews alive. The pattern
// is owned and is freed through _drop_pattern.
struct tagHOST_VIEW {
  HOST_FRAME frame;
  HOST_VIEW *superview;
  std::vector<HOST_VIEW *> subviews;
  uint32 background;
  SD_BITMAP *pattern;
  BOOL opaque;
  BOOL multiple_touch;
};

namespace {
// A plain pointer that keeps nothing alive; host_view_destroy clears it when the key window goes.
HOST_VIEW *g_key_window = nullptr;

// Clears the pointer after freeing, so a second drop does nothing.
void _drop_pattern(HOST_VIEW *view) {
  if (view->pattern != nullptr) destroy_bitmap(view->pattern);
  view->pattern = nullptr;
}
}  // namespace

// A null frame gives a zeroed one. The new view has no superview, is opaque with background 0, and
// belongs to the caller until host_view_destroy.
int32 host_view_create(const HOST_FRAME *frame, HOST_VIEW **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  *out = new HOST_VIEW{frame != nullptr ? *frame : HOST_FRAME{}, nullptr, {}, 0, nullptr, TRUE, FALSE};
  return SUCCESS;
}

int32 host_view_destroy(HOST_VIEW *view) {
  if (view == nullptr) return INVALID_ARGUMENT;
  // Must come before the delete, or the superview's list would keep a pointer to freed memory.
  host_view_remove_from_superview(view);
  // Without this the children would still point at the freed view, and their next removal would
  // erase from its list.
  for (HOST_VIEW *child : view->subviews) child->superview = nullptr;
  if (g_key_window == view) g_key_window = nullptr;
  _drop_pattern(view);
  delete view;
  return SUCCESS;
}

int32 host_view_add_subview(HOST_VIEW *parent, HOST_VIEW *child) {
  if (parent == nullptr || child == nullptr || parent == child) return INVALID_ARGUMENT;
  // A view has one superview at most, so adding moves it. Adding it again to the same parent puts
  // it last, which the hit test in host_touch.cpp treats as frontmost.
  host_view_remove_from_superview(child);
  parent->subviews.push_back(child);
  child->superview = parent;
  return SUCCESS;
}

// A view without a superview is no error: the call succeeds and changes nothing, so destroy and
// add can call it unasked.
int32 host_view_remove_from_superview(HOST_VIEW *view) {
  if (view == nullptr) return INVALID_ARGUMENT;
  if (view->superview != nullptr) std::erase(view->superview->subviews, view);
  view->superview = nullptr;
  return SUCCESS;
}

HOST_VIEW *host_view_superview(const HOST_VIEW *view) { return view != nullptr ? view->superview : nullptr; }

int32 host_view_subview_count(const HOST_VIEW *view) {
  return view != nullptr ? static_cast<int32>(view->subviews.size()) : 0;
}

// Out of range gives null, so a caller may loop while the tree changes if it checks each answer.
HOST_VIEW *host_view_subview_at(const HOST_VIEW *view, int32 index) {
  if (view == nullptr || index < 0 || index >= static_cast<int32>(view->subviews.size())) return nullptr;
  return view->subviews[static_cast<size_t>(index)];
}

int32 host_view_frame(const HOST_VIEW *view, HOST_FRAME *out) {
  if (view == nullptr || out == nullptr) return INVALID_ARGUMENT;
  *out = view->frame;
  return SUCCESS;
}

// The frame is copied as given; subviews are neither moved nor resized.
int32 host_view_set_frame(HOST_VIEW *view, const HOST_FRAME *frame) {
  if (view == nullptr || frame == nullptr) return INVALID_ARGUMENT;
  view->frame = *frame;
  return SUCCESS;
}

int32 host_view_set_background_color(HOST_VIEW *view, uint32 argb) {
  if (view == nullptr) return INVALID_ARGUMENT;
  _drop_pattern(view);
  view->background = argb;
  return SUCCESS;
}

// Answers the last colour set even while a pattern is in place, since setting a pattern leaves the
// colour alone.
uint32 host_view_background_color(const HOST_VIEW *view) { return view != nullptr ? view->background : 0; }

int32 host_view_set_background_pattern(HOST_VIEW *view, const char *path) {
  if (view == nullptr || path == nullptr) return INVALID_ARGUMENT;
  // Loaded before the old pattern is dropped, so a failed load returns with the view unchanged.
  SD_BITMAP *picture = load_bitmap(path);
  if (picture == nullptr) return -1;
  _drop_pattern(view);
  // The view owns the picture from here on.
  view->pattern = picture;
  return SUCCESS;
}

// The bitmap stays the view's: the pointer is dead once the pattern is replaced, a colour is set
// or the view is destroyed.
const SD_BITMAP *host_view_background_pattern(const HOST_VIEW *view) {
  return view != nullptr ? view->pattern : nullptr;
}

int32 host_view_set_opaque(HOST_VIEW *view, BOOL opaque) {
  if (view == nullptr) return INVALID_ARGUMENT;
  // Stores exactly TRUE or FALSE, whatever nonzero value comes in.
  view->opaque = opaque ? TRUE : FALSE;
  return SUCCESS;
}

BOOL host_view_is_opaque(const HOST_VIEW *view) { return view != nullptr ? view->opaque : FALSE; }

int32 host_view_set_multiple_touch(HOST_VIEW *view, BOOL enabled) {
  if (view == nullptr) return INVALID_ARGUMENT;
  view->multiple_touch = enabled ? TRUE : FALSE;
  return SUCCESS;
}

BOOL host_view_multiple_touch(const HOST_VIEW *view) { return view != nullptr ? view->multiple_touch : FALSE; }

// Only records the window, replacing any earlier one; the view keeps its place in the tree and
// takes no other mark.
int32 host_view_make_key_and_visible(HOST_VIEW *window) {
  if (window == nullptr) return INVALID_ARGUMENT;
  g_key_window = window;
  return SUCCESS;
}

// The null check matters when no window is key: null would otherwise equal g_key_window.
BOOL host_view_is_key_window(const HOST_VIEW *view) { return view != nullptr && view == g_key_window ? TRUE : FALSE; }
