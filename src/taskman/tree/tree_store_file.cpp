// The tree file on disk. A record is written in one call so that a kill leaves it whole or cut at
// the end of the file; a cut last record is taken as an append that never finished.
#include "taskman/tree/tree_store_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "platform/text/sd_utility.h"
#include "taskman/runtime/em_asyn_frame.h"

namespace {

enum : uint32 { COPY_CHUNK = 65536, LINK_PARENT = 0, LINK_PREV, LINK_NEXT, LINK_FIRST, LINK_LAST };

void _put16(uint8 *p, uint32 v) {
  p[0] = uint8(v);
  p[1] = uint8(v >> 8);
}
void _put32(uint8 *p, uint32 v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8(v >> (8 * i));
}
void _put64(uint8 *p, uint64 v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8(v >> (8 * i));
}
uint32 _get16(const uint8 *p) { return uint32(p[0]) | uint32(p[1]) << 8; }
uint32 _get32(const uint8 *p) {
  return uint32(p[0]) | uint32(p[1]) << 8 | uint32(p[2]) << 16 | uint32(p[3]) << 24;
}
uint64 _get64(const uint8 *p) { return uint64(_get32(p)) | uint64(_get32(p + 4)) << 32; }

uint32 _link_id(const TRM_NODE *n) { return n != nullptr ? n->_id : 0; }

// The 8-byte header and the 84-byte record of a node.
void _pack_record(const TRM_NODE *node, uint8 out[TRM_RECORD_HEADER_SIZE + TRM_NODE_RECORD_SIZE]) {
  memset(out, 0, TRM_RECORD_HEADER_SIZE + TRM_NODE_RECORD_SIZE);
  _put16(out, 1);
  _put16(out + 2, 0xFFFF);
  _put32(out + 4, TRM_NODE_RECORD_SIZE + node->_data_len + node->_name_len + node->_extra_len);
  uint8 *r = out + TRM_RECORD_HEADER_SIZE;
  _put32(r, node->_id);
  _put32(r + 4, node->_root_flag ? 0 : _link_id(node->_parent));
  _put32(r + 8, _link_id(node->_prev));
  _put32(r + 12, _link_id(node->_next));
  _put32(r + 16, _link_id(node->_first_child));
  _put32(r + 20, _link_id(node->_last_child));
  _put32(r + 24, node->_child_count);
  _put32(r + 28, node->_data_len);
  _put32(r + 32, node->_name_len);
  _put32(r + 36, node->_root_flag ? 1 : 0);
  _put64(r + 40, node->_data_hash);
  _put64(r + 48, node->_name_hash);
  _put32(r + 56, node->_create_time);
  _put32(r + 60, node->_modify_time);
  for (int i = 0; i < 3; ++i) _put32(r + 64 + 4 * i, node->_reserved[i]);
  _put32(r + 76, node->_extra_flag);
  _put32(r + 80, node->_extra_len);
}

// The fixed part of a record as read from the file.
struct RECORD {
  uint32 valid, length, id, links[5], child_count, data_len, name_len, root_flag;
  uint64 data_hash, name_hash;
  uint32 create_time, modify_time, reserved[3], extra_flag, extra_len;
};

void _unpack_record(const uint8 *in, RECORD *rec) {
  rec->valid = _get16(in);
  rec->length = _get32(in + 4);
  const uint8 *r = in + TRM_RECORD_HEADER_SIZE;
  rec->id = _get32(r);
  for (int i = 0; i < 5; ++i) rec->links[i] = _get32(r + 4 + 4 * i);
  rec->child_count = _get32(r + 24);
  rec->data_len = _get32(r + 28);
  rec->name_len = _get32(r + 32);
  rec->root_flag = _get32(r + 36);
  rec->data_hash = _get64(r + 40);
  rec->name_hash = _get64(r + 48);
  rec->create_time = _get32(r + 56);
  rec->modify_time = _get32(r + 60);
  for (int i = 0; i < 3; ++i) rec->reserved[i] = _get32(r + 64 + 4 * i);
  rec->extra_flag = _get32(r + 76);
  rec->extra_len = _get32(r + 80);
}

// A record's own lengths must add up to its L and its name must fit a name slot.
bool _record_lengths_ok(const RECORD *rec) {
  uint64 sum = uint64(TRM_NODE_RECORD_SIZE) + rec->data_len + rec->name_len + rec->extra_len;
  return sum == rec->length && rec->name_len < TRM_NAME_SLOT;
}

int32 _pread_all(int32 fd, void *buf, uint32 size, uint64 offset) {
  uint32 got = 0;
  int32 ret = sd_pread(fd, buf, size, offset, &got);
  if (ret != SUCCESS) return ret;
  return got == size ? SUCCESS : int32(TRM_ERR_SHORT_READ);
}

// The tree whose save pass runs (the task-manager thread's own), what it wrote since its last
// sync, and the old places of records it moved.
struct SavePass {
  TRM_TREE *tree = nullptr;
  bool unsynced = false;
  std::vector<uint64> moved_from;
  uint32 depth = 0;  // a batch of changes holds one pass around the saves it makes
} g_pass;

bool _in_pass(int32 fd) { return g_pass.tree && g_pass.tree->_file_open && fd == g_pass.tree->_fd; }

int32 _pwrite_checked(int32 fd, const void *buf, uint32 size, uint64 offset, bool flush) {
  uint32 put = 0;
  int32 ret = flush ? sd_pwrite(fd, buf, size, offset, &put) : sd_pwrite_unsynced(fd, buf, size, offset, &put);
  if (ret != SUCCESS) return ret;
  return put == size ? SUCCESS : int32(TRM_ERR_SHORT_WRITE);
}

// A write to a tree's own file: flushed unless a save pass syncs it later.
int32 _pwrite_all(int32 fd, const void *buf, uint32 size, uint64 offset) {
  const bool in_pass = _in_pass(fd);
  if (in_pass) g_pass.unsynced = true;
  return _pwrite_checked(fd, buf, size, offset, !in_pass);
}

// A write to a new file that replaces the tree's file: the replacement syncs it once.
int32 _pwrite_replacing(int32 fd, const void *buf, uint32 size, uint64 offset) {
  return _pwrite_checked(fd, buf, size, offset, false);
}

void _fill_header(uint8 out[TRM_FILE_HEADER_SIZE], uint32 version, uint32 counter) {
  memset(out, 0, TRM_FILE_HEADER_SIZE);
  _put16(out + 2, version);
  _put32(out + 8, counter);
}

// Opens the file when it is closed, ends a running compaction and notes the access.
int32 _use_file(TRM_TREE *tree) {
  trm_stop_clear_file(tree);
  if (!tree->_file_open) {
    int32 fd = -1;
    if (sd_open_ex(tree->_path, tree->_open_flags & ~O_FS_CREATE, &fd) != SUCCESS) return -1;
    tree->_fd = fd;
    tree->_file_open = 1;
  }
  tree->_last_access = _trm_now();
  return SUCCESS;
}

int32 _sync_pass(TRM_TREE *tree) {
  if (tree != g_pass.tree || !g_pass.unsynced || !tree->_file_open) return SUCCESS;
  g_pass.unsynced = false;
  return sd_fdatasync(tree->_fd);
}

void _close_fd(TRM_TREE *tree) {
  _sync_pass(tree);
  if (tree->_file_open) sd_close_ex(tree->_fd);
  tree->_file_open = 0;
  tree->_fd = -1;
}

// Writes a whole new file under "<file>.tmp" and renames it into place.
int32 _write_new_file(TRM_TREE *tree) {
  char tmp[SD_MAX_PATH];
  SD_CHECK(trm_companion_path(tree, ".tmp", tmp, sizeof tmp));
  if (tree->_open_flags & O_FS_CREATE) {
    char folder[SD_MAX_PATH];
    snprintf(folder, sizeof folder, "%s", tree->_path);
    char *slash = strrchr(folder, '/');
    if (slash != nullptr && slash != folder) {
      *slash = '\0';
      SD_CHECK(sd_ensure_path_exist(folder));
    }
  } else {
    return -1;
  }
  sd_delete_file(tmp);
  int32 fd = -1;
  if (sd_open_ex(tmp, O_FS_CREATE, &fd) != SUCCESS) return -1;
  uint8 head[TRM_NEW_FILE_SIZE];
  _fill_header(head, TRM_FILE_VERSION, 1);
  head[TRM_FILE_HEADER_SIZE] = 0;
  int32 ret = _pwrite_replacing(fd, head, sizeof head, 0);
  sd_close_ex(fd);
  if (ret == SUCCESS) ret = sd_replace_file(tmp, tree->_path);
  if (ret != SUCCESS) {
    sd_delete_file(tmp);
    return ret;
  }
  return SUCCESS;
}

// Sets the file aside as "<file>.old", replacing an older one.
void _keep_as_old(TRM_TREE *tree) {
  char old[SD_MAX_PATH];
  if (trm_companion_path(tree, ".old", old, sizeof old) != SUCCESS) return;
  if (sd_file_exist(tree->_path)) sd_replace_file(tree->_path, old);
}

// Makes an empty file in place of whatever is there.
int32 _start_empty(TRM_TREE *tree) {
  _close_fd(tree);
  tree->_data_end = TRM_FILE_HEADER_SIZE;
  SD_CHECK(_write_new_file(tree));
  return _use_file(tree);
}

int32 _read_record_at(TRM_TREE *tree, uint64 offset, RECORD *rec) {
  uint8 buf[TRM_RECORD_HEADER_SIZE + TRM_NODE_RECORD_SIZE];
  SD_CHECK(_pread_all(tree->_fd, buf, sizeof buf, offset));
  _unpack_record(buf, rec);
  return SUCCESS;
}

int32 _cut_file(TRM_TREE *tree, uint64 size) {
  return sd_truncate_file(tree->_fd, size);
}

void _node_from_record(TRM_NODE *node, const RECORD *rec, uint64 offset) {
  node->_change_flag = 0;
  node->_child_count = rec->child_count;
  node->_data_len = rec->data_len;
  node->_name_len = rec->name_len;
  node->_offset = offset;
  node->_data_hash = rec->data_hash;
  node->_name_hash = rec->name_hash;
  node->_create_time = rec->create_time;
  node->_modify_time = rec->modify_time;
  memcpy(node->_reserved, rec->reserved, sizeof node->_reserved);
  node->_extra_flag = rec->extra_flag;
  node->_extra_len = rec->extra_len;
  memcpy(node->_link_ids, rec->links, sizeof node->_link_ids);
}

void _mark_dead_at(TRM_TREE *tree, uint64 offset) {
  uint8 zero[2] = {0, 0};
  _pwrite_all(tree->_fd, zero, 2, offset);
}

TRM_NODE *_lookup(TRM_TREE *tree, uint32 id) { return id == 0 ? nullptr : trm_find_node(tree, id); }

// The parent id decides where a node belongs; each parent's stored chain gives the order as far
// as it names its own children, and the rest follow in file order.
int32 _link_nodes(TRM_TREE *tree, const std::vector<TRM_NODE *> &order) {
  TRM_NODE *root = &tree->_root;
  for (TRM_NODE *n : order) {
    TRM_NODE *parent = _lookup(tree, n->_link_ids[LINK_PARENT]);
    if (parent == nullptr || parent == n) return TRM_ERR_NO_PARENT;
    n->_parent = parent;
  }
  size_t bound = order.size() + 1;
  for (TRM_NODE *n : order) {
    TRM_NODE *p = n;
    size_t steps = 0;
    while (p != root && p != nullptr && steps <= bound) {
      p = p->_parent;
      ++steps;
    }
    if (p != root) return TRM_ERR_NO_PARENT;
  }
  std::vector<TRM_NODE *> all;
  all.reserve(order.size() + 1);
  all.push_back(root);
  for (TRM_NODE *n : order) all.push_back(n);
  // Children in file order, per parent.
  std::unordered_map<const TRM_NODE *, size_t> index_of;
  index_of.reserve(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    all[i]->_tree = tree;
    index_of[all[i]] = i;
  }
  // Children in file order, per parent.
  std::vector<std::vector<TRM_NODE *>> kids(all.size());
  for (TRM_NODE *n : order) kids[index_of[n->_parent]].push_back(n);
  std::vector<uint8> seen(all.size(), 0);
  std::vector<std::vector<TRM_NODE *>> chains(all.size());
  for (size_t pi = 0; pi < all.size(); ++pi) {
    TRM_NODE *p = all[pi];
    std::vector<TRM_NODE *> &chain = chains[pi];
    uint32 id = p->_link_ids[LINK_FIRST];
    size_t guard = 0;
    while (id != 0 && guard++ <= all.size()) {
      TRM_NODE *c = _lookup(tree, id);
      if (c == nullptr || c == root) break;
      size_t ci = index_of[c];
      if (c->_parent != p || seen[ci]) break;
      seen[ci] = 1;
      chain.push_back(c);
      id = c->_link_ids[LINK_NEXT];
    }
    for (TRM_NODE *c : kids[pi]) {
      size_t ci = index_of[c];
      if (!seen[ci]) {
        seen[ci] = 1;
        chain.push_back(c);
      }
    }
  }
  for (size_t pi = 0; pi < all.size(); ++pi) {
    TRM_NODE *p = all[pi];
    std::vector<TRM_NODE *> &chain = chains[pi];
    TRM_NODE *first = chain.empty() ? nullptr : chain.front();
    TRM_NODE *last = chain.empty() ? nullptr : chain.back();
    uint32 flags = 0;
    if (_link_id(first) != p->_link_ids[LINK_FIRST]) flags |= TRM_CHG_FIRST;
    if (_link_id(last) != p->_link_ids[LINK_LAST]) flags |= TRM_CHG_LAST;
    if (p->_child_count != chain.size()) flags |= TRM_CHG_COUNT;
    p->_first_child = first;
    p->_last_child = last;
    p->_child_count = uint32(chain.size());
    p->_change_flag |= flags;
    for (size_t i = 0; i < chain.size(); ++i) {
      TRM_NODE *c = chain[i];
      c->_next = i + 1 < chain.size() ? chain[i + 1] : nullptr;
      if (_link_id(c->_next) != c->_link_ids[LINK_NEXT]) c->_change_flag |= TRM_CHG_NEXT;
    }
  }
  for (size_t pi = 0; pi < all.size(); ++pi) {
    std::vector<TRM_NODE *> &chain = chains[pi];
    for (size_t i = 0; i < chain.size(); ++i) {
      TRM_NODE *c = chain[i];
      c->_prev = i > 0 ? chain[i - 1] : nullptr;
      if (_link_id(c->_prev) != c->_link_ids[LINK_PREV]) c->_change_flag |= TRM_CHG_PREV;
    }
  }
  root->_prev = nullptr;
  root->_next = nullptr;
  root->_parent = nullptr;
  for (TRM_NODE *n : all) {
    if (n->_change_flag != 0) tree->_changed = 1;
  }
  return SUCCESS;
}

// The root as a tree without a root record has it.
void _reset_root(TRM_TREE *tree) {
  TRM_NODE *root = &tree->_root;
  _trm_free_parts(root);
  uint32 id = root->_id;
  memset(root, 0, sizeof *root);
  root->_id = id;
  root->_root_flag = 1;
  root->_in_memory = 1;
  root->_tree = tree;
}

// One pass over the file; the error of the first bad record, with the data end left at it.
int32 _load_once(TRM_TREE *tree) {
  uint64 size = 0;
  SD_CHECK(sd_filesize(tree->_fd, &size));
  uint64 off = TRM_FILE_HEADER_SIZE;
  tree->_data_end = off;
  tree->_dead_count = 0;
  std::vector<TRM_NODE *> order;
  _reset_root(tree);
  bool have_root_record = false;
  uint64 root_offset = 0;
  int32 ret = SUCCESS;
  while (off < size) {
    uint64 left = size - off;
    if (left < TRM_RECORD_HEADER_SIZE + TRM_NODE_RECORD_SIZE) {
      // The lone zero byte of a new file, or the start of an append a kill cut short.
      if (left > 1) ret = _cut_file(tree, off);
      break;
    }
    RECORD rec;
    ret = _read_record_at(tree, off, &rec);
    if (ret != SUCCESS) break;
    if (rec.valid > 1 || !_record_lengths_ok(&rec)) {
      ret = TRM_ERR_BAD_RECORD;
      break;
    }
    if (uint64(rec.length) + TRM_RECORD_HEADER_SIZE > left) {
      ret = _cut_file(tree, off);
      break;
    }
    uint64 next = off + TRM_RECORD_HEADER_SIZE + rec.length;
    if (rec.valid == 0) {
      ++tree->_dead_count;
    } else if (rec.root_flag != 0) {
      if (have_root_record) {
        _mark_dead_at(tree, root_offset);
        ++tree->_dead_count;
      }
      have_root_record = true;
      root_offset = off;
      TRM_NODE *root = &tree->_root;
      _node_from_record(root, &rec, off);
      // The root has no parent or siblings: a record naming some is rewritten without them, or
      // the check after the next save would find links to nothing.
      if (rec.links[LINK_PARENT] != 0 || rec.links[LINK_PREV] != 0 || rec.links[LINK_NEXT] != 0) {
        root->_change_flag |= TRM_CHG_PARENT | TRM_CHG_PREV | TRM_CHG_NEXT;
      }
      root->_link_ids[LINK_PARENT] = 0;
      root->_in_memory = 0;
    } else {
      if (rec.id == 0 || rec.id > TRM_MAX_NODE_ID) {
        ret = TRM_ERR_BAD_RECORD;
        break;
      }
      TRM_NODE *node = _lookup(tree, rec.id);
      if (node != nullptr) {
        // Of two records of one node the later is the newer: a move appends before it marks.
        _mark_dead_at(tree, node->_offset);
        ++tree->_dead_count;
      } else {
        node = _trm_alloc_node(tree);
        if (node == nullptr) {
          ret = OUT_OF_MEMORY;
          break;
        }
        node->_id = rec.id;
        ret = _trm_map_insert(tree, node);
        if (ret != SUCCESS) {
          _trm_free_node(node);
          break;
        }
        order.push_back(node);
      }
      _node_from_record(node, &rec, off);
      node->_in_memory = 0;
    }
    off = next;
    tree->_data_end = off;
  }
  if (ret != SUCCESS) return ret;
  // Records keep their file order for the chains; the map order would lose it.
  std::stable_sort(order.begin(), order.end(),
                   [](const TRM_NODE *a, const TRM_NODE *b) { return a->_offset < b->_offset; });
  if (tree->_dead_count >= TRM_DEAD_FOR_CLEAR) tree->_need_clear = 1;
  return _link_nodes(tree, order);
}

}  // namespace

