/*
 * Turns raw touch points into touch events for the views under them. host_touch_send is the one
 * entry: a beginning touch is hit tested in the key window and bound to the view found, and its
 * later phases go to that view wherever the finger moves. Live touches sit in g_live from their
 * beginning until they end, are cancelled or are reset, and the g_last values remember the latest
 * ended touch for counting taps. The gesture helpers at the end only build sequences of sends, so
 * they follow the same path.
 */
#include "host/ui/host_touch.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/ui/host_scroll_view.h"
#include "platform/sd_errcode.h"
#include "platform/loop/sd_time.h"

namespace {

// One finger that is down. A non-null view in it holds a retain, taken when the touch began and
// given back when it leaves g_live.
struct LiveTouch {
  HOST_TOUCH touch;
};

std::vector<LiveTouch> g_live;
int32 g_interval_ms = HOST_TAP_INTERVAL_MS;
int32 g_distance_pt = HOST_TAP_DISTANCE_PT;
// Guards the g_last values below, which mean nothing until a touch has ended.
bool g_have_last = false;
uint32 g_last_end_ms = 0;
float g_last_x = 0, g_last_y = 0;
int32 g_last_count = 0;

// Takes a point in the view's own coordinates, so only the frame's size matters. Right and bottom
// edges are outside: in a view 100 wide, x = 99.5 hits and x = 100 misses.
bool _contains(const HOST_VIEW *v, float x, float y) {
  HOST_RECTF f{};
  host_view_frame_f(v, &f);
  return x >= 0 && y >= 0 && x < f.width && y < f.height;
}

// Finds the deepest view at a point given in view's own coordinates. A view that is hidden, nearly
// transparent or closed to interaction takes its whole subtree out of the search.
HOST_VIEW *_hit(HOST_VIEW *view, float x, float y) {
  if (host_view_is_hidden(view) || !host_view_user_interaction(view) || host_view_alpha(view) <= 0.01f) return nullptr;
  // Tested before the subviews, so a child's part outside its parent's bounds cannot be hit.
  if (!_contains(view, x, y)) return nullptr;
  float sx = 0, sy = 0;
  host_scroll_view_content_offset(view, &sx, &sy);
  // Runs from the last subview to the first, so of two overlapping siblings the later one wins.
  for (int32 i = host_view_subview_count(view) - 1; i >= 0; --i) {
    HOST_VIEW *c = host_view_subview_at(view, i);
    HOST_RECTF f{};
    host_view_frame_f(c, &f);
    // Adds the scroll offset and takes off the child's origin. With an offset of 100 and a child
    // at y = 120, a point at y = 30 becomes 30 + 100 - 120 = 10 inside the child.
    HOST_VIEW *hit = _hit(c, x + sx - f.x, y + sy - f.y);
    if (hit != nullptr) return hit;
  }
  return view;
}

// Gives the index in g_live, or -1. An index holds only until the next erase, so callers look it
// up afresh.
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

// Gives the tap count for a touch beginning now at this point: one more than the last ended touch
// if it is near enough in both time and place, else 1.
int32 _tap_count_at(float x, float y) {
  if (!g_have_last) return 1;
  // Unsigned subtraction stays right when the clock wraps: an end at 0xFFFFFFF0 and a start at
  // 0x10 give a gap of 32 ms.
  const uint32 gap = _now() - g_last_end_ms;
  const float dx = x - g_last_x, dy = y - g_last_y;
  const float d = static_cast<float>(g_distance_pt);
  // Squared distances spare the root. With a limit of 10 points, dx = 6 and dy = 8 give 36 + 64 =
  // 100, which still counts.
  if (gap <= static_cast<uint32>(g_interval_ms) && dx * dx + dy * dy <= d * d) return g_last_count + 1;
  return 1;
}

}  // namespace

// Touches are stored in root coordinates; taking off the view's origin in the root makes them
// local to any view, not just the one they are bound to.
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

