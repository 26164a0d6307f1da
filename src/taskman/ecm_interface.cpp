// Start and stop of the task manager, the settings calls and the link utility.
#include "taskman/ecm_interface.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "platform/files/sd_file.h"
#include "platform/loop/sd_thread.h"
#include "platform/net/sd_url.h"
#include "taskman/runtime/em_call.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_settings.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/runtime/em_utility.h"

namespace {

// Guards the task manager's lifetime: start checks the engine version and the folder, then brings
// up the platform layer, the reporter and the asynchronous frame, and stop takes them down in
// reverse. The started flag is shared by both and by the settings calls, which refuse to run
// before a start has completed. The peer id is fetched by posting a block to the frame, while the
// version and link helpers work directly on the caller's thread.
const char TASKMAN_VERSION[] = "1.8.0";

std::atomic<int32> g_started{0};
// True only when ecm_load_tasks initialised the platform layer itself; a layer that was already up
// is left running at stop.
bool g_os_inited_here = false;
char g_path[ECM_PATH_MAX + 1];

// The upper bound guarantees that the copy in g_path has room for its terminator.
int32 _check_path(const char *path, uint32 length) {
  if (path == nullptr || path[0] == '\0' || length == 0 || length > ECM_PATH_MAX) return INVALID_ARGUMENT;
  return SUCCESS;
}

void _release_os(void) {
  if (g_os_inited_here) ec_os_uninit();
  g_os_inited_here = false;
}

// Reads up to count dot-separated numbers; false when the text has fewer.
bool _version_numbers(const char *text, int32 *numbers, int32 count) {
  const char *p = text;
  for (int32 i = 0; i < count; ++i) {
    char *end = nullptr;
    numbers[i] = int32(strtol(p, &end, 10));
    // strtol leaves end at the start when it finds no digits, as in "1..3".
    if (end == p) return false;
    // Whatever follows the last wanted number is ignored, so "1.3.3" passes with a count of 2.
    if (i + 1 < count) {
      if (*end != '.') return false;
      p = end + 1;
    }
  }
  return true;
}

}  // namespace

int32 em_is_started(void) { return g_started.load(); }

int32 em_get_version(char *buffer, uint32 size) {
  if (buffer == nullptr || size <= sizeof TASKMAN_VERSION - 1) return INVALID_ARGUMENT;
  snprintf(buffer, size, "%s", TASKMAN_VERSION);
  char engine[64] = "";
  // The 4 is for " -- " and the 1 for the terminator: engine "1.3.3" needs 5 + 4 + 5 + 1 = 15
  // bytes. With less room the short text written above stays and the call still succeeds.
  if (iec_get_version(engine, sizeof engine) == SUCCESS &&
      strlen(TASKMAN_VERSION) + 4 + strlen(engine) + 1 <= size) {
    snprintf(buffer, size, "%s -- %s", TASKMAN_VERSION, engine);
  }
  return SUCCESS;
}

// Parses one more number only when the earlier ones don't decide, so "2" passes without a minor
// part. 1.2.9 fails, 1.4 passes, and 1.3 needs a third number above 2.
int32 em_is_ec_version_ok(void) {
  char text[64] = "";
  if (iec_get_version(text, sizeof text) != SUCCESS) return 0;
  int32 v[3] = {0, 0, 0};
  if (!_version_numbers(text, v, 1) || v[0] <= 0) return 0;
  if (v[0] > 1) return 1;
  if (!_version_numbers(text, v, 2) || v[1] <= 2) return 0;
  if (v[1] > 3) return 1;
  return _version_numbers(text, v, 3) && v[2] > 2 ? 1 : 0;
}

int32 ecm_init(const char *system_path, uint32 length) { return ecm_load_tasks(system_path, length); }

int32 ecm_load_tasks(const char *system_path, uint32 length) {
  if (g_started.load()) return ASYN_FRAME_RUNNING;
  if (!em_is_ec_version_ok()) return EM_VERSION_TOO_OLD;
  SD_CHECK(_check_path(system_path, length));
  if (!ec_os_is_initialized()) {
    SD_CHECK(ec_os_init(nullptr));
    g_os_inited_here = true;
  }
  // The text may end before length; n never exceeds ECM_PATH_MAX, so the terminator below fits.
  size_t n = strnlen(system_path, length);
  memcpy(g_path, system_path, n);
  g_path[n] = '\0';
  if (!sd_file_exist(g_path)) {
    _release_os();
    return EM_NO_SYSTEM_PATH;
  }
  em_set_critical_error(SUCCESS);
  int32 ret = reporter_init(g_path, uint32(n));
  // The frame starts only once the reporter is up; either error ends in the same release of the
  // platform layer.
  if (ret == SUCCESS) ret = em_start_asyn_frame(em_init, g_path, em_uninit, nullptr);
  if (ret != SUCCESS) {
    _release_os();
    return sd_pass_err(ret);
  }
  g_started = 1;
  sd_sleep(10);
  return SUCCESS;
}

