// The engine's message loop. One thread owns every message, the timer wheel and the waiting
// lists; reactor threads see a message only between its registration and its completion, and
// other threads reach the loop only through the hand-over queue.
#include "platform/loop/asyn_frame.h"

#include <sched.h>

#include "platform/loop/device_reactor.h"
#include "platform/loop/dns_reactor.h"
#include "platform/loop/fs_reactor.h"
#include "platform/loop/msg_steps.h"
#include "platform/mem/mempool.h"
#include "platform/select/notice.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_list.h"
#include "platform/mem/sd_queue.h"
#include "platform/text/sd_string.h"
#include "platform/loop/sd_thread.h"
#include "platform/loop/sd_time.h"
#include "platform/loop/socket_reactor.h"
#include "platform/loop/timer_wheel.h"

namespace {

enum : int32 {
  SOCKET_BATCH = 100,
  FILE_BATCH = 10,
  DNS_BATCH = 100,
  IMMEDIATE_BATCH = 10,
  THREAD_MSG_BATCH = 10,
  MAX_LOOP_NOTICES = 1 + 2 * REACTOR_KINDS,
  // Hand-overs run on one wake-up that make the loop take the next ones of the burst in a nap.
  HAND_OVER_BURST = 2,
  // About what a post's wake-up costs the poster and the loop together on a virtual machine.
  HAND_OVER_NAP_US = 20,
  // A watched descriptor is looked at in every this many passes that do not sleep.
  WATCH_LOOK_EVERY = 8,
  // The shared UDP socket's and the socket reactor's stream reads.
  WATCH_SLOTS = 2,
  MSG_RESERVE = 512,
};

struct ParaSlab {
  uint32 size;
  uint32 count;
  SLAB *slab;
};

struct Frame {
  std::atomic<int32> init_result;
  asyn_frame_fn init;
  void *init_arg;
  asyn_frame_fn uninit;
  void *uninit_arg;
  THREAD_STATE state{THREAD_STATE_FINISHED};
  THREAD_ID thread;
  bool thread_made;
};

Frame g_frame;
thread_local bool t_on_loop_thread = false;

REACTOR_ENTRY g_reactors[REACTOR_KINDS] = {
    {init_socket_reactor_entry, uninit_socket_reactor, register_socket_event, unregister_socket,
     get_complete_socket_msg, cancel_socket, peek_op_count, SOCKET_BATCH},
    {init_fs_reactor_entry, uninit_fs_reactor, register_fs_event, unregister_fs, get_complete_fs_msg,
     nullptr, nullptr, FILE_BATCH},
    {init_dns_reactor_entry, uninit_dns_reactor, register_dns_event, unregister_dns,
     get_complete_dns_msg, nullptr, nullptr, DNS_BATCH},
};
bool g_reactor_ready[REACTOR_KINDS];

SLAB *g_msg_slab = nullptr;
ParaSlab g_para_slabs[OP_INDEX_MAX];
MSG *g_live_msgs = nullptr;

NOTICE_QUEUE g_new_msgs;
bool g_new_msgs_ready = false;

// Hand-overs from other threads: THREAD_MSG_SLOTS slots as a ring. A poster takes the next place in
// the order it came and waits while the slot of that place still holds the post from a ring's
// length before, so posters are served in order and only a post beyond a full ring waits. A slot's
// sequence says whose turn it is: its place while free for that place's poster, place + 1 once
// written, for the loop. Posts take no lock; only a poster that has to sleep does. The ring is
// long so that a poster's burst fills it while the loop wakes, instead of the poster sleeping for
// room and the loop for posts in turn, a wake-up each way every few posts.
struct alignas(32) ThreadSlot {
  std::atomic<uint32> seq;
  thread_msg_fn fn;
  void *arg;
};

enum : uint32 { RING_CLOSED = 0x80000000u };

struct ThreadRing {
  ThreadSlot slots[THREAD_MSG_SLOTS];
  // Posters' side.
  alignas(64) std::atomic<uint32> reserved{0};  // places given out
  // Posters inside post_message_from_other_thread, and RING_CLOSED once the ring is torn down.
  std::atomic<uint32> gate{RING_CLOSED};
  // Loop's side.
  alignas(64) uint32 head = 0;  // the next place the loop takes
  std::atomic<int32> sleepers{0};
  TASK_LOCK lock;
  TASK_COND room;
};

ThreadRing g_ring;
uint32 g_handed_over = 0;  // loop thread: hand-overs run since the loop last waited
bool g_napped = false;      // loop thread: its last wait was a nap within a burst

SELECTOR *g_container = nullptr;
int32 g_loop_notices[MAX_LOOP_NOTICES];
int32 g_loop_notice_count = 0;

LIST g_expired;
LIST g_immediate;
LIST g_cancelled_ids;
uint32 g_msgid_generator = 0;
// Timed-out operations called back from their reactor that have not come back yet (loop thread).
uint32 g_timeouts_out = 0;
uint64 g_waits = 0;
uint64 g_wakes = 0;
uint64 g_naps = 0;
std::atomic<int32> g_wait_ms{0};  // 0: the wheel's own longest sleep
bool g_self_posted = false;  // the loop posted to itself since it last took its new messages

// The descriptors the loop waits on itself (loop thread); fd -1 marks a free slot.
struct Watch {
  int32 fd;
  void (*ready)(void *);
  void *arg;
  bool paused;
  bool due;  // found readable, ready not yet called
};
Watch g_watches[WATCH_SLOTS] = {{-1, nullptr, nullptr, false, false}, {-1, nullptr, nullptr, false, false}};
uint32 g_watch_passes = 0;  // passes without a look since the last one

void _clear_watches() {
  for (Watch &w : g_watches) w = {-1, nullptr, nullptr, false, false};
  g_watch_passes = 0;
}

Watch *_watch_of(int32 fd) {
  for (Watch &w : g_watches) {
    if (w.fd >= 0 && w.fd == fd) return &w;
  }
  return nullptr;
}

bool _watching() {
  for (const Watch &w : g_watches) {
    if (w.fd >= 0 && !w.paused) return true;
  }
  return false;
}

bool _watch_due() {
  for (const Watch &w : g_watches) {
    if (w.due) return true;
  }
  return false;
}

int32 handle_new_msg(MSG *msg);
int32 handle_all_newmsgs();
bool _take_cancelled_id(uint32 id);

bool _is_registered(const MSG *msg) {
  uint8 s = msg_state(msg);
  return s == MSG_STATE_REGISTERED || s == MSG_STATE_TAKEN;
}
uint32 _op_index(const MSG_INFO *info) { return info->_operation_type & OP_INDEX_MASK; }


// ---- allocators ----------------------------------------------------------------------------

int32 _msg_alloctor_init() {
  const ParaSlab sizes[OP_INDEX_MAX] = {
      {sizeof(OP_PARA_DNS), 256, nullptr},           {sizeof(OP_PARA_ACCEPT), 2, nullptr},
      {sizeof(OP_PARA_CONNSOCK_RW), 64, nullptr},    {sizeof(OP_PARA_CONNSOCK_RW), 64, nullptr},
      {sizeof(OP_PARA_NOCONNSOCK_RW), 64, nullptr},  {sizeof(OP_PARA_NOCONNSOCK_RW), 64, nullptr},
      {sizeof(SD_SOCKADDR), 64, nullptr},            {sizeof(OP_PARA_FSOPEN), 16, nullptr},
      {sizeof(OP_PARA_FSRW), 16, nullptr},           {sizeof(OP_PARA_FSRW), 16, nullptr},
      {0, 0, nullptr},
  };
  SD_CHECK(mpool_create_slab(sizeof(MSG), MSG_RESERVE, 0, &g_msg_slab));
  for (int32 i = 0; i < OP_INDEX_MAX; ++i) {
    g_para_slabs[i] = sizes[i];
    if (sizes[i].size == 0) continue;
    int32 ret = mpool_create_slab(sizes[i].size, sizes[i].count, 0, &g_para_slabs[i].slab);
    if (ret != SUCCESS) {
      while (--i >= 0) {
        if (g_para_slabs[i].slab != nullptr) mpool_destory_slab(g_para_slabs[i].slab);
        g_para_slabs[i].slab = nullptr;
      }
      mpool_destory_slab(g_msg_slab);
      g_msg_slab = nullptr;
      return sd_pass_err(ret);
    }
  }
  return SUCCESS;
}

void _msg_alloctor_uninit() {
  for (ParaSlab &p : g_para_slabs) {
    if (p.slab != nullptr) mpool_destory_slab(p.slab);
    p.slab = nullptr;
  }
  if (g_msg_slab != nullptr) mpool_destory_slab(g_msg_slab);
  g_msg_slab = nullptr;
}

int32 _msg_new(MSG **out) {
  void *slip = nullptr;
  SD_CHECK(mpool_get_slip(g_msg_slab, &slip));
  MSG *msg = new (slip) MSG();
  msg->_timeout_index = TIMER_SLOT_NO_TIMEOUT;
  msg->_live_next = g_live_msgs;
  if (g_live_msgs != nullptr) g_live_msgs->_live_prev = msg;
  g_live_msgs = msg;
  *out = msg;
  return SUCCESS;
}

void _msg_free(MSG *msg) {
  if (msg->_live_prev != nullptr) msg->_live_prev->_live_next = msg->_live_next;
  else g_live_msgs = msg->_live_next;
  if (msg->_live_next != nullptr) msg->_live_next->_live_prev = msg->_live_prev;
  msg->~MSG();
  mpool_free_slip(g_msg_slab, msg);
}

void _msg_release(MSG *msg) {
  if (msg->_handler != MSG_CANCEL_BY_ID && msg->_handler != MSG_CANCEL_BY_DEVICE) {
    dealloc_parameter(msg->_msg_info._operation_parameter, &msg->_msg_info);
  }
  _msg_free(msg);
}

void delete_msg(MSG *msg) {
  if (msg->_notice_count_left != 0 || msg->_handoffs != 0) return;
  _msg_release(msg);
}

// ---- reactors -------------------------------------------------------------------------------

const REACTOR_ENTRY *_reactor_of(const MSG *msg) {
  uint16 device = msg->_msg_info._device_type;
  int32 kind = -1;
  if (device == DEVICE_FS) kind = REACTOR_FILE;
  else if (device == DEVICE_SOCKET_TCP || device == DEVICE_SOCKET_UDP) kind = REACTOR_SOCKET;
  else if (device == DEVICE_NONE && msg->_msg_info._operation_type == OP_DNS_PARSER) kind = REACTOR_DNS;
  if (kind < 0 || !g_reactor_ready[kind] || g_reactors[kind]._register == nullptr) return nullptr;
  return &g_reactors[kind];
}

int32 put_into_reactor(MSG *msg) {
  const REACTOR_ENTRY *entry = _reactor_of(msg);
  return entry == nullptr ? SUCCESS : entry->_register(msg);
}

int32 cancel_from_reactor(MSG *msg, uint8 new_state) {
  const REACTOR_ENTRY *entry = _reactor_of(msg);
  return entry == nullptr ? SUCCESS : entry->_unregister(msg, new_state);
}

// ---- the loop -------------------------------------------------------------------------------

int32 callback_msg(MSG *msg, int32 errcode, uint32 elapsed) {
  int32 critical = get_critical_error();
  if (critical != SUCCESS && errcode == MSG_TIMEOUT) errcode = critical;
  if (msg->_handler != nullptr) {
    msg->_handler(&msg->_msg_info, errcode, msg->_notice_count_left, elapsed, msg->_msg_id);
  } else {
    set_critical_error(MSG_NO_CALLBACK);
  }
  if (msg->_notice_count_left != 0 && _take_cancelled_id(msg->_msg_id)) {
    // Cancelled while its own call ran (a nested pass took the cancel and found it nowhere): it
    // is answered as a cancel that found it waiting, never armed again.
    msg->_notice_count_left = 0;
    msg_set_state(msg, MSG_STATE_CANCELLED);
    SD_CHECK(list_push(&g_immediate, msg));
  } else if (msg->_notice_count_left != 0) {
    SD_CHECK(handle_new_msg(msg));
  } else {
    delete_msg(msg);
  }
  return handle_all_newmsgs();
}

int32 _cancel_by_id(MSG *request) {
  void *found = nullptr;
  SD_CHECK(erase_from_timer(request, msg_id_comparator, TIMER_SLOT_ANY, &found));
  MSG *msg = static_cast<MSG *>(found);
  if (msg != nullptr) {
    if (_is_registered(msg)) {
      SD_CHECK(cancel_from_reactor(msg, MSG_STATE_CANCELLED));
    } else if (msg->_handoffs == 0) {
      msg->_notice_count_left = 0;
      msg_set_state(msg, MSG_STATE_CANCELLED);
      SD_CHECK(list_push(&g_immediate, msg));
    }
    return SUCCESS;
  }
  if ((msg = msg_find_by_id(&g_expired, request->_msg_id)) != nullptr) {
    msg->_notice_count_left = 1;
    msg->_op_state.fetch_or(MSG_STATE_EXPIRED_CANCEL);
  } else if ((msg = msg_find_by_id(&g_immediate, request->_msg_id)) != nullptr) {
    msg_set_state(msg, MSG_STATE_CANCELLED);
  } else {
    SD_CHECK(list_push(&g_cancelled_ids, reinterpret_cast<void *>(static_cast<uintptr_t>(request->_msg_id))));
  }
  return SUCCESS;
}

int32 handle_new_msg(MSG *msg) {
  if (msg->_handler == MSG_CANCEL_BY_ID) {
    int32 ret = _cancel_by_id(msg);
    _msg_free(msg);
    return ret;
  }
  if (msg->_handler == MSG_CANCEL_BY_DEVICE) {
    uint32 device = msg->_msg_info._device_id;
    uint16 type = msg->_msg_info._device_type;
    _msg_free(msg);
    if (type != DEVICE_SOCKET_TCP && type != DEVICE_SOCKET_UDP) return BAD_MSG_PARAM2;
    const REACTOR_ENTRY *entry = g_reactor_ready[REACTOR_SOCKET] ? &g_reactors[REACTOR_SOCKET] : nullptr;
    return entry != nullptr && entry->_cancel_device != nullptr ? entry->_cancel_device(device) : SUCCESS;
  }
  if (msg->_notice_count_left <= 0 && msg->_notice_count_left != -1) {
    msg->_notice_count_left = 0;
    delete_msg(msg);
    return SUCCESS;
  }
  BOOL to_arm = FALSE;
  SD_CHECK(msg_take_in(msg, &g_immediate, &to_arm));
  if (!to_arm) return SUCCESS;
  msg->_cur_time = get_current_timestamp();
  SD_CHECK(put_into_timer(msg->_timeout, msg, &msg->_timeout_index));
  return put_into_reactor(msg);
}

int32 handle_all_newmsgs() {
  SD_CHECK(refresh_timer());
  g_self_posted = false;
  for (;;) {
    // The wake-up bytes were drained when the loop woke; each message needs none of its own, and
    // the wake-up is re-armed only before the loop sleeps (see _run_cycles).
    void *data = nullptr;
    SD_CHECK(queue_pop(&g_new_msgs._queue, &data));
    if (data == nullptr) return SUCCESS;
    SD_CHECK(handle_new_msg(static_cast<MSG *>(data)));
  }
}

int32 handle_timeout_msg() {
  SD_CHECK(refresh_timer());
  SD_CHECK(pop_all_expire_timer(&g_expired));
  while (list_size(&g_expired) > 0) {
    void *data = nullptr;
    list_pop(&g_expired, &data);
    MSG *msg = static_cast<MSG *>(data);
    if (_is_registered(msg)) {
      SD_CHECK(cancel_from_reactor(msg, MSG_STATE_TIMEOUT));
      if (msg_state(msg) == MSG_STATE_TIMEOUT) ++g_timeouts_out;
    } else if (msg->_handoffs == 0) {
      const int32 errcode = msg_expired_errcode(msg);
      SD_CHECK(callback_msg(msg, errcode, static_cast<uint32>(msg->_timeout)));
    }
  }
  return SUCCESS;
}

bool _take_cancelled_id(uint32 id) {
  for (LIST_NODE *it = LIST_BEGIN(g_cancelled_ids); it != LIST_END(g_cancelled_ids); it = LIST_NEXT(it)) {
    if (static_cast<uint32>(reinterpret_cast<uintptr_t>(LIST_VALUE(it))) == id) {
      list_erase(&g_cancelled_ids, it);
      return true;
    }
  }
  return false;
}

int32 handle_reactor_msg(MSG *msg) {
  if (msg->_handoffs != 0) return SUCCESS;
  SD_CHECK(erase_from_timer(msg, msg_id_comparator, msg->_timeout_index, nullptr));
  int32 errcode = SUCCESS;
  switch (msg_state(msg)) {
    case MSG_STATE_CANCELLED:
      msg->_notice_count_left = 0;
      errcode = MSG_CANCELLED;
      break;
    case MSG_STATE_REGISTERED:
    case MSG_STATE_TAKEN:
      if (msg->_notice_count_left != -1) --msg->_notice_count_left;
      errcode = msg->_op_errcode;
      break;
    case MSG_STATE_TIMEOUT:
      if (g_timeouts_out > 0) --g_timeouts_out;
      if (msg->_notice_count_left != -1) --msg->_notice_count_left;
      errcode = _take_cancelled_id(msg->_msg_id) ? MSG_CANCELLED : MSG_TIMEOUT;
      break;
    default:
      msg->_notice_count_left = 0;
      break;
  }
  msg_set_state(msg, MSG_STATE_NONE);
  return callback_msg(msg, errcode, msg_elapsed(msg, get_current_timestamp()));
}

int32 handle_immediate_msg(MSG *msg) {
  int32 errcode = SUCCESS;
  uint32 elapsed = 0;
  SD_CHECK(msg_immediate_result(msg, get_current_timestamp(), &errcode, &elapsed));
  return callback_msg(msg, errcode, elapsed);
}

// Takes up to a batch of written slots in order, frees each for the poster a ring's length on, and
// wakes the posters asleep for room once for them all, before any runs (so a handed-over function
// that runs long holds none of their slots); then runs them in the order they were posted.
int32 handle_new_thread_msgs(int32 *handled) {
  *handled = 0;
  thread_msg_fn fns[THREAD_MSG_BATCH];
  void *args[THREAD_MSG_BATCH];
  int32 count = 0;
  for (; count < THREAD_MSG_BATCH; ++count, ++g_ring.head) {
    ThreadSlot &slot = g_ring.slots[g_ring.head % THREAD_MSG_SLOTS];
    if (slot.seq.load() != g_ring.head + 1) break;
    fns[count] = slot.fn;
    args[count] = slot.arg;
    // seq_cst with the sleepers' count below and the poster's pair in _wait_for_room: either the
    // poster sees its slot free or the loop sees it asleep.
    slot.seq.store(g_ring.head + THREAD_MSG_SLOTS);
  }
  if (count > 0 && g_ring.sleepers.load() > 0) {
    sd_task_lock(&g_ring.lock);
    sd_task_cond_broadcast(&g_ring.room);
    sd_task_unlock(&g_ring.lock);
  }
  g_handed_over += uint32(count);
  for (int32 i = 0; i < count; ++i) {
    fns[i](args[i]);
    ++*handled;
    SD_CHECK(handle_all_newmsgs());
  }
  return SUCCESS;
}

bool _hand_over_waits() {
  return g_ring.slots[g_ring.head % THREAD_MSG_SLOTS].seq.load() == g_ring.head + 1;
}

// Spins briefly while cond() is false and awake(), the side that would make it true, runs.
template <typename Awake, typename Cond>
bool _spin_until(Awake awake, Cond cond) {
  struct Pair {
    Awake &awake;
    Cond &cond;
  } pair{awake, cond};
  return notice_spin_until([](void *p) -> BOOL { return static_cast<Pair *>(p)->awake() ? TRUE : FALSE; },
                           [](void *p) -> BOOL { return static_cast<Pair *>(p)->cond() ? TRUE : FALSE; }, &pair);
}

bool _ring_closed() { return (g_ring.gate.load() & RING_CLOSED) != 0; }
bool _poster_inside() { return (g_ring.gate.load(std::memory_order_relaxed) & ~RING_CLOSED) != 0; }

// After a pass that handed operations to the socket thread the loop looks a little for their
// completions (a send mostly completes at once), until the thread has answered them all.
bool _linger_for_socket_completions() {
  if (!g_reactor_ready[REACTOR_SOCKET] || !socket_reactor_take_handed()) return false;
  return _spin_until([] { return socket_reactor_awake() == TRUE; },
                     [] { return socket_completion_waits() || socket_reactor_all_answered() || _hand_over_waits(); });
}

// The same after a pass that handed operations to the shared file threads: the engine reads a block
// back one unit after another, each read a round trip that would otherwise cost two wake-ups.
bool _linger_for_file_completions() {
  if (!g_reactor_ready[REACTOR_FILE] || !fs_reactor_take_handed()) return false;
  return _spin_until([] { return fs_reactor_awake() == TRUE; },
                     [] {
                       return fs_completion_waits() || fs_reactor_all_answered() || _hand_over_waits() ||
                              (g_reactor_ready[REACTOR_SOCKET] && socket_completion_waits());
                     });
}

void _take_notices(const int32 *reads, int32 count) {
  g_watch_passes = 0;
  for (int32 i = 0; i < count; ++i) {
    if (Watch *w = _watch_of(reads[i])) {
      w->due = true;
    } else {
      drain_notice(reads[i]);
    }
  }
}

// Waits for the notices and the watched descriptor; every notice found is drained, as each queue
// is emptied in the next pass anyway: one byte a pass would leave a pass to make for each byte a
// burst stored. Gives whether anything woke it.
bool _wait_and_take(int32 timeout_ms) {
  int32 reads[MAX_LOOP_NOTICES + WATCH_SLOTS];
  for (int32 &r : reads) r = -1;
  wait_for_notice(g_container, MAX_LOOP_NOTICES + WATCH_SLOTS, reads, timeout_ms);
  int32 found = 0;
  while (found < MAX_LOOP_NOTICES + WATCH_SLOTS && reads[found] >= 0) ++found;
  _take_notices(reads, found);
  return found > 0;
}

// After a wake-up that ran more than one hand-over, a poster is likely in the middle of a burst.
// The loop then sleeps a little with the posters' wake-up still unarmed, so the rest of the burst
// waits in the ring and costs the poster no write and the loop no wake-up each; the loop's other
// notices still end the nap. A single hand-over re-arms at once, as its poster may wait for it.
bool _nap_after_a_burst() {
  // After a nap the burst goes on only while a poster is still posting: the nap that took the
  // burst's last posts is not followed by one that would find none.
  if (g_handed_over < HAND_OVER_BURST || !notice_queue_pending(&g_new_msgs) || (g_napped && !_poster_inside())) {
    return false;
  }
  g_handed_over = 0;
  g_napped = true;
  int32 reads[MAX_LOOP_NOTICES + WATCH_SLOTS];
  device_reactor_set_loop_awake(FALSE);
  const int32 found = wait_for_notice_us(g_container, MAX_LOOP_NOTICES + WATCH_SLOTS, reads, HAND_OVER_NAP_US);
  device_reactor_set_loop_awake(TRUE);
  _take_notices(reads, found);
  ++g_waits;
  ++g_naps;
  if (found > 0) ++g_wakes;
  return true;
}

int32 handle_all_event() {
  for (;;) {
    int32 handled = 0;
    if (_watching() && ++g_watch_passes >= WATCH_LOOK_EVERY) _wait_and_take(0);
    for (Watch &w : g_watches) {
      if (!w.due) continue;
      w.due = false;
      ++handled;
      w.ready(w.arg);
      // As after any call: what the reader started is taken in (its timers laid out from now)
      // before work handed over meanwhile runs.
      SD_CHECK(handle_all_newmsgs());
    }
    for (int32 kind = 0; kind < REACTOR_KINDS; ++kind) {
      const REACTOR_ENTRY &entry = g_reactors[kind];
      if (!g_reactor_ready[kind] || entry._pop_complete == nullptr) continue;
      for (int32 i = 0; i < entry._batch; ++i) {
        MSG *msg = nullptr;
        SD_CHECK(entry._pop_complete(&msg));
        if (msg == nullptr) break;
        ++handled;
        SD_CHECK(handle_reactor_msg(msg));
      }
    }
    for (int32 i = 0; i < IMMEDIATE_BATCH && list_size(&g_immediate) > 0; ++i) {
      void *data = nullptr;
      list_pop(&g_immediate, &data);
      ++handled;
      SD_CHECK(handle_immediate_msg(static_cast<MSG *>(data)));
    }
    int32 posted = 0;
    SD_CHECK(handle_new_thread_msgs(&posted));
    handled += posted;
    SD_CHECK(handle_timeout_msg());
    if (handled == 0) return SUCCESS;
  }
}

// ---- set-up and teardown --------------------------------------------------------------------

void _teardown(int32 stage);

enum Stage {
  STAGE_NONE,
  STAGE_ALLOCATORS,
  STAGE_QUEUES,
  STAGE_REACTORS,
  STAGE_TIMER,
  STAGE_CONTAINER,
};

int32 _queues_init() {
  SD_CHECK(notice_queue_init_coalescing(&g_new_msgs, 16));
  sd_init_task_lock(&g_ring.lock);
  sd_init_task_cond(&g_ring.room);
  for (uint32 i = 0; i < THREAD_MSG_SLOTS; ++i) g_ring.slots[i].seq.store(i);
  g_ring.reserved.store(0);
  g_ring.head = 0;
  g_ring.sleepers.store(0);
  g_handed_over = 0;
  g_napped = false;
  g_new_msgs_ready = true;
  g_ring.gate.store(0);
  return SUCCESS;
}

// Posters asleep for room wake and give up; the wake-up is closed only once no poster is inside,
// so none writes to a closed descriptor. What was handed over is dropped.
void _queues_uninit() {
  g_ring.gate.fetch_or(RING_CLOSED);
  sd_task_lock(&g_ring.lock);
  sd_task_cond_broadcast(&g_ring.room);
  sd_task_unlock(&g_ring.lock);
  while (g_ring.gate.load() != RING_CLOSED) sched_yield();
  notice_queue_uninit(&g_new_msgs);
  g_new_msgs_ready = false;
}

int32 _reactors_init() {
  g_loop_notice_count = 0;
  g_loop_notices[g_loop_notice_count++] = g_new_msgs._notice_read;
  for (int32 kind = 0; kind < REACTOR_KINDS; ++kind) {
    g_reactor_ready[kind] = false;
    if (g_reactors[kind]._setup == nullptr) continue;
    int32 count = 0;
    int32 ret = g_reactors[kind]._setup(&g_loop_notices[g_loop_notice_count], &count);
    if (ret != SUCCESS) {
      while (--kind >= 0) {
        if (g_reactor_ready[kind]) g_reactors[kind]._teardown();
        g_reactor_ready[kind] = false;
      }
      return sd_pass_err(ret);
    }
    g_loop_notice_count += count;
    g_reactor_ready[kind] = true;
  }
  return SUCCESS;
}

void _reactors_uninit() {
  for (int32 kind = REACTOR_KINDS - 1; kind >= 0; --kind) {
    if (g_reactor_ready[kind] && g_reactors[kind]._teardown != nullptr) g_reactors[kind]._teardown();
    g_reactor_ready[kind] = false;
  }
}

int32 _container_init() {
  SD_CHECK(create_waitable_container(&g_container));
  for (int32 i = 0; i < g_loop_notice_count; ++i) {
    int32 ret = add_notice_handle(g_container, g_loop_notices[i]);
    if (ret != SUCCESS) {
      destory_waitable_container(g_container);
      g_container = nullptr;
      return sd_pass_err(ret);
    }
  }
  return SUCCESS;
}

// Cancel by id finds the message through the wheel's index.
uintptr_t _msg_timer_key(void *msg) { return static_cast<MSG *>(msg)->_msg_id; }

int32 _setup(int32 *stage) {
  *stage = STAGE_NONE;
  SD_CHECK(_msg_alloctor_init());
  *stage = STAGE_ALLOCATORS;
  SD_CHECK(_queues_init());
  *stage = STAGE_QUEUES;
  SD_CHECK(_reactors_init());
  *stage = STAGE_REACTORS;
  SD_CHECK(init_timer());
  *stage = STAGE_TIMER;
  SD_CHECK(set_timer_key(_msg_timer_key));
  SD_CHECK(_container_init());
  *stage = STAGE_CONTAINER;
  return SUCCESS;
}

// Releases, in reverse, what the set-up stages made; pending messages go without callbacks.
void _teardown(int32 stage) {
  _clear_watches();
  if (stage >= STAGE_CONTAINER) {
    destory_waitable_container(g_container);
    g_container = nullptr;
  }
  if (stage >= STAGE_TIMER) uninit_timer();
  if (stage >= STAGE_REACTORS) _reactors_uninit();
  list_clear(&g_expired);
  list_clear(&g_immediate);
  list_clear(&g_cancelled_ids);
  g_timeouts_out = 0;
  while (g_live_msgs != nullptr) _msg_release(g_live_msgs);
  if (stage >= STAGE_QUEUES) _queues_uninit();
  if (stage >= STAGE_ALLOCATORS) _msg_alloctor_uninit();
}

int32 _run_cycles() {
  while (g_frame.state.load() == THREAD_STATE_RUNNING) {
    SD_CHECK(handle_all_newmsgs());
    SD_CHECK(handle_timeout_msg());
    SD_CHECK(handle_all_event());
    // Messages the loop posted to itself in this pass carry no wake-up: the next pass runs at once.
    if (g_self_posted) continue;
    if (_nap_after_a_burst()) continue;
    if (_linger_for_socket_completions()) continue;
    if (_linger_for_file_completions()) continue;
    // While the loop is awake, posters, the socket thread and the file threads write no wake-up:
    // what came after its last look is looked for once more before it sleeps.
    if (notice_queue_rearm(&g_new_msgs)) continue;
    if (g_reactor_ready[REACTOR_SOCKET] && socket_completions_rearm()) continue;
    if (g_reactor_ready[REACTOR_FILE] && fs_completions_rearm()) continue;
    if (_watch_due()) continue;
    g_handed_over = 0;
    g_napped = false;
    device_reactor_set_loop_awake(FALSE);
    const bool woken = _wait_and_take(timer_sleep_ms(g_wait_ms.load(std::memory_order_relaxed)));
    device_reactor_set_loop_awake(TRUE);
    ++g_waits;
    if (woken) ++g_wakes;
  }
  return SUCCESS;
}

void *asyn_frame_handler(void *) {
  t_on_loop_thread = true;
  sd_ignore_signal();
  list_init(&g_expired);
  list_init(&g_immediate);
  list_init(&g_cancelled_ids);
  int32 stage = STAGE_NONE;
  int32 ret = _setup(&stage);
  if (ret == SUCCESS && g_frame.init != nullptr) ret = g_frame.init(g_frame.init_arg);
  if (ret == SUCCESS) ret = refresh_timer();
  if (ret != SUCCESS) {
    _teardown(stage);
    g_frame.init_result.store(ret);
    set_critical_error(ret);
    finished_thread(&g_frame.state);
    return nullptr;
  }
  running_thread(&g_frame.state);

  ret = _run_cycles();
  if (ret != SUCCESS) {
    g_frame.init_result.store(ret);
    set_critical_error(ret);
  } else {
    g_frame.state.store(THREAD_STATE_STOPPING);
    if (g_frame.uninit != nullptr) g_frame.uninit(g_frame.uninit_arg);
  }
  _teardown(stage);
  finished_thread(&g_frame.state);
  return nullptr;
}

}  // namespace

