// The keyboard stand-in: shown while a text control is the first responder. Each time a control
// takes the keyboard, did-show (with the frame of the bottom 216 points) is posted through the
// notification centre at the next loop pass; when the last control gives it up, did-hide.
// The SDL backend takes text input only while it is shown. Main thread only.
#pragma once

#include "host/ui/views/host_view.h"

#define HOST_KEYBOARD_DID_SHOW "HostKeyboardDidShowNotification"
#define HOST_KEYBOARD_DID_HIDE "HostKeyboardDidHideNotification"

enum : int32 { HOST_KEYBOARD_HEIGHT_PT = 216 };

// The user info of both notes.
typedef struct tagHOST_KEYBOARD_INFO {
  HOST_RECTF frame;  // in screen points
} HOST_KEYBOARD_INFO;

// A text control became the first responder (did-show follows) or stopped being it.
int32 host_keyboard_take(HOST_VIEW *control);
int32 host_keyboard_give_up(HOST_VIEW *control);
BOOL host_keyboard_shown(void);
// The backend's hook: called with TRUE as the stand-in shows and FALSE as it hides.
typedef void (*HOST_KEYBOARD_HOOK)(BOOL shown);
void host_keyboard_set_hook(HOST_KEYBOARD_HOOK hook);
// Forgets the control and drops notes not yet posted (a new test, the loop going down).
void host_keyboard_reset(void);
