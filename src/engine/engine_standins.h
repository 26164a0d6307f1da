// Stand-ins for the engine links whose module is not linked in.
#pragma once

#include "engine/engine_links_internal.h"
#include "platform/sd_errcode.h"

void engine_standins_fill(ENGINE_LINKS *links);
