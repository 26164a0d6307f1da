/*
 * The logo hook does nothing and reports 0 for any size.
 */
#include "app/app_playwnd.h"

int32 player_playwnd_set_video_logo(VRN_PLAYER *, int32, int32) { return 0; }
