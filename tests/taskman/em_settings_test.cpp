// The settings file against real files in temporary folders: reads with defaults, hand-made files,
// refused keys and values, a full disk during a save, and saves killed at every file call.
#include "taskman/runtime/em_settings.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/custom_fun.h"
#include "platform/platform_start.h"
#include "platform/files/sd_file.h"
#include "support/fault_table.h"
#include "support/kill_seed.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_system_path.h"

namespace {

using lumeo_test::Faults;
using lumeo_test::read_file;
using lumeo_test::TempDir;

// Each test gets its own folder and so its own ecm.cfg. Loading is left to the tests, since most
// of them write the file by hand first.
class EmSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    em_set_system_path(dir_.path().c_str());
  }
  void TearDown() override {
    // The settings are process-wide, so they are dropped before the path is cleared and the folder
    // goes away; the next test then loads from its own file.
    em_settings_uninitialize();
    em_set_system_path(nullptr);
  }
  std::string cfg() const { return dir_.file("ecm.cfg"); }
  std::string contents() const { return read_file(cfg()); }
  // The items in memory, as a save writes them.
  std::string memory() {
    // The save replaces the file, so a test that cares about what is on disk must look at
    // contents() before calling this.
    EXPECT_EQ(em_settings_config_save(), SUCCESS);
    return contents();
  }
  std::string get(const char *key) {
    // A read of an absent key stores the buffer as its default, so this helper would add an empty
    // item. Use it for keys that exist.
    char buffer[EM_SETTINGS_BUFFER] = "";
    EXPECT_EQ(em_settings_get_str_item(key, buffer), SUCCESS);
    return buffer;
  }
  TempDir dir_;
};

TEST_F(EmSettings, MissingFileIsCreatedAndAReadStoresItsDefault) {
  ASSERT_EQ(em_settings_initialize(), SUCCESS);
  EXPECT_TRUE(sd_file_exist(cfg().c_str()));
  EXPECT_EQ(contents(), "");
  // The variable goes in as the default and comes out as the value. As the key is absent, 64 is
  // both returned and written to the file at once.
  int32 value = 64;
  EXPECT_EQ(em_settings_get_int_item("system.max_task_connection", &value), SUCCESS);
  EXPECT_EQ(value, 64);
  EXPECT_EQ(contents(), "system.max_task_connection=64\n");
}

