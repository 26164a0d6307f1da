// Ring queue: the head node and the one after it never hold an element, so the consumer can drop a
// node from the front by relinking the head alone, without touching the producer's tail.
#include "platform/mem/sd_queue.h"

#include <cstddef>
#include <new>

#include "platform/sd_errcode.h"
#include "platform/mem/sd_list.h"

// Passes data pointers from a producer to a consumer through a circular chain of nodes. A push
// writes into the node after the tail and then advances the tail, while a pop reads the second
// node after the head and either moves the head on or unlinks the node in between. Four wrapping
// 16-bit counters, for pushes, pops, nodes made and nodes freed, tell each side how much it may
// use. The ring holds two nodes more than made minus freed, and a target capacity, adjusted by the
// check functions, decides when pops release nodes.
SLAB *gp_queueslab = nullptr;

// The build fails if a change to the fields moves the tail from this offset.
static_assert(offsetof(QUEUE, _queue_tail) == 64);

namespace {

constexpr auto kAcq = std::memory_order_acquire;
constexpr auto kRel = std::memory_order_release;
constexpr auto kRlx = std::memory_order_relaxed;

// Gives the right distance across counter wrap as long as it fits in int16: a push count of 2
// against a pop count of 65535 gives 3.
inline int32 _diff16(uint16 a, uint16 b) { return int16(uint16(a - b)); }

int32 _alloc_node(QUEUE_NODE **node) {
  void *p = nullptr;
  SD_CHECK(_container_node_get(gp_queueslab, sizeof(QUEUE_NODE), &p));
  *node = new (p) QUEUE_NODE{nullptr, {nullptr}};
  return SUCCESS;
}

// The node was built by placement new in raw storage, so its destructor is run by hand before the
// storage goes back.
int32 _free_node(QUEUE_NODE *node) {
  node->~QUEUE_NODE();
  return _container_node_put(gp_queueslab, node);
}

// Counts as the consumer sees them: it owns popped, made and freed.
inline int32 _elements_consumer(QUEUE *q) {
  return _diff16(q->_queue_actual_push.load(kAcq), q->_queue_actual_pop.load(kRlx));
}

inline int32 _spare(QUEUE *q) {
  return _diff16(q->_queue_node_made.load(kRlx), q->_queue_node_freed.load(kRlx));
}

inline int32 _target(QUEUE *q) { return _diff16(q->_capacity_mark, q->_low_mark); }

// The target is kept as the distance between two marks, and only the low one moves: with a
// capacity mark of 100, a target of 60 sets the low mark to 40.
inline void _set_target(QUEUE *q, int32 target) {
  q->_low_mark = uint16(q->_capacity_mark - uint16(target));
}

// A separate load and store, not an atomic increment, so a counter must have one writer at a time.
// The release makes everything written before it visible to a thread that acquires the new value.
inline void _bump(std::atomic<uint16> &counter) {
  counter.store(uint16(counter.load(kRlx) + 1), kRel);
}

inline int32 _clamp_capacity(uint32 capacity) {
  if (capacity < 2) return 2;
  return capacity > uint32(QUEUE_MAX_NODES) ? QUEUE_MAX_NODES : int32(capacity);
}

// Producer's view. popped is read before the node counters: the consumer bumps freed before
// popped, so a fresh popped always comes with the matching freed and the free count never
// appears larger than it is.
bool _ring_full(QUEUE *q) {
  uint16 popped = q->_queue_actual_pop.load(kAcq);
  uint16 made = q->_queue_node_made.load(kAcq);
  uint16 freed = q->_queue_node_freed.load(kAcq);
  int32 elements = _diff16(q->_queue_actual_push.load(kRlx), popped);
  return elements >= _diff16(made, freed);
}

void _append(QUEUE *q, void *data) {
  QUEUE_NODE *node = q->_queue_tail->_nxt_node.load(kAcq);
  node->_data = data;
  q->_queue_tail = node;
  // Published last: a consumer that acquires this count also sees the node's data, so storing the
  // data must stay ahead of it.
  _bump(q->_queue_actual_push);
}

int32 _pop(QUEUE *q, void **data, bool may_free) {
  *data = nullptr;
  int32 elements = _elements_consumer(q);
  // Past this check at least one element exists, so the tail is at `first` or beyond and never at
  // `front`, the node that may be freed.
  if (elements <= 0) return SUCCESS;
  QUEUE_NODE *head = q->_queue_head;
  QUEUE_NODE *front = head->_nxt_node.load(kAcq);
  QUEUE_NODE *first = front->_nxt_node.load(kAcq);
  *data = first->_data;
  int32 target = _target(q);
  // A node is released when either the elements or the nodes exceed the target: with target 2, 3
  // nodes and 1 element, this pop brings the nodes down to 2.
  if (may_free && (elements > target || _spare(q) > target)) {
    // `first` has just given up its data, so it can take the place of `front` as the empty node
    // after the head.
    head->_nxt_node.store(first, kRel);
    _bump(q->_queue_node_freed);
    _bump(q->_queue_actual_pop);
    return _free_node(front);
  }
  // The old head becomes the last free node before the new head.
  q->_queue_head = front;
  _bump(q->_queue_actual_pop);
  return SUCCESS;
}

}  // namespace

