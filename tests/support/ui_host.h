// The framework launched headless on the host: 320x480 points at the given scale, a blue root,
// the status bar hidden, virtual time unless told otherwise, and the project font folder for the
// text engine. Virtual time is the whole process's clock: a test that also runs the real engine
// over real sockets asks for the real clock, since the engine's timers read the same clock.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/core/host_screen.h"
#include "host/core/host_settings.h"
#include "host/ui/window/host_display.h"
#include "host/ui/window/host_touch.h"
#include "support/font_folder.h"
#include "support/temp_dir.h"
#include "ui/view/corvane_view.h"
#include "ui/delegate/delegate_support.h"

namespace lumeo_test {

constexpr uint32 kUiRoot = 0xFF0000FFu;

class UiHost {
 public:
  explicit UiHost(int32 scale = 2, bool virtual_time = true) : scope(virtual_time) {
    make_font_folder(fonts, {{"STHeiti-Light.ttc", kWqy, ""},
                             {"SimSun.ttc", kWqy, ""},
                             {"_H_Helvetica.ttf", kLiberation, ""},
                             {"Helvetica.ttf", kLiberation, ""}});
    host_set_font_folder((fonts.path() + "/").c_str());
    SD_HOST_FACTS f{};
    sd_get_host_facts(&f);
    f._screen_scale = scale;
    sd_set_host_facts(&f);
    host_set_screen_pixels(320 * scale, 480 * scale);
    d = new RecordingDelegate();
    EXPECT_TRUE(d->didFinishLaunchingWithOptions(nullptr));
    host_set_status_bar_hidden(TRUE);
    set_eui_display_scale(d->eui, scale, scale);
    d->context()->set_background_color(kUiRoot);
    host_display_uninit();
    host_display_init();
    host_touch_reset();
  }
  ~UiHost() {
    host_touch_reset();
    host_display_uninit();
    d->dealloc();
    host_set_screen_pixels(0, 0);
    host_set_font_folder(nullptr);
  }
  UiHost(const UiHost &) = delete;
  UiHost &operator=(const UiHost &) = delete;
  // BGRA as a 0xAARRGGBB word, after a display pass.
  uint32 px(int32 x, int32 y) const {
    host_display_pass(nullptr);
    return at(host_display_frame(), x, y);
  }
  static uint32 at(const SD_BITMAP *f, int32 x, int32 y) {
    uint32 p = 0;
    if (f != nullptr) std::memcpy(&p, f->pixels + static_cast<size_t>(y) * f->pitch + static_cast<size_t>(x) * 4, 4);
    return p;
  }
  HOST_VIEW *root() const { return d->context()->hostView(); }
  TempDir fonts;
  DelegateScope scope;
  RecordingDelegate *d = nullptr;
};

}  // namespace lumeo_test
