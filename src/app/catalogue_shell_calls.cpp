// The shell's side of the catalogue's call table: its rows point at the shell's own calls, with
// the scheduler passed through as the catalogue's opaque pointer.
#include "app/app_main.h"
#include "app/app_module_scheduler.h"
#include "app/system_event.h"
#include "catalogue/catalogue_shell.h"

namespace {

// The table's rows carry the scheduler as an untyped pointer, so each wrapper turns it back here.
// static_cast checks nothing at run time: s must be a pointer that _get_scheduler handed out.
APP_MODULE_SCHEDULER *_scheduler(void *s) { return static_cast<APP_MODULE_SCHEDULER *>(s); }

// A void ** cannot stand in for an APP_MODULE_SCHEDULER **, so the result goes through a typed
// local. A null out is passed on as null, which leaves the verdict on it to the scheduler call,
// and *out is written even when that call fails.
int32 _get_scheduler(void **out) {
  APP_MODULE_SCHEDULER *s = nullptr;
  const int32 ret = app_module_get_module_scheduler(out != nullptr ? &s : nullptr);
  if (out != nullptr) *out = s;
  return ret;
}

int32 _switch(void *s, int32 to, int32 from, const void *data, void *param, int32 free_from, int32 return_to) {
  return app_module_scheduler_switch(_scheduler(s), to, from, data, param, free_from, return_to);
}

int32 _current(void *s, int32 *out) { return app_module_scheduler_get_current_module(_scheduler(s), out); }
int32 _app_main(void *s, void **out) { return app_module_scheduler_get_app_main(_scheduler(s), out); }
int32 _get_param(void *s, void *dst) { return app_module_scheduler_get_app_main_param_data(_scheduler(s), dst); }
int32 _set_param(void *s, const void *src) { return app_module_scheduler_set_app_main_param_data(_scheduler(s), src); }
// The row's signature carries an address, but the shell's call takes none, so the argument is
// dropped.
int32 _app_store(const char *) { return system_call_open_url_on_app_store(); }

}  // namespace

void catalogue_register_shell_calls(void) {
  // Value-initialised, so a row left unassigned below is null rather than garbage.
  CATALOGUE_SHELL_CALLS calls{};
  calls.app_module_get_module_scheduler = _get_scheduler;
  calls.app_module_scheduler_switch = _switch;
  calls.app_module_scheduler_get_current_module = _current;
  calls.app_module_scheduler_get_app_main = _app_main;
  calls.app_module_scheduler_get_app_main_param_data = _get_param;
  calls.app_module_scheduler_set_app_main_param_data = _set_param;
  calls.system_call_open_url_in_browser = system_call_open_url_in_browser;
  calls.system_call_open_url_on_app_store = _app_store;
  catalogue_set_shell_calls(&calls);
}
