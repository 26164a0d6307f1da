// The member account state over the member client and the settings file.
#include "app/data/user_account.h"

#include <stdio.h>
#include <string.h>

#include "app/shell/app_objects.h"
#include "app/base/app_record.h"
#include "catalogue/shell/user_login.h"
#include "member/member_client.h"
#include "taskman/ecm_interface.h"
#include "ui/resource/resource_path.h"
#include "ui/resource/resource_manager.h"
#include "ui/view/widget.h"

namespace {

const char kKeyAutoLogin[] = "ui.member.auto_login";
const char kKeyName[] = "ui.member.name";
const char kKeyStatus[] = "ui.member.loginstatus";
const char kKeyUserId[] = "ui.member.userid";
const char kKeyVipRank[] = "ui.member.viprank";
const char kKeyIsVip[] = "ui.member.isvip";
const char kLoginWindowRes[] = "login_window_res.xml";

enum : int32 { SETTINGS_BUFFER = 256, RES_PATH_SIZE = 256 };

// The empty rows: the process's member client. Its callback returns nothing, the account
// state's a status, so the account state's is kept and called through this one.
USER_MEMBER_EVENT_CALLBACK g_member_callback = nullptr;

void _client_event(int32 event, int32 code) {
  if (g_member_callback != nullptr) g_member_callback(event, code);
}

int32 _client_init(USER_MEMBER_EVENT_CALLBACK callback, const char *avatar_folder, uint32 length, int32 client_type,
                   const char *version) {
  // Stored before the client starts, so that an event raised during the start already finds its
  // receiver.
  g_member_callback = callback;
  return init_member_modular(_client_event, avatar_folder, length, client_type, version);
}

int32 _client_info(USER_MEMBER_FACTS *out) {
  MEMBER_INFO info{};
  SD_CHECK(get_member_info(&info));
  *out = USER_MEMBER_FACTS{info.is_vip, static_cast<uint64>(info.user_id), info.vip_type};
  return SUCCESS;
}

int32 _client_window(USER_ACCOUNT *user, int32 owner, int32 code, const char *message) {
  return user_login_open_window(user, owner, code, message);
}

// Holds the rows set by user_set_account_calls. Each null row falls back to the process's own
// function at the moment of the call.
USER_ACCOUNT_CALLS g_calls{};

// Both arguments must have the same function type, which is why the calls whose signatures differ
// from the rows go through the _client_ adapters above.
template <class Fn>
Fn _row(Fn row, Fn absent) {
  return row != nullptr ? row : absent;
}

// A copy of at most USER_TEXT_MAX bytes; the old text is kept when it cannot be made.
int32 _set_text(char **field, const char *text) {
  const size_t n = strnlen(text, USER_TEXT_MAX);
  void *copy = nullptr;
  if (sd_malloc(uint32(n + 1), &copy) != SUCCESS) return -1;
  // The copy is complete before the old text is freed, so text may point into the very field being
  // replaced.
  memcpy(copy, text, n);
  static_cast<char *>(copy)[n] = '\0';
  if (*field != nullptr) sd_free(*field);
  *field = static_cast<char *>(copy);
  return SUCCESS;
}

void _free_text(char **field) {
  // The field is null afterwards, so a second call does nothing.
  if (*field == nullptr) return;
  sd_free(*field);
  *field = nullptr;
}

// The password is wiped before its memory goes back.
void _free_password(USER_ACCOUNT *user) {
  // explicit_bzero is used because a plain memset just before a free may be optimised away.
  if (user->password != nullptr) explicit_bzero(user->password, strlen(user->password));
  _free_text(&user->password);
}

// The client's callback carries no user pointer, so the account state is looked up through the
// application. Null when the lookup fails.
USER_ACCOUNT *_running_user(void) {
  USER_ACCOUNT *user = nullptr;
  return app_module_get_user(&user) == SUCCESS ? user : nullptr;
}

int32 _load_login_window(void) {
  char path[RES_PATH_SIZE];
  const int n = snprintf(path, sizeof path, "%s%s", get_resource_path() ? get_resource_path() : "", kLoginWindowRes);
  // snprintf returns the length it wanted to write, so 256 or more means the path was cut short
  // and must not be loaded.
  if (n < 0 || n >= RES_PATH_SIZE) return -1;
  return load_resource_from_xmlfile(path);
}

}  // namespace

