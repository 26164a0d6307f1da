// The two queues between the message loop and a reactor thread: the loop registers operations
// through one, the reactor hands completions back through the other. Shared by the socket, file
// and name-resolution reactors. The loop empties the completion queue after every wake-up, so
// its wake-ups coalesce.
#pragma once

#include "platform/loop/msg_steps.h"
#include "platform/select/notice.h"
#include "platform/mem/sd_list.h"
#include "platform/loop/sd_thread.h"
#include "platform/loop/sevent.h"

enum : int32 { DEVICE_REACTOR_QUEUE_RESERVE = 16 };

// A register-queue slot whose message was taken back before the reactor thread reached it.
#define REACTOR_SLOT_SKIPPED (reinterpret_cast<void *>(static_cast<intptr_t>(-1)))

typedef struct tagDEVICE_REACTOR {
  NOTICE_QUEUE _register_queue;
  NOTICE_QUEUE _complete_queue;
  SEVENT_HANDLE _complete_event;  // back-pressure: signalled after each pop of a completion
  LIST _cancelled;
  TASK_LOCK _lock;
} DEVICE_REACTOR;

int32 device_reactor_init(DEVICE_REACTOR *reactor);
// For a reactor thread that takes every registration after each wake-up (notice_queue_take):
// its register queue coalesces wake-ups too.
int32 device_reactor_init_drained(DEVICE_REACTOR *reactor);
int32 device_reactor_uninit(DEVICE_REACTOR *reactor);

// Loop side.
int32 register_event(DEVICE_REACTOR *reactor, MSG *msg, void ***out_slot);
int32 unregister_event(DEVICE_REACTOR *reactor, MSG *msg, uint8 new_state);
int32 unregister_event_immediately(DEVICE_REACTOR *reactor, MSG *msg, uint8 new_state, void **slot);
int32 pop_complete_event(DEVICE_REACTOR *reactor, MSG **out);
// The same, leaving the completion wake-up unarmed when the queue is empty: for a loop that
// re-arms it itself just before it sleeps, so completions pushed while it is awake write none.
int32 pop_complete_event_unarmed(DEVICE_REACTOR *reactor, MSG **out);

// The loop thread is awake: from its wake-up until just before it sleeps again. Set by the loop;
// read by reactor threads that would spin for its next registration. arg is not used.
void device_reactor_set_loop_awake(BOOL awake);
BOOL device_reactor_loop_awake(void *arg);
// Reactor-thread side.
int32 notice_complete_event(DEVICE_REACTOR *reactor, int32 result, MSG *msg);
int32 pop_register_event(DEVICE_REACTOR *reactor, MSG **out);
int32 pop_register_event_with_lock(DEVICE_REACTOR *reactor, MSG **out);
