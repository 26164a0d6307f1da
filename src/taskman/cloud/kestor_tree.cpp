// Mirror tree of the cloud-storage client over the tree manager's node operations.
#include "taskman/cloud/kestor_tree.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/files/sd_file.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "taskman/cloud/kestor_file_mgr.h"
#include "taskman/tree/tree_manager.h"
#include "taskman/tree/tree_store_file.h"

namespace {

// Id of the one open tree, 0 while none is open. The same number is also the node id of the root
// folder, which is why lookups start from it and path "/" resolves to it. Nearly every function
// here reads it instead of taking a tree argument, so ks_open_tree has to succeed before nodes can
// be read or written.
uint32 g_tree = 0;

// ks_get_file_list_in_tree checks a sort type by range, from KS_SORT_NAME to KS_SORT_TIME, so the
// values must stay contiguous with these two at the ends.
enum : int32 { KS_SORT_NAME = 0, KS_SORT_SIZE = 1, KS_SORT_TIME = 2 };

// --- the 2856-byte form ---

void _put32(uint8 *p, uint32 v) {
  // Lowest byte first whatever the host's byte order, so 0x01020304 is stored as 04 03 02 01.
  // Writing byte by byte also lets fields sit at unaligned offsets, such as the 64-bit size at 20.
  for (int i = 0; i < 4; ++i) p[i] = uint8(v >> (8 * i));
}
void _put64(uint8 *p, uint64 v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8(v >> (8 * i));
}
uint32 _get32(const uint8 *p) {
  uint32 v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32(p[i]) << (8 * i);
  return v;
}
uint64 _get64(const uint8 *p) {
  uint64 v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64(p[i]) << (8 * i);
  return v;
}

// Text fields keep their terminator inside the width.
void _put_text(uint8 *p, const char *text, uint32 width) {
  // Text longer than width - 1 is cut. No terminator is written here: it comes from the zeros
  // already in the buffer, so the caller must clear the record first, as ks_node_data_pack does.
  size_t n = strnlen(text, width - 1);
  memcpy(p, text, n);
}
void _get_text(const uint8 *p, char *text, uint32 width) {
  memcpy(text, p, width);
  // A stored field that fills its whole width would otherwise leave the string unterminated in
  // memory.
  text[width - 1] = '\0';
}

// --- node lookups ---

// The first child after `after` (0: from the first) named exactly `name`.
BOOL _named(uint32 node, const char *name, uint32 len) {
  // The wanted name may be a piece in the middle of a path with no terminator at len, hence the
  // length test followed by memcmp. A node whose name can't be read counts as no match.
  char found[TRM_NAME_SLOT];
  return trm_get_name_impl(g_tree, node, found) == SUCCESS && strlen(found) == len && memcmp(found, name, len) == 0;
}

// A name holding '*' is walked child by child: the find would take it as a pattern.
int32 _scan_child(uint32 parent, uint32 after, const char *name, uint32 len, uint32 *out) {
  uint32 child = 0;
  SD_CHECK(after == 0 ? trm_get_first_child_impl(g_tree, parent, &child) : trm_get_next_brother_impl(g_tree, after, &child));
  while (child != 0) {
    if (_named(child, name, len)) {
      *out = child;
      return SUCCESS;
    }
    SD_CHECK(trm_get_next_brother_impl(g_tree, child, &child));
  }
  return TRM_ERR_NOT_FOUND;
}

// Finds a child of parent by exact name, starting behind the sibling after, or from the first
// child when after is 0. Names that are empty or would not fit TRM_NAME_SLOT with their terminator
// are answered as not found without a search. *out is written only on a match.
int32 _find_child(uint32 parent, uint32 after, const char *name, uint32 len, uint32 *out) {
  if (len == 0 || len >= TRM_NAME_SLOT) return TRM_ERR_NOT_FOUND;
  if (memchr(name, '*', len) != nullptr) return _scan_child(parent, after, name, len, out);
  uint32 hit = 0;
  int32 ret = after == 0 ? trm_find_first_node_impl(g_tree, parent, name, len, nullptr, 0, &hit)
                         : trm_find_next_node_impl(g_tree, parent, after, name, len, nullptr, 0, &hit);
  // Names are found by their hash: each hit is checked.
  while (ret == SUCCESS) {
    if (_named(hit, name, len)) {
      *out = hit;
      return SUCCESS;
    }
    // The search resumes behind the rejected hit, so a different name with the same hash can't
    // hide the right one further along.
    ret = trm_find_next_node_impl(g_tree, parent, hit, name, len, nullptr, 0, &hit);
  }
  return ret;
}

// Parent folder of a path: the part before the last '/', "/" or nothing meaning the root.
int32 _parent_of(const char *path, uint32 *parent, const char **name) {
  // "/docs/a.txt" gives the folder "/docs" and the name "a.txt", while "/a.txt" and "a.txt" both
  // give the root. *name points into path and lives only as long as it does. A path ending in '/'
  // has no last name and is refused.
  const char *slash = strrchr(path, '/');
  *name = slash != nullptr ? slash + 1 : path;
  if (**name == '\0') return TRM_ERR_NOT_FOUND;
  if (slash == nullptr || slash == path) {
    *parent = g_tree;
    return SUCCESS;
  }
  char dir[KS_PATH_SIZE];
  size_t n = size_t(slash - path);
  if (n >= sizeof dir) return KS_ERR_PATH_TOO_LONG;
  memcpy(dir, path, n);
  dir[n] = '\0';
  // The lookup asks for a folder, so a file of that name isn't accepted as the parent.
  return ks_get_tree_node_id(dir, 1, parent);
}

// The stored record holds whatever handle data carries, as the new id is known only after the
// call. A caller that wants the node's own id in it must set handle and write the record again.
int32 _create_child(uint32 parent, const char *name, const KS_NODE_DATA *data, uint32 *out) {
  uint8 packed[KS_NODE_DATA_SIZE];
  ks_node_data_pack(data, packed);
  return trm_create_node_impl(g_tree, parent, name, uint32(strlen(name)), packed, sizeof packed, out);
}

// Counts by walking the siblings, not from num_files and num_dirs in the folder's record. The sort
// relies on this real count to size its array and to correct the stored numbers.
int32 _count_children(uint32 dir, uint32 *count) {
  *count = 0;
  uint32 child = 0;
  SD_CHECK(trm_get_first_child_impl(g_tree, dir, &child));
  while (child != 0) {
    ++*count;
    SD_CHECK(trm_get_next_brother_impl(g_tree, child, &child));
  }
  return SUCCESS;
}

// 1 when node lies in top's subtree (or is top).
BOOL _inside(uint32 node, uint32 top) {
  // Climbs from node towards the root and stops at top. Ids above TRM_ROOT_ID_FLOOR are roots with
  // no parent to ask for, so reaching one that isn't top ends the climb with FALSE. A failed
  // parent lookup also gives FALSE.
  while (node != 0) {
    if (node == top) return TRUE;
    if (node > TRM_ROOT_ID_FLOOR) return FALSE;
    uint32 parent = 0;
    if (trm_get_parent_impl(g_tree, node, &parent) != SUCCESS) return FALSE;
    node = parent;
  }
  return FALSE;
}

// Copies only what the service reports. is_dir, handle, the local_ fields, node_id and
// transaction_id are left alone, so updating a known node keeps its link to the local file, and a
// caller building a new record must set is_dir itself.
void _record_to_data(const KS_NODE_RECORD *r, KS_NODE_DATA *d) {
  d->file_kind = r->file_kind;
  d->revision = r->revision;
  d->size = r->size;
  d->last_modified = r->last_modified;
  d->num_files = r->num_files;
  d->num_dirs = r->num_dirs;
  d->has_thumbnail = r->has_thumbnail;
  memcpy(d->dcid, r->dcid, sizeof d->dcid);
  memcpy(d->cid, r->cid, KS_ID20);
  memcpy(d->gcid, r->gcid, KS_ID20);
  memcpy(d->url, r->url, sizeof d->url);
  memcpy(d->section, r->section, sizeof d->section);
  memcpy(d->thumbnail_url, r->thumbnail_url, sizeof d->thumbnail_url);
}

// --- sorting ---

typedef struct tagKS_SORT_ENTRY {
  // The sort works on this snapshot and touches the tree only afterwards, when _reorder moves the
  // nodes by id.
  uint32 id;
  int32 is_dir;
  uint64 size;
  int32 mtime;
  char name[TRM_NAME_SLOT];
} KS_SORT_ENTRY;

// Must be a strict "comes before". If it were true for equal entries, the sort would exchange them
// and lose their present order.
typedef BOOL (*ks_before_fn)(const KS_SORT_ENTRY *a, const KS_SORT_ENTRY *b);

// Byte order, so case counts: "Z" comes before "a".
BOOL _name_before(const KS_SORT_ENTRY *a, const KS_SORT_ENTRY *b) { return strcmp(a->name, b->name) < 0; }
BOOL _size_before(const KS_SORT_ENTRY *a, const KS_SORT_ENTRY *b) { return a->size < b->size; }
BOOL _time_before(const KS_SORT_ENTRY *a, const KS_SORT_ENTRY *b) { return a->mtime < b->mtime; }

// Stops after a pass without an exchange; equal entries keep their order.
void _bubble_sort(KS_SORT_ENTRY *entries, uint32 n, ks_before_fn before) {
  // Each pass carries the last entry in order to the end, so the next pass can be one shorter. For
  // b, a, c the first pass gives a, b, c with one exchange, and the second compares only a and b,
  // exchanges nothing and ends the loop. With n of 0 or 1 no pass runs.
  for (BOOL swapped = TRUE; swapped && n > 1; --n) {
    swapped = FALSE;
    for (uint32 i = 0; i + 1 < n; ++i) {
      if (!before(&entries[i + 1], &entries[i])) continue;
      KS_SORT_ENTRY t = entries[i];
      entries[i] = entries[i + 1];
      entries[i + 1] = t;
      swapped = TRUE;
    }
  }
}

// Directories first in their present order, then files.
int32 _collect(uint32 dir, KS_SORT_ENTRY *entries, uint32 count, uint32 *dirs) {
  uint32 at = 0;
  *dirs = 0;
  // Pass 0 takes the folders and pass 1 the rest: children a, D, b, E become D, E, a, b with *dirs
  // 2. The test on at keeps a walk that yields more children than were counted from writing past
  // the array.
  for (int pass = 0; pass < 2; ++pass) {
    uint32 child = 0;
    SD_CHECK(trm_get_first_child_impl(g_tree, dir, &child));
    for (; child != 0 && at < count; trm_get_next_brother_impl(g_tree, child, &child)) {
      KS_NODE_DATA d;
      // A child without a readable record still has to keep a place in the order, so it is treated
      // as a file of size 0 and time 0.
      if (ks_read_node(child, &d) != SUCCESS) memset(&d, 0, sizeof d);
      if ((pass == 0) != (d.is_dir != 0)) continue;
      KS_SORT_ENTRY *e = &entries[at++];
      e->id = child;
      e->is_dir = d.is_dir;
      e->size = d.size;
      e->mtime = d.last_modified;
      trm_get_name_impl(g_tree, child, e->name);
      if (pass == 0) ++*dirs;
    }
  }
  // Fewer entries than counted would make _reorder work from an incomplete list, so the sort is
  // given up before a node is moved.
  return at == count ? int32(SUCCESS) : TRM_ERR_CHECK_FAILED;
}

// Brings the folder's stored numbers in line with the children just counted: 5 children with 2
// folders give num_dirs 2 and num_files 3. Nothing is written when they already agree, and a
// folder whose record can't be read is passed over so that the sort can go on.
int32 _fix_counts(uint32 dir, uint32 count, uint32 dirs) {
  KS_NODE_DATA d;
  if (ks_read_node(dir, &d) != SUCCESS) return SUCCESS;
  if (d.num_dirs == int32(dirs) && d.num_files == int32(count - dirs)) return SUCCESS;
  d.num_dirs = int32(dirs);
  d.num_files = int32(count - dirs);
  return ks_write_node(dir, &d);
}

// Each child in turn goes to the top, then down to its place.
int32 _reorder(const KS_SORT_ENTRY *entries, uint32 count) {
  // When entry i is moved, entries 0 to i - 1 already hold the first places, so i steps down from
  // the top put it right behind them. To turn A, B, C into C, A, B: C goes to the top, A goes to
  // the top and down 1, B goes to the top and down 2.
  for (uint32 i = 0; i < count; ++i) {
    SD_CHECK(trm_move_up_impl(g_tree, entries[i].id, count));
    SD_CHECK(trm_move_down_impl(g_tree, entries[i].id, i));
  }
  TRM_TREE *tree = trm_find_tree(g_tree);
  if (tree == nullptr) return TRM_ERR_NO_TREE;
  tree->_changed = 1;
  return trm_save_nodes(tree);
}

// Sorts a folder's children in the tree itself, so the new order stays for later walks. With fewer
// than two children there is nothing to reorder and it returns at once.
int32 _sort_by(uint32 dir, ks_before_fn before) {
  uint32 count = 0;
  SD_CHECK(_count_children(dir, &count));
  if (count < 2) return SUCCESS;
  KS_SORT_ENTRY *entries = nullptr;
  SD_CHECK(sd_calloc(count * uint32(sizeof(KS_SORT_ENTRY)), reinterpret_cast<void **>(&entries)));
  uint32 dirs = 0;
  int32 ret = _collect(dir, entries, count, &dirs);
  if (ret == SUCCESS) ret = _fix_counts(dir, count, dirs);
  if (ret == SUCCESS) {
    // Folders and files are sorted as two separate ranges, so folders stay in front whatever the
    // sort key.
    _bubble_sort(entries, dirs, before);
    _bubble_sort(entries + dirs, count - dirs, before);
    ret = _reorder(entries, count);
  }
  sd_free(entries);
  return ret;
}

// --- listing ---

int32 _fill_item(const char *dir_path, uint32 child, KS_LIST_ITEM *item) {
  KS_NODE_DATA d;
  SD_CHECK(ks_read_node(child, &d));
  // The action fields must start at zero, because ks_finish_list_item leaves them untouched when
  // no action is found for the path.
  memset(item, 0, sizeof *item);
  trm_get_name_impl(g_tree, child, item->name);
  item->is_dir = d.is_dir;
  item->file_kind = d.file_kind;
  item->revision = d.revision;
  item->size = d.size;
  item->last_modified = d.last_modified;
  item->num_files = d.num_files;
  item->num_dirs = d.num_dirs;
  ks_finish_list_item(dir_path, d.url, item);
  return SUCCESS;
}

// --- copy, move and the counts ---

int32 _change_count(uint32 parent, int32 is_dir, int32 step) {
  // Reads, changes and rewrites the parent's whole record, so a caller holding its own copy of
  // that record must not write it back afterwards. is_dir is the kind of the child, not of the
  // parent, and picks the counter.
  KS_NODE_DATA d;
  SD_CHECK(ks_read_node(parent, &d));
  (is_dir ? d.num_dirs : d.num_files) += step;
  return ks_write_node(parent, &d);
}

int32 _copy_subtree(uint32 from, uint32 to_parent, const char *name, uint32 *out) {
  KS_NODE_DATA d;
  SD_CHECK(ks_read_node(from, &d));
  SD_CHECK(_create_child(to_parent, name, &d, out));
  // The copied record already carries the source's num_files and num_dirs, so the children are
  // added below it without counting them again. This and ks_copy_all_nodes_in_dir call each other,
  // one level deeper per folder.
  return d.is_dir ? ks_copy_all_nodes_in_dir(from, *out) : SUCCESS;
}

// The node an action names: its own if set, else looked up by its remote path.
int32 _action_node(KS_ACTION *action, uint32 *node) {
  if (action->node != 0) {
    *node = action->node;
    return SUCCESS;
  }
  return ks_get_tree_node_id(action->remote_path, action->is_dir, node);
}

}  // namespace

