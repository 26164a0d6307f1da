// What the download list's files share and nothing outside them calls: the list in memory
// (dt_task_list.cpp), its store file (dt_task_store.cpp) and the tasks' user data
// (dt_task_user_data.cpp). Outside callers include dt_task_list.h.
#pragma once

#include <vector>

#include "engine/ec_interface.h"
#include "taskman/list/dt_task.h"
#include "taskman/ecm_task_types.h"

// ---- The list ----
// The download list in memory: tasks from slabs, the id map, the identity and file-name maps, ids,
// the start order, the string caches, saving and announcing changes, the failed-task rule and the
// VOD-cache bookkeeping. Task-manager thread (or the loader while the list is loading).

enum : int32 {
  DT_ORDER_ENTRY_ABSENT = 102433,
  DT_CACHE_ENTRY_ABSENT = 102437,
  DT_NO_FOLDER_PATH = 102438,
  DT_BAD_URL = 102439,
  DT_NO_FILE_NAME = 102444,
  DT_BAD_IDENTITY = 102448,
  DT_BAD_NAME_LENGTH = 1624,
  DT_LOCAL_FILE_MISSING = 6162,
};

constexpr uint32 DT_MAX_TASK_COUNTER = 0x3FFFFFFF;
constexpr uint32 DT_DEFAULT_CACHE_NUM = 8;
constexpr uint32 DT_DEFAULT_MAX_RUNNING = 3;
constexpr uint32 DT_DEFAULT_VOD_CACHE_SIZE = 0x100000;

// Slabs: 72-byte records, tasks, BT infos, P2SP infos, BT running files.
int32 dt_init_slabs(void);
int32 dt_uninit_slabs(void);
int32 dt_task_malloc(DT_TASK **out);
void dt_task_free(DT_TASK *task);
int32 dt_task_info_malloc(ECM_TASK_RECORD **out);
void dt_task_info_free(ECM_TASK_RECORD *record);
// The two info allocators enter the new (zeroed, in-memory) info into the full-info cache.
int32 dt_p2sp_task_malloc(DT_P2SP_TASK_INFO **out);
void dt_p2sp_task_free(DT_P2SP_TASK_INFO *info);
int32 dt_bt_task_malloc(DT_BT_TASK_INFO **out);
void dt_bt_task_free(DT_BT_TASK_INFO *info);
// The files of a running BT task being followed while its strings are not in memory; a free slot
// has file index DT_BT_FREE_SLOT and size DT_BT_FREE_SLOT_SIZE.
constexpr uint32 DT_BT_RUNNING_SLOTS = 3;
constexpr uint16 DT_BT_FREE_SLOT = 0xFFFF;
constexpr uint64 DT_BT_FREE_SLOT_SIZE = 1024;
typedef struct tagDT_BT_RUNNING_FILE {
  uint16 _sub_file_num;
  uint16 _done_num;
  uint16 *_need_dl_file_index;  // read from the store, sd_malloc'd
  DT_BT_SUB_FILE _slots[DT_BT_RUNNING_SLOTS];
} DT_BT_RUNNING_FILE;
int32 dt_bt_running_file_malloc(DT_BT_RUNNING_FILE **out);
// Frees the record with its index array; null is allowed.
void dt_bt_running_file_free(void *p);
int32 dt_init_task(ECM_TASK_RECORD *record, DT_TASK **out);
// Frees the task and its record.
void dt_uninit_task(DT_TASK *task);
// Frees a plain record, or a full info with its strings (leaving the full-info cache).
void dt_uninit_task_info(ECM_TASK_RECORD *record);

// Module.
int32 dt_init(void);
int32 dt_uninit(void);
// The loading flag: set while the loader reads the store and during a compaction.
int32 dt_is_task_locked(void);
// 1 once a read of the store has ended since the module's init: the start-up read is posted after
// the init, so until then the flag above is down over a list not yet read.
int32 dt_is_list_read(void);
// 1 between init_download_manager_module and its uninit.
int32 dt_is_module_started(void);
void dt_set_task_locked(int32 on);

// Id map.
int32 dt_init_task_map(void);
int32 dt_clear_task_map(void);
// 1274 when the id is already listed.
int32 dt_add_task_to_map(DT_TASK *task);
DT_TASK *dt_get_task_from_map(uint32 task_id);
int32 dt_remove_task_from_map(DT_TASK *task);
uint32 dt_get_task_num_in_map(void);
// Calls visit for every task in id order (counter part of the id, download and VOD-cache tasks
// interleaved); a non-zero result stops the walk and is returned.
int32 dt_walk_task_map(int32 (*visit)(DT_TASK *task, void *user), void *user);

