// The application delegate on the host loop: launch order, the event pump in both transport
// modes, widget timers, the network debounce, volume and the launch failures.
#include "ui/window/corvane_delegate.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "delegate_support.h"
#include "host/core/host_audio.h"
#include "host/core/host_notify.h"
#include "host/core/host_reach.h"
#include "host/core/host_screen.h"
#include "platform/sd_errcode.h"
#include "ui/corvane_network.h"
#include "ui/base/eui_module.h"
#include "ui/view/corvane_view.h"
#include "ui/event/event_router.h"
#include "ui/window/view_controller.h"
#include "ui/view/widget.h"

namespace {

using lumeo_test::DelegateScope;
using lumeo_test::RecordingDelegate;

// Shared by the tests below, so each one zeroes it just before the part it counts; leftovers from
// an earlier test would otherwise shift the totals.
int32 g_destroyed = 0;
int32 count_destroy(void *) {
  ++g_destroyed;
  return 0;
}

// The param is just the counter's address and count_destroy ignores it, so one destruction shows
// as one increment and no memory changes hands. With a null widget the event needs no live target.
EVENT *counted_event() { return create_event(nullptr, 4000, &g_destroyed, count_destroy); }

// The test clears the idle timer setting before launch, so the TRUE expected for 3.2 can only come
// from the launch itself, while 5.1 must leave it FALSE.
struct VersionCase {
  const char *version;
  BOOL idle_disabled;
};

class DelegateLaunch : public ::testing::TestWithParam<VersionCase> {};

TEST_P(DelegateLaunch, BuildsInOrderAndArmsThePumpWithTheRootView) {
  DelegateScope scope;
  host_set_system_version(GetParam().version, TRUE);
  host_set_idle_timer_disabled(FALSE);
  // Launch has to show the bar again. Starting from hidden makes that visible below, and it is
  // also why the context's view is still the full 480 high.
  host_set_status_bar_hidden(TRUE);
  // Both kinds are pinned to flags 0 before launch, so the first reports do not depend on the
  // machine's network.
  host_reach_override(HOST_REACH_INTERNET, 0, TRUE);
  host_reach_override(HOST_REACH_LOCAL_LINK, 0, TRUE);
  std::vector<std::string> log;
  auto *d = new RecordingDelegate(&log);
  const char *step = nullptr;
  ASSERT_TRUE(d->didFinishLaunchingWithOptions(&step));
  EXPECT_EQ((std::vector<std::string>{"preparationInit", "initApplication"}), log);
  HOST_FRAME f{};
  host_view_frame(d->window(), &f);
  EXPECT_EQ((std::vector<int32>{0, 0, 320, 480}), (std::vector<int32>{f.x, f.y, f.width, f.height}));
  EXPECT_TRUE(host_view_is_key_window(d->window()));
  ASSERT_NE(nullptr, d->context());
  host_view_frame(d->context()->hostView(), &f);  // the application frame, measured before the bar shows
  EXPECT_EQ(480, f.height);
  EXPECT_EQ(d->window(), host_view_superview(d->context()->hostView()));
  EXPECT_FALSE(host_view_is_opaque(d->context()->hostView()));
  EXPECT_FALSE(host_status_bar_hidden());
  EXPECT_NE(nullptr, d->wifiReach());
  EXPECT_NE(nullptr, d->gprs3GReach());
  EXPECT_EQ(GetParam().idle_disabled, host_idle_timer_disabled());
  // 1281 is queued and the pump notification pending with the root view as sender.
  int32 removed = 0;
  host_nq_dequeue(CORVANE_NOTIFICATION, d->context(), &removed);
  EXPECT_EQ(1, removed);
  // No network at launch: WiFi's 0 waits, the internet's 0 (second in a row) reports (0, 0).
  EXPECT_EQ((std::vector<std::pair<int32, int32>>{{0, 0}}), d->net);

  host_reach_clear_overrides();
  d->dealloc();
}

INSTANTIATE_TEST_SUITE_P(Versions, DelegateLaunch,
                         ::testing::Values(VersionCase{"5.1", FALSE}, VersionCase{"3.2", TRUE}));

// Two activations must log a single "resume", as the first one belongs to the launch. The log is a
// local vector because its last entry, "unInitApplication", is written during dealloc and read
// after the delegate is gone.
TEST(DelegateLifeCycle, FirstActivationSendsNoResumeAndDeallocKeepsItsOrder) {
  DelegateScope scope;
  std::vector<std::string> log;
  auto *d = new RecordingDelegate(&log);
  ASSERT_TRUE(d->didFinishLaunchingWithOptions(nullptr));
  d->applicationDidBecomeActive();
  d->applicationDidBecomeActive();
  // Made active first, so that finding it inactive after applicationWillTerminate proves that the
  // call switched it off.
  host_audio_session_set_active(TRUE);
  d->applicationWillTerminate();
  EXPECT_FALSE(host_audio_session_is_active());
  EXPECT_EQ(0, d->getCurNetStatus());
  d->dealloc();
  EXPECT_EQ((std::vector<std::string>{"preparationInit", "initApplication", "resume", "exit", "unInitApplication"}),
            log);
  EXPECT_EQ(nullptr, corvane_app_delegate());
}

// Pump: one queued event per pass; ASAP at every pass, idle only before a wait.
struct PumpCase {
  const char *name;
  char mode;
  int32 passes_for_three;  // idle style waits for the pass whose wait is not cut short by the post
};

class DelegatePump : public ::testing::TestWithParam<PumpCase> {};

TEST_P(DelegatePump, OneEventPerPassAndNoSpinning) {
  DelegateScope scope;
  auto *d = new RecordingDelegate();
  ASSERT_TRUE(d->didFinishLaunchingWithOptions(nullptr));
  d->setNotifyTransportMode(GetParam().mode);
  // The launch's own event must be gone before counting starts, or it would use up one of the
  // passes measured below.
  host_run_until_idle(nullptr);  // 1281 goes
  g_destroyed = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, post_event(counted_event()));
  int32 used = 0;
  // The limit of 10 keeps a stalled pump from hanging the test; it then fails on the pass count
  // instead.
  while (g_destroyed < 3 && used < 10) {
    const int32 before = g_destroyed;
    ASSERT_EQ(SUCCESS, host_run_pass(FALSE, nullptr));
    ++used;
    EXPECT_LE(g_destroyed - before, 1) << "pass " << used;
  }
  // With at most one event per pass, three events need at least 3 passes, which is the asap
  // figure. The 4 for when_idle means that one pass destroys nothing.
  EXPECT_EQ(GetParam().passes_for_three, used);
  int32 passes = 0;
  host_run_until_idle(&passes);
  EXPECT_LE(passes, 2);
  EXPECT_EQ(1, host_nq_pending());  // the pump re-posted itself with an empty queue
  // An idle virtual minute: no pass asks for another.
  host_advance(60000);
  host_run_until_idle(&passes);
  EXPECT_EQ(1, passes);
  d->dealloc();
}