void ks_node_data_pack(const KS_NODE_DATA *d, uint8 out[KS_NODE_DATA_SIZE]) {
  // Clears the bytes no field covers, such as 0 to 3, and supplies the terminators that _put_text
  // relies on.
  memset(out, 0, KS_NODE_DATA_SIZE);
  // These offsets are the stored form and must match ks_node_data_unpack one for one. Changing
  // one, or a width constant, makes trees already on disk unreadable or shifts their fields.
  _put32(out + 4, uint32(d->handle));
  _put32(out + 8, uint32(d->is_dir));
  _put32(out + 12, uint32(d->file_kind));
  _put32(out + 16, uint32(d->revision));
  _put64(out + 20, d->size);
  _put32(out + 28, uint32(d->last_modified));
  _put32(out + 32, uint32(d->num_files));
  _put32(out + 36, uint32(d->num_dirs));
  _put32(out + 40, uint32(d->local_revision));
  _put64(out + 44, d->local_size);
  _put32(out + 52, uint32(d->local_time));
  _put32(out + 56, uint32(d->has_thumbnail));
  _put_text(out + 60, d->local_path, KS_PATH_SIZE);
  _put_text(out + 1084, d->dcid, KS_ID_SIZE);
  memcpy(out + 1148, d->cid, KS_ID20);
  memcpy(out + 1168, d->gcid, KS_ID20);
  _put_text(out + 1188, d->url, KS_PATH_SIZE);
  _put_text(out + 2212, d->node_id, KS_ID_SIZE);
  _put_text(out + 2276, d->transaction_id, KS_ID_SIZE);
  _put_text(out + 2344, d->section, KS_SECTION_SIZE);
  _put_text(out + 2376, d->thumbnail_url, KS_THUMB_URL_SIZE);
}