// Identities.
int32 dt_add_task_eigenvalue(uint32 type, const uint8 *identity, uint32 task_id);
int32 dt_remove_task_eigenvalue(uint32 type, const uint8 *identity);
int32 dt_add_url_task_eigenvalue(const uint8 *identity, uint32 task_id);
int32 dt_add_bt_task_eigenvalue(const uint8 *identity, uint32 task_id);
int32 dt_add_tcid_task_eigenvalue(const uint8 *identity, uint32 task_id);
int32 dt_add_dulmar_task_eigenvalue(const uint8 *identity, uint32 task_id);
int32 dt_add_file_task_eigenvalue(const uint8 *identity, uint32 task_id);
int32 dt_remove_url_task_eigenvalue(const uint8 *identity);
int32 dt_remove_bt_task_eigenvalue(const uint8 *identity);
int32 dt_remove_tcid_task_eigenvalue(const uint8 *identity);
int32 dt_remove_dulmar_task_eigenvalue(const uint8 *identity);
int32 dt_remove_file_task_eigenvalue(const uint8 *identity);
// 1 and the id when another task holds the identity, else 0.
int32 dt_is_task_exist(uint32 type, const uint8 *identity, uint32 *task_id);
int32 dt_is_url_task_exist(const uint8 *identity, uint32 *task_id);
int32 dt_is_bt_task_exist(const uint8 *identity, uint32 *task_id);
int32 dt_is_tcid_task_exist(const uint8 *identity, uint32 *task_id);
int32 dt_is_dulmar_task_exist(const uint8 *identity, uint32 *task_id);
int32 dt_is_file_task_exist(const uint8 *identity, uint32 *task_id);
int32 dt_add_file_name_eigenvalue(uint32 identity, uint32 task_id);
int32 dt_remove_file_name_eigenvalue(uint32 identity);
int32 dt_is_file_exist(uint32 identity);
int32 dt_clear_eigenvalue(void);

// Identity computation. For URL types "%7C" is replaced by "|" in the caller's URL first.
int32 dt_generate_eigenvalue(ECM_CREATE_TASK_PARAM *param, uint8 out[20]);
int32 dt_get_url_eigenvalue(const char *url, uint32 length, uint8 out[20]);
int32 dt_get_cid_eigenvalue(const char *hex40, uint8 out[20]);
int32 dt_get_file_eigenvalue(const char *path, uint32 path_len, const char *name, uint32 name_len, uint8 out[20]);
int32 dt_generate_file_name_eigenvalue(const char *path, uint32 path_len, const char *name, uint32 name_len,
                                       uint32 *out);
int32 dt_is_final_file_exist(const char *path, uint32 path_len, const char *name, uint32 name_len);

// Ids.
int32 dt_create_task_id(BOOL flag, uint32 *task_id);
int32 dt_decrease_task_id(void);
// Moves the counter up to an id given out while the list was loading.
int32 dt_claim_task_id(uint32 task_id);
int32 dt_create_vod_task_id(uint32 *task_id);
int32 dt_decrease_vod_task_id(void);
uint32 dt_get_max_task_id(void);
int32 dt_save_total_task_num(void);

// Start order.
int32 dt_add_task_to_order_list(DT_TASK *task);
int32 dt_remove_task_from_order_list(DT_TASK *task);
int32 dt_remove_oldest_task_from_order_list(void);
int32 dt_pri_level_down_impl(uint32 task_id, int32 count);
int32 dt_clear_order_list(void);
int32 dt_load_order_list(void);
int32 dt_save_order_list(void);
// Ids from head to tail; count: in, the array's size; out, the list's length.
int32 dt_get_order_list_ids(uint32 *ids, uint32 *count);

// Running ids in the store.
int32 dt_save_running_tasks(BOOL flag);
int32 dt_is_running_tasks_loaded(void);
void dt_set_running_tasks_loaded(int32 on);