int32 trm_companion_path(const TRM_TREE *tree, const char *suffix, char *out, uint32 size) {
  int n = snprintf(out, size, "%s%s", tree->_path, suffix);
  return n < 0 || uint32(n) >= size ? INVALID_ARGUMENT : SUCCESS;
}

void trm_stop_clear_file(TRM_TREE *tree) { (void)tree; }

int32 trm_create_tree_file(TRM_TREE *tree) {
  tree->_data_end = TRM_FILE_HEADER_SIZE;
  // A restored backup is tried once; a second bad one ends in an empty file.
  for (int32 round = 0; round < 2 && sd_file_exist(tree->_path); ++round) {
    int32 fd = -1;
    if (sd_open_ex(tree->_path, tree->_open_flags & ~O_FS_CREATE, &fd) != SUCCESS) return -1;
    tree->_fd = fd;
    tree->_file_open = 1;
    tree->_last_access = _trm_now();
    uint8 head[TRM_V1_HEADER_SIZE];
    uint32 got = 0;
    int32 ret = sd_pread(fd, head, sizeof head, 0, &got);
    // Without its counter the header is as unreadable as without its version.
    if (ret != SUCCESS || got < sizeof head) {
      _close_fd(tree);
      _keep_as_old(tree);
      if (trm_recover_file(tree) == 1) continue;
      break;
    }
    uint32 version = _get16(head + 2);
    if (version >= TRM_FILE_VERSION) return SUCCESS;
    _close_fd(tree);
    ret = trm_convert_old_ver_to_current(tree);
    if (ret == SUCCESS) return _use_file(tree);
    _keep_as_old(tree);
    break;
  }
  return _start_empty(tree);
}