int32 user_set_account_calls(const USER_ACCOUNT_CALLS *calls) {
  // The table is copied, so the caller's may go away afterwards. To replace the client's start as
  // well, set the rows before user_create.
  g_calls = calls != nullptr ? *calls : USER_ACCOUNT_CALLS{};
  return SUCCESS;
}

int32 user_create(USER_ACCOUNT **out) {
  SD_CHECK(app_record_make(out, "user_create", -1));
  // The result is ignored: the account state is built even when the window resource does not load.
  _load_login_window();
  const char *tmp = get_temporary_path() != nullptr ? get_temporary_path() : "";
  _row(g_calls.init_member_modular, _client_init)(user_login_result, tmp, uint32(strlen(tmp)), MEMBER_CLIENT_TYPE,
                                                  MEMBER_CLIENT_VERSION);
  return user_init(*out);
}

int32 user_destroy(USER_ACCOUNT *user) {
  if (user == nullptr) return -1;
  // The client's hidden window and timer go while the framework that holds them still runs.
  _row(g_calls.uninit_member_modular, uninit_member_modular)();
  user_uninit(user);
  return app_record_drop(user, "user_destroy", -1);
}

int32 user_init(USER_ACCOUNT *user) {
  // The record must be zeroed or come from user_uninit: _set_text frees whatever pointer it finds
  // in the account field.
  if (user == nullptr) return -1;
  app_listeners_init(&user->listeners);
  char name[SETTINGS_BUFFER] = "";
  BOOL auto_login = FALSE, is_vip = FALSE;
  int32 status = 0, user_id = 0, rank = 0;
  ecm_settings_get_bool_item(kKeyAutoLogin, &auto_login);
  ecm_settings_get_str_item(kKeyName, name);
  ecm_settings_get_int_item(kKeyStatus, &status);
  ecm_settings_get_int_item(kKeyUserId, &user_id);
  ecm_settings_get_int_item(kKeyVipRank, &rank);
  ecm_settings_get_bool_item(kKeyIsVip, &is_vip);
  if (name[0] != '\0') _set_text(&user->account, name);
  user->auto_login = auto_login ? 1 : 0;
  // USER_LOGIN_FAILED stands for a failure with the login window on screen. No such window exists
  // at start, so a stored 3 becomes 0; other values are taken as stored.
  user->login_status = status == USER_LOGIN_FAILED ? USER_LOGGED_OUT : status;
  user->user_id = user_id;
  user->vip_rank = rank;
  user->is_vip = is_vip ? 1 : 0;
  return SUCCESS;
}

int32 user_uninit(USER_ACCOUNT *user) {
  if (user == nullptr) return -1;
  // Listeners are dropped without being told. The texts must be released before the memset, which
  // would lose their pointers.
  app_listeners_clear(&user->listeners);
  _free_text(&user->account);
  _free_password(user);
  memset(user, 0, sizeof *user);
  return SUCCESS;
}

// The text stays owned by the account state; the pointer is good only until the name is next set
// or cleared. The same holds for the password below.
const char *user_get_account(USER_ACCOUNT *user) { return user != nullptr ? user->account : nullptr; }
const char *user_get_password(USER_ACCOUNT *user) { return user != nullptr ? user->password : nullptr; }
int32 user_get_account_vip_rank(USER_ACCOUNT *user) { return user != nullptr ? user->vip_rank : 0; }
int32 user_get_account_user_id(USER_ACCOUNT *user) { return user != nullptr ? user->user_id : 0; }
USER_LOGIN_STATUS user_login_status_check(USER_ACCOUNT *user) {
  // A null user reads as failed, not 0 as in the other getters, because 0 here means logged out.
  return user != nullptr ? user->login_status : USER_LOGIN_FAILED;
}
int32 user_account_is_vip(USER_ACCOUNT *user) { return user != nullptr ? user->is_vip : 0; }

