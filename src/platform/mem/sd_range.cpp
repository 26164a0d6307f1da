// Unit arithmetic and range lists. Range ends are 64-bit: the engine's open range {0, 0xFFFFFFFF}
// ends at the 32-bit limit, where a 32-bit end plus one would wrap. A change that needs a node
// takes it before touching the list, so a failed allocation leaves the list as it was.
#include "platform/mem/sd_range.h"

#include <atomic>
#include <cstdlib>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/files/settings.h"

namespace {

// Holds the default from the start, so conversions work before init_range_module has run. Relaxed
// access is enough because the value guards no other data.
std::atomic<uint32> g_unit_size{DEFAULT_DATA_UNIT_SIZE};
// Both slabs are null until init_range_module creates them; until then _new_node and
// alloc_range_list return -1.
SLAB *g_range_node_slab = nullptr;
SLAB *g_range_list_slab = nullptr;

// Ends are exclusive: {10, 5} ends at 15, the first unit behind it. Two ranges touch when one's
// end equals the other's _index.
inline uint64 _end(const RANGE &r) { return uint64(r._index) + r._num; }
inline uint64 _end(const RANGE_LIST_NODE *n) { return _end(n->_range); }

// Takes a node for units start .. end - 1 and leaves it unlinked. Callers pass start < end with
// both within 32 bits, so neither cast loses anything.
int32 _new_node(uint64 start, uint64 end, RANGE_LIST_NODE **out) {
  *out = nullptr;
  if (g_range_node_slab == nullptr) return -1;
  void *slip = nullptr;
  int32 ret = mpool_get_slip(g_range_node_slab, &slip);
  if (ret != SUCCESS) return sd_pass_err(ret);
  auto *node = static_cast<RANGE_LIST_NODE *>(slip);
  node->_range._index = uint32(start);
  node->_range._num = uint32(end - start);
  node->_next_node = nullptr;
  node->_prev_node = nullptr;
  *out = node;
  return SUCCESS;
}

void _free_node(RANGE_LIST_NODE *node) { mpool_free_slip(g_range_node_slab, node); }

// Links node before `at` (null: at the tail).
void _link_before(RANGE_LIST *list, RANGE_LIST_NODE *node, RANGE_LIST_NODE *at) {
  RANGE_LIST_NODE *prev = at ? at->_prev_node : list->_tail_node;
  node->_prev_node = prev;
  node->_next_node = at;
  if (prev) prev->_next_node = node;
  else list->_head_node = node;
  if (at) at->_prev_node = node;
  else list->_tail_node = node;
  ++list->_node_size;
}

// The node is gone afterwards, so a caller that walks on must have read _next_node beforehand.
void _unlink_and_free(RANGE_LIST *list, RANGE_LIST_NODE *node) {
  if (node->_prev_node) node->_prev_node->_next_node = node->_next_node;
  else list->_head_node = node->_next_node;
  if (node->_next_node) node->_next_node->_prev_node = node->_prev_node;
  else list->_tail_node = node->_prev_node;
  --list->_node_size;
  _free_node(node);
}

inline bool _empty_range(const RANGE *r) { return r == nullptr || r->_num == 0; }

}  // namespace

int32 init_range_module(void) {
  int32 unit = DEFAULT_DATA_UNIT_SIZE;
  int32 nodes = DEFAULT_MIN_RANGE_NODE_NUM;
  int32 lists = DEFAULT_MIN_RANGE_LIST_NUM;
  settings_get_int_item("range.data_unit_size", &unit);
  settings_get_int_item("range.min_range_node_num", &nodes);
  int32 ret = settings_get_int_item("range.min_range_list_num", &lists);
  if (ret != SUCCESS) return sd_pass_err(ret);
  // A unit of no bytes would divide by zero in every conversion.
  g_unit_size.store(unit > 0 ? uint32(unit) : DEFAULT_DATA_UNIT_SIZE, std::memory_order_relaxed);
  // A slab that already exists is kept: a repeated call only renews the unit size, and a call
  // after a failed one creates just what is still absent.
  if (g_range_node_slab == nullptr) {
    ret = mpool_create_slab(sizeof(RANGE_LIST_NODE), uint32(nodes > 0 ? nodes : 0), 0, &g_range_node_slab);
    if (ret != SUCCESS) return sd_pass_err(ret);
  }
  if (g_range_list_slab == nullptr) {
    ret = mpool_create_slab(sizeof(RANGE_LIST), uint32(lists > 0 ? lists : 0), 0, &g_range_list_slab);
    if (ret != SUCCESS) return sd_pass_err(ret);
  }
  return SUCCESS;
}

