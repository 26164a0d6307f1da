// The player module (module 3): one record for the whole run, activated per play from a
// PLAYER_PARAM. Activation makes the overlays, starts the play and registers the system-event
// listeners; inactivation saves the position and takes all of it down again. Main thread only.
#pragma once

#include "app/shell/app_module_scheduler.h"
#include "app/player/player_internal.h"


int32 player_create(PLAYER **out);
int32 player_destroy(PLAYER *player);
// 0, -1 for a null record or a device capability out of 1..4, or the failing step's code.
int32 player_init(PLAYER *player);
// An active player is inactivated first, so nothing of a play outlives the record.
PLAYER *player_uninit(PLAYER *player);
// 0 once the block is copied; -1 without a player or a block (nothing activated).
int32 player_activate(PLAYER *player, const PLAYER_PARAM *param);
// The second and third steps take the private block the previous step made and free it.
int32 player_activate_step_2(int32 button, void *block);
int32 player_activate_step_3(void *block);
int32 player_inactivate(PLAYER *player, int32 reserved);
// The player's row of module calls for the scheduler.
const APP_MODULE_CALLS *player_module_calls(void);
// Forgets the run-wide marks (start level, cellular warning shown); tests use it.
void player_reset_run_marks(void);
