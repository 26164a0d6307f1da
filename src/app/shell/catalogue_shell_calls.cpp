// The shell's side of the catalogue's call table: its rows point at the shell's own calls, with
// the scheduler passed through as the catalogue's opaque pointer.

#include "app/shell/app_objects.h"
#include "app/shell/app_msg_wnd.h"
#include "app/shell/app_module_scheduler.h"
#include "app/shell/app_setting.h"
#include "app/data/history.h"
#include "app/base/system_event.h"
#include "app/data/user_account.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/local/local_wnd.h"

namespace {

// Adapts the shell's typed calls to a table of plain function pointers, so the catalogue can use
// shell objects while holding them only as void pointers. A row that fetches a module part gives
// out such a pointer, and the catalogue passes it back as the first argument of the rows for that
// part, where a static_cast restores its type. The cast checks nothing, so a pointer must go only
// to rows of the kind it was fetched for. The adapters keep no state of their own, and
// catalogue_register_shell_calls puts them into the table and hands it over.
APP_MODULE_SCHEDULER *_scheduler(void *s) { return static_cast<APP_MODULE_SCHEDULER *>(s); }

// A part of the module record handed over as an opaque pointer.
template <class T, int32 (*Get)(T **)>
int32 _get_part(void **out) {
  // A typed local receives the part because a void ** cannot stand in for a T **. With a null out
  // the getter is given null as well, so the result code for that case is the getter's own.
  // Otherwise out is written whatever the getter returns, and it becomes null when the getter
  // fails without setting the local.
  T *part = nullptr;
  const int32 ret = Get(out != nullptr ? &part : nullptr);
  if (out != nullptr) *out = part;
  return ret;
}

// The scheduler is the only argument that changes type; module numbers, data and param reach it
// exactly as the catalogue gave them.
int32 _switch(void *s, int32 to, int32 from, const void *data, void *param, int32 free_from, int32 return_to) {
  return app_module_scheduler_switch(_scheduler(s), to, from, data, param, free_from, return_to);
}

int32 _close(void *s, int32 module, int32 free_it) {
  // The cast turns a plain number into the enum without a range check, so the caller must pass a
  // valid module id.
  return app_module_scheduler_close(_scheduler(s), static_cast<APP_MODULE_ID>(module), free_it);
}

int32 _current(void *s, int32 *out) { return app_module_scheduler_get_current_module(_scheduler(s), out); }

// The catalogue hands its labels as a plain array.
int32 _show_msg(const char *title, const char *text, int32 buttons, CATALOGUE_CHOICE_CALLBACK callback,
                const char **labels, void *user_data, int32 variant) {
  // No count travels with labels, so the array has to agree with the buttons value passed beside
  // it.
  return app_common_show_msg_wnd(title, text, buttons, callback, labels, user_data, variant);
}
// This row and _local already deal in void **, so they pass out straight on and need no _get_part.
int32 _app_main(void *s, void **out) { return app_module_scheduler_get_app_main(_scheduler(s), out); }
int32 _local(void *s, void **out) { return app_module_scheduler_get_local(_scheduler(s), out); }
// Only an address is passed, with no size, so the catalogue and the scheduler must agree on the
// layout of the parameter block. The same holds for _set_param.
int32 _get_param(void *s, void *dst) { return app_module_scheduler_get_app_main_param_data(_scheduler(s), dst); }
int32 _set_param(void *s, const void *src) { return app_module_scheduler_set_app_main_param_data(_scheduler(s), src); }
// The table's signature carries a text, but the shell's call takes none, so whatever is passed
// here has no effect.
int32 _app_store(const char *) { return system_call_open_url_on_app_store(); }

// Serves the loading-screen rows below; they expect the pointer given out by the
// app_module_get_setting row.
APP_SETTING *_setting(void *s) { return static_cast<APP_SETTING *>(s); }

int32 _min_timeout(void *s) { return get_load_min_timeout(_setting(s)); }
int32 _max_timeout(void *s) { return get_load_max_timeout(_setting(s)); }
const char *_bg_url(void *s) { return get_loading_bg_url(_setting(s)); }
const char *_gif_url(void *s) { return get_loading_gif_url(_setting(s)); }
int32 _gif_visible(void *s) { return get_loading_gif_visible(_setting(s)); }
int32 _gif_left(void *s) { return get_loading_gif_left(_setting(s)); }
int32 _gif_top(void *s) { return get_loading_gif_top(_setting(s)); }

// One hub pointer, from the app_module_get_system_event row, serves the network, lock and unlock
// rows alike.
SYSTEM_EVENT *_hub(void *h) { return static_cast<SYSTEM_EVENT *>(h); }
int32 _register_network(void *h, SYSTEM_EVENT_CALLBACK cb, void *user) {
  return system_event_register_network(_hub(h), cb, user);
}
// No user pointer is passed here, so one callback registered with two different user pointers
// cannot be told apart through this row.
int32 _unregister_network(void *h, SYSTEM_EVENT_CALLBACK cb) {
  return system_event_unregister_network(_hub(h), cb);
}


// Shared by the recent, VOD, local and WiFi record rows, which all work on the one history object.
HISTORY *_history(void *h) { return static_cast<HISTORY *>(h); }
// The array belongs to the caller; capacity is the number of records it has room for, and count is
// a separate output.
int32 _recent(void *h, HISTORY_VOD_RECORD *array, int32 capacity, int32 *count) {
  return history_get_recent_vod_records(_history(h), array, capacity, count);
}
int32 _remove_recent(void *h) { return history_remove_recent_vod_records(_history(h)); }
int32 _vod_record(void *h, int32 movie_id, int32 episode_index, HISTORY_VOD_RECORD *out) {
  // The two numbers become one key, movie first: movie 12, episode 3 gives HISTORY_KEY{12, 3}.
  // Both are int32, so swapping them would compile and look up a different record.
  return history_get_vod_record(_history(h), HISTORY_KEY{movie_id, episode_index},
                                out);
}
int32 _register_lock(void *h, SYSTEM_EVENT_CALLBACK cb, void *user) {
  return system_event_register_lock_screen(_hub(h), cb, user);
}
int32 _unregister_lock(void *h, SYSTEM_EVENT_CALLBACK cb) {
  return system_event_unregister_lock_screen(_hub(h), cb);
}
int32 _register_unlock(void *h, SYSTEM_EVENT_CALLBACK cb, void *user) {
  return system_event_register_unlock_screen(_hub(h), cb, user);
}
int32 _unregister_unlock(void *h, SYSTEM_EVENT_CALLBACK cb) {
  return system_event_unregister_unlock_screen(_hub(h), cb);
}

// Takes the widget that is to receive the update, not the setting pointer that the get_load and
// get_loading rows take.
int32 _update(void *receiver) { return app_setting_update(static_cast<struct tagWIDGET *>(receiver)); }

USER_ACCOUNT *_user(void *u) { return static_cast<USER_ACCOUNT *>(u); }
const char *_account(void *u) { return user_get_account(_user(u)); }
const char *_password(void *u) { return user_get_password(_user(u)); }
int32 _set_owner(void *u, int32 owner) { return user_set_owner_id(_user(u), owner); }
int32 _set_account(void *u, const char *text) { return user_set_account(_user(u), text); }
int32 _set_password(void *u, const char *text) { return user_set_password(_user(u), text); }
int32 _login(void *u) { return user_login(_user(u)); }
int32 _login_reset(void *u) { return user_login_reset(_user(u)); }
int32 _status(void *u) { return user_login_status_check(_user(u)); }
int32 _is_vip(void *u) { return user_account_is_vip(_user(u)); }
int32 _vip_rank(void *u) { return user_get_account_vip_rank(_user(u)); }
int32 _ui_login(void *u, int32 owner, const char *message) { return user_ui_login(_user(u), owner, message); }
int32 _ui_logout(void *u) { return user_ui_logout(_user(u)); }
int32 _auto_login(void *u) { return user_auto_login_scheduler(_user(u)); }
int32 _user_id(void *u) { return user_get_account_user_id(_user(u)); }
// The cast changes only the pointer's type and adds no conversion step, so the two callback types
// must agree in parameters and result. Registering and unregistering both come through here, so
// the same catalogue function yields the same pointer both times.
USER_STATUS_CALLBACK _user_listener(CATALOGUE_USER_CALLBACK cb) { return reinterpret_cast<USER_STATUS_CALLBACK>(cb); }
int32 _register_user(void *u, CATALOGUE_USER_CALLBACK cb, void *data) {
  return user_register_status_change_callback_func(_user(u), _user_listener(cb), data);
}
// Unlike the event rows, this one passes the data pointer too, so callers need to keep what they
// registered with.
int32 _unregister_user(void *u, CATALOGUE_USER_CALLBACK cb, void *data) {
  return user_unregister_status_change_callback_func(_user(u), _user_listener(cb), data);
}

// Uses the same movie and episode key as the VOD rows, but fills a different record type.
int32 _local_record(void *h, int32 movie_id, int32 episode_index, HISTORY_LOCAL_RECORD *out) {
  return history_get_local_record(_history(h), HISTORY_KEY{movie_id, episode_index},
                                  out);
}
int32 _remove_local(void *h, int32 movie_id, int32 episode_index) {
  return history_remove_local_record(_history(h), HISTORY_KEY{movie_id, episode_index});
}
// WiFi records are found by path text instead of a HISTORY_KEY, so the lookup and the removal need
// the same path.
int32 _wifi_record(void *h, const char *path, HISTORY_WIFI_RECORD *out) {
  return history_get_wifi_movie_record(_history(h), path, out);
}
int32 _remove_wifi(void *h, const char *path) { return history_remove_wifi_movie_record(_history(h), path); }

}  // namespace

