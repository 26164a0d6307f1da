// Threads, locks, conditions and the shareboard: the thread layer every platform thread is built on.
#pragma once

#include <pthread.h>

#include <atomic>

#include "platform/sd_types.h"

typedef pthread_t THREAD_ID;
typedef pthread_mutex_t TASK_LOCK;
typedef pthread_cond_t TASK_COND;
typedef void *(*sd_task_entry)(void *);

enum : uint32 { SD_DEFAULT_TASK_STACK = 65536 };

int32 sd_create_task(sd_task_entry entry, uint32 stack_size, void *arg, THREAD_ID *thread_id);
int32 sd_finish_task(THREAD_ID thread_id);
THREAD_ID sd_get_self_taskid(void);
int32 sd_pthread_detach(void);
int32 sd_ignore_signal(void);
int32 sd_sleep(uint32 ms);
// Test seam: while a hook is set, sd_sleep hands it the duration instead of sleeping, so polling
// loops run their rounds in virtual time. Null restores real sleeping.
typedef void (*sd_sleep_hook_fn)(uint32 ms);
void sd_set_sleep_hook(sd_sleep_hook_fn hook);
// Sleeps up to ms, ending as soon as *word no longer holds was, once its writer has called
// sd_wake_sleepers after the store. Under a sleep hook the whole time goes to the hook.
int32 sd_sleep_while(const std::atomic<int32> *word, int32 was, uint32 ms);
void sd_wake_sleepers(void);

int32 sd_init_task_lock(TASK_LOCK *lock);
int32 sd_uninit_task_lock(TASK_LOCK *lock);
int32 sd_task_lock(TASK_LOCK *lock);
int32 sd_task_unlock(TASK_LOCK *lock);

int32 sd_init_task_cond(TASK_COND *cond);
int32 sd_uninit_task_cond(TASK_COND *cond);
int32 sd_task_cond_signal(TASK_COND *cond);
int32 sd_task_cond_broadcast(TASK_COND *cond);
int32 sd_task_cond_wait(TASK_COND *cond, TASK_LOCK *lock);

// One writer thread publishes, one reader thread reads; each begin step is an atomic test-and-set.
typedef struct tagRW_SHAREBRD {
  std::atomic<uint16> reader;
  std::atomic<uint16> writer;
  void *data;
} RW_SHAREBRD;

int32 init_customed_rw_sharebrd(void *data, RW_SHAREBRD **board);
int32 uninit_customed_rw_sharebrd(RW_SHAREBRD *board);
int32 cus_rws_begin_write_data(RW_SHAREBRD *board, void **data);
int32 cus_rws_end_write_data(RW_SHAREBRD *board);
int32 cus_rws_begin_read_data_block(RW_SHAREBRD *board, void **data);
int32 cus_rws_end_read_data(RW_SHAREBRD *board);

extern RW_SHAREBRD g_default_rw_sharebrd;
int32 init_default_rw_sharebrd(void *data);
int32 uninit_default_rw_sharebrd(void);
int32 begin_write_data(void **data);
int32 end_write_data(void);
int32 begin_read_data_block(void **data);
int32 end_read_data(void);
