// Listener lists of the hub and the account state.
#include "app/base/app_listeners.h"

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

namespace {

// Keeps heap-allocated listener items in a list that can be changed while it is walked. Outside a
// walk a removal unlinks and frees the item at once; during one it only nulls the callback and
// sets the mark, and the end of the outermost walk sweeps such items out. Each walk begin
// therefore needs its matching end.
void _erase(APP_LISTENERS *listeners, LIST_NODE *node) {
  void *item = LIST_VALUE(node);
  list_erase(&listeners->list, node);
  sd_free(item);
}

}  // namespace

int32 app_listeners_init(APP_LISTENERS *listeners) {
  listeners->walking = 0;
  listeners->marked = 0;
  return list_init(&listeners->list);
}

int32 app_listeners_clear(APP_LISTENERS *listeners) {
  while (list_size(&listeners->list) > 0) _erase(listeners, LIST_BEGIN(listeners->list));
  listeners->marked = 0;
  return SUCCESS;
}

int32 app_listeners_add(APP_LISTENERS *listeners, APP_LISTENER_FN fn, void *data) {
  void *item = nullptr;
  SD_CHECK(sd_calloc(sizeof(APP_LISTENER), &item));
  auto *listener = static_cast<APP_LISTENER *>(item);
  listener->fn = fn;
  listener->data = data;
  const int32 ret = list_push(&listeners->list, listener);
  // The list did not take the item, so nothing else would free it.
  if (ret != SUCCESS) sd_free(listener);
  return ret;
}

BOOL app_listeners_has(const APP_LISTENERS *listeners, APP_LISTENER_FN fn) {
  for (const LIST_NODE *node = LIST_BEGIN(listeners->list); node != LIST_END(listeners->list);
       node = LIST_NEXT(node)) {
    if (static_cast<const APP_LISTENER *>(LIST_VALUE(node))->fn == fn) return TRUE;
  }
  return FALSE;
}

int32 app_listeners_remove(APP_LISTENERS *listeners, APP_LISTENER_FN fn, BOOL all) {
  for (LIST_NODE *node = LIST_BEGIN(listeners->list); node != LIST_END(listeners->list);) {
    // The successor is fetched first because _erase may free this node.
    LIST_NODE *next = LIST_NEXT(node);
    auto *listener = static_cast<APP_LISTENER *>(LIST_VALUE(node));
    if (listener->fn == fn) {
      if (listeners->walking > 0) {
        // The walk may be standing on this node, so it stays linked and the null makes the walk
        // skip it.
        listener->fn = nullptr;
        listeners->marked = 1;
      } else {
        _erase(listeners, node);
      }
      if (!all) break;
    }
    node = next;
  }
  return SUCCESS;
}

int32 app_listeners_walk_begin(APP_LISTENERS *listeners) {
  listeners->walking++;
  return SUCCESS;
}

int32 app_listeners_walk_end(APP_LISTENERS *listeners) {
  // Walks can nest: with two running, the first end leaves the count at 1 and sweeps nothing.
  if (--listeners->walking > 0 || !listeners->marked) return SUCCESS;
  listeners->marked = 0;
  for (LIST_NODE *node = LIST_BEGIN(listeners->list); node != LIST_END(listeners->list);) {
    LIST_NODE *next = LIST_NEXT(node);
    if (static_cast<APP_LISTENER *>(LIST_VALUE(node))->fn == nullptr) _erase(listeners, node);
    node = next;
  }
  return SUCCESS;
}
