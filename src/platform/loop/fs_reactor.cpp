// File threads over two device reactors. The shared threads wait on one container and compete for
// the register queue under one lock, which also covers each completion push; the reserve-open
// thread takes its messages with the reactor's own lock so that the loop can cancel one that is
// still queued.
//
// The engine mostly answers a file completion at once with the next operation (a block is read
// back 16 KB at a time, one read after another), so a shared thread that completed work looks a
// little for the next before it sleeps, and the shared register queue coalesces its wake-ups:
// while a thread is awake the loop's pushes write none and wake no other thread.
#include "platform/loop/fs_reactor.h"

#include <atomic>

#include "platform/loop/device_reactor.h"
#include "platform/mem/mempool.h"
#include "platform/select/notice.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "platform/loop/sd_thread.h"
#include "platform/loop/op_handlers.h"

namespace {

struct FsReactor {
  DEVICE_REACTOR reactor;
  SELECTOR *container;
};

FsReactor g_shared;
FsReactor g_reserve;
TASK_LOCK g_shared_lock;
THREAD_STATE g_states[FS_THREADS];
THREAD_ID g_threads[FS_THREADS];
std::atomic<int32> g_error{SUCCESS};
// Shared operations pushed by the loop, and those the shared threads have handed back: once the
// two meet, no completion is coming soon.
uint32 g_handed = 0;
uint32 g_handed_at_linger = 0;
std::atomic<uint32> g_answered{0};
std::atomic<bool> g_looking{false};
std::atomic<int32> g_shared_awake{0};  // shared threads not asleep in their wait

bool is_live(const MSG *msg) {
  const uint8 s = msg_state(msg);
  return s == MSG_STATE_REGISTERED || s == MSG_STATE_TAKEN;
}

// Runs the handler until it finishes, the message is given up, or the thread is asked to stop.
int32 run_handler(MSG *msg, THREAD_STATE *state) {
  int32 io_flag = 1;
  int32 result = handle_msg(msg, &io_flag);
  while (io_flag == 0 && is_live(msg) && state->load() == THREAD_STATE_RUNNING) {
    result = handle_msg(msg, &io_flag);
  }
  return result;
}

int32 pop_next(int32 index, MSG **msg) {
  if (index == FS_SHARED_THREADS) return pop_register_event_with_lock(&g_reserve.reactor, msg);
  return pop_register_event(&g_shared.reactor, msg);
}

int32 serve(int32 index, bool *served) {
  FsReactor &r = index == FS_SHARED_THREADS ? g_reserve : g_shared;
  const bool shared = index < FS_SHARED_THREADS;
  MSG *msg = nullptr;
  if (shared) sd_task_lock(&g_shared_lock);
  int32 ret = pop_next(index, &msg);
  if (shared) sd_task_unlock(&g_shared_lock);
  while (ret == SUCCESS && msg != nullptr) {
    *served = true;
    const int32 result = run_handler(msg, &g_states[index]);
    if (shared) sd_task_lock(&g_shared_lock);
    ret = notice_complete_event(&r.reactor, result, msg);
    if (shared && ret == SUCCESS) g_answered.fetch_add(1, std::memory_order_release);
    if (ret == SUCCESS) ret = pop_next(index, &msg);
    if (shared) sd_task_unlock(&g_shared_lock);
  }
  return ret;
}

BOOL shared_registration_waits(void *) {
  return queue_size(&g_shared.reactor._register_queue._queue) > 0 ? TRUE : FALSE;
}

// Before a shared thread sleeps: after work it looks a little for the next, then re-arms the
// wake-up and looks once more. One thread looks at a time; another that finds it looking sleeps at
// once and leaves the re-arm to it, so the looker's pushes still write no wake-up.
bool look_before_sleep(int32 index, bool served) {
  if (index == FS_SHARED_THREADS) return false;
  if (served) {
    if (g_looking.exchange(true, std::memory_order_acq_rel)) return false;
    const bool found = notice_spin_until(device_reactor_loop_awake, shared_registration_waits, nullptr) == TRUE;
    g_looking.store(false, std::memory_order_release);
    if (found) return true;
  }
  return notice_queue_rearm(&g_shared.reactor._register_queue) && shared_registration_waits(nullptr);
}

void *fs_handler(void *arg) {
  const int32 index = int32(reinterpret_cast<intptr_t>(arg));
  FsReactor &r = index == FS_SHARED_THREADS ? g_reserve : g_shared;
  sd_ignore_signal();
  running_thread(&g_states[index]);
  int32 ret = SUCCESS;
  bool awake = false;  // registrations may be waiting unsignalled: serve before any wait
  const bool shared = index < FS_SHARED_THREADS;
  if (shared) g_shared_awake.fetch_add(1, std::memory_order_relaxed);
  while (ret == SUCCESS && g_states[index].load() == THREAD_STATE_RUNNING) {
    if (!awake) {
      int32 woken = -1;
      if (shared) g_shared_awake.fetch_sub(1, std::memory_order_relaxed);
      wait_for_notice(r.container, 1, &woken, -1);
      if (shared) g_shared_awake.fetch_add(1, std::memory_order_relaxed);
      // The shared queue's wake-up is a counter: one read takes it whole.
      if (woken >= 0) index == FS_SHARED_THREADS ? reset_notice(woken) : drain_notice(woken);
    }
    bool served = false;
    ret = serve(index, &served);
    awake = ret == SUCCESS && look_before_sleep(index, served);
  }
  if (ret != SUCCESS) {
    g_error.store(ret);
    set_critical_error(ret);
  }
  if (shared) g_shared_awake.fetch_sub(1, std::memory_order_relaxed);
  g_states[index].store(THREAD_STATE_STOPPING);
  finished_thread(&g_states[index]);
  return nullptr;
}

int32 start_threads(int32 first, int32 count) {
  for (int32 i = first; i < first + count; ++i) {
    g_states[i].store(THREAD_STATE_STARTING);
    int32 ret = sd_create_task(fs_handler, FS_THREAD_STACK, reinterpret_cast<void *>(intptr_t(i)), &g_threads[i]);
    if (ret != SUCCESS) {
      g_states[i].store(THREAD_STATE_FINISHED);
      return ret;
    }
    wait_thread_started(&g_states[i]);
  }
  return SUCCESS;
}

void stop_threads(FsReactor *r, int32 first, int32 count) {
  for (int32 i = first; i < first + count; ++i) {
    int32 expected = THREAD_STATE_RUNNING;
    g_states[i].compare_exchange_strong(expected, THREAD_STATE_STOP_REQUESTED);
  }
  // Completions are dropped while the threads wind down, so none waits for room.
  MSG *msg = nullptr;
  do {
    pop_complete_event(&r->reactor, &msg);
  } while (msg != nullptr);
  for (int32 i = first; i < first + count; ++i) {
    if (g_states[i].load() == THREAD_STATE_FINISHED) {
      sd_finish_task(g_threads[i]);
      continue;
    }
    while (g_states[i].load() != THREAD_STATE_FINISHED) {
      do {
        pop_complete_event(&r->reactor, &msg);
      } while (msg != nullptr);
      notice_impl(r->reactor._register_queue._notice_write);
      sd_sleep(1);
    }
    sd_finish_task(g_threads[i]);
  }
}

int32 open_reactor(FsReactor *r, int32 first, int32 count) {
  SD_CHECK(r == &g_shared ? device_reactor_init_drained(&r->reactor) : device_reactor_init(&r->reactor));
  int32 ret = create_waitable_container(&r->container);
  if (ret == SUCCESS) {
    ret = add_notice_handle(r->container, r->reactor._register_queue._notice_read);
    if (ret == SUCCESS) {
      ret = start_threads(first, count);
      if (ret == SUCCESS) return SUCCESS;
      stop_threads(r, first, count);
    }
    destory_waitable_container(r->container);
    r->container = nullptr;
  }
  device_reactor_uninit(&r->reactor);
  return sd_pass_err(ret);
}

void close_reactor(FsReactor *r, int32 first, int32 count) {
  stop_threads(r, first, count);
  destory_waitable_container(r->container);
  r->container = nullptr;
  device_reactor_uninit(&r->reactor);
}

}  // namespace

