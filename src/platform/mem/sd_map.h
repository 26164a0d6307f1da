// Ordered map of key/value pointer pairs built on the set. All maps share one comparator slot
// under one lock: different maps are usable from different threads, one map is not thread-safe.
#pragma once

#include "platform/mem/sd_set.h"
#include "platform/loop/sd_thread.h"

typedef struct tagPAIR {
  void *_key;
  void *_value;
} PAIR;

typedef struct tagMAP {
  SET _inner_set;
  data_comparator _key_comp;
  void *_spare_pairs;  // pairs kept for the next insertions (map_reserve)
  uint32 _spare_pair_count;
} MAP;

typedef SET_NODE MAP_NODE;

// Guards the one comparator slot that map_comparator reads. Statically initialised and never
// destroyed, so maps work before the platform start and after its stop.
extern TASK_LOCK g_global_map_lock;
// The pair slab; null until map_alloctor_init.
extern SLAB *gp_pairslab;

int32 map_alloctor_init(void);
int32 map_alloctor_uninit(void);

int32 map_comparator(void *a, void *b);
MAP *map_init(MAP *map, data_comparator key_comp);
uint32 map_size(const MAP *map);
int32 map_insert_node(MAP *map, const PAIR *pair);
int32 map_find_node(MAP *map, void *key, void **value);
int32 map_find_iterator(MAP *map, void *key, MAP_NODE **node);
int32 map_erase_node(MAP *map, void *key);
int32 map_erase_iterator(MAP *map, MAP_NODE *node);
int32 map_clear(MAP *map);
// map_clear that first hands every pair's key and value to `visit` (with ctx), in no fixed order:
// a caller freeing what the map points to needs no walk of its own.
int32 map_clear_with(MAP *map, void (*visit)(void *key, void *value, void *ctx), void *ctx);
// Fills an empty map with n pairs already in strictly ascending key order (see set_build_sorted):
// equal keys give MAP_DUPLICATE_KEY, other disorder or a map that is not empty INVALID_ARGUMENT.
int32 map_build_sorted(MAP *map, const PAIR *pairs, uint32 n);
// Keeps nodes and pairs for n insertions with the map (as set_reserve); n 0 gives them back, and
// so does clearing.
int32 map_reserve(MAP *map, uint32 n);

#define MAP_BEGIN(map) ((map)._inner_set._set_nil._left)
#define MAP_END(map) (&(map)._inner_set._set_nil)
#define MAP_KEY(node) (static_cast<PAIR *>((node)->_data)->_key)
#define MAP_VALUE(node) (static_cast<PAIR *>((node)->_data)->_value)
