// The task manager's targets: the platform started, and the task manager's files kept in the
// per-process temporary folder.
#pragma once

#include <cstdlib>

#include "../fuzz_input.h"
#include "platform/platform_start.h"
#include "taskman/runtime/em_system_path.h"

namespace lumeo_fuzz {

inline void start_taskman_in_temp() {
  if (!ec_os_is_initialized()) ec_os_init(nullptr);
  if (em_set_system_path(temp_folder()) != 0) abort();
}

}  // namespace lumeo_fuzz
