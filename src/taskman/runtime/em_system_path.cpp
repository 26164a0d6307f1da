// Keeps the task manager's home folder, set once per start and read from any thread.
#include "taskman/runtime/em_system_path.h"

#include <cstring>

#include "platform/sd_errcode.h"

namespace {
char g_system_path[EM_SYSTEM_PATH_MAX + 1];
}

int32 em_set_system_path(const char *path) {
  if (path == nullptr) {
    g_system_path[0] = '\0';
    return SUCCESS;
  }
  size_t len = strlen(path);
  if (len > EM_SYSTEM_PATH_MAX) return INVALID_ARGUMENT;
  memcpy(g_system_path, path, len + 1);
  return SUCCESS;
}

const char *em_get_system_path(void) { return g_system_path; }
