// Puts the platform's millisecond clock in virtual time for one scope.
#pragma once

#include "platform/loop/sd_time.h"

namespace lumeo_test {

class VirtualClock {
 public:
  explicit VirtualClock(uint32 start_ms = 1000000) { sd_clock_set_virtual(start_ms); }
  ~VirtualClock() { sd_clock_use_real(); }
  void advance(uint32 ms) { sd_clock_advance(ms); }
  void set(uint32 ms) { sd_clock_set_virtual(ms); }
};

}  // namespace lumeo_test
