// The about page over the catalogue's main window: five entries (about, version features, help,
// feedback, disclaimer) that open full-screen sub-windows, and the member account group with its
// login or logout button. The page object from create is freed when the page closes.
#pragma once

#include "graphics/pixels/canvas.h"
#include "platform/sd_types.h"
#include "ui/view/widget.h"

enum : int32 {
  RIGHTS_WND_ID = 555,
  RIGHTS_CONTAINER_ID = 556,
  RIGHTS_CONTENT_ID = 557,
  RIGHTS_BODY_ID = 2,
  RIGHTS_ACCOUNT_TITLE_ID = 16,
  RIGHTS_ABOUT_ID = 21,
  RIGHTS_FEATURES_ID = 22,
  RIGHTS_HELP_ID = 23,
  RIGHTS_FEEDBACK_ID = 24,
  RIGHTS_DISCLAIMER_ID = 25,
  RIGHTS_LOGOUT_ID = 28,
  RIGHTS_LOGIN_ID = 33,
  RIGHTS_LOGIN_ARROW_ID = 34,
  RIGHTS_DESC_EDIT_ID = 27,
  RIGHTS_QQ_EDIT_ID = 28,
  RIGHTS_MAIL_EDIT_ID = 29,
  RIGHTS_COMMIT_ID = 24,
  RIGHTS_RETURN_ID = 1,
  RIGHTS_BOARD_ID = 3,
  RIGHTS_VIP_MARKS = 6,
};

// The rank marks' ids for ranks 1 to 6, and the second group box's.
extern const int32 RIGHTS_VIP_MARK_IDS[RIGHTS_VIP_MARKS];
extern const int32 RIGHTS_SECOND_BOX_IDS[3];

typedef struct tagPAGE_RIGHTSINFO {
  WIDGET *owner;   // the main window the page covers
  WIDGET *window;
  WIDGET *entries[5];
  int32 feedback_type;
} PAGE_RIGHTSINFO;

// -1 for a NULL out pointer, 1025 without memory.
int32 page_rightsinfo_feedback_create(PAGE_RIGHTSINFO **out);
// -1 for a NULL page; builds and shows the page over the owner.
int32 page_rightsinfo_feedback_init(PAGE_RIGHTSINFO *page, WIDGET *owner);
// The main window's about button: create and init.
int32 page_rightsinfo_open(WIDGET *main_window);
// The page shown now, or NULL.
PAGE_RIGHTSINFO *page_rightsinfo_current(void);

// The account group on every login-status change; nothing once the page is gone.
void ui_rights_login_callback_func(void *user, void *data);
// The feedback form's commit button.
int32 rights_wnd_commit_btn_click(WIDGET *button, int32 event_id, void *param, int32 *stop);
