// The engine's link table, filled with stand-ins at start and by each module's registration.
#include "engine/engine_links.h"

#include "engine/connect/connect_manager.h"
#include "engine/data/data_manager.h"
#include "engine/dispatch/dispatcher.h"
#include "engine/task/download_task.h"
#include "engine/task/p2sp_task.h"
#include "engine/engine_standins.h"
#include "engine/data/file_manager.h"
#include "engine/vod/vod_data_manager.h"

namespace {

// The table entry takes a DATA_MANAGER, while the file layer wants the file info embedded in it,
// so this adapter steps from one to the other. A null manager is passed on as a null file info,
// because taking a member's address through a null pointer is undefined and could yield a small
// non-null address.
int32 set_write_mode(DATA_MANAGER *dm, uint32 mode) {
  return file_info_set_write_mode(dm ? &dm->_file_info : nullptr, mode);
}

// This and the next five accessors let modules that see P2SP_TASK only as a forward declaration
// reach its parts without knowing its layout. None checks for null, so the task must exist. The
// pointers lead into the task record itself: they are borrowed and die with it.
P2SP_TASK_INFO *task_info(P2SP_TASK *task) { return &task->_info; }
uint32 create_type(P2SP_TASK *task) { return task->_create_type; }
BOOL from_vod_url(P2SP_TASK *task) { return task->_is_vod_url_task; }
CONNECT_MANAGER *connect_manager(P2SP_TASK *task) { return &task->_connect_manager; }
DISPATCHER *dispatcher(P2SP_TASK *task) { return &task->_dispatcher; }
DATA_MANAGER *data_manager(P2SP_TASK *task) { return &task->_data_manager; }

ENGINE_LINKS make_links(void) {
  ENGINE_LINKS links{};
  engine_standins_fill(&links);
  // The order of these assignments does not matter, since they only fill named fields; start order
  // belongs to whoever calls the entries.
  links.init_dispatcher_module = init_dispatcher_module;
  links.uninit_dispatcher_module = uninit_dispatcher_module;
  links.ds_start_dispatcher = ds_start_dispatcher;
  links.ds_stop_dispatcher = ds_stop_dispatcher;
  links.init_file_manager_module = init_file_manager_module;
  links.uninit_file_manager_module = uninit_file_manager_module;
  links.init_data_manager_module = init_data_manager_module;
  links.uninit_data_manager_module = uninit_data_manager_module;
  links.dm_vod_set_no_disk_mode = dm_vod_set_no_disk_mode;
  links.dm_vod_set_check_data_mode = dm_vod_set_check_data_mode;
  links.dm_handle_extra_things = dm_handle_extra_things;
  // The adapter above goes in, as the file layer's own function of this name has a different
  // parameter type.
  links.file_info_set_write_mode = set_write_mode;
  links.init_connect_manager_module = init_connect_manager_module;
  links.uninit_connect_manager_module = uninit_connect_manager_module;
  links.cm_set_task_max_pipe = cm_set_task_max_pipe;
  links.cm_pause_global_pipes = cm_pause_global_pipes;
  links.cm_resume_global_pipes = cm_resume_global_pipes;
  links.cm_do_global_connect_dispatch = cm_do_global_connect_dispatch;
  links.cm_pause_pipes = cm_pause_pipes;
  links.cm_resume_pipes = cm_resume_pipes;
  links.cm_is_pause_pipes = cm_is_pause_pipes;
  links.cm_create_pipes = cm_create_pipes;
  links.cm_get_connecting_server_pipe_list = cm_get_connecting_server_pipe_list;
  links.cm_get_working_server_pipe_list = cm_get_working_server_pipe_list;
  links.cm_get_connecting_peer_pipe_list = cm_get_connecting_peer_pipe_list;
  links.cm_get_working_peer_pipe_list = cm_get_working_peer_pipe_list;
  links.cm_get_cdn_pipe_list = cm_get_cdn_pipe_list;
  links.cm_get_connect_manager_list = cm_get_connect_manager_list;
  links.init_p2sp_task_module = init_p2sp_task_module;
  links.uninit_p2sp_task_module = uninit_p2sp_task_module;
  // The five create entries share the type pt_create_fn, so a swapped pair would compile and
  // create the wrong kind of task.
  links.pt_create_new_task_by_url = pt_create_new_task_by_url;
  links.pt_create_continue_task_by_url = pt_create_continue_task_by_url;
  links.pt_create_new_task_by_tcid = pt_create_new_task_by_tcid;
  links.pt_create_continue_task_by_tcid = pt_create_continue_task_by_tcid;
  links.pt_create_task_by_tcid_file_size_gcid = pt_create_task_by_tcid_file_size_gcid;
  links.pt_start_task = pt_start_task;
  links.pt_stop_task = pt_stop_task;
  links.pt_delete_task = pt_delete_task;
  links.pt_update_task_info = pt_update_task_info;
  links.pt_get_task_file_name = pt_get_task_file_name;
  links.pt_get_task_tcid = pt_get_task_tcid;
  links.pt_is_task_exist_by_url = pt_is_task_exist_by_url;
  links.pt_is_task_exist_by_cid = pt_is_task_exist_by_cid;
  links.pt_is_task_exist_by_gcid = pt_is_task_exist_by_gcid;
  links.pt_set_cdn_mode = pt_set_cdn_mode;
  links.pt_task_info = task_info;
  links.pt_create_type = create_type;
  links.pt_is_from_vod_url = from_vod_url;
  links.pt_connect_manager = connect_manager;
  links.pt_dispatcher = dispatcher;
  links.pt_data_manager = data_manager;
  links.dt_add_task_res = dt_add_task_res;
  links.pt_get_excellent_filename = pt_get_excellent_filename;
  links.pt_set_origin_download_mode = pt_set_origin_download_mode;
  links.pt_notify_file_creating_result_event = pt_notify_file_creating_result_event;
  links.pt_notify_file_closing_result_event = pt_notify_file_closing_result_event;
  links.pt_notify_data_ended = pt_notify_data_ended;
  links.dt_dispatch_at_pipe = dt_dispatch_at_pipe;
  links.dt_start_dispatcher_immediate = dt_start_dispatcher_immediate;
  links.init_vod_data_manager_module = init_vod_data_manager_module;
  links.uninit_vod_data_manager_module = uninit_vod_data_manager_module;
  // These handlers share one type and answer through their call block, whereas vdm_vod_stop_task
  // takes a plain task id.
  links.vdm_vod_read_file_handle = vdm_vod_read_file_handle;
  links.vdm_stop_vod_handle = vdm_stop_vod_handle;
  links.vdm_set_vod_buffer_time_handle = vdm_set_vod_buffer_time_handle;
  links.vdm_get_vod_buffer_percent_handle = vdm_get_vod_buffer_percent_handle;
  links.vdm_get_vod_download_position_handle = vdm_get_vod_download_position_handle;
  links.vdm_set_vod_buffer_size_handle = vdm_set_vod_buffer_size_handle;
  links.vdm_get_vod_bitrate_handle = vdm_get_vod_bitrate_handle;
  links.vdm_vod_report_handle = vdm_vod_report_handle;
  links.vdm_vod_stop_task = vdm_vod_stop_task;
  links.vdm_get_vod_task_num = vdm_get_vod_task_num;
  // Despite the pt_ prefix, this entry and the next lead to the VOD data manager.
  links.pt_dm_notify_buffer_recved = vdm_dm_notify_buffer_recved;
  links.pt_dm_get_data_buffer_by_range = vdm_dm_get_data_buffer_by_range;
  links.pt_dm_notify_check_error_by_range = pt_dm_notify_check_error_by_range;
  return links;
}

}  // namespace

// Filled during static initialisation and all null before that, so no other file's static
// initialiser may rely on it.
ENGINE_LINKS g_engine_links = make_links();

// Replaces the entire table, so later registrations are lost and those modules must register
// again.
void engine_links_reset(void) { g_engine_links = make_links(); }

// Stores the result before signalling, so a woken waiter finds it in place, and leaves the block
// alone afterwards. With a null semaphore the result is only stored.
void ec_call_answer(EC_CALL_BLOCK *block, int32 result) {
  block->_result = result;
  if (block->_event._semaphore != nullptr) signal_sevent_handle(&block->_event);
}
