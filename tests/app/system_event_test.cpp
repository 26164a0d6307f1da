// The system-event hub on its own and on the running application, and the system calls.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/app_main.h"
#include "app/base/system_event.h"
#include "support/app_support.h"
#include "host/core/host_audio.h"
#include "host/core/host_screen.h"
#include "host/core/host_settings.h"
#include "host/ui/window/host_display.h"
#include "host/ui/views/host_view.h"
#include "support/temp_dir.h"
#include "ui/window/corvane_delegate.h"
#include "ui/view/corvane_view.h"

namespace {

using lumeo_test::AppScope;

struct Call {
  std::string who;
  void *user_data;
  int32 reserved;
  int32 first;
  int32 second;
};
std::vector<Call> g_calls;

int32 _a(SYSTEM_EVENT_PARAM *p) {
  g_calls.push_back({"a", p->user_data, p->reserved, p->first, p->second});
  return 0;
}
int32 _b(SYSTEM_EVENT_PARAM *p) {
  g_calls.push_back({"b", p->user_data, p->reserved, p->first, p->second});
  return 0;
}

using Register = int32 (*)(SYSTEM_EVENT *, SYSTEM_EVENT_CALLBACK, void *);
using Unregister = int32 (*)(SYSTEM_EVENT *, SYSTEM_EVENT_CALLBACK);
struct Kind {
  const char *name;
  Register reg;
  Unregister unreg;
  int32 (*raise)(SYSTEM_EVENT *);
  int32 first, second;  // what the raise below carries
};
const Kind kKinds[] = {
    {"home", system_event_register_home_button, system_event_unregister_home_button,
     system_event_new_arrival_home_button, 0, 0},
    {"network", system_event_register_network, system_event_unregister_network,
     [](SYSTEM_EVENT *h) { return system_event_new_arrival_network(h, 1, 2); }, 1, 2},
    {"lock", system_event_register_lock_screen, system_event_unregister_lock_screen,
     system_event_new_arrival_lock_screen, 0, 0},
    {"unlock", system_event_register_unlock_screen, system_event_unregister_unlock_screen,
     system_event_new_arrival_unlock_screen, 0, 0},
    {"volume", system_event_register_volume, system_event_unregister_volume,
     [](SYSTEM_EVENT *h) { return system_event_new_arrival_volume(h, 0x3F000000); }, 0x3F000000, 0},
};

class Hub : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    ASSERT_EQ(SUCCESS, system_event_create(&hub));
    ASSERT_EQ(SUCCESS, system_event_init(hub));
  }
  void TearDown() override {
    if (hub->initialised) system_event_uninit(hub);
    system_event_destroy(hub);
  }
  SYSTEM_EVENT *hub = nullptr;
};

TEST_F(Hub, ListenersRunInRegistrationOrderWithTheirOwnDataAndOnlyTheirKind) {
  int x = 0, y = 0;
  for (const Kind &k : kKinds) {
    SCOPED_TRACE(k.name);
    g_calls.clear();
    ASSERT_EQ(SUCCESS, k.reg(hub, _b, &x));
    ASSERT_EQ(SUCCESS, k.reg(hub, _a, &y));
    EXPECT_EQ(SUCCESS, k.raise(hub));
    ASSERT_EQ(2u, g_calls.size());
    EXPECT_EQ("b", g_calls[0].who);
    EXPECT_EQ(&x, g_calls[0].user_data);
    EXPECT_EQ("a", g_calls[1].who);
    EXPECT_EQ(&y, g_calls[1].user_data);
    for (const Call &c : g_calls) {
      EXPECT_EQ(0, c.reserved);
      EXPECT_EQ(k.first, c.first);
      EXPECT_EQ(k.second, c.second);
    }
    ASSERT_EQ(SUCCESS, k.unreg(hub, _a));
    ASSERT_EQ(SUCCESS, k.unreg(hub, _b));
    g_calls.clear();
    for (const Kind &other : kKinds) other.raise(hub);
    EXPECT_TRUE(g_calls.empty());
  }
}

TEST_F(Hub, UnregisteringACallbackRegisteredTwiceRemovesBoth) {
  int x = 0, y = 0;
  ASSERT_EQ(SUCCESS, system_event_register_volume(hub, _a, &x));
  ASSERT_EQ(SUCCESS, system_event_register_volume(hub, _b, nullptr));
  ASSERT_EQ(SUCCESS, system_event_register_volume(hub, _a, &y));
  ASSERT_EQ(SUCCESS, system_event_unregister_volume(hub, _a));
  system_event_new_arrival_volume(hub, 7);
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ("b", g_calls[0].who);
  EXPECT_EQ(SUCCESS, system_event_unregister_volume(hub, _a));  // none left: still 0
}

