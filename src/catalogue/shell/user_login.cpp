// The login window. The record belongs to its window: the roads that end the window (login,
// cancel's timer, anyone destroying the window) free it exactly once, after the window.
#include "catalogue/shell/user_login.h"

#include <cstring>

#include "catalogue/shell/catalogue_msg_wnd.h"
#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_shell.h"
#include "member/member_client.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/os_adapter.h"
#include "ui/widgets/button.h"
#include "ui/widgets/container.h"
#include "ui/widgets/edit.h"
#include "ui/widgets/static_text.h"
#include "ui/window/window.h"
#include "ui/window/window_manager.h"

// Builds the modal login form, passes the account and password from its edits to the account state
// behind the shell's table, and takes the form down again. user_login_open_window makes the
// record; _build hangs it as widget data on the window, the password edit and both buttons, and
// the handlers get back to it from there. A road that ends the window itself detaches the record
// first, so the destroy handler finds nothing and the record is not freed twice. user_init_table
// has to fill the shared rectangles before a form is built or painted.
const char USER_LOGIN_EMPTY_TEXT[] = "密码和帐号不能为空";
const char USER_LOGIN_HINT_TEXT[] = "还没有帐号？可在Lumeo网站免费注册";

namespace {

const char kGroup[] = "user_login_window";
const char kWindowTitle[] = "登录";
const int32 kPlainWidget = 256;
const int32 kOpenAnimation = 6;
const int32 kCloseAnimation = 5;
const float kAnimationSeconds = 0.6f;
const uint32 kPanelColour = 0xff777777u;

SD_RECT g_user_table[USER_TABLE_SIZE];

void user_init_320_480_table(void) {
  SD_RECT *t = g_user_table;
  t[USER_LOGIN_PANEL] = {0, 20, 320, 480};
  t[USER_LOGIN_FORM] = {0, 55, 320, 380};
  t[USER_LOGIN_HEAD_BAR] = {0, 0, 320, 44};
  t[USER_LOGIN_FORM_BG] = {51, -1, 269, 71};
  t[USER_LOGIN_TITLE_MSG] = {15, 67, 305, 109};
  // The two background halves meet at x = 101, 76 and 193 points wide. Both edits, 111 to 284, lie
  // inside the right half, so moving one of these rows means moving the others.
  t[USER_LOGIN_PASSWD_BG_LEFT] = {25, 100, 101, 175};
  t[USER_LOGIN_PASSWD_BG_RIGHT] = {101, 100, 294, 175};
  t[USER_LOGIN_CANCEL_BTN] = {10, 8, 67, 34};
  t[USER_LOGIN_ACCOUNT_EDIT] = {111, 106, 284, 128};
  t[USER_LOGIN_PASSWD_EDIT] = {111, 141, 284, 169};
  t[USER_LOGIN_ERR_MSG] = {35, 185, 285, 205};
  t[USER_LOGIN_LOGIN_BTN] = {25, 205, 295, 239};
  t[USER_LOGIN_HINT] = {10, 245, 310, 265};
}

UI_RESOURCE *_picture(const char *part, const char *name) { return get_resource3(kGroup, part, name); }

bool _pressed(WIDGET *w) { return (get_widget_attribute(w) & WIDGET_ATTR_PRESSED) != 0; }

// The widget behind an internal id among the live windows and their children.
WIDGET *_find_in(WIDGET *w, int32 id) {
  // The widget is tested before its children, depth first, so the first match from the top is the
  // answer.
  if (get_widget_internal_id(w) == id) return w;
  for (LIST_NODE *n = get_first_sub_widget(w); n != get_end_sub_widget(w); n = LIST_NEXT(n)) {
    WIDGET *found = _find_in(static_cast<WIDGET *>(LIST_VALUE(n)), id);
    if (found != nullptr) return found;
  }
  return nullptr;
}

WIDGET *_widget_by_internal_id(int32 id) {
  // Id 0 stands for no owner.
  if (id == 0 || !is_widget_internal_id_valid(id)) return nullptr;
  WINDOW_MANAGER *m = eui_window_manager();
  // The modal stack is searched as well, so an owner inside a window held only there is still
  // found.
  for (LIST *list : {&m->zorder_list, &m->modal_stack}) {
    for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) {
      WIDGET *found = _find_in(static_cast<WIDGET *>(LIST_VALUE(n)), id);
      if (found != nullptr) return found;
    }
  }
  return nullptr;
}

