// The socket reactor. The loop thread owns the socket set, the nodes' reference counts and message
// lists, runs a stream write itself when no write is with the socket thread and the socket can
// take it at once, and waits for a stream's reads itself on a poller of its own while no read of
// that socket is with the socket thread; the socket thread alone owns the chains and its selector.
// They meet only in the device reactor's two queues and the count of hand-offs the socket thread
// has answered. Selectors are reached through their calls only.
#include "platform/loop/socket_reactor.h"

#include <stdio.h>

#include <new>

#include "platform/loop/asyn_frame.h"
#include "platform/loop/device_reactor.h"
#include "platform/mem/mempool.h"
#include "platform/select/notice.h"
#include "platform/loop/op_handlers.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_set.h"
#include "platform/loop/sd_thread.h"
#include "platform/loop/timer_wheel.h"
#include "platform/console.h"

namespace {

DEVICE_REACTOR g_reactor;
SLAB *g_node_slab = nullptr;
SET g_sockets;
SELECTOR *g_selector = nullptr;
THREAD_STATE g_thread_state{THREAD_STATE_FINISHED};
THREAD_ID g_thread;
std::atomic<int32> g_error{0};
std::atomic<const SELECTOR_BACKEND *> g_backend{nullptr};
// The wake-up channel's data: it is told apart from socket nodes by address.
char g_wakeup_marker;
// Registrations waiting for a free channel, in arrival order (socket thread).
LIST g_parked;
// Socket thread: operations completed since it last lingered.
bool g_completed = false;
// Hand-offs pushed onto the register queue (loop thread) and those the socket thread has taken
// and either completed or queued to wait: once the two meet, no quick completion is coming.
uint32 g_handed = 0;
uint32 g_handed_at_linger = 0;
std::atomic<uint32> g_answered{0};
std::atomic<bool> g_awake{true};
// Loop thread: the completions in the order the loop takes them, those of the stream writes it ran
// itself and the socket thread's, moved over as they are popped. One order for both keeps each
// socket's writes in the order they were made, and neither kind waits behind the other.
struct DoneRing {
  MSG **items;
  uint32 capacity;
  uint32 head;
  uint32 count;
} g_done = {};

// Loop thread: the poller of the stream reads the loop waits for itself, and whether the loop
// watches it yet (it does from the first such read on).
SELECTOR *g_loop_selector = nullptr;
bool g_loop_selector_watched = false;
uint32 g_loop_read_count = 0;
std::atomic<bool> g_loop_reads_allowed{true};

enum : int32 { SOCKET_POLL_EVERY = 8 };

uint8 _state(const MSG *msg) { return msg->_op_state.load() & MSG_STATE_MASK; }

bool _is_read_op(uint16 op) { return op == OP_ACCEPT || op == OP_RECV || op == OP_RECVFROM; }
bool _is_write_op(uint16 op) {
  return op == OP_PROXY_CONNECT || op == OP_SEND || op == OP_SENDTO || op == OP_CONNECT;
}

// ---- the loop side ----------------------------------------------------------------------------

int32 _node_compare(void *a, void *b) {
  SOCKET x = static_cast<SOCKET_NODE *>(a)->_socket, y = static_cast<SOCKET_NODE *>(b)->_socket;
  return x < y ? -1 : (x > y ? 1 : 0);
}

SOCKET_NODE *_find_node(SOCKET socket) {
  SOCKET_NODE probe = {};
  probe._socket = socket;
  void *found = nullptr;
  if (set_find_node(&g_sockets, &probe, &found) != SUCCESS) return nullptr;
  return static_cast<SOCKET_NODE *>(found);
}

void _free_node_if_idle(SOCKET_NODE *node) {
  if (node->_reference_count != 0 || list_size(&node->_msgs) != 0) return;
  set_erase_node(&g_sockets, node);
  list_clear(&node->_msgs);
  list_clear(&node->_loop_reads);
  mpool_free_slip(g_node_slab, node);
}

// No write of the socket is with the socket thread, nor a completion of one untaken.
bool _writes_free(SOCKET_NODE *node) {
  for (LIST_NODE *it = LIST_BEGIN(node->_msgs); it != LIST_END(node->_msgs); it = LIST_NEXT(it)) {
    if (_is_write_op(static_cast<MSG *>(LIST_VALUE(it))->_msg_info._operation_type)) return false;
  }
  return true;
}

// Grows the ring when it is full; false when it cannot.
bool _done_room() {
  if (g_done.count < g_done.capacity) return true;
  const uint32 capacity = g_done.capacity == 0 ? 64 : g_done.capacity * 2;
  void *memory = nullptr;
  if (sd_malloc(capacity * static_cast<uint32>(sizeof(MSG *)), &memory) != SUCCESS) return false;
  MSG **items = static_cast<MSG **>(memory);
  for (uint32 i = 0; i < g_done.count; ++i) items[i] = g_done.items[(g_done.head + i) % g_done.capacity];
  if (g_done.items != nullptr) sd_free(g_done.items);
  g_done = {items, capacity, 0, g_done.count};
  return true;
}

// The ring holds a hand-off of its own until the message is taken from it.
void _done_push(MSG *msg) {
  ++msg->_handoffs;
  g_done.items[(g_done.head + g_done.count) % g_done.capacity] = msg;
  ++g_done.count;
}

MSG *_done_pop() {
  if (g_done.count == 0) return nullptr;
  MSG *msg = g_done.items[g_done.head];
  g_done.head = (g_done.head + 1) % g_done.capacity;
  --g_done.count;
  --msg->_handoffs;
  return msg;
}

void _done_free() {
  if (g_done.items != nullptr) sd_free(g_done.items);
  g_done = {};
}

// A trip to the socket thread and back costs two wake-ups, and on a busy machine each waits for a
// processor: a write the socket can take now is run here, and a read is tried here once before the
// loop waits for it (below).
bool _done_in_call(MSG *msg) {
  if (!_done_room()) return false;
  int32 io_flag = 1;
  const int32 result = handle_msg(msg, &io_flag);
  if (io_flag == 0) return false;
  msg_set_state(msg, MSG_STATE_REGISTERED);
  msg->_op_errcode = static_cast<int16>(result);
  _done_push(msg);
  return true;
}

void _list_remove(LIST *list, void *data) {
  for (LIST_NODE *it = LIST_BEGIN(*list); it != LIST_END(*list); it = LIST_NEXT(it)) {
    if (LIST_VALUE(it) == data) {
      list_erase(list, it);
      return;
    }
  }
}

// ---- stream reads the loop waits for itself ---------------------------------------------------

// A read handed to the socket thread and the loop's own would race for the socket's bytes: the
// loop takes a read only while none of that socket is with the thread (one it completed itself and
// has not given back yet counts as with the thread, which only sends the next read there too).
bool _is_loop_read(SOCKET_NODE *node, MSG *msg) {
  for (LIST_NODE *it = LIST_BEGIN(node->_loop_reads); it != LIST_END(node->_loop_reads); it = LIST_NEXT(it)) {
    if (LIST_VALUE(it) == msg) return true;
  }
  return false;
}

bool _loop_may_read(SOCKET_NODE *node, const MSG *msg) {
  if (!g_loop_reads_allowed.load(std::memory_order_relaxed) || g_error.load() != SUCCESS) return false;
  for (LIST_NODE *it = LIST_BEGIN(node->_msgs); it != LIST_END(node->_msgs); it = LIST_NEXT(it)) {
    MSG *other = static_cast<MSG *>(LIST_VALUE(it));
    if (other == msg || !_is_read_op(other->_msg_info._operation_type)) continue;
    if (!_is_loop_read(node, other)) return false;
  }
  return true;
}

void _serve_loop_reads(void *);

// Starts waiting for msg's bytes on the loop's poller; false leaves it to the socket thread.
bool _loop_read(SOCKET_NODE *node, MSG *msg) {
  if (g_loop_selector == nullptr || !_loop_may_read(node, msg)) return false;
  if (!g_loop_selector_watched) {
    if (asyn_frame_watch_readable(g_loop_selector->_poll_fd, _serve_loop_reads, nullptr) != SUCCESS) return false;
    g_loop_selector_watched = true;
  }
  if (list_size(&node->_loop_reads) == 0) {
    // Tried once first, as the socket thread does: what is there already, an end of stream and a
    // descriptor that is no socket come back without a wait.
    if (_done_in_call(msg)) return true;
    if (is_channel_full(g_loop_selector)) return false;
    if (add_a_channel(g_loop_selector, static_cast<int32>(node->_socket), CHANNEL_READ, node) != SUCCESS) return false;
  }
  if (list_push(&node->_loop_reads, msg) != SUCCESS) {
    if (list_size(&node->_loop_reads) == 0) del_a_channel(g_loop_selector, -1, static_cast<int32>(node->_socket));
    return false;
  }
  ++g_loop_read_count;
  msg_set_state(msg, MSG_STATE_REGISTERED);
  return true;
}

// Takes msg off the node's reads, and the socket off the poller with the last of them.
void _drop_loop_read(SOCKET_NODE *node, MSG *msg, int32 index) {
  _list_remove(&node->_loop_reads, msg);
  --g_loop_read_count;
  if (list_size(&node->_loop_reads) == 0) del_a_channel(g_loop_selector, index, static_cast<int32>(node->_socket));
}

// Once the socket thread has ended on an error, the reads the loop waits for end with it too, as
// everything the thread held did: the system is going down.
void _fail_loop_reads(int32 error) {
  for (SET_NODE *it = SET_BEGIN(g_sockets); it != SET_END(g_sockets) && g_loop_read_count > 0;
       it = successor(&g_sockets, it)) {
    SOCKET_NODE *node = static_cast<SOCKET_NODE *>(SET_DATA(it));
    while (list_size(&node->_loop_reads) > 0 && _done_room()) {
      MSG *msg = static_cast<MSG *>(LIST_VALUE(LIST_BEGIN(node->_loop_reads)));
      _drop_loop_read(node, msg, -1);
      msg->_op_errcode = static_cast<int16>(error);
      _done_push(msg);
    }
  }
}

// The loop found its poller readable: each ready socket's reads run in order while it has bytes
// (an end of stream or an error ends the head and shows again at once for the next).
void _serve_loop_reads(void *) {
  if (g_loop_selector == nullptr) return;
  const int32 count = selector_wait(g_loop_selector, 0);
  int32 index = -1;
  for (int32 i = 0; i < count; ++i) {
    if (get_next_channel(g_loop_selector, &index) != SUCCESS) break;
    SOCKET_NODE *node = static_cast<SOCKET_NODE *>(get_channel_data(g_loop_selector, index));
    while (list_size(&node->_loop_reads) > 0 && _done_room()) {
      MSG *msg = static_cast<MSG *>(LIST_VALUE(LIST_BEGIN(node->_loop_reads)));
      int32 io_flag = 0;
      const int32 result = handle_msg(msg, &io_flag);
      if (io_flag == 0) break;
      _drop_loop_read(node, msg, index);
      msg->_op_errcode = static_cast<int16>(result);
      _done_push(msg);
      if (result != SUCCESS) break;
    }
  }
}

// ---- the socket thread ------------------------------------------------------------------------

void *&_head(SOCKET_NODE *node, bool read) { return read ? node->_read_head : node->_write_head; }
void *&_tail(SOCKET_NODE *node, bool read) { return read ? node->_read_tail : node->_write_tail; }
bool _chain_empty(SOCKET_NODE *node, bool read) { return _head(node, read) == node; }
bool _has_channel(SOCKET_NODE *node) { return !_chain_empty(node, true) || !_chain_empty(node, false); }

// A message may be completed twice in a row; the loop can already be reading it after the first
// push, so the second leaves the fields alone when they hold the same values.
int32 _complete(SOCKET_NODE *node, MSG *msg, int32 result) {
  if (msg->_pending_op_next != node) msg->_pending_op_next = node;
  g_completed = true;
  return notice_complete_event(&g_reactor, result, msg);
}

// Deletes, modifies or adds the node's channel to match its chains.
int32 handle_socket_node(SOCKET_NODE *node, int32 index, bool modify) {
  int32 fd = static_cast<int32>(node->_socket);
  int32 ret;
  if (!_has_channel(node)) {
    ret = del_a_channel(g_selector, index, fd);
  } else {
    int32 interest = (_chain_empty(node, true) ? 0 : CHANNEL_READ) | (_chain_empty(node, false) ? 0 : CHANNEL_WRITE);
    ret = modify ? modify_a_channel(g_selector, index, fd, interest, node)
                 : add_a_channel(g_selector, fd, interest, node);
  }
  return ret == SELECTOR_NO_SUCH_CHANNEL ? SUCCESS : ret;
}

MSG *_pop_head(SOCKET_NODE *node, bool read) {
  MSG *msg = static_cast<MSG *>(_head(node, read));
  _head(node, read) = msg->_pending_op_next;
  if (_head(node, read) == node) _tail(node, read) = node;
  return msg;
}

void _append(SOCKET_NODE *node, bool read, MSG *msg) {
  msg->_pending_op_next = node;
  if (_chain_empty(node, read)) {
    _head(node, read) = msg;
  } else {
    static_cast<MSG *>(_tail(node, read))->_pending_op_next = msg;
  }
  _tail(node, read) = msg;
}

// Unlinks msg from the chain; false when it is not on it.
bool _unlink(SOCKET_NODE *node, bool read, MSG *msg) {
  void *prev = node;
  for (void *it = _head(node, read); it != node; prev = it, it = static_cast<MSG *>(it)->_pending_op_next) {
    if (it != msg) continue;
    if (prev == node) _head(node, read) = msg->_pending_op_next;
    else static_cast<MSG *>(prev)->_pending_op_next = msg->_pending_op_next;
    if (_tail(node, read) == msg) _tail(node, read) = prev;
    return true;
  }
  return false;
}

int32 _ready_error(SOCKET_NODE *node, int32 index) {
  if (!_has_channel(node)) return SOCKET_REACTOR_ERR_1;
  int32 code = SUCCESS;
  MSG *read_head = nullptr, *write_head = nullptr;
  if (!_chain_empty(node, true)) {
    read_head = _pop_head(node, true);
    code = get_socket_error(node->_socket);
    if (code == SUCCESS) {
      int32 io_flag = 0;
      code = handle_msg(read_head, &io_flag);
      if (io_flag == 0) code = SOCKET_CLOSED_BY_PEER;
    }
  }
  if (!_chain_empty(node, false)) {
    write_head = _pop_head(node, false);
    if (code == SUCCESS) {
      code = get_socket_error(node->_socket);
      if (code == SUCCESS) code = SOCKET_CLOSED_BY_PEER;
    }
  }
  SD_CHECK(handle_socket_node(node, index, true));
  if (read_head != nullptr) SD_CHECK(_complete(node, read_head, code));
  if (write_head != nullptr) SD_CHECK(_complete(node, write_head, code));
  return SUCCESS;
}

// Runs the chain's head after readiness; completes it when it finished or was given up meanwhile.
// Reads queued behind it go on while the socket has data (a burst of datagrams in one pass); a
// read still queued keeps the node alive past the completion before it.
int32 _ready_chain(SOCKET_NODE *node, int32 index, bool read) {
  if (_chain_empty(node, read)) return SOCKET_REACTOR_ERR_1;
  for (;;) {
    MSG *msg = static_cast<MSG *>(_head(node, read));
    int32 io_flag = 0;
    int32 result = handle_msg(msg, &io_flag);
    uint8 state = _state(msg);
    if (io_flag == 0 && state != MSG_STATE_CANCELLED && state != MSG_STATE_TIMEOUT) return SUCCESS;
    _pop_head(node, read);
    const bool more = read && result == SUCCESS && !_chain_empty(node, read);
    // While reads remain queued the channel's interest stays as it is.
    if (!more) SD_CHECK(handle_socket_node(node, index, true));
    SD_CHECK(_complete(node, msg, result));
    if (!more) return SUCCESS;
  }
}

int32 _serve_ready(int32 count) {
  int32 index = -1;
  for (int32 i = 0; i < count && g_thread_state.load() == THREAD_STATE_RUNNING; ++i) {
    if (get_next_channel(g_selector, &index) != SUCCESS) break;
    void *data = get_channel_data(g_selector, index);
    if (data == &g_wakeup_marker) {
      // The registrations are all taken after this pass, so every stored wake-up goes now.
      drain_notice(g_reactor._register_queue._notice_read);
      continue;
    }
    SOCKET_NODE *node = static_cast<SOCKET_NODE *>(data);
    if (is_channel_error(g_selector, index)) {
      SD_CHECK(_ready_error(node, index));
      continue;
    }
    bool writable = is_channel_writable(g_selector, index);
    // A read completion may let the loop free the node, unless a write is still queued on it.
    bool write_pending = !_chain_empty(node, false);
    if (is_channel_readable(g_selector, index)) SD_CHECK(_ready_chain(node, index, true));
    if (writable && write_pending) SD_CHECK(_ready_chain(node, index, false));
  }
  return SUCCESS;
}

bool _parked_here(MSG *msg) {
  for (LIST_NODE *it = LIST_BEGIN(g_parked); it != LIST_END(g_parked); it = LIST_NEXT(it)) {
    if (LIST_VALUE(it) == msg) {
      list_erase(&g_parked, it);
      return true;
    }
  }
  return false;
}

int32 _unregistration(MSG *msg) {
  SOCKET_NODE *node = static_cast<SOCKET_NODE *>(msg->_reactor_node);
  uint16 op = msg->_msg_info._operation_type;
  if (!_is_read_op(op) && !_is_write_op(op)) return SOCKET_REACTOR_ERR_3;
  if (_parked_here(msg)) {
    // Still waiting for a channel: its registration and this unregistration complete now.
    --node->_parked;
    SD_CHECK(_complete(node, msg, MSG_TIMEOUT));
  } else if (_unlink(node, _is_read_op(op), msg)) {
    if (_chain_empty(node, _is_read_op(op))) SD_CHECK(handle_socket_node(node, -1, true));
    SD_CHECK(_complete(node, msg, MSG_TIMEOUT));
  }
  return _complete(node, msg, MSG_TIMEOUT);
}

int32 _registration(MSG *msg) {
  SOCKET_NODE *node = static_cast<SOCKET_NODE *>(msg->_reactor_node);
  uint16 op = msg->_msg_info._operation_type;
  if (!_is_read_op(op) && !_is_write_op(op)) return SOCKET_REACTOR_ERR_3;
  bool read = _is_read_op(op);
  if (_chain_empty(node, read)) {
    int32 io_flag = 1;
    int32 result = handle_msg(msg, &io_flag);
    if (io_flag == 1) return _complete(node, msg, result);
  }
  uint8 state = _state(msg);
  if (state == MSG_STATE_CANCELLED || state == MSG_STATE_TIMEOUT) return _complete(node, msg, MSG_TIMEOUT);
  bool had_channel = _has_channel(node);
  _append(node, read, msg);
  return handle_socket_node(node, -1, had_channel);
}

// A registration needs a new channel when its socket holds none; while the selector is full such
// registrations wait in order (and so do later ones on the same socket), but nothing else does.
bool _must_park(MSG *msg) {
  SOCKET_NODE *node = static_cast<SOCKET_NODE *>(msg->_reactor_node);
  if (node->_parked > 0) return true;
  return !_has_channel(node) && is_channel_full(g_selector);
}

int32 _serve_parked() {
  while (list_size(&g_parked) > 0 && !is_channel_full(g_selector) && g_thread_state.load() == THREAD_STATE_RUNNING) {
    void *data = nullptr;
    list_pop(&g_parked, &data);
    MSG *msg = static_cast<MSG *>(data);
    --static_cast<SOCKET_NODE *>(msg->_reactor_node)->_parked;
    SD_CHECK(_registration(msg));
  }
  return SUCCESS;
}

// Counts a registration as answered when its serving ends, on every way out.
struct CountAnswered {
  ~CountAnswered() { g_answered.fetch_add(1, std::memory_order_release); }
};

// Takes every registration queued; the wake-up is re-armed only before the thread sleeps.
int32 _serve_registrations() {
  SD_CHECK(_serve_parked());
  while (g_thread_state.load() == THREAD_STATE_RUNNING) {
    void *data = nullptr;
    SD_CHECK(queue_pop(&g_reactor._register_queue._queue, &data));
    MSG *msg = static_cast<MSG *>(data);
    if (msg == nullptr) return SUCCESS;
    CountAnswered answered;
    uint8 state = _state(msg);
    if (state == MSG_STATE_CANCELLED || state == MSG_STATE_TIMEOUT) {
      SD_CHECK(_unregistration(msg));
      SD_CHECK(_serve_parked());
    } else if (state == MSG_STATE_REGISTERED || state == MSG_STATE_TAKEN) {
      if (_must_park(msg)) {
        ++static_cast<SOCKET_NODE *>(msg->_reactor_node)->_parked;
        SD_CHECK(list_push(&g_parked, msg));
      } else {
        SD_CHECK(_registration(msg));
      }
    } else {
      return SOCKET_REACTOR_ERR_2;
    }
  }
  return SUCCESS;
}

// After a fatal error every operation the thread still holds completes with that error, so that
// no callback is lost: those on the chains, those waiting for a channel and those still queued.
void _complete_all_held(int32 error) {
  // Every message is taken off its chain before the first completion: once its last one is
  // back, the loop may free the node.
  LIST held;
  list_init(&held);
  for (int32 i = 0; i < g_selector->_channel_count; ++i) {
    if (g_selector->_channels[i]._fd < 0) continue;
    void *data = g_selector->_channel_data[i];
    if (data == &g_wakeup_marker) continue;
    SOCKET_NODE *node = static_cast<SOCKET_NODE *>(data);
    for (bool read : {true, false}) {
      while (!_chain_empty(node, read)) list_push(&held, _pop_head(node, read));
    }
    del_a_channel(g_selector, i, static_cast<int32>(node->_socket));
  }
  void *data = nullptr;
  while (list_size(&g_parked) > 0 && list_pop(&g_parked, &data) == SUCCESS) {
    MSG *msg = static_cast<MSG *>(data);
    --static_cast<SOCKET_NODE *>(msg->_reactor_node)->_parked;
    list_push(&held, msg);
  }
  MSG *msg = nullptr;
  while (pop_register_event(&g_reactor, &msg) == SUCCESS && msg != nullptr) list_push(&held, msg);
  while (list_size(&held) > 0 && list_pop(&held, &data) == SUCCESS) {
    msg = static_cast<MSG *>(data);
    _complete(static_cast<SOCKET_NODE *>(msg->_reactor_node), msg, error);
  }
}

BOOL _registration_waits(void *) { return queue_size(&g_reactor._register_queue._queue) > 0 ? TRUE : FALSE; }

// After a pass that completed operations the loop mostly answers at once with the next operation;
// while the thread looks for it, the loop's pushes write no wake-up.
bool _linger_for_registrations() {
  if (!g_completed) return false;
  g_completed = false;
  return notice_spin_until(device_reactor_loop_awake, _registration_waits, nullptr);
}

void *socket_handler(void *) {
  sd_ignore_signal();
  running_thread(&g_thread_state);
  int32 ret = SUCCESS;
  // A thread that has not re-armed its wake-up only polls: registrations may be waiting unsignalled.
  int32 timeout = -1;
  // A registration found by lingering is served at once; the sockets are polled between such
  // passes only every few, so a stream of them costs no wait each.
  bool lingered = false;
  int32 unpolled = 0;
  while (ret == SUCCESS && g_thread_state.load() == THREAD_STATE_RUNNING) {
    if (lingered && unpolled < SOCKET_POLL_EVERY) {
      ++unpolled;
    } else {
      unpolled = 0;
      if (timeout != 0) g_awake.store(false, std::memory_order_relaxed);
      int32 count = selector_wait(g_selector, timeout);
      g_awake.store(true, std::memory_order_relaxed);
      if (count < 0) {
        ret = -count > 0 ? -count : -1;
        break;
      }
      ret = _serve_ready(count);
    }
    if (ret == SUCCESS) ret = _serve_registrations();
    timeout = 0;
    lingered = false;
    if (ret != SUCCESS) continue;
    if (_linger_for_registrations()) {
      lingered = true;
      continue;
    }
    // What came after the last look is looked for once more before the thread sleeps.
    if (notice_queue_rearm(&g_reactor._register_queue) && _registration_waits(nullptr)) continue;
    timeout = -1;
  }
  if (ret != SUCCESS) {
    ret = sd_pass_err(ret);
    // Under the lock, so a registration either sees the error or is in the queue drained below.
    sd_task_lock(&g_reactor._lock);
    g_error.store(ret);
    sd_task_unlock(&g_reactor._lock);
    set_critical_error(ret);
    _complete_all_held(ret);
  } else {
    g_thread_state.store(THREAD_STATE_STOPPING);
  }
  finished_thread(&g_thread_state);
  return nullptr;
}

int32 _make_selector() {
  const SELECTOR_BACKEND *backend = g_backend.load();
  if (backend != nullptr) selector_set_backend(backend);
  int32 ret = create_selector(SOCKET_REACTOR_CHANNELS, &g_selector);
  if (backend != nullptr) selector_set_backend(nullptr);
  return ret;
}

}  // namespace

