// Containers in motion on the headless host in virtual time: drags and flings through the touch
// driver, animated offsets, the interruptions a carousel relies on, the status-bar tap and the
// keyboard following.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/host_loop.h"
#include "host/core/host_screen.h"
#include "host/ui/window/host_keyboard.h"
#include "host/ui/views/host_scroll_view.h"
#include "ui/window/corvane_delegate.h"
#include "ui/view/native_widget_view.h"
#include "ui/window/view_controller.h"
#include "ui/widgets/button.h"
#include "ui/widgets/container.h"
#include "ui/widgets/widget_snap.h"

namespace {

using lumeo_test::UiHost;

// What the handlers heard, in order. The handlers are plain functions and take no user pointer, so
// they share their state with the tests through these globals.
std::vector<std::string> g_log;
// The offset at every did-scroll, including the repeats that g_log folds into one entry.
std::vector<SD_POINT> g_scrolled;
WIDGET *g_window = nullptr;
// Counts down to the did-scroll that destroys the window; -1 switches it off.
int32 g_destroy_after_scrolls = -1;
enum class InDragEnd { kNothing, kAnimateTo300 };
InDragEnd g_in_drag_end = InDragEnd::kNothing;
bool g_stop_in_will_decelerate = false;

SD_POINT offset_of(WIDGET *c) {
  // An offset no test expects, so that a getter that writes nothing shows up as a mismatch.
  SD_POINT p{-99999, -99999};
  get_container_content_offset(c, &p);
  return p;
}

int32 on_scroll(WIDGET *c) {
  g_scrolled.push_back(offset_of(c));
  // A run of did-scroll calls becomes one entry, since the number of ticks is not what the order
  // tests compare. Any other entry in between starts a new run.
  if (g_log.empty() || g_log.back() != "scroll") g_log.push_back("scroll");
  // With 3 set, the third call reaches 0 and destroys the window. The test for a positive count
  // keeps -1, and a count already used up, from firing.
  if (g_destroy_after_scrolls > 0 && --g_destroy_after_scrolls == 0) {
    g_log.push_back("destroyed");
    // Destroys the container from inside its own callback, so c must not be touched after this
    // line.
    destroy_window(g_window);
  }
  return 0;
}
int32 on_will_drag(WIDGET *) {
  g_log.push_back("will-drag");
  return 0;
}
int32 on_end_drag(WIDGET *c, int32 will_decelerate) {
  g_log.push_back("end-drag " + std::to_string(will_decelerate));
  // Starts an animated scroll while the release is still being handled, before any will-decelerate
  // has been reported.
  if (g_in_drag_end == InDragEnd::kAnimateTo300) {
    const SD_POINT to{0, 300};
    set_container_content_offset(c, &to, 1);
  }
  return 0;
}
int32 on_will_decelerate(WIDGET *c) {
  g_log.push_back("will-decelerate");
  if (g_stop_in_will_decelerate) {
    // Sets the offset the container already has, without animation: the position does not change,
    // but the fling has to stop.
    const SD_POINT here = offset_of(c);
    set_container_content_offset(c, &here, 0);
  }
  return 0;
}
int32 on_end_decelerate(WIDGET *) {
  g_log.push_back("end-decelerate");
  return 0;
}
int32 on_end_animation(WIDGET *) {
  g_log.push_back("end-animation");
  return 0;
}
int32 on_offset(WIDGET *) {
  g_log.push_back("offset");
  return 0;
}

// Each test gets a fresh window and drives time itself. Handlers run inside the touch calls, the
// offset calls and host_advance, so a test acts first and compares g_log afterwards.
class ContainerMotion : public ::testing::Test {
 protected:
  void SetUp() override {
    // The globals outlive a fixture object, so whatever an earlier test left in them is reset
    // here.
    g_log.clear();
    g_scrolled.clear();
    g_destroy_after_scrolls = -1;
    g_in_drag_end = InDragEnd::kNothing;
    g_stop_in_will_decelerate = false;
    g_window = lumeo_test::paper_window();
  }
  void TearDown() override {
    // Some tests destroy the window from a handler, and destroying it again would use a dead
    // pointer.
    if (lumeo_test::alive(g_window)) destroy_window(g_window);
  }
  // A 320 x 400 container at the top with content `height` tall and every handler logging.
  WIDGET *make(int32 height) {
    const SD_RECT rect{0, 0, 320, 400};
    WIDGET *c = create_container(3, g_window, &rect, 0, 1);
    const SD_RECT content{0, 0, 320, height};
    // The content height set here lasts until a child joins, because joining makes the container
    // work out its content again. Tests that add a button therefore set the rect once more.
    set_container_rect(c, &content);
    set_container_proc_did_scroll(c, on_scroll);
    set_container_proc_will_begin_draging(c, on_will_drag);
    set_container_proc_did_end_draging(c, on_end_drag);
    set_container_proc_will_begin_decelerating(c, on_will_decelerate);
    set_container_proc_did_end_decelerating(c, on_end_decelerate);
    set_container_proc_did_end_scrolling_animation(c, on_end_animation);
    set_container_offset_handler(c, on_offset);
    return c;
  }
  // A vertical drag from y0 to y1 in `steps` moves `ms` apart, then `hold_ms` still before lifting.
  static void drag(float y0, float y1, int32 steps, uint32 ms, uint32 hold_ms = 0, float x = 160) {
    std::vector<HOST_TOUCH_POINT> path;
    // Both ends are included, so drag(350, 150, 10, 10) makes 11 points, 20 apart and 10 ms apart,
    // the last one at 100 ms.
    for (int32 i = 0; i <= steps; ++i) {
      path.push_back(HOST_TOUCH_POINT{1, x, y0 + (y1 - y0) * float(i) / float(steps), uint32(i) * ms});
    }
    // Repeats the last position at a later time, so the finger is at rest when it lifts and the
    // drag leaves no speed for a fling.
    if (hold_ms > 0) path.push_back(HOST_TOUCH_POINT{1, x, y1, uint32(steps) * ms + hold_ms});
    // A failing ASSERT returns from this helper only; the test that called it carries on.
    ASSERT_EQ(0, host_touch_drag(path.data(), int32(path.size())));
  }
  // As a member it is built before SetUp makes the window and torn down after TearDown has
  // destroyed it.
  UiHost host;
};

TEST_F(ContainerMotion, AnimatedOffsetEndsAfterThreeTenthsOfASecondWithoutTheOffsetHandler) {
  WIDGET *c = make(2000);
  const SD_POINT to{0, 300};
  set_container_content_offset(c, &to, 1);
  // 250 ms falls inside the 300 ms animation; the 100 ms added below take it past the end.
  host_advance(250);
  EXPECT_EQ((std::vector<std::string>{"scroll"}), g_log) << "did-scroll per tick, not yet ended";
  EXPECT_GT(offset_of(c).y, 200) << "ease-out: most of the way early";
  host_advance(100);
  EXPECT_EQ((std::vector<std::string>{"scroll", "end-animation"}), g_log);
  EXPECT_EQ(300, offset_of(c).y);
  // Checks that the animation never steps backwards on its way.
  for (size_t i = 1; i < g_scrolled.size(); ++i) EXPECT_GE(g_scrolled[i].y, g_scrolled[i - 1].y);
  g_log.clear();
  set_container_content_offset(c, &to, 1);
  host_advance(500);
  EXPECT_TRUE(g_log.empty()) << "to the same offset: nothing";
  const SD_POINT back{0, 10};
  set_container_content_offset(c, &back, 0);
  // Without animation the scroll and the offset handler both run before the call returns, and no
  // end-animation follows. The animated call above was the opposite: end-animation and no offset
  // entry.
  EXPECT_EQ((std::vector<std::string>{"scroll", "offset"}), g_log);
}

TEST_F(ContainerMotion, FlingLogsDragThenDecelerationInOrder) {
  // Content of 4000 in a container of 400 leaves 3600 points of travel. The drag and a fling of
  // about 1000 stay well inside that, so the end of the content does not cut the motion short.
  WIDGET *c = make(4000);
  drag(350, 150, 10, 10);  // 2 points a ms upwards
  // No time has passed since the release, so will-decelerate belongs to the release itself and not
  // to the first tick of the fling.
  EXPECT_EQ((std::vector<std::string>{"will-drag", "scroll", "end-drag 1", "will-decelerate"}), g_log);
  const int32 released_at = offset_of(c).y;
  host_advance(6000);
  EXPECT_EQ((std::vector<std::string>{"will-drag", "scroll", "end-drag 1", "will-decelerate", "scroll",
                                      "end-decelerate"}),
            g_log);
  // 2 points a ms decaying by 0.998 a ms travel about 1000 points more.
  EXPECT_GT(offset_of(c).y - released_at, 800);
  // The sum behind the estimate: 2 points for the first millisecond, each later one 0.998 of the
  // one before, gives 2 / (1 - 0.998) = 1000. The bounds leave room for stepping in whole ticks.
  EXPECT_LT(offset_of(c).y - released_at, 1100);
  for (size_t i = 1; i < g_scrolled.size(); ++i) EXPECT_GE(g_scrolled[i].y, g_scrolled[i - 1].y);
}

TEST_F(ContainerMotion, IndicatorBarShowsOnlyWhileMoving) {
  WIDGET *c = make(4000);
  set_container_scrollbar_enable(c, 1);
  auto bar_ink = [&] {
    // The right edge of the 320 x 400 container at scale 2, top to bottom.
    int32 n = 0;
    // The container is 640 canvas pixels wide, so column 633 lies 7 pixels in from the right edge.
    // On white paper with no children, any other colour there is the bar.
    for (int32 y = 0; y < 800; ++y) n += host.px(633, y) != 0xFFFFFFFFu ? 1 : 0;
    return n;
  };
  drag(350, 150, 10, 10);
  host_advance(100);
  EXPECT_GT(bar_ink(), 16) << "a thin bar while decelerating";
  host_advance(6000);
  EXPECT_EQ(0, bar_ink()) << "gone at rest";
  set_container_scrollbar_enable(c, 0);
  // Repeats the same drag and the same wait as above, so the switch is the only setting that
  // differs between 16 rows or more and none.
  drag(350, 150, 10, 10);
  host_advance(100);
  EXPECT_EQ(0, bar_ink()) << "indicators off";
}

TEST_F(ContainerMotion, SlowReleaseEndsTheDragWithoutDeceleration) {
  WIDGET *c = make(4000);
  // The extra 200 ms at rest is the one difference from the fling test, and it turns end-drag 1
  // into end-drag 0.
  drag(350, 150, 10, 10, 200);
  host_advance(2000);
  EXPECT_EQ((std::vector<std::string>{"will-drag", "scroll", "end-drag 0"}), g_log);
  // The pan starts at 10 points of movement: the content follows the rest of the finger.
  EXPECT_EQ(180, offset_of(c).y);
}

TEST_F(ContainerMotion, PastTheTopBouncesBackOnlyWithBounce) {
  const struct {
    int32 bounces;
    int32 lowest;  // the least offset seen
  } cases[] = {{1, -80}, {0, 0}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.bounces);
    g_log.clear();
    g_scrolled.clear();
    WIDGET *c = make(4000);
    set_container_bounces(c, k.bounces);
    // Nine moves of 20 points: the first starts the pan, the other 160 pull past the top. Bounce
    // halves them to -80, and without bounce the offset stays at 0.
    drag(100, 280, 9, 20, 200);  // 180 points down from the top, then still
    int32 lowest = 0;
    for (const SD_POINT &p : g_scrolled) lowest = std::min(lowest, p.y);
    EXPECT_EQ(k.lowest, lowest) << "half of the 160 points after the pan starts at 20";
    host_advance(3000);
    EXPECT_EQ(0, offset_of(c).y);
    // The finger was at rest, yet with bounce the release still reports 1, because the content has
    // to travel back from -80 to 0. That way back ends with end-decelerate.
    const std::string end = k.bounces ? "end-drag 1" : "end-drag 0";
    EXPECT_NE(std::find(g_log.begin(), g_log.end(), end), g_log.end());
    EXPECT_EQ(k.bounces ? "end-decelerate" : end, g_log.back());
    // The next case puts its container on the same rect, so this one has to go first.
    destroy_widget(c);
  }
}

