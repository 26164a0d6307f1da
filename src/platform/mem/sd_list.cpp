// Circular doubly linked list of data pointers. The sentinel lives in the caller's record, so an
// empty list needs no allocation and every node has both neighbours.
#include "platform/mem/sd_list.h"

#include <cstring>

#include "platform/sd_errcode.h"

// Implements the pointer list together with the node storage helpers that the other containers
// call. Single nodes are taken and returned one by one, while bulk work moves chains that are
// linked through the first word of each idle node, so a node's old contents are gone once it joins
// a chain. All lists share this slab pointer, and whether it is null decides at each call where a
// node comes from. The list functions take no lock of their own, so callers sharing one list must
// serialise their calls.
SLAB *gp_listslab = nullptr;

enum : uint32 { LIST_SLAB_COUNT = 4096 };

int32 _container_node_get(SLAB *slab, uint32 size, void **node) {
  int32 ret = slab ? mpool_get_slip(slab, node) : sd_malloc(size, node);
  return sd_pass_err(ret);
}

// A slab hands foreign blocks back to the pool or heap by their address, so a node taken before
// the slab existed is still released correctly.
int32 _container_node_put(SLAB *slab, void *node) {
  int32 ret = slab ? mpool_free_slip(slab, node) : sd_free(node);
  return sd_pass_err(ret);
}

void _node_batch_init(NODE_BATCH *batch, SLAB *slab) {
  *batch = NODE_BATCH{slab, nullptr, nullptr, 0, nullptr, nullptr};
}

// Reached for the first node of a batch and whenever a node lies outside the remembered block
// range. A successful look-up refreshes block_lo and block_hi, which lets the inline path take the
// following nodes of that block.
void _node_batch_put_slow(NODE_BATCH *batch, void *node) {
  if (node == nullptr) return;
  if (!mpool_slab_block_of(batch->slab, node, &batch->block_lo, &batch->block_hi)) {
    _container_node_put(batch->slab, node);
    return;
  }
  *static_cast<void **>(node) = batch->first;
  // Nodes are prepended, so the first one put stays the end of the chain: putting A, B, C leaves
  // C, B, A with last at A and count 3.
  if (batch->first == nullptr) batch->last = node;
  batch->first = node;
  ++batch->count;
}

int32 _node_batch_flush(NODE_BATCH *batch) {
  int32 ret = batch->first ? sd_pass_err(mpool_give_slips(batch->slab, batch->first, batch->last, batch->count)) : SUCCESS;
  // The batch is emptied whether or not the slab accepted the chain, so a second flush does not
  // give the same nodes twice.
  batch->first = batch->last = nullptr;
  batch->count = 0;
  return ret;
}

int32 _node_spare_fill(SLAB *slab, void **spare, uint32 *count, uint32 n) {
  if (n == 0) {
    NODE_BATCH batch;
    _node_batch_init(&batch, slab);
    while (void *node = _node_spare_pop(spare, count)) _node_batch_put(&batch, node);
    return _node_batch_flush(&batch);
  }
  // Without a slab nothing is kept and this still succeeds; later insertions then find no spare
  // and allocate singly.
  if (slab == nullptr || *count >= n) return SUCCESS;
  // Only the shortfall is fetched: with 3 kept and n 10, 7 are asked for.
  const uint32 want = n - *count;
  SD_CHECK(sd_pass_err(mpool_reserve_slips(slab, want)));
  void *first = nullptr, *last = nullptr;
  uint32 taken = 0;
  SD_CHECK(sd_pass_err(mpool_take_slips(slab, want, &first, &last, &taken)));
  // With nothing taken, last points to no node, and linking through it below would write to a null
  // address.
  if (taken == 0) return SUCCESS;
  *static_cast<void **>(last) = *spare;
  *spare = first;
  *count += taken;
  return SUCCESS;
}

void *_node_spare_pop(void **spare, uint32 *count) {
  void *node = *spare;
  if (node == nullptr) return nullptr;
  *spare = *static_cast<void **>(node);
  --*count;
  return node;
}

