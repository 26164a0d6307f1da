// The loop's timer wheel. A time-out of any length costs one walk over a short chain: a slot's
// nodes hold revolution counts as differences from the node before, so later nodes need no
// update when the wheel turns.
#include "platform/loop/timer_wheel.h"

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/loop/sd_time.h"

namespace {

TIMER_WHEEL g_wheel;

int32 _timer_new_node(TIMER_WHEEL *w, uint32 revolutions, TIMER_NODE **out) {
  void *slip = nullptr;
  SD_CHECK(mpool_get_slip(w->_node_slab, &slip));
  TIMER_NODE *node = static_cast<TIMER_NODE *>(slip);
  node->_revolutions = revolutions;
  list_init(&node->_msgs);
  node->_next = nullptr;
  *out = node;
  return SUCCESS;
}

void _timer_free_node(TIMER_WHEEL *w, TIMER_NODE *node) {
  list_clear(&node->_msgs);
  mpool_free_slip(w->_node_slab, node);
}

// Walks the slot's chain from its head: nodes due within `passed` revolutions go to out_list.
// With passed 0 only nodes at 0 are due; with passed >= 1 a node at exactly `passed` stays
// (at 0) for the next pass.
void _timer_release_slot(TIMER_WHEEL *w, uint32 slot, uint32 passed, LIST *out_list) {
  TIMER_NODE *node = w->_slots[slot];
  while (node != nullptr) {
    bool stays = node->_revolutions > passed || (passed >= 1 && node->_revolutions == passed);
    if (stays) {
      node->_revolutions -= passed;
      break;
    }
    passed -= node->_revolutions;
    list_cat_and_clear(out_list, &node->_msgs);
    TIMER_NODE *next = node->_next;
    _timer_free_node(w, node);
    node = next;
  }
  w->_slots[slot] = node;
}

// Takes the first matching element out of a list; gives whether one was found.
bool _timer_erase_in_list(LIST *list, void *msg, data_comparator comparator, void **out_found) {
  for (LIST_NODE *it = LIST_BEGIN(*list); it != LIST_END(*list); it = LIST_NEXT(it)) {
    if (comparator(msg, LIST_VALUE(it)) == 0) {
      if (out_found != nullptr) *out_found = LIST_VALUE(it);
      list_erase(list, it);
      return true;
    }
  }
  return false;
}

bool _timer_erase_in_slot(TIMER_WHEEL *w, uint32 slot, void *msg, data_comparator comparator, void **out_found) {
  TIMER_NODE **link = &w->_slots[slot];
  for (TIMER_NODE *node = *link; node != nullptr; link = &node->_next, node = *link) {
    if (!_timer_erase_in_list(&node->_msgs, msg, comparator, out_found)) continue;
    if (list_size(&node->_msgs) == 0) {
      // The later nodes keep their due times: the next one takes over this node's count.
      if (node->_next != nullptr) node->_next->_revolutions += node->_revolutions;
      *link = node->_next;
      _timer_free_node(w, node);
    }
    return true;
  }
  return false;
}

}  // namespace

int32 timer_wheel_init(TIMER_WHEEL *w, uint32 node_reserve) {
  SLAB *slab = nullptr;
  SD_CHECK(mpool_create_slab(sizeof(TIMER_NODE), node_reserve, 0, &slab));
  uint32 now = 0;
  int32 ret = sd_time_ms(&now);
  if (ret != SUCCESS) {
    mpool_destory_slab(slab);
    return sd_pass_err(ret);
  }
  for (TIMER_NODE *&head : w->_slots) head = nullptr;
  w->_current_slot = 0;
  w->_pending_ticks = 0;
  w->_clock = now;
  list_init(&w->_no_timeout);
  w->_node_slab = slab;
  return SUCCESS;
}

int32 timer_wheel_uninit(TIMER_WHEEL *w) {
  if (w->_node_slab == nullptr) return SUCCESS;
  for (TIMER_NODE *&head : w->_slots) {
    while (head != nullptr) {
      TIMER_NODE *next = head->_next;
      _timer_free_node(w, head);
      head = next;
    }
  }
  list_clear(&w->_no_timeout);
  mpool_destory_slab(w->_node_slab);
  w->_node_slab = nullptr;
  return SUCCESS;
}

int32 timer_wheel_refresh(TIMER_WHEEL *w) {
  uint32 now = 0;
  SD_CHECK(sd_time_ms(&now));
  uint32 delta = now - w->_clock;
  // A clock that went back adds nothing until it has passed its old value again.
  if (static_cast<int32>(delta) < 0) return SUCCESS;
  w->_pending_ticks += (delta + w->_clock % TIMER_TICK_MS) / TIMER_TICK_MS;
  w->_clock = now;
  return SUCCESS;
}

