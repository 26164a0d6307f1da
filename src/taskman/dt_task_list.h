// The download list's entries for the task manager's start-up. The list itself (tasks, maps, ids,
// start order, caches, saving, its store file and the tasks' user data) is private to its files:
// dt_internal.h.
#pragma once

#include "platform/sd_types.h"

int32 init_download_manager_module(void);
int32 uninit_download_manager_module(void);
// Saves what changed and empties the list; the store is closed.
int32 dt_clear(void);
