// In virtual time the task manager's 100 ms poll stands still with the clock; a finished small
// HTTP job is ended all the same, since its end wakes the poll's step. This waits for a job that
// finished to be ended, without moving the clock, so that a test pumping its loop sees the owner's
// answer as soon as it comes.
#pragma once

#include "support/loop_runner.h"
#include "taskman/ecm_http.h"

namespace lumeo_test {

inline void step_task_manager_poll() {
  if (mini_finished_job_count() == 0) return;
  eventually([] { return mini_finished_job_count() == 0; });
}

}  // namespace lumeo_test
