/*
 * Stands in for the task manager's usage-action call by appending each accepted action, under one
 * lock, to a process-wide list that lasts until a test clears it.
 */
#include "support/player/reporter_double.h"

#include <mutex>

#include "taskman/ecm_interface.h"

namespace {
std::mutex g_lock;
std::vector<lumeo_test::ReportedAction> g_actions;
}  // namespace

int32 ecm_reporter_mobile_user_action_to_file(int32 subtype, int32 action, const void *data, int32 length) {
  if (!data && length != 0) return 1624;
  std::lock_guard<std::mutex> guard(g_lock);
  const uint8_t *p = static_cast<const uint8_t *>(data);
  // Null data with length 0 gives an empty vector.
  g_actions.push_back({subtype, action, std::vector<uint8_t>(p, p + (p ? length : 0))});
  return 0;
}

namespace lumeo_test {

std::vector<ReportedAction> reported_actions() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_actions;
}

void clear_reported_actions() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_actions.clear();
}

}  // namespace lumeo_test
