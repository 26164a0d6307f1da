// The download list's side of playing while downloading: VOD-cache tasks made, reused and
// cleared, downloads played from the engine or from their finished file, and the VOD settings.
// Task-manager thread.
#include "taskman/list/dt_vod.h"

#include <cstring>

#include "platform/files/sd_file.h"
#include "taskman/list/dt_internal.h"
#include "taskman/list/dt_running_table.h"
#include "taskman/list/dt_task_list.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_engine.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_settings.h"
#include "taskman/list/vod_tasks.h"

namespace {

template <class Block>
int32 _done(Block *block, int32 ret) {
  em_call_done(&block->head, ret);
  return ret;
}

const char kDefaultVodFolder[] = "vod_defaultpath/";

bool _complete(const DT_TASK *task) {
  const ECM_TASK_RECORD *r = task->_record;
  return r->_file_size != 0 && r->_file_size <= r->_downloaded_size;
}

// An engine task of the running table; a finished task's handle is a file's.
bool _runs(const DT_TASK *task) {
  return dt_get_task_state(task) == ECM_TASK_RUNNING && dt_is_task_in_running_table(task);
}

int32 _create(ECM_CREATE_VOD_TASK_PARAM *p, uint32 *task_id) {
  *task_id = 0;
  if (dt_is_task_locked()) return EM_CALL_IN_FLIGHT;
  if (p->_is_no_disk != 0 && dt_get_running_vod_task_num() > 0) return DT_VOD_CACHE_TASK_RUNS;
  ECM_CREATE_TASK_PARAM c{};
  c._type = p->_type;
  c._url = p->_url;
  c._url_len = p->_url_len;
  c._ref_url = p->_ref_url;
  c._ref_url_len = p->_ref_url_len;
  c._seed_file_path = p->_seed_file_path;
  c._seed_file_path_len = p->_seed_file_path_len;
  c._download_file_index_array = p->_download_file_index_array;
  c._file_num = p->_file_num;
  c._tcid = p->_tcid;
  c._file_size = p->_file_size;
  c._gcid = p->_gcid;
  c._user_data = p->_user_data;
  c._user_data_len = p->_user_data_len;
  c._is_no_disk = p->_is_no_disk;
  dt_clear_vod_cache_impl(FALSE);
  char folder[SD_MAX_PATH] = "";
  if (const char *cache = dt_get_vod_cache_path_impl()) {
    snprintf(folder, sizeof folder, "%s", cache);
  } else if (p->_is_no_disk != 0) {
    snprintf(folder, sizeof folder, "%s", kDefaultVodFolder);
  } else {
    return DT_NO_FOLDER_PATH;
  }
  c._file_path = folder;
  c._file_path_len = uint32(strlen(folder));
  uint32 id = 0;
  int32 ret = dt_create_task_impl(&c, &id, TRUE, FALSE);
  DT_TASK *task = id != 0 ? dt_get_task_from_map(id) : nullptr;
  if (ret == DT_TASK_EXISTS && task != nullptr) ret = dt_check_task_own_free_disk(task);
  if (ret == SUCCESS && task != nullptr && (task->_record->_type_word & DT_FLAG_DELETED)) {
    ret = dt_recover_task_impl(task);
  }
  if (ret != SUCCESS) return ret;
  *task_id = id;
  em_is_net_ok(TRUE);
  dt_post_next();
  return SUCCESS;
}

// The common start of the calls on a task: loading, then the task.
template <class Op>
int32 _on_task(void *arg, Op op) {
  auto *b = static_cast<VOD_CALL_BLOCK *>(arg);
  int32 ret = DT_TASK_NOT_FOUND;
  if (dt_is_task_locked()) {
    ret = EM_CALL_IN_FLIGHT;
  } else if (DT_TASK *task = dt_get_task_from_map(b->task_id)) {
    ret = op(b, task);
  }
  return _done(b, ret);
}

int32 _stop(DT_TASK *task) {
  const uint32 id = task->_record->_task_id;
  if (id == dt_get_current_vod_task_id()) {
    dt_set_current_vod_task_id(0);
    if (_complete(task) && !dt_is_vod_task(task) && task->_ad_flag == 0 && dt_get_running_vod_task_num() > 0) {
      dt_decrease_running_vod_task_num();
    }
  }
  // A running VOD-cache task is ended by the next pass on its period.
  if (dt_is_vod_task(task)) return dt_stop_vod_task_impl(task);
  if (dt_is_task_in_running_table(task)) {
    const bool alone = task->_ad_flag == 0 && dt_get_running_task_num() <= 1;
    const bool lan_alone = dt_is_lan_task(task) && dt_get_running_lan_task_num() <= 1;
    // The download goes on; only the player's use of it ends.
    if ((alone || lan_alone) && !task->_paused_before_vod) return iec_stop_vod(task->_engine_handle, uint32(-1));
  }
  int32 ret = dt_stop_task_by_state(task, TRUE);
  if (ret == SUCCESS) dt_post_next();
  return ret;
}

// Back into the order list and started at once: the engine serves the whole file.
int32 _restart_finished(DT_TASK *task) {
  dt_set_task_state(task, ECM_TASK_WAITING);
  dt_add_task_to_order_list(task);
  return dt_force_start_task(task);
}

// A finished advertisement or LAN task is read from its file.
int32 _read_from_disk(VOD_CALL_BLOCK *b, DT_TASK *task) {
  if (task->_engine_handle == 0) {
    char folder[SD_MAX_PATH] = "";
    const char *path = dt_get_task_file_path(task);
    if (path == nullptr || path[0] == '\0') return DT_NO_FOLDER_PATH;
    snprintf(folder, sizeof folder, "%s", path);
    const char *name = dt_get_task_file_name(task);
    if (name == nullptr || name[0] == '\0') return DT_NO_FOLDER_PATH;
    const size_t n = strlen(folder);
    char full[SD_MAX_PATH];
    int w = snprintf(full, sizeof full, "%s%s%s", folder, folder[n - 1] == '/' ? "" : "/", name);
    int32 fd = -1;
    if (w < 0 || size_t(w) >= sizeof full || sd_open_ex(full, O_FS_RDONLY, &fd) != SUCCESS) {
      return _restart_finished(task);
    }
    task->_engine_handle = uint32(fd);
  }
  uint32 count = 0;
  return sd_pass_err(sd_pread(int32(task->_engine_handle), b->buffer, uint32(*b->length), *b->position, &count));
}

// A read that came back with data, or that is to be asked again, makes its task the one played.
int32 _after_read(DT_TASK *task, int32 ret) {
  if (ret == SUCCESS || ret == DT_VOD_READ_AGAIN) {
    dt_set_current_vod_task_id(task->_record->_task_id);
    // A played download counts as a VOD task for the start rule.
    if (_complete(task) && !dt_is_vod_task(task) && dt_get_running_vod_task_num() == 0 && task->_ad_flag == 0) {
      dt_increase_running_vod_task_num();
    }
  }
  return ret;
}

int32 _read(VOD_CALL_BLOCK *b, DT_TASK *task) {
  if (task->_stop_requested) return DT_BAD_STATE;
  if (*b->position > task->_record->_file_size) return INVALID_ARGUMENT;
  int32 ret;
  switch (dt_get_task_state(task)) {
    case ECM_TASK_RUNNING:
      // The caller waits for the engine's data itself and comes back with dt_vod_read_done.
      b->read_in_engine = TRUE;
      b->engine_task = task->_engine_handle;
      return SUCCESS;
    case ECM_TASK_FAILED:
      // Restarting by every read would hide the failure from the player for good.
      if (task->_read_restarted) return DT_BAD_STATE;
      task->_read_restarted = 1;
      [[fallthrough]];
    case ECM_TASK_WAITING:
    case ECM_TASK_PAUSED:
      ret = dt_check_task_own_free_disk(task);
      if (ret != SUCCESS) {
        if (dt_get_current_vod_task_id() == task->_record->_task_id) dt_set_current_vod_task_id(0);
        return ret;
      }
      ret = dt_force_start_task(task);
      break;
    case ECM_TASK_SUCCESS:
      ret = (task->_ad_flag != 0 || dt_is_lan_task(task)) ? _read_from_disk(b, task) : _restart_finished(task);
      break;
    default:
      return DT_BAD_STATE;
  }
  return _after_read(task, ret);
}

}  // namespace