void _asyn_frame_set_last_msgid(uint32 last) { g_msgid_generator = last; }

uint32 asyn_frame_timeouts_in_flight(void) { return g_timeouts_out; }

void asyn_frame_set_wait_ms(int32 ms) { g_wait_ms.store(ms > 0 ? ms : 0, std::memory_order_relaxed); }

void asyn_frame_wait_counts(uint64 *waits, uint64 *wakes) {
  if (waits != nullptr) *waits = g_waits;
  if (wakes != nullptr) *wakes = g_wakes;
}

int32 asyn_frame_watch_readable(int32 fd, void (*ready)(void *arg), void *arg) {
  if (fd < 0 || ready == nullptr) return INVALID_ARGUMENT;
  if (!t_on_loop_thread || g_container == nullptr || _watch_of(fd) != nullptr) return -1;
  Watch *slot = nullptr;
  for (Watch &w : g_watches) {
    if (w.fd < 0 && slot == nullptr) slot = &w;
  }
  if (slot == nullptr) return -1;
  SD_CHECK(add_a_channel(g_container, fd, CHANNEL_READ, reinterpret_cast<void *>(static_cast<intptr_t>(fd))));
  *slot = {fd, ready, arg, false, false};
  return SUCCESS;
}

int32 asyn_frame_pause_watch(int32 fd, BOOL paused) {
  Watch *w = t_on_loop_thread && fd >= 0 ? _watch_of(fd) : nullptr;
  if (w == nullptr) return INVALID_ARGUMENT;
  if ((paused != FALSE) == w->paused) return SUCCESS;
  w->due = false;
  if (paused) {
    SD_CHECK(del_a_channel(g_container, -1, fd));
  } else {
    SD_CHECK(add_a_channel(g_container, fd, CHANNEL_READ, reinterpret_cast<void *>(static_cast<intptr_t>(fd))));
  }
  w->paused = paused != FALSE;
  return SUCCESS;
}

