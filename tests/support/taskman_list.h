// The download list in the task manager's start-up table, with the scheduler pass the test
// chooses (counted, held, ...). Call before ecm_init; em_set_hooks(nullptr) and
// em_set_module(EM_MODULE_DOWNLOAD_LIST, nullptr) undo it.
#pragma once

#include "taskman/dt_task_list.h"
#include "taskman/em_startup.h"

namespace lumeo_test {

inline void use_download_list(int32 (*scheduler)(void)) {
  EM_HOOKS hooks = em_get_default_hooks();
  hooks.dt_scheduler = scheduler;
  em_set_hooks(&hooks);
  EM_MODULE list = {init_download_manager_module, uninit_download_manager_module, dt_clear};
  em_set_module(EM_MODULE_DOWNLOAD_LIST, &list);
}

}  // namespace lumeo_test
