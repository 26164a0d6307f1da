// Page transitions and view moves: immediate when headless, run on the clock seam when animated,
// and ending in the same final state either way.
#include "host/ui/window/host_transition.h"

#include <algorithm>
#include <vector>

#include "platform/sd_errcode.h"
#include "platform/loop/sd_time.h"

namespace {

// Runs fades, redraws, frame moves and caller-driven progress on one list, g_running. Each start
// call retains its view and goes through _begin, which queues the entry when animation is on and
// otherwise finishes it on the spot. The owner of the clock calls host_transition_step repeatedly
// to advance the list. Every road out, by time, cancel or switching animation off, passes through
// _finish, which sets the final state and releases the view.
struct Transition {
  HOST_VIEW *view;
  int32 mode;
  uint32 start_ms;
  int32 duration_ms;
  BOOL fade_out;
  float start_alpha;
  bool move;
  HOST_RECTF from;
  HOST_RECTF to;
  HOST_TRANSITION_DONE done;
  void *user;
  HOST_TRANSITION_PROGRESS progress;
};

std::vector<Transition> g_running;
BOOL g_animated = FALSE;

uint32 _now() {
  uint32 ms = 0;
  sd_time_ms(&ms);
  return ms;
}

// Each entry comes here once, after leaving the list. The release is last so the view outlives its
// callbacks.
void _finish(const Transition &t) {
  if (t.progress != nullptr) {
    t.progress(t.view, 1.0f, t.user);
  } else if (t.move) {
    host_view_set_frame_f(t.view, &t.to);
    // The exact end frame is set first, so the callback sees the view in place.
    if (t.done != nullptr) t.done(t.view, t.user);
  } else if (t.fade_out) {
    host_view_set_alpha(t.view, 0.0f);
  } else {
    host_view_set_needs_display(t.view, nullptr);
  }
  host_view_release(t.view);
}

float _between(float a, float b, float k) { return a + (b - a) * k; }

// Starts and stops gently: 0.25 gives 0.0625 * 2.5 = 0.156, while 0, 0.5 and 1 stay as they are.
float _eased(float k) { return k * k * (3.0f - 2.0f * k); }  // in and out

void _place(const Transition &t, float k) {
  const float e = _eased(k);
  const HOST_RECTF f{_between(t.from.x, t.to.x, e), _between(t.from.y, t.to.y, e), _between(t.from.width, t.to.width, e),
                     _between(t.from.height, t.to.height, e)};
  host_view_set_frame_f(t.view, &f);
}

void _begin(const Transition &t) {
  // Without animation the callbacks run before the start call returns, so callers must have their
  // state ready beforehand.
  if (!g_animated) {
    _finish(t);
    return;
  }
  g_running.push_back(t);
}

}  // namespace

int32 host_transition_set_animated(BOOL animated) {
  g_animated = animated ? TRUE : FALSE;
  if (g_animated) return SUCCESS;
  // Nothing steps them any more: those under way end in their final state.
  while (!g_running.empty()) {
    // The list is taken away first, because a callback may start or cancel transitions.
    std::vector<Transition> done = std::move(g_running);
    g_running.clear();
    for (const Transition &t : done) _finish(t);
  }
  return SUCCESS;
}

BOOL host_transition_animated(void) { return g_animated; }

int32 host_transition_start(HOST_VIEW *view, int32 mode, int32 duration_ms, BOOL fade_out) {
  // A positive duration also keeps the division in host_transition_step sound.
  if (view == nullptr || duration_ms <= 0) return INVALID_ARGUMENT;
  host_view_retain(view);
  _begin(Transition{view, mode, _now(), duration_ms, fade_out ? TRUE : FALSE, host_view_alpha(view), false, {}, {},
                    nullptr, nullptr, nullptr});
  return SUCCESS;
}

int32 host_transition_move(HOST_VIEW *view, const HOST_RECTF *to, int32 duration_ms, HOST_TRANSITION_DONE done,
                           void *user) {
  if (view == nullptr || to == nullptr || duration_ms <= 0) return INVALID_ARGUMENT;
  host_view_retain(view);
  HOST_RECTF from{};
  host_view_frame_f(view, &from);
  // The target is copied, so the caller's rectangle need not outlive the call.
  _begin(Transition{view, 0, _now(), duration_ms, FALSE, host_view_alpha(view), true, from, *to, done, user, nullptr});
  return SUCCESS;
}

int32 host_transition_run(HOST_VIEW *view, int32 duration_ms, HOST_TRANSITION_PROGRESS progress, void *user) {
  if (view == nullptr || progress == nullptr || duration_ms <= 0) return INVALID_ARGUMENT;
  host_view_retain(view);
  _begin(Transition{view, 0, _now(), duration_ms, FALSE, host_view_alpha(view), false, {}, {}, nullptr, user, progress});
  return SUCCESS;
}

// Jumps to the end rather than freezing midway: a move lands on its target and its callback runs.
int32 host_transition_cancel(HOST_VIEW *view) {
  if (view == nullptr) return INVALID_ARGUMENT;
  std::vector<Transition> done;
  std::erase_if(g_running, [&](const Transition &t) {
    if (t.view != view) return false;
    done.push_back(t);
    return true;
  });
  // Finished only after the erase is over, as callbacks may change the list.
  for (const Transition &t : done) _finish(t);
  return SUCCESS;
}

int32 host_transition_step(void) {
  const uint32 now = _now();
  std::vector<Transition> done;
  for (auto it = g_running.begin(); it != g_running.end();) {
    // Unsigned, so it survives the clock's wrap: from 4294967290 to 100 is 106 ms.
    const uint32 elapsed = now - it->start_ms;
    if (elapsed >= static_cast<uint32>(it->duration_ms)) {
      done.push_back(*it);
      it = g_running.erase(it);
      continue;
    }
    const float k = static_cast<float>(elapsed) / static_cast<float>(it->duration_ms);
    // Called while the list is being walked, so it must not add or remove transitions.
    if (it->progress != nullptr) it->progress(it->view, _eased(k), it->user);
    else if (it->move) _place(*it, k);
    else if (it->fade_out) host_view_set_alpha(it->view, it->start_alpha * (1.0f - k));
    else host_view_set_needs_display(it->view, nullptr);
    ++it;
  }
  for (const Transition &t : done) _finish(t);
  // Counts what is still running, including anything the callbacks just started.
  return static_cast<int32>(g_running.size());
}

int32 host_transition_count(void) { return static_cast<int32>(g_running.size()); }
