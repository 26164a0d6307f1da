// Ordered map of key/value pointer pairs on the set. The tree compares whole pairs through
// map_comparator, which reaches the map's key comparator through one process-wide slot.
#include "platform/mem/sd_map.h"

#include "platform/sd_errcode.h"
#include "platform/mem/sd_list.h"

TASK_LOCK g_global_map_lock = PTHREAD_MUTEX_INITIALIZER;
SLAB *gp_pairslab = nullptr;

enum : uint32 { PAIR_SLAB_COUNT = 2048 };

// Written and read only under g_global_map_lock.
static data_comparator g_map_key_comp = nullptr;

namespace {

struct MapLockGuard {
  int32 ret;
  explicit MapLockGuard(data_comparator key_comp) : ret(sd_task_lock(&g_global_map_lock)) {
    if (ret == 0) g_map_key_comp = key_comp;
  }
  ~MapLockGuard() {
    if (ret == 0) sd_task_unlock(&g_global_map_lock);
  }
};

int32 _pair_free(PAIR *pair) { return _container_node_put(gp_pairslab, pair); }

void _pair_release(void *pair) { _pair_free(static_cast<PAIR *>(pair)); }

// Finds the node of `key` with the map's comparator in the slot; the sentinel when missing.
int32 _map_find(MAP *map, void *key, MAP_NODE **node) {
  *node = MAP_END(*map);
  PAIR probe = {key, nullptr};
  MapLockGuard guard(map->_key_comp);
  if (guard.ret != 0) return sd_pass_err(guard.ret);
  return set_find_iterator(&map->_inner_set, &probe, node);
}

}  // namespace

// The lock is statically initialised, so only the pair slab is made here.
int32 map_alloctor_init(void) {
  return _container_slab_create(&gp_pairslab, sizeof(PAIR), PAIR_SLAB_COUNT);
}

int32 map_alloctor_uninit(void) { return _container_slab_destroy(&gp_pairslab); }

int32 map_comparator(void *a, void *b) {
  return g_map_key_comp(static_cast<PAIR *>(a)->_key, static_cast<PAIR *>(b)->_key);
}

MAP *map_init(MAP *map, data_comparator key_comp) {
  set_init(&map->_inner_set, map_comparator);
  map->_key_comp = key_comp;
  return map;
}

uint32 map_size(const MAP *map) { return set_size(&map->_inner_set); }

int32 map_insert_node(MAP *map, const PAIR *pair) {
  void *mem = nullptr;
  int32 ret = _container_node_get(gp_pairslab, sizeof(PAIR), &mem);
  if (ret != SUCCESS) return ret;
  PAIR *copy = static_cast<PAIR *>(mem);
  *copy = *pair;
  {
    MapLockGuard guard(map->_key_comp);
    ret = guard.ret != 0 ? sd_pass_err(guard.ret) : set_insert_node(&map->_inner_set, copy);
  }
  if (ret != SUCCESS) _pair_free(copy);
  return ret;
}

int32 map_find_iterator(MAP *map, void *key, MAP_NODE **node) { return _map_find(map, key, node); }

int32 map_find_node(MAP *map, void *key, void **value) {
  *value = nullptr;
  MAP_NODE *node = nullptr;
  int32 ret = _map_find(map, key, &node);
  if (ret == SUCCESS && node != MAP_END(*map)) *value = MAP_VALUE(node);
  return ret;
}

int32 map_erase_iterator(MAP *map, MAP_NODE *node) {
  if (node == nullptr || node == MAP_END(*map)) return INVALID_ITERATOR;
  PAIR *pair = static_cast<PAIR *>(node->_data);
  int32 ret = set_erase_iterator(&map->_inner_set, node);
  int32 freed = _pair_free(pair);
  return ret != SUCCESS ? ret : freed;
}

int32 map_erase_node(MAP *map, void *key) {
  MAP_NODE *node = nullptr;
  int32 ret = _map_find(map, key, &node);
  if (ret != SUCCESS) return ret;
  if (node == MAP_END(*map)) return MAP_KEY_NOT_FOUND;
  return map_erase_iterator(map, node);
}

int32 map_clear(MAP *map) { return _set_clear_with(&map->_inner_set, _pair_release); }
