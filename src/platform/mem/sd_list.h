// Circular doubly linked list of data pointers with an embedded sentinel; nodes come from a slab.
#pragma once

#include "platform/mem/mempool.h"
#include "platform/sd_types.h"

typedef struct t_list_node {
  void *_data;
  struct t_list_node *_pre_node;
  struct t_list_node *_nxt_node;
} LIST_NODE, *pLIST_NODE;

typedef struct tagLIST {
  LIST_NODE _list_nil;
  uint32 _list_size;
} LIST;

// The list-node slab; null until list_alloctor_init, and nodes then come from sd_malloc.
extern SLAB *gp_listslab;

int32 list_alloctor_init(void);
int32 list_alloctor_uninit(void);
// Makes sure the node slab has n free nodes (see mpool_reserve_slips).
int32 list_alloctor_reserve(uint32 n);

int32 list_init(LIST *list);
uint32 list_size(const LIST *list);
int32 list_push(LIST *list, void *data);
int32 list_insert(LIST *list, void *data, LIST_NODE *node);
// Appends n data in their order, the nodes taken from the slab at once (one lock round trip, not
// one per node): all of them or, on an error, none.
int32 list_push_many(LIST *list, void *const *data, uint32 n);
int32 list_pop(LIST *list, void **data);
int32 list_erase(LIST *list, LIST_NODE *node);
int32 list_clear(LIST *list);
void list_swap(LIST *a, LIST *b);
void list_cat_and_clear(LIST *dst, LIST *src);

// Node storage shared by the containers: a slip of `slab`, or an sd_malloc block while the slab
// does not exist. A node goes back through the slab when there is one, whichever way it came.
int32 _container_node_get(SLAB *slab, uint32 size, void **node);
int32 _container_node_put(SLAB *slab, void *node);
// Nodes gathered to go back to their slab under one lock (a container emptied whole); a node the
// slab does not own goes back at once, the way _container_node_put sends it. The slab's block that
// held the last node is kept, so a run of nodes from one block asks the slab once.
typedef struct tagNODE_BATCH {
  SLAB *slab;
  void *first;
  void *last;
  uint32 count;
  const void *block_lo;
  const void *block_hi;
} NODE_BATCH;
void _node_batch_init(NODE_BATCH *batch, SLAB *slab);
void _node_batch_put_slow(NODE_BATCH *batch, void *node);
// Inline for the common case, a node of the block the last one came from: a container emptied
// whole puts every node here.
inline void _node_batch_put(NODE_BATCH *batch, void *node) {
  if (node != nullptr && node >= batch->block_lo && node < batch->block_hi) {
    *static_cast<void **>(node) = batch->first;
    if (batch->first == nullptr) batch->last = node;
    batch->first = node;
    ++batch->count;
    return;
  }
  _node_batch_put_slow(batch, node);
}
int32 _node_batch_flush(NODE_BATCH *batch);
// A chain of `count` nodes kept by a container for its next insertions: filled to at least n from
// the slab (grown when short) under one lock; n 0 gives every kept node back.
int32 _node_spare_fill(SLAB *slab, void **spare, uint32 *count, uint32 n);
void *_node_spare_pop(void **spare, uint32 *count);
// Exactly n nodes of `size` bytes as one null-ended chain, from the kept ones first, then the slab
// (or the pool): all of them or, on an error, none.
int32 _node_chain_take(SLAB *slab, void **spare, uint32 *count, uint32 size, uint32 n, void **chain);
// Gives a null-ended chain back as a batch.
void _node_chain_give(SLAB *slab, void *chain);
// Creates the slab at `*slab` when it does not exist / destroys it when it does.
int32 _container_slab_create(SLAB **slab, uint32 slip_size, uint32 count);
int32 _container_slab_destroy(SLAB **slab);

#define LIST_BEGIN(list) ((list)._list_nil._nxt_node)
#define LIST_END(list) (&(list)._list_nil)
#define LIST_RBEGIN(list) ((list)._list_nil._pre_node)
#define LIST_NEXT(node) ((node)->_nxt_node)
#define LIST_PRE(node) ((node)->_pre_node)
#define LIST_VALUE(node) ((node)->_data)