void catalogue_register_shell_calls(void) {
  // The braces zero the table first, so a row that gets no assignment below is null rather than a
  // stray address. A new member of CATALOGUE_SHELL_CALLS therefore needs its own line here before
  // the catalogue can call it.
  CATALOGUE_SHELL_CALLS calls{};
  // The getter is a template argument, so each part gets its own function with the plain void **
  // signature the table wants, and the getter is fixed at compile time.
  calls.app_module_get_module_scheduler = _get_part<APP_MODULE_SCHEDULER, app_module_get_module_scheduler>;
  calls.app_module_scheduler_switch = _switch;
  calls.app_common_show_msg_wnd = _show_msg;
  // Assigned without an adapter because its signature already matches the row; the same goes for
  // the browser, title bar and network status calls.
  calls.app_common_show_network_problem_wnd = app_common_show_network_problem_wnd;
  calls.app_module_scheduler_close = _close;
  calls.app_module_scheduler_get_current_module = _current;
  calls.app_module_scheduler_get_app_main = _app_main;
  calls.app_module_scheduler_get_local = _local;
  calls.app_module_scheduler_get_app_main_param_data = _get_param;
  calls.app_module_scheduler_set_app_main_param_data = _set_param;
  calls.system_call_open_url_in_browser = system_call_open_url_in_browser;
  calls.system_call_open_url_on_app_store = _app_store;
  calls.system_call_show_title_bar = system_call_show_title_bar;
  calls.app_module_get_setting = _get_part<APP_SETTING, app_module_get_setting>;
  calls.get_load_min_timeout = _min_timeout;
  calls.get_load_max_timeout = _max_timeout;
  calls.get_loading_bg_url = _bg_url;
  calls.get_loading_gif_url = _gif_url;
  calls.get_loading_gif_visible = _gif_visible;
  calls.get_loading_gif_left = _gif_left;
  calls.get_loading_gif_top = _gif_top;
  calls.app_setting_update = _update;
  calls.app_module_get_system_event = _get_part<SYSTEM_EVENT, app_module_get_system_event>;
  calls.system_event_register_network = _register_network;
  calls.system_event_unregister_network = _unregister_network;
  calls.system_call_get_current_network_status = system_call_get_current_network_status;
  calls.app_module_get_history = _get_part<HISTORY, app_module_get_history>;
  calls.history_get_recent_vod_records = _recent;
  calls.history_remove_recent_vod_records = _remove_recent;
  calls.history_get_vod_record = _vod_record;
  calls.system_event_register_lock_screen = _register_lock;
  calls.system_event_unregister_lock_screen = _unregister_lock;
  calls.system_event_register_unlock_screen = _register_unlock;
  calls.system_event_unregister_unlock_screen = _unregister_unlock;
  // The pointer given out here is the one that the user_ rows below expect.
  calls.app_module_get_user = _get_part<USER_ACCOUNT, app_module_get_user>;
  calls.user_get_account = _account;
  calls.user_get_password = _password;
  calls.user_set_owner_id = _set_owner;
  calls.user_set_account = _set_account;
  calls.user_set_password = _set_password;
  calls.user_login = _login;
  calls.user_login_reset = _login_reset;
  calls.user_login_status_check = _status;
  calls.user_account_is_vip = _is_vip;
  calls.user_get_account_vip_rank = _vip_rank;
  calls.user_ui_login = _ui_login;
  calls.user_ui_logout = _ui_logout;
  calls.user_get_account_user_id = _user_id;
  calls.user_auto_login_scheduler = _auto_login;
  calls.user_register_status_change_callback_func = _register_user;
  calls.user_unregister_status_change_callback_func = _unregister_user;
  calls.history_get_local_record = _local_record;
  calls.history_remove_local_record = _remove_local;
  calls.history_get_wifi_movie_record = _wifi_record;
  calls.history_remove_wifi_movie_record = _remove_wifi;
  // Comes last so that the catalogue receives a complete table. The table is a local, so its
  // address is good only until this function returns.
  catalogue_set_shell_calls(&calls);
}
