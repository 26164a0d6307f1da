// Network state and the engine's lazy start: the engine runs from the first task, job or report
// after the network came up, and is stopped and restarted around network changes and engine
// failures. Everything here runs on the task manager's thread.
#pragma once

#include "platform/loop/asyn_frame.h"
#include "platform/sd_types.h"
#include "taskman/runtime/em_internal.h"

enum : int32 {
  EM_NET_DOWN = 0,
  EM_NET_COMING_UP = 1,
  EM_NET_UP = 2,
  EM_NET_FAILED = 3,
};

enum : int32 {
  EM_EC_NET_GONE = 1726,
  EM_EC_NET_REFUSED = 1727,
  EM_EC_NET_RESET = 1728,
  EM_EC_START_TOO_SOON = 102415,
};

enum : uint32 {
  EM_EC_START_GAP_MS = 1000,
  EM_NET_RECENT_DOWN_S = 1000,
  EM_NET_RETRY_DELAY_MS = 1000,
};

// Forgets the network and engine state of an earlier start.
void em_engine_reset(void);

// The platform's bring-up result.
int32 em_notify_init_network(int32 iap_id, int32 result, uint32 net_type);
int32 em_init_network_impl(int32 iap_id);
int32 em_uninit_network_impl(BOOL stop_waiting_tasks);
int32 em_init_default_network(void);
// 1 when the network is up; may start a bring-up and still answer 0.
int32 em_is_net_ok(BOOL may_bring_up);
int32 em_get_network_state(void);

int32 em_stop_ec_sub_step(void);
// 102415 within 1000 ms of the previous start, or when the clock went back.
int32 em_start_ec_sub_step(void);
int32 em_restart_ec(void);
int32 em_set_ec_config(void);
// Stops the engine at the task manager's stop.
void em_engine_stop(void);

// The start-up's next step: a bring-up asked while it was pending, and the poll of one under way.
void em_next_step_network(void);
// Handler of the application's bring-up posted as the next step.
int32 em_do_net_connection(const MSG_INFO *info, int32 errcode, int16 count, uint32 elapsed, uint32 msgid);
// Steps 1-3 of the scheduler tick: poll a bring-up, react to the engine's critical error, report
// a bring-up result and run a start put off for it.
void em_scheduler_engine_step(void);

// Handler bodies of the network and version calls.
int32 em_init_network(int32 iap_id);
int32 em_set_ui_version_impl(const char *text, int32 product, int32 partner_id);
BOOL em_is_new_install(void);
BOOL em_version_report_pending(void);

// Callbacks the application registers (loop thread).
void em_store_network_callback(int32 (*callback)(uint32, int32, uint32));

// Handlers of the network and engine-setting calls (the four that do not wait read their value
// from the call's own slot).
int32 em_set_network_cnt_notify_callback(void *slot);
int32 em_set_net_type(void *slot);
int32 em_set_default_encoding_mode(void *slot);
int32 em_set_download_limit_speed(void *slot);
int32 em_init_network(void *block);
int32 em_set_download_path(void *block);
int32 em_set_task_state_changed_callback(void *block);
int32 em_set_max_tasks(void *block);
int32 em_set_max_task_connection(void *block);
int32 em_set_ui_version(void *block);
int32 em_set_cdn_mode(void *block);
int32 em_set_vod_cache_path(void *block);
int32 em_set_vod_cache_size(void *block);

struct tagECM_TASK_INFO;
// Tells the application's task-state callback, when one is registered.
int32 em_notify_task_state_changed(uint32 task_id, const struct tagECM_TASK_INFO *info);
int32 em_get_download_path_imp(char *buffer);
