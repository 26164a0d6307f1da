/*
 * Drives raw pointer payloads, hand-made events and touch phases through the widget event code and
 * checks which handlers ran. A recording handler is connected for the ids under test, input goes
 * in, and the shared event log is then counted per widget and id. That log carries entries from
 * one table row to the next, so it is cleared before each measured stretch. Presses are paired
 * with releases because a press takes the pointer capture, which would otherwise leak into the
 * next step.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/ui_fakes/ui_fakes.h"
#include "ui/event/event_router.h"
#include "ui/event/touch_rules.h"
#include "ui/window/window.h"

namespace {

using lumeo_test::logged_count;
using Seen = lumeo_test::SeenEvent;
// A reference, so clearing it empties the very log that the fixture's handler writes to.
std::vector<Seen> &g_seen = lumeo_test::event_log();
const EVENT_HANDLER record = lumeo_test::log_event;

int32 count_of(WIDGET *w, int32 id, intptr_t value = -1) { return logged_count(w, id, value); }

// The id is given twice, inside the payload and as the kind argument, and the two must agree. The
// payload lives on the stack and is valid only during the call.
void mouse(WIDGET *w, int32 id, int32 x, int32 y) {
  OS_MOUSE_PAYLOAD p{w, id, 0, x, y};
  process_os_event(&p, sizeof(p), id);
}

// Leaves the caller's pointer dangling, so tests that use it take the widget's internal id
// beforehand and ask about that afterwards.
int32 destroy_self(WIDGET *w, int32, void *, int32 *) {
  destroy_widget(w);
  return 0;
}

// Setting the stop flag keeps handlers connected later for the same widget and id from running.
int32 stopper(WIDGET *, int32, void *, int32 *stop) {
  *stop = 1;
  return 0;
}

}  // namespace

TEST(Routing, ButtonInContainerInWindowClicks) {
  lumeo_test::UiFixture ui;
  g_seen.clear();
  SD_RECT wr{0, 0, 320, 480}, cr{10, 10, 200, 200}, br{5, 5, 105, 45};
  WIDGET *win = create_window(1, &wr, 1, 0);
  WIDGET *other = create_window(9, &wr, 1, 0);  // takes the activation from win
  WIDGET *box = create_widget(2, win, &cr, 1, 0, WIDGET_TYPE_CONTAINER);
  WIDGET *button = create_widget(3, box, &br, 1, 0, WIDGET_TYPE_WINDOW);
  connect_event(win, 6, nullptr, record, 0);
  connect_event(button, 527, nullptr, record, 0);
  connect_event(button, 533, nullptr, record, 0);
  // Drops whatever building the tree logged, so the counts below come from the press and release
  // alone.
  g_seen.clear();

  mouse(button, 513, 10, 10);
  // One press delivers id 6 with value 1 to the window twice, hence the exact count.
  EXPECT_EQ(count_of(win, 6, 1), 2);
  EXPECT_EQ(get_capture_widget(), button);
  EXPECT_TRUE(test_widget_attribute(button, WIDGET_ATTR_PRESSED));
  mouse(button, 514, 10, 10);
  EXPECT_EQ(count_of(button, 527), 1);
  EXPECT_EQ(count_of(button, 533), 1);
  EXPECT_EQ(get_capture_widget(), nullptr);
  EXPECT_FALSE(test_widget_attribute(button, WIDGET_ATTR_PRESSED));
  destroy_window(other);
  destroy_window(win);
}

TEST(Routing, DragThresholdTable) {
  lumeo_test::UiFixture ui;
  SD_RECT wr{0, 0, 320, 480}, r{0, 0, 100, 100};
  WIDGET *win = create_window(1, &wr, 1, 0);
  struct Case {
    const char *name;
    int32 can_drag;
    std::vector<SD_POINT> moves;
    SD_POINT release;
    int32 clicks;
  };
  // The limit is a straight-line distance of 30 from the press at 0,0: 30 across keeps the click
  // and 31 loses it. For 22,22 the squares add up to 968, above 900, so that click is lost too
  // although neither axis passes 30. A release at 100 still counts as inside the 0 to 100
  // rectangle, while 101 is outside.
  const Case cases[] = {
      {"30 keeps", 1, {{30, 0}}, {30, 0}, 1},
      {"31 loses", 1, {{31, 0}}, {31, 0}, 0},
      {"22,22 loses", 1, {{22, 22}}, {22, 22}, 0},
      {"back to origin stays lost", 1, {{31, 0}, {0, 0}}, {0, 0}, 0},
      {"not draggable keeps", 0, {{90, 90}}, {90, 90}, 1},
      {"release on the right edge is inside", 0, {}, {100, 100}, 1},
      {"release outside gives no click", 0, {}, {101, 0}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_seen.clear();
    // A new widget for each row, so a click lost to dragging in one row cannot affect the next.
    WIDGET *w = create_widget(7, win, &r, 1, 0, WIDGET_TYPE_PLAIN);
    set_widget_can_drag(w, c.can_drag);
    connect_event(w, 527, nullptr, record, 0);
    connect_event(w, 529, nullptr, record, 0);
    mouse(w, 513, 0, 0);
    for (SD_POINT m : c.moves) mouse(w, 529, m.x, m.y);
    mouse(w, 514, c.release.x, c.release.y);
    EXPECT_EQ(count_of(w, 527), c.clicks);
    // Moves reach the handler only on a draggable widget; the row that cannot drag sends one move
    // and expects none logged.
    EXPECT_EQ(count_of(w, 529), c.can_drag ? static_cast<int32>(c.moves.size()) : 0);
    EXPECT_EQ(get_capture_widget(), nullptr);
    destroy_widget(w);
  }
  destroy_window(win);
}

TEST(Routing, StopRecordedIdDefaultsAndDestroyingHandler) {
  lumeo_test::UiFixture ui;
  g_seen.clear();
  SD_RECT wr{0, 0, 320, 480}, r{0, 0, 50, 50};
  WIDGET *win = create_window(1, &wr, 1, 0);
  WIDGET *w = create_widget(2, win, &r, 1, 0, WIDGET_TYPE_PLAIN);
  // Connected before the recorder on purpose: the stop only affects handlers after it.
  connect_event(w, 1480, nullptr, stopper, 0);
  connect_event(w, 1480, nullptr, record, 0);
  EVENT *e = create_event(w, 1480, nullptr, nullptr);
  EXPECT_EQ(send_event(e), 0);
  EXPECT_EQ(count_of(w, 1480), 0);

  // A parent's handler does not get its child's unhandled event; disconnect spares defaults.
  connect_event(win, 513, nullptr, record, 0);
  disconnect_event(w, 513, default_widget_lbutton_down);
  mouse(w, 513, 1, 1);
  EXPECT_EQ(count_of(win, 513), 0);
  // The capture is still taken, which shows that the default press handler survived the
  // disconnect.
  EXPECT_EQ(get_capture_widget(), w);
  mouse(w, 514, 1, 1);

  // A handler destroying its widget ends routing with no follow-up.
  connect_event(w, 514, nullptr, destroy_self, 0);
  connect_event(w, 527, nullptr, record, 0);
  // Taken while the widget is alive, since the release below destroys it.
  const int32 id = get_widget_internal_id(w);
  mouse(w, 513, 1, 1);
  mouse(w, 514, 1, 1);
  EXPECT_FALSE(is_widget_internal_id_valid(id));
  // The log was last cleared at the start of the test, so zero covers the stopped event, the
  // parent's press and the click after the destruction.
  EXPECT_EQ(g_seen.size(), 0u);
  destroy_window(win);
}

TEST(Routing, ButtonTypeWithoutWindowDispatchesAtOnce) {
  lumeo_test::UiFixture ui;
  g_seen.clear();
  SD_RECT wr{0, 0, 320, 480}, r{0, 0, 50, 50};
  WIDGET *win = create_window(1, &wr, 1, 0);
  WIDGET *button = create_widget(2, win, &r, 1, 0, WIDGET_TYPE_WINDOW);
  WIDGET *inner = create_widget(3, button, &r, 1, 0, WIDGET_TYPE_PLAIN);
  WIDGET *lone = create_widget(4, nullptr, &r, 1, 0, WIDGET_TYPE_WINDOW);
  // The owner lookup passes over the button, although it has the window type, and ends at the real
  // window. A widget without a parent has no owner.
  EXPECT_EQ(get_owner_window(inner), win);
  EXPECT_EQ(get_owner_window(lone), nullptr);
  for (WIDGET *w : {inner, lone}) {
    connect_event(w, 5, nullptr, record, 0);
    connect_event(w, 9, nullptr, record, 0);
    send_event(create_event(w, 5, nullptr, nullptr));
    send_event(create_event(w, 9, nullptr, nullptr));
    // Nothing is pumped between sending and counting, so both handlers must have run inside
    // send_event.
    EXPECT_EQ(count_of(w, 5) + count_of(w, 9), 2);
    mouse(w, 513, 1, 1);
    mouse(w, 514, 1, 1);
  }
  EXPECT_EQ(get_capture_widget(), nullptr);
  // Not part of the window's tree, so it needs its own destroy.
  destroy_widget(lone);
  destroy_window(win);
}

TEST(Routing, DispatcherKeysSpreadOver64Bits) {
  EVENT_DISPATCHER *d = create_event_dispatcher();
  ASSERT_EQ(init_event_dispatcher(d), 0);
  // Three keys share the low 32 bits 0x1000. If keys were cut to 32 bits, those three would fall
  // together and count 3 handlers instead of 1. The values point at nothing, so the dispatcher may
  // use them only as keys and must not read through them.
  const uintptr_t keys[] = {0x1000, 0x7fff00000000, 0x80000000, 0xffffffff00001000, 0x7fff00001000, 0x2000};
  for (uintptr_t k : keys) {
    ASSERT_EQ(dispatcher_connect_event(d, reinterpret_cast<WIDGET *>(k), 513, nullptr, record, 0), 0);
  }
  for (uintptr_t k : keys) EXPECT_EQ(dispatcher_count_handlers(d, reinterpret_cast<WIDGET *>(k), 513), 1) << k;
  uninit_event_dispatcher(d);
  destroy_event_dispatcher(d);
}

TEST(TouchRules, Table) {
  lumeo_test::UiFixture ui;
  SD_RECT wr{0, 0, 320, 480}, r{0, 0, 100, 100};
  WIDGET *win = create_window(1, &wr, 1, 0);
  struct Case {
    const char *name;
    std::vector<int32> phases;  // began/moved/ended/cancelled
    float end_x, end_y;
    int32 taps, ended;
    std::vector<int32> processed, posted;
  };
  // End positions are offsets from 50,50. A vertical move of 20 posts a swipe and 19 does not; 25
  // across with 30 down posts nothing. With two fingers ended, the same sideways moves post 1485
  // and 1484 instead of 1480 and 1481.
  const Case cases[] = {
      {"tap", {0, 2}, 0, 0, 1, 1, {513, 514}, {}},
      {"right swipe", {0, 1, 2}, 25, 10, 1, 1, {513, 529, 514}, {1480}},
      {"left swipe", {0, 1, 2}, -25, 10, 1, 1, {513, 529, 514}, {1481}},
      {"two-finger right", {0, 2}, 25, 10, 1, 2, {513, 514}, {1485}},
      {"two-finger left", {0, 2}, -25, 10, 1, 2, {513, 514}, {1484}},
      {"steep", {0, 2}, 25, 30, 1, 1, {513, 514}, {}},
      {"short", {0, 2}, 19, 19, 1, 1, {513, 514}, {}},
      {"down", {0, 2}, 0, 20, 1, 1, {513, 514}, {1482}},
      {"up", {0, 2}, 0, -20, 1, 1, {513, 514}, {1483}},
      {"cancel", {0, 3}, 40, 0, 1, 1, {513}, {}},
      {"second tap", {0, 2}, 0, 0, 2, 1, {515}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_seen.clear();
    WIDGET *w = create_widget(2, win, &r, 1, 0, WIDGET_TYPE_PLAIN);
    set_widget_can_drag(w, 1);
    for (int32 id : {513, 514, 515, 529, 1480, 1481, 1482, 1483, 1484, 1485}) connect_event(w, id, nullptr, record, 0);
    EUI_TOUCH_STATE st{{50, 50}, {50, 50}};  // where a first tap of a double tap left it
    for (int32 ph : c.phases) {
      // Only moved and ended phases use the row's offset; began and cancelled are sent at 50,50.
      bool end = ph == EUI_TOUCH_ENDED || ph == EUI_TOUCH_MOVED;
      eui_touch_process(w, &st, ph, end ? 50 + c.end_x : 50, end ? 50 + c.end_y : 50, c.taps, c.ended);
    }
    std::vector<int32> processed;
    for (const Seen &s : g_seen) processed.push_back(s.id);
    EXPECT_EQ(processed, c.processed);
    // Separates events handled inside the touch call from those it posted, which arrive only with
    // the pump.
    g_seen.clear();
    lumeo_test::fake_pump();
    std::vector<int32> posted;
    for (const Seen &s : g_seen) posted.push_back(s.id);
    EXPECT_EQ(posted, c.posted);
    destroy_widget(w);
  }
  // A click handler destroying its widget at the end of a swipe: no swipe is posted.
  WIDGET *w = create_widget(2, win, &r, 1, 0, WIDGET_TYPE_PLAIN);
  connect_event(w, 527, nullptr, destroy_self, 0);
  const int32 id = get_widget_internal_id(w);
  EUI_TOUCH_STATE st{};
  eui_touch_process(w, &st, EUI_TOUCH_BEGAN, 10, 10, 1, 1);
  // Read after the press, so only posts made by the ending touch can change it. That touch travels
  // from 10 to 35, a distance that posts a right swipe in the table above.
  int32 posts = lumeo_test::fake_os().posts;
  eui_touch_process(w, &st, EUI_TOUCH_ENDED, 35, 10, 1, 1);
  EXPECT_FALSE(is_widget_internal_id_valid(id));
  EXPECT_EQ(lumeo_test::fake_os().posts, posts);
  destroy_window(win);
}

TEST(Routing, ClickCancelledTable) {
  lumeo_test::UiFixture ui;
  SD_RECT wr{0, 0, 320, 480}, r{0, 0, 100, 100}, tr{10, 10, 80, 40};
  WIDGET *win = create_window(1, &wr, 1, 0);
  struct Case {
    const char *name;
    std::vector<int32> between;  // pointer ids routed between the press and the release
    bool tooltip_shown;
    int32 clicks;
  };
  const Case cases[] = {
      {"press and release", {}, false, 1},
      {"double tap cancels", {515}, false, 0},
      {"long touch cancels", {530}, false, 0},
      {"a press closes the owner's tooltip instead", {}, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_seen.clear();
    WIDGET *w = create_widget(2, win, &r, 1, 0, WIDGET_TYPE_PLAIN);
    WIDGET *tip = create_window(3, &tr, 0, 0);
    connect_event(w, 527, nullptr, record, 0);
    connect_event(tip, 16, nullptr, record, 0);
    if (c.tooltip_shown) {
      ASSERT_EQ(show_tooltip_window(tip, win), 0);
    }
    mouse(w, 513, 5, 5);
    // The press itself sends id 16 to a shown tooltip and detaches it from its owner. That press
    // is used up, so the release gives no click.
    EXPECT_EQ(count_of(tip, 16), c.tooltip_shown ? 1 : 0);
    EXPECT_EQ(get_window_tooltip(win), nullptr);
    for (int32 id : c.between) {
      if (id == 530) {
        process_standard_event(create_mouse_event(w, id, 0, 5, 5));  // not a payload kind
      } else {
        mouse(w, id, 5, 5);
      }
    }
    mouse(w, 514, 5, 5);
    EXPECT_EQ(count_of(w, 527), c.clicks);
    // Capture and pressed state must be cleared even in the rows where the click is cancelled.
    EXPECT_EQ(get_capture_widget(), nullptr);
    EXPECT_FALSE(test_widget_attribute(w, WIDGET_ATTR_PRESSED));
    destroy_window(tip);
    destroy_widget(w);
  }
  destroy_window(win);
}
