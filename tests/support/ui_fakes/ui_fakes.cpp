/*
 * Stands in for the widget view layer in memory and supplies the fixture that runs the UI code on
 * it. A single FakeOs holds the event queue, the live views, the top-level windows and the order
 * of raises, and UiFixture passes that same object to init_eui as the OS delegate. Views are plain
 * records whose frame and flags the setters change and the getters read back, with nothing drawn.
 * Posted events wait in the queue until fake_pump dispatches them, and log_event keeps what
 * widgets receive for later counting.
 */
#include "support/ui_fakes/ui_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/device/device_facts.h"
#include "ui/base/eui_module.h"
#include "ui/os_adapter.h"
#include "ui/view/widget_view.h"

namespace {

lumeo_test::FakeOs g_os;

lumeo_test::FakeView *V(void *view) { return static_cast<lumeo_test::FakeView *>(view); }

// Removes every occurrence, which matters for front_order, where one view can appear several
// times.
void _erase(std::vector<lumeo_test::FakeView *> &v, lumeo_test::FakeView *x) {
  v.erase(std::remove(v.begin(), v.end(), x), v.end());
}

}  // namespace

namespace lumeo_test {

FakeOs &fake_os() { return g_os; }

// Clearing the pointer makes a repeated call do nothing to the queue: the fixture's destructor
// tears down, and the next fixture's reset does so again.
void fake_os_teardown() {
  if (g_os.queue != nullptr) {
    uninit_event_queue(g_os.queue);
    destroy_event_queue(g_os.queue);
  }
  g_os.queue = nullptr;
}

// The old queue and any leftover views go first, because assigning a fresh FakeOs drops the only
// pointers to them held here. Views from before the reset must not be used afterwards.
void fake_os_reset() {
  fake_os_teardown();
  for (FakeView *v : g_os.views) delete v;
  g_os = FakeOs{};
  g_os.queue = create_event_queue();
  init_event_queue(g_os.queue);
}

// Dispatches queued events in turn and returns their ids in that order. Events posted by a handler
// can be picked up in the same call, so max_events also bounds handlers that keep posting.
std::vector<int32> fake_pump(int32 max_events) {
  std::vector<int32> ids;
  EVENT *e = nullptr;
  // The limit is tested before the pop, so no event is taken off the queue and then left
  // undispatched.
  for (int32 i = 0; i < max_events && try_pop_event(g_os.queue, &e); ++i) {
    // The id is read before dispatch, so it does not depend on the event outliving its processing.
    ids.push_back(get_event_id(e));
    process_ready_event(e);
  }
  return ids;
}

FakeView *fake_view(WIDGET *widget) { return widget ? V(widget->view) : nullptr; }

// Neither fake_os_reset nor UiFixture empties this log, so entries last for the whole process
// unless a test clears them.
std::vector<SeenEvent> &event_log() {
  static std::vector<SeenEvent> log;
  return log;
}

// Only four event kinds record a value; the rest store 0. A size event keeps just the width, so a
// size of 320 by 480 is logged as 320.
int32 log_event(WIDGET *widget, int32 id, void *param, int32 *) {
  intptr_t value = 0;
  if (id == EVENT_ACTIVATE || id == EVENT_SHOW || id == EVENT_VISIBLE_AREA) value = eui_param_int(param);
  if (id == EVENT_SIZE && param != nullptr) value = static_cast<SD_SIZE *>(param)->x;
  event_log().push_back({widget, id, value});
  return 1;
}

// A negative value matches any logged value. With entries of 0 and 1 for one widget and id, -1
// counts 2 and 1 counts 1.
int32 logged_count(WIDGET *widget, int32 id, intptr_t value) {
  int32 n = 0;
  for (const SeenEvent &s : event_log()) n += (s.widget == widget && s.id == id && (value < 0 || s.value == value)) ? 1 : 0;
  return n;
}

std::vector<int32> logged_ids(WIDGET *widget) {
  std::vector<int32> ids;
  for (const SeenEvent &s : event_log()) {
    if (s.widget == widget) ids.push_back(s.id);
  }
  return ids;
}

// The order matters: the fake state and host facts are in place, and cached facts dropped, before
// init_eui runs, so the UI starts from this screen and not an earlier test's. Scale and drag
// distance need the created instance, so they come last.
UiFixture::UiFixture(int32 scale, int32 drag, int32 screen_w, int32 screen_h, int32 screen_scale) {
  fake_os_reset();
  SD_HOST_FACTS facts{};
  sd_get_host_facts(&facts);
  facts._screen_width_pt = screen_w;
  facts._screen_height_pt = screen_h;
  facts._screen_scale = screen_scale;
  facts._status_bar_pt = 0;
  facts._orientation = 1;
  sd_set_host_facts(&facts);
  sd_reset_fact_caches();
  eui_thread_init();
  init_top_level_win_queue();
  eui_ = init_eui(&g_os, 1);
  if (eui_ != nullptr) {
    set_eui_display_scale(eui_, scale, scale);
    set_eui_drag_min_distance(eui_, drag);
  }
}

// The UI is shut down before views are counted, so any view still registered was never destroyed.
// The queue outlives uninit_eui, which may still use the delegate.
UiFixture::~UiFixture() {
  uninit_eui(eui_);
  uninit_top_level_win_queue();
  EXPECT_TRUE(g_os.views.empty()) << g_os.views.size() << " views left";
  fake_os_teardown();
  eui_thread_uninit();
}

}  // namespace lumeo_test

