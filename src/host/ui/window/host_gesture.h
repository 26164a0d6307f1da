// The toolkit's tap recogniser: attached to a view, it sees every single-finger tap that lands in
// the view or below it and tells its action before the touched view hears the touch end. When
// it cancels touches in the view, the touched view gets a cancel instead of the end, so a tapped
// row is not selected. Main thread only.
#pragma once

#include <functional>

#include "host/ui/views/host_view.h"

class HostTapGestureRecognizer {
 public:
  explicit HostTapGestureRecognizer(std::function<void(HostTapGestureRecognizer *)> action);
  ~HostTapGestureRecognizer();
  HostTapGestureRecognizer(const HostTapGestureRecognizer &) = delete;
  HostTapGestureRecognizer &operator=(const HostTapGestureRecognizer &) = delete;

  // The view it watches (addGestureRecognizer); NULL detaches. The view is not kept alive: a
  // recogniser outliving its view must be detached first.
  void setView(HOST_VIEW *view) { view_ = view; }
  HOST_VIEW *view() const { return view_; }
  BOOL cancelsTouchesInView() const { return cancels_; }
  void setCancelsTouchesInView(BOOL on) { cancels_ = on ? TRUE : FALSE; }
  BOOL isEnabled() const { return enabled_; }
  void setEnabled(BOOL on) { enabled_ = on ? TRUE : FALSE; }

 private:
  std::function<void(HostTapGestureRecognizer *)> action_;
  HOST_VIEW *view_ = nullptr;
  BOOL cancels_ = TRUE;
  BOOL enabled_ = TRUE;
  friend BOOL host_gesture_tap_recognised(HOST_VIEW *touched);
};

// The touch driver's call when a lone touch ends as a tap on the view: the recognisers of the
// view and of its ancestors act, innermost first. TRUE when one of them cancels the view's touch.
BOOL host_gesture_tap_recognised(HOST_VIEW *touched);
