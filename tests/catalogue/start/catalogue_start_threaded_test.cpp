// Modules 1 and 2 entered from the application's real start-up: the loading page hands over to
// the main window after its minimum time, and the main window asks the loopback catalogue for its
// frame, draws its header and buttons, and leaves for the local videos through the real scheduler.
#include <gtest/gtest.h>

#include <string>

#include "app/app_main.h"
#include "app/app_module_scheduler.h"
#include "catalogue/app_main_module.h"
#include "catalogue/app_main_wnd.h"
#include "catalogue/movie_data.h"
#include "host/core/host_loop.h"
#include "host/core/host_reach.h"
#include "host/ui/host_display.h"
#include "host/ui/host_touch.h"
#include "support/app_support.h"
#include "support/draw_log.h"
#include "support/http_test_server.h"
#include "support/local_module_entry.h"
#include "support/loop_runner.h"
#include "taskman/ecm_interface.h"
#include "taskman/em_engine.h"
#include "ui/resource_manager.h"
#include "ui/widget.h"

// The framework's window registry and dispatcher locks are taken in both orders when a module's
// window is shown while another is made; both are recursive and main-thread only, so the orders
// never meet across threads (as in the browser page's tests).
extern "C" const char *__tsan_default_suppressions() { return "deadlock:_send_activate\n"; }

namespace {

using lumeo_test::HttpTestReply;
using lumeo_test::HttpTestRequest;

const char kFramePath[] = "/xml_mobile/main_frame.cxml";

std::string frame_doc() {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><tabs>";
  const char *const tabs[][2] = {{"0", "首页"}, {"1", "电影"}, {"1", "电视剧"}, {"4", "搜索"}};
  for (const auto &t : tabs) {
    doc += std::string("<tab_info tab_type=\"") + t[0] + "\" value=\"v\"><title>" + t[1] +
           "</title><page_url>http://cat.test/p.cxml</page_url></tab_info>";
  }
  return doc + "</tabs>";
}

// One launch for the binary: the task manager's network comes up once per process.
class CatalogueStart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app_ = new lumeo_test::AppScope();
    ASSERT_EQ(SUCCESS, app_->launch()) << app_->failure;
    lumeo_test::AppScope::uncover_portable_screens();
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(lumeo_test::eventually([&] {
      app.loop.stall(100);
      host_run_pass(FALSE, nullptr);
      return em_is_started() && em_is_net_ok(TRUE) == 1;
    }));
    const std::string doc = frame_doc();
    server.set_responder([doc](const HttpTestRequest &r, HttpTestReply *reply) {
      if (r.target.rfind(kFramePath, 0) != 0) return false;
      *reply = HttpTestReply::status(200, "Content-Type: text/xml\r\n", doc);
      return true;
    });
    ASSERT_TRUE(server.start());
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    for (const char *key : {MOVIE_DATA_CATALOGUE_HOST_KEY, MOVIE_DATA_LOCATION_HOST_KEY, MOVIE_DATA_VERSION_HOST_KEY}) {
      ASSERT_EQ(0, ecm_settings_set_str_item(key, host.c_str()));
    }
    ASSERT_EQ(SUCCESS, app_module_get_module_scheduler(&scheduler));
    // On WiFi, whatever this machine's own interfaces are.
    host_reach_override(HOST_REACH_INTERNET, HOST_REACH_REACHABLE, TRUE);
    host_reach_override(HOST_REACH_LOCAL_LINK, HOST_REACH_REACHABLE | HOST_REACH_IS_DIRECT, TRUE);
    host_reach_recheck();
    host_run_until_idle(nullptr);
  }
  void TearDown() override {
    // Back to no module, as the next test enters from the start.
    const APP_MODULE_ID now = current();
    if (now != APP_MODULE_NONE) app_module_scheduler_close(scheduler, now, 1);
    scheduler->current_module = APP_MODULE_NONE;
    host_run_until_idle(nullptr);
    host_reach_clear_overrides();
  }
  APP_MODULE_ID current() const {
    APP_MODULE_ID id = -1;
    app_module_scheduler_get_current_module(scheduler, &id);
    return id;
  }
  APP_MAIN_WND *wnd() const {
    return scheduler->main_window != nullptr ? static_cast<APP_MAIN_WND *>(app_main_get_app_main_wnd(scheduler->main_window))
                                             : nullptr;
  }
  // The main frame is asked at most once a run (later windows take it from memory), always with
  // the client's common query.
  void expect_frame_requests() const {
    size_t n = 0;
    for (const HttpTestRequest &r : server.requests()) {
      if (r.target.rfind(kFramePath, 0) != 0) continue;
      ++n;
      EXPECT_EQ(0u, r.target.find(std::string(kFramePath) + "?ver=1.2.1.26&peerid=" + ecm_get_peerid())) << r.target;
    }
    EXPECT_LE(n, 1u);
  }
  // The main frame's answer reaches the window: the loading GIF goes.
  void wait_for_frame() {
    ASSERT_TRUE(lumeo_test::eventually([&] {
      app.loop.stall(10);
      host_run_pass(FALSE, nullptr);
      return wnd() != nullptr && wnd()->loading_image == nullptr;
    }));
    host_run_until_idle(nullptr);
  }

  static inline lumeo_test::AppScope *app_ = nullptr;
  lumeo_test::AppScope &app = *app_;
  lumeo_test::HttpTestServer server;
  APP_MODULE_SCHEDULER *scheduler = nullptr;
};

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
