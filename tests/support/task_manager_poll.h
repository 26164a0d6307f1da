// In virtual time the task manager's small HTTP jobs end only at its 100 ms poll, which stands
// still with the clock. This moves the clock on by one poll period when a finished job waits for
// it, and only then, and waits for that poll. The step runs on the task manager's thread: a poll
// timer started by an earlier handler there is armed by then, so the step always reaches it.
#pragma once

#include <cstdint>

#include "platform/loop/sd_time.h"
#include "platform/sd_errcode.h"
#include "support/loop_runner.h"
#include "taskman/ecm_http.h"
#include "taskman/em_asyn_frame.h"

namespace lumeo_test {

inline void step_task_manager_poll() {
  constexpr uint32_t kPollMs = 100;
  if (mini_finished_job_count() == 0) return;
  const uint32_t ticks = mini_poll_ticks();
  EM_CALL_BLOCK step{};
  em_post_function(
      [](void *block) {
        sd_clock_advance(kPollMs);
        em_call_done(static_cast<EM_CALL_BLOCK *>(block), SUCCESS);
        return int32(SUCCESS);
      },
      &step);
  // The poll may have run before the tick count was read, ending the last job and the timer.
  eventually([ticks] { return mini_poll_ticks() != ticks || mini_finished_job_count() == 0; });
}

}  // namespace lumeo_test
