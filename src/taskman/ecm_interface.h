// The task manager's public interface: what the application, the player, the member client and
// the catalogue call. Every call may come from any thread but the task manager's own; results in
// returned buffers stay valid until the same thread's next call of the same function.
#pragma once

#include "platform/sd_types.h"
#include "taskman/ecm_task_types.h"

typedef int32 (*ECM_NETWORK_CNT_NOTIFY_CALLBACK)(uint32 iap_id, int32 result, uint32 net_type);

// Start and stop.
int32 ecm_init(const char *system_path, uint32 length);
int32 ecm_load_tasks(const char *system_path, uint32 length);
int32 ecm_uninit(void);

// The peer id, made once and kept in the settings file; "000000000000000V" when none can be
// made. NULL when not started or on a critical error.
char *ecm_get_peerid(void);

// The settings file, on the caller's thread. A getter's in-value is the default it stores when
// the key is missing.
int32 ecm_settings_set_str_item(const char *key, const char *text);
int32 ecm_settings_get_str_item(const char *key, char *buffer);
int32 ecm_settings_set_int_item(const char *key, int32 value);
int32 ecm_settings_get_int_item(const char *key, int32 *value);
int32 ecm_settings_set_bool_item(const char *key, BOOL value);
int32 ecm_settings_get_bool_item(const char *key, BOOL *value);

// The usage-report call the player makes.
int32 ecm_reporter_mobile_user_action_to_file(int32 subtype, int32 action, const void *data, int32 length);

// Small HTTP file download: the body goes to folder/file name; the callback runs on the task
// manager's thread with the small HTTP client's events (0 with the header, then 5 with the result:
// 0, an error, -1, or -2 when cancelled). The callback's record is the engine's small HTTP record.
struct tagMINI_HTTP_CALLBACK_PARAM;
typedef void (*ECM_HTTP_GET_FILE_CALLBACK)(const struct tagMINI_HTTP_CALLBACK_PARAM *param);
typedef struct tagECM_HTTP_GET_FILE_PARAM {
  char *_url;
  uint32 _url_len;
  char *_ref_url;
  uint32 _ref_url_len;
  char *_extra_header;
  uint32 _extra_header_len;
  uint32 _reserved[4];
  uint32 _accept_gzip;
  char _file_path[512];
  uint32 _file_path_len;
  char _file_name[512];
  uint32 _file_name_len;
  ECM_HTTP_GET_FILE_CALLBACK _callback;
  void *_user_data;
  uint32 _timeout;  // seconds; 0 the engine's 180
} ECM_HTTP_GET_FILE_PARAM;
// 0 when started, with the request id.
int32 ecm_http_get_file(ECM_HTTP_GET_FILE_PARAM *param, uint32 *request_id);
// Ends a get-file or mini job (its owner hears -2) or closes a POST; 0.
int32 ecm_http_cancel(uint32 request_id);

// A POST whose every event goes to the caller's callback on the engine's thread; a non-zero answer
// to event 1 (next body part) or 3 (receive buffer) fails it. The caller closes it by id.
typedef int32 (*ECM_HTTP_POST_CALLBACK)(const struct tagMINI_HTTP_CALLBACK_PARAM *param);
typedef struct tagECM_HTTP_POST_PARAM {
  char *_url;
  uint32 _url_len;
  char *_ref_url;
  uint32 _ref_url_len;
  char *_extra_header;
  uint32 _extra_header_len;
  uint64 _content_len;
  uint32 _send_gzip;
  uint32 _accept_gzip;
  char *_send_data;
  uint32 _send_data_len;
  char *_recv_buffer;
  uint32 _recv_buffer_size;
  ECM_HTTP_POST_CALLBACK _callback;
  void *_user_data;
  uint32 _timeout;
} ECM_HTTP_POST_PARAM;
int32 ecm_http_post(ECM_HTTP_POST_PARAM *param, uint32 *request_id);

// The member client's GET and POST: the body goes to folder/file name or into the receive buffer
// (cut at its size); the callback runs once on the task manager's thread.
struct tagMINI_HTTP_HEADER;
typedef void (*ECM_MINI_FILE_CALLBACK)(void *user_data, int32 result, char *recv_buffer, uint32 received,
                                       const struct tagMINI_HTTP_HEADER *header, char *send_data);