// Record fields.
uint32 dt_get_task_type(const DT_TASK *task);
uint32 dt_get_task_state(const DT_TASK *task);
int32 dt_set_task_state(DT_TASK *task, uint32 state);
int32 dt_set_task_downloaded_size(DT_TASK *task, uint64 size, BOOL save);
int32 dt_set_task_file_size(DT_TASK *task, uint64 size);
int32 dt_set_task_start_time(DT_TASK *task, uint32 t);
int32 dt_set_task_finish_time(DT_TASK *task, uint32 t);
int32 dt_set_task_failed_code(DT_TASK *task, uint32 code);
int32 dt_set_task_change(DT_TASK *task, uint32 flags);
// The folder path and file name; null when unreadable. Valid until the next call of either.
const char *dt_get_task_file_path(DT_TASK *task);
const char *dt_get_task_file_name(DT_TASK *task);
// 1624 above 255 bytes, 102416 when another task writes the same file.
int32 dt_set_task_name(DT_TASK *task, const char *name, uint32 length);
int32 dt_set_bt_task_name(DT_TASK *task, const char *name, uint32 length);
int32 dt_set_p2sp_task_name(DT_TASK *task, const char *name, uint32 length);

// Caches.
int32 dt_add_task_info_to_cache(ECM_TASK_RECORD *info);
int32 dt_remove_task_info_from_cache(ECM_TASK_RECORD *info);
int32 dt_clear_cache(void);
uint32 dt_get_cache_num(void);
void dt_set_cache_limit(uint32 limit);
const char *dt_add_file_path_to_cache(uint32 task_id, const char *path);
const char *dt_get_file_path_from_cache(uint32 task_id);
int32 dt_clear_file_path_cache(void);
const char *dt_add_file_name_to_cache(uint32 task_id, const char *name);
const char *dt_get_file_name_from_cache(uint32 task_id);
int32 dt_remove_file_name_from_cache(uint32 task_id);
int32 dt_clear_file_name_cache(void);

// Saving and announcing.
int32 dt_save_tasks(void);
int32 dt_have_task_changed(void);
void dt_set_need_notify_state_changed(int32 flag);
int32 dt_notify_task_state_changed(DT_TASK *task);
int32 dt_fill_task_info(DT_TASK *task, ECM_TASK_INFO *info);

// Failed tasks.
int32 dt_can_failed_task_restart(DT_TASK *task);
int32 dt_have_task_failed(void);
int32 dt_get_restart_pending(void);
void dt_set_restart_pending(int32 n);

// Flags.
int32 dt_have_task_waiting_stop(void);
void dt_set_task_waiting_stop(int32 on);
int32 dt_have_task_waitting(void);
void dt_set_task_auto_start(int32 on);
int32 dt_is_task_auto_start(void);
void dt_set_nothing_waiting(int32 on);
int32 dt_is_nothing_waiting(void);

// VOD cache.
int32 dt_is_vod_task_no_disk(const DT_TASK *task);
void dt_increase_vod_task_num(void);
void dt_decrease_vod_task_num(void);
uint32 dt_get_vod_task_num(void);
uint32 dt_get_current_vod_task_id(void);
void dt_set_current_vod_task_id(uint32 task_id);
int32 dt_set_vod_cache_size_impl(uint32 size);
uint32 dt_get_vod_cache_size(void);
int32 dt_set_vod_cache_path_impl(const char *path);
// Null when no path is set; the text holds until the next set.
const char *dt_get_vod_cache_path_impl(void);
int32 dt_correct_all_tasks_path(void);
int32 dt_load_task_vod_extra_mode(void);
int32 dt_set_task_download_mode(uint32 task_id, uint32 mode, uint32 duration);
int32 dt_get_task_download_mode(uint32 task_id, uint32 *mode, uint32 *remaining);

// Loading.
int32 dt_load_tasks_from_file(void);
// Steps 1-4 and the end of the loader; the caller's thread runs it.
int32 dt_load_tasks_loop(void);
// The loader's work once the loading flag is set: read, recover, clear the flag, start the
// reserve writer.
int32 dt_load_tasks_locked(void);
// Starts the reserve writer on its own thread.
void dt_after_load(void);
// One scheduler pass's compaction: the list is cleared, the store compacted and loaded again.
int32 dt_clear_up_task_file(void);

int32 dt_get_all_task_ids_impl(uint32 *ids, uint32 *count);
int32 dt_report_to_remote(void);

// ---- The store ----
// The task store "ecm_task_store.dat": a fixed header (id counter, running ids, start order) and an
// append-only area of task records. Variable parts are changed by appending a new copy and marking
// the old one deleted; fixed fields are overwritten in place. Task-manager thread, or the loader
// while the list is loading.