int32 trm_get_total_node_num(TRM_TREE *tree, uint32 *out) {
  SD_CHECK(_use_file(tree));
  uint8 buf[4];
  SD_CHECK(_pread_all(tree->_fd, buf, 4, 8));
  *out = _get32(buf);
  return SUCCESS;
}

// A count the file already holds is not written again: the write would cost a sync for nothing.
int32 trm_save_total_node_num(TRM_TREE *tree, uint32 value) {
  SD_CHECK(_use_file(tree));
  uint8 buf[4];
  if (_pread_all(tree->_fd, buf, 4, 8) == SUCCESS && _get32(buf) == value) return SUCCESS;
  _put32(buf, value);
  return _pwrite_all(tree->_fd, buf, 4, 8);
}

int32 trm_load_nodes_from_file(TRM_TREE *tree) {
  for (int32 round = 0; round < 3; ++round) {
    SD_CHECK(_use_file(tree));
    int32 ret = _load_once(tree);
    if (ret == SUCCESS) return SUCCESS;
    _trm_free_nodes(tree);
    _reset_root(tree);
    tree->_need_clear = 0;
    _close_fd(tree);
    char bak[SD_MAX_PATH];
    SD_CHECK(trm_companion_path(tree, ".bak", bak, sizeof bak));
    if (round < 2 && sd_file_exist(bak)) {
      _keep_as_old(tree);
      if (trm_recover_file(tree) == 1) continue;
    }
    _keep_as_old(tree);
    SD_CHECK(_start_empty(tree));
    uint32 counter = 0;
    SD_CHECK(trm_get_total_node_num(tree, &counter));
    tree->_node_counter = counter == 0 ? 1 : counter;
    return SUCCESS;
  }
  return TRM_ERR_BAD_RECORD;
}