// The window lets go of its record; the caller now owns it.
void _detach(USER_LOGIN *login) {
  // A window that is already dead is not written to.
  if (login->login_wnd != nullptr && is_widget_valid(login->login_wnd)) set_widget_data(login->login_wnd, nullptr);
}

void _end_window(USER_LOGIN *login) {
  // The pointer is saved because the fields are cleared before the window goes. Detaching first
  // keeps _on_window_destroy from freeing the record, which the caller still has to free. A record
  // whose window was never made passes through too, with a NULL window.
  WIDGET *w = login->login_wnd;
  _detach(login);
  login->login_wnd = login->panel = login->title_msg = nullptr;
  login->account_edit = login->passwd_edit = login->err_msg = nullptr;
  catalogue_end_window(w);
}

// A window destroyed by someone else still frees the record it holds.
int32 _on_window_destroy(WIDGET *window, int32, void *, int32 *) {
  auto *login = static_cast<USER_LOGIN *>(get_widget_data(window));
  // NULL means _end_window has detached the record and its caller frees it.
  if (login == nullptr) return 0;
  set_widget_data(window, nullptr);
  user_login_destroy(login);
  return 0;
}

// Reads an edit's text into the buffer, USER_LOGIN_TEXT_BUFFER bytes.
void _read_edit(WIDGET *edit, char *buffer) {
  // Ended before the read, so a missing or dead edit gives "", which ui_login_respone treats as
  // input not filled in.
  buffer[0] = '\0';
  if (edit != nullptr && is_widget_valid(edit)) edit_get_content(edit, buffer, USER_LOGIN_TEXT_BUFFER - 1);
}

int32 _paint_button(WIDGET *widget, CANVAS *canvas, const char *part, const char *up, const char *down) {
  catalogue_paint_widget_picture(widget, canvas, _picture(part, _pressed(widget) ? down : up), 7);
  return 0;
}