// Clearing the pointers lets a later init_range_module build new slabs and makes allocations in
// between return -1.
int32 uninit_range_module(void) {
  mpool_destory_slab(g_range_list_slab);
  g_range_list_slab = nullptr;
  mpool_destory_slab(g_range_node_slab);
  g_range_node_slab = nullptr;
  return SUCCESS;
}

uint32 get_data_unit_size(void) { return g_unit_size.load(std::memory_order_relaxed); }

// Rounds up, so a partly filled last unit counts: with 16384-byte units, 16384 bytes give 1, 16385
// give 2 and 0 gives 0.
uint32 compute_unit_num(uint64 length) {
  uint64 unit = get_data_unit_size();
  return uint32((length + unit - 1) / unit);
}

uint64 get_data_pos_from_index(uint32 index) { return uint64(index) * get_data_unit_size(); }

// A range that starts beyond the file's end covers none of it.
uint64 range_to_length(const RANGE *range, uint64 file_size) {
  if (range == nullptr) return 0;
  uint64 unit = get_data_unit_size();
  uint64 start = uint64(range->_index) * unit;
  uint64 end = _end(*range) * unit;
  // A file_size of 0 switches clipping off. Otherwise the last unit may be short: with 16384-byte
  // units and a file of 40000 bytes, {2, 1} spans 32768 to 49152 and yields 7232.
  if (file_size != 0 && end > file_size) return file_size > start ? file_size - start : 0;
  return uint64(range->_num) * unit;
}

// An empty span ([pos, pos)) touches no unit.
int32 pos_length_to_range(RANGE *range, uint64 pos, uint64 length, uint64 file_size) {
  if (range == nullptr) return -1;
  range->_index = 0;
  range->_num = 0;
  if (pos >= file_size) return SUCCESS;
  uint64 unit = get_data_unit_size();
  // Comparing with the bytes left, instead of adding first, keeps a huge length from wrapping pos
  // + length. The subtraction cannot wrap, as pos < file_size here.
  uint64 end = length > file_size - pos ? file_size : pos + length;
  range->_index = uint32(pos / unit);
  // Rounds outward to every unit touched: with 16384-byte units, pos 16000 and length 1000 end at
  // 17000, giving units 0 and 1. Using end - 1 keeps a span that stops exactly on a boundary from
  // claiming the next unit.
  if (end > pos) range->_num = uint32((end - 1) / unit + 1 - pos / unit);
  return SUCCESS;
}

// Rounds inward, unlike pos_length_to_range: only units lying wholly inside the span count, so a
// unit of which just a part is covered is left out.
int32 pos_length_to_range2(RANGE *range, uint64 pos, uint64 length, uint64 file_size) {
  if (range == nullptr) return -1;
  range->_index = 0;
  range->_num = 0;
  if (pos >= file_size) return SUCCESS;
  uint64 unit = get_data_unit_size();
  uint64 end = length > file_size - pos ? file_size : pos + length;
  uint64 first = (pos + unit - 1) / unit;
  // A span reaching the file's end also gets the short last unit. With 16384-byte units, pos 16000
  // and end 56000 give units 1 and 2 in a longer file, but 1 to 3 when the file itself ends at
  // 56000.
  uint64 last = end == file_size ? (end + unit - 1) / unit : end / unit;
  range->_index = uint32(first);
  // A span inside one unit can put last at or below first; the test keeps the unsigned subtraction
  // from wrapping. _index is set even when the count is 0.
  range->_num = last > first ? uint32(last - first) : 0;
  return SUCCESS;
}

int32 alloc_range_list(RANGE_LIST **list) {
  if (list == nullptr) return -1;
  *list = nullptr;
  if (g_range_list_slab == nullptr) return -1;
  void *slip = nullptr;
  int32 ret = mpool_get_slip(g_range_list_slab, &slip);
  if (ret != SUCCESS) return sd_pass_err(ret);
  *list = static_cast<RANGE_LIST *>(slip);
  return range_list_init(*list);
}

