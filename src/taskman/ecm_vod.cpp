// The VOD calls of the task manager's interface: argument checks on the caller's thread, then a
// blocking call routed by id: pure VOD tasks (the no-disk flag 1, ids above
// ECM_DOWNLOAD_LIST_MAX_ID) to their handlers, the others to the download list's.
#include <cstring>

#include "taskman/ecm_interface.h"
#include "taskman/list/dt_task_list.h"
#include "taskman/list/dt_vod.h"
#include "taskman/runtime/em_call.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/list/vod_tasks.h"

namespace {

bool _is_pure_id(uint32 task_id) { return task_id > ECM_DOWNLOAD_LIST_MAX_ID; }

// The checks each call makes before the critical error: not started -1, then its arguments.
int32 _checked(bool arguments_ok) {
  // A task manager that is not started gives -1 even when the arguments are bad too. Callers work
  // out arguments_ok beforehand, so that expression may compare pointers but must not read through
  // them.
  if (!em_is_started()) return -1;
  return arguments_ok ? SUCCESS : INVALID_ARGUMENT;
}

// Both handlers get the same block type, so a caller fills it once without knowing which side will
// answer. The id is written here and need not be set before.
int32 _routed_call(em_thread_msg_fn pure, em_thread_msg_fn list, uint32 task_id, VOD_CALL_BLOCK *block) {
  block->task_id = task_id;
  return em_call(_is_pure_id(task_id) ? pure : list, block);
}

}  // namespace

int32 ecm_create_vod_task(ECM_CREATE_VOD_TASK_PARAM *param, ECM_TASK_ID *task_id) {
  SD_CHECK(_checked(param != nullptr && task_id != nullptr));
  *task_id = 0;
  VOD_CREATE_BLOCK block{};
  block.param = param;
  block.task_id = task_id;
  // No id exists yet to route by, so the flag decides. A value such as 2 goes to the download
  // list, just as 0 does.
  return em_call(param->_is_no_disk == 1 ? vod_create_task : dt_create_vod_task, &block);
}

int32 ecm_stop_vod_task(ECM_TASK_ID task_id) {
  SD_CHECK(_checked(task_id != 0));
  VOD_CALL_BLOCK block{};
  return _routed_call(vod_stop_task, dt_stop_vod_task, task_id, &block);
}

int32 ecm_vod_resume_task(ECM_TASK_ID task_id) {
  SD_CHECK(em_call_check());
  if (task_id == 0) return INVALID_ARGUMENT;
  DT_ID_BLOCK block{};
  block.task_id = task_id;
  block.signal = 1;
  return em_call(dt_vod_start_task, &block);
}

int32 ecm_vod_get_download_mode(ECM_TASK_ID task_id, uint32 *mode, uint32 *remaining) {
  SD_CHECK(em_call_check());
  // A pure VOD id counts as a bad argument here, since this question has a handler on the list's
  // side only.
  if (task_id == 0 || _is_pure_id(task_id) || mode == nullptr || remaining == nullptr) return INVALID_ARGUMENT;
  DT_VOD_MODE_BLOCK block{};
  block.task_id = task_id;
  block.mode = mode;
  block.remaining = remaining;
  return em_call(dt_vod_get_download_mode, &block);
}

int32 ecm_read_vod_file(ECM_TASK_ID task_id, uint64 position, uint64 length, char *buffer, uint32 time_limit) {
  SD_CHECK(_checked(task_id != 0 && length != 0 && buffer != nullptr));
  VOD_CALL_BLOCK block{};
  // The handlers get the addresses of this function's own copies. Whatever a handler changes there
  // is what the engine read below uses, and the caller's variables are not affected.
  block.position = &position;
  block.length = &length;
  block.buffer = buffer;
  block.timeout_ms = time_limit;
  int32 ret = _routed_call(vod_read_file, dt_vod_read_file, task_id, &block);
  // The first call either settles the read, well or badly, or sets read_in_engine and leaves the
  // engine's task id in the block for the read below.
  if (ret != SUCCESS || !block.read_in_engine) return ret;
  // The wait for data is this thread's alone: every other call goes on meanwhile.
  block.engine_result = iec_vod_read_file(block.engine_task, position, length, buffer, int32(time_limit));
  if (_is_pure_id(task_id)) return block.engine_result;
  // A list task needs a second turn on the task manager's thread. The same block carries the
  // engine's result there, failures included, and what dt_vod_read_done reports is what the caller
  // gets. A pure VOD task has no such step and returns the engine's result directly.
  return em_call(dt_vod_read_done, &block);
}

int32 ecm_vod_get_buffer_percent(ECM_TASK_ID task_id, int32 *percent) {
  SD_CHECK(_checked(task_id != 0 && percent != nullptr));
  VOD_CALL_BLOCK block{};
  // The out field has no type of its own: it points to an int32 here, to a uint64 for the download
  // position and to a uint32 for the bitrate. Each handler must write exactly the type its call
  // provides.
  block.out = percent;
  return _routed_call(vod_get_buffer_percent, dt_vod_get_buffer_percent, task_id, &block);
}

int32 ecm_vod_get_download_position(ECM_TASK_ID task_id, uint64 *position) {
  SD_CHECK(_checked(task_id != 0 && position != nullptr));
  VOD_CALL_BLOCK block{};
  block.out = position;
  return _routed_call(vod_get_download_position, dt_vod_get_download_position, task_id, &block);
}

int32 ecm_vod_get_bitrate(ECM_TASK_ID task_id, uint32 selector, uint32 *bitrate) {
  SD_CHECK(_checked(task_id != 0 && bitrate != nullptr));
  VOD_CALL_BLOCK block{};
  block.selector = selector;
  block.out = bitrate;
  return _routed_call(vod_get_bitrate, dt_vod_get_bitrate, task_id, &block);
}

int32 ecm_vod_report(ECM_TASK_ID task_id, const void *record) {
  // Only the id is checked. A null record goes on to the handler.
  SD_CHECK(_checked(task_id != 0));
  VOD_CALL_BLOCK block{};
  block.record = record;
  return _routed_call(vod_report, dt_vod_report, task_id, &block);
}

static int32 _value_call(em_thread_msg_fn handler, uint32 value) {
  SD_CHECK(em_call_check());
  // Zero is refused for both the buffer size and the buffer time, so neither can be switched off
  // this way.
  if (value == 0) return INVALID_ARGUMENT;
  DT_VOD_VALUE_BLOCK block{};
  block.value = value;
  return em_call(handler, &block);
}

int32 ecm_set_vod_buffer_size(uint32 kilobytes) { return _value_call(dt_set_vod_buffer_size, kilobytes); }

int32 ecm_set_vod_buffer_time(uint32 seconds) { return _value_call(dt_set_vod_buffer_time, seconds); }

int32 ecm_clear_vod_cache(void) {
  DT_VOD_VALUE_BLOCK block{};
  return em_call(dt_clear_vod_cache, &block);
}
