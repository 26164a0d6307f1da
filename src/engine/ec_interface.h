// The download engine's public interface: the ec_* calls other threads make (each runs its work on
// the engine thread and, unless noted, waits for it), the records those calls take (ec_records.h)
// and the small HTTP job records.
#pragma once

#include <cstdint>

#include "engine/ec_records.h"
#include "platform/sd_types.h"

// Start and stop, health.
int32 ec_init(const EC_PROXY_INFO *proxy);
int32 ec_uninit(void);
int32 ec_check_critical_error(void);
int32 ec_check_running(void);
const char *ec_get_version(void);
int32 ec_set_system_path(const char *path);

// Tasks.
int32 ec_create_new_task_by_url(const char *url, uint32 url_len, const char *ref_url, uint32 ref_url_len,
                                const char *cookie, uint32 cookie_len, const char *path, uint32 path_len,
                                const char *file_name, uint32 file_name_len, uint32 *task_id);
int32 ec_create_continue_task_by_url(const char *url, uint32 url_len, const char *ref_url, uint32 ref_url_len,
                                     const char *cookie, uint32 cookie_len, const char *path, uint32 path_len,
                                     const char *file_name, uint32 file_name_len, uint32 *task_id);
int32 ec_create_new_task_by_tcid(const uint8 *cid, uint64 file_size, const char *file_name, uint32 file_name_len,
                                 const char *path, uint32 path_len, uint32 *task_id);
int32 ec_create_continue_task_by_tcid(const uint8 *cid, const char *file_name, uint32 file_name_len,
                                      const char *path, uint32 path_len, uint32 *task_id);
int32 ec_create_task_by_tcid_file_size_gcid(const uint8 *cid, uint64 file_size, const uint8 *gcid,
                                            const char *file_name, uint32 file_name_len, const char *path,
                                            uint32 path_len, uint32 *task_id);
// Not supported: each answers 2058 at once.
int32 ec_create_bt_task(const void *param, uint32 *task_id);
int32 ec_create_emule_task(const void *param, uint32 *task_id);
int32 ec_get_bt_file_info(uint32 task_id, uint32 file_index, EC_BT_FILE_INFO *info);
int32 ec_set_download_record_file_path(const char *path, uint32 path_len);
int32 ec_set_seed_switch_type(int32 switch_type);

int32 ec_set_task_no_disk(uint32 task_id);
int32 ec_vod_set_task_check_data(uint32 task_id);
int32 ec_set_task_write_mode(uint32 task_id, uint32 mode);
int32 ec_start_task(uint32 task_id);
int32 ec_stop_task(uint32 task_id);
int32 ec_delete_task(uint32 task_id);
// Runs on the caller's thread against the task board.
int32 ec_get_task_info(uint32 task_id, EC_TASK_INFO *info);
// Any thread: the engine thread calls notice just after a task's end (success, failure or VOD
// data complete) has gone on the task board, ahead of the board's next tick. Null: none.
void ec_set_task_end_notice(void (*notice)(void));
int32 ec_get_task_file_name(uint32 task_id, char *buffer, int32 *buffer_size);
int32 ec_get_task_tcid(uint32 task_id, uint8 *cid);
int32 ec_add_task_resource(uint32 task_id, const EC_RESOURCE_INFO *resource);
int32 ec_get_all_task_id(uint32 *count, uint32 *ids);
int32 ec_clear_tasks(void);
int32 ec_remove_tmp_file(const char *path, const char *file_name);

// Limits; ec_set_limit_speed does not wait.
int32 ec_set_max_tasks(uint32 count);
int32 ec_set_limit_speed(uint32 download_kbps, uint32 upload_kbps);
int32 ec_set_max_task_connection(uint32 count);

