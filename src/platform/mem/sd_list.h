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

int32 list_init(LIST *list);
uint32 list_size(const LIST *list);
int32 list_push(LIST *list, void *data);
int32 list_insert(LIST *list, void *data, LIST_NODE *node);
int32 list_pop(LIST *list, void **data);
int32 list_erase(LIST *list, LIST_NODE *node);
int32 list_clear(LIST *list);
void list_swap(LIST *a, LIST *b);
void list_cat_and_clear(LIST *dst, LIST *src);

// Node storage shared by the containers: a slip of `slab`, or an sd_malloc block while the slab
// does not exist. A node goes back through the slab when there is one, whichever way it came.
int32 _container_node_get(SLAB *slab, uint32 size, void **node);
int32 _container_node_put(SLAB *slab, void *node);
// Creates the slab at `*slab` when it does not exist / destroys it when it does.
int32 _container_slab_create(SLAB **slab, uint32 slip_size, uint32 count);
int32 _container_slab_destroy(SLAB **slab);

#define LIST_BEGIN(list) ((list)._list_nil._nxt_node)
#define LIST_END(list) (&(list)._list_nil)
#define LIST_RBEGIN(list) ((list)._list_nil._pre_node)
#define LIST_NEXT(node) ((node)->_nxt_node)
#define LIST_PRE(node) ((node)->_pre_node)
#define LIST_VALUE(node) ((node)->_data)