int32 queue_alloctor_init(void) {
  return _container_slab_create(&gp_queueslab, sizeof(QUEUE_NODE), QUEUE_SLAB_NODES);
}

int32 queue_alloctor_uninit(void) { return _container_slab_destroy(&gp_queueslab); }

int32 queue_init(QUEUE *queue, uint32 capacity) {
  queue->_queue_head = nullptr;
  queue->_queue_tail = nullptr;
  queue->_queue_actual_push.store(0, kRlx);
  queue->_queue_actual_pop.store(0, kRlx);
  queue->_queue_node_made.store(0, kRlx);
  queue->_queue_node_freed.store(0, kRlx);
  // The capacity only sets the target; no spare node is made here, so the counters start with room
  // for 0 elements.
  queue->_capacity_mark = uint16(_clamp_capacity(capacity));
  queue->_low_mark = 0;
  queue->_low_streak = 0;
  queue->_high_streak = 0;

  QUEUE_NODE *head = nullptr;
  QUEUE_NODE *tail = nullptr;
  SD_CHECK(_alloc_node(&head));
  int32 ret = _alloc_node(&tail);
  if (ret != SUCCESS) {
    _free_node(head);
    return ret;
  }
  head->_nxt_node.store(tail, kRlx);
  tail->_nxt_node.store(head, kRlx);
  queue->_queue_head = head;
  queue->_queue_tail = tail;
  return SUCCESS;
}

int32 queue_uninit(QUEUE *queue) {
  QUEUE_NODE *head = queue->_queue_head;
  // A null head marks a queue already torn down or whose initialisation failed, so a repeated call
  // is harmless.
  if (head == nullptr) return SUCCESS;
  int32 ret = SUCCESS;
  QUEUE_NODE *node = head;
  do {
    QUEUE_NODE *next = node->_nxt_node.load(kAcq);
    int32 r = _free_node(node);
    if (ret == SUCCESS) ret = r;
    node = next;
  } while (node != head);
  queue->_queue_head = nullptr;
  queue->_queue_tail = nullptr;
  queue->_queue_node_made.store(0, kRlx);
  queue->_queue_node_freed.store(0, kRlx);
  queue->_queue_actual_push.store(0, kRlx);
  queue->_queue_actual_pop.store(0, kRlx);
  return ret;
}

// The two counters are read at separate moments, so while the other side is running the result is
// only an estimate.
int32 queue_size(QUEUE *queue) {
  return _diff16(queue->_queue_actual_push.load(kAcq), queue->_queue_actual_pop.load(kAcq));
}

int32 queue_spare_nodes(QUEUE *queue) {
  return _diff16(queue->_queue_node_made.load(kAcq), queue->_queue_node_freed.load(kAcq));
}

int32 queue_target_capacity(QUEUE *queue) { return _target(queue); }

int32 queue_push(QUEUE *queue, void *data) {
  // A freshly initialised ring has 0 elements and 0 spare nodes and so counts as full, which makes
  // the first push add a node.
  if (_ring_full(queue)) {
    if (_spare(queue) >= QUEUE_MAX_NODES) return QUEUE_FULL;
    QUEUE_NODE *node = nullptr;
    SD_CHECK(_alloc_node(&node));
    QUEUE_NODE *tail = queue->_queue_tail;
    // The new node gets its own link before the tail points to it, so the ring is closed at each
    // step.
    node->_nxt_node.store(tail->_nxt_node.load(kRlx), kRlx);
    tail->_nxt_node.store(node, kRel);
    _bump(queue->_queue_node_made);
  }
  _append(queue, data);
  return SUCCESS;
}

