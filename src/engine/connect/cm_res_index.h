// The connect manager's resource index: the live and discarded hash maps (a hit needs the full
// key, so two URLs or peers with one hash are both kept) and what the manager remembers of each
// resource it created (its key, peer address, report classes). Engine thread only.
#pragma once

#include <string>
#include <unordered_map>

#include "engine/data_pipe.h"
#include "platform/sd_types.h"

struct CmEntry {
  std::string key;
  RESOURCE *res;  // null in a discarded map
};

typedef struct tagCM_HASH_MAP {
  std::unordered_multimap<uint32, CmEntry> by_hash;
  std::unordered_map<RESOURCE *, std::unordered_multimap<uint32, CmEntry>::iterator> by_res;
} CM_HASH_MAP;

// What the manager noted when it created a resource.
struct CmResNote {
  std::string key;  // the URL text with its scheme lower-cased, or the peer's key bytes
  uint32 hash = 0;
  uint32 ip = 0;
  uint16 tcp_port = 0;
  int32 source_counter = -1;  // index of the report's "added" word for the source, -1 none
  int32 nat_counter = -1;     // same for the NAT class
};

struct tagCM_RES_NOTES {
  std::unordered_map<RESOURCE *, CmResNote> notes;
};

BOOL cm_map_contains(const CM_HASH_MAP *map, uint32 hash, const std::string &key);
int32 cm_map_insert(CM_HASH_MAP *map, uint32 hash, const std::string &key, RESOURCE *res);
// Drops the resource's live entry; *hash and *key receive it when it was there.
BOOL cm_map_remove_res(CM_HASH_MAP *map, RESOURCE *res, uint32 *hash, std::string *key);
void cm_map_clear(CM_HASH_MAP *map);
