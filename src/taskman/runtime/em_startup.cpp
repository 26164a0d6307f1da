// A failure at any step of the start undoes the steps before it in reverse, so the next ecm_init
// starts from nothing.
#include "taskman/runtime/em_startup.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "engine/ec_interface.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/runtime/em_engine.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_settings.h"
#include "taskman/runtime/em_system_path.h"
#include "taskman/runtime/em_torrent_parser.h"

// Starts and stops the task manager and drives its periodic work. em_init prepares the disk, path
// and settings, initializes the modules in table order, then starts the scheduler timer and posts
// one next step that handles the network and loads the tasks. After that, ticks run the engine
// step and the two scheduler hooks. The next step is a single slot identified by its message id,
// shared with the network bring-up, and em_uninit takes everything down with the settings last.
const char EM_RESERVE_FILE_NAME[] = "ecm_empty_disk_file.dat";

namespace {

// The entries must stand in the order of the EM_MODULE values, because em_set_module and
// em_clear_module index by them.
EM_MODULE g_modules[EM_MODULE_COUNT] = {
    em_get_default_module(EM_MODULE_DOWNLOAD_LIST), em_get_default_module(EM_MODULE_VOD_TASKS),
    em_get_default_module(EM_MODULE_TREE_STORE),    em_get_default_module(EM_MODULE_MINI_HTTP),
    em_get_default_module(EM_MODULE_TORRENT_PARSER), em_get_default_module(EM_MODULE_CLOUD_CLIENT),
};
EM_HOOKS g_hooks = em_get_default_hooks();
std::atomic<ECM_TASK_STATE_CHANGED_CALLBACK> g_state_callback{nullptr};
// Copied from the settings once in em_init; a later change of the setting shows after the next
// start.
std::atomic<int32> g_auto_start{0};
// Loop thread only.
uint32 g_next_step_id = 0;
uint32 g_scheduler_id = 0;

int32 _run_hook(int32 (*hook)(void)) { return hook != nullptr ? hook() : SUCCESS; }

int32 _do_next(const MSG_INFO *, int32, int16, uint32, uint32 msgid) {
  // A cancelled or replaced step no longer matches the stored id and is ignored.
  if (msgid != g_next_step_id) return SUCCESS;
  // Freed before the work, so the network step or the load hook can post a new next step.
  g_next_step_id = 0;
  em_next_step_network();
  return _run_hook(g_hooks.dt_load_tasks);
}

int32 _scheduler(const MSG_INFO *, int32 errcode, int16, uint32, uint32) {
  if (errcode == MSG_CANCELLED) return SUCCESS;
  // Runs first, so the list's scheduler sees the network and engine state of this tick.
  em_scheduler_engine_step();
  _run_hook(g_hooks.dt_scheduler);
  _run_hook(g_hooks.trm_scheduler);
  return SUCCESS;
}

// A task's end in the engine runs the list's pass at once, so the task's new state and the next
// start need not wait for the next second.
void _pass_for_task_end(void) {
  // Zero means the timer has been cancelled, or has not started, and a late notice must not run
  // the pass.
  if (g_scheduler_id != 0) _run_hook(g_hooks.dt_scheduler);
}
EM_WAKER g_end_waker{_pass_for_task_end, FALSE, nullptr};
void _engine_task_ended(void) { em_wake(&g_end_waker); }

void _cancel_timers(void) {
  if (g_scheduler_id != 0) em_cancel_timer(g_scheduler_id);
  if (g_next_step_id != 0) em_cancel_message_by_msgid(g_next_step_id);
  // Zeroing the ids makes a second call harmless: em_clear and em_uninit both come here.
  g_scheduler_id = 0;
  g_next_step_id = 0;
}

// Takes the number of modules that did start. When module 3 fails, count is 3 and modules 2, 1 and
// 0 are undone, leaving out the failed one.
void _uninit_modules(int32 count) {
  for (int32 i = count - 1; i >= 0; --i) {
    if (g_modules[i].uninit != nullptr) g_modules[i].uninit();
  }
}

// Below the least free space a start fails, unless the reserve file made for that moment can be
// given back.
int32 _check_free_disk(const char *path) {
  uint32 free_kb = 0;
  SD_CHECK(sd_get_free_disk(path, &free_kb));
  // Free space equal to the minimum already needs the reserve file.
  if (free_kb > EM_MIN_FREE_DISK_KB) return SUCCESS;
  char reserve[SD_MAX_PATH];
  snprintf(reserve, sizeof reserve, "%s/%s", path, EM_RESERVE_FILE_NAME);
  if (!sd_file_exist(reserve)) return 28;
  return sd_pass_err(sd_delete_file(reserve));
}

}  // namespace

int32 em_set_module(int32 index, const EM_MODULE *module) {
  if (index < 0 || index >= EM_MODULE_COUNT) return INVALID_ARGUMENT;
  g_modules[index] = module != nullptr ? *module : EM_MODULE{};
  return SUCCESS;
}

void em_set_hooks(const EM_HOOKS *hooks) { g_hooks = hooks != nullptr ? *hooks : EM_HOOKS{}; }

const EM_HOOKS *em_get_hooks(void) { return &g_hooks; }

int32 em_clear_module(int32 index) {
  if (index < 0 || index >= EM_MODULE_COUNT) return INVALID_ARGUMENT;
  return g_modules[index].clear != nullptr ? g_modules[index].clear() : SUCCESS;
}

