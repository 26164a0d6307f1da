// The task manager's table of calls into the download engine, filled with the linked engine unless
// a test sets its own; an empty entry answers as an engine that has not started.
#include "taskman/runtime/em_ec_adapter.h"

#include <cstdio>
#include <mutex>

#include "platform/device/device_facts.h"
#include "platform/sd_errcode.h"
#include "taskman/runtime/em_internal.h"

namespace {

int32 _engine_version(char *buffer, int32 length) {
  if (buffer == nullptr || length <= 0) return INVALID_ARGUMENT;
  const char *text = ec_get_version();
  snprintf(buffer, size_t(length), "%s", text != nullptr ? text : "");
  return SUCCESS;
}

#define EM_EC_ENGINE_ENTRY(name, params, args) t.name = ec_##name;
EM_EC_TABLE _make_engine_table(void) {
  EM_EC_TABLE t{};
  t.get_version = _engine_version;
  t.check_running = ec_check_running;
  t.reporter_init = ec_reporter_init;
  t.reporter_uninit = ec_reporter_uninit;
  EM_EC_FORWARDED_CALLS(EM_EC_ENGINE_ENTRY)
  EM_EC_STARTING_CALLS(EM_EC_ENGINE_ENTRY)
  return t;
}
#undef EM_EC_ENGINE_ENTRY

const EM_EC_TABLE g_engine_table = _make_engine_table();

std::mutex g_lock;
EM_EC_TABLE g_table = g_engine_table;

EM_EC_TABLE _table(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_table;
}

}  // namespace

void em_set_ec_table(const EM_EC_TABLE *table) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_table = table != nullptr ? *table : EM_EC_TABLE{};
}

const EM_EC_TABLE *em_ec_engine_table(void) { return &g_engine_table; }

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

int32 iec_check_running(void) {
  EM_EC_TABLE t = _table();
  return t.check_running != nullptr ? t.check_running() : 0;
}

#define EM_EC_FORWARD(name, params, args)       \
  int32 iec_##name params {                     \
    EM_EC_TABLE t = _table();                   \
    if (t.name == nullptr) return -1;           \
    return sd_pass_err(t.name args);            \
  }
EM_EC_FORWARDED_CALLS(EM_EC_FORWARD)
#undef EM_EC_FORWARD

// A start put off until the network is up is no error here: the call then meets the engine not
// started and answers with the engine's own failure.
#define EM_EC_START_AND_FORWARD(name, params, args) \
  int32 iec_##name params {                         \
    if (!em_is_ec_running()) {                      \
      int32 started = em_start_ec();                \
      if (started != SUCCESS) return started;       \
    }                                               \
    EM_EC_TABLE t = _table();                       \
    if (t.name == nullptr) return -1;               \
    return sd_pass_err(t.name args);                \
  }
EM_EC_STARTING_CALLS(EM_EC_START_AND_FORWARD)
#undef EM_EC_START_AND_FORWARD
