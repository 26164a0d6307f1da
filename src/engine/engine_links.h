// The engine's link table filled: the engine's own modules where the engine library holds them,
// stand-ins elsewhere. It sits above every engine module; those call through the table and include
// only engine_links_internal.h.
#pragma once

#include "engine/engine_links_internal.h"

// Points every entry back at its stand-in (the real file manager, data manager and dispatcher
// where the engine library holds them).
void engine_links_reset(void);