// Returns the list record alone. Nodes still linked to it are not given back, so range_list_clear
// has to come first.
int32 free_range_list(RANGE_LIST *list) {
  if (list == nullptr) return SUCCESS;
  return sd_pass_err(mpool_free_slip(g_range_list_slab, list));
}

// Overwrites the links without freeing anything: meant for a fresh record or one whose nodes are
// already released or handed over.
int32 range_list_init(RANGE_LIST *list) {
  if (list == nullptr) return -1;
  list->_node_size = 0;
  list->_head_node = nullptr;
  list->_tail_node = nullptr;
  return SUCCESS;
}

int32 range_list_clear(RANGE_LIST *list) {
  if (list == nullptr) return -1;
  RANGE_LIST_NODE *node = list->_head_node;
  while (node) {
    RANGE_LIST_NODE *next = node->_next_node;
    _free_node(node);
    node = next;
  }
  return range_list_init(list);
}

// Counts nodes, not units; range_list_get_total_num sums the units.
uint32 range_list_size(const RANGE_LIST *list) { return list ? list->_node_size : 0; }

uint64 range_list_get_total_num(const RANGE_LIST *list) {
  uint64 total = 0;
  for (const RANGE_LIST_NODE *n = list ? list->_head_node : nullptr; n; n = n->_next_node) total += n->_range._num;
  return total;
}

// `hint` must be a node no earlier neighbour of which overlaps or touches the range.
int32 range_list_add_range(RANGE_LIST *list, const RANGE *range, RANGE_LIST_NODE *hint,
                           RANGE_LIST_NODE **node) {
  if (node) *node = nullptr;
  if (list == nullptr) return -1;
  if (_empty_range(range)) return SUCCESS;
  uint64 a = range->_index;
  uint64 e = _end(*range);
  // Clips what lies past the limit: {0xFFFFFFF0, 0x20} is stored with a count of 15. A range
  // starting at the limit itself has nothing left and adds nothing.
  if (e > RANGE_UNIT_LIMIT) e = RANGE_UNIT_LIMIT;
  if (e <= a) return SUCCESS;

  // The skip test is strict, so a node that merely touches the range is not passed over and gets
  // merged. With {10, 5} in the list, adding {15, 5} gives {10, 10}, while {16, 4} leaves unit 15
  // as a gap and needs its own node.
  RANGE_LIST_NODE *cur = hint ? hint : list->_head_node;
  while (cur && _end(cur) < a) cur = cur->_next_node;
  if (cur == nullptr || e < cur->_range._index) {
    RANGE_LIST_NODE *fresh;
    int32 ret = _new_node(a, e, &fresh);
    if (ret != SUCCESS) return ret;
    _link_before(list, fresh, cur);
    if (node) *node = fresh;
    return SUCCESS;
  }
  // From here on the range is merged into cur, which takes no new node and so cannot fail.
  uint64 start = cur->_range._index < a ? cur->_range._index : a;
  uint64 end = _end(cur) > e ? _end(cur) : e;
  // Swallows every following node the grown range overlaps or touches, extending the end as it
  // goes. Adding {4, 16} to {0, 5}, {10, 5}, {20, 5} absorbs both later nodes and leaves {0, 25}.
  // Stopping early would break the gap between neighbours.
  while (cur->_next_node && cur->_next_node->_range._index <= end) {
    RANGE_LIST_NODE *next = cur->_next_node;
    if (_end(next) > end) end = _end(next);
    _unlink_and_free(list, next);
  }
  cur->_range._index = uint32(start);
  cur->_range._num = uint32(end - start);
  if (node) *node = cur;
  return SUCCESS;
}

