// Starts the task manager with only its tree store behind it, in a given home folder: what the
// tree calls (ecm_open_tree and the rest) need. Header-only, so benchmarks can use it too.
#pragma once

#include <cstdio>
#include <string>

#include "platform/platform_start.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/tree/tree_manager.h"

namespace lumeo_test {

inline int32 tree_task_manager_version(char *buffer, int32 length) {
  snprintf(buffer, size_t(length), "%s", "1.8.0.0");
  return 0;
}

// ecm_init's result; stop_tree_task_manager undoes it.
inline int32 start_tree_task_manager(const std::string &home) {
  if (!ec_os_is_initialized()) ec_os_init(nullptr);
  EM_EC_TABLE table{};
  table.get_version = tree_task_manager_version;
  em_set_ec_table(&table);
  EM_MODULE tree{init_tree_manager_module, uninit_tree_manager_module, trm_clear};
  em_set_module(EM_MODULE_TREE_STORE, &tree);
  EM_HOOKS hooks{};
  hooks.trm_scheduler = trm_scheduler;
  em_set_hooks(&hooks);
  return ecm_init(home.c_str(), uint32(home.size()));
}

inline void stop_tree_task_manager() {
  ecm_uninit();
  em_set_ec_table(nullptr);
}

}  // namespace lumeo_test