typedef struct tagECM_MINI_FILE_PARAM {
  char *_url;
  uint32 _url_len;
  uint32 _write_to_file;
  char _file_path[512];
  uint32 _file_path_len;
  char _file_name[512];
  uint32 _file_name_len;
  char *_send_data;
  uint32 _send_data_len;
  char *_recv_buffer;
  uint32 _recv_buffer_size;
  uint32 _reserved[2];
  ECM_MINI_FILE_CALLBACK _callback;
  void *_user_data;
  uint32 _timeout;
  uint32 _request_id;  // written when the request starts
  uint32 _gzip;        // send and accept
} ECM_MINI_FILE_PARAM;
int32 ecm_get_mini_file_from_url(ECM_MINI_FILE_PARAM *param);
int32 ecm_post_mini_file_to_url(ECM_MINI_FILE_PARAM *param);

// A response header's field as text: 0 status, 1 Last-Modified, 2 Set-Cookie, 3 Content-Encoding,
// 4 content length. Numbers go to a 32-byte buffer of the calling thread; NULL for other fields
// and empty texts. On the caller's thread, started or not.
char *ecm_get_http_header_value(const struct tagMINI_HTTP_HEADER *header, int32 field);

// A link's file name (102444 none; 102411 with the needed length stored when the buffer is too
// short) and, for the product's VOD links, the size (102441 and size 0 for other links).
int32 ecm_get_file_name_and_size_from_url(const char *link, uint32 length, char *name, uint32 *name_length,
                                          uint64 *size);

// The task manager's version text, with the engine's after " -- " when it fits.
int32 em_get_version(char *buffer, uint32 size);
// 1 when the engine's version is 1.3.3 or later.
int32 em_is_ec_version_ok(void);

// The tree store: one tree of named nodes with a data block each per file. Tree ids are above
// 0x80000000 (negative as int32) and name the tree's root node. A path without a separator is a
// file in the task manager's home folder.
int32 ecm_open_tree(const char *path, int32 flags, int32 *tree_id);
int32 ecm_close_tree(int32 tree_id);
int32 ecm_destroy_tree(const char *path);
// 1 when the tree file exists, else 0.
int32 ecm_tree_exist(const char *path);
int32 ecm_create_node(int32 tree_id, uint32 parent_id, const char *name, uint32 name_length, const void *data,
                      uint32 data_length, uint32 *node_id);
int32 ecm_delete_node(int32 tree_id, uint32 node_id);
// The node's name (the root's is the tree's file path) in a 512-byte buffer of the calling
// thread; NULL on failure or for an empty name.
char *ecm_get_node_name(int32 tree_id, uint32 node_id);
int32 ecm_set_node_data(int32 tree_id, uint32 node_id, const void *data, uint32 length);
// A null buffer or a short length gives 102411 with the needed length stored.
int32 ecm_get_node_data(int32 tree_id, uint32 node_id, void *buffer, uint32 *length);
int32 ecm_get_node_children(int32 tree_id, uint32 node_id, uint32 *ids, uint32 *count);

// Network and engine settings. The four calls marked "no wait" hand their value over and return;
// the task manager's thread applies the latest one.
struct tagECM_TASK_INFO;
typedef int32 (*ECM_TASK_STATE_CHANGED_CALLBACK)(uint32 task_id, const struct tagECM_TASK_INFO *info, int32 unused);

int32 ecm_set_network_cnt_notify_callback(ECM_NETWORK_CNT_NOTIFY_CALLBACK callback);  // no wait
// -1 when the network is up or coming up.
int32 ecm_init_network(int32 iap_id);
int32 ecm_set_net_type(uint32 net_type);               // no wait
int32 ecm_set_default_encoding_mode(int32 mode);       // no wait
int32 ecm_set_download_path(const char *path, uint32 length);
int32 ecm_set_task_state_changed_callback(ECM_TASK_STATE_CHANGED_CALLBACK callback);
int32 ecm_set_max_tasks(uint32 count);
int32 ecm_set_download_limit_speed(int32 kbps);        // no wait; -1 no limit
int32 ecm_set_max_task_connection(uint32 count);
int32 ecm_set_ui_version(const char *version, int32 product, int32 partner_id);
int32 ecm_set_cdn_mode(BOOL enable, uint32 enable_speed, uint32 disable_speed);
// The VOD cache's folder (an existing writable folder; the cache's tasks follow it) and size
// (nonzero).
int32 ecm_set_vod_cache_path(const char *path, uint32 length);
int32 ecm_set_vod_cache_size(uint32 size);

