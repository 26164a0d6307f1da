// The download list as the rest of the system sees it: the handlers the interface posts for
// creating, resuming, pausing, destroying and reading tasks, the loader thread, and the scheduler
// pass that starts waiting tasks. Task-manager thread, except the loader and the reserve writer.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/files/sd_file.h"
#include "platform/mem/mempool.h"
#include "platform/loop/sd_thread.h"
#include "platform/loop/sd_time.h"
#include "platform/net/sd_url.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_utility.h"
#include "taskman/list/dt_internal.h"
#include "taskman/list/dt_running_table.h"
#include "taskman/list/dt_task_list.h"
#include "taskman/runtime/em_engine.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_settings.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/runtime/em_system_path.h"
#include "taskman/runtime/em_torrent_parser.h"
#include "taskman/runtime/em_utility.h"
#include "platform/console.h"

namespace {

// One name check is made before the changes, so the digits run from 0 to 8 and the tenth check,
// when taken too, ends in DT_FILE_NAME_TAKEN.
constexpr uint32 kMaxNameChanges = 9;
// Counts the dot, so ".torrent" is 8. A longer tail is treated as part of the name.
constexpr uint32 kMaxExtension = 14;
constexpr uint32 kLoaderStack = 4096;
constexpr uint32 kLoaderStartTries = 100;
// In KB, and the test is "at or below": 1024 KB free is the least that passes, which is exactly
// kReserveBytes.
constexpr uint32 kReserveMinFreeKb = 1023;
constexpr uint64 kReserveBytes = 0x100000;

// A held create while the list loads: a deep copy of the parameters and the id already given out.
struct UrgentCreate {
  // Its pointers are redirected into the vectors below, so the struct must stay in one place and
  // not be copied: a copy's param would still point into the first one's storage.
  ECM_CREATE_TASK_PARAM param;
  uint32 task_id;
  std::vector<char> folder, name, url, ref, seed, tcid, gcid;
  std::vector<uint32> indexes;
  std::vector<uint8> user;
};

// Set by dt_request_path_correction; the next scheduler pass that gets through does the correction
// and clears it.
bool g_path_correction = false;
// Keeps dt_scheduler from being entered again by something it calls itself.
bool g_pass_under_way = false;
// True from a successful thread start until the thread is joined, so it stays true after the
// loader has ended. dt_scheduler and dt_stop_loader both join by it, and whichever comes first
// clears it.
bool g_loader_held = false;
THREAD_ID g_loader;
// Joined when the loader stops: the writer frees into the pool, which shut-down tears down.
THREAD_ID g_reserve_writer;
std::atomic<bool> g_reserve_writer_made{false};
// At most one create is held at a time; null when there is none.
UrgentCreate *g_urgent = nullptr;
// Id of the scheduler message still on its way, 0 when none is. It keeps the posted passes to one
// at a time.
uint32 g_next_msg_id = 0;
// The id counter as it stood when loading began: the loader owns the list and its store until it
// ends, so an id given to a held create is counted from here, and claimed at the pass.
uint32 g_held_id_base = 0;
std::atomic<uint32> g_loader_delay_ms{0};

uint32 _now(void) {
  uint32 s = 0;
  sd_time(&s);
  return s;
}

// Strings of the parameters are tested up to their terminator and copied by their given length.
uint32 _text_len(const char *text, uint32 given) { return text == nullptr ? 0 : uint32(strnlen(text, given)); }

bool _folder_ends_with_slash(const char *folder, uint32 len) { return len > 0 && folder[len - 1] == '/'; }

// Gives a terminated copy from the pool that the receiver must release with sd_free, or null when
// the pool has no room. len counts no terminator, and exactly len bytes are read from text.
char *_dup(const char *text, uint32 len) {
  char *out = nullptr;
  if (sd_malloc(len + 1, reinterpret_cast<void **>(&out)) != SUCCESS) return nullptr;
  memcpy(out, text, len);
  out[len] = '\0';
  return out;
}

// ---- Names ----

bool _name_taken(const char *folder, uint32 folder_len, const char *name, uint32 name_len, uint32 *name_id) {
  if (dt_generate_file_name_eigenvalue(folder, folder_len, name, name_len, name_id) != SUCCESS) return true;
  if (dt_is_file_exist(*name_id)) return true;
  if (is_file_exist(folder, folder_len, name, name_len)) return true;
  char zr[SD_MAX_PATH];
  int w = snprintf(zr, sizeof zr, "%.*s.zr", int(name_len), name);
  return w < 0 || size_t(w) >= sizeof zr || is_file_exist(folder, folder_len, zr, uint32(w));
}

// ---- The full info ----

// A record keeps folder and name lengths in one byte: a longer one is refused, never cut.
int32 _record_lengths(ECM_TASK_RECORD *r, const char *folder, const char *name) {
  size_t folder_len = strlen(folder), name_len = strlen(name);
  if (folder_len > DT_MAX_PATH_LEN || name_len > DT_MAX_PATH_LEN) return DT_BAD_NAME_LENGTH;
  r->_path_len = uint8(folder_len);
  r->_name_len = uint8(name_len);
  return SUCCESS;
}


// Wraps the caller's bytes in a one-item block with its headers in front. No user data is a
// success with a null block and length 0, which is how the callers decide whether to set
// DT_FLAG_USER_DATA. The block belongs to the task info it is stored in.
int32 _make_user_data(const ECM_CREATE_TASK_PARAM *param, uint8 **block, uint32 *length) {
  *block = nullptr;
  *length = 0;
  if (param->_user_data_len == 0) return SUCCESS;
  if (param->_user_data == nullptr || param->_user_data_len > DT_MAX_USER_DATA_LEN) return DT_NO_USER_DATA;
  uint32 len = param->_user_data_len + DT_USER_DATA_HEADER + DT_ITEM_HEADER;
  SD_CHECK(sd_malloc(len, reinterpret_cast<void **>(block)));
  uint8 *b = *block;
  dt_put_le16(b, 0);
  dt_put_le16(b + 2, 0xFFFF);
  dt_put_le16(b + 4, 0);
  dt_put_le16(b + 6, 1);
  dt_put_le16(b + 8, 0);
  // The length is written in 16 bits, so DT_MAX_USER_DATA_LEN has to stay at or below 65535. The
  // bytes themselves start at offset 12, which the two header sizes in the allocation must cover.
  dt_put_le16(b + 10, uint16(param->_user_data_len));
  memcpy(b + 12, param->_user_data, param->_user_data_len);
  *length = len;
  return SUCCESS;
}

// A folder given by the caller must exist unless the task keeps nothing on disk; the configured
// default is taken without that test. The copy is stored in *out before the test, so after a
// refusal the task info already holds it and the clean-up in dt_init_task_info deals with it.
int32 _take_folder(const ECM_CREATE_TASK_PARAM *param, bool no_disk, char **out) {
  if (param->_file_path != nullptr) {
    uint32 len = _text_len(param->_file_path, param->_file_path_len);
    // Both the given length and the measured one are bounded: a short text passed with a length of
    // 600 is refused too.
    if (len == 0 || param->_file_path_len >= 512 || len >= 512) return DT_NO_FOLDER_PATH;
    *out = _dup(param->_file_path, len);
    if (*out == nullptr) return OUT_OF_MEMORY;
    if (!no_disk && !sd_file_exist(*out)) return DT_NO_FOLDER_PATH;
    return SUCCESS;
  }
  char folder[SD_MAX_PATH] = "./";
  em_settings_get_str_item("system.download_path", folder);
  if (folder[0] == '\0') snprintf(folder, sizeof folder, "./");
  *out = _dup(folder, uint32(strlen(folder)));
  return *out != nullptr ? int32(SUCCESS) : int32(OUT_OF_MEMORY);
}

// Makes a name when the caller gave none: the file part of a link, or the 40 hex digits of the
// content id. Other types have nothing to derive from and must be named.
int32 _derive_name(const ECM_CREATE_TASK_PARAM *param, char **out) {
  switch (param->_type) {
    case ECM_TASK_URL:
    case ECM_TASK_ED2K:
    case ECM_TASK_LAN: {
      // The scheme as it will be stored, so that "HTTP://" links name their file too.
      uint32 url_len = _text_len(param->_url, param->_url_len);
      if (url_len == 0 || url_len >= EM_URL_MAX) return DT_BAD_URL;
      char url[EM_URL_MAX];
      memcpy(url, param->_url, url_len);
      url[url_len] = '\0';
      em_url_down_case(url);
      const char *found = dt_get_file_name_from_url(url, url_len);
      if (found == nullptr || found[0] == '\0') return DT_BAD_URL;
      uint32 len = uint32(strlen(found));
      // Room for the digits and the extension the uniqueness rule may add.
      if (sd_malloc(len + 17, reinterpret_cast<void **>(out)) != SUCCESS) return OUT_OF_MEMORY;
      memcpy(*out, found, len + 1);
      return SUCCESS;
    }
    case ECM_TASK_TCID:
    case ECM_TASK_DULMAR: {
      const char *hex = param->_type == ECM_TASK_TCID ? param->_tcid : param->_gcid;
      if (hex == nullptr || strnlen(hex, 40) < 40) return DT_NO_FILE_NAME;
      *out = _dup(hex, 40);
      return *out != nullptr ? int32(SUCCESS) : int32(OUT_OF_MEMORY);
    }
    default:
      return DT_NO_FILE_NAME;
  }
}

// A name from the caller is used as it is or refused, never altered. A derived name may be changed
// by correct_file_name_if_exist until it is free. Both ways leave the name's id in the record,
// which dt_create_task_impl registers later. The folder must already be set, since the id and the
// disk checks depend on it.
int32 _take_name(const ECM_CREATE_TASK_PARAM *param, DT_P2SP_TASK_INFO *info) {
  const char *folder = info->_file_path;
  uint32 folder_len = uint32(strlen(folder));
  if (param->_file_name != nullptr) {
    uint32 len = _text_len(param->_file_name, param->_file_name_len);
    if (len == 0 || len >= 504 || param->_file_name_len >= 504) return DT_NO_FILE_NAME;
    uint32 name_id = 0;
    SD_CHECK(dt_generate_file_name_eigenvalue(folder, folder_len, param->_file_name, len, &name_id));
    if (dt_is_file_exist(name_id)) return DT_FILE_NAME_TAKEN;
    // An ECM_TASK_FILE entry skips the disk check: it is recorded as already finished, so its file
    // being there is no clash.
    if (param->_type != ECM_TASK_FILE && _name_taken(folder, folder_len, param->_file_name, len, &name_id)) {
      return DT_FILE_NAME_TAKEN;
    }
    info->_file_name = _dup(param->_file_name, len);
    if (info->_file_name == nullptr) return OUT_OF_MEMORY;
    info->_record._file_name_eigenvalue = name_id;
    info->_record._type_word |= DT_FLAG_NAMED;
    return SUCCESS;
  }
  SD_CHECK(_derive_name(param, &info->_file_name));
  return correct_file_name_if_exist(&info->_record);
}

// Copies what only some types carry. It may also write param->_file_size, so the caller must read
// the size after this call, not before.
int32 _take_type_fields(ECM_CREATE_TASK_PARAM *param, DT_P2SP_TASK_INFO *info) {
  ECM_TASK_RECORD *r = &info->_record;
  switch (param->_type) {
    case ECM_TASK_URL:
    case ECM_TASK_ED2K:
    case ECM_TASK_LAN: {
      uint32 len = _text_len(param->_url, param->_url_len);
      if (len == 0 || len >= EM_URL_MAX) return DT_BAD_URL;
      info->_url = _dup(param->_url, len);
      if (info->_url == nullptr) return OUT_OF_MEMORY;
      em_url_down_case(info->_url);
      r->_url_len = uint16(len);
      if (param->_type == ECM_TASK_URL && param->_file_size == 0) {
        uint8 gcid[20], cid[20];
        uint64 size = 0;
        char vod_name[EM_URL_MAX + 1] = "";
        // Some links carry the file's size. It is taken only when the caller gave none, and a link
        // that doesn't parse this way is still a valid one.
        if (sd_parse_dulmar_vod_url(info->_url, len, gcid, cid, &size, vod_name) == SUCCESS) param->_file_size = size;
      }
      uint32 ref_len = _text_len(param->_ref_url, param->_ref_url_len);
      // The referring link is optional: one that is too long is dropped without an error, unlike
      // the main link.
      if (ref_len > 0 && ref_len < EM_URL_MAX) {
        info->_ref_url = _dup(param->_ref_url, ref_len);
        if (info->_ref_url == nullptr) return OUT_OF_MEMORY;
        r->_ref_url_len = uint16(ref_len);
        r->_type_word |= DT_FLAG_REF_URL;
      }
      return SUCCESS;
    }
    case ECM_TASK_DULMAR:
      // The strnlen test comes first so that the conversion is never given fewer than 40
      // characters.
      if (param->_tcid == nullptr || strnlen(param->_tcid, 40) < 40 || sd_string_to_cid(param->_tcid, info->_tcid) < 0) {
        return DT_BAD_CONTENT_ID;
      }
      r->_type_word |= DT_FLAG_TCID;
      return param->_file_size != 0 ? int32(SUCCESS) : int32(DT_NO_FILE_SIZE);
    default:
      return SUCCESS;
  }
}

// The identity is checked first, so a repeated create reports the existing task instead of failing
// on its own file name. Folder comes before name, and the type fields before the size, because
// each later step reads what the earlier one stored. An early return leaves info partly filled for
// dt_init_task_info to release.
int32 _fill_p2sp_info(ECM_CREATE_TASK_PARAM *param, DT_P2SP_TASK_INFO *info, uint32 *existing) {
  ECM_TASK_RECORD *r = &info->_record;
  SD_CHECK(dt_generate_eigenvalue(param, r->_eigenvalue));
  if (dt_is_task_exist(param->_type, r->_eigenvalue, existing)) return DT_TASK_EXISTS;
  bool no_disk = (param->_is_no_disk & 1) != 0;
  SD_CHECK(_take_folder(param, no_disk, &info->_file_path));
  SD_CHECK(_take_name(param, info));
  SD_CHECK(_record_lengths(r, info->_file_path, info->_file_name));
  uint32 user_len = 0;
  SD_CHECK(_make_user_data(param, &info->_user_data, &user_len));
  if (user_len != 0) {
    r->_user_data_len = user_len;
    r->_type_word |= DT_FLAG_USER_DATA;
  }
  SD_CHECK(_take_type_fields(param, info));
  r->_file_size = param->_file_size;
  if (r->_file_size != 0 && !no_disk) {
    // The size is rounded down to KB: 1,500,000 bytes become 1464. The cap keeps the value plus
    // DT_MIN_RUNNING_FREE_KB within 32 bits; 5 TiB would be 5,368,709,120 KB and would otherwise
    // wrap to a small number.
    uint64 kb = std::min<uint64>(r->_file_size >> 10, 0xFFFFFFFFu - DT_MIN_RUNNING_FREE_KB);
    if (sd_check_enough_free_disk(info->_file_path, uint32(kb)) != SUCCESS) return DT_NO_DISK_SPACE;
  }
  return SUCCESS;
}

// Fills a torrent task from its seed file. Once the seed is parsed, errors are carried in ret down
// to the single exit, which releases the seed and the index array; an SD_CHECK or return placed in
// between would leak them. The title is taken as it stands, with no search for a free name.
int32 _fill_bt_info(ECM_CREATE_TASK_PARAM *param, DT_BT_TASK_INFO *info, uint32 *existing) {
  ECM_TASK_RECORD *r = &info->_record;
  uint32 seed_len = _text_len(param->_seed_file_path, param->_seed_file_path_len);
  if (seed_len == 0 || seed_len >= 1016) return DT_NO_SEED_FILE;
  info->_seed_file_path = _dup(param->_seed_file_path, seed_len);
  if (info->_seed_file_path == nullptr) return OUT_OF_MEMORY;
  int32 mode = 2;
  em_settings_get_int_item("system.encoding_mode", &mode);
  EM_TP_SEED_INFO *seed = nullptr;
  SD_CHECK(em_tp_get_seed_info(info->_seed_file_path, uint32(mode), &seed));
  memcpy(r->_eigenvalue, seed->_info_hash, 20);
  int32 ret = dt_is_task_exist(ECM_TASK_BT, r->_eigenvalue, existing) ? int32(DT_TASK_EXISTS) : int32(SUCCESS);
  // A changed shallow copy, so that the caller's parameters keep their own no-disk value.
  ECM_CREATE_TASK_PARAM p = *param;
  p._is_no_disk = 0;
  if (ret == SUCCESS) ret = _take_folder(&p, false, &info->_file_path);
  if (ret == SUCCESS) {
    info->_file_name = _dup(seed->_title_name, seed->_title_name_len);
    if (info->_file_name == nullptr) ret = OUT_OF_MEMORY;
  }
  uint16 *wanted = nullptr;
  uint32 count = 0;
  if (ret == SUCCESS) {
    r->_type_word |= DT_FLAG_NAMED | DT_FLAG_ENGINE_NAME;
    r->_file_num = seed->_file_num;
    ret = _record_lengths(r, info->_file_path, info->_file_name);
    // For a torrent record this field holds the length of the seed path, not of a referring link.
    r->_ref_url_len = uint16(seed_len);
    // No array means every file worth having, while an array with a zero count is an error. The
    // two must not be merged.
    if (ret == SUCCESS && param->_download_file_index_array != nullptr) {
      ret = param->_file_num == 0 ? int32(DT_BT_EMPTY_INDEXES)
                                  : dt_check_and_sort_bt_file_index(param->_download_file_index_array, param->_file_num,
                                                                    seed->_file_num, &wanted, &count);
    } else if (ret == SUCCESS) {
      ret = dt_get_all_bt_file_index(seed, &wanted, &count);
    }
  }
  if (ret == SUCCESS) {
    uint32 user_len = 0;
    ret = _make_user_data(param, &info->_user_data, &user_len);
    if (user_len != 0) {
      r->_user_data_len = user_len;
      r->_type_word |= DT_FLAG_USER_DATA;
    }
  }
  // The automatic choice may come out empty, when all files are small or padding; the minimum of
  // one entry avoids asking the pool for zero bytes.
  if (ret == SUCCESS) ret = sd_malloc(uint32(sizeof(DT_BT_SUB_FILE) * std::max<uint32>(count, 1)),
                                      reinterpret_cast<void **>(&info->_sub_files));
  if (ret == SUCCESS) {
    uint64 total = 0;
    for (uint32 i = 0; i < count; ++i) {
      DT_BT_SUB_FILE &sub = info->_sub_files[i];
      memset(&sub, 0, sizeof sub);
      sub._file_index = wanted[i];
      // Both index builders keep only values below the seed's file count, so this access needs no
      // check of its own.
      sub._file_size = seed->_file_item_array[wanted[i]]._file_size;
      total += sub._file_size;
    }
    // The array now belongs to the task info. Clearing the local pointer keeps the common exit
    // from freeing it.
    info->_need_dl_file_index = wanted;
    wanted = nullptr;
    r->_file_size = total;
    // For a torrent record this field holds the number of chosen files. It fits in 16 bits because
    // the indexes are distinct values below 0xFFFF.
    r->_url_len = uint16(count);
  }
  sd_free(wanted);
  em_tp_release_seed_info(seed);
  return ret;
}

// ---- Urgent creates ----

void _copy_text_into(std::vector<char> *store, char **field, uint32 len) {
  if (*field == nullptr) return;
  store->assign(*field, *field + len);
  store->push_back('\0');
  *field = store->data();
}

// ---- Handlers' common steps ----

template <class Block>
int32 _answer(Block *block, int32 signal, int32 ret) {
  if (signal) em_call_done(&block->head, ret);
  return ret;
}

DT_TASK *_task_or_null(uint32 task_id) { return dt_get_task_from_map(task_id); }

// Which tasks a start pass may start beside the ones already running.
bool _may_start(const DT_TASK *task) {
  if (dt_is_running_task_full()) return false;
  uint32 running = dt_get_running_task_num(), lan = dt_get_running_lan_task_num();
  bool ordinary_runs = running - lan != dt_get_running_vod_task_num();
  if (dt_is_lan_task(task)) return lan == 0;
  return dt_is_vod_task(task) || !ordinary_runs;
}

// One walk of the order list over the tasks chosen; 1729 ends it. left counts the tasks met but
// not started; met counts the chosen ones.
template <class Choose, class Started>
int32 _start_walk(Choose choose, Started started, uint32 *left, uint32 *met) {
  std::vector<uint32> ids;
  SD_CHECK(dt_copy_order_list_ids(&ids));
  for (uint32 id : ids) {
    DT_TASK *task = dt_get_task_from_map(id);
    if (task == nullptr) {
      sd_console("\n dt_start_next_task:get a NULL task!order_list_size=%u,node_conunt=%d,cur_node=0x%X,LIST_BEGIN=0x%X,"
             "LIST_END=0x%X\n",
             uint32(ids.size()), int32(ids.size()), 0u, 0u, 0u);
      continue;
    }
    if (!choose(task)) continue;
    ++*met;
    if (!_may_start(task)) {
      ++*left;
      continue;
    }
    int32 ret = dt_start_task_impl(task);
    if (ret == DT_START_LATER) return ret;
    started();
  }
  return SUCCESS;
}

// The thread owns the folder text it is given and frees it. The result of the write is dropped, as
// nothing depends on the reserve file being made.
void *_reserve_entry(void *arg) {
  auto *folder = static_cast<char *>(arg);
  dt_create_empty_disk_file(folder);
  sd_free(folder);
  return nullptr;
}

void _join_reserve_writer(void) {
  // The exchange clears the mark and reads it in one step, so a writer is joined once even if this
  // is called again.
  if (g_reserve_writer_made.exchange(false)) sd_finish_task(g_reserve_writer);
}

// An earlier writer is joined first, because its handle is about to be overwritten. The path is
// copied for the thread, and the copy has to be freed here only when the thread didn't start.
void _start_reserve_writer(void) {
  _join_reserve_writer();
  const char *path = em_get_system_path();
  if (path == nullptr || path[0] == '\0') return;
  char *copy = _dup(path, uint32(strlen(path)));
  if (copy == nullptr) return;
  if (sd_create_task(_reserve_entry, kLoaderStack, copy, &g_reserve_writer) != SUCCESS) {
    sd_free(copy);
    return;
  }
  // Set only after the handle is valid, so _join_reserve_writer never waits on a thread that was
  // not made.
  g_reserve_writer_made = true;
}

// The list is already marked as loading when this begins, so the optional delay only stretches the
// time in which handlers are refused or creates are held.
void *_loader_entry(void *) {
  uint32 delay = g_loader_delay_ms.load();
  if (delay != 0) sd_sleep(delay);
  sd_ignore_signal();
  dt_load_tasks_locked();
  return nullptr;
}

int32 _do_next(const MSG_INFO *, int32 errcode, int16, uint32, uint32 msgid) { return dt_do_next(errcode, msgid); }

// A size of 0 means not known yet; without that test an empty new task would count as complete.
bool _is_complete_info(const ECM_TASK_INFO *info) {
  return info->_file_size != 0 && info->_downloaded_size >= info->_file_size;
}

bool _is_url_type(uint32 type) { return type == ECM_TASK_URL || type == ECM_TASK_ED2K || type == ECM_TASK_LAN; }

}  // namespace

