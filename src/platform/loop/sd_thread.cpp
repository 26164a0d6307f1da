// Thread, lock and shareboard layer over POSIX threads.
#include "platform/loop/sd_thread.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

// Wraps POSIX threads, mutexes and conditions, and builds sleeping and the shareboard on them.
// Threads start joinable, so each must be joined through sd_finish_task or detach itself. Sleeps
// go to a hook while one is set. The shareboard guards a data pointer with two flags: each side
// raises its own, then looks at the other's. A begin that succeeded needs its matching end, or the
// other side stays shut out.
int32 sd_create_task(sd_task_entry entry, uint32 stack_size, void *arg, THREAD_ID *thread_id) {
  pthread_attr_t attr;
  int ret = pthread_attr_init(&attr);
  if (ret != 0) return sd_pass_err(ret);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  // A size the system refuses (Linux has a floor) leaves the default stack in place.
  (void)pthread_attr_setstacksize(&attr, stack_size == 0 ? SD_DEFAULT_TASK_STACK : stack_size);
  THREAD_ID id;
  ret = pthread_create(&id, &attr, entry, arg);
  // The attributes were refused, so one more try is made with fresh defaults, which are joinable
  // too.
  if (ret == EINVAL) {
    pthread_attr_destroy(&attr);
    pthread_attr_init(&attr);
    ret = pthread_create(&id, &attr, entry, arg);
  }
  pthread_attr_destroy(&attr);
  if (ret != 0) return sd_pass_err(ret);
  // The new thread may already be running before this store, so it must not rely on the caller's
  // variable for its own id.
  if (thread_id) *thread_id = id;
  return SUCCESS;
}

int32 sd_finish_task(THREAD_ID thread_id) { return pthread_join(thread_id, nullptr); }

THREAD_ID sd_get_self_taskid(void) { return pthread_self(); }

int32 sd_pthread_detach(void) { return pthread_detach(pthread_self()); }

int32 sd_ignore_signal(void) {
  // This holds for the whole process, not just the calling thread. Without it, writing to a socket
  // whose peer has closed could kill the process.
  signal(SIGPIPE, SIG_IGN);
  return SUCCESS;
}

static std::atomic<sd_sleep_hook_fn> g_sleep_hook{nullptr};

void sd_set_sleep_hook(sd_sleep_hook_fn hook) { g_sleep_hook.store(hook); }

int32 sd_sleep(uint32 ms) {
  if (sd_sleep_hook_fn hook = g_sleep_hook.load(std::memory_order_acquire)) {
    hook(ms);
    return SUCCESS;
  }
  struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // When interrupted, nanosleep leaves the remaining time in ts, so the loop sleeps only the rest.
  // 1500 ms starts as 1 s and 500000000 ns.
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
  return SUCCESS;
}

// One condition for every word waited on this way: the words change a few times in a thread's life.
static std::mutex g_sleepers_lock;
static std::condition_variable g_sleepers;

int32 sd_sleep_while(const std::atomic<int32> *word, int32 was, uint32 ms) {
  if (g_sleep_hook.load(std::memory_order_acquire) != nullptr) return sd_sleep(ms);
  std::unique_lock<std::mutex> guard(g_sleepers_lock);
  // The word is tested before the first wait and after each wake-up, so an earlier change returns
  // at once and a wake-up meant for another word does not end the sleep. Time-out and change both
  // give SUCCESS; the caller reads the word again.
  g_sleepers.wait_for(guard, std::chrono::milliseconds(ms), [&] { return word->load() != was; });
  return SUCCESS;
}

void sd_wake_sleepers(void) {
  // Nothing is changed under the lock, but a sleeper holds it from testing the word until it
  // waits. Taking it here keeps the notify from falling into that gap and being lost.
  std::lock_guard<std::mutex> guard(g_sleepers_lock);
  g_sleepers.notify_all();
}

int32 sd_init_task_lock(TASK_LOCK *lock) { return pthread_mutex_init(lock, nullptr); }
int32 sd_uninit_task_lock(TASK_LOCK *lock) { return pthread_mutex_destroy(lock); }
int32 sd_task_lock(TASK_LOCK *lock) { return pthread_mutex_lock(lock); }
int32 sd_task_unlock(TASK_LOCK *lock) { return pthread_mutex_unlock(lock); }

