// Runs a function on the platform loop's thread from another thread and waits until it has
// returned and the loop has taken in what it posted: a time-out 0 message is called back only
// after the loop's intake of new messages. Header-only, for fuzz targets as well as tests.
#pragma once

#include <functional>
#include <future>

#include "platform/loop/asyn_frame.h"

namespace lumeo_test {

// False when the loop would not take the function.
inline bool call_on_loop(const std::function<void()> &fn) {
  struct Job {
    const std::function<void()> *fn;
    std::promise<void> done;
  } job{&fn, {}};
  std::future<void> done = job.done.get_future();
  const int32 ret = post_message_from_other_thread(
      [](void *arg) {
        Job *j = static_cast<Job *>(arg);
        (*j->fn)();
        start_timer(
            [](const MSG_INFO *info, int32, int16, uint32, uint32) {
              static_cast<Job *>(info->_user_data)->done.set_value();
              return 0;
            },
            1, 0, 0, j, nullptr);
      },
      &job);
  if (ret != 0) return false;
  done.wait();
  return true;
}

}  // namespace lumeo_test
