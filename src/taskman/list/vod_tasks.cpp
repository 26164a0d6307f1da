// Pure VOD tasks. The map and the slab belong to the task manager's thread; only the running
// status is read on the caller's thread, and it asks the engine alone.
#include "taskman/list/vod_tasks.h"

#include <cstring>
#include <map>

#include "platform/mem/mempool.h"
#include "platform/text/sd_utility.h"
#include "taskman/list/dt_internal.h"
#include "taskman/list/dt_task.h"
#include "taskman/list/dt_task_list.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_engine.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_settings.h"
#include "taskman/runtime/em_system_path.h"
#include "taskman/runtime/em_torrent_parser.h"

namespace {

// One slab record per task, reached through g_tasks. The public id is the engine id plus
// ECM_DOWNLOAD_LIST_MAX_ID, so engine task 7 is known to callers as ECM_DOWNLOAD_LIST_MAX_ID + 7.
// The type and the two flags are kept only to be handed back by vod_get_task_info.
struct VOD_TASK {
  uint32 _task_id;
  uint32 _type;
  uint32 _ec_task_id;
  uint32 _check_data;
  uint32 _is_no_disk;
};

enum : uint32 { VOD_SLAB_COUNT = 16, VOD_BT_CREATE_MODE = 5 };

// Non-null between init_vod_module and uninit_vod_module; a create without it fails and drops its
// engine task.
SLAB *g_slab = nullptr;
// Keyed by the public id, not the engine's. The records are slips of g_slab, so an entry has to go
// when its slip does.
std::map<uint32, VOD_TASK *> g_tasks;

// Stops at a terminator or at length, whichever comes first, so the text need not be terminated:
// "abc" with length 10 gives 3, with length 2 gives 2.
uint32 _text_len(const char *text, uint32 length) { return text == nullptr ? 0 : uint32(strnlen(text, length)); }

bool _text_ok(const char *text, uint32 length) {
  uint32 n = _text_len(text, length);
  return n >= 1 && n <= VOD_TEXT_MAX;
}

// Needs at least 40 characters before the conversion may read them, and refuses an id whose 20
// bytes are all zero even though it converts.
int32 _cid(const char *hex, uint8 out[20]) {
  if (hex == nullptr || strnlen(hex, 40) < 40 || sd_string_to_cid(hex, out) < 0) return DT_BAD_CONTENT_ID;
  static const uint8 kZero[20] = {};
  return memcmp(out, kZero, 20) == 0 ? int32(DT_BAD_CONTENT_ID) : int32(SUCCESS);
}

int32 _encoding_mode(void) {
  // The preset 2 stands when the settings call writes nothing, as its result is not looked at.
  int32 mode = 2;
  em_settings_get_int_item("system.encoding_mode", &mode);
  return mode;
}

// Every usable file of the seed (above 5120 bytes, no padding); the caller frees the array.
int32 _all_bt_file_index(const char *seed_path, uint32 **out, uint32 *count) {
  EM_TP_SEED_INFO *seed = nullptr;
  SD_CHECK(em_tp_get_seed_info(seed_path, uint32(_encoding_mode()), &seed));
  uint16 *narrow = nullptr;
  int32 ret = dt_get_all_bt_file_index(seed, &narrow, count);
  em_tp_release_seed_info(seed);
  // Checked only after the seed is released, so a failed listing does not keep the seed.
  SD_CHECK(ret);
  // The extra element keeps the size above zero for an empty list: 3 files ask for 16 bytes, none
  // for 4.
  ret = sd_malloc(uint32(sizeof(uint32) * (*count + 1)), reinterpret_cast<void **>(out));
  if (ret == SUCCESS) {
    // The indexes are 16 bits wide in the list and 32 in the create parameter, so they are widened
    // one by one.
    for (uint32 i = 0; i < *count; ++i) (*out)[i] = narrow[i];
  }
  sd_free(narrow);
  return ret;
}

// Creates the engine's BT task from a terminated copy of the seed path. A caller's file list is
// used only when both its pointer and its count are set; otherwise every usable file of the seed
// is taken.
int32 _create_bt(const ECM_CREATE_VOD_TASK_PARAM *p, const char *folder, uint32 *ec_id) {
  uint32 seed_len = _text_len(p->_seed_file_path, p->_seed_file_path_len);
  if (seed_len == 0 || seed_len > VOD_SEED_PATH_MAX) return DT_NO_SEED_FILE;
  char seed[VOD_SEED_PATH_MAX + 1];
  memcpy(seed, p->_seed_file_path, seed_len);
  seed[seed_len] = '\0';
  DT_BT_CREATE_PARAM bt = {seed, seed_len, folder, uint32(strlen(folder)), nullptr, 0, VOD_BT_CREATE_MODE};
  if (p->_download_file_index_array != nullptr && p->_file_num != 0) {
    // Borrowed from the caller, hence not freed here, unlike the list built below.
    bt._file_index = p->_download_file_index_array;
    bt._file_num = p->_file_num;
    return iec_create_bt_task(&bt, ec_id);
  }
  uint32 *all = nullptr;
  uint32 count = 0;
  SD_CHECK(_all_bt_file_index(seed, &all, &count));
  bt._file_index = all;
  bt._file_num = count;
  int32 ret = iec_create_bt_task(&bt, ec_id);
  sd_free(all);
  return ret;
}

int32 _create_p2sp(const ECM_CREATE_VOD_TASK_PARAM *p, const char *folder, uint32 *ec_id) {
  uint32 folder_len = uint32(strlen(folder));
  switch (p->_type) {
    case ECM_TASK_URL:
    case ECM_TASK_LAN: {
      // A null or empty link gets this code too, not only one above VOD_TEXT_MAX.
      if (!_text_ok(p->_url, p->_url_len)) return DT_URL_TOO_LONG;
      // An unusable referrer is left out and does not fail the create.
      bool ref = _text_ok(p->_ref_url, p->_ref_url_len);
      return iec_create_new_task_by_url(p->_url, _text_len(p->_url, p->_url_len), ref ? p->_ref_url : nullptr,
                                        ref ? _text_len(p->_ref_url, p->_ref_url_len) : 0, nullptr, 0, folder,
                                        folder_len, nullptr, 0, ec_id);
    }
    case ECM_TASK_TCID: {
      uint8 cid[20];
      SD_CHECK(_cid(p->_tcid, cid));
      return iec_create_new_task_by_tcid(cid, p->_file_size, p->_tcid, 40, folder, folder_len, ec_id);
    }
    case ECM_TASK_DULMAR: {
      uint8 cid[20], gcid[20];
      SD_CHECK(_cid(p->_tcid, cid));
      // The code is replaced so that the caller can tell a bad gcid from a bad tcid.
      if (_cid(p->_gcid, gcid) != SUCCESS) return VOD_BAD_GCID;
      return iec_create_task_by_tcid_file_size_gcid(cid, p->_file_size, gcid, p->_gcid, 40, folder, folder_len,
                                                    ec_id);
    }
    case ECM_TASK_ED2K: {
      if (!_text_ok(p->_url, p->_url_len)) return DT_URL_TOO_LONG;
      DT_EMULE_CREATE_PARAM e = {p->_url, _text_len(p->_url, p->_url_len), folder, folder_len, nullptr, 0};
      return iec_create_emule_task(&e, ec_id);
    }
    default:
      return DT_BAD_TASK_TYPE;
  }
}

// The stop is skipped for a task that never started. Neither result is looked at, so the delete is
// tried even after a failed stop.
void _drop_engine_task(uint32 ec_id, bool started) {
  if (started) iec_stop_task(ec_id);
  iec_delete_task(ec_id);
}

// Makes, configures and starts the engine task, then records it. Until the record is in the map
// nothing else here knows the engine id, so each failure after the engine's create must drop that
// task itself. The caller's id is written only on success.
int32 _create(ECM_CREATE_VOD_TASK_PARAM *p, ECM_TASK_ID *task_id) {
  if (!em_is_net_ok(TRUE)) return EM_EC_NET_GONE;
  if (p->_type == ECM_TASK_FILE) return DT_BAD_TASK_TYPE;
  const char *folder = em_get_system_path();
  // The create helpers take strlen of the folder, so it must not be null.
  if (folder == nullptr) folder = "";
  uint32 ec_id = 0;
  SD_CHECK(p->_type == ECM_TASK_BT ? _create_bt(p, folder, &ec_id) : _create_p2sp(p, folder, &ec_id));
  // Set between create and start, so the task is never started without no-disk mode.
  int32 ret = iec_set_task_no_disk(ec_id);
  if (ret == SUCCESS && p->_check_data) ret = iec_vod_set_task_check_data(ec_id);
  if (ret != SUCCESS) {
    _drop_engine_task(ec_id, false);
    return ret;
  }
  ret = iec_start_task(ec_id);
  if (ret != SUCCESS) {
    _drop_engine_task(ec_id, false);
    return ret;
  }
  void *slip = nullptr;
  ret = g_slab != nullptr ? mpool_get_slip(g_slab, &slip) : -1;
  if (ret != SUCCESS) {
    // The task has been started by now, so from here on undoing it includes a stop.
    _drop_engine_task(ec_id, true);
    return ret;
  }
  auto *task = static_cast<VOD_TASK *>(slip);
  *task = VOD_TASK{ec_id + ECM_DOWNLOAD_LIST_MAX_ID, p->_type, ec_id, p->_check_data, p->_is_no_disk};
  // emplace leaves an existing entry as it is, so on a duplicate id the new slip goes back to the
  // slab.
  if (!g_tasks.emplace(task->_task_id, task).second) {
    mpool_free_slip(g_slab, task);
    _drop_engine_task(ec_id, true);
    return DT_TASK_EXISTS;
  }
  *task_id = task->_task_id;
  return SUCCESS;
}

VOD_TASK *_find(uint32 task_id) {
  auto it = g_tasks.find(task_id);
  return it == g_tasks.end() ? nullptr : it->second;
}

// Erases first, because the key is read from the slip being given back. The engine task is not
// touched; callers drop it beforehand.
void _free(VOD_TASK *task) {
  g_tasks.erase(task->_task_id);
  mpool_free_slip(g_slab, task);
}

void _clear_tasks(void) {
  // Begins again from the front each round, since _free erases the entry and would invalidate a
  // kept iterator.
  while (!g_tasks.empty()) {
    VOD_TASK *task = g_tasks.begin()->second;
    _drop_engine_task(task->_ec_task_id, true);
    _free(task);
  }
}

// The common start of every call on an existing task: the network, then the record.
template <class Op>
int32 _on_task(void *arg, Op op) {
  // The op returns its result and must not signal the block, which is answered once below. Without
  // the network the op is not run, so even a stop fails then and its record stays.
  auto *b = static_cast<VOD_CALL_BLOCK *>(arg);
  int32 ret = DT_TASK_NOT_FOUND;
  if (!em_is_net_ok(FALSE)) {
    ret = EM_EC_NET_GONE;
  } else if (VOD_TASK *task = _find(b->task_id)) {
    ret = op(b, task);
  }
  em_call_done(&b->head, ret);
  return ret;
}

void _fill_from_engine(const EC_TASK_INFO &e, uint32 *state, uint64 *size, uint64 *downloaded) {
  *state = vod_task_state_from_engine(e._words[EC_INFO_STATE]);
  *size = ec_info_u64(&e, EC_INFO_FILE_SIZE);
  *downloaded = ec_info_u64(&e, EC_INFO_DOWNLOADED);
}

}  // namespace

