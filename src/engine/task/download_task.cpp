// The services a download task gives the rest of the engine: adding resources from hub answers or
// the caller, speeds and pipe counts, failure, and the dispatch calls the data manager makes.
#include "engine/task/download_task.h"

#include <string>

#include "engine/engine_links_internal.h"
#include "platform/loop/sd_time.h"
#include "platform/sd_errcode.h"

namespace {

// Two connect manager results that dt_add_task_res translates before its caller sees them.
enum : int32 { RESOURCE_EXISTS = 7172, CM_NO_ROOM = 0x0FFFFFFF };
enum : uint8 { FROM_OFFLINE_CLOUD = 7 };

P2SP_TASK *task_of(void *user_data) {
  RES_QUERY_PARA *para = static_cast<RES_QUERY_PARA *>(user_data);
  return para == nullptr ? nullptr : para->_task_ptr;
}

// Does no null check of its own: callers must have had a non-null task from task_of first, which
// also proves the record is there.
int32 file_index_of(void *user_data) { return static_cast<RES_QUERY_PARA *>(user_data)->_file_index; }

// GCID known and the data manager holds the server hub's: the copy lands in gcid.
BOOL shub_gcid(P2SP_TASK *task, uint8 gcid[20]) {
  // The tests run left to right, so the data manager is asked only for a P2SP task whose GCID is
  // known. On FALSE the caller must not use the buffer.
  return task->_task_type == P2SP_TASK_KIND && task->_is_gcid_ok && dm_get_shub_gcid(&task->_data_manager, gcid);
}

void reset_report_counters(P2SP_TASK *task) {
  uint32 *c = task->_info._report_counters;
  c[0] = 1;
  c[1] = 1;
  c[2] = 0;
  c[3] = 0;
}

}  // namespace

// From here on hub answers that name resources reach tasks through these two functions, with the
// task's RES_QUERY_PARA as user_data.
int32 init_download_task_module(void) {
  return g_engine_links.res_query_register_add_resource_handler(dt_add_server_resource, dt_add_peer_resource);
}

int32 uninit_download_task_module(void) { return SUCCESS; }

int32 dt_add_server_resource(void *user_data, const char *url, uint32 url_len, const char *ref_url, uint32 ref_len,
                             BOOL is_origin, uint8 res_type) {
  P2SP_TASK *task = task_of(user_data);
  if (task == nullptr) return INVALID_CREATE_TYPE;
  // A LAN task takes no resources from hubs; the answer is dropped without an error.
  if (task->_is_lan) return SUCCESS;
  CONNECT_MANAGER *cm = &task->_connect_manager;
  // For an ordinary resource the connect manager's result is dropped, so a duplicate or a full
  // list does not come back to the hub client as an error.
  if (!is_origin) {
    cm_add_server_resource(cm, file_index_of(user_data), url, url_len, ref_url, ref_len, res_type);
    return SUCCESS;
  }
  if (task->_task_type != P2SP_TASK_KIND) return INVALID_CREATE_TYPE;
  // The texts come with lengths (a header's Location is not ended by a nul).
  const std::string url_text(url, url_len);
  const std::string ref_text = ref_url != nullptr ? std::string(ref_url, ref_len) : std::string();
  // The data manager gets the URL before the resource is created, so a refused URL leaves no
  // origin resource behind. A missing referrer is passed on as null, not as an empty string.
  int32 ret = dm_set_origin_url_info(&task->_data_manager, url_text.c_str(), ref_url ? ref_text.c_str() : nullptr);
  if (ret != SUCCESS) return ret;
  RESOURCE *origin = nullptr;
  ret = cm_add_origin_server_resource(cm, file_index_of(user_data), url, url_len, ref_url, ref_len, &origin);
  if (ret != SUCCESS) return ret;
  // The resource just made by the connect manager is also named to the data manager as the origin.
  return dm_set_origin_resource(&task->_data_manager, origin);
}

int32 dt_add_peer_resource(void *user_data, const char *peer_id, const uint8 *gcid, uint64 file_size,
                           uint8 capability, uint32 ip, uint16 tcp_port, uint16 udp_port, uint8 level, uint8 from) {
  P2SP_TASK *task = task_of(user_data);
  if (task == nullptr) return -1;
  CONNECT_MANAGER *cm = &task->_connect_manager;
  const int32 index = file_index_of(user_data);
  // A GCID named by the answer is used together with the answer's file size. Without one, the
  // task's own server hub GCID and file size are used and the file_size argument is ignored; if
  // the task has no such GCID yet, the peer is refused with -1.
  if (gcid != nullptr) {
    return cm_add_active_peer_resource(cm, index, peer_id, gcid, file_size, capability, ip, tcp_port, udp_port, level,
                                       from);
  }
  uint8 own[20];
  if (!shub_gcid(task, own)) return -1;
  return cm_add_active_peer_resource(cm, index, peer_id, own, task->_info._file_size, capability, ip, tcp_port,
                                     udp_port, level, from);
}

