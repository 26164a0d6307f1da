// Memory pool: one mapping carved into size-class free lists, a top area for on-demand slips, and
// the heap behind it. A slip's class is found on release from its owner header, without a size.
//
// The process pool (g_mpool) is shared by every thread without one lock for all of it: each
// borrowing class has its own lock and list, the top and the large classes one lock each, and each
// thread keeps the slips it frees in a cache of its own, one list per borrowing class, from which
// it serves itself first. A cached slip is still free in its class: before a class counts as empty
// (and a request borrows from the next class, the top or the heap) the threads' caches of that
// class are looked at and one that holds slips gives some to the class's list, so borrowing and
// exhaustion come at the same points as with a single list. A class so found empty is marked, and
// requests pass over it without a lock until a slip of it is freed again; a used-up top and empty
// large classes are seen without their locks too, so a pool that is all taken costs a request a
// few loads before the heap.
#include "platform/mem/mempool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/sd_errcode.h"

MPOOL *g_mpool = nullptr;
pthread_mutex_t g_global_mem_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int32> g_critical_error{0};

#ifndef LUMEO_POOL_PASSTHROUGH_DEFAULT
#define LUMEO_POOL_PASSTHROUGH_DEFAULT 0
#endif
static std::atomic<bool> g_passthrough{LUMEO_POOL_PASSTHROUGH_DEFAULT != 0};
static std::atomic<sd_heap_alloc_fn> g_heap_alloc{&malloc};
static std::atomic<sd_heap_free_fn> g_heap_free{&free};