int32 init_socket_reactor(int32 *out_completion_notice) {
  g_error.store(SUCCESS);
  g_completed = false;
  g_handed = g_handed_at_linger = 0;
  g_answered.store(0);
  SD_CHECK(device_reactor_init_drained(&g_reactor));
  int32 ret = mpool_create_slab(sizeof(SOCKET_NODE), SOCKET_NODE_RESERVE, 0, &g_node_slab);
  if (ret == SUCCESS) {
    set_init(&g_sockets, _node_compare);
    list_init(&g_parked);
    _done_free();
    ret = _make_selector();
    if (ret == SUCCESS) {
      // Without a poller of its own the loop leaves every read to the socket thread.
      g_loop_selector_watched = false;
      g_loop_read_count = 0;
      if (create_selector(SOCKET_REACTOR_CHANNELS, &g_loop_selector) != SUCCESS) g_loop_selector = nullptr;
      ret = add_a_channel(g_selector, g_reactor._register_queue._notice_read, CHANNEL_READ, &g_wakeup_marker);
      if (ret == SUCCESS) {
        g_thread_state.store(THREAD_STATE_STARTING);
        ret = sd_create_task(socket_handler, SD_DEFAULT_TASK_STACK, nullptr, &g_thread);
        if (ret == SUCCESS) {
          wait_thread_started(&g_thread_state);
          *out_completion_notice = g_reactor._complete_queue._notice_read;
          return SUCCESS;
        }
        g_thread_state.store(THREAD_STATE_FINISHED);
      }
      if (g_loop_selector != nullptr) destory_selector(g_loop_selector);
      g_loop_selector = nullptr;
      destory_selector(g_selector);
      g_selector = nullptr;
    }
    mpool_destory_slab(g_node_slab);
    g_node_slab = nullptr;
  }
  device_reactor_uninit(&g_reactor);
  return sd_pass_err(ret);
}

