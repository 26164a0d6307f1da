// The task manager's message loop. Messages, the wheel and the same-thread queue belong to the loop
// thread; other threads reach it only through the sixteen hand-over nodes. A loop that ends for any
// reason answers the blocking call in flight and every waiting poster, so no caller waits for ever.
#include "taskman/runtime/em_asyn_frame.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/mem/mempool.h"
#include "platform/loop/msg_steps.h"
#include "platform/select/notice.h"
#include "platform/platform_start.h"
#include "platform/mem/sd_list.h"
#include "platform/text/sd_string.h"
#include "platform/loop/sd_thread.h"
#include "platform/loop/sd_time.h"
#include "platform/loop/timer_wheel.h"
#include "taskman/runtime/em_errcode.h"
#include "platform/console.h"

namespace {

enum : uint32 {
  MSG_SLAB_COUNT = 64,
  BUCKET_SLAB_COUNT = 8,
  LOCAL_QUEUE_SIZE = 16,
  BATCH = 10,
  WAKE_BATCH = 8,
};

struct ThreadNode {
  em_thread_msg_fn handler;
  void *arg;
};

struct EmFrame {
  THREAD_STATE state{THREAD_STATE_FINISHED};
  std::atomic<int32> start_result{0};
  em_init_fn init = nullptr;
  void *init_arg = nullptr;
  em_uninit_fn uninit = nullptr;
  void *uninit_arg = nullptr;
  THREAD_ID thread{};
  bool thread_made = false;

  // Loop thread only.
  SLAB *msg_slab = nullptr;
  MSG *live = nullptr;
  TIMER_WHEEL wheel{};
  bool wheel_made = false;
  NOTICE_QUEUE local{};
  bool local_made = false;
  SELECTOR *container = nullptr;
  LIST immediate{};
  LIST expired{};

  // Hand-over from other threads: the node pool and the ring of posted nodes share one lock.
  std::mutex xq_lock;
  std::condition_variable xq_cond;
  bool accepting = false;
  ThreadNode nodes[EM_THREAD_MSG_SLOTS]{};
  int32 free_next[EM_THREAD_MSG_SLOTS]{};
  int32 free_head = -1;
  int32 ring[EM_THREAD_MSG_SLOTS]{};
  uint32 ring_head = 0;
  uint32 ring_count = 0;
  EM_WAKER *woken = nullptr;

