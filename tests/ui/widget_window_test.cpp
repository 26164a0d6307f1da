// Widget tree, geometry, canvases and views; the window manager's order, activation and modal
// stack; window closing, tooltips and shortcuts. All on the recording fakes with real canvases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/ui_fakes/ui_fakes.h"
#include "ui/event/event_router.h"
#include "ui/ui_internal.h"
#include "ui/window/window.h"
#include "ui/window/window_manager.h"

// Its own namespace: the tests of a folder are compiled together.
namespace widget_window_test {

namespace {

using lumeo_test::log_event;
using Seen = lumeo_test::SeenEvent;
// This is a reference to the shared log, not a copy: clearing g_log empties the very list that
// ids_of and count_of read. Tests clear it after their setup calls so that what follows is counted
// from zero.
std::vector<Seen> &g_log = lumeo_test::event_log();

std::vector<int32> ids_of(WIDGET *w) { return lumeo_test::logged_ids(w); }
int32 count_of(WIDGET *w, int32 id) { return lumeo_test::logged_count(w, id); }

// An id not passed here never reaches the log through this connection, so a test that expects an
// event to be absent must listen for it first; otherwise the check holds without proving anything.
void listen(WIDGET *w, std::initializer_list<int32> ids) {
  for (int32 id : ids) connect_event(w, id, nullptr, log_event, 0);
}

// Walks from the first node to the end marker and keeps the list's own order, so comparing the
// result checks order as well as membership.
std::vector<WIDGET *> children_of(WIDGET *w) {
  std::vector<WIDGET *> out;
  for (LIST_NODE *n = get_first_sub_widget(w); n != get_end_sub_widget(w); n = LIST_NEXT(n)) {
    out.push_back(static_cast<WIDGET *>(LIST_VALUE(n)));
  }
  return out;
}

// Later entries stand nearer the front: the removal test below reads {behind, gone, front}. A
// window that is open as a tooltip is not in this list.
std::vector<WIDGET *> zorder_list() {
  std::vector<WIDGET *> out;
  LIST &l = eui_window_manager()->zorder_list;
  for (LIST_NODE *n = LIST_BEGIN(l); n != LIST_END(l); n = LIST_NEXT(n)) out.push_back(static_cast<WIDGET *>(LIST_VALUE(n)));
  return out;
}

WIDGET *active_window() { return eui_window_manager()->active_window; }

// The size is in canvas pixels, not in the points that rectangles use: at scale 2 a view 320
// points wide gives 640.
SD_SIZE canvas_size(WIDGET *w) {
  SD_SIZE s{0, 0};
  get_canvas_size(get_widget_canvas(w), &s);
  return s;
}

bool same_rect(const SD_RECT &a, const SD_RECT &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// In points. With UiFixture ui(2) the same area is 640 by 960 pixels.
const SD_RECT kScreen{0, 0, 320, 480};

}  // namespace

// The z-orders 0, 5, 3, 5 go to made[0] to made[3]. Descending order puts the two fives first,
// made[1] before made[3] because it came earlier, then made[2] with 3 and made[0] with 0.
TEST(Widget, ChildrenListedByDescendingZOrderEqualsInInsertionOrder) {
  lumeo_test::UiFixture ui;
  WIDGET *win = create_window(1, &kScreen, 1, 0);
  SD_RECT r{0, 0, 10, 10};
  std::vector<WIDGET *> made;
  for (int32 z : {0, 5, 3, 5}) {
    // The id is the number of widgets made so far, so it equals the index in made; that is why id
    // 2 must find made[2] below.
    WIDGET *c = create_widget(static_cast<int32>(made.size()), win, &r, 1, 0, WIDGET_TYPE_PLAIN);
    set_widget_zorder(c, z);
    made.push_back(c);
  }
  EXPECT_EQ(children_of(win), (std::vector<WIDGET *>{made[1], made[3], made[2], made[0]}));
  EXPECT_EQ(get_sub_widget_by_id(win, 2), made[2]);
  EXPECT_EQ(get_sub_widget_count(win), 4);
  destroy_window(win);
}

// The tree is win > box > (a > a1, b). Children go before their parent and siblings in insertion
// order, which gives a1, a, b, box, win.
TEST(Widget, WindowDestroyedDeepestFirstAndSilentAfterItsDestroyEvent) {
  lumeo_test::UiFixture ui;
  g_log.clear();
  WIDGET *win = create_window(1, &kScreen, 1, 0);
  SD_RECT r{0, 0, 50, 50};
  WIDGET *box = create_widget(2, win, &r, 1, 0, WIDGET_TYPE_CONTAINER);
  WIDGET *a = create_widget(3, box, &r, 1, 0, WIDGET_TYPE_PLAIN);
  WIDGET *a1 = create_widget(4, a, &r, 1, 0, WIDGET_TYPE_PLAIN);
  WIDGET *b = create_widget(5, box, &r, 1, 0, WIDGET_TYPE_PLAIN);
  const std::vector<WIDGET *> all{win, box, a, a1, b};
  for (WIDGET *w : all) listen(w, {EVENT_DESTROY, EVENT_CAPTURE_LOST, EVENT_ACTIVATE, EVENT_SHOW, EVENT_CLOSE,
                                   EVENT_KILLFOCUS, EVENT_SETFOCUS});
  // Holding the capture on the deepest widget forces the destruction to release it: a1 must hear
  // one EVENT_CAPTURE_LOST, and that before its EVENT_DESTROY.
  set_widget_capture(a1);
  // Drops whatever creation and capture have logged, so the counts below belong to destroy_window
  // alone.
  g_log.clear();
  destroy_window(win);

  std::vector<WIDGET *> destroyed;
  for (const Seen &s : g_log) {
    if (s.id == EVENT_DESTROY) destroyed.push_back(s.widget);
  }
  EXPECT_EQ(destroyed, (std::vector<WIDGET *>{a1, a, b, box, win}));
  for (WIDGET *w : all) {
    // ids_of compares by the widget's address, which is still usable as a key after the
    // destruction; the widgets themselves must not be touched any more.
    std::vector<int32> seen = ids_of(w);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), EVENT_DESTROY);  // nothing after it
    EXPECT_EQ(count_of(w, EVENT_DESTROY), 1);
  }
  EXPECT_EQ(count_of(a1, EVENT_CAPTURE_LOST), 1);
  EXPECT_EQ(count_of(win, EVENT_CLOSE), 0);  // an open window is closed silently
  EXPECT_EQ(get_capture_widget(), nullptr);
  // No view may outlive its widget, so the fake system must hold none once the window is gone.
  EXPECT_TRUE(lumeo_test::fake_os().views.empty());
}

