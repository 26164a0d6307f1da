#include "taskman/dt_vod.h"

#include "taskman/dt_internal.h"
#include "taskman/em_ec_adapter.h"
#include "taskman/em_engine.h"
#include "taskman/em_errcode.h"
#include "taskman/em_settings.h"

namespace {

int32 _answer(void *arg, int32 ret) {
  em_call_done(&static_cast<DT_VOD_VALUE_BLOCK *>(arg)->head, ret);
  return ret;
}

}  // namespace

int32 dt_set_vod_buffer_time(void *arg) {
  const uint32 seconds = static_cast<DT_VOD_VALUE_BLOCK *>(arg)->value;
  int32 ret = em_settings_set_int_item("system.vod_buffer_time", int32(seconds));
  if (ret == SUCCESS && em_is_ec_running()) iec_vod_set_buffer_time(int32(seconds));
  return _answer(arg, ret);
}

int32 dt_set_vod_buffer_size(void *arg) {
  const uint32 kib = static_cast<DT_VOD_VALUE_BLOCK *>(arg)->value;
  int32 ret = em_settings_set_int_item("system.vod_buffer_size", int32(kib));
  if (ret == SUCCESS && em_is_ec_running()) iec_vod_set_vod_buffer_size(int32(kib * 1024));
  return _answer(arg, ret);
}

int32 dt_clear_vod_cache(void *arg) {
  if (dt_is_task_locked()) return _answer(arg, EM_CALL_IN_FLIGHT);
  dt_clear_vod_cache_impl(TRUE);
  return _answer(arg, SUCCESS);
}