int32 init_socket_reactor_entry(int32 *notices, int32 *notice_count) {
  SD_CHECK(init_socket_reactor(&notices[0]));
  *notice_count = 1;
  return SUCCESS;
}

int32 uninit_socket_reactor(void) {
  int32 expected = THREAD_STATE_RUNNING;
  g_thread_state.compare_exchange_strong(expected, THREAD_STATE_STOP_REQUESTED);
  // Completions are dropped while the thread winds down, so it never waits for room.
  while (g_thread_state.load() != THREAD_STATE_FINISHED) {
    MSG *msg = nullptr;
    do {
      pop_complete_event(&g_reactor, &msg);
    } while (msg != nullptr);
    notice_impl(g_reactor._register_queue._notice_write);
    sd_sleep(1);
  }
  sd_finish_task(g_thread);
  for (SET_NODE *it = SET_BEGIN(g_sockets); it != SET_END(g_sockets); it = successor(&g_sockets, it)) {
    SOCKET_NODE *node = static_cast<SOCKET_NODE *>(SET_DATA(it));
    del_a_channel(g_selector, -1, static_cast<int32>(node->_socket));
    sd_close_socket(node->_socket);
    list_clear(&node->_msgs);
    list_clear(&node->_loop_reads);
    mpool_free_slip(g_node_slab, node);
  }
  set_clear(&g_sockets);
  list_clear(&g_parked);
  _done_free();
  destory_selector(g_selector);
  g_selector = nullptr;
  // The loop's container, and with it the watch, is gone by now.
  if (g_loop_selector != nullptr) destory_selector(g_loop_selector);
  g_loop_selector = nullptr;
  g_loop_selector_watched = false;
  g_loop_read_count = 0;
  mpool_destory_slab(g_node_slab);
  g_node_slab = nullptr;
  device_reactor_uninit(&g_reactor);
  return SUCCESS;
}