// Kind 1 is a peer and kind 0 a server; any other kind is refused.
int32 dt_add_task_res(P2SP_TASK *task, const EC_RESOURCE_INFO *resource) {
  int32 ret = SUCCESS;
  CONNECT_MANAGER *cm = &task->_connect_manager;
  if (resource->_kind == 1) {
    uint8 gcid[20];
    // Until the server hub's GCID is held, a peer can't be matched to the file, so it is dropped
    // and the caller still gets SUCCESS.
    if (!shub_gcid(task, gcid)) return SUCCESS;
    const auto &p = resource->_peer;
    ret = cm_add_cdn_peer_resource(cm, resource->_file_index, p._peer_id, gcid, dm_get_file_size(&task->_data_manager),
                                   uint8(p._capability), p._ip, p._tcp_port, p._udp_port, uint8(p._level),
                                   FROM_OFFLINE_CLOUD);
  } else if (resource->_kind == 0) {
    const auto &s = resource->_server;
    ret = cm_add_quarn_server_resource(cm, resource->_file_index, s._url, s._url_len, s._ref_url, s._ref_url_len,
                                       s._cookie, s._cookie_len);
  } else {
    return INVALID_CREATE_TYPE;
  }
  // Adding a resource twice is harmless to the caller, so a duplicate reads as SUCCESS. A full
  // connect manager becomes a plain -1, and other codes pass through.
  if (ret == RESOURCE_EXISTS) return SUCCESS;
  if (ret == CM_NO_ROOM) return -1;
  return ret;
}

int32 dt_update_task_info(P2SP_TASK *task) {
  CONNECT_MANAGER *cm = &task->_connect_manager;
  P2SP_TASK_INFO *info = &task->_info;
  info->_speed = cm_get_current_task_speed(cm);
  info->_server_speed = cm_get_current_task_server_speed(cm);
  info->_peer_speed = cm_get_current_task_peer_speed(cm);
  // CDN pipes count as server pipes here: 2 working server pipes and 1 working CDN pipe show as 3.
  // The connecting figure has no CDN part.
  info->_working_server_pipes = cm_get_working_server_pipe_num(cm) + cm_get_working_cdn_pipe_num(cm);
  info->_connecting_server_pipes = cm_get_connecting_server_pipe_num(cm);
  info->_working_peer_pipes = cm_get_working_peer_pipe_num(cm);
  info->_connecting_peer_pipes = cm_get_connecting_peer_pipe_num(cm);
  // The time moves on only while the task runs, so after a stop it keeps the last running moment.
  // If the clock can't be read, the old value stays.
  if (task->_task_status == EC_TASK_RUNNING) {
    uint32 now = 0;
    if (sd_time(&now) == SUCCESS) info->_last_running_time = now;
  } else if (task->_task_status == EC_TASK_SUCCESS || task->_task_status == EC_TASK_FAILED) {
    // Repeated at each refresh of a finished task, so the counters stay at 1, 1, 0, 0.
    reset_report_counters(task);
  }
  return SUCCESS;
}

// Only records the failure: pipes, queries and timers are left for others to stop. A second call
// overwrites the first code. The SUCCESS result means the failure was noted, which lets query
// handlers return it directly.
int32 dt_failure_exit(P2SP_TASK *task, int32 errcode) {
  task->_task_status = EC_TASK_FAILED;
  task->_failed_code = errcode;
  return SUCCESS;
}

// A data manager made without a task (a pipe driven on its own) has no dispatcher to ask.
int32 dt_dispatch_at_pipe(P2SP_TASK *task, DATA_PIPE *pipe) {
  return task != nullptr ? ds_dispatch_at_pipe(&task->_dispatcher, pipe) : int32(SUCCESS);
}

int32 dt_start_dispatcher_immediate(P2SP_TASK *task) {
  // As with ds_dispatch_at_pipe above, a null task is accepted and means there is nothing to
  // start.
  return task != nullptr ? ds_start_dispatcher_immediate(&task->_dispatcher) : int32(SUCCESS);
}

BOOL dt_is_no_disk_task(P2SP_TASK *task) {
  // The kind is tested first, so tasks of another kind answer FALSE without their data manager
  // being asked.
  return task->_task_type == P2SP_TASK_KIND && dm_vod_is_no_disk_mode(&task->_data_manager);
}

BOOL dt_is_vod_check_data_task(P2SP_TASK *task) {
  return task->_task_type == P2SP_TASK_KIND && dm_vod_is_check_data_mode(&task->_data_manager);
}

// Points into the task record, so it is valid only as long as the task.
RES_QUERY_REPORT_PARA *dt_get_res_query_report_para(P2SP_TASK *task) { return &task->_res_query_report_para; }