// Data complete for playing still counts as running; only EC_TASK_SUCCESS is a finished task. A
// state not listed reads as waiting.
uint32 vod_task_state_from_engine(uint32 engine_state) {
  switch (engine_state) {
    case EC_TASK_RUNNING:
    case EC_TASK_VOD_DATA_COMPLETE:
      return ECM_TASK_RUNNING;
    case EC_TASK_SUCCESS:
      return ECM_TASK_SUCCESS;
    case EC_TASK_FAILED:
      return ECM_TASK_FAILED;
    case EC_TASK_STOPPED:
      return ECM_TASK_PAUSED;
    default:
      return ECM_TASK_WAITING;
  }
}

int32 init_vod_module(void) {
  g_tasks.clear();
  char path[EM_SETTINGS_BUFFER] = {};
  em_settings_get_str_item("system.vod_cache_path", path);
  int32 size = 0;
  em_settings_get_int_item("system.vod_cache_size", &size);
  // A repeated init keeps the slab it finds.
  if (g_slab == nullptr) SD_CHECK(mpool_create_slab(sizeof(VOD_TASK), VOD_SLAB_COUNT, 0, &g_slab));
  return SUCCESS;
}

// The tasks go before the slab, as their records live in it. A second call returns at once.
int32 uninit_vod_module(void) {
  if (g_slab == nullptr) return SUCCESS;
  _clear_tasks();
  mpool_destory_slab(g_slab);
  g_slab = nullptr;
  return SUCCESS;
}

