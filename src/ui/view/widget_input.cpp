// The pointer, focus and capture defaults every widget gets. The pointer defaults leave events
// unhandled (1) so that routing walks on; a press and a release make a click unless a drag past
// the threshold, a double tap, a long touch or a closed menu or tooltip cancelled it.
#include "platform/mem/mempool.h"
#include "ui/base/eui_module.h"
#include "ui/event/event_router.h"
#include "ui/ui_internal.h"
#include "ui/view/widget.h"
#include "ui/window/window.h"

namespace {

// Turns presses, releases, drags and double taps into capture, pressed look, focus and click
// requests, with the widget's own fields as the shared state. A press takes the capture and
// records its button and point; a drag measures from that point; the release reads click_cancelled
// and names the click to follow in the event parameter. The capture itself is held by the window
// manager, and giving it up sends an event to the old holder. Handlers run by such events may
// destroy the widget, so the longer functions save internal_id first and test it before touching
// the widget again.
bool _live(WIDGET *w) { return w != nullptr && is_widget_valid(w); }

// An event that cannot be created is dropped silently, so callers carry on as if it had been sent.
void _send(WIDGET *w, int32 id, void *param) {
  EVENT *e = create_event(w, id, param, nullptr);
  if (e != nullptr) send_event(e);
}

void _set_pressed(WIDGET *w, bool pressed) {
  if (pressed) {
    w->attributes |= WIDGET_ATTR_PRESSED;
  } else {
    w->attributes &= ~WIDGET_ATTR_PRESSED;
  }
  update_widget(w);
}

// The click is cancelled only when the tapped button is the captured one: a left double tap during
// a right-button capture leaves the right click alive.
int32 _double(WIDGET *w, int32 button) {
  if (w == nullptr) return 1;
  w->dragging = 0;
  w->past_threshold = 0;
  w->down_x = 0;
  w->down_y = 0;
  if (w->captured_button == button) w->click_cancelled = 1;
  return 1;
}

}  // namespace

int32 widget_mouse_button_down(WIDGET *w, MOUSE_EVENT_PARAM *param, int32 button, int32 *stop) {
  if (!_live(w) || param == nullptr || stop == nullptr) return 1;
  const int32 id = w->internal_id;
  WIDGET *capture = get_capture_widget();
  // The parameter travels with the event, so once one widget has set capture_taken, later ones on
  // the route skip window activation, popup closing and capture, and only record the press.
  if (param->capture_taken == 0) {
    WIDGET *owner = get_owner_window(w);
    WINDOW *win = eui_as_window(owner);
    if (win != nullptr && owner->type == WIDGET_TYPE_WINDOW) set_window_active(owner, 1);
    if (!is_widget_internal_id_valid(id)) return 1;
    // A press that closes a menu or tooltip is used up by it: stop is set, the pressed look is
    // skipped and the coming release makes no click. The menu is tested first, so one press closes
    // one of the two.
    if (win != nullptr && win->menu != nullptr) {
      if (!widget_is_window(w)) release_widget_capture();
      hide_window_menu(owner);
      w->click_cancelled = 1;
      *stop = 1;
    } else if (win != nullptr && win->tooltip != nullptr) {
      if (!widget_is_window(w)) release_widget_capture();
      close_window_tooltip(owner);
      w->click_cancelled = 1;
      *stop = 1;
    }
    if (!is_widget_internal_id_valid(id)) return 1;
    // Read again because closing a popup or activating the window may have moved or dropped the
    // capture.
    capture = get_capture_widget();
  }
  if (w != capture && param->capture_taken == 0) {
    set_widget_capture(w);
    if (!is_widget_internal_id_valid(id)) return 1;
    // Written only after the capture has moved, because releasing the old holder runs its handlers
    // and w may not survive them.
    w->captured_button = button;
    param->capture_taken = 1;
  }
  if (*stop == 0) _set_pressed(w, true);
  w->down_x = param->x;
  w->down_y = param->y;
  return 1;
}

