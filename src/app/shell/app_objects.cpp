// The module record and its getters.
#include "app/shell/app_objects.h"

#include <cstdlib>

#include "platform/sd_errcode.h"

namespace {

// Keeps one process-wide record of object pointers behind getters that report a missing object as
// an error. app_module_create makes the record with null members, start-up stores the objects
// through app_module_get_record, and the member getters then share _get_member. A getter called
// before its object is stored answers APP_NO_OBJECT.
APP_MODULE *g_app_module = nullptr;

template <class T>
int32 _get_member(T *APP_MODULE::*member, T **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  *out = g_app_module != nullptr ? g_app_module->*member : nullptr;
  return *out != nullptr ? int32(SUCCESS) : int32(APP_NO_OBJECT);
}

}  // namespace

int32 app_module_create(void) {
  // A repeated call keeps the existing record and the pointers already stored in it.
  if (g_app_module != nullptr) return SUCCESS;
  g_app_module = static_cast<APP_MODULE *>(calloc(1, sizeof(APP_MODULE)));
  return g_app_module != nullptr ? int32(SUCCESS) : int32(OUT_OF_MEMORY);
}

int32 app_module_destroy(void) {
  APP_MODULE *record = g_app_module;
  // Only the record itself is freed; the objects its members point to are not destroyed here.
  g_app_module = nullptr;
  free(record);
  return SUCCESS;
}

int32 app_module_get_record(APP_MODULE **out) {
  if (out == nullptr) return INVALID_ARGUMENT;
  *out = g_app_module;
  return g_app_module != nullptr ? int32(SUCCESS) : int32(APP_NO_OBJECT);
}

int32 app_module_get_module_scheduler(APP_MODULE_SCHEDULER **out) { return _get_member(&APP_MODULE::scheduler, out); }
int32 app_module_get_user(USER_ACCOUNT **out) { return _get_member(&APP_MODULE::user, out); }
int32 app_module_get_history(HISTORY **out) { return _get_member(&APP_MODULE::history, out); }
int32 app_module_get_system_event(SYSTEM_EVENT **out) { return _get_member(&APP_MODULE::system_event, out); }
int32 app_module_get_setting(APP_SETTING **out) { return _get_member(&APP_MODULE::setting, out); }
