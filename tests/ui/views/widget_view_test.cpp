// Windows and widgets on real host views: snapshots of the headless frame, the front ordering,
// touches through the touch rules, transitions and bad inputs.
#include "ui/view/widget_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/core/host_screen.h"
#include "host/core/host_settings.h"
#include "host/ui/window/host_display.h"
#include "host/ui/window/host_touch.h"
#include "platform/sd_errcode.h"
#include "ui/view/corvane_view.h"
#include "support/ui_host.h"
#include "ui/delegate/delegate_support.h"
#include "ui/event/event_router.h"
#include "ui/view/native_widget_view.h"
#include "ui/view/widget.h"
#include "ui/window/window.h"
#include "ui/window/window_manager.h"

// Its own namespace: the tests of a folder are compiled together.
namespace widget_view_test {

namespace {


// Checks widgets on real host views by two routes: pixels read from the composed frame, and the
// state of the view tree behind each widget. A test builds a host, creates windows that paint in a
// shared global colour, changes something and reads the result; touch tests drive gestures and
// compare the event ids that a shared handler logged. The colour and the log are globals, so the
// host's constructor resets them, and event tests run the loop until idle before they look at the
// log. The last part repeats a click through a real SDL window in a child process.
constexpr uint32 kRoot = lumeo_test::kUiRoot;
constexpr uint32 kRed = 0xFFFF0000u;
constexpr uint32 kGreen = 0xFF00FF00u;

// Read at paint time, not when the window is made: after a change, areas that are not repainted
// keep the old colour, which is how the tests tell fresh pixels from old ones.
uint32 g_paint = kRed;
int32 paint(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  SD_RECT all{};
  get_widget_client_rect(w, &all);
  return fill_canvas(canvas, g_paint, &all);
}
int32 paint_tall(WIDGET *, CANVAS *canvas, SD_RECT *) {
  // The colours meet at view row 510, beyond the 480 rows of the screen, so the lower half tests
  // drawing past a screen-sized canvas.
  const SD_RECT top{0, 0, 320, 510}, bottom{0, 510, 320, 1000};
  fill_canvas(canvas, kRed, &top);
  return fill_canvas(canvas, kGreen, &bottom);
}

std::vector<std::pair<WIDGET *, int32>> g_seen;
int32 seen(WIDGET *w, int32 id, void *, int32 *) {
  g_seen.push_back({w, id});
  return 1;
}
// Logs before it destroys the window. The stored pointer is stale afterwards, so it may be
// compared but not followed.
int32 destroy_on_click(WIDGET *w, int32 id, void *, int32 *) {
  g_seen.push_back({w, id});
  destroy_window(w);
  return 0;
}

// Compares the stored pointers without following them, and keeps the ids in order of arrival.
std::vector<int32> ids_of(WIDGET *w) {
  std::vector<int32> ids;
  for (auto &s : g_seen) {
    if (s.first == w) ids.push_back(s.second);
  }
  return ids;
}

// The framework launched on the host with a blue root and the status bar hidden.
class Host : public lumeo_test::UiHost {
 public:
  explicit Host(int32 scale = 2) : UiHost(scale) {
    g_seen.clear();
    g_paint = kRed;
  }
  WIDGET *window(SD_RECT r, int32 attributes = 0, WIDGET_RENDER_HANDLER h = paint) {
    // Ids count up from 1 within one host, so windows of the same test do not share an id.
    WIDGET *w = create_window(static_cast<int32>(++made), &r, 1, attributes);
    if (w != nullptr) set_window_render_handler(w, h);
    return w;
  }
  size_t made = 0;
};

// Needs a widget whose view exists; a widget whose views were freed by the visible-area event has
// a null view here.
HOST_VIEW *hv(WIDGET *w) { return static_cast<WidgetView *>(w->view)->hostView(); }

struct SnapCase {
  int32 scale;
};

class Snapshot : public ::testing::TestWithParam<int32> {};

// At scale 2 the frame (10, 20)-(50, 80) covers pixels 20 to 99 across and 40 to 159 down. The
// probes sit on the first and last pixel inside and just beyond the left, right and bottom edges,
// so an error of one pixel shows.
TEST_P(Snapshot, RedExactlyAtFrameTimesScale) {
  const int32 s = GetParam();
  Host host(s);
  WIDGET *w = host.window({10, 20, 50, 80});
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(kRed, host.px(10 * s, 20 * s));
  EXPECT_EQ(kRed, host.px(50 * s - 1, 80 * s - 1));
  EXPECT_EQ(kRoot, host.px(10 * s - 1, 20 * s));
  EXPECT_EQ(kRoot, host.px(50 * s, 80 * s - 1));
  EXPECT_EQ(kRoot, host.px(10 * s, 80 * s));
  destroy_window(w);
  EXPECT_EQ(kRoot, host.px(10 * s, 20 * s));
}

INSTANTIATE_TEST_SUITE_P(Scales, Snapshot, ::testing::Values(2, 1));

TEST(WidgetViewDraw, PartialInvalidationRepaintsExactlyItsPixels) {
  Host host;
  WIDGET *w = host.window({0, 0, 100, 100});
  // This read also gets the window painted in red before the colour changes; without it the first
  // paint would already be green everywhere.
  EXPECT_EQ(kRed, host.px(30, 30));
  g_paint = kGreen;
  const SD_RECT part{10, 10, 20, 20};
  ASSERT_EQ(0, invalidate_widget(w, &part));
  // Points 10 to 20 become pixels 20 to 39 at scale 2. The two green probes are the corners of
  // that square, and the four red ones lie one pixel to the left, right, below and above it.
  struct Probe {
    int32 x, y;
    uint32 want;
  } probes[] = {{20, 20, kGreen}, {39, 39, kGreen}, {19, 20, kRed}, {40, 39, kRed}, {20, 40, kRed}, {20, 19, kRed}};
  for (const Probe &p : probes) EXPECT_EQ(p.want, host.px(p.x, p.y)) << p.x << "," << p.y;
  destroy_window(w);
}

TEST(WidgetViewDraw, BlitIsClippedToCanvasAndStore) {
  Host host;
  WIDGET *w = host.window({0, 0, 100, 100});
  // Composes a frame first, so that the view has a backing store to fetch.
  host.px(0, 0);
  SD_BITMAP *store = host_view_backing_store(hv(w));
  ASSERT_NE(nullptr, store);
  // Rects past the canvas and the store, and a negative one: nothing read or written outside.
  const HOST_RECTF rects[] = {{90, 90, 5000, 5000}, {-50, -50, 60, 60}, {0, 0, 1e6f, 1}, {99, 99, 1, 1}};
  for (const HOST_RECTF &r : rects) {
    EXPECT_EQ(0, IOSWidgetCommon::drawInContext(store, 2, &r, w, 0));
  }
  // A missing widget or store is refused with 1, whereas a rect that merely needs clipping counts
  // as success, 0.
  EXPECT_EQ(1, IOSWidgetCommon::drawInContext(store, 2, &rects[0], nullptr, 0));
  EXPECT_EQ(1, IOSWidgetCommon::drawInContext(nullptr, 2, &rects[0], w, 0));
  destroy_window(w);
}

// The copy on its own: which store pixels take canvas pixels, for rects, sizes and scales.
struct CopyCase {
  const char *name;
  int32 canvas_w, canvas_h, store_w, store_h;
  int32 screen_scale, display_scale;
  SD_RECT rect;
  SD_RECT want;  // store pixels that change
};

// The expected area is the scaled rect cut to both bitmaps. For example, 100 points at scale 2 ask
// for 200 pixels, but a 40x30 canvas can supply only 40x30; and a rect from -20 to 5 leaves pixels
// 0 to 10.
const CopyCase kCopies[] = {
    {"PartialAtScale2ScalesLeftAndTop", 200, 200, 200, 200, 2, 2, {10, 10, 20, 20}, {20, 20, 40, 40}},
    {"CanvasSmallerThanStore", 40, 30, 200, 200, 2, 2, {0, 0, 100, 100}, {0, 0, 40, 30}},
    {"StoreSmallerThanCanvas", 200, 200, 30, 50, 2, 2, {0, 0, 100, 100}, {0, 0, 30, 50}},
    {"NegativeRectCutAtTheOrigin", 200, 200, 200, 200, 2, 2, {-20, -20, 5, 5}, {0, 0, 10, 10}},
    {"RectPastBoth", 200, 200, 200, 200, 2, 2, {90, 95, 5000, 5000}, {180, 190, 200, 200}},
    {"DisplayScale1OnScreenScale2", 100, 100, 200, 200, 2, 1, {10, 10, 20, 20}, {20, 20, 40, 40}},
};

class Copy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(Copy, TouchesExactlyTheClippedRect) {
  const CopyCase &c = GetParam();
  SD_BITMAP *canvas = create_bitmap(c.canvas_w, c.canvas_h, 32);
  SD_BITMAP *store = create_bitmap(c.store_w, c.store_h, 32);
  ASSERT_NE(nullptr, canvas);
  ASSERT_NE(nullptr, store);
  // Different fill bytes in the two bitmaps show where a store pixel came from, without any
  // drawing.
  std::memset(canvas->pixels, 0xAB, size_t(canvas->pitch) * size_t(canvas->height));
  std::memset(store->pixels, 0, size_t(store->pitch) * size_t(store->height));
  EXPECT_EQ(0, IOSWidgetCommon::copyCanvasToStore(store, c.screen_scale, canvas, &c.rect, c.display_scale,
                                                  c.display_scale));
  int32 wrong = 0;
  for (int32 y = 0; y < store->height; ++y) {
    for (int32 x = 0; x < store->width; ++x) {
      const bool inside = x >= c.want.left && x < c.want.right && y >= c.want.top && y < c.want.bottom;
      // Counts errors of both kinds, pixels that should have changed and did not, and pixels
      // changed outside the expected area. Rows are stepped by pitch, which may be larger than the
      // width in bytes.
      wrong += (store->pixels[y * store->pitch + x * 4] == 0xAB) != inside ? 1 : 0;
    }
  }
  EXPECT_EQ(0, wrong);
  destroy_bitmap(canvas);
  destroy_bitmap(store);
}

// The case names become part of the test names, where GoogleTest accepts no spaces or duplicates.
INSTANTIATE_TEST_SUITE_P(Table, Copy, ::testing::ValuesIn(kCopies),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WidgetViewDraw, CopyRefusesMissingBitmaps) {
  SD_BITMAP *bm = create_bitmap(4, 4, 32);
  SD_BITMAP *shallow = create_bitmap(4, 4, 16);
  const SD_RECT r{0, 0, 2, 2};
  EXPECT_EQ(1, IOSWidgetCommon::copyCanvasToStore(nullptr, 2, bm, &r, 2, 2));
  EXPECT_EQ(1, IOSWidgetCommon::copyCanvasToStore(bm, 2, nullptr, &r, 2, 2));
  EXPECT_EQ(1, IOSWidgetCommon::copyCanvasToStore(bm, 2, bm, nullptr, 2, 2));
  // Without this check a failed allocation would pass as null and be refused for that reason, not
  // for its depth.
  ASSERT_NE(nullptr, shallow);
  EXPECT_EQ(1, IOSWidgetCommon::copyCanvasToStore(bm, 2, shallow, &r, 2, 2)) << "not a 32-bit canvas";
  destroy_bitmap(bm);
  destroy_bitmap(shallow);
}

TEST(WidgetViewDraw, LayeredHiddenAndZOrder) {
  Host host;
  WIDGET *a = host.window({0, 0, 50, 50});
  // Gets the first window painted while the colour is still red; the second one then paints green,
  // so the two can be told apart.
  host.px(0, 0);
  g_paint = kGreen;
  WIDGET *b = host.window({25, 25, 75, 75});
  EXPECT_EQ(kGreen, host.px(60, 60)) << "later window on top";
  bring_window_to_front(a);
  // Pixel (60, 60) is point (30, 30), which lies in both windows, so its colour tells which one is
  // in front.
  EXPECT_EQ(kRed, host.px(60, 60));
  set_window_layered(a, 0, 128);
  // Red at 128 of 255 gives 0x80, and the blue root keeps the other 127, which is 0x7F.
  EXPECT_EQ(0xFF80007Fu, host.px(10, 10)) << "half alpha over the root";
  EXPECT_EQ(1, static_cast<WidgetView *>(a->view)->layered());
  show_window(a, 0);
  EXPECT_EQ(kRoot, host.px(10, 10));
  // Hiding the front window uncovers the one behind it as well as the root.
  EXPECT_EQ(kGreen, host.px(60, 60));
  destroy_window(a);
  destroy_window(b);
}

TEST(WidgetViewDraw, TallViewDrawsItsLowerPartThroughItsOwnCanvas) {
  Host host;
  // The window is 1000 points high and starts 500 above the screen, so view row 510 lands on
  // screen row 10, which is pixel row 20 at scale 2.
  WIDGET *w = host.window({0, -500, 320, 500}, 0, paint_tall);
  EXPECT_EQ(kRed, host.px(100, 2 * 9)) << "view row 509";
  EXPECT_EQ(kGreen, host.px(100, 2 * 10)) << "view row 510";
  EXPECT_EQ(kGreen, host.px(100, 2 * 470)) << "view row 970, beyond the screen canvas";
  // The use of a larger canvas must end with the drawing and not stay switched on for the widget.
  EXPECT_EQ(0, is_widget_use_extend_canvas(w));
  destroy_window(w);
}

TEST(WidgetViewDraw, StatusBarCoversTheTop) {
  Host host;
  WIDGET *w = host.window({0, 0, 320, 100});
  host_set_status_bar_hidden(FALSE);
  // The bar is 20 points high, so at scale 2 pixel row 39 is its last and row 40 belongs to the
  // window again.
  EXPECT_EQ(HOST_STATUS_BAR_COLOR, host.px(10, 39));
  EXPECT_EQ(kRed, host.px(10, 40));
  destroy_window(w);
}

TEST(WidgetViewOrder, ActivationPutsModalThenTopLevelThenTheActivated) {
  Host host;
  WIDGET *normal = host.window({0, 0, 10, 10});
  WIDGET *top = host.window({0, 0, 10, 10}, WIDGET_ATTR_TOPLEVEL);
  WIDGET *modal = host.window({0, 0, 10, 10});
  show_modal_window(modal, 0);
  WIDGET *other = host.window({0, 0, 10, 10});
  // The window made last would otherwise be ahead of this one; activation lifts it over that
  // window but not over the modal and top-level ones.
  set_window_active(normal, 1);
  const int32 n = host_view_subview_count(host.root());
  // Guards the indexes below. Subviews are held back to front, so n - 1 is the front-most.
  ASSERT_GE(n, 4);
  EXPECT_EQ(hv(modal), host_view_subview_at(host.root(), n - 1));
  EXPECT_EQ(hv(top), host_view_subview_at(host.root(), n - 2));
  EXPECT_EQ(hv(normal), host_view_subview_at(host.root(), n - 3));
  for (WIDGET *w : {other, modal, top, normal}) destroy_window(w);
}

// The view spans 10 to 110 and 20 to 80, so its centre is (60, 50). With size 50x80 the corner
// moves to 60 - 25 = 35 and 50 - 40 = 10.
TEST(WidgetViewGeometry, SetWidgetSizeKeepsTheViewCentre) {
  Host host;
  WIDGET *w = host.window({10, 20, 110, 80});
  const SD_SIZE size{50, 80};
  set_widget_size(w, &size);
  float cx = 0, cy = 0;
  host_view_center(hv(w), &cx, &cy);
  EXPECT_FLOAT_EQ(60, cx);
  EXPECT_FLOAT_EQ(50, cy);
  SD_POINT pos{};
  get_widget_view_pos(w->view, &pos);
  EXPECT_EQ(35, pos.x);
  EXPECT_EQ(10, pos.y);
  destroy_window(w);
}

struct TouchCase {
  const char *name;
  void (*drive)();
  std::vector<int32> want;  // press, release and swipe ids in arrival order (drags pass the threshold rule)
};

// A drag in three points from (100, 200), with one stop halfway, so the movement arrives in two
// equal steps.
void move(float dx, float dy) {
  const HOST_TOUCH_POINT path[] = {{1, 100, 200, 0}, {1, 100 + dx / 2, 200 + dy / 2, 0}, {1, 100 + dx, 200 + dy, 0}};
  host_touch_drag(path, 3);
}

// The rows mark out the swipe rule from both sides: 20 points down is a swipe while 19 along both
// axes is not, and 25 to the right counts with a drift of 10 but not with 30. Press and release
// still arrive when the swipe fails, but a cancelled touch gives a press without a release.
// Lambdas without captures are used because the field is a plain function pointer.
const TouchCase kTouches[] = {
    {"Tap", [] { host_touch_tap(100, 200); }, {513, 514}},
    {"DoubleTap", [] { host_touch_double_tap(100, 200); }, {513, 514, 515}},
    {"Right25Drift10", [] { move(25, 10); }, {513, 514, 1480}},
    {"Left25Drift10", [] { move(-25, 10); }, {513, 514, 1481}},
    {"TwoFingersRight", [] { host_touch_two_finger_swipe(100, 200, 125, 210); }, {513, 514, 1485}},
    {"TwoFingersLeft", [] { host_touch_two_finger_swipe(100, 200, 75, 210); }, {513, 514, 1484}},
    {"Right25Drift30", [] { move(25, 30); }, {513, 514}},
    {"Diagonal19", [] { move(19, 19); }, {513, 514}},
    {"Down20", [] { move(0, 20); }, {513, 514, 1482}},
    {"Cancel", [] { host_touch_cancel(100, 200); }, {513}},
};

class Touches : public ::testing::TestWithParam<TouchCase> {};

TEST_P(Touches, ReachTheWidgetAsPointerEventsAndSwipes) {
  Host host;
  WIDGET *w = host.window({0, 0, 320, 480});
  // Id 1483 is listened for although no row expects it, so an unwanted one would show up as a
  // mismatch.
  for (int32 id : {513, 514, 515, 1480, 1481, 1482, 1483, 1484, 1485}) connect_event(w, id, nullptr, seen, 0);
  // Lets events left over from creating the window run first, so that the log holds nothing but
  // the gesture.
  host_run_until_idle(nullptr);
  g_seen.clear();
  GetParam().drive();
  host_run_until_idle(nullptr);
  EXPECT_EQ(GetParam().want, ids_of(w));
  destroy_window(w);
}

INSTANTIATE_TEST_SUITE_P(Table, Touches, ::testing::ValuesIn(kTouches),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WidgetViewTouch, ClickThatDestroysTheWindowEndsTheSwipe) {
  Host host;
  WIDGET *w = host.window({0, 0, 320, 480});
  for (int32 id : {1480, 1481}) connect_event(w, id, nullptr, seen, 0);
  // The drag by (25, 10) gives swipe 1480 on a window that survives. Here the click handler
  // destroys the window first, so the log must stop at one entry.
  connect_event(w, 527, nullptr, destroy_on_click, 0);
  host_run_until_idle(nullptr);
  g_seen.clear();
  move(25, 10);
  host_run_until_idle(nullptr);
  ASSERT_EQ(1u, g_seen.size()) << "no swipe after the window went";
  // The widget is gone by now, so the id is read and the pointer left alone. For the same reason
  // the test has no destroy call of its own.
  EXPECT_EQ(527, g_seen[0].second);
}

TEST(WidgetViewTouch, LandscapeTapReachesTheWidgetAtTheContentPoint) {
  Host host;
  WIDGET *w = host.window({400, 0, 480, 40});  // top-right of the 480x320 content
  connect_event(w, 513, nullptr, seen, 0);
  ASSERT_EQ(0, widget_view_set_device_orientation(3));
  HOST_RECTF root{};
  host_view_frame_f(host.root(), &root);
  EXPECT_FLOAT_EQ(480, root.width);
  // Content (440, 20) sits at screen (300, 440) after the turn.
  EXPECT_EQ(kRed, host.px(2 * 300, 2 * 440));
  float cx = 0, cy = 0;
  // The tap takes content coordinates, so the screen point goes through the display's own
  // conversion instead of a fixed (440, 20).
  host_display_screen_to_content(300, 440, &cx, &cy);
  host_touch_tap(cx, cy);
  EXPECT_EQ((std::vector<int32>{513}), ids_of(w));
  // Turns the display back to the orientation the other tests expect.
  host_display_set_interface_orientation(1);
  destroy_window(w);
}

TEST(WidgetViewTransitions, ModesReachTheirFinalStates) {
  Host host;
  WIDGET *w = host.window({0, 0, 10, 10});
  for (int32 mode = 0; mode <= 10; ++mode) {
    EXPECT_EQ(0, animation_to_widget(w->view, nullptr, mode, 0.3f));
    // With 0 as the last argument, no mode may leave the view faded: its alpha is checked after
    // every pass, so one mode cannot hide the effect of another.
    EXPECT_EQ(nullptr, animation_to_postion(w->view, mode, 0.3f, 0));
    EXPECT_FLOAT_EQ(1.0f, host_view_alpha(hv(w)));
  }
  animation_to_postion(w->view, 5, 0.0f, 1);
  EXPECT_FLOAT_EQ(1.0f, host_view_alpha(hv(w))) << "a run time of 0 does nothing";
  // The same kind of call with a run time and 1 as the last argument does change the view, which
  // shows that the checks above can fail.
  animation_to_postion(w->view, 7, 0.3f, 1);
  EXPECT_FLOAT_EQ(0.0f, host_view_alpha(hv(w))) << "back ends at alpha 0";
  destroy_window(w);
}

// The framework-core cases that run on the recording views, here on real host views: what the
// fakes record (parent, frame, hidden, enabled, front order, views left) read from the tree.

std::vector<HOST_VIEW *> front_first(HOST_VIEW *parent) {
  std::vector<HOST_VIEW *> out;
  // Walks from the last subview down, because the host keeps the front-most one at the end.
  for (int32 i = host_view_subview_count(parent) - 1; i >= 0; --i) out.push_back(host_view_subview_at(parent, i));
  return out;
}

SD_RECT view_rect(WIDGET *w) {
  HOST_RECTF f{};
  host_view_frame_f(hv(w), &f);
  // Turns origin and size into edges. The cast drops fractions, so it suits the whole-number
  // frames used in these tests.
  return SD_RECT{int32(f.x), int32(f.y), int32(f.x + f.width), int32(f.y + f.height)};
}

bool same(const SD_RECT &a, const SD_RECT &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(WidgetCoreOnHost, VisibleAreaEventFreesAndRemakesTheSubtreeViews) {
  Host host;
  const SD_RECT all{0, 0, 320, 480}, br{10, 20, 110, 220}, cr{5, 5, 25, 15};
  WIDGET *win = host.window(all);
  WIDGET *box = create_widget(2, win, &br, 1, 0, WIDGET_TYPE_CONTAINER);
  // Made hidden on purpose, to see whether that state survives when its view is freed and built
  // again.
  WIDGET *child = create_widget(3, box, &cr, 0, 0, WIDGET_TYPE_PLAIN);
  ASSERT_EQ(1, host_view_subview_count(hv(win)));

  // The parameter 0 takes the views of the box and of everything below it, while the widgets stay
  // alive and keep their rectangles.
  send_event(create_event(box, EVENT_VISIBLE_AREA, eui_int_param(0), nullptr));
  EXPECT_EQ(nullptr, box->view);
  EXPECT_EQ(nullptr, child->view);
  EXPECT_EQ(0, host_view_subview_count(hv(win)));

  // The parameter 1 builds the views again from what the widgets stored: the parents, the frames
  // relative to them, the hidden flag and the link back to the widget.
  send_event(create_event(box, EVENT_VISIBLE_AREA, eui_int_param(1), nullptr));
  ASSERT_NE(nullptr, box->view);
  ASSERT_NE(nullptr, child->view);
  EXPECT_EQ(hv(win), host_view_superview(hv(box)));
  EXPECT_EQ(hv(box), host_view_superview(hv(child)));
  EXPECT_TRUE(same(br, view_rect(box)));
  EXPECT_TRUE(same(cr, view_rect(child)));
  EXPECT_TRUE(host_view_is_hidden(hv(child))) << "stored visibility kept";
  EXPECT_EQ(child, host_view_widget_pointer(hv(child)));
  destroy_window(win);
}

TEST(WidgetCoreOnHost, PlacementAndSizeReachTheView) {
  Host host;
  const SD_RECT all{0, 0, 320, 480}, start{10, 10, 60, 40}, moved{20, 30, 120, 90};
  WIDGET *win = host.window(all);
  struct Case {
    const char *name;
    bool has_parent;
    int32 attributes;
    bool applies;
  };
  // The fixed placement holds a widget in place only if it has a parent; the third case has the
  // same attribute without a parent and moves.
  const Case cases[] = {
      {"child with placement mode 5 stays", true, WIDGET_PLACEMENT_FIXED, false},
      {"child with mode 0 moves", true, 0, true},
      {"top-level widget with mode 5 moves", false, WIDGET_PLACEMENT_FIXED, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WIDGET *w = create_widget(2, c.has_parent ? win : nullptr, &start, 1, c.attributes, WIDGET_TYPE_PLAIN);
    ASSERT_NE(nullptr, w);
    set_widget_rect(w, &moved);
    EXPECT_TRUE(same(c.applies ? moved : start, view_rect(w)));
    // Each round reuses id 2, so the widget goes before the next one is made.
    destroy_widget(w);
  }
  // A size change reaches the view, which keeps its centre; the same size again changes nothing.
  WIDGET *w = create_widget(3, win, &start, 1, 0, WIDGET_TYPE_PLAIN);
  const SD_SIZE bigger{70, 30};
  EXPECT_EQ(1, set_widget_size(w, &bigger));
  // The centre of (10, 10)-(60, 40) is (35, 25); 70x30 around it gives 0 to 70 and 10 to 40.
  EXPECT_TRUE(same(SD_RECT{0, 10, 70, 40}, view_rect(w)));
  EXPECT_EQ(0, set_widget_size(w, &bigger));
  EXPECT_TRUE(same(SD_RECT{0, 10, 70, 40}, view_rect(w)));
  destroy_window(win);
}

TEST(WidgetCoreOnHost, ActivationOrderReachesTheViews) {
  Host host;
  const SD_RECT all{0, 0, 320, 480};
  // Made hidden so that no creation activates (and so reorders) anything.
  WIDGET *p = create_window(1, &all, 0, 0);
  WIDGET *q = create_window(2, &all, 0, 0);
  WIDGET *r = create_window(3, &all, 0, WIDGET_ATTR_TOPLEVEL);
  struct Step {
    WIDGET *activate;
    std::vector<WIDGET *> top;  // front-most views first
  };
  // The steps build on each other. The top-level window stays in front whichever one is activated,
  // and in the last step the window activated before, q, has dropped to just behind p.
  const Step steps[] = {{p, {r, p}}, {r, {r}}, {q, {r, q}}, {p, {r, p, q}}};
  for (const Step &s : steps) {
    set_window_active(s.activate, 1);
    const std::vector<HOST_VIEW *> order = front_first(host.root());
    ASSERT_GE(order.size(), s.top.size());
    for (size_t i = 0; i < s.top.size(); ++i) EXPECT_EQ(hv(s.top[i]), order[i]) << "activating " << s.activate->id;
  }
  for (WIDGET *w : {p, q, r}) destroy_window(w);
}

TEST(WidgetCoreOnHost, ModalStackDisablesAndReenablesTheViews) {
  Host host;
  const SD_RECT all{0, 0, 320, 480};
  WIDGET *a = create_window(1, &all, 1, 0);
  WIDGET *m = create_window(2, &all, 0, 0);
  // Shows the window, which was made hidden, and blocks input to the other one in the same call.
  show_modal_window(m, 0);
  EXPECT_FALSE(host_view_user_interaction(hv(a)));
  EXPECT_TRUE(host_view_user_interaction(hv(m)));
  EXPECT_FALSE(host_view_is_hidden(hv(m)));
  // Closing lifts the block but does not destroy the window, which is why both are destroyed
  // below.
  close_window(m);
  EXPECT_TRUE(host_view_user_interaction(hv(a)));
  for (WIDGET *w : {a, m}) destroy_window(w);
}

TEST(WidgetCoreOnHost, DestroyedWindowTreeLeavesNoViews) {
  Host host;
  // Taken before anything is made, so views that the root already holds do not affect the result.
  const int32 before = host_view_subview_count(host.root());
  const SD_RECT all{0, 0, 320, 480}, r{0, 0, 50, 50};
  WIDGET *win = host.window(all);
  WIDGET *box = create_widget(2, win, &r, 1, 0, WIDGET_TYPE_CONTAINER);
  WIDGET *a = create_widget(3, box, &r, 1, 0, WIDGET_TYPE_PLAIN);
  create_widget(4, a, &r, 1, 0, WIDGET_TYPE_PLAIN);
  create_widget(5, box, &r, 1, 0, WIDGET_TYPE_PLAIN);
  EXPECT_EQ(before + 1, host_view_subview_count(host.root()));
  // Counts direct children only: widgets 3 and 5. Widget 4 hangs below widget 3.
  EXPECT_EQ(2, host_view_subview_count(hv(box)));
  destroy_window(win);  // ASan: every view and WidgetView goes
  EXPECT_EQ(before, host_view_subview_count(host.root()));
}

TEST(WidgetViewWrappers, NullViewsAreIgnored) {
  // The value 7 is a marker: a getter that wrote to its output despite the null view would change
  // it.
  SD_SIZE size{7, 7};
  SD_POINT pt{7, 7};
  SD_RECT r{7, 7, 7, 7};
  EXPECT_EQ(0, destroy_widget_view(nullptr));
  EXPECT_EQ(0, get_widget_view_size(nullptr, &size));
  EXPECT_EQ(0, set_widget_view_size(nullptr, &size));
  EXPECT_EQ(0, get_widget_view_pos(nullptr, &pt));
  EXPECT_EQ(0, set_widget_view_pos(nullptr, &pt));
  EXPECT_EQ(0, get_widget_view_rect(nullptr, &r));
  EXPECT_EQ(0, set_widget_view_rect(nullptr, &r));
  EXPECT_EQ(0, set_widget_view_enable(nullptr, 1));
  EXPECT_EQ(0, get_widget_view_enable(nullptr));
  EXPECT_EQ(0, set_widget_view_visible(nullptr, 1));
  EXPECT_EQ(0, get_widget_view_visible(nullptr));
  EXPECT_EQ(0, invalidate_widget_view(nullptr, &r));
  EXPECT_EQ(0, bring_window_view_to_front(nullptr, nullptr));
  EXPECT_EQ(0, set_window_view_layered(nullptr, 10));
  EXPECT_EQ(0, animation_to_widget(nullptr, nullptr, 1, 1.0f));
  EXPECT_EQ(nullptr, animation_to_postion(nullptr, 1, 1.0f, 1));
  EXPECT_EQ(7, size.x);
  EXPECT_EQ(7, pt.x);
  EXPECT_EQ(7, r.left);
  // A plain widget's view is not layered by the window call.
  Host host;
  WIDGET *w = host.window({0, 0, 100, 100});
  const SD_RECT cr{0, 0, 10, 10};
  WIDGET *c = create_widget(50, w, &cr, 1, 0, WIDGET_TYPE_PLAIN);
  ASSERT_NE(nullptr, c);
  // The call itself is accepted for any view, so the check is that the layered flag of a plain
  // widget stays 0.
  set_window_view_layered(c->view, 10);
  EXPECT_EQ(0, static_cast<WidgetView *>(c->view)->layered());
  EXPECT_EQ(c, host_view_widget_pointer(hv(c)));
  EXPECT_EQ(nullptr, host_view_widget_pointer(host.root()));
  destroy_window(w);
}

}  // namespace

}  // namespace widget_view_test

#include <SDL2/SDL.h>

#include "host/ui/window/host_backend.h"
#include "support/process.h"

namespace widget_view_test {

namespace {

// In a child process; gives the ids the window saw, or "skip".
std::string sdl_click(void *) {
  // SDL reads these variables when it starts, so they are set before the backend is. Running in a
  // child keeps them, and SDL's own state, out of the other tests.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);  // no GL driver, which keeps allocations past exit
  Host host;
  WIDGET *w = host.window({0, 0, 320, 480});
  for (int32 id : {513, 514, 527}) connect_event(w, id, nullptr, seen, 0);
  host_run_until_idle(nullptr);
  if (host_backend_start(HOST_BACKEND_SDL) != SUCCESS) {
    destroy_window(w);
    return "skip";
  }
  host_backend_pump();  // the first present may scale the window down to fit the desktop
  int32 ww = 0, wh = 0;
  host_backend_window_size(&ww, &wh);
  // Press and release both go to the middle of the window as it is now, measured after the first
  // pump, so the click lands on the widget even if the window was scaled down.
  for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = ww / 2;
    e.button.y = wh / 2;
    SDL_PushEvent(&e);
  }
  // The pump hands SDL's events to the host, and the run after it lets the handlers fire; the log
  // is complete after both.
  host_backend_pump();
  host_run_until_idle(nullptr);
  std::string out;
  // Every id is followed by a space, the last one too, and the expected string in the test ends
  // the same way.
  for (int32 id : ids_of(w)) out += std::to_string(id) + " ";
  host_backend_stop();
  destroy_window(w);
  return out;
}

TEST(WidgetViewSdl, AClickOnTheWindowFiresTheClickHandler) {
  // The child has its own copy of the log, so the ids come back as text. A machine without the
  // driver skips the test instead of failing it.
  const std::string got = lumeo_test::run_in_child(sdl_click, nullptr);
  if (got == "skip") GTEST_SKIP() << "SDL's offscreen video driver is not available";
  EXPECT_EQ("513 514 527 ", got);
}

}  // namespace

}  // namespace widget_view_test