namespace {

struct OwnerHeader {
  uint32 class_index;
  uint8 pad[MPOOL_OWNER_SIZE - sizeof(uint32)];
};
static_assert(sizeof(OwnerHeader) == MPOOL_OWNER_SIZE);

constexpr uint32 kSlabHeader = (sizeof(SLAB) + 15) & ~15u;

// Slips inside a slab keep pointer alignment.
inline uint32 _slab_stride(uint32 slip_size) { return (slip_size + 7) & ~7u; }

struct MemLockGuard {
  int32 ret;
  MemLockGuard() : ret(pthread_mutex_lock(&g_global_mem_lock)) {}
  ~MemLockGuard() {
    if (ret == 0) pthread_mutex_unlock(&g_global_mem_lock);
  }
};

inline void **_slip_next(void *slip) { return static_cast<void **>(slip); }

inline void _push(void **head, void *slip) {
  *_slip_next(slip) = *head;
  *head = slip;
}

inline void *_pop(void **head) {
  void *slip = *head;
  if (slip) *head = *_slip_next(slip);
  return slip;
}

inline OwnerHeader *_owner_before(void *slip) {
  return reinterpret_cast<OwnerHeader *>(static_cast<uint8 *>(slip) - MPOOL_OWNER_SIZE);
}

void *_heap_alloc(uint32 size) { return g_heap_alloc.load(std::memory_order_relaxed)(size); }
void _heap_free(void *ptr) { g_heap_free.load(std::memory_order_relaxed)(ptr); }

int32 _heap_block(uint32 size, void **ptr) { return sd_get_extent_mem_from_os(size, ptr); }

// Large-class lists are searched in class order once the top is used up; a bit per class keeps
// that search from walking hundreds of empty lists. The words are written under the large classes'
// lock and read without it, to pass over an empty large area at no cost.
inline uint64 _large_word(const MPOOL *pool, uint32 w) {
  return __atomic_load_n(&pool->large_nonempty[w], __ATOMIC_RELAXED);
}

inline void _mark_large(MPOOL *pool, uint32 k, bool nonempty) {
  uint32 bit = k - (MPOOL_LAST_BORROW_CLASS + 1);
  uint64 mask = uint64(1) << (bit % 64);
  uint64 word = _large_word(pool, bit / 64);
  __atomic_store_n(&pool->large_nonempty[bit / 64], nonempty ? word | mask : word & ~mask, __ATOMIC_RELAXED);
}

inline void _pool_push(MPOOL *pool, uint32 k, void *slip) {
  _push(&pool->heads[k], slip);
  if (k > MPOOL_LAST_BORROW_CLASS) _mark_large(pool, k, true);
}

inline void *_pool_pop(MPOOL *pool, uint32 k) {
  void *slip = _pop(&pool->heads[k]);
  if (k > MPOOL_LAST_BORROW_CLASS && pool->heads[k] == nullptr) _mark_large(pool, k, false);
  return slip;
}

inline uint32 _large_words(uint32 class_count) {
  return class_count > MPOOL_LAST_BORROW_CLASS + 1 ? (class_count - MPOOL_LAST_BORROW_CLASS + 62) / 64
                                                   : 0;
}

inline uint8 *_top(MPOOL *pool) { return __atomic_load_n(&pool->top, __ATOMIC_RELAXED); }
inline void _set_top(MPOOL *pool, uint8 *top) { __atomic_store_n(&pool->top, top, __ATOMIC_RELAXED); }

inline bool _top_has_room(MPOOL *pool, uint32 i) {
  return uint64(pool->end - _top(pool)) > uint64(mpool_slip_bytes(i)) + MPOOL_OWNER_SIZE;
}

inline bool _any_large(const MPOOL *pool) {
  for (uint32 w = 0, words = _large_words(pool->class_count); w < words; ++w) {
    if (_large_word(pool, w)) return true;
  }
  return false;
}

// Carves a slip of class i from the top when it fits (strictly) before the end.
bool _carve_top(MPOOL *pool, uint32 i, void **ptr) {
  if (!_top_has_room(pool, i)) return false;
  uint32 s = mpool_slip_bytes(i);
  uint8 *top = _top(pool);
  reinterpret_cast<OwnerHeader *>(top)->class_index = i;
  *ptr = top + MPOOL_OWNER_SIZE;
  _set_top(pool, top + s + MPOOL_OWNER_SIZE);
  return true;
}

// The first slip of the large classes, in class order.
bool _pop_large(MPOOL *pool, void **ptr) {
  for (uint32 w = 0, words = _large_words(pool->class_count); w < words; ++w) {
    if (uint64 bits = _large_word(pool, w)) {
      uint32 k = MPOOL_LAST_BORROW_CLASS + 1 + w * 64 + uint32(__builtin_ctzll(bits));
      *ptr = _pool_pop(pool, k);
      return true;
    }
  }
  return false;
}

// Whether p is one of the pool's slips (else a heap block), and of which class.
enum SlipKind { kHeapBlock, kPoolSlip, kBadSlip };
SlipKind _locate(MPOOL *pool, uint8 *p, uint32 *k) {
  if (pool == nullptr || p < pool->data_start || p >= pool->end) return kHeapBlock;
  if (p < pool->large_start) {
    size_t page = size_t(p - pool->data_start) / MPOOL_SMALL_PAGE;
    *k = reinterpret_cast<OwnerHeader *>(pool->data_start + page * MPOOL_SMALL_PAGE)->class_index;
  } else {
    *k = _owner_before(p)->class_index;
  }
  return *k < pool->class_count ? kPoolSlip : kBadSlip;
}

// Only the slip that ends exactly at the top goes back to it.
inline bool _ends_at_top(MPOOL *pool, uint8 *p, uint32 k) {
  return p >= pool->prealloc_end && p + mpool_slip_bytes(k) == _top(pool);
}

// ---- The shared process pool ----

constexpr uint32 kBorrowClasses = MPOOL_LAST_BORROW_CLASS + 1;

struct alignas(64) PoolLock {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  void lock() { pthread_mutex_lock(&m); }
  void unlock() { pthread_mutex_unlock(&m); }
};

// A thread's cache is taken by its owner for each of its own operations and by other threads only
// to take slips from it, so it is almost never contended: a spin on one flag is cheaper than a
// mutex.
struct SpinLock {
  std::atomic<bool> held{false};
  void lock() {
    while (held.exchange(true, std::memory_order_acquire)) {
      while (held.load(std::memory_order_relaxed)) sched_yield();
    }
  }
  void unlock() { held.store(false, std::memory_order_release); }
};

// Lock order: a class lock, then a thread's cache; the top and the large classes' locks are never
// held together with a class lock except while the whole pool is stopped.
PoolLock g_class_locks[kBorrowClasses];
PoolLock g_top_lock;
PoolLock g_large_lock;

// counts are changed under the cache's lock; other threads read them without it, to pass over
// empty caches without disturbing their owners.
struct alignas(64) ThreadCache {
  SpinLock lock;
  std::atomic<uint32> counts[kBorrowClasses] = {};
  void *heads[kBorrowClasses] = {};
  void *tails[kBorrowClasses] = {};  // the last slip of each list, so a list moves in one step
  ThreadCache *prev = nullptr, *next = nullptr;

