// Crash-safe file replacement: a failure at any step leaves the target whole, success leaves no
// temporary behind.
#include <errno.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/files/sd_file.h"
#include "support/fault_table.h"
#include "support/temp_dir.h"

using lumeo_test::Faults;
using lumeo_test::read_file;
using lumeo_test::TempDir;

// Replaces files through a temporary and checks what is left on disk, both after success and after
// an injected failure. Each test has its own folder, and the fault object is created only after
// the files are written, so preparing them is not affected. Results are judged by the target's
// contents, by the returned error number and, where it matters, by whether the temporary is gone.
TEST(SdReplaceFile, ReplacesExistingTargetAndKeepsTheNewMode) {
  TempDir dir;
  std::string target = dir.write("a.cfg", "old contents\n");
  std::string tmp = dir.write("a.cfg.tmp", "new\n");
  // Sets the mode outright, so the result does not depend on the process's umask.
  chmod(tmp.c_str(), 0644);
  ASSERT_EQ(sd_replace_file(tmp.c_str(), target.c_str()), 0);
  EXPECT_EQ(read_file(target), "new\n");
  EXPECT_FALSE(sd_file_exist(tmp.c_str()));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(SdReplaceFile, EachFailingStepIsReported) {
  struct Case {
    const char *name;
    // Arms one fault on the object it is given; captureless lambdas convert to this plain function
    // pointer.
    void (*arm)(Faults &);
    int err;
    const char *target_after;
  };
  const Case cases[] = {
      {"temporary flush", [](Faults &f) { f.fail_fsync(EIO); }, EIO, "old"},
      {"rename", [](Faults &f) { f.fail_rename(ENOSPC); }, ENOSPC, "old"},
      // The rename went through: the new bytes are in place, the missing folder flush is reported.
      {"folder flush", [](Faults &f) { f.fail_dir_fsync(EIO); }, EIO, "new"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string target = dir.write("t", "old");
    std::string tmp = dir.write("t.tmp", "new");
    Faults faults;
    // One step fails in each round, so the returned error and the target's contents can be tied to
    // that step.
    c.arm(faults);
    EXPECT_EQ(sd_replace_file(tmp.c_str(), target.c_str()), c.err);
    EXPECT_EQ(read_file(target), c.target_after);
  }
}

TEST(SdReplaceFile, MissingTemporaryLeavesTarget) {
  TempDir dir;
  std::string target = dir.write("t", "old");
  EXPECT_EQ(sd_replace_file(dir.file("none").c_str(), target.c_str()), ENOENT);
  EXPECT_EQ(read_file(target), "old");
}

TEST(SdCopyFileReplace, CopiesOverTargetWithoutLeavingTheTemporary) {
  TempDir dir;
  std::string src = dir.write("src", std::string(5000, 'x'));
  // Longer than the source, so a copy written over the old bytes without cutting them off would
  // leave a tail of "y".
  std::string dst = dir.write("dst", std::string(9000, 'y'));
  ASSERT_EQ(sd_copy_file_replace(src.c_str(), dst.c_str()), 0);
  EXPECT_EQ(read_file(dst), std::string(5000, 'x'));
  EXPECT_FALSE(sd_file_exist((dst + ".tmp").c_str()));
}

TEST(SdCopyFileReplace, FailedWriteKeepsTargetAndRemovesTemporary) {
  TempDir dir;
  std::string src = dir.write("src", std::string(5000, 'x'));
  std::string dst = dir.write("dst", "kept");
  {
    Faults faults;
    faults.fail_writes(ENOSPC, 2);
    // Only failure as such is required here, not a particular error number.
    EXPECT_NE(sd_copy_file_replace(src.c_str(), dst.c_str()), 0);
  }
  EXPECT_EQ(read_file(dst), "kept");
  EXPECT_FALSE(sd_file_exist((dst + ".tmp").c_str()));
}
