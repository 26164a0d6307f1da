// Online subtitle downloads through the task manager's small HTTP client. A download goes to a
// temporary name first, so a failed or cut one never replaces the user's file nor gets parsed.
#include "player/subtitle/oxa_subtitle_download.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "engine/ec_interface.h"
#include "player/base/oxa_base.h"
#include "taskman/ecm_interface.h"

namespace {

// Starts an HTTP download and waits for its end by polling atomics that the completion callback
// sets. These describe a single download, so two must not overlap. oxa_subtitle_download_reset has
// to run before a new load, or an earlier cancel would end that one as well. The finished file
// gets its final name only after a complete, uncancelled download.
constexpr int32 kWaitStepUs = 5000;
constexpr uint32 kTimeoutSeconds = 1000;
// The id is held as int64, so -1 cannot equal a uint32 request id.
constexpr int64 kNoRequest = -1;
constexpr const char kTempSuffix[] = ".download";

std::atomic<int32> g_downloading{0};
std::atomic<int32> g_load_cancelled{0};
std::atomic<int64> g_request_id{kNoRequest};
std::atomic<uint32> g_status{0};
std::atomic<int32> g_finished_ok{0};

void _completed(const MINI_HTTP_CALLBACK_PARAM *param) {
  if (!param) return;
  if (param->_type == MINI_HTTP_EVENT_HEADER) {
    g_status.store(param->_header ? param->_header->_status_code : 0);
    return;
  }
  if (param->_type != MINI_HTTP_EVENT_FINISHED) return;
  // The result is stored before g_downloading drops to 0 with release, as the waiting thread reads
  // it as soon as it sees 0.
  g_finished_ok.store(param->_result == 0 && g_status.load() == 200 ? 1 : 0);
  g_request_id.store(kNoRequest);
  g_downloading.store(0, std::memory_order_release);
}

void _cancel_running() {
  int64 id = g_request_id.load();
  if (id != kNoRequest) ecm_http_cancel(static_cast<uint32>(id));
}

bool _copy_field(char *field, uint32 *length, const char *text) {
  size_t n = strlen(text);
  // At most 511 characters, which leaves room for the terminator in 512.
  if (n >= 512) return false;
  memcpy(field, text, n + 1);
  *length = static_cast<uint32>(n);
  return true;
}

}  // namespace

int32 oxa_subtitle_download_file(const char *url, const char *folder, const char *file_name) {
  if (!url || !folder || !file_name) return -1;
  auto *param = static_cast<ECM_HTTP_GET_FILE_PARAM *>(oxa_malloc(sizeof(ECM_HTTP_GET_FILE_PARAM)));
  if (!param) return -1;
  memset(param, 0, sizeof(*param));
  param->_url = const_cast<char *>(url);
  param->_url_len = static_cast<uint32>(strlen(url));
  param->_callback = _completed;
  param->_timeout = kTimeoutSeconds;
  if (!_copy_field(param->_file_path, &param->_file_path_len, folder) ||
      !_copy_field(param->_file_name, &param->_file_name_len, file_name)) {
    oxa_free(param);
    return -1;
  }
  g_status.store(0);
  g_finished_ok.store(0);
  // Set before the start, because the completion may come before ecm_http_get_file returns; set
  // later, it would overwrite the completion's 0 and the wait would never end.
  g_downloading.store(1, std::memory_order_release);
  uint32 id = 0;
  int32 result = ecm_http_get_file(param, &id);
  oxa_free(param);
  if (result != 0) {
    g_downloading.store(0, std::memory_order_release);
    return result;
  }
  // The completion may already have come; then there is nothing left to cancel.
  if (g_downloading.load(std::memory_order_acquire)) g_request_id.store(id);
  // A completion between the check above and its store would leave an old id behind, so the flag
  // is read again.
  if (!g_downloading.load(std::memory_order_acquire)) g_request_id.store(kNoRequest);
  return 0;
}

void oxa_subtitle_cancel_load_by_path() {
  g_load_cancelled.store(1, std::memory_order_release);
  _cancel_running();
}

void oxa_subtitle_download_reset() { g_load_cancelled.store(0, std::memory_order_release); }

int32 oxa_subtitle_download_and_wait(const char *url, const char *folder, const char *file_name) {
  // folder is joined as it stands, so it must be empty or end in "/". "film.srt" is fetched as
  // "film.srt.download".
  char temp_name[1024], temp[1024], target[1024];
  if (oxa_sprintf(temp_name, sizeof(temp_name), "%s%s", file_name, kTempSuffix) < 0 ||
      oxa_sprintf(temp, sizeof(temp), "%s%s", folder, temp_name) < 0 ||
      oxa_sprintf(target, sizeof(target), "%s%s", folder, file_name) < 0)
    return -1;
  if (oxa_subtitle_download_file(url, folder, temp_name) != 0) return -1;
  // A cancel that came before the request id was stored is sent again from here.
  while (g_downloading.load(std::memory_order_acquire)) {
    if (g_load_cancelled.load(std::memory_order_acquire)) _cancel_running();
    oxa_sleep(kWaitStepUs);
  }
  // Read once, so the clean-up and the result agree. A cancel wins even over a download that has
  // just finished.
  bool cancelled = g_load_cancelled.load(std::memory_order_acquire) != 0;
  // rename is reached only after success and replaces a file already under the target name.
  if (cancelled || !g_finished_ok.load() || rename(temp, target) != 0) {
    oxa_remove(temp);
    return cancelled ? OXA_DOWNLOAD_CANCELLED : -1;
  }
  return 0;
}