TEST_F(Hub, RefusesNullsAndAnUninitialisedHub) {
  for (const Kind &k : kKinds) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(-1, k.reg(nullptr, _a, nullptr));
    EXPECT_EQ(-1, k.reg(hub, nullptr, nullptr));
    EXPECT_EQ(-1, k.unreg(nullptr, _a));
    EXPECT_EQ(-1, k.unreg(hub, nullptr));
    EXPECT_EQ(SUCCESS, k.raise(nullptr));
  }
  // Listeners left at uninit are freed with the lists (the leak checker sees to it).
  for (const Kind &k : kKinds) ASSERT_EQ(SUCCESS, k.reg(hub, _a, nullptr));
  ASSERT_EQ(SUCCESS, system_event_uninit(hub));
  EXPECT_EQ(-1, system_event_uninit(hub));
  for (const Kind &k : kKinds) {
    EXPECT_EQ(-1, k.reg(hub, _a, nullptr));
    EXPECT_EQ(-1, k.unreg(hub, _a));
    EXPECT_EQ(SUCCESS, k.raise(hub));
  }
  EXPECT_TRUE(g_calls.empty());
  ASSERT_EQ(SUCCESS, system_event_init(hub));
  EXPECT_EQ(-1, system_event_init(hub));
  EXPECT_EQ(-1, system_event_init(nullptr));
  EXPECT_EQ(-1, system_event_uninit(nullptr));
  EXPECT_EQ(-1, system_event_create(nullptr));
  EXPECT_EQ(-1, system_event_destroy(nullptr));
}

SYSTEM_EVENT *g_walked = nullptr;
int32 _leaves_and_drops_b(SYSTEM_EVENT_PARAM *p) {
  g_calls.push_back({"self", p->user_data, 0, 0, 0});
  system_event_unregister_lock_screen(g_walked, _leaves_and_drops_b);
  system_event_unregister_lock_screen(g_walked, _b);
  system_event_register_lock_screen(g_walked, _a, nullptr);  // heard from the next event on
  return 0;
}

TEST_F(Hub, AListenerMayUnregisterItselfAndOthersWhileTheWalkRuns) {
  g_walked = hub;
  ASSERT_EQ(SUCCESS, system_event_register_lock_screen(hub, _leaves_and_drops_b, nullptr));
  ASSERT_EQ(SUCCESS, system_event_register_lock_screen(hub, _b, nullptr));
  system_event_new_arrival_lock_screen(hub);
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ("self", g_calls[0].who);
  g_calls.clear();
  system_event_new_arrival_lock_screen(hub);
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ("a", g_calls[0].who);
}

// The running application's hooks reach the listeners of its hub.
class RunningHub : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
    ASSERT_EQ(SUCCESS, app_module_get_system_event(&hub));
    for (const Kind &k : kKinds) ASSERT_EQ(SUCCESS, k.reg(hub, _a, const_cast<char *>(k.name)));
  }
  std::vector<std::string> heard() {
    std::vector<std::string> out;
    for (const Call &c : g_calls) out.push_back(static_cast<const char *>(c.user_data));
    g_calls.clear();
    return out;
  }
  AppScope app;
  SYSTEM_EVENT *hub = nullptr;
};

TEST_F(RunningHub, DelegateHooksRaiseTheirEvents) {
  host_audio_session_set_volume(0.5f);
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ(0x3F000000, g_calls[0].first);
  g_calls.clear();
  app.delegate()->volumeHasChanged(-0.25f);
  EXPECT_TRUE(heard().empty());

  app.delegate()->notifyNetworkStatusOrTypeHasBeenChanged(2, 1);
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ(1, g_calls[0].first);
  EXPECT_EQ(2, g_calls[0].second);
  g_calls.clear();

  // Launch made the first activation already.
  ASSERT_EQ(SUCCESS, host_app_resign_active());
  EXPECT_EQ(std::vector<std::string>{"lock"}, heard());
  ASSERT_EQ(SUCCESS, host_app_become_active());
  EXPECT_EQ(std::vector<std::string>{"unlock"}, heard());
  ASSERT_EQ(SUCCESS, host_app_resign_active());
  ASSERT_EQ(SUCCESS, host_app_become_active());
  EXPECT_EQ((std::vector<std::string>{"lock", "unlock"}), heard());
  ASSERT_EQ(SUCCESS, host_app_terminate());
  EXPECT_EQ(std::vector<std::string>{"home"}, heard());
}

TEST_F(RunningHub, ChangingTheVolumeReadsBackAndRaisesOneEvent) {
  ASSERT_EQ(SUCCESS, system_call_change_volume(0.499));
  EXPECT_EQ(49, system_call_get_current_volume());
  EXPECT_EQ(std::vector<std::string>{"volume"}, heard());
  const struct {
    double set;
    int32 read;
  } cases[] = {{1.0, 100}, {0.0, 0}, {1.7, 100}, {-0.3, 0}, {0.25, 25}};
  for (const auto &c : cases) {
    system_call_change_volume(c.set);
    EXPECT_EQ(c.read, system_call_get_current_volume()) << c.set;
  }
}