  // Blocking calls.
  std::mutex post_lock;
  std::mutex call_lock;
  SEVENT_HANDLE call_event{};
  bool call_event_made = false;
  EM_CALL_BLOCK *busy = nullptr;
  bool busy_done = false;
};

EmFrame g_em;
std::atomic<int32> g_critical{0};
std::atomic<uint32> g_last_id{0};
std::atomic<int32> g_fail_next{0};
std::atomic<int32> g_longest_wait_ms{0};  // 0: the wheel's own longest sleep
thread_local bool t_on_loop = false;
thread_local bool t_in_call = false;

bool _alive(int32 state) { return state == THREAD_STATE_STARTING || state == THREAD_STATE_RUNNING; }

int32 _critical_or_default(void) {
  int32 code = g_critical.load();
  return code != SUCCESS ? code : -1;
}

uint32 _next_id(void) {
  uint32 id = g_last_id.load() + 1;
  if (id == 0) id = 1;
  g_last_id.store(id);
  return id;
}

// Messages.

int32 _msg_new(MSG **out) {
  void *slip = nullptr;
  SD_CHECK(mpool_get_slip(g_em.msg_slab, &slip));
  sd_memset(slip, 0, sizeof(MSG));
  MSG *msg = static_cast<MSG *>(slip);
  msg->_live_next = g_em.live;
  if (g_em.live != nullptr) g_em.live->_live_prev = msg;
  g_em.live = msg;
  *out = msg;
  return SUCCESS;
}

void _msg_delete(MSG *msg) {
  if (msg->_handler != MSG_CANCEL_BY_ID) dealloc_parameter(msg->_msg_info._operation_parameter, &msg->_msg_info);
  if (msg->_live_prev != nullptr) msg->_live_prev->_live_next = msg->_live_next;
  else g_em.live = msg->_live_next;
  if (msg->_live_next != nullptr) msg->_live_next->_live_prev = msg->_live_prev;
  mpool_free_slip(g_em.msg_slab, msg);
}

int32 _handle_new(MSG *msg);
int32 _take_all_new(void);

// Unlike the engine's loop, a cancel finds no message in a reactor's hands, so an id found
// nowhere is not remembered, and there is no cancel by device.
int32 _handle_cancel(MSG *request) {
  uint32 target = request->_msg_info._device_id;
  MSG key{};
  key._msg_id = target;
  void *found = nullptr;
  int32 ret = timer_wheel_erase(&g_em.wheel, &key, msg_id_comparator, TIMER_SLOT_ANY, &found);
  _msg_delete(request);
  SD_CHECK(ret);
  MSG *msg = static_cast<MSG *>(found);
  if (msg != nullptr) {
    msg->_notice_count_left = 0;
    msg_set_state(msg, MSG_STATE_CANCELLED);
    return list_push(&g_em.immediate, msg);
  }
  if ((msg = msg_find_by_id(&g_em.expired, target)) != nullptr) {
    msg->_notice_count_left = 1;
    msg->_op_state.store(uint8(msg->_op_state.load() | MSG_STATE_EXPIRED_CANCEL));
  } else if ((msg = msg_find_by_id(&g_em.immediate, target)) != nullptr) {
    msg_set_state(msg, MSG_STATE_CANCELLED);
  }
  return SUCCESS;
}

int32 _handle_new(MSG *msg) {
  if (msg->_handler == MSG_CANCEL_BY_ID) return _handle_cancel(msg);
  if (msg->_notice_count_left == 0 || msg->_notice_count_left < -1) {
    _msg_delete(msg);
    return SUCCESS;
  }
  BOOL to_arm = FALSE;
  SD_CHECK(msg_take_in(msg, &g_em.immediate, &to_arm));
  if (!to_arm) return SUCCESS;
  msg->_cur_time = timer_wheel_clock(&g_em.wheel);
  return timer_wheel_put(&g_em.wheel, msg->_timeout, msg, &msg->_timeout_index);
}

int32 _callback(MSG *msg, int32 errcode, uint32 elapsed) {
  msg->_handler(&msg->_msg_info, errcode, msg->_notice_count_left, elapsed, msg->_msg_id);
  if (msg->_notice_count_left != 0) {
    SD_CHECK(_handle_new(msg));
  } else {
    _msg_delete(msg);
  }
  return _take_all_new();
}

int32 _take_all_new(void) {
  int32 injected = g_fail_next.exchange(SUCCESS);
  if (injected != SUCCESS) return injected;
  SD_CHECK(timer_wheel_refresh(&g_em.wheel));
  for (;;) {
    void *data = nullptr;
    SD_CHECK(pop_notice_node(&g_em.local, &data));
    if (data == nullptr) return SUCCESS;
    SD_CHECK(_handle_new(static_cast<MSG *>(data)));
  }
}

// No reactor holds a message here, so every due message is called back at once.
int32 _handle_expired(void) {
  SD_CHECK(timer_wheel_refresh(&g_em.wheel));
  SD_CHECK(timer_wheel_pop_expired(&g_em.wheel, &g_em.expired));
  while (list_size(&g_em.expired) != 0) {
    void *data = nullptr;
    SD_CHECK(list_pop(&g_em.expired, &data));
    MSG *msg = static_cast<MSG *>(data);
    const int32 errcode = msg_expired_errcode(msg);
    SD_CHECK(_callback(msg, errcode, uint32(msg->_timeout)));
  }
  return SUCCESS;
}

// Hand-over nodes.

// Forgets every wake asked for; the hand-over lock is held.
void _drop_woken(void) {
  while (g_em.woken != nullptr) {
    EM_WAKER *waker = g_em.woken;
    g_em.woken = waker->_next;
    waker->_pending = FALSE;
    waker->_next = nullptr;
  }
}

void _pool_reset(void) {
  for (int32 i = 0; i < EM_THREAD_MSG_SLOTS; ++i) g_em.free_next[i] = i + 1 < EM_THREAD_MSG_SLOTS ? i + 1 : -1;
  g_em.free_head = 0;
  g_em.ring_head = 0;
  g_em.ring_count = 0;
  _drop_woken();
}

// Runs the steps asked for since the last look, in the order they were asked; true when any ran.
// A wake that comes while its step runs asks for one more run.
bool _run_woken(void) {
  EM_WAKER *taken[WAKE_BATCH];
  uint32 count = 0;
  {
    std::lock_guard<std::mutex> guard(g_em.xq_lock);
    while (g_em.woken != nullptr && count < WAKE_BATCH) {
      EM_WAKER *waker = g_em.woken;
      g_em.woken = waker->_next;
      waker->_pending = FALSE;
      waker->_next = nullptr;
      taken[count++] = waker;
    }
  }
  for (uint32 i = 0; i < count; ++i) {
    // Each wake wrote one wake-up.
    reset_notice(g_em.local._notice_read);
    taken[i]->_step();
  }
  return count != 0;
}

bool _pop_thread_node(ThreadNode *out) {
  std::lock_guard<std::mutex> guard(g_em.xq_lock);
  if (g_em.ring_count == 0) return false;
  int32 index = g_em.ring[g_em.ring_head];
  g_em.ring_head = (g_em.ring_head + 1) % EM_THREAD_MSG_SLOTS;
  --g_em.ring_count;
  *out = g_em.nodes[index];
  g_em.free_next[index] = g_em.free_head;
  g_em.free_head = index;
  g_em.xq_cond.notify_all();
  return true;
}

int32 _handle_events(void) {
  bool handled = true;
  while (handled) {
    handled = false;
    for (uint32 i = 0; i < BATCH && list_size(&g_em.immediate) != 0; ++i) {
      void *data = nullptr;
      SD_CHECK(list_pop(&g_em.immediate, &data));
      MSG *msg = static_cast<MSG *>(data);
      handled = true;
      int32 errcode = SUCCESS;
      uint32 elapsed = 0;
      SD_CHECK(msg_immediate_result(msg, timer_wheel_clock(&g_em.wheel), &errcode, &elapsed));
      SD_CHECK(_callback(msg, errcode, elapsed));
    }
    for (uint32 i = 0; i < BATCH; ++i) {
      ThreadNode node{};
      if (!_pop_thread_node(&node)) break;
      handled = true;
      reset_notice(g_em.local._notice_read);
      if (node.handler == nullptr) {
        sd_console("\n #### em_handle_new_thread_msg:bad handle ####");
        fflush(stdout);
      } else {
        node.handler(node.arg);
      }
      SD_CHECK(_take_all_new());
    }
    if (_run_woken()) {
      handled = true;
      SD_CHECK(_take_all_new());
    }
    SD_CHECK(_handle_expired());
  }
  return SUCCESS;
}

int32 _pass(void) {
  SD_CHECK(_take_all_new());
  SD_CHECK(_handle_expired());
  SD_CHECK(_handle_events());
  int32 ready = 0;
  wait_for_notice(g_em.container, 1, &ready, timer_wheel_sleep_ms(&g_em.wheel, g_longest_wait_ms.load()));
  reset_notice(g_em.local._notice_read);
  return SUCCESS;
}

// Set-up and tear-down.

void _teardown(void) {
  while (g_em.live != nullptr) _msg_delete(g_em.live);
  list_clear(&g_em.immediate);
  list_clear(&g_em.expired);
  if (g_em.container != nullptr) {
    destory_waitable_container(g_em.container);
    g_em.container = nullptr;
  }
  if (g_em.wheel_made) {
    timer_wheel_uninit(&g_em.wheel);
    g_em.wheel_made = false;
  }
  if (g_em.local_made) {
    // The queue still holds records of the slab, already freed above.
    void *data = nullptr;
    while (pop_notice_node(&g_em.local, &data) == SUCCESS && data != nullptr) {
    }
    notice_queue_uninit(&g_em.local);
    g_em.local_made = false;
  }
  if (g_em.msg_slab != nullptr) {
    mpool_destory_slab(g_em.msg_slab);
    g_em.msg_slab = nullptr;
  }
}

int32 _setup(void) {
  SD_CHECK(mpool_create_slab(sizeof(MSG), MSG_SLAB_COUNT, 0, &g_em.msg_slab));
  SD_CHECK(notice_queue_init(&g_em.local, LOCAL_QUEUE_SIZE));
  g_em.local_made = true;
  SD_CHECK(timer_wheel_init(&g_em.wheel, BUCKET_SLAB_COUNT));
  g_em.wheel_made = true;
  SD_CHECK(create_waitable_container(&g_em.container));
  SD_CHECK(add_notice_handle(g_em.container, g_em.local._notice_read));
  list_init(&g_em.immediate);
  list_init(&g_em.expired);
  std::lock_guard<std::mutex> guard(g_em.xq_lock);
  _pool_reset();
  g_em.accepting = true;
  return SUCCESS;
}

// Called once the state left 0 and 1: no new caller gets in, so whoever waits now is answered here.
void _release_waiters(void) {
  {
    std::lock_guard<std::mutex> guard(g_em.xq_lock);
    g_em.accepting = false;
    g_em.ring_count = 0;
    _drop_woken();
    g_em.xq_cond.notify_all();
  }
  std::lock_guard<std::mutex> guard(g_em.call_lock);
  if (g_em.busy != nullptr && !g_em.busy_done) {
    g_em.busy->_result = _critical_or_default();
    g_em.busy_done = true;
    signal_sevent_handle(&g_em.busy->_event);
  }
}

void *_loop_body(void *) {
  t_on_loop = true;
  sd_ignore_signal();
  int32 ret = _setup();
  if (ret == SUCCESS && g_em.init != nullptr) ret = g_em.init(g_em.init_arg);
  if (ret != SUCCESS) {
    g_em.start_result.store(ret);
    g_critical.store(ret);
    g_em.state.store(THREAD_STATE_STOPPING);
    _release_waiters();
    _teardown();
    finished_thread(&g_em.state);
    return nullptr;
  }
  list_clear(&g_em.immediate);
  list_clear(&g_em.expired);
  ret = timer_wheel_refresh(&g_em.wheel);
  running_thread(&g_em.state);
  while (ret == SUCCESS && g_em.state.load() == THREAD_STATE_RUNNING) ret = _pass();
  g_em.state.store(THREAD_STATE_STOPPING);
  if (ret != SUCCESS) {
    g_critical.store(ret);
  } else if (g_em.uninit != nullptr) {
    g_em.uninit(g_em.uninit_arg);
  }
  _release_waiters();
  _teardown();
  finished_thread(&g_em.state);
  return nullptr;
}

}  // namespace

