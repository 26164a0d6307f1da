// The download list in memory: tasks from slabs, the id map, the identity and file-name maps, ids,
// the start order, the string caches, saving and announcing changes, the failed-task rule and the
// VOD-cache bookkeeping. Task-manager thread (or the loader while the list is loading).
#pragma once

#include "taskman/dt_task.h"
#include "taskman/ecm_task_types.h"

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
int32 dt_bt_running_file_malloc(void **out);
void dt_bt_running_file_free(void *p);
int32 dt_init_task(ECM_TASK_RECORD *record, DT_TASK **out);
// Frees the task and its record.
void dt_uninit_task(DT_TASK *task);
// Frees a plain record, or a full info with its strings (leaving the full-info cache).
void dt_uninit_task_info(ECM_TASK_RECORD *record);

// Module.
int32 init_download_manager_module(void);
int32 uninit_download_manager_module(void);
int32 dt_init(void);
int32 dt_uninit(void);
int32 dt_clear(void);
// The loading flag: set while the loader reads the store and during a compaction.
int32 dt_is_task_locked(void);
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
// One scheduler pass's compaction: the list is cleared, the store compacted and loaded again.
int32 dt_clear_up_task_file(void);

int32 dt_get_all_task_ids_impl(uint32 *ids, uint32 *count);
int32 dt_report_to_remote(void);