// Fills the spare chain first, then hands it over whole or peels nodes off it, getting single
// nodes once the spares run out.
int32 _node_chain_take(SLAB *slab, void **spare, uint32 *count, uint32 size, uint32 n, void **chain) {
  *chain = nullptr;
  if (n == 0) return SUCCESS;
  SD_CHECK(_node_spare_fill(slab, spare, count, n));
  // The kept chain is null-ended: when it is exactly what is asked, it is the answer.
  if (*count == n) {
    *chain = *spare;
    *spare = nullptr;
    *count = 0;
    return SUCCESS;
  }
  // The link is the place where the next node's address goes: the caller's variable at first, then
  // the first word of the node just added, so order is kept without a special case for the first.
  void **link = chain;
  for (uint32 i = 0; i < n; ++i) {
    void *mem = _node_spare_pop(spare, count);
    int32 ret = mem != nullptr ? int32(SUCCESS) : _container_node_get(slab, size, &mem);
    // The last node's first word is not yet set at this point, so the chain must be ended before
    // it can be walked and given back.
    if (ret != SUCCESS) {
      *link = nullptr;
      _node_chain_give(slab, *chain);
      *chain = nullptr;
      return ret;
    }
    *link = mem;
    link = static_cast<void **>(mem);
  }
  *link = nullptr;
  return SUCCESS;
}

// The next pointer is read before the node is put, because putting overwrites that word or
// releases the node at once.
void _node_chain_give(SLAB *slab, void *chain) {
  NODE_BATCH batch;
  _node_batch_init(&batch, slab);
  while (chain != nullptr) {
    void *node = chain;
    chain = *static_cast<void **>(node);
    _node_batch_put(&batch, node);
  }
  _node_batch_flush(&batch);
}

int32 _container_slab_create(SLAB **slab, uint32 slip_size, uint32 count) {
  if (*slab) return SUCCESS;
  return sd_pass_err(mpool_create_slab(slip_size, count, 0, slab));
}

// The pointer is cleared even when destruction reports an error, so later node requests fall back
// to the heap and a repeated call does nothing.
int32 _container_slab_destroy(SLAB **slab) {
  if (!*slab) return SUCCESS;
  int32 ret = mpool_destory_slab(*slab);
  *slab = nullptr;
  return sd_pass_err(ret);
}

int32 list_alloctor_init(void) {
  return _container_slab_create(&gp_listslab, sizeof(LIST_NODE), LIST_SLAB_COUNT);
}

int32 list_alloctor_uninit(void) { return _container_slab_destroy(&gp_listslab); }

int32 list_alloctor_reserve(uint32 n) { return gp_listslab ? sd_pass_err(mpool_reserve_slips(gp_listslab, n)) : SUCCESS; }

// An empty list is a sentinel linked to itself, which lets insertion and unlinking follow both
// neighbours without null checks. Nodes still linked are dropped, not released, so callers must
// have moved or batched them first.
static void _list_reset(LIST *list) {
  list->_list_nil._data = nullptr;
  list->_list_nil._pre_node = &list->_list_nil;
  list->_list_nil._nxt_node = &list->_list_nil;
  list->_list_size = 0;
}

int32 list_init(LIST *list) {
  memset(list, 0, sizeof(*list));
  _list_reset(list);
  return SUCCESS;
}

uint32 list_size(const LIST *list) { return list ? list->_list_size : 0; }

// Inserting before the sentinel appends at the tail, and list_pop takes from the head, so the two
// together give first in, first out.
int32 list_push(LIST *list, void *data) { return list_insert(list, data, &list->_list_nil); }

// Places the data before `node`, which must belong to this list or be its sentinel. The allocation
// comes first, so a failure leaves the list unchanged.
int32 list_insert(LIST *list, void *data, LIST_NODE *node) {
  void *mem = nullptr;
  int32 ret = _container_node_get(gp_listslab, sizeof(LIST_NODE), &mem);
  if (ret != SUCCESS) return ret;
  LIST_NODE *n = static_cast<LIST_NODE *>(mem);
  n->_data = data;
  // The new node copies its neighbours before they are changed; the old predecessor has to be
  // reached through node->_pre_node before that link is overwritten.
  n->_nxt_node = node;
  n->_pre_node = node->_pre_node;
  node->_pre_node->_nxt_node = n;
  node->_pre_node = n;
  ++list->_list_size;
  return SUCCESS;
}

