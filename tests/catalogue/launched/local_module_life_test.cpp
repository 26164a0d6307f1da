// The local-videos module's life in the launched application: made when the player first closes,
// reporting every two seconds of the loop's virtual time, and gone without a trace once the
// scheduler shuts down.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "app/shell/app_main.h"
#include "app/shell/app_module_scheduler.h"
#include "app/screens/orvel_utility.h"
#include "app/base/system_event.h"
#include "catalogue/local/local_module.h"
#include "host/core/host_loop.h"
#include "platform/files/sd_file.h"
#include "platform/loop/sd_time.h"
#include "player/control/oxa_player.h"
#include "support/app_support.h"
#include "support/loop_runner.h"
#include "support/media_maker.h"
#include "support/tree_file_ref.h"
#include "ui/resource/resource_manager.h"
#include "ui/resource/resource_path.h"

namespace {

// When the module reported (virtual ms) and what.
struct Reports {
  static inline std::vector<uint64> at;
  static inline std::vector<int32> counts;
  static int32 on_count(void *, int32 count) {
    uint64 now = 0;
    sd_time_ms64(&now);
    at.push_back(now);
    counts.push_back(count);
    return 0;
  }
};

APP_MODULE_ID current_module() {
  APP_MODULE_SCHEDULER *s = nullptr;
  APP_MODULE_ID id = 0;
  if (app_module_get_module_scheduler(&s) == SUCCESS) app_module_scheduler_get_current_module(s, &id);
  return id;
}

// Runs the loop a virtual millisecond at a time while the player's own threads run, until done.
bool run_until(const std::function<bool()> &done) {
  return lumeo_test::eventually([&] {
    host_run_until_idle(nullptr);
    if (done()) return true;
    host_advance(1);
    return false;
  });
}

uint32 hub_listeners(const SYSTEM_EVENT *hub) {
  uint32 n = 0;
  for (const APP_LISTENERS &l : hub->lists) n += list_size(&l.list);
  return n;
}

TEST(LaunchedLocalModule, MadeAtTheFirstPlayAndGoneAtShutDown) {
  setenv("ALSOFT_DRIVERS", "null", 0);
  lumeo_test::AppScope app;
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  APP_MODULE_SCHEDULER *s = nullptr;
  SYSTEM_EVENT *hub = nullptr;
  ASSERT_EQ(SUCCESS, app_module_get_module_scheduler(&s));
  ASSERT_EQ(SUCCESS, app_module_get_system_event(&hub));
  const std::string list = std::string(get_home_path()) + LOCAL_TASK_FILE_NAME;
  EXPECT_EQ(nullptr, s->local);
  EXPECT_FALSE(sd_file_exist(list.c_str()));
  EXPECT_EQ(nullptr, get_resource1("local_wnd"));
  const uint32 listeners = hub_listeners(hub);

  const std::string clip = lumeo_test::media_clip("video_only.mp4");
  ASSERT_FALSE(clip.empty());
  ASSERT_EQ(SUCCESS, OrvelUtility::playFile(clip.c_str(), "video_only.mp4"));
  ASSERT_EQ(APP_MODULE_PLAYER, current_module());
  EXPECT_EQ(nullptr, s->local) << "not before the player closes";
  ASSERT_TRUE(run_until([] { return current_module() != APP_MODULE_PLAYER; }));

  void *holder = s->local;
  ASSERT_NE(nullptr, holder);
  LOCAL_MODULE *module = *static_cast<LOCAL_MODULE **>(holder);
  ASSERT_NE(nullptr, module->tasks);
  EXPECT_TRUE(module->tasks->empty());
  // The independent reader finds the root and no child under it.
  EXPECT_TRUE(tree_test::children_data(list).empty());
  EXPECT_NE(nullptr, get_resource1("local_wnd"));
  EXPECT_EQ(listeners + 3, hub_listeners(hub));
  ASSERT_EQ(SUCCESS, system_event_new_arrival_network(hub, 1, 2));
  host_run_until_idle(nullptr);
  EXPECT_EQ(2, local_get_network_state(holder));

  int user = 0;
  Reports::at.clear();
  Reports::counts.clear();
  local_set_unfinished_task_num_handler(holder, &user, Reports::on_count);
  ASSERT_EQ(SUCCESS, host_advance(10 * LOCAL_REFRESH_PERIOD_MS));
  ASSERT_EQ(10u, Reports::at.size());
  for (size_t i = 1; i < Reports::at.size(); ++i) {
    EXPECT_EQ(uint64(LOCAL_REFRESH_PERIOD_MS), Reports::at[i] - Reports::at[i - 1]) << i;
  }
  EXPECT_EQ(std::vector<int32>(10, 0), Reports::counts);

  WIDGET *timer_widget = module->timer_widget;
  ASSERT_TRUE(app.delegate()->hasTimer(timer_widget, LOCAL_REFRESH_TIMER_ID));
  ASSERT_EQ(SUCCESS, app_module_scheduler_uninit(s));
  EXPECT_EQ(nullptr, s->local);
  EXPECT_FALSE(app.delegate()->hasTimer(timer_widget, LOCAL_REFRESH_TIMER_ID));
  EXPECT_EQ(nullptr, get_resource1("local_wnd"));
  EXPECT_EQ(listeners, hub_listeners(hub));
  // Under the address sanitizer a call into the freed module would end the run here.
  system_event_new_arrival_network(hub, 2, 1);
  system_event_new_arrival_lock_screen(hub);
  system_event_new_arrival_unlock_screen(hub);
  host_advance(3 * LOCAL_REFRESH_PERIOD_MS);
  host_run_until_idle(nullptr);
  EXPECT_EQ(10u, Reports::at.size());
  EXPECT_TRUE(run_until([] { return g_dec_task_is_running.load() == 0; }));
}

}  // namespace
