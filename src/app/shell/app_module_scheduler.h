// The module scheduler: which of the four full-screen modules is in front, each made on first use,
// where a module was entered from and where its close returns to; and the player's activation block.
#pragma once

#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/shell_records.h"
#include "platform/sd_types.h"

typedef struct tagAPP_MODULE_SCHEDULER {
  APP_MODULE_ID current_module;
  void *loading_page;
  APP_MODULE_ID loading_from;
  APP_MODULE_ID loading_return;
  void *main_window;
  APP_MODULE_ID main_from;
  APP_MODULE_ID main_return;
  APP_MAIN_PARAM_DATA main_param;
  void *player;
  int32 player_data;
  APP_MODULE_ID player_from;
  APP_MODULE_ID player_return;
  void *local;
  int32 local_data;
  APP_MODULE_ID local_from;
  APP_MODULE_ID local_return;
} APP_MODULE_SCHEDULER;

int32 app_module_scheduler_create(APP_MODULE_SCHEDULER **out);
int32 app_module_scheduler_destroy(APP_MODULE_SCHEDULER *scheduler);
int32 app_module_scheduler_init(APP_MODULE_SCHEDULER *scheduler, void *reserved);
// Frees modules 1, 2, 3, 4 in that order; stops at the first failure.
int32 app_module_scheduler_uninit(APP_MODULE_SCHEDULER *scheduler);

// Each makes its module on first use; -1 for a null scheduler. A module that cannot be made is not
// kept, so the next call tries again.
int32 app_module_scheduler_get_app_loading(APP_MODULE_SCHEDULER *scheduler, void **out);
int32 app_module_scheduler_get_app_main(APP_MODULE_SCHEDULER *scheduler, void **out);
int32 app_module_scheduler_get_player(APP_MODULE_SCHEDULER *scheduler, void **out);
int32 app_module_scheduler_get_local(APP_MODULE_SCHEDULER *scheduler, void **out);

int32 app_module_scheduler_get_current_module(APP_MODULE_SCHEDULER *scheduler, APP_MODULE_ID *out);
int32 app_module_scheduler_get_app_main_param_data(APP_MODULE_SCHEDULER *scheduler, void *dst);
int32 app_module_scheduler_set_app_main_param_data(APP_MODULE_SCHEDULER *scheduler, const void *src);

int32 app_module_scheduler_switch(APP_MODULE_SCHEDULER *scheduler, APP_MODULE_ID to, APP_MODULE_ID from,
                                  const void *data, void *param, int32 free_from, APP_MODULE_ID return_to);
int32 app_module_scheduler_close(APP_MODULE_SCHEDULER *scheduler, APP_MODULE_ID module, int32 free_it);

// The life-cycle calls of one module, looked up by module id. An empty entry is not called;
// activate and inactivate get the main window's parameter block for module 2 and the caller's
// parameter (or none) otherwise.
typedef struct tagAPP_MODULE_CALLS {
  int32 (*create)(void **out);
  int32 (*init)(void *module);
  int32 (*activate)(void *module, void *param);
  int32 (*inactivate)(void *module, void *param);
  int32 (*uninit)(void *module);
  int32 (*destroy)(void *module);
  int32 uninit_after_failed_init;  // the loading page undoes a failed init with uninit too
} APP_MODULE_CALLS;

// The modules' calls as the scheduler uses them; module ids 1 to 4.
const APP_MODULE_CALLS *app_module_scheduler_get_calls(APP_MODULE_ID id);
// Replaces a module's calls (null restores the module's own); tests use it.
int32 app_module_scheduler_set_calls(APP_MODULE_ID id, const APP_MODULE_CALLS *calls);
// The own calls of a module above the scheduler (the player); they take effect unless replaced.
int32 app_module_scheduler_set_own_calls(APP_MODULE_ID id, const APP_MODULE_CALLS *calls);

// What a close shows on its way back to the main window: the native root view, above the
// scheduler. Unset, nothing is shown.
typedef int32 (*APP_ROOT_VIEW_CALL)(void);
int32 app_module_scheduler_set_root_view_call(APP_ROOT_VIEW_CALL show);
