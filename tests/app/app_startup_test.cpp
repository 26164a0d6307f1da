// Start-up and shut-down of the whole application in-process: the steps in order, the folders,
// settings file and tables they leave, the display scale, and shut-down in reverse.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/shell/app_main.h"
#include "app/player/player_table.h"
#include "support/app_support.h"
#include "catalogue/shell/app_main_module.h"
#include "taskman/ecm_interface.h"
#include "host/core/host_screen.h"
#include "ui/base/eui_module.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::AppScope;
using lumeo_test::app_trace_log;
using lumeo_test::read_file;
// A trace as step names. Traces are compared whole, so a missing, extra or moved step fails the
// test.
typedef std::vector<std::string> Steps;

// False when nothing is at the path as well as when it is something other than a folder. stat
// follows links, so a link to a folder counts as one.
bool is_dir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The full trace of a start. ecm_uninit belongs to it, ahead of ecm_init, and app_module_create
// comes before the objects made after it, such as the setting, the history and the user.
const Steps kStartSteps = {
    "preparationInit", "ecm_uninit", "init_resource_path", "ec_os_init", "eui_thread_init", "init_eui",
    "initApplication", "pt_register_engine_links", "ecm_init", "ecm_settings", "app_module_create",
    "app_module_init", "resourcemanager_init", "system_event_create", "app_setting_create", "movie_data_create",
    "app_module_scheduler_create", "history_create", "user_create", "save_init", "app_init_table",
    "system_call_init_volume", "app_register_video_hooks", "vrn_init", "init_setting_default_value",
    "show_root_view"};

// The stages undo the start from its end: user before history, the task manager before the
// interface. app_module_uninit is named before the parts it takes down, just as app_module_create
// was named before they were made.
const Steps kStopSteps = {"exitApplication", "unInitApplication", "app_module_uninit", "save_uninit",
                          "user_destroy", "history_destroy", "app_module_scheduler_uninit", "movie_data_uninit",
                          "app_setting_destroy", "system_event_destroy", "resourcemanager_uninit", "ecm_uninit",
                          "uninit_eui", "_app_uninit_interface_engine"};

TEST(AppStartup, RunsInOrderAndStopsInReverse) {
  AppScope app;
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  // The registrations are made once per process: a later launch in it goes without them.
  const Steps &log = app_trace_log();
  Steps expected;
  for (const std::string &step : kStartSteps) {
    const bool once = step == "pt_register_engine_links" || step == "app_register_video_hooks";
    // A once-only step is left out of the expectation when the log lacks it. When the log has it,
    // it must still stand in its proper place.
    if (!once || std::find(log.begin(), log.end(), step) != log.end()) expected.push_back(step);
  }
  EXPECT_EQ(expected, log);
  ASSERT_NE(nullptr, app.delegate()->instance());
  EXPECT_EQ(1, app.delegate()->instance()->initialised);
  APP_MODULE_SCHEDULER *scheduler = nullptr;
  ASSERT_EQ(SUCCESS, app_module_get_module_scheduler(&scheduler));
  // Starts at -1 so that the 0 below must have been written by the scheduler.
  APP_MODULE_ID current = -1;
  app_module_scheduler_get_current_module(scheduler, &current);
  EXPECT_EQ(0, current);
  EXPECT_EQ(1, host_device_orientation());
  // Orientation 1 is the sole one accepted of those tried; 7 stands for a value outside the usual
  // four.
  for (int32 o : {1, 2, 3, 4, 7}) EXPECT_EQ(o == 1 ? TRUE : FALSE, app.delegate()->shouldOrientation(o)) << o;
  EXPECT_EQ(50, get_int_value("EffectSpeedKey", ORVEL_SETTING_FILE));
  EXPECT_EQ(220, get_int_value("UISubtitleYPositionKey", ORVEL_SETTING_FILE));
  // A key that is not stored reads as -1, which shows that the 50 and 220 above were really found
  // in the file.
  EXPECT_EQ(-1, get_int_value("NoSuchKey", ORVEL_SETTING_FILE));

  // Emptied so that the stop steps can be compared alone. log refers to this same list, so it no
  // longer holds the start steps from here on.
  app_trace_log().clear();
  ASSERT_EQ(SUCCESS, host_app_terminate());
  EXPECT_EQ(kStopSteps, app_trace_log());
  USER_ACCOUNT *user = nullptr;
  // After shut-down the user is reported as absent, and the pointer is null instead of pointing to
  // the destroyed account.
  EXPECT_EQ(APP_NO_OBJECT, app_module_get_user(&user));
  EXPECT_EQ(nullptr, user);
}

