// Scroll views keep their state in the view record; the compositor and the hit test read the
// offset of every view, which stays 0 for plain views.
#include "host/ui/views/host_scroll_view.h"

#include <cmath>
#include <deque>

#include "host/core/host_loop.h"
#include "host/ui/views/host_view_internal.h"
#include "platform/loop/sd_time.h"
#include "platform/sd_errcode.h"

// Drives scroll views through three kinds of motion: a drag that follows the finger, a
// deceleration after release, and a timed animation to an offset. A pan runs begin, move, end; the
// end may start a deceleration, whose ticks, like those of an animation, come from one timer per
// view. Every change of offset goes through _move_to, which tells the delegate. A delegate may set
// another offset or destroy the view inside its call, so code that carries on after a call first
// checks its result, then the state and the generation count. The motion record is made on first
// need and lives until host_scroll_view_free.
struct HostScrollMotion {
  HOST_SCROLL_DELEGATE delegate{};
  void *user = nullptr;
  int32 state = HOST_SCROLL_IDLE;
  uint32 gen = 0;  // counts offsets set from code, so a caller sees one made inside its call
  HOST_TIMER *timer = nullptr;
  uint32 last_ms = 0;
  // Set when a finger stops a deceleration without an end call. It marks did_end_decelerating as
  // still owed; release_caught pays it, and a new drag drops it.
  bool caught = false;
  // Drag: the offset follows the finger from the anchor, past an edge at half rate.
  bool can_h = false, can_v = false;
  // ref is the finger at the anchor and raw the offset there with the edge halving undone. With
  // ref_y 200 and raw_y 0, a finger at 260 gives raw -60, shown as -30 when bouncing.
  float ref_x = 0, ref_y = 0, raw_x = 0, raw_y = 0, finger_x = 0, finger_y = 0;
  struct Sample {
    uint32 ms;
    float x, y;
  };
  // Oldest first; pan_move adds at the back and trims the front.
  std::deque<Sample> samples;
  // Deceleration, points per ms.
  float vx = 0, vy = 0;
  // Animation.
  float from_x = 0, from_y = 0, to_x = 0, to_y = 0;
  uint32 start_ms = 0;
  // Picks the closing call of an animation: did_scroll_to_top or did_end_scrolling_animation.
  bool to_top = false;
};

