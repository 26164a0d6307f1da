// Platform start and stop. A failed start keeps what succeeded, so the next start must not make
// the pool or a slab a second time: every step is taken only when its part is not up yet.
#include "platform/platform_start.h"

#include <sys/stat.h>

#include "platform/mem/mempool.h"
#include "platform/select/notice.h"
#include "platform/mem/sd_crosslink.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_list.h"
#include "platform/mem/sd_map.h"
#include "platform/mem/sd_queue.h"
#include "platform/mem/sd_set.h"
#include "platform/loop/sd_thread.h"
#include "platform/loop/sevent.h"

static std::atomic<bool> g_os_initialized{false};
static std::atomic<ec_os_step_fn> g_event_module_init{nullptr};

void ec_os_set_event_module_init(ec_os_step_fn init_fn) { g_event_module_init.store(init_fn); }

int32 sd_log_init(const char *) { return SUCCESS; }
int32 sd_log_uninit(void) { return SUCCESS; }

int32 ec_os_init(const char *log_config_path) {
  if (g_os_initialized.load()) return SUCCESS;
  umask(002);
  sd_log_init(log_config_path);
  // Made twice, the pool would be replaced under blocks still handed out from the first one.
  if (g_mpool == nullptr) {
    int32 ret = default_mpool_init();
    if (ret != SUCCESS) return ret;
  }
  SD_CHECK(queue_alloctor_init());
  SD_CHECK(list_alloctor_init());
  SD_CHECK(set_alloctor_init());
  SD_CHECK(map_alloctor_init());
  SD_CHECK(crosslink_alloctor_init());
  ec_os_step_fn event_init = g_event_module_init.load();
  SD_CHECK(event_init ? event_init() : init_event_module());
  g_os_initialized.store(true);
  return SUCCESS;
}

int32 ec_os_uninit(void) {
  if (!g_os_initialized.load()) return SUCCESS;
  uninit_event_module();
  map_alloctor_uninit();
  set_alloctor_uninit();
  list_alloctor_uninit();
  queue_alloctor_uninit();
  crosslink_alloctor_uninit();
  default_mpool_uninit();
  sd_log_uninit();
  g_os_initialized.store(false);
  return SUCCESS;
}

BOOL ec_os_is_initialized(void) { return g_os_initialized.load() ? TRUE : FALSE; }

// Each move is told to the owner, who waits on the word instead of sleeping out a round.
int32 running_thread(THREAD_STATE *state) {
  int32 expected = THREAD_STATE_STARTING;
  state->compare_exchange_strong(expected, THREAD_STATE_RUNNING);
  sd_wake_sleepers();
  return SUCCESS;
}

int32 finished_thread(THREAD_STATE *state) {
  state->store(THREAD_STATE_FINISHED);
  sd_wake_sleepers();
  return SUCCESS;
}

int32 wait_thread_started(THREAD_STATE *state) {
  while (state->load() == THREAD_STATE_STARTING) sd_sleep_while(state, THREAD_STATE_STARTING, WAIT_THREAD_START_MS);
  return SUCCESS;
}

int32 wait_thread(THREAD_STATE *state, int32 notice) {
  for (uint32 round = 0; round < WAIT_THREAD_ROUNDS; ++round) {
    int32 now = state->load();
    if (now == THREAD_STATE_FINISHED) return SUCCESS;
    if (now == THREAD_STATE_STOP_REQUESTED && notice != 0) notice_impl(notice);
    sd_sleep_while(state, now, WAIT_THREAD_ROUND_MS);
  }
  return SUCCESS;
}
