// A list task downloads only while it has an engine task: this module creates and starts it from
// the stored record, polls it once per scheduler pass, ends it, and deletes a destroyed task's
// files. Engine deletes of ended tasks run on a worker thread so that a pass does not wait on the
// engine closing files.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/files/sd_file.h"
#include "platform/mem/mempool.h"
#include "platform/loop/sd_thread.h"
#include "platform/loop/sd_time.h"
#include "platform/sd_errcode.h"
#include "taskman/list/dt_internal.h"
#include "taskman/list/dt_running_table.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_engine.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_settings.h"
#include "taskman/runtime/em_torrent_parser.h"

namespace {

// The terminating NUL is left out wherever this prefix is compared, so a block of exactly the 7
// characters "Cookie:" already passes as a cookie.
constexpr char kCookiePrefix[] = "Cookie:";
constexpr uint32 kFailedRestartCode = 130;
constexpr uint32 kRestartCodeFloor = 0x08000000u;
constexpr uint32 kBtCreateMode = 5;

// Set when a poll moves a slot to success or failure, and cleared by dt_clear_dead_task once the
// ended tasks are dealt with. While it is false and no stop is waiting, a pass skips copying the
// table.
bool g_state_changed = false;
// Tells "no look at the disk yet" apart from a look at second 0, so the first call after a reset
// looks at the disk whatever the clock says.
bool g_disk_checked = false;
uint32 g_disk_check_s = 0;
uint32 g_disk_period_s = 1;
// The four delete counters are shared with the worker threads, hence atomic. The launching side
// adds to g_delete_launched and the worker to the started and finished counts; launched equal to
// finished means that no delete is outstanding.
std::atomic<int32> g_delete_busy{0};
std::atomic<uint32> g_delete_started{0};
std::atomic<uint32> g_delete_finished{0};
std::atomic<uint32> g_delete_launched{0};

uint32 _now(void) {
  uint32 s = 0;
  sd_time(&s);
  return s;
}

uint32 _now_ms(void) {
  uint32 ms = 0;
  sd_time_ms(&ms);
  return ms;
}

// Sleeps 1 ms at a time until done() or limit_ms of the platform clock have passed.
template <class Done>
void _wait_ms(uint32 limit_ms, Done done) {
  // The unsigned difference stays right when the millisecond clock wraps: from 0xFFFFFFF0 to 0x10
  // it gives 32 ms. The condition is tested before the first sleep, so a wait that is already over
  // costs no time.
  uint32 start = _now_ms();
  while (!done() && _now_ms() - start < limit_ms) sd_sleep(1);
}

// A task restarted in the pass that ended it meets its old engine task while a background delete
// still ends that one: the clash is tried again at a later pass, never taken for the task's failure.
bool _clashes_with_a_delete(int32 result, bool deletes_were_pending) {
  return result == TASK_EXISTS && deletes_were_pending;
}

// A size of 0 means the size is not known yet, so such a task does not count as complete even
// though 0 <= 0 would hold.
bool _is_complete(const ECM_TASK_RECORD *r) { return r->_file_size != 0 && r->_file_size <= r->_downloaded_size; }

bool _is_no_disk(const DT_TASK *task) { return (task->_record->_type_word & DT_FLAG_NO_DISK) != 0; }

// Copies a string of the list (memory, cache or store buffer) before the next read reuses it.
bool _copy_text(const char *text, char *out, size_t size) {
  // Returns false for a missing text and also for one that does not fit, because a cut path or URL
  // would name something else. A buffer of 8 bytes takes at most 7 characters.
  if (text == nullptr) return false;
  int n = snprintf(out, size, "%s", text);
  return n >= 0 && size_t(n) < size;
}

// Takes the task out of the running table first, then stops and deletes the engine task, and last
// clears the handle. With background set, the delete goes to a worker and the engine may still
// hold the old task after this returns, which is what _clashes_with_a_delete allows for. The
// task's state is left alone: each caller sets the one that fits.
void _end_engine_task(DT_TASK *task, bool background) {
  uint32 handle = task->_engine_handle;
  // Other threads hold the flag only for a copy, so waiting ends; a slot left behind would keep the
  // task counted as running, block every later start and point at a task that may be freed.
  while (dt_remove_running_task(task) == DT_RUNNING_TABLE_BUSY) {
  }
  if (handle != 0) {
    iec_stop_task(handle);
    if (background) {
      dt_asyn_delete_task(handle);
    } else {
      iec_delete_task(handle);
    }
  }
  task->_engine_handle = 0;
  dt_set_task_finish_time(task, _now());
}

void _set_success(DT_TASK *task) {
  dt_remove_task_from_order_list(task);
  dt_set_task_state(task, ECM_TASK_SUCCESS);
}

void _mark_named_if_it_has_a_name(DT_TASK *task) {
  ECM_TASK_RECORD *r = task->_record;
  if ((r->_type_word & DT_FLAG_NAMED) || r->_name_len == 0) return;
  r->_type_word |= DT_FLAG_NAMED;
  dt_set_task_change(task, DT_CHANGE_NAME);
}

// Changes both the slot copy and the task. The slot's new state reaches the table when
// dt_update_running_task writes the copy back; from then on the state tests in _poll_slot keep the
// failure from being reported twice, and dt_clear_dead_task finds the slot by it.
void _slot_failed(DT_RUNNING_SLOT *slot, DT_TASK *task, uint32 code) {
  g_state_changed = true;
  _mark_named_if_it_has_a_name(task);
  slot->_status._state = ECM_TASK_FAILED;
  dt_set_task_state(task, ECM_TASK_FAILED);
  dt_set_task_failed_code(task, code);
}

void _slot_success(DT_RUNNING_SLOT *slot, DT_TASK *task) {
  // The data manager may have renamed the finished file past a clash: the record follows the file.
  if (dt_record_type(task->_record) != ECM_TASK_BT) dt_get_task_file_name_from_ec(task);
  g_state_changed = true;
  slot->_status._state = ECM_TASK_SUCCESS;
  dt_set_task_state(task, ECM_TASK_SUCCESS);
}

void _take_downloaded(DT_RUNNING_SLOT *slot, DT_TASK *task, uint64 engine) {
  uint64 &mine = slot->_status._downloaded_size;
  if (engine == mine) return;
  // A larger count is taken at once. A smaller one is taken only when it is not 0 and the drop
  // exceeds DT_DOWNLOADED_DROP_TAKEN, so an engine that briefly reports 0 or slightly less does
  // not set progress back. The subtraction cannot wrap, since it is reached only when engine is
  // below mine.
  bool taken = engine > mine || (engine != 0 && mine - engine > DT_DOWNLOADED_DROP_TAKEN);
  if (!taken) return;
  mine = engine;
  // The counter runs from 0 to DT_DOWNLOADED_SAVE_EVERY - 1 and wraps, so just one accepted change
  // in DT_DOWNLOADED_SAVE_EVERY passes true for the save argument.
  slot->_save_counter = (slot->_save_counter + 1) % DT_DOWNLOADED_SAVE_EVERY;
  dt_set_task_downloaded_size(task, mine, slot->_save_counter == 0);
}

// Works on a copy of the slot, so the table is not held during the engine calls. The sizes are
// taken before the state is judged, because the completion test below compares the sizes in the
// record. When the engine gives no info, the slot stays as it was copied.
void _poll_slot(DT_RUNNING_SLOT *slot, int32 disk) {
  DT_TASK *task = slot->_task;
  EC_TASK_INFO info;
  memset(&info, 0, sizeof info);
  if (task == nullptr || iec_get_task_info(slot->_engine_task_id, &info) != SUCCESS) return;
  const uint32 *w = info._words;
  slot->_status._dl_speed = w[EC_INFO_SPEED];
  slot->_status._ul_speed = w[EC_INFO_UPLOAD_SPEED];
  slot->_status._working_pipes = w[EC_INFO_WORKING_SERVER_PIPES] + w[EC_INFO_WORKING_PEER_PIPES];
  slot->_status._connecting_pipes = w[EC_INFO_CONNECTING_SERVER_PIPES] + w[EC_INFO_CONNECTING_PEER_PIPES];
  _take_downloaded(slot, task, ec_info_u64(&info, EC_INFO_DOWNLOADED));
  uint64 size = ec_info_u64(&info, EC_INFO_FILE_SIZE);
  // An engine size of 0 does not overwrite a size the record already has.
  if (size != 0 && size != task->_record->_file_size) {
    slot->_status._file_size = size;
    dt_set_task_file_size(task, size);
  }
  ECM_TASK_RECORD *r = task->_record;
  // The name and content id are asked for only once the engine reports the file as created. The
  // two flags stop the questions after they have been answered, so a failed attempt is repeated at
  // the next poll.
  if (w[EC_INFO_FILE_CREATION] == 1) {
    if (!(r->_type_word & DT_FLAG_ENGINE_NAME)) dt_get_task_file_name_from_ec(task);
    if (dt_record_type(task->_record) == ECM_TASK_URL && !(task->_record->_type_word & DT_FLAG_TCID)) {
      dt_get_task_tcid_from_ec(task);
    }
  }
  // Read again from the task, so that the tests below do not rest on a pointer taken before the
  // name and content id calls.
  r = task->_record;
  switch (w[EC_INFO_STATE]) {
    case EC_TASK_FAILED:
      if (slot->_status._state != ECM_TASK_FAILED) _slot_failed(slot, task, w[EC_INFO_FAILURE_CODE]);
      break;
    case EC_TASK_SUCCESS:
      if (slot->_status._state != ECM_TASK_SUCCESS) _slot_success(slot, task);
      break;
    case EC_TASK_RUNNING:
    case EC_TASK_VOD_DATA_COMPLETE:
      // A task with all its bytes, say 1000 of 1000, ends as a success even while the engine still
      // reports it as running. The VOD task now playing is excepted and keeps its engine task. It
      // does not fall into the disk failure below either, since that branch requires the two sizes
      // to differ.
      if (r->_downloaded_size != 0 && r->_downloaded_size == r->_file_size &&
          r->_task_id != dt_get_current_vod_task_id()) {
        if (slot->_status._state != ECM_TASK_SUCCESS) _slot_success(slot, task);
      } else if (disk != SUCCESS && !_is_no_disk(task) && r->_downloaded_size != r->_file_size &&
                 slot->_status._state != ECM_TASK_FAILED) {
        _slot_failed(slot, task, DT_DISK_FAILED_CODE);
      }
      break;
    default:
      break;
  }
}

// After a failure of the running table or the engine the task is failed with the error.
void _start_failed(DT_TASK *task, int32 code) {
  task->_engine_handle = 0;
  dt_set_task_failed_code(task, uint32(code));
  dt_set_task_finish_time(task, _now());
  dt_set_task_state(task, ECM_TASK_FAILED);
}

// The task's user-data block, from memory or the store, in a buffer the caller frees.
int32 _read_user_data(DT_TASK *task, uint8 **block, uint32 *length) {
  *block = nullptr;
  *length = 0;
  const ECM_TASK_RECORD *r = task->_record;
  // A task without user data is a success with a null block, so callers must accept null and
  // length 0.
  if (!(r->_type_word & DT_FLAG_USER_DATA) || r->_user_data_len == 0) return SUCCESS;
  uint32 size = r->_user_data_len;
  SD_CHECK(sd_malloc(size, reinterpret_cast<void **>(block)));
  // size goes in as the capacity and comes back as the length to hand on. On failure the block is
  // freed here and the pointer reset, so the caller has nothing to release.
  int32 ret = dt_get_task_user_data_impl(task, *block, &size);
  if (ret != SUCCESS) {
    sd_free(*block);
    *block = nullptr;
    return ret;
  }
  *length = size;
  return SUCCESS;
}

// Holds copies of everything the create calls need, because each text read from the store may
// reuse the buffer of the one before.
struct P2spStrings {
  char folder[SD_MAX_PATH];
  char name[SD_MAX_PATH];
  char url[DT_MAX_URL_LEN + 1];
  char ref[DT_MAX_URL_LEN + 1];
  bool has_ref;
  uint8 tcid[20];
};

// Fills only what the task's type uses; the rest stays zero from the memset. A folder, name, URL
// or content id that is missing or too long is an error and the task is not created.
int32 _read_p2sp_strings(DT_TASK *task, P2spStrings *s) {
  memset(s, 0, sizeof *s);
  if (!_copy_text(dt_get_task_file_path(task), s->folder, sizeof s->folder)) return DT_NO_FOLDER_PATH;
  if (!_copy_text(dt_get_task_file_name(task), s->name, sizeof s->name)) return DT_NO_FILE_NAME;
  ECM_TASK_RECORD *r = task->_record;
  bool in_memory = (r->_type_word & DT_FLAG_IN_MEMORY) != 0;
  // The cast is valid only for a record with DT_FLAG_IN_MEMORY, where the longer structure lies
  // behind it. That is why each use of info below is guarded by in_memory, with the store read as
  // the other choice.
  auto *info = reinterpret_cast<DT_P2SP_TASK_INFO *>(r);
  uint32 type = dt_record_type(r);
  if (type == ECM_TASK_URL || type == ECM_TASK_LAN || type == ECM_TASK_ED2K) {
    if (!_copy_text(in_memory ? info->_url : dt_get_task_url_from_file(task), s->url, sizeof s->url)) return DT_BAD_URL;
    if (type != ECM_TASK_ED2K && (r->_type_word & DT_FLAG_REF_URL)) {
      // A referrer that cannot be copied is not an error: has_ref stays false and the task is
      // created without one.
      s->has_ref = _copy_text(in_memory ? info->_ref_url : dt_get_task_ref_url_from_file(task), s->ref, sizeof s->ref);
    }
  }
  if (type == ECM_TASK_DULMAR) {
    const uint8 *cid = in_memory ? info->_tcid : dt_get_task_tcid_from_file(task);
    if (cid == nullptr) return DT_BAD_RECORD;
    memcpy(s->tcid, cid, 20);
  }
  return SUCCESS;
}

bool _is_cookie(const uint8 *data, uint32 length) {
  return length >= sizeof kCookiePrefix - 1 && memcmp(data, kCookiePrefix, sizeof kCookiePrefix - 1) == 0;
}

// Hands the strings to the engine call for the task's type. The cookie is not copied: it points
// into block, so the block has to outlive this call, and both start paths free it only afterwards.
int32 _create_p2sp(DT_TASK *task, const P2spStrings &s, const uint8 *block, uint32 block_len, uint32 *handle) {
  const ECM_TASK_RECORD *r = task->_record;
  const char *cookie = nullptr;
  uint32 cookie_len = 0;
  const uint8 *common = nullptr;
  uint32 common_len = 0;
  if (block != nullptr && dt_get_task_common_user_data(block, block_len, &common, &common_len) == SUCCESS &&
      _is_cookie(common, common_len)) {
    cookie = reinterpret_cast<const char *>(common);
    cookie_len = common_len;
  }
  uint32 folder_len = uint32(strlen(s.folder)), name_len = uint32(strlen(s.name));
  switch (dt_record_type(r)) {
    case ECM_TASK_URL:
    case ECM_TASK_LAN: {
      const char *ref = s.has_ref ? s.ref : nullptr;
      uint32 ref_len = s.has_ref ? uint32(strlen(s.ref)) : 0;
      int32 ret = iec_create_continue_task_by_url(s.url, uint32(strlen(s.url)), ref, ref_len, cookie, cookie_len,
                                                  s.folder, folder_len, s.name, name_len, handle);
      // Resuming is tried first, so that bytes already on disk are kept. Only a missing or
      // unreadable resume record leads to a new task; any other result, TASK_EXISTS included, goes
      // back to the caller unchanged.
      if (ret == DT_NO_RESUME_RECORD || ret == DT_RESUME_UNREADABLE) {
        ret = iec_create_new_task_by_url(s.url, uint32(strlen(s.url)), ref, ref_len, cookie, cookie_len, s.folder,
                                         folder_len, s.name, name_len, handle);
      }
      return ret;
    }
    case ECM_TASK_TCID: {
      int32 ret = iec_create_continue_task_by_tcid(r->_eigenvalue, s.name, name_len, s.folder, folder_len, handle);
      if (ret == DT_NO_RESUME_RECORD || ret == DT_RESUME_UNREADABLE) {
        // Creating anew passes the file size from the record, which the resume call above does not
        // take.
        ret = iec_create_new_task_by_tcid(r->_eigenvalue, r->_file_size, s.name, name_len, s.folder, folder_len,
                                          handle);
      }
      return ret;
    }
    case ECM_TASK_DULMAR:
      return iec_create_task_by_tcid_file_size_gcid(s.tcid, r->_file_size, r->_eigenvalue, s.name, name_len,
                                                    s.folder, folder_len, handle);
    case ECM_TASK_ED2K: {
      DT_EMULE_CREATE_PARAM p = {s.url, uint32(strlen(s.url)), s.folder, folder_len, s.name, name_len};
      return iec_create_emule_task(&p, handle);
    }
    default:
      return DT_BAD_TASK_TYPE;
  }
}

void *_delete_worker(void *arg) {
  // Busy is raised before the started count moves, so a launcher that sees the count change knows
  // the flag has been set. The finished count moves only after the engine delete has returned.
  g_delete_busy = 1;
  ++g_delete_started;
  // Detached, because no thread joins it; its resources are released when it returns.
  sd_pthread_detach();
  sd_ignore_signal();
  // The engine handle travels by value inside the pointer argument, so there is no memory to keep
  // alive or free.
  iec_delete_task(uint32(reinterpret_cast<uintptr_t>(arg)));
  g_delete_busy = 0;
  ++g_delete_finished;
  return nullptr;
}

// "<folder>/" + name, or false when the whole path does not fit: a cut path names another entry.
bool _join(const char *folder, const char *name, const char *suffix, char *out, size_t size) {
  size_t n = strlen(folder);
  // Adds the slash only when it is missing: "/a" and "/a/" with the name "b" both give "/a/b".
  const char *sep = (n > 0 && folder[n - 1] == '/') ? "" : "/";
  int w = snprintf(out, size, "%s%s%s%s", folder, sep, name, suffix);
  return w >= 0 && size_t(w) < size;
}

// Finds the names to delete by parsing the seed file, since the title and the info hash come from
// there. If the seed path, the folder or the seed cannot be read, nothing is deleted.
void _delete_bt_files(DT_TASK *task) {
  char seed[SD_MAX_PATH], folder[SD_MAX_PATH];
  ECM_TASK_RECORD *r = task->_record;
  const char *seed_text = (r->_type_word & DT_FLAG_IN_MEMORY)
                              ? reinterpret_cast<DT_BT_TASK_INFO *>(r)->_seed_file_path
                              : dt_get_task_seed_file_from_file(task);
  if (!_copy_text(seed_text, seed, sizeof seed) || !_copy_text(dt_get_task_file_path(task), folder, sizeof folder)) {
    return;
  }
  int32 mode = 2;
  em_settings_get_int_item("system.encoding_mode", &mode);
  EM_TP_SEED_INFO *info = nullptr;
  if (em_tp_get_seed_info(seed, uint32(mode), &info) != SUCCESS || info == nullptr) return;
  constexpr size_t kPathMax = 512;
  char path[kPathMax];
  char hex[41];
  // Each round writes two digits and a NUL that the next round overwrites; 20 bytes give 40
  // digits, and the last NUL fills hex[40].
  for (int i = 0; i < 20; ++i) snprintf(hex + 2 * i, 3, "%02X", info->_info_hash[i]);
  if (_join(folder, info->_title_name, "", path, sizeof path)) sd_delete_dir(path);
  // A seed whose first entry has no path of its own is treated as a single-file one, and only then
  // are the companion files beside the title removed.
  bool single = info->_file_num > 0 && info->_file_item_array != nullptr &&
                (info->_file_item_array[0]._file_path == nullptr || info->_file_item_array[0]._file_path_len == 0);
  if (single) {
    const char *companions[][2] = {{info->_title_name, ".zr"}, {info->_title_name, ".zr.cfg"},
                                   {hex, ".tmp"}, {hex, ".tmp.cfg"}};
    for (const auto &c : companions) {
      if (_join(folder, c[0], c[1], path, sizeof path)) sd_delete_dir(path);
    }
  }
  // Released only here because the companion names point into info.
  em_tp_release_seed_info(info);
}

void _delete_p2sp_files(DT_TASK *task) {
  char folder[SD_MAX_PATH], name[SD_MAX_PATH];
  if (!_copy_text(dt_get_task_file_path(task), folder, sizeof folder)) return;
  if (!_copy_text(dt_get_task_file_name(task), name, sizeof name)) return;
  // An empty folder or name is skipped, so the removal is not called with half a path.
  if (folder[0] != '\0' && name[0] != '\0') iec_remove_tmp_file(folder, name);
}

// Stops a task found in a copy of the table when room must be made or the limit was lowered.
void _stop_slot_task(DT_TASK *task, uint32 slot_state, bool restart_rule) {
  _end_engine_task(task, false);
  switch (slot_state) {
    // A task pushed out while running goes back to waiting, so a later pass may start it again,
    // whereas one that had finished leaves the start order.
    case ECM_TASK_RUNNING: dt_set_task_state(task, ECM_TASK_WAITING); break;
    case ECM_TASK_SUCCESS: dt_remove_task_from_order_list(task); break;
    case ECM_TASK_FAILED:
      // Only failure code 130 and codes from 0x08000000 upwards count here: 131 does not,
      // 0x08000001 does.
      if (restart_rule && (task->_record->_failed_code == kFailedRestartCode ||
                           task->_record->_failed_code >= kRestartCodeFloor)) {
        dt_have_task_failed();
      }
      break;
    default: break;
  }
  task->_stop_requested = 0;
  dt_bt_running_file_safe_delete(task);
}

}  // namespace

