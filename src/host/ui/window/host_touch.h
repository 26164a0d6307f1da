// Touches on the key window's view tree. A touch binds at its start to the front-most visible,
// interaction-enabled view containing the point (searching only inside views that contain it)
// and stays bound to it; its location is given in that view's points and may lie outside it.
// Inside a scroll view that can move, a lone touch is held from its view up to 150 ms; 10
// points of movement the innermost such scroll view can follow make it that view's pan, and a
// view that already got the touch gets it cancelled. A touch ending while held reaches its view
// as began and ended. A touch on the shown status bar scrolls the front-most scroll view to top.
// The driver below stands in for the finger: the mouse of the SDL display and the tests use it.
#pragma once

#include "host/ui/views/host_view.h"
#include "platform/sd_types.h"

enum : int32 {
  HOST_TOUCH_BEGAN = 0,
  HOST_TOUCH_MOVED = 1,
  HOST_TOUCH_ENDED = 2,
  HOST_TOUCH_CANCELLED = 3,
  HOST_TOUCH_MAX = 4,
  HOST_TAP_INTERVAL_MS = 350,
  HOST_TAP_DISTANCE_PT = 30,
  HOST_TOUCH_HOLD_MS = 150,
  HOST_PAN_DISTANCE_PT = 10,
};

typedef struct tagHOST_TOUCH {
  int32 id;
  HOST_VIEW *view;
  float x;  // in root points
  float y;
  int32 phase;
  int32 tap_count;
} HOST_TOUCH;

typedef struct tagHOST_TOUCH_EVENT {
  const HOST_TOUCH *all;
  int32 all_count;
  const HOST_TOUCH *changed;
  int32 changed_count;
} HOST_TOUCH_EVENT;

// The touch's location in the view's points.
int32 host_touch_location(const HOST_TOUCH *touch, const HOST_VIEW *view, float *x, float *y);
// The front-most visible, interaction-enabled view under the root point, or NULL.
HOST_VIEW *host_touch_hit_test(HOST_VIEW *root, float x, float y);

// ms: for host_touch_drag, the point's time from the drag's start in virtual time.
typedef struct tagHOST_TOUCH_POINT {
  int32 id;
  float x;
  float y;
  uint32 ms;
} HOST_TOUCH_POINT;

// Delivers one phase for the given touches (root points) together. A began for an id already
// down, or any other phase for an id not down, is refused with INVALID_ARGUMENT.
int32 host_touch_send(int32 phase, const HOST_TOUCH_POINT *points, int32 count);
// Forgets every touch and the last tap (a new test, or the display going away).
void host_touch_reset(void);
// Tap counting: a tap that starts within interval_ms and distance_pt of the previous tap's end
// counts up. Defaults 350 ms and 30 points.
void host_touch_set_tap_rules(int32 interval_ms, int32 distance_pt);

// The test driver, in root points; drag begins at the first point of the path (at least two),
// moves through the rest and ends at the last. In virtual time each point is sent at its ms,
// the loop's timers running in between (host_advance).
int32 host_touch_tap(float x, float y);
int32 host_touch_double_tap(float x, float y);
int32 host_touch_drag(const HOST_TOUCH_POINT *path, int32 count);
int32 host_touch_two_finger_swipe(float x0, float y0, float x1, float y1);
// Begins a touch at (x, y) and cancels it.
int32 host_touch_cancel(float x, float y);
