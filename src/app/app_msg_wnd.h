// The common message window: a title, a text and one to three buttons; at most one is open. The
// answer comes through the callback with the pressed button's index, after which it is closed.
#pragma once

#include "platform/sd_types.h"

enum : int32 { APP_MSG_WND_TEXT = 256, APP_MSG_WND_MAX_BUTTONS = 3 };

typedef int32 (*APP_MSG_WND_CALLBACK)(int32 button, void *user_data);

// -1 while one is open, for a count outside 1..3 or without memory; else 0 at once.
int32 app_common_show_msg_wnd(const char *title, const char *text, int32 button_count, APP_MSG_WND_CALLBACK callback,
                              const char *const labels[], void *user_data, int32 variant);
// The open window's texts; null when none is open.
const char *app_common_msg_wnd_title(void);
const char *app_common_msg_wnd_text(void);
const char *app_common_msg_wnd_label(int32 button);
// Presses button i: the window closes, then its callback runs. -1 when none is open or no such button.
int32 app_common_msg_wnd_press(int32 button);
// Closes the open window without an answer when it was opened for user_data.
int32 app_common_msg_wnd_close_for(void *user_data);