// ---- Names ----

int32 is_file_exist(const char *folder, uint32 folder_len, const char *name, uint32 name_len) {
  return dt_is_final_file_exist(folder, folder_len, name, name_len);
}

char *dt_get_file_name_from_url(const char *url, uint32 length) { return em_get_file_name_from_url(url, length); }

// Tries the name, then variants in place, until one is free: "film.mkv" becomes "film0.mkv", then
// "film1.mkv", up to "film8.mkv". Without an extension "README" becomes "README0", then
// "README01". The record must be the one inside a DT_P2SP_TASK_INFO, as it is cast back to reach
// name and folder; a torrent's record must not be passed.
int32 correct_file_name_if_exist(ECM_TASK_RECORD *record) {
  auto *info = reinterpret_cast<DT_P2SP_TASK_INFO *>(record);
  char *name = info->_file_name;
  const char *folder = info->_file_path;
  uint32 folder_len = uint32(strlen(folder));
  char ext[kMaxExtension + 1] = "";
  bool has_ext = false;
  size_t base_len = strlen(name);
  for (uint32 change = 0;; ++change) {
    uint32 name_id = 0;
    uint32 len = uint32(strlen(name));
    if (!_name_taken(folder, folder_len, name, len, &name_id)) {
      record->_file_name_eigenvalue = name_id;
      record->_name_len = uint8(std::min<uint32>(len, 255));
      return SUCCESS;
    }
    if (change == kMaxNameChanges) return DT_FILE_NAME_TAKEN;
    if (change == 0) {
      char *dot = strrchr(name, '.');
      // The last dot decides, even as the first character: ".bashrc" has an empty base and becomes
      // "0.bashrc".
      if (dot != nullptr && strlen(dot) <= kMaxExtension) {
        snprintf(ext, sizeof ext, "%s", dot);
        *dot = '\0';
        has_ext = true;
      }
      base_len = strlen(name);
    }
    // With an extension the digit replaces the one before it; without, the digits collect.
    size_t n = has_ext ? base_len : strlen(name);
    name[n] = char('0' + change);
    name[n + 1] = '\0';
    strcat(name, ext);
  }
}

