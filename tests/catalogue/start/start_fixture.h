// The application launched once per test binary in-process, with the loopback catalogue serving
// a main frame, and the real scheduler entered at module 1 or 2 through the test entry.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "app/shell/app_main.h"
#include "app/shell/app_module_scheduler.h"
#include "app/shell/app_setting.h"
#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/app_main_wnd.h"
#include "catalogue/data/last_modify.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/pages/page_loading.h"
#include "host/core/host_loop.h"
#include "host/core/host_reach.h"
#include "platform/files/sd_file.h"
#include "support/app_support.h"
#include "support/http_test_server.h"
#include "support/local_module_entry.h"
#include "support/loop_runner.h"
#include "support/task_manager_poll.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_call.h"
#include "taskman/runtime/em_engine.h"
#include "ui/resource/resource_path.h"
#include "ui/view/widget.h"

namespace catalogue_start {

using lumeo_test::HttpTestReply;
using lumeo_test::HttpTestRequest;

inline const char kFramePath[] = "/xml_mobile/main_frame.cxml";

inline std::string frame_doc() {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><tabs>";
  const char *const tabs[][2] = {{"0", "首页"}, {"1", "电影"}, {"1", "电视剧"}, {"4", "搜索"}};
  for (const auto &t : tabs) {
    doc += std::string("<tab_info tab_type=\"") + t[0] + "\" value=\"v\"><title>" + t[1] +
           "</title><page_url>http://cat.test/p.cxml</page_url></tab_info>";
  }
  return doc + "</tabs>";
}

// One launch for the binary, whichever suites run: the task manager's network comes up once per
// process.
class Launch : public ::testing::Environment {
 public:
  void SetUp() override {
    app = new lumeo_test::AppScope();
    ASSERT_EQ(SUCCESS, app->launch()) << app->failure;
    lumeo_test::AppScope::uncover_portable_screens();
  }
  void TearDown() override {
    delete app;
    app = nullptr;
  }
  static inline lumeo_test::AppScope *app = nullptr;
  // A main window was made in this process: what happens once a run has happened.
  static inline bool main_window_made = false;
};
inline ::testing::Environment *const kLaunch = ::testing::AddGlobalTestEnvironment(new Launch);

class CatalogueStart : public ::testing::Test {
 protected:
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
    leave();
    forget_configuration();
    host_reach_clear_overrides();
  }
  // Back to no module, as the next test (or run) enters from the start.
  void leave() {
    if (scheduler->main_window != nullptr) Launch::main_window_made = true;
    const APP_MODULE_ID now = current();
    if (now != APP_MODULE_NONE) app_module_scheduler_close(scheduler, now, 1);
    scheduler->current_module = APP_MODULE_NONE;
    // A fresh start has no saved page state, so the main window asks for its frame again.
    std::memset(&scheduler->main_param, 0, sizeof scheduler->main_param);
    // The close brought the native root view to the front.
    lumeo_test::AppScope::uncover_portable_screens();
    host_run_until_idle(nullptr);
  }
  // The remote configuration and the loading pictures a test brought go with it, once the
  // loading page's fetches ended.
  void forget_configuration() {
    settle_fetches();
    const std::string home = get_home_path(), tmp = get_temporary_path();
    for (const std::string &file : {home + APP_CONFIG_FILE, tmp + PAGE_LOADING_BG_FILE, tmp + PAGE_LOADING_GIF_FILE}) {
      sd_delete_file(file.c_str());
    }
    for (const std::string &key : {std::string(APP_CONFIG_FILE), std::string("tmp/") + PAGE_LOADING_BG_FILE,
                                   std::string("tmp/") + PAGE_LOADING_GIF_FILE}) {
      last_modify_delete_modify_time(key.c_str());
    }
    APP_SETTING *setting = nullptr;
    if (app_module_get_setting(&setting) == SUCCESS) app_setting_init(setting);
  }
  // The loading page's fetches and the configuration's have all been handled: the receiver went.
  void settle_fetches() { EXPECT_TRUE(pump_until([] { return page_loading_receiver() == nullptr; })); }
  // Runs the loop until the condition holds. Answers other than 200 and refused connections end
  // at the small HTTP client's scan, which the clock moves on to, but never while the server
  // still holds a reply.
  bool pump_until(const std::function<bool()> &done) {
    const bool held = lumeo_test::eventually([&] {
      if (server.in_flight() == 0) app.loop.stall(10);
      host_run_pass(FALSE, nullptr);
      lumeo_test::step_task_manager_poll();
      return done();
    });
    host_run_until_idle(nullptr);
    return held;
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
    ASSERT_TRUE(pump_until([&] { return wnd() != nullptr && wnd()->loading_image == nullptr; }));
  }

  lumeo_test::AppScope &app = *Launch::app;
  lumeo_test::HttpTestServer server;
  APP_MODULE_SCHEDULER *scheduler = nullptr;
};

}  // namespace catalogue_start
