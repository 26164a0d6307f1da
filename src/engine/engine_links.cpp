// The engine's link table, filled with stand-ins at start and by each module's registration.
#include "engine/engine_links.h"

#include "engine/connect_manager.h"
#include "engine/data_manager.h"
#include "engine/dispatcher.h"
#include "engine/engine_standins.h"
#include "engine/file_manager.h"

namespace {

int32 set_write_mode(DATA_MANAGER *dm, uint32 mode) {
  return file_info_set_write_mode(dm ? &dm->_file_info : nullptr, mode);
}

ENGINE_LINKS make_links(void) {
  ENGINE_LINKS links{};
  engine_standins_fill(&links);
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
  return links;
}

}  // namespace

ENGINE_LINKS g_engine_links = make_links();

void engine_links_reset(void) { g_engine_links = make_links(); }

void ec_call_answer(EC_CALL_BLOCK *block, int32 result) {
  block->_result = result;
  if (block->_event._semaphore != nullptr) signal_sevent_handle(&block->_event);
}
