// Tap recognisers.
#include "host/ui/window/host_gesture.h"

#include <algorithm>
#include <vector>

namespace {

// Each recogniser joins a shared list when constructed and leaves it when destroyed; a tap climbs
// from the touched view through its superviews, gathers the enabled recognisers attached there,
// then runs their actions.
std::vector<HostTapGestureRecognizer *> &_all() {
  static std::vector<HostTapGestureRecognizer *> all;
  return all;
}

bool _alive(const HostTapGestureRecognizer *r) {
  return std::find(_all().begin(), _all().end(), r) != _all().end();
}

}  // namespace

HostTapGestureRecognizer::HostTapGestureRecognizer(std::function<void(HostTapGestureRecognizer *)> action)
    : action_(std::move(action)) {
  _all().push_back(this);
}

HostTapGestureRecognizer::~HostTapGestureRecognizer() {
  _all().erase(std::remove(_all().begin(), _all().end(), this), _all().end());
}

BOOL host_gesture_tap_recognised(HOST_VIEW *touched) {
  // Gathered in full before an action runs, because an action may create or destroy recognisers
  // and so change the list being walked.
  std::vector<HostTapGestureRecognizer *> firing;
  for (HOST_VIEW *v = touched; v != nullptr; v = host_view_superview(v)) {
    for (HostTapGestureRecognizer *r : _all())
      if (r->view_ == v && r->enabled_) firing.push_back(r);
  }
  BOOL cancel = FALSE;
  for (HostTapGestureRecognizer *r : firing) {
    // An earlier action may have released this one.
    if (!_alive(r)) continue;
    if (r->cancels_) cancel = TRUE;
    if (r->action_) {
      // A copy, so the callable outlives its recogniser if the action destroys it.
      auto action = r->action_;
      action(r);
    }
  }
  return cancel;
}
