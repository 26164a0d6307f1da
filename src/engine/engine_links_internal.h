// The engine's run-time link table to the modules built beside the task manager: the engine core's
// later modules and the transfer side. Each entry points at the real function once that module
// has registered it, else at a stand-in that answers the module's "nothing to do" (a module step is
// left empty, and the module list skips it). Run time, not link time: the transfer library links
// the engine, and the engine names none of its symbols.
// The engine's own modules call through it; only engine_links fills it, so they need not know it.
#pragma once

#include "engine/task/ec_call_block.h"
#include "engine/ec_records.h"
#include "platform/mem/sd_list.h"
#include "platform/mem/sd_range.h"
#include "platform/sd_types.h"

struct tagP2SP_TASK;
struct tagP2SP_TASK_INFO;
typedef struct tagP2SP_TASK P2SP_TASK;
typedef struct tagP2SP_TASK_INFO P2SP_TASK_INFO;
struct tagCONNECT_MANAGER;
struct tagDISPATCHER;
struct tagDATA_MANAGER;
typedef struct tagCONNECT_MANAGER CONNECT_MANAGER;
typedef struct tagDISPATCHER DISPATCHER;
typedef struct tagDATA_MANAGER DATA_MANAGER;
struct tagRESOURCE;
struct tagDATA_PIPE;
struct tagRANGE_DATA_BUFFER;
struct tagVOD_STOP_STAT;

typedef int32 (*engine_module_fn)(void);

// Hub answers, with the query's user data (RES_QUERY_PARA *).
typedef int32 (*res_query_shub_handler)(void *user_data, int32 errcode, uint8 result, uint64 file_size,
                                        const uint8 *cid, const uint8 *gcid, uint32 gcid_level, const uint8 *bcids,
                                        uint32 bcids_size, uint32 block_size, uint32 unused, const char *suffix,
                                        int32 control_flag);
typedef int32 (*res_query_phub_handler)(void *user_data, int32 errcode, uint8 result);
typedef int32 (*res_query_tracker_handler)(void *user_data, int32 errcode, uint8 result, uint32 unused,
                                           uint32 last_query_stamp);
typedef int32 (*res_query_cdn_handler)(int32 errcode, void *user_data, uint8 result, BOOL is_end,
                                       const char *host, uint16 port);
// The handlers a hub client hands each named resource to before the answer's callback.
typedef int32 (*res_query_add_server_handler)(void *user_data, const char *url, uint32 url_len,
                                              const char *ref_url, uint32 ref_len, BOOL is_origin,
                                              uint8 res_type);
typedef int32 (*res_query_add_peer_handler)(void *user_data, const char *peer_id, const uint8 *gcid,
                                            uint64 file_size, uint8 capability, uint32 ip, uint16 tcp_port,
                                            uint16 udp_port, uint8 level, uint8 from);
typedef int32 (*pt_create_fn)(EC_CALL_BLOCK *block, P2SP_TASK **task);