void ks_node_data_unpack(const uint8 in[KS_NODE_DATA_SIZE], KS_NODE_DATA *d) {
  memset(d, 0, sizeof *d);
  d->handle = int32(_get32(in + 4));
  d->is_dir = int32(_get32(in + 8));
  d->file_kind = int32(_get32(in + 12));
  d->revision = int32(_get32(in + 16));
  d->size = _get64(in + 20);
  d->last_modified = int32(_get32(in + 28));
  d->num_files = int32(_get32(in + 32));
  d->num_dirs = int32(_get32(in + 36));
  d->local_revision = int32(_get32(in + 40));
  d->local_size = _get64(in + 44);
  d->local_time = int32(_get32(in + 52));
  d->has_thumbnail = int32(_get32(in + 56));
  _get_text(in + 60, d->local_path, KS_PATH_SIZE);
  _get_text(in + 1084, d->dcid, KS_ID_SIZE);
  memcpy(d->cid, in + 1148, KS_ID20);
  memcpy(d->gcid, in + 1168, KS_ID20);
  _get_text(in + 1188, d->url, KS_PATH_SIZE);
  _get_text(in + 2212, d->node_id, KS_ID_SIZE);
  _get_text(in + 2276, d->transaction_id, KS_ID_SIZE);
  _get_text(in + 2344, d->section, KS_SECTION_SIZE);
  _get_text(in + 2376, d->thumbnail_url, KS_THUMB_URL_SIZE);
}

