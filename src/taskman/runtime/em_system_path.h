// The task manager's home folder, given to ecm_init and written once per start; any thread reads it.
#pragma once

#include "platform/sd_types.h"

enum : uint32 { EM_SYSTEM_PATH_MAX = 511 };

// Null or empty clears it; a longer text than EM_SYSTEM_PATH_MAX is refused with 1624.
int32 em_set_system_path(const char *path);
// Empty text when none is set.
const char *em_get_system_path(void);
