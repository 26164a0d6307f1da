// The loop's timer wheel: 100 slots of 10 ms that messages are filed in by due tick, plus a list
// of messages that never time out, and an index from each message's key to its entry so that
// taking one out costs no walk. Loop thread only.
#pragma once

#include <stdint.h>

#include "platform/mem/mempool.h"
#include "platform/mem/sd_list.h"
#include "platform/mem/sd_set.h"
#include "platform/sd_types.h"

enum : int32 {
  TIMER_SLOT_COUNT = 100,
  TIMER_TICK_MS = 10,
  TIMER_NODE_RESERVE = 256,
  // A loop looks around at least this often, whatever it waits for.
  TIMER_LONGEST_SLEEP_MS = 1000,
  TIMER_SLOT_NO_TIMEOUT = -1,  // the no-time-out list
  TIMER_SLOT_ANY = -2,         // every slot, then the no-time-out list
  // Due ticks are hashed over this many cells (a multiple of the slot count, so that one cell
  // holds one slot's ticks); a cell's chain is sorted by due tick.
  TIMER_CELL_COUNT = 64 * TIMER_SLOT_COUNT,
};

// Gives the key a message is indexed by. Two messages the erase comparator takes as equal must
// have the same key, and a message's key must not change while it is filed.
typedef uintptr_t (*timer_key_fn)(void *msg);

// The messages due at one tick, in the order they were put.
typedef struct tagTIMER_NODE {
  uint64 _due;  // absolute tick
  LIST _msgs;
  struct tagTIMER_NODE *_next;  // the next later tick of the same cell
} TIMER_NODE;

typedef struct tagTIMER_ENTRY {
  uintptr_t _key;
  LIST_NODE *_item;    // null: a free entry
  TIMER_NODE *_node;   // null: in the no-time-out list
} TIMER_ENTRY;

// One wheel; the engine loop uses the process's own through the calls below it, other loops
// keep a record of their own.
typedef struct tagTIMER_WHEEL {
  TIMER_NODE *_cells[TIMER_CELL_COUNT];
  uint64 _tick;           // the tick the wheel stands at; its slot is _tick % TIMER_SLOT_COUNT
  uint32 _pending_ticks;  // 10-ms ticks passed since the wheel last turned
  uint32 _clock;          // sd_time_ms at the last refresh
  LIST _no_timeout;
  SLAB *_node_slab;
  timer_key_fn _key;      // null: a message is indexed by its address
  TIMER_ENTRY *_index;    // open addressing
  uint32 _index_mask;
  uint32 _index_count;
} TIMER_WHEEL;

int32 timer_wheel_init(TIMER_WHEEL *wheel, uint32 node_reserve);
int32 timer_wheel_uninit(TIMER_WHEEL *wheel);
// Only while the wheel is empty. Without a key an erase whose comparator matches another
// object than the one filed still finds it, by a walk.
int32 timer_wheel_set_key(TIMER_WHEEL *wheel, timer_key_fn key);
int32 timer_wheel_refresh(TIMER_WHEEL *wheel);
uint32 timer_wheel_clock(const TIMER_WHEEL *wheel);
int32 timer_wheel_put(TIMER_WHEEL *wheel, int32 timeout_ms, void *msg, int16 *out_slot);
int32 timer_wheel_pop_expired(TIMER_WHEEL *wheel, LIST *out_list);
// The milliseconds from the clock's now until the first filed time-out falls due, 0 for one due
// already; horizon_ms when none falls due sooner. What a loop may sleep.
int32 timer_wheel_ms_to_due(const TIMER_WHEEL *wheel, uint32 horizon_ms, uint32 *out_ms);
// How long a loop with nothing else to do may sleep: until its first time-out, at most longest_ms
// (0: TIMER_LONGEST_SLEEP_MS). A virtual clock moves by jumps no sleep can foresee: under one the
// loop looks again every tick, or every longest_ms when that is given.
int32 timer_wheel_sleep_ms(const TIMER_WHEEL *wheel, int32 longest_ms);
int32 timer_wheel_erase(TIMER_WHEEL *wheel, void *msg, data_comparator comparator, int32 slot,
                        void **out_found);

// The process's wheel.
int32 init_timer(void);
int32 uninit_timer(void);
int32 set_timer_key(timer_key_fn key);
int32 refresh_timer(void);
uint32 get_current_timestamp(void);
// timeout_ms -1 files the message in the no-time-out list (slot -1).
int32 put_into_timer(int32 timeout_ms, void *msg, int16 *out_slot);
// Appends every due message to the end of out_list.
int32 pop_all_expire_timer(LIST *out_list);
int32 timer_ms_to_due(uint32 horizon_ms, uint32 *out_ms);
int32 timer_sleep_ms(int32 longest_ms);
// comparator(msg, element) gives 0 for the element to take out. slot 0-99, -1 or -2; 2548 else.
int32 erase_from_timer(void *msg, data_comparator comparator, int32 slot, void **out_found);