constexpr uint32 DT_STORE_FORMAT_MARK = 1;
constexpr uint32 DT_STORE_COUNTER_OFFSET = 8;
constexpr uint32 DT_STORE_RUNNING_OFFSET = 12;
constexpr uint32 DT_STORE_RUNNING_NUM = 16;
constexpr uint32 DT_STORE_ORDER_COUNT_OFFSET = 76;
constexpr uint32 DT_STORE_ORDER_OFFSET = 80;
constexpr uint32 DT_STORE_ORDER_MAX = 65535;
constexpr uint32 DT_STORE_RECORDS_OFFSET = 262220;
constexpr uint32 DT_STORE_NEW_SIZE = 262221;
constexpr uint32 DT_STORE_RECORD_HEADER = 8;
constexpr uint32 DT_STORE_MAX_RECORD_LEN = 8331;
constexpr uint32 DT_STORE_COMPACT_DELETED = 50;
constexpr uint32 DT_STORE_IDLE_CLOSE_MS = 600000;
constexpr uint32 DT_STORE_COMPACT_IDLE_MS = 300000;
constexpr uint32 DT_STORE_BACKUP_EVERY = 11;
constexpr uint32 DT_STORE_NAME_BUFFER = 1024;

// dt_clear_task_file_impl: another access took the store meanwhile; the store is as it was.
enum : int32 { DT_STORE_COMPACTION_STOPPED = 1 };

const char *dt_get_task_store_file_path(void);

// Opens the store, restores it from ".bak", or makes a new one.
int32 dt_create_task_file(void);
int32 dt_close_task_file(BOOL force);
int32 dt_is_task_file_need_clear_up(void);
// 1 when ".bak" took the store's place, else 0.
int32 dt_recover_file(void);
int32 dt_backup_file(void);

// Header.
int32 dt_save_total_task_num_to_file(uint32 counter);
int32 dt_get_total_task_num_from_file(uint32 *counter);
int32 dt_save_running_tasks_to_file(const uint32 ids[DT_STORE_RUNNING_NUM]);
const uint32 *dt_get_running_tasks_from_file(void);
int32 dt_save_order_list_to_file(uint32 count, const uint32 *ids);
uint32 dt_get_order_list_size_from_file(void);
int32 dt_get_order_list_from_file(uint32 *buffer, uint32 bytes);

// Records.
int32 dt_add_task_to_file(DT_TASK *task);
int32 dt_get_task_crc_value(DT_TASK *task, uint16 *crc, uint32 *length);
int32 dt_disable_task_in_file(DT_TASK *task);
int32 dt_save_task_to_file(DT_TASK *task);
// A save pass: the store's writes between begin and end reach the disk with one sync at the end
// (passes nest; the outermost end syncs). The end gives the sync's result.
void dt_begin_store_save_pass(void);
int32 dt_end_store_save_pass(void);
// The read pass: the next usable record's task image (valid until the next call), or null at the
// end. A record that cannot be used ends the pass and is cut off the file (".old" keeps a copy).
DT_TASK *dt_get_task_from_file(void);
// The same read into the caller's task and record (the task's record pointer set to it): the
// loader reads straight into the slips it keeps. Null at the end; both are then left undefined.
DT_TASK *dt_read_task_from_file(DT_TASK *task, ECM_TASK_RECORD *record);
int32 dt_check_task_file(uint32 task_num);
int32 dt_clear_task_file_impl(void);
// The append position: where the next record goes.
uint32 dt_get_task_file_append_pos(void);

// Field readers; buffers belong to the module and hold until the next call of the same reader.
const char *dt_get_task_file_path_from_file(DT_TASK *task);
const char *dt_get_task_file_name_from_file(DT_TASK *task);
const char *dt_get_task_url_from_file(DT_TASK *task);
const char *dt_get_task_ref_url_from_file(DT_TASK *task);
const uint8 *dt_get_task_tcid_from_file(DT_TASK *task);
const char *dt_get_task_seed_file_from_file(DT_TASK *task);
// length: in, the buffer's size; out, the block's. 102411 when the buffer is short.
int32 dt_get_p2sp_task_user_data_from_file(DT_TASK *task, uint8 *buffer, uint32 *length);
int32 dt_get_bt_task_user_data_from_file(DT_TASK *task, uint8 *buffer, uint32 *length);
uint16 *dt_get_task_bt_need_dl_file_index_array(DT_TASK *task);
void dt_release_task_bt_need_dl_file_index_array(uint16 *array);
const DT_BT_SUB_FILE *dt_get_task_bt_sub_file_from_file(DT_TASK *task, uint32 index);

