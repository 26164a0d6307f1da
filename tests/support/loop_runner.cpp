#include "support/loop_runner.h"

#include <chrono>
#include <future>
#include <thread>

#include "platform/loop/asyn_frame.h"
#include "platform/mem/mempool.h"
#include "platform/platform_start.h"

namespace lumeo_test {

LoopRunner::LoopRunner() {
  if (!ec_os_is_initialized()) ec_os_init(nullptr);
  set_critical_error(0);
  start_result_ = start_asyn_frame(nullptr, nullptr, nullptr, nullptr);
}

LoopRunner::~LoopRunner() {
  stop_asyn_frame();
  set_critical_error(0);
}

void LoopRunner::run(const std::function<void()> &fn) {
  struct Job {
    const std::function<void()> *fn;
    std::promise<void> done;
  } job{&fn, {}};
  std::future<void> done = job.done.get_future();
  // Done once what fn posted has been taken in: a time-out 0 message is called back only after
  // the loop's intake of new messages.
  post_message_from_other_thread(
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
  done.wait();
}

bool eventually(const std::function<bool()> &cond) {
  // The bound only ends a hung test: a busy machine must never reach it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

}  // namespace lumeo_test
