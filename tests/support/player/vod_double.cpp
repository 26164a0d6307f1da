/*
 * Answers the task manager's VOD calls from one shared State that the vod_* functions set up and
 * inspect under g_lock. A call is recorded, then takes the next scripted answer if its kind has a
 * script, and otherwise gets its result from State. Reads come from the served local file and wait
 * on the engine clock until the wanted range is available. Tests usually reset, serve a file,
 * adjust the marks or scripts, run the engine and then examine the recorded calls.
 */
#include "support/player/vod_double.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "player/base/oxa_base.h"
#include "taskman/ecm_interface.h"

namespace {

constexpr int32 kNoTask = 102434;
constexpr int32 kNotFound = 102433;
constexpr int32 kReadTimeout = 18536;

struct State {
  std::string path;
  uint64_t size = 0;
  uint64_t available = UINT64_MAX;
  uint64_t tail = 0;
  int64_t size_delay = 0;
  // Engine time from which size_delay counts; set by a successful create and by an unscripted
  // resume.
  int64_t size_from = 0;
  std::deque<int32_t> resume, create, read;
  bool info_fails = false;
  uint32_t task_state = 1;
  std::map<std::string, uint32_t> known;
  uint32_t bitrate = 0;
  int32_t percent = 0;
  uint32_t speed = 0;
  uint32_t next_task = lumeo_test::kVodFirstTask;
  std::vector<lumeo_test::VodCall> calls;
};

std::mutex g_lock;
State g_state;

int64_t _now() { return oxa_get_time_in_microsecond(); }

// Caps the mark at the file size, so the default UINT64_MAX means the whole file. The caller must
// hold g_lock, as for the other _locked helper.
uint64_t _available_locked() { return g_state.available < g_state.size ? g_state.available : g_state.size; }

// With size_from 5000 and size_delay 2000, the size is known from time 7000 on; until then the
// queries report 0.
bool _size_known_locked() { return _now() >= g_state.size_from + g_state.size_delay; }

// Takes g_lock itself, so callers must not hold it: the mutex is not recursive.
void _record(lumeo_test::VodCall call) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_state.calls.push_back(std::move(call));
}

// False means the script is used up and the caller should answer normally; a scripted 0 still
// returns true.
bool _take(std::deque<int32_t> &script, int32_t *answer) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (script.empty()) return false;
  *answer = script.front();
  script.pop_front();
  return true;
}

}  // namespace

int32 ecm_create_vod_task(ECM_CREATE_VOD_TASK_PARAM *param, ECM_TASK_ID *task_id) {
  if (!param || !task_id) return 1624;
  lumeo_test::VodCall call{"create", 0, param->_type, param->_is_no_disk, param->_file_num, "", {}};
  if (param->_url) call.text.assign(param->_url, param->_url_len);
  // A content id replaces the URL text when both are given.
  if (param->_tcid) call.text = param->_tcid;
  const uint8_t *data = static_cast<const uint8_t *>(param->_user_data);
  if (data) call.data.assign(data, data + param->_user_data_len);
  int32_t answer = 0;
  bool scripted = _take(g_state.create, &answer);
  std::lock_guard<std::mutex> guard(g_lock);
  // A scripted 0 creates a task like an unscripted call. After a reset, the script {5, 0} makes
  // the first create return 5, recorded with task 0 and *task_id untouched; the second returns 0
  // with id 100, and the third 0 with id 101.
  if (!scripted || answer == 0) {
    *task_id = g_state.next_task++;
    call.task = *task_id;
    g_state.size_from = _now();
  }
  g_state.calls.push_back(call);
  return scripted ? answer : 0;
}

int32 ecm_vod_resume_task(ECM_TASK_ID task_id) {
  _record({"resume", task_id, 0, 0, 0, "", {}});
  int32_t answer = 0;
  // A scripted answer returns before the size delay is restarted.
  if (_take(g_state.resume, &answer)) return answer;
  std::lock_guard<std::mutex> guard(g_lock);
  g_state.size_from = _now();
  return 0;
}

int32 ecm_stop_vod_task(ECM_TASK_ID task_id) {
  _record({"stop", task_id, 0, 0, 0, "", {}});
  return 0;
}

int32 ecm_clear_vod_cache(void) {
  _record({"clear", 0, 0, 0, 0, "", {}});
  return 0;
}

int32 ecm_read_vod_file(ECM_TASK_ID task_id, uint64 position, uint64 length, char *buffer, uint32 time_limit) {
  _record({"read", task_id, position, length, time_limit, "", {}});
  int32_t answer = 0;
  if (_take(g_state.read, &answer)) return answer;
  // time_limit is in milliseconds and the clock in microseconds.
  int64_t deadline = _now() + static_cast<int64_t>(time_limit) * 1000;
  for (;;) {
    std::string path;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      // With size 1000 and tail 100, a read of 50 bytes at 900 qualifies, but one at 899 starts
      // too early and one at 960 runs past the end.
      bool in_tail = g_state.tail > 0 && position + g_state.tail >= g_state.size && position + length <= g_state.size;
      // The path is copied under the lock so that file access and sleeping happen without it. An
      // empty path means the range is not ready yet.
      if (position + length <= _available_locked() || in_tail) path = g_state.path;
    }
    if (!path.empty()) {
      FILE *f = fopen(path.c_str(), "rbe");
      if (!f) return 1;
      bool ok = fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0 && fread(buffer, 1, length, f) == length;
      fclose(f);
      return ok ? 0 : 1;
    }
    // Tested after the range, so a time limit of 0 still gets one attempt.
    if (_now() >= deadline) return kReadTimeout;
    // The lock is free here, which lets a test raise the mark while the reader waits.
    oxa_sleep(1000);
  }
}

