// Open trees and their nodes on the task-manager thread. Two paths name one tree when they are
// equal after normalisation or name the same existing file; case counts, as it does on Linux.
#include "taskman/tree/tree_manager.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/mem/mempool.h"
#include "platform/files/sd_file.h"
#include "platform/loop/sd_time.h"
#include "platform/text/sd_utility.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_system_path.h"
#include "taskman/tree/tree_store_file.h"

namespace {

// Keeps the open trees in g_tree_map by id, each with its root stored inside the TRM_TREE and its
// nodes in a map of their own. A posted handler unpacks its block, calls the matching _impl
// function and reports through em_call_done. Changes are made in memory and marked with change
// flags; trm_save_nodes writes the marked nodes, and trm_scheduler picks up trees still marked as
// changed. The maps, slabs and id counter have no lock, so the calls must all come from one
// thread. init_tree_manager_module must run before a tree is opened.
enum : int32 { TRM_BUFFER_TOO_SHORT = 102411 };

SLAB *g_tree_slab = nullptr;
SLAB *g_node_slab = nullptr;
SLAB *g_name_slab = nullptr;
MAP g_tree_map;
bool g_inited = false;
uint32 g_last_tree_id = TRM_FIRST_TREE_ID - 1;

// Compares instead of subtracting: the difference of 0xFFFFFFFF and 2, narrowed to int32, would be
// -3 and put the larger id first. Ids given to new nodes stay at or below 0x7FFFFFFF, so the root,
// keyed by its tree id, comes after them.
int32 _compare_id(void *a, void *b) {
  uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

void *_key(uint32 id) { return reinterpret_cast<void *>(uintptr_t(id)); }

int32 _alloc_name(char **out) {
  void *p = nullptr;
  SD_CHECK(mpool_get_slip(g_name_slab, &p));
  memset(p, 0, TRM_NAME_SLOT);
  *out = static_cast<char *>(p);
  return SUCCESS;
}

}  // namespace

// Data and extra bytes come from the heap, names from g_name_slab, so each goes back its own way.
// The pointers are cleared so that a second call on the same node finds nothing to free; the
// lengths stay as they were.
void _trm_free_parts(TRM_NODE *node) {
  if (node->_data) sd_free(node->_data);
  if (node->_name) mpool_free_slip(g_name_slab, node->_name);
  if (node->_extra) sd_free(node->_extra);
  node->_data = nullptr;
  node->_name = nullptr;
  node->_extra = nullptr;
}

namespace {

// Zero stands for nothing to hash; _matches relies on it to skip a test that has no key.
uint64 _hash(const void *data, uint32 length) {
  return length == 0 || data == nullptr ? 0 : sd_generate_hash_from_size_crc_hashvalue(data, int32(length));
}

// The full path of a tree file: a bare name lives in the system path.
int32 _full_path(const char *path, char *out, uint32 size) {
  if (path == nullptr || path[0] == '\0') return INVALID_ARGUMENT;
  char joined[SD_MAX_PATH];
  // A backslash counts as a separator too, so only a name with neither goes under the system path:
  // "t.dat" with "/data" or "/data/" becomes "/data/t.dat".
  if (strchr(path, '/') == nullptr && strchr(path, '\\') == nullptr) {
    const char *home = em_get_system_path();
    if (home == nullptr || home[0] == '\0') return EM_NO_SYSTEM_PATH;
    size_t n = strlen(home);
    int w = snprintf(joined, sizeof joined, "%s%s%s", home, home[n - 1] == '/' ? "" : "/", path);
    if (w < 0 || size_t(w) >= sizeof joined) return INVALID_ARGUMENT;
  } else {
    int w = snprintf(joined, sizeof joined, "%s", path);
    if (w < 0 || size_t(w) >= sizeof joined) return INVALID_ARGUMENT;
  }
  uint32 len = 0;
  SD_CHECK(sd_format_filepath(joined, out, size, &len));
  return len > TRM_PATH_MAX ? INVALID_ARGUMENT : SUCCESS;
}

bool _same_file(const char *a, const char *b) {
  if (strcmp(a, b) == 0) return true;
  // Device and inode agree for two names of one file, such as a link and its target, since stat
  // follows links. If either file is missing, only equal text counts as the same.
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

TRM_TREE *_find_tree_by_path(const char *full) {
  for (MAP_NODE *it = MAP_BEGIN(g_tree_map); it != MAP_END(g_tree_map); it = successor(&g_tree_map._inner_set, it)) {
    TRM_TREE *tree = static_cast<TRM_TREE *>(MAP_VALUE(it));
    if (_same_file(tree->_path, full)) return tree;
  }
  return nullptr;
}

uint32 _next_tree_id(void) {
  for (;;) {
    // Wraps from 0xFFFFFFFF to 0x80000001, never to 0, so the id stays above TRM_ROOT_ID_FLOOR and
    // trm_find_node takes it for a root. Ids of trees still open are stepped over.
    g_last_tree_id = g_last_tree_id == 0xFFFFFFFFu ? TRM_FIRST_TREE_ID : g_last_tree_id + 1;
    void *found = nullptr;
    if (map_find_node(&g_tree_map, _key(g_last_tree_id), &found) != SUCCESS || found == nullptr) {
      return g_last_tree_id;
    }
  }
}

// The root lies inside the TRM_TREE, so _trm_free_nodes leaves it and its parts are freed
// separately. The tree must already be out of g_tree_map, or the map would keep a pointer to a
// returned slip.
void _free_tree(TRM_TREE *tree) {
  _trm_free_nodes(tree);
  _trm_free_parts(&tree->_root);
  map_clear(&tree->_node_map);
  mpool_free_slip(g_tree_slab, tree);
}

// Saves, closes the file and frees every node but the root.
int32 _close_tree_part(TRM_TREE *tree) {
  int32 ret = SUCCESS;
  // With the file neither open nor on disk nothing is saved. Otherwise both saves run even if the
  // first fails, and the first error is the one returned.
  if (tree->_file_open || sd_file_exist(tree->_path)) {
    ret = trm_save_total_node_num(tree, tree->_node_counter);
    int32 saved = trm_save_nodes(tree);
    if (ret == SUCCESS) ret = saved;
  }
  trm_close_file(tree, 1);
  _trm_free_nodes(tree);
  return ret;
}

int32 _reload(TRM_TREE *tree) {
  // Cleared before the load, not after it, so that a mark set while loading survives;
  // trm_open_tree_impl saves right afterwards, and trm_save_nodes does nothing without the mark.
  tree->_changed = 0;
  SD_CHECK(trm_load_nodes_from_file(tree));
  return trm_add_root_to_file(tree);
}

}  // namespace

// Closes the tree, compacts its file and loads the nodes again.
int32 trm_clear_up_tree_file(TRM_TREE *tree) {
  // Nodes are saved and freed before the compaction, because they are read back from the file
  // afterwards. Pointers to nodes other than the root are invalid after this call, while the
  // TRM_TREE and its id stay.
  _close_tree_part(tree);
  TRM_NODE *root = &tree->_root;
  root->_first_child = root->_last_child = nullptr;
  root->_child_count = 0;
  int32 ret = trm_clear_file_impl(tree);
  int32 reload = _reload(tree);
  return ret != SUCCESS ? ret : reload;
}

namespace {

// The clean-up may free and reload the nodes, so a caller must not touch its TRM_NODE pointers
// after this returns. The result is that of the save alone.
int32 _after_change(TRM_TREE *tree) {
  int32 ret = trm_save_nodes(tree);
  trm_close_file(tree, 0);
  if (trm_is_tree_file_need_clear_up(tree)) trm_clear_up_tree_file(tree);
  return ret;
}

// Deletes run inside a save pass, so the dead marks of a whole subtree take one sync, not one
// each; the save of the nodes around them follows.
int32 _after_deletes(TRM_TREE *tree) {
  // The pass opened by the delete ends before _after_change, whose trm_save_nodes opens a pass of
  // its own. That save runs even if the sync failed; the sync error is then the one returned.
  const int32 synced = trm_end_save_pass(tree);
  const int32 ret = _after_change(tree);
  return synced != SUCCESS ? synced : ret;
}

// Flags each neighbour whose link changes, so that the next save writes it. Taking B out of A, B,
// C flags A with NEXT, C with PREV and the parent with COUNT; taking out A flags the parent with
// FIRST as well. The node keeps its own children.
void _unlink(TRM_NODE *node) {
  TRM_NODE *parent = node->_parent;
  if (parent == nullptr) return;
  if (parent->_first_child == node) {
    parent->_first_child = node->_next;
    parent->_change_flag |= TRM_CHG_FIRST;
  }
  if (parent->_last_child == node) {
    parent->_last_child = node->_prev;
    parent->_change_flag |= TRM_CHG_LAST;
  }
  if (node->_prev) {
    node->_prev->_next = node->_next;
    node->_prev->_change_flag |= TRM_CHG_NEXT;
  }
  if (node->_next) {
    node->_next->_prev = node->_prev;
    node->_next->_change_flag |= TRM_CHG_PREV;
  }
  node->_parent = node->_prev = node->_next = nullptr;
  node->_change_flag |= TRM_CHG_PARENT | TRM_CHG_PREV | TRM_CHG_NEXT;
  parent->_child_count--;
  parent->_change_flag |= TRM_CHG_COUNT;
  node->_tree->_changed = 1;
}

// Inserts node under parent before `before` (null: as the last child).
void _link_before(TRM_NODE *parent, TRM_NODE *node, TRM_NODE *before) {
  node->_parent = parent;
  node->_next = before;
  node->_prev = before != nullptr ? before->_prev : parent->_last_child;
  if (node->_prev) {
    node->_prev->_next = node;
    node->_prev->_change_flag |= TRM_CHG_NEXT;
  } else {
    parent->_first_child = node;
    parent->_change_flag |= TRM_CHG_FIRST;
  }
  if (before) {
    before->_prev = node;
    before->_change_flag |= TRM_CHG_PREV;
  } else {
    parent->_last_child = node;
    parent->_change_flag |= TRM_CHG_LAST;
  }
  parent->_child_count++;
  parent->_change_flag |= TRM_CHG_COUNT;
  node->_change_flag |= TRM_CHG_PARENT | TRM_CHG_PREV | TRM_CHG_NEXT;
  node->_tree->_changed = 1;
}

// The walk starts at node itself, so a node counts as its own descendant; trm_set_parent_impl
// relies on that to refuse a node as its own parent.
bool _is_descendant(const TRM_NODE *node, const TRM_NODE *ancestor) {
  for (const TRM_NODE *p = node; p != nullptr; p = p->_parent) {
    if (p == ancestor) return true;
  }
  return false;
}

// Depth first: leaves die before their parents, so a delete cut short leaves no orphan.
void _delete_subtree(TRM_TREE *tree, TRM_NODE *node) {
  while (node->_first_child != nullptr) _delete_subtree(tree, node->_first_child);
  trm_disable_node_in_file(tree, node);
  _trm_map_remove(tree, node->_id);
  // Moves the parent's _first_child on to the next sibling, which is what ends the child loops
  // above and in trm_delete_all_children.
  _unlink(node);
  _trm_free_node(node);
}

// Before a length changes, the parts still in the file come into memory: the old record's
// layout is known only from the old lengths.
int32 _load_parts(TRM_TREE *tree, TRM_NODE *node) {
  // An offset inside the file header means the node has no record yet, so there is nothing to
  // read.
  if (node->_in_memory || node->_offset < TRM_FILE_HEADER_SIZE) return SUCCESS;
  int32 ret = SUCCESS;
  if (node->_data == nullptr && node->_data_len != 0) {
    uint8 *p = nullptr;
    // A part joins the node only after its read succeeds. Parts loaded before a failure stay, and
    // as _in_memory is still 0, a later call reads just the missing ones.
    SD_CHECK(sd_malloc(node->_data_len, reinterpret_cast<void **>(&p)));
    ret = trm_read_node_part(tree, node, 0, node->_data_len, p);
    if (ret != SUCCESS) {
      sd_free(p);
      return ret;
    }
    node->_data = p;
  }
  if (node->_name == nullptr && node->_name_len != 0) {
    char *p = nullptr;
    SD_CHECK(_alloc_name(&p));
    ret = trm_read_node_part(tree, node, node->_data_len, node->_name_len, p);
    if (ret != SUCCESS) {
      mpool_free_slip(g_name_slab, p);
      return ret;
    }
    node->_name = p;
  }
  if (node->_extra == nullptr && node->_extra_len != 0) {
    uint8 *p = nullptr;
    SD_CHECK(sd_malloc(node->_extra_len, reinterpret_cast<void **>(&p)));
    // The parts lie back to back in the order data, name, extra: with 10 bytes of data and a
    // 4-byte name, the extra part starts at 14.
    ret = trm_read_node_part(tree, node, node->_data_len + node->_name_len, node->_extra_len, p);
    if (ret != SUCCESS) {
      sd_free(p);
      return ret;
    }
    node->_extra = p;
  }
  node->_in_memory = 1;
  return SUCCESS;
}

// *tree is set even when the node is missing. A node id above 0x80000000 yields this tree's root,
// even if the id is that of another tree.
int32 _tree_and_node(uint32 tree_id, uint32 node_id, TRM_TREE **tree, TRM_NODE **node) {
  *tree = trm_find_tree(tree_id);
  if (*tree == nullptr) return TRM_ERR_NO_TREE;
  *node = trm_find_node(*tree, node_id);
  return *node == nullptr ? int32(TRM_ERR_NO_NODE) : SUCCESS;
}

// Matches a child against the tests of find: name hash, else data hash, else the corrected name.
struct FIND_KEY {
  uint64 name_hash;
  uint64 data_hash;
  char corrected[TRM_NAME_SLOT];
  uint32 corrected_len;
};

// A name with '*' leaves both hashes zero, so data is then ignored and corrected alone decides. It
// holds the name without a leading '*' and up to the next one: "*abc*" gives "abc" with length 3,
// "a*b" gives "a".
void _make_key(const char *name, uint32 name_len, const void *data, uint32 data_len, FIND_KEY *key) {
  memset(key, 0, sizeof *key);
  bool has_name = name != nullptr && name_len != 0;
  bool wild = has_name && memchr(name, '*', name_len) != nullptr;
  if (!wild) {
    key->name_hash = has_name ? _hash(name, name_len) : 0;
    key->data_hash = _hash(data, data_len);
  }
  if (has_name) {
    uint32 n = name_len < TRM_NAME_SLOT - 1 ? name_len : TRM_NAME_SLOT - 1;
    const char *p = name;
    if (n > 0 && p[0] == '*') {
      ++p;
      --n;
    }
    const char *star = static_cast<const char *>(memchr(p, '*', n));
    if (star != nullptr) n = uint32(star - p);
    memcpy(key->corrected, p, n);
    key->corrected_len = n;
  }
}

int32 _matches(TRM_TREE *tree, TRM_NODE *child, const FIND_KEY *key, bool *hit) {
  *hit = false;
  // A name key wins over a data key: when both hashes are set, the data is not compared. Equal
  // hashes count as a match without a look at the text.
  if (key->name_hash != 0) {
    *hit = child->_name_hash == key->name_hash;
  } else if (key->data_hash != 0) {
    *hit = child->_data_hash == key->data_hash;
  } else if (key->corrected_len != 0 && child->_name_len == key->corrected_len) {
    const char *text = child->_name;
    char slot[TRM_NAME_SLOT];
    // The name may be in the file only. The lengths have already been found equal, so children
    // that cannot match cost no read.
    if (text == nullptr) {
      SD_CHECK(trm_get_name_from_file(tree, child, slot));
      text = slot;
    }
    *hit = memcmp(text, key->corrected, key->corrected_len) == 0;
  }
  return SUCCESS;
}

// Looks at start and the siblings after it, not at their children. A failed name read ends the
// search with that error instead of skipping the child.
int32 _find_from(TRM_TREE *tree, TRM_NODE *start, const FIND_KEY *key, uint32 *out_id) {
  for (TRM_NODE *c = start; c != nullptr; c = c->_next) {
    bool hit = false;
    SD_CHECK(_matches(tree, c, key, &hit));
    if (hit) {
      *out_id = c->_id;
      return SUCCESS;
    }
  }
  return TRM_ERR_NOT_FOUND;
}

uint32 _link_or_zero(const TRM_NODE *n) { return n != nullptr ? n->_id : 0; }

}  // namespace

uint32 _trm_now(void) {
  uint32 ms = 0;
  sd_time_ms(&ms);
  return ms;
}

TRM_NODE *_trm_alloc_node(TRM_TREE *tree) {
  void *p = nullptr;
  if (mpool_get_slip(g_node_slab, &p) != SUCCESS) return nullptr;
  TRM_NODE *node = static_cast<TRM_NODE *>(p);
  memset(node, 0, sizeof *node);
  node->_tree = tree;
  return node;
}

void _trm_free_node(TRM_NODE *node) {
  _trm_free_parts(node);
  mpool_free_slip(g_node_slab, node);
}

// The key is taken from _id, so the id must be set before this and must not change while the node
// is in the map.
int32 _trm_map_insert(TRM_TREE *tree, TRM_NODE *node) {
  PAIR pair{_key(node->_id), node};
  return map_insert_node(&tree->_node_map, &pair);
}

void _trm_map_remove(TRM_TREE *tree, uint32 id) { map_erase_node(&tree->_node_map, _key(id)); }

void _trm_free_nodes(TRM_TREE *tree) {
  MAP_NODE *it = MAP_BEGIN(tree->_node_map);
  while (it != MAP_END(tree->_node_map)) {
    TRM_NODE *node = static_cast<TRM_NODE *>(MAP_VALUE(it));
    // The successor is taken while the entry still exists. The root's entry is kept, because the
    // root is part of the tree itself and not a slip of g_node_slab.
    MAP_NODE *next = successor(&tree->_node_map._inner_set, it);
    if (node != &tree->_root) {
      map_erase_iterator(&tree->_node_map, it);
      _trm_free_node(node);
    }
    it = next;
  }
  TRM_NODE *root = &tree->_root;
  root->_first_child = root->_last_child = nullptr;
  root->_child_count = 0;
}

TRM_TREE *trm_find_tree(uint32 id) {
  if (!g_inited) return nullptr;
  void *found = nullptr;
  if (map_find_node(&g_tree_map, _key(id), &found) != SUCCESS) return nullptr;
  return static_cast<TRM_TREE *>(found);
}

TRM_NODE *trm_find_node(TRM_TREE *tree, uint32 id) {
  if (id > TRM_ROOT_ID_FLOOR) return &tree->_root;
  void *found = nullptr;
  if (map_find_node(&tree->_node_map, _key(id), &found) != SUCCESS) return nullptr;
  return static_cast<TRM_NODE *>(found);
}

// The next open starts at id + 1, so id must be at least 0x80000000 for new tree ids to stay in
// the root range.
void _trm_set_last_tree_id(uint32 id) { g_last_tree_id = id; }

int32 init_tree_manager_module(void) {
  if (g_inited) return SUCCESS;
  int32 ret = mpool_create_slab(sizeof(TRM_TREE), 3, 0, &g_tree_slab);
  if (ret == SUCCESS) ret = mpool_create_slab(sizeof(TRM_NODE), 32, 0, &g_node_slab);
  if (ret == SUCCESS) ret = mpool_create_slab(TRM_NAME_SLOT, 32, 0, &g_name_slab);
  // A failure gives back the slabs made so far; null pointers tell which were not made, and
  // clearing the rest lets init be tried again.
  if (ret != SUCCESS) {
    if (g_name_slab) mpool_destory_slab(g_name_slab);
    if (g_node_slab) mpool_destory_slab(g_node_slab);
    if (g_tree_slab) mpool_destory_slab(g_tree_slab);
    g_name_slab = g_node_slab = g_tree_slab = nullptr;
    return ret;
  }
  map_init(&g_tree_map, _compare_id);
  g_inited = true;
  return SUCCESS;
}

int32 uninit_tree_manager_module(void) {
  if (!g_inited) return SUCCESS;
  // Trees go first: closing them saves nodes and returns slips, which needs the slabs and
  // g_tree_map intact.
  trm_clear();
  map_clear(&g_tree_map);
  mpool_destory_slab(g_name_slab);
  mpool_destory_slab(g_node_slab);
  mpool_destory_slab(g_tree_slab);
  g_name_slab = g_node_slab = g_tree_slab = nullptr;
  g_inited = false;
  return SUCCESS;
}

int32 trm_clear(void) {
  if (!g_inited) return SUCCESS;
  while (map_size(&g_tree_map) != 0) {
    TRM_TREE *tree = static_cast<TRM_TREE *>(MAP_VALUE(MAP_BEGIN(g_tree_map)));
    _close_tree_part(tree);
    map_erase_node(&g_tree_map, _key(tree->_root._id));
    _free_tree(tree);
  }
  return SUCCESS;
}

int32 trm_scheduler(void) {
  if (!g_inited) return SUCCESS;
  // Saving and compacting leave g_tree_map alone, so the walk can go on. Moves by trm_move_up_impl
  // and trm_move_down_impl are only marked, and are saved here unless another save came first.
  for (MAP_NODE *it = MAP_BEGIN(g_tree_map); it != MAP_END(g_tree_map); it = successor(&g_tree_map._inner_set, it)) {
    TRM_TREE *tree = static_cast<TRM_TREE *>(MAP_VALUE(it));
    if (tree->_changed) trm_save_nodes(tree);
    trm_close_file(tree, 0);
    if (trm_is_tree_file_need_clear_up(tree)) trm_clear_up_tree_file(tree);
  }
  return SUCCESS;
}

int32 trm_load_default_tree(void) { return SUCCESS; }

int32 trm_save_nodes(TRM_TREE *tree) {
  if (!tree->_changed) return SUCCESS;
  int32 ret = SUCCESS;
  TRM_NODE *root = &tree->_root;
  // The pass is closed below on failure too. The first write error stops the walk and is returned
  // ahead of a sync error.
  trm_begin_save_pass(tree);
  if (root->_change_flag) ret = trm_save_node_to_file(tree, root);
  for (MAP_NODE *it = MAP_BEGIN(tree->_node_map); ret == SUCCESS && it != MAP_END(tree->_node_map);
       it = successor(&tree->_node_map._inner_set, it)) {
    TRM_NODE *node = static_cast<TRM_NODE *>(MAP_VALUE(it));
    if (node->_change_flag) ret = trm_save_node_to_file(tree, node);
  }
  const int32 synced = trm_end_save_pass(tree);
  if (ret != SUCCESS) return ret;
  if (synced != SUCCESS) return synced;
  // Cleared only after the writes and the sync succeeded, so a failed save is tried again by the
  // next one.
  tree->_changed = 0;
  // The map holds the root as well, so the count passed is the nodes plus one: three nodes give 4.
  // The backup is made only after this check has passed.
  if (trm_check_node_file(tree, map_size(&tree->_node_map)) != SUCCESS) {
    em_set_critical_error(TRM_ERR_CHECK_FAILED);
    return TRM_ERR_CHECK_FAILED;
  }
  return trm_backup_file(tree);
}

int32 trm_open_tree_impl(const char *path, int32 flags, uint32 *out_id) {
  if (!g_inited || out_id == nullptr) return INVALID_ARGUMENT;
  char full[SD_MAX_PATH];
  SD_CHECK(_full_path(path, full, sizeof full));
  // A file already open gives back the same id, and the new flags are not used. There is no use
  // count: one trm_close_tree_by_id ends the tree for everyone who holds the id.
  TRM_TREE *same = _find_tree_by_path(full);
  if (same != nullptr) {
    *out_id = same->_root._id;
    return SUCCESS;
  }
  void *slip = nullptr;
  SD_CHECK(mpool_get_slip(g_tree_slab, &slip));
  TRM_TREE *tree = static_cast<TRM_TREE *>(slip);
  memset(tree, 0, sizeof *tree);
  tree->_open_flags = flags;
  tree->_fd = -1;
  memcpy(tree->_path, full, strlen(full) + 1);
  map_init(&tree->_node_map, _compare_id);
  tree->_changed = 1;
  int32 ret = trm_create_tree_file(tree);
  if (ret != SUCCESS) {
    trm_close_file(tree, 1);
    mpool_free_slip(g_tree_slab, tree);
    return ret;
  }
  uint32 counter = 0;
  ret = trm_get_total_node_num(tree, &counter);
  TRM_NODE *root = &tree->_root;
  root->_root_flag = 1;
  root->_in_memory = 1;
  root->_tree = tree;
  root->_id = _next_tree_id();
  // A stored counter of 0 is raised to 1, so the first node gets id 2; calls such as
  // ecm_get_node_name refuse lower node ids.
  tree->_node_counter = counter == 0 ? 1 : counter;
  PAIR pair{_key(root->_id), root};
  if (ret == SUCCESS) ret = map_insert_node(&tree->_node_map, &pair);
  if (ret == SUCCESS) ret = _reload(tree);
  if (ret == SUCCESS) {
    // The tree enters g_tree_map last, once it is loaded, so the failure path below can free it
    // without removing an entry.
    PAIR tp{_key(root->_id), tree};
    ret = map_insert_node(&g_tree_map, &tp);
  }
  if (ret != SUCCESS) {
    trm_close_file(tree, 1);
    _free_tree(tree);
    return ret;
  }
  // Links the load mended reach the file now.
  trm_save_nodes(tree);
  *out_id = root->_id;
  return SUCCESS;
}

int32 trm_close_tree_by_id(uint32 id) {
  TRM_TREE *tree = trm_find_tree(id);
  if (tree == nullptr) return TRM_ERR_NO_TREE;
  int32 ret = _close_tree_part(tree);
  // Compaction comes after _close_tree_part has saved and freed the nodes; they are not loaded
  // again, because the tree goes away.
  if (tree->_need_clear && !tree->_clearing) trm_clear_file_impl(tree);
  map_erase_node(&g_tree_map, _key(id));
  _free_tree(tree);
  return ret;
}

int32 trm_destroy_tree_impl(const char *path) {
  char full[SD_MAX_PATH];
  SD_CHECK(_full_path(path, full, sizeof full));
  TRM_TREE *tree = g_inited ? _find_tree_by_path(full) : nullptr;
  if (tree != nullptr) {
    // The tree is closed first, so no open tree is left for the deleted file. Only the main file's
    // deletion decides the result, not that of the ".bak" beside it.
    _close_tree_part(tree);
    map_erase_node(&g_tree_map, _key(tree->_root._id));
    _free_tree(tree);
  }
  int32 ret = sd_delete_file(full);
  char bak[SD_MAX_PATH + 8];
  snprintf(bak, sizeof bak, "%s.bak", full);
  sd_delete_file(bak);
  return ret;
}

int32 trm_tree_exist_impl(const char *path) {
  char full[SD_MAX_PATH];
  if (_full_path(path, full, sizeof full) != SUCCESS) return 0;
  return sd_file_exist(full) ? 1 : 0;
}

int32 trm_create_node_impl(uint32 tree_id, uint32 parent_id, const char *name, uint32 name_len,
                           const void *data, uint32 data_len, uint32 *out_id) {
  TRM_TREE *tree = trm_find_tree(tree_id);
  if (tree == nullptr) return TRM_ERR_NO_TREE;
  TRM_NODE *parent = trm_find_node(tree, parent_id);
  if (parent == nullptr) return TRM_ERR_NO_PARENT;
  if (name_len >= TRM_NAME_SLOT || (name == nullptr && name_len != 0) || (data == nullptr && data_len != 0)) {
    return INVALID_ARGUMENT;
  }
  uint32 old_counter = tree->_node_counter;
  // A counter below ids in use (a damaged header, or after the wrap) steps past them: taking one
  // would fail this create and every later one.
  uint32 id = old_counter;
  // With counter 7 and ids 8 and 9 in use the loop ends at 10; from 0x7FFFFFFF it goes on to 2.
  // Meeting the old counter again ends a search that found no free id.
  do {
    id = id >= TRM_MAX_NODE_ID ? 2 : id + 1;
  } while (trm_find_node(tree, id) != nullptr && id != old_counter);
  TRM_NODE *node = _trm_alloc_node(tree);
  if (node == nullptr) return OUT_OF_MEMORY;
  node->_id = id;
  int32 ret = SUCCESS;
  if (data_len != 0) {
    ret = sd_malloc(data_len, reinterpret_cast<void **>(&node->_data));
    if (ret == SUCCESS) memcpy(node->_data, data, data_len);
  }
  if (ret == SUCCESS && name_len != 0) {
    ret = _alloc_name(&node->_name);
    if (ret == SUCCESS) memcpy(node->_name, name, name_len);
  }
  if (ret != SUCCESS) {
    _trm_free_node(node);
    return ret;
  }
  node->_data_len = data_len;
  node->_name_len = name_len;
  node->_data_hash = _hash(data, data_len);
  node->_name_hash = _hash(name, name_len);
  node->_create_time = _trm_now();
  node->_in_memory = 1;
  ret = _trm_map_insert(tree, node);
  if (ret != SUCCESS) {
    _trm_free_node(node);
    return ret;
  }
  tree->_node_counter = id;
  // The counter is saved before the node, so an interruption in between wastes an id instead of
  // leaving a node above the stored counter.
  ret = trm_save_total_node_num(tree, id);
  if (ret == SUCCESS) {
    // Linked before it is written, so that the node's parent and sibling are known by then. On
    // failure the node is unlinked, taken out of the map and freed, and the counter in memory is
    // restored.
    _link_before(parent, node, nullptr);
    ret = trm_add_node_to_file(tree, node);
    if (ret != SUCCESS) _unlink(node);
  }
  if (ret != SUCCESS) {
    _trm_map_remove(tree, id);
    tree->_node_counter = old_counter;
    _trm_free_node(node);
    return ret;
  }
  *out_id = id;
  return SUCCESS;
}

int32 trm_delete_node_impl(uint32 tree_id, uint32 node_id) {
  TRM_TREE *tree = nullptr;
  TRM_NODE *node = nullptr;
  SD_CHECK(_tree_and_node(tree_id, node_id, &tree, &node));
  // Needed beside the check in ecm_delete_node: that one knows only the tree's own id, while any
  // id above 0x80000000 leads to the root.
  if (node == &tree->_root) return TRM_ERR_NO_NODE;
  trm_begin_save_pass(tree);
  _delete_subtree(tree, node);
  return _after_deletes(tree);
}

int32 trm_delete_all_children(uint32 tree_id, uint32 node_id) {
  TRM_TREE *tree = nullptr;
  TRM_NODE *node = nullptr;
  SD_CHECK(_tree_and_node(tree_id, node_id, &tree, &node));
  // The node itself stays and may be the root, so this can empty a whole tree while keeping it
  // open.
  trm_begin_save_pass(tree);
  while (node->_first_child != nullptr) _delete_subtree(tree, node->_first_child);
  return _after_deletes(tree);
}

int32 trm_set_name_impl(uint32 tree_id, uint32 node_id, const char *name, uint32 length) {
  TRM_TREE *tree = nullptr;
  TRM_NODE *node = nullptr;
  SD_CHECK(_tree_and_node(tree_id, node_id, &tree, &node));
  if (length >= TRM_NAME_SLOT || (name == nullptr && length != 0)) return INVALID_ARGUMENT;
  // Loaded while _name_len still has the old value, since _load_parts finds the extra part behind
  // the old name. A failed load leaves the name unchanged.
  SD_CHECK(_load_parts(tree, node));
  if (name == nullptr || length == 0) {
    if (node->_name_len == 0) return SUCCESS;
    if (node->_name) mpool_free_slip(g_name_slab, node->_name);
    node->_name = nullptr;
    node->_name_len = 0;
    node->_name_hash = 0;
    node->_change_flag |= TRM_CHG_NAME | TRM_CHG_LENGTH;
  } else {
    // An equal length keeps the record's layout: "abc" to "xyz" sets only the NAME flag, "abc" to
    // "abcd" sets LENGTH too.
    if (length != node->_name_len || node->_name == nullptr) {
      if (node->_name == nullptr) SD_CHECK(_alloc_name(&node->_name));
      node->_change_flag |= TRM_CHG_LENGTH;
    }
    memset(node->_name, 0, TRM_NAME_SLOT);
    memcpy(node->_name, name, length);
    node->_name_len = length;
    node->_name_hash = _hash(name, length);
    node->_change_flag |= TRM_CHG_NAME;
  }
  tree->_changed = 1;
  return _after_change(tree);
}

int32 trm_get_name_impl(uint32 tree_id, uint32 node_id, char *buffer) {
  TRM_TREE *tree = nullptr;
  TRM_NODE *node = nullptr;
  SD_CHECK(_tree_and_node(tree_id, node_id, &tree, &node));
  if (buffer == nullptr) return INVALID_ARGUMENT;
  memset(buffer, 0, TRM_NAME_SLOT);
  // For the root the answer is the tree's path, cut to 511 characters, not _name.
  if (node == &tree->_root) {
    size_t n = strnlen(tree->_path, TRM_NAME_SLOT - 1);
    memcpy(buffer, tree->_path, n);
    return SUCCESS;
  }
  if (node->_name_len == 0) return TRM_ERR_NO_NAME;
  if (node->_name != nullptr) {
    memcpy(buffer, node->_name, node->_name_len);
    return SUCCESS;
  }
  return trm_get_name_from_file(tree, node, buffer) == SUCCESS ? SUCCESS : int32(TRM_ERR_NO_NAME);
}

int32 trm_set_data_impl(uint32 tree_id, uint32 node_id, const void *data, uint32 length) {
  TRM_TREE *tree = nullptr;
  TRM_NODE *node = nullptr;
  SD_CHECK(_tree_and_node(tree_id, node_id, &tree, &node));
  // Data in memory that is replaced by the same number of bytes is overwritten in place. The
  // record's layout does not change, so no other part has to be loaded.
  bool moves = node->_data == nullptr || length != node->_data_len;
  if (moves && !(length == 0 && node->_data_len == 0)) SD_CHECK(_load_parts(tree, node));
  if (data == nullptr || length == 0) {
    if (node->_data_len == 0) return SUCCESS;
    if (node->_data) sd_free(node->_data);
    node->_data = nullptr;
    node->_data_len = 0;
    node->_data_hash = 0;
    node->_change_flag |= TRM_CHG_DATA | TRM_CHG_LENGTH;
  } else {
    if (moves) {
      uint8 *fresh = nullptr;
      // Allocated before the old block is freed, so running out of memory leaves the node with its
      // old data.
      SD_CHECK(sd_malloc(length, reinterpret_cast<void **>(&fresh)));
      if (node->_data) sd_free(node->_data);
      node->_data = fresh;
      node->_change_flag |= TRM_CHG_LENGTH;
    }
    memcpy(node->_data, data, length);
    node->_data_len = length;
    node->_data_hash = _hash(data, length);
    node->_change_flag |= TRM_CHG_DATA;
  }
  tree->_changed = 1;
  return _after_change(tree);
}

int32 trm_get_data_impl(uint32 tree_id, uint32 node_id, void *buffer, uint32 *length) {
  TRM_TREE *tree = nullptr;
  TRM_NODE *node = nullptr;
  SD_CHECK(_tree_and_node(tree_id, node_id, &tree, &node));
  if (length == nullptr) return INVALID_ARGUMENT;
  if (node->_data_len == 0) {
    *length = 0;
    return SUCCESS;
  }
  // A null buffer is a way to ask for the size: for 40 bytes of data the call returns
  // TRM_BUFFER_TOO_SHORT and sets *length to 40. Otherwise *length must hold the buffer's size on
  // entry.
  if (buffer == nullptr || *length < node->_data_len) {
    *length = node->_data_len;
    return TRM_BUFFER_TOO_SHORT;
  }
  if (node->_data != nullptr) {
    memcpy(buffer, node->_data, node->_data_len);
    *length = node->_data_len;
    return SUCCESS;
  }
  return trm_get_data_from_file(tree, node, buffer, length);
}

int32 trm_set_parent_impl(uint32 tree_id, uint32 node_id, uint32 new_parent) {
  TRM_TREE *tree = nullptr;
  TRM_NODE *node = nullptr;
  SD_CHECK(_tree_and_node(tree_id, node_id, &tree, &node));
  TRM_NODE *parent = trm_find_node(tree, new_parent);
  if (parent == nullptr || node == &tree->_root) return TRM_ERR_NO_PARENT;
  if (parent == node->_parent) return SUCCESS;
  // Putting a node under itself or its own descendant would cut the branch off from the root and
  // close a loop.
  if (_is_descendant(parent, node)) return TRM_ERR_NO_PARENT;
  _unlink(node);
  _link_before(parent, node, nullptr);
  return _after_change(tree);
}

int32 trm_move_up_impl(uint32 tree_id, uint32 node_id, uint32 steps) {
  TRM_TREE *tree = nullptr;
  TRM_NODE *node = nullptr;
  SD_CHECK(_tree_and_node(tree_id, node_id, &tree, &node));
  if (steps == 0 || node->_prev == nullptr || node->_parent == nullptr) return SUCCESS;
  TRM_NODE *target = node;
  // Too many steps stop at the first sibling. In A, B, C, D, moving D up 2 ends on B, and linking
  // before it gives A, D, B, C. Nothing is written here; _changed leaves that to the next save.
  for (uint32 i = 0; i < steps && target->_prev != nullptr; ++i) target = target->_prev;
  TRM_NODE *parent = node->_parent;
  _unlink(node);
  _link_before(parent, node, target);
  return SUCCESS;
}

int32 trm_move_down_impl(uint32 tree_id, uint32 node_id, uint32 steps) {
  TRM_TREE *tree = nullptr;
  TRM_NODE *node = nullptr;
  SD_CHECK(_tree_and_node(tree_id, node_id, &tree, &node));
  if (steps == 0 || node->_next == nullptr || node->_parent == nullptr) return SUCCESS;
  TRM_NODE *target = node;
  for (uint32 i = 0; i < steps && target->_next != nullptr; ++i) target = target->_next;
  TRM_NODE *parent = node->_parent;
  // The target is the last sibling to pass, so the node goes before the one after it: moving A
  // down 2 in A, B, C, D passes C and gives B, C, A, D. Past the last sibling this is null, which
  // links the node at the end.
  TRM_NODE *before = target->_next;
  _unlink(node);
  _link_before(parent, node, before);
  return SUCCESS;
}

// expr is pasted into the function body, so it can use the local node. A missing link gives id 0
// with SUCCESS, unlike an unknown node, which is an error.
#define TRM_GETTER(fn, expr)                                     \
  int32 fn(uint32 tree_id, uint32 node_id, uint32 *out_id) {     \
    TRM_TREE *tree = nullptr;                                    \
    TRM_NODE *node = nullptr;                                    \
    SD_CHECK(_tree_and_node(tree_id, node_id, &tree, &node));   \
    if (out_id == nullptr) return INVALID_ARGUMENT;              \
    *out_id = _link_or_zero(expr);                               \
    return SUCCESS;                                              \
  }

TRM_GETTER(trm_get_parent_impl, node->_parent)
TRM_GETTER(trm_get_first_child_impl, node->_first_child)
TRM_GETTER(trm_get_last_child_impl, node->_last_child)
TRM_GETTER(trm_get_next_brother_impl, node->_next)
TRM_GETTER(trm_get_prev_brother_impl, node->_prev)

int32 trm_get_children_impl(uint32 tree_id, uint32 node_id, uint32 *ids, uint32 *count) {
  TRM_TREE *tree = nullptr;
  TRM_NODE *node = nullptr;
  SD_CHECK(_tree_and_node(tree_id, node_id, &tree, &node));
  if (count == nullptr) return INVALID_ARGUMENT;
  if (node->_child_count == 0) {
    *count = 0;
    return SUCCESS;
  }
  // The same exchange as in trm_get_data_impl, but counted in ids: with 5 children and *count = 3
  // the caller gets the error and *count = 5, and no id is written.
  if (ids == nullptr || *count < node->_child_count) {
    *count = node->_child_count;
    return TRM_BUFFER_TOO_SHORT;
  }
  uint32 n = 0;
  for (TRM_NODE *c = node->_first_child; c != nullptr && n < node->_child_count; c = c->_next) ids[n++] = c->_id;
  *count = n;
  return SUCCESS;
}

int32 trm_find_first_node_impl(uint32 tree_id, uint32 parent_id, const char *name, uint32 name_len,
                               const void *data, uint32 data_len, uint32 *out_id) {
  TRM_TREE *tree = trm_find_tree(tree_id);
  if (tree == nullptr) return TRM_ERR_NO_TREE;
  TRM_NODE *parent = trm_find_node(tree, parent_id);
  if (parent == nullptr) return TRM_ERR_NO_PARENT;
  if (out_id == nullptr) return INVALID_ARGUMENT;
  FIND_KEY key;
  _make_key(name, name_len, data, data_len, &key);
  return _find_from(tree, parent->_first_child, &key, out_id);
}

int32 trm_find_next_node_impl(uint32 tree_id, uint32 parent_id, uint32 after, const char *name, uint32 name_len,
                              const void *data, uint32 data_len, uint32 *out_id) {
  TRM_TREE *tree = trm_find_tree(tree_id);
  if (tree == nullptr) return TRM_ERR_NO_TREE;
  TRM_NODE *parent = trm_find_node(tree, parent_id);
  if (parent == nullptr) return TRM_ERR_NO_PARENT;
  TRM_NODE *from = trm_find_node(tree, after);
  if (from == nullptr) return TRM_ERR_NO_NODE;
  // after may lie deeper than the parent's children, since the whole chain upwards is tested; the
  // search then goes on among its own siblings. The parent itself is refused, because its siblings
  // lie outside it.
  if (from == parent || !_is_descendant(from, parent)) return TRM_ERR_NOT_DESCENDANT;
  if (out_id == nullptr) return INVALID_ARGUMENT;
  FIND_KEY key;
  _make_key(name, name_len, data, data_len, &key);
  return _find_from(tree, from->_next, &key, out_id);
}

// Posted handlers.

int32 trm_open_tree(void *arg) {
  TRM_OPEN_BLOCK *b = static_cast<TRM_OPEN_BLOCK *>(arg);
  // em_call_done must be the last use of the block, which lies on the caller's stack and may be
  // gone once the caller goes on. It carries the operation's result, so the handler itself returns
  // SUCCESS, as do those below.
  em_call_done(&b->head, sd_pass_err(trm_open_tree_impl(b->path, b->flags, b->out_id)));
  return SUCCESS;
}

int32 trm_close_tree(void *arg) {
  TRM_NODE_BLOCK *b = static_cast<TRM_NODE_BLOCK *>(arg);
  em_call_done(&b->head, sd_pass_err(trm_close_tree_by_id(b->tree)));
  return SUCCESS;
}

int32 trm_destroy_tree(void *arg) {
  TRM_PATH_BLOCK *b = static_cast<TRM_PATH_BLOCK *>(arg);
  em_call_done(&b->head, sd_pass_err(trm_destroy_tree_impl(b->path)));
  return SUCCESS;
}

int32 trm_tree_exist(void *arg) {
  TRM_PATH_BLOCK *b = static_cast<TRM_PATH_BLOCK *>(arg);
  *b->out_flag = trm_tree_exist_impl(b->path);
  // The flag has to be written before this call, since ecm_tree_exist reads it once em_call
  // returns.
  em_call_done(&b->head, SUCCESS);
  return SUCCESS;
}

int32 trm_create_node(void *arg) {
  TRM_NODE_BLOCK *b = static_cast<TRM_NODE_BLOCK *>(arg);
  em_call_done(&b->head, sd_pass_err(trm_create_node_impl(b->tree, b->parent, b->name, b->name_len, b->data,
                                                          b->data_len, b->out_id)));
  return SUCCESS;
}

int32 trm_delete_node(void *arg) {
  TRM_NODE_BLOCK *b = static_cast<TRM_NODE_BLOCK *>(arg);
  em_call_done(&b->head, sd_pass_err(trm_delete_node_impl(b->tree, b->node)));
  return SUCCESS;
}

int32 trm_get_name(void *arg) {
  TRM_NODE_BLOCK *b = static_cast<TRM_NODE_BLOCK *>(arg);
  // The buffer must have TRM_NAME_SLOT bytes, as trm_get_name_impl clears that many before it
  // looks for a name.
  em_call_done(&b->head, sd_pass_err(trm_get_name_impl(b->tree, b->node, static_cast<char *>(b->buffer))));
  return SUCCESS;
}

int32 trm_set_data(void *arg) {
  TRM_NODE_BLOCK *b = static_cast<TRM_NODE_BLOCK *>(arg);
  em_call_done(&b->head, sd_pass_err(trm_set_data_impl(b->tree, b->node, b->data, b->data_len)));
  return SUCCESS;
}

int32 trm_get_data(void *arg) {
  TRM_NODE_BLOCK *b = static_cast<TRM_NODE_BLOCK *>(arg);
  em_call_done(&b->head, sd_pass_err(trm_get_data_impl(b->tree, b->node, b->buffer, b->inout)));
  return SUCCESS;
}

int32 trm_get_children(void *arg) {
  TRM_NODE_BLOCK *b = static_cast<TRM_NODE_BLOCK *>(arg);
  // buffer is untyped in the block, and inout counts ids here, while for trm_get_data it counts
  // bytes.
  em_call_done(&b->head, sd_pass_err(trm_get_children_impl(b->tree, b->node, static_cast<uint32 *>(b->buffer),
                                                           b->inout)));
  return SUCCESS;
}
