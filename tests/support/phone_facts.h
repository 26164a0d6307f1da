// The phone's screen facts that tests and benchmarks run the host on.
#pragma once

#include "platform/device/device_facts.h"

namespace lumeo_test {

// 320 x 480 points at scale 2, portrait, no status bar.
inline void set_phone_facts() {
  SD_HOST_FACTS f{};
  sd_get_host_facts(&f);
  f._screen_width_pt = 320;
  f._screen_height_pt = 480;
  f._screen_scale = 2;
  f._status_bar_pt = 0;
  f._orientation = 1;
  sd_set_host_facts(&f);
}

}  // namespace lumeo_test
