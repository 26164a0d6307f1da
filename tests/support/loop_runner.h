// Drives the platform's message loop from a test thread: start and stop it, run a function on the
// loop thread and wait for it, and wait (bounded) for a condition the loop's callbacks make true.
#pragma once

#include <chrono>
#include <functional>

#include "platform/sd_types.h"

namespace lumeo_test {

// ec_os_init once per process, then start_asyn_frame; the destructor stops the loop.
class LoopRunner {
 public:
  LoopRunner();
  ~LoopRunner();
  LoopRunner(const LoopRunner &) = delete;
  LoopRunner &operator=(const LoopRunner &) = delete;
  int32 start_result() const { return start_result_; }
  // Runs fn on the loop thread and waits until it has returned and the loop has taken in what it
  // posted.
  void run(const std::function<void()> &fn);

 private:
  int32 start_result_;
};

// Polls cond every millisecond; true once it holds, false only after the bound (a hung test).
bool eventually(const std::function<bool()> &cond, std::chrono::seconds bound = std::chrono::seconds(60));

}  // namespace lumeo_test