// ---- Starting ----

// The start order as ids, so that tasks may leave it during the walk.
int32 dt_copy_order_list_ids(std::vector<uint32> *ids) {
  uint32 count = 0;
  // The first call, without a buffer, only asks for the count. The second reports how many ids it
  // wrote, and the vector is cut to that number.
  dt_get_order_list_ids(nullptr, &count);
  ids->assign(count, 0);
  if (count == 0) return SUCCESS;
  SD_CHECK(dt_get_order_list_ids(ids->data(), &count));
  ids->resize(count);
  return SUCCESS;
}


// The single way in for every start. Without a network or a free place the task is set to waiting
// and DT_START_LATER is returned, which means "try again" and not a failure of the task.
int32 dt_start_task_impl(DT_TASK *task) {
  if (task == nullptr) return INVALID_ARGUMENT;
  if (!em_is_net_ok(TRUE) || dt_is_running_task_full()) {
    dt_set_task_state(task, ECM_TASK_WAITING);
    return DT_START_LATER;
  }
  return dt_get_task_type(task) == ECM_TASK_BT ? dt_start_bt_task(task) : dt_start_p2sp_task(task);
}

// Errors met before the engine is called are returned and leave the task's state as it was. From
// the create call on, the result goes to dt_start_task_tag, which records it on the task.
int32 dt_start_bt_task(DT_TASK *task) {
  ECM_TASK_RECORD *r = task->_record;
  bool in_memory = (r->_type_word & DT_FLAG_IN_MEMORY) != 0;
  auto *info = reinterpret_cast<DT_BT_TASK_INFO *>(r);
  char folder[SD_MAX_PATH], seed[SD_MAX_PATH];
  if (!_copy_text(dt_get_task_file_path(task), folder, sizeof folder)) return DT_NO_FOLDER_PATH;
  if (!_copy_text(in_memory ? info->_seed_file_path : dt_get_task_seed_file_from_file(task), seed, sizeof seed)) {
    return DT_NO_SEED_FILE;
  }
  // For a BT record _url_len holds the number of selected file indexes.
  uint32 count = r->_url_len;
  uint16 *stored = in_memory ? nullptr : dt_get_task_bt_need_dl_file_index_array(task);
  const uint16 *indexes = in_memory ? info->_need_dl_file_index : stored;
  if (indexes == nullptr) return DT_BAD_BT_INDEX;
  uint32 *wide = nullptr;
  // At least one element is allocated, so an empty selection does not ask for 0 bytes. The 16-bit
  // indexes are widened because the engine parameter takes 32-bit ones.
  int32 ret = sd_malloc(uint32(sizeof(uint32) * std::max<uint32>(count, 1)), reinterpret_cast<void **>(&wide));
  if (ret == SUCCESS) {
    for (uint32 i = 0; i < count; ++i) wide[i] = indexes[i];
  }
  // Only the array that came from the store is released; the in-memory one belongs to the record.
  // This comes before the check of ret so that a failed allocation does not leak it.
  if (stored != nullptr) dt_release_task_bt_need_dl_file_index_array(stored);
  if (ret != SUCCESS) return ret;
  uint8 *block = nullptr;
  uint32 block_len = 0;
  ret = _read_user_data(task, &block, &block_len);
  if (ret != SUCCESS) {
    sd_free(wide);
    return ret;
  }
  uint32 handle = 0;
  DT_BT_CREATE_PARAM p = {seed, uint32(strlen(seed)), folder, uint32(strlen(folder)), wide, count, kBtCreateMode};
  // Sampled before the create call: a delete that ends between the clash and a later look would
  // make the clash pass for a real failure.
  bool deletes_pending = dt_are_background_deletes_done() == 0;
  int32 result = iec_create_bt_task(&p, &handle);
  sd_free(wide);
  if (_clashes_with_a_delete(result, deletes_pending)) {
    sd_free(block);
    return DT_START_LATER;
  }
  ret = dt_start_task_tag(task, result, handle, block, block_len);
  sd_free(block);
  return ret;
}

