// Ordered set on a red-black tree. One sentinel stands in for every leaf and also holds the root
// (parent link) and both extremes (left and right links); the sentinel's own fields are written
// only as those three links, never as a scratch parent during repair.
#include "platform/mem/sd_set.h"

#include <bit>

#include "platform/sd_errcode.h"
#include "platform/mem/sd_list.h"

SLAB *gp_setslab = nullptr;

enum : uint32 { SET_SLAB_COUNT = 4096 };

int32 set_alloctor_init(void) {
  return _container_slab_create(&gp_setslab, sizeof(SET_NODE), SET_SLAB_COUNT);
}

int32 set_alloctor_uninit(void) { return _container_slab_destroy(&gp_setslab); }

namespace {

inline SET_NODE *_nil(SET *set) { return &set->_set_nil; }
inline SET_NODE *&_root(SET *set) { return set->_set_nil._parent; }

inline bool _is_red(const SET_NODE *n) { return n->_color == SET_RED; }

SET_NODE *_minimum(SET *set, SET_NODE *n) {
  while (n->_left != _nil(set)) n = n->_left;
  return n;
}

SET_NODE *_maximum(SET *set, SET_NODE *n) {
  while (n->_right != _nil(set)) n = n->_right;
  return n;
}

// Puts `with` where `old` hangs from its parent (or at the root).
void _replace_child(SET *set, SET_NODE *old, SET_NODE *with) {
  SET_NODE *p = old->_parent;
  if (p == _nil(set)) _root(set) = with;
  else if (p->_left == old) p->_left = with;
  else p->_right = with;
}

void _rotate_left(SET *set, SET_NODE *x) {
  SET_NODE *y = x->_right;
  x->_right = y->_left;
  if (y->_left != _nil(set)) y->_left->_parent = x;
  _replace_child(set, x, y);
  y->_parent = x->_parent;
  y->_left = x;
  x->_parent = y;
}

void _rotate_right(SET *set, SET_NODE *x) {
  SET_NODE *y = x->_left;
  x->_left = y->_right;
  if (y->_right != _nil(set)) y->_right->_parent = x;
  _replace_child(set, x, y);
  y->_parent = x->_parent;
  y->_right = x;
  x->_parent = y;
}

void _insert_fixup(SET *set, SET_NODE *z) {
  // The sentinel is black, so the loop stops below the root without a separate check.
  while (_is_red(z->_parent)) {
    SET_NODE *p = z->_parent, *g = p->_parent;
    if (p == g->_left) {
      SET_NODE *u = g->_right;
      if (_is_red(u)) {
        p->_color = u->_color = SET_BLACK;
        g->_color = SET_RED;
        z = g;
        continue;
      }
      if (z == p->_right) {
        z = p;
        _rotate_left(set, z);
        p = z->_parent;
      }
      p->_color = SET_BLACK;
      g->_color = SET_RED;
      _rotate_right(set, g);
    } else {
      SET_NODE *u = g->_left;
      if (_is_red(u)) {
        p->_color = u->_color = SET_BLACK;
        g->_color = SET_RED;
        z = g;
        continue;
      }
      if (z == p->_left) {
        z = p;
        _rotate_right(set, z);
        p = z->_parent;
      }
      p->_color = SET_BLACK;
      g->_color = SET_RED;
      _rotate_left(set, g);
    }
  }
  _root(set)->_color = SET_BLACK;
}

// `x` may be the sentinel, so its parent travels separately in `xp`.
void _erase_fixup(SET *set, SET_NODE *x, SET_NODE *xp) {
  while (x != _root(set) && !_is_red(x)) {
    if (x == xp->_left) {
      SET_NODE *w = xp->_right;
      if (_is_red(w)) {
        w->_color = SET_BLACK;
        xp->_color = SET_RED;
        _rotate_left(set, xp);
        w = xp->_right;
      }
      if (!_is_red(w->_left) && !_is_red(w->_right)) {
        w->_color = SET_RED;
        x = xp;
        xp = xp->_parent;
        continue;
      }
      if (!_is_red(w->_right)) {
        w->_left->_color = SET_BLACK;
        w->_color = SET_RED;
        _rotate_right(set, w);
        w = xp->_right;
      }
      w->_color = xp->_color;
      xp->_color = SET_BLACK;
      w->_right->_color = SET_BLACK;
      _rotate_left(set, xp);
      x = _root(set);
    } else {
      SET_NODE *w = xp->_left;
      if (_is_red(w)) {
        w->_color = SET_BLACK;
        xp->_color = SET_RED;
        _rotate_right(set, xp);
        w = xp->_left;
      }
      if (!_is_red(w->_left) && !_is_red(w->_right)) {
        w->_color = SET_RED;
        x = xp;
        xp = xp->_parent;
        continue;
      }
      if (!_is_red(w->_left)) {
        w->_right->_color = SET_BLACK;
        w->_color = SET_RED;
        _rotate_left(set, w);
        w = xp->_left;
      }
      w->_color = xp->_color;
      xp->_color = SET_BLACK;
      w->_left->_color = SET_BLACK;
      _rotate_right(set, xp);
      x = _root(set);
    }
  }
  x->_color = SET_BLACK;
}

// Unlinks `z` from the tree without touching any other node's data: with two children, the
// successor's node itself takes z's place and colour, so iterators to other elements stay valid.
void _unlink(SET *set, SET_NODE *z) {
  SET_NODE *nil = _nil(set);
  SET_NODE *x, *xp;
  int32 removed_color;
  if (z->_left != nil && z->_right != nil) {
    SET_NODE *y = _minimum(set, z->_right);
    removed_color = y->_color;
    x = y->_right;
    if (y->_parent == z) {
      xp = y;
    } else {
      xp = y->_parent;
      if (x != nil) x->_parent = xp;
      xp->_left = x;
      y->_right = z->_right;
      y->_right->_parent = y;
    }
    _replace_child(set, z, y);
    y->_parent = z->_parent;
    y->_left = z->_left;
    y->_left->_parent = y;
    y->_color = z->_color;
  } else {
    removed_color = z->_color;
    x = z->_left != nil ? z->_left : z->_right;
    xp = z->_parent;
    if (x != nil) x->_parent = xp;
    _replace_child(set, z, x);
    // Only a node with at most one child can be an extreme.
    if (nil->_left == z) nil->_left = x != nil ? _minimum(set, x) : xp;
    if (nil->_right == z) nil->_right = x != nil ? _maximum(set, x) : xp;
  }
  if (removed_color == SET_BLACK) _erase_fixup(set, x, xp);
  nil->_color = SET_BLACK;
  --set->_set_size;
}

// A map's nodes hold pairs: it orders them by their keys with its key comparator, called at once
// rather than through the pair comparator.
inline int32 _compare(data_comparator comp, BOOL keyed, void *probe, const SET_NODE *n) {
  return comp(probe, keyed ? static_cast<void **>(n->_data)[0] : n->_data);
}

}  // namespace

