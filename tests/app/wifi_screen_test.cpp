// The WiFi transfer screen in the launched application, over the real upload server on
// 127.0.0.1 with the device's stand-in address 127.0.0.2 and reachability read from the injected
// interface list.
#include "app/screens/wifi_transport_view_controller.h"

#include <gtest/gtest.h>

#include <string>

#include "support/app_support.h"
#include "host/core/host_loop.h"
#include "host/core/host_reach.h"
#include "screen_support.h"
#include "support/process.h"
#include "support/stand_in_address.h"
#include "upload/http_service.h"
#include "upload/wifi_manager.h"

namespace {

using lumeo_test::first_label;
using lumeo_test::StandInAddress;

HostLabel *tagged(HostTableViewCell *cell, int32 tag) {
  return dynamic_cast<HostLabel *>(host_control_with_tag(cell->contentView(), tag));
}

// The list screen stand-in that presents the WiFi screen.
class Presenter : public HostScreenController {};

class WifiScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    host_reach_set_netlink_enabled(FALSE);
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
    // The manager starts its server once per process and an earlier launch's shut-down stopped
    // it: this launch brings it back on its own home as a return to the foreground does.
    ASSERT_EQ(0, wifi_reset_server());
    wifi_manager_forget_uploads();  // an earlier launch's uploads are not this one's
    nav = window.mount(&presenter);
    presenter.presentModalViewController(std::make_unique<WifiTransportTablViewController>(), FALSE);
    screen = dynamic_cast<WifiTransportTablViewController *>(presenter.modalViewController());
    ASSERT_NE(nullptr, screen);
  }
  void TearDown() override {
    if (presenter.modalViewController() != nullptr) presenter.dismissModalViewControllerAnimated(FALSE);
    host_screen_controller_release_dismissed();  // before the application's heap goes
    nav.reset();
    http_stop_server();
    host_reach_set_netlink_enabled(TRUE);
  }
  HostLabel *header() {
    HostTableViewCell *c = screen->tableView()->cellForRowAtIndexPath(HOST_INDEX_PATH{0, 0});
    return c != nullptr ? tagged(c, 2) : nullptr;
  }
  std::string address() const { return "http://127.0.0.2:" + std::to_string(http_get_server_port()); }
  // Runs the loop until the screen reloaded past the count.
  void wait_reload(int32 past) {
    while (screen->reloads() <= past) host_run_pass(TRUE, nullptr);
  }
  HostTableViewCell *upload_row(int32 row) {
    screen->tableView()->scrollToRowAtIndexPath(HOST_INDEX_PATH{1, row});
    return screen->tableView()->cellForRowAtIndexPath(HOST_INDEX_PATH{1, row});
  }

  StandInAddress stand_in{"127.0.0.2"};
  lumeo_test::AppScope app{640, 960};
  lumeo_test::ScreenWindow window;
  Presenter presenter;
  std::unique_ptr<HostNavigationController> nav;
  WifiTransportTablViewController *screen = nullptr;
};

TEST_F(WifiScreen, NoUploadsShowOneEmptyRowUnderTheAddress) {
  EXPECT_EQ(screen, wifi_screen());
  EXPECT_TRUE(screen->isWifiEnabled());
  EXPECT_EQ(2, screen->tableView()->numberOfSections());
  ASSERT_EQ(1, screen->tableView()->numberOfRowsInSection(1));
  EXPECT_EQ(175.0f, screen->tableView()->rectForRowAtIndexPath(HOST_INDEX_PATH{1, 0}).height);
  EXPECT_EQ(196.0f, screen->tableView()->rectForRowAtIndexPath(HOST_INDEX_PATH{0, 0}).height);
  ASSERT_NE(nullptr, header());
  EXPECT_EQ(address(), header()->text());
  EXPECT_EQ(0xFF000000u, header()->textColor());
  HOST_RECTF f{};
  host_view_frame_f(screen->tableView()->view(), &f);
  EXPECT_EQ(44.0f, f.y);
  EXPECT_EQ(394.0f, f.height);
}

TEST_F(WifiScreen, WiFiOffShowsTheWarningAndBackOnTheAddressWithoutLeaving) {
  StandInAddress::set_down(true);
  ASSERT_EQ(SUCCESS, host_reach_recheck());
  EXPECT_FALSE(screen->isWifiEnabled());
  ASSERT_NE(nullptr, header());
  EXPECT_EQ("WIFI无连接，请检查网络设置!", header()->text());
  EXPECT_EQ(0xFFC20202u, header()->textColor());
  StandInAddress::set_down(false);
  ASSERT_EQ(SUCCESS, host_reach_recheck());
  EXPECT_TRUE(screen->isWifiEnabled());
  EXPECT_EQ(address(), header()->text());
  EXPECT_EQ(0xFF000000u, header()->textColor());
  EXPECT_EQ(screen, presenter.modalViewController());
}

