// The running table: sixteen slots mirroring the tasks that run in the engine. It is the one part of
// the list read from other threads (the player asks for speeds), so every access takes a byte spin
// flag: three tries 1 ms apart, then 102410. The holder only copies slots.
#pragma once

#include "taskman/list/dt_task.h"
#include "taskman/ecm_task_types.h"

constexpr uint32 DT_RUNNING_SLOTS = 16;
constexpr uint32 DT_SPIN_TRIES = 3;

typedef struct tagDT_RUNNING_SLOT {
  ECM_RUNNING_STATUS _status;
  uint32 _task_id;
  uint32 _engine_task_id;
  uint32 _save_counter;
  DT_TASK *_task;
} DT_RUNNING_SLOT;

void dt_init_running_table(void);
// 102410 busy, 102408 full.
int32 dt_add_running_task(DT_TASK *task, uint32 engine_task_id);
// 102410 busy, 102434 absent; 0 at once when nothing runs.
int32 dt_remove_running_task(DT_TASK *task);
// Any thread: 102434 when nothing runs or no slot has the id, 102410 busy.
int32 dt_get_running_task(uint32 task_id, ECM_RUNNING_STATUS *out);
// The whole table under the flag, and back: the poll works on a private copy.
int32 dt_copy_running_table(DT_RUNNING_SLOT out[DT_RUNNING_SLOTS]);
int32 dt_write_running_table(const DT_RUNNING_SLOT in[DT_RUNNING_SLOTS]);
int32 dt_is_running_task_full(void);
void dt_set_max_running_task_num(uint32 n);
uint32 dt_get_running_task_num(void);
uint32 dt_get_running_lan_task_num(void);
uint32 dt_get_running_vod_task_num(void);
void dt_increase_running_vod_task_num(void);
void dt_decrease_running_vod_task_num(void);
void dt_increase_waiting_lan_task_num(void);
uint32 dt_get_waiting_lan_task_num(void);
int32 dt_is_lan_task(const DT_TASK *task);
// A VOD-cache task (id above 0x80000000) not retained as a download.
int32 dt_is_vod_task(const DT_TASK *task);
int32 dt_is_running_table_changed(void);
void dt_clear_running_table_changed(void);
// Test seam: holds (1) or releases (0) the spin flag as another thread would.
void dt_hold_running_table(int32 hold);
