// The calls the catalogue makes into the application shell, which sits above it: the shell fills
// this table once at start-up (catalogue_register_shell_calls, defined by the shell) before any
// module is made. Schedulers are the shell's own records, carried here as opaque pointers. A row
// left empty answers -1 and does nothing.
#pragma once

#include "catalogue/shell/shell_records.h"
#include "platform/sd_types.h"

// A common window's answer: the button or choice index and the caller's word.
typedef int32 (*CATALOGUE_CHOICE_CALLBACK)(int32 choice, void *user_data);
// A member account listener: the account state (opaque here) and the registered word.
typedef void (*CATALOGUE_USER_CALLBACK)(void *user, void *data);

typedef struct tagCATALOGUE_SHELL_CALLS {
  int32 (*app_module_get_module_scheduler)(void **out);
  int32 (*app_module_scheduler_switch)(void *scheduler, int32 to, int32 from, const void *data, void *param,
                                       int32 free_from, int32 return_to);
  int32 (*app_module_scheduler_get_current_module)(void *scheduler, int32 *out);
  int32 (*app_module_scheduler_get_app_main)(void *scheduler, void **out);
  // The local-videos module holder, made on first use.
  int32 (*app_module_scheduler_get_local)(void *scheduler, void **out);
  int32 (*app_module_scheduler_get_app_main_param_data)(void *scheduler, void *dst);
  int32 (*app_module_scheduler_set_app_main_param_data)(void *scheduler, const void *src);
  // Only http and https URLs are opened, without a shell.
  int32 (*system_call_open_url_in_browser)(const char *url);
  // Opens the configured store page; the argument is not used.
  int32 (*system_call_open_url_on_app_store)(const char *url);
  int32 (*system_call_show_title_bar)(int32 show);
  // The remote configuration record (opaque here) and the loading page's values in it.
  int32 (*app_module_get_setting)(void **out);
  int32 (*get_load_min_timeout)(void *setting);
  int32 (*get_load_max_timeout)(void *setting);
  const char *(*get_loading_bg_url)(void *setting);
  const char *(*get_loading_gif_url)(void *setting);
  int32 (*get_loading_gif_visible)(void *setting);
  int32 (*get_loading_gif_left)(void *setting);
  int32 (*get_loading_gif_top)(void *setting);
  // Fetches the remote configuration; its end arrives as event 1513 on the receiver widget.
  int32 (*app_setting_update)(void *receiver);
  // The system-event hub (opaque here) and its network listeners.
  int32 (*app_module_get_system_event)(void **out);
  int32 (*system_event_register_network)(void *hub, SYSTEM_EVENT_CALLBACK callback, void *user_data);
  int32 (*system_event_unregister_network)(void *hub, SYSTEM_EVENT_CALLBACK callback);
  int32 (*system_call_get_current_network_status)(void);
  // The hub's lock and unlock listeners (the record of each call is all zeros).
  int32 (*system_event_register_lock_screen)(void *hub, SYSTEM_EVENT_CALLBACK callback, void *user_data);
  int32 (*system_event_unregister_lock_screen)(void *hub, SYSTEM_EVENT_CALLBACK callback);
  int32 (*system_event_register_unlock_screen)(void *hub, SYSTEM_EVENT_CALLBACK callback, void *user_data);
  int32 (*system_event_unregister_unlock_screen)(void *hub, SYSTEM_EVENT_CALLBACK callback);
  // The common message window (-1 while another is open) and the cannot-connect window with its
  // choices 0 "确定", 1 "重试", 2 "访问本地" (-1 while one is open: the caller keeps its word).
  int32 (*app_common_show_msg_wnd)(const char *title, const char *text, int32 buttons, CATALOGUE_CHOICE_CALLBACK callback,
                                   const char **labels, void *user_data, int32 variant);
  int32 (*app_common_show_network_problem_wnd)(CATALOGUE_CHOICE_CALLBACK callback, void *user_data);
  // The play history (opaque here): the recent online plays, newest first, and their removal.
  int32 (*app_module_get_history)(void **out);
  int32 (*history_get_recent_vod_records)(void *history, HISTORY_VOD_RECORD *array, int32 capacity, int32 *count);
  int32 (*history_remove_recent_vod_records)(void *history);
  // A film's record (episode -1: the episode played last); an answer other than 0 for none.
  int32 (*history_get_vod_record)(void *history, int32 movie_id, int32 episode_index, HISTORY_VOD_RECORD *out);
  // The member account state (opaque here) as the login window reaches it. The password row hands
  // out the state's own copy: read it into the edit, never keep it.
  int32 (*app_module_get_user)(void **out);
  const char *(*user_get_account)(void *user);
  const char *(*user_get_password)(void *user);
  int32 (*user_set_owner_id)(void *user, int32 owner);
  int32 (*user_set_account)(void *user, const char *text);
  int32 (*user_set_password)(void *user, const char *text);
  int32 (*user_login)(void *user);
  int32 (*user_login_reset)(void *user);
  // The account page's rows: status (0 out, 1 logging in, 2 in, 3 failed), VIP facts, the login
  // window over an owner (by internal id), logout, and the status listeners.
  int32 (*user_login_status_check)(void *user);
  int32 (*user_account_is_vip)(void *user);
  int32 (*user_get_account_vip_rank)(void *user);
  int32 (*user_ui_login)(void *user, int32 owner, const char *message);
  int32 (*user_ui_logout)(void *user);
  int32 (*user_auto_login_scheduler)(void *user);
  int32 (*user_register_status_change_callback_func)(void *user, CATALOGUE_USER_CALLBACK callback, void *data);
  int32 (*user_unregister_status_change_callback_func)(void *user, CATALOGUE_USER_CALLBACK callback, void *data);
  // The logged-in member's user id, 0 when none.
  int32 (*user_get_account_user_id)(void *user);
  // Closes a module (free_it 0 keeps it) and brings back the module it returns to; -1 for module 0.
  int32 (*app_module_scheduler_close)(void *scheduler, int32 module, int32 free_it);
  // Play records of downloaded films (by movie id and episode) and of received files (by path).
  int32 (*history_get_local_record)(void *history, int32 movie_id, int32 episode_index, HISTORY_LOCAL_RECORD *out);
  int32 (*history_remove_local_record)(void *history, int32 movie_id, int32 episode_index);
  int32 (*history_get_wifi_movie_record)(void *history, const char *path, HISTORY_WIFI_RECORD *out);
  int32 (*history_remove_wifi_movie_record)(void *history, const char *path);
} CATALOGUE_SHELL_CALLS;

// Defined by the shell: fills the table with its own calls.
void catalogue_register_shell_calls(void);

// Copies the rows; NULL empties every row.
void catalogue_set_shell_calls(const CATALOGUE_SHELL_CALLS *calls);
const CATALOGUE_SHELL_CALLS *catalogue_get_shell_calls(void);

// Calls one row, or answers -1 when it is empty.
template <typename Row, typename... Args>
int32 catalogue_shell_call(Row CATALOGUE_SHELL_CALLS::*row, Args... args) {
  const auto fn = catalogue_get_shell_calls()->*row;
  return fn != nullptr ? fn(args...) : -1;
}

// Calls one row that answers a text, or answers NULL when it is empty.
template <typename Row, typename... Args>
const char *catalogue_shell_text(Row CATALOGUE_SHELL_CALLS::*row, Args... args) {
  const auto fn = catalogue_get_shell_calls()->*row;
  return fn != nullptr ? fn(args...) : nullptr;
}

// The scheduler, or NULL when the shell has none to give.
void *catalogue_shell_scheduler(void);
// The main-window module object of the scheduler, or NULL.
void *catalogue_shell_app_main(void);
// The play history, or NULL.
void *catalogue_shell_history(void);