// Lowers the scheme in place, which works because both spellings have the same length. Only a
// fully upper-case scheme matches: "Http" stays as it is. The rest of the link is left alone,
// since its case may matter.
void em_url_down_case(char *url) {
  static const char *const kSchemes[][2] = {{"HTTP", "http"}, {"CORVANE", "corvane"}, {"ED2K", "ed2k"}};
  for (const auto &s : kSchemes) {
    size_t n = strlen(s[0]);
    if (strncmp(url, s[0], n) == 0) {
      memcpy(url, s[1], n);
      return;
    }
  }
}

// Turns the caller's choice into a sorted list without repeats. Indexes outside the torrent are
// dropped: {5, 2, 2, 9} with 6 files gives {2, 5} and count 2. It fails if nothing is left. The
// number given is tested before repeats are removed, so three entries for a torrent of two files
// are refused even when equal. The caller frees *out with sd_free.
int32 dt_check_and_sort_bt_file_index(const uint32 *indexes, uint32 n, uint32 file_count, uint16 **out,
                                      uint32 *count) {
  if (n == 0 || indexes == nullptr || file_count == 0 || n > file_count) return DT_BAD_BT_INDEXES;
  std::vector<uint16> kept;
  for (uint32 i = 0; i < n; ++i) {
    if (indexes[i] < file_count && indexes[i] < 0xFFFF) kept.push_back(uint16(indexes[i]));
  }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  if (kept.empty()) return DT_BAD_BT_INDEXES;
  SD_CHECK(sd_malloc(uint32(2 * kept.size() + 2), reinterpret_cast<void **>(out)));
  memcpy(*out, kept.data(), 2 * kept.size());
  *count = uint32(kept.size());
  return SUCCESS;
}