namespace {

// Common signature of range_list_add_range and range_list_delete_range, which lets _each_range
// drive either.
typedef int32 (*range_step_fn)(RANGE_LIST *list, const RANGE *range, RANGE_LIST_NODE *hint,
                               RANGE_LIST_NODE **node);

// Applies `step` to every range of `other` in order, each starting where the last one ended.
int32 _each_range(RANGE_LIST *list, const RANGE_LIST *other, range_step_fn step) {
  if (list == nullptr || other == nullptr) return -1;
  RANGE_LIST_NODE *hint = nullptr;
  for (const RANGE_LIST_NODE *n = other->_head_node; n; n = n->_next_node) {
    // hint goes in by value and comes back through the pointer, so the step may null the variable
    // at its start and still use the old node. Because `other` is ascending, no later range needs
    // the nodes before it. A failure ends the walk with the earlier ranges already applied.
    int32 ret = step(list, &n->_range, hint, &hint);
    if (ret != SUCCESS) return ret;
  }
  return SUCCESS;
}

}  // namespace

int32 range_list_add_range_list(RANGE_LIST *list, const RANGE_LIST *other) {
  return _each_range(list, other, range_list_add_range);
}

// `node` receives the last node left before the range (null: none), where a deletion further
// right may start.
int32 range_list_delete_range(RANGE_LIST *list, const RANGE *range, RANGE_LIST_NODE *hint,
                              RANGE_LIST_NODE **node) {
  if (node) *node = nullptr;
  if (list == nullptr) return -1;
  if (_empty_range(range)) return SUCCESS;
  uint64 a = range->_index;
  uint64 e = _end(*range);
  RANGE_LIST_NODE *cur = hint ? hint : list->_head_node;
  // Tracks the last surviving node left of the range. It never points at a freed node, so it can
  // serve as the next hint; null makes the next deletion start at the head.
  RANGE_LIST_NODE *before = cur ? cur->_prev_node : nullptr;
  while (cur && cur->_range._index < e) {
    uint64 s = cur->_range._index;
    uint64 t = _end(cur);
    // Read now, because the last branch below frees cur.
    RANGE_LIST_NODE *next = cur->_next_node;
    if (t <= a) {
      before = cur;
    } else if (s < a && t > e) {
      RANGE_LIST_NODE *head_part;
      // The range cuts a hole in one node, the only case that needs a new one: deleting {3, 4}
      // from {0, 10} leaves {0, 3} in the new node and {7, 3} in cur. A failure here changes
      // nothing, since no other node can overlap the range.
      int32 ret = _new_node(s, a, &head_part);
      if (ret != SUCCESS) return ret;
      cur->_range._index = uint32(e);
      cur->_range._num = uint32(t - e);
      _link_before(list, head_part, cur);
      before = head_part;
      break;
    } else if (s < a) {
      // Only the node's end is covered: {0, 5} less {3, 10} becomes {0, 3}. Later nodes may still
      // overlap, so the walk goes on.
      cur->_range._num = uint32(a - s);
      before = cur;
    } else if (t > e) {
      // Only the node's start is covered: {5, 10} less {0, 8} becomes {8, 7}. It reaches past the
      // range, so no later node can overlap.
      cur->_range._index = uint32(e);
      cur->_range._num = uint32(t - e);
      break;
    } else {
      _unlink_and_free(list, cur);
    }
    cur = next;
  }
  if (node) *node = before;
  return SUCCESS;
}

int32 range_list_delete_range_list(RANGE_LIST *list, const RANGE_LIST *other) {
  return _each_range(list, other, range_list_delete_range);
}

int32 range_list_cp_range_list(const RANGE_LIST *source, RANGE_LIST *target) {
  if (source == nullptr || target == nullptr) return -1;
  // Must precede the clear, which would otherwise empty the source as well.
  if (source == target) return SUCCESS;
  // The old contents go first, so if a node cannot be had, target is left with only the ranges
  // copied so far.
  range_list_clear(target);
  return range_list_add_range_list(target, source);
}

int32 get_range_list_overlap_list(const RANGE_LIST *a, const RANGE_LIST *b, RANGE_LIST *result) {
  if (a == nullptr || b == nullptr || result == nullptr) return -1;
  // Cleared before the inputs are read, so result must be neither a nor b.
  range_list_clear(result);
  const RANGE_LIST_NODE *x = a->_head_node;
  const RANGE_LIST_NODE *y = b->_head_node;
  // Walks both lists side by side. For {0, 10} against {2, 3}, {7, 5} it yields {2, 3} and {7, 3}.
  while (x && y) {
    uint64 start = x->_range._index > y->_range._index ? x->_range._index : y->_range._index;
    uint64 xe = _end(x), ye = _end(y);
    uint64 end = xe < ye ? xe : ye;
    if (start < end) {
      RANGE piece = {uint32(start), uint32(end - start)};
      // Pieces come in order with gaps between them: each one is appended at the tail.
      int32 ret = range_list_add_range(result, &piece, result->_tail_node, nullptr);
      if (ret != SUCCESS) {
        // On failure the caller gets an empty result rather than part of the intersection.
        range_list_clear(result);
        return ret;
      }
    }
    // Drops whichever node ends first; the other may still overlap what follows.
    if (xe <= ye) x = x->_next_node;
    else y = y->_next_node;
  }
  return SUCCESS;
}