namespace {

// Once the socket thread has ended on an error, an operation handed to it completes at once with
// that error, through the list the loop pops first.
int32 _complete_with_error(MSG *msg, int32 error) {
  msg->_op_errcode = static_cast<int16>(error);
  return list_push(&g_reactor._cancelled, msg);
}

int32 _hand_over(MSG *msg) {
  sd_task_lock(&g_reactor._lock);
  int32 error = g_error.load();
  int32 ret;
  if (error == SUCCESS) {
    ret = register_event(&g_reactor, msg, nullptr);
    if (ret == SUCCESS) ++g_handed;
  } else if ((ret = _complete_with_error(msg, error)) == SUCCESS) {
    msg->_op_state.store(static_cast<uint8>((msg->_op_state.load() & MSG_STATE_EXPIRED_CANCEL) | MSG_STATE_REGISTERED));
    msg->_handoffs = 1;
  }
  sd_task_unlock(&g_reactor._lock);
  return ret;
}

int32 _hand_back(MSG *msg, uint8 new_state) {
  sd_task_lock(&g_reactor._lock);
  int32 error = g_error.load();
  int32 ret;
  if (error == SUCCESS) {
    ret = unregister_event(&g_reactor, msg, new_state);
    if (ret == SUCCESS) ++g_handed;
  } else if ((ret = _complete_with_error(msg, error)) == SUCCESS) {
    msg->_op_state.store(static_cast<uint8>((msg->_op_state.load() & MSG_STATE_EXPIRED_CANCEL) | new_state));
    ++msg->_handoffs;
  }
  sd_task_unlock(&g_reactor._lock);
  return ret;
}

}  // namespace