  uint32 count(uint32 k) const { return counts[k].load(std::memory_order_relaxed); }
  void set_count(uint32 k, uint32 n) { counts[k].store(n, std::memory_order_relaxed); }
  void push(uint32 k, void *slip) {
    if (heads[k] == nullptr) tails[k] = slip;
    _push(&heads[k], slip);
    set_count(k, count(k) + 1);
  }
  void *pop(uint32 k) {
    void *slip = _pop(&heads[k]);
    if (slip) set_count(k, count(k) - 1);
    if (heads[k] == nullptr) tails[k] = nullptr;
    return slip;
  }
};

// A thread takes this many slips from a class's list when its own cache of the class is empty,
// and keeps at most kCacheMax, giving back the older half when it has more.
constexpr uint32 kRefill = 16;
constexpr uint32 kCacheMax = 64;
// Before a class counts as empty another thread's cache gives this many of its slips: enough for
// the next few requests, few enough that the two threads do not trade whole lists back and forth.
constexpr uint32 kSteal = 4;

// Every live thread's cache. It changes only under all the class locks, so any one of them is
// enough to walk it.
ThreadCache *g_caches = nullptr;

inline MPOOL *_shared_pool() { return __atomic_load_n(&g_mpool, __ATOMIC_ACQUIRE); }

// Moves the slips of a thread's cache of class k after the first `keep` onto the class's list;
// class k's lock is held. Whether any moved.
bool _splice_cache(MPOOL *pool, ThreadCache *c, uint32 k, uint32 keep) {
  c->lock.lock();
  void *last_kept = nullptr;
  void **from = &c->heads[k];
  for (uint32 n = 0; n < keep && *from; ++n) {
    last_kept = *from;
    from = _slip_next(*from);
  }
  void *list = *from, *tail = c->tails[k];
  if (list) {
    *from = nullptr;
    c->tails[k] = last_kept;
    c->set_count(k, keep);
    *_slip_next(tail) = pool->heads[k];
    pool->heads[k] = list;
  }
  c->lock.unlock();
  return list != nullptr;
}

// Moves up to n slips from the front of a thread's cache of class k onto the class's list; class
// k's lock is held. Whether any moved.
bool _take_from_cache(MPOOL *pool, ThreadCache *c, uint32 k, uint32 n) {
  c->lock.lock();
  void *first = c->heads[k], *last = nullptr;
  uint32 taken = 0;
  for (void *slip = first; slip && taken < n; slip = *_slip_next(slip), ++taken) last = slip;
  if (taken > 0) {
    c->heads[k] = *_slip_next(last);
    if (c->heads[k] == nullptr) c->tails[k] = nullptr;
    c->set_count(k, c->count(k) - taken);
    *_slip_next(last) = pool->heads[k];
    pool->heads[k] = first;
  }
  c->lock.unlock();
  return taken > 0;
}

// One bit per borrowing class that holds no free slip anywhere, neither on its list nor in any
// thread's cache: a request passes over such a class without a lock. It is set only under the
// class's lock once every cache was looked at under its own lock; a second bit stands while that
// look goes on, and every push of a slip of the class (onto its list under the class's lock, into
// a cache under the cache's lock) takes both down. A push into a cache already looked at thus
// keeps the class from being marked, and a set bit is never stale: with one list, too, that class
// would be found empty.
std::atomic<uint32> g_empty_classes{0};
constexpr uint32 kLookingShift = 16;

inline uint32 _empty_bits(uint32 k) { return (1u << k) | (1u << (k + kLookingShift)); }

inline void _class_filled(uint32 k) {
  if (g_empty_classes.load(std::memory_order_relaxed) & _empty_bits(k)) {
    g_empty_classes.fetch_and(~_empty_bits(k), std::memory_order_relaxed);
  }
}

// Marks class k empty unless a push came during the look.
void _mark_class_empty(uint32 k) {
  uint32 bits = g_empty_classes.load(std::memory_order_relaxed);
  while ((bits & (1u << (k + kLookingShift))) != 0 &&
         !g_empty_classes.compare_exchange_weak(bits, (bits & ~(1u << (k + kLookingShift))) | (1u << k),
                                                std::memory_order_relaxed)) {
  }
}

// Class k's list is empty and its lock held: the threads' caches give some of their slips to it,
// up to the first that holds any; when none does, the class is marked empty.
void _drain_caches(MPOOL *pool, uint32 k) {
  g_empty_classes.fetch_or(1u << (k + kLookingShift), std::memory_order_relaxed);
  for (ThreadCache *c = g_caches; c; c = c->next) {
    if (_take_from_cache(pool, c, k, kSteal)) {
      _class_filled(k);
      return;
    }
  }
  _mark_class_empty(k);
}

// Up to kRefill slips of class k's list go to the thread's cache; class k's lock is held.
void _refill_cache(MPOOL *pool, ThreadCache *c, uint32 k) {
  c->lock.lock();
  for (uint32 taken = 0; taken < kRefill && pool->heads[k]; ++taken) c->push(k, _pop(&pool->heads[k]));
  c->lock.unlock();
}

void _unregister_cache(ThreadCache *c);

enum CacheState : uint8 { kCacheNone, kCacheLive, kCacheGone };
thread_local ThreadCache *t_cache = nullptr;
thread_local uint8 t_cache_state = kCacheNone;

// Gives the thread's cached slips back to their classes when the thread ends; later calls of the
// thread (other thread-locals' destructors) go to the class lists directly.
struct CacheOwner {
  ~CacheOwner() {
    if (t_cache_state != kCacheLive) return;
    t_cache_state = kCacheGone;
    _unregister_cache(t_cache);
    t_cache = nullptr;
  }
};
thread_local CacheOwner t_cache_owner;

ThreadCache *_my_cache() {
  if (t_cache_state == kCacheLive) return t_cache;
  if (t_cache_state == kCacheGone) return nullptr;
  ThreadCache *c = new (std::nothrow) ThreadCache;
  if (c == nullptr) return nullptr;
  for (PoolLock &l : g_class_locks) l.lock();
  c->next = g_caches;
  if (g_caches) g_caches->prev = c;
  g_caches = c;
  for (PoolLock &l : g_class_locks) l.unlock();
  t_cache = c;
  t_cache_state = kCacheLive;
  (void)&t_cache_owner;  // constructs the owner, whose destructor runs at thread exit
  return c;
}

void _unregister_cache(ThreadCache *c) {
  for (PoolLock &l : g_class_locks) l.lock();
  if (MPOOL *pool = _shared_pool()) {
    for (uint32 k = 0; k < kBorrowClasses && k < pool->class_count; ++k) _splice_cache(pool, c, k, 0);
  }
  if (c->prev) c->prev->next = c->next;
  else g_caches = c->next;
  if (c->next) c->next->prev = c->prev;
  for (PoolLock &l : g_class_locks) l.unlock();
  delete c;
}

// Every lock of the shared pool, in order, so nothing is between its steps.
void _stop_pool() {
  for (PoolLock &l : g_class_locks) l.lock();
  g_top_lock.lock();
  g_large_lock.lock();
  for (ThreadCache *c = g_caches; c; c = c->next) c->lock.lock();
}

void _restart_pool() {
  for (ThreadCache *c = g_caches; c; c = c->next) c->lock.unlock();
  g_large_lock.unlock();
  g_top_lock.unlock();
  for (PoolLock &l : g_class_locks) l.unlock();
}

// Puts another pool (or none) in place; the caches' slips belonged to the old one.
void _replace_shared_pool(MPOOL *pool) {
  _stop_pool();
  for (ThreadCache *c = g_caches; c; c = c->next) {
    memset(c->heads, 0, sizeof c->heads);
    memset(c->tails, 0, sizeof c->tails);
    for (uint32 k = 0; k < kBorrowClasses; ++k) c->set_count(k, 0);
  }
  g_empty_classes.store(0, std::memory_order_relaxed);
  __atomic_store_n(&g_mpool, pool, __ATOMIC_RELEASE);
  _restart_pool();
}

// A process forked while another of its threads is inside the pool (the crash tests' children)
// would find the pool locked for good: fork takes every lock and both sides give them back.
void _fork_take_pool() {
  pthread_mutex_lock(&g_global_mem_lock);
  _stop_pool();
}
void _fork_give_pool() {
  _restart_pool();
  pthread_mutex_unlock(&g_global_mem_lock);
}
const int g_pool_fork_guard = pthread_atfork(_fork_take_pool, _fork_give_pool, _fork_give_pool);

// sd_malloc of 1..4095 bytes from the shared pool: for each class from the request's up to the
// last borrowing class, the thread's cache, then the class's list (with every cache emptied into
// it); then the top, the large classes and the heap.
int32 _shared_malloc(uint32 size, void **ptr) {
  MPOOL *pool = _shared_pool();
  uint32 i = mpool_class_of(size);
  if (pool == nullptr || i >= pool->class_count) return _heap_block(size, ptr);
  ThreadCache *c = _my_cache();
  const uint32 last = pool->class_count < kBorrowClasses ? pool->class_count : kBorrowClasses;
  uint32 open = ~g_empty_classes.load(std::memory_order_relaxed) & ((1u << last) - 1) & ~((1u << i) - 1);
  for (; open != 0; open &= open - 1) {
    const uint32 k = uint32(__builtin_ctz(open));
    if (c) {
      c->lock.lock();
      void *slip = c->pop(k);
      c->lock.unlock();
      if (slip) {
        *ptr = slip;
        return SUCCESS;
      }
    }
    g_class_locks[k].lock();
    void *slip = nullptr;
    if (_shared_pool() == pool) {
      slip = _pop(&pool->heads[k]);
      if (slip == nullptr) {
        _drain_caches(pool, k);
        slip = _pop(&pool->heads[k]);
      }
      if (slip && c) _refill_cache(pool, c, k);
    }
    g_class_locks[k].unlock();
    if (slip) {
      *ptr = slip;
      return SUCCESS;
    }
  }
  // A top without room or large classes without slips are seen without their locks; either one
  // only changes under its lock, so a look that finds room is made again under it.
  if (_top_has_room(pool, i)) {
    g_top_lock.lock();
    bool carved = _shared_pool() == pool && _carve_top(pool, i, ptr);
    g_top_lock.unlock();
    if (carved) return SUCCESS;
  }
  if (_any_large(pool)) {
    g_large_lock.lock();
    bool taken = _shared_pool() == pool && _pop_large(pool, ptr);
    g_large_lock.unlock();
    if (taken) return SUCCESS;
  }
  return _heap_block(size, ptr);
}

// A slip goes to the thread's cache unless it gives the top back or belongs to a large class; a
// cache grown past kCacheMax gives its older half to the class's list.
int32 _shared_free(void *ptr) {
  uint8 *p = static_cast<uint8 *>(ptr);
  ThreadCache *c = _my_cache();
  if (c) c->lock.lock();
  MPOOL *pool = _shared_pool();
  uint32 k = 0;
  SlipKind kind = _locate(pool, p, &k);
  if (kind == kPoolSlip && c && k < kBorrowClasses && !_ends_at_top(pool, p, k)) {
    c->push(k, p);
    _class_filled(k);
    const bool over = c->count(k) > kCacheMax;
    c->lock.unlock();
    if (over) {
      g_class_locks[k].lock();
      if (_shared_pool() == pool) _splice_cache(pool, c, k, kCacheMax / 2);
      g_class_locks[k].unlock();
    }
    return SUCCESS;
  }
  if (c) c->lock.unlock();
  if (kind == kHeapBlock) {
    _heap_free(ptr);
    return SUCCESS;
  }
  if (kind == kBadSlip) return INVALID_MEMORY;
  if (p >= pool->prealloc_end) {
    g_top_lock.lock();
    bool back = _shared_pool() == pool && _ends_at_top(pool, p, k);
    if (back) _set_top(pool, p - MPOOL_OWNER_SIZE);
    g_top_lock.unlock();
    if (back) return SUCCESS;
  }
  PoolLock &lock = k < kBorrowClasses ? g_class_locks[k] : g_large_lock;
  lock.lock();
  if (_shared_pool() == pool) {
    _pool_push(pool, k, p);
    if (k < kBorrowClasses) _class_filled(k);
  }
  lock.unlock();
  return SUCCESS;
}

}  // namespace