SET_NODE *_set_find_by(SET *set, void *probe, data_comparator comp, BOOL keyed) {
  SET_NODE *nil = _nil(set);
  SET_NODE *n = _root(set);
  while (n != nil) {
    int32 c = _compare(comp, keyed, probe, n);
    if (c < 0) n = n->_left;
    else if (c > 0) n = n->_right;
    else return n;
  }
  return nil;
}

namespace {

SET_NODE *_find(SET *set, void *data) { return _set_find_by(set, data, set->_comp, FALSE); }

void _free_subtree(SET *set, SET_NODE *n, void (*free_data)(void *, void *), void *ctx, NODE_BATCH *batch) {
  while (n != _nil(set)) {
    _free_subtree(set, n->_right, free_data, ctx, batch);
    SET_NODE *left = n->_left;
    if (free_data) free_data(n->_data, ctx);
    _node_batch_put(batch, n);
    n = left;
  }
}

void _reset(SET *set) {
  SET_NODE *nil = _nil(set);
  nil->_data = nullptr;
  nil->_left = nil->_parent = nil->_right = nil;
  nil->_color = SET_BLACK;
  set->_set_size = 0;
}

}  // namespace

SET *set_init(SET *set, data_comparator comp) {
  set->_comp = comp;
  set->_spare = nullptr;
  set->_spare_count = 0;
  _reset(set);
  return set;
}

