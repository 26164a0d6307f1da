// A list of {callback, data} listeners called in registration order. A listener may unregister
// itself or another while the list is walked: removed items are only marked then and freed once
// no walk runs. Listeners added during a walk are heard from the next one. Main thread only.
#pragma once

#include "platform/mem/sd_list.h"
#include "platform/sd_types.h"

typedef void (*APP_LISTENER_FN)(void);

typedef struct tagAPP_LISTENER {
  APP_LISTENER_FN fn;  // NULL once removed during a walk
  void *data;
} APP_LISTENER;

typedef struct tagAPP_LISTENERS {
  LIST list;
  int32 walking;
  int32 marked;
} APP_LISTENERS;

int32 app_listeners_init(APP_LISTENERS *listeners);
// Frees every listener.
int32 app_listeners_clear(APP_LISTENERS *listeners);
// The allocator's code on failure.
int32 app_listeners_add(APP_LISTENERS *listeners, APP_LISTENER_FN fn, void *data);
BOOL app_listeners_has(const APP_LISTENERS *listeners, APP_LISTENER_FN fn);
// Removes the first listener with that callback, or every one when `all`.
int32 app_listeners_remove(APP_LISTENERS *listeners, APP_LISTENER_FN fn, BOOL all);

int32 app_listeners_walk_begin(APP_LISTENERS *listeners);
int32 app_listeners_walk_end(APP_LISTENERS *listeners);

// Calls call(fn, data) for each listener registered when the walk starts and not removed since.
template <class Call>
void app_listeners_walk(APP_LISTENERS *listeners, Call call) {
  uint32 left = list_size(&listeners->list);
  app_listeners_walk_begin(listeners);
  for (LIST_NODE *node = LIST_BEGIN(listeners->list); node != LIST_END(listeners->list) && left > 0;
       node = LIST_NEXT(node), --left) {
    const APP_LISTENER *listener = static_cast<const APP_LISTENER *>(LIST_VALUE(node));
    if (listener->fn != nullptr) call(listener->fn, listener->data);
  }
  app_listeners_walk_end(listeners);
}
