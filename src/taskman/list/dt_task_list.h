// The download list's entries for the task manager's start-up. The list itself (tasks, maps, ids,
// start order, caches, saving, its store file and the tasks' user data) is private to its files:
// dt_internal.h.
#pragma once

#include "platform/sd_types.h"
#include "taskman/list/dt_running_table.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/ecm_task_types.h"

int32 init_download_manager_module(void);
int32 uninit_download_manager_module(void);
// Saves what changed and empties the list; the store is closed.
int32 dt_clear(void);

// Start-up hooks.
// Sets the loading flag and starts the loader thread; its start error clears the flag.
int32 dt_load_tasks(void);
int32 dt_scheduler(void);
int32 dt_clear_running_tasks_before_restart_ec(void);
int32 dt_restart_tasks(void);
int32 dt_stop_all_waiting_tasks(void);
int32 dt_set_max_running_tasks(uint32 n);

// The interface's blocking calls: records and handlers. A handler with a signal flag wakes the
// caller only when the flag is set.
typedef struct tagDT_CREATE_BLOCK {
  EM_CALL_BLOCK head;
  ECM_CREATE_TASK_PARAM *param;
  uint32 *task_id;
  int32 signal;
} DT_CREATE_BLOCK;

// flag: resume, no-1729; destroy, delete files.
typedef struct tagDT_ID_BLOCK {
  EM_CALL_BLOCK head;
  uint32 task_id;
  BOOL flag;
  int32 signal;
} DT_ID_BLOCK;

typedef struct tagDT_INFO_BLOCK {
  EM_CALL_BLOCK head;
  uint32 task_id;
  ECM_TASK_INFO *info;
  int32 signal;
} DT_INFO_BLOCK;

typedef struct tagDT_URL_BLOCK {
  EM_CALL_BLOCK head;
  uint32 task_id;
  char *buffer;
  int32 signal;
} DT_URL_BLOCK;

typedef struct tagDT_USER_DATA_BLOCK {
  EM_CALL_BLOCK head;
  uint32 task_id;
  uint8 *buffer;
  uint32 *length;
} DT_USER_DATA_BLOCK;

typedef struct tagDT_IDS_BLOCK {
  EM_CALL_BLOCK head;
  uint32 *ids;
  uint32 *count;
} DT_IDS_BLOCK;

typedef struct tagDT_EIGENVALUE_BLOCK {
  EM_CALL_BLOCK head;
  const ECM_EIGENVALUE *query;
  uint32 *task_id;
} DT_EIGENVALUE_BLOCK;

int32 dt_create_task(void *block);
int32 dt_start_task(void *block);
int32 dt_stop_task(void *block);
int32 dt_destroy_task(void *block);
int32 dt_get_task_info(void *block);
int32 dt_get_task_download_info(void *block);
int32 dt_get_task_url(void *block);
int32 dt_get_task_user_data(void *block);
int32 dt_get_all_task_ids(void *block);
int32 dt_get_task_id_by_eigenvalue(void *block);
// Caller's thread: the running table only.
int32 dt_get_task_running_status(uint32 task_id, ECM_RUNNING_STATUS *status);
