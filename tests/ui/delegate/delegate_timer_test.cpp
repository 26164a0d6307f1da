// Widget timers through add_timer and the delegate's list, ticking on the host loop in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "delegate_support.h"
#include "platform/sd_errcode.h"
#include "ui/event/event_router.h"
#include "ui/os_adapter.h"
#include "ui/view/widget.h"

namespace {

using lumeo_test::DelegateScope;
using lumeo_test::RecordingDelegate;

// Keyed by widget and timer id together, since two widgets may use the same id. The pointer serves
// only as a key and is not followed, so entries stay readable after the widget is destroyed.
std::map<std::pair<WIDGET *, int32>, int32> g_ticks;
bool g_destroy_on_tick = false;

// The tick is counted before the widget may be destroyed, so the fatal tick is included in the
// total.
int32 on_timer(WIDGET *target, int32, void *param, int32 *) {
  ++g_ticks[{target, eui_param_int(param)}];
  if (g_destroy_on_tick) destroy_widget(target);
  return 0;
}

// The widget listens to its own timer events, so the target passed to on_timer is the widget whose
// timer fired.
WIDGET *make_widget(int32 id) {
  SD_RECT r{0, 0, 10, 10};
  WIDGET *w = create_widget(id, nullptr, &r, 1, 0, WIDGET_TYPE_PLAIN);
  connect_event(w, EVENT_TIMER, w, on_timer, 0);
  return w;
}

// Widgets are named by index because the cases are built at registration, before any widget
// exists.
struct Add {
  int32 widget;  // index into the widgets made
  int32 id;
  int32 ms;
};

struct TimerCase {
  const char *name;
  std::vector<Add> adds;
  int32 remove_widget;  // -1: none
  uint32 run_ms;
  std::vector<int32> ticks;  // per (widget, id) in the order of first add
  int32 timers_left;
};

class DelegateTimers : public ::testing::TestWithParam<TimerCase> {};

TEST_P(DelegateTimers, TickAsAddedAndRemoved) {
  const TimerCase &c = GetParam();
  DelegateScope scope;
  auto *d = new RecordingDelegate();
  ASSERT_TRUE(d->didFinishLaunchingWithOptions(nullptr));
  g_ticks.clear();
  g_destroy_on_tick = false;
  std::vector<WIDGET *> widgets = {make_widget(1), make_widget(2)};
  std::vector<std::pair<WIDGET *, int32>> keys;
  for (const Add &a : c.adds) {
    ASSERT_EQ(0, add_timer(widgets[a.widget], a.id, a.ms));
    std::pair<WIDGET *, int32> key{widgets[a.widget], a.id};
    // A repeated add shares one entry, so ticks has one number per distinct timer, not per add.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  if (c.remove_widget >= 0) remove_widget_timer(widgets[c.remove_widget]);
  host_advance(c.run_ms);
  std::vector<int32> ticks;
  // Indexing the map creates a 0 for a timer that never fired, which is what removed timers are
  // expected to show.
  for (const auto &k : keys) ticks.push_back(g_ticks[k]);
  EXPECT_EQ(c.ticks, ticks);
  EXPECT_EQ(c.timers_left, d->timerCount());
  for (WIDGET *w : widgets) destroy_widget(w);
  // Destroying a widget has to take its timers off the delegate's list, including those still
  // running after the test period.
  EXPECT_EQ(0, d->timerCount());
  d->dealloc();
}

// Ticks are the run time divided by the period, with one due at the very end included: 3000 / 1500
// gives 2. For the re-add, 1000 / 100 gives 10; had the 500 ms timer survived, there would be 12.
// A period of 0 ticks once per millisecond advanced, so 3 ms give 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, DelegateTimers,
    ::testing::Values(TimerCase{"re_add_restarts_with_new_period", {{0, 1, 500}, {0, 1, 100}}, -1, 1000, {10}, 1},
                      TimerCase{"remove_widget_timer_takes_both_ids",
                                {{0, 1, 100}, {0, 2, 100}, {1, 1, 100}}, 0, 1000, {0, 0, 10}, 1},
                      TimerCase{"one_ms", {{0, 1, 1}}, -1, 10, {10}, 1},
                      TimerCase{"fifteen_hundred_ms", {{0, 1, 1500}}, -1, 3000, {2}, 1},
                      TimerCase{"zero_ms_ticks_at_a_tenth_ms", {{0, 1, 0}}, -1, 3, {3}, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DelegateTimers, AHandlerDestroyingItsWidgetGetsNoFurtherTick) {
  DelegateScope scope;
  auto *d = new RecordingDelegate();
  ASSERT_TRUE(d->didFinishLaunchingWithOptions(nullptr));
  g_ticks.clear();
  g_destroy_on_tick = true;
  WIDGET *w = make_widget(1);
  add_timer(w, 1, 100);
  // Both timers fall due at the same moment, so the second is already due when the first tick
  // destroys the widget. The sum must be 1 whichever goes first.
  add_timer(w, 2, 100);
  host_advance(1000);
  g_destroy_on_tick = false;
  const int32 total = g_ticks[std::make_pair(w, 1)] + g_ticks[std::make_pair(w, 2)];
  EXPECT_EQ(1, total);
  EXPECT_EQ(0, d->timerCount());
  d->dealloc();
}

// Adding a timer without a widget or delegate is refused with 1, while removing an unknown timer
// or posting a null payload answers 0. The first call comes before the scope to cover the state
// without a framework.
TEST(DelegateTimers, BadInputs) {
  EXPECT_EQ(1, add_timer(nullptr, 1, 100));  // framework not up
  DelegateScope scope;
  auto *d = new RecordingDelegate();
  ASSERT_TRUE(d->didFinishLaunchingWithOptions(nullptr));
  EXPECT_EQ(1, add_timer(nullptr, 1, 100));
  EXPECT_EQ(1, os_add_timer(nullptr, nullptr, 1, 100));
  EXPECT_EQ(0, d->removeTimer(nullptr, 9));  // none: nothing
  EXPECT_EQ(0, os_post_event(d, nullptr, 32));
  EXPECT_EQ(0, os_post_event(nullptr, nullptr, 32));
  d->dealloc();
}

}  // namespace