int32 em_start_asyn_frame(em_init_fn init, void *init_arg, em_uninit_fn uninit, void *uninit_arg) {
  if (g_em.state.load() != THREAD_STATE_FINISHED) return ASYN_FRAME_RUNNING;
  if (g_em.thread_made) {
    sd_finish_task(g_em.thread);
    g_em.thread_made = false;
  }
  if (!g_em.call_event_made) {
    // Made once and kept: a caller woken by a dying loop may still be inside its wait. Its
    // semaphore is not the pool's, which a platform restart tears down and makes again.
    static sem_t call_semaphore;
    SD_CHECK(init_simple_event_on(&g_em.call_event, &call_semaphore));
    g_em.call_event_made = true;
  }
  g_em.init = init;
  g_em.init_arg = init_arg;
  g_em.uninit = uninit;
  g_em.uninit_arg = uninit_arg;
  g_em.start_result.store(SUCCESS);
  g_critical.store(SUCCESS);
  g_em.state.store(THREAD_STATE_STARTING);
  int32 ret = sd_create_task(_loop_body, EM_ASYN_FRAME_STACK, nullptr, &g_em.thread);
  if (ret != SUCCESS) {
    g_em.state.store(THREAD_STATE_FINISHED);
    return sd_pass_err(ret);
  }
  g_em.thread_made = true;
  wait_thread_started(&g_em.state);
  // A failed start is seen as state 3 or 4; the start result is written before either.
  ret = g_em.start_result.load();
  if (ret != SUCCESS) {
    // The loop ends by itself after a failed start: its tear-down is waited for here, so that a
    // start right after this one is not refused as still running.
    sd_finish_task(g_em.thread);
    g_em.thread_made = false;
  }
  return ret;
}

