// The login window: the modal screen on which a member types an account and a password. The
// member account state opens it (through user_login_open_window) and receives what is typed
// through the shell's user_* rows; the window never keeps, logs or draws the password.
#pragma once

#include "graphics/pixels/canvas.h"
#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"
#include "ui/view/widget.h"

enum : int32 {
  USER_TABLE_SIZE = 19,
  USER_LOGIN_PANEL = 0,
  USER_LOGIN_FORM = 1,
  USER_LOGIN_HEAD_BAR = 2,
  USER_LOGIN_FORM_BG = 5,
  USER_LOGIN_TITLE_MSG = 6,
  USER_LOGIN_PASSWD_BG_LEFT = 7,
  USER_LOGIN_PASSWD_BG_RIGHT = 9,
  USER_LOGIN_CANCEL_BTN = 13,
  USER_LOGIN_ACCOUNT_EDIT = 14,
  USER_LOGIN_PASSWD_EDIT = 15,
  USER_LOGIN_ERR_MSG = 16,
  USER_LOGIN_LOGIN_BTN = 17,
  USER_LOGIN_HINT = 18,

  // Widget ids inside the window.
  USER_LOGIN_ID_CONTAINER = 1,
  USER_LOGIN_ID_PANEL = 2,
  USER_LOGIN_ID_REGION = 2,
  USER_LOGIN_ID_CANCEL = 3,
  USER_LOGIN_ID_TITLE = 4,
  USER_LOGIN_ID_ACCOUNT = 5,
  USER_LOGIN_ID_PASSWD = 6,
  USER_LOGIN_ID_ERROR = 7,
  USER_LOGIN_ID_LOGIN = 8,

  USER_LOGIN_PASSWD_STYLE = 270,
  USER_LOGIN_CANCEL_TIMER = 9001,
  USER_LOGIN_CANCEL_MS = 1000,
  USER_LOGIN_TEXT_BUFFER = 256,
  USER_LOGIN_NO_WIDGET = 1025,
  USER_LOGIN_EMPTY_INPUT = 2,
};

extern const char USER_LOGIN_EMPTY_TEXT[];  // "密码和帐号不能为空"
extern const char USER_LOGIN_HINT_TEXT[];

typedef struct tagUSER_LOGIN {
  WIDGET *owner;  // the widget that asked for the login, or none
  WIDGET *login_wnd;
  WIDGET *panel;
  WIDGET *title_msg;
  WIDGET *account_edit;
  WIDGET *passwd_edit;
  WIDGET *err_msg;
  void *user;  // the member account state, opaque here
} USER_LOGIN;

// Fills the table for a 320x480 or 640x960 screen; any other size leaves it as it is.
int32 user_init_table(const SD_SIZE *portrait_size);
// USER_TABLE_SIZE rectangles in points.
const SD_RECT *user_get_table(void);

// 1624 for a NULL out pointer.
int32 user_login_create(USER_LOGIN **out);
// Builds and shows the window; 1624 without record or user, 1025 when a widget cannot be made
// (nothing of the window is left then).
int32 user_login_init(USER_LOGIN *login, void *user, WIDGET *owner, int32 code, const char *message);
// Resets the account state's login status, closes and destroys the window.
int32 user_login_uninit(USER_LOGIN *login);
int32 user_login_destroy(USER_LOGIN *login);

// The account state's road in: makes a record and shows the window over the owner, found by its
// internal id (0 for none). The record lives until the window is done with it.
int32 user_login_open_window(void *user, int32 owner_id, int32 code, const char *message);

WIDGET *user_login_get_login_wnd(USER_LOGIN *login);
void *user_login_get_user_handle(USER_LOGIN *login);
WIDGET *user_login_get_account_edit(USER_LOGIN *login);
WIDGET *user_login_get_passwd_edit(USER_LOGIN *login);
WIDGET *user_login_get_err_msg_widget(USER_LOGIN *login);

int32 ui_login_window_bg_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *dirty);
int32 ui_login_window_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *dirty);
int32 ui_login_region_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *dirty);
int32 ui_login_account_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *dirty);
int32 ui_login_password_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *dirty);
int32 ui_login_window_cancel_btn_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *dirty);
int32 ui_login_window_login_btn_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *dirty);
int32 user_login_title_msg_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *dirty);
int32 user_login_err_msg_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *dirty);
int32 ui_login_window_cancel_btn_onclick(WIDGET *widget, int32 event_id, void *param, int32 *stop);
int32 ui_login_window_cancel_timeout(WIDGET *widget, int32 event_id, void *param, int32 *stop);
int32 ui_login_window_login_btn_onclick(WIDGET *widget, int32 event_id, void *param, int32 *stop);
// The login button's and the password's return key road: 2 when a field is empty.
int32 ui_login_respone(WIDGET *widget);
int32 clean_item_data(WIDGET *widget, int32 event_id, void *param, int32 *stop);