// set_widget_rect answers 0 whether or not the widget moves, so the rectangle has to be read back.
// Placement mode 5 pins a widget only inside a parent; without one the same attribute has no such
// effect.
TEST(Widget, PlacementAndSizeTable) {
  lumeo_test::UiFixture ui;
  WIDGET *win = create_window(1, &kScreen, 1, 0);
  const SD_RECT start{10, 10, 60, 40}, moved{20, 30, 120, 90};
  struct Case {
    const char *name;
    bool has_parent;
    int32 attributes;
    bool applies;
  };
  const Case cases[] = {
      {"child with placement mode 5 stays", true, WIDGET_PLACEMENT_FIXED, false},
      {"child with mode 0 moves", true, 0, true},
      {"top-level widget with mode 5 moves", false, WIDGET_PLACEMENT_FIXED, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WIDGET *w = create_widget(2, c.has_parent ? win : nullptr, &start, 1, c.attributes, WIDGET_TYPE_PLAIN);
    EXPECT_EQ(set_widget_rect(w, &moved), 0);
    SD_RECT now;
    get_widget_rect(w, &now);
    EXPECT_TRUE(same_rect(now, c.applies ? moved : start));
    // Destroyed in the loop because the parentless widget does not belong to win and would not go
    // with it.
    destroy_widget(w);
  }

  // A size change sends 5 with the new size; the same size again answers 0 and sends nothing.
  WIDGET *w = create_widget(3, win, &start, 1, 0, WIDGET_TYPE_PLAIN);
  listen(w, {EVENT_SIZE});
  g_log.clear();
  // The start rectangle runs from 10 to 60 and from 10 to 40, so 50 by 30 is the size the widget
  // already has; the second size changes the width alone.
  const SD_SIZE same{50, 30}, bigger{70, 30};
  EXPECT_EQ(set_widget_size(w, &same), 0);
  EXPECT_EQ(count_of(w, EVENT_SIZE), 0);
  // The result tells whether the size changed: 1 here with one event carrying the new width 70,
  // then 0 for the repeated call, with the log still at one entry.
  EXPECT_EQ(set_widget_size(w, &bigger), 1);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0].value, 70);
  SD_SIZE got{0, 0};
  get_widget_size(w, &got);
  EXPECT_EQ(got.x, 70);
  EXPECT_EQ(set_widget_size(w, &bigger), 0);
  EXPECT_EQ(g_log.size(), 1u);
  destroy_window(win);
}