BOOL is_a_pending_op(const MSG *msg) {
  if (msg->_msg_info._operation_type != OP_OPEN || !msg->_msg_info._operation_parameter) return FALSE;
  return static_cast<const OP_PARA_FSOPEN *>(msg->_msg_info._operation_parameter)->_reserved_size != 0;
}

int32 fs_reactor_error(void) { return g_error.load(); }

int32 init_fs_reactor(int32 *out_shared_notice, int32 *out_reserve_notice) {
  if (!out_shared_notice || !out_reserve_notice) return INVALID_ARGUMENT;
  g_error.store(SUCCESS);
  g_handed = g_handed_at_linger = 0;
  g_answered.store(0);
  for (THREAD_STATE &s : g_states) s.store(THREAD_STATE_FINISHED);
  sd_init_task_lock(&g_shared_lock);
  int32 ret = open_reactor(&g_shared, 0, FS_SHARED_THREADS);
  if (ret == SUCCESS) {
    ret = open_reactor(&g_reserve, FS_SHARED_THREADS, 1);
    if (ret == SUCCESS) {
      *out_shared_notice = g_shared.reactor._complete_queue._notice_read;
      *out_reserve_notice = g_reserve.reactor._complete_queue._notice_read;
      return SUCCESS;
    }
    close_reactor(&g_shared, 0, FS_SHARED_THREADS);
  }
  sd_uninit_task_lock(&g_shared_lock);
  return ret;
}

