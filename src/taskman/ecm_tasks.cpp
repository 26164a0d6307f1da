// The download-list calls of the task manager's interface: argument checks on the caller's
// thread, then a blocking call into the list's handlers. Ids above the list's range belong to pure
// VOD tasks, which the list does not hold: their information comes from the VOD tasks' handlers.
#include <cstring>

#include "taskman/list/dt_task_list.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_call.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_utility.h"
#include "taskman/list/vod_tasks.h"

namespace {

// The boundary itself belongs to the list: 0xA0000000 is a list id and 0xA0000001 a pure VOD one.
bool _is_list_id(uint32 task_id) { return task_id <= ECM_DOWNLOAD_LIST_MAX_ID; }

int32 _info_call(em_thread_msg_fn handler, uint32 task_id, ECM_TASK_INFO *info) {
  SD_CHECK(em_call_check());
  if (info == nullptr) return INVALID_ARGUMENT;
  // Cleared before the call, so a failed lookup does not leave the caller with an earlier task's
  // data.
  memset(info, 0, sizeof *info);
  // The VOD handler replaces whichever list handler was passed, so both information calls give a
  // pure VOD task the same answer. It must therefore accept the same DT_INFO_BLOCK.
  if (!_is_list_id(task_id)) handler = vod_get_task_info;
  DT_INFO_BLOCK block{};
  block.task_id = task_id;
  block.info = info;
  block.signal = 1;
  return em_call(handler, &block);
}

int32 _id_call(em_thread_msg_fn handler, uint32 task_id, BOOL flag) {
  SD_CHECK(em_call_check());
  if (task_id == 0) return INVALID_ARGUMENT;
  // An id above the range is answered here without waking the task manager's thread, while 0 is a
  // bad argument rather than an unknown task.
  if (!_is_list_id(task_id)) return DT_TASK_NOT_FOUND;
  DT_ID_BLOCK block{};
  block.task_id = task_id;
  block.flag = flag;
  block.signal = 1;
  return em_call(handler, &block);
}

}  // namespace

int32 ecm_create_task(ECM_CREATE_TASK_PARAM *param, ECM_TASK_ID *task_id) {
  if (!em_is_started()) return -1;
  if (param == nullptr || task_id == nullptr) return INVALID_ARGUMENT;
  DT_CREATE_BLOCK block{};
  // The block holds the caller's own pointers, and the new id is delivered through task_id. Both
  // must stay valid until em_call returns.
  block.param = param;
  block.task_id = task_id;
  block.signal = 1;
  return em_call(dt_create_task, &block);
}

int32 ecm_resume_task(ECM_TASK_ID task_id) { return _id_call(dt_start_task, task_id, FALSE); }

int32 ecm_pause_task(ECM_TASK_ID task_id) { return _id_call(dt_stop_task, task_id, FALSE); }

int32 ecm_destroy_task(ECM_TASK_ID task_id, BOOL delete_files) {
  return _id_call(dt_destroy_task, task_id, delete_files);
}

int32 ecm_get_task_info(ECM_TASK_ID task_id, ECM_TASK_INFO *info) {
  return _info_call(dt_get_task_info, task_id, info);
}

int32 ecm_get_task_download_info(ECM_TASK_ID task_id, ECM_TASK_INFO *info) {
  return _info_call(dt_get_task_download_info, task_id, info);
}

int32 ecm_get_task_running_status(ECM_TASK_ID task_id, ECM_RUNNING_STATUS *status) {
  SD_CHECK(em_call_check());
  if (status == nullptr) return INVALID_ARGUMENT;
  memset(status, 0, sizeof *status);
  // Unlike the other calls here, both branches are plain calls on the caller's thread, with no
  // block and no em_call. The two functions must not assume they run on the task manager's thread.
  if (!_is_list_id(task_id)) return vod_get_task_running_status(task_id, status);
  return dt_get_task_running_status(task_id, status);
}

char *ecm_get_task_url(ECM_TASK_ID task_id) {
  // The returned text lives in this thread's own buffer, so the caller must not free it and should
  // copy it before asking for another URL on the same thread. Calls on other threads do not
  // disturb it.
  thread_local char t_url[EM_URL_MAX];
  if (em_call_check() != SUCCESS || task_id == 0 || !_is_list_id(task_id)) return nullptr;
  memset(t_url, 0, sizeof t_url);
  DT_URL_BLOCK block{};
  block.task_id = task_id;
  block.buffer = t_url;
  block.signal = 1;
  return em_call(dt_get_task_url, &block) == SUCCESS ? t_url : nullptr;
}

int32 ecm_get_task_user_data(ECM_TASK_ID task_id, void *buffer, uint32 *length) {
  SD_CHECK(em_call_check());
  if (task_id == 0 || length == nullptr) return INVALID_ARGUMENT;
  // On entry *length is the buffer's size in bytes, and that many are cleared, so it must be set
  // even for a call that fails. The clearing comes before the range check: a pure VOD id returns
  // DT_TASK_NOT_FOUND with an emptied buffer. A null buffer is let through to the handler.
  if (buffer != nullptr) memset(buffer, 0, *length);
  if (!_is_list_id(task_id)) return DT_TASK_NOT_FOUND;
  DT_USER_DATA_BLOCK block{};
  block.task_id = task_id;
  block.buffer = static_cast<uint8 *>(buffer);
  block.length = length;
  return em_call(dt_get_task_user_data, &block);
}

int32 ecm_get_all_task_ids(ECM_TASK_ID *ids, uint32 *count) {
  SD_CHECK(em_call_check());
  if (count == nullptr) return INVALID_ARGUMENT;
  // On entry *count is the number of ids the array can hold, so 10 clears 40 bytes. A null array
  // is allowed and goes to the handler as it is.
  if (ids != nullptr) memset(ids, 0, sizeof(ECM_TASK_ID) * *count);
  DT_IDS_BLOCK block{};
  block.ids = ids;
  block.count = count;
  return em_call(dt_get_all_task_ids, &block);
}

int32 ecm_get_task_id_by_eigenvalue(ECM_EIGENVALUE *query, ECM_TASK_ID *task_id) {
  SD_CHECK(em_call_check());
  if (query == nullptr || task_id == nullptr) return INVALID_ARGUMENT;
  DT_EIGENVALUE_BLOCK block{};
  block.query = query;
  block.task_id = task_id;
  return em_call(dt_get_task_id_by_eigenvalue, &block);
}
