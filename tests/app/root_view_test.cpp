// The native root view and bridge in the launched application: the root controller and its list,
// the player's file-list calls in every order, playing a file into the scheduler with a recording
// player module, and the list's rescan in virtual time as the application and player come and go.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/screens/file_list_view_controller.h"
#include "app/player/player_overlays.h"
#include "app/screens/root_view_controller.h"
#include "host/ui/views/host_bars.h"
#include "recording_player.h"
#include "support/app_support.h"
#include "host/core/host_loop.h"
#include "host/core/host_screen.h"
#include "player/control/oxa_get_mediainfo_thumbnail.h"
#include "support/media_maker.h"
#include "support/player/reporter_double.h"
#include "support/process.h"
#include "upload/tarn.h"
#include "upload/wifi_manager.h"

namespace {

namespace fs = std::filesystem;
using lumeo_test::g_player;
using lumeo_test::PlayerRecord;
using lumeo_test::recording_player;

class RootView : public ::testing::Test {
 protected:
  void SetUp() override {
    g_player = PlayerRecord{};
    player_calls = recording_player();
    ASSERT_EQ(SUCCESS, app_module_scheduler_set_calls(APP_MODULE_PLAYER, &player_calls));
    fs::create_directories(docs());
    put("b.mp4", std::string(4, 'x'));
    put("a.mp4", std::string(9, 'x'));
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  }
  // The application ends while the recording player is still the module it made.
  void TearDown() override {
    if (host_app_is_running()) host_app_terminate();
    app_module_scheduler_set_calls(APP_MODULE_PLAYER, nullptr);
  }
  std::string docs() const { return app.home.path() + "/Documents"; }
  void put(const std::string &name, const std::string &bytes = "x") const {
    app.home.write("Documents/" + name, bytes);
  }
  FileListViewController *list() const {
    RootViewController *root = root_view_controller();
    return root != nullptr ? root->fileListViewController() : nullptr;
  }
  static APP_MODULE_SCHEDULER *scheduler() {
    APP_MODULE_SCHEDULER *s = nullptr;
    EXPECT_EQ(SUCCESS, app_module_get_module_scheduler(&s));
    return s;
  }
  // The device orientation the shell last asked for (3 and 4 are the landscape ones).
  static bool landscape() { return host_device_orientation() >= 3; }
  lumeo_test::AppScope app;
  APP_MODULE_CALLS player_calls{};
};

TEST_F(RootView, TheFirstShowMakesTheControllerLaterShowsKeepIt) {
  RootViewController *root = root_view_controller();
  ASSERT_NE(nullptr, root);
  ASSERT_NE(nullptr, root->fileListViewController());
  EXPECT_NE(nullptr, m_gmt_ctx);
  EXPECT_FALSE(landscape());
  hide_root_view();
  EXPECT_TRUE(landscape());
  EXPECT_EQ(nullptr, m_gmt_ctx);
  show_root_view();
  EXPECT_EQ(root, root_view_controller());
  EXPECT_NE(nullptr, m_gmt_ctx);
  EXPECT_FALSE(landscape());
}

// Work that is due again at every pass (as the display's tick is when a pass outlasts it) keeps
// the loop from ever idling; the application still ends, having run what was posted before.
struct Busy {
  int runs = 0;
  bool stop = false;
  static void pass(void *b) {
    auto *busy = static_cast<Busy *>(b);
    ++busy->runs;
    if (!busy->stop) host_post_closure(pass, b);
  }
};

TEST_F(RootView, TheEndDoesNotWaitForALoopThatNeverIdles) {
  ASSERT_NE(nullptr, root_view_controller());
  Busy busy;
  ASSERT_EQ(SUCCESS, host_post_closure(Busy::pass, &busy));
  host_app_terminate();
  EXPECT_FALSE(host_app_is_running());
  EXPECT_GE(busy.runs, 1);
  EXPECT_LT(busy.runs, 100) << "the end ran the loop until it gave up";
  busy.stop = true;
  host_run_pass(FALSE, nullptr);
}

// The view's top and bottom in the window's points.
std::pair<float, float> window_span(HOST_VIEW *view) {
  HOST_RECTF f{};
  host_view_frame_f(view, &f);
  float top = f.y;
  for (HOST_VIEW *p = host_view_superview(view); p != nullptr; p = host_view_superview(p)) {
    HOST_RECTF g{};
    host_view_frame_f(p, &g);
    top += g.y;
  }
  return {top, top + f.height};
}

TEST_F(RootView, EachTabsScreenEndsAtTheTabBarWithOrWithoutItsNavigationBar) {
  HostTabBarController *tabs = root_view_controller()->tabBarController();
  ASSERT_NE(nullptr, tabs);
  const float bar_top = window_span(tabs->tabBar()).first;
  EXPECT_FLOAT_EQ(431.0f, bar_top);
  for (int32 index = 0; index < tabs->count(); ++index) {
    tabs->setSelectedIndex(index);
    auto *nav = dynamic_cast<HostNavigationController *>(tabs->selectedViewController());
    ASSERT_NE(nullptr, nav) << index;
    for (BOOL hidden : {FALSE, TRUE, FALSE}) {
      nav->setNavigationBarHidden(hidden, FALSE);
      const auto span = window_span(nav->topViewController()->view());
      EXPECT_FLOAT_EQ(hidden ? 20.0f : 64.0f, span.first) << index;
      EXPECT_FLOAT_EQ(bar_top, span.second) << "tab " << index << (hidden ? ", bar hidden" : "");
    }
  }
  // The list's table fits the screen left above the tab bar.
  tabs->setSelectedIndex(0);
  EXPECT_FLOAT_EQ(bar_top, window_span(list()->tableView()->view()).second);
}

TEST_F(RootView, FileListCallsInEveryOrder) {
  struct Case {
    int32 order;
    const char *first;
    const char *second;
  } cases[] = {{FILE_LIST_SORT_ALPHA, "a.mp4", "b.mp4"},
               {FILE_LIST_SORT_SIZE, "b.mp4", "a.mp4"},
               {FILE_LIST_SORT_SEARCH, "b.mp4", "a.mp4"}};  // results show: the size order answers
  for (const Case &c : cases) {
    if (c.order == FILE_LIST_SORT_SEARCH) {
      list()->textFieldDidChanged("a");
    } else {
      list()->setSortType(c.order);
    }
    EXPECT_EQ(2, get_file_list_count());
    EXPECT_STREQ(c.first, get_file_list_item_name_by_index(0));
    EXPECT_EQ(docs() + "/" + c.second, get_file_list_item__full_path_by_index(1));
    EXPECT_EQ(1, get_file_list_index_by_path((docs() + "/" + c.second).c_str()));
    EXPECT_EQ(2147483647, get_file_list_index_by_path((docs() + "/c.mp4").c_str()));
    // The player's play patterns walk this same list.
    EXPECT_EQ(2, player_file_list_count());
    EXPECT_STREQ(c.first, player_file_list_name(0));
    EXPECT_STREQ(get_file_list_item__full_path_by_index(1), player_file_list_path(1));
    EXPECT_EQ(1, player_file_list_index((docs() + "/" + c.second).c_str()));
  }
  list()->textFieldDidChanged("");
  list()->setSortType(FILE_LIST_SORT_DATE);
  EXPECT_EQ(2, get_file_list_count());
}

TEST_F(RootView, PlayingAFileSwitchesToThePlayerAndHidesTheRootView) {
  const std::string clip = docs() + "/clip.mp4";
  fs::copy_file(lumeo_test::media_clip("h264_aac.mp4"), clip);
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile(clip.c_str(), "clip.mp4"));
  APP_MODULE_ID current = APP_MODULE_NONE;
  app_module_scheduler_get_current_module(scheduler(), &current);
  EXPECT_EQ(APP_MODULE_PLAYER, current);
  EXPECT_EQ(1, g_player.activations);
  EXPECT_EQ(PLAYER_SOURCE_FILE_OR_URL, g_player.source);
  EXPECT_EQ(0, g_player.flag);
  EXPECT_EQ(clip, g_player.path);
  EXPECT_EQ("clip.mp4", g_player.name);
  EXPECT_TRUE(landscape());
  EXPECT_EQ(nullptr, m_gmt_ctx);
  ASSERT_EQ(SUCCESS, app_module_scheduler_close(scheduler(), APP_MODULE_PLAYER, 0));
  EXPECT_FALSE(landscape());
  EXPECT_NE(nullptr, m_gmt_ctx);
  // a row of the list and the help video take the same road
  list()->setSortType(FILE_LIST_SORT_DATE);
  ASSERT_EQ(SUCCESS, list()->didSelectRowAtIndexPath(0, 1));
  EXPECT_EQ(list()->dateSotedArray()[0]->fileFullPath, g_player.path);
  app_module_scheduler_close(scheduler(), APP_MODULE_PLAYER, 0);
  ASSERT_EQ(SUCCESS, list()->playHelpVideo());
  EXPECT_EQ(std::string(LUMEO_BUNDLE) + "/Resource/help.flv", g_player.path);
  EXPECT_EQ("帮助视频", g_player.name);
  app_module_scheduler_close(scheduler(), APP_MODULE_PLAYER, 0);
}