int32 init_fs_reactor_entry(int32 *notices, int32 *notice_count) {
  SD_CHECK(init_fs_reactor(&notices[0], &notices[1]));
  *notice_count = 2;
  return SUCCESS;
}

int32 uninit_fs_reactor(void) {
  close_reactor(&g_shared, 0, FS_SHARED_THREADS);
  sd_uninit_task_lock(&g_shared_lock);
  close_reactor(&g_reserve, FS_SHARED_THREADS, 1);
  return SUCCESS;
}

int32 register_fs_event(MSG *msg) {
  if (!is_a_pending_op(msg)) {
    SD_CHECK(register_event(&g_shared.reactor, msg, nullptr));
    ++g_handed;
    return SUCCESS;
  }
  void **slot = nullptr;
  SD_CHECK(register_event(&g_reserve.reactor, msg, &slot));
  msg->_pending_op_next = slot;
  return SUCCESS;
}

// A shared operation stays queued or running; the loop reports it cancelled or timed out once the
// thread hands it back.
int32 unregister_fs(MSG *msg, uint8 new_state) {
  if (is_a_pending_op(msg)) {
    return unregister_event_immediately(&g_reserve.reactor, msg, new_state, static_cast<void **>(msg->_pending_op_next));
  }
  if (!is_live(msg)) return REACTOR_BAD_REGISTER_STATE;
  msg->_op_state.store(static_cast<uint8>((msg->_op_state.load() & MSG_STATE_EXPIRED_CANCEL) | new_state));
  return SUCCESS;
}

BOOL fs_reactor_take_handed(void) {
  const bool handed = g_handed != g_handed_at_linger;
  g_handed_at_linger = g_handed;
  return handed ? TRUE : FALSE;
}

BOOL fs_completion_waits(void) {
  return queue_size(&g_shared.reactor._complete_queue._queue) > 0 ? TRUE : FALSE;
}

BOOL fs_reactor_awake(void) { return g_shared_awake.load(std::memory_order_relaxed) > 0 ? TRUE : FALSE; }

BOOL fs_reactor_all_answered(void) {
  return g_answered.load(std::memory_order_acquire) == g_handed ? TRUE : FALSE;
}

BOOL fs_completions_rearm(void) {
  return notice_queue_rearm(&g_shared.reactor._complete_queue) && fs_completion_waits() ? TRUE : FALSE;
}

int32 get_complete_fs_msg(MSG **out) {
  SD_CHECK(pop_complete_event(&g_reserve.reactor, out));
  if (*out != nullptr) return SUCCESS;
  // Re-armed by fs_completions_rearm before the loop sleeps.
  return pop_complete_event_unarmed(&g_shared.reactor, out);
}
