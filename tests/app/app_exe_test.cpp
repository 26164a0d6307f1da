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

#include "support/media_maker.h"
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
  EXPECT_NE(std::string::npos, out.find("[FILE|URL]")) << out;
}

TEST(LumeoExe, BlockedHomeExitsNonZeroNamingTheStep) {
  TempDir home;
  ASSERT_EQ(0, mkdir((home.path() + "/Documents").c_str(), 0755));
  home.write("Documents/.config", "a file");
  std::string out;
  EXPECT_EQ(1, run_command(lumeo(home.path(), " 2>&1"), &out));
  // Without a display the backend says so as it starts, before the launch.
  const std::string headless = "lumeo: no display, running headless; stop it with Ctrl-C or SIGTERM\n";
  if (out.rfind(headless, 0) == 0) out.erase(0, headless.size());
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


// A handed-over file: SIGTERM once it has played past a second ends the run with status 0 through
// the home event and the player's own shut-down, which keep the file's position as a watched record.
TEST(LumeoExe, SigtermWhilePlayingAFileKeepsItsPosition) {
  std::string why;
  if (!netns_usable(&why)) GTEST_SKIP() << why;
  TempDir home;
  const std::string clip = lumeo_test::media_clip("sync.mp4");
  ASSERT_FALSE(clip.empty());
  const std::string out = home.path() + "/out.txt";
  // The sound goes to a WAV file written at the pace it plays: its length tells how far the play got.
  const std::string wav = home.path() + "/out.wav";
  const std::string conf = home.write("alsoft.conf", "drivers=wave\nfrequency=44100\nchannels=stereo\n"
                                                     "sample-type=int16\n[wave]\nfile=" + wav + "\n");
  // Line-buffered output (stdbuf preloads a library, which the address checker must allow).
  const std::string cmd = "ip link set lo up && ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"" +
                          std::string(" exec stdbuf -oL env -u ALSOFT_DRIVERS ALSOFT_CONF=") + shell_quote(conf) + " " +
                          lumeo(home.path(), " " + shell_quote(clip)) + " >" + shell_quote(out) + " 2>&1";
  std::vector<const char *> argv = {"unshare", "-rn", "sh", "-c", cmd.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(0, posix_spawnp(&pid, "unshare", nullptr, nullptr, const_cast<char **>(argv.data()), environ));
  // Two seconds of sound written: the play's position is past one second.
  const size_t two_seconds = 44 + 2 * 44100 * 2 * 2;
  const auto until = std::chrono::steady_clock::now() + kBound;
  int status = 0;
  while (read_file(wav).size() < two_seconds) {
    ASSERT_NE(pid, waitpid(pid, &status, WNOHANG)) << "lumeo left early with status " << status;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "lumeo never played";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(0, kill(pid, SIGTERM));
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
  // The file's record {path, position, state} read back by the independent tree reader.
  std::string records;
  const std::string file = home.path() + "/Documents/.config/tmp/history_wifi_play.dat";
  const std::string read = "python3 -c \"import sys; print('read'); print(open(sys.argv[1], 'rb').read().hex())\" " +
                           shell_quote(file) + " | python3 " LUMEO_TEST_SUPPORT_DIR "/tree_file.py";
  ASSERT_EQ(0, run_command(read, &records)) << records;
  const std::string path_hex = [&] {
    std::string h;
    char b[3];
    for (unsigned char c : clip) {
      snprintf(b, sizeof b, "%02x", c);
      h += b;
    }
    return h;
  }();
  const size_t at = records.find(path_hex);
  ASSERT_NE(std::string::npos, at) << records;
  // position (int32) and state (int32) follow the 1024-byte path field.
  const std::string tail = records.substr(at + 2 * 1024, 16);
  auto word = [&](size_t i) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | uint32_t(std::stoul(tail.substr(i * 8 + size_t(k) * 2, 2), nullptr, 16));
    return int32_t(v);
  };
  EXPECT_GE(word(0), 1);
  EXPECT_LE(word(0), 6);
  EXPECT_EQ(1, word(1));
}

}  // namespace
