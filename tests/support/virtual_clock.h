// Puts the platform's millisecond clock in virtual time for one scope.
#pragma once

#include <chrono>

#include "platform/loop/sd_time.h"

namespace lumeo_test {

class VirtualClock {
 public:
  explicit VirtualClock(uint32 start_ms = 1000000) { sd_clock_set_virtual(start_ms); }
  ~VirtualClock() { sd_clock_use_real(); }
  void advance(uint32 ms) { sd_clock_advance(ms); }
  void set(uint32 ms) { sd_clock_set_virtual(ms); }
};

// Moves the virtual clock on by the real time gone since its last step, at most a cap a step.
// Where a real server answers, the answer comes in real time: a busy machine then only slows the
// virtual clock down, and no time-out falls due before the answer could have come.
class RealTimePace {
 public:
  explicit RealTimePace(uint32 cap_ms) : cap_(cap_ms) {}
  void step() {
    const auto now = std::chrono::steady_clock::now();
    const auto gone = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_);
    if (gone.count() <= 0) return;
    if (gone >= cap_) {
      // Time beyond the cap is dropped: the virtual clock falls behind, never ahead.
      sd_clock_advance(uint32(cap_.count()));
      last_ = now;
    } else {
      sd_clock_advance(uint32(gone.count()));
      last_ += gone;
    }
  }

 private:
  std::chrono::milliseconds cap_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace lumeo_test