// Chooses all files except padding and those of 5120 bytes or less, in their order in the seed. An
// entry whose index is 0xFFFF ends the scan. Unlike the checked list, an empty result is a success
// with count 0, and *out is allocated even then, to be freed by the caller.
int32 dt_get_all_bt_file_index(const EM_TP_SEED_INFO *seed, uint16 **out, uint32 *count) {
  if (seed->_file_num == 0 || seed->_file_item_array == nullptr) return DT_BAD_BT_INDEXES;
  std::vector<uint16> kept;
  static const char kPadding[] = "_____padding_file";
  for (uint32 i = 0; i < seed->_file_num && i < 0xFFFF; ++i) {
    const EM_TP_FILE_ITEM &f = seed->_file_item_array[i];
    if (f._file_index == 0xFFFF) break;
    const char *name = f._file_name != nullptr ? f._file_name : "";
    if (f._file_size > 5120 && strncmp(name, kPadding, sizeof kPadding - 1) != 0) kept.push_back(uint16(i));
  }
  SD_CHECK(sd_malloc(uint32(2 * kept.size() + 2), reinterpret_cast<void **>(out)));
  if (!kept.empty()) memcpy(*out, kept.data(), 2 * kept.size());
  *count = uint32(kept.size());
  return SUCCESS;
}

// ---- Creating ----

int32 dt_init_task_info(ECM_CREATE_TASK_PARAM *param, ECM_TASK_RECORD **out, uint32 *existing) {
  *out = nullptr;
  if (param->_type > ECM_TASK_LAN) return DT_BAD_TASK_TYPE;
  int32 ret;
  ECM_TASK_RECORD *r = nullptr;
  if (param->_type == ECM_TASK_BT) {
    DT_BT_TASK_INFO *info = nullptr;
    SD_CHECK(dt_bt_task_malloc(&info));
    r = &info->_record;
    // The type goes in before filling starts, so that dt_uninit_task_info gets a typed record even
    // when filling stops early.
    r->_type_word = DT_FLAG_IN_MEMORY | ECM_TASK_BT;
    ret = _fill_bt_info(param, info, existing);
  } else {
    DT_P2SP_TASK_INFO *info = nullptr;
    SD_CHECK(dt_p2sp_task_malloc(&info));
    r = &info->_record;
    r->_type_word = uint16(DT_FLAG_IN_MEMORY | param->_type);
    ret = _fill_p2sp_info(param, info, existing);
  }
  if (ret != SUCCESS) {
    dt_uninit_task_info(r);
    return ret;
  }
  // Only the type bits are replaced; the flags set while filling must survive.
  r->_type_word = uint16((r->_type_word & ~DT_TYPE_MASK) | param->_type | DT_FLAG_IN_MEMORY);
  if (param->_is_no_disk & 1) r->_type_word |= DT_FLAG_NO_DISK;
  *out = r;
  return SUCCESS;
}

