// The count is the one word both sides touch: the producer publishes a slot with a release
// increment, the consumer acquires it before reading the slot.
#include "player/control/oxa_queue.h"

#include <new>

#include "player/base/oxa_base.h"

// Passes pointers between two threads through a ring without a lock: push alone moves write_index,
// pop alone moves read_index, and both wrap at capacity. The queue owns its slot array but not the
// items, so queue_destory_new frees only the slots, and items still queued must be popped first by
// whoever owns them.
OXA_QUEUE *queue_create_new(int32 capacity) {
  if (capacity < 1) return nullptr;
  void *mem = oxa_malloc(sizeof(OXA_QUEUE));
  if (!mem) return nullptr;
  void **slots = static_cast<void **>(oxa_malloc(sizeof(void *) * static_cast<size_t>(capacity)));
  if (!slots) {
    oxa_free(mem);
    return nullptr;
  }
  oxa_memset(slots, 0, static_cast<int32>(sizeof(void *)) * capacity);
  OXA_QUEUE *q = new (mem) OXA_QUEUE;
  q->read_index = 0;
  q->write_index = 0;
  q->capacity = capacity;
  q->count.store(0);
  q->slots = slots;
  return q;
}

void queue_destory_new(OXA_QUEUE *queue) {
  if (!queue) return;
  oxa_free(queue->slots);
  queue->~OXA_QUEUE();
  oxa_free(queue);
}

int32 queue_push_new(OXA_QUEUE *queue, void *item) {
  if (!queue || !item) return -1;
  if (queue->count.load(std::memory_order_acquire) >= queue->capacity) return -1;
  queue->slots[queue->write_index] = item;
  // With capacity 4, an index of 3 wraps to 0. The full check above keeps the index from reaching
  // an unread slot.
  queue->write_index = (queue->write_index + 1) % queue->capacity;
  queue->count.fetch_add(1, std::memory_order_release);
  return 0;
}

void *queue_pop_new(OXA_QUEUE *queue) {
  if (!queue || queue->count.load(std::memory_order_acquire) == 0) return nullptr;
  void *item = queue->slots[queue->read_index];
  queue->slots[queue->read_index] = nullptr;
  queue->read_index = (queue->read_index + 1) % queue->capacity;
  // The count drops only after the slot is cleared; dropped earlier, a push into a full ring could
  // store its item just before the clearing wiped it.
  queue->count.fetch_sub(1, std::memory_order_release);
  return item;
}

int32 queue_get_len_new(OXA_QUEUE *queue) {
  return queue ? queue->count.load(std::memory_order_acquire) : 0;
}

int32 queue_is_full_new(OXA_QUEUE *queue) {
  return queue && queue->count.load(std::memory_order_acquire) >= queue->capacity ? 1 : 0;
}

int32 queue_is_empty_new(OXA_QUEUE *queue) {
  return !queue || queue->count.load(std::memory_order_acquire) == 0 ? 1 : 0;
}
