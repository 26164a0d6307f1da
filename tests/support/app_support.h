// The application launched in-process on the headless host in virtual time, with a temporary
// LUMEO_HOME, the repository's bundle (or a test's own) and a chosen screen size; the shell's step
// trace is recorded.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "app/shell/app_delegate.h"
#include "app/base/app_trace.h"
#include "app/screens/orvel_utility.h"
#include "app/screens/root_view_controller.h"
#include "app/data/user_property_list.h"
#include "host/core/host_app.h"
#include "host/core/host_settings.h"
#include "host/ui/window/host_backend.h"
#include "platform/device/device_facts.h"
#include "platform/sd_errcode.h"
#include "support/host_loop_fixture.h"
#include "support/temp_dir.h"

namespace lumeo_test {

inline std::vector<std::string> &app_trace_log() {
  static std::vector<std::string> log;
  return log;
}

class AppScope {
 public:
  explicit AppScope(int32 width = 640, int32 height = 960, const std::string &bundle = LUMEO_BUNDLE) {
    set_home(home.path());
    sd_get_host_facts(&saved_);
    host_set_screen_pixels(width, height);
    host_set_bundle_path(bundle.c_str());
    host_backend_start(HOST_BACKEND_HEADLESS);
    user_property_list_drop_cache();
    app_trace_log().clear();
    app_set_trace([](const char *step, void *) { app_trace_log().push_back(step); }, nullptr);
  }
  ~AppScope() {
    if (host_app_is_running()) host_app_terminate();
    app_set_trace(nullptr, nullptr);
    host_backend_stop();
    host_set_bundle_path(nullptr);
    sd_set_host_facts(&saved_);
    unsetenv("LUMEO_HOME");
    host_set_documents_path(nullptr);
  }
  AppScope(const AppScope &) = delete;
  AppScope &operator=(const AppScope &) = delete;

  // The sandbox's home; Documents follows it.
  void set_home(const std::string &path) {
    setenv("LUMEO_HOME", path.c_str(), 1);
    host_set_documents_path(nullptr);
  }
  // The launch's result; delegate() stays valid while the application runs.
  // url: handed over as the system hands one over after the launch.
  int32 launch(const char *url = nullptr) { return _launch(new iDulMarHDAppDelegate(), url); }
  // As "lumeo ARGUMENT" starts: the request made at entry goes with the delegate.
  int32 launch(const APP_PLAY_REQUEST &request) { return _launch(new iDulMarHDAppDelegate(request), nullptr); }
  iDulMarHDAppDelegate *delegate() const { return delegate_; }
  // The portable screens under the native root view come to the front, the screen staying
  // portrait: the root view steps out of the window, as it does for the player.
  static void uncover_portable_screens() {
    if (RootViewController *root = root_view_controller()) host_view_remove_from_superview(root->view());
  }
  std::string config(const std::string &name) const { return home.path() + "/Documents/.config/" + name; }

  TempDir home;
  HostLoopScope loop;
  std::string failure;

 private:
  int32 _launch(iDulMarHDAppDelegate *delegate, const char *url) {
    delegate_ = delegate;
    HOST_APP_DELEGATE table{};
    corvane_app_table(delegate_, &table);
    host_app_set_launch_url(url);
    char message[512] = "";
    const int32 ret = host_app_launch(&table, message, sizeof message);
    failure = message;
    if (ret != SUCCESS) delegate_ = nullptr;
    return ret;
  }

  SD_HOST_FACTS saved_{};
  iDulMarHDAppDelegate *delegate_ = nullptr;
};

}  // namespace lumeo_test