int32 dt_set_vod_buffer_time(void *arg) {
  const uint32 seconds = static_cast<DT_VOD_VALUE_BLOCK *>(arg)->value;
  int32 ret = em_settings_set_int_item("system.vod_buffer_time", int32(seconds));
  if (ret == SUCCESS && em_is_ec_running()) iec_vod_set_buffer_time(int32(seconds));
  return _done(static_cast<DT_VOD_VALUE_BLOCK *>(arg), ret);
}

int32 dt_set_vod_buffer_size(void *arg) {
  const uint32 kib = static_cast<DT_VOD_VALUE_BLOCK *>(arg)->value;
  int32 ret = em_settings_set_int_item("system.vod_buffer_size", int32(kib));
  if (ret == SUCCESS && em_is_ec_running()) iec_vod_set_vod_buffer_size(int32(kib * 1024));
  return _done(static_cast<DT_VOD_VALUE_BLOCK *>(arg), ret);
}

int32 dt_clear_vod_cache(void *arg) {
  if (dt_is_task_locked()) return _done(static_cast<DT_VOD_VALUE_BLOCK *>(arg), EM_CALL_IN_FLIGHT);
  dt_clear_vod_cache_impl(TRUE);
  return _done(static_cast<DT_VOD_VALUE_BLOCK *>(arg), SUCCESS);
}

