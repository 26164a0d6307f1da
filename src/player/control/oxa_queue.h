// Fixed-capacity ring of pointers between exactly one producing and one consuming thread.
#pragma once

#include <atomic>

#include "platform/sd_types.h"

struct OXA_QUEUE {
  int32 read_index;
  int32 write_index;
  int32 capacity;
  std::atomic<int32> count;
  void **slots;
};

OXA_QUEUE *queue_create_new(int32 capacity);
void queue_destory_new(OXA_QUEUE *queue);
// 0, or -1 for a null queue or item or a full queue (the item stays with the caller).
int32 queue_push_new(OXA_QUEUE *queue, void *item);
void *queue_pop_new(OXA_QUEUE *queue);
int32 queue_get_len_new(OXA_QUEUE *queue);
int32 queue_is_full_new(OXA_QUEUE *queue);
int32 queue_is_empty_new(OXA_QUEUE *queue);