int32 asyn_frame_unwatch(int32 fd) {
  Watch *w = t_on_loop_thread && fd >= 0 ? _watch_of(fd) : nullptr;
  if (w == nullptr) return INVALID_ARGUMENT;
  if (!w->paused) del_a_channel(g_container, -1, fd);
  *w = {-1, nullptr, nullptr, false, false};
  return SUCCESS;
}

int32 asyn_frame_set_reactor(int32 kind, const REACTOR_ENTRY *entry) {
  if (kind < 0 || kind >= REACTOR_KINDS) return INVALID_ARGUMENT;
  int32 s = g_frame.state.load();
  if (s != THREAD_STATE_FINISHED) return ASYN_FRAME_RUNNING;
  g_reactors[kind] = entry != nullptr ? *entry : REACTOR_ENTRY{};
  return SUCCESS;
}

int32 start_asyn_frame(asyn_frame_fn init, void *init_arg, asyn_frame_fn uninit, void *uninit_arg) {
  int32 s = g_frame.state.load();
  if (s != THREAD_STATE_STARTING && s != THREAD_STATE_FINISHED) return ASYN_FRAME_RUNNING;
  if (g_frame.thread_made) {
    sd_finish_task(g_frame.thread);
    g_frame.thread_made = false;
  }
  g_frame.init = init;
  g_frame.init_arg = init_arg;
  g_frame.uninit = uninit;
  g_frame.uninit_arg = uninit_arg;
  g_frame.init_result.store(SUCCESS);
  g_frame.state.store(THREAD_STATE_STARTING);
  int32 ret = sd_create_task(asyn_frame_handler, ASYN_FRAME_STACK, nullptr, &g_frame.thread);
  if (ret != SUCCESS) {
    g_frame.state.store(THREAD_STATE_FINISHED);
    return sd_pass_err(ret);
  }
  g_frame.thread_made = true;
  wait_thread_started(&g_frame.state);
  ret = g_frame.init_result.load();
  if (ret != SUCCESS) {
    sd_finish_task(g_frame.thread);
    g_frame.thread_made = false;
  }
  return ret;
}