int32 ecm_uninit(void) {
  if (!g_started.load()) return -1;
  EM_CALL_BLOCK block{};
  // Has to be posted while the frame still runs, since em_clear is executed through it.
  em_post_function(em_clear, &block);
  em_stop_asyn_frame();
  reporter_uninit();
  _release_os();
  g_started = 0;
  return SUCCESS;
}

char *ecm_get_peerid(void) {
  static const char NO_PEER_ID[] = "000000000000000V";
  thread_local char t_peer_id[PEERID_SIZE];
  if (em_call_check() != SUCCESS) return nullptr;
  memset(t_peer_id, 0, sizeof t_peer_id);
  EM_PEERID_BLOCK block{};
  block.buffer = t_peer_id;
  // The buffer was zeroed first, so an empty first character means that no id was written.
  if (em_post_function(em_get_peerid, &block.head) != SUCCESS || t_peer_id[0] == '\0') {
    memcpy(t_peer_id, NO_PEER_ID, sizeof NO_PEER_ID);
  }
  return t_peer_id;
}

// Settings run on the caller's thread: the store has its own lock.
#define ECM_SETTINGS_CALL(null_check, call)        \
  do {                                             \
    if (!g_started.load()) return -1;              \
    if (null_check) return INVALID_ARGUMENT;       \
    SD_CHECK(em_call_check());                     \
    return sd_pass_err(call);                      \
  } while (0)

// The macro returns from the function itself, and a call before start gives -1 even when its
// arguments are null.
int32 ecm_settings_set_str_item(const char *key, const char *text) {
  ECM_SETTINGS_CALL(key == nullptr || text == nullptr, em_settings_set_str_item(key, text));
}

int32 ecm_settings_get_str_item(const char *key, char *buffer) {
  ECM_SETTINGS_CALL(key == nullptr || buffer == nullptr, em_settings_get_str_item(key, buffer));
}

int32 ecm_settings_set_int_item(const char *key, int32 value) {
  ECM_SETTINGS_CALL(key == nullptr, em_settings_set_int_item(key, value));
}

int32 ecm_settings_get_int_item(const char *key, int32 *value) {
  ECM_SETTINGS_CALL(key == nullptr || value == nullptr, em_settings_get_int_item(key, value));
}

int32 ecm_settings_set_bool_item(const char *key, BOOL value) {
  ECM_SETTINGS_CALL(key == nullptr, em_settings_set_bool_item(key, value));
}

int32 ecm_settings_get_bool_item(const char *key, BOOL *value) {
  ECM_SETTINGS_CALL(key == nullptr || value == nullptr, em_settings_get_bool_item(key, value));
}

// Either output may be null to skip it. A name failure returns before size is touched, whereas a
// link that isn't VOD still leaves the name filled in.
int32 ecm_get_file_name_and_size_from_url(const char *link, uint32 length, char *name, uint32 *name_length,
                                          uint64 *size) {
  int32 ret = SUCCESS;
  if (name_length != nullptr) {
    const char *found = em_get_file_name_from_url(link, length);
    if (found == nullptr || found[0] == '\0') return EM_NO_FILE_NAME;
    uint32 len = uint32(strlen(found));
    // The terminator needs a byte too: "film.mkv" has 8 characters and needs a *name_length of at
    // least 9. The length stored on failure doesn't count that byte.
    if (name == nullptr || len >= *name_length) {
      *name_length = len;
      return EM_BUFFER_TOO_SHORT;
    }
    memset(name, 0, *name_length);
    memcpy(name, found, len);
    *name_length = len;
  }
  if (size != nullptr) {
    uint8 gcid[20], cid[20];
    char vod_name[EM_URL_MAX + 1] = "";
    // Only the size is kept; the hashes and the name are parsed into locals and dropped.
    if (link != nullptr && sd_parse_dulmar_vod_url(link, length, gcid, cid, size, vod_name) == SUCCESS) {
      ret = SUCCESS;
    } else {
      *size = 0;
      ret = EM_NOT_VOD_LINK;
    }
  }
  return ret;
}