void ks_free_listing(KS_LISTING *listing) {
  // Resetting the pointer and count makes a second call harmless. total keeps its value.
  if (listing->items != nullptr) sd_free(listing->items);
  listing->items = nullptr;
  listing->count = 0;
}

int32 ks_open_tree(uint64 user_id) {
  // One tree is open at a time, so opening for another user closes the previous one first.
  if (g_tree != 0) ks_close_tree();
  char name[64];
  snprintf(name, sizeof name, "kestor_%llu.dat", static_cast<unsigned long long>(user_id));
  uint32 tree = 0;
  SD_CHECK(trm_open_tree_impl(name, O_FS_CREATE, &tree));
  // Has to be set before the root is read, because ks_read_node and ks_write_node work on g_tree.
  g_tree = tree;
  KS_NODE_DATA root;
  // A readable root record means the tree was set up earlier. Otherwise the root gets its name and
  // an empty folder record, and if that fails the tree is closed again, so g_tree isn't left on a
  // half-prepared tree.
  if (ks_read_node(tree, &root) == SUCCESS) return SUCCESS;
  memset(&root, 0, sizeof root);
  root.handle = int32(tree);
  root.is_dir = 1;
  int32 ret = trm_set_name_impl(tree, tree, "/", 1);
  if (ret == SUCCESS) ret = ks_write_node(tree, &root);
  if (ret != SUCCESS) ks_close_tree();
  return ret;
}

