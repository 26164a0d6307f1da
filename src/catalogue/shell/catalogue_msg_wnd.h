// The catalogue pages' own message window: a title, a wrapped text and one "确定" button; it
// closes at the button or by itself after five seconds, and is destroyed as it closes.
#pragma once

#include "platform/sd_types.h"
#include "ui/view/widget.h"

enum : int32 {
  CATALOGUE_MSG_WND_ID = 720,
  CATALOGUE_MSG_TITLE_ID = 1,
  CATALOGUE_MSG_TEXT_ID = 2,
  CATALOGUE_MSG_BUTTON_ID = 3,
  CATALOGUE_MSG_TIMER = 1,
  CATALOGUE_MSG_TIMEOUT_MS = 5000,
  CATALOGUE_MSG_TEXT_MAX = 255,  // a title or text of 256 bytes or more is refused
};

// Shows the window (title and text may be NULL for none). With a keeper slot the window it holds
// is destroyed first and the slot follows the new one until it is destroyed; NULL shows it unkept.
// 1 when refused, 1025 when the window cannot be made.
int32 catalogue_show_msg_wnd(const char *title, const char *text, WIDGET **keeper);

// Closes and destroys a live window (nothing for NULL or a dead one).
void catalogue_end_window(WIDGET *window);

// The message windows' painters, shared by the pages' other small windows: the "msg_wnd/bg"
// picture, and a text wrapped in "12_white_center".
int32 catalogue_msg_wnd_paint_bg(WIDGET *window, CANVAS *canvas, SD_RECT *dirty);
int32 catalogue_msg_wnd_paint_text(WIDGET *widget, CANVAS *canvas, SD_RECT *dirty);
// A button of the "msg_wnd" faces set (e.g. "one_btn") with its label in "14_white_center".
int32 catalogue_msg_wnd_paint_button(WIDGET *button, CANVAS *canvas, const char *faces, const char *label);
