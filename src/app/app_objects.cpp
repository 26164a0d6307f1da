// The application objects' life cycles over zeroed records.
#include "app/app_objects.h"

#include "app/app_trace.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"

namespace {

template <class T>
int32 _make(T **out, const char *step) {
  if (out == nullptr) return -1;
  void *object = nullptr;
  *out = nullptr;
  SD_CHECK(sd_calloc(sizeof(T), &object));
  *out = static_cast<T *>(object);
  app_trace(step);
  return SUCCESS;
}

int32 _drop(void *object, const char *step) {
  if (object == nullptr) return -1;
  app_trace(step);
  return sd_free(object);
}

}  // namespace

int32 history_create(HISTORY **out) { return _make(out, "history_create"); }
int32 history_destroy(HISTORY *history) { return _drop(history, "history_destroy"); }

int32 history_init(HISTORY *history) {
  if (history == nullptr) return -1;
  history->initialised = 1;
  return SUCCESS;
}

int32 history_uninit(HISTORY *history) {
  if (history == nullptr) return -1;
  history->initialised = 0;
  return SUCCESS;
}

int32 user_create(USER_ACCOUNT **out) { return _make(out, "user_create"); }
int32 user_destroy(USER_ACCOUNT *user) { return _drop(user, "user_destroy"); }

int32 app_setting_create(APP_SETTING **out) { return _make(out, "app_setting_create"); }
int32 app_setting_destroy(APP_SETTING *setting) { return _drop(setting, "app_setting_destroy"); }

int32 app_setting_init(APP_SETTING *setting) {
  if (setting == nullptr) return -1;
  setting->initialised = 1;
  return SUCCESS;
}
