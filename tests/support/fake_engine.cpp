/*
 * Stands in for the download engine behind the task manager's table: install() resets the shared
 * state and fills an EM_EC_TABLE with functions that log their name and then answer. Tests set
 * scripts, defaults, task records and flags through FakeEngine's static methods and read the logs
 * back as copies. The state is in globals guarded by one non-recursive mutex, so a fake must not
 * hold the lock while it calls record() or handed_out(), which take it themselves. install() has
 * to come before the set-up calls of a test, because it wipes what was set earlier.
 */
#include "support/fake_engine.h"

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "taskman/runtime/em_ec_adapter.h"

namespace lumeo_test {
namespace {

std::mutex g_lock;
std::vector<std::string> g_calls;
std::map<std::string, std::deque<int32>> g_scripts;
std::map<std::string, int32> g_defaults;
int32 g_critical = 0;
bool g_running = false;
std::string g_version = "1.8.0.0";
// One sequence numbers tasks and posts together: a create, a post and another create, all answered
// 0, get 1, 2 and 3.
uint32 g_next_handle = 0;
std::map<uint32, EC_TASK_INFO> g_infos;
std::map<uint32, std::string> g_names;
std::map<std::pair<uint32, uint32>, EC_BT_FILE_INFO> g_bt_files;
std::vector<uint32> g_bt_asks;
std::vector<std::string> g_url_creates;
std::vector<FakePost> g_posts;

// Logs the call and picks its answer: the next scripted one, else the call's default, else 0. With
// script {5, 0} and default 7, four calls answer 5, 0, 7 and 7.
int32 record(const char *name) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_calls.push_back(name);
  auto it = g_scripts.find(name);
  if (it != g_scripts.end() && !it->second.empty()) {
    int32 answer = it->second.front();
    it->second.pop_front();
    return answer;
  }
  auto d = g_defaults.find(name);
  return d != g_defaults.end() ? d->second : 0;
}

template <class... A>
void ignore(A &&...) {}

// The args parameter arrives with its own parentheses, so "ignore args" becomes a call that uses
// each parameter and keeps unused-parameter warnings away.
#define FAKE_ENTRY(name, params, args) \
  int32 fake_##name params {           \
    ignore args;                       \
    return record(#name);              \
  }
EM_EC_FORWARDED_CALLS(FAKE_ENTRY)
EM_EC_STARTING_CALLS(FAKE_ENTRY)
#undef FAKE_ENTRY

int32 fake_post(void *request, uint32 *request_id) {
  // The answer is taken before the lock below, since record() locks the same mutex. Pointer fields
  // are copied into strings here, so the log does not depend on the caller's request staying
  // alive; the receive buffer, callback and user data stay raw, for a test to fill and call later.
  int32 answer = record("http_post");
  const MINI_HTTP_REQUEST *r = static_cast<const MINI_HTTP_REQUEST *>(request);
  FakePost post;
  post.url = std::string(r->_url, r->_url_len);
  if (r->_extra_header != nullptr) post.cookie = std::string(r->_extra_header, r->_extra_header_len);
  if (r->_post_data != nullptr) post.body = std::string(static_cast<const char *>(r->_post_data), r->_post_data_len);
  post.timeout = r->_timeout;
  post.send_gzip = r->_send_gzip;
  post.accept_gzip = r->_accept_gzip;
  post.recv_buffer = r->_recv_buffer;
  post.recv_buffer_len = r->_recv_buffer_len;
  post.callback = r->_callback;
  post.user_data = r->_user_data;
  std::lock_guard<std::mutex> guard(g_lock);
  // A refused post is still logged, but its id stays 0 and the caller's request_id is not written.
  if (answer == 0 && request_id != nullptr) post.id = *request_id = ++g_next_handle;
  g_posts.push_back(post);
  return answer;
}

// Neither logged nor scripted. A version longer than the buffer is cut to length - 1 characters
// and terminated, and the result is still 0.
int32 fake_version(char *buffer, int32 length) {
  std::lock_guard<std::mutex> guard(g_lock);
  snprintf(buffer, size_t(length), "%s", g_version.c_str());
  return 0;
}

int32 fake_check_running(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_running ? 1 : 0;
}

int32 fake_critical(void) {
  // Only the log entry matters here: a scripted answer is used up but dropped, and the result
  // comes from set_critical_error().
  record("check_critical_error");
  std::lock_guard<std::mutex> guard(g_lock);
  return g_critical;
}

int32 fake_init_running(const EC_PROXY_INFO *) {
  int32 answer = record("init");
  std::lock_guard<std::mutex> guard(g_lock);
  // A scripted failure leaves the running flag as it was.
  if (answer == 0) g_running = true;
  return answer;
}

int32 fake_uninit_running(void) {
  int32 answer = record("uninit");
  std::lock_guard<std::mutex> guard(g_lock);
  // Unlike init, this changes the state whatever the answer: the flag drops and the critical error
  // is cleared even when uninit is scripted to fail.
  g_running = false;
  g_critical = 0;
  return answer;
}

// Finishes a create call. A handle is used up only when the answer is 0 and there is somewhere to
// put it; otherwise *task_id keeps its old value and the sequence does not move.
int32 handed_out(int32 answer, uint32 *task_id) {
  if (answer != 0 || task_id == nullptr) return answer;
  std::lock_guard<std::mutex> guard(g_lock);
  *task_id = ++g_next_handle;
  return answer;
}

std::string text(const char *s, uint32 len) { return s != nullptr ? std::string(s, len) : std::string(); }

int32 url_create(const char *name, const char *url, uint32 url_len, const char *ref, uint32 ref_len, const char *cookie,
                 uint32 cookie_len, const char *path, uint32 path_len, const char *file, uint32 file_len,
                 uint32 *task_id) {
  int32 answer = record(name);
  {
    // The inner scope releases the lock before handed_out() takes it again; holding it across that
    // call would deadlock. The line is logged even when the create is refused, with an empty field
    // for a null argument, as in "u||||f" for a URL and a file name only.
    std::lock_guard<std::mutex> guard(g_lock);
    g_url_creates.push_back(text(url, url_len) + "|" + text(ref, ref_len) + "|" + text(cookie, cookie_len) + "|" +
                            text(path, path_len) + "|" + text(file, file_len));
  }
  return handed_out(answer, task_id);
}

int32 fake_url_new(const char *url, uint32 url_len, const char *ref, uint32 ref_len, const char *cookie,
                   uint32 cookie_len, const char *path, uint32 path_len, const char *file, uint32 file_len,
                   uint32 *task_id) {
  return url_create("create_new_task_by_url", url, url_len, ref, ref_len, cookie, cookie_len, path, path_len, file,
                    file_len, task_id);
}

int32 fake_url_continue(const char *url, uint32 url_len, const char *ref, uint32 ref_len, const char *cookie,
                        uint32 cookie_len, const char *path, uint32 path_len, const char *file, uint32 file_len,
                        uint32 *task_id) {
  return url_create("create_continue_task_by_url", url, url_len, ref, ref_len, cookie, cookie_len, path, path_len,
                    file, file_len, task_id);
}

int32 fake_tcid_new(const uint8 *, uint64, const char *, uint32, const char *, uint32, uint32 *task_id) {
  return handed_out(record("create_new_task_by_tcid"), task_id);
}

int32 fake_tcid_continue(const uint8 *, const char *, uint32, const char *, uint32, uint32 *task_id) {
  return handed_out(record("create_continue_task_by_tcid"), task_id);
}

int32 fake_gcid(const uint8 *, uint64, const uint8 *, const char *, uint32, const char *, uint32, uint32 *task_id) {
  return handed_out(record("create_task_by_tcid_file_size_gcid"), task_id);
}

int32 fake_task_info(uint32 task_id, EC_TASK_INFO *info) {
  // The script advances even when a record exists, though the record then wins and the result is
  // 0. Without a record the scripted answer is returned and *info is left untouched.
  int32 answer = record("get_task_info");
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_infos.find(task_id);
  if (it == g_infos.end()) return answer;
  *info = it->second;
  return 0;
}

int32 fake_file_name(uint32 task_id, char *buffer, int32 *size) {
  int32 answer = record("get_task_file_name");
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_names.find(task_id);
  if (it == g_names.end()) return answer;
  // The needed size counts the terminator: for "abc" and *size 3, the buffer is left alone, *size
  // becomes 4 and the result is 4215. A second call with that size succeeds.
  if (int32(it->second.size()) + 1 > *size) {
    *size = int32(it->second.size()) + 1;
    return 4215;
  }
  snprintf(buffer, size_t(*size), "%s", it->second.c_str());
  return 0;
}

int32 fake_bt_create(const void *, uint32 *task_id) { return handed_out(record("create_bt_task"), task_id); }

int32 fake_bt_file_info(uint32 task_id, uint32 file_index, EC_BT_FILE_INFO *info) {
  int32 answer = record("get_bt_file_info");
  std::lock_guard<std::mutex> guard(g_lock);
  // The index is noted before the lookup, so asks for files without a record show up too.
  g_bt_asks.push_back(file_index);
  auto it = g_bt_files.find({task_id, file_index});
  if (it == g_bt_files.end()) return answer;
  *info = it->second;
  return 0;
}

}  // namespace