int32 trm_add_root_to_file(TRM_TREE *tree) {
  if (tree->_root._offset != 0) return SUCCESS;
  return trm_add_node_to_file(tree, &tree->_root);
}

namespace {

// Appends a record built from node with the given parts at the data end.
int32 _append(TRM_TREE *tree, const TRM_NODE *node, const uint8 *data, const char *name, const uint8 *extra,
              uint64 *out_offset) {
  uint64 total = uint64(TRM_RECORD_HEADER_SIZE) + TRM_NODE_RECORD_SIZE + node->_data_len + node->_name_len +
                 node->_extra_len;
  if (total > 0x7FFFFFFFu) return INVALID_ARGUMENT;
  uint8 *buf = nullptr;
  SD_CHECK(sd_malloc(uint32(total), reinterpret_cast<void **>(&buf)));
  _pack_record(node, buf);
  uint8 *p = buf + TRM_RECORD_HEADER_SIZE + TRM_NODE_RECORD_SIZE;
  if (node->_data_len) memcpy(p, data, node->_data_len);
  p += node->_data_len;
  if (node->_name_len) memcpy(p, name, node->_name_len);
  p += node->_name_len;
  if (node->_extra_len) memcpy(p, extra, node->_extra_len);
  uint64 at = tree->_data_end;
  int32 ret = _pwrite_all(tree->_fd, buf, uint32(total), at);
  sd_free(buf);
  if (ret != SUCCESS) return ret;
  tree->_data_end = at + total;
  *out_offset = at;
  return SUCCESS;
}

// Reads a part of a record that is not in memory into a new buffer.
int32 _read_part(TRM_TREE *tree, uint64 offset, uint32 length, uint8 **out) {
  *out = nullptr;
  if (length == 0) return SUCCESS;
  uint64 size = 0;
  SD_CHECK(sd_filesize(tree->_fd, &size));
  if (offset + length > size) return TRM_ERR_SHORT_READ;
  SD_CHECK(sd_malloc(length, reinterpret_cast<void **>(out)));
  int32 ret = _pread_all(tree->_fd, *out, length, offset);
  if (ret != SUCCESS) {
    sd_free(*out);
    *out = nullptr;
  }
  return ret;
}

}  // namespace