TEST_F(EmSettings, HandMadeFilesLoadWithoutOverrun) {
  const std::string long_key(5000, 'k');
  const std::string long_value(5000, 'v');
  struct Case {
    const char *name;
    std::string file;
    std::string memory;  // what a save writes back
  };
  // A line is split at its first '=' and blanks around both parts go: "  a b \t=  x=y  " gives the
  // key "a b" and the value "x=y". Key and value keep at most 255 bytes each, and a last line
  // without a newline is dropped. In the NUL case the explicit length of 10 keeps the bytes behind
  // the NUL; the value ends there, yet the next line still loads.
  const Case cases[] = {
      {"spaces and a second '='", "  a b \t=  x=y  \n", "a b=x=y\n"},
      {"last line without newline", "a=1\nb=2", "a=1\n"},
      {"CRLF", "a=1\r\nb=2\r\n", "a=1\nb=2\n"},
      {"only '='", "=\n", "=\n"},
      {"line without '=' skipped", "junk\na=1\n", "a=1\n"},
      {"5000-byte key and value cut", long_key + "=" + long_value + "\nz=1\n",
       std::string(255, 'k') + "=" + std::string(255, 'v') + "\nz=1\n"},
      {"5000-byte line without '='", std::string(5000, 'x') + "\nz=1\n", "z=1\n"},
      {"NUL inside a value", std::string("a=1\0002\nb=3\n", 10), "a=1\nb=3\n"},
      {"duplicates kept", "a=1\na=2\n", "a=1\na=2\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("ecm.cfg", c.file);
    ASSERT_EQ(em_settings_initialize(), SUCCESS);
    EXPECT_EQ(memory(), c.memory);
    em_settings_uninitialize();
  }
}

TEST_F(EmSettings, ReadsAndSetsFollowTheFile) {
  dir_.write("ecm.cfg", "n=abc\nm=-1\ndup=first\ndup=second\nflag=7\n");
  ASSERT_EQ(em_settings_initialize(), SUCCESS);
  int32 n = 5, m = 5;
  EXPECT_EQ(em_settings_get_int_item("n", &n), SUCCESS);
  // Text that is not a number reads as 0; the default of 5 applies only when the key is absent.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(em_settings_get_int_item("m", &m), SUCCESS);
  EXPECT_EQ(m, -1);
  BOOL flag = FALSE;
  EXPECT_EQ(em_settings_get_bool_item("flag", &flag), SUCCESS);
  EXPECT_EQ(flag, TRUE);
  EXPECT_EQ(get("dup"), "first");
  // Reads and sets both take the first of two equal keys, so "second" stays as it was in the file.
  EXPECT_EQ(em_settings_set_str_item("dup", "changed"), SUCCESS);
  EXPECT_EQ(em_settings_set_str_item("long", std::string(300, 'q').c_str()), SUCCESS);
  EXPECT_EQ(em_settings_set_bool_item("b", TRUE), SUCCESS);
  // This key is not in the file, so the read stores the TRUE as "fresh=1".
  BOOL fresh = TRUE;
  EXPECT_EQ(em_settings_get_bool_item("fresh", &fresh), SUCCESS);
  EXPECT_EQ(fresh, TRUE);
  // Items keep the order of the file and new ones go to the end in the order they were added. The
  // 300-byte value is cut to 255.
  EXPECT_EQ(contents(), "n=abc\nm=-1\ndup=changed\ndup=second\nflag=7\nlong=" + std::string(255, 'q') +
                            "\nb=1\nfresh=1\n");
  struct stat st {};
  ASSERT_EQ(stat(cfg().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(sd_file_exist((cfg() + ".tmp").c_str()));
  // A reload gives the same items.
  em_settings_uninitialize();
  std::string before = contents();
  ASSERT_EQ(em_settings_initialize(), SUCCESS);
  EXPECT_EQ(memory(), before);
}

TEST_F(EmSettings, RefusedKeysAndValuesChangeNothing) {
  dir_.write("ecm.cfg", "a=1\n");
  ASSERT_EQ(em_settings_initialize(), SUCCESS);
  struct Case {
    const char *name;
    std::function<int32()> call;
    int32 result;
  };
  char buffer[EM_SETTINGS_BUFFER] = "dflt";
  // A read can add an item, so its key and default go through the same checks as a set.
  char bad_default[EM_SETTINGS_BUFFER] = "x\ny";
  // A line break inside a key or value would turn one item into two lines at the next load, and an
  // '=' in a key would move the split. Bad keys answer 14340 and bad values 14341.
  const Case cases[] = {
      {"null key", [] { return em_settings_set_str_item(nullptr, "v"); }, 14340},
      {"null value", [] { return em_settings_set_str_item("k", nullptr); }, 14341},
      {"empty key", [] { return em_settings_set_str_item("", "v"); }, 14340},
      {"key with '='", [] { return em_settings_set_str_item("a=b", "v"); }, 14340},
      {"key with LF", [] { return em_settings_set_int_item("a\nmember.main_server_host", 1); }, 14340},
      {"key with CR", [] { return em_settings_set_bool_item("a\r", TRUE); }, 14340},
      {"value with LF", [] { return em_settings_set_str_item("a", "1\nmember.main_server_host=evil"); }, 14341},
      {"value with CR", [] { return em_settings_set_str_item("new", "x\r"); }, 14341},
      {"get adding a key with '='", [&] { return em_settings_get_str_item("k=v", buffer); }, 14340},
      {"get adding a default with LF", [&] { return em_settings_get_str_item("k", bad_default); }, 14341},
      {"get with null buffer", [] { return em_settings_get_str_item("a", nullptr); }, 14341},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(contents(), "a=1\n");
  }
  // Checked last because it saves: it shows that no refused item stayed in memory to reach the
  // file later.
  EXPECT_EQ(memory(), "a=1\n");
}

TEST_F(EmSettings, FullDiskKeepsTheOldFileAndTheNextSaveWritesAll) {
  dir_.write("ecm.cfg", "a=1\nb=2\n");
  ASSERT_EQ(em_settings_initialize(), SUCCESS);
  {
    // The faults last as long as this object, so the closing brace makes the disk work again.
    Faults faults;
    faults.fail_writes(ENOSPC);
    EXPECT_EQ(em_settings_set_str_item("c", "3"), ENOSPC);
  }
  {
    Faults faults;
    faults.fail_rename(EIO);
    // Here the temporary file gets written and only its move into place fails, so the save has to
    // remove it again, as checked below.
    EXPECT_EQ(em_settings_set_str_item("a", "9"), EIO);
  }
  EXPECT_EQ(contents(), "a=1\nb=2\n");
  EXPECT_FALSE(sd_file_exist((cfg() + ".tmp").c_str()));
  EXPECT_EQ(em_settings_set_str_item("d", "4"), SUCCESS);
  // The failed saves lost nothing: c=3 and a=9 stayed in memory, and this save writes them along
  // with d=4.
  EXPECT_EQ(contents(), "a=9\nb=2\nc=3\nd=4\n");
}

TEST_F(EmSettings, StrayTemporaryIsNeverLoaded) {
  dir_.write("ecm.cfg", "a=1\n");
  dir_.write("ecm.cfg.tmp", "a=torn");
  ASSERT_EQ(em_settings_initialize(), SUCCESS);
  EXPECT_EQ(get("a"), "1");
  // The save has to get past the stray file, and none of its text may end up in the result.
  EXPECT_EQ(em_settings_set_str_item("b", "2"), SUCCESS);
  EXPECT_EQ(contents(), "a=1\nb=2\n");
}

// Crash safety: a child saves in a loop, each save changing a value's length; whenever it dies, the
// file is whole: exactly the contents of some save.
std::string value_for(int round) { return std::string(size_t(1 + (round * 37) % 250), char('a' + round % 26)); }

// Round 0 gives "a" as the value and round 1 gives 38 times "b". The fixed lines around it reveal
// a cut end or bytes left over from a longer save.
std::string contents_for(int round) { return "fixed=1\nv=" + value_for(round) + "\ntail=2\n"; }

// The number of file calls still to let through; negative means no kill. Only the forked child
// changes its copy, so the parent is unaffected.
int g_kill_after = -1;

// Raises SIGKILL at the chosen call of the save: the kill lands between two file steps.
void _count_and_die() {
  // With 2, the write and the flush pass and the third call, the rename, dies. The kill comes
  // before the real call is made, and SIGKILL leaves no chance to clean up.
  if (g_kill_after >= 0 && g_kill_after-- == 0) raise(SIGKILL);
}
ssize_t _dying_write(int fd, const void *buf, size_t size) {
  _count_and_die();
  return ::write(fd, buf, size);
}
int _dying_fsync(int fd) {
  _count_and_die();
  return ::fsync(fd);
}
int _dying_rename(int a, const char *b, int c, const char *d, unsigned int flags) {
  _count_and_die();
  return ::renameat2(a, b, c, d, flags);
}

// Runs saves from round `first` on in a child; kill_after >= 0 makes it die at that file call of
// the first save, else it runs until the parent kills it.
pid_t spawn_saver(const std::string &home, int first, int kill_after) {
  pid_t pid = lumeo_test::fork_alone();
  if (pid != 0) return pid;
  em_set_system_path(home.c_str());
  // Loads before the counter and the hooks are set, so that only the calls of the saves are
  // counted.
  em_settings_initialize();
  g_kill_after = kill_after;
  g_custom_fun.write = _dying_write;
  g_custom_fun.fsync = _dying_fsync;
  g_custom_fun.renameat2 = _dying_rename;
  g_custom_fun.dir_fsync = _dying_fsync;
  // Has no end on purpose: the child must die here by a signal and never return into the test
  // code.
  for (int round = first;; ++round) em_settings_set_str_item("v", value_for(round).c_str());
}

void expect_whole(const std::string &file, int max_round) {
  // The value's length repeats every 250 rounds and its letter every 26, so the contents repeat
  // after 3250 rounds. A large max_round therefore covers however many saves the child managed.
  for (int r = 0; r <= max_round; ++r) {
    if (file == contents_for(r)) return;
  }
  ADD_FAILURE() << "torn settings file: [" << file << "]";
}

TEST_F(EmSettings, KilledSavesLeaveTheFileWhole) {
  dir_.write("ecm.cfg", contents_for(0));
  // A kill at each file call of one save: before or after it, nothing between.
  // A save makes four: write, flush, rename, folder flush; the fifth is the next save's write.
  for (int call = 0; call < 5; ++call) {
    SCOPED_TRACE(call);
    dir_.write("ecm.cfg", contents_for(0));
    pid_t pid = spawn_saver(dir_.path(), 1, call);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Makes sure the child died by a signal, so that an early exit cannot pass for a kill.
    ASSERT_TRUE(WIFSIGNALED(status));
    std::string file = read_file(cfg());
    // Deaths at calls 0 to 2 come before the rename and should leave round 0; at 3 and 4 the
    // rename is done and round 1 is in place.
    EXPECT_TRUE(file == contents_for(0) || file == contents_for(1)) << file;
  }
  // Kills at random moments of a running stream of saves.
  const uint32 seed = lumeo_test::kill_seed(1234);
  SCOPED_TRACE(lumeo_test::kill_seed_note(seed));
  std::mt19937 random(seed);
  for (int round = 0; round < 200; ++round) {
    // The file is not reset between rounds, so each child also starts from whatever the last kill
    // left in the folder, including a temporary file.
    pid_t pid = spawn_saver(dir_.path(), 1, -1);
    usleep(useconds_t(random() % 3000));
    kill(pid, SIGKILL);
    int status = 0;
    // Waits for the child to be gone before reading, so nothing can still be changing the file.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string file = read_file(cfg());
    expect_whole(file, 100000);
    // Beyond matching byte for byte, the file must also load, with the untouched neighbour item
    // intact.
    ASSERT_EQ(em_settings_initialize(), SUCCESS);
    EXPECT_EQ(get("fixed"), "1");
    em_settings_uninitialize();
  }
}

}  // namespace
