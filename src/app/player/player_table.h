// The player's layout table: every overlay rectangle of the landscape player screen (480x320
// points), filled once at start-up.
#pragma once

#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"

enum : int32 { PLAYER_TABLE_ROWS = 86 };

void player_init_table(void);
SD_RECT *player_get_table(void);
