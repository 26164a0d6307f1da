// The task manager's own sub-modules and start-up hooks, the ones in place until a caller sets
// others: the download list, the VOD tasks, the tree store, the small HTTP jobs, the torrent
// parser and the cloud-storage client.
#include "taskman/cloud/kestor_interface.h"
#include "taskman/ecm_http.h"
#include "taskman/list/dt_task_list.h"
#include "taskman/list/vod_tasks.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/runtime/em_torrent_parser.h"
#include "taskman/tree/tree_manager.h"

namespace {

constexpr EM_MODULE kDefaultModules[EM_MODULE_COUNT] = {
    {init_download_manager_module, uninit_download_manager_module, dt_clear},
    {init_vod_module, uninit_vod_module, nullptr},
    {init_tree_manager_module, uninit_tree_manager_module, trm_clear},
    {init_mini_task_module, uninit_mini_task_module, mini_clear},
    {em_init_tp_module, em_uninit_tp_module, nullptr},
    {init_kestor_module, uninit_kestor_module, ks_clean},
};

}  // namespace

EM_MODULE em_get_default_module(int32 index) {
  return index >= 0 && index < EM_MODULE_COUNT ? kDefaultModules[index] : EM_MODULE{};
}

EM_HOOKS em_get_default_hooks(void) {
  EM_HOOKS hooks{};
  hooks.dt_load_tasks = dt_load_tasks;
  hooks.dt_scheduler = dt_scheduler;
  hooks.dt_clear_running_tasks_before_restart_ec = dt_clear_running_tasks_before_restart_ec;
  hooks.dt_restart_tasks = dt_restart_tasks;
  hooks.dt_stop_all_waiting_tasks = dt_stop_all_waiting_tasks;
  hooks.dt_set_max_running_tasks = dt_set_max_running_tasks;
  hooks.trm_scheduler = trm_scheduler;
  hooks.em_tp_set_default_switch_mode = [](int32 mode) { return em_tp_set_default_switch_mode(uint32(mode)); };
  return hooks;
}
