// Hash maps of the connect manager, matched on the full key.
#include "engine/connect/cm_res_index.h"

#include "platform/sd_errcode.h"

BOOL cm_map_contains(const CM_HASH_MAP *map, uint32 hash, const std::string &key) {
  auto [first, last] = map->by_hash.equal_range(hash);
  for (auto it = first; it != last; ++it) {
    if (it->second.key == key) return TRUE;
  }
  return FALSE;
}

int32 cm_map_insert(CM_HASH_MAP *map, uint32 hash, const std::string &key, RESOURCE *res) {
  auto it = map->by_hash.emplace(hash, CmEntry{key, res});
  // An entry without a resource is reachable by hash and key alone, so cm_map_remove_res cannot
  // drop it. The kept iterator survives later inserts and rehashing; only erasing its own entry
  // ends it.
  if (res) map->by_res[res] = it;
  return SUCCESS;
}

BOOL cm_map_remove_res(CM_HASH_MAP *map, RESOURCE *res, uint32 *hash, std::string *key) {
  auto found = map->by_res.find(res);
  if (found == map->by_res.end()) return FALSE;
  if (hash) *hash = found->second->first;
  // The key can be moved out because its entry is erased next.
  if (key) *key = std::move(found->second->second.key);
  // This erase needs the iterator held in found, so the by_res entry must go second.
  map->by_hash.erase(found->second);
  map->by_res.erase(found);
  return TRUE;
}

void cm_map_clear(CM_HASH_MAP *map) {
  map->by_hash.clear();
  map->by_res.clear();
}
