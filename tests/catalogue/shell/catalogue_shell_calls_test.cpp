// The shell's registration of the catalogue's call table: empty rows answer -1 before it, and the
// rows it fills reach the shell's own calls, with the shell's checks on what leaves the program.
#include "catalogue/shell/catalogue_shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/system_event.h"

namespace {

std::vector<std::string> g_opened;

void record(const char *url, void *) { g_opened.push_back(url); }

class ShellRows : public ::testing::Test {
 protected:
  void SetUp() override {
    g_opened.clear();
    system_call_set_url_recorder(record, nullptr);
  }
  void TearDown() override {
    system_call_set_url_recorder(nullptr, nullptr);
    system_call_set_app_store_url("");
    catalogue_set_shell_calls(nullptr);
  }
};

TEST_F(ShellRows, EmptyRowsAnswerMinusOne) {
  catalogue_set_shell_calls(nullptr);
  EXPECT_EQ(catalogue_shell_call(&CATALOGUE_SHELL_CALLS::system_call_open_url_in_browser, "https://x.invalid/"), -1);
  EXPECT_EQ(catalogue_shell_text(&CATALOGUE_SHELL_CALLS::get_loading_bg_url, static_cast<void *>(nullptr)), nullptr);
  EXPECT_EQ(catalogue_shell_scheduler(), nullptr);
  EXPECT_TRUE(g_opened.empty());
}

TEST_F(ShellRows, TheShellFillsItsRows) {
  catalogue_register_shell_calls();
  const CATALOGUE_SHELL_CALLS *c = catalogue_get_shell_calls();
  for (auto row : {c->app_module_get_module_scheduler, c->app_module_get_setting, c->app_module_get_system_event}) {
    EXPECT_NE(row, nullptr);
  }
  EXPECT_NE(c->app_module_scheduler_switch, nullptr);
  EXPECT_NE(c->system_event_register_network, nullptr);
  EXPECT_NE(c->app_setting_update, nullptr);
  // The common dialogs: without memory or a window system they answer -1 (the launched tests show them).
  ASSERT_NE(c->app_common_show_msg_wnd, nullptr);
  ASSERT_NE(c->app_common_show_network_problem_wnd, nullptr);
  EXPECT_EQ(c->app_common_show_msg_wnd("t", "x", 4, nullptr, nullptr, nullptr, 0), -1) << "four buttons";
  // No application module: the getters answer their code and no scheduler.
  void *out = reinterpret_cast<void *>(0x1);
  EXPECT_EQ(catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_get_module_scheduler, &out), 3673);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(catalogue_shell_scheduler(), nullptr);
  EXPECT_NE(c->history_get_recent_vod_records, nullptr);
  EXPECT_NE(c->history_remove_recent_vod_records, nullptr);
  EXPECT_NE(c->history_get_vod_record, nullptr);
  // The member's user id for the pay check: 0 without an account state.
  ASSERT_NE(c->user_get_account_user_id, nullptr);
  EXPECT_EQ(c->user_get_account_user_id(nullptr), 0);
  out = reinterpret_cast<void *>(0x1);
  EXPECT_EQ(catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_get_history, &out), 3673);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ShellRows, OnlyWebLinksLeaveForTheSystemBrowser) {
  catalogue_register_shell_calls();
  const struct {
    const char *url;
    int32 want;
  } cases[] = {
      {"https://x.invalid/p", 0},
      {"http://y.invalid/", 0},
      {"file:///etc/passwd", -1},
      {"javascript:alert(1)", -1},
      {"", -1},
  };
  for (const auto &k : cases) {
    EXPECT_EQ(catalogue_shell_call(&CATALOGUE_SHELL_CALLS::system_call_open_url_in_browser, k.url), k.want) << k.url;
  }
  EXPECT_EQ(g_opened, (std::vector<std::string>{"https://x.invalid/p", "http://y.invalid/"}));
  // The store row opens the configured page whatever it is handed.
  g_opened.clear();
  EXPECT_EQ(catalogue_shell_call(&CATALOGUE_SHELL_CALLS::system_call_open_url_on_app_store, "https://evil.invalid/"), -1);
  system_call_set_app_store_url("https://store.invalid/lumeo");
  EXPECT_EQ(catalogue_shell_call(&CATALOGUE_SHELL_CALLS::system_call_open_url_on_app_store, "https://evil.invalid/"), 0);
  EXPECT_EQ(g_opened, std::vector<std::string>{"https://store.invalid/lumeo"});
}

}  // namespace