int32 ecm_vod_get_buffer_percent(ECM_TASK_ID, int32 *percent) {
  // Full availability overrides the percentage a test set, so that value shows only while the mark
  // is below the size or no file is served.
  std::lock_guard<std::mutex> guard(g_lock);
  *percent = g_state.size > 0 && _available_locked() >= g_state.size ? 100 : g_state.percent;
  return 0;
}

int32 ecm_vod_get_download_position(ECM_TASK_ID, uint64 *position) {
  std::lock_guard<std::mutex> guard(g_lock);
  *position = _available_locked();
  return 0;
}

int32 ecm_vod_get_bitrate(ECM_TASK_ID, uint32, uint32 *bitrate) {
  std::lock_guard<std::mutex> guard(g_lock);
  *bitrate = g_state.bitrate;
  return 0;
}

int32 ecm_vod_report(ECM_TASK_ID task_id, const void *record) {
  const uint8_t *p = static_cast<const uint8_t *>(record);
  // Copies a fixed 72 bytes, so the record must be at least that long.
  lumeo_test::VodCall call{"report", task_id, 0, 0, 0, "", std::vector<uint8_t>(p, p + 72)};
  _record(call);
  return 0;
}

int32 ecm_set_vod_buffer_size(uint32 kilobytes) {
  _record({"buffer_size", 0, 0, kilobytes, 0, "", {}});
  return 0;
}

int32 ecm_set_vod_buffer_time(uint32 seconds) {
  _record({"buffer_time", 0, 0, seconds, 0, "", {}});
  return 0;
}

int32 ecm_get_task_info(ECM_TASK_ID task_id, ECM_TASK_INFO *info) {
  // Cleared before the failure check, so a failing call also leaves the caller's structure zeroed.
  memset(info, 0, sizeof *info);
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_state.info_fails) return kNoTask;
  info->_task_id = task_id;
  info->_state = g_state.task_state;
  info->_file_size = _size_known_locked() ? g_state.size : 0;
  info->_downloaded_size = _available_locked();
  return 0;
}

int32 ecm_get_task_running_status(ECM_TASK_ID, ECM_RUNNING_STATUS *status) {
  memset(status, 0, sizeof *status);
  std::lock_guard<std::mutex> guard(g_lock);
  status->_state = g_state.task_state;
  status->_file_size = _size_known_locked() ? g_state.size : 0;
  status->_downloaded_size = _available_locked();
  status->_dl_speed = g_state.speed;
  return 0;
}

int32 ecm_get_task_id_by_eigenvalue(ECM_EIGENVALUE *query, ECM_TASK_ID *task_id) {
  // The URL is taken by its length, not up to a terminator.
  std::string url = query->_url ? std::string(query->_url, query->_url_len) : std::string();
  _record({"lookup", 0, query->_type, 0, 0, url, {}});
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_state.known.find(url);
  if (it == g_state.known.end()) return kNotFound;
  *task_id = it->second;
  return 0;
}

namespace lumeo_test {

void vod_reset() {
  std::lock_guard<std::mutex> guard(g_lock);
  // Also restarts the task ids at kVodFirstTask.
  g_state = State{};
}

void vod_serve(const std::string &path) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_state.path = path;
  FILE *f = fopen(path.c_str(), "rbe");
  // Stays 0 if the file cannot be opened; nothing is then available and non-empty reads time out.
  // The mark and tail set earlier are kept.
  g_state.size = 0;
  if (f && fseeko(f, 0, SEEK_END) == 0) g_state.size = static_cast<uint64_t>(ftello(f));
  if (f) fclose(f);
}

void vod_set_available(uint64_t bytes) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_state.available = bytes;
}

uint64_t vod_available() {
  std::lock_guard<std::mutex> guard(g_lock);
  return _available_locked();
}

void vod_set_tail(uint64_t bytes) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_state.tail = bytes;
}

void vod_set_size_delay(int64_t us) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_state.size_delay = us;
}

void vod_script_resume(const std::vector<int32_t> &answers) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Replaces any answers not yet used rather than adding to them.
  g_state.resume.assign(answers.begin(), answers.end());
}

void vod_script_create(const std::vector<int32_t> &answers) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_state.create.assign(answers.begin(), answers.end());
}

void vod_script_read(const std::vector<int32_t> &answers) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_state.read.assign(answers.begin(), answers.end());
}

void vod_set_info_fails(bool fails) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_state.info_fails = fails;
}

void vod_set_task_state(uint32_t state) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_state.task_state = state;
}

void vod_set_known_task(const std::string &url, uint32_t task) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_state.known[url] = task;
}

void vod_set_bitrate(uint32_t bits_per_second) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_state.bitrate = bits_per_second;
}

void vod_set_buffer_percent(int32_t percent) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_state.percent = percent;
}

void vod_set_speed(uint32_t bytes_per_second) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_state.speed = bytes_per_second;
}

std::vector<VodCall> vod_calls() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_state.calls;
}

std::vector<VodCall> vod_calls(const std::string &name) {
  std::vector<VodCall> out;
  // Filters a copy, so the lock is not held during the loop.
  for (const VodCall &c : vod_calls()) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}

int32_t vod_count(const std::string &name) { return static_cast<int32_t>(vod_calls(name).size()); }

void vod_clear_calls() {
  std::lock_guard<std::mutex> guard(g_lock);
  // Scripts, marks and the next task id stay as they are.
  g_state.calls.clear();
}

}  // namespace lumeo_test
