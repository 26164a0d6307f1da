// The engine task manager: brings the engine's modules up and down on the engine thread, keeps the
// task list, serves the handlers the ec_* calls post, and publishes the task board once a second.
#pragma once

#include "engine/task/ec_call_block.h"
#include "engine/ec_records.h"
#include "engine/engine_links_internal.h"
#include "engine/task/p2sp_task_internal.h"
#include "platform/loop/asyn_frame.h"
#include "platform/mem/sd_list.h"
#include "platform/sd_types.h"

enum : int32 {
  TM_DEFAULT_MAX_TASKS = 5,
  TM_TASK_LIMIT = 64,
  TM_DEFAULT_SHUB_RETRY = 2,
  TM_BOARD_PERIOD_MS = 1000,
};

typedef struct tagTASK_MANAGER {
  uint32 _create_time;
  uint32 _task_count;
  uint32 _id_counter;
  uint32 _board_timer;  // 0 while not armed
  uint32 _end_refresh;  // the refresh posted for a task's end, 0 when none waits
  LIST _task_list;
  int32 _task_limit;
  EC_CALL_BLOCK *_pending_call;
} TASK_MANAGER;

// The argument records of the posted calls; out-values are fields copied back after the wait.
typedef struct tagTM_CREATE_URL_PARAM {
  const char *_url;
  uint32 _url_len;
  const char *_ref_url;
  uint32 _ref_url_len;
  const char *_cookie;
  uint32 _cookie_len;
  const char *_path;
  uint32 _path_len;
  const char *_file_name;
  uint32 _file_name_len;
  uint32 _task_id;
} TM_CREATE_URL_PARAM;

typedef struct tagTM_CREATE_CID_PARAM {
  const uint8 *_cid;
  uint64 _file_size;
  const uint8 *_gcid;
  const char *_file_name;
  uint32 _file_name_len;
  const char *_path;
  uint32 _path_len;
  uint32 _task_id;
} TM_CREATE_CID_PARAM;

typedef struct tagTM_TASK_PARAM {
  uint32 _task_id;
  uint32 _value;      // write mode, or the word the handler does not use
  char *_buffer;      // file name or CID out
  int32 _buffer_size;  // in/out
  const void *_record;  // resource or play statistics
  uint32 _out;          // percent or bitrate
  uint64 _out64;        // download position
} TM_TASK_PARAM;

typedef struct tagTM_VOD_READ_PARAM {
  uint32 _task_id;
  uint64 _position;
  uint64 _length;
  char *_buffer;
  int32 _timeout_ms;
} TM_VOD_READ_PARAM;

typedef struct tagTM_VALUE_PARAM {
  int32 _first;  // count, download limit, seconds, bytes, product, action
  int32 _second;  // upload limit, partner id, value
  const void *_data;
  int32 _length;
} TM_VALUE_PARAM;

typedef struct tagTM_IDS_PARAM {
  uint32 _count;  // in/out
  uint32 *_ids;
} TM_IDS_PARAM;

typedef struct tagTM_HTTP_PARAM {
  void *_request;
  uint32 _request_id;
  BOOL _is_post;
} TM_HTTP_PARAM;

typedef struct tagTM_TEXT_PARAM {
  const char *_text;
  int32 _product;
  int32 _partner_id;
} TM_TEXT_PARAM;

// Life cycle (the engine loop's init and uninit).
int32 tm_init(void *proxy);
int32 tm_uninit(void *unused);
int32 tm_force_close_resource(void);
// After the loop died without its uninit: releases what tm_init left, from the caller's thread.
int32 tm_release_after_loop_death(void);

// Caller side.
int32 tm_post_function(ec_call_handler handler, EC_CALL_BLOCK *block);
int32 tm_post_function_unblock(ec_call_handler handler, EC_CALL_BLOCK *block);
int32 tm_get_task_info(uint32 task_id, EC_TASK_INFO *info);
// Answers the create that waits for its task's file close with the error stored in its block.
int32 tm_signal_sevent_handle(void);
// A task's data came to an end (wholly written, or its status left running): the board is
// refreshed at the next loop round, then the end notice is given. Several ends before that round
// make one refresh.
int32 tm_notify_task_ended(void);
// Any thread; the engine thread calls notice after such a refresh (null: none).
typedef void (*TM_END_NOTICE)(void);
void tm_set_task_end_notice(TM_END_NOTICE notice);
// Test seam: the notice set.
TM_END_NOTICE tm_task_end_notice(void);

// Posted handlers; each takes an EC_CALL_BLOCK.
void tm_create_new_task_by_url(void *block);
void tm_create_continue_task_by_url(void *block);
void tm_create_new_task_by_tcid(void *block);
void tm_create_continue_task_by_tcid(void *block);
void tm_create_task_by_tcid_file_size_gcid(void *block);
void tm_start_task(void *block);
void tm_stop_task(void *block);
void tm_delete_task(void *block);
void tm_set_task_no_disk(void *block);
void tm_set_task_check_data(void *block);
void tm_set_task_write_mode(void *block);
void tm_get_task_file_name(void *block);
void tm_get_task_tcid(void *block);
void tm_add_task_resource(void *block);
void tm_get_all_task_id(void *block);
void tm_set_task_num(void *block);
void tm_set_task_connection_limit(void *block);
void tm_set_speed_limit(void *block);
void tm_http_get(void *block);
void tm_http_post(void *block);
void tm_http_close(void *block);
void tm_http_clear(void *block);
void tm_logout(void *block);
void tm_set_system_path(void *block);

// Services to the other engine modules (engine thread).
int32 tm_get_task_by_id(uint32 task_id, P2SP_TASK **task);
BOOL tm_is_task_exist_by_url(const char *url);
BOOL tm_is_task_exist_by_cid(const uint8 *cid);
BOOL tm_is_task_exist(const uint8 *gcid);
CONNECT_MANAGER *tm_get_task_connect_manager(const uint8 *gcid, int32 *file_index);
int32 tm_pause_download_except_task(P2SP_TASK *vod_task, BOOL pause);
int32 tm_resume_global_pipes_after_close_mini_http(void);
int32 tm_update_task_info(void);
int32 tm_handle_update_info_timeout(const MSG_INFO *info, int32 errcode, int16 count, uint32 elapsed,
                                    uint32 msgid);

// How many running small HTTP requests keep the pipes paused.
int32 tm_mini_http_pause_count(void);
// Test seam: the clock the task-manager record takes its creation time from (null: sd_time).
typedef int32 (*tm_clock_fn)(uint32 *seconds);
void _tm_set_clock(tm_clock_fn clock);