// The intersection is built aside and taken over only when every node could be had.
int32 range_list_adjust(RANGE_LIST *list, const RANGE_LIST *other) {
  if (list == nullptr || other == nullptr) return -1;
  // An empty `other` leaves the list unchanged instead of emptying it.
  if (list->_node_size == 0 || other->_node_size == 0) return SUCCESS;
  RANGE_LIST cut;
  range_list_init(&cut);
  int32 ret = get_range_list_overlap_list(list, other, &cut);
  if (ret != SUCCESS) return ret;
  // Frees the old nodes before the copy below overwrites their links. The nodes of cut then belong
  // to list, so cut must not be cleared.
  range_list_clear(list);
  *list = cut;
  return SUCCESS;
}

// Returns 1 if at least one unit is shared. Touching is not enough: {0, 5} and {5, 1} give 0.
int32 range_list_is_relevant(const RANGE_LIST *list, const RANGE *range) {
  if (list == nullptr || _empty_range(range)) return 0;
  uint64 a = range->_index, e = _end(*range);
  for (const RANGE_LIST_NODE *n = list->_head_node; n && n->_range._index < e; n = n->_next_node) {
    if (_end(n) > a) return 1;
  }
  return 0;
}

// One node has to cover the whole range. Neighbours always have a gap between them, so a range
// reaching across two nodes has a unit in neither.
int32 range_list_is_include(const RANGE_LIST *list, const RANGE *range) {
  if (list == nullptr || _empty_range(range)) return 0;
  uint64 a = range->_index, e = _end(*range);
  for (const RANGE_LIST_NODE *n = list->_head_node; n && n->_range._index <= a; n = n->_next_node) {
    if (_end(n) >= e) return 1;
  }
  return 0;
}

// Looks for the node holding the range's first unit: 1 if it ends within the range, 0 if it runs
// past the range's end, 2 if there is none. With {10, 5} in the list, {12, 10} gives 1, {12, 2}
// gives 0 and {5, 10} gives 2. A null list or an empty range also gives 0.
int32 range_list_is_head_relevant(const RANGE_LIST *list, const RANGE *range) {
  if (list == nullptr || _empty_range(range)) return 0;
  uint64 a = range->_index, e = _end(*range);
  for (const RANGE_LIST_NODE *n = list->_head_node; n && n->_range._index <= a; n = n->_next_node) {
    if (_end(n) > a) return _end(n) <= e ? 1 : 0;
  }
  return 2;
}

// An empty `other` counts as contained, a null one does not. Each lookup starts again at the head
// of list.
int32 range_list_is_contained(const RANGE_LIST *list, const RANGE_LIST *other) {
  if (list == nullptr || other == nullptr) return 0;
  for (const RANGE_LIST_NODE *n = other->_head_node; n; n = n->_next_node) {
    if (!range_list_is_include(list, &n->_range)) return 0;
  }
  return 1;
}

// Same answer as range_list_is_contained in a single pass: both lists ascend, so x never has to
// move back.
int32 range_list_is_contained2(const RANGE_LIST *list, const RANGE_LIST *other) {
  if (list == nullptr || other == nullptr) return 0;
  const RANGE_LIST_NODE *x = list->_head_node;
  for (const RANGE_LIST_NODE *y = other->_head_node; y; y = y->_next_node) {
    while (x && _end(x) <= y->_range._index) x = x->_next_node;
    // x is the first node ending after y starts, so if it does not cover y, no other node can. It
    // stays in place for the next y, which it may cover too.
    if (x == nullptr || x->_range._index > y->_range._index || _end(x) < _end(y)) return 0;
  }
  return 1;
}