TEST_F(WifiScreen, AForegroundReturnKeepsTheOpenScreensAddress) {
  ASSERT_EQ(0, wifi_reset_server());
  EXPECT_STREQ("", wifi_manager_get_url());
  screen->wifiReloadCallbackSel();  // the next reload, without a reachability change
  ASSERT_NE(nullptr, header());
  EXPECT_EQ(address(), header()->text());
}

TEST_F(WifiScreen, UploadsShowOnTopWithProgressThenTheirResult) {
  // The server's events as it sends them: a new upload, its progress, then a completion whose
  // file is not in the staging folder, so the move fails.
  t_hnf hnf{};
  hnf.file_id = 77;
  hnf.file_size = 1000;
  hnf.upload_method = UPLOAD_METHOD_MULTIPART;
  std::snprintf(hnf.file_name, sizeof hnf.file_name, "lost.mp4");
  int32 seen = screen->reloads();
  hnf.type = UPLOAD_EVENT_NEW;
  wifi_func_callback_from_server(&hnf);
  hnf.type = UPLOAD_EVENT_PROGRESS;
  hnf.recved_size = 250;
  wifi_func_callback_from_server(&hnf);
  wait_reload(seen + 1);
  HostTableViewCell *row = upload_row(0);
  ASSERT_NE(nullptr, row);
  EXPECT_EQ("Wifi_Transing_ID", row->reuseIdentifier());
  EXPECT_EQ("lost", tagged(row, 2)->text());
  EXPECT_EQ("25.0%", tagged(row, 4)->text());
  EXPECT_EQ(50.0f, screen->tableView()->rectForRowAtIndexPath(HOST_INDEX_PATH{1, 0}).height);
  seen = screen->reloads();
  hnf.type = UPLOAD_EVENT_COMPLETE;
  hnf.recved_size = 1000;
  wifi_func_callback_from_server(&hnf);
  wait_reload(seen);
  row = upload_row(0);
  ASSERT_NE(nullptr, row);
  EXPECT_EQ("Wifi_Finish_ID", row->reuseIdentifier());
  EXPECT_EQ("上传失败", tagged(row, 4)->text());
  EXPECT_EQ(0xFFC20202u, tagged(row, 4)->textColor());

  // A real upload through curl lands on top, done.
  seen = screen->reloads();
  const std::string src = app.home.write("clip.mp4", std::string(3000, 'c'));
  std::string code;
  ASSERT_EQ(0, lumeo_test::run_command("curl -s -o /dev/null -w '%{http_code}' -H 'Expect:' -F " +
                                          lumeo_test::shell_quote("file=@" + src) + " http://127.0.0.1:" +
                                          std::to_string(http_get_server_port()) + "/",
                                      &code));
  EXPECT_EQ("200", code);
  for (;;) {
    wait_reload(seen);
    seen = screen->reloads();
    row = upload_row(0);
    if (row != nullptr && tagged(row, 2) != nullptr && tagged(row, 2)->text() == "clip" &&
        row->reuseIdentifier() == "Wifi_Finish_ID")
      break;
  }
  EXPECT_EQ(2, screen->tableView()->numberOfRowsInSection(1));
  EXPECT_EQ("上传完成", tagged(row, 4)->text());
  EXPECT_EQ(0xFFFFFFFFu, tagged(row, 4)->textColor());
  EXPECT_EQ("lost", tagged(upload_row(1), 2)->text());
}

TEST_F(WifiScreen, AfterTheBackButtonNoReloadReachesTheScreen) {
  float x = 0, y = 0;
  host_view_origin_in_root(screen->backButton()->view(), &x, &y);
  ASSERT_EQ(SUCCESS, host_touch_tap(x + 10, y + 10));
  EXPECT_EQ(nullptr, presenter.modalViewController());
  host_run_until_idle(nullptr);
  EXPECT_EQ(nullptr, wifi_screen()) << "the dismissed screen went on the loop's pass";
  // An upload event now reaches no screen.
  t_hnf hnf{};
  hnf.file_id = 9;
  hnf.type = UPLOAD_EVENT_NEW;
  std::snprintf(hnf.file_name, sizeof hnf.file_name, "after.mp4");
  wifi_func_callback_from_server(&hnf);
  host_run_until_idle(nullptr);
  presenter.presentModalViewController(std::make_unique<WifiTransportTablViewController>(), FALSE);
  auto *again = dynamic_cast<WifiTransportTablViewController *>(presenter.modalViewController());
  ASSERT_NE(nullptr, again);
  EXPECT_EQ(again, wifi_screen());
  EXPECT_EQ(1, again->tableView()->numberOfRowsInSection(1));
  screen = again;
  HostTableViewCell *row = upload_row(0);
  ASSERT_NE(nullptr, row);
  EXPECT_EQ("after", tagged(row, 2)->text());
}

}  // namespace
