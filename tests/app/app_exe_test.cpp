// The lumeo executable: its arguments, a failed start's exit status, and a headless run in a
// network namespace of its own that SIGTERM ends through the terminate road.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

extern char **environ;

namespace {

using lumeo_test::read_file;
using lumeo_test::run_command;
using lumeo_test::shell_quote;
using lumeo_test::TempDir;

constexpr auto kBound = std::chrono::seconds(60);  // a bound on the wait, never a measure

std::string lumeo(const std::string &home, const std::string &args) {
  return "env -u DISPLAY LUMEO_HOME=" + shell_quote(home) + " " + shell_quote(LUMEO_EXE) + args;
}

TEST(LumeoExe, MoreThanOneArgumentPrintsUsageAndExits2) {
  TempDir home;
  std::string out;
  const int status = run_command(lumeo(home.path(), " a b 2>&1"), &out);
  EXPECT_EQ(2, status);
  EXPECT_NE(std::string::npos, out.find("usage: ")) << out;
  EXPECT_NE(std::string::npos, out.find("[FILE]")) << out;
}

TEST(LumeoExe, BlockedHomeExitsNonZeroNamingTheStep) {
  TempDir home;
  ASSERT_EQ(0, mkdir((home.path() + "/Documents").c_str(), 0755));
  home.write("Documents/.config", "a file");
  std::string out;
  EXPECT_EQ(1, run_command(lumeo(home.path(), " 2>&1"), &out));
  EXPECT_EQ("lumeo: launch failed in preparationInit\n", out);
}

bool netns_usable(std::string *why) {
  std::string out;
  if (run_command("unshare -rn sh -c 'ip link set lo up' 2>&1", &out) != 0) {
    *why = "no private network namespace here: " + out;
    return false;
  }
  return true;
}

TEST(LumeoExe, HeadlessRunInAPrivateNetworkEndsOnSigtermWithStatus0) {
  std::string why;
  if (!netns_usable(&why)) GTEST_SKIP() << why;
  TempDir home;
  const std::string cmd = "ip link set lo up && exec " + lumeo(home.path(), "");
  std::vector<const char *> argv = {"unshare", "-rn", "sh", "-c", cmd.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(0, posix_spawnp(&pid, "unshare", nullptr, nullptr, const_cast<char **>(argv.data()), environ));
  // Ready once start-up has written the version, its last task-manager setting.
  const std::string cfg = home.path() + "/Documents/.config/ecm.cfg";
  const auto until = std::chrono::steady_clock::now() + kBound;
  int status = 0;
  bool exited = false;
  while (read_file(cfg).find("system.ui_partner_id=0") == std::string::npos) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "lumeo never finished its start";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(exited) << "lumeo left early with status " << status;
  ASSERT_EQ(0, kill(pid, SIGTERM));
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
  struct stat st;
  EXPECT_EQ(0, stat((home.path() + "/Documents/.config/ZRDownload").c_str(), &st));
  EXPECT_EQ(0, stat((home.path() + "/Documents/.config/ZRWifi").c_str(), &st));
}

}  // namespace
