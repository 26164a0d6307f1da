// Start and stop of the task manager on its own thread: the checks of the home folder, the
// settings file, and the sub-modules in their fixed order.
#pragma once

#include "platform/loop/asyn_frame.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "platform/sd_types.h"
#include "taskman/ecm_task_types.h"

enum : int32 {
  EM_MODULE_DOWNLOAD_LIST = 0,
  EM_MODULE_VOD_TASKS = 1,
  EM_MODULE_TREE_STORE = 2,
  EM_MODULE_MINI_HTTP = 3,
  EM_MODULE_TORRENT_PARSER = 4,
  EM_MODULE_CLOUD_CLIENT = 5,
  EM_MODULE_COUNT = 6,
};

enum : uint32 { EM_MIN_FREE_DISK_KB = 1024 };

// A sub-module's entries, each optional; clear runs on the task manager's thread before it stops.
typedef struct tagEM_MODULE {
  int32 (*init)(void);
  int32 (*uninit)(void);
  int32 (*clear)(void);
} EM_MODULE;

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

// The hooks in place at start: the download list's and the tree store's.
EM_HOOKS em_get_default_hooks(void);
// Copies the hooks (null empties them); call before ecm_init.
void em_set_hooks(const EM_HOOKS *hooks);
const EM_HOOKS *em_get_hooks(void);
// Runs one module's clear entry, when it has one.
int32 em_clear_module(int32 index);

enum : int32 { EM_NEXT_STEP_PENDING = 102417 };
enum : uint32 { EM_SCHEDULER_PERIOD_MS = 1000 };

// Posts the next start-up step after delay ms; 102417 while one is pending. Loop thread only.
int32 em_post_next(MSG_CALLBACK handler, uint32 delay_ms);
// A next-step handler's first call: 1 (and the step no longer pending) when msgid is the step's.
int32 em_take_next_step(uint32 msgid);

// The task-manager thread's init (argument: the system path text) and uninit functions.
int32 em_init(void *system_path);
void em_uninit(void *unused);
// Handler of ecm_uninit's last blocking call.
int32 em_clear(void *block);

int32 em_is_task_auto_start(void);

// Handler: the peer id from "system.peer_id", made once from the hardware address and stored
// there; 1925 (and an empty id) without one. The block carries a buffer of 17 bytes.
typedef struct tagEM_PEERID_BLOCK {
  EM_CALL_BLOCK head;
  char *buffer;
} EM_PEERID_BLOCK;
int32 em_get_peerid(void *block);

extern const char EM_RESERVE_FILE_NAME[];

// The application's task-state callback (null: none); the list announces through it.
void em_store_task_state_changed_callback(ECM_TASK_STATE_CHANGED_CALLBACK callback);
// The callback's result, or 0 without one.
int32 em_notify_task_state_changed(uint32 task_id, const ECM_TASK_INFO *info);
// "system.encoding_mode" and the torrent parser's default.
int32 em_set_default_encoding_mode(uint32 mode);
