/*
 * Keeps integer and boolean settings in one locked map, so a boolean getter can read what the
 * integer setter wrote. Both getters also write: asking for a missing key adds it.
 */
#include "support/player/settings_double.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/sd_errcode.h"
#include "taskman/ecm_interface.h"

namespace {
std::mutex g_lock;
std::map<std::string, int32> g_ints;
}  // namespace

// A missing key takes the caller's value as its default, as the settings file does.
int32 ecm_settings_get_int_item(const char *key, int32 *value) {
  if (!key || !value) return INVALID_ARGUMENT;
  std::lock_guard<std::mutex> guard(g_lock);
  // try_emplace leaves an existing entry alone: with 5 stored and 9 passed in, the caller gets 5.
  auto it = g_ints.try_emplace(key, *value).first;
  *value = it->second;
  return SUCCESS;
}

int32 ecm_settings_set_int_item(const char *key, int32 value) {
  if (!key) return INVALID_ARGUMENT;
  std::lock_guard<std::mutex> guard(g_lock);
  g_ints[key] = value;
  return SUCCESS;
}

int32 ecm_settings_get_bool_item(const char *key, BOOL *value) {
  if (!key || !value) return INVALID_ARGUMENT;
  std::lock_guard<std::mutex> guard(g_lock);
  // A missing boolean is stored as 1 or 0, while a stored integer such as 7 reads as true.
  auto it = g_ints.try_emplace(key, *value ? 1 : 0).first;
  *value = it->second != 0;
  return SUCCESS;
}

namespace lumeo_test {

bool setting_exists(const char *key) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_ints.count(key) != 0;
}

void clear_settings() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_ints.clear();
}

}  // namespace lumeo_test
