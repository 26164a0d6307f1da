// Touches on the key window's view tree: each binds at its start to the front-most view that
// takes it, stays bound until it ends, and counts taps for double taps.
#include "host/ui/window/host_touch.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/core/host_loop.h"
#include "host/core/host_screen.h"
#include "host/ui/window/host_gesture.h"
#include "host/ui/views/host_scroll_view.h"
#include "platform/sd_errcode.h"
#include "platform/loop/sd_time.h"

namespace {

// Carries each finger from its first phase to its last: host_touch_send checks a whole batch,
// records it in g_live, then delivers it. Plain touches are grouped into one call per view, while
// those tied to the status bar or to scroll views go through _managed, which may hold, pan or
// cancel them. Between sends, the hold timer can hand a held touch to its view. A callback may
// reset the touches, so later steps look ids up again. Ended and cancelled touches leave g_live
// last, and _forget drops the views they retained.
struct LiveTouch {
  HOST_TOUCH touch;
  // Scroll views around the touched view that could move at its start, innermost first (held).
  std::vector<HOST_VIEW *> scrollers;
  // Borrowed from scrollers, whose reference keeps it alive, so it is not released on its own.
  HOST_VIEW *pan = nullptr;     // the one that took the touch as its pan
  HOST_VIEW *caught = nullptr;  // a deceleration the finger stopped (held)
  // held and given are both false once a scroll view has caught or panned the touch: apart from a
  // cancel at the pan's start, its view hears nothing more.
  bool held = false;            // not yet given to its view
  bool given = true;            // its view has had began
  bool status_bar = false;
  // Where the finger came down; pan and tap distances are measured from here, not from the last
  // move.
  float x0 = 0, y0 = 0;
  HOST_TIMER *hold = nullptr;
};

// Touches now down, in the order they began. Pushes and erases move the entries, so no reference
// into it may be used after a callback.
std::vector<LiveTouch> g_live;
int32 g_interval_ms = HOST_TAP_INTERVAL_MS;
int32 g_distance_pt = HOST_TAP_DISTANCE_PT;
bool g_have_last = false;
uint32 g_last_end_ms = 0;
float g_last_x = 0, g_last_y = 0;
int32 g_last_count = 0;

// The point is already in the view's own coordinates, so only the size counts. The far edges are
// outside: a width of 100 takes x = 0 but not x = 100.
bool _contains(const HOST_VIEW *v, float x, float y) {
  HOST_RECTF f{};
  host_view_frame_f(v, &f);
  return x >= 0 && y >= 0 && x < f.width && y < f.height;
}

HOST_VIEW *_hit(HOST_VIEW *view, float x, float y) {
  // A view refused here hides its whole subtree from touches, however its children are set.
  if (host_view_is_hidden(view) || !host_view_user_interaction(view) || host_view_alpha(view) <= 0.01f) return nullptr;
  if (!_contains(view, x, y)) return nullptr;
  float sx = 0, sy = 0;
  host_scroll_view_content_offset(view, &sx, &sy);
  // Later subviews lie in front, so the search runs backwards and the first hit wins.
  for (int32 i = host_view_subview_count(view) - 1; i >= 0; --i) {
    HOST_VIEW *c = host_view_subview_at(view, i);
    HOST_RECTF f{};
    host_view_frame_f(c, &f);
    // Into the child's coordinates: y = 50 in a view scrolled by 100, with the child at 120, gives
    // 50 + 100 - 120 = 30.
    HOST_VIEW *hit = _hit(c, x + sx - f.x, y + sy - f.y);
    if (hit != nullptr) return hit;
  }
  return view;
}

int32 _find(int32 id) {
  for (size_t i = 0; i < g_live.size(); ++i) {
    if (g_live[i].touch.id == id) return static_cast<int32>(i);
  }
  return -1;
}

uint32 _now() {
  uint32 ms = 0;
  sd_time_ms(&ms);
  return ms;
}

int32 _tap_count_at(float x, float y) {
  if (!g_have_last) return 1;
  // Unsigned subtraction keeps the gap right when the millisecond clock wraps.
  const uint32 gap = _now() - g_last_end_ms;
  const float dx = x - g_last_x, dy = y - g_last_y;
  const float d = static_cast<float>(g_distance_pt);
  // The limits are inclusive: at 30 points, an offset of (18, 24) gives 324 + 576 = 900 and still
  // counts. The count has no ceiling, so a third quick tap is 3.
  if (gap <= static_cast<uint32>(g_interval_ms) && dx * dx + dy * dy <= d * d) return g_last_count + 1;
  return 1;
}

}  // namespace

