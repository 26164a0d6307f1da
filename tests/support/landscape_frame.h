// Reading the headless frame in the landscape content's points: the frame stays portrait and the
// content is turned a quarter (interface orientation 3: content x runs down the frame, content y
// runs from the frame's right edge to its left).
#pragma once

#include <cstring>

#include "host/ui/window/host_display.h"

namespace lumeo_test {

// 0xAARRGGBB of the content point (x, y), after a display pass; 0 outside the frame.
inline uint32 landscape_pixel(int32 x, int32 y) {
  host_display_pass(nullptr);
  const SD_BITMAP *f = host_display_frame();
  if (f == nullptr || f->width <= 0) return 0;
  const int32 scale = f->height / 480;
  const int32 fx = f->width - 1 - y * scale, fy = x * scale;
  if (fx < 0 || fx >= f->width || fy < 0 || fy >= f->height) return 0;
  uint32 p = 0;
  std::memcpy(&p, f->pixels + size_t(fy) * f->pitch + size_t(fx) * 4, 4);
  return p;
}

}  // namespace lumeo_test