int32 sd_init_task_cond(TASK_COND *cond) { return pthread_cond_init(cond, nullptr); }
int32 sd_uninit_task_cond(TASK_COND *cond) { return pthread_cond_destroy(cond); }
int32 sd_task_cond_signal(TASK_COND *cond) { return pthread_cond_signal(cond); }
int32 sd_task_cond_broadcast(TASK_COND *cond) { return pthread_cond_broadcast(cond); }
int32 sd_task_cond_wait(TASK_COND *cond, TASK_LOCK *lock) { return pthread_cond_wait(cond, lock); }

static void _sharebrd_clear(RW_SHAREBRD *board, void *data) {
  board->reader.store(0, std::memory_order_relaxed);
  board->writer.store(0, std::memory_order_relaxed);
  board->data = data;
}

int32 init_customed_rw_sharebrd(void *data, RW_SHAREBRD **board) {
  void *block = nullptr;
  int32 ret = sd_malloc(sizeof(RW_SHAREBRD), &block);
  if (ret != SUCCESS) return sd_pass_err(ret);
  // The pool hands out raw memory, so the atomics are constructed in place; uninit runs the
  // destructor by hand before freeing the block.
  RW_SHAREBRD *b = new (block) RW_SHAREBRD;
  _sharebrd_clear(b, data);
  *board = b;
  return SUCCESS;
}

int32 uninit_customed_rw_sharebrd(RW_SHAREBRD *board) {
  if (!board) return SUCCESS;
  board->~RW_SHAREBRD();
  return sd_free(board);
}

// The writer never waits: a reader inside at two checks in a row means the update is skipped.
int32 cus_rws_begin_write_data(RW_SHAREBRD *board, void **data) {
  *data = nullptr;
  // Sequential consistency keeps this store ahead of the reader check. With weaker ordering each
  // side could miss the other's flag and both would enter.
  board->writer.store(1, std::memory_order_seq_cst);
  if (board->reader.load(std::memory_order_seq_cst) != 0 &&
      board->reader.load(std::memory_order_seq_cst) != 0) {
    // Lowered again on a skipped update, or the reader's next begin would wait forever. The caller
    // gets a null pointer and must not write.
    board->writer.store(0, std::memory_order_release);
    return SHAREBRD_READER_IN;
  }
  *data = board->data;
  return SUCCESS;
}

int32 cus_rws_end_write_data(RW_SHAREBRD *board) {
  // Release makes the writer's changes visible to a reader that then sees the flag at 0.
  board->writer.store(0, std::memory_order_release);
  return SUCCESS;
}

// Announce the reader first, then back off while a writer is inside, so neither can enter
// between the other's check and its flag.
int32 cus_rws_begin_read_data_block(RW_SHAREBRD *board, void **data) {
  for (;;) {
    while (board->writer.load(std::memory_order_acquire) != 0) sd_sleep(1);
    board->reader.store(1, std::memory_order_seq_cst);
    if (board->writer.load(std::memory_order_seq_cst) == 0) break;
    // Withdrawn before waiting again, so that a reader not yet inside does not turn the writer
    // away.
    board->reader.store(0, std::memory_order_seq_cst);
  }
  *data = board->data;
  return SUCCESS;
}

int32 cus_rws_end_read_data(RW_SHAREBRD *board) {
  // The flag is no count: with two readers, the first to leave would clear it for both.
  board->reader.store(0, std::memory_order_release);
  return SUCCESS;
}

RW_SHAREBRD g_default_rw_sharebrd;

int32 init_default_rw_sharebrd(void *data) {
  _sharebrd_clear(&g_default_rw_sharebrd, data);
  return SUCCESS;
}
int32 uninit_default_rw_sharebrd(void) {
  // Only the pointer is dropped; the data it named still belongs to whoever supplied it.
  _sharebrd_clear(&g_default_rw_sharebrd, nullptr);
  return SUCCESS;
}
int32 begin_write_data(void **data) { return cus_rws_begin_write_data(&g_default_rw_sharebrd, data); }
int32 end_write_data(void) { return cus_rws_end_write_data(&g_default_rw_sharebrd); }
int32 begin_read_data_block(void **data) {
  return cus_rws_begin_read_data_block(&g_default_rw_sharebrd, data);
}
int32 end_read_data(void) { return cus_rws_end_read_data(&g_default_rw_sharebrd); }
