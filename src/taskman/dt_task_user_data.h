// A task's user-data block: an 8-byte header {0, 0xFFFF, 0, count} and typed items {type, length,
// data}. Item 0 is the application's own block; the list keeps resources (1, 2), the download mode
// (4), an offline-cloud id (6) and the advertisement flag (7) beside it. Task-manager thread.
#pragma once

#include "engine/ec_interface.h"
#include "taskman/dt_task.h"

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
