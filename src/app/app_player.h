// The player module (module 3) as the scheduler reaches it: it keeps a copy of its activation
// block with its texts and turns the screen to landscape while it plays. The play windows come
// with the player's own windows.
#pragma once

#include "app/app_module_scheduler.h"

typedef struct tagPLAYER {
  int32 initialised;
  int32 active;
  int32 source;
  int32 online;
  char path[1024];
  char name[1024];
} PLAYER;

int32 player_create(PLAYER **out);
int32 player_destroy(PLAYER *player);
// -1 for a null record.
int32 player_init(PLAYER *player);
// Does nothing and gives its argument back.
PLAYER *player_uninit(PLAYER *player);
// -1 without a record or a block.
int32 player_activate(PLAYER *player, const PLAYER_PARAM *param);
int32 player_inactivate(PLAYER *player, int32 reserved);