void FakeEngine::install() {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_calls.clear();
    g_scripts.clear();
    g_defaults.clear();
    g_critical = 0;
    g_running = false;
    g_version = "1.8.0.0";
    g_next_handle = 0;
    g_infos.clear();
    g_names.clear();
    g_bt_files.clear();
    g_bt_asks.clear();
    g_url_creates.clear();
    g_posts.clear();
  }
  // Value-initialised, so an entry that neither the lists nor the assignments below fill is null
  // rather than indeterminate.
  EM_EC_TABLE t{};
#define FAKE_FILL(name, params, args) t.name = fake_##name;
  EM_EC_FORWARDED_CALLS(FAKE_FILL)
  EM_EC_STARTING_CALLS(FAKE_FILL)
#undef FAKE_FILL
  t.get_version = fake_version;
  // These assignments must stay after the list fill, so that the hand-written versions replace the
  // generated ones for entries that the lists also name.
  t.check_running = fake_check_running;
  t.check_critical_error = fake_critical;
  t.init = fake_init_running;
  t.uninit = fake_uninit_running;
  t.create_new_task_by_url = fake_url_new;
  t.create_continue_task_by_url = fake_url_continue;
  t.create_new_task_by_tcid = fake_tcid_new;
  t.create_continue_task_by_tcid = fake_tcid_continue;
  t.create_task_by_tcid_file_size_gcid = fake_gcid;
  t.get_task_info = fake_task_info;
  t.get_task_file_name = fake_file_name;
  t.create_bt_task = fake_bt_create;
  t.get_bt_file_info = fake_bt_file_info;
  t.http_post = fake_post;
  em_set_ec_table(&t);
}