int32 stop_asyn_frame(void) {
  int32 expected = THREAD_STATE_RUNNING;
  g_frame.state.compare_exchange_strong(expected, THREAD_STATE_STOP_REQUESTED);
  // A loop with no time-out near sleeps long: the request wakes it, through the posters' gate so
  // that the wake-up is never written once the loop has closed it.
  if ((g_ring.gate.fetch_add(1) & RING_CLOSED) == 0) notice_queue_signal(&g_new_msgs);
  g_ring.gate.fetch_sub(1);
  wait_thread(&g_frame.state, 0);
  if (g_frame.thread_made) {
    sd_finish_task(g_frame.thread);
    g_frame.thread_made = false;
  }
  return SUCCESS;
}

int32 is_asyn_frame_running(void) { return g_frame.state.load() == THREAD_STATE_RUNNING ? 1 : 0; }

int32 is_asyn_frame_done_handling(void) {
  int32 s = g_frame.state.load();
  return s == THREAD_STATE_STOPPING || s == THREAD_STATE_FINISHED ? 1 : 0;
}

int32 alloc_and_copy_para(void **out_para, const MSG_INFO *info) {
  *out_para = nullptr;
  uint32 index = _op_index(info);
  if (index == 0) {
    *out_para = info->_operation_parameter;
    return SUCCESS;
  }
  if (index > OP_INDEX_MAX) return BAD_MSG;
  ParaSlab &p = g_para_slabs[index - 1];
  if (p.size == 0) return SUCCESS;
  void *copy = nullptr;
  SD_CHECK(mpool_get_slip(p.slab, &copy));
  if (info->_operation_type == OP_ACCEPT || info->_operation_parameter == nullptr) {
    sd_memset(copy, 0, p.size);
  } else {
    sd_memcpy(copy, info->_operation_parameter, p.size);
  }
  char **text = nullptr;
  uint32 text_len = 0;
  if (index == (OP_DNS_PARSER & OP_INDEX_MASK) && info->_operation_parameter != nullptr) {
    text = &static_cast<OP_PARA_DNS *>(copy)->_host_name;
    text_len = static_cast<OP_PARA_DNS *>(copy)->_host_name_buffer_len;
  } else if (index == (OP_OPEN & OP_INDEX_MASK) && info->_operation_parameter != nullptr) {
    text = &static_cast<OP_PARA_FSOPEN *>(copy)->_filepath;
    text_len = static_cast<OP_PARA_FSOPEN *>(copy)->_filepath_buffer_len;
  }
  if (text != nullptr) {
    const char *source = *text;
    void *dup = nullptr;
    int32 ret = sd_malloc(text_len + 1, &dup);
    if (ret != SUCCESS) {
      mpool_free_slip(p.slab, copy);
      return sd_pass_err(ret);
    }
    if (source != nullptr) sd_memcpy(dup, source, text_len);
    static_cast<char *>(dup)[text_len] = '\0';
    *text = static_cast<char *>(dup);
  }
  *out_para = copy;
  return SUCCESS;
}