namespace {

constexpr double kTickSeconds = 1.0 / 60.0;
constexpr uint32 kAnimationMs = 300;
constexpr uint32 kVelocityWindowMs = 100;
// Applied once per ms. A fling of 1 point per ms falls to the rest speed after about 2300 ms, some
// 494 points further on.
constexpr float kDecayPerMs = 0.998f;
constexpr float kMinFling = 0.05f;    // points per ms at release that start a deceleration
constexpr float kRestSpeed = 0.01f;   // points per ms below which a deceleration rests
constexpr float kSpring = 0.02f;      // per ms: the critically damped pull back to an edge
constexpr uint32 kMaxStepMs = 1000;   // a stalled loop catches up at most this much

bool _scroll(const HOST_VIEW *view) { return view != nullptr && view->scroll; }

uint32 _now() {
  uint32 ms = 0;
  sd_time_ms(&ms);
  return ms;
}

// Does not check that the view scrolls; callers do that first.
HostScrollMotion *_motion(HOST_VIEW *view) {
  if (view->motion == nullptr) view->motion = new HostScrollMotion();
  return view->motion;
}

// Largest resting offset. Content 1200 high in a frame of 480 gives 720; content smaller than the
// frame gives 0, not a negative edge.
float _max_x(const HOST_VIEW *v) { return std::fmax(0.0f, v->content_width - v->frame.width); }
float _max_y(const HOST_VIEW *v) { return std::fmax(0.0f, v->content_height - v->frame.height); }

// Calls one delegate slot with the view held; false when the view went in the call.
template <typename F>
bool _notify(HOST_VIEW *v, F call) {
  HostScrollMotion *m = v->motion;
  // Without a motion record there is nobody to tell, and the answer is just whether the view still
  // lives.
  if (m == nullptr || v->destroyed) return !v->destroyed;
  host_view_retain(v);
  call(m->delegate, m->user);
  // Read before the release, which may drop the last hold on the view.
  const bool alive = !v->destroyed;
  host_view_release(v);
  return alive;
}

void _stop_timer(HOST_VIEW *v) {
  HostScrollMotion *m = v->motion;
  if (m == nullptr || m->timer == nullptr) return;
  host_timer_invalidate(m->timer);
  // Cleared so that _start_timer makes a new timer next time.
  m->timer = nullptr;
}

void _tick(HOST_TIMER *, void *target, void *);

void _start_timer(HOST_VIEW *v) {
  HostScrollMotion *m = _motion(v);
  // Set even when the timer already runs, so the first step of a new motion does not count time
  // from before it began.
  m->last_ms = _now();
  if (m->timer == nullptr) host_timer_create(kTickSeconds, v, _tick, nullptr, &m->timer);
}

// Stops any motion silently. A caller that owes the delegate an end call makes it afterwards, when
// the state already reads idle.
void _halt(HOST_VIEW *v) {
  if (v->motion == nullptr) return;
  if (v->motion->state != HOST_SCROLL_IDLE) host_view_changed();  // the indicator goes
  v->motion->state = HOST_SCROLL_IDLE;
  _stop_timer(v);
}

// Moves the offset and tells the delegate; false when the view went in the call.
bool _move_to(HOST_VIEW *v, float x, float y) {
  // An offset that does not change causes no redraw and no did_scroll, and counts as success.
  if (x == v->offset_x && y == v->offset_y) return true;
  // Both coordinates are stored before the call, so the delegate reads the new offset from the
  // view.
  v->offset_x = x;
  v->offset_y = y;
  host_view_changed();
  return _notify(v, [v](const HOST_SCROLL_DELEGATE &d, void *u) {
    if (d.did_scroll != nullptr) d.did_scroll(v, u);
  });
}

// The offset shown for a finger position along one axis: past an edge half the finger's travel
// with bounce, a stop without.
float _rubber(float raw, float max, bool bounce) {
  if (raw < 0) return bounce ? raw / 2 : 0;
  // With max 720, a raw 800 shows as 760 with bounce and as 720 without.
  if (raw > max) return bounce ? max + (raw - max) / 2 : max;
  return raw;
}

// Inverse of _rubber, so a drag that begins past an edge does not jump: shown -30 becomes raw -60,
// which shows as -30 again. Without bounce the offset is kept as it is, and the next move clamps
// it.
float _unrubber(float shown, float max, bool bounce) {
  if (!bounce) return shown;
  if (shown < 0) return shown * 2;
  if (shown > max) return max + (shown - max) * 2;
  return shown;
}

// One ms of free motion along an axis: decay inside the edges, a critically damped spring back
// outside them. Answers true while the axis still moves.
bool _step(float &p, float &v, float max, bool bounce) {
  const bool outside = p < 0 || p > max;
  // An offset set from code can lie outside even without bounce; it snaps to the edge in one step.
  if (outside && !bounce) {
    p = p < 0 ? 0 : max;
    v = 0;
    return false;
  }
  if (outside) {
    const float edge = p < 0 ? 0 : max;
    // From rest at p -30 the pull is 0.0004 * 30 = 0.012, so the first step ends at -29.988. The
    // damping term of twice kSpring lets the content settle without swinging around the edge.
    const float a = -kSpring * kSpring * (p - edge) - 2 * kSpring * v;
    v += a;
    p += v;
    // Both tests are needed: content near the edge may still be fast, and content far outside
    // starts its way back at speed 0.
    if (std::fabs(p - edge) < 0.5f && std::fabs(v) < kRestSpeed) {
      p = edge;
      v = 0;
      return false;
    }
    return true;
  }
  v *= kDecayPerMs;
  p += v;
  // With bounce the step may cross the edge and the spring takes over in the next one. Without it
  // the speed drops to 0 here, so the test below ends the motion.
  if (!bounce && (p < 0 || p > max)) {
    p = p < 0 ? 0 : max;
    v = 0;
  }
  if (std::fabs(v) < kRestSpeed && p >= 0 && p <= max) {
    v = 0;
    return false;
  }
  return true;
}

void _end_animation(HOST_VIEW *v) {
  HostScrollMotion *m = v->motion;
  // Copied, since the delegate may start another animation inside the call and change the field.
  const bool to_top = m->to_top;
  _halt(v);
  _notify(v, [v, to_top](const HOST_SCROLL_DELEGATE &d, void *u) {
    if (to_top && d.did_scroll_to_top != nullptr) d.did_scroll_to_top(v, u);
    if (!to_top && d.did_end_scrolling_animation != nullptr) d.did_end_scrolling_animation(v, u);
  });
}

void _tick(HOST_TIMER *, void *target, void *) {
  HOST_VIEW *v = static_cast<HOST_VIEW *>(target);
  HostScrollMotion *m = v->motion;
  if (m == nullptr || v->destroyed) return;
  const uint32 now = _now();
  // The unsigned difference stays right when the clock wraps. At 60 Hz dt is about 16 or 17, and
  // the cap bounds the loop below to 1000 steps.
  const uint32 dt = std::min(now - m->last_ms, kMaxStepMs);
  m->last_ms = now;
  const uint32 gen = m->gen;
  if (m->state == HOST_SCROLL_DECELERATING) {
    float x = v->offset_x, y = v->offset_y;
    bool moving_x = m->can_h && m->vx != 0, moving_y = m->can_v && m->vy != 0;
    // An axis past an edge moves even at speed 0; otherwise a slow release at -30 would stay
    // there.
    moving_x = moving_x || (m->can_h && (x < 0 || x > _max_x(v)));
    moving_y = moving_y || (m->can_v && (y < 0 || y > _max_y(v)));
    // Stepping by whole ms makes the path depend on the time passed rather than on the spacing of
    // ticks. Each axis comes to rest on its own.
    for (uint32 i = 0; i < dt && (moving_x || moving_y); ++i) {
      if (moving_x) moving_x = _step(x, m->vx, _max_x(v), v->bounces);
      if (moving_y) moving_y = _step(y, m->vy, _max_y(v), v->bounces || v->always_bounce_vertical);
    }
    // The result of _move_to is tested first, because m may be gone once the view is. A changed
    // generation means that the delegate set an offset, which must not be overwritten.
    if (!_move_to(v, x, y) || m->gen != gen || m->state != HOST_SCROLL_DECELERATING) return;
    if (!moving_x && !moving_y) {
      // Halted before the end call, so that a motion the delegate starts there is not stopped
      // again.
      _halt(v);
      _notify(v, [v](const HOST_SCROLL_DELEGATE &d, void *u) {
        if (d.did_end_decelerating != nullptr) d.did_end_decelerating(v, u);
      });
    }
    return;
  }
  if (m->state == HOST_SCROLL_ANIMATING) {
    // Progress is taken from the start time and not summed per tick, so late ticks do not stretch
    // the animation.
    const uint32 spent = now - m->start_ms;
    const float t = spent >= kAnimationMs ? 1.0f : float(spent) / float(kAnimationMs);
    // Halfway, at 150 ms, t is 0.5 and e is 0.75: a move from 0 to 400 shows 300.
    const float e = 1 - (1 - t) * (1 - t);  // ease-out
    // The last tick takes the target itself, free of rounding.
    const float x = t >= 1 ? m->to_x : m->from_x + (m->to_x - m->from_x) * e;
    const float y = t >= 1 ? m->to_y : m->from_y + (m->to_y - m->from_y) * e;
    if (!_move_to(v, x, y) || m->gen != gen || m->state != HOST_SCROLL_ANIMATING) return;
    if (t >= 1) _end_animation(v);
  }
}

// Starts from the offset on show and keeps a running timer. Begun during a drag, it takes over the
// state, and later pan moves are ignored.
void _animate(HOST_VIEW *v, float x, float y, bool to_top) {
  HostScrollMotion *m = _motion(v);
  m->state = HOST_SCROLL_ANIMATING;
  m->from_x = v->offset_x;
  m->from_y = v->offset_y;
  m->to_x = x;
  m->to_y = y;
  m->to_top = to_top;
  m->start_ms = _now();
  _start_timer(v);
}

// An axis that cannot move is left out, so it is never a reason to decelerate.
bool _past_edge(const HOST_VIEW *v, const HostScrollMotion *m) {
  return (m->can_h && (v->offset_x < 0 || v->offset_x > _max_x(v))) ||
         (m->can_v && (v->offset_y < 0 || v->offset_y > _max_y(v)));
}

HOST_VIEW *_front_scroll_view(HOST_VIEW *v) {
  if (v == nullptr || v->hidden || v->alpha <= 0.01f) return nullptr;
  // Last subview first, as later ones lie in front. A nested scroll view wins over the one around
  // it, and a hidden or nearly transparent view rules out its whole subtree.
  for (auto it = v->subviews.rbegin(); it != v->subviews.rend(); ++it) {
    HOST_VIEW *found = _front_scroll_view(*it);
    if (found != nullptr) return found;
  }
  return v->scroll ? v : nullptr;
}

}  // namespace