int32 dt_start_p2sp_task(DT_TASK *task) {
  uint32 type = dt_get_task_type(task);
  if (type != ECM_TASK_URL && type != ECM_TASK_LAN && type != ECM_TASK_TCID && type != ECM_TASK_DULMAR &&
      type != ECM_TASK_ED2K) {
    return DT_BAD_TASK_TYPE;
  }
  P2spStrings *s = nullptr;
  SD_CHECK(sd_malloc(sizeof *s, reinterpret_cast<void **>(&s)));
  int32 ret = _read_p2sp_strings(task, s);
  uint8 *block = nullptr;
  uint32 block_len = 0;
  if (ret == SUCCESS) ret = _read_user_data(task, &block, &block_len);
  if (ret != SUCCESS) {
    sd_free(s);
    return ret;
  }
  uint32 handle = 0;
  bool deletes_pending = dt_are_background_deletes_done() == 0;
  // A failed disk check goes down the same path as a failed create, so dt_start_task_tag records
  // it on the task.
  int32 result = dt_check_task_free_disk(task, s->folder);
  if (result == SUCCESS) result = _create_p2sp(task, *s, block, block_len, &handle);
  if (_clashes_with_a_delete(result, deletes_pending)) {
    sd_free(block);
    sd_free(s);
    return DT_START_LATER;
  }
  ret = dt_start_task_tag(task, result, handle, block, block_len);
  sd_free(block);
  sd_free(s);
  return ret;
}