// A failure returns at once and leaves what was made in place; login_wnd is set right after the
// window is created, so user_login_init can end a half-built form.
int32 _build(USER_LOGIN *login, int32 code, const char *message) {
  const SD_RECT *t = g_user_table;
  const SD_RECT screen{0, 0, 320, 480};
  WIDGET *window = create_window(0, &screen, 0, WIDGET_ATTR_TOPLEVEL);
  if (window == nullptr) return USER_LOGIN_NO_WIDGET;
  login->login_wnd = window;
  set_widget_data(window, login);
  connect_event(window, EVENT_DESTROY, nullptr, _on_window_destroy, 1);
  set_window_render_handler(window, ui_login_window_bg_paint);

  login->panel = create_widget(USER_LOGIN_ID_PANEL, window, &t[USER_LOGIN_PANEL], 1, 0, 0);
  if (login->panel == nullptr) return USER_LOGIN_NO_WIDGET;
  set_widget_render_handler(login->panel, ui_login_window_paint);

  WIDGET *container = create_container(USER_LOGIN_ID_CONTAINER, login->panel, &t[USER_LOGIN_FORM], 0, 1);
  if (container == nullptr) return USER_LOGIN_NO_WIDGET;
  container_register_keyboard_notify(container);
  WIDGET *form = create_widget(USER_LOGIN_ID_REGION, container, &t[USER_LOGIN_FORM], 1, 0, kPlainWidget);
  if (form == nullptr) return USER_LOGIN_NO_WIDGET;
  set_widget_render_handler(form, ui_login_region_paint);

  WIDGET *cancel = create_button(USER_LOGIN_ID_CANCEL, login->panel, &t[USER_LOGIN_CANCEL_BTN], 1, 0, nullptr);
  if (cancel == nullptr) return USER_LOGIN_NO_WIDGET;
  set_widget_render_handler(cancel, ui_login_window_cancel_btn_paint);
  // The button only borrows the record: a click reaches the handler with nothing but the widget,
  // and clean_item_data drops the pointer at destruction without freeing it.
  set_widget_data(cancel, login);
  connect_event(cancel, EVENT_CLICK, nullptr, ui_login_window_cancel_btn_onclick, 1);
  connect_event(cancel, EVENT_DESTROY, nullptr, clean_item_data, 1);

  login->title_msg =
      create_text(USER_LOGIN_ID_TITLE, form, &t[USER_LOGIN_TITLE_MSG], 1, TEXT_ATTR_NO_BACKGROUND, message ? message : "");
  if (login->title_msg == nullptr) return USER_LOGIN_NO_WIDGET;
  set_widget_render_handler(login->title_msg, user_login_title_msg_paint);

  const char *account = catalogue_shell_text(&CATALOGUE_SHELL_CALLS::user_get_account, login->user);
  login->account_edit = create_edit(USER_LOGIN_ID_ACCOUNT, form, &t[USER_LOGIN_ACCOUNT_EDIT], 1, 0, account);
  if (login->account_edit == nullptr) return USER_LOGIN_NO_WIDGET;
  set_widget_render_handler(login->account_edit, ui_login_account_paint);

  // The stored password goes straight into the edit; the pointer is not kept in the record.
  const char *password = catalogue_shell_text(&CATALOGUE_SHELL_CALLS::user_get_password, login->user);
  login->passwd_edit =
      create_edit(USER_LOGIN_ID_PASSWD, form, &t[USER_LOGIN_PASSWD_EDIT], 1, USER_LOGIN_PASSWD_STYLE, password);
  if (login->passwd_edit == nullptr) return USER_LOGIN_NO_WIDGET;
  set_widget_data(login->passwd_edit, login);
  connect_event(login->passwd_edit, EVENT_DESTROY, nullptr, clean_item_data, 1);
  // Return in the password edit takes the same road as the login button. ui_login_respone reads
  // the record from whichever widget calls it, so both must carry it.
  edit_set_return_handler(login->passwd_edit, ui_login_respone);
  set_widget_render_handler(login->passwd_edit, ui_login_password_paint);

  // With code 0 the line starts empty, but the widget is made all the same because
  // ui_login_respone writes its message into it later.
  const char *error = code != 0 ? get_member_error_info(code) : "";
  login->err_msg =
      create_text(USER_LOGIN_ID_ERROR, form, &t[USER_LOGIN_ERR_MSG], 1, TEXT_ATTR_NO_BACKGROUND, error ? error : "");
  if (login->err_msg == nullptr) return USER_LOGIN_NO_WIDGET;
  set_widget_render_handler(login->err_msg, user_login_err_msg_paint);

  WIDGET *button = create_button(USER_LOGIN_ID_LOGIN, form, &t[USER_LOGIN_LOGIN_BTN], 1, 0, nullptr);
  if (button == nullptr) return USER_LOGIN_NO_WIDGET;
  set_widget_data(button, login);
  set_widget_render_handler(button, ui_login_window_login_btn_paint);
  connect_event(button, EVENT_CLICK, nullptr, ui_login_window_login_btn_onclick, 1);
  connect_event(button, EVENT_DESTROY, nullptr, clean_item_data, 1);

  // The window is shown only once its children exist, so a failed build never appears on the
  // screen.
  set_widget_animation(window, kOpenAnimation, kAnimationSeconds, 0);
  show_modal_window(window, 0);
  return SUCCESS;
}

}  // namespace

// Sizes other than the two portrait ones are no error: the table keeps what it held, zeros if it
// was never filled, and the answer is still SUCCESS. 640x960 takes the same rows as 320x480.
int32 user_init_table(const SD_SIZE *portrait_size) {
  if (portrait_size == nullptr) return INVALID_ARGUMENT;
  if ((portrait_size->x == 320 && portrait_size->y == 480) || (portrait_size->x == 640 && portrait_size->y == 960)) {
    user_init_320_480_table();
  }
  return SUCCESS;
}

const SD_RECT *user_get_table(void) { return g_user_table; }

int32 user_login_create(USER_LOGIN **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  void *record = nullptr;
  // The record comes zeroed; _end_window relies on that when a build fails before some of the
  // fields are set.
  const int32 ret = sd_calloc(sizeof(USER_LOGIN), &record);
  if (ret != SUCCESS) return ret;
  *out = static_cast<USER_LOGIN *>(record);
  return SUCCESS;
}

// On success the record belongs to the window. On failure the window is ended here but the record
// is left to the caller, who must free it.
int32 user_login_init(USER_LOGIN *login, void *user, WIDGET *owner, int32 code, const char *message) {
  if (login == nullptr || user == nullptr) return INVALID_ARGUMENT;
  if (owner != nullptr && is_widget_valid(owner)) {
    catalogue_shell_call(&CATALOGUE_SHELL_CALLS::user_set_owner_id, user, get_widget_internal_id(owner));
    login->owner = owner;
  }
  login->user = user;
  const int32 ret = _build(login, code, message);
  if (ret != SUCCESS) _end_window(login);
  return ret;
}

