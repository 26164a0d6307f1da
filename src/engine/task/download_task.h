// The services every download task offers the rest of the engine: resources named by hub answers
// or added by the caller, speeds and pipe counts, failure, and the data manager's dispatch calls.
#pragma once

#include "engine/ec_records.h"
#include "engine/task/p2sp_task_internal.h"

int32 init_download_task_module(void);
int32 uninit_download_task_module(void);

int32 dt_add_server_resource(void *user_data, const char *url, uint32 url_len, const char *ref_url, uint32 ref_len,
                             BOOL is_origin, uint8 res_type);
int32 dt_add_peer_resource(void *user_data, const char *peer_id, const uint8 *gcid, uint64 file_size,
                           uint8 capability, uint32 ip, uint16 tcp_port, uint16 udp_port, uint8 level, uint8 from);
int32 dt_add_task_res(P2SP_TASK *task, const EC_RESOURCE_INFO *resource);
int32 dt_update_task_info(P2SP_TASK *task);
int32 dt_failure_exit(P2SP_TASK *task, int32 errcode);
int32 dt_dispatch_at_pipe(P2SP_TASK *task, DATA_PIPE *pipe);
int32 dt_start_dispatcher_immediate(P2SP_TASK *task);
BOOL dt_is_no_disk_task(P2SP_TASK *task);
BOOL dt_is_vod_check_data_task(P2SP_TASK *task);
RES_QUERY_REPORT_PARA *dt_get_res_query_report_para(P2SP_TASK *task);
