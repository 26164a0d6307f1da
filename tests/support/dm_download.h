// A download into a temporary folder through the real data manager on its loop thread, with the
// task's common pipe interface, in virtual time: what the pipe and dispatcher tests that end with a
// file on disk share.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/data/data_manager.h"
#include "engine/data_pipe.h"
#include "platform/sd_errcode.h"
#include "support/dm_doubles.h"
#include "support/loop_runner.h"
#include "support/temp_dir.h"
#include "support/transfer_modules.h"
#include "support/virtual_clock.h"

namespace lumeo_test {

class DataManagerDownload {
 public:
  // The transfer modules up to `last` are started on the loop.
  explicit DataManagerDownload(const char *last) : loop(last) {}

  // On the loop thread: the data manager for out/copy.bin of size bytes, and the pipe interface.
  void init_file(uint64 size) {
    dm_init_data_manager(&dm, nullptr);
    ASSERT_EQ(SUCCESS, dm_set_file_info(&dm, "copy.bin", (out.path() + "/").c_str(), nullptr, nullptr));
    ASSERT_EQ(SUCCESS, dm_set_file_size(&dm, size));
    pi_init_pipe_interface(&pi, PIPE_INTERFACE_TASK, -1, 0, pft_get_common_pipe_function_table());
  }

  // Buffer waits and the data manager's timers run in virtual time: it moves while done() is
  // asked on the loop thread, never faster than real time, since a real server answers the pipe:
  // 100 ms a poll ran the pipe's 10 s reply time-out out before a busy vsftpd had answered.
  bool run_until(const std::function<bool()> &done) {
    RealTimePace pace(100);
    return eventually([&] {
      pace.step();
      bool d = false;
      loop.run([&] { d = done(); });
      return d;
    });
  }

  // After the data manager was told to end: its file is closed once.
  bool wait_file_closed() {
    return eventually([&] {
      int closed = 0;
      loop.run([&] { closed = dm_test::calls().file_closed; });
      return closed == 1;
    });
  }

  std::string copy_path() const { return out.file("copy.bin"); }

  TempDir out;
  VirtualClock clock{5000000};
  DataManagerLoop loop;
  DATA_MANAGER dm;
  PIPE_INTERFACE pi;
};

}  // namespace lumeo_test