// Needs nodes made beforehand by queue_reserved or earlier allocating pushes; directly after
// queue_init it gives QUEUE_FULL.
int32 queue_push_without_alloc(QUEUE *queue, void *data) {
  if (_ring_full(queue)) return QUEUE_FULL;
  _append(queue, data);
  return SUCCESS;
}

int32 queue_pop(QUEUE *queue, void **data) { return _pop(queue, data, true); }

int32 queue_pop_without_dealloc(QUEUE *queue, void **data) { return _pop(queue, data, false); }

int32 queue_get_tail_ptr(QUEUE *queue, QUEUE_NODE **node) {
  *node = queue->_queue_tail;
  return SUCCESS;
}

// Each new node goes in right after the head and becomes the head, so the old head turns into a
// free node just behind the new one; the producer sees it only once the made counter says so.
int32 queue_reserved(QUEUE *queue, uint32 capacity) {
  int32 want = _clamp_capacity(capacity);
  while (_spare(queue) < want) {
    QUEUE_NODE *node = nullptr;
    SD_CHECK(_alloc_node(&node));
    QUEUE_NODE *head = queue->_queue_head;
    node->_nxt_node.store(head->_nxt_node.load(kRlx), kRlx);
    head->_nxt_node.store(node, kRel);
    queue->_queue_head = node;
    _bump(queue->_queue_node_made);
  }
  // Set even when no node was added, so asking for less than the ring has lowers the target and
  // lets later pops shrink it.
  _set_target(queue, want);
  return SUCCESS;
}

int32 queue_recycle(QUEUE *queue) {
  int32 elements = _elements_consumer(queue);
  // Keeping at least as many nodes as there are elements guarantees that a node removed after the
  // tail is a free one before the head. With 8 nodes, 3 elements and target 4, four nodes are
  // released.
  int32 keep = _target(queue) > elements ? _target(queue) : elements;
  QUEUE_NODE *tail = queue->_queue_tail;
  while (_spare(queue) > keep) {
    QUEUE_NODE *node = tail->_nxt_node.load(kAcq);
    tail->_nxt_node.store(node->_nxt_node.load(kRlx), kRel);
    _bump(queue->_queue_node_freed);
    SD_CHECK(_free_node(node));
  }
  return SUCCESS;
}

int32 queue_check_full(QUEUE *queue) {
  int32 n = _spare(queue);
  int32 e = _elements_consumer(queue);
  if (n > 0 && e < n - 1) {
    queue->_high_streak = 0;
    if (2 * e < n) {
      // The old value is compared, so the twelfth low check in a row acts. It only halves the
      // target, never below 2, and leaves the freeing to later pops. queue_check_empty advances
      // the same streak.
      if (queue->_low_streak++ > 10) {
        _set_target(queue, n / 2 > 2 ? n / 2 : 2);
        queue->_low_streak = 0;
      }
    } else {
      queue->_low_streak = 0;
    }
    return SUCCESS;
  }
  queue->_low_streak = 0;
  if (queue->_high_streak++ > 10) {
    queue->_high_streak = 0;
    // The n + 1 keeps small rings growing where half of n rounds to nothing: 1 becomes 2, while 10
    // becomes 15.
    int32 grown = 3 * n / 2 > n + 1 ? 3 * n / 2 : n + 1;
    return queue_reserved(queue, uint32(grown));
  }
  return SUCCESS;
}

int32 queue_check_empty(QUEUE *queue) {
  int32 n = _spare(queue);
  int32 e = _elements_consumer(queue);
  if (2 * e >= n) {
    queue->_low_streak = 0;
    return SUCCESS;
  }
  if (queue->_low_streak++ > 10) {
    queue->_low_streak = 0;
    // Unlike queue_check_full, this releases the surplus at once: with 40 nodes and 3 elements the
    // target becomes 20 and the recycling stops at 20 nodes.
    _set_target(queue, n / 2 > 2 ? n / 2 : 2);
    return queue_recycle(queue);
  }
  return SUCCESS;
}