int32 ks_close_tree(void) {
  if (g_tree == 0) return SUCCESS;
  int32 ret = trm_close_tree_by_id(g_tree);
  // Cleared even when closing failed. The error is still returned, but the id is not used again.
  g_tree = 0;
  return ret;
}

uint32 ks_get_tree(void) { return g_tree; }

int32 ks_read_node(uint32 node, KS_NODE_DATA *data) {
  uint8 packed[KS_NODE_DATA_SIZE];
  uint32 len = sizeof packed;
  SD_CHECK(trm_get_data_impl(g_tree, node, packed, &len));
  // len goes in as the buffer size and comes back as the stored length. A record of another length
  // can't be mapped to the fixed offsets, and *data is left untouched.
  if (len != KS_NODE_DATA_SIZE) return TRM_ERR_BAD_RECORD;
  ks_node_data_unpack(packed, data);
  return SUCCESS;
}

int32 ks_write_node(uint32 node, const KS_NODE_DATA *data) {
  uint8 packed[KS_NODE_DATA_SIZE];
  ks_node_data_pack(data, packed);
  return trm_set_data_impl(g_tree, node, packed, sizeof packed);
}

// Walks the path one name at a time from the root, with or without a leading '/'. "/docs/a" looks
// for "docs" under the root, then "a" under that. An empty piece, as in "/docs/" or "/docs//a",
// ends in not found. *node is written only on success.
int32 ks_get_tree_node_id(const char *path, int32 is_dir, uint32 *node) {
  if (path == nullptr || path[0] == '\0') return KS_ERR_EMPTY_PATH;
  if (node == nullptr) return INVALID_ARGUMENT;
  if (g_tree == 0) return TRM_ERR_NO_TREE;
  if (strcmp(path, "/") == 0) {
    *node = g_tree;
    return SUCCESS;
  }
  const char *at = path[0] == '/' ? path + 1 : path;
  uint32 current = g_tree;
  for (;;) {
    const char *slash = strchr(at, '/');
    uint32 len = uint32(slash != nullptr ? slash - at : strlen(at));
    // Kept apart because the search overwrites current with the hit, and a second search for the
    // last name needs the parent again.
    uint32 parent = current;
    SD_CHECK(_find_child(parent, 0, at, len, &current));
    if (slash != nullptr) {
      at = slash + 1;
      continue;
    }
    // A file and a folder can share a name. When the first hit is of the wrong kind, one more
    // search behind it looks for the other, and a wrong kind there too means not found.
    if (ks_is_dir_node(current) == (is_dir ? 1 : 0)) break;
    SD_CHECK(_find_child(parent, current, at, len, &current));
    if (ks_is_dir_node(current) != (is_dir ? 1 : 0)) return TRM_ERR_NOT_FOUND;
    break;
  }
  *node = current;
  return SUCCESS;
}

int32 ks_is_dir_node(uint32 node) {
  // The root is a folder by definition and needs no record for it. For other nodes an unreadable
  // record gives 0, the same answer as for a file.
  if (node == g_tree) return 1;
  KS_NODE_DATA d;
  return ks_read_node(node, &d) == SUCCESS ? (d.is_dir ? 1 : 0) : 0;
}

int32 ks_set_dcid(uint32 node, const char *dcid) {
  KS_NODE_DATA d;
  SD_CHECK(ks_read_node(node, &d));
  memset(d.dcid, 0, sizeof d.dcid);
  snprintf(d.dcid, sizeof d.dcid, "%s", dcid);
  return ks_write_node(node, &d);
}

namespace {

// The children by name, the first in sibling order kept, as a find by name gives them: a reply of
// thousands of entries would walk the children once per entry.
typedef std::unordered_map<std::string, uint32> KS_NAME_INDEX;

int32 _index_children(uint32 dir, KS_NAME_INDEX *index) {
  uint32 child = 0;
  SD_CHECK(trm_get_first_child_impl(g_tree, dir, &child));
  char name[TRM_NAME_SLOT];
  while (child != 0) {
    if (trm_get_name_impl(g_tree, child, name) == SUCCESS) index->emplace(name, child);
    SD_CHECK(trm_get_next_brother_impl(g_tree, child, &child));
  }
  return SUCCESS;
}

int32 _merge_records(uint32 dir, const KS_LIST_INFO *l) {
  // A reply that starts at 0 replaces the folder's contents, so the old children go and the counts
  // return to zero. Later pages, with start above 0, add to what the earlier ones left.
  if (l->start == 0) {
    SD_CHECK(ks_delete_all_nodes_in_dir(dir));
    SD_CHECK(ks_set_dcid(dir, l->dcid));
  }
  KS_NAME_INDEX index;
  SD_CHECK(_index_children(dir, &index));
  int32 new_files = 0, new_dirs = 0;
  for (int32 i = 0; i < l->count; ++i) {
    const KS_NODE_RECORD *r = &l->nodes[i];
    const size_t len = strlen(r->name);
    // An empty or overlong name can't match a stored child, so it skips the index and goes to node
    // creation, whose result decides.
    const auto known = len == 0 || len >= TRM_NAME_SLOT ? index.end() : index.find(std::string(r->name, len));
    KS_NODE_DATA d;
    if (known != index.end() && ks_read_node(known->second, &d) == SUCCESS) {
      // A known child is updated in place: its id and local fields stay and the folder's counts
      // don't change.
      _record_to_data(r, &d);
      SD_CHECK(ks_write_node(known->second, &d));
      continue;
    }
    memset(&d, 0, sizeof d);
    d.is_dir = r->is_dir;
    _record_to_data(r, &d);
    uint32 child = 0;
    SD_CHECK(_create_child(dir, r->name, &d, &child));
    // Makes a name repeated within the same reply update the node just created instead of adding a
    // twin.
    index.emplace(std::string(r->name, len), child);
    ++(r->is_dir ? new_dirs : new_files);
  }
  if (new_files == 0 && new_dirs == 0) return SUCCESS;
  KS_NODE_DATA d;
  // Read only now, after ks_delete_all_nodes_in_dir and ks_set_dcid have written this same record.
  // A copy taken earlier would bring back the old counts and dcid.
  SD_CHECK(ks_read_node(dir, &d));
  d.num_files += new_files;
  d.num_dirs += new_dirs;
  return ks_write_node(dir, &d);
}

}  // namespace

