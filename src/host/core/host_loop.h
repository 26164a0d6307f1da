// The main thread's run loop of the host. One pass: due timers, backend input, cross-thread
// items, ASAP notifications, the display pass, idle notifications when the loop is about to
// wait, then the wait (epoll over one eventfd, fd sources and the next timer deadline).
// Time comes from the platform clock seam; in virtual time the loop never sleeps.
#pragma once

#include "platform/sd_types.h"

typedef struct tagHOST_TIMER HOST_TIMER;
typedef void (*HOST_TIMER_ACTION)(HOST_TIMER *timer, void *target, void *user);
typedef void (*HOST_CLOSURE)(void *arg);
typedef void (*HOST_FD_CALLBACK)(int32 fd, uint32 events, void *arg);
typedef void (*HOST_PASS_HOOK)(void *arg);

// The two points of a pass at which queued notifications are posted (the notification queue's
// posting styles).
enum : int32 {
  HOST_POST_WHEN_IDLE = 1,
  HOST_POST_ASAP = 2,
};

// The calling thread becomes the loop's (main) thread. A second init answers ALREADY_INIT.
int32 host_loop_init(void);
// Drops timers, fd sources, pending items and notifications; cross-thread items are not run.
int32 host_loop_uninit(void);
BOOL host_loop_is_up(void);
BOOL host_is_main_thread(void);

// One pass; with may_block the wait sleeps until a deadline, an fd or a wake (never in virtual
// time). *would_block (may be NULL) is 1 when nothing was ready at the wait.
int32 host_run_pass(BOOL may_block, int32 *would_block);
// Passes until one would block; gives the number of passes (bounded).
int32 host_run_until_idle(int32 *passes);
// Virtual time only: moves the clock ms forward, running every timer at its own deadline.
int32 host_advance(uint32 ms);
// Runs passes until host_loop_stop.
int32 host_loop_run(void);
int32 host_loop_stop(void);

// Any thread: makes the next wait return at once.
int32 host_loop_wakeup(void);
// Any thread: fn(arg) runs once on the main thread at the next pass's cross-thread step.
int32 host_post_closure(HOST_CLOSURE fn, void *arg);

// Repeating timers (main thread). The first tick comes one period after the start; a period not
// above 0 becomes 0.1 ms. After a stall a timer ticks once and moves to its next boundary.
int32 host_timer_create(double period_s, void *target, HOST_TIMER_ACTION action, void *user, HOST_TIMER **out);
// Stops the timer; its record stays valid until a tick in progress returns.
int32 host_timer_invalidate(HOST_TIMER *timer);
int32 host_timer_invalidate_target(void *target);
BOOL host_timer_is_valid(const HOST_TIMER *timer);
double host_timer_period(const HOST_TIMER *timer);
int32 host_timer_count(void);

// Level-triggered fd sources on the main loop (EPOLLIN and friends).
int32 host_loop_add_fd(int32 fd, uint32 events, HOST_FD_CALLBACK callback, void *arg);
// A source also looked at just before the display step. When its callback stops the loop the pass
// ends there: no frame is composed for a run that is ending (a signal's pipe).
int32 host_loop_add_urgent_fd(int32 fd, uint32 events, HOST_FD_CALLBACK callback, void *arg);
int32 host_loop_remove_fd(int32 fd);

// Backend hooks of a pass: input after the timers, display after the ASAP notifications (none once
// the loop is stopped).
int32 host_loop_set_input_hook(HOST_PASS_HOOK hook, void *arg);
int32 host_loop_set_display_hook(HOST_PASS_HOOK hook, void *arg);
