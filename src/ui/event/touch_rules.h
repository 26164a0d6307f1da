// Turns one touch of a native view into the framework's pointer events: 513 when it begins
// (not on a second tap), 529 for each move, 514 or 515 when it ends, processed at once; a swipe
// is then posted as 1480-1485 through the pump.
#pragma once

#include "platform/sd_types.h"

struct tagWIDGET;

enum : int32 {
  EUI_TOUCH_BEGAN = 0,
  EUI_TOUCH_MOVED = 1,
  EUI_TOUCH_ENDED = 2,
  EUI_TOUCH_CANCELLED = 3,
  EUI_SWIPE_MIN_POINTS = 20,
};

typedef struct tagEUI_TOUCH_POINT {
  float x;
  float y;
} EUI_TOUCH_POINT;

// A view's firstTouch and lastTouch, in its own coordinates (points).
typedef struct tagEUI_TOUCH_STATE {
  EUI_TOUCH_POINT first_touch;
  EUI_TOUCH_POINT last_touch;
} EUI_TOUCH_STATE;

// ended_touches: the number of touches that ended together (two make the two-finger swipes).
int32 eui_touch_process(struct tagWIDGET *widget, EUI_TOUCH_STATE *state, int32 phase, float x, float y,
                        int32 tap_count, int32 ended_touches);
// The swipe id for a touch from first to last, or 0 for none.
int32 eui_touch_swipe_id(const EUI_TOUCH_POINT *first, const EUI_TOUCH_POINT *last, int32 ended_touches);
