// Brings the host's main loop up on the test thread in virtual time, and down again.
#pragma once

#include <gtest/gtest.h>

#include "host/core/host_loop.h"
#include "platform/sd_errcode.h"
#include "support/virtual_clock.h"

namespace lumeo_test {

class HostLoopScope {
 public:
  explicit HostLoopScope(bool virtual_time = true) {
    if (virtual_time) clock_ = new VirtualClock();
    EXPECT_EQ(SUCCESS, host_loop_init());
  }
  ~HostLoopScope() {
    EXPECT_EQ(SUCCESS, host_loop_uninit());
    delete clock_;
  }
  HostLoopScope(const HostLoopScope &) = delete;
  HostLoopScope &operator=(const HostLoopScope &) = delete;
  // Moves the clock without running the loop (a stall).
  void stall(uint32 ms) { clock_->advance(ms); }

 private:
  VirtualClock *clock_ = nullptr;
};

}  // namespace lumeo_test
