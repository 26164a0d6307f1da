// Crash safety of the list over its store: a child lists, renames, marks and deletes hundreds of
// tasks, saving each pass and reloading and compacting now and then, logging each finished step
// to a pipe; the parent kills it at a random moment. Every logged task must then load with its
// logged values, no task without strings, and the next save's check must pass.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/sd_file.h"
#include "platform/loop/sd_time.h"
#include "support/kill_seed.h"
#include "support/process.h"
#include "task_store_fixture.h"
#include "taskman/list/dt_internal.h"
#include "taskman/list/dt_task_list.h"
#include "taskman/runtime/em_asyn_frame.h"
#include "taskman/runtime/em_settings.h"

namespace {

using lumeo_test::make_task;
using lumeo_test::TaskDesc;

constexpr uint32 kPasses = 6;
constexpr uint32 kAddsPerPass = 25;
constexpr int kRounds = 200;

int g_log_fd = -1;
long g_lines = 0;
long g_kill_after_line = -1;

void log_step(const std::string &line) {
  std::string l = line + "\n";
  if (write(g_log_fd, l.data(), l.size()) < 0) _exit(3);
  if (++g_lines == g_kill_after_line) raise(SIGKILL);
}

std::string name_of(uint32 id, uint32 version) { return "t" + std::to_string(id) + "v" + std::to_string(version) + ".bin"; }

void fail(const char *what) {
  log_step(std::string("error ") + what);
  _exit(2);
}

void list_new_task(uint32 id) {
  TaskDesc d;
  d.id = id;
  d.name = name_of(id, 0);
  d.url = "http://127.0.0.1/" + d.name;
  dt_put_le32(d.identity, id);
  if (dt_generate_file_name_eigenvalue(d.path.c_str(), uint32(d.path.size()), d.name.c_str(), uint32(d.name.size()),
                                       &d.name_id) != 0) {
    fail("name id");
  }
  DT_TASK *task = make_task(d);
  if (dt_add_task_to_file(task) != 0) fail("add");
  if (dt_add_task_to_map(task) != 0 || dt_add_task_eigenvalue(0, task->_record->_eigenvalue, id) != 0 ||
      dt_add_file_name_eigenvalue(d.name_id, id) != 0 || dt_add_task_to_order_list(task) != 0) {
    fail("list");
  }
}

void destroy_task(DT_TASK *task) {
  ECM_TASK_RECORD *r = task->_record;
  if (dt_disable_task_in_file(task) != 0) fail("disable");
  dt_remove_task_eigenvalue(dt_record_type(r), r->_eigenvalue);
  dt_remove_file_name_eigenvalue(r->_file_name_eigenvalue);
  dt_remove_task_from_order_list(task);
  dt_remove_task_from_map(task);
  dt_uninit_task(task);
}

std::vector<uint32> live_ids() {
  std::vector<uint32> ids;
  dt_walk_task_map([](DT_TASK *t, void *u) {
    static_cast<std::vector<uint32> *>(u)->push_back(t->_record->_task_id);
    return int32(0);
  }, &ids);
  return ids;
}

void script() {
  std::mt19937 rng(7);
  if (dt_init() != 0 || dt_load_tasks_loop() != 0) fail("init");
  std::map<uint32, uint32> versions;
  for (uint32 pass = 0; pass < kPasses; ++pass) {
    for (uint32 i = 0; i < kAddsPerPass; ++i) {
      uint32 id = 0;
      if (dt_create_task_id(FALSE, &id) != 0) fail("id");
      log_step("try add " + std::to_string(id));
      list_new_task(id);
      log_step("add " + std::to_string(id) + " " + name_of(id, 0));
    }
    std::vector<uint32> ids = live_ids();
    for (int i = 0; i < 8; ++i) {
      uint32 id = ids[rng() % ids.size()];
      uint32 v = ++versions[id];
      std::string name = name_of(id, v);
      log_step("try name " + std::to_string(id) + " " + name);
      if (dt_set_task_name(dt_get_task_from_map(id), name.c_str(), uint32(name.size())) != 0) fail("rename");
      log_step("name " + std::to_string(id) + " " + name);
      uint8 flag[4];
      dt_put_le32(flag, pass * 100 + uint32(i));
      log_step("try ad " + std::to_string(id) + " " + std::to_string(dt_get_le32(flag)));
      if (dt_set_task_extra_item(dt_get_task_from_map(id), 7, flag) != 0) fail("ad");
      log_step("ad " + std::to_string(id) + " " + std::to_string(dt_get_le32(flag)));
    }
    // A task's state may be set twice before the save: the save stores the last, and only that
    // one may be logged as saved.
    std::map<uint32, uint32> states;
    for (int i = 0; i < 10; ++i) {
      uint32 id = ids[rng() % ids.size()];
      uint32 s = (rng() % 2) ? ECM_TASK_PAUSED : ECM_TASK_FAILED;
      DT_TASK *t = dt_get_task_from_map(id);
      if (dt_get_task_state(t) == ECM_TASK_SUCCESS) continue;
      dt_set_task_state(t, s);
      log_step("set " + std::to_string(id) + " " + std::to_string(s));
      states[id] = s;
    }
    for (int i = 0; i < 12; ++i) {
      uint32 id = ids[rng() % ids.size()];
      DT_TASK *t = dt_get_task_from_map(id);
      if (t == nullptr) continue;
      if (states.count(id)) continue;
      log_step("try delete " + std::to_string(id));
      destroy_task(t);
      log_step("delete " + std::to_string(id));
    }
    if (dt_save_order_list() != 0) fail("order");
    int32 saved = dt_save_tasks();
    if (saved != 0) fail(("save " + std::to_string(saved) + " check " + std::to_string(dt_check_task_file(dt_get_task_num_in_map()))).c_str());
    for (auto &[id, s] : states) log_step("state " + std::to_string(id) + " " + std::to_string(s));
    if (pass % 3 == 2) {
      // A restart, then a compaction once the store has been closed long enough.
      if (dt_clear() != 0 || dt_uninit() != 0 || dt_init() != 0 || dt_load_tasks_loop() != 0) fail("reload");
      sd_clock_advance(DT_STORE_COMPACT_IDLE_MS + 1);
      if (dt_clear_up_task_file() != 0) fail("compact");
      log_step("compacted");
    }
  }
  log_step("end");
}

struct Expect {
  std::map<uint32, std::string> name;
  std::map<uint32, std::set<std::string>> name_maybe;
  std::map<uint32, uint32> ad;
  std::map<uint32, std::set<uint32>> ad_maybe;
  std::map<uint32, uint32> state;
  std::map<uint32, std::set<uint32>> state_maybe;
  std::set<uint32> add_maybe, delete_maybe;
};

Expect replay(const std::vector<std::string> &lines) {
  Expect e;
  for (const std::string &line : lines) {
    std::istringstream in(line);
    std::string what, sub, value;
    uint32 id = 0;
    in >> what;
    if (what == "try") {
      in >> sub >> id >> value;
      if (sub == "add") e.add_maybe.insert(id);
      if (sub == "name") e.name_maybe[id].insert(value);
      if (sub == "ad") e.ad_maybe[id].insert(uint32(std::stoul(value)));
      if (sub == "delete") e.delete_maybe.insert(id);
      continue;
    }
    in >> id >> value;
    if (what == "add") {
      e.add_maybe.erase(id);
      e.name[id] = value;
      e.state[id] = ECM_TASK_PAUSED;  // a waiting task loads paused without auto start
    } else if (what == "name") {
      e.name[id] = value;
      e.name_maybe.erase(id);
    } else if (what == "ad") {
      e.ad[id] = uint32(std::stoul(value));
      e.ad_maybe.erase(id);
    } else if (what == "set") {
      e.state_maybe[id].insert(uint32(std::stoul(value)));
    } else if (what == "state") {
      e.state[id] = uint32(std::stoul(value));
      e.state_maybe.erase(id);
    } else if (what == "delete") {
      e.delete_maybe.erase(id);
      e.name.erase(id);
      e.ad.erase(id);
      e.state.erase(id);
    }
  }
  return e;
}

// Runs the script in a child killed after kill_after_lines logged lines and extra_us more, or
// (own_line > 0) by itself right after writing that line; the finished steps it logged.
std::vector<std::string> run_child(uint32 kill_after_lines, uint32 extra_us, long own_line = -1) {
  int fds[2];
  EXPECT_EQ(0, pipe2(fds, O_CLOEXEC));
  // Every load starts a detached writer for the reserve file.
  pid_t pid = lumeo_test::fork_alone();
  if (pid == 0) {
    close(fds[0]);
    g_log_fd = fds[1];
    g_lines = 0;
    g_kill_after_line = own_line;
    sd_clock_set_virtual(1000000);
    script();
    _exit(0);
  }
  close(fds[1]);
  std::string all;
  char buf[4096];
  ssize_t n;
  uint32 seen = 0;
  bool killed = kill_after_lines == 0;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) {
    all.append(buf, size_t(n));
    for (ssize_t i = 0; i < n; ++i) seen += buf[i] == '\n';
    if (!killed && seen >= kill_after_lines) {
      usleep(extra_us);
      kill(pid, SIGKILL);
      killed = true;
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << all.substr(all.rfind("error") == std::string::npos ? all.size() : all.rfind("error"));
  std::vector<std::string> lines;
  std::istringstream in(all);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  // A line cut by the kill is not a finished step.
  if (!all.empty() && all.back() != '\n' && !lines.empty()) lines.pop_back();
  return lines;
}

class ListCrash : public lumeo_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(0, em_settings_initialize());
  }
  void TearDown() override {
    dt_clear();
    em_set_critical_error(0);
    StoreTest::TearDown();
    em_settings_uninitialize();
  }
  // Loads the store the killed child left and checks it against the steps it logged.
  void verify_reload(const std::vector<std::string> &lines) {
    Expect e = replay(lines);
    dt_reset_task_store();
    ASSERT_EQ(0, dt_init());
    ASSERT_EQ(0, dt_load_tasks_loop());
    if (!e.name.empty()) {
      EXPECT_GT(dt_get_task_num_in_map(), 0u);
    }
    for (const auto &[id, name] : e.name) {
      DT_TASK *t = dt_get_task_from_map(id);
      if (t == nullptr && e.delete_maybe.count(id)) continue;
      ASSERT_NE(nullptr, t) << "task " << id;
      const char *got = dt_get_task_file_name(t);
      ASSERT_NE(nullptr, got) << "task " << id;
      EXPECT_TRUE(name == got || e.name_maybe[id].count(got)) << "task " << id << " named " << got;
      uint8 ad[4] = {0xEE, 0xEE, 0xEE, 0xEE};
      dt_get_task_extra_item(t, 7, ad);
      if (e.ad.count(id) || e.ad_maybe.count(id)) {
        uint32 v = dt_get_le32(ad);
        // A first item whose write was in flight may be missing altogether.
        bool absent_ok = !e.ad.count(id) && v == 0xEEEEEEEEu;
        EXPECT_TRUE((e.ad.count(id) && e.ad[id] == v) || e.ad_maybe[id].count(v) || absent_ok)
            << "task " << id << " ad " << v;
      }
      uint32 s = dt_get_task_state(t);
      EXPECT_TRUE(s == e.state[id] || e.state_maybe[id].count(s)) << "task " << id << " state " << s;
    }
    uint32 loaded = 0;
    dt_walk_task_map([](DT_TASK *t, void *u) {
      ++*static_cast<uint32 *>(u);
      const char *name = dt_get_task_file_name(t);
      EXPECT_TRUE(name != nullptr && name[0] != '\0') << "task " << t->_record->_task_id << " has no strings";
      return int32(0);
    }, &loaded);
    for (uint32 id = 1; id <= kPasses * kAddsPerPass; ++id) {
      if (dt_get_task_from_map(id) != nullptr) {
        EXPECT_TRUE(e.name.count(id) || e.add_maybe.count(id) || e.delete_maybe.count(id)) << "task " << id << " is back";
      }
    }
    EXPECT_EQ(0, dt_check_task_file(dt_get_task_num_in_map()));
  }

