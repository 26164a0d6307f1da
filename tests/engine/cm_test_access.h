// Test-only reach into the connect manager's in-force settings block, for switching on what the
// platform adjustment always switches off (the global strategy, small idle tick counts).
#pragma once

#include "engine/connect/cm_settings.h"

CM_SETTINGS *_cm_settings_in_force(void);
