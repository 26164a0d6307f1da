// The running table and its spin flag. Counts are the task-manager thread's; only the slots are
// shared, and only under the flag.
#include "taskman/list/dt_running_table.h"

#include <atomic>
#include <cstring>

#include "platform/sd_errcode.h"
#include "platform/loop/sd_thread.h"
#include "taskman/runtime/em_errcode.h"

namespace {

// A slot is free exactly when its _task_id is 0, so zeroing a slot frees it. Entries never move,
// so gaps can lie between used slots and searches scan the whole array.
DT_RUNNING_SLOT g_slots[DT_RUNNING_SLOTS];
std::atomic_flag g_spin = ATOMIC_FLAG_INIT;
// Atomic because dt_get_running_task reads it before taking the flag.
std::atomic<uint32> g_running{0};
uint32 g_max_running = 3;
uint32 g_running_vod = 0;
uint32 g_running_lan = 0;
uint32 g_waiting_lan = 0;
int32 g_changed = 0;

// On false the flag belongs to another holder, so the caller must return without calling _give.
bool _take() {
  for (uint32 i = 0; i < DT_SPIN_TRIES; ++i) {
    if (i > 0) sd_sleep(1);
    if (!g_spin.test_and_set(std::memory_order_acquire)) return true;
  }
  return false;
}

void _give() { g_spin.clear(std::memory_order_release); }

}  // namespace

// Clears the flag without taking it, so no other thread may be using the table. The limit in
// g_max_running is kept.
void dt_init_running_table(void) {
  memset(g_slots, 0, sizeof g_slots);
  g_spin.clear();
  g_running = 0;
  g_running_vod = g_running_lan = g_waiting_lan = 0;
  g_changed = 0;
}

int32 dt_is_lan_task(const DT_TASK *task) {
  return task != nullptr && dt_record_type(task->_record) == ECM_TASK_LAN ? 1 : 0;
}

int32 dt_is_vod_task(const DT_TASK *task) {
  return task != nullptr && task->_record->_task_id > DT_VOD_TASK_ID_BASE && task->_download_mode == 0 ? 1 : 0;
}

int32 dt_add_running_task(DT_TASK *task, uint32 engine_task_id) {
  if (task == nullptr || task->_record == nullptr) return INVALID_ARGUMENT;
  if (!_take()) return DT_RUNNING_TABLE_BUSY;
  DT_RUNNING_SLOT *free_slot = nullptr;
  for (DT_RUNNING_SLOT &s : g_slots) {
    if (s._task_id == 0) {
      free_slot = &s;
      break;
    }
  }
  if (free_slot != nullptr) {
    // Starting from zero gives the fields not set below, _save_counter among them, a clean start.
    DT_RUNNING_SLOT s = {};
    s._status._type = dt_record_type(task->_record);
    s._status._state = ECM_TASK_RUNNING;
    s._status._file_size = task->_record->_file_size;
    s._task_id = task->_record->_task_id;
    s._engine_task_id = engine_task_id;
    s._task = task;
    *free_slot = s;
  }
  _give();
  // Full means no free slot among the sixteen. g_max_running is not checked here: with a limit of
  // 3 a fourth task still gets in, so callers must ask dt_is_running_task_full first.
  if (free_slot == nullptr) return DT_RUNNING_TABLE_FULL;
  ++g_running;
  if (dt_is_vod_task(task)) ++g_running_vod;
  if (dt_is_lan_task(task)) {
    ++g_running_lan;
    // The guard covers a LAN task that starts without having been counted as waiting.
    if (g_waiting_lan > 0) --g_waiting_lan;
  }
  g_changed = 1;
  return SUCCESS;
}

int32 dt_remove_running_task(DT_TASK *task) {
  if (task == nullptr || task->_record == nullptr) return INVALID_ARGUMENT;
  if (g_running == 0) return SUCCESS;
  if (!_take()) return DT_RUNNING_TABLE_BUSY;
  bool found = false;
  for (DT_RUNNING_SLOT &s : g_slots) {
    if (s._task_id == task->_record->_task_id) {
      memset(&s, 0, sizeof s);
      found = true;
      break;
    }
  }
  _give();
  if (!found) return DT_TASK_NOT_FOUND;
  --g_running;
  // The kind is tested again at removal, so a _download_mode changed during the run decides
  // whether the count drops. The guard keeps it from wrapping below 0.
  if (dt_is_vod_task(task) && g_running_vod > 0) --g_running_vod;
  if (dt_is_lan_task(task) && g_running_lan > 0) --g_running_lan;
  g_changed = 1;
  return SUCCESS;
}

int32 dt_get_running_task(uint32 task_id, ECM_RUNNING_STATUS *out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  // Id 0 must be refused: it would match a free slot and return its zeroed status as a success.
  if (g_running.load() == 0 || task_id == 0) return DT_TASK_NOT_FOUND;
  if (!_take()) return DT_RUNNING_TABLE_BUSY;
  int32 ret = DT_TASK_NOT_FOUND;
  for (const DT_RUNNING_SLOT &s : g_slots) {
    if (s._task_id == task_id) {
      *out = s._status;
      ret = SUCCESS;
      break;
    }
  }
  _give();
  return ret;
}

int32 dt_copy_running_table(DT_RUNNING_SLOT out[DT_RUNNING_SLOTS]) {
  if (!_take()) return DT_RUNNING_TABLE_BUSY;
  memcpy(out, g_slots, sizeof g_slots);
  _give();
  return SUCCESS;
}

// Overwrites every slot, so a task added or removed since the copy was taken would be undone,
// while the counts would keep the change.
int32 dt_write_running_table(const DT_RUNNING_SLOT in[DT_RUNNING_SLOTS]) {
  if (!_take()) return DT_RUNNING_TABLE_BUSY;
  memcpy(g_slots, in, sizeof g_slots);
  _give();
  return SUCCESS;
}

// With >=, a limit lowered during a run still reads as full: 5 running against 3 gives 1.
int32 dt_is_running_task_full(void) { return g_running >= g_max_running ? 1 : 0; }
void dt_set_max_running_task_num(uint32 n) { g_max_running = n; }
uint32 dt_get_running_task_num(void) { return g_running; }
uint32 dt_get_running_lan_task_num(void) { return g_running_lan; }
uint32 dt_get_running_vod_task_num(void) { return g_running_vod; }
void dt_increase_running_vod_task_num(void) { ++g_running_vod; }
void dt_decrease_running_vod_task_num(void) {
  if (g_running_vod > 0) --g_running_vod;
}
void dt_increase_waiting_lan_task_num(void) { ++g_waiting_lan; }
uint32 dt_get_waiting_lan_task_num(void) { return g_waiting_lan; }
int32 dt_is_running_table_changed(void) { return g_changed; }
void dt_clear_running_table_changed(void) { g_changed = 0; }

void dt_hold_running_table(int32 hold) {
  if (hold) g_spin.test_and_set(std::memory_order_acquire);
  else _give();
}
