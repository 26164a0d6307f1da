// The device reactor's queues. The register queue grows with the loop's load; the completion
// queue never grows, so a reactor thread that outruns the loop waits on the back-pressure event.
#include "platform/loop/device_reactor.h"

#include "platform/sd_errcode.h"

namespace {

// Passes operation messages from the loop thread to a reactor thread and back. register_event puts
// a message on the register queue, the reactor takes it with one of the pop_register calls and
// returns it through notice_complete_event, and the loop collects it with a pop_complete call.
// _op_state tells whether a message can still be cancelled, and _handoffs counts the returns the
// loop has yet to collect. A cancellation either makes a second trip through the register queue or
// takes a waiting message back under _lock.
bool _is_registered(const MSG *msg) {
  uint8 state = msg->_op_state.load() & MSG_STATE_MASK;
  return state == MSG_STATE_REGISTERED || state == MSG_STATE_TAKEN;
}

// Keeps the MSG_STATE_EXPIRED_CANCEL flag, which shares the byte with the state; storing the bare
// state would lose it.
void _set_state(MSG *msg, uint8 state) {
  msg->_op_state.store(static_cast<uint8>((msg->_op_state.load() & MSG_STATE_EXPIRED_CANCEL) | state));
}

int32 _device_reactor_init(DEVICE_REACTOR *reactor, bool drained) {
  SD_CHECK(drained ? notice_queue_init_coalescing(&reactor->_register_queue, DEVICE_REACTOR_QUEUE_RESERVE)
                   : notice_queue_init(&reactor->_register_queue, DEVICE_REACTOR_QUEUE_RESERVE));
  int32 ret = notice_queue_init_coalescing(&reactor->_complete_queue, DEVICE_REACTOR_QUEUE_RESERVE);
  if (ret == SUCCESS) {
    // notice_complete_event pushes without allocating, so the nodes it uses have to be set aside
    // here.
    ret = queue_reserved(&reactor->_complete_queue._queue, DEVICE_REACTOR_QUEUE_RESERVE);
    if (ret != SUCCESS) notice_queue_uninit(&reactor->_complete_queue);
  }
  if (ret != SUCCESS) {
    notice_queue_uninit(&reactor->_register_queue);
    return sd_pass_err(ret);
  }
  ret = init_simple_event(&reactor->_complete_event);
  if (ret != SUCCESS) {
    notice_queue_uninit(&reactor->_complete_queue);
    notice_queue_uninit(&reactor->_register_queue);
    return sd_pass_err(ret);
  }
  list_init(&reactor->_cancelled);
  sd_init_task_lock(&reactor->_lock);
  return SUCCESS;
}

}  // namespace

namespace {
// One flag for the process, shared by all reactors. Relaxed order is enough for a hint that guards
// no other data.
std::atomic<bool> g_loop_awake{true};
}  // namespace

void device_reactor_set_loop_awake(BOOL awake) { g_loop_awake.store(awake == TRUE, std::memory_order_relaxed); }
BOOL device_reactor_loop_awake(void *) { return g_loop_awake.load(std::memory_order_relaxed) ? TRUE : FALSE; }

int32 device_reactor_init(DEVICE_REACTOR *reactor) { return _device_reactor_init(reactor, false); }
int32 device_reactor_init_drained(DEVICE_REACTOR *reactor) { return _device_reactor_init(reactor, true); }

int32 device_reactor_uninit(DEVICE_REACTOR *reactor) {
  list_clear(&reactor->_cancelled);
  sd_uninit_task_lock(&reactor->_lock);
  uninit_simple_event(&reactor->_complete_event);
  notice_queue_uninit(&reactor->_complete_queue);
  notice_queue_uninit(&reactor->_register_queue);
  return SUCCESS;
}

int32 register_event(DEVICE_REACTOR *reactor, MSG *msg, void ***out_slot) {
  // A message goes out again only after its last round is over: state none and every hand-off
  // collected.
  if ((msg->_op_state.load() & MSG_STATE_MASK) != MSG_STATE_NONE || msg->_handoffs != 0) {
    return REACTOR_BAD_REGISTER_STATE;
  }
  // State and count are set before the push, because the reactor thread may take the message the
  // moment it is queued. A failed push puts both back.
  _set_state(msg, MSG_STATE_REGISTERED);
  msg->_handoffs = 1;
  int32 ret = push_notice_node(&reactor->_register_queue, msg);
  if (ret != SUCCESS) {
    _set_state(msg, MSG_STATE_NONE);
    msg->_handoffs = 0;
    return sd_pass_err(ret);
  }
  if (out_slot != nullptr) {
    QUEUE_NODE *tail = nullptr;
    queue_get_tail_ptr(&reactor->_register_queue._queue, &tail);
    *out_slot = tail != nullptr ? &tail->_data : nullptr;
  }
  return SUCCESS;
}

