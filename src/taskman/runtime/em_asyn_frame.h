// The task manager's own message loop: same-thread messages and timers on a wheel of its own,
// sixteen nodes for work handed over by other threads, and the blocking call by which any other
// thread runs a handler here and waits for its result.
#pragma once

#include "platform/loop/asyn_frame.h"
#include "platform/loop/sevent.h"
#include "platform/sd_types.h"

enum : int32 {
  EM_THREAD_MSG_SLOTS = 16,
  EM_ASYN_FRAME_STACK = 0x40000,
};

typedef int32 (*em_init_fn)(void *arg);
typedef void (*em_uninit_fn)(void *arg);
// Handlers reached through the cross-thread queue; what they return is not looked at.
typedef int32 (*em_thread_msg_fn)(void *block);

// Every blocking call's record starts with this header; the call family's arguments follow.
typedef struct tagEM_CALL_BLOCK {
  SEVENT_HANDLE _event;  // the call event, copied in by em_post_function
  int32 _result;         // written by the handler through em_call_done
} EM_CALL_BLOCK;

int32 em_start_asyn_frame(em_init_fn init, void *init_arg, em_uninit_fn uninit, void *uninit_arg);
int32 em_stop_asyn_frame(void);
// 1 while the loop takes work (state starting or running).
int32 em_is_asyn_frame_alive(void);

// Loop thread only.
int32 em_post_message(const MSG_INFO *info, MSG_CALLBACK handler, int16 count, uint32 timeout_ms,
                      uint32 *out_id);
int32 em_start_timer(MSG_CALLBACK handler, int16 count, uint32 timeout_ms, uint32 parameter,
                     void *user_data, uint32 *out_id);
int32 em_cancel_message_by_msgid(uint32 msgid);
int32 em_cancel_timer(uint32 msgid);
uint32 em_get_current_timestamp(void);

// Any thread. On the loop thread a post that would have to wait for a free node answers 1124.
int32 em_post_message_from_other_thread(em_thread_msg_fn handler, void *arg);
// Runs handler(block) on the loop thread and waits for em_call_done. 102403 when called from the
// loop thread or while the caller's own call is in flight; the critical error (-1 when none) when
// the loop is not running or dies before the handler answers.
int32 em_post_function(em_thread_msg_fn handler, EM_CALL_BLOCK *block);
// Posts without waiting; the handler must not call em_call_done.
int32 em_post_function_unlock(em_thread_msg_fn handler, void *block);
// A blocking call's handler stores its result and wakes the caller.
void em_call_done(EM_CALL_BLOCK *block, int32 result);

// A poll step that another thread may ask to run at once on the loop thread, beside the timer
// that runs it on its period: a job's answer is taken when it comes, not at the next tick.
typedef struct tagEM_WAKER {
  void (*_step)(void);
  // Both under the loop's hand-over lock.
  BOOL _pending;
  struct tagEM_WAKER *_next;
} EM_WAKER;

// Any thread; never waits for the loop. Asks once: wakes that come before the step runs are one.
// The critical error (-1 when none) while the loop takes no work.
int32 em_wake(EM_WAKER *waker);

int32 em_set_critical_error(int32 code);
int32 em_get_critical_error(void);

// Test seams: the last message id given out, and a failure the loop's next intake of new
// messages meets.
void _em_set_last_msgid(uint32 last);
void _em_fail_next_pass(int32 code);
// Test seam: the longest the loop sleeps with nothing due (0 puts back the usual), taken at its
// next sleep.
void _em_set_longest_wait_ms(int32 ms);