int32 set_reserve(SET *set, uint32 n) { return _node_spare_fill(gp_setslab, &set->_spare, &set->_spare_count, n); }

uint32 set_size(const SET *set) { return set->_set_size; }

int32 set_insert_iterator(SET *set, void *data, SET_NODE **node) {
  return _set_insert_by(set, data, data, set->_comp, FALSE, node);
}

int32 _set_insert_by(SET *set, void *data, void *probe, data_comparator comp, BOOL keyed, SET_NODE **node) {
  SET_NODE *nil = _nil(set);
  SET_NODE *parent = nil;
  SET_NODE *n = _root(set);
  int32 c = 0;
  // Past the largest element the descent could only end below that node: one comparison finds
  // the same place, so elements arriving in ascending order cost no walk.
  if (n != nil && _compare(comp, keyed, probe, nil->_right) > 0) {
    parent = nil->_right;
    n = nil;
    c = 1;
  }
  while (n != nil) {
    parent = n;
    c = _compare(comp, keyed, probe, n);
    if (c < 0) n = n->_left;
    else if (c > 0) n = n->_right;
    else {
      *node = n;
      return MAP_DUPLICATE_KEY;
    }
  }
  *node = nil;
  void *mem = _node_spare_pop(&set->_spare, &set->_spare_count);
  if (mem == nullptr) {
    int32 ret = _container_node_get(gp_setslab, sizeof(SET_NODE), &mem);
    if (ret != SUCCESS) return ret;
  }
  SET_NODE *z = static_cast<SET_NODE *>(mem);
  z->_data = data;
  z->_left = z->_right = nil;
  z->_parent = parent;
  z->_color = SET_RED;
  if (parent == nil) {
    _root(set) = nil->_left = nil->_right = z;
  } else if (c < 0) {
    parent->_left = z;
    if (nil->_left == parent) nil->_left = z;
  } else {
    parent->_right = z;
    if (nil->_right == parent) nil->_right = z;
  }
  ++set->_set_size;
  _insert_fixup(set, z);
  *node = z;
  return SUCCESS;
}

namespace {

// Nodes are taken in order along the ordered data, so an in-order walk of a freshly built set goes
// through its nodes in the order the slab handed them out.
struct Builder {
  SET *set;
  void *(*next)(void *ctx);
  void *ctx;
  int32 red_depth;
  void *nodes;  // a chain of exactly the nodes still to place
};

// The middle element is the root and each half is built the same way, so every path from the root
// to a leaf holds either floor(log2 n) or that plus one nodes: colouring the nodes at depth
// floor(log2 n) red (the root's depth is 0) leaves every path the same number of black nodes.
// Empty halves are not called for: half the calls of a build would only return the sentinel.
SET_NODE *_build(Builder *b, uint32 count, int32 depth) {
  SET_NODE *nil = _nil(b->set);
  const uint32 left = (count - 1) / 2;
  SET_NODE *l = left != 0 ? _build(b, left, depth + 1) : nil;
  SET_NODE *n = static_cast<SET_NODE *>(b->nodes);
  b->nodes = *static_cast<void **>(b->nodes);
  n->_data = b->next(b->ctx);
  n->_left = l;
  if (l != nil) l->_parent = n;
  n->_color = depth == b->red_depth ? SET_RED : SET_BLACK;
  SET_NODE *r = count - 1 - left != 0 ? _build(b, count - 1 - left, depth + 1) : nil;
  n->_right = r;
  if (r != nil) r->_parent = n;
  return n;
}

struct ArraySource {
  void *const *data;
  uint32 at;
};

void *_next_of_array(void *ctx) {
  auto *a = static_cast<ArraySource *>(ctx);
  return a->data[a->at++];
}

}  // namespace

