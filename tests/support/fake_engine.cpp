#include "support/fake_engine.h"

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "taskman/em_ec_adapter.h"

namespace lumeo_test {
namespace {

std::mutex g_lock;
std::vector<std::string> g_calls;
std::map<std::string, std::deque<int32>> g_scripts;
std::map<std::string, int32> g_defaults;
int32 g_critical = 0;
bool g_running = false;
std::string g_version = "1.8.0.0";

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

#define FAKE_ENTRY(name, params, args) \
  int32 fake_##name params {           \
    ignore args;                       \
    return record(#name);              \
  }
EM_EC_FORWARDED_CALLS(FAKE_ENTRY)
EM_EC_STARTING_CALLS(FAKE_ENTRY)
#undef FAKE_ENTRY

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
  record("check_critical_error");
  std::lock_guard<std::mutex> guard(g_lock);
  return g_critical;
}

int32 fake_init_running(const EC_PROXY_INFO *) {
  int32 answer = record("init");
  std::lock_guard<std::mutex> guard(g_lock);
  if (answer == 0) g_running = true;
  return answer;
}

int32 fake_uninit_running(void) {
  int32 answer = record("uninit");
  std::lock_guard<std::mutex> guard(g_lock);
  g_running = false;
  g_critical = 0;
  return answer;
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
  }
  EM_EC_TABLE t{};
#define FAKE_FILL(name, params, args) t.name = fake_##name;
  EM_EC_FORWARDED_CALLS(FAKE_FILL)
  EM_EC_STARTING_CALLS(FAKE_FILL)
#undef FAKE_FILL
  t.get_version = fake_version;
  t.check_running = fake_check_running;
  t.check_critical_error = fake_critical;
  t.init = fake_init_running;
  t.uninit = fake_uninit_running;
  em_set_ec_table(&t);
}

void FakeEngine::remove() { em_set_ec_table(nullptr); }

void FakeEngine::script(const std::string &call, std::vector<int32> answers) {
  std::lock_guard<std::mutex> guard(g_lock);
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
  g_calls.clear();
}

std::vector<std::string> FakeEngine::calls_of(const std::vector<std::string> &names) {
  std::vector<std::string> out;
  for (const std::string &c : calls()) {
    for (const std::string &n : names) {
      if (c == n) out.push_back(c);
    }
  }
  return out;
}

}  // namespace lumeo_test