int32 vod_create_task(void *arg) {
  auto *b = static_cast<VOD_CREATE_BLOCK *>(arg);
  int32 ret = _create(b->param, b->task_id);
  // The id is already written when this wakes the caller. The block is the caller's and may be
  // gone afterwards, so it is not used again.
  em_call_done(&b->head, ret);
  return ret;
}

// Succeeds whatever the engine answers; a second stop of the same id finds no record and gets
// DT_TASK_NOT_FOUND.
int32 vod_stop_task(void *arg) {
  return _on_task(arg, [](VOD_CALL_BLOCK *, VOD_TASK *task) {
    _drop_engine_task(task->_ec_task_id, true);
    _free(task);
    return int32(SUCCESS);
  });
}

int32 vod_read_file(void *arg) {
  return _on_task(arg, [](VOD_CALL_BLOCK *b, VOD_TASK *task) {
    // Success here means only that the engine task was named. Position, length and buffer are not
    // examined.
    b->read_in_engine = TRUE;
    b->engine_task = task->_ec_task_id;
    return int32(SUCCESS);
  });
}

int32 vod_get_buffer_percent(void *arg) {
  return _on_task(arg, [](VOD_CALL_BLOCK *b, VOD_TASK *task) {
    return iec_vod_get_buffer_percent(task->_ec_task_id, static_cast<uint32 *>(b->out));
  });
}

