// The engine's download task: creation by URL or content id, start, stop and deletion, its figures
// and names, and what its data manager and pipes ask of it. The record is in p2sp_task_internal.h.
#pragma once

#include "engine/task/ec_call_block.h"
#include "engine/task/p2sp_task_internal.h"
#include "platform/sd_types.h"

int32 init_p2sp_task_module(void);
int32 uninit_p2sp_task_module(void);

int32 pt_create_new_task_by_url(EC_CALL_BLOCK *block, P2SP_TASK **task);
int32 pt_create_continue_task_by_url(EC_CALL_BLOCK *block, P2SP_TASK **task);
int32 pt_create_new_task_by_tcid(EC_CALL_BLOCK *block, P2SP_TASK **task);
int32 pt_create_continue_task_by_tcid(EC_CALL_BLOCK *block, P2SP_TASK **task);
int32 pt_create_task_by_tcid_file_size_gcid(EC_CALL_BLOCK *block, P2SP_TASK **task);

int32 pt_start_task(P2SP_TASK *task);
int32 pt_stop_task(P2SP_TASK *task);
int32 pt_delete_task(P2SP_TASK *task);
int32 pt_update_task_info(P2SP_TASK *task);
int32 pt_get_task_file_name(P2SP_TASK *task, char *buffer, int32 *buffer_size);
int32 pt_get_task_tcid(P2SP_TASK *task, uint8 *cid);
BOOL pt_is_task_exist_by_url(P2SP_TASK *task, const char *url);
BOOL pt_is_task_exist_by_cid(P2SP_TASK *task, const uint8 *cid);
BOOL pt_is_task_exist_by_gcid(P2SP_TASK *task, const uint8 *gcid);
// A pipe of the origin failed: on the origin's last try the task stops waiting on the origin alone.
void pt_origin_pipe_failed(P2SP_TASK *task, const struct tagRESOURCE *origin);
int32 pt_set_cdn_mode(P2SP_TASK *task, BOOL on);
BOOL pt_is_shub_ok(P2SP_TASK *task);
void pt_get_file_size_after_data(P2SP_TASK *task);
int32 pt_dm_notify_check_error_by_range(P2SP_TASK *task, uint32 first_unit);
int32 pt_notify_file_creating_result_event(P2SP_TASK *task, BOOL created);
int32 pt_notify_file_closing_result_event(P2SP_TASK *task);
int32 pt_notify_data_ended(P2SP_TASK *task);
// Tasks made and not yet freed, deleted ones still closing their files included (any thread).
int32 pt_live_task_count(void);
BOOL pt_get_excellent_filename(P2SP_TASK *task, char *name, uint32 room);
int32 pt_set_origin_download_mode(P2SP_TASK *task, struct tagRESOURCE *origin);
uint32 pt_get_detail_err_code(P2SP_TASK *task);
