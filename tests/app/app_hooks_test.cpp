// The delegate's hooks once the application runs: the orientation rule, the network word, the
// events before start-up and after shut-down, and a file handed over by another application.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/shell/app_main.h"
#include "app/player/app_player.h"
#include "app/player/player_overlays.h"
#include "app/player/player_headbar.h"
#include "support/app_support.h"
#include "player_support.h"
#include "host/core/host_loop.h"
#include "host/core/host_screen.h"
#include "platform/net/net_facts.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "taskman/ecm_interface.h"
#include "upload/http_service.h"
#include "upload/wifi_manager.h"

namespace {

using lumeo_test::AppScope;

APP_MODULE_SCHEDULER *scheduler() {
  APP_MODULE_SCHEDULER *s = nullptr;
  EXPECT_EQ(SUCCESS, app_module_get_module_scheduler(&s));
  return s;
}

TEST(AppHooks, OrientationFollowsTheModuleInFront) {
  AppScope app;
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  struct Row {
    APP_MODULE_ID current;
    BOOL allowed[5];  // orientations 1, 2, 3, 4, 7
  };
  const Row rows[] = {
      {0, {TRUE, FALSE, FALSE, FALSE, FALSE}},
      {2, {TRUE, FALSE, FALSE, FALSE, FALSE}},
      {3, {FALSE, FALSE, TRUE, FALSE, FALSE}},
  };
  const int32 orientations[] = {1, 2, 3, 4, 7};
  for (const Row &r : rows) {
    scheduler()->current_module = r.current;
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(r.allowed[i], app.delegate()->shouldOrientation(orientations[i]))
          << "module " << r.current << " orientation " << orientations[i];
    }
  }
  scheduler()->current_module = 0;
}

TEST(AppHooks, NetworkChangeGivesTheTaskManagerItsWord) {
  AppScope app;
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  const struct {
    int32 status;
    uint32 word;
  } cases[] = {{2, 0x40000u}, {1, 0x80000u}, {0, 0u}, {2, 0x40000u}};
  // The network start that start-up asked for clears the word when it runs: wait for it, one
  // round trip through the task manager's thread at a time.
  while (sd_get_network_status() == 0) ASSERT_EQ(SUCCESS, ecm_set_max_tasks(2));
  for (const auto &c : cases) {
    app.delegate()->notifyNetworkStatusOrTypeHasBeenChanged(c.status, 1);

    // The word is handed over without waiting; a waited call behind it on the task manager's
    // thread has run once it returns.
    ASSERT_EQ(SUCCESS, ecm_set_max_tasks(2));
    EXPECT_EQ(c.word, sd_get_net_type()) << c.status;
  }
}

// Hooks reached while there is no application record do nothing.
TEST(AppHooks, HooksBeforeStartAndAfterShutDownDoNothing) {
  AppScope app;
  auto *early = new iDulMarHDAppDelegate();
  EXPECT_EQ(SUCCESS, early->pausedApplication());
  EXPECT_EQ(SUCCESS, early->resumeApplication());
  EXPECT_EQ(SUCCESS, early->exitApplication());
  EXPECT_EQ(SUCCESS, early->volumeHasChanged(0.5f));
  early->notifyNetworkStatusOrTypeHasBeenChanged(2, 0);
  EXPECT_EQ(TRUE, early->shouldOrientation(1));
  EXPECT_EQ(FALSE, early->shouldOrientation(3));
  early->dealloc();

  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  EXPECT_EQ(SUCCESS, app.delegate()->volumeHasChanged(-1.0f));
  EXPECT_EQ(SUCCESS, app.delegate()->volumeHasChanged(0.25f));
  ASSERT_EQ(SUCCESS, host_app_terminate());
  EXPECT_EQ(HOST_LOOP_NOT_UP, host_app_enter_background());
  EXPECT_EQ(HOST_LOOP_NOT_UP, host_app_enter_foreground());
  EXPECT_EQ(HOST_LOOP_NOT_UP, host_app_terminate());
}