int32 dealloc_parameter(void *para, const MSG_INFO *info) {
  uint32 index = _op_index(info);
  if (para == nullptr || index == 0 || index > OP_INDEX_MAX) return SUCCESS;
  ParaSlab &p = g_para_slabs[index - 1];
  if (p.slab == nullptr) return SUCCESS;
  if (index == (OP_DNS_PARSER & OP_INDEX_MASK)) sd_free(static_cast<OP_PARA_DNS *>(para)->_host_name);
  if (index == (OP_OPEN & OP_INDEX_MASK)) sd_free(static_cast<OP_PARA_FSOPEN *>(para)->_filepath);
  return mpool_free_slip(p.slab, para);
}

namespace {

// The loop needs no wake-up for what it posts itself: it looks at its new messages before it
// waits (see _run_cycles).
int32 _push_new_msg(void *msg) {
  if (!t_on_loop_thread) return push_notice_node(&g_new_msgs, msg);
  g_self_posted = true;
  return queue_push(&g_new_msgs._queue, msg);
}

}  // namespace

int32 post_message(const MSG_INFO *info, MSG_CALLBACK callback, int16 count, int32 timeout_ms, uint32 *out_id) {
  if (callback == nullptr) return BAD_MSG_PARAM;
  if (info->_device_type != 0 && info->_operation_type != 0 &&
      (info->_device_type & info->_operation_type) == 0) {
    return BAD_MSG;
  }
  if (_op_index(info) > OP_INDEX_MAX) return BAD_MSG;
  MSG *msg = nullptr;
  SD_CHECK(_msg_new(&msg));
  msg->_handler = callback;
  msg->_notice_count_left = count;
  msg->_timeout = timeout_ms;
  msg->_msg_info = *info;
  msg->_msg_info._pending_op_count = 0;
  int32 ret = alloc_and_copy_para(&msg->_msg_info._operation_parameter, info);
  if (ret == SUCCESS) {
    if (++g_msgid_generator == 0) g_msgid_generator = 1;
    msg->_msg_id = g_msgid_generator;
    ret = _push_new_msg(msg);
    if (ret != SUCCESS) dealloc_parameter(msg->_msg_info._operation_parameter, &msg->_msg_info);
  }
  if (ret != SUCCESS) {
    _msg_free(msg);
    return sd_pass_err(ret);
  }
  if (out_id != nullptr) *out_id = msg->_msg_id;
  return SUCCESS;
}

