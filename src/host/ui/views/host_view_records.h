// The records of a host view that its owners fill in and its private record holds: the float
// frame, the owner's callbacks, keyboard events and handlers, and content drawn by another thread.
#pragma once

#include "graphics/pixels/bitmap.h"
#include "platform/sd_types.h"

typedef struct tagHOST_VIEW HOST_VIEW;
struct tagHOST_TOUCH_EVENT;

typedef struct tagHOST_RECTF {
  float x;
  float y;
  float width;
  float height;
} HOST_RECTF;

// What a view's owner answers. Any slot may be NULL. `released` runs once, when the view's
// memory goes; a view destroyed inside one of its own callbacks goes after that callback.
typedef struct tagHOST_VIEW_CALLBACKS {
  // Paints the dirty rect (points) into the backing store, which is cleared there beforehand.
  void (*draw)(HOST_VIEW *view, void *owner, const HOST_RECTF *dirty);
  // The bounds size changed.
  void (*layout)(HOST_VIEW *view, void *owner);
  // phase: HOST_TOUCH_BEGAN..HOST_TOUCH_CANCELLED (host_touch.h).
  void (*touches)(HOST_VIEW *view, void *owner, int32 phase, const struct tagHOST_TOUCH_EVENT *event);
  void (*released)(void *owner);
} HOST_VIEW_CALLBACKS;

// Keyboard input goes to the first responder: typed text as UTF-8, and the editing keys one by one.
enum : int32 {
  HOST_KEY_TEXT = 0,
  HOST_KEY_BACKSPACE = 1,
  HOST_KEY_DELETE = 2,
  HOST_KEY_RETURN = 3,
  HOST_KEY_TAB = 4,
  HOST_KEY_ESCAPE = 5,
  HOST_KEY_LEFT = 6,
  HOST_KEY_RIGHT = 7,
  HOST_KEY_UP = 8,
  HOST_KEY_DOWN = 9,
  HOST_KEY_HOME = 10,
  HOST_KEY_END = 11,
  HOST_KEY_SPACE = 12,  // only while no text control has the keyboard: typed, it is text
  HOST_KEY_MAX = 13,
};

typedef struct tagHOST_KEY_EVENT {
  int32 key;         // HOST_KEY_*
  const char *text;  // HOST_KEY_TEXT only
} HOST_KEY_EVENT;

typedef void (*HOST_KEY_HANDLER)(HOST_VIEW *view, void *owner, const HOST_KEY_EVENT *event);

// Told after the view stopped being the first responder, whatever the cause (the view is held).
typedef void (*HOST_RESIGN_HANDLER)(HOST_VIEW *view, void *owner);

// Content drawn by another thread (GL): the compositor shows the owner's latest finished frame,
// BGRA and opaque, at the view's frame over its backing store. acquire holds the frame until
// release; it may answer NULL (nothing yet).
typedef struct tagHOST_VIEW_CONTENT {
  const SD_BITMAP *(*acquire)(void *user);
  void (*release)(void *user);
  void *user;
} HOST_VIEW_CONTENT;