int32 user_set_account(USER_ACCOUNT *user, const char *text) {
  // A null text keeps the present name and still reports success. Nothing is saved or announced
  // here; user_login writes the name to the settings.
  if (user == nullptr || text == nullptr) return SUCCESS;
  return _set_text(&user->account, text);
}

int32 user_set_password(USER_ACCOUNT *user, const char *text) {
  if (user == nullptr || text == nullptr) return SUCCESS;
  // The old password is set aside so that _set_text sees an empty field and does not free it
  // unwiped. If the copy fails, the old pointer goes back and the password is unchanged.
  char *old = user->password;
  user->password = nullptr;
  if (_set_text(&user->password, text) != SUCCESS) {
    user->password = old;
    return -1;
  }
  if (old != nullptr) {
    explicit_bzero(old, strlen(old));
    sd_free(old);
  }
  return SUCCESS;
}

int32 user_set_owner_id(USER_ACCOUNT *user, int32 owner) {
  if (user == nullptr) return -1;
  // Read by user_login_result when a login fails, to decide whether the login window is shown
  // again.
  user->owner = owner;
  return SUCCESS;
}

int32 user_status_change_scheduler(USER_ACCOUNT *user) {
  if (user == nullptr) return -1;
  // Listeners are stored under one general function type. Each is cast back to its real type
  // before the call, since calling through the wrong type is undefined.
  app_listeners_walk(&user->listeners, [&](APP_LISTENER_FN fn, void *data) {
    reinterpret_cast<USER_STATUS_CALLBACK>(fn)(user, data);
  });
  return SUCCESS;
}

int32 user_auto_login_scheduler(USER_ACCOUNT *user) { return user_status_change_scheduler(user); }

int32 user_register_status_change_callback_func(USER_ACCOUNT *user, USER_STATUS_CALLBACK callback, void *data) {
  if (user == nullptr || callback == nullptr) return SUCCESS;
  const auto fn = reinterpret_cast<APP_LISTENER_FN>(callback);
  // The function alone identifies a listener: registering it again with other data changes
  // nothing, and the first data stays.
  if (app_listeners_has(&user->listeners, fn)) return SUCCESS;
  return app_listeners_add(&user->listeners, fn, data);
}

// The data argument is ignored, as registration allows a function only once.
int32 user_unregister_status_change_callback_func(USER_ACCOUNT *user, USER_STATUS_CALLBACK callback, void *) {
  if (user == nullptr || callback == nullptr) return SUCCESS;
  return app_listeners_remove(&user->listeners, reinterpret_cast<APP_LISTENER_FN>(callback), FALSE);
}

int32 user_login(USER_ACCOUNT *user) {
  if (user == nullptr) return -1;
  const char *account = user->account != nullptr ? user->account : "";
  // The name and the auto-login flag are saved before the outcome is known, so they survive a
  // failed login. The password is not written.
  ecm_settings_set_bool_item(kKeyAutoLogin, user->auto_login ? TRUE : FALSE);
  ecm_settings_set_str_item(kKeyName, account);
  _row(g_calls.member_login_by_utf8, member_login_by_utf8)(account, uint32(strlen(account)),
                                                          user->password != nullptr ? user->password : "", 0);
  // The status stays here until user_login_result receives the client's event or the login is
  // reset.
  user->login_status = USER_LOGGING_IN;
  return user_status_change_scheduler(user);
}

int32 user_login_reset(USER_ACCOUNT *user) {
  if (user == nullptr) return -1;
  // Only the status and the owner are reset. Name, password, VIP facts and settings stay, and the
  // client is not called.
  user->login_status = USER_LOGGED_OUT;
  user->owner = 0;
  return user_status_change_scheduler(user);
}

