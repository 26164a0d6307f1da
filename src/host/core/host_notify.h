// The notification centre (synchronous posts to observers) and the main loop's notification
// queue (posting styles ASAP and when idle, coalescing on name and sender). Main thread only.
#pragma once

#include "host/core/host_loop.h"
#include "platform/sd_types.h"

typedef struct tagHOST_NOTE {
  const char *name;
  void *sender;
  void *user_info;
} HOST_NOTE;

// Called for each matching post; observer is the registered object.
typedef void (*HOST_OBSERVER_FN)(void *observer, const HOST_NOTE *note);

// name NULL observes every name, sender NULL every sender. Observers run in registration order;
// one added during a post hears the next post, one removed during a post hears no more.
int32 host_nc_add_observer(void *observer, HOST_OBSERVER_FN fn, const char *name, void *sender);
// Removes the observer's registrations matching name and sender (NULL matches any).
int32 host_nc_remove_observer(void *observer, const char *name, void *sender);
int32 host_nc_post(const char *name, void *sender, void *user_info);
int32 host_nc_observer_count(void);

// 0 queued; 1 dropped because a note of the same name and sender is pending.
int32 host_nq_enqueue(const char *name, void *sender, int32 style);
// Removes pending notes of that name and sender; gives how many went.
int32 host_nq_dequeue(const char *name, void *sender, int32 *removed);
int32 host_nq_pending(void);
