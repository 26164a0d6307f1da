// The VOD calls until the task manager runs VOD tasks: each answers "not initialised".
#include "taskman/ecm_interface.h"

namespace {
constexpr int32 NOT_INITIALISED = -1;
}  // namespace

int32 ecm_create_vod_task(ECM_CREATE_VOD_TASK_PARAM *, ECM_TASK_ID *task_id) {
  if (task_id) *task_id = 0;
  return NOT_INITIALISED;
}
int32 ecm_stop_vod_task(ECM_TASK_ID) { return NOT_INITIALISED; }
int32 ecm_vod_resume_task(ECM_TASK_ID) { return NOT_INITIALISED; }
int32 ecm_read_vod_file(ECM_TASK_ID, uint64, uint64, char *, uint32) { return NOT_INITIALISED; }
int32 ecm_vod_get_buffer_percent(ECM_TASK_ID, int32 *) { return NOT_INITIALISED; }
int32 ecm_vod_get_download_position(ECM_TASK_ID, uint64 *) { return NOT_INITIALISED; }
int32 ecm_vod_get_bitrate(ECM_TASK_ID, uint32, uint32 *) { return NOT_INITIALISED; }
int32 ecm_vod_report(ECM_TASK_ID, const void *) { return NOT_INITIALISED; }
int32 ecm_set_vod_buffer_size(uint32) { return NOT_INITIALISED; }
int32 ecm_set_vod_buffer_time(uint32) { return NOT_INITIALISED; }
int32 ecm_clear_vod_cache(void) { return NOT_INITIALISED; }
