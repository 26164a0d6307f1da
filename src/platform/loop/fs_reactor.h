// The file reactors: three shared file threads for opens, reads, writes and closes, and one more
// that only opens files with space to reserve, growing them 1 MB a step so a large reservation
// never holds up other file operations.
#pragma once

#include "platform/loop/msg_steps.h"

enum : int32 {
  FS_SHARED_THREADS = 3,
  FS_THREADS = 4,                 // index 3 is the reserve-open thread
  FS_THREAD_STACK = 32 * 1024,
};

int32 init_fs_reactor(int32 *out_shared_notice, int32 *out_reserve_notice);
// The loop's table entry form of init_fs_reactor.
int32 init_fs_reactor_entry(int32 *notices, int32 *notice_count);
int32 uninit_fs_reactor(void);
int32 register_fs_event(MSG *msg);
int32 unregister_fs(MSG *msg, uint8 new_state);
int32 get_complete_fs_msg(MSG **out);
// An open with space to reserve, served by the reserve-open thread.
BOOL is_a_pending_op(const MSG *msg);
// Loop thread: whether shared operations were handed over since the last call; whether a
// completion waits; whether the shared threads have handed back all they were given.
BOOL fs_reactor_take_handed(void);
BOOL fs_completion_waits(void);
BOOL fs_reactor_all_answered(void);
// A shared thread is not asleep in its wait for work.
BOOL fs_reactor_awake(void);
// Before the loop sleeps: re-arms the shared threads' completion wake-up, which completions pushed
// while the loop was awake did not write; 1 when completions came meanwhile and must be taken first.
BOOL fs_completions_rearm(void);
// The error that ended a file thread, 0 while they run.
int32 fs_reactor_error(void);