TEST_F(RootView, RescanFollowsTheApplicationAndThePlayer) {
  put("c.mp4");
  host_advance(2000);
  EXPECT_EQ(3, get_file_list_count());
  // same count: nothing is read again
  fs::remove(docs() + "/c.mp4");
  put("d.mp4");
  host_advance(2000);
  EXPECT_EQ(2, get_file_list_index_by_path((docs() + "/c.mp4").c_str()));
  // the application is not active
  host_app_resign_active();
  put("e.mp4");
  host_advance(4000);
  EXPECT_EQ(3, get_file_list_count());
  host_app_become_active();
  host_advance(2000);
  EXPECT_EQ(4, get_file_list_count());
  // the player is current: neither the timer nor an upload rebuilds
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile((docs() + "/a.mp4").c_str(), "a.mp4"));
  put("f.mp4");
  list()->wifiNotifyTransferComplete();
  host_advance(4000);
  EXPECT_EQ(4, get_file_list_count());
  ASSERT_EQ(SUCCESS, app_module_scheduler_close(scheduler(), APP_MODULE_PLAYER, 0));
  host_advance(2000);
  EXPECT_EQ(5, get_file_list_count());
}

// A file sent to the real upload server lands in Documents and in the list at once, and is
// reported; while the player is current it waits for the first rescan after the player.
TEST_F(RootView, AnUploadShowsAtOnceUnlessThePlayerIsCurrent) {
  ASSERT_EQ(0, wifi_manager_init());
  // Started once per process: a server an earlier launch stopped comes back on this one's home.
  ASSERT_EQ(0, wifi_reset_server());
  const int32 port = http_get_server_port();
  auto upload = [&](const std::string &name) {
    const std::string src = app.home.write(name, std::string(1000, 'u'));
    std::string code;
    lumeo_test::run_command("curl -s -o /dev/null -w '%{http_code}' -H 'Expect:' -F " +
                                lumeo_test::shell_quote("file=@" + src) + " http://127.0.0.1:" +
                                std::to_string(port) + "/",
                            &code);
    return code;
  };
  lumeo_test::clear_reported_actions();
  ASSERT_EQ("200", upload("up.mp4"));
  while (get_file_list_count() < 3) host_run_pass(TRUE, nullptr);
  EXPECT_NE(2147483647, get_file_list_index_by_path((docs() + "/up.mp4").c_str()));
  const auto actions = lumeo_test::reported_actions();
  ASSERT_EQ(1u, actions.size());
  EXPECT_EQ(888, actions[0].subtype);
  EXPECT_EQ(2, actions[0].action);

  // The list's slot counted on the way, so the test waits for the completion note itself.
  static int completions = 0;
  completions = 0;
  wifi_set_file_list(list(), [](void *receiver, const WIFI_NOTIFICATION *) {
    ++completions;
    static_cast<FileListViewController *>(receiver)->wifiNotifyTransferComplete();
  });
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile((docs() + "/a.mp4").c_str(), "a.mp4"));
  ASSERT_EQ("200", upload("later.mp4"));
  while (completions < 1) host_run_pass(TRUE, nullptr);
  EXPECT_EQ(3, get_file_list_count());
  ASSERT_EQ(SUCCESS, app_module_scheduler_close(scheduler(), APP_MODULE_PLAYER, 0));
  EXPECT_EQ(3, get_file_list_count());
  host_advance(2000);
  EXPECT_EQ(4, get_file_list_count());
  http_stop_server();
}

}  // namespace