typedef struct tagENGINE_LINKS {
  // Module start and stop, in the order the task manager brings them up.
  engine_module_fn init_dispatcher_module;
  engine_module_fn uninit_dispatcher_module;
  engine_module_fn init_connect_manager_module;
  engine_module_fn uninit_connect_manager_module;
  engine_module_fn init_data_manager_module;
  engine_module_fn uninit_data_manager_module;
  engine_module_fn init_file_manager_module;
  engine_module_fn uninit_file_manager_module;
  engine_module_fn init_socket_proxy_module;
  engine_module_fn uninit_socket_proxy_module;
  engine_module_fn init_p2p_module;
  engine_module_fn uninit_p2p_module;
  engine_module_fn init_res_query_module;
  engine_module_fn uninit_res_query_module;
  engine_module_fn init_ptl_modular;
  engine_module_fn uninit_ptl_modular;
  engine_module_fn init_http_pipe_module;
  engine_module_fn uninit_http_pipe_module;
  engine_module_fn init_ftp_pipe_module;
  engine_module_fn uninit_ftp_pipe_module;
  engine_module_fn init_reporter_module;
  engine_module_fn uninit_reporter_module;
  engine_module_fn init_p2sp_task_module;
  engine_module_fn uninit_p2sp_task_module;
  engine_module_fn init_mini_http;
  engine_module_fn uninit_mini_http;
  engine_module_fn init_vod_data_manager_module;
  engine_module_fn uninit_vod_data_manager_module;
  engine_module_fn init_cmd_proxy_module;
  engine_module_fn uninit_cmd_proxy_module;

  // The download task.
  pt_create_fn pt_create_new_task_by_url;
  pt_create_fn pt_create_continue_task_by_url;
  pt_create_fn pt_create_new_task_by_tcid;
  pt_create_fn pt_create_continue_task_by_tcid;
  pt_create_fn pt_create_task_by_tcid_file_size_gcid;
  int32 (*pt_start_task)(P2SP_TASK *task);
  int32 (*pt_stop_task)(P2SP_TASK *task);
  int32 (*pt_delete_task)(P2SP_TASK *task);
  int32 (*pt_update_task_info)(P2SP_TASK *task);
  int32 (*pt_get_task_file_name)(P2SP_TASK *task, char *buffer, int32 *buffer_size);
  int32 (*pt_get_task_tcid)(P2SP_TASK *task, uint8 *cid);
  BOOL (*pt_is_task_exist_by_url)(P2SP_TASK *task, const char *url);
  BOOL (*pt_is_task_exist_by_cid)(P2SP_TASK *task, const uint8 *cid);
  BOOL (*pt_is_task_exist_by_gcid)(P2SP_TASK *task, const uint8 *gcid);
  int32 (*pt_set_cdn_mode)(P2SP_TASK *task, BOOL on);
  // The parts of a task behind its head.
  P2SP_TASK_INFO *(*pt_task_info)(P2SP_TASK *task);
  uint32 (*pt_create_type)(P2SP_TASK *task);
  BOOL (*pt_is_from_vod_url)(P2SP_TASK *task);
  CONNECT_MANAGER *(*pt_connect_manager)(P2SP_TASK *task);
  DISPATCHER *(*pt_dispatcher)(P2SP_TASK *task);
  DATA_MANAGER *(*pt_data_manager)(P2SP_TASK *task);
  int32 (*dt_add_task_res)(P2SP_TASK *task, const EC_RESOURCE_INFO *resource);

  // Connect managers and dispatchers.
  int32 (*cm_set_task_max_pipe)(uint32 count);
  int32 (*cm_pause_global_pipes)(void);
  int32 (*cm_resume_global_pipes)(void);
  int32 (*cm_do_global_connect_dispatch)(void);
  int32 (*cm_pause_pipes)(CONNECT_MANAGER *manager);
  int32 (*cm_resume_pipes)(CONNECT_MANAGER *manager);
  BOOL (*cm_is_pause_pipes)(CONNECT_MANAGER *manager);
  int32 (*cm_create_pipes)(CONNECT_MANAGER *manager);
  // A manager's own pipe lists, for the dispatcher; *out is null when the manager has none.
  int32 (*cm_get_connecting_server_pipe_list)(CONNECT_MANAGER *manager, LIST **out);
  int32 (*cm_get_working_server_pipe_list)(CONNECT_MANAGER *manager, LIST **out);
  int32 (*cm_get_connecting_peer_pipe_list)(CONNECT_MANAGER *manager, LIST **out);
  int32 (*cm_get_working_peer_pipe_list)(CONNECT_MANAGER *manager, LIST **out);
  int32 (*cm_get_cdn_pipe_list)(CONNECT_MANAGER *manager, LIST **out);
  // Appends the manager and its sub managers.
  int32 (*cm_get_connect_manager_list)(CONNECT_MANAGER *manager, LIST *out);
  int32 (*ds_start_dispatcher)(DISPATCHER *dispatcher);
  int32 (*ds_stop_dispatcher)(DISPATCHER *dispatcher);

  // Data manager and data file.
  int32 (*dm_vod_set_no_disk_mode)(DATA_MANAGER *manager);
  int32 (*dm_vod_set_check_data_mode)(DATA_MANAGER *manager);
  int32 (*dm_handle_extra_things)(DATA_MANAGER *manager);
  int32 (*file_info_set_write_mode)(DATA_MANAGER *manager, uint32 mode);
  // What the data manager asks of its task, the dispatcher and the resource and pipe kinds.
  BOOL (*pt_get_excellent_filename)(P2SP_TASK *task, char *name, uint32 room);
  int32 (*pt_set_origin_download_mode)(P2SP_TASK *task, struct tagRESOURCE *origin);
  int32 (*pt_notify_file_creating_result_event)(P2SP_TASK *task, BOOL created);
  int32 (*pt_notify_file_closing_result_event)(P2SP_TASK *task);
  // The file came to be wholly written, or the data manager's status left running (success,
  // failure or VOD data complete).
  int32 (*pt_notify_data_ended)(P2SP_TASK *task);
  int32 (*pt_dm_notify_check_error_by_range)(P2SP_TASK *task, uint32 first_unit);
  // 0 when the VOD data manager takes the buffer (record and memory).
  int32 (*pt_dm_notify_buffer_recved)(P2SP_TASK *task, struct tagRANGE_DATA_BUFFER *buffer);
  // A no-disk task's VOD data manager appends the buffers it holds for range (borrowed).
  int32 (*pt_dm_get_data_buffer_by_range)(P2SP_TASK *task, const RANGE *range, LIST *out);
  int32 (*dt_dispatch_at_pipe)(P2SP_TASK *task, struct tagDATA_PIPE *pipe);
  int32 (*dt_start_dispatcher_immediate)(P2SP_TASK *task);
  BOOL (*p2p_is_cdn_resource)(struct tagRESOURCE *res);
  int32 (*p2p_get_from)(struct tagRESOURCE *res);
  uint8 (*p2p_get_capability)(struct tagRESOURCE *res);
  BOOL (*http_resource_is_quarn)(struct tagRESOURCE *res);
  int32 (*p2p_pipe_change_ranges)(struct tagDATA_PIPE *pipe, const RANGE *range, BOOL flag);
  int32 (*http_pipe_change_ranges)(struct tagDATA_PIPE *pipe, const RANGE *range);
  int32 (*ftp_pipe_change_ranges)(struct tagDATA_PIPE *pipe, const RANGE *range);
  // Refresh the pipe's speed field.
  int32 (*p2p_pipe_get_speed)(struct tagDATA_PIPE *pipe);
  int32 (*http_pipe_get_speed)(struct tagDATA_PIPE *pipe);
  int32 (*ftp_pipe_get_speed)(struct tagDATA_PIPE *pipe);

  // The resource and pipe kinds a connect manager creates, opens and closes; a create of a kind
  // not linked in answers NOT_SUPPORTED. Destroy, close and the resource getters take the kind's
  // own record through its base.
  int32 (*http_resource_create)(const char *url, uint32 url_len, const char *ref_url, uint32 ref_len,
                                BOOL is_origin, struct tagRESOURCE **out);
  int32 (*ftp_resource_create)(const char *url, uint32 url_len, BOOL is_origin, struct tagRESOURCE **out);
  int32 (*p2p_resource_create)(const char *peer_id, const uint8 *gcid, uint64 file_size, uint8 capability,
                               uint32 ip, uint16 tcp_port, uint16 udp_port, uint8 level, uint8 from,
                               struct tagRESOURCE **out);
  int32 (*http_resource_destroy)(struct tagRESOURCE **res);
  int32 (*ftp_resource_destroy)(struct tagRESOURCE **res);
  int32 (*p2p_resource_destroy)(struct tagRESOURCE **res);
  BOOL (*http_resource_is_support_range)(struct tagRESOURCE *res);
  BOOL (*ftp_resource_is_support_range)(struct tagRESOURCE *res);
  BOOL (*http_resource_get_file_name)(struct tagRESOURCE *res, char *buffer, uint32 size, BOOL force);
  BOOL (*ftp_resource_get_file_name)(struct tagRESOURCE *res, char *buffer, uint32 size, BOOL force);
  int32 (*http_resource_set_cookies)(struct tagRESOURCE *res, const char *text, uint32 len);
  int32 (*http_resource_set_quarn)(struct tagRESOURCE *res, BOOL on);
  int32 (*http_pipe_create)(DATA_MANAGER *dm, struct tagRESOURCE *res, struct tagDATA_PIPE **out);
  int32 (*ftp_pipe_create)(DATA_MANAGER *dm, struct tagRESOURCE *res, struct tagDATA_PIPE **out);
  int32 (*p2p_pipe_create)(DATA_MANAGER *dm, struct tagRESOURCE *res, struct tagDATA_PIPE **out);
  int32 (*http_pipe_open)(struct tagDATA_PIPE *pipe);
  int32 (*ftp_pipe_open)(struct tagDATA_PIPE *pipe);
  int32 (*p2p_pipe_open)(struct tagDATA_PIPE *pipe);
  int32 (*http_pipe_close)(struct tagDATA_PIPE *pipe);
  int32 (*ftp_pipe_close)(struct tagDATA_PIPE *pipe);
  int32 (*p2p_pipe_close)(struct tagDATA_PIPE *pipe);
  // Peers: the connect type a capability calls for (0 none), the peer hash, equality of two peer
  // records, and the copy of what `from` knows and `to` lacks.
  uint32 (*ptl_get_connect_type)(uint8 capability);
  int32 (*get_peer_hash_value)(const char *peer_id, uint32 id_len, uint32 ip, uint16 tcp_port, uint16 udp_port,
                               uint32 *hash);
  BOOL (*is_peer_res_equal)(struct tagRESOURCE *a, struct tagRESOURCE *b);
  int32 (*p2p_resource_copy_lack_info)(struct tagRESOURCE *to, struct tagRESOURCE *from);
  uint32 (*vdm_get_vod_task_num)(void);

  // VOD: the posted handlers (each answers its block) and the stop of a task's reading.
  ec_call_handler vdm_vod_read_file_handle;
  ec_call_handler vdm_stop_vod_handle;
  ec_call_handler vdm_set_vod_buffer_time_handle;
  ec_call_handler vdm_get_vod_buffer_percent_handle;
  ec_call_handler vdm_get_vod_download_position_handle;
  ec_call_handler vdm_set_vod_buffer_size_handle;
  ec_call_handler vdm_get_vod_bitrate_handle;
  ec_call_handler vdm_vod_report_handle;
  int32 (*vdm_vod_stop_task)(uint32 task_id);
  // The stop-task statistics of a task read as VOD.
  // stat NULL: the task stops outside playback (an empty play record).
  int32 (*emb_reporter_common_stop_task)(P2SP_TASK *task, const struct tagVOD_STOP_STAT *stat);
  int32 (*emb_reporter_common_task_download_stat)(P2SP_TASK *task);
  int32 (*emb_reporter_common_task_download_fail)(P2SP_TASK *task);

  // Transfer side: limits, small HTTP client, hub queries, reporter, sockets after the loop ended.
  int32 (*sl_set_speed_limit)(uint32 download_kb, uint32 upload_kb);
  int32 (*sd_http_get)(void *request, uint32 *request_id);
  int32 (*sd_http_post)(void *request, uint32 *request_id);
  int32 (*sd_http_close)(uint32 request_id);
  int32 (*sd_http_clear)(void);
  // The fields of a small-HTTP get (is_post 0) or post record that the engine checks and reads:
  // *complete 1 when its URL, URL length and response callback are set.
  int32 (*sd_http_request_fields)(const void *request, BOOL is_post, BOOL *complete, int32 *priority);
  int32 (*res_query_update_hub)(void);
  int32 (*res_query_register_add_resource_handler)(res_query_add_server_handler server,
                                                   res_query_add_peer_handler peer);
  // gcid is 20 bytes when gcid_known, else the text the hub takes in its place.
  int32 (*res_query_shub_by_cid)(void *user_data, res_query_shub_handler handler, const uint8 *cid, uint64 file_size,
                                 BOOL gcid_known, const void *gcid, uint8 need_bcid, uint32 max_res, uint32 bonus,
                                 uint32 seq, uint32 cid_type);
  int32 (*res_query_shub_by_url)(void *user_data, res_query_shub_handler handler, const char *url,
                                 const char *ref_url, uint8 need_bcid, uint32 max_res, uint32 bonus, uint32 seq);
  int32 (*res_query_phub)(void *user_data, res_query_phub_handler handler, const uint8 *cid, const uint8 *gcid,
                          uint64 file_size, uint32 bonus, uint32 query_type);
  int32 (*res_query_tracker)(void *user_data, res_query_tracker_handler handler, uint32 last_query_stamp,
                             const uint8 *gcid, uint64 file_size, uint32 max_res, uint32 bonus, uint32 a, uint32 b);
  int32 (*res_query_cdn_manager)(void *user_data, res_query_cdn_handler handler, uint32 version, const uint8 *gcid,
                                 uint64 file_size);
  // hub: 0 server hub, 1 peer hub, 2 partner CDN, 3 tracker, 9 CDN manager.
  int32 (*res_query_cancel)(void *user_data, uint32 hub);
  int32 (*reporter_dw_stat)(P2SP_TASK *task);
  int32 (*reporter_dw_fail)(P2SP_TASK *task);
  int32 (*reporter_insertsres)(P2SP_TASK *task);
  ec_call_handler reporter_set_version_handle;
  ec_call_handler reporter_new_install_handle;
  ec_call_handler reporter_mobile_user_action_to_file_handle;
  // The user-action file's folder, set and cleared on the task manager's thread (not posted).
  int32 (*reporter_init)(const char *folder, uint32 length);
  int32 (*reporter_uninit)(void);
  int32 (*force_close_res_query_module_res)(void);
  int32 (*force_close_report_module_res)(void);
  int32 (*force_close_ptl_modular_res)(void);
  int32 (*force_close_http_server_module_res)(void);
  int32 (*force_close_socket_proxy_res)(void);
} ENGINE_LINKS;

extern ENGINE_LINKS g_engine_links;