int32 _set_build_from(SET *set, uint32 n, void *(*next)(void *ctx), void *ctx) {
  if (n == 0) return SUCCESS;
  void *first = nullptr;
  SD_CHECK(_node_chain_take(gp_setslab, &set->_spare, &set->_spare_count, sizeof(SET_NODE), n, &first));
  SET_NODE *nil = _nil(set);
  Builder b{set, next, ctx, n >= 2 ? int32(std::bit_width(n)) - 1 : -1, first};
  SET_NODE *root = _build(&b, n, 0);
  root->_parent = nil;
  _root(set) = root;
  nil->_left = static_cast<SET_NODE *>(first);
  nil->_right = _maximum(set, root);
  set->_set_size = n;
  return SUCCESS;
}

int32 set_build_sorted(SET *set, void *const *data, uint32 n) {
  if (set->_set_size != 0) return INVALID_ARGUMENT;
  for (uint32 i = 1; i < n; ++i) {
    const int32 c = set->_comp(data[i - 1], data[i]);
    if (c == 0) return MAP_DUPLICATE_KEY;
    if (c > 0) return INVALID_ARGUMENT;
  }
  ArraySource source{data, 0};
  return _set_build_from(set, n, _next_of_array, &source);
}

int32 set_insert_node(SET *set, void *data) {
  SET_NODE *node = nullptr;
  return set_insert_iterator(set, data, &node);
}

int32 set_find_iterator(SET *set, void *data, SET_NODE **node) {
  *node = _find(set, data);
  return SUCCESS;
}

int32 set_find_node(SET *set, void *data, void **found) {
  *found = _find(set, data)->_data;  // the sentinel's data is null
  return SUCCESS;
}

int32 set_erase_iterator(SET *set, SET_NODE *node) {
  if (node == nullptr || node == _nil(set)) return INVALID_ITERATOR;
  _unlink(set, node);
  return _container_node_put(gp_setslab, node);
}

int32 set_erase_node(SET *set, void *data) {
  SET_NODE *node = _find(set, data);
  if (node == _nil(set)) return MAP_KEY_NOT_FOUND;
  return set_erase_iterator(set, node);
}

int32 _set_clear_with(SET *set, void (*free_data)(void *, void *), void *ctx) {
  NODE_BATCH batch;
  _node_batch_init(&batch, gp_setslab);
  _free_subtree(set, _root(set), free_data, ctx, &batch);
  while (void *spare = _node_spare_pop(&set->_spare, &set->_spare_count)) _node_batch_put(&batch, spare);
  _reset(set);
  return _node_batch_flush(&batch);
}

int32 set_clear(SET *set) { return _set_clear_with(set, nullptr, nullptr); }

SET_NODE *successor(SET *set, SET_NODE *node) {
  SET_NODE *nil = _nil(set);
  if (node == nil) return nil->_left;
  if (node->_right != nil) return _minimum(set, node->_right);
  SET_NODE *p = node->_parent;
  while (p != nil && node == p->_right) {
    node = p;
    p = p->_parent;
  }
  return p;
}

SET_NODE *predecessor(SET *set, SET_NODE *node) {
  SET_NODE *nil = _nil(set);
  if (node == nil) return nil->_right;
  if (node->_left != nil) return _maximum(set, node->_left);
  SET_NODE *p = node->_parent;
  while (p != nil && node == p->_left) {
    node = p;
    p = p->_parent;
  }
  return p;
}