// One reply is one batch: its writes reach the disk with one sync at the end, as a database
// commits a transaction, not one per node.
int32 ks_set_file_list_resp_to_tree(KS_ACTION *action) {
  TRM_TREE *tree = trm_find_tree(g_tree);
  if (tree == nullptr) return _merge_records(action->node, &action->list);
  trm_begin_save_pass(tree);
  const int32 ret = _merge_records(action->node, &action->list);
  // The pass is ended even when the merge failed, so that the begin above is matched. The merge's
  // error takes precedence over that of the sync.
  const int32 synced = trm_end_save_pass(tree);
  return ret != SUCCESS ? ret : synced;
}

int32 ks_delete_all_nodes_in_dir(uint32 dir) {
  SD_CHECK(trm_delete_all_children(g_tree, dir));
  KS_NODE_DATA d;
  SD_CHECK(ks_read_node(dir, &d));
  // The counts live in the folder's own record, separate from the child links, so removing the
  // children calls for resetting them here.
  d.num_files = 0;
  d.num_dirs = 0;
  return ks_write_node(dir, &d);
}

int32 ks_sort_nodes(uint32 dir, int32 sort_type) {
  switch (sort_type) {
    case KS_SORT_NAME: return _sort_by(dir, _name_before);
    case KS_SORT_SIZE: return _sort_by(dir, _size_before);
    case KS_SORT_TIME: return _sort_by(dir, _time_before);
    default: return KS_ERR_BAD_ATTR;
  }
}

// Takes the id of a first child, not of the folder, and counts folders from there to the last
// sibling. If a step fails, the count so far is returned.
int32 ks_get_child_dir_num(uint32 first_child) {
  int32 dirs = 0;
  for (uint32 child = first_child; child != 0;) {
    dirs += ks_is_dir_node(child);
    if (trm_get_next_brother_impl(g_tree, child, &child) != SUCCESS) break;
  }
  return dirs;
}

// Sorts the folder, then steps start places from the first child, or backwards from the last when
// reverse is set. With D, a, b in order, reverse and start 1 give a, and folders come last. The
// result 0 stands for a failure as well as for a start past the end.
uint32 ks_get_right_node_id(uint32 dir, int32 start, int32 sort_type, int32 reverse) {
  KS_NODE_DATA d;
  if (start < 0 || ks_read_node(dir, &d) != SUCCESS || ks_sort_nodes(dir, sort_type) != SUCCESS) return 0;
  uint32 child = 0;
  if ((reverse ? trm_get_last_child_impl(g_tree, dir, &child) : trm_get_first_child_impl(g_tree, dir, &child)) != SUCCESS) {
    return 0;
  }
  for (int32 i = 0; i < start && child != 0; ++i) {
    if ((reverse ? trm_get_prev_brother_impl(g_tree, child, &child) : trm_get_next_brother_impl(g_tree, child, &child)) !=
        SUCCESS) {
      return 0;
    }
  }
  return child;
}

int32 ks_get_file_list_in_tree(const char *dir_path, uint32 dir, int32 start, int32 max_count, int32 sort_type,
                               int32 reverse, KS_LISTING *listing) {
  listing->total = 0;
  listing->count = 0;
  listing->items = nullptr;
  if (start < 0 || max_count < 0) return KS_ERR_LIST_START;
  if (sort_type < KS_SORT_NAME || sort_type > KS_SORT_TIME) return KS_ERR_BAD_ATTR;
  uint32 children = 0;
  SD_CHECK(_count_children(dir, &children));
  if (children == 0) return SUCCESS;
  if (uint32(start) >= children) return KS_ERR_LIST_START;
  // start is known to be below children here, so the subtraction can't wrap. With 10 children,
  // start 8 and max_count 5, want is 2. A max_count of 0 asks for the total alone.
  uint32 want = children - uint32(start) < uint32(max_count) ? children - uint32(start) : uint32(max_count);
  listing->total = int32(children);
  if (want == 0) return SUCCESS;
  SD_CHECK(sd_calloc(want * uint32(sizeof(KS_LIST_ITEM)), reinterpret_cast<void **>(&listing->items)));
  uint32 child = ks_get_right_node_id(dir, start, sort_type, reverse);
  while (child != 0 && uint32(listing->count) < want) {
    SD_CHECK(_fill_item(dir_path, child, &listing->items[listing->count]));
    // Raised only after the item is filled, so count covers complete items even when a later one
    // fails. In that case the array stays with the listing and is released by ks_free_listing.
    ++listing->count;
    if ((reverse ? trm_get_prev_brother_impl(g_tree, child, &child) : trm_get_next_brother_impl(g_tree, child, &child)) !=
        SUCCESS) {
      break;
    }
  }
  return SUCCESS;
}

