// The phone's screen and device as the host keeps them: the main screen in points, the status
// bar, the orientation and the idle timer. The values live in the platform's facts record.
#pragma once

#include "platform/sd_types.h"

typedef struct tagHOST_FRAME {
  int32 x;
  int32 y;
  int32 width;
  int32 height;
} HOST_FRAME;

enum : int32 { HOST_STATUS_BAR_PT = 20 };

int32 host_screen_bounds(HOST_FRAME *out);
// The bounds less the status bar while it is shown.
int32 host_application_frame(HOST_FRAME *out);
int32 host_screen_scale(void);
int32 host_set_status_bar_hidden(BOOL hidden);
BOOL host_status_bar_hidden(void);
int32 host_device_orientation(void);
int32 host_set_device_orientation(int32 orientation);
int32 host_set_idle_timer_disabled(BOOL disabled);
BOOL host_idle_timer_disabled(void);
// The leading integer of the system version ("5.1" gives 5); 0 when there is none.
int32 host_system_major_version(void);
