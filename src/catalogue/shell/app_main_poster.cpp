// A page's poster queue: holds one item per row and keeps a few poster downloads running, starting
// from the first visible row and working outwards.
#include "catalogue/shell/app_main_poster.h"

#include <cstring>

#include "catalogue/data/movie_data.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

// Runs a page's poster downloads through a list of fixed capacity. Adding an item only queues it;
// app_main_poster_start_download sends requests until max_parallel are in flight, and _answer
// calls it again after an answer delivered to a live owner, which keeps the list moving. A request
// carries its own heap context, which the queue also points to while the request runs. Destroying
// the queue clears the link back, so a late answer finds no queue and just frees its context.
typedef struct tagAPP_MAIN_POSTER_CONTEXT {
  uint32 owner_id;
  APP_MAIN_POSTER *queue;  // NULL once the queue is destroyed
  uint32 item;
} APP_MAIN_POSTER_CONTEXT;

namespace {

const int32 kBadArgument = 1624;

int32 _answer(MOVIE_DATA_RESULT *result) {
  APP_MAIN_POSTER_CONTEXT *context = static_cast<APP_MAIN_POSTER_CONTEXT *>(result->caller_context);
  APP_MAIN_POSTER *queue = context->queue;
  // Unhooked before the context is freed below, so a later destroy does not write through a stale
  // pointer.
  if (queue != nullptr) queue->contexts[context->item] = nullptr;
  if (queue != nullptr && is_widget_internal_id_valid(int32(context->owner_id))) {
    APP_MAIN_POSTER_ITEM *item = &queue->items[context->item];
    const int32 used =
        item->callback(int32(result->status), item->user_data, static_cast<MOVIE_POSTER_FILE *>(result->document));
    // Any other return marks the item failed. The search looks for WAITING items only, so a failed
    // one is not requested again.
    if (used == 0) {
      item->state = APP_MAIN_POSTER_DONE;
      ++queue->done;
    } else {
      item->state = APP_MAIN_POSTER_FAILED;
    }
    // The place is given back before the next start; with a limit of 1 that start would otherwise
    // send nothing.
    if (queue->in_flight > 0) --queue->in_flight;
    app_main_poster_start_download(queue);
  }
  sd_free(context);
  return 0;
}

// The next waiting item from the cursor on, wrapping; -1 when none waits. Only added slots have
// a callback, so only they are looked at.
int32 _next_waiting(const APP_MAIN_POSTER *queue) {
  // One full round: with capacity 5, cursor 3 and count 4 the slots tried are 3, 4, 0, 1, 2, and
  // slot 4 is passed over. The count test matters because unused slots are zeroed, and 0 means
  // WAITING.
  for (uint32 k = 0; k < queue->capacity; ++k) {
    const uint32 i = (queue->cursor + k) % queue->capacity;
    if (i < queue->count && queue->items[i].state == APP_MAIN_POSTER_WAITING) return int32(i);
  }
  return -1;
}

}  // namespace

int32 app_main_poster_create(APP_MAIN_POSTER **queue, uint32 capacity, WIDGET *owner) {
  if (queue == nullptr) return kBadArgument;
  *queue = nullptr;
  void *block = nullptr;
  int32 ret = sd_malloc(sizeof(APP_MAIN_POSTER), &block);
  if (ret != SUCCESS) return ret;
  std::memset(block, 0, sizeof(APP_MAIN_POSTER));
  APP_MAIN_POSTER *q = static_cast<APP_MAIN_POSTER *>(block);
  q->owner = owner;
  q->owner_id = owner != nullptr ? uint32(get_widget_internal_id(owner)) : 0;
  q->capacity = capacity;
  q->max_parallel = 1;
  if (capacity > 0) {
    void *items = nullptr;
    void *contexts = nullptr;
    ret = sd_malloc(capacity * uint32(sizeof(APP_MAIN_POSTER_ITEM)), &items);
    if (ret == SUCCESS) ret = sd_malloc(capacity * uint32(sizeof(APP_MAIN_POSTER_CONTEXT *)), &contexts);
    q->items = static_cast<APP_MAIN_POSTER_ITEM *>(items);
    q->contexts = static_cast<APP_MAIN_POSTER_CONTEXT **>(contexts);
    if (ret != SUCCESS) {
      app_main_poster_destroy(q);
      return ret;
    }
    std::memset(items, 0, capacity * sizeof(APP_MAIN_POSTER_ITEM));
    std::memset(contexts, 0, capacity * sizeof(APP_MAIN_POSTER_CONTEXT *));
  }
  *queue = q;
  return SUCCESS;
}