// Makes a task and enters it in the store, the map, the identity index, the name index and the
// order list. On entry *task_id 0 asks for a new id, and any other value is used as it is, so
// callers must set it. On DT_TASK_EXISTS it holds the id of the task already there.
int32 dt_create_task_impl(ECM_CREATE_TASK_PARAM *param, uint32 *task_id, BOOL vod, BOOL id_flag) {
  ECM_TASK_RECORD *info = nullptr;
  uint32 existing = 0;
  int32 ret = dt_init_task_info(param, &info, &existing);
  if (ret == DT_TASK_EXISTS) {
    *task_id = existing;
    DT_TASK *task = dt_get_task_from_map(existing);
    // The exception is a play task, with an id above the VOD base, that isn't yet a download and
    // keeps its data on disk: asking to download the same thing turns it into a download and
    // reports success under its existing id.
    if (task == nullptr || existing <= DT_VOD_TASK_ID_BASE || vod) return DT_TASK_EXISTS;
    if (task->_download_mode != 0 || dt_is_vod_task_no_disk(task)) return DT_TASK_EXISTS;
    // Read before the mode changes, as it tells how the running task was counted so far.
    bool counted_running = dt_get_task_state(task) == ECM_TASK_RUNNING && dt_is_vod_task(task);
    SD_CHECK(dt_set_task_download_mode(existing, 1, 0));
    if (dt_get_task_state(task) == ECM_TASK_PAUSED) dt_set_task_state(task, ECM_TASK_WAITING);
    // If the VOD count kept this task, the subtraction in _may_start would miss it and let a
    // second ordinary download start beside it.
    if (counted_running) dt_decrease_running_vod_task_num();
    return SUCCESS;
  }
  if (ret != SUCCESS) return ret;
  DT_TASK *task = nullptr;
  ret = dt_init_task(info, &task);
  if (ret != SUCCESS) {
    // No task holds the info yet, so it is released alone. From here on, failures go through
    // dt_uninit_task instead.
    dt_uninit_task_info(info);
    return ret;
  }
  uint32 id = *task_id;
  bool made_id = id == 0;
  if (made_id) ret = vod ? dt_create_vod_task_id(&id) : dt_create_task_id(id_flag, &id);
  info->_task_id = id;
  // Remembers how many registrations succeeded so that a failure undoes just those, in reverse
  // order. A new registration needs its own step and its own line in the undo part below.
  int step = 0;
  if (ret == SUCCESS && (ret = dt_add_task_to_file(task)) == SUCCESS) step = 1;
  if (ret == SUCCESS && (ret = dt_add_task_to_map(task)) == SUCCESS) step = 2;
  if (ret == SUCCESS && (ret = dt_add_task_eigenvalue(dt_record_type(info), info->_eigenvalue, id)) == SUCCESS) step = 3;
  if (ret == SUCCESS && info->_file_name_eigenvalue != 0) ret = dt_add_file_name_eigenvalue(info->_file_name_eigenvalue, id);
  if (ret == SUCCESS) {
    // The file is already complete, so the task starts out as a success and stays off the order
    // list the scheduler walks.
    if (dt_record_type(info) == ECM_TASK_FILE) {
      uint32 now = _now();
      dt_set_task_start_time(task, now);
      dt_set_task_finish_time(task, now);
      dt_set_task_state(task, ECM_TASK_SUCCESS);
    } else if ((ret = dt_add_task_to_order_list(task)) == SUCCESS) {
      dt_set_task_state(task, param->_create_paused ? ECM_TASK_PAUSED : ECM_TASK_WAITING);
      // Only a waiting LAN task is counted; dt_start_next_task uses the count to decide whether a
      // walk is worthwhile while an ordinary download runs.
      if (!param->_create_paused && dt_is_lan_task(task)) dt_increase_waiting_lan_task_num();
    }
    // The name index has no step of its own. If adding the name failed there is nothing to remove;
    // if the order list failed after it, the name is taken out here.
    if (ret != SUCCESS && info->_file_name_eigenvalue != 0) dt_remove_file_name_eigenvalue(info->_file_name_eigenvalue);
  }
  if (ret != SUCCESS) {
    if (step >= 3) dt_remove_task_eigenvalue(dt_record_type(info), info->_eigenvalue);
    if (step >= 2) dt_remove_task_from_map(task);
    if (step >= 1) dt_disable_task_in_file(task);
    // Only an id made here is given back, to the counter it came from. One supplied by the caller
    // was counted elsewhere.
    if (made_id && id != 0) vod ? dt_decrease_vod_task_id() : dt_decrease_task_id();
    dt_uninit_task(task);
    return ret;
  }
  *task_id = id;
  return SUCCESS;
}

// Accepts a create while the loader owns the list. All that can be judged without the list is
// tested now, because the caller gets its answer and id here; duplicates and taken names show only
// when _create_held_task makes the task. The tests mirror those of dt_init_task_info and its
// helpers, so a changed limit has to be changed in both places. A second create is refused until
// the first has been made.
int32 dt_create_urgent_task(ECM_CREATE_TASK_PARAM *param, uint32 *task_id, BOOL id_flag) {
  if (g_urgent != nullptr) return EM_CALL_IN_FLIGHT;
  if (param->_type > ECM_TASK_LAN) return DT_BAD_TASK_TYPE;
  if (param->_type == ECM_TASK_BT) {
    uint32 seed_len = _text_len(param->_seed_file_path, param->_seed_file_path_len);
    if (seed_len == 0 || seed_len >= 1016) return DT_NO_SEED_FILE;
    int32 mode = 2;
    em_settings_get_int_item("system.encoding_mode", &mode);
    EM_TP_SEED_INFO *seed = nullptr;
    SD_CHECK(em_tp_get_seed_info(param->_seed_file_path, uint32(mode), &seed));
    int32 ret = (seed->_file_num == 0 || seed->_file_total_size == 0) ? int32(DT_NO_SEED_FILE) : int32(SUCCESS);
    if (ret == SUCCESS && param->_download_file_index_array != nullptr) {
      uint16 *wanted = nullptr;
      uint32 count = 0;
      ret = param->_file_num == 0 ? int32(DT_BT_EMPTY_INDEXES)
                                  : dt_check_and_sort_bt_file_index(param->_download_file_index_array, param->_file_num,
                                                                    seed->_file_num, &wanted, &count);
      // Only the verdict on the indexes is needed here; the list is built again when the task is
      // made.
      sd_free(wanted);
    }
    em_tp_release_seed_info(seed);
    SD_CHECK(ret);
  } else {
    uint8 identity[20];
    SD_CHECK(dt_generate_eigenvalue(param, identity));
    if (_is_url_type(param->_type)) {
      uint32 len = _text_len(param->_url, param->_url_len);
      if (len == 0 || len >= EM_URL_MAX) return DT_BAD_URL;
    }
    if (param->_type == ECM_TASK_DULMAR) {
      uint8 cid[20];
      if (param->_tcid == nullptr || strnlen(param->_tcid, 40) < 40 || sd_string_to_cid(param->_tcid, cid) < 0) {
        return DT_BAD_CONTENT_ID;
      }
      if (param->_file_size == 0) return DT_NO_FILE_SIZE;
    }
  }
  if (param->_file_path != nullptr) {
    uint32 len = _text_len(param->_file_path, param->_file_path_len);
    if (len == 0 || len >= 512 || param->_file_path_len >= 512) return DT_NO_FOLDER_PATH;
    char folder[512];
    memcpy(folder, param->_file_path, len);
    folder[len] = '\0';
    if (!sd_file_exist(folder)) return DT_NO_FOLDER_PATH;
  }
  if (param->_file_name != nullptr) {
    uint32 len = _text_len(param->_file_name, param->_file_name_len);
    if (len == 0 || len >= 504 || param->_file_name_len >= 504) return DT_NO_FILE_NAME;
  } else if (param->_type != ECM_TASK_URL && param->_type != ECM_TASK_BT && param->_type != ECM_TASK_ED2K &&
             param->_type != ECM_TASK_LAN) {
    return DT_NO_FILE_NAME;
  }
  if (param->_user_data_len > DT_MAX_USER_DATA_LEN || (param->_user_data_len != 0 && param->_user_data == nullptr)) {
    return DT_NO_USER_DATA;
  }
  auto *u = new (std::nothrow) UrgentCreate{};
  if (u == nullptr) return OUT_OF_MEMORY;
  // This copies the pointers only. The caller's texts may be gone by the time the task is made, so
  // each one is replaced by an owned copy below; a new pointer field in the parameters needs the
  // same.
  u->param = *param;
  ECM_CREATE_TASK_PARAM &p = u->param;
  _copy_text_into(&u->folder, &p._file_path, _text_len(p._file_path, p._file_path_len));
  _copy_text_into(&u->name, &p._file_name, _text_len(p._file_name, p._file_name_len));
  _copy_text_into(&u->url, &p._url, _text_len(p._url, p._url_len));
  _copy_text_into(&u->ref, &p._ref_url, _text_len(p._ref_url, p._ref_url_len));
  _copy_text_into(&u->seed, &p._seed_file_path, _text_len(p._seed_file_path, p._seed_file_path_len));
  _copy_text_into(&u->tcid, &p._tcid, _text_len(p._tcid, 40));
  _copy_text_into(&u->gcid, &p._gcid, _text_len(p._gcid, 40));
  if (p._download_file_index_array != nullptr) {
    u->indexes.assign(p._download_file_index_array, p._download_file_index_array + p._file_num);
    // The extra entry keeps data() from being null when the count is 0, since to _fill_bt_info a
    // null array means all files.
    u->indexes.push_back(0);
    p._download_file_index_array = u->indexes.data();
  }
  if (p._user_data != nullptr && p._user_data_len != 0) {
    const auto *data = static_cast<const uint8 *>(p._user_data);
    u->user.assign(data, data + p._user_data_len);
    p._user_data = u->user.data();
  }
  // Past the largest counter value the ids begin at 1 again. With a base of 41 the id is 42, or
  // 1073741866 with id_flag. The counter itself is not moved yet: that is left to dt_claim_task_id
  // at the pass.
  uint32 next = g_held_id_base + 1 > DT_MAX_TASK_COUNTER ? 1 : g_held_id_base + 1;
  u->task_id = id_flag ? next + 0x40000000u : next;
  g_urgent = u;
  *task_id = u->task_id;
  return SUCCESS;
}

