// The process-wide connect dispatcher: the registry of every task's connect manager, the resource
// budget across tasks, the pause of all pipes while the engine runs a small HTTP job, and, while
// the global strategy is on, measuring the tasks and taking over their pipe creation and filtering.
// Engine thread only.
#pragma once

#include "engine/connect/cm_internal.h"
#include "engine/connect/connect_manager.h"

// An entry of the global lists; the pipe or resource points back at it and marks it dead when it
// goes away.
typedef struct tagGLOBAL_WRAP {
  void *_data;
  uint32 _is_deleted;
} GLOBAL_WRAP;

enum : uint32 { GCM_WRAP_SLAB_COUNT = 50 };

typedef struct tagGLOBAL_CONNECT_MANAGER {
  uint32 _global_max_pipe_num;
  uint32 _global_test_speed_pipe_num;
  uint32 _global_max_filter_pipe_num;
  uint32 _assign_pipe_num;  // pipes of measured tasks
  uint32 _pipe_budget;
  uint32 _global_max_connecting_pipe_num;
  LIST _connect_manager_list;
  LIST _using_pipe_list;  // GLOBAL_WRAP of DATA_PIPE
  LIST _candidate_res_list;  // GLOBAL_WRAP of RESOURCE
  uint32 _is_use_global_strategy;
  CM_FILTER _filter;
  uint32 _measured_num;
  uint32 _pass_count;
  uint32 _tick_count;
  uint32 _res_num;
} GLOBAL_CONNECT_MANAGER;

// The calls the connect manager makes are declared in cm_internal.h.
// The record, null outside the module's life.
GLOBAL_CONNECT_MANAGER *gcm_get_struct(void);

int32 gcm_register_pipe(CONNECT_MANAGER *cm, DATA_PIPE *pipe);
int32 gcm_unregister_pipe(CONNECT_MANAGER *cm, DATA_PIPE *pipe);
int32 gcm_register_working_pipe(CONNECT_MANAGER *cm, DATA_PIPE *pipe);
int32 gcm_register_candidate_res(CONNECT_MANAGER *cm, RESOURCE *res);
uint32 gcm_get_res_num(void);

BOOL is_pause_global_pipes(void);