int32 host_scroll_view_set_content_offset(HOST_VIEW *view, float x, float y) {
  return host_scroll_view_set_content_offset_animated(view, x, y, FALSE);
}

int32 host_scroll_view_set_content_offset_animated(HOST_VIEW *v, float x, float y, BOOL animated) {
  if (!_scroll(v) || v->destroyed) return INVALID_ARGUMENT;
  HostScrollMotion *m = _motion(v);
  // Counted even when the offset stays the same, so setting the current offset inside
  // did_end_dragging still cancels the deceleration.
  ++m->gen;
  const bool dragging = m->state == HOST_SCROLL_DRAGGING;
  if (animated) {
    if (x == v->offset_x && y == v->offset_y) {
      if (!dragging) _halt(v);
      return SUCCESS;
    }
    _animate(v, x, y, false);
    return SUCCESS;
  }
  // A drag outlives a plain set; other motions stop here without an end call.
  if (!dragging) _halt(v);
  if (!_move_to(v, x, y)) return SUCCESS;
  // The state is tested again because did_scroll may have started an animation.
  if (dragging && m->state == HOST_SCROLL_DRAGGING) {
    // The finger carries on from the new offset.
    m->ref_x = m->finger_x;
    m->ref_y = m->finger_y;
    // With the finger at 260 and an offset set to 100, the anchor becomes 260 and 100; a finger at
    // 250 then shows 110.
    m->raw_x = _unrubber(v->offset_x, _max_x(v), v->bounces);
    m->raw_y = _unrubber(v->offset_y, _max_y(v), v->bounces || v->always_bounce_vertical);
  }
  return SUCCESS;
}