int32 vod_get_bitrate(void *arg) {
  return _on_task(arg, [](VOD_CALL_BLOCK *b, VOD_TASK *task) {
    return iec_vod_get_bitrate(task->_ec_task_id, b->selector, static_cast<uint32 *>(b->out));
  });
}

int32 vod_get_download_position(void *arg) {
  return _on_task(arg, [](VOD_CALL_BLOCK *b, VOD_TASK *task) {
    // Here out must point to 64 bits, while percent and bitrate write 32.
    return iec_vod_get_download_position(task->_ec_task_id, static_cast<uint64 *>(b->out));
  });
}

int32 vod_report(void *arg) {
  return _on_task(arg, [](VOD_CALL_BLOCK *b, VOD_TASK *task) { return iec_vod_report(task->_ec_task_id, b->record); });
}

// Looks for the record before the network, so an unknown id gets DT_TASK_NOT_FOUND even when the
// network is gone, the reverse of _on_task. The caller's info is written only on success.
int32 vod_get_task_info(void *arg) {
  auto *b = static_cast<DT_INFO_BLOCK *>(arg);
  int32 ret = DT_TASK_NOT_FOUND;
  VOD_TASK *task = _find(b->task_id);
  EC_TASK_INFO e{};
  // Left empty on purpose: ret already says not found.
  if (task == nullptr) {
  } else if (!em_is_net_ok(FALSE)) {
    ret = EM_EC_NET_GONE;
  } else if ((ret = iec_get_task_info(task->_ec_task_id, &e)) == SUCCESS) {
    ECM_TASK_INFO *info = b->info;
    info->_task_id = task->_task_id;
    _fill_from_engine(e, &info->_state, &info->_file_size, &info->_downloaded_size);
    info->_type = task->_type;
    info->_start_time = e._words[EC_INFO_START_TIME];
    info->_finish_time = e._words[EC_INFO_LAST_RUNNING_TIME];
    info->_failed_code = e._words[EC_INFO_FAILURE_CODE];
    info->_file_num = 0;
    info->_is_deleted = 0;
    info->_check_data = task->_check_data;
    info->_is_no_disk = task->_is_no_disk;
  }
  // Without signal the result goes back through the return value alone.
  if (b->signal) em_call_done(&b->head, ret);
  return ret;
}

// The engine id comes from subtraction, not from g_tasks, which belongs to another thread. The id
// must therefore be above ECM_DOWNLOAD_LIST_MAX_ID; a smaller one would wrap around. On failure
// status is left untouched.
int32 vod_get_task_running_status(uint32 task_id, ECM_RUNNING_STATUS *status) {
  EC_TASK_INFO e{};
  SD_CHECK(iec_get_task_info(task_id - ECM_DOWNLOAD_LIST_MAX_ID, &e));
  _fill_from_engine(e, &status->_state, &status->_file_size, &status->_downloaded_size);
  status->_dl_speed = e._words[EC_INFO_SPEED];
  status->_ul_speed = e._words[EC_INFO_UPLOAD_SPEED];
  // Server and peer pipes are reported as one number: 3 and 5 give 8.
  status->_working_pipes = e._words[EC_INFO_WORKING_SERVER_PIPES] + e._words[EC_INFO_WORKING_PEER_PIPES];
  status->_connecting_pipes = e._words[EC_INFO_CONNECTING_SERVER_PIPES] + e._words[EC_INFO_CONNECTING_PEER_PIPES];
  return SUCCESS;
}
