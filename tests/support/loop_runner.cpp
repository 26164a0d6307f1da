/*
 * Ties the platform loop's life to an object and polls for its effects from the test's own thread.
 */
#include "support/loop_runner.h"

#include <chrono>
#include <thread>

#include "platform/loop/asyn_frame.h"
#include "platform/mem/mempool.h"
#include "platform/platform_start.h"
#include "support/loop_call.h"

namespace lumeo_test {

LoopRunner::LoopRunner() {
  if (!ec_os_is_initialized()) ec_os_init(nullptr);
  // Cleared here and after the stop, so one runner's critical error does not reach the next.
  set_critical_error(0);
  start_result_ = start_asyn_frame(nullptr, nullptr, nullptr, nullptr);
}

LoopRunner::~LoopRunner() {
  stop_asyn_frame();
  set_critical_error(0);
}

void LoopRunner::run(const std::function<void()> &fn) { call_on_loop(fn); }

bool eventually(const std::function<bool()> &cond, std::chrono::seconds bound) {
  // The bound only ends a hung test: a busy machine must never reach it.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Catches a condition that came true during the last sleep; a zero bound still gets this one
  // check.
  return cond();
}

}  // namespace lumeo_test
