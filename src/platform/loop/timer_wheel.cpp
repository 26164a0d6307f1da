// The loop's timer wheel. Messages are filed by absolute due tick: a tick's node sits in the
// chain of cell (tick % cells), so filing one walks only the few later ticks of its cell, and a
// pass looks at one cell per tick. Every filed message has an entry in an index keyed by the
// message (its id for the engine loop), so cancelling one by id or in its slot walks nothing.
#include "platform/loop/timer_wheel.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/loop/sd_time.h"

namespace {

TIMER_WHEEL g_wheel;

constexpr uint32 kIndexFirstSize = 64;

uintptr_t _timer_key(const TIMER_WHEEL *w, void *msg) {
  return w->_key != nullptr ? w->_key(msg) : reinterpret_cast<uintptr_t>(msg);
}

// Ids counted up take neighbouring entries, so filing one after another touches memory in
// order; the shift spreads addresses, whose low bits never vary.
uint32 _timer_home(const TIMER_WHEEL *w, uintptr_t key) {
  return static_cast<uint32>(key ^ (key >> 3)) & w->_index_mask;
}

uint32 _timer_distance(const TIMER_WHEEL *w, uint32 at) {
  return (at - _timer_home(w, w->_index[at]._key)) & w->_index_mask;
}

// ---- the index: robin hood hashing, so that a run of entries is ordered by home and a search
// or a removal stops at the first entry nearer its home than the searched one would be ----

int32 _timer_index_alloc(uint32 size, TIMER_ENTRY **out) {
  void *mem = nullptr;
  SD_CHECK(sd_calloc(size * static_cast<uint32>(sizeof(TIMER_ENTRY)), &mem));
  *out = static_cast<TIMER_ENTRY *>(mem);
  return SUCCESS;
}

void _timer_index_place(TIMER_WHEEL *w, TIMER_ENTRY e) {
  uint32 i = _timer_home(w, e._key);
  for (uint32 d = 0; w->_index[i]._item != nullptr; i = (i + 1) & w->_index_mask, ++d) {
    const uint32 theirs = _timer_distance(w, i);
    if (theirs < d) {
      std::swap(e, w->_index[i]);
      d = theirs;
    }
  }
  w->_index[i] = e;
}

// Robin hood runs stay short up to seven eighths full.
int32 _timer_index_reserve(TIMER_WHEEL *w) {
  const uint32 size = w->_index_mask + 1;
  if ((w->_index_count + 1) * 8 <= size * 7) return SUCCESS;
  TIMER_ENTRY *old = w->_index;
  TIMER_ENTRY *grown = nullptr;
  SD_CHECK(_timer_index_alloc(size * 2, &grown));
  w->_index = grown;
  w->_index_mask = size * 2 - 1;
  for (uint32 i = 0; i < size; ++i) {
    if (old[i]._item != nullptr) _timer_index_place(w, old[i]);
  }
  sd_free(old);
  return SUCCESS;
}

void _timer_index_add(TIMER_WHEEL *w, uintptr_t key, LIST_NODE *item, TIMER_NODE *node) {
  _timer_index_place(w, TIMER_ENTRY{key, item, node});
  ++w->_index_count;
}

void _timer_index_free(TIMER_WHEEL *w, uint32 at) {
  const uint32 mask = w->_index_mask;
  uint32 next = (at + 1) & mask;
  while (w->_index[next]._item != nullptr && _timer_distance(w, next) != 0) {
    w->_index[at] = w->_index[next];
    at = next;
    next = (next + 1) & mask;
  }
  w->_index[at] = TIMER_ENTRY{};
  --w->_index_count;
}

// Gives the position of the first entry of `key` that `match` takes, or false.
template <typename Match>
bool _timer_index_seek(const TIMER_WHEEL *w, uintptr_t key, Match match, uint32 *out_at) {
  uint32 i = _timer_home(w, key);
  for (uint32 d = 0; w->_index[i]._item != nullptr && _timer_distance(w, i) >= d; i = (i + 1) & w->_index_mask, ++d) {
    if (w->_index[i]._key == key && match(w->_index[i])) {
      *out_at = i;
      return true;
    }
  }
  return false;
}

uint32 _timer_index_find_item(const TIMER_WHEEL *w, uintptr_t key, const LIST_NODE *item) {
  uint32 at = 0;
  _timer_index_seek(w, key, [item](const TIMER_ENTRY &e) { return e._item == item; }, &at);
  return at;
}

// ---- nodes and cells ----

int32 _timer_new_node(TIMER_WHEEL *w, uint64 due, TIMER_NODE **out) {
  void *slip = nullptr;
  SD_CHECK(mpool_get_slip(w->_node_slab, &slip));
  TIMER_NODE *node = static_cast<TIMER_NODE *>(slip);
  node->_due = due;
  list_init(&node->_msgs);
  node->_next = nullptr;
  *out = node;
  return SUCCESS;
}

void _timer_free_node(TIMER_WHEEL *w, TIMER_NODE *node) {
  list_clear(&node->_msgs);
  mpool_free_slip(w->_node_slab, node);
}

TIMER_NODE **_timer_cell(TIMER_WHEEL *w, uint64 due) { return &w->_cells[due % TIMER_CELL_COUNT]; }

void _timer_unlink_node(TIMER_WHEEL *w, TIMER_NODE *node) {
  TIMER_NODE **link = _timer_cell(w, node->_due);
  while (*link != node) link = &(*link)->_next;
  *link = node->_next;
  _timer_free_node(w, node);
}

// Hands a cell's first node to out_list, its messages in the order they were put.
void _timer_release_head(TIMER_WHEEL *w, TIMER_NODE **cell, LIST *out_list) {
  TIMER_NODE *node = *cell;
  // The entries lie apart: ask for a batch of them before the first is needed.
  constexpr uint32 kBatch = 32;
  uintptr_t keys[kBatch];
  for (LIST_NODE *it = LIST_BEGIN(node->_msgs); it != LIST_END(node->_msgs);) {
    uint32 n = 0;
    for (LIST_NODE *p = it; p != LIST_END(node->_msgs) && n < kBatch; p = LIST_NEXT(p), ++n) {
      keys[n] = _timer_key(w, LIST_VALUE(p));
      __builtin_prefetch(&w->_index[_timer_home(w, keys[n])], 1);
    }
    for (uint32 i = 0; i < n; ++i, it = LIST_NEXT(it)) {
      _timer_index_free(w, _timer_index_find_item(w, keys[i], it));
    }
  }
  list_cat_and_clear(out_list, &node->_msgs);
  *cell = node->_next;
  _timer_free_node(w, node);
}

// A pass of 100 ticks or more gives its messages slot by slot from the wheel's own, each slot's
// by due tick; one due exactly at the end of such a pass stays for the next pass.
void _timer_release_laps(TIMER_WHEEL *w, uint64 end, LIST *out_list) {
  constexpr uint32 kCellsPerSlot = TIMER_CELL_COUNT / TIMER_SLOT_COUNT;
  for (uint32 k = 0; k < TIMER_SLOT_COUNT; ++k) {
    const uint32 slot = static_cast<uint32>((w->_tick + k) % TIMER_SLOT_COUNT);
    for (;;) {
      TIMER_NODE **first = nullptr;
      for (uint32 j = 0; j < kCellsPerSlot; ++j) {
        TIMER_NODE **cell = &w->_cells[slot + j * TIMER_SLOT_COUNT];
        if (*cell != nullptr && (*cell)->_due < end && (first == nullptr || (*cell)->_due < (*first)->_due)) {
          first = cell;
        }
      }
      if (first == nullptr) break;
      _timer_release_head(w, first, out_list);
    }
  }
}

// ---- taking out ----

bool _timer_entry_in_slot(const TIMER_ENTRY &e, int32 slot) {
  if (slot == TIMER_SLOT_ANY) return true;
  if (slot == TIMER_SLOT_NO_TIMEOUT) return e._node == nullptr;
  return e._node != nullptr && e._node->_due % TIMER_SLOT_COUNT == static_cast<uint32>(slot);
}

void _timer_take_out(TIMER_WHEEL *w, uint32 at, void **out_found) {
  TIMER_ENTRY e = w->_index[at];
  if (out_found != nullptr) *out_found = LIST_VALUE(e._item);
  _timer_index_free(w, at);
  list_erase(e._node != nullptr ? &e._node->_msgs : &w->_no_timeout, e._item);
  if (e._node != nullptr && list_size(&e._node->_msgs) == 0) _timer_unlink_node(w, e._node);
}

bool _timer_erase_by_key(TIMER_WHEEL *w, void *msg, data_comparator comparator, int32 slot, void **out_found) {
  auto match = [&](const TIMER_ENTRY &e) {
    return _timer_entry_in_slot(e, slot) && comparator(msg, LIST_VALUE(e._item)) == 0;
  };
  uint32 at = 0;
  if (!_timer_index_seek(w, _timer_key(w, msg), match, &at)) return false;
  _timer_take_out(w, at, out_found);
  return true;
}

// Without a key the comparator may match another object than the one filed: look at every
// entry the slot allows.
void _timer_erase_by_walk(TIMER_WHEEL *w, void *msg, data_comparator comparator, int32 slot, void **out_found) {
  for (uint32 i = 0; i <= w->_index_mask; ++i) {
    const TIMER_ENTRY &e = w->_index[i];
    if (e._item != nullptr && _timer_entry_in_slot(e, slot) && comparator(msg, LIST_VALUE(e._item)) == 0) {
      _timer_take_out(w, i, out_found);
      return;
    }
  }
}

int32 _timer_file(TIMER_WHEEL *w, uint64 due, void *msg) {
  TIMER_NODE **link = _timer_cell(w, due);
  while (*link != nullptr && (*link)->_due < due) link = &(*link)->_next;
  TIMER_NODE *node = *link;
  if (node == nullptr || node->_due != due) {
    SD_CHECK(_timer_new_node(w, due, &node));
    node->_next = *link;
    *link = node;
  }
  int32 ret = list_push(&node->_msgs, msg);
  if (ret != SUCCESS) {
    if (list_size(&node->_msgs) == 0) _timer_unlink_node(w, node);
    return sd_pass_err(ret);
  }
  _timer_index_add(w, _timer_key(w, msg), LIST_RBEGIN(node->_msgs), node);
  return SUCCESS;
}

}  // namespace

