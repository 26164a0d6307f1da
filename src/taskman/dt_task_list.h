// The download list in memory: the id map of loaded tasks and the list flags that the store's read
// pass corrects. Task-manager thread (or the loader while the list is loading).
#pragma once

#include "taskman/dt_task.h"

int32 dt_init_task_map(void);
// Frees every task and its record (plain or full info).
int32 dt_clear_task_map(void);
// 1274 when the id is already listed.
int32 dt_add_task_to_map(DT_TASK *task);
DT_TASK *dt_get_task_from_map(uint32 task_id);
int32 dt_remove_task_from_map(DT_TASK *task);
uint32 dt_get_task_num_in_map(void);
// Calls visit for every task in id order (counter part of the id, download and VOD-cache tasks
// interleaved); a non-zero result stops the walk and is returned.
int32 dt_walk_task_map(int32 (*visit)(DT_TASK *task, void *user), void *user);

// Frees a plain record, or a full info with its strings.
void dt_uninit_task_info(ECM_TASK_RECORD *record);

// The setting "system.task_auto_start" as the read pass applies it.
void dt_set_task_auto_start(int32 on);
int32 dt_is_task_auto_start(void);
// The nothing-waiting flag: set when the last start pass found no startable waiting task.
void dt_set_nothing_waiting(int32 on);
int32 dt_is_nothing_waiting(void);