// At scale 2 the view of 320 by 1000 points needs 640 by 2000 pixels, more than the 960 rows of
// the screen. It starts on a clip of the screen canvas, changes to its own canvas when rendered,
// and returns to the clip when that is given up.
TEST(Widget, TallViewGetsItsOwnCanvasAndGivesItBack) {
  lumeo_test::UiFixture ui(2);
  WIDGET *win = create_window(1, &kScreen, 1, 0);
  SD_RECT tall{0, 0, 320, 1000};
  WIDGET *w = create_widget(2, win, &tall, 1, 0, WIDGET_TYPE_PLAIN);
  SD_SIZE clip = canvas_size(w);
  EXPECT_EQ(clip.x, 640);
  EXPECT_EQ(clip.y, 960);  // a clip of the screen canvas cannot be taller than the screen
  EXPECT_EQ(is_widget_use_extend_canvas(w), 0);

  // The dirty rectangle is in pixels and covers the full height, so the rendering has to reach
  // rows that the screen canvas does not have.
  SD_RECT dirty{0, 0, 640, 2000};
  EXPECT_EQ(render_widget(w, &dirty), 0);
  EXPECT_EQ(is_widget_use_extend_canvas(w), 1);
  SD_SIZE own = canvas_size(w);
  EXPECT_EQ(own.x, 640);
  EXPECT_EQ(own.y, 2000);
  // The default render reached the last row of the own canvas.
  SD_BITMAP *bm = get_canvas_bitmap(get_widget_canvas(w));
  ASSERT_NE(bm, nullptr);
  uint32 last = 0;
  // Row 1999 and column 639 are the last pixel at 4 bytes each. The row offset uses pitch, which
  // need not equal width times 4, and memcpy reads the value from the byte buffer without an
  // aligned access.
  std::memcpy(&last, bm->pixels + size_t(bm->pitch) * 1999 + 4 * 639, 4);
  EXPECT_EQ(last, 0xffe7e7e7u);

  EXPECT_EQ(widget_unuse_extend_canvas(w), 0);
  EXPECT_EQ(is_widget_use_extend_canvas(w), 0);
  SD_SIZE back = canvas_size(w);
  EXPECT_EQ(back.x, 640);
  EXPECT_EQ(back.y, 960);
  destroy_window(win);
}

// Parameter 0 frees the views of the box and of everything under it while the widgets live on;
// parameter 1 builds them again from what the widgets have stored.
TEST(Widget, VisibleAreaEventFreesAndRemakesTheSubtreeViews) {
  lumeo_test::UiFixture ui;
  WIDGET *win = create_window(1, &kScreen, 1, 0);
  SD_RECT br{10, 20, 110, 220}, cr{5, 5, 25, 15};
  WIDGET *box = create_widget(2, win, &br, 1, 0, WIDGET_TYPE_CONTAINER);
  // Made hidden on purpose, so that a remade view which merely took a default visibility would be
  // noticed.
  WIDGET *child = create_widget(3, box, &cr, 0, 0, WIDGET_TYPE_PLAIN);
  const size_t views = lumeo_test::fake_os().views.size();

  send_event(create_event(box, EVENT_VISIBLE_AREA, eui_int_param(0), nullptr));
  EXPECT_EQ(box->view, nullptr);
  EXPECT_EQ(child->view, nullptr);
  EXPECT_EQ(lumeo_test::fake_os().views.size(), views - 2);

  send_event(create_event(box, EVENT_VISIBLE_AREA, eui_int_param(1), nullptr));
  ASSERT_NE(box->view, nullptr);
  ASSERT_NE(child->view, nullptr);
  // The new views must hang in the same places as before: the box under the window and the child
  // under the box, with their old frames.
  EXPECT_EQ(lumeo_test::fake_view(box)->parent, lumeo_test::fake_view(win));
  EXPECT_EQ(lumeo_test::fake_view(child)->parent, lumeo_test::fake_view(box));
  EXPECT_TRUE(same_rect(lumeo_test::fake_view(box)->frame, br));
  EXPECT_TRUE(same_rect(lumeo_test::fake_view(child)->frame, cr));
  EXPECT_EQ(lumeo_test::fake_view(child)->hidden, 1);  // stored visibility kept
  EXPECT_EQ(lumeo_test::fake_os().views.size(), views);
  destroy_window(win);
}