void ks_finish_list_item(const char *dir_path, const char *url, KS_LIST_ITEM *item) {
  // Only a non-empty file with a known url can be fetched.
  item->fetchable = !item->is_dir && item->size != 0 && url[0] != '\0';
  int32 kind = 0, state = 0;
  if (ks_get_first_action(dir_path, item->name, &kind, &state) != SUCCESS) return;
  item->action_kind = kind;
  // An upload whose pieces are all sent is still at work until its query ends.
  item->action_state = kind == KS_UPLOAD && state == KS_ACTION_FINISHED ? KS_ACTION_SENT : state;
}

int32 ks_get_first_action(const char *dir_path, const char *name, int32 *kind, int32 *state) {
  char path[KS_PATH_SIZE * 2];
  size_t n = strlen(dir_path);
  // Avoids a doubled '/': folder "/" and name "a" give "/a", folder "/docs" gives "/docs/a". The
  // result has to equal the remote path an action was registered with.
  BOOL slash = n > 0 && dir_path[n - 1] == '/';
  snprintf(path, sizeof path, "%s%s%s", dir_path, slash ? "" : "/", name);
  return ks_get_action_by_remote_path(path, kind, state);
}

int32 ks_add_node_to_tree(KS_ACTION *action) {
  KS_NODE_DATA d;
  memset(&d, 0, sizeof d);
  d.is_dir = action->kind == KS_MAKE_DIR ? 1 : action->is_dir;
  d.file_kind = action->file_kind;
  // Only an added file has a local side to record. The url and ids for sending its content are
  // taken over only when the commit reply says an upload is needed.
  if (action->kind == KS_ADD_FILE) {
    d.local_revision = action->local.revision;
    d.local_size = action->local.size;
    d.local_time = action->local.mtime;
    snprintf(d.local_path, sizeof d.local_path, "%s", action->local_path);
    memcpy(d.cid, action->local.cid, KS_ID20);
    memcpy(d.gcid, action->local.gcid, KS_ID20);
    if (action->commit.need_upload) {
      memcpy(d.url, action->commit.url, sizeof d.url);
      memcpy(d.node_id, action->commit.node_id, sizeof d.node_id);
      memcpy(d.transaction_id, action->commit.transaction_id, sizeof d.transaction_id);
    }
  }
  uint32 node = 0, parent = 0;
  // An entry of the same path and kind has its record replaced and its parent sorted again,
  // without a change to the parent's counts, as no child was added.
  if (ks_get_tree_node_id(action->remote_path, d.is_dir, &node) == SUCCESS) {
    d.handle = int32(node);
    SD_CHECK(ks_write_node(node, &d));
    SD_CHECK(trm_get_parent_impl(g_tree, node, &parent));
    return ks_sort_nodes(parent, KS_SORT_NAME);
  }
  const char *name = nullptr;
  SD_CHECK(_parent_of(action->remote_path, &parent, &name));
  SD_CHECK(_create_child(parent, name, &d, &node));
  // The node's id exists only after creation, so the record is written a second time with it.
  d.handle = int32(node);
  SD_CHECK(ks_write_node(node, &d));
  action->node = node;
  return ks_increase_sub_num_of_parent(parent, d.is_dir);
}

int32 ks_copy_node_in_tree(KS_ACTION *action) {
  uint32 source = 0, parent = 0, old = 0, copy = 0;
  SD_CHECK(_action_node(action, &source));
  const char *name = nullptr;
  SD_CHECK(_parent_of(action->target_path, &parent, &name));
  // A copy into the source's own subtree would copy itself without end.
  if (_inside(parent, source)) return TRM_ERR_NO_PARENT;
  int32 is_dir = ks_is_dir_node(source);
  BOOL replaced = ks_get_tree_node_id(action->target_path, is_dir, &old) == SUCCESS;
  // Has to come before the delete below: copying an entry onto itself would otherwise remove the
  // source.
  if (replaced && old == source) return SUCCESS;
  if (replaced) SD_CHECK(trm_delete_node_impl(g_tree, old));
  SD_CHECK(_copy_subtree(source, parent, name, &copy));
  // Replacing takes one child away and adds one of the same kind, so the parent's counts change
  // only when nothing was replaced.
  if (!replaced) SD_CHECK(ks_increase_sub_num_of_parent(parent, is_dir));
  return ks_sort_nodes(parent, KS_SORT_NAME);
}