uint32 mpool_class_size(uint32 i) { return i <= 10 ? (4u << i) : (i - 9) * MPOOL_PAGE_SIZE; }

uint32 mpool_slip_bytes(uint32 i) {
  uint32 s = mpool_class_size(i);
  return s < MPOOL_MIN_SLIP ? MPOOL_MIN_SLIP : s;
}

uint32 mpool_class_of(uint32 size) {
  return size <= 4 ? 0 : uint32(32 - __builtin_clz(size - 1)) - 2;
}

const uint32 *mpool_default_counts(void) {
  static const uint32 *table = [] {
    static uint32 counts[DEFAULT_MPOOL_CLASSES] = {};
    const uint32 head[] = {1024, 512, 1024, 2048, 64, 128, 128, 128, 32, 32, 32, 8, 0, 96};
    memcpy(counts, head, sizeof(head));
    return counts;
  }();
  return table;
}

int32 sd_get_mem_from_os(uint32 length, void **region) {
  void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    *region = nullptr;
    return errno;
  }
  if (p == nullptr) return OUT_OF_MEMORY;
  *region = p;
  return SUCCESS;
}

int32 sd_free_mem_to_os(void *region, uint32 length) {
  return munmap(region, length) == 0 ? SUCCESS : errno;
}

int32 sd_get_extent_mem_from_os(uint32 size, void **ptr) {
  *ptr = _heap_alloc(size);
  return *ptr ? SUCCESS : OUT_OF_MEMORY;
}

