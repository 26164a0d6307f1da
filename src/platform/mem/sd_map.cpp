// Ordered map of key/value pointer pairs on the set. The set's comparator is map_comparator, which
// reaches the map's key comparator through one process-wide slot; the map's own operations compare
// keys with its key comparator directly.
#include "platform/mem/sd_map.h"

#include <cstddef>

#include "platform/sd_errcode.h"
#include "platform/mem/sd_list.h"

TASK_LOCK g_global_map_lock = PTHREAD_MUTEX_INITIALIZER;
SLAB *gp_pairslab = nullptr;

enum : uint32 { PAIR_SLAB_COUNT = 2048 };

// The set reads a stored pair's key as the pair's first pointer.
static_assert(offsetof(PAIR, _key) == 0);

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

// Finds the node of `key`; the sentinel when missing. The map's own look-ups compare keys with its
// key comparator directly; the slot is filled all the same for the pair comparator's callers.
int32 _map_find(MAP *map, void *key, MAP_NODE **node) {
  *node = MAP_END(*map);
  MapLockGuard guard(map->_key_comp);
  if (guard.ret != 0) return sd_pass_err(guard.ret);
  *node = _set_find_by(&map->_inner_set, key, map->_key_comp, TRUE);
  return SUCCESS;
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
  map->_spare_pairs = nullptr;
  map->_spare_pair_count = 0;
  return map;
}

int32 map_reserve(MAP *map, uint32 n) {
  SD_CHECK(set_reserve(&map->_inner_set, n));
  return _node_spare_fill(gp_pairslab, &map->_spare_pairs, &map->_spare_pair_count, n);
}

uint32 map_size(const MAP *map) { return set_size(&map->_inner_set); }

int32 map_insert_node(MAP *map, const PAIR *pair) {
  int32 ret = SUCCESS;
  void *mem = _node_spare_pop(&map->_spare_pairs, &map->_spare_pair_count);
  if (mem == nullptr && (ret = _container_node_get(gp_pairslab, sizeof(PAIR), &mem)) != SUCCESS) return ret;
  PAIR *copy = static_cast<PAIR *>(mem);
  *copy = *pair;
  {
    MapLockGuard guard(map->_key_comp);
    SET_NODE *node = nullptr;
    ret = guard.ret != 0 ? sd_pass_err(guard.ret)
                         : _set_insert_by(&map->_inner_set, copy, copy->_key, map->_key_comp, TRUE, &node);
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

namespace {

// Copies of the caller's pairs, each into the next slip of a chain taken beforehand.
struct PairSource {
  const PAIR *pairs;
  uint32 at;
  void *slips;
};

void *_next_pair_copy(void *ctx) {
  auto *s = static_cast<PairSource *>(ctx);
  auto *copy = static_cast<PAIR *>(s->slips);
  s->slips = *static_cast<void **>(s->slips);
  *copy = s->pairs[s->at++];
  return copy;
}

}  // namespace

// The order is checked and every pair slip taken before the set is touched.
int32 map_build_sorted(MAP *map, const PAIR *pairs, uint32 n) {
  if (map_size(map) != 0) return INVALID_ARGUMENT;
  for (uint32 i = 1; i < n; ++i) {
    const int32 c = map->_key_comp(pairs[i - 1]._key, pairs[i]._key);
    if (c == 0) return MAP_DUPLICATE_KEY;
    if (c > 0) return INVALID_ARGUMENT;
  }
  if (n == 0) return SUCCESS;
  void *first = nullptr;
  SD_CHECK(_node_chain_take(gp_pairslab, &map->_spare_pairs, &map->_spare_pair_count, sizeof(PAIR), n, &first));
  PairSource source{pairs, 0, first};
  int32 ret = _set_build_from(&map->_inner_set, n, _next_pair_copy, &source);
  if (ret != SUCCESS) _node_chain_give(gp_pairslab, first);
  return ret;
}

namespace {

struct ClearVisit {
  NODE_BATCH batch;
  void (*visit)(void *key, void *value, void *ctx);
  void *ctx;
};

void _visit_pair_to_batch(void *data, void *ctx) {
  auto *c = static_cast<ClearVisit *>(ctx);
  auto *pair = static_cast<PAIR *>(data);
  if (c->visit != nullptr) c->visit(pair->_key, pair->_value, c->ctx);
  _node_batch_put(&c->batch, pair);
}

}  // namespace

// The pairs go back to their slab together, as the nodes do.
int32 map_clear_with(MAP *map, void (*visit)(void *key, void *value, void *ctx), void *ctx) {
  ClearVisit c{{}, visit, ctx};
  _node_batch_init(&c.batch, gp_pairslab);
  while (void *spare = _node_spare_pop(&map->_spare_pairs, &map->_spare_pair_count)) _node_batch_put(&c.batch, spare);
  int32 ret = _set_clear_with(&map->_inner_set, _visit_pair_to_batch, &c);
  int32 flushed = _node_batch_flush(&c.batch);
  return ret != SUCCESS ? ret : flushed;
}

int32 map_clear(MAP *map) { return map_clear_with(map, nullptr, nullptr); }