int32 list_push_many(LIST *list, void *const *data, uint32 n) {
  void *spare = nullptr, *chain = nullptr;
  uint32 spare_count = 0;
  SD_CHECK(_node_chain_take(gp_listslab, &spare, &spare_count, sizeof(LIST_NODE), n, &chain));
  LIST_NODE *tail = list->_list_nil._pre_node;
  for (uint32 i = 0; i < n; ++i) {
    auto *node = static_cast<LIST_NODE *>(chain);
    // The chain link shares its storage with _data, so it must be read before the data is stored.
    chain = *static_cast<void **>(chain);
    node->_data = data[i];
    node->_pre_node = tail;
    tail->_nxt_node = node;
    tail = node;
  }
  // The ring is open while the loop runs and closes here. With n 0 the tail is unchanged and these
  // two writes restore what was there.
  tail->_nxt_node = &list->_list_nil;
  list->_list_nil._pre_node = tail;
  list->_list_size += n;
  return SUCCESS;
}

static void _list_unlink(LIST *list, LIST_NODE *node) {
  node->_pre_node->_nxt_node = node->_nxt_node;
  node->_nxt_node->_pre_node = node->_pre_node;
  --list->_list_size;
}

// An empty list and a stored null both give SUCCESS with null data, so a caller storing nulls must
// check list_size to tell them apart.
int32 list_pop(LIST *list, void **data) {
  *data = nullptr;
  LIST_NODE *head = list->_list_nil._nxt_node;
  if (head == &list->_list_nil) return SUCCESS;
  *data = head->_data;
  _list_unlink(list, head);
  return _container_node_put(gp_listslab, head);
}

int32 list_erase(LIST *list, LIST_NODE *node) {
  if (node == nullptr || node == &list->_list_nil) return INVALID_ITERATOR;
  _list_unlink(list, node);
  return _container_node_put(gp_listslab, node);
}

int32 list_clear(LIST *list) {
  NODE_BATCH batch;
  _node_batch_init(&batch, gp_listslab);
  LIST_NODE *n = list->_list_nil._nxt_node;
  while (n != &list->_list_nil) {
    LIST_NODE *next = n->_nxt_node;
    _node_batch_put(&batch, n);
    n = next;
  }
  _list_reset(list);
  return _node_batch_flush(&batch);
}

// Hangs the chain first..last under the sentinel of `to`, which must be reset beforehand.
static void _list_adopt(LIST *to, LIST_NODE *first, LIST_NODE *last, uint32 size) {
  to->_list_nil._nxt_node = first;
  to->_list_nil._pre_node = last;
  first->_pre_node = &to->_list_nil;
  last->_nxt_node = &to->_list_nil;
  to->_list_size = size;
}

// The sentinels are embedded in the records, so the end nodes must be pointed at their new
// sentinel; swapping the records alone would leave them linked to the old one. Both sets of ends
// are saved before either list is reset.
void list_swap(LIST *a, LIST *b) {
  if (a == b) return;
  LIST_NODE *a_first = a->_list_nil._nxt_node, *a_last = a->_list_nil._pre_node;
  LIST_NODE *b_first = b->_list_nil._nxt_node, *b_last = b->_list_nil._pre_node;
  bool a_empty = a_first == &a->_list_nil, b_empty = b_first == &b->_list_nil;
  uint32 a_size = a->_list_size, b_size = b->_list_size;
  _list_reset(a);
  _list_reset(b);
  if (!b_empty) _list_adopt(a, b_first, b_last, b_size);
  if (!a_empty) _list_adopt(b, a_first, a_last, a_size);
}

// Splices the whole chain of src behind the tail of dst in constant time, without allocating.
// Joining a list to itself is refused because the final reset would lose its nodes.
void list_cat_and_clear(LIST *dst, LIST *src) {
  if (dst == src || src->_list_nil._nxt_node == &src->_list_nil) return;
  LIST_NODE *first = src->_list_nil._nxt_node, *last = src->_list_nil._pre_node;
  LIST_NODE *tail = dst->_list_nil._pre_node;
  tail->_nxt_node = first;
  first->_pre_node = tail;
  last->_nxt_node = &dst->_list_nil;
  dst->_list_nil._pre_node = last;
  dst->_list_size += src->_list_size;
  _list_reset(src);
}
