// Memory pool: one mapping carved into size-class free lists, a top area for on-demand slips, and
// the heap behind it. A slip's class is found on release from its owner header, without a size.
#include "platform/mem/mempool.h"

#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/sd_errcode.h"

MPOOL *g_mpool = nullptr;
TASK_LOCK g_global_mem_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int32> g_critical_error{0};

// A process forked while another of its threads is inside the pool (the crash tests' children)
// would find the pool locked for good: fork takes the lock and both sides give it back.
static void _fork_take_pool() { pthread_mutex_lock(&g_global_mem_lock); }
static void _fork_give_pool() { pthread_mutex_unlock(&g_global_mem_lock); }
static const int g_pool_fork_guard = pthread_atfork(_fork_take_pool, _fork_give_pool, _fork_give_pool);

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
  MemLockGuard() : ret(sd_task_lock(&g_global_mem_lock)) {}
  ~MemLockGuard() {
    if (ret == 0) sd_task_unlock(&g_global_mem_lock);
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
// that search from walking hundreds of empty lists.
inline void _mark_large(MPOOL *pool, uint32 k, bool nonempty) {
  uint32 bit = k - (MPOOL_LAST_BORROW_CLASS + 1);
  uint64 mask = uint64(1) << (bit % 64);
  if (nonempty) pool->large_nonempty[bit / 64] |= mask;
  else pool->large_nonempty[bit / 64] &= ~mask;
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

}  // namespace

uint32 mpool_class_size(uint32 i) { return i <= 10 ? (4u << i) : (i - 9) * MPOOL_PAGE_SIZE; }

uint32 mpool_slip_bytes(uint32 i) {
  uint32 s = mpool_class_size(i);
  return s < MPOOL_MIN_SLIP ? MPOOL_MIN_SLIP : s;
}

uint32 mpool_class_of(uint32 size) {
  uint32 i = 0;
  while ((4u << i) < size) ++i;
  return i;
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
  uint32 s = mpool_slip_bytes(i);
  if (uint64(pool->end - pool->top) > uint64(s) + MPOOL_OWNER_SIZE) {
    reinterpret_cast<OwnerHeader *>(pool->top)->class_index = i;
    *ptr = pool->top + MPOOL_OWNER_SIZE;
    pool->top += s + MPOOL_OWNER_SIZE;
    return SUCCESS;
  }
  for (uint32 w = 0, words = _large_words(pool->class_count); w < words; ++w) {
    if (uint64 bits = pool->large_nonempty[w]) {
      uint32 k = MPOOL_LAST_BORROW_CLASS + 1 + w * 64 + uint32(__builtin_ctzll(bits));
      *ptr = _pool_pop(pool, k);
      return SUCCESS;
    }
  }
  return _heap_block(size, ptr);
}

int32 sd_custom_mpool_free(MPOOL *pool, void *ptr) {
  uint8 *p = static_cast<uint8 *>(ptr);
  if (pool == nullptr || p < pool->data_start || p >= pool->end) {
    _heap_free(ptr);
    return SUCCESS;
  }
  uint32 k;
  if (p < pool->large_start) {
    size_t page = size_t(p - pool->data_start) / MPOOL_SMALL_PAGE;
    k = reinterpret_cast<OwnerHeader *>(pool->data_start + page * MPOOL_SMALL_PAGE)->class_index;
  } else {
    k = _owner_before(p)->class_index;
  }
  if (k >= pool->class_count) return INVALID_MEMORY;
  if (p >= pool->prealloc_end && p + mpool_slip_bytes(k) == pool->top) {
    pool->top = p - MPOOL_OWNER_SIZE;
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
  MemLockGuard guard;
  g_mpool = pool;
  return SUCCESS;
}

int32 default_mpool_init(void) {
  return mpool_init(DEFAULT_MPOOL_PAGES, DEFAULT_MPOOL_CLASSES, mpool_default_counts());
}

// The memory lock is statically initialised and outlives the pool, so a late sd_malloc still
// finds a working lock and is served by the heap.
int32 default_mpool_uninit(void) {
  MPOOL *pool;
  {
    MemLockGuard guard;
    pool = g_mpool;
    g_mpool = nullptr;
  }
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
  if (g_passthrough.load(std::memory_order_relaxed)) return _heap_block(size, ptr);
  MemLockGuard guard;
  if (guard.ret != 0) return sd_pass_err(guard.ret);
  return sd_custom_mpool_malloc(g_mpool, size, ptr);
}

int32 sd_calloc(uint32 size, void **ptr) {
  int32 ret = sd_malloc(size, ptr);
  if (ret == SUCCESS && *ptr != nullptr) std::memset(*ptr, 0, size);
  return ret;
}

int32 sd_free(void *ptr) {
  MemLockGuard guard;
  if (guard.ret != 0) return sd_pass_err(guard.ret);
  return sd_custom_mpool_free(g_mpool, ptr);
}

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
  for (uint32 k = 0; k < count; ++k) {
    *_slip_next(first + uint64(k) * s) = (k + 1 < count) ? first + uint64(k + 1) * s : nullptr;
  }
  *out = slab;
  return SUCCESS;
}

int32 mpool_get_slip(SLAB *slab, void **ptr) {
  *ptr = nullptr;
  if (g_passthrough.load(std::memory_order_relaxed)) return _heap_block(slab->slip_size, ptr);
  MemLockGuard guard;
  if (guard.ret != 0) return sd_pass_err(guard.ret);
  if ((*ptr = _pop(&slab->free_head)) != nullptr) return SUCCESS;
  if (slab->slip_size < 128) return sd_custom_mpool_malloc(g_mpool, slab->slip_size, ptr);
  return _heap_block(slab->slip_size, ptr);
}

int32 mpool_free_slip(SLAB *slab, void *ptr) {
  MemLockGuard guard;
  if (guard.ret != 0) return sd_pass_err(guard.ret);
  uint8 *p = static_cast<uint8 *>(ptr);
  if (p >= reinterpret_cast<uint8 *>(slab) && p < slab->slips_end) {
    _push(&slab->free_head, p);
    return SUCCESS;
  }
  return sd_custom_mpool_free(g_mpool, ptr);
}

int32 mpool_destory_slab(SLAB *slab) { return slab ? sd_free(slab) : SUCCESS; }

int32 set_critical_error(int32 code) {
  g_critical_error.store(code, std::memory_order_release);
  return SUCCESS;
}

int32 get_critical_error(void) { return g_critical_error.load(std::memory_order_acquire); }
