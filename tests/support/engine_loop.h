// The engine loop for tests of engine modules: the platform loop started, the engine's module
// set-up run on the loop thread (where every engine module lives) and its tear-down there again.
#pragma once

#include <functional>

#include "support/loop_runner.h"

namespace lumeo_test {

class EngineLoop {
 public:
  EngineLoop(std::function<void()> set_up, std::function<void()> tear_down)
      : tear_down_(std::move(tear_down)) {
    if (runner_.start_result() == 0) runner_.run(set_up);
  }
  ~EngineLoop() {
    if (runner_.start_result() == 0) runner_.run(tear_down_);
  }
  EngineLoop(const EngineLoop &) = delete;
  EngineLoop &operator=(const EngineLoop &) = delete;
  int32 start_result() const { return runner_.start_result(); }
  void run(const std::function<void()> &fn) { runner_.run(fn); }

 private:
  LoopRunner runner_;
  std::function<void()> tear_down_;
};

}  // namespace lumeo_test