int32 trm_add_node_to_file(TRM_TREE *tree, TRM_NODE *node) {
  if (node->_offset != 0) return SUCCESS;
  SD_CHECK(_use_file(tree));
  uint64 at = 0;
  SD_CHECK(_append(tree, node, node->_data, node->_name, node->_extra, &at));
  node->_offset = at;
  node->_change_flag = 0;
  return SUCCESS;
}

int32 trm_disable_node_in_file(TRM_TREE *tree, TRM_NODE *node) {
  if (node->_offset < TRM_FILE_HEADER_SIZE) return TRM_ERR_NO_NODE;
  SD_CHECK(_use_file(tree));
  RECORD rec;
  int32 ret = _read_record_at(tree, node->_offset, &rec);
  if (ret != SUCCESS) return TRM_ERR_SHORT_READ;
  if (rec.valid == 0 || !(node->_root_flag || rec.id == node->_id)) return TRM_ERR_NO_NODE;
  uint8 zero[2] = {0, 0};
  return _pwrite_all(tree->_fd, zero, 2, node->_offset);
}

int32 trm_save_node_to_file(TRM_TREE *tree, TRM_NODE *node) {
  if (node->_change_flag == 0) return SUCCESS;
  SD_CHECK(_use_file(tree));
  node->_modify_time = _trm_now();
  if ((node->_change_flag & TRM_CHG_LENGTH) || node->_offset < TRM_FILE_HEADER_SIZE) {
    uint64 old = node->_offset;
    uint8 *data = node->_data, *extra = node->_extra;
    const char *name = node->_name;
    uint8 *tmp_data = nullptr, *tmp_name = nullptr, *tmp_extra = nullptr;
    uint64 base = old + TRM_RECORD_HEADER_SIZE + TRM_NODE_RECORD_SIZE;
    int32 ret = SUCCESS;
    if (data == nullptr && node->_data_len != 0) {
      ret = _read_part(tree, base, node->_data_len, &tmp_data);
      data = tmp_data;
    }
    if (ret == SUCCESS && name == nullptr && node->_name_len != 0) {
      ret = _read_part(tree, base + node->_data_len, node->_name_len, &tmp_name);
      name = reinterpret_cast<const char *>(tmp_name);
    }
    if (ret == SUCCESS && extra == nullptr && node->_extra_len != 0) {
      ret = _read_part(tree, base + node->_data_len + node->_name_len, node->_extra_len, &tmp_extra);
      extra = tmp_extra;
    }
    uint64 at = 0;
    if (ret == SUCCESS) ret = _append(tree, node, data, name, extra, &at);
    if (tmp_data) sd_free(tmp_data);
    if (tmp_name) sd_free(tmp_name);
    if (tmp_extra) sd_free(tmp_extra);
    if (ret != SUCCESS) return ret;
    // The new record is whole before the old one dies: a kill between leaves two, and the load
    // keeps the later.
    if (old >= TRM_FILE_HEADER_SIZE) {
      if (tree == g_pass.tree) g_pass.moved_from.push_back(old);
      else trm_disable_node_in_file(tree, node);
    }
    node->_offset = at;
    node->_change_flag = 0;
    return SUCCESS;
  }
  RECORD rec;
  if (_read_record_at(tree, node->_offset, &rec) != SUCCESS) return TRM_ERR_NO_NODE;
  if (rec.valid != 1 || !(node->_root_flag || rec.id == node->_id)) return TRM_ERR_NO_NODE;
  uint8 buf[TRM_RECORD_HEADER_SIZE + TRM_NODE_RECORD_SIZE];
  _pack_record(node, buf);
  SD_CHECK(_pwrite_all(tree->_fd, buf, sizeof buf, node->_offset));
  uint64 base = node->_offset + sizeof buf;
  if ((node->_change_flag & TRM_CHG_DATA) && node->_data_len && node->_data) {
    SD_CHECK(_pwrite_all(tree->_fd, node->_data, node->_data_len, base));
  }
  if ((node->_change_flag & TRM_CHG_NAME) && node->_name_len && node->_name) {
    SD_CHECK(_pwrite_all(tree->_fd, node->_name, node->_name_len, base + node->_data_len));
  }
  if ((node->_change_flag & TRM_CHG_EXTRA) && node->_extra_len && node->_extra) {
    SD_CHECK(_pwrite_all(tree->_fd, node->_extra, node->_extra_len, base + node->_data_len + node->_name_len));
  }
  node->_change_flag = 0;
  return SUCCESS;
}