// Turns the result of a create call into the task's state. It returns SUCCESS even when the task
// failed, because the failure is then stored in the task; callers must read the state to learn how
// the start went.
int32 dt_start_task_tag(DT_TASK *task, int32 result, uint32 engine_handle, const uint8 *block, uint32 length) {
  uint32 now = _now();
  dt_set_task_start_time(task, now);
  if (result != SUCCESS) {
    task->_engine_handle = 0;
    dt_set_task_finish_time(task, now);
    // DT_FILE_COMPLETE means there is nothing left to download, so the task becomes a success
    // without an engine task.
    if (result == DT_FILE_COMPLETE) {
      _set_success(task);
    } else {
      // Lack of space is stored under the same code the poll uses. dt_check_task_free_disk looks
      // for that code when a LAN task starts again.
      dt_set_task_failed_code(task, result == DT_NO_DISK_SPACE ? DT_DISK_FAILED_CODE : uint32(result));
      dt_set_task_state(task, ECM_TASK_FAILED);
    }
    return SUCCESS;
  }
  task->_engine_handle = engine_handle;
  // The no-disk and write modes are set before the engine task is started, and the table takes the
  // task only after the start has worked.
  int32 ret = _is_no_disk(task) ? iec_set_task_no_disk(engine_handle) : SUCCESS;
  if (ret == SUCCESS && !dt_is_lan_task(task) && task->_ad_flag == 0) iec_set_task_write_mode(engine_handle, 1);
  if (ret == SUCCESS) ret = iec_start_task(engine_handle);
  bool table_failed = false;
  if (ret == SUCCESS) {
    ret = dt_add_running_task(task, engine_handle);
    table_failed = ret != SUCCESS;
  }
  if (ret != SUCCESS) {
    // Undoes only what was done: a stop is needed when the engine task had started and the table
    // then refused it; in the earlier failures a delete is enough.
    if (table_failed) iec_stop_task(engine_handle);
    iec_delete_task(engine_handle);
    _start_failed(task, ret);
    return SUCCESS;
  }
  dt_set_task_finish_time(task, 0);
  dt_set_task_failed_code(task, 0);
  dt_set_task_state(task, ECM_TASK_RUNNING);
  dt_add_resource_to_task(task, block, length);
  return SUCCESS;
}

