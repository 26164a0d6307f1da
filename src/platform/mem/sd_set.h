// Ordered set of data pointers: a red-black tree with one sentinel in the place of every leaf.
#pragma once

#include "platform/mem/mempool.h"
#include "platform/sd_types.h"

// Below 0: a orders before b; 0: equal; above 0: after. The probe is always the first argument.
typedef int32 (*data_comparator)(void *a, void *b);

typedef struct t_set_node {
  void *_data;
  struct t_set_node *_left;
  struct t_set_node *_parent;
  struct t_set_node *_right;
  int32 _color;  // 1 red, 0 black
} SET_NODE;

enum : int32 { SET_BLACK = 0, SET_RED = 1 };

// The sentinel's left link is the smallest node, its parent the root, its right the largest.
typedef struct tagSET {
  uint32 _set_size;
  data_comparator _comp;
  SET_NODE _set_nil;
  void *_spare;  // nodes kept for the next insertions (set_reserve), chained through their first word
  uint32 _spare_count;
} SET;

// The tree-node slab shared by every set and map; null until set_alloctor_init.
extern SLAB *gp_setslab;

int32 set_alloctor_init(void);
int32 set_alloctor_uninit(void);

SET *set_init(SET *set, data_comparator comp);
uint32 set_size(const SET *set);
int32 set_insert_node(SET *set, void *data);
int32 set_find_iterator(SET *set, void *data, SET_NODE **node);
int32 set_find_node(SET *set, void *data, void **found);
int32 set_erase_node(SET *set, void *data);
int32 set_erase_iterator(SET *set, SET_NODE *node);
int32 set_clear(SET *set);
// Keeps nodes for n insertions with the set, taken from the slab in one step (grown when short):
// a set about to take many elements pays no lock per node. n 0 gives them back; so does clearing.
int32 set_reserve(SET *set, uint32 n);
// In-order neighbours; the sentinel follows the largest node and precedes the smallest, so
// successor of the sentinel is the smallest node and predecessor of it the largest.
SET_NODE *successor(SET *set, SET_NODE *node);
SET_NODE *predecessor(SET *set, SET_NODE *node);

// Frees every node, giving each node's data to `free_data` (with `ctx`) first when it is not
// null, and leaves the set empty (the map frees its pairs this way).
int32 _set_clear_with(SET *set, void (*free_data)(void *data, void *ctx), void *ctx);

// Inserts and gives the new node (for the map, which must know which node holds its pair).
int32 set_insert_iterator(SET *set, void *data, SET_NODE **node);

// Look-up and insertion that order by `comp(probe, stored)`, where stored is a node's data or,
// with `keyed`, the first pointer of the pair it holds (the map's key).
SET_NODE *_set_find_by(SET *set, void *probe, data_comparator comp, BOOL keyed);
int32 _set_insert_by(SET *set, void *data, void *probe, data_comparator comp, BOOL keyed, SET_NODE **node);

// Fills an empty set with n data already in strictly ascending order, in one pass without
// rebalancing: a set loaded whole costs no rotations and no walk per element. Equal neighbours give
// MAP_DUPLICATE_KEY, any other disorder or a set that is not empty INVALID_ARGUMENT; the set is then
// left as it was.
int32 set_build_sorted(SET *set, void *const *data, uint32 n);
// The build itself, for an empty set and n elements the caller has checked: `next(ctx)` gives them
// in ascending order. Every node is taken before the first call, so on an error nothing is asked.
int32 _set_build_from(SET *set, uint32 n, void *(*next)(void *ctx), void *ctx);

#define SET_BEGIN(set) ((set)._set_nil._left)
#define SET_END(set) (&(set)._set_nil)
#define SET_DATA(node) ((node)->_data)
