// The task manager's calls that the player engine makes.
#pragma once

#include "platform/sd_types.h"

// Appends a usage action to the reporter's file: 0, or -1 while the task manager is not running.
int32 ecm_reporter_mobile_user_action_to_file(int32 subtype, int32 action, const void *data, int32 length);
