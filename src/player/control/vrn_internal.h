// What the player core and its play window share: the notification records the core posts to the
// window, and the window's making, closing, rendering stop and render binding, which the
// core drives.
#pragma once

#include "platform/sd_types.h"

struct VRN_PLAYER;
struct tagWIDGET;
typedef struct tagWIDGET WIDGET;

// {old, new, player, code} of event 11280 and {code, player} of event 11281; the event's
// parameter destructor frees them, whether or not the event is ever dispatched.
struct VRN_STATE_NOTIFY {
  int32 old_state;
  int32 new_state;
  VRN_PLAYER *player;
  int32 code;
};

struct VRN_TRANSLOADING_NOTIFY {
  int32 code;
  VRN_PLAYER *player;
};

int32 vrn_free_notify_record(void *record);

WIDGET *vrn_create_play_wnd(VRN_PLAYER *player);
int32 vrn_close_play_wnd(WIDGET *window);
int32 vrn_stop_render(WIDGET *window);
// Binds the render handlers to ids 2, 3, 4, 6 and 12 to 21 of the player's engine object.
void vrn_register_render_handlers(VRN_PLAYER *player);
