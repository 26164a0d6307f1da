// The player's calls into the task manager, answered while no task manager runs.
#include "taskman/ecm_player_calls.h"

int32 ecm_reporter_mobile_user_action_to_file(int32, int32, const void *, int32) { return -1; }