// The road for giving up a login: it resets the login in the account state and ends the window.
// The record survives with its widget fields cleared, so user_login_destroy has to follow.
int32 user_login_uninit(USER_LOGIN *login) {
  if (login == nullptr) return INVALID_ARGUMENT;
  if (login->user != nullptr) catalogue_shell_call(&CATALOGUE_SHELL_CALLS::user_login_reset, login->user);
  _end_window(login);
  return SUCCESS;
}

// Frees the record alone. The window must have let go of it before, or its data would point at
// freed memory.
int32 user_login_destroy(USER_LOGIN *login) {
  if (login == nullptr) return INVALID_ARGUMENT;
  return sd_free(login);
}

int32 user_login_open_window(void *user, int32 owner_id, int32 code, const char *message) {
  if (user == nullptr) return INVALID_ARGUMENT;
  WIDGET *owner = _widget_by_internal_id(owner_id);
  // An id with no live widget behind it is still handed to the account state. When the widget is
  // found, user_login_init passes its id on instead; id 0 leaves the state's owner as it was.
  if (owner == nullptr && owner_id != 0) catalogue_shell_call(&CATALOGUE_SHELL_CALLS::user_set_owner_id, user, owner_id);
  USER_LOGIN *login = nullptr;
  int32 ret = user_login_create(&login);
  if (ret != SUCCESS) return ret;
  ret = user_login_init(login, user, owner, code, message);
  // user_login_init has already detached the record from any window, so this is its only free.
  if (ret != SUCCESS) user_login_destroy(login);
  return ret;
}

// These getters accept a NULL record. After _end_window the widget ones answer NULL, while the
// user handle stays.
WIDGET *user_login_get_login_wnd(USER_LOGIN *login) { return login != nullptr ? login->login_wnd : nullptr; }
void *user_login_get_user_handle(USER_LOGIN *login) { return login != nullptr ? login->user : nullptr; }
WIDGET *user_login_get_account_edit(USER_LOGIN *login) { return login != nullptr ? login->account_edit : nullptr; }
WIDGET *user_login_get_passwd_edit(USER_LOGIN *login) { return login != nullptr ? login->passwd_edit : nullptr; }
WIDGET *user_login_get_err_msg_widget(USER_LOGIN *login) { return login != nullptr ? login->err_msg : nullptr; }

int32 ui_login_window_bg_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *) {
  SD_RECT r{};
  get_widget_client_rect(widget, &r);
  return fill_canvas(canvas, 0, &r);
}

int32 ui_login_window_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *) {
  SD_RECT r{};
  get_widget_client_rect(widget, &r);
  // The plain colour goes down first, so the panel is still filled when the body picture is
  // missing; the head bar and its title are drawn last, on top.
  fill_canvas(canvas, kPanelColour, &r);
  catalogue_paint_picture(canvas, _picture("body", "bg"), &r, 8);
  const SD_RECT &head = g_user_table[USER_LOGIN_HEAD_BAR];
  catalogue_paint_picture(canvas, _picture("headbar", "bg"), &head, 7);
  catalogue_paint_text(canvas, "20_white_center_bold", kWindowTitle, &head);
  return 0;
}

// The backgrounds and the hint have no widgets of their own: they are painted here from the table,
// and the edits and text lines are children of this region.
int32 ui_login_region_paint(WIDGET *, CANVAS *canvas, SD_RECT *) {
  const SD_RECT *t = g_user_table;
  catalogue_paint_picture(canvas, _picture("context", "bg"), &t[USER_LOGIN_FORM_BG], 7);
  catalogue_paint_picture(canvas, _picture("context", "account_passwd_bg_left"), &t[USER_LOGIN_PASSWD_BG_LEFT], 7);
  catalogue_paint_picture(canvas, _picture("context", "account_passwd_bg_right"), &t[USER_LOGIN_PASSWD_BG_RIGHT], 7);
  catalogue_paint_text(canvas, "16_gray_center", USER_LOGIN_HINT_TEXT, &t[USER_LOGIN_HINT]);
  return 0;
}

