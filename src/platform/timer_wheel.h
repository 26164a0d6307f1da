// The loop's timer wheel: 100 slots of 10 ms, each a chain of nodes whose revolution counts are
// stored as differences, plus a list of messages that never time out. Loop thread only.
#pragma once

#include "platform/sd_list.h"
#include "platform/sd_set.h"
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
