// The play window's services to the player's control core.
#pragma once

#include "player/vrn_core.h"

// Places the application's logo once the picture size is known; there is no logo yet.
int32 player_playwnd_set_video_logo(VRN_PLAYER *player, int32 width, int32 height);
