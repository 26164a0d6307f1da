// Lets the player read a file while it downloads: blocking reads are answered from the VOD buffer,
// and every 300 ms a dispatch per task keeps the range ahead of the play position, and the media
// index, coming first. A file complete before its first read is read straight from its data file.
// Engine thread only.
#pragma once

#include "engine/data/data_buffer.h"
#include "engine/task/p2sp_task_internal.h"
#include "engine/vod/vdm_data_buffer.h"
#include "platform/mem/sd_list.h"
#include "platform/mem/sd_range.h"

enum : uint32 {
  VDM_TIMER_PERIOD_MS = 300,
  VDM_TIMER_VALUE = 100,
  VDM_RECORD_SLAB = 10,
  VDM_ENTRY_SLAB = 128,
  VDM_SLOT_NUM = 2,
  VDM_DEFAULT_BUFFER_TIME_S = 10,
  VDM_MIN_BUFFER_TIME_S = 10,
  VDM_MAX_BUFFER_TIME_S = 60,
  VDM_MAX_HEAD_UNITS = 30,
  VDM_DEFAULT_BYTE_RATE = 65536,
  VDM_BIG_FILE_BYTE_RATE = 262144,
  VDM_WINDOW_SECONDS = 60,
  VDM_WINDOW_SPARE_UNITS = 10,
  VDM_EMERGENCY_SECONDS = 35,
  VDM_CDN_OFF_LEAD_SECONDS = 70,
  VDM_CDN_REAPPLY_RUNS = 35,
  VDM_MAX_WAITING_UNITS = 10,
  VDM_SYNC_BITRATE = 0x80000,
  VDM_PLAY_RECORD_WORDS = 18,
  VDM_DEFAULT_WINDOW_NUM_TO_MOVE = 5,
  VDM_DEFAULT_MIN_DOWN_WINDOW = 2,
};

constexpr uint64 VDM_BIG_FILE_BYTES = 209715200;

enum : uint32 {
  VDM_ENTRY_DATA = 1,
  VDM_ENTRY_READING = 2,
};

enum : uint32 {
  VDM_READ_UNDECIDED = 0,
  VDM_READ_ASYNC = 1,
  VDM_READ_SYNC = 2,
};

// The range-buffer record comes first, so an entry can be lent to the data manager as one.
typedef struct tagVOD_BUFFER_ENTRY {
  RANGE_DATA_BUFFER _buffer;  // units, data length, block size, block
  uint32 _state;
} VOD_BUFFER_ENTRY;

typedef void (*vdm_read_callback)(void *user_data, int32 result);

// What the stop report of a VOD task carries.
typedef struct tagVOD_STOP_STAT {
  uint32 _duration;  // seconds from the play start
  uint32 _bitrate;
  uint32 _counters[15];
  uint32 _extra;
} VOD_STOP_STAT;

typedef struct tagVOD_DATA_MANAGER {
  uint32 _timer_id;
  LIST _buffer_list;  // VOD_BUFFER_ENTRY pointers by first unit
  RANGE_LIST _buffered;
  RANGE_LIST _index;
  RANGE_LIST _waiting;
  RANGE _emergency;
  RANGE _window;
  uint64 _play_pos;
  P2SP_TASK *_task;  // null: free
  BOOL _read_pending;
  uint64 _read_pos;
  uint64 _read_len;
  uint32 _bitrate;
  char *_read_buffer;
  vdm_read_callback _read_callback;
  uint32 _read_timeout;
  void *_read_user;
  uint32 _read_post_time;
  uint32 _cdn_mode;
  uint32 _cdn_off_count;
  uint32 _play_start_time;
  uint32 _play_counters[15];
  uint32 _play_extra;
  uint32 _task_id;
  uint32 _head_units;
  BOOL _index_given_up;  // the index and the window do not fit the buffer together
  BOOL _cdn_decided;
  uint32 _cdn_runs;
} VOD_DATA_MANAGER;

int32 init_vod_data_manager_module(void);
int32 uninit_vod_data_manager_module(void);

// Posted handlers (EC_CALL_BLOCK).
void vdm_vod_read_file_handle(void *block);
void vdm_stop_vod_handle(void *block);
void vdm_set_vod_buffer_time_handle(void *block);
void vdm_get_vod_buffer_percent_handle(void *block);
void vdm_get_vod_download_position_handle(void *block);
void vdm_set_vod_buffer_size_handle(void *block);
void vdm_get_vod_bitrate_handle(void *block);
void vdm_vod_report_handle(void *block);

// 0 when the read is answered through callback (now or later), else the error and no answer.
int32 vdm_vod_async_read_file(uint32 task_id, uint64 position, uint64 length, char *buffer, uint32 timeout_ms,
                              vdm_read_callback callback, void *user_data);
int32 vdm_vod_ync_read_file(uint32 task_id, uint64 position, uint64 length, char *buffer);
int32 vdm_period_dispatch(VOD_DATA_MANAGER *vdm, BOOL after_check_error);
int32 vdm_process_index_parser(VOD_DATA_MANAGER *vdm);
int32 vdm_vod_get_buffer_percent(uint32 task_id, uint32 *percent);
int32 vdm_vod_get_download_position(uint32 task_id, uint64 *position);
int32 vdm_vod_get_bitrate(uint32 task_id, uint32 *bitrate);
int32 vdm_vod_report(uint32 task_id, const uint32 *play_record);
int32 vdm_vod_stop_task(uint32 task_id);
uint32 vdm_get_vod_task_num(void);

// Through the task, from its data manager.
int32 vdm_dm_notify_buffer_recved(P2SP_TASK *task, RANGE_DATA_BUFFER *buffer);
int32 vdm_dm_get_data_buffer_by_range(P2SP_TASK *task, const RANGE *range, LIST *out);
int32 vdm_dm_notify_check_error_by_range(P2SP_TASK *task, const RANGE *range);

// Window and emergency range of one dispatch, in bytes (also read by tests).
uint64 vdm_byte_rate(uint32 bitrate, uint64 file_size);
uint64 vdm_window_length(uint32 bitrate, uint64 file_size, BOOL no_disk, uint64 index_units);
// Whether the last emergency range stays, given the new one and the units of the read.
BOOL vdm_keep_emergency(VOD_DATA_MANAGER *vdm, const RANGE *emergency, const RANGE *read, BOOL after_check_error);
int32 vdm_get_em_range_by_continue_pos(VOD_DATA_MANAGER *vdm, uint64 play_pos, uint64 continue_pos,
                                       uint64 window_end, RANGE *emergency);

// The record bound to a task (null when none), the buffer time and the read mode, for tests.
VOD_DATA_MANAGER *vdm_find_record(uint32 task_id);
uint32 vdm_get_buffer_time(void);
uint32 vdm_get_read_mode(void);