INSTANTIATE_TEST_SUITE_P(Modes, DelegatePump,
                         ::testing::Values(PumpCase{"when_idle", 0, 4}, PumpCase{"asap", 1, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

// The pump finds its delegate through the module's custom data. With null there it does not post
// itself again, so nothing is pending, where a running pump leaves 1. The delegate is put back
// before dealloc so that teardown finds the module as it was.
TEST(DelegatePump, WithoutCustomDataThePumpStops) {
  DelegateScope scope;
  auto *d = new RecordingDelegate();
  ASSERT_TRUE(d->didFinishLaunchingWithOptions(nullptr));
  set_module_custom_data(_module, nullptr);
  host_run_until_idle(nullptr);
  EXPECT_EQ(0, host_nq_pending());
  set_module_custom_data(_module, d);
  d->dealloc();
}

// A nonzero result from either hook fails the launch, whatever its value (5 and 7 here), and step
// receives that hook's name. With no event queue left, a push still answers 0 but has to destroy
// the event itself, or it would leak.
TEST(DelegateFaults, FailedLaunchStepsAnswerNoAndLaterPostsAreFreed) {
  for (const char *which : {"preparationInit", "initApplication"}) {
    DelegateScope scope;
    auto *d = new RecordingDelegate();
    if (std::string(which) == "preparationInit") {
      d->prep_result = 5;
    } else {
      d->init_result = 7;
    }
    const char *step = nullptr;
    EXPECT_FALSE(d->didFinishLaunchingWithOptions(&step));
    ASSERT_NE(nullptr, step);
    EXPECT_STREQ(which, step);
    EXPECT_EQ(nullptr, d->eventQueue());
    g_destroyed = 0;
    EXPECT_EQ(0, d->pushEvent(counted_event()));
    // post_event is tried only while the framework is up. The expected total follows: 1 for the
    // direct push, plus 1 for the post if it was made.
    if (d->eui != nullptr) {
      EXPECT_EQ(0, post_event(counted_event()));
    }
    EXPECT_EQ(d->eui != nullptr ? 2 : 1, g_destroyed);
    // A sent event belongs to its waiting sender: it is woken, never freed under it.
    EVENT *sent = counted_event();
    // The sync object and the manual destroy flag mark the event as sent instead of posted. The
    // test plays the sender without blocking: it checks the signal, then frees the event itself,
    // which brings the count from 0 to 1.
    ASSERT_EQ(0, init_event_sync_object(sent));
    set_event_manual_destroy(sent);
    g_destroyed = 0;
    EXPECT_EQ(0, d->pushEvent(sent));
    EXPECT_EQ(0, g_destroyed);
    EXPECT_EQ(1, eui_is_sync_object_signalled(get_event_sync_object(sent)));
    destroy_event(sent);
    EXPECT_EQ(1, g_destroyed);
    d->dealloc();
  }
}

// Runs the whole entry point, which owns the delegate, so d must not be touched after the call.
// LUMEO_HOME holds for the whole process, so it is unset at the end, before the temporary folder
// goes.
TEST(DelegateFaults, ApplicationMainExitsNonZeroNamingTheStep) {
  lumeo_test::TempDir home;
  setenv("LUMEO_HOME", home.path().c_str(), 1);
  for (const char *which : {"preparationInit", "initApplication"}) {
    auto *d = new RecordingDelegate();
    if (std::string(which) == "preparationInit") d->prep_result = 1;
    if (std::string(which) == "initApplication") d->init_result = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, corvane_application_main(d));  // deletes d
    // Without a display the headless notice may come first; the failure is the last line.
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string failed = std::string("lumeo: launch failed in ") + which + "\n";
    // Guards the subtraction below. If err were one character shorter than failed, the unsigned
    // result would wrap to the same value as npos, and a missing message would pass as found.
    ASSERT_GE(err.size(), failed.size()) << err;
    EXPECT_EQ(err.size() - failed.size(), err.find(failed)) << err;
  }
  unsetenv("LUMEO_HOME");
}

// Reachability debounce: reports in order, each (kind, flags); the hook calls expected.
struct DebounceCase {
  const char *name;
  std::vector<std::pair<int32, uint32>> reports;
  std::vector<std::pair<int32, int32>> hooks;
};

class DelegateDebounce : public ::testing::TestWithParam<DebounceCase> {};

TEST_P(DelegateDebounce, HookCallsFollowTheZeroCounter) {
  DelegateScope scope;
  host_reach_override(HOST_REACH_INTERNET, 0x2, TRUE);
  host_reach_override(HOST_REACH_LOCAL_LINK, 0x20002, TRUE);
  auto *d = new RecordingDelegate();
  ASSERT_TRUE(d->didFinishLaunchingWithOptions(nullptr));
  // Drops the pair reported at launch. The status stays at 1, which is why the first expected pair
  // in a case has 1 as its second number.
  d->net.clear();
  for (const auto &[kind, flags] : GetParam().reports) {
    host_reach_override(kind, flags, TRUE);
    // Each report is handed over directly, with no loop pass in between, so the order in the table
    // is the order the counter sees.
    d->updateWithCorvaneNetwork(kind == HOST_REACH_INTERNET ? d->gprs3GReach() : d->wifiReach());
  }
  EXPECT_EQ(GetParam().hooks, d->net);
  d->dealloc();
  host_reach_clear_overrides();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelegateDebounce,
    ::testing::Values(
        // at launch WiFi reported (1, 0); the internet's 1 then said nothing
        DebounceCase{"wifi_then_zero_pair", {{HOST_REACH_LOCAL_LINK, 0}, {HOST_REACH_INTERNET, 0}}, {{0, 1}}},
        DebounceCase{"reports_0_2_0_0",
                     {{HOST_REACH_INTERNET, 0}, {HOST_REACH_INTERNET, 0x40002}, {HOST_REACH_INTERNET, 0},
                      {HOST_REACH_INTERNET, 0}},
                     {{2, 1}, {0, 2}}},
        DebounceCase{"unreadable_flags_count_as_zero", {{HOST_REACH_INTERNET, 0x2}}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DelegateNetwork, StatusForFlags) {
  DelegateScope scope;
  CorvaneNetwork *net = CorvaneNetwork::corvaneNetworkForInternetConnection();
  CorvaneNetwork *wifi = CorvaneNetwork::corvaneNetworkForLocalWiFi();
  struct Row {
    uint32 flags;
    int32 internet;
    int32 local;
  };
  // Without 0x2 both answers are 0. For the internet, 0x4 turns the result to 0 unless 0x8 or 0x20
  // is also set, and 0x10 turns it back to 0; 0x40000 raises 1 to 2. The local status needs both
  // 0x2 and 0x20000.
  const Row rows[] = {
      {0x2 | 0x40000, 2, 0}, {0x2, 1, 0},   {0x2 | 0x4, 0, 0}, {0x2 | 0x4 | 0x8, 1, 0},
      {0x2 | 0x4 | 0x8 | 0x10, 0, 0}, {0x2 | 0x4 | 0x20, 1, 0}, {0x2 | 0x20000, 1, 1}, {0x20000, 0, 0},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(r.internet, net->networkStatusForFlags(r.flags)) << std::hex << r.flags;
    EXPECT_EQ(r.local, wifi->localWiFiStatusForFlags(r.flags)) << std::hex << r.flags;
  }
  // FALSE makes the flags unreadable: the same 0x2 that gave 1 in the table now has to answer 0.
  host_reach_override(HOST_REACH_INTERNET, 0x2, FALSE);
  EXPECT_EQ(0, net->currentCorvaneNetworkStatus());
  EXPECT_FALSE(net->connectionRequired());
  host_reach_clear_overrides();
  delete net;
  delete wifi;
}

// The volume is set before the delegate exists, so 0.5 can only reach the hook by being read at
// start, and must arrive once. Both values are exact in binary, so comparing floats with equality
// is sound.
TEST(DelegateVolume, HookGetsTheVolumeAtStartAndOnChange) {
  DelegateScope scope;
  host_audio_session_set_volume(0.5f);
  auto *d = new RecordingDelegate();
  ASSERT_TRUE(d->didFinishLaunchingWithOptions(nullptr));
  initSystemVolume();
  host_audio_session_set_volume(0.25f);
  EXPECT_EQ((std::vector<float>{0.5f, 0.25f}), d->volumes);
  d->dealloc();
  host_audio_session_set_volume(0.75f);  // gone with its delegate: nobody hears it
}

}  // namespace
