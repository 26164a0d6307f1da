// Modules 1 and 2 entered from the application's real start-up: the loading page hands over to
// the main window after its minimum time, and the main window asks the loopback catalogue for its
// frame, draws its header and buttons, and leaves for the local videos through the real scheduler.
#include <gtest/gtest.h>

#include "host/ui/window/host_display.h"
#include "host/ui/window/host_touch.h"
#include "start_fixture.h"
#include "support/draw_log.h"
#include "ui/resource/resource_manager.h"

// The framework's window registry and dispatcher locks are taken in both orders when a module's
// window is shown while another is made; both are recursive and main-thread only, so the orders
// never meet across threads (as in the browser page's tests).
extern "C" const char *__tsan_default_suppressions() { return "deadlock:_send_activate\n"; }

namespace catalogue_start {
namespace {

TEST_F(CatalogueStart, StartUpAloneMakesNeitherModule) {
  EXPECT_EQ(nullptr, scheduler->loading_page);
  EXPECT_EQ(nullptr, scheduler->main_window);
  EXPECT_EQ(0u, server.request_count());
}

TEST_F(CatalogueStart, TheLoadingPageHandsOverToTheMainWindowAtTwoSeconds) {
  ASSERT_EQ(SUCCESS, lumeo_test::enter_module(APP_MODULE_LOADING, nullptr));
  EXPECT_EQ(APP_MODULE_LOADING, current());
  EXPECT_NE(nullptr, scheduler->loading_page);
  host_advance(1999);
  EXPECT_EQ(APP_MODULE_LOADING, current());
  host_advance(1);
  EXPECT_EQ(APP_MODULE_MAIN, current());
  EXPECT_EQ(nullptr, scheduler->loading_page) << "the page is freed on the way";
  EXPECT_EQ(APP_MODULE_LOADING, scheduler->main_from);
  wait_for_frame();
  expect_frame_requests();
  EXPECT_EQ(2, get_sub_widget_count(wnd()->nav_bar)) << "the two channels of the frame";
}

TEST_F(CatalogueStart, TheMainWindowAsksTheCatalogueDrawsAndLeavesForTheLocalVideos) {
  lumeo_test::DrawLog log;
  ASSERT_EQ(SUCCESS, lumeo_test::enter_module(APP_MODULE_MAIN, nullptr));
  EXPECT_EQ(APP_MODULE_MAIN, current());
  ASSERT_NE(nullptr, wnd());
  wait_for_frame();
  expect_frame_requests();
  EXPECT_EQ(2, get_sub_widget_count(wnd()->nav_bar)) << "the two channels of the frame";
  host_display_pass(nullptr);
  EXPECT_NE(nullptr, log.last_picture("app_main_wnd/home_btn/down")) << log.dump();
  EXPECT_NE(nullptr, log.last_picture("app_main_wnd/channel_btn/normal"));
  EXPECT_NE(nullptr, log.last_picture("app_main_wnd/logo"));
  EXPECT_EQ(0, wnd()->page_index) << "home first";

  // The local videos button, the third of the bottom bar (points; the window starts 20 down).
  app.loop.stall(1000);
  host_touch_reset();
  ASSERT_EQ(0, host_touch_tap(160.0f, 20 + 411 + 20));
  host_run_until_idle(nullptr);
  EXPECT_EQ(APP_MODULE_LOCAL, current());
  EXPECT_EQ(APP_MODULE_MAIN, scheduler->local_from);
  EXPECT_EQ(nullptr, wnd()) << "the window goes with the sub-state";
  EXPECT_EQ(nullptr, get_resource1("app_main_wnd")) << "its pictures are released";
  EXPECT_EQ(1, scheduler->main_param.page_state.saved) << "the state is saved in the block";
  EXPECT_EQ(0, scheduler->main_param.page_state.page_index);
}

}  // namespace
}  // namespace catalogue_start