using lumeo_test::FakeView;

// Views.

int32 init_top_level_win_queue(void) {
  g_os.top_level.clear();
  return 0;
}

int32 uninit_top_level_win_queue(void) {
  g_os.top_level.clear();
  return 0;
}

// Registers the view in g_os.views and with its parent. It counts as top-level only if it has no
// parent, its widget is a window and the top-level attribute is set. A null rect leaves the frame
// at its default.
void *create_widget_view(WIDGET *widget, void *parent_view, const SD_RECT *rect, int32 visible, int32 attributes) {
  auto *v = new FakeView;
  v->widget = widget;
  v->parent = V(parent_view);
  if (rect != nullptr) v->frame = *rect;
  v->hidden = visible ? 0 : 1;
  v->attributes = attributes;
  if (v->parent != nullptr) v->parent->children.push_back(v);
  g_os.views.push_back(v);
  if (parent_view == nullptr && widget != nullptr && widget->type == WIDGET_TYPE_WINDOW &&
      (attributes & WIDGET_ATTR_TOPLEVEL)) {
    g_os.top_level.push_back(v);
  }
  return v;
}

// Takes the view out of each list that may point to it before deleting it. Children are not
// deleted; they lose their parent pointer, so destroying them later does not touch freed memory.
int32 destroy_widget_view(void *view) {
  FakeView *v = V(view);
  if (v == nullptr) return 0;
  auto it = std::find(g_os.top_level.begin(), g_os.top_level.end(), v);
  if (it != g_os.top_level.end()) g_os.top_level.erase(it);
  if (v->parent != nullptr) _erase(v->parent->children, v);
  for (FakeView *c : v->children) c->parent = nullptr;
  _erase(g_os.views, v);
  _erase(g_os.front_order, v);
  delete v;
  return 0;
}

int32 get_widget_view_size(void *view, SD_SIZE *size) {
  if (view == nullptr || size == nullptr) return 0;
  size->x = V(view)->frame.right - V(view)->frame.left;
  size->y = V(view)->frame.bottom - V(view)->frame.top;
  return 0;
}

// The top left corner stays put: with left at 20, a width of 100 puts right at 120.
int32 set_widget_view_size(void *view, const SD_SIZE *size) {
  if (view == nullptr || size == nullptr) return 0;
  V(view)->frame.right = V(view)->frame.left + size->x;
  V(view)->frame.bottom = V(view)->frame.top + size->y;
  return 0;
}

int32 get_widget_view_pos(void *view, SD_POINT *point) {
  if (view == nullptr || point == nullptr) return 0;
  *point = SD_POINT{V(view)->frame.left, V(view)->frame.top};
  return 0;
}

// Shifts the frame by the distance from its present corner, so the size is kept: moving left from
// 10 to 30 offsets by 20.
int32 set_widget_view_pos(void *view, const SD_POINT *point) {
  if (view == nullptr || point == nullptr) return 0;
  SD_RECT &f = V(view)->frame;
  offset_rect(&f, point->x - f.left, point->y - f.top);
  return 0;
}

int32 get_widget_view_rect(void *view, SD_RECT *rect) {
  if (view == nullptr || rect == nullptr) return 0;
  *rect = V(view)->frame;
  return 0;
}

int32 set_widget_view_rect(void *view, const SD_RECT *rect) {
  if (view == nullptr || rect == nullptr) return 0;
  V(view)->frame = *rect;
  return 0;
}

int32 set_widget_view_enable(void *view, int32 enable) {
  if (view != nullptr) V(view)->enabled = enable ? 1 : 0;
  return 0;
}

int32 get_widget_view_enable(void *view) { return view ? V(view)->enabled : 0; }

int32 set_widget_view_visible(void *view, int32 visible) {
  if (view != nullptr) V(view)->hidden = visible ? 0 : 1;
  return 0;
}

int32 get_widget_view_visible(void *view) { return (view && !V(view)->hidden) ? 1 : 0; }
int32 set_widget_view_attribute(void *, int32) { return 0; }

int32 invalidate_widget_view(void *view, const SD_RECT *) {
  if (view != nullptr) V(view)->invalidations++;
  return 0;
}

// Appends without removing earlier entries, so front_order is a history of raises whose last entry
// is the frontmost view.
int32 bring_window_view_to_front(void *view, void *delegate) {
  if (view == nullptr || delegate == nullptr) return 0;
  g_os.front_order.push_back(V(view));
  return 0;
}

// Has no effect unless the view belongs to a window widget.
int32 set_window_view_layered(void *view, int32 alpha) {
  FakeView *v = V(view);
  if (v == nullptr || v->widget == nullptr || v->widget->type != WIDGET_TYPE_WINDOW) return 0;
  v->layered = 1;
  v->alpha = alpha;
  return 0;
}

// Raises the view first, then the top-level windows, then the modal ones, so each later group ends
// above it. Activating A while T is top-level appends A, then T.
int32 set_window_view_active(void *view, void *delegate) {
  if (view == nullptr || delegate == nullptr) return 0;
  bring_window_view_to_front(view, delegate);
  for (FakeView *t : g_os.top_level) bring_window_view_to_front(t, delegate);
  bring_modal_windows_to_front(eui_window_manager());
  return 0;
}

int32 animation_to_widget(void *, void *, int32, float) { return 0; }
void *animation_to_postion(void *, int32, float, int32) { return nullptr; }