void FakeEngine::set_task_info(uint32 handle, const EC_TASK_INFO &info) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_infos[handle] = info;
}

void FakeEngine::set_bt_file_info(uint32 handle, uint32 file_index, const EC_BT_FILE_INFO &info) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_bt_files[{handle, file_index}] = info;
}

// Swapping with an empty vector hands over the indexes and clears the log under one lock, so an
// ask from another thread is neither lost nor returned twice.
std::vector<uint32> FakeEngine::take_bt_file_asks() {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<uint32> out;
  out.swap(g_bt_asks);
  return out;
}

void FakeEngine::set_file_name(uint32 handle, const std::string &name) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_names[handle] = name;
}

std::vector<FakePost> FakeEngine::posts() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_posts;
}

// Returns 0 until the first handle is given out. A post moves this number too, so after a create
// and a post it is the post's id.
uint32 FakeEngine::last_handle() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_next_handle;
}

std::vector<std::string> FakeEngine::url_creates() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_url_creates;
}

// Only the table is emptied. The logs and settings remain readable until the next install().
void FakeEngine::remove() { em_set_ec_table(nullptr); }

void FakeEngine::script(const std::string &call, std::vector<int32> answers) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Replaces answers not yet used instead of adding to them; an empty list sends the call straight
  // to its default.
  g_scripts[call] = std::deque<int32>(answers.begin(), answers.end());
}

void FakeEngine::set_default(const std::string &call, int32 answer) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_defaults[call] = answer;
}

void FakeEngine::set_critical_error(int32 code) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_critical = code;
}

// Sets the flag directly, without logging an init or uninit.
void FakeEngine::set_running(bool running) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_running = running;
}

bool FakeEngine::running() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_running;
}

void FakeEngine::set_version(const std::string &version) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_version = version;
}

std::vector<std::string> FakeEngine::calls() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_calls;
}

void FakeEngine::clear_calls() {
  std::lock_guard<std::mutex> guard(g_lock);
  // Scripts, defaults and the other logs are kept, so a test can drop its set-up calls and go on
  // with the same answers.
  g_calls.clear();
}

std::vector<std::string> FakeEngine::calls_of(const std::vector<std::string> &names) {
  std::vector<std::string> out;
  // calls() returns a copy, so the lock is free during the comparison. The result follows call
  // order, not the order of names, and a name listed twice yields each matching call twice.
  for (const std::string &c : calls()) {
    for (const std::string &n : names) {
      if (c == n) out.push_back(c);
    }
  }
  return out;
}

}  // namespace lumeo_test