int32 unregister_event(DEVICE_REACTOR *reactor, MSG *msg, uint8 new_state) {
  if (!_is_registered(msg)) return REACTOR_BAD_REGISTER_STATE;
  _set_state(msg, new_state);
  // The same message is queued a second time, so the reactor sees the new state. Registered gives
  // 1, this makes it 2, and the loop has to collect it twice before register_event accepts it
  // again.
  ++msg->_handoffs;
  int32 ret = push_notice_node(&reactor->_register_queue, msg);
  if (ret != SUCCESS) --msg->_handoffs;
  return sd_pass_err(ret);
}

int32 unregister_event_immediately(DEVICE_REACTOR *reactor, MSG *msg, uint8 new_state, void **slot) {
  if (!_is_registered(msg)) return REACTOR_BAD_REGISTER_STATE;
  sd_task_lock(&reactor->_lock);
  int32 ret = SUCCESS;
  // Still REGISTERED means still queued: its slot is marked as skipped and the message goes to
  // _cancelled, so its count falls from 1 to 0 at the next pop. A TAKEN message is with the
  // reactor, so only its state changes and it returns by notice_complete_event. No notice is
  // written here.
  if ((msg->_op_state.load() & MSG_STATE_MASK) == MSG_STATE_REGISTERED) {
    if (slot != nullptr) *slot = REACTOR_SLOT_SKIPPED;
    ret = list_push(&reactor->_cancelled, msg);
  }
  _set_state(msg, new_state);
  sd_task_unlock(&reactor->_lock);
  return sd_pass_err(ret);
}

namespace {

int32 _pop_complete(DEVICE_REACTOR *reactor, MSG **out, bool rearm) {
  *out = nullptr;
  void *data = nullptr;
  sd_task_lock(&reactor->_lock);
  if (list_size(&reactor->_cancelled) > 0) list_pop(&reactor->_cancelled, &data);
  sd_task_unlock(&reactor->_lock);
  if (data == nullptr) {
    // Only the loop takes completions, and it drains the wake-ups when it wakes.
    SD_CHECK(rearm ? notice_queue_take_without_dealloc(&reactor->_complete_queue, &data)
                   : queue_pop_without_dealloc(&reactor->_complete_queue._queue, &data));
    // Only a pop from the completion queue frees a place in it, so a message from _cancelled
    // signals nobody.
    if (data != nullptr) {
      queue_check_full(&reactor->_complete_queue._queue);
      signal_sevent_handle(&reactor->_complete_event);
    }
  }
  if (data == nullptr) return SUCCESS;
  MSG *msg = static_cast<MSG *>(data);
  --msg->_handoffs;
  *out = msg;
  return SUCCESS;
}

}  // namespace

int32 pop_complete_event(DEVICE_REACTOR *reactor, MSG **out) { return _pop_complete(reactor, out, true); }

int32 pop_complete_event_unarmed(DEVICE_REACTOR *reactor, MSG **out) { return _pop_complete(reactor, out, false); }

int32 notice_complete_event(DEVICE_REACTOR *reactor, int32 result, MSG *msg) {
  // The result is stored as 16 bits, and before the push, since the loop may take the message
  // right after it.
  if (msg->_op_errcode != static_cast<int16>(result)) msg->_op_errcode = static_cast<int16>(result);
  for (;;) {
    int32 ret = push_notice_node_without_alloc(&reactor->_complete_queue, msg);
    if (ret != QUEUE_FULL) return sd_pass_err(ret);
    SD_CHECK(wait_sevent_handle(&reactor->_complete_event));
  }
}

// Takes no lock, leaves the state as it is and does not filter skipped slots, so it does not go
// together with unregister_event_immediately.
int32 pop_register_event(DEVICE_REACTOR *reactor, MSG **out) {
  void *data = nullptr;
  SD_CHECK(pop_notice_node(&reactor->_register_queue, &data));
  *out = static_cast<MSG *>(data);
  return SUCCESS;
}

int32 pop_register_event_with_lock(DEVICE_REACTOR *reactor, MSG **out) {
  *out = nullptr;
  sd_task_lock(&reactor->_lock);
  int32 ret = SUCCESS;
  for (;;) {
    void *data = nullptr;
    ret = pop_notice_node(&reactor->_register_queue, &data);
    if (ret != SUCCESS || data == nullptr) break;
    if (data == REACTOR_SLOT_SKIPPED) continue;
    MSG *msg = static_cast<MSG *>(data);
    // Marked TAKEN under the lock, so unregister_event_immediately no longer writes to a slot that
    // has left the queue. Any other state stays for the caller to see.
    if ((msg->_op_state.load() & MSG_STATE_MASK) == MSG_STATE_REGISTERED) _set_state(msg, MSG_STATE_TAKEN);
    *out = msg;
    break;
  }
  sd_task_unlock(&reactor->_lock);
  return sd_pass_err(ret);
}