// Activation moves a window towards the end of the list, but an ordinary window does not pass a
// top-level one standing there. The steps build on each other, so their order matters.
TEST(WindowManager, ActivationOrderTable) {
  lumeo_test::UiFixture ui;
  // Made hidden so that no creation activates (and so reorders) anything.
  WIDGET *p = create_window(1, &kScreen, 0, 0);
  WIDGET *q = create_window(2, &kScreen, 0, 0);
  WIDGET *r = create_window(3, &kScreen, 0, WIDGET_ATTR_TOPLEVEL);
  EXPECT_EQ(get_window_zorder(r), WIDGET_ZORDER_TOPLEVEL);
  EXPECT_EQ(zorder_list(), (std::vector<WIDGET *>{r, p, q}));
  struct Step {
    WIDGET *activate;
    std::vector<WIDGET *> order;
  };
  // From {r, p, q}, activating p puts it last, {r, q, p}. Activating r gives {q, p, r}. Activating
  // q then stops short of the top-level r, giving {p, q, r}, although q is the active window.
  const Step steps[] = {{p, {r, q, p}}, {r, {q, p, r}}, {q, {p, q, r}}};
  for (const Step &s : steps) {
    set_window_active(s.activate, 1);
    EXPECT_EQ(zorder_list(), s.order);
    EXPECT_EQ(active_window(), s.activate);
  }
  for (WIDGET *w : {p, q, r}) destroy_window(w);
}

