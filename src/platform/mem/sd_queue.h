// FIFO of pointers over a ring of reusable nodes that grows and shrinks with its load. One producer
// (queue_push_without_alloc) and one consumer (queue_pop, queue_check_full, queue_reserved) may
// share it unlocked.
#pragma once

#include <atomic>

#include "platform/mem/mempool.h"
#include "platform/sd_types.h"

typedef struct tagQUEUE_NODE {
  void *_data;
  std::atomic<struct tagQUEUE_NODE *> _nxt_node;
} QUEUE_NODE;

// Counters are 16-bit and compared as signed 16-bit differences, so a ring never counts more than
// QUEUE_MAX_NODES spare nodes.
enum : int32 { QUEUE_MAX_NODES = 32767, QUEUE_SLAB_NODES = 256 };

typedef struct tagQUEUE {
  // Consumer side.
  QUEUE_NODE *_queue_head;
  std::atomic<uint16> _queue_actual_pop;   // popped
  std::atomic<uint16> _queue_node_made;
  std::atomic<uint16> _queue_node_freed;
  uint16 _capacity_mark;
  uint16 _low_mark;
  uint16 _low_streak;
  uint16 _high_streak;
  // Keeps the producer's fields off the consumer's cache line without raising the record's
  // alignment above what sd_malloc gives.
  uint8 _producer_gap[40];
  // Producer side.
  QUEUE_NODE *_queue_tail;
  std::atomic<uint16> _queue_actual_push;  // pushed
} QUEUE;

extern SLAB *gp_queueslab;

int32 queue_alloctor_init(void);
int32 queue_alloctor_uninit(void);

int32 queue_init(QUEUE *queue, uint32 capacity);
int32 queue_uninit(QUEUE *queue);
int32 queue_size(QUEUE *queue);          // elements held (pushed - popped)
int32 queue_spare_nodes(QUEUE *queue);   // nodes besides the two fixed ones (made - freed)
int32 queue_target_capacity(QUEUE *queue);
int32 queue_push(QUEUE *queue, void *data);
int32 queue_push_without_alloc(QUEUE *queue, void *data);
int32 queue_pop(QUEUE *queue, void **data);
int32 queue_pop_without_dealloc(QUEUE *queue, void **data);
int32 queue_get_tail_ptr(QUEUE *queue, QUEUE_NODE **node);
int32 queue_reserved(QUEUE *queue, uint32 capacity);
int32 queue_recycle(QUEUE *queue);
int32 queue_check_full(QUEUE *queue);
int32 queue_check_empty(QUEUE *queue);
