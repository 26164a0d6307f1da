// The release is processed before the swipe is posted. Its handlers (or the click that follows)
// may destroy the widget, so the swipe is posted only while the widget's internal id is still
// registered.
#include "ui/event/touch_rules.h"

#include <cmath>

#include "ui/event/event_router.h"
#include "ui/view/widget.h"

namespace {

// Turns the phases of a touch into mouse events that are routed before the call returns, then
// judges the whole stroke as a swipe and queues that. The caller's EUI_TOUCH_STATE carries the
// stroke between calls: a begin sets both points, moves and the end advance the last one, and the
// swipe test compares the two. Float coordinates lose their fraction in the mouse payload.
int32 _process_mouse(WIDGET *widget, int32 id, float x, float y) {
  OS_MOUSE_PAYLOAD p{widget, id, 0, static_cast<int32>(x), static_cast<int32>(y)};
  return process_os_event(&p, static_cast<int32>(sizeof(p)), id);
}

}  // namespace

int32 eui_touch_swipe_id(const EUI_TOUCH_POINT *f, const EUI_TOUCH_POINT *l, int32 ended_touches) {
  if (f == nullptr || l == nullptr) return 0;
  // Horizontal is tried first, and a stroke long on both axes is settled here: (0,0) to (30,40)
  // has dx 30 below dy 40 and gives 0, without reaching the vertical test.
  if (std::fabs(l->x - f->x) >= static_cast<float>(EUI_SWIPE_MIN_POINTS)) {
    int64 dx = std::llabs(int64(static_cast<int32>(l->x)) - static_cast<int32>(f->x));
    int64 dy = std::llabs(int64(static_cast<int32>(l->y)) - static_cast<int32>(f->y));
    // A zero vertical distance is an infinite ratio: horizontal.
    if (dy != 0 && dx < dy) return 0;
    if (f->x < l->x) return ended_touches == 2 ? EVENT_SWIPE2_RIGHT : EVENT_SWIPE_RIGHT;
    return ended_touches == 2 ? EVENT_SWIPE2_LEFT : EVENT_SWIPE_LEFT;
  }
  if (std::fabs(l->y - f->y) >= static_cast<float>(EUI_SWIPE_MIN_POINTS)) {
    return f->y < l->y ? EVENT_SWIPE_DOWN : EVENT_SWIPE_UP;
  }
  return 0;
}

int32 eui_touch_process(WIDGET *widget, EUI_TOUCH_STATE *state, int32 phase, float x, float y,
                        int32 tap_count, int32 ended_touches) {
  if (state == nullptr) return 1;
  const EUI_TOUCH_POINT at{x, y};
  switch (phase) {
    case EUI_TOUCH_BEGAN:
      if (widget != nullptr) set_widget_animation_value(widget, 0);
      // A second tap sends no press; its end becomes a double click.
      if (tap_count == 2 || widget == nullptr) return 0;
      state->first_touch = at;
      state->last_touch = at;
      return _process_mouse(widget, EVENT_LBUTTONDOWN, x, y);
    case EUI_TOUCH_MOVED:
      if (widget == nullptr) return 0;
      state->last_touch = at;
      return _process_mouse(widget, EVENT_DRAG, x, y);
    case EUI_TOUCH_ENDED: {
      if (widget == nullptr) return 0;
      state->last_touch = at;
      const int32 id = get_widget_internal_id(widget);
      _process_mouse(widget, tap_count == 2 ? EVENT_LBUTTONDBLCLK : EVENT_LBUTTONUP, x, y);
      int32 swipe = eui_touch_swipe_id(&state->first_touch, &state->last_touch, ended_touches);
      if (swipe == 0 || !is_widget_internal_id_valid(id)) return 0;
      EVENT *e = create_event(widget, swipe, nullptr, nullptr);
      // The event belongs to the pump only once post_event answers 0; otherwise it is destroyed
      // here.
      if (e != nullptr && post_event(e) != 0) destroy_event(e);
      return 0;
    }
    case EUI_TOUCH_CANCELLED:
      // Leaves a stroke of zero length, below the swipe minimum.
      state->last_touch = state->first_touch;
      return 0;
    default:
      return 1;
  }
}