TEST_F(ContainerMotion, ChildTouchesFollowTheHoldRules) {
  const struct {
    const char *name;
    // 400 equals the container's height and leaves nothing to scroll; 2000 leaves 1600 points.
    int32 content;                 // container content height
    std::vector<HOST_TOUCH_POINT> path;
    // A drag that starts at once hides the press from the child altogether. After a rest of 200 ms
    // the child has had the press, but once the drag takes over it hears neither release nor
    // click. When the content fits there is no drag: the child gets press and release, but no
    // click, since the finger lifts at y 60, outside its 100 to 140.
    std::vector<int32> child_sees;  // press, release and click of the child, in order
  } cases[] = {
      {"tap", 2000, {{1, 60, 120, 0}, {1, 60, 120, 40}}, {513, 514, 527}},
      {"fast drag", 2000, {{1, 60, 120, 0}, {1, 60, 100, 20}, {1, 60, 60, 40}}, {}},
      {"held then dragged", 2000, {{1, 60, 120, 0}, {1, 60, 120, 200}, {1, 60, 80, 220}, {1, 60, 40, 240}}, {513}},
      {"content fits", 400, {{1, 60, 120, 0}, {1, 60, 90, 20}, {1, 60, 60, 40}}, {513, 514}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    g_log.clear();
    WIDGET *c = make(k.content);
    const SD_RECT r{10, 100, 110, 140};
    WIDGET *b = create_button(4, c, &r, 1, 0, "child");
    const SD_RECT content{0, 0, 320, k.content};
    // The button joined after make() had set the content, and joining works the content out again,
    // so the height the case asks for is set a second time.
    set_container_rect(c, &content);
    lumeo_test::seen_events().clear();
    for (int32 id : {513, 514, 527}) connect_event(b, id, nullptr, lumeo_test::record_event, 0);
    ASSERT_EQ(0, host_touch_drag(k.path.data(), int32(k.path.size())));
    host_run_until_idle(nullptr);
    std::vector<int32> seen;
    // The recorder is shared by all widgets, so only the events of this button are kept, in their
    // order.
    for (auto &e : lumeo_test::seen_events()) {
      if (e.first == b) seen.push_back(e.second);
    }
    EXPECT_EQ(k.child_sees, seen);
    if (k.content == 400) {
      EXPECT_EQ(0, offset_of(c).y) << "content that fits does not move";
      EXPECT_EQ(std::find(g_log.begin(), g_log.end(), "will-drag"), g_log.end());
    }
    destroy_widget(c);
    // Lets time pass after the container is gone, so that motion left over from one case cannot
    // reach the next one's log.
    host_advance(3000);
  }
}

TEST_F(ContainerMotion, AnimatedOffsetInDidEndDraggingDropsTheDeceleration) {
  WIDGET *c = make(4000);
  g_in_drag_end = InDragEnd::kAnimateTo300;
  drag(350, 150, 10, 10);
  host_advance(1000);
  // There is no will-decelerate and no end-decelerate: the animation replaces the fling although
  // end-drag had already announced one.
  EXPECT_EQ((std::vector<std::string>{"will-drag", "scroll", "end-drag 1", "scroll", "end-animation"}), g_log);
  // The position tells the two apart as well. A fling from this drag travels far beyond 300.
  EXPECT_EQ(300, offset_of(c).y);
}

TEST_F(ContainerMotion, CurrentOffsetSetInWillBeginDeceleratingStopsTheFling) {
  WIDGET *c = make(4000);
  g_stop_in_will_decelerate = true;
  drag(350, 150, 10, 10);
  const int32 at = offset_of(c).y;
  host_advance(3000);
  // Stopping this way gives the offset entry of an unanimated set, but no further scroll, as the
  // position is unchanged, and no end-decelerate.
  EXPECT_EQ((std::vector<std::string>{"will-drag", "scroll", "end-drag 1", "will-decelerate", "offset"}), g_log);
  EXPECT_EQ(at, offset_of(c).y);
}

TEST_F(ContainerMotion, FingerDownStopsTheFlingAndLiftedGivesDidEndDecelerating) {
  WIDGET *c = make(4000);
  const SD_RECT r{10, 100, 110, 140};
  WIDGET *b = create_button(4, c, &r, 1, 0, "child");
  // The cast lets the address of a temporary be taken. The temporary lives until the end of this
  // statement, so the pointer is good for the call and no longer.
  set_container_rect(c, &(const SD_RECT &)SD_RECT{0, 0, 320, 4000});
  connect_event(b, 513, nullptr, lumeo_test::record_event, 0);
  drag(350, 150, 10, 10);
  // The fling lasts for seconds, so after 200 ms the content is still moving when the finger comes
  // down.
  host_advance(200);
  lumeo_test::seen_events().clear();
  // Drops the entries of the drag and the fling so far; what remains is caused by the stopping
  // touch.
  g_log.clear();
  lumeo_test::touch(HOST_TOUCH_BEGAN, 160, 200);
  const int32 at = offset_of(c).y;
  host_advance(500);
  EXPECT_EQ(at, offset_of(c).y) << "the finger stopped it";
  lumeo_test::touch(HOST_TOUCH_ENDED, 160, 200);
  EXPECT_EQ((std::vector<std::string>{"end-decelerate"}), g_log);
  EXPECT_TRUE(lumeo_test::seen_events().empty()) << "the stopping touch is the scroll view's";
}

TEST_F(ContainerMotion, DestroyedMidFlingHearsNothingMore) {
  make(4000);
  // The third did-scroll destroys the window. Any handler called after that would add an entry
  // behind "destroyed" and fail the check on the last one.
  g_destroy_after_scrolls = 3;
  drag(350, 150, 10, 10);
  host_advance(3000);
  // Calling back() on an empty vector is undefined, so the test stops here if nothing was logged.
  ASSERT_FALSE(g_log.empty());
  EXPECT_EQ("destroyed", g_log.back());
  EXPECT_FALSE(lumeo_test::alive(g_window));
}

TEST_F(ContainerMotion, StatusBarTapScrollsToTopAndEndsTheDragWithZero) {
  WIDGET *c = make(4000);
  const SD_POINT to{0, 700};
  set_container_content_offset(c, &to, 0);
  // Removes the entries made by setting the offset to 700, so the log holds only what the taps
  // cause.
  g_log.clear();
  lumeo_test::tap(160, 10);
  host_advance(1000);
  EXPECT_EQ(700, offset_of(c).y) << "the status bar starts hidden";
  host_set_status_bar_hidden(FALSE);
  lumeo_test::tap(160, 10);
  host_advance(1000);
  // The scroll to the top ends with end-drag 0 although no will-drag came before it. A handler
  // must not count on the two arriving in pairs.
  EXPECT_EQ((std::vector<std::string>{"scroll", "end-drag 0"}), g_log);
  EXPECT_EQ(0, offset_of(c).y);
  // Puts back the hidden state the test started from.
  host_set_status_bar_hidden(TRUE);
}

TEST_F(ContainerMotion, KeyboardFollowingPutsTheEditedTopAtTheTopUnclamped) {
  // Content as tall as the container has a largest normal offset of 0, so reaching 260 below shows
  // that keyboard following does not clamp.
  WIDGET *c = make(400);
  container_register_keyboard_notify(c);
  ViewController *vc = corvane_app_delegate()->controller();
  ASSERT_NE(nullptr, vc);
  // Stands in for an edit being focused: the top of this rect, 260, is the offset the container
  // moves to.
  vc->setEditRect(SD_RECT{20, 260, 300, 290});
  // Any host view can take the keyboard, so the container's own view is used and no edit is
  // needed.
  HOST_VIEW *field = static_cast<WidgetView *>(c->view)->hostView();
  host_keyboard_take(field);
  host_run_until_idle(nullptr);
  // The scroll is animated and takes 300 ms, so 400 ms is enough for it to finish.
  host_advance(400);
  EXPECT_EQ(260, offset_of(c).y) << "content 400 in 400: not clamped";
  // With the top at 0 before the keyboard goes down, following brings the content back to offset
  // 0.
  vc->setEditRect(SD_RECT{0, 0, 300, 290});
  host_keyboard_give_up(field);
  host_run_until_idle(nullptr);
  host_advance(400);
  EXPECT_EQ(0, offset_of(c).y);
  EXPECT_EQ("end-animation", g_log.back());
}

}  // namespace