int32 app_main_poster_destroy(APP_MAIN_POSTER *queue) {
  if (queue == nullptr) return kBadArgument;
  // A queue whose creation failed has no contexts array; the null test then skips the loop.
  for (uint32 i = 0; queue->contexts != nullptr && i < queue->capacity; ++i) {
    if (queue->contexts[i] != nullptr) queue->contexts[i]->queue = nullptr;
  }
  sd_free(queue->contexts);
  sd_free(queue->items);
  sd_free(queue);
  return SUCCESS;
}

int32 app_main_poster_add(APP_MAIN_POSTER *queue, const APP_MAIN_POSTER_ITEM *item) {
  if (queue == nullptr || item == nullptr) return kBadArgument;
  if (queue->count >= queue->capacity) return -1;
  queue->items[queue->count] = *item;
  queue->items[queue->count].state = APP_MAIN_POSTER_WAITING;
  ++queue->count;
  return SUCCESS;
}

int32 app_main_poster_set_index(APP_MAIN_POSTER *queue, uint32 index) {
  if (queue == nullptr || index >= queue->capacity) return kBadArgument;
  queue->cursor = index;
  return SUCCESS;
}

int32 app_main_poster_set_max_loading_count(APP_MAIN_POSTER *queue, uint32 count) {
  if (queue == nullptr) return kBadArgument;
  // Takes effect at the next start: a lower count stops no running request, and 0 keeps new ones
  // from being sent.
  queue->max_parallel = count;
  return SUCCESS;
}

int32 app_main_poster_start_download(APP_MAIN_POSTER *queue) {
  if (queue == nullptr) return kBadArgument;
  if (queue->cursor >= queue->capacity || queue->done >= queue->count) return SUCCESS;
  while (queue->in_flight < queue->max_parallel) {
    const int32 found = _next_waiting(queue);
    if (found < 0) break;
    APP_MAIN_POSTER_ITEM *item = &queue->items[found];
    // With capacity 5, starting items 3 and 4 leaves the cursor at 0, so the next search begins
    // there.
    queue->cursor = (uint32(found) + 1) % queue->capacity;
    void *block = nullptr;
    if (sd_malloc(sizeof(APP_MAIN_POSTER_CONTEXT), &block) != SUCCESS) {
      // The item must leave WAITING even on failure, or the search would come round to it again
      // and the loop might not end.
      item->state = APP_MAIN_POSTER_FAILED;
      continue;
    }
    APP_MAIN_POSTER_CONTEXT *context = static_cast<APP_MAIN_POSTER_CONTEXT *>(block);
    context->owner_id = queue->owner_id;
    context->queue = queue;
    context->item = uint32(found);
    MOVIE_DATA_REQUEST request{};
    request.use_cache = item->use_cache;
    request.caller_context = context;
    request.param1 = item->movie_id;
    request.param2 = item->episode_index;
    request.param3 = item->variant;
    if (movie_data_get_movie_poster(&request, _answer) == SUCCESS) {
      item->state = APP_MAIN_POSTER_LOADING;
      // From here the context is freed by _answer; a refused request has it freed below instead.
      queue->contexts[found] = context;
      ++queue->in_flight;
    } else {
      item->state = APP_MAIN_POSTER_FAILED;
      sd_free(context);
    }
  }
  return SUCCESS;
}
