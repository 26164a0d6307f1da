// Circular doubly linked list of data pointers with an embedded sentinel; nodes come from a slab.
#pragma once

#include "platform/sd_types.h"

typedef struct t_list_node {
  void *_data;
  struct t_list_node *_pre_node;
  struct t_list_node *_nxt_node;
} LIST_NODE, *pLIST_NODE;

// The sentinel is embedded and the end nodes link back to its address, so a plain struct copy of a
// LIST would leave them pointing into the old one.
typedef struct tagLIST {
  LIST_NODE _list_nil;
  uint32 _list_size;
} LIST;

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

// These macros take the LIST itself, not a pointer. On an empty initialised list LIST_BEGIN gives
// the sentinel, which equals LIST_END.
#define LIST_BEGIN(list) ((list)._list_nil._nxt_node)
#define LIST_END(list) (&(list)._list_nil)
#define LIST_RBEGIN(list) ((list)._list_nil._pre_node)
#define LIST_NEXT(node) ((node)->_nxt_node)
#define LIST_PRE(node) ((node)->_pre_node)
#define LIST_VALUE(node) ((node)->_data)