int32 timer_wheel_init(TIMER_WHEEL *w, uint32 node_reserve) {
  SLAB *slab = nullptr;
  SD_CHECK(mpool_create_slab(sizeof(TIMER_NODE), node_reserve, 0, &slab));
  uint32 now = 0;
  TIMER_ENTRY *index = nullptr;
  int32 ret = sd_time_ms(&now);
  if (ret == SUCCESS) ret = _timer_index_alloc(kIndexFirstSize, &index);
  if (ret != SUCCESS) {
    mpool_destory_slab(slab);
    return sd_pass_err(ret);
  }
  std::memset(w->_cells, 0, sizeof(w->_cells));
  w->_tick = 0;
  w->_pending_ticks = 0;
  w->_clock = now;
  list_init(&w->_no_timeout);
  w->_node_slab = slab;
  w->_key = nullptr;
  w->_index = index;
  w->_index_mask = kIndexFirstSize - 1;
  w->_index_count = 0;
  return SUCCESS;
}

int32 timer_wheel_uninit(TIMER_WHEEL *w) {
  if (w->_node_slab == nullptr) return SUCCESS;
  for (TIMER_NODE *&head : w->_cells) {
    while (head != nullptr) {
      TIMER_NODE *next = head->_next;
      _timer_free_node(w, head);
      head = next;
    }
  }
  list_clear(&w->_no_timeout);
  sd_free(w->_index);
  w->_index = nullptr;
  w->_index_count = 0;
  mpool_destory_slab(w->_node_slab);
  w->_node_slab = nullptr;
  return SUCCESS;
}