int32 host_scroll_view_set_delegate(HOST_VIEW *view, const HOST_SCROLL_DELEGATE *delegate, void *user) {
  if (!_scroll(view)) return INVALID_ARGUMENT;
  HostScrollMotion *m = _motion(view);
  // The slots are copied, so the caller's struct may be a local. The user pointer is kept as it is
  // and must stay valid until the delegate is replaced or cleared.
  m->delegate = delegate != nullptr ? *delegate : HOST_SCROLL_DELEGATE{};
  m->user = delegate != nullptr ? user : nullptr;
  return SUCCESS;
}

int32 host_scroll_view_state(const HOST_VIEW *view) {
  return _scroll(view) && view->motion != nullptr ? view->motion->state : HOST_SCROLL_IDLE;
}

BOOL host_scroll_view_can_move(const HOST_VIEW *v, BOOL *horizontal, BOOL *vertical) {
  // Strictly wider: content of 320 in a frame of 320 does not move.
  const bool h = _scroll(v) && v->content_width > v->frame.width;
  const bool vv = _scroll(v) && (v->content_height > v->frame.height || v->always_bounce_vertical);
  if (horizontal != nullptr) *horizontal = h ? TRUE : FALSE;
  if (vertical != nullptr) *vertical = vv ? TRUE : FALSE;
  return h || vv ? TRUE : FALSE;
}

int32 host_scroll_view_pan_begin(HOST_VIEW *v, float x, float y) {
  if (!_scroll(v) || v->destroyed) return INVALID_ARGUMENT;
  HostScrollMotion *m = _motion(v);
  _halt(v);
  m->caught = false;
  BOOL h = FALSE, vv = FALSE;
  host_scroll_view_can_move(v, &h, &vv);
  // Fixed for the whole drag and the deceleration after it, even if the content size changes
  // meanwhile.
  m->can_h = h;
  m->can_v = vv;
  // Must follow _halt, which sets the state to idle.
  m->state = HOST_SCROLL_DRAGGING;
  m->ref_x = m->finger_x = x;
  m->ref_y = m->finger_y = y;
  m->raw_x = _unrubber(v->offset_x, _max_x(v), v->bounces);
  m->raw_y = _unrubber(v->offset_y, _max_y(v), v->bounces || v->always_bounce_vertical);
  m->samples.clear();
  m->samples.push_back({_now(), x, y});
  _notify(v, [v](const HOST_SCROLL_DELEGATE &d, void *u) {
    if (d.will_begin_dragging != nullptr) d.will_begin_dragging(v, u);
  });
  return SUCCESS;
}

