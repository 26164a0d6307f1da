// Pure VOD tasks: engine tasks in no-disk mode that live only in memory while a URL plays. Their
// ids are the engine's plus ECM_DOWNLOAD_LIST_MAX_ID; the handlers run on the task manager's thread.
#pragma once

#include "platform/sd_types.h"
#include "taskman/ecm_task_types.h"
#include "taskman/runtime/em_asyn_frame.h"

enum : int32 {
  VOD_BAD_GCID = 102443,
};

enum : uint32 {
  VOD_TEXT_MAX = 1023,
  VOD_SEED_PATH_MAX = 1015,
};

typedef struct tagVOD_CREATE_BLOCK {
  EM_CALL_BLOCK head;
  ECM_CREATE_VOD_TASK_PARAM *param;
  ECM_TASK_ID *task_id;
} VOD_CREATE_BLOCK;

// The calls on an existing task: which fields matter depends on the handler.
typedef struct tagVOD_CALL_BLOCK {
  EM_CALL_BLOCK head;
  uint32 task_id;
  uint64 *position;
  uint64 *length;
  char *buffer;
  uint32 timeout_ms;
  uint32 selector;
  void *out;
  const void *record;
  // A read whose data must come from the engine: its handler names the engine task here and the
  // caller waits for the data on its own thread, holding neither the loop thread nor the post lock;
  // the engine's answer then goes back in engine_result.
  BOOL read_in_engine;
  uint32 engine_task;
  int32 engine_result;
} VOD_CALL_BLOCK;

int32 init_vod_module(void);
int32 uninit_vod_module(void);

// Posted handlers: VOD_CREATE_BLOCK for the create, DT_INFO_BLOCK for the info, VOD_CALL_BLOCK
// for the others.
int32 vod_create_task(void *block);
int32 vod_stop_task(void *block);
int32 vod_read_file(void *block);
int32 vod_get_buffer_percent(void *block);
int32 vod_get_bitrate(void *block);
int32 vod_get_download_position(void *block);
int32 vod_report(void *block);
int32 vod_get_task_info(void *block);

// On the caller's thread: reads only the engine.
int32 vod_get_task_running_status(uint32 task_id, ECM_RUNNING_STATUS *status);

// The engine's task state as the task manager's.
uint32 vod_task_state_from_engine(uint32 engine_state);
