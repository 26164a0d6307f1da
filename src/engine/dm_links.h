// The data manager's calls into the task, the dispatcher and the resource kinds, which live in
// modules above it or in the transfer library; every one goes through the engine's link record.
#pragma once

#include "engine/data_pipe.h"

struct tagP2SP_TASK;

int32 dml_get_excellent_filename(struct tagP2SP_TASK *task, char *name, uint32 room);
int32 dml_set_origin_download_mode(struct tagP2SP_TASK *task, RESOURCE *origin);
int32 dml_notify_file_creating_result(struct tagP2SP_TASK *task, BOOL created);
int32 dml_notify_file_closing_result(struct tagP2SP_TASK *task);
int32 dml_notify_check_error_by_range(struct tagP2SP_TASK *task, uint32 first_unit);
int32 dml_notify_buffer_recved(struct tagP2SP_TASK *task, RANGE_DATA_BUFFER *buffer);
int32 dml_get_data_buffer_by_range(struct tagP2SP_TASK *task, const RANGE *range, LIST *out);
int32 dml_dispatch_at_pipe(struct tagP2SP_TASK *task, DATA_PIPE *pipe);
int32 dml_start_dispatcher_immediate(struct tagP2SP_TASK *task);
BOOL dml_p2p_is_cdn_resource(RESOURCE *res);
int32 dml_p2p_get_from(RESOURCE *res);
BOOL dml_http_resource_is_quarn(RESOURCE *res);
int32 dml_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range, BOOL flag);
