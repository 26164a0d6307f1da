// The engine's download task record, whose head (the fields the task manager reads) comes first,
// and the two calls the task's helpers make back into it. The helpers (hub queries, the download
// task services, the task manager, the VOD data manager) include this; p2sp_task.h, which
// includes them, adds the task's own calls.
#pragma once

#include "engine/connect/connect_manager.h"
#include "engine/data/data_manager.h"
#include "engine/dispatch/dispatcher.h"
#include "platform/sd_types.h"

enum : uint32 { P2SP_TASK_KIND = 0 };

enum : uint32 {
  TASK_FILE_CREATION_UNKNOWN = 0,
  TASK_FILE_CREATED = 1,
  TASK_FILE_CREATION_FAILED = 2,
};

enum : uint32 {
  TASK_CREATE_NEW_BY_URL = 0,
  TASK_CREATE_CONTINUE_BY_URL = 1,
  TASK_CREATE_NEW_BY_CID = 2,
  TASK_CREATE_CONTINUE_BY_CID = 3,
  TASK_CREATE_BY_CID_SIZE_GCID = 4,
};

// The figures a task keeps for the task board.
typedef struct tagP2SP_TASK_INFO {
  uint32 _start_time;
  uint32 _last_running_time;
  uint32 _speed;
  uint32 _server_speed;
  uint32 _peer_speed;
  uint32 _upload_speed;
  uint32 _percent;
  uint64 _file_size;
  uint64 _downloaded_bytes;
  uint64 _written_bytes;
  uint32 _shub_value;  // the server hub's answer value, kept for reports
  uint32 _report_counters[4];
  uint32 _working_server_pipes;
  uint32 _connecting_server_pipes;
  uint32 _working_peer_pipes;
  uint32 _connecting_peer_pipes;
} P2SP_TASK_INFO;

struct tagP2SP_TASK;
typedef struct tagP2SP_TASK P2SP_TASK;

// What a task hands every hub query as its user data.
typedef struct tagRES_QUERY_PARA {
  P2SP_TASK *_task_ptr;
  int32 _file_index;
} RES_QUERY_PARA;

// Hub-query statistics: start times, then per hub (server hub, peer hub, tracker) longest,
// shortest and average latency, answers and failures.
typedef struct tagRES_QUERY_REPORT_PARA {
  uint32 _shub_query_time;
  uint32 _phub_query_time;
  uint32 _tracker_query_time;
  uint32 _hub[3][5];
} RES_QUERY_REPORT_PARA;
static_assert(sizeof(RES_QUERY_REPORT_PARA) == 18 * 4, "the reporter reads 18 words");

enum : uint32 { RQ_MAX_LATENCY = 0, RQ_MIN_LATENCY = 1, RQ_AVG_LATENCY = 2, RQ_ANSWERS = 3, RQ_FAILURES = 4 };
enum : uint32 { RQ_SHUB = 0, RQ_PHUB = 1, RQ_TRACKER = 2 };

// Query states of a hub.
enum : uint32 {
  RES_QUERY_IDLE = 0,
  RES_QUERY_REQING = 1,
  RES_QUERY_SUCCESS = 2,
  RES_QUERY_FAILED = 3,
  RES_QUERY_END = 4,
};

struct tagP2SP_TASK {
  uint32 _task_type;
  uint32 _task_status;
  uint32 _file_create_status;
  uint32 _task_id;
  int32 _failed_code;
  DISPATCHER _dispatcher;
  CONNECT_MANAGER _connect_manager;
  P2SP_TASK_INFO _info;
  RES_QUERY_REPORT_PARA _res_query_report_para;
  uint32 _last_vod_stop_time;
  DATA_MANAGER _data_manager;
  DS_DATA_SOURCE _data_source;
  RES_QUERY_PARA _res_query_para;
  uint32 _query_shub_timer_id;
  uint32 _query_peer_timer_id;
  uint32 _last_query_stamp;  // the tracker's answer value, handed to its next query
  uint32 _query_seq;
  uint32 _query_shub_retry_count;
  uint32 _create_type;
  uint32 _res_query_shub_state;
  uint32 _res_query_phub_state;
  uint32 _res_query_tracker_state;
  uint32 _url_convert_step;
  uint32 _shub_level;
  uint32 _shub_level_report;
  uint32 _is_cid_ok;
  uint32 _is_gcid_ok;
  uint32 _report_fields[3];
  uint32 _is_shub_return_file_size;
  uint32 _is_shub_ok;
  uint32 _is_phub_ok;
  uint32 _is_tracker_ok;
  uint32 _res_query_cdn_manager_state;
  uint32 _res_query_partner_cdn_state;
  uint32 _is_vod_url_task;
  uint32 _is_file_size_after_data;
  uint32 _detail_flags;
  uint32 _is_lan;
  uint32 _last_speed_time;
  uint32 _shub_control;
  uint64 _start_time_ms;  // the start to the millisecond, for a play's count of seconds without a byte
  uint32 _no_byte_timer_id;  // falls due as that count runs out
};

enum : uint32 {
  PT_PATH_SIZE = 512,
  PT_NAME_MAX = 503,
  PT_URL_MAX = 1024,
  PT_SLAB_COUNT = 5,
  PT_IDLE_FAILURE = 130,
  PT_LAN_SILENCE_S = 300,
};

// The hub queries drop the origin-only mode; the VOD data manager weighs the CDN's share.
int32 pt_set_origin_mode(P2SP_TASK *task, BOOL on);
uint32 pt_get_cdn_speed(P2SP_TASK *task);
