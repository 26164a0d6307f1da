// What the task manager's runtime files share: the engine's lazy start, which the adapter's
// starting calls make (em_engine.cpp), and the sub-module table, the start-up hooks and the next
// start-up step, which the start-up keeps (em_startup.cpp) and the network steps use.
#pragma once

#include "platform/loop/asyn_frame.h"
#include "platform/sd_types.h"

// 0 also when the start is put off until the network is up.
int32 em_start_ec(void);
// The running flag, after a liveness check that restarts a dead engine.
int32 em_is_ec_running(void);

enum : int32 {
  EM_MODULE_DOWNLOAD_LIST = 0,
  EM_MODULE_VOD_TASKS = 1,
  EM_MODULE_TREE_STORE = 2,
  EM_MODULE_MINI_HTTP = 3,
  EM_MODULE_TORRENT_PARSER = 4,
  EM_MODULE_CLOUD_CLIENT = 5,
  EM_MODULE_COUNT = 6,
};

// A sub-module's entries, each optional; clear runs on the task manager's thread before it stops.
typedef struct tagEM_MODULE {
  int32 (*init)(void);
  int32 (*uninit)(void);
  int32 (*clear)(void);
} EM_MODULE;

// The entries a module starts with (empty for an index out of range); the task manager's own
// sub-modules define them.
EM_MODULE em_get_default_module(int32 index);
// Sets the entries of one module (null empties them); call before ecm_init.
int32 em_set_module(int32 index, const EM_MODULE *module);

// Services of the sub-modules that start-up and the scheduler call; an empty one is skipped.
typedef struct tagEM_HOOKS {
  int32 (*dt_load_tasks)(void);
  int32 (*dt_scheduler)(void);
  int32 (*trm_scheduler)(void);
  int32 (*dt_clear_running_tasks_before_restart_ec)(void);
  int32 (*dt_restart_tasks)(void);
  int32 (*dt_stop_all_waiting_tasks)(void);
  int32 (*dt_set_max_running_tasks)(uint32 count);
  int32 (*em_tp_set_default_switch_mode)(int32 mode);
} EM_HOOKS;

// The hooks in place at start: the download list's and the tree store's (defined beside the
// default modules).
EM_HOOKS em_get_default_hooks(void);
// Copies the hooks (null empties them); call before ecm_init.
void em_set_hooks(const EM_HOOKS *hooks);
const EM_HOOKS *em_get_hooks(void);
// Runs one module's clear entry, when it has one.
int32 em_clear_module(int32 index);

enum : int32 { EM_NEXT_STEP_PENDING = 102417 };

// Posts the next start-up step after delay ms; 102417 while one is pending. Loop thread only.
int32 em_post_next(MSG_CALLBACK handler, uint32 delay_ms);
// A next-step handler's first call: 1 (and the step no longer pending) when msgid is the step's.
int32 em_take_next_step(uint32 msgid);