int32 em_stop_asyn_frame(void) {
  int32 expected = THREAD_STATE_RUNNING;
  g_em.state.compare_exchange_strong(expected, THREAD_STATE_STOP_REQUESTED);
  {
    // A loop with no time-out near sleeps long. Its wake-up is open while it accepts hand-overs.
    std::lock_guard<std::mutex> guard(g_em.xq_lock);
    if (g_em.accepting) notice_impl(g_em.local._notice_write);
  }
  if (g_em.thread_made) {
    sd_finish_task(g_em.thread);
    g_em.thread_made = false;
  }
  return SUCCESS;
}

int32 em_is_asyn_frame_alive(void) { return _alive(g_em.state.load()) ? 1 : 0; }

int32 em_post_message(const MSG_INFO *info, MSG_CALLBACK handler, int16 count, uint32 timeout_ms,
                      uint32 *out_id) {
  if (handler == nullptr) return BAD_MSG_PARAM;
  if (info->_device_type != 0 && info->_operation_type != 0 &&
      (info->_device_type & info->_operation_type) == 0) {
    return BAD_MSG;
  }
  MSG *msg = nullptr;
  SD_CHECK(_msg_new(&msg));
  msg->_handler = handler;
  msg->_msg_info = *info;
  msg->_msg_info._pending_op_count = 0;
  msg->_notice_count_left = count;
  msg->_timeout = int32(timeout_ms);
  int32 ret = alloc_and_copy_para(&msg->_msg_info._operation_parameter, info);
  if (ret != SUCCESS) {
    msg->_msg_info._operation_parameter = nullptr;
    _msg_delete(msg);
    return sd_pass_err(ret);
  }
  msg->_msg_id = _next_id();
  if (out_id != nullptr) *out_id = msg->_msg_id;
  ret = push_notice_node(&g_em.local, msg);
  if (ret != SUCCESS) {
    _msg_delete(msg);
    return sd_pass_err(ret);
  }
  return SUCCESS;
}