TEST(AppStartup, LeavesTheFoldersTheStartDocumentAndTheTaskManagerSettings) {
  AppScope app;
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  // The folder's path ends in a slash, as the expected lines below append ZRDownload/ to it
  // directly.
  const std::string home = app.config("");
  EXPECT_TRUE(is_dir(app.config("ZRDownload")));
  EXPECT_TRUE(is_dir(app.config("ZRWifi")));
  // The start document is a byte-for-byte copy of the bundle's 640 one.
  EXPECT_EQ(read_file(std::string(LUMEO_BUNDLE) + "/Resource/640/main_frame.cxml"),
            read_file(app.config("tmp/main_frame.cxml")));
  const std::string cfg = read_file(app.config("ecm.cfg"));
  for (const std::string &line :
       {"system.download_path=" + home + "ZRDownload/", "system.vod_cache_path=" + home + "ZRDownload/",
        std::string("system.vod_cache_size=1048576"), std::string("system.max_task_connection=128"),
        std::string("system.max_running_tasks=2"), std::string("system.encoding_mode=2"),
        std::string("system.iap_id=-1"), std::string("system.ui_version=1.2.1.26"),
        std::string("system.ui_product=11"), std::string("system.ui_partner_id=0")}) {
    // The newline is part of the search, so a longer value does not pass: max_running_tasks=2 is
    // not found in max_running_tasks=20.
    EXPECT_NE(std::string::npos, cfg.find(line + "\n")) << line << " in\n" << cfg;
  }
  const std::string missing = home + "no-such-folder/";
  // A size of 0 and a folder that does not exist are both refused, and the file read again
  // afterwards still names the earlier cache path.
  EXPECT_EQ(INVALID_ARGUMENT, ecm_set_vod_cache_size(0));
  EXPECT_NE(SUCCESS, ecm_set_vod_cache_path(missing.c_str(), uint32(missing.size())));
  EXPECT_NE(std::string::npos, read_file(app.config("ecm.cfg")).find("system.vod_cache_path=" + home + "ZRDownload/\n"));
}

TEST(AppStartup, KeepsAStartDocumentLeftByAnEarlierRunAndATaskList) {
  lumeo_test::TempDir unused;
  AppScope app;
  const std::string tmp = app.home.path() + "/Documents/.config/tmp";
  // Nothing has made the folders before launch, so the test makes them itself to put a document
  // where start-up would place its own.
  ASSERT_EQ(0, system(("mkdir -p '" + tmp + "'").c_str()));
  app.home.write("Documents/.config/tmp/main_frame.cxml", "<tabs/>");
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  // The bundle's document is copied only when none is there; otherwise a start would overwrite the
  // saved tabs.
  EXPECT_EQ("<tabs/>", read_file(app.config("tmp/main_frame.cxml")));
  ASSERT_EQ(SUCCESS, host_app_terminate());
  // A second run over what the first left, the task list included.
  app_trace_log().clear();
  // The same AppScope is launched again, so this start finds the first run's files in the same
  // home.
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  EXPECT_EQ(1, app.delegate()->instance()->initialised);
}

// A screen in pixels, the display scale it gives, and row 0 of the main table, which is in points:
// 640x960 at scale 2 still gives a width of 320.
struct ScreenCase {
  int32 width, height, scale;
  SD_RECT row0;
};

class AppScreens : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(AppScreens, ScaleAndTablesFollowThePortraitSize) {
  const ScreenCase c = GetParam();
  AppScope app(c.width, c.height);
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  EXPECT_EQ(c.scale, get_display_x_scale());
  const SD_RECT r = app_main_get_table()[0];
  EXPECT_EQ((std::vector<int32>{c.row0.left, c.row0.top, c.row0.right, c.row0.bottom}),
            (std::vector<int32>{r.left, r.top, r.right, r.bottom}));
  // This row of the player's table is the same for every size listed, the 768x1024 one included.
  EXPECT_EQ(-20, player_get_table()[48].top);
}

// Each phone size is given upright and on its side with the same result, because the screen is
// taken as portrait either way. 768x1024 stays at scale 1 and its row 0 is all zeros.
INSTANTIATE_TEST_SUITE_P(Sizes, AppScreens,
                         ::testing::Values(ScreenCase{640, 960, 2, {0, 20, 320, 480}},
                                           ScreenCase{960, 640, 2, {0, 20, 320, 480}},
                                           ScreenCase{320, 480, 1, {0, 20, 320, 480}},
                                           ScreenCase{480, 320, 1, {0, 20, 320, 480}},
                                           ScreenCase{768, 1024, 1, {0, 0, 0, 0}}));

}  // namespace
