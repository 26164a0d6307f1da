// Movie-list FIFO over the tree store: nodes are children of the root, oldest first; a record is
// made newest by deleting its node and appending it again.
#include "catalogue/data/movie_data_fifo.h"

#include <cstring>

#include "catalogue/data/cache_tree.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "taskman/ecm_interface.h"
#include "ui/resource/resource_path.h"

namespace {

// The terminator must lie inside the 256-byte field: 255 characters fit, 256 without a terminator
// do not. The memchr stops at the field's end, so a field with no terminator is not read past.
bool _fits(const char *text) { return std::memchr(text, '\0', MOVIE_LIST_FIFO_FIELD) != nullptr; }

int32 _append(int32 tree, const MOVIE_LIST_FIFO_RECORD *record) {
  // The tree's own id serves as the parent node, which puts the record under the root behind the
  // older ones. The new node's id is not kept, as each call lists the children afresh.
  uint32 node = 0;
  return ecm_create_node(tree, uint32(tree), nullptr, 0, record, sizeof *record, &node);
}

// Ties the tree and its child ids to a scope, so every early return below releases them. The two
// tests in the destructor also cover an open that failed halfway, with the tree open but no ids
// listed.
struct OpenTree {
  int32 tree = 0;
  uint32 *ids = nullptr;
  uint32 count = 0;
  int32 open(const char *path) {
    int32 ret = ecm_open_tree(path, 1, &tree);
    return ret != SUCCESS ? ret : cache_tree_children(tree, &ids, &count);
  }
  ~OpenTree() {
    if (ids != nullptr) sd_free(ids);
    if (tree != 0) ecm_close_tree(tree);
  }
};

}  // namespace

int32 movie_data_fifo_create(MOVIE_LIST_FIFO **handle, const char *name) {
  if (handle == nullptr || name == nullptr) return INVALID_ARGUMENT;
  const char *tmp = get_temporary_path();
  if (tmp == nullptr) return -1;
  // The >= keeps one byte for the terminator, which bounds the strcpy and strcat below: lengths
  // adding up to 255 pass, 256 is refused.
  if (std::strlen(tmp) + std::strlen(name) >= sizeof(MOVIE_LIST_FIFO::tree_path)) return INVALID_ARGUMENT;
  void *block = nullptr;
  int32 ret = sd_malloc(sizeof(MOVIE_LIST_FIFO), &block);
  if (ret != SUCCESS) return ret;
  auto *fifo = static_cast<MOVIE_LIST_FIFO *>(block);
  std::memset(fifo, 0, sizeof *fifo);
  fifo->capacity = MOVIE_LIST_FIFO_CAPACITY;
  std::strcpy(fifo->tree_path, tmp);
  std::strcat(fifo->tree_path, name);
  *handle = fifo;
  return SUCCESS;
}

int32 movie_data_fifo_destroy(MOVIE_LIST_FIFO *handle) {
  if (handle != nullptr) sd_free(handle);
  return SUCCESS;
}

int32 movie_data_fifo_get(MOVIE_LIST_FIFO *handle, const char *key, MOVIE_LIST_FIFO_RECORD *record) {
  if (handle == nullptr || key == nullptr || record == nullptr) return INVALID_ARGUMENT;
  std::memset(record, 0, sizeof *record);
  if (ecm_tree_exist(handle->tree_path) != 1) return SUCCESS;
  OpenTree t;
  int32 ret = t.open(handle->tree_path);
  if (ret != SUCCESS) return ret;
  // Walks from the newest node back. Testing before the decrement keeps the unsigned index from
  // wrapping: 3 nodes give 2, 1, 0, and an empty tree gives no pass.
  for (uint32 i = t.count; i-- > 0;) {
    MOVIE_LIST_FIFO_RECORD node;
    ret = cache_tree_read_exact(t.tree, t.ids[i], &node, sizeof node);
    if (ret != SUCCESS) return ret;
    if (std::strncmp(node.key, key, MOVIE_LIST_FIFO_FIELD) != 0) continue;
    *record = node;
    ret = ecm_delete_node(t.tree, t.ids[i]);
    return ret != SUCCESS ? ret : _append(t.tree, &node);
  }
  return SUCCESS;
}

int32 movie_data_fifo_set(MOVIE_LIST_FIFO *handle, const MOVIE_LIST_FIFO_RECORD *record, int32 *evicted,
                          MOVIE_LIST_FIFO_RECORD *evicted_record) {
  if (handle == nullptr || record == nullptr || evicted == nullptr) return INVALID_ARGUMENT;
  *evicted = 0;
  if (!_fits(record->key) || !_fits(record->path)) return INVALID_ARGUMENT;
  OpenTree t;
  int32 ret = t.open(handle->tree_path);
  if (ret != SUCCESS) return ret;
  uint32 remaining = t.count;
  uint32 first = 0;  // the oldest node still there
  // An older record with the same key goes first, so a replacement takes no extra place and evicts
  // nothing from a list of at most 19.
  for (uint32 i = 0; i < t.count; ++i) {
    MOVIE_LIST_FIFO_RECORD node;
    ret = cache_tree_read_exact(t.tree, t.ids[i], &node, sizeof node);
    if (ret != SUCCESS) return ret;
    if (std::strncmp(node.key, record->key, MOVIE_LIST_FIFO_FIELD) != 0) continue;
    ret = ecm_delete_node(t.tree, t.ids[i]);
    if (ret != SUCCESS) return ret;
    // Zero marks a deleted id, which the eviction scan below steps over.
    t.ids[i] = 0;
    --remaining;
    break;
  }
  // Makes room for the append. With 19 records and a new key, one goes and 18 + 1 gives 19; if the
  // key was found, 18 remain and the loop does not run.
  while (remaining >= handle->capacity) {
    while (t.ids[first] == 0) ++first;
    if (*evicted == 0 && evicted_record != nullptr) {
      ret = cache_tree_read_exact(t.tree, t.ids[first], evicted_record, sizeof *evicted_record);
      if (ret != SUCCESS) return ret;
    }
    ret = ecm_delete_node(t.tree, t.ids[first]);
    if (ret != SUCCESS) return ret;
    *evicted = 1;
    t.ids[first++] = 0;
    --remaining;
  }
  return _append(t.tree, record);
}
