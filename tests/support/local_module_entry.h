// After the application's normal in-process start-up: module 4 (the local videos) entered through
// the scheduler as the catalogue's pages enter it, from no module with module 2 to return to.
#pragma once

#include "app/shell/app_main.h"
#include "app/shell/app_module_scheduler.h"
#include "host/core/host_loop.h"
#include "platform/sd_errcode.h"

namespace lumeo_test {

// Any module entered so, `param` as its activation takes it: module 1 (the loading page) and
// module 2 (the main window, on the scheduler's own block) take none.
inline int32 enter_module(APP_MODULE_ID module, void *param) {
  APP_MODULE_SCHEDULER *s = nullptr;
  const int32 ret = app_module_get_module_scheduler(&s);
  if (ret != SUCCESS) return ret;
  const int32 r = app_module_scheduler_switch(s, module, APP_MODULE_NONE, nullptr, param, 0, APP_MODULE_MAIN);
  host_run_until_idle(nullptr);
  return r;
}

// activation: 1 keeps the return button, 0 disables it.
inline int32 enter_local_module(int32 activation) { return enter_module(APP_MODULE_LOCAL, &activation); }

}  // namespace lumeo_test
