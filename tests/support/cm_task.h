// One download task on the engine loop as the P2SP task will hold it: the real data manager,
// connect manager and dispatcher, with the HTTP and FTP kinds in the link table, counting the
// HTTP opens and what each connect-manager tick adds. Every call but the constructor runs on the
// engine loop thread; one task at a time.
#pragma once

#include <algorithm>
#include <string>

#include "engine/connect/connect_manager.h"
#include "engine/data/data_manager.h"
#include "engine/dispatch/dispatcher.h"
#include "platform/sd_errcode.h"
#include "transfer/http/http_data_pipe.h"
#include "transfer/transfer_links.h"

namespace lumeo_test {

// One task: data manager, connect manager and dispatcher on the engine loop.
class CmTask {
 public:
  static CmTask *&self() {
    static CmTask *current = nullptr;
    return current;
  }
  int32 start(const std::string &dir, uint64 size) {
    self() = this;
    pt_register_engine_links();
    ENGINE_LINKS &l = g_engine_links;
    l.dt_dispatch_at_pipe = [](P2SP_TASK *, DATA_PIPE *pipe) { return ds_dispatch_at_pipe(&self()->ds, pipe); };
    l.dt_start_dispatcher_immediate = [](P2SP_TASK *) { return ds_start_dispatcher_immediate(&self()->ds); };
    l.http_pipe_open = [](DATA_PIPE *pipe) {
      ++self()->opens;
      return http_pipe_open(pipe);
    };
    l.cm_create_pipes = [](CONNECT_MANAGER *cm) {
      const uint32 before = cm->_cur_pipe_num;
      const int32 ret = cm_create_pipes(cm);
      if (cm->_cur_pipe_num > before) self()->most_gained = std::max(self()->most_gained, cm->_cur_pipe_num - before);
      self()->most_pipes = std::max(self()->most_pipes, cm->_cur_pipe_num);
      return ret;
    };
    dm_init_data_manager(&dm, nullptr);
    SD_CHECK(dm_set_file_info(&dm, "out.bin", (dir + "/").c_str(), nullptr, nullptr));
    SD_CHECK(dm_set_file_size(&dm, size));
    dm_get_dispatcher_data_info(&dm, &source);
    SD_CHECK(cm_init_connect_manager(&cm, &dm, dm_abandon_resource));
    SD_CHECK(ds_init_dispatcher(&ds, &source, &cm));
    return SUCCESS;
  }
  void stop() {
    ds_stop_dispatcher(&ds);
    cm_uninit_connect_manager(&cm);
    dm_unit_data_manager(&dm);
  }
  void release() {
    ds_unit_dispatcher(&ds);
    self() = nullptr;
  }

  DATA_MANAGER dm{};
  CONNECT_MANAGER cm{};
  DISPATCHER ds{};
  DS_DATA_SOURCE source{};
  int opens = 0;
  uint32 most_gained = 0;  // pipes added by one tick
  uint32 most_pipes = 0;
};

}  // namespace lumeo_test
