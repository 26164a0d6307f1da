// The loop's timer wheel: 100 slots of 10 ms, each a chain of nodes whose revolution counts are
// stored as differences, plus a list of messages that never time out. Loop thread only.
#pragma once

#include "platform/mem/mempool.h"
#include "platform/mem/sd_list.h"
#include "platform/mem/sd_set.h"
#include "platform/sd_types.h"

enum : int32 {
  TIMER_SLOT_COUNT = 100,
  TIMER_TICK_MS = 10,
  TIMER_NODE_RESERVE = 256,
  TIMER_SLOT_NO_TIMEOUT = -1,  // the no-time-out list
  TIMER_SLOT_ANY = -2,         // every slot, then the no-time-out list
};

typedef struct tagTIMER_NODE {
  uint32 _revolutions;  // counted after the previous node of the same slot
  LIST _msgs;
  struct tagTIMER_NODE *_next;
} TIMER_NODE;

// One wheel; the engine loop uses the process's own through the calls below it, other loops
// keep a record of their own.
typedef struct tagTIMER_WHEEL {
  TIMER_NODE *_slots[TIMER_SLOT_COUNT];
  uint32 _current_slot;
  uint32 _pending_ticks;  // 10-ms ticks passed since the wheel last turned
  uint32 _clock;          // sd_time_ms at the last refresh
  LIST _no_timeout;
  SLAB *_node_slab;
} TIMER_WHEEL;

int32 timer_wheel_init(TIMER_WHEEL *wheel, uint32 node_reserve);
int32 timer_wheel_uninit(TIMER_WHEEL *wheel);
int32 timer_wheel_refresh(TIMER_WHEEL *wheel);
uint32 timer_wheel_clock(const TIMER_WHEEL *wheel);
int32 timer_wheel_put(TIMER_WHEEL *wheel, int32 timeout_ms, void *msg, int16 *out_slot);
int32 timer_wheel_pop_expired(TIMER_WHEEL *wheel, LIST *out_list);
int32 timer_wheel_erase(TIMER_WHEEL *wheel, void *msg, data_comparator comparator, int32 slot,
                        void **out_found);

// The process's wheel.
int32 init_timer(void);
int32 uninit_timer(void);
int32 refresh_timer(void);
uint32 get_current_timestamp(void);
// timeout_ms -1 files the message in the no-time-out list (slot -1).
int32 put_into_timer(int32 timeout_ms, void *msg, int16 *out_slot);
// Appends every due message to the end of out_list.
int32 pop_all_expire_timer(LIST *out_list);
// comparator(msg, element) gives 0 for the element to take out. slot 0-99, -1 or -2; 2548 else.
int32 erase_from_timer(void *msg, data_comparator comparator, int32 slot, void **out_found);