int32 host_scroll_view_pan_move(HOST_VIEW *v, float x, float y) {
  if (!_scroll(v) || v->destroyed || v->motion == nullptr) return INVALID_ARGUMENT;
  HostScrollMotion *m = v->motion;
  if (m->state != HOST_SCROLL_DRAGGING) return SUCCESS;
  m->finger_x = x;
  m->finger_y = y;
  const uint32 now = _now();
  // The trimming below keeps at most one sample older than the window. With samples at 0, 40 and
  // 90 and now 150, the one at 0 goes and the one at 40 stays in front.
  m->samples.push_back({now, x, y});
  while (m->samples.size() > 2 && now - m->samples[1].ms > kVelocityWindowMs) m->samples.pop_front();
  // Worked out from the anchor each time, so rounding does not pile up. The content moves against
  // the finger's coordinate: a finger 60 lower takes 60 off the offset.
  const float nx = m->can_h ? _rubber(m->raw_x - (x - m->ref_x), _max_x(v), v->bounces) : v->offset_x;
  const float ny =
      m->can_v ? _rubber(m->raw_y - (y - m->ref_y), _max_y(v), v->bounces || v->always_bounce_vertical) : v->offset_y;
  _move_to(v, nx, ny);
  return SUCCESS;
}

int32 host_scroll_view_pan_end(HOST_VIEW *v, float x, float y, BOOL cancelled) {
  if (!_scroll(v) || v->destroyed || v->motion == nullptr) return INVALID_ARGUMENT;
  HostScrollMotion *m = v->motion;
  if (m->state != HOST_SCROLL_DRAGGING) {
    // Something else took over from the drag, but the delegate still hears its end, with no
    // deceleration to follow.
    _notify(v, [v](const HOST_SCROLL_DELEGATE &d, void *u) {
      if (d.did_end_dragging != nullptr) d.did_end_dragging(v, u, FALSE);
    });
    return SUCCESS;
  }
  if (x != m->finger_x || y != m->finger_y) {
    host_scroll_view_pan_move(v, x, y);
    if (v->destroyed || m->state != HOST_SCROLL_DRAGGING) return SUCCESS;
  }
  // The finger's velocity over the last 100 ms; the content moves against it.
  const uint32 now = _now();
  float vx = 0, vy = 0;
  for (const HostScrollMotion::Sample &s : m->samples) {
    // Takes the oldest sample inside the window and skips one from this very ms, which would
    // divide by 0. A finger from 300 to 240 in 60 ms gives vy 1. If it rested longer than the
    // window, nothing matches and there is no fling.
    if (now - s.ms > kVelocityWindowMs || now == s.ms) continue;
    vx = -(x - s.x) / float(now - s.ms);
    vy = -(y - s.y) / float(now - s.ms);
    break;
  }
  if (cancelled) vx = vy = 0;
  m->vx = m->can_h ? vx : 0;
  m->vy = m->can_v ? vy : 0;
  const bool moving = std::fabs(m->vx) > kMinFling || std::fabs(m->vy) > kMinFling;
  // A release without speed, or a cancelled one, still decelerates when past an edge, to spring
  // back.
  const bool decelerate = moving || _past_edge(v, m);
  if (!moving) m->vx = m->vy = 0;
  // Idle before the call, so an offset set inside it is not taken for one set during a drag.
  m->state = HOST_SCROLL_IDLE;
  const uint32 gen = m->gen;
  if (!_notify(v, [v, decelerate](const HOST_SCROLL_DELEGATE &d, void *u) {
        if (d.did_end_dragging != nullptr) d.did_end_dragging(v, u, decelerate ? TRUE : FALSE);
      })) {
    return SUCCESS;
  }
  if (m->gen != gen || !decelerate) return SUCCESS;  // an offset set there drops the deceleration
  m->state = HOST_SCROLL_DECELERATING;
  // State and timer are ready before will_begin_decelerating, so a stop made in that call holds.
  _start_timer(v);
  _notify(v, [v](const HOST_SCROLL_DELEGATE &d, void *u) {
    if (d.will_begin_decelerating != nullptr) d.will_begin_decelerating(v, u);
  });
  return SUCCESS;
}

BOOL host_scroll_view_catch(HOST_VIEW *v) {
  if (!_scroll(v) || v->motion == nullptr || v->motion->state != HOST_SCROLL_DECELERATING) return FALSE;
  _halt(v);
  v->motion->caught = true;
  return TRUE;
}