TEST_F(RunningHub, SystemCallsReachTheHostAndTheDelegate) {
  struct IdleRow {
    const char *version;
    int32 on;
    BOOL disabled;
  };
  const IdleRow rows[] = {{"3.2", 0, TRUE},  {"3.2", 1, TRUE},  {"3.2", 0x100, TRUE},
                          {"5.1", 0, FALSE}, {"5.1", 1, TRUE},  {"5.1", 0x100, FALSE}};
  for (const IdleRow &r : rows) {
    host_set_system_version(r.version, TRUE);
    host_set_idle_timer_disabled(r.disabled ? FALSE : TRUE);
    ASSERT_EQ(SUCCESS, system_call_disable_lock_screen(r.on));
    EXPECT_EQ(r.disabled, host_idle_timer_disabled()) << r.version << " " << r.on;
  }
  host_set_system_version(nullptr, TRUE);

  system_call_show_title_bar(1);
  EXPECT_FALSE(host_status_bar_hidden());
  EXPECT_EQ(2, system_call_title_bar_style());
  system_call_show_title_bar(0);
  EXPECT_TRUE(host_status_bar_hidden());

  for (int32 mode : {1, 0}) {
    system_call_set_notify_transport_mode(mode);
    EXPECT_EQ(mode, app.delegate()->getNotifyTransportMode());
  }
  app.delegate()->setCurNetStatus(2);
  EXPECT_EQ(2, system_call_get_current_network_status());

  system_call_reset_background(nullptr);
  EXPECT_EQ(0xFF000000u, host_view_background_color(app.delegate()->context()->hostView()));
}

TEST_F(RunningHub, OrientationCallsEndInTheirOrientationWhateverTheModule) {
  APP_MODULE_SCHEDULER *s = nullptr;
  ASSERT_EQ(SUCCESS, app_module_get_module_scheduler(&s));
  const APP_MODULE_ID saved = s->current_module;
  for (APP_MODULE_ID current : {0, 2, 3}) {
    s->current_module = current;
    system_chanage_orientation_to_landscape();
    system_chanage_orientation_to_portrait();
    EXPECT_EQ(1, host_display_interface_orientation()) << current;
    EXPECT_EQ(1, host_device_orientation()) << current;
    s->current_module = 3;  // the player allows landscape alone
    system_chanage_orientation_to_landscape();
    EXPECT_EQ(3, host_display_interface_orientation()) << current;
    EXPECT_EQ(3, host_device_orientation()) << current;
  }
  system_chanage_orientation_to_portrait();
  s->current_module = saved;
}

std::vector<std::string> g_recorded;
void _record(const char *url, void *) { g_recorded.push_back(url); }

TEST(SystemCallUrl, OnlyWebUrlsAreRecordedAndNoneStartedByDefault) {
  g_recorded.clear();
  system_call_set_url_recorder(_record, nullptr);
  EXPECT_EQ(SUCCESS, system_call_open_url_in_browser("https://a.invalid/x"));
  EXPECT_EQ(0, system_call_reap_browsers(FALSE));
  const char *refused[] = {"file:///etc/passwd", "javascript:x", "", nullptr, "ftp://a.invalid/",
                           "https://a.invalid/\nx", "HTTPS"};
  for (const char *url : refused) EXPECT_EQ(-1, system_call_open_url_in_browser(url)) << (url ? url : "NULL");
  EXPECT_EQ(std::vector<std::string>{"https://a.invalid/x"}, g_recorded);
  // The store page's address is empty until set.
  EXPECT_EQ(-1, system_call_open_url_on_app_store());
  system_call_set_app_store_url("http://store.invalid/lumeo");
  EXPECT_EQ(SUCCESS, system_call_open_url_on_app_store());
  system_call_set_app_store_url(nullptr);
  EXPECT_EQ(2u, g_recorded.size());
  system_call_set_url_recorder(nullptr, nullptr);
}

TEST(SystemCallUrl, AStartedBrowserGetsTheUrlAsOneArgument) {
  lumeo_test::TempDir dir;
  const std::string script = dir.path() + "/xdg-open";
  const std::string out = dir.path() + "/args";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > '" << out << "'\n";
  }
  ASSERT_EQ(0, chmod(script.c_str(), 0755));
  const char *old_path = getenv("PATH");
  const std::string saved_path = old_path ? old_path : "";
  const char *old_display = getenv("DISPLAY");
  const std::string saved_display = old_display ? old_display : "";
  setenv("PATH", (dir.path() + ":" + saved_path).c_str(), 1);
  setenv("DISPLAY", ":99", 1);
  system_call_set_browser_start(TRUE);
  const std::string url = "https://a.invalid/x y?q='1'&r=\"2\";$(touch z)";
  const int32 ret = system_call_open_url_in_browser(url.c_str());
  EXPECT_EQ(0, system_call_reap_browsers(TRUE));
  system_call_set_browser_start(FALSE);
  setenv("PATH", saved_path.c_str(), 1);
  if (old_display) setenv("DISPLAY", saved_display.c_str(), 1);
  else unsetenv("DISPLAY");
  ASSERT_EQ(SUCCESS, ret);
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(url + "\n--\n", got.str());
}

}  // namespace
