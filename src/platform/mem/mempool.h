// The process memory pool behind every sd_malloc/sd_free, the fixed-size slip allocators (slabs),
// raw memory from the system and the download engine's process-wide critical error.
#pragma once

#include <pthread.h>

#include <atomic>

#include "platform/sd_types.h"

enum : uint32 {
  MPOOL_PAGE_SIZE = 4096,
  // Slips are 16-byte aligned: every slip is preceded by (or its page begins with) a 16-byte owner
  // header, and no slip is smaller than 16 bytes.
  MPOOL_OWNER_SIZE = 16,
  MPOOL_MIN_SLIP = 16,
  MPOOL_SMALL_PAGE = MPOOL_PAGE_SIZE + MPOOL_OWNER_SIZE,
  // The pool record and the free-list heads of every class live in this leading area.
  MPOOL_HEADER_SIZE = 2 * MPOOL_PAGE_SIZE,
  MPOOL_LAST_BORROW_CLASS = 10,
  DEFAULT_MPOOL_PAGES = 1280,
  DEFAULT_MPOOL_CLASSES = 522,
};

typedef struct tagMPOOL {
  uint8 *data_start;
  uint8 *large_start;
  uint8 *prealloc_end;  // also where the top area begins
  uint8 *top;
  uint8 *end;
  void **heads;         // one free-list head per size class
  uint64 *large_nonempty;  // one bit per class above the borrowing range whose list holds slips
  uint32 class_count;
  uint32 pages;
} MPOOL;

typedef struct tagSLAB {
  uint32 slip_size;
  void *free_head;
  uint8 *slips_end;
  uint32 free_count;  // slips on the free list
  void *extents;      // blocks added by mpool_reserve_slips, each one linked to the next
  void *owner_hint;   // the added block that last held a slip asked about: slips are asked in runs
} SLAB;

extern MPOOL *g_mpool;
// Guards the slabs' own lists; the pool has locks of its own per class, for the top and for the
// large classes.
extern pthread_mutex_t g_global_mem_lock;

// Requested size of class i (4 << i up to class 10, then (i - 9) x 4096) and the bytes a slip of
// that class occupies on this host.
uint32 mpool_class_size(uint32 class_index);
uint32 mpool_slip_bytes(uint32 class_index);
// The class a request of 1..4095 bytes belongs to.
uint32 mpool_class_of(uint32 size);

int32 sd_malloc(uint32 size, void **ptr);
// sd_malloc with the block cleared to zero.
int32 sd_calloc(uint32 size, void **ptr);
int32 sd_free(void *ptr);

int32 mpool_init(uint32 pages, uint32 class_count, const uint32 *counts);
int32 default_mpool_init(void);
int32 default_mpool_uninit(void);
int32 create_custom_mpool(uint32 pages, uint32 class_count, const uint32 *counts, MPOOL **pool);
int32 destroy_custom_mpool(MPOOL *pool);
int32 sd_custom_mpool_malloc(MPOOL *pool, uint32 size, void **ptr);
int32 sd_custom_mpool_free(MPOOL *pool, void *ptr);
// The default table's per-class preallocation counts (DEFAULT_MPOOL_CLASSES entries).
const uint32 *mpool_default_counts(void);

int32 mpool_create_slab(uint32 slip_size, uint32 count, uint32 unused, SLAB **slab);
int32 mpool_get_slip(SLAB *slab, void **ptr);
int32 mpool_free_slip(SLAB *slab, void *ptr);
int32 mpool_destory_slab(SLAB *slab);
// Makes sure the slab's own list holds at least n free slips, adding one block of the missing ones
// when it does not: a caller about to take many slips gets them side by side, not from the pool.
// The added slips stay the slab's until it is destroyed.
int32 mpool_reserve_slips(SLAB *slab, uint32 n);
// Many slips under one lock: a caller that takes or gives back thousands at once (a container
// filled or emptied whole) pays one lock round trip, not one per slip. Slips are chained through
// their first pointer. Take hands out up to n slips of the slab's own list (fewer when it holds
// fewer; none in pass-through mode), the chain ending in null; give puts back a chain of slips of
// the slab (mpool_slab_owns), from first to last.
int32 mpool_take_slips(SLAB *slab, uint32 n, void **first, void **last, uint32 *taken);
int32 mpool_give_slips(SLAB *slab, void *first, void *last, uint32 count);
BOOL mpool_slab_owns(const SLAB *slab, const void *ptr);
// mpool_slab_owns that also gives the bounds [lo, hi) of the slab's block holding ptr, so a caller
// going through many slips asks again only for one outside them.
BOOL mpool_slab_block_of(const SLAB *slab, const void *ptr, const void **lo, const void **hi);

int32 sd_get_mem_from_os(uint32 length, void **region);
int32 sd_free_mem_to_os(void *region, uint32 length);
int32 sd_get_extent_mem_from_os(uint32 size, void **ptr);
int32 sd_free_extent_mem_to_os(void *ptr, uint32 size);

// Pass-through mode: every sd_malloc and every slip is a heap block of its own, so ASan and
// Valgrind see each one. Sanitizer builds start in it; the pool's own tests switch it off.
void mpool_set_passthrough(BOOL on);
BOOL mpool_is_passthrough(void);

// Heap calls go through these hooks, so fault tables can make the heap fail.
typedef void *(*sd_heap_alloc_fn)(size_t size);
typedef void (*sd_heap_free_fn)(void *ptr);
void mpool_set_heap_hooks(sd_heap_alloc_fn alloc_fn, sd_heap_free_fn free_fn);

extern std::atomic<int32> g_critical_error;
int32 set_critical_error(int32 code);
int32 get_critical_error(void);