  void remove_store() {
    dt_clear();
    dt_reset_task_store();
    for (const char *ext : {"", ".bak", ".old", ".tmp"}) sd_delete_file((store() + ext).c_str());
  }
};

TEST_F(ListCrash, ARandomKillKeepsEveryLoggedStep) {
  remove_store();
  std::vector<std::string> full = run_child(0, 0);
  ASSERT_FALSE(full.empty());
  ASSERT_EQ("end", full.back());
  const uint32 seed = lumeo_test::kill_seed(2026);
  SCOPED_TRACE(lumeo_test::kill_seed_note(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < kRounds; ++round) {
    remove_store();
    uint32 at = 1 + rng() % uint32(full.size());
    uint32 us = rng() % 3000;
    SCOPED_TRACE(testing::Message() << "round " << round << " after line " << at << " +" << us << "us");
    verify_reload(run_child(at, us));
    if (HasFailure()) break;
  }
}

// The child dies right after writing each "state" line in turn, with nothing else in flight: each
// state it logged as saved must load, also when one pass set a task's state twice before its save.
TEST_F(ListCrash, AKillAfterEachLoggedStateKeepsIt) {
  remove_store();
  std::vector<std::string> full = run_child(0, 0);
  ASSERT_EQ("end", full.back());
  for (size_t k = 0; k < full.size(); ++k) {
    if (full[k].rfind("state ", 0) != 0) continue;
    remove_store();
    SCOPED_TRACE(testing::Message() << "killed after line " << k + 1 << " \"" << full[k] << "\"");
    verify_reload(run_child(0, 0, long(k + 1)));
    if (HasFailure()) break;
  }
}

}  // namespace
