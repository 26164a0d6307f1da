// Text controls: a view made a single-line field or a multi-line view holding UTF-8 text. A tap
// (host_text_touch) makes it the first responder and takes the keyboard stand-in; typed text,
// Backspace and Return arrive through the view's key handler. Its delegate is asked in the
// phone's order: should-begin, did-begin, should-change (multi-line), should-return (single-
// line), did-end. A first responder leaving the tree resigns (did-end) first. Main thread only.
#pragma once

#include "host/ui/views/host_view.h"

enum : int32 {
  HOST_TEXT_FIELD = 0,
  HOST_TEXT_VIEW = 1,
  HOST_CONTROL_EVENT_EDITING_CHANGED = 0x20000,
  HOST_TEXT_FIELD_FONT_PT = 30,
  HOST_TEXT_VIEW_FONT_PT = 20,
};

// Any slot may be NULL (a missing should- answers yes). The control is held during each call.
typedef struct tagHOST_TEXT_DELEGATE {
  BOOL (*should_begin)(HOST_VIEW *control, void *user);
  void (*did_begin)(HOST_VIEW *control, void *user);
  BOOL (*should_change)(HOST_VIEW *control, void *user, const char *replacement);
  BOOL (*should_return)(HOST_VIEW *control, void *user);
  void (*did_end)(HOST_VIEW *control, void *user);
} HOST_TEXT_DELEGATE;

// A control event's action: target and action make the pair kept once.
typedef void (*HOST_CONTROL_ACTION)(void *target, HOST_VIEW *sender, int32 event);

// Makes an existing view a text control of the kind: empty, enabled, not secure, return key 0,
// left aligned, 30 points (field, vertically centred) or 20 points (view, wrapped).
int32 host_text_enable(HOST_VIEW *view, int32 kind);
BOOL host_view_is_text_control(const HOST_VIEW *view);
// HOST_TEXT_FIELD or HOST_TEXT_VIEW; -1 for another view.
int32 host_text_kind(const HOST_VIEW *view);

// Text set by program: no event, no delegate call.
int32 host_text_set_text(HOST_VIEW *view, const char *utf8);
// The text, or NULL for another view; valid until the next change.
const char *host_text_text(const HOST_VIEW *view);
// What is shown: the text, or one dot per character with secure entry. Answers the bytes
// written (at most size - 1, whole characters) with a terminator.
int32 host_text_shown_text(const HOST_VIEW *view, char *buffer, int32 size);

// Field: enabled; view: editable. Either way a control that is off takes no typing or focus.
int32 host_text_set_enabled(HOST_VIEW *view, BOOL enabled);
BOOL host_text_enabled(const HOST_VIEW *view);
int32 host_text_set_secure(HOST_VIEW *view, BOOL secure);
BOOL host_text_secure(const HOST_VIEW *view);
int32 host_text_set_return_key(HOST_VIEW *view, int32 type);
int32 host_text_return_key(const HOST_VIEW *view);
int32 host_text_set_font_size(HOST_VIEW *view, float points);
float host_text_font_size(const HOST_VIEW *view);

int32 host_text_set_delegate(HOST_VIEW *view, const HOST_TEXT_DELEGATE *delegate, void *user);
// Events are HOST_CONTROL_EVENT_* bits; a pair added again adds its events to the kept one.
int32 host_text_add_target(HOST_VIEW *view, void *target, HOST_CONTROL_ACTION action, int32 events);
int32 host_text_target_count(const HOST_VIEW *view);

// Asks should-begin, becomes the first responder, takes the keyboard, then did-begin.
int32 host_text_become_first_responder(HOST_VIEW *view);
// Gives up the keyboard and the first responder; did-end follows.
int32 host_text_resign_first_responder(HOST_VIEW *view);
BOOL host_text_is_editing(const HOST_VIEW *view);
// The control's owner passes its touches here: a touch that ends on it is a tap.
int32 host_text_touch(HOST_VIEW *view, int32 phase);