int32 start_timer(MSG_CALLBACK callback, int16 count, int32 timeout_ms, uint32 value, void *user_data, uint32 *out_id) {
  MSG_INFO info = {};
  info._device_id = value;
  info._tag = 2;
  info._user_data = user_data;
  return post_message(&info, callback, count, timeout_ms, out_id);
}

namespace {

int32 _post_cancel(MSG_CALLBACK kind, uint32 msgid, uint32 device_id, uint16 device_type) {
  MSG *request = nullptr;
  SD_CHECK(_msg_new(&request));
  request->_handler = kind;
  request->_msg_id = msgid;
  request->_msg_info._device_id = device_id;
  request->_msg_info._device_type = device_type;
  int32 ret = _push_new_msg(request);
  if (ret != SUCCESS) _msg_free(request);
  return sd_pass_err(ret);
}

}  // namespace

int32 cancel_message_by_msgid(uint32 msgid) { return _post_cancel(MSG_CANCEL_BY_ID, msgid, 0, 0); }
int32 cancel_timer(uint32 msgid) { return cancel_message_by_msgid(msgid); }

int32 cancel_message_by_device_id(uint32 device_id, uint16 device_type) {
  return _post_cancel(MSG_CANCEL_BY_DEVICE, 0, device_id, device_type);
}