// Makes room by stopping the task that started last, then starts this one. A start that went
// through or was put off gives DT_VOD_READ_AGAIN; an error ends the play and is returned.
int32 dt_force_start_task(DT_TASK *task) {
  if (dt_is_running_task_full()) dt_stop_the_latest_task();
  int32 ret = dt_start_task_impl(task);
  if (ret == DT_START_LATER) ret = SUCCESS;
  if (ret == SUCCESS) return DT_VOD_READ_AGAIN;
  dt_stop_vod_task_impl(task);
  return ret;
}

// ---- Free disk ----

int32 dt_check_task_free_disk(DT_TASK *task, const char *folder) {
  if (_is_no_disk(task)) return SUCCESS;
  const ECM_TASK_RECORD *r = task->_record;
  // 64-bit: a file of 4 GiB or more still needs its whole missing part.
  uint64 need = r->_file_size > r->_downloaded_size ? r->_file_size - r->_downloaded_size : 0;
  // A LAN task needs its whole size when nothing is downloaded, and nothing once it has any bytes.
  // After a disk failure the general rule applies instead, and the missing part is checked.
  if (dt_is_lan_task(task) && r->_failed_code != DT_DISK_FAILED_CODE) {
    need = r->_downloaded_size != 0 ? 0 : r->_file_size;
  }
  if (r->_file_size == 0 || need == 0) return SUCCESS;
  // Whole KiB, rounded down: 5 GiB with 1 GiB done leaves 4194304. The cap lies
  // DT_MIN_RUNNING_FREE_KB below the 32-bit maximum, so adding that reserve to it cannot wrap.
  uint64 need_kb = need >> 10;
  return sd_pass_err(sd_check_enough_free_disk(folder, uint32(std::min<uint64>(need_kb, 0xFFFFFFFFu - DT_MIN_RUNNING_FREE_KB))));
}

int32 dt_check_free_disk_when_running_task(void) {
  uint32 now = _now();
  // Inside the period the disk is not looked at and SUCCESS is returned, whatever the last look
  // found.
  if (g_disk_checked && now - g_disk_check_s < g_disk_period_s) return SUCCESS;
  char folder[SD_MAX_PATH] = "";
  SD_CHECK(em_settings_get_str_item("system.download_path", folder));
  if (folder[0] == '\0') return DT_NO_FOLDER_PATH;
  g_disk_checked = true;
  g_disk_check_s = now;
  uint32 free_kb = 0;
  SD_CHECK(sd_pass_err(sd_get_free_disk(folder, &free_kb)));
  if (free_kb < DT_MIN_RUNNING_FREE_KB) return DT_NO_DISK_SPACE;
  // With little room left the next look comes after 1 second, otherwise after 5. Returning early
  // above keeps the previous period.
  g_disk_period_s = free_kb < DT_SLOW_CHECK_FREE_KB ? 1 : 5;
  return SUCCESS;
}

