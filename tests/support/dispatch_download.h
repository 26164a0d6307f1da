// A download as the P2SP task will run it, for tests and benchmarks: the dispatcher over a
// connect-manager double whose lists hold real HTTP pipes, feeding the real data manager. Every
// call but the constructor runs on the engine loop thread.
#pragma once

#include <string>
#include <vector>

#include "engine/data/data_manager.h"
#include "engine/dispatch/dispatcher.h"
#include "platform/sd_errcode.h"
#include "support/dispatch_doubles.h"
#include "transfer/http/http_data_pipe.h"
#include "transfer/http/http_resource.h"

namespace ds_test {

class DispatchDownload {
 public:
  DispatchDownload() = default;
  DispatchDownload(const DispatchDownload &) = delete;
  DispatchDownload &operator=(const DispatchDownload &) = delete;

  // The task's links, the data manager writing dir/name of size bytes, pipe_count HTTP pipes
  // opened on url, and the dispatcher started.
  int32 start(const std::string &url, const std::string &dir, const std::string &name, uint64 size,
              int pipe_count) {
    self() = this;
    install_task_links();
    dm_init_data_manager(&dm_, nullptr);
    int32 ret = dm_set_file_info(&dm_, name.c_str(), (dir + "/").c_str(), nullptr, nullptr);
    if (ret == SUCCESS) ret = dm_set_file_size(&dm_, size);
    if (ret != SUCCESS) return ret;
    dm_get_dispatcher_data_info(&dm_, &source_);
    ds_init_dispatcher(&ds_, &source_, manager_.cm());
    pi_init_pipe_interface(&pi_, PIPE_INTERFACE_TASK, -1, 0, pft_get_common_pipe_function_table());
    ret = http_resource_create(url.data(), uint32(url.size()), nullptr, 0, TRUE, &res_);
    for (int i = 0; ret == SUCCESS && i < pipe_count; ++i) {
      DATA_PIPE *pipe = nullptr;
      ret = http_pipe_create(&dm_, &res_->_base, &pipe);
      if (ret != SUCCESS) break;
      dp_set_pipe_interface(pipe, &pi_);
      pipes_.push_back(pipe);
      ret = http_pipe_open(pipe);
    }
    if (ret == SUCCESS) ds_start_dispatcher(&ds_);
    return ret;
  }

  uint32 status() { return dm_get_status_code(&dm_); }
  int failed_pipes() {
    int failed = 0;
    for (DATA_PIPE *p : pipes_) failed += http_pipe_get_state(p) == HTTP_PIPE_STATE_FAILED;
    return failed;
  }
  bool settled() { return status() == DM_SUCCESS || failed_pipes() == int(pipes_.size()); }
  uint64 discarded_bytes() { return dm_get_report_para(&dm_)->_rows[FI_REPORT_DISCARDED_BYTES]; }

  void stop() {
    ds_stop_dispatcher(&ds_);
    for (DATA_PIPE *p : pipes_) http_pipe_close(p);
    pipes_.clear();
  }
  // Closes the data file; release() once it has closed (the closed pipes' operations came back).
  void close_file() { dm_unit_data_manager(&dm_); }
  void release() {
    ds_unit_dispatcher(&ds_);
    if (res_) http_resource_destroy(&res_);
    self() = nullptr;
  }

 private:
  static DispatchDownload *&self() {
    static DispatchDownload *current = nullptr;
    return current;
  }
  // The connect manager's tick as far as the lists go: a pipe still connecting stays in the
  // connecting list, any other is working.
  static int32 sort_pipes(CONNECT_MANAGER *) {
    DispatchDownload *d = self();
    LIST *working = &d->manager_.lists[Manager::WORKING_SERVER];
    LIST *connecting = &d->manager_.lists[Manager::CONNECTING_SERVER];
    list_clear(working);
    list_clear(connecting);
    for (DATA_PIPE *p : d->pipes_) {
      list_push(p->_pipe_state == PIPE_CONNECTING || p->_pipe_state == PIPE_IDLE ? connecting : working, p);
    }
    return SUCCESS;
  }
  static void install_task_links() {
    install_manager();
    ENGINE_LINKS &l = g_engine_links;
    l.cm_create_pipes = sort_pipes;
    l.http_pipe_change_ranges = http_pipe_change_ranges;
    l.http_pipe_get_speed = http_pipe_get_speed;
    l.dt_dispatch_at_pipe = [](P2SP_TASK *, DATA_PIPE *pipe) { return ds_dispatch_at_pipe(&self()->ds_, pipe); };
    l.dt_start_dispatcher_immediate = [](P2SP_TASK *) { return ds_start_dispatcher_immediate(&self()->ds_); };
  }

  DISPATCHER ds_{};
  DATA_MANAGER dm_{};
  DS_DATA_SOURCE source_{};
  PIPE_INTERFACE pi_{};
  Manager manager_;
  std::vector<DATA_PIPE *> pipes_;
  HTTP_RESOURCE *res_ = nullptr;
};

}  // namespace ds_test