int32 register_socket_event(MSG *msg) {
  if (_state(msg) != MSG_STATE_NONE || msg->_handoffs != 0) return REACTOR_BAD_REGISTER_STATE;
  SOCKET socket = msg->_msg_info._device_id;
  SOCKET_NODE *node = _find_node(socket);
  if (node == nullptr) {
    void *slip = nullptr;
    SD_CHECK(mpool_get_slip(g_node_slab, &slip));
    node = static_cast<SOCKET_NODE *>(slip);
    *node = {};
    node->_socket = socket;
    node->_read_head = node->_read_tail = node->_write_head = node->_write_tail = node;
    list_init(&node->_msgs);
    list_init(&node->_loop_reads);
    int32 ret = set_insert_node(&g_sockets, node);
    if (ret != SUCCESS) {
      mpool_free_slip(g_node_slab, node);
      return sd_pass_err(ret);
    }
  }
  ++node->_reference_count;
  msg->_reactor_node = node;
  msg->_pending_op_next = node;
  const uint16 op = msg->_msg_info._operation_type;
  const bool in_call = op == OP_SEND && g_error.load() == SUCCESS && _writes_free(node);
  const bool loop_read = op == OP_RECV && msg->_msg_info._device_type == DEVICE_SOCKET_TCP;
  int32 ret = list_push(&node->_msgs, msg);
  if (ret == SUCCESS && in_call && _done_in_call(msg)) return SUCCESS;
  if (ret == SUCCESS && loop_read && _loop_read(node, msg)) return SUCCESS;
  if (ret == SUCCESS) ret = _hand_over(msg);
  if (ret != SUCCESS) {
    --node->_reference_count;
    _list_remove(&node->_msgs, msg);
    _free_node_if_idle(node);
    return sd_pass_err(ret);
  }
  return SUCCESS;
}