int32 sd_free_extent_mem_to_os(void *ptr, uint32 /*size*/) {
  _heap_free(ptr);
  return SUCCESS;
}

int32 create_custom_mpool(uint32 pages, uint32 class_count, const uint32 *counts, MPOOL **out) {
  if (pages < 2) return MPOOL_TOO_FEW_PAGES;
  uint64 length = uint64(pages) * MPOOL_PAGE_SIZE;
  if (length > 0xFFFFFFFFu) return OUT_OF_MEMORY;
  void *region = nullptr;
  int32 ret = sd_get_mem_from_os(uint32(length), &region);
  if (ret != SUCCESS) return ret;

  MPOOL *pool = static_cast<MPOOL *>(region);
  *out = pool;
  uint8 *base = static_cast<uint8 *>(region);
  pool->end = base + length;
  pool->data_start = base + MPOOL_HEADER_SIZE;
  if (pool->data_start > pool->end) pool->data_start = pool->end;
  pool->large_start = nullptr;
  pool->top = pool->data_start;
  pool->heads = reinterpret_cast<void **>(pool + 1);
  pool->large_nonempty = reinterpret_cast<uint64 *>(pool->heads + class_count);
  pool->class_count = class_count;
  pool->pages = pages;

  uint8 *next = pool->data_start;
  uint8 *header_end = base + (uint64(MPOOL_HEADER_SIZE) < length ? uint64(MPOOL_HEADER_SIZE) : length);
  uint32 words = _large_words(class_count);
  if (reinterpret_cast<uint8 *>(pool->large_nonempty + words) > header_end) return OUT_OF_MEMORY;
  memset(pool->large_nonempty, 0, words * sizeof(uint64));
  for (uint32 i = 0; i < class_count; ++i) {
    void **head = &pool->heads[i];
    if (reinterpret_cast<uint8 *>(head + 1) > header_end) return OUT_OF_MEMORY;
    *head = nullptr;
    uint32 c = counts ? counts[i] : 0;
    if (c == 0) continue;
    uint32 s = mpool_slip_bytes(i);
    uint64 bytes = uint64(c) * s;
    if (bytes < MPOOL_PAGE_SIZE) return MPOOL_PREALLOC_TOO_SMALL;
    bool small = mpool_class_size(i) < MPOOL_PAGE_SIZE;
    uint64 need = small ? bytes + (bytes + MPOOL_PAGE_SIZE - 1) / MPOOL_PAGE_SIZE * MPOOL_OWNER_SIZE
                        : uint64(c) * (s + MPOOL_OWNER_SIZE);
    if (uint64(pool->end - next) < need) return OUT_OF_MEMORY;
    if (!small && pool->large_start == nullptr) pool->large_start = next;

    void *prev = nullptr;
    uint32 in_page = MPOOL_PAGE_SIZE;  // forces an owner header before the first slip
    for (uint32 k = 0; k < c; ++k) {
      if (!small || in_page + s > MPOOL_PAGE_SIZE) {
        reinterpret_cast<OwnerHeader *>(next)->class_index = i;
        next += MPOOL_OWNER_SIZE;
        in_page = 0;
      }
      if (prev) *_slip_next(prev) = next; else *head = next;
      prev = next;
      next += s;
      in_page += s;
    }
    *_slip_next(prev) = nullptr;
    if (i > MPOOL_LAST_BORROW_CLASS) _mark_large(pool, i, true);
  }
  if (pool->large_start == nullptr) pool->large_start = next;
  pool->prealloc_end = next;
  pool->top = next;
  return SUCCESS;
}

