// Renderer tests: the EGL context provider and a layer that keeps the last presented frame.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/output/es2_renderer.h"
#include "support/egl_context.h"

namespace lumeo_test {

// A layer that keeps the last frame presented (BGRA, top-down).
struct FrameLayer {
  ES2_LAYER layer;
  std::vector<uint8_t> bgra;
  int32 frames = 0;

  FrameLayer(int32 width, int32 height) : layer{width, height, &FrameLayer::take, this} {}

  static void take(void *user, const uint8 *pixels, int32 w, int32 h) {
    auto *self = static_cast<FrameLayer *>(user);
    self->bgra.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
    self->frames++;
  }
  // {r, g, b} at (x, y)
  std::vector<int> rgb(int x, int y) const {
    const uint8_t *p = &bgra[(static_cast<size_t>(y) * layer.width + x) * 4];
    return {p[2], p[1], p[0]};
  }
};

}  // namespace lumeo_test
