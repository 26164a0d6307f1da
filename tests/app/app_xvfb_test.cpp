// The application in an SDL2 window on a private Xvfb server: the window shows what the headless
// run composes, and closing the window ends the process with status 0 after the shut-down steps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/app_delegate.h"
#include "app/app_trace.h"
#include "host/core/host_app.h"
#include "host/core/host_loop.h"
#include "host/core/host_settings.h"
#include "host/ui/host_backend.h"
#include "host/ui/host_display.h"
#include "platform/device/device_facts.h"
#include "platform/sd_errcode.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

// Last: Xlib's macros would clash with the headers above.
#include "support/xvfb_window.h"

namespace {

constexpr int kWait = 20000;  // ms; a bound on each wait, never a measure

int g_out = -1;  // where the application reports its steps, one line each

void say(const char *step, void *) {
  const std::string l = std::string(step) + "\n";
  if (g_out >= 0 && write(g_out, l.data(), l.size()) < 0) g_out = -1;
}

void app_environment(const std::string &home) {
  setenv("LUMEO_HOME", home.c_str(), 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);  // no GL driver under Xvfb
  host_set_documents_path(nullptr);
  host_set_bundle_path(LUMEO_BUNDLE);
  host_set_screen_pixels(640, 960);
}

// The application launched headless: its first composed frame as bytes (BGRA rows, no padding).
std::string headless_frame(void *home) {
  app_environment(*static_cast<std::string *>(home));
  if (host_loop_init() != SUCCESS || host_backend_start(HOST_BACKEND_HEADLESS) != SUCCESS) return "";
  HOST_APP_DELEGATE table{};
  corvane_app_table(new iDulMarHDAppDelegate(), &table);
  if (host_app_launch(&table, nullptr, 0) != SUCCESS) return "";
  host_run_until_idle(nullptr);
  host_backend_pump();
  const std::string bytes = lumeo_test::host_frame_bytes(host_display_frame());
  host_app_terminate();
  host_backend_stop();
  host_loop_uninit();
  return bytes;
}

// The application in an SDL2 window, reporting its steps on out_fd.
int windowed_app(int out_fd, void *home) {
  g_out = out_fd;
  app_environment(*static_cast<std::string *>(home));
  app_set_trace(say, nullptr);
  return corvane_application_main(new iDulMarHDAppDelegate());
}

TEST(AppXvfb, WindowShowsTheHeadlessFrameAndClosingEndsWithStatus0) {
  const std::string missing = lumeo_test::xvfb_missing_tools();
  if (!missing.empty()) GTEST_SKIP() << "the X window run needs " << missing << ", which is not installed";
  lumeo_test::TempDir home;
  std::string home_path = home.path();
  lumeo_test::XvfbAppRun run;
  std::string why;
  ASSERT_TRUE(run.start(headless_frame, windowed_app, &home_path, &why)) << why;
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
