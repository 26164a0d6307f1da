// Simple events on unnamed semaphores: nothing outside the process can open, post or steal them.
#include "platform/loop/sevent.h"

#include <time.h>

#include <atomic>
#include <cerrno>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/loop/sd_thread.h"

// Pairs each semaphore with a pending count so that repeated signals collapse into one post. A
// signal raises the count and posts; a wait takes the post and lowers the count, after which the
// next signal posts again. The module lock is optional: events can be made without it.
static std::atomic<TASK_LOCK *> g_event_lock{nullptr};
static std::atomic<uint32> g_event_counter{0};

int32 init_event_module(void) {
  if (g_event_lock.load() != nullptr) return SUCCESS;
  void *block = nullptr;
  int32 ret = sd_malloc(sizeof(TASK_LOCK), &block);
  if (ret != SUCCESS) return sd_pass_err(ret);
  TASK_LOCK *lock = static_cast<TASK_LOCK *>(block);
  ret = sd_init_task_lock(lock);
  if (ret != SUCCESS) {
    sd_free(lock);
    return sd_pass_err(ret);
  }
  g_event_lock.store(lock);
  return SUCCESS;
}

int32 uninit_event_module(void) {
  // The exchange gives the pointer to one caller only, so the lock is destroyed and freed once.
  TASK_LOCK *lock = g_event_lock.exchange(nullptr);
  if (!lock) return SUCCESS;
  sd_uninit_task_lock(lock);
  return sd_free(lock);
}

int32 init_simple_event_on(SEVENT_HANDLE *event, sem_t *storage) {
  if (sem_init(storage, 0, 0) != 0) return errno;
  TASK_LOCK *lock = g_event_lock.load();
  if (lock) sd_task_lock(lock);
  // The counter is atomic by itself, so ids stay distinct without the lock until it wraps.
  event->_id = g_event_counter.fetch_add(1);
  if (lock) sd_task_unlock(lock);
  event->_semaphore = storage;
  event->_pending = 0;
  return SUCCESS;
}

int32 init_simple_event(SEVENT_HANDLE *event) {
  void *block = nullptr;
  int32 ret = sd_malloc(sizeof(sem_t), &block);
  if (ret != SUCCESS) return sd_pass_err(ret);
  ret = init_simple_event_on(event, static_cast<sem_t *>(block));
  if (ret != SUCCESS) sd_free(block);
  return ret;
}

int32 uninit_simple_event(SEVENT_HANDLE *event) {
  if (!event->_semaphore) return SUCCESS;
  int32 ret = sem_destroy(event->_semaphore) == 0 ? SUCCESS : errno;
  sd_free(event->_semaphore);
  event->_semaphore = nullptr;
  return ret;
}

int32 wait_sevent_handle(SEVENT_HANDLE *event) {
  while (sem_wait(event->_semaphore) != 0) {
    if (errno != EINTR) return errno;
  }
  // A signal arriving just before this line still finds the count at 1 and posts nothing, so
  // callers must check their shared state after the wait returns.
  std::atomic_ref<int32>(event->_pending).fetch_sub(1);
  return SUCCESS;
}

// sem_timedwait, not sem_clockwait: the thread sanitizer sees its hand-over. A wall-clock jump only
// stretches or shortens one wait.
int32 timed_wait_sevent_handle(SEVENT_HANDLE *event, uint32 ms) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += long(ms % 1000) * 1000000L;
  // The nanoseconds must stay below one second: 1500 ms added at 0.7 s gives 1.2 s, carried as one
  // more second and 200000000 ns.
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  // The deadline is absolute, so retrying after an interruption does not lengthen the wait.
  while (sem_timedwait(event->_semaphore, &until) != 0) {
    if (errno != EINTR) return errno;
  }
  std::atomic_ref<int32>(event->_pending).fetch_sub(1);
  return SUCCESS;
}

// A copy that only ever waited may stand below 0: a signal posts whenever none is pending.
int32 signal_sevent_handle(SEVENT_HANDLE *event) {
  std::atomic_ref<int32> pending(event->_pending);
  int32 seen = pending.load();
  // A failed exchange reloads seen and tests it again, so of two signallers racing from 0 only one
  // posts.
  do {
    if (seen > 0) return SUCCESS;
  } while (!pending.compare_exchange_weak(seen, seen + 1));
  if (sem_post(event->_semaphore) != 0) {
    int32 ret = errno;
    // Takes the claim back, or later signals would believe one is pending.
    pending.fetch_sub(1);
    return ret;
  }
  return SUCCESS;
}