int32 dt_delete_urgent_task_param(void) {
  delete g_urgent;
  g_urgent = nullptr;
  return SUCCESS;
}

// ---- Loading ----

void dt_set_loader_delay_for_test(uint32 ms) { g_loader_delay_ms = ms; }

// The flag is set here, before the thread exists: a handler that runs before the thread is
// scheduled must already see a list that is loading, not an empty loaded one.
int32 dt_load_tasks(void) {
  if (!dt_is_module_started()) return SUCCESS;
  // This and the two settings below come before the thread is made, because from then on list,
  // store and id counter belong to the loader.
  dt_close_task_file(TRUE);
  dt_set_task_locked(1);
  g_held_id_base = dt_get_max_task_id();
  // The read pass's state rules follow "system.task_auto_start" as start-up read it.
  dt_set_task_auto_start(em_is_task_auto_start());
  int32 ret = sd_create_task(_loader_entry, kLoaderStack, nullptr, &g_loader);
  if (ret != SUCCESS) {
    // Without this a failed start would leave the list marked as loading, and handlers would go on
    // answering EM_CALL_IN_FLIGHT.
    dt_set_task_locked(0);
    return sd_pass_err(ret);
  }
  g_loader_held = true;
  return SUCCESS;
}

// Used when the list goes down. The thread is joined by g_loader_held and not by the loading flag,
// since a loader that has already ended still needs its join. A create still held at this point is
// dropped without being made.
void dt_stop_loader(void) {
  if (dt_is_task_locked()) {
    dt_set_task_locked(0);
    sd_sleep(5);
  }
  if (g_loader_held) {
    sd_finish_task(g_loader);
    g_loader_held = false;
  }
  _join_reserve_writer();
  dt_delete_urgent_task_param();
}

void dt_after_load(void) { _start_reserve_writer(); }

// Sets aside a 1 MiB file in the folder. Having no folder, too little free space or the file
// already there is a success without doing anything, so repeated calls are harmless.
int32 dt_create_empty_disk_file(const char *folder) {
  if (folder == nullptr || folder[0] == '\0') return SUCCESS;
  uint32 free_kb = 0;
  if (sd_get_free_disk(folder, &free_kb) != SUCCESS || free_kb <= kReserveMinFreeKb) return SUCCESS;
  char path[SD_MAX_PATH];
  size_t n = strlen(folder);
  int w = snprintf(path, sizeof path, "%s%s%s", folder, _folder_ends_with_slash(folder, uint32(n)) ? "" : "/",
                   EM_RESERVE_FILE_NAME);
  if (w < 0 || size_t(w) >= sizeof path || sd_file_exist(path)) return SUCCESS;
  int32 fd = -1;
  SD_CHECK(sd_pass_err(sd_open_ex(path, O_FS_CREATE, &fd)));
  // Holds the size reached so far; the loop asks again until the whole reserve is there or a call
  // fails.
  uint64 size = 0;
  int32 ret = SUCCESS;
  while (ret == SUCCESS && size < kReserveBytes) ret = sd_enlarge_file(fd, kReserveBytes, &size);
  sd_close_ex(fd);
  return sd_pass_err(ret);
}

// ---- The scheduler ----

// A task asked for while the list loaded was answered with the id after the stored ones; it is made
// at the first pass, or before any create that comes first, which would otherwise take that id.
static void _create_held_task(void) {
  if (g_urgent == nullptr) return;
  g_urgent->param._is_no_disk = 0;
  uint32 id = g_urgent->task_id;
  // A store whose counter lags its records may have loaded a task under that id.
  if (dt_get_task_from_map(id) != nullptr) {
    // 0 makes dt_create_task_impl hand out a fresh id instead of reusing the occupied one.
    id = 0;
  } else {
    dt_claim_task_id(id);
  }
  // The caller was answered when the create was held, so neither the result nor a changed id goes
  // back to it.
  dt_create_task_impl(&g_urgent->param, &id, FALSE, FALSE);
  dt_delete_urgent_task_param();
}

// One pass over the list, in a fixed order: settle what loading left over, take in what the
// running tasks did, drop dead tasks, start new ones, then save. Updating before starting frees
// the places of ended tasks for waiting ones, and saving last puts this pass's changes on disk in
// the same pass. While the list loads it does nothing.
int32 dt_scheduler(void) {
  if (!dt_is_module_started() || dt_is_task_locked() || g_pass_under_way) return SUCCESS;
  g_pass_under_way = true;
  // The loading flag is down, so the loader is through with the list; its thread still has to be
  // joined once.
  if (g_loader_held) {
    sd_finish_task(g_loader);
    g_loader_held = false;
  }
  if (g_path_correction) {
    dt_correct_all_tasks_path();
    g_path_correction = false;
  }
  _create_held_task();
  dt_update_running_task();
  dt_clear_dead_task();
  // Without a network nothing is started, but the saving below still happens.
  if (em_is_net_ok(FALSE)) {
    if (em_is_task_auto_start() && !dt_is_running_tasks_loaded() && !dt_is_task_locked()) dt_load_running_tasks();
    dt_set_need_notify_state_changed(1);
    dt_start_next_task();
  }
  dt_save_running_tasks(FALSE);
  dt_save_order_list();
  dt_save_tasks();
  dt_close_task_file(FALSE);
  dt_clear_up_task_file();
  dt_report_to_remote();
  g_pass_under_way = false;
  return SUCCESS;
}

// Starts waiting tasks first, then failed ones due for a restart. The early returns spare the walk
// over the order list when it could start nothing.
int32 dt_start_next_task(void) {
  bool pending = dt_get_restart_pending() != 0;
  if ((dt_is_nothing_waiting() && !pending) || dt_is_running_task_full()) return SUCCESS;
  uint32 running = dt_get_running_task_num(), lan = dt_get_running_lan_task_num();
  bool ordinary_runs = running - lan != dt_get_running_vod_task_num();
  // While an ordinary download runs, the walk is made only if a LAN task waits and none is
  // running.
  if (ordinary_runs && !(dt_get_waiting_lan_task_num() > 0 && lan == 0)) return SUCCESS;
  if (!dt_is_nothing_waiting()) {
    uint32 left = 0, met = 0;
    int32 ret = _start_walk([](DT_TASK *t) { return dt_get_task_state(t) == ECM_TASK_WAITING; }, [] {}, &left, &met);
    // The system isn't ready for a start: the waiting mark stays as it is and the restarts are
    // left for a later pass too.
    if (ret == DT_START_LATER) return SUCCESS;
    // Each waiting task met was handed to a start, so later passes may skip the walk. One task
    // left behind is enough to keep the mark off.
    if (left == 0) dt_set_nothing_waiting(1);
  }
  // Read again and not taken from pending, as the walk above may have changed it.
  if (dt_get_restart_pending() != 0) {
    uint32 left = 0, met = 0;
    // Each start uses up one pending restart, and the choice tests the count every time, so the
    // walk takes no more tasks than there are restarts due.
    int32 ret = _start_walk(
        [](DT_TASK *t) { return dt_get_restart_pending() != 0 && dt_can_failed_task_restart(t) != 0; },
        [] { dt_set_restart_pending(dt_get_restart_pending() - 1); }, &left, &met);
    // No failed task qualifies, so the count is dropped; otherwise it would cause this walk again
    // on each pass.
    if (ret != DT_START_LATER && met == 0) dt_set_restart_pending(0);
  }
  return SUCCESS;
}

// Asks for a pass soon, outside the current handler. When one is already on its way it returns -1,
// which callers ignore because that pass will see their change as well.
int32 dt_post_next(void) {
  if (g_next_msg_id != 0 || !em_is_asyn_frame_alive()) return -1;
  MSG_INFO info{};
  uint32 id = 0;
  SD_CHECK(em_post_message(&info, _do_next, 1, 0, &id));
  g_next_msg_id = id;
  return SUCCESS;
}