int32 unregister_socket(MSG *msg, uint8 new_state) {
  uint8 state = _state(msg);
  if (state != MSG_STATE_REGISTERED && state != MSG_STATE_TAKEN) return REACTOR_BAD_REGISTER_STATE;
  SOCKET_NODE *node = static_cast<SOCKET_NODE *>(msg->_reactor_node);
  if (node == nullptr) return REACTOR_BAD_UNREGISTER_STATE;
  if (_is_loop_read(node, msg)) {
    if (!_done_room()) return OUT_OF_MEMORY;
    // Nothing of it is with the socket thread: it comes back once, in the loop's order.
    _drop_loop_read(node, msg, -1);
    msg_set_state(msg, new_state);
    msg->_op_errcode = static_cast<int16>(MSG_TIMEOUT);
    _done_push(msg);
    return SUCCESS;
  }
  ++node->_reference_count;
  int32 ret = _hand_back(msg, new_state);
  if (ret != SUCCESS) --node->_reference_count;
  return sd_pass_err(ret);
}

int32 get_complete_socket_msg(MSG **out) {
  if (g_loop_read_count > 0 && g_error.load() != SUCCESS) _fail_loop_reads(g_error.load());
  for (;;) {
    // While the ring is full the rest stay in the queue, which holds the socket thread back.
    while (_done_room()) {
      MSG *taken = nullptr;
      // Re-armed by socket_completions_rearm before the loop sleeps.
      SD_CHECK(pop_complete_event_unarmed(&g_reactor, &taken));
      if (taken == nullptr) break;
      _done_push(taken);
    }
    MSG *msg = _done_pop();
    *out = msg;
    if (msg == nullptr) return SUCCESS;
    if (msg->_pending_op_next == nullptr) {
      sd_console("\n #### get_complete_socket_msg(0x%X):%d ####\n", msg->_msg_info._device_id, 0);
      continue;
    }
    SOCKET_NODE *node = static_cast<SOCKET_NODE *>(msg->_reactor_node);
    --node->_reference_count;
    if (msg->_handoffs == 0) _list_remove(&node->_msgs, msg);
    msg->_msg_info._pending_op_count = static_cast<uint16>(list_size(&node->_msgs));
    if (msg->_handoffs == 0) msg->_reactor_node = nullptr;
    _free_node_if_idle(node);
    return SUCCESS;
  }
}