// Field writers: a new copy of the record is appended before the old one is marked deleted.
int32 dt_save_p2sp_task_tcid_to_file(DT_TASK *task, const uint8 tcid[20]);
int32 dt_save_p2sp_task_path_to_file(DT_TASK *task, const char *path, uint32 length);
int32 dt_save_p2sp_task_name_to_file(DT_TASK *task, const char *name, uint32 length);
int32 dt_save_bt_task_name_to_file(DT_TASK *task, const char *name, uint32 length);
int32 dt_save_p2sp_task_user_data_to_file(DT_TASK *task, const uint8 *block, uint32 length);
int32 dt_save_bt_task_user_data_to_file(DT_TASK *task, const uint8 *block, uint32 length);
// In place.
int32 dt_set_task_bt_sub_file_to_file(DT_TASK *task, uint32 index, const DT_BT_SUB_FILE *sub);

// Test seam: forget the module's state without touching the files.
void dt_reset_task_store(void);

// ---- User data ----
// A task's user-data block: an 8-byte header {0, 0xFFFF, 0, count} and typed items {type, length,
// data}. Item 0 is the application's own block; the list keeps resources (1, 2), the download mode
// (4), an offline-cloud id (6) and the advertisement flag (7) beside it. Task-manager thread.

constexpr uint32 DT_USER_DATA_HEADER = 8;
constexpr uint32 DT_ITEM_HEADER = 4;
constexpr uint32 DT_RESOURCE_RECORD_BYTES = 40;

// Data size of an item type (0 for type 0, whose size is its own, and for unknown types).
uint32 dt_get_extra_item_size(uint32 type);

// The first item of the type in a whole block (header checked) or in a run of items; out points at
// the item's header. Walks stop at an item not wholly inside the bytes given. 102447 when none.
int32 dt_get_task_extra_item_pos(uint32 type, const uint8 *block, uint32 length, const uint8 **out);
int32 dt_get_task_next_extra_item_pos(uint32 type, const uint8 *items, uint32 length, const uint8 **out);
int32 dt_get_task_extra_res_pos(uint32 type, const uint8 *block, uint32 length, const uint8 **out);
// The type-6 item whose first four bytes equal id's.
int32 dt_get_task_quarn_id_pos(const uint8 *block, uint32 length, const uint8 id[4], const uint8 **out);
int32 dt_get_task_common_user_data(const uint8 *block, uint32 length, const uint8 **data, uint32 *data_len);
// Item 4 into {mode, set time, duration}.
int32 dt_vod_get_download_mode_impl(const uint8 *block, uint32 length, uint32 out[3]);

// The n-th resource item (types 1 and 2 counted together) as an engine resource record; a kind-0
// record's strings point into the block. 102447 when there is no n-th item, 1624 when the n-th
// cannot be used (a kind-0 record without its first string, or strings past the item's end).
int32 dt_get_resource_from_user_data(const uint8 *block, uint32 length, uint32 n, EC_RESOURCE_INFO *out);
int32 dt_get_resource_from_user_data_impl(const uint8 *data, uint32 length, EC_RESOURCE_INFO *out);
int32 dt_add_resource_to_task_impl(DT_TASK *task, const EC_RESOURCE_INFO *resource);
int32 dt_add_resource_to_task(DT_TASK *task, const uint8 *block, uint32 length);

// The task's block from memory or from the store: 102447 without one, 102411 (size set to the
// block's) when the buffer is short.
int32 dt_get_task_user_data_impl(DT_TASK *task, uint8 *buffer, uint32 *size);
int32 dt_save_task_user_data_to_file(DT_TASK *task, const uint8 *block, uint32 length);
// out receives the item's data (its type's size); for type 6, out's first four bytes choose the
// item. 0 also when no item was found; out is then left as it was.
int32 dt_get_task_extra_item(DT_TASK *task, uint32 type, uint8 *out);
int32 dt_set_task_extra_item(DT_TASK *task, uint32 type, const uint8 *data);
int32 dt_is_ad_task_impl(DT_TASK *task, uint32 *flag);

