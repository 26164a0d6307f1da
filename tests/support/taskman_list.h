// The download list in the task manager's start-up table, with the scheduler pass the test
// chooses (counted, held, ...). Call before ecm_init; em_set_hooks(nullptr) and
// em_set_module(EM_MODULE_DOWNLOAD_LIST, nullptr) undo it.
#pragma once

#include "taskman/list/dt_internal.h"
#include "taskman/list/dt_task_list.h"
#include "taskman/runtime/em_startup.h"

namespace lumeo_test {

inline void use_download_list(int32 (*scheduler)(void)) {
  EM_HOOKS hooks = em_get_default_hooks();
  hooks.dt_scheduler = scheduler;
  em_set_hooks(&hooks);
  EM_MODULE list = {init_download_manager_module, uninit_download_manager_module, dt_clear};
  em_set_module(EM_MODULE_DOWNLOAD_LIST, &list);
}

// The list has been read since the task manager started and no read is under way. The flag alone
// is down in the moment between the start and its posted read.
inline bool task_list_read() { return dt_is_list_read() != 0 && dt_is_task_locked() == 0; }

}  // namespace lumeo_test

#include <gtest/gtest.h>

#include <string>

#include "engine/engine_links.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/loop_runner.h"
#include "taskman/ecm_interface.h"

namespace lumeo_test {

// As the application starts: the task manager in home, its download and VOD cache folders, the
// network brought up, and the list loaded.
inline void start_task_manager(const std::string &home, const std::string &download, const std::string &cache) {
  ASSERT_EQ(0, ecm_init(home.c_str(), uint32(home.size())));
  ASSERT_EQ(0, ecm_set_download_path(download.c_str(), uint32(download.size())));
  ASSERT_EQ(0, ecm_set_vod_cache_path(cache.c_str(), uint32(cache.size())));
  ASSERT_EQ(0, ecm_init_network(-1));
  ASSERT_TRUE(eventually([] { return sd_get_network_status() != NET_STATUS_NONE; }));
  ASSERT_TRUE(eventually([] {
    uint32 ids[1], count = 1;
    return ecm_get_all_task_ids(ids, &count) == SUCCESS;
  }));
}

// The other end: the task manager and the engine stopped when they were started, and the list
// and VOD modules and the hooks taken out.
inline void stop_task_manager(bool started) {
  if (started) {
    ecm_uninit();
    sd_uninit_network();
    engine_links_reset();
  }
  em_set_hooks(nullptr);
  em_set_module(EM_MODULE_DOWNLOAD_LIST, nullptr);
  em_set_module(EM_MODULE_VOD_TASKS, nullptr);
}

}  // namespace lumeo_test