int32 cancel_socket(uint32 socket) {
  SOCKET_NODE *node = _find_node(socket);
  if (node == nullptr) return SUCCESS;
  for (LIST_NODE *it = LIST_BEGIN(node->_msgs); it != LIST_END(node->_msgs); it = LIST_NEXT(it)) {
    MSG *msg = static_cast<MSG *>(LIST_VALUE(it));
    uint8 state = _state(msg);
    if (state == MSG_STATE_REGISTERED || state == MSG_STATE_TAKEN) {
      SD_CHECK(erase_from_timer(msg, msg_id_comparator, msg->_timeout_index, nullptr));
      SD_CHECK(unregister_socket(msg, MSG_STATE_CANCELLED));
    } else {
      msg->_op_state.store(static_cast<uint8>((msg->_op_state.load() & MSG_STATE_EXPIRED_CANCEL) | MSG_STATE_CANCELLED));
    }
  }
  return SUCCESS;
}

int32 peek_op_count(uint32 socket, uint32 *out_count) {
  SOCKET_NODE *node = _find_node(socket);
  *out_count = node != nullptr ? list_size(&node->_msgs) : 0;
  return SUCCESS;
}

BOOL socket_reactor_take_handed(void) {
  bool handed = g_handed != g_handed_at_linger;
  g_handed_at_linger = g_handed;
  return handed ? TRUE : FALSE;
}

BOOL socket_completion_waits(void) {
  return queue_size(&g_reactor._complete_queue._queue) > 0 || g_done.count > 0 ? TRUE : FALSE;
}

BOOL socket_reactor_all_answered(void) { return g_answered.load(std::memory_order_acquire) == g_handed ? TRUE : FALSE; }

BOOL socket_reactor_awake(void) { return g_awake.load(std::memory_order_relaxed) ? TRUE : FALSE; }

BOOL socket_completions_rearm(void) {
  const bool told = notice_queue_rearm(&g_reactor._complete_queue);
  return (told && socket_completion_waits()) || g_done.count > 0 ? TRUE : FALSE;
}

void socket_reactor_set_backend(const SELECTOR_BACKEND *backend) { g_backend.store(backend); }
void socket_reactor_set_loop_reads(BOOL allowed) { g_loop_reads_allowed.store(allowed != FALSE); }
int32 socket_reactor_error(void) { return g_error.load(); }
