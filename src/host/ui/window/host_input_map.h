// The desktop's mouse and keys standing in for touch. The tables below are the one place where a
// key or the wheel gets its meaning; a screen answers keys only through the handlers it adds, so
// a key can do nothing that the screen's own buttons and gestures do not already do.
#pragma once

#include "host/ui/views/host_view.h"
#include "platform/sd_types.h"

// A key of the desktop (an SDL key code) and the host key it stands for.
typedef struct tagHOST_INPUT_KEY_ENTRY {
  int32 sdl_key;
  int32 host_key;
} HOST_INPUT_KEY_ENTRY;

// The key table; count gets its length.
const HOST_INPUT_KEY_ENTRY *host_input_key_table(int32 *count);
// HOST_KEY_TEXT for a key the table does not hold.
int32 host_input_key_of(int32 sdl_key);

// A screen's keys: TRUE when the handler took the key. Handlers are asked latest first; the first
// that takes a key ends its journey.
typedef BOOL (*HOST_INPUT_KEY_HANDLER)(int32 key, void *user);
int32 host_input_add_key_handler(HOST_INPUT_KEY_HANDLER handler, void *user);
int32 host_input_remove_key_handler(HOST_INPUT_KEY_HANDLER handler, void *user);
// One key press. While a view takes keyboard input (a text control), the keys are its own;
// otherwise the handlers are asked. SUCCESS when someone took it, HOST_NO_FIRST_RESPONDER when
// no one did.
int32 host_input_key(int32 key);
// TRUE when the view is on screen: in the key window's tree with no hidden view on the way.
BOOL host_input_view_shown(const HOST_VIEW *view);

// Points of finger travel for one notch of the wheel.
enum : int32 { HOST_INPUT_WHEEL_STEP_PT = 40 };
// The wheel at root point (x, y), notches > 0 away from the user: the front-most scroll view
// under the point that can move that way is dragged as a finger would drag it, without a fling.
// HOST_NO_FIRST_RESPONDER when no scroll view is under the point.
int32 host_input_wheel(float x, float y, float notches_x, float notches_y);
// Forgets every handler (a new test, the loop going down).
void host_input_reset(void);