// ---- The poll and the clear ----

int32 dt_update_running_task(void) {
  if (dt_get_running_task_num() == 0) return SUCCESS;
  DT_RUNNING_SLOT slots[DT_RUNNING_SLOTS];
  SD_CHECK(dt_copy_running_table(slots));
  int32 disk = dt_check_free_disk_when_running_task();
  for (DT_RUNNING_SLOT &slot : slots) {
    if (slot._task_id != 0 && slot._engine_task_id != 0) _poll_slot(&slot, disk);
  }
  bool written = false;
  // Another thread may hold the table for a moment, so the write is retried, 1 ms apart, up to
  // DT_WRITE_BACK_TRIES times.
  for (uint32 i = 0; i < DT_WRITE_BACK_TRIES && !written; ++i) {
    written = dt_write_running_table(slots) == SUCCESS;
    if (!written) sd_sleep(1);
  }
  if (!written) return DT_RUNNING_TABLE_BUSY;
  for (const DT_RUNNING_SLOT &slot : slots) {
    DT_TASK *task = slot._task;
    if (slot._task_id == 0 || task == nullptr || slot._status._state != ECM_TASK_RUNNING) continue;
    if (dt_record_type(task->_record) == ECM_TASK_BT) dt_update_bt_sub_file_info(task);
  }
  return SUCCESS;
}

namespace {

// Ends the engine task of each slot that pick(slot state, task) names and gives the task its
// state after the run, as a pass does with the ended ones.
template <class Pick>
int32 _end_dead_tasks(Pick pick) {
  // The walk runs over a copy because _end_engine_task removes slots from the real table on the
  // way.
  DT_RUNNING_SLOT slots[DT_RUNNING_SLOTS];
  SD_CHECK(dt_copy_running_table(slots));
  for (const DT_RUNNING_SLOT &slot : slots) {
    DT_TASK *task = slot._task;
    uint32 state = slot._status._state;
    if (slot._task_id == 0 || task == nullptr || !pick(state, task)) continue;
    _end_engine_task(task, true);
    // A requested stop decides the state only if the run had not ended by itself; a slot already
    // marked success or failed keeps that outcome.
    if (task->_stop_requested && state == ECM_TASK_RUNNING) {
      if (_is_complete(task->_record)) {
        // The local state is changed too, so that the test further down takes the task out of the
        // start order.
        state = ECM_TASK_SUCCESS;
        dt_set_task_state(task, ECM_TASK_SUCCESS);
      } else if (task->_vod_stop) {
        // A stopped play puts the task back where it was: paused if it was paused before,
        // otherwise waiting for its turn.
        if (task->_paused_before_vod) {
          dt_set_task_state(task, ECM_TASK_PAUSED);
          task->_paused_before_vod = 0;
        } else {
          dt_set_task_state(task, ECM_TASK_WAITING);
          if (dt_is_lan_task(task)) dt_increase_waiting_lan_task_num();
        }
        task->_vod_stop = 0;
      } else {
        dt_set_task_state(task, ECM_TASK_PAUSED);
      }
    }
    task->_stop_requested = 0;
    if (state == ECM_TASK_FAILED && dt_can_failed_task_restart(task)) dt_have_task_failed();
    if (state == ECM_TASK_SUCCESS) dt_remove_task_from_order_list(task);
    dt_bt_running_file_safe_delete(task);
    // Must stay last in the round, since the task may not be used after it is destroyed.
    if (_is_no_disk(task)) dt_destroy_task_impl(task, TRUE);
  }
  return SUCCESS;
}

}  // namespace

int32 dt_clear_dead_task(void) {
  if (!g_state_changed && !dt_have_task_waiting_stop()) return SUCCESS;
  SD_CHECK(_end_dead_tasks([](uint32 state, const DT_TASK *task) {
    return state == ECM_TASK_SUCCESS || state == ECM_TASK_FAILED || task->_stop_requested != 0;
  }));
  // The marks are cleared only after the sweep has succeeded; if the table could not be copied
  // they stay set and the next pass tries again.
  g_state_changed = false;
  dt_set_task_waiting_stop(0);
  return SUCCESS;
}

// ---- Background deletes ----

int32 dt_asyn_delete_task(uint32 engine_handle) {
  // Waits for the previous worker, but for no more than DT_DELETE_WAIT_MS, then goes on either
  // way. This bounds how long a slow engine delete can hold up a pass.
  _wait_ms(DT_DELETE_WAIT_MS, [] { return g_delete_busy.load() == 0; });
  g_delete_busy = 0;
  uint32 started = g_delete_started.load();
  THREAD_ID tid;
  int32 ret = sd_create_task(_delete_worker, DT_DELETE_STACK, reinterpret_cast<void *>(uintptr_t(engine_handle)), &tid);
  if (ret != SUCCESS) return sd_pass_err(ret);
  ++g_delete_launched;
  // Gives the new worker time to raise the busy flag; otherwise the next call could find the flag
  // still 0 and not wait for this delete.
  _wait_ms(DT_DELETE_START_WAIT_MS, [started] { return g_delete_started.load() != started; });
  return SUCCESS;
}

int32 dt_are_background_deletes_done(void) { return g_delete_launched.load() == g_delete_finished.load() ? 1 : 0; }

// ---- Stopping ----

int32 dt_stop_the_latest_task(void) {
  DT_RUNNING_SLOT slots[DT_RUNNING_SLOTS];
  SD_CHECK(dt_copy_running_table(slots));
  const DT_RUNNING_SLOT *latest = nullptr;
  for (const DT_RUNNING_SLOT &slot : slots) {
    if (slot._task_id == 0 || slot._task == nullptr) continue;
    // The comparison is strict, so of two tasks started in the same second the one in the earlier
    // slot is stopped.
    if (latest == nullptr || slot._task->_record->_start_time > latest->_task->_record->_start_time) latest = &slot;
  }
  if (latest == nullptr) return SUCCESS;
  DT_TASK *task = latest->_task;
  _stop_slot_task(task, latest->_status._state, true);
  if (_is_no_disk(task)) dt_destroy_task_impl(task, TRUE);
  return SUCCESS;
}

