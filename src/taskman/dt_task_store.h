// The task store "ecm_task_store.dat": a fixed header (id counter, running ids, start order) and an
// append-only area of task records. Variable parts are changed by appending a new copy and marking
// the old one deleted; fixed fields are overwritten in place. Task-manager thread, or the loader
// while the list is loading.
#pragma once

#include "taskman/dt_task.h"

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
// The read pass: the next usable record's task image (valid until the next call), or null at the
// end. A record that cannot be used ends the pass and is cut off the file (".old" keeps a copy).
DT_TASK *dt_get_task_from_file(void);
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
