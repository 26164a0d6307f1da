// The queue of posted events that the main-thread pump takes one at a time: a general, a paint
// and a timer lane, taken in that order of priority, plus a sticky quit request.
#pragma once

#include <atomic>

#include "platform/mem/sd_list.h"
#include "ui/event/eui_event.h"

enum : int32 {
  EVENT_QUEUE_QUIT = 1,
  EVENT_QUEUE_PAINT = 2,
  EVENT_QUEUE_TIMER = 4,
  EVENT_QUEUE_GENERAL = 8,
};

typedef struct tagEVENT_QUEUE {
  LIST general;
  LIST timer;
  LIST paint;
  int32 state;
  EUI_MUTEX *general_mutex;
  EUI_MUTEX *timer_mutex;
  EUI_MUTEX *paint_mutex;
  EUI_MUTEX *state_mutex;
  SYNC_OBJECT *sync_object;  // manual reset: signalled while any state bit is set
  // Teardown closes the queue to pushes and waits for pushes in flight before it frees the locks.
  std::atomic<int32> closed;
  std::atomic<int32> pushers;
} EVENT_QUEUE;

EVENT_QUEUE *create_event_queue(void);
int32 destroy_event_queue(EVENT_QUEUE *queue);
int32 init_event_queue(EVENT_QUEUE *queue);
int32 uninit_event_queue(EVENT_QUEUE *queue);
// 0 queued (a quit or a duplicate timer event counts as queued); 1 when merged into a queued
// paint event or refused (no memory, closed queue). An event not queued is destroyed, except a
// manual-destroy one: its waiting sender is woken and frees it.
int32 push_event(EVENT_QUEUE *queue, EVENT *event);
// 1 when an event was taken (the caller owns it), else 0 with *event NULL.
int32 try_pop_event(EVENT_QUEUE *queue, EVENT **event);
int32 set_queue_state(EVENT_QUEUE *queue, int32 bits);
int32 unset_queue_state(EVENT_QUEUE *queue, int32 bits);
int32 clean_event_list(LIST *lane);