int32 user_logout(USER_ACCOUNT *user) {
  if (user == nullptr) return -1;
  // The stored copy is cleared along with the fields, or user_init would bring the old member back
  // at the next start. The auto-login flag is kept in both places.
  ecm_settings_set_str_item(kKeyName, "");
  ecm_settings_set_int_item(kKeyStatus, 0);
  ecm_settings_set_int_item(kKeyVipRank, 0);
  ecm_settings_set_bool_item(kKeyIsVip, FALSE);
  ecm_settings_set_int_item(kKeyUserId, 0);
  _free_text(&user->account);
  _free_password(user);
  user->owner = 0;
  user->is_vip = 0;
  user->vip_rank = 0;
  user->user_id = 0;
  user->login_status = USER_LOGGED_OUT;
  // The client is asked to log out only when it reports exactly 1. By now the fields are cleared,
  // so an event raised by this call finds the logged-out state.
  if (_row(g_calls.is_member_logined, is_member_logined)() == 1) _row(g_calls.member_logout, member_logout)();
  return user_status_change_scheduler(user);
}

int32 user_ui_logout(USER_ACCOUNT *user) { return user_logout(user); }

int32 user_ui_login(USER_ACCOUNT *user, int32 owner, const char *message) {
  // A login can be asked for only from the logged-out or failed state and on behalf of a real
  // widget, as 0 means no owner.
  if (user == nullptr || owner == 0 || user->login_status == USER_LOGGING_IN ||
      user->login_status == USER_LOGGED_IN) {
    return -1;
  }
  // Code 0 says that no failure led to this window. The window's own result is not passed on.
  _row(g_calls.open_login_window, _client_window)(user, owner, 0, message);
  return SUCCESS;
}

int32 user_login_result(int32 event, int32 code) {
  USER_ACCOUNT *user = _running_user();
  if (user == nullptr) return -1;
  switch (event) {
    case MEMBER_EVENT_LOGGED_IN: {
      // The facts start at zero and the query's status is not checked, so anything left unfilled
      // reads as no VIP, rank 0 and id 0.
      USER_MEMBER_FACTS facts{};
      _row(g_calls.get_member_info, _client_info)(&facts);
      ecm_settings_set_int_item(kKeyVipRank, facts.vip_type);
      ecm_settings_set_bool_item(kKeyIsVip, facts.is_vip ? TRUE : FALSE);
      ecm_settings_set_int_item(kKeyStatus, USER_LOGGED_IN);
      // Only the low 32 bits of the id are kept: 4294967301 (2^32 + 5) is stored as 5.
      ecm_settings_set_int_item(kKeyUserId, static_cast<int32>(static_cast<uint32>(facts.user_id)));
      user->user_id = static_cast<int32>(static_cast<uint32>(facts.user_id));
      user->vip_rank = facts.vip_type;
      user->is_vip = facts.is_vip;
      user->login_status = USER_LOGGED_IN;
      break;
    }
    case MEMBER_EVENT_LOGIN_FAILED:
      // The window is opened again only while the widget that asked for the login still exists.
      // Otherwise there is nowhere to show the failure, and the status falls back to logged out.
      if (user->owner != 0 && is_widget_internal_id_valid(user->owner)) {
        _row(g_calls.open_login_window, _client_window)(user, 0, code, nullptr);
        user->login_status = USER_LOGIN_FAILED;
      } else {
        user->login_status = USER_LOGGED_OUT;
      }
      break;
    case MEMBER_EVENT_LOGGED_OUT:
      // Only the status changes: name, password and VIP facts stay, unlike in user_logout.
      user->login_status = USER_LOGGED_OUT;
      break;
    default:
      // Other events change no field, so they return before the listeners are told.
      return SUCCESS;
  }
  return user_status_change_scheduler(user);
}