void trm_begin_save_pass(TRM_TREE *tree) {
  if (g_pass.tree != nullptr) {
    if (g_pass.tree == tree) ++g_pass.depth;
    return;
  }
  g_pass.tree = tree;
  g_pass.depth = 1;
  g_pass.unsynced = false;
  g_pass.moved_from.clear();
}

namespace {

// The old places die unsynced: should a crash take their marks, the load still keeps the later.
int32 _settle_pass(TRM_TREE *tree) {
  const int32 ret = _sync_pass(tree);
  if (ret == SUCCESS && tree->_file_open) {
    const uint8 zero[2] = {0, 0};
    uint32 put = 0;
    for (uint64 at : g_pass.moved_from) sd_pwrite_write_back(tree->_fd, zero, 2, at, &put);
  }
  g_pass.moved_from.clear();
  return ret;
}

}  // namespace

// An inner end keeps the writes for the outer one's sync, unless records moved: the check that
// follows a save must find their old places dead.
int32 trm_end_save_pass(TRM_TREE *tree) {
  if (tree == nullptr || tree != g_pass.tree) return SUCCESS;
  if (--g_pass.depth > 0) return g_pass.moved_from.empty() ? SUCCESS : _settle_pass(tree);
  const int32 ret = _settle_pass(tree);
  g_pass.tree = nullptr;
  return ret;
}

int32 trm_get_data_from_file(TRM_TREE *tree, TRM_NODE *node, void *buffer, uint32 *length) {
  if (buffer == nullptr || *length < node->_data_len) {
    *length = node->_data_len;
    return 102411;
  }
  memset(buffer, 0, *length);
  SD_CHECK(_use_file(tree));
  SD_CHECK(_pread_all(tree->_fd, buffer, node->_data_len,
                      node->_offset + TRM_RECORD_HEADER_SIZE + TRM_NODE_RECORD_SIZE));
  *length = node->_data_len;
  return SUCCESS;
}

int32 trm_get_name_from_file(TRM_TREE *tree, TRM_NODE *node, char *out) {
  if (node->_name_len >= TRM_NAME_SLOT) return TRM_ERR_NO_NAME;
  SD_CHECK(_use_file(tree));
  memset(out, 0, TRM_NAME_SLOT);
  return _pread_all(tree->_fd, out, node->_name_len,
                    node->_offset + TRM_RECORD_HEADER_SIZE + TRM_NODE_RECORD_SIZE + node->_data_len);
}

int32 trm_read_node_part(TRM_TREE *tree, TRM_NODE *node, uint32 from, uint32 length, void *out) {
  if (length == 0) return SUCCESS;
  SD_CHECK(_use_file(tree));
  return _pread_all(tree->_fd, out, length, node->_offset + TRM_RECORD_HEADER_SIZE + TRM_NODE_RECORD_SIZE + from);
}

namespace {

// What a check keeps for the next one on its thread: a check runs after every save, and fresh
// large buffers would cost it their page faults each time.
struct CheckScratch {
  std::unique_ptr<uint8[]> window;  // left unset: every byte handed out is read in first
  std::vector<TRM_NODE *> by_id;
};
thread_local CheckScratch t_check_scratch;

// A front-to-back walk over a file's small records through one large buffer: a read per buffer,
// not one per record.
class FileWindow {
 public:
  FileWindow(int32 fd, uint64 size) : _fd(fd), _size(size) {
    if (!t_check_scratch.window) t_check_scratch.window.reset(new uint8[CHECK_READ_BYTES]);
    _buf = t_check_scratch.window.get();
  }
  // length bytes at off, read in when the window does not hold them all.
  int32 at(uint64 off, uint32 length, const uint8 **out) {
    if (off < _start || off + length > _start + _filled) {
      const uint64 want = std::min<uint64>(CHECK_READ_BYTES, off < _size ? _size - off : 0);
      if (want < length) return TRM_ERR_SHORT_READ;
      SD_CHECK(_pread_all(_fd, _buf, uint32(want), off));
      _start = off;
      _filled = uint32(want);
    }
    *out = _buf + (off - _start);
    return SUCCESS;
  }

 private:
  enum : uint32 { CHECK_READ_BYTES = 256 * 1024 };
  int32 _fd;
  uint64 _size;
  uint8 *_buf;
  uint64 _start = 0;
  uint32 _filled = 0;
};

// The tree's nodes as trm_find_node finds them, in an array indexed by id: the check looks up
// every record and each of its links, and a walk down the node map for each costs more than the
// rest of the check. Ids are handed out in turn; where deletions left them too sparse for an
// array, the map is asked.
class NodeIndex {
 public:
  explicit NodeIndex(TRM_TREE *tree) : _tree(tree), _by_id(t_check_scratch.by_id) {
    _by_id.clear();
    uint32 top = 0, count = 0;
    MAP *map = &tree->_node_map;
    for (MAP_NODE *it = MAP_BEGIN(*map); it != MAP_END(*map); it = successor(&map->_inner_set, it)) {
      const uint32 id = uint32(reinterpret_cast<uintptr_t>(MAP_KEY(it)));
      if (id > TRM_ROOT_ID_FLOOR) continue;  // the root, found by its id's range
      top = std::max(top, id);
      ++count;
    }
    if (uint64(top) > uint64(count) * DENSE_FACTOR + DENSE_SLACK) return;
    _by_id.assign(size_t(top) + 1, nullptr);
    for (MAP_NODE *it = MAP_BEGIN(*map); it != MAP_END(*map); it = successor(&map->_inner_set, it)) {
      const uint32 id = uint32(reinterpret_cast<uintptr_t>(MAP_KEY(it)));
      if (id <= TRM_ROOT_ID_FLOOR) _by_id[id] = static_cast<TRM_NODE *>(MAP_VALUE(it));
    }
  }
  TRM_NODE *find(uint32 id) const {
    if (_by_id.empty() || id == 0 || id > TRM_ROOT_ID_FLOOR) return _lookup(_tree, id);
    return id < _by_id.size() ? _by_id[id] : nullptr;
  }

