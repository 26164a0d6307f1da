// The asynchronous message loop the download engine runs on: posted operations carried out by
// reactor threads, timers on the wheel, cancellation and work handed over from other threads. All
// calls but the start/stop/running ones and post_message_from_other_thread belong to the loop thread.
#pragma once

#include "platform/loop/msg_steps.h"
#include "platform/sd_types.h"

enum : int32 {
  // Hand-overs from other threads the loop has not taken yet; a poster waits for room beyond them.
  // A burst that fits is taken on one wake-up of the loop.
  THREAD_MSG_SLOTS = 1024,
  ASYN_FRAME_STACK = 256 * 1024,
};

typedef int32 (*asyn_frame_fn)(void *arg);
typedef void (*thread_msg_fn)(void *arg);

int32 start_asyn_frame(asyn_frame_fn init, void *init_arg, asyn_frame_fn uninit, void *uninit_arg);
int32 stop_asyn_frame(void);
int32 is_asyn_frame_running(void);
// 1 once the loop runs no handler any more: it is tearing down, has finished, or never started.
// A stop request alone is not enough: the loop still handles the messages of its last round.
int32 is_asyn_frame_done_handling(void);

int32 post_message(const MSG_INFO *info, MSG_CALLBACK callback, int16 count, int32 timeout_ms, uint32 *out_id);
int32 post_message_from_other_thread(thread_msg_fn fn, void *arg);
int32 start_timer(MSG_CALLBACK callback, int16 count, int32 timeout_ms, uint32 value, void *user_data, uint32 *out_id);
int32 cancel_timer(uint32 msgid);
int32 cancel_message_by_msgid(uint32 msgid);
int32 cancel_message_by_device_id(uint32 device_id, uint16 device_type);
int32 peek_operation_count_by_device_id(uint32 device_id, uint16 device_type, uint32 *out_count);

int32 alloc_and_copy_para(void **out_para, const MSG_INFO *info);
int32 dealloc_parameter(void *para, const MSG_INFO *info);

// The reactors plug in through one entry each. A missing entry makes its operations plain waits
// for their time-out. notices: the completion notices' read ends the loop waits on (up to 2).
typedef struct tagREACTOR_ENTRY {
  int32 (*_setup)(int32 *notices, int32 *notice_count);
  int32 (*_teardown)(void);
  int32 (*_register)(MSG *msg);
  int32 (*_unregister)(MSG *msg, uint8 new_state);
  int32 (*_pop_complete)(MSG **out);
  // Cancels every operation on a device; null where the kind has none.
  int32 (*_cancel_device)(uint32 device_id);
  int32 (*_peek_count)(uint32 device_id, uint32 *out_count);
  int32 _batch;  // completions taken per pass
} REACTOR_ENTRY;

enum : int32 { REACTOR_SOCKET = 0, REACTOR_FILE = 1, REACTOR_DNS = 2, REACTOR_KINDS = 3 };

// Set before the loop starts; null takes the entry out.
int32 asyn_frame_set_reactor(int32 kind, const REACTOR_ENTRY *entry);

// Loop thread. The loop waits itself, beside its notices, for a descriptor to have data to read,
// and calls ready(arg) in its pass once it found it so: a stream of datagrams then crosses no
// thread. ready reads what it can; a descriptor left readable brings the loop back at once. A busy
// loop that does not sleep still looks every few passes. Two descriptors at a time (the shared UDP
// socket's and the socket reactor's own poller); -1 when both places are taken.
int32 asyn_frame_watch_readable(int32 fd, void (*ready)(void *arg), void *arg);
// Stops (TRUE) or starts again (FALSE) the waiting, which leaves the descriptor's data alone.
int32 asyn_frame_pause_watch(int32 fd, BOOL paused);
// Before the descriptor closes.
int32 asyn_frame_unwatch(int32 fd);
// Test seam: the last message id given out (the next post gets the one after it).
void _asyn_frame_set_last_msgid(uint32 last);
// Test seam, loop thread only: timed-out operations whose reactor has not handed them back yet.
// A test in virtual time waits for 0 before it moves the clock on, so real reactor threads keep up.
uint32 asyn_frame_timeouts_in_flight(void);
// Test seam, loop thread only: the times the loop waited for its notices (its short naps within a
// burst of hand-overs among them), and of those the times a notice (not the wait's end) woke it.
void asyn_frame_wait_counts(uint64 *waits, uint64 *wakes);
// Test seam: the longest the loop sleeps with no notice (0 puts back the usual: until the next
// time-out, at most a second, or a tick under a virtual clock), taken at its next sleep. Made long,
// only a wake-up or a time-out ends a sleep, however slowly the test's threads run.
void asyn_frame_set_wait_ms(int32 ms);
