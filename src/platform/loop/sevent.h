// Simple events: a semaphore that holds at most one pending signal, for back-pressure between two
// threads and for the download side's blocking calls (the handler signals, the caller waits).
#pragma once

#include <semaphore.h>

#include "platform/sd_types.h"

// The semaphore is unnamed and process-private; the record only points at it, so a copy of the
// record signals and waits on the same semaphore. pending is changed through std::atomic_ref.
typedef struct tagSEVENT_HANDLE {
  uint32 _id;          // creation counter's value when made
  sem_t *_semaphore;
  int32 _pending;      // signals posted and not yet consumed by a wait
} SEVENT_HANDLE;

// The event module: the lock that serialises creation, and the creation counter.
int32 init_event_module(void);
int32 uninit_event_module(void);

int32 init_simple_event(SEVENT_HANDLE *event);
// As init_simple_event on a semaphore the caller keeps (static storage), for an event that must
// outlive the memory pool: a pool torn down and made again would hand its memory to another
// block. Never uninitialised.
int32 init_simple_event_on(SEVENT_HANDLE *event, sem_t *storage);
int32 uninit_simple_event(SEVENT_HANDLE *event);
int32 wait_sevent_handle(SEVENT_HANDLE *event);
// As wait_sevent_handle, giving up with ETIMEDOUT after ms (0 only polls).
int32 timed_wait_sevent_handle(SEVENT_HANDLE *event, uint32 ms);
// Posts only when no signal is pending on this record.
int32 signal_sevent_handle(SEVENT_HANDLE *event);