int32 em_start_timer(MSG_CALLBACK handler, int16 count, uint32 timeout_ms, uint32 parameter,
                     void *user_data, uint32 *out_id) {
  MSG_INFO info{};
  info._device_id = parameter;
  info._tag = 2;
  info._user_data = user_data;
  return em_post_message(&info, handler, count, timeout_ms, out_id);
}

int32 em_cancel_message_by_msgid(uint32 msgid) {
  MSG *request = nullptr;
  SD_CHECK(_msg_new(&request));
  request->_handler = MSG_CANCEL_BY_ID;
  request->_msg_info._device_id = msgid;
  int32 ret = push_notice_node(&g_em.local, request);
  if (ret != SUCCESS) {
    _msg_delete(request);
    return sd_pass_err(ret);
  }
  return SUCCESS;
}

int32 em_cancel_timer(uint32 msgid) { return em_cancel_message_by_msgid(msgid); }

uint32 em_get_current_timestamp(void) { return timer_wheel_clock(&g_em.wheel); }

int32 em_post_message_from_other_thread(em_thread_msg_fn handler, void *arg) {
  if (handler == nullptr) return BAD_MSG_PARAM;
  std::unique_lock<std::mutex> guard(g_em.xq_lock);
  // The loop thread can never see a node come back while it waits here.
  if (t_on_loop && g_em.free_head < 0) return QUEUE_FULL;
  g_em.xq_cond.wait(guard, [] { return !g_em.accepting || g_em.free_head >= 0; });
  if (!g_em.accepting) return _critical_or_default();
  int32 index = g_em.free_head;
  g_em.free_head = g_em.free_next[index];
  g_em.nodes[index] = ThreadNode{handler, arg};
  // As many ring places as nodes: holding a node means there is room.
  g_em.ring[(g_em.ring_head + g_em.ring_count) % EM_THREAD_MSG_SLOTS] = index;
  ++g_em.ring_count;
  notice_impl(g_em.local._notice_write);
  return SUCCESS;
}

