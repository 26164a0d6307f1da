// A running BT task's per-file records follow the engine's reports: a task whose strings are in
// memory asks for every file not yet done; otherwise at most three downloading files are followed
// at a time, so that a torrent of many files costs three engine asks and store writes per pass.
#include <algorithm>
#include <cstring>

#include "platform/sd_errcode.h"
#include "taskman/list/dt_internal.h"
#include "taskman/runtime/em_ec_adapter.h"

namespace {

// The code relies on the order of these values: a state of kDone or above means the file needs no
// more following, whether it finished or failed.
constexpr uint32 kDownloading = 1;
constexpr uint32 kDone = 2;
constexpr uint32 kFailed = 3;

bool _ask(const DT_TASK *task, uint16 file_index, EC_BT_FILE_INFO *out) {
  // Cleared first, so fields the engine does not fill read as 0.
  memset(out, 0, sizeof *out);
  return iec_get_bt_file_info(task->_engine_handle, file_index, out) == SUCCESS;
}

// Size and downloaded taken over; the state (with the code when it failed) only when it changed.
// True when anything changed.
bool _take(DT_BT_SUB_FILE *sub, const EC_BT_FILE_INFO &e) {
  // The comparison must come before the assignments below, which would hide the change. With the
  // state still 1 and the downloaded size going from 40 to 60, the result is true and the state is
  // left alone.
  bool changed = e._state != sub->_state || e._file_size != sub->_file_size ||
                 e._downloaded_size != sub->_downloaded_size;
  sub->_file_size = e._file_size;
  sub->_downloaded_size = e._downloaded_size;
  if (e._state != sub->_state) {
    sub->_state = uint16(e._state);
    if (e._state == kFailed) sub->_failed_code = e._failed_code;
  }
  return changed;
}

void _free_slot(DT_BT_SUB_FILE *slot) {
  memset(slot, 0, sizeof *slot);
  // The index marker is what makes a slot free, as _is_free looks at nothing else. Zeroing alone
  // would leave a slot that seems to hold file 0.
  slot->_file_index = DT_BT_FREE_SLOT;
  slot->_file_size = DT_BT_FREE_SLOT_SIZE;
}

bool _is_free(const DT_BT_SUB_FILE &slot) { return slot._file_index == DT_BT_FREE_SLOT; }

// A downloading file as a slot holds it.
DT_BT_SUB_FILE _downloading(uint16 file_index, const EC_BT_FILE_INFO &e) {
  DT_BT_SUB_FILE slot{};
  slot._file_index = file_index;
  slot._state = kDownloading;
  slot._file_size = e._file_size;
  slot._downloaded_size = e._downloaded_size;
  return slot;
}

DT_BT_RUNNING_FILE *_running(DT_TASK *task) { return static_cast<DT_BT_RUNNING_FILE *>(task->_bt_running_files); }

// Turns a file's index in the torrent into its place in the list of wanted files, which is how the
// store addresses a record. With wanted files 2, 5 and 9, file 5 is at position 1 and file 7 gives
// -1.
int32 _position(const DT_BT_RUNNING_FILE *rf, uint16 file_index) {
  for (uint32 p = 0; p < rf->_sub_file_num; ++p) {
    if (rf->_need_dl_file_index[p] == file_index) return int32(p);
  }
  return -1;
}

bool _holds(const DT_BT_RUNNING_FILE *rf, uint16 file_index) {
  return std::any_of(std::begin(rf->_slots), std::end(rf->_slots),
                     [file_index](const DT_BT_SUB_FILE &s) { return s._file_index == file_index; });
}

}  // namespace

int32 dt_update_bt_sub_file_info(DT_TASK *task) {
  if (task == nullptr || dt_record_type(task->_record) != ECM_TASK_BT || task->_engine_handle == 0) {
    return INVALID_ARGUMENT;
  }
  // Tasks in memory keep no slots. For the rest, the first pass builds the slots and later passes
  // update them.
  if (task->_record->_type_word & DT_FLAG_IN_MEMORY) return dt_update_bt_running_file_in_cache(task);
  if (task->_bt_running_files == nullptr) return dt_init_bt_running_file(task);
  return dt_update_bt_running_file(task);
}

int32 dt_update_bt_running_file_in_cache(DT_TASK *task) {
  ECM_TASK_RECORD *r = task->_record;
  auto *info = reinterpret_cast<DT_BT_TASK_INFO *>(r);
  if (info->_sub_files == nullptr) return DT_BAD_BT_INDEX;
  int32 ret = SUCCESS;
  // For a BT task _url_len holds the number of files, here and in dt_init_bt_running_file.
  for (uint32 i = 0; i < r->_url_len; ++i) {
    DT_BT_SUB_FILE &sub = info->_sub_files[i];
    if (sub._state == kDone || sub._state == kFailed) continue;
    EC_BT_FILE_INFO e;
    // A file the engine cannot report, or reports with state 0, keeps its record and is asked
    // again on the next pass.
    if (!_ask(task, sub._file_index, &e) || e._state == 0) continue;
    if (_take(&sub, e)) {
      int32 w = dt_set_task_bt_sub_file_to_file(task, i, &sub);
      // A failed write does not stop the pass. The remaining files are still updated, and the last
      // failure is returned.
      if (w != SUCCESS) ret = w;
    }
  }
  return ret;
}