int32 ks_copy_all_nodes_in_dir(uint32 from_dir, uint32 to_dir) {
  uint32 child = 0;
  SD_CHECK(trm_get_first_child_impl(g_tree, from_dir, &child));
  while (child != 0) {
    char name[TRM_NAME_SLOT];
    uint32 copy = 0;
    SD_CHECK(trm_get_name_impl(g_tree, child, name));
    SD_CHECK(_copy_subtree(child, to_dir, name, &copy));
    SD_CHECK(trm_get_next_brother_impl(g_tree, child, &child));
  }
  return SUCCESS;
}

int32 ks_move_node_in_tree(KS_ACTION *action) {
  uint32 source = 0, parent = 0, old_parent = 0, old = 0;
  SD_CHECK(_action_node(action, &source));
  const char *name = nullptr;
  SD_CHECK(_parent_of(action->target_path, &parent, &name));
  if (_inside(parent, source)) return TRM_ERR_NO_PARENT;
  int32 is_dir = ks_is_dir_node(source);
  SD_CHECK(trm_get_parent_impl(g_tree, source, &old_parent));
  // The old parent loses a child and the new one gains one unless an entry was replaced. Renaming
  // /a to /b over an existing /b takes the root from 2 files to 1 and leaves it there, while a
  // plain rename goes down and up again to 2.
  SD_CHECK(ks_decrease_sub_num_of_parent(old_parent, is_dir));
  // Without the test against source, moving an entry to its present path would delete it.
  BOOL replaced = ks_get_tree_node_id(action->target_path, is_dir, &old) == SUCCESS && old != source;
  if (replaced) SD_CHECK(trm_delete_node_impl(g_tree, old));
  SD_CHECK(trm_set_parent_impl(g_tree, source, parent));
  if (!replaced) SD_CHECK(ks_increase_sub_num_of_parent(parent, is_dir));
  return trm_set_name_impl(g_tree, source, name, uint32(strlen(name)));
}

int32 ks_delete_node(uint32 node, int32 is_dir) {
  uint32 parent = 0;
  // The parent can be asked for only while the node still exists, so its count is adjusted before
  // the delete.
  SD_CHECK(trm_get_parent_impl(g_tree, node, &parent));
  SD_CHECK(ks_decrease_sub_num_of_parent(parent, is_dir));
  return trm_delete_node_impl(g_tree, node);
}

int32 ks_increase_sub_num_of_parent(uint32 parent, int32 is_dir) { return _change_count(parent, is_dir, 1); }

int32 ks_decrease_sub_num_of_parent(uint32 parent, int32 is_dir) { return _change_count(parent, is_dir, -1); }

int32 ks_set_node_upload_info(KS_ACTION *action) {
  if (action->kind != KS_UPLOAD_QUERY) return KS_ERR_BAD_REPLY;
  uint32 node = 0;
  if (_action_node(action, &node) != SUCCESS) return KS_ERR_BAD_ATTR;
  if (ks_is_dir_node(node)) return KS_ERR_DIR_NODE;
  const KS_QUERY_NODE *q = &action->query;
  // Any other progress value leaves the node as it is and still counts as success, so the query
  // can be repeated.
  if (q->progress != 10000) return SUCCESS;
  KS_NODE_DATA d;
  SD_CHECK(ks_read_node(node, &d));
  d.handle = int32(node);
  d.is_dir = 0;
  d.revision = q->revision;
  d.size = q->size;
  // The service now holds the local content, so both sides get the same revision and the same
  // time, here taken from the local file.
  d.local_revision = q->revision;
  d.last_modified = d.local_time;
  memcpy(d.cid, q->cid, KS_ID20);
  memcpy(d.gcid, q->gcid, KS_ID20);
  // A reply without a url keeps the one already stored.
  if (q->url[0] != '\0') memcpy(d.url, q->url, sizeof d.url);
  memcpy(d.section, q->section, sizeof d.section);
  memcpy(d.thumbnail_url, q->thumbnail_url, sizeof d.thumbnail_url);
  // Nodes made by ks_add_node_to_tree for an added file already have their local side. Others get
  // the path, size and transaction id from the action here.
  if (d.local_path[0] == '\0') {
    snprintf(d.local_path, sizeof d.local_path, "%s", action->local_path);
    d.local_size = q->size;
    snprintf(d.transaction_id, sizeof d.transaction_id, "%s", action->transaction_id);
  }
  SD_CHECK(ks_write_node(node, &d));
  return d.local_path[0] != '\0' ? ks_add_file_to_map(d.gcid, d.local_path) : SUCCESS;
}

int32 ks_set_node_download_info(KS_ACTION *action) {
  uint32 node = 0;
  SD_CHECK(_action_node(action, &node));
  KS_NODE_DATA d;
  SD_CHECK(ks_read_node(node, &d));
  d.handle = int32(node);
  // After a download the local copy matches the service's entry, so its revision, size and time
  // are taken from the node's own record.
  d.local_revision = d.revision;
  d.local_size = d.size;
  snprintf(d.local_path, sizeof d.local_path, "%s", action->local_path);
  d.local_time = d.last_modified;
  SD_CHECK(ks_write_node(node, &d));
  return d.local_path[0] != '\0' ? ks_add_file_to_map(d.gcid, d.local_path) : SUCCESS;
}