int32 em_post_function(em_thread_msg_fn handler, EM_CALL_BLOCK *block) {
  if (t_on_loop || t_in_call) return EM_CALL_IN_FLIGHT;
  std::lock_guard<std::mutex> post(g_em.post_lock);
  {
    std::lock_guard<std::mutex> guard(g_em.call_lock);
    if (!_alive(g_em.state.load())) return _critical_or_default();
    block->_event = g_em.call_event;
    block->_result = SUCCESS;
    g_em.busy = block;
    g_em.busy_done = false;
  }
  t_in_call = true;
  int32 ret = em_post_message_from_other_thread(handler, block);
  if (ret == SUCCESS) ret = wait_sevent_handle(&block->_event);
  t_in_call = false;
  std::lock_guard<std::mutex> guard(g_em.call_lock);
  // A dying loop may have answered a call whose post then failed: its signal is taken here so
  // that the next caller does not wake early.
  if (ret != SUCCESS && g_em.busy_done) wait_sevent_handle(&block->_event);
  if (ret == SUCCESS || g_em.busy_done) ret = block->_result;
  g_em.busy = nullptr;
  sd_memset(&block->_event, 0, sizeof block->_event);
  return ret;
}

int32 em_post_function_unlock(em_thread_msg_fn handler, void *block) {
  return em_post_message_from_other_thread(handler, block);
}

int32 em_wake(EM_WAKER *waker) {
  std::lock_guard<std::mutex> guard(g_em.xq_lock);
  if (!g_em.accepting) return _critical_or_default();
  if (waker->_pending) return SUCCESS;
  waker->_pending = TRUE;
  // Appended, so steps run in the order they were asked for.
  waker->_next = nullptr;
  EM_WAKER **at = &g_em.woken;
  while (*at != nullptr) at = &(*at)->_next;
  *at = waker;
  notice_impl(g_em.local._notice_write);
  return SUCCESS;
}

void em_call_done(EM_CALL_BLOCK *block, int32 result) {
  std::lock_guard<std::mutex> guard(g_em.call_lock);
  if (g_em.busy != block || g_em.busy_done) return;
  block->_result = result;
  g_em.busy_done = true;
  signal_sevent_handle(&block->_event);
}

int32 em_set_critical_error(int32 code) {
  g_critical.store(code);
  return SUCCESS;
}

int32 em_get_critical_error(void) { return g_critical.load(); }

void _em_set_last_msgid(uint32 last) { g_last_id.store(last); }

void _em_fail_next_pass(int32 code) { g_fail_next.store(code); }

void _em_set_longest_wait_ms(int32 ms) { g_longest_wait_ms.store(ms > 0 ? ms : 0); }