int32 host_scroll_view_release_caught(HOST_VIEW *v) {
  if (!_scroll(v) || v->destroyed || v->motion == nullptr || !v->motion->caught) return INVALID_ARGUMENT;
  // Cleared before the call, so the owed end is told once even if the delegate comes back here.
  v->motion->caught = false;
  _notify(v, [v](const HOST_SCROLL_DELEGATE &d, void *u) {
    if (d.did_end_decelerating != nullptr) d.did_end_decelerating(v, u);
  });
  return SUCCESS;
}

int32 host_scroll_view_scroll_front_to_top(HOST_VIEW *root) {
  HOST_VIEW *v = _front_scroll_view(root);
  if (v == nullptr) return INVALID_ARGUMENT;
  HostScrollMotion *m = _motion(v);
  ++m->gen;
  // Already at the top: no animation runs, but the delegate still hears did_scroll_to_top.
  if (v->offset_y == 0) {
    _halt(v);
    m->to_top = true;
    _end_animation(v);
    return SUCCESS;
  }
  _animate(v, v->offset_x, 0, true);
  return SUCCESS;
}

// Silences the view but keeps the motion record, which host_scroll_view_free deletes.
void host_scroll_view_drop(HOST_VIEW *view) {
  if (view == nullptr || view->motion == nullptr) return;
  _halt(view);
  view->motion->delegate = HOST_SCROLL_DELEGATE{};
  view->motion->user = nullptr;
}

void host_scroll_view_free(HOST_VIEW *view) {
  if (view == nullptr || view->motion == nullptr) return;
  // The timer has the view as its target, so it goes before the record that holds it.
  _stop_timer(view);
  delete view->motion;
  view->motion = nullptr;
}

int32 host_scroll_view_enable(HOST_VIEW *view) {
  if (view == nullptr) return INVALID_ARGUMENT;
  // Enabling twice keeps flags that were changed since the first time.
  if (!view->scroll) {
    view->scroll = TRUE;
    view->bounces = TRUE;
    view->indicators = TRUE;
    host_view_changed();
  }
  return SUCCESS;
}

BOOL host_view_is_scroll_view(const HOST_VIEW *view) { return _scroll(view) ? TRUE : FALSE; }

int32 host_scroll_view_set_content_size(HOST_VIEW *view, float width, float height) {
  if (!_scroll(view)) return INVALID_ARGUMENT;
  // The offset is not adjusted, even if it now lies past an edge; ticks and drags read the new
  // edges from here.
  view->content_width = width;
  view->content_height = height;
  return SUCCESS;
}

int32 host_scroll_view_content_size(const HOST_VIEW *view, float *width, float *height) {
  if (!_scroll(view) || width == nullptr || height == nullptr) return INVALID_ARGUMENT;
  *width = view->content_width;
  *height = view->content_height;
  return SUCCESS;
}


int32 host_scroll_view_content_offset(const HOST_VIEW *view, float *x, float *y) {
  if (!_scroll(view) || x == nullptr || y == nullptr) return INVALID_ARGUMENT;
  *x = view->offset_x;
  *y = view->offset_y;
  return SUCCESS;
}

int32 host_scroll_view_set_bounces(HOST_VIEW *view, BOOL on) {
  if (!_scroll(view)) return INVALID_ARGUMENT;
  view->bounces = on ? TRUE : FALSE;
  return SUCCESS;
}

int32 host_scroll_view_set_always_bounce_vertical(HOST_VIEW *view, BOOL on) {
  if (!_scroll(view)) return INVALID_ARGUMENT;
  // Also makes the vertical axis bounce when the bounces flag is off.
  view->always_bounce_vertical = on ? TRUE : FALSE;
  return SUCCESS;
}

int32 host_scroll_view_set_indicators(HOST_VIEW *view, BOOL on) {
  if (!_scroll(view)) return INVALID_ARGUMENT;
  view->indicators = on ? TRUE : FALSE;
  return SUCCESS;
}

BOOL host_scroll_view_bounces(const HOST_VIEW *view) { return _scroll(view) ? view->bounces : FALSE; }
BOOL host_scroll_view_always_bounce_vertical(const HOST_VIEW *view) {
  return _scroll(view) ? view->always_bounce_vertical : FALSE;
}
BOOL host_scroll_view_indicators(const HOST_VIEW *view) { return _scroll(view) ? view->indicators : FALSE; }
