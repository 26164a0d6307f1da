// The download list's VOD settings and cache clearing, run on the task manager's thread.
#pragma once

#include "platform/sd_types.h"
#include "taskman/runtime/em_asyn_frame.h"

enum : int32 {
  DT_VOD_CACHE_TASK_RUNS = 102407,  // a pure create while a VOD-cache task runs
};

typedef struct tagDT_VOD_VALUE_BLOCK {
  EM_CALL_BLOCK head;
  uint32 value;
} DT_VOD_VALUE_BLOCK;

// Store the setting; the engine hears it only while it runs (the size in bytes).
int32 dt_set_vod_buffer_time(void *block);
int32 dt_set_vod_buffer_size(void *block);
// Destroys every idle VOD-cache task that is not retained, with its files.
int32 dt_clear_vod_cache(void *block);

// VOD use of the download list (ids up to ECM_DOWNLOAD_LIST_MAX_ID). The create takes a
// VOD_CREATE_BLOCK, the resume a DT_ID_BLOCK, the others a VOD_CALL_BLOCK (vod_tasks.h); the
// download mode a DT_VOD_MODE_BLOCK.
int32 dt_create_vod_task(void *block);
int32 dt_vod_start_task(void *block);
int32 dt_stop_vod_task(void *block);
int32 dt_vod_read_file(void *block);
// The end of a read that waited in the engine: the read's effects on the list for its result.
int32 dt_vod_read_done(void *block);
int32 dt_vod_get_buffer_percent(void *block);
int32 dt_vod_get_download_position(void *block);
int32 dt_vod_get_bitrate(void *block);
int32 dt_vod_report(void *block);

typedef struct tagDT_VOD_MODE_BLOCK {
  EM_CALL_BLOCK head;
  uint32 task_id;
  uint32 *mode;
  uint32 *remaining;
} DT_VOD_MODE_BLOCK;

int32 dt_vod_get_download_mode(void *block);

// The word of the player's 18-word statistics record that carries the advertisement flag.
constexpr uint32 DT_VOD_REPORT_AD_WORD = 17;