int32 timer_wheel_set_key(TIMER_WHEEL *w, timer_key_fn key) {
  if (w->_index_count != 0) return INVALID_ARGUMENT;
  w->_key = key;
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
  SD_CHECK(_timer_index_reserve(w));
  if (timeout_ms == -1) {
    SD_CHECK(list_push(&w->_no_timeout, msg));
    _timer_index_add(w, _timer_key(w, msg), LIST_RBEGIN(w->_no_timeout), nullptr);
    if (out_slot != nullptr) *out_slot = TIMER_SLOT_NO_TIMEOUT;
    return SUCCESS;
  }
  uint32 ticks = w->_pending_ticks +
                 (static_cast<uint32>(timeout_ms) + w->_clock % TIMER_TICK_MS) / TIMER_TICK_MS;
  const uint64 due = w->_tick + ticks;
  SD_CHECK(_timer_file(w, due, msg));
  if (out_slot != nullptr) *out_slot = static_cast<int16>(due % TIMER_SLOT_COUNT);
  return SUCCESS;
}

// Messages due within the pending ticks go out tick by tick; a message put after the last pass
// with no ticks to wait is due at the wheel's own tick.
int32 timer_wheel_pop_expired(TIMER_WHEEL *w, LIST *out_list) {
  const uint32 ticks = w->_pending_ticks;
  if (ticks < TIMER_SLOT_COUNT) {
    for (uint64 t = w->_tick; t <= w->_tick + ticks; ++t) {
      TIMER_NODE **cell = _timer_cell(w, t);
      if (*cell != nullptr && (*cell)->_due == t) _timer_release_head(w, cell, out_list);
    }
  } else {
    _timer_release_laps(w, w->_tick + ticks, out_list);
  }
  w->_tick += ticks;
  w->_pending_ticks = 0;
  return SUCCESS;
}

