// The file reactors: three shared file threads for opens, reads, writes and closes, and one more
// that only opens files with space to reserve, growing them 1 MB a step so a large reservation
// never holds up other file operations.
#pragma once

#include "platform/loop/asyn_frame.h"

enum : int32 {
  FS_SHARED_THREADS = 3,
  FS_THREADS = 4,                 // index 3 is the reserve-open thread
  FS_THREAD_STACK = 32 * 1024,
  FS_CLOSE_THREAD_STACK = 1024,   // below Linux's floor: the system default is taken instead
  FS_FREE_MARGIN_KB = 102400,
};

constexpr uint64 FS_RESERVE_SLACK = 2 * 1024 * 1024;  // an existing file may exceed the reservation by this

int32 init_fs_reactor(int32 *out_shared_notice, int32 *out_reserve_notice);
// The loop's table entry form of init_fs_reactor.
int32 init_fs_reactor_entry(int32 *notices, int32 *notice_count);
int32 uninit_fs_reactor(void);
int32 register_fs_event(MSG *msg);
int32 unregister_fs(MSG *msg, uint8 new_state);
int32 get_complete_fs_msg(MSG **out);
// An open with space to reserve, served by the reserve-open thread.
BOOL is_a_pending_op(const MSG *msg);
// The error that ended a file thread, 0 while they run.
int32 fs_reactor_error(void);

// Entries 8-11 of the operation handler table (io_flag as the socket handlers use it).
int32 op_open_handler(MSG_INFO *info, int32 *io_flag);
int32 op_read_handler(MSG_INFO *info, int32 *io_flag);
int32 op_write_handler(MSG_INFO *info, int32 *io_flag);
int32 op_close_handler(MSG_INFO *info, int32 *io_flag);