int32 widget_mouse_button_up(WIDGET *w, MOUSE_EVENT_PARAM *param, int32 button) {
  if (!_live(w) || param == nullptr) return 1;
  const int32 id = w->internal_id;
  w->dragging = 0;
  w->past_threshold = 0;
  w->down_x = 0;
  w->down_y = 0;
  // captured_button is 1 for left, 2 for right and 0 once capture is lost. With left captured, a
  // right release ends the drag tracking but keeps the capture and asks for no click.
  if (w->captured_button != button) return 1;
  SD_RECT client;
  get_widget_client_rect(w, &client);
  SD_POINT at{param->x, param->y};
  // A release outside the client area gives neither click nor focus, yet the capture and the
  // pressed look are still dropped below.
  if (point_in_rect(&client, &at)) {
    if (!w->click_cancelled) param->follow_up_id = button == 1 ? EVENT_CLICK : EVENT_RCLICK;
    if (w->can_focus && !w->focus) set_widget_focus(w);
    if (!is_widget_internal_id_valid(id)) return 1;
  }
  // Cleared before the capture is released, while w is known to be alive, so the next press starts
  // with a click possible.
  w->click_cancelled = 0;
  release_widget_capture();
  if (!is_widget_internal_id_valid(id)) return 1;
  _set_pressed(w, false);
  return 1;
}

int32 default_widget_lbutton_down(WIDGET *w, int32, void *param, int32 *stop) {
  return widget_mouse_button_down(w, static_cast<MOUSE_EVENT_PARAM *>(param), 1, stop);
}

int32 default_widget_lbutton_up(WIDGET *w, int32, void *param, int32 *) {
  return widget_mouse_button_up(w, static_cast<MOUSE_EVENT_PARAM *>(param), 1);
}

int32 default_widget_rbutton_down(WIDGET *w, int32, void *param, int32 *stop) {
  return widget_mouse_button_down(w, static_cast<MOUSE_EVENT_PARAM *>(param), 2, stop);
}

int32 default_widget_rbutton_up(WIDGET *w, int32, void *param, int32 *) {
  return widget_mouse_button_up(w, static_cast<MOUSE_EVENT_PARAM *>(param), 2);
}

int32 default_widget_lbutton_dblclk(WIDGET *w, int32, void *, int32 *) { return _double(w, 1); }
int32 default_widget_rbutton_dblclk(WIDGET *w, int32, void *, int32 *) { return _double(w, 2); }

int32 default_widget_drag(WIDGET *w, int32, void *param, int32 *stop) {
  if (w == nullptr) return 1;
  if (!w->can_drag) {
    if (stop != nullptr) *stop = 1;
    return 1;
  }
  // Without a module the threshold is 0, so the smallest movement counts as a drag.
  int64 t = _module ? get_module_drag_min_distance(_module) : 0;
  w->dragging = 1;
  // Once passed, the threshold stays passed until a release or double tap resets it, even if the
  // pointer returns to where it started.
  if (w->past_threshold) return 1;
  auto *p = static_cast<MOUSE_EVENT_PARAM *>(param);
  if (p == nullptr) return 1;
  int64 dx = int64(w->down_x) - p->x;
  int64 dy = int64(w->down_y) - p->y;
  // Squares are compared in 64 bits, which avoids a square root and int32 overflow. With t = 5, a
  // move of (3, 4) gives 25 and is still a click; (4, 4) gives 32 and becomes a drag.
  if (dx * dx + dy * dy > t * t) {
    w->past_threshold = 1;
    w->click_cancelled = 1;
  }
  return 1;
}

int32 default_widget_longtouch(WIDGET *w, int32, void *, int32 *) {
  if (w != nullptr) w->click_cancelled = 1;
  return 1;
}

int32 default_widget_click(WIDGET *w, int32, void *, int32 *) {
  if (w != nullptr && w->click_callback != nullptr) w->click_callback(w, &w->click_stats);
  return 1;
}

int32 default_widget_killfocus(WIDGET *w, int32, void *, int32 *) {
  update_widget(w);
  return 0;
}

int32 default_widget_setfocus(WIDGET *w, int32, void *, int32 *) {
  update_widget(w);
  return 0;
}