// The download list. Ids up to ECM_DOWNLOAD_LIST_MAX_ID are the list's; the records are declared
// in taskman/ecm_task_types.h.
struct tagECM_CREATE_TASK_PARAM;
struct tagECM_RUNNING_STATUS;
struct tagECM_EIGENVALUE;
int32 ecm_create_task(struct tagECM_CREATE_TASK_PARAM *param, ECM_TASK_ID *task_id);
// 1729 (no room or no network yet) counts as success: the task waits.
int32 ecm_resume_task(ECM_TASK_ID task_id);
// A running task reads as running until the next scheduler pass.
int32 ecm_pause_task(ECM_TASK_ID task_id);
int32 ecm_destroy_task(ECM_TASK_ID task_id, BOOL delete_files);
// The record is zeroed first; its folder ends with one "\".
int32 ecm_get_task_info(ECM_TASK_ID task_id, struct tagECM_TASK_INFO *info);
int32 ecm_get_task_download_info(ECM_TASK_ID task_id, struct tagECM_TASK_INFO *info);
// On the caller's thread, from the running table.
int32 ecm_get_task_running_status(ECM_TASK_ID task_id, struct tagECM_RUNNING_STATUS *status);
// A buffer of the calling thread; NULL on failure.
char *ecm_get_task_url(ECM_TASK_ID task_id);
// The application's own block; 102411 with the needed length stored when the buffer is short.
int32 ecm_get_task_user_data(ECM_TASK_ID task_id, void *buffer, uint32 *length);
int32 ecm_get_all_task_ids(ECM_TASK_ID *ids, uint32 *count);
int32 ecm_get_task_id_by_eigenvalue(struct tagECM_EIGENVALUE *query, ECM_TASK_ID *task_id);

// VOD tasks: the player reads a task's file while the engine fetches it. Reads wait up to
// time_limit ms (18536 when it passed, 3173 when disk space is short).
int32 ecm_create_vod_task(ECM_CREATE_VOD_TASK_PARAM *param, ECM_TASK_ID *task_id);
int32 ecm_stop_vod_task(ECM_TASK_ID task_id);
// 0 resumed, 102436 already in a state that plays, 3173 free disk below 100 MB.
int32 ecm_vod_resume_task(ECM_TASK_ID task_id);
// Whether a download-list task is kept as a download (1) and for how many more seconds
// (0xFFFFFFFF for ever); VOD-cache tasks not kept answer 0.
int32 ecm_vod_get_download_mode(ECM_TASK_ID task_id, uint32 *mode, uint32 *remaining);
int32 ecm_read_vod_file(ECM_TASK_ID task_id, uint64 position, uint64 length, char *buffer, uint32 time_limit);
int32 ecm_vod_get_buffer_percent(ECM_TASK_ID task_id, int32 *percent);
int32 ecm_vod_get_download_position(ECM_TASK_ID task_id, uint64 *position);
int32 ecm_vod_get_bitrate(ECM_TASK_ID task_id, uint32 selector, uint32 *bitrate);
// Hands the player's 72-byte statistics record over for the task's stop report; for a
// download-list task its advertisement flag is first written into the record's last word.
int32 ecm_vod_report(ECM_TASK_ID task_id, const void *record);
int32 ecm_set_vod_buffer_size(uint32 kilobytes);
int32 ecm_set_vod_buffer_time(uint32 seconds);
// Destroys the idle VOD-cache tasks that are not kept as downloads, with their files; one whose
// play was stopped counts as idle at once.
int32 ecm_clear_vod_cache(void);
