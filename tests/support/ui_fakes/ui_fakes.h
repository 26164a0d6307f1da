// Recording fakes of the native views and the OS adapter: views are plain records, posted events
// go into a real EVENT_QUEUE that the test pops and routes, timers are recorded, orientation is 1.
#pragma once

#include <vector>

#include "ui/eui.h"
#include "ui/event/event_queue.h"

namespace lumeo_test {

struct FakeView {
  WIDGET *widget = nullptr;
  FakeView *parent = nullptr;
  SD_RECT frame{};
  int32 hidden = 0;
  int32 enabled = 1;
  int32 alpha = 255;
  int32 layered = 0;
  int32 invalidations = 0;
  int32 attributes = 0;
  std::vector<FakeView *> children;
};

struct FakeTimer {
  WIDGET *widget;
  int32 timer_id;
  int32 period_ms;
};

struct FakeOs {
  EVENT_QUEUE *queue = nullptr;
  int32 posts = 0;
  int32 pump_armed = 0;
  int32 windows_created = 0;
  int32 exits = 0;
  std::vector<FakeTimer> timers;
  std::vector<FakeView *> front_order;  // every bring-to-front, in call order
  std::vector<FakeView *> views;        // live views
  std::vector<FakeView *> top_level;
};

// The one fake delegate; reset() empties it and makes a fresh queue.
FakeOs &fake_os();
void fake_os_reset();
void fake_os_teardown();
// Pops and routes every queued event (bounded); gives the ids routed.
std::vector<int32> fake_pump(int32 max_events = 1000);
FakeView *fake_view(WIDGET *widget);

// A handler that records what reached a widget (returns 1, unhandled). The value is the plain
// param of 6, 24 and 1056, the width of a size event, else 0.
struct SeenEvent {
  WIDGET *widget;
  int32 id;
  intptr_t value;
};
std::vector<SeenEvent> &event_log();
int32 log_event(WIDGET *widget, int32 id, void *param, int32 *stop);
// Events of that id the widget got (with that value when value >= 0); its ids in order.
int32 logged_count(WIDGET *widget, int32 id, intptr_t value = -1);
std::vector<int32> logged_ids(WIDGET *widget);

// Starts the framework on the fakes with a 640x960 screen and the given scale; stops it on
// destruction and checks that no view is left.
class UiFixture {
 public:
  explicit UiFixture(int32 scale = 1, int32 drag = 30, int32 screen_w = 320, int32 screen_h = 480,
                     int32 screen_scale = 2);
  ~UiFixture();
  UiFixture(const UiFixture &) = delete;
  UiFixture &operator=(const UiFixture &) = delete;
  EUI *eui() const { return eui_; }

 private:
  EUI *eui_ = nullptr;
};

}  // namespace lumeo_test