int32 dt_create_vod_task(void *arg) {
  auto *b = static_cast<VOD_CREATE_BLOCK *>(arg);
  uint32 id = 0;
  int32 ret = _create(b->param, &id);
  *b->task_id = id;
  return _done(b, ret);
}

int32 dt_vod_start_task(void *arg) {
  auto *b = static_cast<DT_ID_BLOCK *>(arg);
  int32 ret = dt_vod_start_task_op(b->task_id);
  return b->signal ? _done(b, ret) : ret;
}

int32 dt_stop_vod_task(void *arg) {
  return _on_task(arg, [](VOD_CALL_BLOCK *, DT_TASK *task) { return _stop(task); });
}

int32 dt_vod_read_file(void *arg) { return _on_task(arg, _read); }

int32 dt_vod_read_done(void *arg) {
  auto *b = static_cast<VOD_CALL_BLOCK *>(arg);
  int32 ret = b->engine_result;
  DT_TASK *task = dt_is_task_locked() ? nullptr : dt_get_task_from_map(b->task_id);
  if (task != nullptr) {
    ret = _after_read(task, ret);
  } else if (ret != SUCCESS && ret != DT_VOD_READ_AGAIN) {
    // Removed while the read waited, and the engine's task with it: the read came after.
    ret = DT_TASK_NOT_FOUND;
  }
  return _done(b, ret);
}

int32 dt_vod_get_buffer_percent(void *arg) {
  return _on_task(arg, [](VOD_CALL_BLOCK *b, DT_TASK *task) {
    if (dt_get_task_state(task) == ECM_TASK_SUCCESS) {
      *static_cast<uint32 *>(b->out) = 100;
      return int32(SUCCESS);
    }
    if (!_runs(task)) return int32(DT_BAD_STATE);
    return iec_vod_get_buffer_percent(task->_engine_handle, static_cast<uint32 *>(b->out));
  });
}

int32 dt_vod_get_download_position(void *arg) {
  return _on_task(arg, [](VOD_CALL_BLOCK *b, DT_TASK *task) {
    if (dt_get_task_state(task) == ECM_TASK_SUCCESS) {
      *static_cast<uint64 *>(b->out) = task->_record->_file_size;
      return int32(SUCCESS);
    }
    if (!_runs(task)) return int32(DT_BAD_STATE);
    return iec_vod_get_download_position(task->_engine_handle, static_cast<uint64 *>(b->out));
  });
}

int32 dt_vod_get_bitrate(void *arg) {
  return _on_task(arg, [](VOD_CALL_BLOCK *b, DT_TASK *task) {
    if (!_runs(task)) return int32(DT_BAD_STATE);
    return iec_vod_get_bitrate(task->_engine_handle, b->selector, static_cast<uint32 *>(b->out));
  });
}

int32 dt_vod_report(void *arg) {
  return _on_task(arg, [](VOD_CALL_BLOCK *b, DT_TASK *task) {
    // The player's own record carries the flag to the engine's report.
    auto *words = static_cast<uint8 *>(const_cast<void *>(b->record));
    if (words != nullptr) dt_put_le32(words + 4 * DT_VOD_REPORT_AD_WORD, task->_ad_flag);
    if (!_runs(task)) return int32(SUCCESS);
    return iec_vod_report(task->_engine_handle, b->record);
  });
}

int32 dt_vod_get_download_mode(void *arg) {
  auto *b = static_cast<DT_VOD_MODE_BLOCK *>(arg);
  if (dt_is_task_locked()) return _done(b, EM_CALL_IN_FLIGHT);
  return _done(b, dt_get_task_download_mode(b->task_id, b->mode, b->remaining));
}