// The id is cleared before the pass runs, so that work done in the pass can post the next one. It
// is cleared for a cancelled message too, or dt_post_next would stay blocked. A message with
// another id is ignored.
int32 dt_do_next(int32 errcode, uint32 msgid) {
  if (msgid != g_next_msg_id) return SUCCESS;
  g_next_msg_id = 0;
  if (errcode == MSG_CANCELLED) return SUCCESS;
  return dt_scheduler();
}

void dt_request_path_correction(void) { g_path_correction = true; }

int32 dt_stop_all_waiting_tasks(void) {
  return dt_is_module_started() ? dt_stop_all_waiting_tasks_impl() : int32(SUCCESS);
}

int32 dt_set_max_running_tasks(uint32 n) { return dt_set_max_running_task(n); }

// ---- Operations ----

int32 dt_create_task_op(ECM_CREATE_TASK_PARAM *param, uint32 *task_id) {
  ECM_CREATE_TASK_PARAM copy = *param;
  *task_id = 0;
  int32 ret;
  if (dt_is_task_locked()) {
    ret = dt_create_urgent_task(&copy, task_id, FALSE);
  } else {
    _create_held_task();
    copy._is_no_disk = 0;
    ret = dt_create_task_impl(&copy, task_id, FALSE, FALSE);
  }
  if (ret != SUCCESS) return ret;
  if (!copy._create_paused) em_is_net_ok(TRUE);
  dt_post_next();
  return SUCCESS;
}

// _engine_handle has two meanings: for a finished task outside the running table it is an open
// file descriptor. The state and table tests matter, as closing any other value as a descriptor
// could close an unrelated file.
void dt_close_read_handle(DT_TASK *task) {
  if (task->_engine_handle != 0 && dt_get_task_state(task) == ECM_TASK_SUCCESS && !dt_is_task_in_running_table(task)) {
    sd_close_ex(int32(task->_engine_handle));
    task->_engine_handle = 0;
  }
}

int32 dt_check_task_own_free_disk(DT_TASK *task) {
  char folder[SD_MAX_PATH] = "";
  const char *path = dt_get_task_file_path(task);
  if (path != nullptr) snprintf(folder, sizeof folder, "%s", path);
  return dt_check_task_free_disk(task, folder);
}

// Resuming for downloading (vod 0) or for playing (vod 1): a task whose data is all there
// becomes success, any other waits for the next pass.
static int32 _start_op(uint32 task_id, BOOL keep_1729, BOOL vod) {
  if (dt_is_task_locked()) return EM_CALL_IN_FLIGHT;
  DT_TASK *task = _task_or_null(task_id);
  if (task == nullptr) return DT_TASK_NOT_FOUND;
  uint32 state = dt_get_task_state(task);
  // Waiting, running and finished tasks are refused, so the LAN count below can't be raised twice
  // for one task.
  if (state != ECM_TASK_PAUSED && state != ECM_TASK_FAILED) return DT_BAD_STATE;
  const ECM_TASK_RECORD *r = task->_record;
  int32 ret = SUCCESS;
  // The size must be known: without the first test a task with 0 of 0 bytes would turn into a
  // success.
  if (r->_file_size != 0 && r->_file_size <= r->_downloaded_size) {
    dt_remove_task_from_order_list(task);
    dt_set_task_state(task, ECM_TASK_SUCCESS);
  } else {
    SD_CHECK(dt_check_task_own_free_disk(task));
    // Stopping the VOD use later puts a paused download back where it was.
    if (vod && state == ECM_TASK_PAUSED && !dt_is_vod_task(task)) task->_paused_before_vod = 1;
    // A new play may restart a failed task by its reads once more.
    if (vod) task->_read_restarted = 0;
    dt_set_task_state(task, ECM_TASK_WAITING);
    if (dt_is_lan_task(task)) dt_increase_waiting_lan_task_num();
    if (vod && task->_ad_flag != 0) dt_force_start_task(task);
  }
  if (ret == SUCCESS) dt_post_next();
  if (!keep_1729 && ret == DT_START_LATER) ret = SUCCESS;
  return ret;
}

int32 dt_start_task_op(uint32 task_id, BOOL keep_1729) { return _start_op(task_id, keep_1729, FALSE); }

int32 dt_vod_start_task_op(uint32 task_id) { return _start_op(task_id, FALSE, TRUE); }

// Ends a play by state. A running task is only marked, and the function returns early, because it
// is still in use until a later pass stops it. In the other states a task without data on disk is
// destroyed at once, so callers must not use the pointer afterwards.
int32 dt_stop_vod_task_impl(DT_TASK *task) {
  uint32 state = dt_get_task_state(task);
  switch (state) {
    case ECM_TASK_WAITING: dt_stop_task_impl(task); break;
    case ECM_TASK_RUNNING:
      task->_stop_requested = 1;
      dt_set_task_waiting_stop(1);
      return SUCCESS;
    case ECM_TASK_SUCCESS: dt_close_read_handle(task); break;
    default: break;
  }
  if (dt_is_vod_task_no_disk(task)) dt_destroy_vod_task(task);
  return SUCCESS;
}

// A running task is only marked and success is returned before it has stopped; the pass posted by
// the caller does the work. A finished task has nothing to stop, but its read handle is closed
// before DT_BAD_STATE is returned.
int32 dt_stop_task_by_state(DT_TASK *task, BOOL vod) {
  switch (dt_get_task_state(task)) {
    case ECM_TASK_SUCCESS:
      dt_close_read_handle(task);
      return DT_BAD_STATE;
    case ECM_TASK_RUNNING:
      task->_stop_requested = 1;
      // The next pass puts a download whose play ended back where it was.
      if (vod) task->_vod_stop = 1;
      dt_set_task_waiting_stop(1);
      return SUCCESS;
    case ECM_TASK_WAITING:
      if (!vod) {
        dt_stop_task_impl(task);
      } else if (dt_is_vod_task(task) || task->_paused_before_vod) {
        dt_stop_task_impl(task);
        task->_paused_before_vod = 0;
      }
      return SUCCESS;
    default:
      return DT_BAD_STATE;
  }
}

int32 dt_stop_task_op(uint32 task_id) {
  if (dt_is_task_locked()) return EM_CALL_IN_FLIGHT;
  DT_TASK *task = _task_or_null(task_id);
  if (task == nullptr) return DT_TASK_NOT_FOUND;
  // The task being played can't be stopped through this call.
  if (task_id == dt_get_current_vod_task_id()) return DT_TASK_IN_PLAY;
  int32 ret = SUCCESS;
  if (dt_is_vod_task(task)) {
    dt_stop_vod_task_impl(task);
  } else {
    ret = dt_stop_task_by_state(task, FALSE);
  }
  if (ret == SUCCESS) dt_post_next();
  return ret;
}

int32 dt_destroy_task_op(uint32 task_id, BOOL delete_files) {
  if (dt_is_task_locked()) return EM_CALL_IN_FLIGHT;
  DT_TASK *task = _task_or_null(task_id);
  if (task == nullptr) return DT_TASK_NOT_FOUND;
  // Stopped at once, not by a mark for the next pass as elsewhere: the task is gone when this
  // function returns. The read handle is closed next, while the task still exists.
  if (dt_is_task_in_running_table(task)) dt_stop_task_impl(task);
  dt_close_read_handle(task);
  if (dt_is_vod_task(task)) {
    dt_destroy_vod_task(task);
  } else {
    dt_destroy_task_impl(task, delete_files);
  }
  dt_post_next();
  return SUCCESS;
}

