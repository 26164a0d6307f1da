// The usage report, in a file of its own: test programs that record reports in its place link
// without the rest of the interface.
#include "platform/sd_errcode.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_call.h"
#include "taskman/runtime/em_ec_adapter.h"

namespace {

struct ReportBlock {
  EM_CALL_BLOCK head;
  int32 subtype;
  int32 action;
  const void *data;
  int32 length;
};

int32 _report(void *arg) {
  ReportBlock *block = static_cast<ReportBlock *>(arg);
  int32 ret = iec_reporter_mobile_user_action_to_file(block->subtype, block->action, block->data, block->length);
  em_call_done(&block->head, ret);
  return SUCCESS;
}

}  // namespace

int32 ecm_reporter_mobile_user_action_to_file(int32 subtype, int32 action, const void *data, int32 length) {
  if (!em_is_started()) return -1;
  if (data == nullptr && length != 0) return INVALID_ARGUMENT;
  ReportBlock block{};
  block.subtype = subtype;
  block.action = action;
  block.data = data;
  block.length = length;
  return em_call(_report, &block);
}
