// The task manager with the scripted engine behind it, in a home folder of the caller's, its
// download list loaded: for benchmarks of the saved-film list and the local videos window.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/platform_start.h"
#include "support/fake_engine.h"
#include "taskman/list/dt_internal.h"
#include "taskman/list/dt_task.h"
#include "taskman/list/dt_task_list.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_engine.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/tree/tree_manager.h"

namespace bench_local {

inline void start_fake_engine_task_manager(const std::string &home) {
  if (!ec_os_is_initialized()) ec_os_init(nullptr);
  lumeo_test::FakeEngine::install();
  EM_MODULE list = {init_download_manager_module, uninit_download_manager_module, dt_clear};
  em_set_module(EM_MODULE_DOWNLOAD_LIST, &list);
  EM_MODULE tree{init_tree_manager_module, uninit_tree_manager_module, trm_clear};
  em_set_module(EM_MODULE_TREE_STORE, &tree);
  if (ecm_init(home.c_str(), uint32(home.size())) != 0) abort();
  while (dt_is_task_locked() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

inline void stop_fake_engine_task_manager() {
  ecm_uninit();
  lumeo_test::FakeEngine::remove();
}

}  // namespace bench_local