int32 destroy_custom_mpool(MPOOL *pool) {
  if (!pool) return SUCCESS;
  return sd_free_mem_to_os(pool, pool->pages * MPOOL_PAGE_SIZE);
}

int32 sd_custom_mpool_malloc(MPOOL *pool, uint32 size, void **ptr) {
  *ptr = nullptr;
  if (size == 0) return SUCCESS;
  if (size >= MPOOL_PAGE_SIZE || pool == nullptr) return _heap_block(size, ptr);
  uint32 i = mpool_class_of(size);
  if (i >= pool->class_count) return _heap_block(size, ptr);

  // A bigger class's slip may serve a smaller request; it goes back to its own class later.
  for (uint32 k = i; k <= MPOOL_LAST_BORROW_CLASS && k < pool->class_count; ++k) {
    if (void *slip = _pool_pop(pool, k)) {
      *ptr = slip;
      return SUCCESS;
    }
  }
  if (_carve_top(pool, i, ptr) || _pop_large(pool, ptr)) return SUCCESS;
  return _heap_block(size, ptr);
}

int32 sd_custom_mpool_free(MPOOL *pool, void *ptr) {
  uint8 *p = static_cast<uint8 *>(ptr);
  uint32 k = 0;
  SlipKind kind = _locate(pool, p, &k);
  if (kind == kHeapBlock) {
    _heap_free(ptr);
    return SUCCESS;
  }
  if (kind == kBadSlip) return INVALID_MEMORY;
  if (_ends_at_top(pool, p, k)) {
    _set_top(pool, p - MPOOL_OWNER_SIZE);
    return SUCCESS;
  }
  _pool_push(pool, k, p);
  return SUCCESS;
}

int32 mpool_init(uint32 pages, uint32 class_count, const uint32 *counts) {
  MPOOL *pool = nullptr;
  int32 ret = create_custom_mpool(pages, class_count, counts, &pool);
  if (ret != SUCCESS) {
    if (pool) destroy_custom_mpool(pool);
    return ret;
  }
  _replace_shared_pool(pool);
  return SUCCESS;
}

int32 default_mpool_init(void) {
  return mpool_init(DEFAULT_MPOOL_PAGES, DEFAULT_MPOOL_CLASSES, mpool_default_counts());
}

// The pool's locks are statically initialised and outlive the pool, so a late sd_malloc still
// finds working locks and is served by the heap.
int32 default_mpool_uninit(void) {
  MPOOL *pool = _shared_pool();
  _replace_shared_pool(nullptr);
  destroy_custom_mpool(pool);
  return SUCCESS;
}

void mpool_set_passthrough(BOOL on) { g_passthrough.store(on != 0); }
BOOL mpool_is_passthrough(void) { return g_passthrough.load() ? TRUE : FALSE; }

void mpool_set_heap_hooks(sd_heap_alloc_fn alloc_fn, sd_heap_free_fn free_fn) {
  g_heap_alloc.store(alloc_fn ? alloc_fn : &malloc);
  g_heap_free.store(free_fn ? free_fn : &free);
}

int32 sd_malloc(uint32 size, void **ptr) {
  *ptr = nullptr;
  if (size == 0) return SUCCESS;
  if (g_passthrough.load(std::memory_order_relaxed) || size >= MPOOL_PAGE_SIZE) {
    return _heap_block(size, ptr);
  }
  return _shared_malloc(size, ptr);
}