int32 em_take_next_step(uint32 msgid) {
  // Zero marks an empty slot, so an id of 0 must not match it.
  if (msgid == 0 || msgid != g_next_step_id) return 0;
  g_next_step_id = 0;
  return 1;
}

int32 em_post_next(MSG_CALLBACK handler, uint32 delay_ms) {
  if (g_next_step_id != 0) return EM_NEXT_STEP_PENDING;
  MSG_INFO info{};
  info._tag = 2;
  uint32 id = 0;
  SD_CHECK(em_post_message(&info, handler, 1, delay_ms, &id));
  // Stored after the post succeeds, so a failed post leaves the slot free.
  g_next_step_id = id;
  return SUCCESS;
}

int32 em_init(void *system_path) {
  const char *path = static_cast<const char *>(system_path);
  if (path == nullptr || path[0] == '\0') return EM_NO_SYSTEM_PATH;
  SD_CHECK(_check_free_disk(path));
  SD_CHECK(sd_test_path_writable(path));
  // Has to precede the settings, which build their file name from this path.
  SD_CHECK(em_set_system_path(path));
  // Clears the static network state before a module or the first tick can act on old values.
  em_engine_reset();
  // Comes before the modules, so their init entries can already read settings.
  SD_CHECK(em_settings_initialize());
  for (int32 i = 0; i < EM_MODULE_COUNT; ++i) {
    int32 ret = g_modules[i].init != nullptr ? g_modules[i].init() : SUCCESS;
    if (ret != SUCCESS) {
      _uninit_modules(i);
      em_settings_uninitialize();
      return sd_pass_err(ret);
    }
  }
  int32 auto_start = 0;
  em_settings_get_int_item("system.task_auto_start", &auto_start);
  g_auto_start = auto_start != 0 ? 1 : 0;
  g_scheduler_id = 0;
  g_next_step_id = 0;
  int32 ret = em_start_timer(_scheduler, -1, EM_SCHEDULER_PERIOD_MS, 0, nullptr, &g_scheduler_id);
  // Each step runs only if the one before succeeded, so the single rollback below serves them all;
  // _cancel_timers skips whichever id is still 0.
  if (ret == SUCCESS) ret = em_post_next(_do_next, 0);
  if (ret == SUCCESS) ec_set_task_end_notice(_engine_task_ended);
  if (ret != SUCCESS) {
    _cancel_timers();
    g_auto_start = 0;
    _uninit_modules(EM_MODULE_COUNT);
    em_settings_uninitialize();
    return sd_pass_err(ret);
  }
  return SUCCESS;
}

void em_uninit(void *) {
  // Removed first, so a task ending during the teardown no longer wakes the list's pass.
  ec_set_task_end_notice(nullptr);
  _cancel_timers();
  g_auto_start = 0;
  _uninit_modules(EM_MODULE_COUNT);
  em_engine_stop();
  // Last, so the modules can still read and save settings while they shut down.
  em_settings_uninitialize();
}

int32 em_clear(void *block) {
  // No tick or next step may run on modules being cleared. The clear results are ignored, so one
  // failure does not keep the other modules from their turn or the caller from being answered.
  _cancel_timers();
  for (const EM_MODULE &module : g_modules) {
    if (module.clear != nullptr) module.clear();
  }
  em_call_done(static_cast<EM_CALL_BLOCK *>(block), SUCCESS);
  return SUCCESS;
}

int32 em_is_task_auto_start(void) { return g_auto_start.load(); }

int32 em_get_peerid(void *arg) {
  EM_PEERID_BLOCK *block = static_cast<EM_PEERID_BLOCK *>(arg);
  char id[EM_SETTINGS_BUFFER] = "";
  int32 ret = em_settings_get_str_item("system.peer_id", id);
  // An id is created once and stored, so later calls return the same one. A failed settings read
  // creates none, and the caller gets an empty id with the error.
  if (ret == SUCCESS && id[0] == '\0') {
    ret = get_peerid(id, PEERID_SIZE);
    if (ret == SUCCESS) {
      ret = em_settings_set_str_item("system.peer_id", id);
    } else {
      // Drops whatever the failed call may have written, so no partial id reaches the caller.
      id[0] = '\0';
    }
  }
  size_t n = strnlen(id, PEERID_SIZE - 1);
  memcpy(block->buffer, id, n);
  block->buffer[n] = '\0';
  // The caller learns the result through the block, so the buffer is filled before this call and
  // the handler itself returns SUCCESS.
  em_call_done(&block->head, sd_pass_err(ret));
  return SUCCESS;
}

void em_store_task_state_changed_callback(ECM_TASK_STATE_CHANGED_CALLBACK callback) { g_state_callback = callback; }

int32 em_notify_task_state_changed(uint32 task_id, const ECM_TASK_INFO *info) {
  // Loaded once, so a callback removed between the check and the call cannot turn into a null
  // call.
  ECM_TASK_STATE_CHANGED_CALLBACK callback = g_state_callback.load();
  return callback != nullptr ? callback(task_id, info, 0) : SUCCESS;
}

int32 em_set_default_encoding_mode(uint32 mode) {
  // Stored first, so em_set_ec_config finds the mode at the next engine start. If the save fails,
  // the hook is not told.
  SD_CHECK(em_settings_set_int_item("system.encoding_mode", int32(mode)));
  return em_get_hooks()->em_tp_set_default_switch_mode != nullptr ? em_get_hooks()->em_tp_set_default_switch_mode(int32(mode))
                                                                    : SUCCESS;
}