 private:
  enum : uint32 { DENSE_FACTOR = 4, DENSE_SLACK = 4096 };
  TRM_TREE *_tree;
  std::vector<TRM_NODE *> &_by_id;
};

}  // namespace

int32 trm_check_node_file(TRM_TREE *tree, uint32 node_count) {
  SD_CHECK(_use_file(tree));
  uint64 size = 0;
  SD_CHECK(sd_filesize(tree->_fd, &size));
  FileWindow window(tree->_fd, size);
  const NodeIndex nodes(tree);
  uint64 off = TRM_FILE_HEADER_SIZE;
  uint32 live = 0;
  while (off + 1 < size) {
    const uint8 *head = nullptr;
    SD_CHECK(window.at(off, TRM_RECORD_HEADER_SIZE, &head));
    uint32 valid = _get16(head);
    uint32 length = _get32(head + 4);
    if (valid > 1) return TRM_ERR_NOT_FOUND;
    if (length < TRM_NODE_RECORD_SIZE || off + TRM_RECORD_HEADER_SIZE + length > size) return TRM_ERR_NO_NODE;
    if (valid == 1) {
      const uint8 *whole = nullptr;
      SD_CHECK(window.at(off, TRM_RECORD_HEADER_SIZE + TRM_NODE_RECORD_SIZE, &whole));
      RECORD rec;
      _unpack_record(whole, &rec);
      TRM_NODE *node = rec.root_flag ? &tree->_root : nodes.find(rec.id);
      if (node == nullptr || node->_offset != off) return TRM_ERR_NO_NODE;
      for (uint32 link : rec.links) {
        if (link != 0 && nodes.find(link) == nullptr) return TRM_ERR_NO_NODE;
      }
      ++live;
    }
    off += TRM_RECORD_HEADER_SIZE + length;
  }
  return live == node_count ? SUCCESS : int32(TRM_ERR_NO_NODE);
}

int32 trm_backup_file(TRM_TREE *tree) {
  if (tree->_clearing) return SUCCESS;
  if (++tree->_backup_counter < TRM_BACKUP_EVERY) return SUCCESS;
  tree->_backup_counter = 0;
  _close_fd(tree);
  char bak[SD_MAX_PATH];
  SD_CHECK(trm_companion_path(tree, ".bak", bak, sizeof bak));
  return sd_copy_file_replace(tree->_path, bak);
}

int32 trm_recover_file(TRM_TREE *tree) {
  if (tree->_clearing) return 0;
  _close_fd(tree);
  tree->_data_end = TRM_FILE_HEADER_SIZE;
  char bak[SD_MAX_PATH];
  if (trm_companion_path(tree, ".bak", bak, sizeof bak) != SUCCESS || !sd_file_exist(bak)) return 0;
  _keep_as_old(tree);
  return sd_replace_file(bak, tree->_path) == SUCCESS ? 1 : 0;
}

namespace {

// Copies length bytes between files through a bounded buffer.
int32 _copy_span(int32 from, uint64 from_off, int32 to, uint64 to_off, uint64 length) {
  uint8 *buf = nullptr;
  uint32 chunk = uint32(std::min<uint64>(length, COPY_CHUNK));
  if (chunk == 0) return SUCCESS;
  SD_CHECK(sd_malloc(chunk, reinterpret_cast<void **>(&buf)));
  int32 ret = SUCCESS;
  uint64 done = 0;
  while (ret == SUCCESS && done < length) {
    uint32 n = uint32(std::min<uint64>(length - done, chunk));
    ret = _pread_all(from, buf, n, from_off + done);
    if (ret == SUCCESS) ret = _pwrite_replacing(to, buf, n, to_off + done);
    done += n;
  }
  sd_free(buf);
  return ret;
}

// Opens a fresh companion file for a rewrite, sized to a new file.
int32 _open_fresh(const char *path, int32 *fd) {
  sd_delete_file(path);
  if (sd_open_ex(path, O_FS_CREATE, fd) != SUCCESS) return -1;
  return SUCCESS;
}

int32 _compact(TRM_TREE *tree, int32 from, int32 to) {
  uint64 size = 0;
  SD_CHECK(sd_filesize(from, &size));
  uint8 head[TRM_NEW_FILE_SIZE] = {};
  if (size < TRM_FILE_HEADER_SIZE) return TRM_ERR_SHORT_READ;
  SD_CHECK(_pread_all(from, head, TRM_FILE_HEADER_SIZE, 0));
  SD_CHECK(_pwrite_replacing(to, head, TRM_NEW_FILE_SIZE, 0));
  uint64 off = TRM_FILE_HEADER_SIZE, out = TRM_FILE_HEADER_SIZE;
  while (off + TRM_RECORD_HEADER_SIZE + TRM_NODE_RECORD_SIZE <= size) {
    uint8 buf[TRM_RECORD_HEADER_SIZE + TRM_NODE_RECORD_SIZE];
    SD_CHECK(_pread_all(from, buf, sizeof buf, off));
    RECORD rec;
    _unpack_record(buf, &rec);
    if (rec.valid > 1 || !_record_lengths_ok(&rec)) return TRM_ERR_SHORT_READ;
    uint64 span = uint64(TRM_RECORD_HEADER_SIZE) + rec.length;
    if (off + span > size) break;
    if (rec.valid == 1) {
      SD_CHECK(_copy_span(from, off, to, out, span));
      out += span;
    }
    off += span;
  }
  (void)tree;
  return SUCCESS;
}

}  // namespace