TEST(WindowManager, RemovalHandsActivationBehindElseInFront) {
  lumeo_test::UiFixture ui;
  struct Case {
    const char *name;
    bool behind_enabled;
    int32 want;  // 0: the window behind, 1: the top-level window in front, -1: none
  };
  const Case cases[] = {{"behind", true, 0}, {"in front", false, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WIDGET *behind = create_window(1, &kScreen, 1, 0);
    WIDGET *gone = create_window(2, &kScreen, 1, 0);
    WIDGET *front = create_window(3, &kScreen, 1, WIDGET_ATTR_TOPLEVEL);
    // The front window was created last, so gone has to be activated by hand; being an ordinary
    // window it still stays before the top-level one in the list.
    set_window_active(gone, 1);
    ASSERT_EQ(zorder_list(), (std::vector<WIDGET *>{behind, gone, front}));
    // A disabled window cannot take over the activation, so with behind disabled it passes to the
    // window in front.
    set_window_enable(behind, c.behind_enabled ? 1 : 0);
    // Removal takes the window out of the list without destroying it: gone can still be asked
    // about and is destroyed with the others at the end of the case.
    remove_window(eui_window_manager(), gone);
    EXPECT_EQ(active_window(), c.want == 0 ? behind : front);
    EXPECT_EQ(is_window_active(gone), 0);
    EXPECT_EQ(zorder_list().size(), 2u);
    for (WIDGET *w : {behind, gone, front}) destroy_window(w);
  }
}

// The steps share one state and must run in this order. The second modal finds a and b already
// disabled and disables just m1; closing it must therefore give back m1 alone, or a and b would
// become usable under an open modal.
TEST(WindowManager, ModalStackDisablesAndReenablesOnlyWhatItMust) {
  lumeo_test::UiFixture ui;
  WIDGET *a = create_window(1, &kScreen, 1, 0);
  WIDGET *b = create_window(2, &kScreen, 1, 0);
  WIDGET *m1 = create_window(3, &kScreen, 0, 0);
  WIDGET *m2 = create_window(4, &kScreen, 0, 0);
  struct Step {
    const char *name;
    // A plain function pointer suffices because the lambdas capture nothing; the windows they act
    // on come in as arguments.
    void (*act)(WIDGET *m1, WIDGET *m2);
    int32 a, b, m1, m2;  // enabled afterwards
  };
  const Step steps[] = {
      {"first modal disables the listed windows", [](WIDGET *m1, WIDGET *) { show_modal_window(m1, 0); }, 0, 0, 1, 0},
      {"second modal disables only the first", [](WIDGET *, WIDGET *m2) { show_modal_window(m2, 0); }, 0, 0, 0, 1},
      {"closing the second re-enables only the first", [](WIDGET *, WIDGET *m2) { close_window(m2); }, 0, 0, 1, 0},
      {"closing the last re-enables every listed window", [](WIDGET *m1, WIDGET *) { close_window(m1); }, 1, 1, 1, 1},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    s.act(m1, m2);
    EXPECT_EQ(is_window_enable(a), s.a);
    EXPECT_EQ(is_window_enable(b), s.b);
    EXPECT_EQ(is_window_enable(m1), s.m1);
    EXPECT_EQ(is_window_enable(m2), s.m2);
  }
  // Closing must also undo the bookkeeping: the modal stack is empty and all four windows are
  // listed, the closed modals included.
  EXPECT_EQ(list_size(&eui_window_manager()->modal_stack), 0u);
  EXPECT_EQ(zorder_list().size(), 4u);
  for (WIDGET *w : {a, b, m1, m2}) destroy_window(w);
}

TEST(WindowManager, ConsecutiveIdsAndWidgetlessPointerReachesNothing) {
  lumeo_test::UiFixture ui;
  g_log.clear();
  WIDGET *win = create_window(1, &kScreen, 1, 0);
  SD_RECT r{0, 0, 320, 480};
  WIDGET *w[3];
  // The three widgets cover the whole window, so the point 5, 5 used below lies on them.
  for (int i = 0; i < 3; ++i) w[i] = create_widget(2 + i, win, &r, 1, 0, WIDGET_TYPE_PLAIN);
  EXPECT_EQ(get_widget_internal_id(w[1]), get_widget_internal_id(w[0]) + 1);
  EXPECT_EQ(get_widget_internal_id(w[2]), get_widget_internal_id(w[1]) + 1);
  EXPECT_EQ(get_widget_internal_id(nullptr), 0);

  for (WIDGET *x : {win, w[0], w[1], w[2]}) listen(x, {EVENT_LBUTTONDOWN, EVENT_LBUTTONUP, EVENT_CLICK});
  g_log.clear();
  for (int32 id : {EVENT_LBUTTONDOWN, EVENT_LBUTTONUP}) {
    // The payload names no widget. Although widgets lie under the point, nothing may be logged or
    // captured: the target comes from the payload and is not searched for by position.
    OS_MOUSE_PAYLOAD p{nullptr, id, 0, 5, 5};
    process_os_event(&p, sizeof(p), id);
  }
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(get_capture_widget(), nullptr);
  destroy_window(win);
}

// Tries three ways that could activate a window: creating it visible, pressing the mouse on a
// widget inside it, and hiding and showing it again. The plain window must stay active throughout.
TEST(Window, NonActivatableWindowIsNeverActivated) {
  lumeo_test::UiFixture ui;
  WIDGET *plain = create_window(1, &kScreen, 1, 0);
  WIDGET *box = create_window(2, &kScreen, 1, WIDGET_ATTR_CONTAINER);
  SD_RECT r{0, 0, 50, 50};
  WIDGET *inside = create_widget(3, box, &r, 1, 0, WIDGET_TYPE_PLAIN);
  EXPECT_EQ(is_window_active(box), 0);
  EXPECT_EQ(active_window(), plain);
  OS_MOUSE_PAYLOAD down{inside, EVENT_LBUTTONDOWN, 0, 1, 1}, up{inside, EVENT_LBUTTONUP, 0, 1, 1};
  process_os_event(&down, sizeof(down), EVENT_LBUTTONDOWN);
  process_os_event(&up, sizeof(up), EVENT_LBUTTONUP);
  EXPECT_EQ(is_window_active(box), 0);
  EXPECT_EQ(active_window(), plain);
  show_window(box, 0);
  show_window(box, 1);
  EXPECT_EQ(is_window_active(box), 0);
  destroy_window(box);
  destroy_window(plain);
}

// While open as a tooltip a window has the tooltip type and an owner and is out of the z-order
// list. Closing turns all of this back, so the same window can be shown again.
TEST(Window, SecondTooltipClosesTheFirstWhichReturnsToTheList) {
  lumeo_test::UiFixture ui;
  g_log.clear();
  SD_RECT tr{10, 10, 60, 30};
  WIDGET *owner = create_window(1, &kScreen, 1, 0);
  WIDGET *t1 = create_window(2, &tr, 0, 0);
  WIDGET *t2 = create_window(3, &tr, 0, 0);
  listen(t1, {EVENT_CLOSE});
  listen(t2, {EVENT_CLOSE});

  EXPECT_EQ(show_tooltip_window(t1, owner), 0);
  EXPECT_EQ(get_widget_type(t1), WIDGET_TYPE_TOOLTIP);
  EXPECT_EQ(get_window_tooltip(owner), t1);
  EXPECT_EQ(get_window_owner(t1), owner);
  EXPECT_EQ(zorder_list(), (std::vector<WIDGET *>{owner, t2}));

  EXPECT_EQ(show_tooltip_window(t2, owner), 0);
  EXPECT_EQ(count_of(t1, EVENT_CLOSE), 1);
  EXPECT_EQ(count_of(t2, EVENT_CLOSE), 0);
  EXPECT_EQ(get_widget_type(t1), WIDGET_TYPE_WINDOW);
  EXPECT_EQ(get_window_owner(t1), nullptr);
  EXPECT_EQ(get_widget_type(t2), WIDGET_TYPE_TOOLTIP);
  EXPECT_EQ(get_window_tooltip(owner), t2);
  std::vector<WIDGET *> listed = zorder_list();
  // Exactly one entry is wanted: a window put back twice would still be found in the list, but
  // would be visited twice by anything walking it.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), t1), 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), t2), 0);

  // Destroying the open owner closes its tooltip first (16), which returns to the list.
  destroy_window(owner);
  EXPECT_EQ(count_of(t2, EVENT_CLOSE), 1);
  EXPECT_EQ(get_widget_type(t2), WIDGET_TYPE_WINDOW);
  // The owner's destruction closes the tooltip but does not destroy it, so t1 and t2 are both
  // still alive and the test has to destroy them itself.
  EXPECT_EQ(zorder_list(), (std::vector<WIDGET *>{t1, t2}));
  destroy_window(t1);
  destroy_window(t2);
}

// Key 0x73 becomes a close with modifier 8 or 4 and stays a key down without them; key 9 turns
// into tab navigation.
TEST(Window, CloseShortcutTurnsTheKeyIntoCloseAtTheWindow) {
  lumeo_test::UiFixture ui;
  g_log.clear();
  WIDGET *win = create_window(1, &kScreen, 1, 0);
  listen(win, {EVENT_CLOSE, EVENT_KEYDOWN, EVENT_CHAR, EVENT_TAB_NAVIGATE});
  struct Case {
    int32 modifiers, key;
    std::vector<int32> seen;
  };
  const Case cases[] = {
      {8, 0x73, {EVENT_CLOSE}},
      {4, 0x73, {EVENT_CLOSE}},
      {0, 0x73, {EVENT_KEYDOWN}},
      {0, 9, {EVENT_TAB_NAVIGATE}},
  };
  for (const Case &c : cases) {
    // Packs both values into one label: modifiers 8 with key 0x73, which is 115, show as 8115 in a
    // failure message.
    SCOPED_TRACE(c.modifiers * 1000 + c.key);
    g_log.clear();
    OS_KEY_PAYLOAD k{win, EVENT_KEYDOWN, c.key, c.modifiers};
    process_os_event(&k, sizeof(k), EVENT_KEYDOWN);
    // Compares the whole sequence, so a key down or character event arriving in addition to the
    // close fails the case.
    EXPECT_EQ(ids_of(win), c.seen);
  }
  destroy_window(win);
}

}  // namespace widget_window_test