int32 dt_init_bt_running_file(DT_TASK *task) {
  DT_BT_RUNNING_FILE *rf = nullptr;
  SD_CHECK(dt_bt_running_file_malloc(&rf));
  rf->_sub_file_num = task->_record->_url_len;
  for (DT_BT_SUB_FILE &slot : rf->_slots) _free_slot(&slot);
  rf->_need_dl_file_index = dt_get_task_bt_need_dl_file_index_array(task);
  if (rf->_need_dl_file_index == nullptr) {
    // The block is not yet attached to the task, so it is freed here and the task's pointer stays
    // null. The next pass then starts the set-up again.
    dt_bt_running_file_free(rf);
    return DT_BAD_BT_INDEX;
  }
  task->_bt_running_files = rf;
  uint32 taken = 0;
  for (uint32 p = 0; p < rf->_sub_file_num; ++p) {
    uint16 index = rf->_need_dl_file_index[p];
    EC_BT_FILE_INFO e;
    if (!_ask(task, index, &e)) continue;
    if (e._state == kDownloading) {
      // The loop goes on with the slots full, because files further down may already be done or
      // failed and must still be counted in _done_num.
      if (taken == DT_BT_RUNNING_SLOTS) continue;
      rf->_slots[taken] = _downloading(index, e);
      dt_set_task_bt_sub_file_to_file(task, p, &rf->_slots[taken]);
      ++taken;
    } else if (e._state >= kDone) {
      const DT_BT_SUB_FILE *stored = dt_get_task_bt_sub_file_from_file(task, p);
      if (stored == nullptr) continue;
      DT_BT_SUB_FILE sub = *stored;
      // The store is written only when the engine's state differs from the stored one, but the
      // file is counted below in either case.
      if (sub._state != e._state) {
        _take(&sub, e);
        dt_set_task_bt_sub_file_to_file(task, p, &sub);
      }
      ++rf->_done_num;
    }
  }
  return SUCCESS;
}

int32 dt_update_bt_running_file(DT_TASK *task) {
  DT_BT_RUNNING_FILE *rf = _running(task);
  bool idle = false;
  for (DT_BT_SUB_FILE &slot : rf->_slots) {
    if (_is_free(slot)) continue;
    EC_BT_FILE_INFO e;
    if (!_ask(task, slot._file_index, &e)) continue;
    // A file still downloading with no new figures costs no store write. Any change, or any other
    // state, falls through to the write below.
    if (!_take(&slot, e) && e._state == kDownloading) {
      idle = true;
      continue;
    }
    int32 p = _position(rf, slot._file_index);
    if (p < 0) return DT_BAD_BT_INDEX;
    // The record must be written before the slot is freed, since _free_slot wipes the final size
    // and state.
    dt_set_task_bt_sub_file_to_file(task, uint32(p), &slot);
    if (slot._state >= kDone) {
      _free_slot(&slot);
      ++rf->_done_num;
    }
  }
  bool room = idle || std::any_of(std::begin(rf->_slots), std::end(rf->_slots), _is_free);
  // A new file is looked for only while some are unfinished and the task itself is running, so a
  // paused task takes on no more.
  if (rf->_done_num < rf->_sub_file_num && room && dt_get_task_state(task) == ECM_TASK_RUNNING) {
    return dt_find_next_bt_running_file(task);
  }
  return SUCCESS;
}

int32 dt_find_next_bt_running_file(DT_TASK *task) {
  DT_BT_RUNNING_FILE *rf = _running(task);
  if (rf == nullptr || rf->_sub_file_num == 0 || rf->_done_num >= rf->_sub_file_num) return SUCCESS;
  uint32 free_slots = uint32(std::count_if(std::begin(rf->_slots), std::end(rf->_slots), _is_free));
  // Limits the search to what is left and to what fits: with 10 files, 4 of them done and 1 slot
  // free, n is min(6, 1) = 1. With no free slot n is 0 and the engine is not asked at all.
  uint32 n = std::min<uint32>(rf->_sub_file_num - rf->_done_num, free_slots);
  for (uint32 p = 0; p < rf->_sub_file_num && n > 0; ++p) {
    uint16 index = rf->_need_dl_file_index[p];
    EC_BT_FILE_INFO e;
    // The slots are checked first, which spares an engine ask for files already followed and keeps
    // a file from taking two slots.
    if (_holds(rf, index) || !_ask(task, index, &e) || e._state != kDownloading) continue;
    // This always finds a slot, because n starts no higher than the number of free ones and drops
    // by one for each slot filled.
    DT_BT_SUB_FILE *slot = std::find_if(std::begin(rf->_slots), std::end(rf->_slots), _is_free);
    *slot = _downloading(index, e);
    dt_set_task_bt_sub_file_to_file(task, p, slot);
    --n;
  }
  return SUCCESS;
}

void dt_bt_running_file_safe_delete(DT_TASK *task) {
  if (task == nullptr) return;
  dt_bt_running_file_free(task->_bt_running_files);
  // With the pointer null, the next update goes through dt_init_bt_running_file and builds the
  // slots and the done count afresh.
  task->_bt_running_files = nullptr;
}
