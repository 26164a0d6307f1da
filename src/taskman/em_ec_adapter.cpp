/*
 * Forwards the task manager's engine calls through one shared table of function pointers. Each
 * wrapper copies the table under the lock and calls through the copy once the lock is free, so a
 * slow engine function does not block a table change. Empty entries are answered here: the version
 * comes from get_version, the reporter's start and stop succeed, and the other two calls return
 * -1.
 */
#include "taskman/em_ec_adapter.h"

#include <mutex>

#include "platform/device_facts.h"
#include "platform/sd_errcode.h"

namespace {
std::mutex g_lock;
EM_EC_TABLE g_table{};

EM_EC_TABLE _table(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_table;
}
}  // namespace

void em_set_ec_table(const EM_EC_TABLE *table) {
  std::lock_guard<std::mutex> guard(g_lock);
  // A wrapper that took its copy earlier may still call an old entry after this returns, so
  // replaced functions must stay callable.
  g_table = table != nullptr ? *table : EM_EC_TABLE{};
}

int32 iec_get_version(char *buffer, int32 length) {
  EM_EC_TABLE t = _table();
  return sd_pass_err(t.get_version != nullptr ? t.get_version(buffer, length) : get_version(buffer, length));
}

int32 reporter_init(const char *path, uint32 length) {
  EM_EC_TABLE t = _table();
  return t.reporter_init != nullptr ? sd_pass_err(t.reporter_init(path, length)) : SUCCESS;
}

int32 reporter_uninit(void) {
  EM_EC_TABLE t = _table();
  return t.reporter_uninit != nullptr ? sd_pass_err(t.reporter_uninit()) : SUCCESS;
}

int32 iec_reporter_mobile_user_action_to_file(int32 subtype, int32 action, const void *data, int32 length) {
  EM_EC_TABLE t = _table();
  if (t.reporter_mobile_user_action_to_file == nullptr) return -1;
  return sd_pass_err(t.reporter_mobile_user_action_to_file(subtype, action, data, length));
}

int32 iec_add_task_resource(uint32 task_id, const EC_RESOURCE_INFO *resource) {
  EM_EC_TABLE t = _table();
  if (t.add_task_resource == nullptr) return -1;
  return sd_pass_err(t.add_task_resource(task_id, resource));
}
