// The local-videos window on the launched application: entered as the catalogue's pages enter
// module 4, with the shell's own scheduler, history and account state behind its rows.
#include "catalogue/local/local_wnd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/shell/app_main.h"
#include "app/shell/app_module_scheduler.h"
#include "host/core/host_loop.h"
#include "host/ui/window/host_display.h"
#include "host/ui/window/host_touch.h"
#include "support/app_support.h"
#include "support/local_module_entry.h"
#include "support/near_colour.h"
#include "ui/view/widget.h"

namespace {

class LaunchedLocalWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
    lumeo_test::AppScope::uncover_portable_screens();
    ASSERT_EQ(SUCCESS, app_module_get_module_scheduler(&scheduler));
  }
  int32 current() const {
    int32 id = -1;
    app_module_scheduler_get_current_module(scheduler, &id);
    return id;
  }
  LOCAL_MODULE *local() const {
    void *holder = nullptr;
    if (app_module_scheduler_get_local(scheduler, &holder) != SUCCESS || holder == nullptr) return nullptr;
    return *static_cast<LOCAL_MODULE **>(holder);
  }
  WIDGET *return_button() const {
    LOCAL_MODULE *m = local();
    WIDGET *head = m != nullptr && m->window != nullptr ? get_sub_widget_by_id(m->window, LOCAL_WND_HEAD_ID) : nullptr;
    return head != nullptr ? get_sub_widget_by_id(head, LOCAL_WND_RETURN_ID) : nullptr;
  }
  // Taps a second apart, at the return button's middle in points.
  void tap_return() {
    app.loop.stall(1000);
    host_touch_reset();
    host_touch_tap(33, 20 + 21);
    host_run_until_idle(nullptr);
  }

  // The screen's pixel at a point, at the double scale the launch runs at.
  static uint32 px(int32 x, int32 y) {
    host_run_until_idle(nullptr);
    host_display_pass(nullptr);
    const SD_BITMAP *f = host_display_frame();
    uint32 p = 0;
    if (f != nullptr) std::memcpy(&p, f->pixels + size_t(2 * y) * f->pitch + size_t(2 * x) * 4, 4);
    return p;
  }

  lumeo_test::AppScope app;
  APP_MODULE_SCHEDULER *scheduler = nullptr;
};

TEST_F(LaunchedLocalWindow, ReturnGoesBackToTheMainModule) {
  ASSERT_EQ(SUCCESS, lumeo_test::enter_local_module(1));
  EXPECT_EQ(APP_MODULE_LOCAL, current());
  ASSERT_NE(nullptr, local());
  ASSERT_NE(nullptr, local()->window);
  ASSERT_NE(nullptr, return_button());
  EXPECT_TRUE(is_widget_enable(return_button()));
  // The double-size bundle: the empty-list notice, the return button's face right of its label,
  // the black tail.
  EXPECT_TRUE(lumeo_test::near_colour(0xFFF9F9F9u, px(160, 20 + 200)));
  EXPECT_TRUE(lumeo_test::near_colour(0xFF515762u, px(57, 20 + 21)));
  EXPECT_TRUE(lumeo_test::near_colour(0xFF000000u, px(10, 20 + 430)));
  tap_return();
  EXPECT_EQ(APP_MODULE_MAIN, current());
  EXPECT_EQ(nullptr, local()->window);
}

TEST_F(LaunchedLocalWindow, ActivationZeroDisablesTheReturn) {
  ASSERT_EQ(SUCCESS, lumeo_test::enter_local_module(0));
  ASSERT_NE(nullptr, return_button());
  EXPECT_FALSE(is_widget_enable(return_button()));
  EXPECT_TRUE(lumeo_test::near_colour(0xFF4E5054u, px(57, 20 + 21)));
  tap_return();
  EXPECT_EQ(APP_MODULE_LOCAL, current());
  EXPECT_NE(nullptr, local()->window);
}

}  // namespace