int32 peek_operation_count_by_device_id(uint32 device_id, uint16 device_type, uint32 *out_count) {
  *out_count = 0;
  if (device_type != DEVICE_SOCKET_TCP && device_type != DEVICE_SOCKET_UDP) return BAD_MSG_PARAM2;
  SD_CHECK(handle_all_newmsgs());
  const REACTOR_ENTRY &entry = g_reactors[REACTOR_SOCKET];
  if (!g_reactor_ready[REACTOR_SOCKET] || entry._peek_count == nullptr) return SUCCESS;
  return entry._peek_count(device_id, out_count);
}

namespace {

bool _slot_free(const ThreadSlot &slot, uint32 place) { return slot.seq.load() == place; }

// A loop that is draining frees room within its pass, so while it is awake the poster spins
// briefly before it sleeps. False when the ring was torn down meanwhile.
bool _wait_for_room(const ThreadSlot &slot, uint32 place) {
  _spin_until([] { return device_reactor_loop_awake(nullptr) == TRUE; },
              [&] { return _slot_free(slot, place) || _ring_closed(); });
  if (!_slot_free(slot, place)) {
    sd_task_lock(&g_ring.lock);
    g_ring.sleepers.fetch_add(1);
    while (!_slot_free(slot, place) && !_ring_closed()) sd_task_cond_wait(&g_ring.room, &g_ring.lock);
    g_ring.sleepers.fetch_sub(1);
    sd_task_unlock(&g_ring.lock);
  }
  return !_ring_closed();
}

// The loop thread cannot wait for itself: it takes a place only when that place has room now.
bool _take_place(uint32 *place) {
  if (!t_on_loop_thread) {
    *place = g_ring.reserved.fetch_add(1);
    return true;
  }
  uint32 next = g_ring.reserved.load();
  do {
    if (next - g_ring.head >= THREAD_MSG_SLOTS) return false;
  } while (!g_ring.reserved.compare_exchange_weak(next, next + 1));
  *place = next;
  return true;
}

int32 _post_in_ring(thread_msg_fn fn, void *arg) {
  uint32 place = 0;
  if (!_take_place(&place)) return QUEUE_FULL;
  ThreadSlot &slot = g_ring.slots[place % THREAD_MSG_SLOTS];
  if (!_slot_free(slot, place) && !_wait_for_room(slot, place)) return -1;
  slot.fn = fn;
  slot.arg = arg;
  // seq_cst with the pending check: a loop re-arming after it sees no wake-up pending looks again.
  slot.seq.store(place + 1);
  return notice_queue_pending(&g_new_msgs) ? SUCCESS : notice_queue_signal(&g_new_msgs);
}

}  // namespace

int32 post_message_from_other_thread(thread_msg_fn fn, void *arg) {
  if (fn == nullptr) return BAD_MSG_PARAM;
  int32 ret = -1;
  if ((g_ring.gate.fetch_add(1) & RING_CLOSED) == 0) ret = _post_in_ring(fn, arg);
  g_ring.gate.fetch_sub(1);
  return ret;
}