RANGE_LIST_NODE *range_list_get_first_overlap_range(RANGE *out, const RANGE_LIST *list,
                                                    const RANGE *range) {
  if (out) *out = RANGE{0, 0};
  if (list == nullptr || _empty_range(range)) return nullptr;
  uint64 a = range->_index, e = _end(*range);
  for (RANGE_LIST_NODE *n = list->_head_node; n && n->_range._index < e; n = n->_next_node) {
    // Ends at or before the range's start, so it shares no unit with it.
    if (_end(n) <= a) continue;
    if (out) relevant_range(out, &n->_range, range);
    return n;
  }
  return nullptr;
}

// Intersection of two ranges: {0, 10} and {6, 10} give {6, 4}, disjoint or merely touching ones
// {0, 0}. out is zeroed before a and b are read, so it must not point at either.
int32 relevant_range(RANGE *out, const RANGE *a, const RANGE *b) {
  if (out == nullptr) return -1;
  *out = RANGE{0, 0};
  if (a == nullptr || b == nullptr) return SUCCESS;
  uint64 start = a->_index > b->_index ? a->_index : b->_index;
  uint64 ae = _end(*a), be = _end(*b);
  uint64 end = ae < be ? ae : be;
  if (start < end) *out = RANGE{uint32(start), uint32(end - start)};
  return SUCCESS;
}

int32 range_list_get_head_node(const RANGE_LIST *list, RANGE_LIST_NODE **node) {
  if (node == nullptr) return -1;
  *node = list ? list->_head_node : nullptr;
  return SUCCESS;
}

int32 range_list_get_tail_node(const RANGE_LIST *list, RANGE_LIST_NODE **node) {
  if (node == nullptr) return -1;
  *node = list ? list->_tail_node : nullptr;
  return SUCCESS;
}

// The links alone decide the result, so the list goes unused. Both the tail and a null node give
// null with SUCCESS.
int32 range_list_get_next_node(const RANGE_LIST * /*list*/, RANGE_LIST_NODE *node, RANGE_LIST_NODE **next) {
  if (next == nullptr) return -1;
  *next = node ? node->_next_node : nullptr;
  return SUCCESS;
}

int32 range_list_get_max_node(const RANGE_LIST *list, RANGE_LIST_NODE **node) {
  if (node == nullptr) return -1;
  *node = nullptr;
  for (RANGE_LIST_NODE *n = list ? list->_head_node : nullptr; n; n = n->_next_node) {
    // The strict comparison keeps the earliest of equally long nodes.
    if (*node == nullptr || n->_range._num > (*node)->_range._num) *node = n;
  }
  return SUCCESS;
}

int32 range_list_get_rand_node(const RANGE_LIST *list, RANGE_LIST_NODE **node) {
  if (node == nullptr) return -1;
  *node = nullptr;
  // Also keeps the modulo below from dividing by zero.
  if (list == nullptr || list->_node_size == 0) return SUCCESS;
  // Picks a position, not a unit, so long and short nodes are drawn alike: with 3 nodes, a random
  // value of 7 means one step, to the second node.
  uint32 steps = uint32(std::rand()) % list->_node_size;
  RANGE_LIST_NODE *n = list->_head_node;
  while (steps-- > 0 && n) n = n->_next_node;
  *node = n;
  return SUCCESS;
}

// Finds the first node that starts at or after index. A node that contains index but starts
// earlier is passed over: in {0, 10}, {20, 5}, index 5 gives {20, 5}. No such node gives null with
// SUCCESS.
int32 range_list_get_lasted_node(const RANGE_LIST *list, uint32 index, RANGE_LIST_NODE **node) {
  if (node == nullptr) return -1;
  *node = nullptr;
  for (RANGE_LIST_NODE *n = list ? list->_head_node : nullptr; n; n = n->_next_node) {
    if (n->_range._index >= index) {
      *node = n;
      break;
    }
  }
  return SUCCESS;
}

// Both output calls do nothing and report success, whatever list they are given.
int32 out_put_range_list(const RANGE_LIST * /*list*/) { return SUCCESS; }
int32 force_out_put_range_list(const RANGE_LIST * /*list*/) { return SUCCESS; }
