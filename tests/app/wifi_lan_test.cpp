// The WiFi button on the machine's own network facts, as the process's launch reads them, in a
// network namespace of the test's own that stands for the phone's WiFi LAN: a veth pair, the
// application on one end, a computer's browser (curl) on the other. With a default route the
// transfer screen opens and shows the address that the upload server answers on; without one the
// list's alert shows. Skips without root powers or ip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <string>

#include "app/screens/file_list_view_controller.h"
#include "app/screens/root_view_controller.h"
#include "app/screens/wifi_transport_view_controller.h"
#include "host/core/host_facts.h"
#include "host/ui/window/host_touch.h"
#include "host/ui/views/host_view.h"
#include "screen_support.h"
#include "support/app_support.h"
#include "support/netns_lab.h"
#include "support/process.h"
#include "upload/http_service.h"

namespace {

using lumeo_test::NetnsLab;
using lumeo_test::run_command;

// The test's thread, and every thread it starts from now on, in a named namespace; back at the end.
class InNamespace {
 public:
  explicit InNamespace(const std::string &name)
      : home_(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {
    const int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = home_ >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) close(fd);
  }
  ~InNamespace() {
    if (entered_) setns(home_, CLONE_NEWNET);
    if (home_ >= 0) close(home_);
  }
  bool entered() const { return entered_; }

 private:
  int home_;
  bool entered_ = false;
};

void tap_view(HOST_VIEW *v) {
  float x = 0, y = 0;
  host_view_origin_in_root(v, &x, &y);
  HOST_RECTF f{};
  host_view_frame_f(v, &f);
  ASSERT_EQ(SUCCESS, host_touch_tap(x + f.width / 2, y + f.height / 2));
}

class WifiLan : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!lab_.ready()) GTEST_SKIP() << "no network namespace here: " << lab_.failed_step();
    if (GetParam()) {
      ASSERT_EQ(0, run_command(shell(lab_.exec_in(0, {"ip", "route", "add", "default", "via", NetnsLab::address(1)}))));
    }
    in_ = std::make_unique<InNamespace>(lab_.ns(0));
    ASSERT_TRUE(in_->entered());
    host_fill_device_facts();  // as the process's launch does
    ASSERT_EQ(SUCCESS, app_.launch()) << app_.failure;
  }
  void TearDown() override {
    if (RootViewController *root = root_view_controller()) {
      if (HostScreenController *modal = root->tabBarController()->modalViewController()) {
        modal->dismissModalViewControllerAnimated(FALSE);
      }
    }
    host_screen_controller_release_dismissed();
    if (host_app_is_running()) host_app_terminate();
    http_stop_server();
    in_.reset();
  }
  static std::string shell(const std::vector<std::string> &argv) {
    std::string cmd;
    for (const std::string &a : argv) cmd += lumeo_test::shell_quote(a) + " ";
    return cmd;
  }
  static FileListViewController *list() { return root_view_controller()->fileListViewController(); }

  NetnsLab lab_;
  std::unique_ptr<InNamespace> in_;
  lumeo_test::AppScope app_;
};

TEST_P(WifiLan, TheWifiButtonFollowsTheDefaultRoute) {
  tap_view(list()->wifiButton()->view());
  auto *screen = dynamic_cast<WifiTransportTablViewController *>(root_view_controller()->tabBarController()->modalViewController());
  if (!GetParam()) {
    EXPECT_EQ(nullptr, screen);
    ASSERT_NE(nullptr, list()->wifiAlert());
    EXPECT_EQ(FILE_LIST_WIFI_ALERT_TITLE, list()->wifiAlert()->title());
    return;
  }
  EXPECT_EQ(nullptr, list()->wifiAlert());
  ASSERT_NE(nullptr, screen);
  EXPECT_TRUE(screen->isWifiEnabled());
  HostTableViewCell *header = screen->tableView()->cellForRowAtIndexPath(HOST_INDEX_PATH{0, 0});
  ASSERT_NE(nullptr, header);
  auto *label = dynamic_cast<HostLabel *>(host_control_with_tag(header->contentView(), 2));
  ASSERT_NE(nullptr, label);
  const std::string address = "http://" + std::string(NetnsLab::address(0)) + ":" + std::to_string(http_get_server_port());
  EXPECT_EQ(address, label->text());
  // The browser on the LAN's other end opens the address shown: the upload page of our server.
  std::string page;
  ASSERT_EQ(0, run_command(shell(lab_.exec_in(1, {"curl", "-sS", "-i", "--max-time", "30", address + "/"})), &page));
  EXPECT_EQ(0u, page.find("HTTP/1.0 200")) << page;
  EXPECT_NE(std::string::npos, page.find("Tarn/1.0.3")) << page;
}

INSTANTIATE_TEST_SUITE_P(Route, WifiLan, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "WithDefaultRoute" : "WithoutRoute"; });

}  // namespace