int32 host_touch_location(const HOST_TOUCH *touch, const HOST_VIEW *view, float *x, float *y) {
  if (touch == nullptr || view == nullptr || x == nullptr || y == nullptr) return INVALID_ARGUMENT;
  float ox = 0, oy = 0;
  host_view_origin_in_root(view, &ox, &oy);
  *x = touch->x - ox;
  *y = touch->y - oy;
  return SUCCESS;
}

HOST_VIEW *host_touch_hit_test(HOST_VIEW *root, float x, float y) {
  if (root == nullptr) return nullptr;
  return _hit(root, x, y);
}

namespace {

// Only its address matters, as the hold timers' target.
int g_hold_target;

// Sends one touch to its view, with its entry in the full list carrying the same phase. The lists
// live only for this call. Callers pass a copy of the entry, since the view's handler may change
// g_live.
void _give(const LiveTouch &l, int32 phase) {
  if (l.touch.view == nullptr) return;
  std::vector<HOST_TOUCH> all;
  for (const LiveTouch &o : g_live) all.push_back(o.touch);
  HOST_TOUCH changed = l.touch;
  changed.phase = phase;
  for (HOST_TOUCH &t : all) {
    if (t.id == changed.id) t = changed;
  }
  const HOST_TOUCH_EVENT event{all.data(), static_cast<int32>(all.size()), &changed, 1};
  host_view_send_touches(l.touch.view, phase, &event);
}

void _stop_hold(LiveTouch &l) {
  if (l.hold != nullptr) host_timer_invalidate(l.hold);
  l.hold = nullptr;
}

void _hold_over(HOST_TIMER *timer, void *, void *user) {
  host_timer_invalidate(timer);
  // The timer carries the id, not a pointer, because entries move within g_live.
  const int32 at = _find(static_cast<int32>(reinterpret_cast<intptr_t>(user)));
  if (at < 0) return;
  LiveTouch &l = g_live[static_cast<size_t>(at)];
  // An id can be used again by a later touch, so the entry must still own this very timer.
  if (l.hold != timer || !l.held) return;
  l.hold = nullptr;
  l.held = false;
  l.given = true;
  const LiveTouch copy = l;
  _give(copy, HOST_TOUCH_BEGAN);
}

void _forget(LiveTouch &l) {
  _stop_hold(l);
  for (HOST_VIEW *v : l.scrollers) host_view_release(v);
  l.scrollers.clear();
  if (l.caught != nullptr) host_view_release(l.caught);
  l.caught = nullptr;
  if (l.touch.view != nullptr) host_view_release(l.touch.view);
  l.touch.view = nullptr;
}

// A lone touch inside scroll views that can move is held for them; a finger on a decelerating
// one stops it and is its alone.
void _bind_scrollers(LiveTouch &l) {
  for (HOST_VIEW *v = l.touch.view; v != nullptr; v = host_view_superview(v)) {
    if (!host_view_is_scroll_view(v)) continue;
    // At most one deceleration is caught, the innermost; the walk goes on collecting views that
    // can pan.
    if (l.caught == nullptr && host_scroll_view_catch(v)) {
      host_view_retain(v);
      l.caught = v;
    }
    if (host_scroll_view_can_move(v, nullptr, nullptr)) {
      host_view_retain(v);
      l.scrollers.push_back(v);
    }
  }
  // No hold timer here: the touched view never gets began, though the finger may still start a
  // pan.
  if (l.caught != nullptr) {
    l.given = false;
    return;
  }
  if (l.scrollers.empty()) return;
  l.held = true;
  l.given = false;
  host_timer_create(static_cast<double>(HOST_TOUCH_HOLD_MS) / 1000.0, &g_hold_target, _hold_over,
                    reinterpret_cast<void *>(static_cast<intptr_t>(l.touch.id)), &l.hold);
}

// Movement the innermost scroll view can follow starts its pan.
HOST_VIEW *_pan_taker(const LiveTouch &l) {
  const float dx = l.touch.x - l.x0, dy = l.touch.y - l.y0;
  for (HOST_VIEW *v : l.scrollers) {
    BOOL h = FALSE, vv = FALSE;
    host_scroll_view_can_move(v, &h, &vv);
    // Movement along an axis the view cannot scroll counts as zero. A drag of (0, 12) passes over
    // a horizontal scroll view and is taken by a vertical one around it.
    const float fx = h ? dx : 0, fy = vv ? dy : 0;
    const float d = static_cast<float>(HOST_PAN_DISTANCE_PT);
    if (fx * fx + fy * fy >= d * d) return v;
  }
  return nullptr;
}

// The phases of a touch that scroll views or the status bar manage; false for a plain touch.
bool _managed(int32 at, int32 phase) {
  LiveTouch &l = g_live[static_cast<size_t>(at)];
  if (l.status_bar) {
    if (phase == HOST_TOUCH_ENDED) host_scroll_view_scroll_front_to_top(host_view_key_window());
    return true;
  }
  if (l.scrollers.empty() && l.caught == nullptr) return false;
  // The steps below change l before their first callback and use only the copy afterwards, since a
  // handler may empty g_live.
  const LiveTouch copy = l;
  if (phase == HOST_TOUCH_MOVED) {
    if (copy.pan != nullptr) {
      host_scroll_view_pan_move(copy.pan, copy.touch.x, copy.touch.y);
      return true;
    }
    HOST_VIEW *taker = _pan_taker(copy);
    if (taker == nullptr) {
      // A touch still held keeps its moves to itself; only a view that has had began hears them.
      if (copy.given) _give(copy, HOST_TOUCH_MOVED);
      return true;
    }
    _stop_hold(l);
    l.held = false;
    l.given = false;
    l.pan = taker;
    // The pan takes over from the catch, so the extra reference goes; the one in scrollers keeps
    // the view alive.
    if (copy.caught == taker) {
      host_view_release(l.caught);
      l.caught = nullptr;
    }
    if (copy.given) _give(copy, HOST_TOUCH_CANCELLED);
    host_scroll_view_pan_begin(taker, copy.touch.x, copy.touch.y);
    return true;
  }
  _stop_hold(l);
  if (copy.pan != nullptr) {
    host_scroll_view_pan_end(copy.pan, copy.touch.x, copy.touch.y, phase == HOST_TOUCH_CANCELLED ? TRUE : FALSE);
  } else if (copy.held && phase == HOST_TOUCH_ENDED) {
    // A lift before the hold time ran out, so the view gets both phases now. A held touch that is
    // cancelled reaches its view not at all.
    _give(copy, HOST_TOUCH_BEGAN);
    _give(copy, HOST_TOUCH_ENDED);
  } else if (copy.given) {
    _give(copy, phase);
  }
  // The finger stopped a deceleration but never panned, so the scroll view is let go here; after a
  // pan, pan_end has done it.
  if (copy.caught != nullptr && copy.pan == nullptr) host_scroll_view_release_caught(copy.caught);
  return true;
}

}  // namespace

