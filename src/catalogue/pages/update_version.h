// The version check of the main window's activation: the answer of the previous check, kept in
// the temporary folder, may ask for the new-version popup (once per run); then a fresh answer is
// fetched for the next activation.
#pragma once

#include "graphics/pixels/canvas.h"
#include "platform/sd_types.h"
#include "ui/view/widget.h"

enum : int32 {
  UPDATE_WND_ID = 849000,
  UPDATE_LOGO_ID = 849010,
  UPDATE_BUTTON_ID = 70014,
  UPDATE_TIMEOUT_SECONDS = 1000,
};

typedef struct tagVERSION_CONTROL_INFO {
  WIDGET *owner;
  char *latest_version;
  char *this_version;
  int32 value;  // 1 or 2 an update offered, 3 one required
  char *data;
  char *latest_url;
  char *message;
  char *introduction;
  char *description;
} VERSION_CONTROL_INFO;

extern const char UPDATE_ANSWER_FILE[];  // "version_control.xml"

// Reads a version answer into info (its texts copied, its value taken): 1 when the whole root
// element was read and the answer asks for the popup, 0 when not, -1 without an info.
int32 update_version_read_answer(const char *bytes, int32 length, VERSION_CONTROL_INFO *info);
// 1 for a NULL owner; else the result of starting the fetch (0 when started).
int32 update_version_infomation(WIDGET *owner);
// Shows the popup when the answer asks for it and none was shown in this run; the popup then
// keeps the answer, which goes with its window. 0.
int32 update_pop_window(VERSION_CONTROL_INFO *info);
// Closes and destroys the popup; 1 for NULL.
int32 update_close_wnd(WIDGET *window);
// Opens the store page of the button's answer; 1 when it has no answer or no latest_url.
int32 update_open_appStore(WIDGET *button);
// Frees an answer and its texts.
void update_version_info_free(VERSION_CONTROL_INFO *info);
// Whether the popup was shown in this run; tests reset it.
int32 update_popup_shown(void);
void update_reset_popup_shown(void);

int32 update_wnd_paint(WIDGET *window, CANVAS *canvas, SD_RECT *dirty);
int32 update_dulmar_logo_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *dirty);
int32 update_page_logo_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *dirty);
int32 _update_close_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
