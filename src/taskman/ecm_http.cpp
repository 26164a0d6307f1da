// The small HTTP file download of the task manager's interface, in its least form until the
// task manager's small HTTP jobs come: it answers "not started".
#include "taskman/ecm_interface.h"

int32 ecm_http_get_file(ECM_HTTP_GET_FILE_PARAM *, uint32 *request_id) {
  if (request_id) *request_id = 0;
  return -1;
}

int32 ecm_http_cancel(uint32) { return -1; }
