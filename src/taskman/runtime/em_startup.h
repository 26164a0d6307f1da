// Start and stop of the task manager on its own thread: the checks of the home folder, the
// settings file, and the sub-modules in their fixed order.
#pragma once

#include "platform/loop/asyn_frame.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "platform/sd_types.h"
#include "taskman/ecm_task_types.h"
#include "taskman/runtime/em_internal.h"

enum : uint32 {
  EM_MIN_FREE_DISK_KB = 1024,
  EM_SCHEDULER_PERIOD_MS = 1000,
};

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