// VOD; the two setters do not wait.
int32 ec_vod_read_file(uint32 task_id, uint64 position, uint64 length, char *buffer, int32 timeout_ms);
int32 ec_stop_vod(uint32 task_id, uint32 unused);
int32 ec_vod_set_buffer_time(int32 seconds);
int32 ec_vod_get_buffer_percent(uint32 task_id, uint32 *percent);
int32 ec_vod_get_download_position(uint32 task_id, uint64 *position);
int32 ec_vod_set_vod_buffer_size(int32 bytes);
int32 ec_vod_get_bitrate(uint32 task_id, uint32 unused, uint32 *bitrate);
int32 ec_vod_report(uint32 task_id, const void *play_statistics);

// Reporter.
int32 ec_reporter_set_version(const char *version, int32 product, int32 partner_id);
int32 ec_reporter_new_install(BOOL is_new_install);
int32 ec_reporter_mobile_user_action_to_file(int32 action, int32 value, const void *data, int32 length);
// The user-action file's folder: run on the caller's thread, engine started or not.
int32 ec_reporter_init(const char *path, uint32 length);
int32 ec_reporter_uninit(void);

// Small HTTP jobs: their records, which the transfer side's small HTTP client fills and the task
// manager's jobs read.
enum : int32 {
  MINI_HTTP_TEXT_SIZE = 64,
  MINI_HTTP_COOKIE_SIZE = 256,
  MINI_HTTP_ENCODING_SIZE = 32,
};

typedef int32 MINI_HTTP_EVENT;
enum : int32 {
  MINI_HTTP_EVENT_HEADER = 0,
  MINI_HTTP_EVENT_POST_WANTED = 1,
  MINI_HTTP_EVENT_POST_SENT = 2,
  MINI_HTTP_EVENT_BUFFER_WANTED = 3,
  MINI_HTTP_EVENT_DATA = 4,
  MINI_HTTP_EVENT_FINISHED = 5,
};

typedef struct tagMINI_HTTP_HEADER {
  uint32 _status_code;
  char _last_modified[MINI_HTTP_TEXT_SIZE];
  char _cookie[MINI_HTTP_COOKIE_SIZE];
  char _content_encoding[MINI_HTTP_ENCODING_SIZE];
  uint64 _content_length;
} MINI_HTTP_HEADER;

// Thirteen pointer-sized words; the event decides which are filled.
typedef struct tagMINI_HTTP_CALLBACK_PARAM {
  uintptr_t _id;
  void *_user_data;
  uintptr_t _type;  // MINI_HTTP_EVENT
  MINI_HTTP_HEADER *_header;
  void **_send_data;         // event 1: the next POST part
  uint32 *_send_data_len;
  void *_sent_data;          // event 2
  uintptr_t _sent_data_len;
  void **_recv_buffer;       // event 3: the next receive buffer
  uint32 *_recv_buffer_len;
  void *_recved_data;        // event 4 (length 0: handed back unused)
  uintptr_t _recved_data_len;
  intptr_t _result;          // event 5: 0, an error number, or -1
} MINI_HTTP_CALLBACK_PARAM;

typedef int32 (*MINI_HTTP_CALLBACK)(MINI_HTTP_CALLBACK_PARAM *param);

typedef struct tagMINI_HTTP_REQUEST {
  const char *_url;
  uint32 _url_len;
  const char *_ref_url;
  uint32 _ref_url_len;
  const char *_extra_header;
  uint32 _extra_header_len;
  uint8 _reserved[16];
  uint64 _content_len;  // POST length, 0 for GET
  uint32 _send_gzip;
  uint32 _accept_gzip;
  void *_post_data;
  uint32 _post_data_len;
  void *_recv_buffer;
  uint32 _recv_buffer_len;
  MINI_HTTP_CALLBACK _callback;
  void *_user_data;
  uint32 _timeout;  // seconds, 0 for 180
  int32 _priority;  // 0 or more: the tasks' pipes pause while the job runs
} MINI_HTTP_REQUEST;

static_assert(sizeof(MINI_HTTP_CALLBACK_PARAM) == 13 * sizeof(void *), "thirteen words");

int32 ec_http_get(void *request, uint32 *request_id);
int32 ec_http_post(void *request, uint32 *request_id);
int32 ec_http_close(uint32 request_id);