namespace {

std::vector<std::string> g_heard;

int32 heard(SYSTEM_EVENT_PARAM *p) {
  g_heard.push_back(*static_cast<const char *>(p->user_data) == 'L' ? "lock" : "unlock");
  return 0;
}

// The lock and unlock rows reach the hub's own lists, each listener with its user data.
TEST_F(ShellRows, LockAndUnlockListenersOnTheHub) {
  catalogue_register_shell_calls();
  using C = CATALOGUE_SHELL_CALLS;
  SYSTEM_EVENT *hub = nullptr;
  ASSERT_EQ(0, system_event_create(&hub));
  ASSERT_EQ(0, system_event_init(hub));
  g_heard.clear();
  static char lock_word = 'L', unlock_word = 'U';
  ASSERT_EQ(0, catalogue_shell_call(&C::system_event_register_lock_screen, static_cast<void *>(hub), heard,
                                    static_cast<void *>(&lock_word)));
  ASSERT_EQ(0, catalogue_shell_call(&C::system_event_register_unlock_screen, static_cast<void *>(hub), heard,
                                    static_cast<void *>(&unlock_word)));
  system_event_new_arrival_lock_screen(hub);
  system_event_new_arrival_unlock_screen(hub);
  EXPECT_EQ((std::vector<std::string>{"lock", "unlock"}), g_heard);
  EXPECT_EQ(0, catalogue_shell_call(&C::system_event_unregister_lock_screen, static_cast<void *>(hub), heard));
  EXPECT_EQ(0, catalogue_shell_call(&C::system_event_unregister_unlock_screen, static_cast<void *>(hub), heard));
  system_event_new_arrival_lock_screen(hub);
  system_event_new_arrival_unlock_screen(hub);
  EXPECT_EQ(2u, g_heard.size());
  system_event_uninit(hub);
  system_event_destroy(hub);
  // Without the application module there is no scheduler to make the local-videos module.
  void *local = reinterpret_cast<void *>(0x1);
  EXPECT_NE(0, catalogue_shell_call(&C::app_module_scheduler_get_local, catalogue_shell_scheduler(), &local));
}

}  // namespace

#include "app/data/history.h"
#include "support/temp_dir.h"
#include "support/tree_task_manager.h"
#include "ui/resource/resource_path.h"

namespace {

// The download and received-file record rows reach the play history's own files.
TEST_F(ShellRows, LocalAndWifiRecordRowsReachTheHistory) {
  catalogue_register_shell_calls();
  using C = CATALOGUE_SHELL_CALLS;
  lumeo_test::TempDir tmp;
  std::string folder = tmp.path() + "/";
  ASSERT_EQ(0, lumeo_test::start_tree_task_manager(folder));
  char *saved = g_tmp_path;
  g_tmp_path = folder.data();
  HISTORY *h = nullptr;
  ASSERT_EQ(0, history_create(&h));
  ASSERT_EQ(0, history_init(h));
  void *history = h;
  const HISTORY_LOCAL_RECORD local{7, 2, 1, 95, 1};
  ASSERT_EQ(0, history_update_local_record(h, &local));
  HISTORY_WIFI_RECORD wifi{};
  std::snprintf(wifi.path, sizeof wifi.path, "%s", "/home/ZRWifi/a.mkv");
  wifi.position_s = 40;
  ASSERT_EQ(0, history_update_wifi_movie_record(h, &wifi));

  HISTORY_LOCAL_RECORD got{};
  ASSERT_EQ(0, catalogue_shell_call(&C::history_get_local_record, history, 7, 2, &got));
  EXPECT_EQ(95, got.position_s);
  HISTORY_WIFI_RECORD got_wifi{};
  ASSERT_EQ(0, catalogue_shell_call(&C::history_get_wifi_movie_record, history, "/home/ZRWifi/a.mkv", &got_wifi));
  EXPECT_EQ(40, got_wifi.position_s);
  EXPECT_STREQ("/home/ZRWifi/a.mkv", got_wifi.path);

  EXPECT_EQ(0, catalogue_shell_call(&C::history_remove_local_record, history, 7, 2));
  EXPECT_EQ(0, catalogue_shell_call(&C::history_remove_wifi_movie_record, history, "/home/ZRWifi/a.mkv"));
  // A missing record reads as one never played.
  EXPECT_EQ(0, catalogue_shell_call(&C::history_get_local_record, history, 7, 2, &got));
  EXPECT_EQ(0, got.position_s);
  EXPECT_EQ(0, catalogue_shell_call(&C::history_get_wifi_movie_record, history, "/home/ZRWifi/a.mkv", &got_wifi));
  EXPECT_EQ(0, got_wifi.position_s);
  // Without a scheduler the close row answers the shell's refusal.
  EXPECT_EQ(-1, catalogue_shell_call(&C::app_module_scheduler_close, static_cast<void *>(nullptr), 4, 0));
  history_uninit(h);
  history_destroy(h);
  g_tmp_path = saved;
  lumeo_test::stop_tree_task_manager();
}

}  // namespace
