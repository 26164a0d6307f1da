// The common message windows: a modal window with a title, a text and one to three buttons, and
// the catalogue's cannot-connect window with three fixed choices. At most one of each is open; the
// answer comes through the callback with the pressed button's index while the window still exists,
// after which it is closed.
#pragma once

#include "platform/sd_types.h"
#include "ui/view/widget.h"

enum : int32 { APP_MSG_WND_TEXT = 256, APP_MSG_WND_MAX_BUTTONS = 3 };

typedef int32 (*APP_MSG_WND_CALLBACK)(int32 button, void *user_data);

// -1 while one is open (also from inside its own callback), for a count outside 1..3 or without
// memory; else 0 at once. A nonzero variant places the window at the first rectangle.
int32 app_common_show_msg_wnd(const char *title, const char *text, int32 button_count, APP_MSG_WND_CALLBACK callback,
                              const char *const labels[], void *user_data, int32 variant);
// Answers 0 "确定", 1 "重试" or 2 "访问本地"; -1 while one is open or without memory.
int32 app_common_show_network_problem_wnd(APP_MSG_WND_CALLBACK callback, void *user_data);

// The open message window: its widget, texts and labels; null when none is open.
WIDGET *app_common_msg_wnd_window(void);
WIDGET *app_common_network_problem_wnd_window(void);
const char *app_common_msg_wnd_title(void);
const char *app_common_msg_wnd_text(void);
const char *app_common_msg_wnd_label(int32 button);
// Presses button i of the open message window as a click does. -1 when none is open, no such
// button, or its answer is under way.
int32 app_common_msg_wnd_press(int32 button);
// Closes the open message window without an answer when it was opened for user_data (a leaving
// owner); inside its own answer the click closes it right after.
int32 app_common_msg_wnd_close_for(void *user_data);

// Handlers of both windows.
int32 _app_common_msg_wnd_paint(WIDGET *window, CANVAS *canvas, SD_RECT *dirty);
int32 _app_common_msg_wnd_destroy(WIDGET *window, int32 id, void *param, int32 *stop);
int32 _app_common_msg_wnd_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 _app_common_msg_wnd_btn_click(WIDGET *button, int32 id, void *param, int32 *stop);
int32 _app_common_network_problem_wnd_paint(WIDGET *window, CANVAS *canvas, SD_RECT *dirty);
int32 _app_common_network_problem_wnd_destroy(WIDGET *window, int32 id, void *param, int32 *stop);
int32 _app_common_msg_wnd_3btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 _app_common_network_problem_wnd_btn_click(WIDGET *button, int32 id, void *param, int32 *stop);
