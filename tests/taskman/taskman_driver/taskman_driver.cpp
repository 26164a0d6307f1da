// The task manager over the real engine in a process of its own, for the test that kills it in
// the middle of a download:
//   taskman_driver <home> <url>
// It starts the task manager in <home>, creates one URL task downloading into <home>/dl, prints
// "task <id>" and then, every 100 ms, "info <state> <downloaded> <file size>"; it exits 0 once the
// task has succeeded, 2 when it failed, 3 when the task manager or the create failed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/ec_interface.h"
#include "platform/files/sd_file.h"
#include "support/taskman_real_engine.h"
#include "taskman/list/dt_task_list.h"
#include "taskman/ecm_interface.h"
#include "taskman/ecm_task_types.h"
#include "taskman/runtime/em_startup.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: taskman_driver <home> <url>\n");
    return 64;
  }
  const std::string home = argv[1], url = argv[2], folder = home + "/dl";
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!ec_os_is_initialized()) ec_os_init(nullptr);
  lumeo_test::use_real_engine_in_taskman();
  EM_HOOKS hooks = em_get_default_hooks();
  em_set_hooks(&hooks);
  EM_MODULE list = {init_download_manager_module, uninit_download_manager_module, dt_clear};
  em_set_module(EM_MODULE_DOWNLOAD_LIST, &list);
  if (!lumeo_test::start_taskman_with_network(home)) return 3;
  if (sd_ensure_path_exist((folder + "/").c_str()) != SUCCESS ||
      ecm_set_download_path(folder.c_str(), uint32(folder.size())) != SUCCESS) {
    return 3;
  }
  ECM_CREATE_TASK_PARAM p{};
  p._type = ECM_TASK_URL;
  p._url = const_cast<char *>(url.c_str());
  p._url_len = uint32(url.size());
  ECM_TASK_ID id = 0;
  if (ecm_create_task(&p, &id) != SUCCESS) return 3;
  printf("task %u\n", id);
  for (;;) {
    usleep(100 * 1000);
    ECM_TASK_INFO info{};
    const int32 ret = ecm_get_task_info(id, &info);
    if (ret != SUCCESS) {
      printf("info failed %d\n", ret);
      continue;
    }
    printf("info %u %llu %llu\n", info._state, static_cast<unsigned long long>(info._downloaded_size),
           static_cast<unsigned long long>(info._file_size));
    if (info._state == ECM_TASK_SUCCESS || info._state == ECM_TASK_FAILED) {
      lumeo_test::stop_taskman_on_real_engine();
      return info._state == ECM_TASK_SUCCESS ? 0 : 2;
    }
  }
}
