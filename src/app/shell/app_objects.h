// The module record: the long-lived application objects that start-up makes (module scheduler,
// system-event hub, member account state, play history, remote configuration), reached from
// every part of the shell by these getters.
#pragma once

#include "platform/sd_types.h"

typedef struct tagAPP_MODULE_SCHEDULER APP_MODULE_SCHEDULER;
typedef struct tagSYSTEM_EVENT SYSTEM_EVENT;
typedef struct tagUSER_ACCOUNT USER_ACCOUNT;
typedef struct tagHISTORY HISTORY;
typedef struct tagAPP_SETTING APP_SETTING;

enum : int32 { APP_NO_OBJECT = 3673 };

typedef struct tagAPP_MODULE {
  APP_MODULE_SCHEDULER *scheduler;
  SYSTEM_EVENT *system_event;
  USER_ACCOUNT *user;
  HISTORY *history;
  APP_SETTING *setting;
} APP_MODULE;

// The record outlives the platform layer's memory pool: it comes from the process heap.
int32 app_module_create(void);
int32 app_module_destroy(void);
// 3673 with *out null before app_module_create; start-up fills the record through it.
int32 app_module_get_record(APP_MODULE **out);

// 1624 for a null out pointer; 3673 with *out null when the record or the member is missing.
int32 app_module_get_module_scheduler(APP_MODULE_SCHEDULER **out);
int32 app_module_get_user(USER_ACCOUNT **out);
int32 app_module_get_history(HISTORY **out);
int32 app_module_get_system_event(SYSTEM_EVENT **out);
int32 app_module_get_setting(APP_SETTING **out);
