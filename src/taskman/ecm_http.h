// The small HTTP jobs' module: start-up entries and the clear run on every network change and at
// the task manager's stop. Task manager's thread.
#pragma once

#include "platform/sd_types.h"

int32 init_mini_task_module(void);
int32 uninit_mini_task_module(void);
// Ends every job; owners of unfinished ones hear -1.
int32 mini_clear(void);
// Jobs in the map, and whether the poll timer runs (tests).
uint32 mini_job_count(void);
BOOL mini_is_polling(void);
// Jobs that finished and wait for the next poll, and the polls run so far (tests in virtual time).
uint32 mini_finished_job_count(void);
uint32 mini_poll_ticks(void);