// ---- Tasks in the engine ----
// Creating, starting, polling, stopping and deleting the engine task of a list task, and deleting
// a destroyed task's files. Task-manager thread; background deletes on one worker thread at a time.

enum : int32 {
  DT_START_LATER = 1729,    // network down or table full: the task stays waiting
  DT_NO_DISK_SPACE = 3173,
  DT_FILE_COMPLETE = 4222,
  DT_NO_RESUME_RECORD = 4199,
  DT_RESUME_UNREADABLE = 6159,
  DT_NO_SEED_FILE = 102440,
  DT_BAD_BT_INDEX = 102446,
  DT_VOD_READ_AGAIN = 18536,
};

constexpr uint32 DT_DISK_FAILED_CODE = 112;
constexpr uint64 DT_DOWNLOADED_DROP_TAKEN = 0x200000;
constexpr uint32 DT_DOWNLOADED_SAVE_EVERY = 15;
constexpr uint32 DT_MIN_RUNNING_FREE_KB = 102400;
constexpr uint32 DT_SLOW_CHECK_FREE_KB = 1024000;
constexpr uint32 DT_DELETE_WAIT_MS = 5000;
constexpr uint32 DT_DELETE_START_WAIT_MS = 100;
constexpr uint32 DT_WRITE_BACK_TRIES = 11;
constexpr uint32 DT_DELETE_STACK = 1024;

int32 dt_start_task_impl(DT_TASK *task);
int32 dt_start_bt_task(DT_TASK *task);
int32 dt_start_p2sp_task(DT_TASK *task);
int32 dt_start_task_tag(DT_TASK *task, int32 result, uint32 engine_handle, const uint8 *block, uint32 length);
int32 dt_force_start_task(DT_TASK *task);
int32 dt_stop_task_impl(DT_TASK *task);
int32 dt_destroy_task_impl(DT_TASK *task, BOOL delete_files);
int32 dt_recover_task_impl(DT_TASK *task);
int32 dt_update_running_task(void);
int32 dt_clear_dead_task(void);
int32 dt_stop_the_latest_task(void);
int32 dt_stop_over_running_task(void);
int32 dt_stop_tasks(void);
// dt_stop_tasks after the running ids were saved: the stops leave the saved ids standing.
int32 dt_stop_tasks_keeping_running_ids(void);
int32 dt_stop_all_waiting_tasks_impl(void);
int32 dt_clear_running_tasks_before_restart_ec(void);
int32 dt_restart_tasks(void);
int32 dt_asyn_delete_task(uint32 engine_handle);
int32 dt_check_free_disk_when_running_task(void);
int32 dt_check_task_free_disk(DT_TASK *task, const char *folder);
// A running BT task's per-file records, after each poll.
int32 dt_update_bt_sub_file_info(DT_TASK *task);
int32 dt_update_bt_running_file_in_cache(DT_TASK *task);
int32 dt_init_bt_running_file(DT_TASK *task);
int32 dt_update_bt_running_file(DT_TASK *task);
int32 dt_find_next_bt_running_file(DT_TASK *task);
void dt_bt_running_file_safe_delete(DT_TASK *task);
int32 dt_get_task_file_name_from_ec(DT_TASK *task);
int32 dt_get_task_tcid_from_ec(DT_TASK *task);
int32 dt_set_p2sp_task_tcid(DT_TASK *task, const uint8 tcid[20]);
int32 dt_correct_task_path(DT_TASK *task, const char *stored_folder);
int32 dt_load_running_tasks(void);
int32 dt_set_max_running_task(uint32 n);
int32 dt_destroy_vod_task(DT_TASK *task);
int32 dt_clear_vod_cache_impl(BOOL all);
// The start order as ids, so that tasks may leave it during a walk.
int32 dt_copy_order_list_ids(std::vector<uint32> *ids);
// 1 while the task has an engine task in the running table (a finished task's handle is a file's).
int32 dt_is_task_in_running_table(const DT_TASK *task);
// Removes the task from the order list, the identity maps and the id map; the caller frees it.
void dt_unlink_task(DT_TASK *task);
// Test seams: forget the free-disk period and the state-changed flag; 1 when every background
// delete started has finished.
void dt_reset_task_run(void);
int32 dt_are_background_deletes_done(void);

// ---- Task operations ----
// The handlers the interface posts and what they share: creating (held while the list loads),
// resuming, pausing, destroying and reading tasks, the loader thread and the scheduler pass.

