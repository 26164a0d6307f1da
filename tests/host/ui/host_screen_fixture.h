// A headless screen for host view tests: 320x480 points, a key window and an opaque blue root,
// views added under it and read back from the composed frame.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/core/host_screen.h"
#include "host/ui/window/host_display.h"
#include "host/ui/window/host_touch.h"
#include "host/ui/window/host_transition.h"
#include "host/ui/views/host_view.h"
#include "platform/device/device_facts.h"
#include "platform/sd_errcode.h"

namespace lumeo_test {

// A screen of 320x480 points at the given scale, a key window with an opaque blue root.
class Screen {
 public:
  explicit Screen(int32 scale = 2) {
    sd_get_host_facts(&saved_);
    SD_HOST_FACTS f = saved_;
    f._screen_width_pt = 320;
    f._screen_height_pt = 480;
    f._screen_scale = scale;
    f._status_bar_pt = 0;
    sd_set_host_facts(&f);
    host_display_uninit();
    EXPECT_EQ(SUCCESS, host_display_init());
    const HOST_RECTF all{0, 0, 320, 480};
    host_view_create_f(&all, &window);
    host_view_make_key_and_visible(window);
    host_view_create_f(&all, &root);
    host_view_set_background_color(root, 0xFF0000FFu);
    host_view_add_subview(window, root);
  }
  ~Screen() {
    host_touch_reset();
    host_transition_set_animated(FALSE);
    host_view_destroy(root);
    host_view_destroy(window);
    host_display_uninit();
    sd_set_host_facts(&saved_);
  }
  HOST_VIEW *add(HOST_RECTF frame, uint32 color, HOST_VIEW *parent = nullptr) {
    HOST_VIEW *v = nullptr;
    host_view_create_f(&frame, &v);
    host_view_set_background_color(v, color);
    host_view_add_subview(parent != nullptr ? parent : root, v);
    views.push_back(v);
    return v;
  }
  uint32 px(int32 x, int32 y) const {
    const SD_BITMAP *f = host_display_frame();
    uint32 p;
    std::memcpy(&p, f->pixels + y * f->pitch + x * 4, 4);
    return p;
  }
  HOST_VIEW *window = nullptr;
  HOST_VIEW *root = nullptr;
  std::vector<HOST_VIEW *> views;

 private:
  SD_HOST_FACTS saved_{};
};

struct ViewsGone {
  explicit ViewsGone(Screen &s) : s_(s) {}
  ~ViewsGone() {
    for (HOST_VIEW *v : s_.views) host_view_destroy(v);
  }
  Screen &s_;
};

}  // namespace lumeo_test
