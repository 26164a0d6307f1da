// The application shell's service to the video view: keeping the player's controls shown while
// the picture is on the external screen.
#pragma once

#include "platform/sd_types.h"

// Mode 1 keeps the player's controls shown, 0 lets them hide again; acts only while the player of
// the last load has its background window.
void hdmi_player_show_control_forever(int32 mode);
// Start-up, once: the video view gets this call, the player the play window's logo call and the
// renderer the host's GL contexts.
void app_register_video_hooks(void);