int32 host_touch_send(int32 phase, const HOST_TOUCH_POINT *points, int32 count) {
  if (points == nullptr || count <= 0 || phase < HOST_TOUCH_BEGAN || phase > HOST_TOUCH_CANCELLED) {
    return INVALID_ARGUMENT;
  }
  // Only began adds touches; the other phases name fingers already counted.
  if (static_cast<size_t>(count) + (phase == HOST_TOUCH_BEGAN ? g_live.size() : 0) > HOST_TOUCH_MAX) {
    return INVALID_ARGUMENT;
  }
  // The whole batch is checked before anything changes, so a refused call leaves the touches as
  // they were.
  for (int32 i = 0; i < count; ++i) {
    const bool down = _find(points[i].id) >= 0;
    if ((phase == HOST_TOUCH_BEGAN) == down) return INVALID_ARGUMENT;
  }
  HOST_VIEW *root = host_view_key_window();
  const bool lone = phase == HOST_TOUCH_BEGAN && count == 1 && g_live.empty();
  for (int32 i = 0; i < count; ++i) {
    const HOST_TOUCH_POINT &p = points[i];
    if (phase == HOST_TOUCH_BEGAN) {
      LiveTouch l;
      l.x0 = p.x;
      l.y0 = p.y;
      // Bound to no view, so a view lying under the status bar is not touched.
      if (lone && !host_status_bar_hidden() && p.y < static_cast<float>(HOST_STATUS_BAR_PT)) {
        l.status_bar = true;
        l.touch = HOST_TOUCH{p.id, nullptr, p.x, p.y, phase, 1};
        g_live.push_back(l);
        continue;
      }
      HOST_VIEW *view = host_touch_hit_test(root, p.x, p.y);
      // Kept for the touch's whole life, even if the view leaves the tree; _forget releases it.
      if (view != nullptr) host_view_retain(view);
      l.touch = HOST_TOUCH{p.id, view, p.x, p.y, phase, _tap_count_at(p.x, p.y)};
      g_live.push_back(l);
      // Bound through the stored entry, after the push, because the timer's handle must land in
      // g_live and not in the local copy.
      if (lone) _bind_scrollers(g_live.back());
    } else {
      HOST_TOUCH &t = g_live[static_cast<size_t>(_find(p.id))].touch;
      t.x = p.x;
      t.y = p.y;
      t.phase = phase;
    }
  }
  // A lone finger lifting near where it came down is a tap for the recognisers first; one that
  // cancels turns the view's end into a cancel.
  if (phase == HOST_TOUCH_ENDED && count == 1 && g_live.size() == 1) {
    const LiveTouch &l = g_live.front();
    const float dx = l.touch.x - l.x0, dy = l.touch.y - l.y0;
    const float d = static_cast<float>(HOST_PAN_DISTANCE_PT);
    // Strictly less than the distance that starts a pan, so exactly 10 points is no tap. The
    // recogniser is asked last, as its actions may run.
    if (!l.status_bar && l.pan == nullptr && l.touch.view != nullptr && dx * dx + dy * dy < d * d &&
        host_gesture_tap_recognised(l.touch.view)) {
      phase = HOST_TOUCH_CANCELLED;
      for (LiveTouch &t : g_live) t.touch.phase = phase;
    }
    if (_find(points[0].id) < 0) return SUCCESS;  // an action reset the touches
  }
  // One delivery per bound view, with the event's touches and those of the view changing now;
  // touches that scroll views manage go their own way.
  std::vector<HOST_TOUCH> all;
  // Taken after the positions and phases are updated, and in g_live's order, so an index from
  // _find fits both.
  for (const LiveTouch &l : g_live) all.push_back(l.touch);
  std::vector<HOST_VIEW *> delivered;
  std::vector<int32> plain;
  for (int32 i = 0; i < count; ++i) {
    const int32 at = _find(points[i].id);
    if (phase == HOST_TOUCH_BEGAN ? (g_live[static_cast<size_t>(at)].held ||
                                     g_live[static_cast<size_t>(at)].caught != nullptr ||
                                     g_live[static_cast<size_t>(at)].status_bar)
                                  : _managed(at, phase)) {
      continue;
    }
    plain.push_back(points[i].id);
  }
  for (int32 id : plain) {
    if (_find(id) < 0) continue;
    HOST_VIEW *view = all[static_cast<size_t>(_find(id))].view;
    // Two fingers on one view make one call with two changed touches; on two views, two calls with
    // one each. A touch that hit nothing is tracked but not delivered.
    if (view == nullptr || std::find(delivered.begin(), delivered.end(), view) != delivered.end()) continue;
    delivered.push_back(view);
    std::vector<HOST_TOUCH> changed;
    for (int32 j : plain) {
      if (_find(j) < 0) continue;
      const HOST_TOUCH &t = all[static_cast<size_t>(_find(j))];
      if (t.view == view) changed.push_back(t);
    }
    const HOST_TOUCH_EVENT event{all.data(), static_cast<int32>(all.size()), changed.data(),
                                 static_cast<int32>(changed.size())};
    host_view_send_touches(view, phase, &event);
  }
  if (phase == HOST_TOUCH_ENDED || phase == HOST_TOUCH_CANCELLED) {
    for (int32 i = 0; i < count; ++i) {
      const int32 at = _find(points[i].id);
      if (at < 0) continue;  // reset by a callback
      LiveTouch l = g_live[static_cast<size_t>(at)];
      g_live.erase(g_live.begin() + at);
      // A cancelled touch, including one a recogniser claimed, leaves the tap memory alone; a
      // drag's end does update it.
      if (phase == HOST_TOUCH_ENDED && !l.status_bar) {
        g_have_last = true;
        g_last_end_ms = _now();
        g_last_x = l.touch.x;
        g_last_y = l.touch.y;
        g_last_count = l.touch.tap_count;
      }
      _forget(l);
    }
  }
  return SUCCESS;
}