int32 trm_clear_file_impl(TRM_TREE *tree) {
  _close_fd(tree);
  tree->_clearing = 1;
  char tmp[SD_MAX_PATH];
  int32 ret = trm_companion_path(tree, ".tmp", tmp, sizeof tmp);
  int32 from = -1, to = -1;
  if (ret == SUCCESS) ret = _open_fresh(tmp, &to);
  if (ret == SUCCESS && sd_open_ex(tree->_path, O_FS_RDONLY, &from) != SUCCESS) ret = -1;
  if (ret == SUCCESS) ret = _compact(tree, from, to);
  if (from >= 0) sd_close_ex(from);
  if (to >= 0) sd_close_ex(to);
  if (ret == SUCCESS) ret = sd_replace_file(tmp, tree->_path);
  tree->_data_end = TRM_FILE_HEADER_SIZE;
  if (ret == SUCCESS) tree->_need_clear = 0;
  tree->_clearing = 0;
  return ret;
}

int32 trm_convert_old_ver_to_current(TRM_TREE *tree) {
  _close_fd(tree);
  tree->_clearing = 1;
  char cur[SD_MAX_PATH];
  int32 ret = trm_companion_path(tree, ".cur", cur, sizeof cur);
  int32 from = -1, to = -1;
  if (ret == SUCCESS) ret = _open_fresh(cur, &to);
  if (ret == SUCCESS && sd_open_ex(tree->_path, O_FS_RDONLY, &from) != SUCCESS) ret = -1;
  uint64 size = 0;
  if (ret == SUCCESS) ret = sd_filesize(from, &size);
  uint8 head[TRM_V1_HEADER_SIZE];
  if (ret == SUCCESS) ret = _pread_all(from, head, sizeof head, 0);
  if (ret == SUCCESS && _get16(head + 2) != 1) ret = -1;
  if (ret == SUCCESS) {
    uint8 out_head[TRM_NEW_FILE_SIZE];
    _fill_header(out_head, TRM_FILE_VERSION, _get32(head + 8));
    out_head[TRM_FILE_HEADER_SIZE] = 0;
    ret = _pwrite_replacing(to, out_head, sizeof out_head, 0);
  }
  uint64 off = TRM_V1_HEADER_SIZE;
  tree->_data_end = TRM_FILE_HEADER_SIZE;
  while (ret == SUCCESS && off < size) {
    uint8 rec[TRM_V1_RECORD_SIZE];
    if (size - off < TRM_V1_RECORD_SIZE) {
      ret = TRM_ERR_SHORT_READ;
      break;
    }
    ret = _pread_all(from, rec, sizeof rec, off);
    if (ret != SUCCESS) break;
    uint32 w[11];
    for (int i = 0; i < 11; ++i) w[i] = _get32(rec + 4 * i);
    uint32 data_len = w[9], name_len = w[10];
    uint64 body = uint64(data_len) + name_len;
    if (name_len >= TRM_NAME_SLOT || body > size - off - TRM_V1_RECORD_SIZE) {
      ret = TRM_ERR_SHORT_READ;
      break;
    }
    uint64 body_off = off + TRM_V1_RECORD_SIZE;
    off = body_off + body;
    if (w[0] == 0) continue;
    TRM_NODE node{};
    node._id = w[2];
    node._child_count = w[8];
    node._data_len = data_len;
    node._name_len = name_len;
    node._root_flag = w[2] == 1 ? 1 : 0;
    node._create_time = node._modify_time = tree->_last_access;
    uint8 *buf = nullptr;
    if (body != 0) {
      ret = sd_malloc(uint32(body), reinterpret_cast<void **>(&buf));
      if (ret == SUCCESS) ret = _pread_all(from, buf, uint32(body), body_off);
    }
    if (ret == SUCCESS) {
      node._data_hash = sd_generate_hash_from_size_crc_hashvalue(buf, int32(data_len));
      node._name_hash = sd_generate_hash_from_size_crc_hashvalue(buf + data_len, int32(name_len));
      uint8 fixed[TRM_RECORD_HEADER_SIZE + TRM_NODE_RECORD_SIZE];
      _pack_record(&node, fixed);
      uint8 *r = fixed + TRM_RECORD_HEADER_SIZE;
      uint32 parent = w[3] == 1 ? TRM_FIRST_TREE_ID : w[3];
      _put32(r + 4, node._root_flag ? 0 : parent);
      for (int i = 0; i < 4; ++i) _put32(r + 8 + 4 * i, w[4 + i]);
      ret = _pwrite_replacing(to, fixed, sizeof fixed, tree->_data_end);
      if (ret == SUCCESS && body != 0) ret = _pwrite_replacing(to, buf, uint32(body), tree->_data_end + sizeof fixed);
      tree->_data_end += sizeof fixed + body;
    }
    if (buf) sd_free(buf);
  }
  if (from >= 0) sd_close_ex(from);
  if (to >= 0) sd_close_ex(to);
  if (ret == SUCCESS) ret = sd_replace_file(cur, tree->_path);
  if (ret != SUCCESS) sd_delete_file(cur);
  tree->_data_end = TRM_FILE_HEADER_SIZE;
  tree->_need_clear = 0;
  tree->_dead_count = 0;
  tree->_backup_counter = 0;
  tree->_clearing = 0;
  return ret;
}

int32 trm_close_file(TRM_TREE *tree, int32 force) {
  if (!tree->_file_open) return SUCCESS;
  uint32 now = _trm_now();
  if (!force && uint32(now - tree->_last_access) <= TRM_IDLE_CLOSE_MS) return SUCCESS;
  _close_fd(tree);
  tree->_last_access = now;
  return SUCCESS;
}

int32 trm_is_tree_file_need_clear_up(TRM_TREE *tree) {
  return !tree->_file_open && uint32(_trm_now() - tree->_last_access) > TRM_IDLE_CLEAR_MS && tree->_need_clear &&
                 !tree->_clearing
             ? 1
             : 0;
}
