// The step trace: one listener, main thread only.
#include "app/base/app_trace.h"

namespace {

APP_TRACE_FN g_fn = nullptr;
void *g_user = nullptr;

}  // namespace

void app_set_trace(APP_TRACE_FN fn, void *user) {
  g_fn = fn;
  g_user = user;
}

void app_trace(const char *step) {
  if (g_fn != nullptr) g_fn(step, g_user);
}