// The edits show their text in their native controls; their widgets draw nothing.
int32 ui_login_account_paint(WIDGET *, CANVAS *, SD_RECT *) { return 0; }
int32 ui_login_password_paint(WIDGET *, CANVAS *, SD_RECT *) { return 0; }

int32 ui_login_window_cancel_btn_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *) {
  return _paint_button(widget, canvas, "headbar", "cancel", "cancel_on");
}

int32 ui_login_window_login_btn_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *) {
  return _paint_button(widget, canvas, "bottom", "login", "login_on");
}

int32 user_login_title_msg_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *) {
  return catalogue_paint_widget_text(widget, canvas, "14_red_center", 0);
}

int32 user_login_err_msg_paint(WIDGET *widget, CANVAS *canvas, SD_RECT *) {
  return catalogue_paint_widget_text(widget, canvas, "14_red_left", 0);
}

int32 ui_login_window_cancel_btn_onclick(WIDGET *widget, int32, void *, int32 *) {
  auto *login = static_cast<USER_LOGIN *>(get_widget_data(widget));
  if (login == nullptr || login->login_wnd == nullptr) return 0;
  WIDGET *window = login->login_wnd;
  // Removing the handler before connecting it keeps a second click during the animation from
  // leaving two of them on the window.
  disconnect_event(window, EVENT_TIMER, ui_login_window_cancel_timeout);
  connect_event(window, EVENT_TIMER, nullptr, ui_login_window_cancel_timeout, 1);
  // The window is not ended here: the timer gives the closing animation time to run, and
  // ui_login_window_cancel_timeout does the teardown.
  add_timer(window, USER_LOGIN_CANCEL_TIMER, USER_LOGIN_CANCEL_MS);
  set_widget_data(window, login);
  set_widget_animation(window, kCloseAnimation, kAnimationSeconds, 1);
  return 0;
}

int32 ui_login_window_cancel_timeout(WIDGET *window, int32, void *param, int32 *) {
  // Ticks of the window's other timers are passed over.
  if (eui_param_int(param) != USER_LOGIN_CANCEL_TIMER) return 0;
  remove_timer(window, USER_LOGIN_CANCEL_TIMER);
  auto *login = static_cast<USER_LOGIN *>(get_widget_data(window));
  if (login == nullptr) return 0;
  // The order matters: user_login_uninit still reads the user and the window from the record that
  // the next call frees.
  user_login_uninit(login);
  user_login_destroy(login);
  return 0;
}

int32 ui_login_window_login_btn_onclick(WIDGET *widget, int32, void *, int32 *) {
  // A login destroys the window and this button with it, so the widget must not be touched after
  // the call. The answer is dropped; a click answers 0 either way.
  ui_login_respone(widget);
  return 0;
}

int32 ui_login_respone(WIDGET *widget) {
  auto *login = widget != nullptr ? static_cast<USER_LOGIN *>(get_widget_data(widget)) : nullptr;
  if (login == nullptr || login->user == nullptr) return 0;
  // Held in a local because the record is freed before user_login needs it.
  void *user = login->user;
  char account[USER_LOGIN_TEXT_BUFFER];
  char password[USER_LOGIN_TEXT_BUFFER];
  _read_edit(login->account_edit, account);
  _read_edit(login->passwd_edit, password);
  // With either field empty the form stays open for another try, and the message replaces the
  // error line's earlier text.
  if (account[0] == '\0' || password[0] == '\0') {
    // explicit_bzero is used because a plain memset of a buffer about to go out of use may be
    // optimised away.
    explicit_bzero(password, sizeof password);
    text_set_content(login->err_msg, USER_LOGIN_EMPTY_TEXT);
    update_widget(login->err_msg);
    return USER_LOGIN_EMPTY_INPUT;
  }
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::user_set_account, user, static_cast<const char *>(account));
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::user_set_password, user, static_cast<const char *>(password));
  explicit_bzero(password, sizeof password);
  // Both texts were read beforehand, since this destroys the edits. Window and record are gone
  // before the login starts, so nothing it sets off can reach them.
  _end_window(login);
  user_login_destroy(login);
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::user_login, user);
  return SUCCESS;
}

// The destroy handler of the widgets that borrow the record: it clears the pointer and frees
// nothing, as the record belongs to the window.
int32 clean_item_data(WIDGET *widget, int32, void *, int32 *) {
  set_widget_data(widget, nullptr);
  return 0;
}