int32 sd_calloc(uint32 size, void **ptr) {
  int32 ret = sd_malloc(size, ptr);
  if (ret == SUCCESS && *ptr != nullptr) std::memset(*ptr, 0, size);
  return ret;
}

int32 sd_free(void *ptr) { return _shared_free(ptr); }

int32 mpool_create_slab(uint32 slip_size, uint32 count, uint32 /*unused*/, SLAB **out) {
  *out = nullptr;
  if (slip_size < sizeof(void *)) slip_size = sizeof(void *);  // a free slip holds the link
  uint32 s = _slab_stride(slip_size);
  void *block = nullptr;
  int32 ret = sd_malloc(kSlabHeader + s * count, &block);
  if (ret != SUCCESS) return sd_pass_err(ret);
  SLAB *slab = static_cast<SLAB *>(block);
  slab->slip_size = slip_size;
  uint8 *first = static_cast<uint8 *>(block) + kSlabHeader;
  slab->slips_end = first + uint64(s) * count;
  slab->free_head = count ? first : nullptr;
  slab->free_count = count;
  slab->extents = nullptr;
  slab->owner_hint = nullptr;
  for (uint32 k = 0; k < count; ++k) {
    *_slip_next(first + uint64(k) * s) = (k + 1 < count) ? first + uint64(k + 1) * s : nullptr;
  }
  *out = slab;
  return SUCCESS;
}

namespace {

// A block of slips added to a slab; its slips follow the header.
struct SlabExtent {
  SlabExtent *next;
  uint8 *end;
};
constexpr uint32 kExtentHeader = (sizeof(SlabExtent) + 15) & ~15u;

// The slab's block holding p: its first block or a block added since. Blocks are only added while
// the slab lives, so a remembered one stays valid; the hint is published like the list itself.
bool _slab_block_of(const SLAB *slab, const uint8 *p, const uint8 **lo, const uint8 **hi) {
  const uint8 *first = reinterpret_cast<const uint8 *>(slab);
  if (p >= first && p < slab->slips_end) {
    *lo = first;
    *hi = slab->slips_end;
    return true;
  }
  auto *hint = static_cast<const SlabExtent *>(__atomic_load_n(&slab->owner_hint, __ATOMIC_ACQUIRE));
  if (hint != nullptr && p >= reinterpret_cast<const uint8 *>(hint) && p < hint->end) {
    *lo = reinterpret_cast<const uint8 *>(hint);
    *hi = hint->end;
    return true;
  }
  for (auto *e = static_cast<const SlabExtent *>(__atomic_load_n(&slab->extents, __ATOMIC_ACQUIRE)); e; e = e->next) {
    if (p >= reinterpret_cast<const uint8 *>(e) && p < e->end) {
      // The hint is a guess: any thread may overwrite it with another block of the same slab.
      __atomic_store_n(const_cast<void **>(&slab->owner_hint), const_cast<SlabExtent *>(e), __ATOMIC_RELEASE);
      *lo = reinterpret_cast<const uint8 *>(e);
      *hi = e->end;
      return true;
    }
  }
  return false;
}

bool _slab_owns(const SLAB *slab, const uint8 *p) {
  const uint8 *lo = nullptr, *hi = nullptr;
  return _slab_block_of(slab, p, &lo, &hi);
}

}  // namespace

int32 mpool_reserve_slips(SLAB *slab, uint32 n) {
  if (slab == nullptr) return INVALID_ARGUMENT;
  if (g_passthrough.load(std::memory_order_relaxed)) return SUCCESS;
  uint32 missing = 0;
  {
    MemLockGuard guard;
    if (guard.ret != 0) return sd_pass_err(guard.ret);
    missing = slab->free_count < n ? n - slab->free_count : 0;
  }
  if (missing == 0) return SUCCESS;
  const uint32 s = _slab_stride(slab->slip_size);
  const uint64 bytes = kExtentHeader + uint64(s) * missing;
  if (bytes > 0xFFFFFFFFu) return OUT_OF_MEMORY;
  void *block = nullptr;
  SD_CHECK(_heap_block(uint32(bytes), &block));
  auto *extent = static_cast<SlabExtent *>(block);
  uint8 *first = static_cast<uint8 *>(block) + kExtentHeader;
  extent->end = first + uint64(s) * missing;
  // Linked in address order before the slab's own list, so the next takes walk the block forwards.
  for (uint32 k = 0; k + 1 < missing; ++k) *_slip_next(first + uint64(k) * s) = first + uint64(k + 1) * s;
  uint8 *last = first + uint64(s) * (missing - 1);
  MemLockGuard guard;
  if (guard.ret != 0) {
    _heap_free(block);
    return sd_pass_err(guard.ret);
  }
  extent->next = static_cast<SlabExtent *>(slab->extents);
  // Released: mpool_slab_owns reads the blocks without the lock.
  __atomic_store_n(&slab->extents, static_cast<void *>(extent), __ATOMIC_RELEASE);
  *_slip_next(last) = slab->free_head;
  __atomic_store_n(&slab->free_head, static_cast<void *>(first), __ATOMIC_RELAXED);
  slab->free_count += missing;
  return SUCCESS;
}