int32 host_touch_send(int32 phase, const HOST_TOUCH_POINT *points, int32 count) {
  if (points == nullptr || count <= 0 || phase < HOST_TOUCH_BEGAN || phase > HOST_TOUCH_CANCELLED) {
    return INVALID_ARGUMENT;
  }
  // New touches are added to those already down; for other phases the count alone is checked,
  // since those touches are in g_live already.
  if (static_cast<size_t>(count) + (phase == HOST_TOUCH_BEGAN ? g_live.size() : 0) > HOST_TOUCH_MAX) {
    return INVALID_ARGUMENT;
  }
  // A beginning id must not be down yet, and an id of any other phase must be. All points are
  // checked before any state changes, so a refused call leaves g_live as it was.
  for (int32 i = 0; i < count; ++i) {
    const bool down = _find(points[i].id) >= 0;
    if ((phase == HOST_TOUCH_BEGAN) == down) return INVALID_ARGUMENT;
  }
  HOST_VIEW *root = host_view_key_window();
  for (int32 i = 0; i < count; ++i) {
    const HOST_TOUCH_POINT &p = points[i];
    if (phase == HOST_TOUCH_BEGAN) {
      HOST_VIEW *view = host_touch_hit_test(root, p.x, p.y);
      // Keeps the view for the life of the touch; the matching release is at the end of the touch
      // or in host_touch_reset.
      if (view != nullptr) host_view_retain(view);
      // A touch that hits nothing is kept with a null view: its id stays valid for later phases,
      // but it is delivered to no one.
      g_live.push_back({HOST_TOUCH{p.id, view, p.x, p.y, phase, _tap_count_at(p.x, p.y)}});
    } else {
      HOST_TOUCH &t = g_live[static_cast<size_t>(_find(p.id))].touch;
      t.x = p.x;
      t.y = p.y;
      t.phase = phase;
    }
  }
  // One delivery per bound view, with the event's touches and those of the view changing now.
  std::vector<HOST_TOUCH> all;
  // A copy, so the event's arrays stay in place while the views handle it. Touches not in this
  // call are included with their last position and phase.
  for (const LiveTouch &l : g_live) all.push_back(l.touch);
  std::vector<HOST_VIEW *> delivered;
  for (int32 i = 0; i < count; ++i) {
    HOST_VIEW *view = all[static_cast<size_t>(_find(points[i].id))].view;
    // Two fingers on one view give one event with both in changed; the second finger finds the
    // view already in delivered.
    if (view == nullptr || std::find(delivered.begin(), delivered.end(), view) != delivered.end()) continue;
    delivered.push_back(view);
    std::vector<HOST_TOUCH> changed;
    for (int32 j = 0; j < count; ++j) {
      const HOST_TOUCH &t = all[static_cast<size_t>(_find(points[j].id))];
      if (t.view == view) changed.push_back(t);
    }
    const HOST_TOUCH_EVENT event{all.data(), static_cast<int32>(all.size()), changed.data(),
                                 static_cast<int32>(changed.size())};
    host_view_send_touches(view, phase, &event);
  }
  // Runs after delivery, so the events of the ending phase still list the touches that end.
  if (phase == HOST_TOUCH_ENDED || phase == HOST_TOUCH_CANCELLED) {
    for (int32 i = 0; i < count; ++i) {
      const int32 at = _find(points[i].id);
      // Copied because the erase below shifts the later entries, while the position, count and
      // view are still needed.
      const HOST_TOUCH t = g_live[static_cast<size_t>(at)].touch;
      g_live.erase(g_live.begin() + at);
      // A cancelled touch leaves the last tap as it was, so it neither counts as a tap nor breaks
      // a series.
      if (phase == HOST_TOUCH_ENDED) {
        g_have_last = true;
        g_last_end_ms = _now();
        g_last_x = t.x;
        g_last_y = t.y;
        g_last_count = t.tap_count;
      }
      if (t.view != nullptr) host_view_release(t.view);
    }
  }
  return SUCCESS;
}

// Drops the live touches without telling their views: no cancelled phase is sent. The tap history
// goes too, so the next touch counts as 1.
void host_touch_reset(void) {
  for (LiveTouch &l : g_live) {
    if (l.touch.view != nullptr) host_view_release(l.touch.view);
  }
  g_live.clear();
  g_have_last = false;
  g_last_count = 0;
}

// A negative value brings back that rule's default. 0 is kept as a real limit: the same
// millisecond or the very same point.
void host_touch_set_tap_rules(int32 interval_ms, int32 distance_pt) {
  g_interval_ms = interval_ms >= 0 ? interval_ms : HOST_TAP_INTERVAL_MS;
  g_distance_pt = distance_pt >= 0 ? distance_pt : HOST_TAP_DISTANCE_PT;
}

int32 host_touch_tap(float x, float y) {
  const HOST_TOUCH_POINT p{1, x, y};
  const int32 r = host_touch_send(HOST_TOUCH_BEGAN, &p, 1);
  if (r != SUCCESS) return r;
  return host_touch_send(HOST_TOUCH_ENDED, &p, 1);
}

// The second tap is at the same point, so it counts on from the first if it begins within the
// interval.
int32 host_touch_double_tap(float x, float y) {
  const int32 r = host_touch_tap(x, y);
  return r != SUCCESS ? r : host_touch_tap(x, y);
}

// Three points give began, moved and ended; two give began and ended with no move between. The ids
// in path are ignored and the finger is 1.
int32 host_touch_drag(const HOST_TOUCH_POINT *path, int32 count) {
  if (path == nullptr || count < 2) return INVALID_ARGUMENT;
  HOST_TOUCH_POINT p{1, path[0].x, path[0].y};
  int32 r = host_touch_send(HOST_TOUCH_BEGAN, &p, 1);
  for (int32 i = 1; r == SUCCESS && i < count; ++i) {
    p.x = path[i].x;
    p.y = path[i].y;
    r = host_touch_send(i + 1 < count ? HOST_TOUCH_MOVED : HOST_TOUCH_ENDED, &p, 1);
  }
  return r;
}

// The second finger keeps 10 points below the first; both travel in the same sends, so a view
// holding both gets them in one event.
int32 host_touch_two_finger_swipe(float x0, float y0, float x1, float y1) {
  HOST_TOUCH_POINT p[2] = {{1, x0, y0}, {2, x0, y0 + 10}};
  int32 r = host_touch_send(HOST_TOUCH_BEGAN, p, 2);
  if (r != SUCCESS) return r;
  p[0] = {1, x1, y1};
  p[1] = {2, x1, y1 + 10};
  r = host_touch_send(HOST_TOUCH_MOVED, p, 2);
  return r != SUCCESS ? r : host_touch_send(HOST_TOUCH_ENDED, p, 2);
}

int32 host_touch_cancel(float x, float y) {
  const HOST_TOUCH_POINT p{1, x, y};
  const int32 r = host_touch_send(HOST_TOUCH_BEGAN, &p, 1);
  return r != SUCCESS ? r : host_touch_send(HOST_TOUCH_CANCELLED, &p, 1);
}
