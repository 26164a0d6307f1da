// Bringing the platform layer up once per process and down again, and the stop protocol every
// long-running platform thread follows with its owner.
#pragma once

#include <atomic>

#include "platform/sd_types.h"

int32 ec_os_init(const char *log_config_path);
int32 ec_os_uninit(void);
BOOL ec_os_is_initialized(void);

// There is no log in this system: both calls do nothing.
int32 sd_log_init(const char *path);
int32 sd_log_uninit(void);

// Shared by a platform thread and its owner; each side only moves it forward.
typedef std::atomic<int32> THREAD_STATE;

enum : int32 {
  THREAD_STATE_STARTING = 0,
  THREAD_STATE_RUNNING = 1,
  THREAD_STATE_STOP_REQUESTED = 2,
  THREAD_STATE_STOPPING = 3,
  THREAD_STATE_FINISHED = 4,
};

enum : uint32 { WAIT_THREAD_ROUNDS = 500, WAIT_THREAD_ROUND_MS = 20, WAIT_THREAD_START_MS = 20 };

// The thread's first act: from 0 to 1 (unless its owner already moved it on).
int32 running_thread(THREAD_STATE *state);
// The thread's last act.
int32 finished_thread(THREAD_STATE *state);
// The owner's wait for a thread it made to leave state 0: running, or ended by a failed start.
int32 wait_thread_started(THREAD_STATE *state);
// The owner's bounded wait for state 4, poking notice (a write end, or 0) while the state is 2.
// 0 also when the thread never finishes.
int32 wait_thread(THREAD_STATE *state, int32 notice);

// Test seam: the event module's set-up step of ec_os_init (null: the real one).
typedef int32 (*ec_os_step_fn)(void);
void ec_os_set_event_module_init(ec_os_step_fn init_fn);
