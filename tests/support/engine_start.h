// The engine modules a test or benchmark needs, started as the product starts them: the rows of
// g_engine_product_modules from the first through the one named, in order, and stopped again in
// reverse. Rows not yet built answer through the link table's stand-ins.
#pragma once

#include <span>

#include "engine/engine_modules.h"

namespace lumeo_test {

// `direct` rows (by name) run their own functions instead of the link table's entry: a test that
// keeps doubles in the table starts the transfer modules this way. On a failure the rows already
// started are stopped again and the failure returned.
int32 start_engine_modules(const char *last, std::span<const ENGINE_MODULE> direct = {});
void stop_engine_modules(const char *last, std::span<const ENGINE_MODULE> direct = {});

}  // namespace lumeo_test
