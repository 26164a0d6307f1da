// The application in an SDL2 window on a private Xvfb server: the window shows what the headless
// run composes, also after tabs and rows are clicked and an address typed, and closing the window
// ends the process with status 0 after the shut-down steps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/app_delegate.h"
#include "app/base/app_trace.h"
#include "app/screens/root_view_controller.h"
#include "app/screens/setting_screens.h"
#include "app/screens/url_table_view_controller.h"
#include "app/data/user_property_list.h"
#include "host/core/host_app.h"
#include "host/core/host_loop.h"
#include "host/core/host_settings.h"
#include "host/ui/window/host_backend.h"
#include "host/ui/window/host_display.h"
#include "host/ui/window/host_touch.h"
#include "host/ui/views/host_view.h"
#include "platform/device/device_facts.h"
#include "platform/sd_errcode.h"
#include "support/process.h"
#include "support/tcp_client.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

// Last: Xlib's macros would clash with the headers above.
#include "support/xvfb_window.h"

namespace {

// ms; a bound on each wait that only ends a hung run: a busy machine starts an ASan child slowly
constexpr int kWait = 120000;

int g_out = -1;  // where the application reports its steps, one line each

void say(const char *step, void *) {
  const std::string l = std::string(step) + "\n";
  if (g_out >= 0 && write(g_out, l.data(), l.size()) < 0) g_out = -1;
}

void app_environment(const char *home) {
  setenv("LUMEO_HOME", home, 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);  // no GL driver under Xvfb
  host_set_documents_path(nullptr);
  host_set_bundle_path(LUMEO_BUNDLE);
  host_set_screen_pixels(640, 960);
}

// The application launched headless; false when it does not start.
bool launch_headless(const char *home) {
  app_environment(home);
  if (host_loop_init() != SUCCESS || host_backend_start(HOST_BACKEND_HEADLESS) != SUCCESS) return false;
  HOST_APP_DELEGATE table{};
  corvane_app_table(new iDulMarHDAppDelegate(), &table);
  return host_app_launch(&table, nullptr, 0) == SUCCESS;
}

void end_headless() {
  host_app_terminate();
  host_backend_stop();
  host_loop_uninit();
}

// The application launched headless: its first composed frame as bytes (BGRA rows, no padding).
int headless_frame(int out_fd, const char *home) {
  if (!launch_headless(home)) return 1;
  host_run_until_idle(nullptr);
  host_backend_pump();
  lumeo_test::write_all(out_fd, lumeo_test::host_frame_bytes(host_display_frame()));
  end_headless();
  return 0;
}

// The application in an SDL2 window, reporting its steps on out_fd.
int windowed_app(int out_fd, const char *home) {
  g_out = out_fd;
  app_environment(home);
  app_set_trace(say, nullptr);
  return corvane_application_main(new iDulMarHDAppDelegate());
}

// The clicks of the walk through the tabs, in window points: the settings tab, its first row, the
// URL tab, the address field.
enum { kSettingsTab, kFirstSetting, kUrlTab, kUrlField, kClicks };
constexpr const char *kTypedUrl = "http://127.0.0.1:9/walk.mp4";

// The middle of a view, in window points.
void middle_of(HOST_VIEW *v, float *x, float *y) {
  HOST_RECTF f{};
  host_view_frame_f(v, &f);
  host_view_origin_in_root(v, x, y);
  *x += f.width / 2;
  *y += f.height / 2;
}

// Runs the pending work and gives the composed frame.
std::string settled_frame() {
  host_run_until_idle(nullptr);
  host_backend_pump();
  host_run_until_idle(nullptr);
  return lumeo_test::host_frame_bytes(host_display_frame());
}

// The walk headless: a line of "x y" per click, then the frame after launch and after each click
// (the last one with the address typed into the field). Nothing when a step does not reach its screen.
int headless_walk(int out_fd, const char *home) {
  if (!launch_headless(home)) return 1;
  std::vector<std::string> frames{settled_frame()};
  std::string points;
  auto click = [&](float x, float y) {
    char line[64];
    std::snprintf(line, sizeof line, "%d %d\n", static_cast<int>(x), static_cast<int>(y));
    points += line;
    host_touch_tap(static_cast<float>(static_cast<int>(x)), static_cast<float>(static_cast<int>(y)));
  };
  RootViewController *root = root_view_controller();
  std::string out;
  if (root != nullptr) {
    float x = 0, y = 0;
    middle_of(root->tabBarController()->tabButtonAt(2)->view(), &x, &y);
    click(x, y);
    frames.push_back(settled_frame());
    HostTableView *settings = root->settingTable()->tableView();
    const HOST_RECTF row = settings->rectForRowAtIndexPath(HOST_INDEX_PATH{0, 0});
    host_view_origin_in_root(settings->view(), &x, &y);
    click(x + row.x + row.width / 2, y + row.y + row.height / 2);
    frames.push_back(settled_frame());
    const bool pushed = root->settingTable()->navigationController()->depth() == 2;
    middle_of(root->tabBarController()->tabButtonAt(1)->view(), &x, &y);
    click(x, y);
    frames.push_back(settled_frame());
    SearchTextField *field = root->urlTableViewController()->urlField();
    host_view_origin_in_root(field->view(), &x, &y);
    click(x + 100, y + 10);
    const bool editing = field->isEditing();
    host_key_type(kTypedUrl);
    frames.push_back(settled_frame());
    if (pushed && editing && root->tabBarController()->selectedIndex() == 1 && field->text() == kTypedUrl) {
      out = points;
      for (const std::string &f : frames) out += f;
    }
  }
  end_headless();
  lumeo_test::write_all(out_fd, out);
  return 0;
}

const lumeo_test::ChildRoleEntry kRoles[] = {
    {"app_headless_frame", headless_frame}, {"app_headless_walk", headless_walk}, {"app_windowed", windowed_app}};

// The file under home, found by name; empty when there is none.
std::string file_named(const std::string &home, const std::string &name) {
  for (const auto &e : std::filesystem::recursive_directory_iterator(home))
    if (e.path().filename() == name) return e.path().string();
  return "";
}

TEST(AppXvfb, TabsRowsAndATypedAddressShowAsHeadless) {
  const std::string missing = lumeo_test::xvfb_missing_tools();
  if (!missing.empty()) GTEST_SKIP() << "the X window run needs " << missing << ", which is not installed";
  lumeo_test::TempDir home;
  const std::string home_path = home.path();
  const std::string walk = lumeo_test::run_child_role("app_headless_walk", home_path);
  std::istringstream lines(walk);
  int px[kClicks], py[kClicks];
  for (int i = 0; i < kClicks; ++i) lines >> px[i] >> py[i];
  ASSERT_TRUE(lines) << "the headless walk did not reach its screens";
  lines.get();
  const size_t at = static_cast<size_t>(lines.tellg()), frame_bytes = size_t(640) * 960 * 4;
  ASSERT_EQ(frame_bytes * (kClicks + 1), walk.size() - at);
  std::vector<std::string> frames;
  for (int i = 0; i <= kClicks; ++i) frames.push_back(walk.substr(at + i * frame_bytes, frame_bytes));
  // Every click changes the screen, so a click lost in the window cannot pass unseen.
  for (int i = 1; i <= kClicks; ++i) EXPECT_NE(frames[i - 1], frames[i]) << "click " << i;

  std::filesystem::remove_all(home_path);
  std::filesystem::create_directories(home_path);
  lumeo_test::XvfbAppRun run;
  std::string why;
  ASSERT_TRUE(run.start_window("app_windowed", home_path, &why)) << why;
  lumeo_test::LineReader &app = run.lines();
  ASSERT_TRUE(app.wait_for("show_root_view", kWait)) << app.seen();
  ASSERT_FALSE(run.find_window().empty()) << "no window named Lumeo";
  int w = 0, h = 0;
  ASSERT_EQ(0, run.wait_for_frame(frames[0], &w, &h)) << "launch, window " << w << "x" << h;
  // The window is at scale 2: a point is two pixels.
  for (int i = 0; i < kClicks; ++i) {
    run.click(px[i] * 2, py[i] * 2);
    if (i == kUrlField) lumeo_test::xdotool(run.display_name(), std::string("type --delay 10 '") + kTypedUrl + "'");
    ASSERT_EQ(0, run.wait_for_frame(frames[i + 1], &w, &h)) << "after click " << i + 1;
  }

  // Return plays the address: the player module starts and the history keeps it.
  lumeo_test::xdotool(run.display_name(), "key Return");
  EXPECT_TRUE(app.wait_for("player_activate", kWait)) << app.seen();
  bool drained = false;
  EXPECT_EQ(0, run.close_and_wait(&drained)) << app.seen();
  EXPECT_TRUE(drained) << app.seen();
  const std::string history = file_named(home_path, USER_URL_HISTORY_FILE);
  ASSERT_FALSE(history.empty());
  std::ifstream in(history, std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, kept.find(kTypedUrl)) << kept;
}

TEST(AppXvfb, WindowShowsTheHeadlessFrameAndClosingEndsWithStatus0) {
  const std::string missing = lumeo_test::xvfb_missing_tools();
  if (!missing.empty()) GTEST_SKIP() << "the X window run needs " << missing << ", which is not installed";
  lumeo_test::TempDir home;
  lumeo_test::XvfbAppRun run;
  std::string why;
  ASSERT_TRUE(run.start("app_headless_frame", "app_windowed", home.path(), &why)) << why;
  lumeo_test::LineReader &app = run.lines();
  ASSERT_TRUE(app.wait_for("show_root_view", kWait)) << app.seen();
  ASSERT_FALSE(run.find_window().empty()) << "no window named Lumeo";
  int w = 0, h = 0;
  EXPECT_EQ(0, run.wait_for_headless_frame(&w, &h)) << "window " << w << "x" << h << " against the 640x960 headless frame";

  bool drained = false;
  EXPECT_EQ(0, run.close_and_wait(&drained));
  EXPECT_TRUE(drained) << app.seen();
  EXPECT_NE(std::string::npos, app.seen().find("exitApplication\nunInitApplication\napp_module_uninit\n")) << app.seen();
  EXPECT_NE(std::string::npos, app.seen().find("uninit_eui\n_app_uninit_interface_engine\n")) << app.seen();
}

}  // namespace
