// The recording OS adapter of the UI fakes: posts go into the fake delegate's queue, timers are
// recorded. Kept apart from the fake views so a test binary can pair those with the real adapter.
#include <algorithm>

#include "support/ui_fakes/ui_fakes.h"
#include "ui/os_adapter.h"

// The delegate is cast unchecked, so it has to be a FakeOs. The event goes straight to its queue
// and is not run here; posts counts it, and pump_armed stays set until other code clears it. A
// null delegate or event returns 0 too, with nothing queued or counted.
int32 os_post_event(void *delegate, EVENT *event, int32) {
  if (delegate == nullptr || event == nullptr) return 0;
  auto *os = static_cast<lumeo_test::FakeOs *>(delegate);
  os->posts++;
  os->pump_armed = 1;
  push_event(os->queue, event);
  return 0;
}

// Any record with the same widget and id is erased first, so a pair has at most one timer: adding
// id 5 at 100 ms and again at 200 ms leaves a single record of 200 ms. Nothing fires from here.
// Returns 1 on a null argument, 0 otherwise.
int32 os_add_timer(void *delegate, WIDGET *widget, int32 timer_id, int32 period_ms) {
  if (delegate == nullptr || widget == nullptr) return 1;
  auto &t = static_cast<lumeo_test::FakeOs *>(delegate)->timers;
  t.erase(std::remove_if(t.begin(), t.end(), [&](const lumeo_test::FakeTimer &x) {
            return x.widget == widget && x.timer_id == timer_id;
          }),
          t.end());
  t.push_back({widget, timer_id, period_ms});
  return 0;
}

// Both widget and id must match. Removing a timer that was not recorded still returns 0.
int32 os_remove_timer(void *delegate, WIDGET *widget, int32 timer_id) {
  if (delegate == nullptr || widget == nullptr) return 1;
  auto &t = static_cast<lumeo_test::FakeOs *>(delegate)->timers;
  t.erase(std::remove_if(t.begin(), t.end(), [&](const lumeo_test::FakeTimer &x) {
            return x.widget == widget && x.timer_id == timer_id;
          }),
          t.end());
  return 0;
}

// Drops the widget's timers whatever their id, leaving other widgets' records alone.
int32 os_remove_widget_timer(void *delegate, WIDGET *widget) {
  if (delegate == nullptr || widget == nullptr) return 1;
  auto &t = static_cast<lumeo_test::FakeOs *>(delegate)->timers;
  t.erase(std::remove_if(t.begin(), t.end(), [&](const lumeo_test::FakeTimer &x) { return x.widget == widget; }),
          t.end());
  return 0;
}

int32 os_get_screen_button_mode(void *) { return 1; }

// Returns 1 even without a delegate; only the count depends on having one.
int32 os_create_window(void *delegate, int32, int32, const SD_RECT *) {
  if (delegate != nullptr) static_cast<lumeo_test::FakeOs *>(delegate)->windows_created++;
  return 1;
}

int32 os_destroy_window(void *, int32, int32) { return 0; }
int32 os_show_window(void *, int32, int32, int32) { return 0; }
int32 os_set_window_size(void *, int32, int32, const SD_SIZE *) { return 0; }

int32 os_exit(void *delegate) {
  if (delegate != nullptr) static_cast<lumeo_test::FakeOs *>(delegate)->exits++;
  return 0;
}

