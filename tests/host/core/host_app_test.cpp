// The host's launch and life cycle with a recording delegate, the sandbox folders, the audio
// session's listeners and the reachability rules over injected interface lists.
#include "host/core/host_app.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/core/host_audio.h"
#include "host/core/host_loop.h"
#include "host/core/host_reach.h"
#include "host/core/host_screen.h"
#include "platform/device/device_facts.h"
#include "platform/sd_errcode.h"
#include "support/temp_dir.h"

namespace {

// A missing or unreadable path gives false, the same as a path that is not a folder, because a
// failed stat ends the test early. stat follows symbolic links, so a link to a folder counts as
// one.
bool is_dir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets an environment variable for one scope.
class EnvScope {
 public:
  // A null value means the variable is removed for the scope, not set to an empty string.
  EnvScope(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != nullptr;
    // Copied before setenv or unsetenv runs, because the text that getenv points at may no longer
    // hold once the environment changes.
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // had_ tells a variable that was unset from one that was empty, so the first is removed again
  // and the second gets its empty text back. Nested scopes unwind in reverse order, which restores
  // the outermost value last.
  ~EnvScope() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// The delegate callbacks reach this object through their void pointer, so it must outlive every
// host call that can still send a message, including the final destroy.
struct Recorder {
  std::vector<std::string> log;
  // Null lets the launch succeed. Otherwise the launch callback still logs "launch", then returns
  // FALSE with this text as the failing step.
  const char *fail_step = nullptr;
  const char *raise_in = nullptr;  // the message during which SIGTERM is raised
};

Recorder *R(void *d) { return static_cast<Recorder *>(d); }

// The message is logged before the signal is raised, so it is in the log whatever the signal leads
// to. Only the launch and become-active callbacks come through here; naming another message in
// raise_in has no effect.
void note(void *d, const char *message) {
  R(d)->log.push_back(message);
  if (R(d)->raise_in != nullptr && strcmp(R(d)->raise_in, message) == 0) raise(SIGTERM);
}

// The lambdas capture nothing, so they convert to plain function pointers, and all state travels
// through app.delegate. The struct is returned by value but keeps the raw pointer r, which the
// caller has to keep alive.
HOST_APP_DELEGATE recording_app(Recorder *r) {
  HOST_APP_DELEGATE app{};
  app.delegate = r;
  app.did_finish_launching = [](void *d, const char **step) -> BOOL {
    note(d, "launch");
    if (R(d)->fail_step == nullptr) return TRUE;
    *step = R(d)->fail_step;
    return FALSE;
  };
  app.did_become_active = [](void *d) { note(d, "active"); };
  app.will_resign_active = [](void *d) { R(d)->log.push_back("resign"); };
  app.did_enter_background = [](void *d) { R(d)->log.push_back("background"); };
  app.will_enter_foreground = [](void *d) { R(d)->log.push_back("foreground"); };
  app.will_terminate = [](void *d) { R(d)->log.push_back("terminate"); };
  app.destroy = [](void *d) { R(d)->log.push_back("destroy"); };
  return app;
}

// Gives host_app_terminate the signature that a posted closure needs; the argument is unused.
void terminate_soon(void *) { host_app_terminate(); }

// The temporary folder is declared before the EnvScope, so the variable is restored before the
// folder object goes away.
TEST(HostApp, LifeCycleMessagesReachTheDelegateInOrder) {
  lumeo_test::TempDir home;
  EnvScope env("LUMEO_HOME", home.path().c_str());
  Recorder r;
  HOST_APP_DELEGATE app = recording_app(&r);
  ASSERT_EQ(SUCCESS, host_loop_init());
  ASSERT_EQ(SUCCESS, host_app_launch(&app, nullptr, 0));
  host_app_resign_active();
  host_app_enter_background();
  host_app_enter_foreground();
  host_app_become_active();
  // Posted before the loop runs, so the request is already waiting when host_loop_run starts.
  // Without it nothing here would end the loop and the test would hang.
  host_post_closure(terminate_soon, nullptr);
  ASSERT_EQ(SUCCESS, host_loop_run());  // ends because terminate stops it
  // The first "active" has no matching call in the test: the launch sends it by itself, right
  // after "launch". The second comes from the explicit host_app_become_active.
  EXPECT_EQ((std::vector<std::string>{"launch", "active", "resign", "background", "foreground", "active",
                                      "terminate", "destroy"}),
            r.log);
  EXPECT_FALSE(host_app_is_running());
  // Termination alone is enough for this error; host_loop_uninit has not been called yet.
  EXPECT_EQ(HOST_LOOP_NOT_UP, host_app_become_active());
  host_loop_uninit();
}

TEST(HostApp, TheStateFollowsTheMessages) {
  lumeo_test::TempDir home;
  EnvScope env("LUMEO_HOME", home.path().c_str());
  Recorder r;
  HOST_APP_DELEGATE app = recording_app(&r);
  ASSERT_EQ(SUCCESS, host_loop_init());
  EXPECT_EQ(HOST_APP_STATE_INACTIVE, host_app_state());
  ASSERT_EQ(SUCCESS, host_app_launch(&app, nullptr, 0));
  EXPECT_EQ(HOST_APP_STATE_ACTIVE, host_app_state());
  struct Step {
    int32 (*message)(void);
    int32 state;
  } steps[] = {{host_app_resign_active, HOST_APP_STATE_INACTIVE},
               {host_app_enter_background, HOST_APP_STATE_BACKGROUND},
               {host_app_enter_foreground, HOST_APP_STATE_INACTIVE},
               {host_app_become_active, HOST_APP_STATE_ACTIVE},
               {host_app_terminate, HOST_APP_STATE_INACTIVE},
               {host_app_become_active, HOST_APP_STATE_INACTIVE}};  // no application: no change
  // The rows build on each other, each starting from the state the previous one left, so their
  // order matters. Here terminate is called directly and the loop is never run.
  for (const Step &step : steps) {
    step.message();
    EXPECT_EQ(step.state, host_app_state());
  }
  host_loop_uninit();
}

// host_app_main brings the loop up and down itself, so this test makes no init or uninit call and
// checks at the end that no loop is left. A failed launch goes straight to "destroy", with neither
// "active" nor "terminate".
TEST(HostApp, FailedLaunchDestroysTheDelegateAndExitsNonZeroNamingTheStep) {
  lumeo_test::TempDir home;
  EnvScope env("LUMEO_HOME", home.path().c_str());
  Recorder r;
  r.fail_step = "initApplication";
  HOST_APP_DELEGATE app = recording_app(&r);
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, host_app_main(&app));
  EXPECT_EQ("lumeo: launch failed in initApplication\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ((std::vector<std::string>{"launch", "destroy"}), r.log);
  EXPECT_FALSE(host_loop_is_up());
}

// SIGTERM at each stage of start-up ends the run with status 0, never by the signal's default
// action: one that came before the launch ends it there (nothing launched, the delegate destroyed),
// a later one through will-terminate. Each stage runs in a child process of its own.
TEST(HostAppSignalsDeathTest, SigtermAtEachStartUpStageEndsTheRunWithStatus0) {
  // In this style the child starts the test program afresh and runs this test again up to its own
  // EXPECT_EXIT, instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char *stage;
    bool before_loop;      // watched and raised before the loop exists
    bool loop_first;       // watched and raised with the loop up, before the launch
    const char *raise_in;  // raised while the delegate handles this message
    const char *log;       // the delegate's messages
  } stages[] = {
      {"before the loop is up", true, false, nullptr, "destroy"},
      {"loop up, before the launch", false, true, nullptr, "destroy"},
      {"during the launch", false, false, "launch", "launch active terminate destroy"},
      {"at the first become-active", false, false, "active", "launch active terminate destroy"},
  };
  for (const auto &s : stages) {
    SCOPED_TRACE(s.stage);
    lumeo_test::TempDir home;
    EnvScope env("LUMEO_HOME", home.path().c_str());
    // The block runs only in the child, so its Recorder is invisible to the parent. The child
    // therefore compares status and log itself, exits with 0 on a match and 3 otherwise, and
    // prints both for the parent to match. Death by the signal's default action would also fail,
    // as that is not an exit with code 0.
    EXPECT_EXIT(
        {
          Recorder r;
          r.raise_in = s.raise_in;
          HOST_APP_DELEGATE app = recording_app(&r);
          if (s.before_loop || s.loop_first) {
            // Only the second stage brings the loop up first; the first stage watches and raises
            // with no loop. Both then go on to host_app_main, which has to notice the signal that
            // already arrived.
            if (s.loop_first) host_loop_init();
            host_app_watch_signals();
            raise(SIGTERM);
          }
          const int32 status = host_app_main(&app);
          std::string log;
          for (const std::string &m : r.log) log += (log.empty() ? "" : " ") + m;
          fprintf(stderr, "status %d, log %s\n", status, log.c_str());
          _exit(status == 0 && log == s.log ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), std::string("status 0, log ") + s.log);
  }
}

TEST(HostSandbox, FoldersUnderLumeoHomeOrHome) {
  const std::vector<std::string> subs = {"/Documents", "/Library/Caches", "/tmp"};
  {
    lumeo_test::TempDir home;
    EnvScope env("LUMEO_HOME", home.path().c_str());
    ASSERT_EQ(SUCCESS, host_sandbox_init(nullptr, 0));
    for (const auto &s : subs) EXPECT_TRUE(is_dir(home.path() + s)) << s;
  }
  {
    lumeo_test::TempDir user;
    // With LUMEO_HOME removed, HOME decides, and the folders go below .local/share/lumeo in it. A
    // LUMEO_HOME value is used directly, with nothing added between it and the subfolders.
    EnvScope env("LUMEO_HOME", nullptr);
    EnvScope env_home("HOME", user.path().c_str());
    ASSERT_EQ(SUCCESS, host_sandbox_init(nullptr, 0));
    for (const auto &s : subs) EXPECT_TRUE(is_dir(user.path() + "/.local/share/lumeo" + s)) << s;
  }
}

// The home is placed below a regular file, so making it fails with "Not a directory" even for a
// user whom permission bits would not stop. The error names the file, the path component that
// failed, not the full home path.
TEST(HostSandbox, UnwritableHomeGivesAClearErrorAndExitStatus) {
  lumeo_test::TempDir dir;
  const std::string file = dir.write("plain", "x");
  EnvScope env("LUMEO_HOME", (file + "/home").c_str());
  char message[256] = "";
  EXPECT_EQ(DIR_PATH_INVALID, host_sandbox_init(message, sizeof(message)));
  EXPECT_EQ("cannot make folder " + file + ": Not a directory", std::string(message));
  Recorder r;
  HOST_APP_DELEGATE app = recording_app(&r);
  testing::internal::CaptureStderr();
  EXPECT_EQ(1, host_app_main(&app));
  EXPECT_EQ("lumeo: " + std::string(message) + "\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ((std::vector<std::string>{"destroy"}), r.log);  // never launched
}

// The bar takes 20 from the top: y goes from 0 to 20 and the height from 480 to 460, so the bottom
// edge stays at 480. The screen bounds keep the full 480 even while the bar is shown.
TEST(HostScreen, ApplicationFrameLosesTheStatusBarWhileShown) {
  SD_HOST_FACTS saved;
  sd_get_host_facts(&saved);
  HOST_FRAME f{};
  host_set_status_bar_hidden(TRUE);
  host_application_frame(&f);
  EXPECT_EQ((std::vector<int32>{0, 0, 320, 480}), (std::vector<int32>{f.x, f.y, f.width, f.height}));
  host_set_status_bar_hidden(FALSE);
  host_application_frame(&f);
  EXPECT_EQ((std::vector<int32>{0, 20, 320, 460}), (std::vector<int32>{f.x, f.y, f.width, f.height}));
  host_screen_bounds(&f);
  EXPECT_EQ(480, f.height);
  sd_set_host_facts(&saved);
}

TEST(HostAudio, ListenersHearChangesOnlyClampedToOneRange) {
  std::vector<float> heard;
  // Kept in a variable so that adding and removing name the same function and argument pair.
  auto listener = [](float v, void *arg) { static_cast<std::vector<float> *>(arg)->push_back(v); };
  // Set before the listener is added, to give a known starting volume. The next 0.5 is then no
  // change, 0.25 is heard as it is, 7.0 as 1.0 and -1.0 as 0.0; 0.75 comes after the removal and
  // is not heard.
  host_audio_session_set_volume(0.5f);
  host_audio_session_add_listener(listener, &heard);
  host_audio_session_set_volume(0.5f);  // no change
  host_audio_session_set_volume(0.25f);
  host_audio_session_set_volume(7.0f);
  host_audio_session_set_volume(-1.0f);
  host_audio_session_remove_listener(listener, &heard);
  host_audio_session_set_volume(0.75f);
  EXPECT_EQ((std::vector<float>{0.25f, 1.0f, 0.0f}), heard);
}

// Reachability over an injected interface list.
std::vector<SD_NET_INTERFACE> g_ifaces;

// Stands in for the host's interface listing. It takes no context argument, so the list comes from
// the global g_ifaces. Entries beyond room are dropped silently, and count is the number written,
// not the number available.
int32 fake_list(SD_NET_INTERFACE *out, int32 room, int32 *count) {
  *count = 0;
  for (const auto &i : g_ifaces) {
    if (*count < room) out[(*count)++] = i;
  }
  return SUCCESS;
}

// A null ip leaves the address 0, which the cases use for an interface without one. inet_addr
// already gives network byte order.
SD_NET_INTERFACE iface(const char *name, uint32 flags, const char *ip, uint8 route) {
  SD_NET_INTERFACE i{};
  snprintf(i._name, sizeof(i._name), "%s", name);
  i._flags = flags;
  i._ipv4 = ip != nullptr ? inet_addr(ip) : 0;
  i._default_route = route;
  return i;
}

struct ReachCase {
  const char *name;
  std::vector<SD_NET_INTERFACE> ifaces;
  uint32 internet;
  uint32 local;
};

class HostReachTable : public ::testing::TestWithParam<ReachCase> {};

TEST_P(HostReachTable, FlagsFromInterfacesAndRoutes) {
  SD_HOST_FACTS saved;
  sd_get_host_facts(&saved);
  SD_HOST_FACTS facts = saved;
  facts._list_interfaces = fake_list;
  sd_set_host_facts(&facts);
  g_ifaces = GetParam().ifaces;
  HOST_REACH *internet = nullptr, *local = nullptr, *named = nullptr;
  ASSERT_EQ(SUCCESS, host_reach_create_with_address(0, &internet));
  ASSERT_EQ(SUCCESS, host_reach_create_with_address(inet_addr("169.254.0.0"), &local));
  ASSERT_EQ(SUCCESS, host_reach_create_with_name("example.invalid", &named));
  // Starts at 1, a value no case expects, so a call that left its output unwritten would fail the
  // comparison.
  uint32 a = 1, b = 1, c = 1;
  EXPECT_EQ(SUCCESS, host_reach_get_flags(internet, &a));
  EXPECT_EQ(SUCCESS, host_reach_get_flags(local, &b));
  EXPECT_EQ(SUCCESS, host_reach_get_flags(named, &c));
  EXPECT_EQ(GetParam().internet, a);
  EXPECT_EQ(GetParam().local, b);
  EXPECT_EQ(GetParam().internet, c);
  host_reach_destroy(internet);
  host_reach_destroy(local);
  host_reach_destroy(named);
  sd_set_host_facts(&saved);
}

constexpr uint32 kUp = IFF_UP | IFF_RUNNING;

// The internet flags need an interface that is up, has an address and holds the default route; the
// local ones need no route but ignore cellular interfaces. In the last case each target therefore
// gets its answer from a different interface: 0x40002 from ppp0, 0x20002 from wlan0. The case
// names become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostReachTable,
    ::testing::Values(
        ReachCase{"nothing", {}, 0, 0},
        ReachCase{"loopback_only", {iface("lo", kUp | IFF_LOOPBACK, "127.0.0.1", 0)}, 0, 0},
        ReachCase{"wired_with_route", {iface("eth0", kUp, "192.0.2.1", 1)}, 0x2, 0x20002},
        ReachCase{"address_without_route", {iface("eth0", kUp, "192.0.2.1", 0)}, 0, 0x20002},
        ReachCase{"route_interface_down", {iface("eth0", 0, "192.0.2.1", 1)}, 0, 0},
        ReachCase{"route_without_address", {iface("eth0", kUp, nullptr, 1)}, 0, 0},
        ReachCase{"cellular_route", {iface("wwan0", kUp, "192.0.2.7", 1)}, 0x40002, 0},
        ReachCase{"cellular_and_wifi",
                  {iface("ppp0", kUp, "192.0.2.7", 1), iface("wlan0", kUp, "192.0.2.8", 0)},
                  0x40002,
                  0x20002}),
    [](const auto &info) { return std::string(info.param.name); });

// The first recheck finds 0 again and is silent, 0x40002 is heard once although rechecked twice,
// and the unreadable state is heard as 0. The 0x2 set after the destroy reaches nobody, which
// leaves two entries.
TEST(HostReach, ScheduledTargetsHearOnlyChangesAndUnreadableIsAFailure) {
  ASSERT_EQ(SUCCESS, host_loop_init());
  HOST_REACH *internet = nullptr;
  host_reach_create_with_address(0, &internet);
  std::vector<uint32> heard;
  host_reach_set_callback(
      internet, [](HOST_REACH *, uint32 f, void *ctx) { static_cast<std::vector<uint32> *>(ctx)->push_back(f); },
      &heard);
  // Set before scheduling, so the target starts from a known 0 instead of this machine's real
  // network state.
  host_reach_override(HOST_REACH_INTERNET, 0, TRUE);
  ASSERT_EQ(SUCCESS, host_reach_schedule(internet));
  host_reach_recheck();
  host_reach_override(HOST_REACH_INTERNET, 0x40002, TRUE);
  host_reach_recheck();
  host_reach_recheck();
  host_reach_override(HOST_REACH_INTERNET, 0, FALSE);
  uint32 flags = 5;
  EXPECT_EQ(-1, host_reach_get_flags(internet, &flags));
  host_reach_recheck();
  host_reach_destroy(internet);  // released: quiet from now on
  host_reach_override(HOST_REACH_INTERNET, 0x2, TRUE);
  host_reach_recheck();
  EXPECT_EQ((std::vector<uint32>{0x40002, 0}), heard);
  EXPECT_FALSE(host_reach_netlink_open());
  // Overrides outlive the handle they were set for, so they are cleared here to keep them out of
  // later tests.
  host_reach_clear_overrides();
  host_loop_uninit();
}

// Scheduling must succeed even though no netlink socket gets opened, and the flags then come from
// a direct read. The switch is global, so it is turned on again before the test ends.
TEST(HostReach, WithoutNetlinkFlagsAreStillReadOnDemand) {
  ASSERT_EQ(SUCCESS, host_loop_init());
  host_reach_set_netlink_enabled(FALSE);
  HOST_REACH *local = nullptr;
  host_reach_create_with_address(inet_addr("169.254.0.0"), &local);
  EXPECT_EQ(SUCCESS, host_reach_schedule(local));
  EXPECT_FALSE(host_reach_netlink_open());
  host_reach_override(HOST_REACH_LOCAL_LINK, 0x20002, TRUE);
  uint32 flags = 0;
  EXPECT_EQ(SUCCESS, host_reach_get_flags(local, &flags));
  EXPECT_EQ(0x20002u, flags);
  host_reach_destroy(local);
  host_reach_set_netlink_enabled(TRUE);
  host_reach_clear_overrides();
  host_loop_uninit();
}

}  // namespace