// A file URL handed over by the system: the delegate plays the decoded path at once, named by its
// last component, and the screen turns to the player's landscape.
TEST(AppOpenUrl, HandedOverFileIsPlayedAtOnceInLandscape) {
  AppScope app;
  lumeo_test::TempDir cwd;
  const std::string name = "a b%#?中.mp4";
  ASSERT_EQ(0, lumeo_test::run_command("mkdir -p " + lumeo_test::shell_quote(cwd.path() + "/dir")));
  char saved[4096];
  ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
  ASSERT_EQ(0, chdir(cwd.path().c_str()));
  char url[4096];
  ASSERT_EQ(SUCCESS, host_file_url(("dir/" + name).c_str(), url, sizeof url));
  ASSERT_EQ(0, chdir(saved));
  EXPECT_EQ(std::string::npos, std::string(url).find_first_of(" #?"));

  ASSERT_EQ(SUCCESS, app.launch(url)) << app.failure;
  const PLAYER *player = static_cast<const PLAYER *>(scheduler()->player);
  ASSERT_NE(nullptr, player);
  EXPECT_EQ(3, player->source);
  EXPECT_EQ(0, player->online);
  EXPECT_EQ(cwd.path() + "/dir/" + name, player->path);
  ASSERT_NE(nullptr, player->head_bar);
  EXPECT_EQ(name, player->head_bar->title);
  EXPECT_EQ(3, scheduler()->current_module);
  EXPECT_EQ(3, host_device_orientation());
  EXPECT_EQ(TRUE, app.delegate()->shouldOrientation(3));

  // The player leaving: back to the tab screens in portrait.
  EXPECT_EQ(SUCCESS, app_module_scheduler_close(scheduler(), 3, 0));
  EXPECT_EQ(2, scheduler()->current_module);
  EXPECT_EQ(1, host_device_orientation());
  lumeo_test::settle_core();
}

TEST(AppOpenUrl, FileUrlRefusesWhatDoesNotFit) {
  char small[16];
  EXPECT_EQ(BUFFER_TOO_SHORT, host_file_url("/a/very/long/path.mp4", small, sizeof small));
  EXPECT_EQ(INVALID_ARGUMENT, host_file_url("", small, sizeof small));
  char url[64];
  ASSERT_EQ(SUCCESS, host_file_url("/m/%41.mp4", url, sizeof url));
  EXPECT_STREQ("file:///m/%2541.mp4", url);  // an existing escape is the file's own text
}

}  // namespace

namespace {

// SIGTERM arriving while the application starts: the loop's first pass takes the terminate road.
TEST(AppSignals, SigtermDuringStartUpEndsTheRunOnceTheLoopRuns) {
  AppScope app;
  ASSERT_EQ(SUCCESS, host_app_watch_signals());
  ASSERT_EQ(0, raise(SIGTERM));
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  EXPECT_TRUE(host_app_is_running());
  lumeo_test::app_trace_log().clear();
  host_run_until_idle(nullptr);
  EXPECT_FALSE(host_app_is_running());
  const std::vector<std::string> &log = lumeo_test::app_trace_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ("exitApplication", log.front());
  EXPECT_EQ("_app_uninit_interface_engine", log.back());
  EXPECT_EQ(SUCCESS, host_app_unwatch_signals());
}

}  // namespace

namespace {

std::string index_page_status(int32 port) {
  std::string out;
  lumeo_test::run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 20 http://127.0.0.1:" +
                              std::to_string(port) + "/",
                          &out);
  return out;
}

// Back in the foreground, a running upload manager's server is started afresh. The manager lives
// once per process, so the run starts in a process of its own: an earlier test's manager is not
// "no manager yet".
void foreground_restarts_a_running_upload_server() {
  AppScope app;
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  EXPECT_EQ(SUCCESS, host_app_enter_foreground());  // no upload manager yet: nothing starts
  EXPECT_EQ(-1, http_stop_server());
  ASSERT_EQ(0, wifi_manager_init());
  const int32 port = http_get_server_port();
  ASSERT_GT(port, 0);
  EXPECT_EQ("200", index_page_status(port));
  http_stop_server();
  EXPECT_EQ("000", index_page_status(port));
  ASSERT_EQ(SUCCESS, host_app_enter_background());
  ASSERT_EQ(SUCCESS, host_app_enter_foreground());
  EXPECT_EQ("200", index_page_status(http_get_server_port()));
  http_stop_server();
}

TEST(AppUpload, ForegroundRestartsARunningUploadServer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        foreground_restarts_a_running_upload_server();
        std::fflush(stdout);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