// Fills the info but hands back some fields as the caller had them: _check_data for each task, and
// name and folder for ids above the VOD base. They are saved first because dt_fill_task_info may
// overwrite them. For those VOD ids its error is replaced by success.
int32 dt_get_task_info_op(uint32 task_id, ECM_TASK_INFO *info, BOOL download_info) {
  if (dt_is_task_locked()) return EM_CALL_IN_FLIGHT;
  DT_TASK *task = _task_or_null(task_id);
  if (task == nullptr) return DT_TASK_NOT_FOUND;
  uint32 check_data = info->_check_data;
  char name[ECM_TASK_INFO_TEXT], folder[ECM_TASK_INFO_TEXT];
  memcpy(name, info->_file_name, sizeof name);
  memcpy(folder, info->_file_path, sizeof folder);
  int32 ret = dt_fill_task_info(task, info);
  info->_check_data = check_data;
  if (task_id > DT_VOD_TASK_ID_BASE) {
    memcpy(info->_file_name, name, sizeof name);
    memcpy(info->_file_path, folder, sizeof folder);
    ret = SUCCESS;
  }
  uint32 state = info->_state;
  // A download that was paused before its play goes on being shown as paused, though it may be
  // waiting or running for the play.
  if (download_info && task->_paused_before_vod && state != ECM_TASK_DELETED) state = ECM_TASK_PAUSED;
  // Tested last, so a complete file is reported as a success whatever state was set before.
  if (_is_complete_info(info)) state = ECM_TASK_SUCCESS;
  info->_state = state;
  return ret;
}

int32 dt_get_task_url_op(uint32 task_id, char *buffer) {
  if (dt_is_task_locked()) return EM_CALL_IN_FLIGHT;
  DT_TASK *task = _task_or_null(task_id);
  if (task == nullptr) return DT_TASK_NOT_FOUND;
  if (!_is_url_type(dt_get_task_type(task))) return DT_BAD_TASK_TYPE;
  const ECM_TASK_RECORD *r = task->_record;
  // The flag tells whether the record is part of a full info. Without it the cast would read
  // memory beyond the record, so the link comes from the store.
  const char *url = (r->_type_word & DT_FLAG_IN_MEMORY) ? reinterpret_cast<const DT_P2SP_TASK_INFO *>(r)->_url
                                                        : dt_get_task_url_from_file(task);
  if (url == nullptr || url[0] == '\0') return DT_BAD_URL;
  // The caller's buffer must have room for EM_URL_MAX bytes; a longer link is cut to fit with its
  // terminator.
  size_t n = strnlen(url, EM_URL_MAX - 1);
  memcpy(buffer, url, n);
  buffer[n] = '\0';
  return SUCCESS;
}

// length goes both ways: the buffer's size in, the data's size out. A null or short buffer gets
// EM_BUFFER_TOO_SHORT with the size needed, so a caller can ask first and fetch with a second
// call.
int32 dt_get_task_user_data_op(uint32 task_id, uint8 *buffer, uint32 *length) {
  if (dt_is_task_locked()) return EM_CALL_IN_FLIGHT;
  DT_TASK *task = _task_or_null(task_id);
  if (task == nullptr) return DT_TASK_NOT_FOUND;
  const ECM_TASK_RECORD *r = task->_record;
  if (!(r->_type_word & DT_FLAG_USER_DATA) || r->_user_data_len == 0) return DT_NO_USER_DATA;
  // Holds the stored block with its headers. data points into it, so it has to live until the copy
  // at the end.
  std::vector<uint8> block(r->_user_data_len);
  uint32 size = uint32(block.size());
  SD_CHECK(dt_get_task_user_data_impl(task, block.data(), &size));
  const uint8 *data = nullptr;
  uint32 data_len = 0;
  SD_CHECK(dt_get_task_common_user_data(block.data(), size, &data, &data_len));
  if (buffer == nullptr || *length < data_len) {
    *length = data_len;
    return EM_BUFFER_TOO_SHORT;
  }
  memcpy(buffer, data, data_len);
  *length = data_len;
  return SUCCESS;
}

int32 dt_get_all_task_ids_op(uint32 *ids, uint32 *count) {
  if (dt_is_task_locked()) return EM_CALL_IN_FLIGHT;
  return dt_get_all_task_ids_impl(ids, count);
}

// Computes the identity for the query and looks it up: types named by a content id use 40 hex
// digits, link types use the link. A malformed id and an unknown task give the same answer,
// DT_RECORD_MISMATCH.
int32 dt_get_task_id_by_eigenvalue_op(const ECM_EIGENVALUE *query, uint32 *task_id) {
  if (dt_is_task_locked()) return EM_CALL_IN_FLIGHT;
  uint8 identity[20];
  int32 ret;
  switch (query->_type) {
    case ECM_TASK_BT:
    case ECM_TASK_TCID:
    case ECM_TASK_DULMAR:
    case ECM_TASK_LAN: {
      char hex[41];
      // The field is copied to add a terminator, which 40 full characters may leave no room for.
      memcpy(hex, query->_eigenvalue, 40);
      hex[40] = '\0';
      ret = dt_get_cid_eigenvalue(hex, identity);
      break;
    }
    case ECM_TASK_URL:
    case ECM_TASK_ED2K:
      ret = dt_get_url_eigenvalue(query->_url, _text_len(query->_url, query->_url_len), identity);
      break;
    default:
      return DT_BAD_TASK_TYPE;
  }
  if (ret != SUCCESS || !dt_is_task_exist(query->_type, identity, task_id)) return DT_RECORD_MISMATCH;
  return SUCCESS;
}

int32 dt_get_task_running_status(uint32 task_id, ECM_RUNNING_STATUS *status) {
  if (dt_is_task_locked()) return EM_CALL_IN_FLIGHT;
  return dt_get_running_task(task_id, status);
}

// 0 stands for a loading list, an unknown task and a task without a handle alike. For a finished
// task the value may be the read descriptor described at dt_close_read_handle.
uint32 dt_get_task_inner_id(uint32 task_id) {
  if (dt_is_task_locked()) return 0;
  DT_TASK *task = _task_or_null(task_id);
  return task != nullptr ? task->_engine_handle : 0;
}

// ---- Handlers ----

int32 dt_create_task(void *arg) {
  auto *b = static_cast<DT_CREATE_BLOCK *>(arg);
  return _answer(b, b->signal, dt_create_task_op(b->param, b->task_id));
}

int32 dt_start_task(void *arg) {
  auto *b = static_cast<DT_ID_BLOCK *>(arg);
  return _answer(b, b->signal, dt_start_task_op(b->task_id, b->flag));
}

int32 dt_stop_task(void *arg) {
  auto *b = static_cast<DT_ID_BLOCK *>(arg);
  return _answer(b, b->signal, dt_stop_task_op(b->task_id));
}

int32 dt_destroy_task(void *arg) {
  auto *b = static_cast<DT_ID_BLOCK *>(arg);
  return _answer(b, b->signal, dt_destroy_task_op(b->task_id, b->flag));
}

int32 dt_get_task_info(void *arg) {
  auto *b = static_cast<DT_INFO_BLOCK *>(arg);
  return _answer(b, b->signal, dt_get_task_info_op(b->task_id, b->info, FALSE));
}

// Differs from dt_get_task_info in one thing: a download paused before its play is reported as
// paused.
int32 dt_get_task_download_info(void *arg) {
  auto *b = static_cast<DT_INFO_BLOCK *>(arg);
  return _answer(b, b->signal, dt_get_task_info_op(b->task_id, b->info, TRUE));
}

int32 dt_get_task_url(void *arg) {
  auto *b = static_cast<DT_URL_BLOCK *>(arg);
  return _answer(b, b->signal, dt_get_task_url_op(b->task_id, b->buffer));
}

// This block and the two below have no signal field, so the caller is woken each time.
int32 dt_get_task_user_data(void *arg) {
  auto *b = static_cast<DT_USER_DATA_BLOCK *>(arg);
  return _answer(b, 1, dt_get_task_user_data_op(b->task_id, b->buffer, b->length));
}

int32 dt_get_all_task_ids(void *arg) {
  auto *b = static_cast<DT_IDS_BLOCK *>(arg);
  return _answer(b, 1, dt_get_all_task_ids_op(b->ids, b->count));
}

int32 dt_get_task_id_by_eigenvalue(void *arg) {
  auto *b = static_cast<DT_EIGENVALUE_BLOCK *>(arg);
  return _answer(b, 1, dt_get_task_id_by_eigenvalue_op(b->query, b->task_id));
}