// The wheel's tick t begins (t - current) ticks after the tick the clock stood in at the last
// refresh. Only the ticks up to the horizon are looked at: a sleep is never longer than that.
int32 timer_wheel_ms_to_due(const TIMER_WHEEL *w, uint32 horizon_ms, uint32 *out_ms) {
  *out_ms = horizon_ms;
  if (w->_index_count == list_size(&w->_no_timeout)) return SUCCESS;
  uint32 now = 0;
  SD_CHECK(sd_time_ms(&now));
  const int32 into_tick = static_cast<int32>(now - (w->_clock - w->_clock % TIMER_TICK_MS));
  // A clock that went back counts from the start of the tick.
  const uint64 since = into_tick > 0 ? static_cast<uint64>(into_tick) : 0;
  const uint64 current = w->_tick + w->_pending_ticks;
  const uint64 last = current + (since + horizon_ms) / TIMER_TICK_MS + 1;
  for (uint64 t = w->_tick; t <= last; ++t) {
    const TIMER_NODE *head = w->_cells[t % TIMER_CELL_COUNT];
    if (head == nullptr || head->_due != t) continue;
    const uint64 starts = (t - current) * TIMER_TICK_MS;
    if (t > current && starts > since) *out_ms = static_cast<uint32>(std::min<uint64>(starts - since, horizon_ms));
    else *out_ms = 0;
    return SUCCESS;
  }
  return SUCCESS;
}

int32 timer_wheel_sleep_ms(const TIMER_WHEEL *w, int32 longest_ms) {
  if (sd_clock_is_virtual()) return longest_ms > 0 ? longest_ms : TIMER_TICK_MS;
  uint32 ms = 0;
  // A clock that cannot be read leaves the loop looking every tick.
  if (timer_wheel_ms_to_due(w, longest_ms > 0 ? uint32(longest_ms) : TIMER_LONGEST_SLEEP_MS, &ms) != SUCCESS) {
    return TIMER_TICK_MS;
  }
  return static_cast<int32>(ms);
}

int32 timer_wheel_erase(TIMER_WHEEL *w, void *msg, data_comparator comparator, int32 slot, void **out_found) {
  if (out_found != nullptr) *out_found = nullptr;
  if (slot >= TIMER_SLOT_COUNT || slot < TIMER_SLOT_ANY) return TIMER_BAD_SLOT;
  if (_timer_erase_by_key(w, msg, comparator, slot, out_found)) return SUCCESS;
  if (w->_key == nullptr) _timer_erase_by_walk(w, msg, comparator, slot, out_found);
  return SUCCESS;
}

int32 init_timer(void) { return timer_wheel_init(&g_wheel, TIMER_NODE_RESERVE); }
int32 uninit_timer(void) { return timer_wheel_uninit(&g_wheel); }
int32 set_timer_key(timer_key_fn key) { return timer_wheel_set_key(&g_wheel, key); }
int32 refresh_timer(void) { return timer_wheel_refresh(&g_wheel); }
uint32 get_current_timestamp(void) { return timer_wheel_clock(&g_wheel); }
int32 put_into_timer(int32 timeout_ms, void *msg, int16 *out_slot) {
  return timer_wheel_put(&g_wheel, timeout_ms, msg, out_slot);
}
int32 pop_all_expire_timer(LIST *out_list) { return timer_wheel_pop_expired(&g_wheel, out_list); }
int32 timer_ms_to_due(uint32 horizon_ms, uint32 *out_ms) { return timer_wheel_ms_to_due(&g_wheel, horizon_ms, out_ms); }
int32 timer_sleep_ms(int32 longest_ms) { return timer_wheel_sleep_ms(&g_wheel, longest_ms); }
int32 erase_from_timer(void *msg, data_comparator comparator, int32 slot, void **out_found) {
  return timer_wheel_erase(&g_wheel, msg, comparator, slot, out_found);
}
