// Crash safety of the store: a child runs a script of store steps (adds, renames in memory and from
// the file, a delete, backups, a compaction) and dies at its Nth file write, rename or flush, with
// the write cut in half. After each death a load must hold every task whose step was logged, with
// its logged name, no task without strings, and pass the consistency check.
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/custom_fun.h"
#include "task_store_fixture.h"
#include "support/process.h"

// Its own namespace: the tests of a folder are compiled together.
namespace dt_task_store_crash_test {

namespace {

using lumeo_test::free_task;
using lumeo_test::load_all;
using lumeo_test::make_task;
using lumeo_test::TaskDesc;

// The write end of the pipe to the parent. It is set in the forked child alone, so in the parent
// it keeps -1.
int g_log_fd = -1;
int g_calls = 0;
// Compared with a counter that is raised before the comparison, so the first call is number 1 and
// the value 0 never matches.
int g_die_at = 0;

// Writes straight to the pipe with no stdio buffer, because _exit flushes none. A line is sent
// after its step has returned, so its presence in the parent means that the step had finished.
void log_step(const std::string &line) {
  std::string l = line + "\n";
  if (write(g_log_fd, l.data(), l.size()) < 0) _exit(3);
}

// The write, rename and both flush hooks share this one counter, so a call number points to one
// place in the whole script whatever kind of call sits there.
bool count_call() { return ++g_calls == g_die_at; }

ssize_t dying_pwrite(int fd, const void *buf, size_t size, off_t offset) {
  if (count_call()) {
    // Leaves a torn write: the first half lands and the rest does not. A 1-byte write rounds down
    // to 0 bytes. Code 4 marks a real write error, which the parent does not accept as a planned
    // death.
    if (pwrite(fd, buf, size / 2, offset) < 0) _exit(4);
    _exit(9);
  }
  return pwrite(fd, buf, size, offset);
}

int dying_rename(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags) {
  if (count_call()) _exit(9);
  // renameat has no flags argument, so the flags are dropped; the term with the zero adds nothing
  // and merely uses the parameter.
  return renameat(from_dir, from, to_dir, to) + int(flags * 0);
}

int dying_fsync(int fd) {
  // Dies before the flush. Earlier writes stay in the kernel after the process has gone, so the
  // parent still reads them.
  if (count_call()) _exit(9);
  return fsync(fd);
}

TaskDesc desc(uint32 id) {
  TaskDesc t;
  t.id = id;
  t.name = "task" + std::to_string(id) + ".bin";
  // Gives the records different lengths, from 10 bytes of user data for task 1 to 60 for task 6.
  t.user = std::string(id * 10, 'u');
  return t;
}

// Drops the map and the store state and reads the file again, so that later steps work on tasks
// that came from the file and not from make_task.
void reload() {
  dt_clear_task_map();
  dt_reset_task_store();
  ASSERT_EQ(0, dt_create_task_file());
  load_all();
}

void script() {
  ASSERT_EQ(0, dt_create_task_file());
  for (uint32 id = 1; id <= 6; ++id) {
    DT_TASK *task = make_task(desc(id));
    ASSERT_EQ(0, dt_add_task_to_file(task));
    ASSERT_EQ(0, dt_add_task_to_map(task));
    log_step("add " + std::to_string(id) + " " + desc(id).name);
  }
  // Task 2 is still the one built by make_task here, so this rename takes the in-memory way; task
  // 4 is renamed after a reload and takes the way through the file.
  ASSERT_EQ(0, dt_save_p2sp_task_name_to_file(dt_get_task_from_map(2), "second.mkv", 10));
  log_step("name 2 second.mkv");
  reload();
  ASSERT_EQ(0, dt_save_p2sp_task_name_to_file(dt_get_task_from_map(4), "fourth.mkv", 10));
  log_step("name 4 fourth.mkv");
  ASSERT_EQ(0, dt_disable_task_in_file(dt_get_task_from_map(5)));
  log_step("delete 5");
  reload();
  // The store writes its backup on the eleventh call, so fewer rounds would leave the backup's
  // file calls out of the count.
  for (int i = 0; i < 11; ++i) ASSERT_EQ(0, dt_backup_file());
  log_step("backup");
  ASSERT_EQ(0, dt_clear_task_file_impl());
  reload();
  log_step("compact");
  DT_TASK *task = make_task(desc(7));
  ASSERT_EQ(0, dt_add_task_to_file(task));
  ASSERT_EQ(0, dt_add_task_to_map(task));
  log_step("add 7 " + desc(7).name);
  ASSERT_EQ(0, dt_save_p2sp_task_name_to_file(dt_get_task_from_map(3), "third.mkv", 9));
  log_step("name 3 third.mkv");
}

// Runs the script in a child that dies at file call die_at (0: never); gives the logged lines.
std::vector<std::string> run_child(const std::string &dir, int die_at, int *calls) {
  int fds[2];
  EXPECT_EQ(0, pipe2(fds, O_CLOEXEC));
  pid_t pid = lumeo_test::fork_alone();
  if (pid == 0) {
    close(fds[0]);
    g_log_fd = fds[1];
    g_die_at = die_at;
    g_calls = 0;
    em_set_system_path(dir.c_str());
    dt_reset_task_store();
    // Set after the fork, so the parent keeps its own functions and its later loads are neither
    // counted nor killed.
    g_custom_fun.pwrite = dying_pwrite;
    g_custom_fun.renameat2 = dying_rename;
    g_custom_fun.fsync = dying_fsync;
    g_custom_fun.dir_fsync = dying_fsync;
    script();
    log_step("calls " + std::to_string(g_calls));
    _exit(::testing::Test::HasFailure() ? 2 : 0);
  }
  // The parent must close its copy of the write end, or the read loop below would never see the
  // end of the pipe.
  close(fds[1]);
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) all.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  // Waits after the pipe is drained; waiting first could hang on a child blocked by a full pipe.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  int code = WEXITSTATUS(status);
  EXPECT_TRUE(code == 0 || code == 9) << "child exit " << code << " at call " << die_at;
  std::vector<std::string> lines;
  std::istringstream in(all);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  // This line comes last only when the script ran to its end; a child that died leaves the count
  // untouched.
  if (calls != nullptr && !lines.empty() && lines.back().rfind("calls ", 0) == 0) *calls = std::stoi(lines.back().substr(6));
  return lines;
}

using StoreCrash = lumeo_test::StoreTest;

TEST_F(StoreCrash, AKillAtAnyFileCallLeavesEveryLoggedTask) {
  int total = 0;
  ASSERT_EQ(0, mkdir(dir_.file("full").c_str(), 0755));
  // A run with no death counts the file calls, which sets the range of the loop below.
  run_child(dir_.file("full"), 0, &total);
  ASSERT_GT(total, 20);
  for (int die_at = 1; die_at <= total; ++die_at) {
    SCOPED_TRACE(die_at);
    std::string dir = dir_.file("run" + std::to_string(die_at));
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    std::vector<std::string> steps = run_child(dir, die_at, nullptr);
    std::map<uint32, std::string> want;  // id -> name that must be there
    std::map<uint32, std::string> maybe;  // the step in flight may have landed
    bool deleted = false;
    bool delete_in_flight = false;
    for (const std::string &s : steps) {
      std::istringstream in(s);
      std::string what;
      uint32 id = 0;
      std::string name;
      in >> what >> id >> name;
      if (what == "add" || what == "name") want[id] = name;
      // Set anew for each line, so it ends true only if "name 4" was the last one logged. The
      // child then died in or around the delete of task 5, and both outcomes are right.
      delete_in_flight = what == "name" && id == 4;
      if (what == "delete") {
        want.erase(5);
        deleted = true;
      }
    }
    maybe = {{2, "second.mkv"}, {4, "fourth.mkv"}, {3, "third.mkv"}};
    em_set_system_path(dir.c_str());
    dt_reset_task_store();
    dt_clear_task_map();
    ASSERT_EQ(0, dt_create_task_file());
    std::vector<uint32> loaded = load_all();
    // A death before the first logged add promises nothing, so an empty store is accepted then.
    if (!want.empty()) {
      EXPECT_FALSE(loaded.empty());
    }
    if (delete_in_flight && dt_get_task_from_map(5) == nullptr) want.erase(5);
    for (const auto &[id, name] : want) {
      DT_TASK *task = dt_get_task_from_map(id);
      ASSERT_NE(nullptr, task) << "task " << id;
      const char *got = dt_get_task_file_name_from_file(task);
      ASSERT_NE(nullptr, got);
      // The new name also passes when its step was not logged, since the rename may have reached
      // the file just before the death. For task 2 both "task2.bin" and "second.mkv" are then
      // good.
      bool in_flight = maybe.count(id) && std::string(got) == maybe[id];
      EXPECT_TRUE(name == got || in_flight) << "task " << id << " named " << got;
    }
    for (uint32 id : loaded) {
      DT_TASK *task = dt_get_task_from_map(id);
      const char *name = dt_get_task_file_name_from_file(task);
      ASSERT_NE(nullptr, name);
      EXPECT_NE('\0', name[0]) << "task " << id << " has no strings";
      if (deleted) {
        EXPECT_NE(5u, id);
      }
    }
    EXPECT_EQ(0, dt_check_task_file(dt_get_task_num_in_map()));
    dt_clear_task_map();
    dt_reset_task_store();
  }
}

}  // namespace

}  // namespace dt_task_store_crash_test
