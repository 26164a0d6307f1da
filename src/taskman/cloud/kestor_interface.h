// The cloud-storage client's calls: module start and stop, the client state, the operations that
// start actions and the action list the task manager's thread polls every 100 ms.
#pragma once

#include "engine/ec_interface.h"
#include "platform/sd_types.h"
#include "taskman/cloud/kestor_internal.h"
#include "taskman/cloud/kestor_tree.h"

enum : uint32 {
  KS_DISPATCH_MS = 100,
  KS_LOGOUT_TIMEOUT_S = 2,
  KS_LIST_TIMEOUT_S = 20,
  KS_TIMEOUT_S = 10,
  KS_DEFAULT_PORT = 80,
};

extern const char KS_DEFAULT_HOST[];
extern const char KS_DEVICE[];

// Callbacks, by action kind.
typedef void (*KS_LIST_CALLBACK)(KS_LISTING *listing);
// Add, query, thumbnail, download and upload: the local and remote paths.
typedef void (*KS_FILE_CALLBACK)(void *user_data, int32 result, const char *local_path, const char *remote_path);
// Delete, copy, move and make-directory.
typedef void (*KS_RESULT_CALLBACK)(void *user_data, int32 result, void *same_user_data);
// Account, and login (which goes on to the account query).
typedef void (*KS_ACCOUNT_CALLBACK)(void *user_data, int32 result, int32 total_kb, int32 used_kb, const char *cookie,
                                    const char *ref_page);
typedef void (*KS_VOD_CALLBACK)(void *user_data, int32 result, const char *url, int32 video_time, int32 remain_time,
                                int32 trans_state, int32 bit_rate, int32 frame_rate);

// Module life cycle: both answer 0 whatever the machine and the files present.
int32 init_kestor_module(void);
int32 uninit_kestor_module(void);
int32 ks_init_mgr(void);
int32 ks_uninit_mgr(void);
// Clears the action list and closes the mirror tree.
int32 ks_clean(void);

int32 ks_set_ks_state(int32 state);
int32 ks_get_ks_state(void);
int32 ks_set_user_id(uint64 user_id);
int32 ks_set_jump_key(const char *key);
int32 ks_set_session_id(const char *session_id);
// Writes "Cookie: sessionid=<jump key>"; size KS_COOKIE_TEXT_SIZE holds any key.
int32 ks_get_aes_key(char *buffer, uint32 size);
int32 ks_set_login_time_stamp(int32 seconds);
int32 ks_set_user_space(int32 total_kb, int32 used_kb);
int32 ks_set_cookie(const char *cookie);
int32 ks_set_ref_page(const char *ref_page);
// The service address read from "ks.host" and "ks.port" at init.
const char *ks_get_host(void);
uint32 ks_get_port(void);

int32 ks_account(void *user_data, KS_ACCOUNT_CALLBACK callback, int32 open_tree);
int32 ks_logout(void);
int32 ks_query(const char *remote_path, const char *local_path, const char *transaction_id, void *user_data,
               KS_FILE_CALLBACK callback);

// A new zeroed action of the kind, with the cookie and both body flags set.
int32 ks_new_action(int32 kind, KS_ACTION **out);
void ks_free_action(KS_ACTION *action);
// Lists the action (state 1) and posts its request; on failure the action is unlisted and freed.
int32 ks_start_action(KS_ACTION *action);
// Lists an action that has no request of its own (downloads and uploads).
int32 ks_add_action_to_list(KS_ACTION *action);
int32 ks_remove_action_from_list(KS_ACTION *action);
int32 ks_post_req(KS_ACTION *action, uint32 *request_id);
int32 ks_mini_http_post_callback(MINI_HTTP_CALLBACK_PARAM *param);
int32 ks_action_finished(KS_ACTION *action);
uint32 ks_action_count(void);
// The listed action of the kind with that request (engine task for downloads, upload task for
// uploads); null when none. Task manager's thread: it stays valid until it leaves the list.
KS_ACTION *ks_find_action(int32 kind, uint32 request_id);
// Takes every action off the list without a word to its caller, each in its kind's way.
int32 ks_clear_actions(void);
// One pass of the dispatch: upload tasks, then every listed action. The timer runs it.
int32 ks_dispatch_tick(void);
// 1 while the dispatch timer runs.
int32 ks_dispatch_running(void);

int32 ks_stop_download_file(KS_ACTION *action);
int32 ks_stop_upload_file(KS_ACTION *action);
int32 ks_cancel_get_file_list(KS_ACTION *action);
int32 ks_cancel_get_file_thumbnail(KS_ACTION *action);
int32 ks_delete_task_tmp_file(KS_ACTION *action);