int32 default_widget_visible_area_change(WIDGET *w, int32, void *param, int32 *) {
  if (eui_param_int(param) == 1) {
    recovery_widget_view(w, w ? w->parent : nullptr);
  } else {
    free_widget_view(w);
  }
  return 0;
}

// The old capture is released even when w already holds it, so w then gets EVENT_CAPTURE_LOST too.
int32 set_widget_capture(WIDGET *w) {
  if (!_live(w)) return 1;
  release_widget_capture();
  return set_capture_widget(eui_window_manager(), w);
}

int32 release_widget_capture(void) {
  WINDOW_MANAGER *m = eui_window_manager();
  WIDGET *cap = get_widget_captured(m);
  if (cap == nullptr) return 0;
  // A holder that has died gets no event; its pointer is just cleared.
  if (!is_widget_valid(cap)) {
    set_capture_widget(m, nullptr);
    return 0;
  }
  const int32 id = cap->internal_id;
  _send(cap, EVENT_CAPTURE_LOST, nullptr);
  if (is_widget_internal_id_valid(id)) cap->captured_button = 0;
  // The handler may already have given the capture to another widget, so it is cleared only if the
  // old holder still has it.
  if (get_widget_captured(m) == cap) set_capture_widget(m, nullptr);
  return 0;
}

WIDGET *get_capture_widget(void) { return get_widget_captured(eui_window_manager()); }

int32 can_widget_get_focus(WIDGET *w) {
  if (w == nullptr) return 0;
  return (w->can_focus && is_widget_visible(w) && w->view != nullptr && is_widget_enable(w)) ? 1 : 0;
}

int32 set_widget_focus(WIDGET *w) {
  if (!_live(w) || !can_widget_get_focus(w)) return 1;
  WIDGET *owner = get_owner_window(w);
  if (owner == nullptr) return 1;
  return set_window_focus_widget(owner, w);
}

int32 widget_set_focus(WIDGET *w, int32 focus) {
  if (!_live(w)) return 1;
  // The flag changes before the event goes out, so handlers see the new state. Unlike
  // set_widget_focus, this does not ask whether the widget can take focus.
  w->focus = focus ? 1 : 0;
  _send(w, focus ? EVENT_SETFOCUS : EVENT_KILLFOCUS, nullptr);
  return 0;
}

int32 is_widget_focus(WIDGET *w) { return w ? w->focus : 0; }

int32 select_widget(WIDGET *w, int32 selected) {
  if (!_live(w)) return 1;
  const int32 id = w->internal_id;
  w->selected = selected;
  _send(w, EVENT_SELECT, eui_int_param(selected));
  if (!is_widget_internal_id_valid(id)) return 1;
  update_widget(w);
  // The walk starts after the widget's own handler has run, and passes the same value down the
  // whole subtree, parents before children.
  for (LIST_NODE *n = LIST_BEGIN(w->children); n != LIST_END(w->children); n = LIST_NEXT(n)) {
    select_widget(static_cast<WIDGET *>(LIST_VALUE(n)), selected);
  }
  return 0;
}

int32 is_widget_select(WIDGET *w) { return w ? w->selected : 0; }

int32 set_widget_can_drag(WIDGET *w, int32 flag) {
  if (w == nullptr) return 1;
  w->can_drag = flag ? 1 : 0;
  return 0;
}

int32 set_widget_need_event(WIDGET *w, int32 event_id) {
  if (w == nullptr) return 1;
  // Asking twice for the same event succeeds without a second insert.
  if (is_widget_need_event(w, event_id)) return 0;
  return set_insert_node(&w->need_events, eui_int_param(event_id)) == 0 ? 0 : 1;
}

int32 is_widget_need_event(WIDGET *w, int32 event_id) {
  if (w == nullptr) return 0;
  SET_NODE *node = nullptr;
  set_find_iterator(&w->need_events, eui_int_param(event_id), &node);
  return node != SET_END(w->need_events) ? 1 : 0;
}

int32 set_widget_click_callback(WIDGET *w, WIDGET_CLICK_CALLBACK callback) {
  if (w == nullptr) return 1;
  w->click_callback = callback;
  return 0;
}