// Views are not told: no cancelled phase is sent.
void host_touch_reset(void) {
  for (LiveTouch &l : g_live) _forget(l);
  g_live.clear();
  g_have_last = false;
  g_last_count = 0;
}

// A negative value brings back the default; zero is kept and demands an exact match.
void host_touch_set_tap_rules(int32 interval_ms, int32 distance_pt) {
  g_interval_ms = interval_ms >= 0 ? interval_ms : HOST_TAP_INTERVAL_MS;
  g_distance_pt = distance_pt >= 0 ? distance_pt : HOST_TAP_DISTANCE_PT;
}

// Uses id 1, as the drivers below do, so it is refused while that touch is down.
int32 host_touch_tap(float x, float y) {
  const HOST_TOUCH_POINT p{1, x, y, 0};
  const int32 r = host_touch_send(HOST_TOUCH_BEGAN, &p, 1);
  if (r != SUCCESS) return r;
  return host_touch_send(HOST_TOUCH_ENDED, &p, 1);
}

int32 host_touch_double_tap(float x, float y) {
  const int32 r = host_touch_tap(x, y);
  return r != SUCCESS ? r : host_touch_tap(x, y);
}

int32 host_touch_drag(const HOST_TOUCH_POINT *path, int32 count) {
  if (path == nullptr || count < 2) return INVALID_ARGUMENT;
  HOST_TOUCH_POINT p{1, path[0].x, path[0].y, 0};
  int32 r = host_touch_send(HOST_TOUCH_BEGAN, &p, 1);
  for (int32 i = 1; r == SUCCESS && i < count; ++i) {
    // Only the differences count: times 0 and 200 advance 200 ms, past the 150 ms hold. Equal or
    // falling times do not wait.
    if (path[i].ms > path[i - 1].ms) host_advance(path[i].ms - path[i - 1].ms);
    p.x = path[i].x;
    p.y = path[i].y;
    // A path of two points sends no moved phase, so it cannot start a pan; that takes a point in
    // between.
    r = host_touch_send(i + 1 < count ? HOST_TOUCH_MOVED : HOST_TOUCH_ENDED, &p, 1);
  }
  return r;
}

// Both fingers begin in one batch, so neither is a lone touch and no scroll view holds or pans
// them.
int32 host_touch_two_finger_swipe(float x0, float y0, float x1, float y1) {
  HOST_TOUCH_POINT p[2] = {{1, x0, y0, 0}, {2, x0, y0 + 10, 0}};
  int32 r = host_touch_send(HOST_TOUCH_BEGAN, p, 2);
  if (r != SUCCESS) return r;
  p[0] = {1, x1, y1, 0};
  p[1] = {2, x1, y1 + 10, 0};
  r = host_touch_send(HOST_TOUCH_MOVED, p, 2);
  return r != SUCCESS ? r : host_touch_send(HOST_TOUCH_ENDED, p, 2);
}

int32 host_touch_cancel(float x, float y) {
  const HOST_TOUCH_POINT p{1, x, y, 0};
  const int32 r = host_touch_send(HOST_TOUCH_BEGAN, &p, 1);
  return r != SUCCESS ? r : host_touch_send(HOST_TOUCH_CANCELLED, &p, 1);
}