// Also serves tasks that never ran, such as waiting ones, for which only the state changes. The
// engine delete is done in place here, so it is over when this returns.
int32 dt_stop_task_impl(DT_TASK *task) {
  if (dt_is_task_in_running_table(task)) _end_engine_task(task, false);
  if (_is_complete(task->_record)) {
    _set_success(task);
  } else {
    dt_set_task_state(task, ECM_TASK_PAUSED);
  }
  task->_stop_requested = 0;
  dt_bt_running_file_safe_delete(task);
  return SUCCESS;
}

int32 dt_stop_over_running_task(void) {
  std::vector<uint32> ids;
  SD_CHECK(dt_copy_order_list_ids(&ids));
  // Walks from the end of the start order, so the tasks placed last give way first, and tests the
  // limit again after each stop. VOD tasks are passed over.
  for (size_t i = ids.size(); i > 0 && dt_is_running_task_full(); --i) {
    DT_TASK *task = dt_get_task_from_map(ids[i - 1]);
    if (task == nullptr || dt_get_task_state(task) != ECM_TASK_RUNNING || dt_is_vod_task(task)) continue;
    _stop_slot_task(task, ECM_TASK_RUNNING, false);
  }
  return SUCCESS;
}

int32 dt_stop_tasks(void) {
  DT_RUNNING_SLOT slots[DT_RUNNING_SLOTS];
  SD_CHECK(dt_copy_running_table(slots));
  for (const DT_RUNNING_SLOT &slot : slots) {
    DT_TASK *task = slot._task;
    if (slot._task_id == 0 || task == nullptr) continue;
    dt_stop_task_impl(task);
    if (dt_is_vod_task(task) && _is_no_disk(task)) dt_destroy_task_impl(task, TRUE);
  }
  return SUCCESS;
}

int32 dt_stop_all_waiting_tasks_impl(void) {
  if (dt_is_nothing_waiting()) return SUCCESS;
  std::vector<uint32> ids;
  SD_CHECK(dt_copy_order_list_ids(&ids));
  for (uint32 id : ids) {
    DT_TASK *task = dt_get_task_from_map(id);
    if (task == nullptr || dt_get_task_state(task) != ECM_TASK_WAITING) continue;
    dt_stop_task_impl(task);
    if (dt_is_vod_task(task) && _is_no_disk(task)) dt_destroy_task_impl(task, TRUE);
  }
  dt_set_nothing_waiting(1);
  return SUCCESS;
}

int32 dt_clear_running_tasks_before_restart_ec(void) {
  if (!dt_is_module_started()) return SUCCESS;
  dt_stop_loader();
  // The running tasks and the order are saved before the stop, while the list still shows what was
  // running; dt_load_running_tasks starts tasks from the stored ids.
  dt_save_running_tasks(TRUE);
  dt_save_order_list();
  dt_stop_tasks_keeping_running_ids();
  dt_set_need_notify_state_changed(0);
  return dt_save_tasks();
}

int32 dt_restart_tasks(void) {
  if (!dt_is_module_started()) return SUCCESS;
  if (dt_is_task_locked()) return EM_CALL_IN_FLIGHT;
  dt_load_running_tasks();
  return dt_save_tasks();
}

int32 dt_load_running_tasks(void) {
  const uint32 *stored = dt_get_running_tasks_from_file();
  uint32 ids[DT_STORE_RUNNING_NUM] = {};
  // Copied to a local array because starting a task reads the store again. Without a stored list
  // all ids stay 0 and nothing is started.
  if (stored != nullptr) memcpy(ids, stored, sizeof ids);
  for (uint32 id : ids) {
    DT_TASK *task = id != 0 ? dt_get_task_from_map(id) : nullptr;
    // A task that already has an engine handle is not started twice. The result is ignored, so one
    // failed start does not hold back the others.
    if (task != nullptr && task->_engine_handle == 0) dt_start_task_impl(task);
  }
  dt_set_running_tasks_loaded(1);
  return SUCCESS;
}

int32 dt_set_max_running_task(uint32 n) {
  dt_set_max_running_task_num(n);
  // The new limit is stored in any case, but while a task is locked the running ones are left
  // alone.
  if (dt_get_running_task_num() >= n && !dt_is_task_locked()) return dt_stop_over_running_task();
  return SUCCESS;
}

// ---- Destroying ----

int32 dt_destroy_task_impl(DT_TASK *task, BOOL delete_files) {
  // A task freed while its slot still points at it would be met by the next pass.
  if (dt_is_task_in_running_table(task)) _end_engine_task(task, false);
  // The files go before the unlinking, because their names are still read from the record or the
  // store. After dt_uninit_task the caller's pointer must not be used.
  if (delete_files) {
    if (dt_get_task_type(task) == ECM_TASK_BT) {
      _delete_bt_files(task);
    } else {
      _delete_p2sp_files(task);
    }
  }
  dt_unlink_task(task);
  dt_disable_task_in_file(task);
  dt_uninit_task(task);
  return SUCCESS;
}

int32 dt_destroy_vod_task(DT_TASK *task) {
  // Cleared first, so that the current VOD id does not go on naming a destroyed task.
  if (dt_get_current_vod_task_id() == task->_record->_task_id) dt_set_current_vod_task_id(0);
  return dt_destroy_task_impl(task, TRUE);
}

int32 dt_recover_task_impl(DT_TASK *task) {
  ECM_TASK_RECORD *r = task->_record;
  // A finished task needs no place in the start order. The deleted flag is cleared only after the
  // task has its place, so a failure here leaves it marked as deleted.
  if (((r->_type_word & DT_STATE_MASK) >> 4) != ECM_TASK_SUCCESS) SD_CHECK(dt_add_task_to_order_list(task));
  r->_type_word &= uint16(~DT_FLAG_DELETED);
  dt_set_task_change(task, DT_CHANGE_DELETED);
  return SUCCESS;
}

namespace {

// A VOD-cache task not kept as a download, whatever its state.
bool _is_cache_task(const DT_TASK *t, uint32 now) {
  // With a mode set at 1000 and a duration of 3600 the task is kept up to and including 4600; at
  // 4601 it counts as cache again. Mode 0 does not keep it.
  bool retained = t->_download_mode != 0 && now - t->_mode_set_time <= t->_mode_duration;
  return t->_record->_task_id > DT_VOD_TASK_ID_BASE && !retained;
}

bool _is_cache_candidate(const DT_TASK *t, uint32 now) {
  uint32 state = dt_record_state(t->_record);
  // Tasks that run, wait or still have an engine handle are left out, so what is collected here
  // can be destroyed at once.
  return _is_cache_task(t, now) && state != ECM_TASK_RUNNING && state != ECM_TASK_WAITING && t->_engine_handle == 0;
}

}  // namespace

