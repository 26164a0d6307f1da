// The calling pattern every posted ecm_* function follows: not started -1, then the critical
// error, then the blocking post; a lower layer's catch-all comes out as -1.
#pragma once

#include "platform/sd_errcode.h"
#include "taskman/runtime/em_asyn_frame.h"

// 1 between a successful ecm_init (or ecm_load_tasks) and ecm_uninit, else 0.
int32 em_is_started(void);

// -1 when not started, the critical error when one is set, else 0.
inline int32 em_call_check(void) {
  if (!em_is_started()) return -1;
  int32 critical = em_get_critical_error();
  return critical != SUCCESS ? sd_pass_err(critical) : SUCCESS;
}

// Block starts with an EM_CALL_BLOCK named head.
template <class Block>
int32 em_call(em_thread_msg_fn handler, Block *block) {
  SD_CHECK(em_call_check());
  return sd_pass_err(em_post_function(handler, &block->head));
}