uint32 timer_wheel_clock(const TIMER_WHEEL *w) { return w->_clock; }

int32 timer_wheel_put(TIMER_WHEEL *w, int32 timeout_ms, void *msg, int16 *out_slot) {
  if (timeout_ms == -1) {
    SD_CHECK(list_push(&w->_no_timeout, msg));
    if (out_slot != nullptr) *out_slot = TIMER_SLOT_NO_TIMEOUT;
    return SUCCESS;
  }
  uint32 ticks = w->_pending_ticks +
                 (static_cast<uint32>(timeout_ms) + w->_clock % TIMER_TICK_MS) / TIMER_TICK_MS;
  uint32 slot = (w->_current_slot + ticks) % TIMER_SLOT_COUNT;
  uint32 left = ticks / TIMER_SLOT_COUNT;

  TIMER_NODE **link = &w->_slots[slot];
  while (*link != nullptr && (*link)->_revolutions < left) {
    left -= (*link)->_revolutions;
    link = &(*link)->_next;
  }
  if (*link != nullptr && (*link)->_revolutions == left) {
    SD_CHECK(list_push(&(*link)->_msgs, msg));
  } else {
    TIMER_NODE *node = nullptr;
    SD_CHECK(_timer_new_node(w, left, &node));
    int32 ret = list_push(&node->_msgs, msg);
    if (ret != SUCCESS) {
      _timer_free_node(w, node);
      return sd_pass_err(ret);
    }
    node->_next = *link;
    if (node->_next != nullptr) node->_next->_revolutions -= left;
    *link = node;
  }
  if (out_slot != nullptr) *out_slot = static_cast<int16>(slot);
  return SUCCESS;
}

int32 timer_wheel_pop_expired(TIMER_WHEEL *w, LIST *out_list) {
  const uint32 ticks = w->_pending_ticks;
  const uint32 start = w->_current_slot;
  const uint32 target = (start + ticks) % TIMER_SLOT_COUNT;
  const uint32 advanced = (target + TIMER_SLOT_COUNT - start) % TIMER_SLOT_COUNT;
  const uint32 laps = ticks / TIMER_SLOT_COUNT;

  for (uint32 i = 0; i < advanced; ++i) {
    _timer_release_slot(w, (start + i) % TIMER_SLOT_COUNT, laps + 1, out_list);
  }
  if (ticks < TIMER_SLOT_COUNT) {
    _timer_release_slot(w, target, 0, out_list);
  } else {
    for (uint32 i = 0; i < TIMER_SLOT_COUNT - advanced; ++i) {
      _timer_release_slot(w, (target + i) % TIMER_SLOT_COUNT, laps, out_list);
    }
  }
  w->_current_slot = target;
  w->_pending_ticks = 0;
  return SUCCESS;
}

int32 timer_wheel_erase(TIMER_WHEEL *w, void *msg, data_comparator comparator, int32 slot, void **out_found) {
  if (out_found != nullptr) *out_found = nullptr;
  if (slot >= 0 && slot < TIMER_SLOT_COUNT) {
    _timer_erase_in_slot(w, static_cast<uint32>(slot), msg, comparator, out_found);
    return SUCCESS;
  }
  if (slot == TIMER_SLOT_NO_TIMEOUT) {
    _timer_erase_in_list(&w->_no_timeout, msg, comparator, out_found);
    return SUCCESS;
  }
  if (slot != TIMER_SLOT_ANY) return TIMER_BAD_SLOT;
  for (uint32 s = 0; s < TIMER_SLOT_COUNT; ++s) {
    if (_timer_erase_in_slot(w, s, msg, comparator, out_found)) return SUCCESS;
  }
  _timer_erase_in_list(&w->_no_timeout, msg, comparator, out_found);
  return SUCCESS;
}

int32 init_timer(void) { return timer_wheel_init(&g_wheel, TIMER_NODE_RESERVE); }
int32 uninit_timer(void) { return timer_wheel_uninit(&g_wheel); }
int32 refresh_timer(void) { return timer_wheel_refresh(&g_wheel); }
uint32 get_current_timestamp(void) { return timer_wheel_clock(&g_wheel); }
int32 put_into_timer(int32 timeout_ms, void *msg, int16 *out_slot) {
  return timer_wheel_put(&g_wheel, timeout_ms, msg, out_slot);
}
int32 pop_all_expire_timer(LIST *out_list) { return timer_wheel_pop_expired(&g_wheel, out_list); }
int32 erase_from_timer(void *msg, data_comparator comparator, int32 slot, void **out_found) {
  return timer_wheel_erase(&g_wheel, msg, comparator, slot, out_found);
}