int32 dt_clear_vod_cache_impl(BOOL all) {
  // A play's stop leaves its running task to the next pass; a clearing that follows the stop
  // ends it first, so that the play leaves nothing behind whenever the pass comes.
  if (all && dt_get_vod_task_num() != 0) {
    const uint32 now = _now();
    _end_dead_tasks([now](uint32, const DT_TASK *t) { return t->_stop_requested != 0 && _is_cache_task(t, now); });
  }
  for (;;) {
    if (dt_get_vod_task_num() == 0) return SUCCESS;
    struct Ctx {
      uint32 now;
      std::vector<DT_TASK *> found;
    } ctx{_now(), {}};
    // Only collects during the walk; destroying unlinks the task from the list, which must not
    // happen under the walk.
    dt_walk_task_map(
        [](DT_TASK *t, void *u) {
          auto *c = static_cast<Ctx *>(u);
          if (_is_cache_candidate(t, c->now)) c->found.push_back(t);
          return int32(SUCCESS);
        },
        &ctx);
    if (all) {
      for (DT_TASK *t : ctx.found) dt_destroy_task_impl(t, TRUE);
      return SUCCESS;
    }
    // Without all, the oldest go one by one until a single candidate is left: with three, the
    // first round removes one and scans again, and the second removes another and returns.
    if (ctx.found.size() < 2) return SUCCESS;
    DT_TASK *oldest = *std::min_element(ctx.found.begin(), ctx.found.end(), [](DT_TASK *a, DT_TASK *b) {
      return a->_record->_start_time < b->_record->_start_time;
    });
    dt_destroy_task_impl(oldest, TRUE);
    if (ctx.found.size() < 3) return SUCCESS;
  }
}

// ---- Names and content ids from the engine ----

int32 dt_get_task_file_name_from_ec(DT_TASK *task) {
  if (dt_get_task_type(task) == ECM_TASK_BT) return DT_BAD_TASK_TYPE;
  char name[512] = "";
  int32 size = sizeof name;
  SD_CHECK(iec_get_task_file_name(task->_engine_handle, name, &size));
  name[sizeof name - 1] = '\0';
  char *dot = strrchr(name, '.');
  // Drops the ending of an unfinished file in either letter case: "a.mp4.zr" becomes "a.mp4". A
  // name that is nothing but ".zr" ends up empty and is refused below.
  if (dot != nullptr && strncasecmp(dot, ".zr", 3) == 0) memmove(dot, dot + 3, strlen(dot + 3) + 1);
  if (name[0] == '\0') return DT_NO_FILE_NAME;
  SD_CHECK(dt_set_task_name(task, name, uint32(strlen(name))));
  ECM_TASK_RECORD *r = task->_record;
  uint16 both = DT_FLAG_NAMED | DT_FLAG_ENGINE_NAME;
  // The change is marked only when a flag is new, so asking again for the name does not mark it
  // each time.
  if ((r->_type_word & both) != both) {
    r->_type_word |= both;
    dt_set_task_change(task, DT_CHANGE_NAME);
  }
  return SUCCESS;
}

int32 dt_get_task_tcid_from_ec(DT_TASK *task) {
  if (dt_get_task_type(task) != ECM_TASK_URL) return DT_BAD_TASK_TYPE;
  uint8 tcid[20];
  SD_CHECK(iec_get_task_tcid(task->_engine_handle, tcid));
  return dt_set_p2sp_task_tcid(task, tcid);
}

int32 dt_set_p2sp_task_tcid(DT_TASK *task, const uint8 tcid[20]) {
  // Stored first, flagged second: the flag stops the poll from asking again, so it must not be set
  // for an id that was not saved.
  SD_CHECK(dt_save_p2sp_task_tcid_to_file(task, tcid));
  task->_record->_type_word |= DT_FLAG_TCID;
  return SUCCESS;
}

int32 dt_correct_task_path(DT_TASK *task, const char *stored_folder) {
  const char *cache = dt_get_vod_cache_path_impl();
  if (cache == nullptr) return DT_NO_FOLDER_PATH;
  // The comparison ignores letter case, and a task already in the cache folder needs no change.
  if (stored_folder != nullptr && strcasecmp(stored_folder, cache) == 0) return SUCCESS;
  char folder[SD_MAX_PATH], name[SD_MAX_PATH];
  if (!_copy_text(cache, folder, sizeof folder)) return DT_NO_FOLDER_PATH;
  if (!_copy_text(dt_get_task_file_name(task), name, sizeof name)) return DT_NO_FILE_NAME;
  uint32 fresh = 0;
  // The value is computed from folder and name together, so a move to another folder needs a new
  // one even if the name stays.
  SD_CHECK(dt_generate_file_name_eigenvalue(folder, uint32(strlen(folder)), name, uint32(strlen(name)), &fresh));
  ECM_TASK_RECORD *r = task->_record;
  uint32 old = r->_file_name_eigenvalue;
  if (fresh != old) {
    // A taken value ends the move before anything has changed. Otherwise the new value is entered
    // before the old one is removed, so a failed entry leaves the task under its old value.
    if (dt_is_file_exist(fresh)) return DT_FILE_NAME_TAKEN;
    SD_CHECK(dt_add_file_name_eigenvalue(fresh, r->_task_id));
    if (old != 0) dt_remove_file_name_eigenvalue(old);
    r->_file_name_eigenvalue = fresh;
  }
  if (dt_record_type(r) == ECM_TASK_BT) return SUCCESS;
  return dt_save_p2sp_task_path_to_file(task, folder, uint32(strlen(folder)));
}

int32 dt_is_task_in_running_table(const DT_TASK *task) {
  ECM_RUNNING_STATUS status;
  int32 ret = dt_get_running_task(task->_record->_task_id, &status);
  // When the table is held by another thread, the task's own state stands in for the answer, so a
  // running task is still ended before it is freed.
  if (ret == DT_RUNNING_TABLE_BUSY) return dt_get_task_state(task) == ECM_TASK_RUNNING ? 1 : 0;
  return ret == SUCCESS ? 1 : 0;
}

// The delete counters are not reset: a worker still at work will add to the finished count later,
// and zeroing them would leave launched and finished unequal.
void dt_reset_task_run(void) {
  g_state_changed = false;
  g_disk_checked = false;
  g_disk_check_s = 0;
  g_disk_period_s = 1;
}
