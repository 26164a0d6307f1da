// The host view record, shared by the files that make up the host views (plain and scrolling).
#pragma once

#include <vector>

#include "host/ui/views/host_view_records.h"

struct tagHOST_VIEW {
  HOST_RECTF frame;
  HOST_VIEW *superview;
  std::vector<HOST_VIEW *> subviews;
  uint32 background;
  SD_BITMAP *pattern;
  BOOL opaque;
  BOOL multiple_touch;
  BOOL hidden;
  BOOL interaction;
  float alpha;
  void *owner;
  HOST_VIEW_CALLBACKS callbacks;
  void *widget;
  int32 attributes;
  int32 refs;
  BOOL destroyed;
  BOOL dirty;
  HOST_RECTF dirty_rect;
  SD_BITMAP *store;
  // Points the backing store reaches above and below the bounds (ink that may stand out).
  float ink_overflow;
  HOST_KEY_HANDLER on_key;
  HOST_RESIGN_HANDLER on_resign;
  HOST_VIEW_CONTENT content;
  int32 screen;
  // A scroll view shows its subviews shifted by the offset and clipped to its bounds.
  BOOL scroll;
  float offset_x;
  float offset_y;
  float content_width;
  float content_height;
  BOOL bounces;
  BOOL always_bounce_vertical;
  BOOL indicators;
  // The scrolling motion (drag, deceleration, animation) and its delegate; NULL until needed.
  struct HostScrollMotion *motion;
  // The text control's state (single-line field or multi-line view); NULL for other views.
  struct HostTextState *text;
  // The web view's navigation state; NULL for other views.
  struct HostWebState *web;
};

// Counts a change that needs a new composition.
void host_view_changed(void);
// Counts every change but redraws of backing stores (content frames included).
uint32 host_view_tree_generation(void);
// The views whose backing stores were drawn since the list was last cleared.
int32 host_view_redrawn_count(void);
HOST_VIEW *host_view_redrawn_at(int32 i);
void host_view_redrawn_clear(void);
// A destroyed scroll view stops its motion and forgets its delegate; the record goes with the view.
void host_scroll_view_drop(HOST_VIEW *view);
void host_scroll_view_free(HOST_VIEW *view);
void host_text_free(HOST_VIEW *view);
// A destroyed web view cancels its load and forgets its delegate.
void host_web_view_drop(HOST_VIEW *view);
void host_web_free(HOST_VIEW *view);