// The slab's own list is under the memory lock; a slip from elsewhere comes and goes through the
// pool's own locks, after the memory lock is given back. A slab with nothing left is seen without
// the lock (its head is only written under it), so a used-up slab costs no lock round trip.
int32 mpool_get_slip(SLAB *slab, void **ptr) {
  *ptr = nullptr;
  if (g_passthrough.load(std::memory_order_relaxed)) return _heap_block(slab->slip_size, ptr);
  if (__atomic_load_n(&slab->free_head, __ATOMIC_RELAXED) != nullptr) {
    MemLockGuard guard;
    if (guard.ret != 0) return sd_pass_err(guard.ret);
    if (void *slip = slab->free_head) {
      __atomic_store_n(&slab->free_head, *_slip_next(slip), __ATOMIC_RELAXED);
      --slab->free_count;
      *ptr = slip;
      return SUCCESS;
    }
  }
  if (slab->slip_size < 128) return _shared_malloc(slab->slip_size, ptr);
  return _heap_block(slab->slip_size, ptr);
}

int32 mpool_free_slip(SLAB *slab, void *ptr) {
  uint8 *p = static_cast<uint8 *>(ptr);
  if (p >= reinterpret_cast<uint8 *>(slab) && p < slab->slips_end) {
    MemLockGuard guard;
    if (guard.ret != 0) return sd_pass_err(guard.ret);
    *_slip_next(p) = slab->free_head;
    __atomic_store_n(&slab->free_head, p, __ATOMIC_RELAXED);
    ++slab->free_count;
    return SUCCESS;
  }
  if (__atomic_load_n(&slab->extents, __ATOMIC_RELAXED) != nullptr) {
    MemLockGuard guard;
    if (guard.ret != 0) return sd_pass_err(guard.ret);
    if (_slab_owns(slab, p)) {
      *_slip_next(p) = slab->free_head;
      __atomic_store_n(&slab->free_head, p, __ATOMIC_RELAXED);
      ++slab->free_count;
      return SUCCESS;
    }
  }
  return _shared_free(ptr);
}

BOOL mpool_slab_owns(const SLAB *slab, const void *ptr) {
  return slab != nullptr && _slab_owns(slab, static_cast<const uint8 *>(ptr)) ? TRUE : FALSE;
}

BOOL mpool_slab_block_of(const SLAB *slab, const void *ptr, const void **lo, const void **hi) {
  *lo = *hi = nullptr;
  const uint8 *l = nullptr, *h = nullptr;
  if (slab == nullptr || !_slab_block_of(slab, static_cast<const uint8 *>(ptr), &l, &h)) return FALSE;
  *lo = l;
  *hi = h;
  return TRUE;
}

int32 mpool_take_slips(SLAB *slab, uint32 n, void **first, void **last, uint32 *taken) {
  *first = *last = nullptr;
  *taken = 0;
  if (slab == nullptr || n == 0 || g_passthrough.load(std::memory_order_relaxed)) return SUCCESS;
  MemLockGuard guard;
  if (guard.ret != 0) return sd_pass_err(guard.ret);
  void *head = slab->free_head, *tail = nullptr;
  uint32 k = 0;
  for (void *slip = head; slip != nullptr && k < n; slip = *_slip_next(slip), ++k) tail = slip;
  if (k == 0) return SUCCESS;
  __atomic_store_n(&slab->free_head, *_slip_next(tail), __ATOMIC_RELAXED);
  slab->free_count -= k;
  *_slip_next(tail) = nullptr;
  *first = head;
  *last = tail;
  *taken = k;
  return SUCCESS;
}

int32 mpool_give_slips(SLAB *slab, void *first, void *last, uint32 count) {
  if (slab == nullptr) return INVALID_ARGUMENT;
  if (first == nullptr) return SUCCESS;
  MemLockGuard guard;
  if (guard.ret != 0) return sd_pass_err(guard.ret);
  *_slip_next(last) = slab->free_head;
  __atomic_store_n(&slab->free_head, first, __ATOMIC_RELAXED);
  slab->free_count += count;
  return SUCCESS;
}

int32 mpool_destory_slab(SLAB *slab) {
  if (!slab) return SUCCESS;
  for (auto *e = static_cast<SlabExtent *>(slab->extents); e;) {
    SlabExtent *next = e->next;
    _heap_free(e);
    e = next;
  }
  return sd_free(slab);
}

int32 set_critical_error(int32 code) {
  g_critical_error.store(code, std::memory_order_release);
  return SUCCESS;
}

int32 get_critical_error(void) { return g_critical_error.load(std::memory_order_acquire); }