enum : int32 {
  DT_TASK_EXISTS = 102409,
  DT_TASK_IN_PLAY = 102418,
  DT_BAD_STATE = 102436,
  DT_NO_FILE_SIZE = 102441,
  DT_BAD_CONTENT_ID = 102442,
  DT_BAD_BT_INDEXES = 102445,
  DT_BT_EMPTY_INDEXES = 15364,
};

// What the engine's BT and ed2k creates take.
typedef struct tagDT_BT_CREATE_PARAM {
  const char *_seed_path;
  uint32 _seed_path_len;
  const char *_file_path;
  uint32 _file_path_len;
  const uint32 *_file_index;
  uint32 _file_num;
  uint32 _mode;
} DT_BT_CREATE_PARAM;

typedef struct tagDT_EMULE_CREATE_PARAM {
  const char *_url;
  uint32 _url_len;
  const char *_file_path;
  uint32 _file_path_len;
  const char *_file_name;
  uint32 _file_name_len;
} DT_EMULE_CREATE_PARAM;

struct tagEM_TP_SEED_INFO;

int32 is_file_exist(const char *folder, uint32 folder_len, const char *name, uint32 name_len);
char *dt_get_file_name_from_url(const char *url, uint32 length);
// The info's name (a buffer with 16 bytes to spare) made free in its folder.
int32 correct_file_name_if_exist(ECM_TASK_RECORD *info);
void em_url_down_case(char *url);
int32 dt_check_and_sort_bt_file_index(const uint32 *indexes, uint32 n, uint32 file_count, uint16 **out, uint32 *count);
int32 dt_get_all_bt_file_index(const struct tagEM_TP_SEED_INFO *seed, uint16 **out, uint32 *count);
int32 dt_init_task_info(ECM_CREATE_TASK_PARAM *param, ECM_TASK_RECORD **out, uint32 *existing);
int32 dt_create_task_impl(ECM_CREATE_TASK_PARAM *param, uint32 *task_id, BOOL vod, BOOL id_flag);
int32 dt_create_urgent_task(ECM_CREATE_TASK_PARAM *param, uint32 *task_id, BOOL id_flag);
int32 dt_delete_urgent_task_param(void);
int32 dt_create_empty_disk_file(const char *folder);
// Ends a running loader (flag cleared, thread joined) and drops a held create.
void dt_stop_loader(void);
int32 dt_start_next_task(void);
// Asks for one immediate pass; -1 when one is pending.
int32 dt_post_next(void);
int32 dt_do_next(int32 errcode, uint32 msgid);
// A VOD cache path set while loading: the next pass corrects the folders.
void dt_request_path_correction(void);
int32 dt_stop_vod_task_impl(DT_TASK *task);
// Pausing by state (vod: ending a play, which a waiting download survives); 102436 for a
// finished, paused, failed or deleted task.
int32 dt_stop_task_by_state(DT_TASK *task, BOOL vod);
// A finished task's read handle (a file of its own) is closed.
void dt_close_read_handle(DT_TASK *task);
// The free-space test in the task's own folder.
int32 dt_check_task_own_free_disk(DT_TASK *task);

// The operations on the task-manager thread; the handlers below wrap them.
int32 dt_create_task_op(ECM_CREATE_TASK_PARAM *param, uint32 *task_id);
int32 dt_start_task_op(uint32 task_id, BOOL keep_1729);
// Resuming for playing: a paused download remembers it was paused; 1729 counts as 0.
int32 dt_vod_start_task_op(uint32 task_id);
int32 dt_stop_task_op(uint32 task_id);
int32 dt_destroy_task_op(uint32 task_id, BOOL delete_files);
int32 dt_get_task_info_op(uint32 task_id, ECM_TASK_INFO *info, BOOL download_info);
int32 dt_get_task_url_op(uint32 task_id, char *buffer);
int32 dt_get_task_user_data_op(uint32 task_id, uint8 *buffer, uint32 *length);
int32 dt_get_all_task_ids_op(uint32 *ids, uint32 *count);
int32 dt_get_task_id_by_eigenvalue_op(const ECM_EIGENVALUE *query, uint32 *task_id);
uint32 dt_get_task_inner_id(uint32 task_id);

// Test seam: the loader thread sleeps this long before it reads.
void dt_set_loader_delay_for_test(uint32 ms);
