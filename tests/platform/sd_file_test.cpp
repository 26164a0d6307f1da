/*
 * Exercises the sd_ file calls on real files: tests act through the interface inside a temporary
 * folder, then confirm the outcome by a separate route such as stat, du, cmp, python3 or
 * read_file. Results come back as SUCCESS, an errno value, one of the library's own codes or a
 * plain -1, and the tests pin down which one a given failure yields. Errors that a healthy disk
 * will not produce are forced through a Faults object, kept in a narrow scope where later steps
 * need normal behaviour. The umask and the working directory belong to the whole process, so the
 * tests that change them put them back.
 */
#include "platform/files/sd_file.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/sd_errcode.h"
#include "support/fault_table.h"
#include "support/process.h"
#include "support/temp_dir.h"

using lumeo_test::Faults;
using lumeo_test::read_file;
using lumeo_test::run_command;
using lumeo_test::shell_quote;
using lumeo_test::TempDir;

namespace {

// EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns a
// value. After a failed open the test therefore carries on with whatever fd holds, -1 unless the
// call changed it.
int32 open_file(const std::string &path, int32 flags) {
  int32 fd = -1;
  EXPECT_EQ(sd_open_ex(path.c_str(), flags, &fd), SUCCESS) << path;
  return fd;
}

// Follows symbolic links, since it uses stat and not lstat. On failure the caller gets the zeroed
// struct, so its mode and block checks fail as well instead of reading stray memory.
struct stat stat_of(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

}  // namespace

// The literal spells two slashes, then sub, two backslashes and a slash before f. The open
// succeeds only if such mixed runs collapse to one "/" each, because the folder made beforehand is
// plain "sub".
TEST(SdFile, OpenNormalisesSeparatorsAndCreates) {
  TempDir tmp;
  ASSERT_EQ(mkdir(tmp.file("sub").c_str(), 0755), 0);
  // The permission check below depends on the mask: with 022 the group and other write bits are
  // taken away, leaving 0644. The old mask is restored before any check on the result, so a
  // failure cannot leak it into other tests.
  mode_t old_mask = umask(022);
  int32 fd = open_file(tmp.path() + "//sub\\\\/f", O_FS_CREATE);
  umask(old_mask);
  // The descriptor must not survive an exec, otherwise programs started by the process would
  // inherit it.
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  sd_close_ex(fd);
  EXPECT_TRUE(sd_file_exist(tmp.file("sub/f").c_str()));
  EXPECT_EQ(stat_of(tmp.file("sub/f")).st_mode & 0777, 0644u);
}

// Shows which access each flag value grants by trying both directions on the descriptor. The
// values 0, 1 and 5 allow reading and writing, 2 and 0x102 only reading, and 4 only writing. So 4
// alone is write-only, while 4 together with 1 is not. EBADF is what the system answers when a
// descriptor was opened without the access a call needs.
TEST(SdFile, OpenFlagsDecideAccess) {
  TempDir tmp;
  std::string path = tmp.write("f", "abc");
  struct Case {
    int32 flags;
    int32 write_result;
    int32 read_result;
  } cases[] = {
      {0, SUCCESS, SUCCESS},      {1, SUCCESS, SUCCESS}, {5, SUCCESS, SUCCESS},
      {2, EBADF, SUCCESS},        {4, SUCCESS, EBADF},   {0x102, EBADF, SUCCESS},
  };
  for (const Case &c : cases) {
    int32 fd = open_file(path, c.flags);
    uint32 n = 0;
    char buf[4];
    // Overwrites the first byte in place, so the file stays three bytes long. The read then asks
    // for four bytes and still counts as a success, because a short read at the end of the file is
    // no error.
    EXPECT_EQ(sd_pwrite(fd, "x", 1, 0, &n), c.write_result) << c.flags;
    EXPECT_EQ(sd_pread(fd, buf, sizeof buf, 0, &n), c.read_result) << c.flags;
    sd_close_ex(fd);
  }
  int32 fd = -1;
  // With 5 the missing file is created. The calls on "missing" further down use 0 and 2, which do
  // not create, and get ENOENT.
  EXPECT_EQ(sd_open_ex(tmp.file("new").c_str(), 5, &fd), SUCCESS);
  uint32 n = 0;
  EXPECT_EQ(sd_write(fd, "hello", 5, &n), SUCCESS);
  EXPECT_EQ(n, 5u);
  char buf[8] = {};
  // sd_write has moved the file position to 5, so the bytes are fetched with a positional read
  // from 0. It asks for 8 and n comes back as 5.
  EXPECT_EQ(sd_pread(fd, buf, sizeof buf, 0, &n), SUCCESS);
  EXPECT_EQ(std::string(buf, n), "hello");
  sd_close_ex(fd);
  EXPECT_EQ(sd_open_ex(tmp.file("missing").c_str(), 0, &fd), ENOENT);
  EXPECT_EQ(sd_open_ex(tmp.file("missing").c_str(), 2, &fd), ENOENT);
}

// Covers the path length limit and the four formatting calls. 2047 characters are still accepted
// and 2048 are refused, counted without the terminating zero.
TEST(SdFile, BadPathsAndShortBuffers) {
  std::string long_path = "/" + std::string(2047, 'a');  // 2048 characters
  std::string limit_path = "/" + std::string(2046, 'a');  // 2047 characters
  int32 fd = -1;
  EXPECT_EQ(sd_open_ex(long_path.c_str(), 1, &fd), INVALID_ARGUMENT);
  // Asks only for a different code than the length refusal. One component of 2046 characters is
  // more than usual filesystems take, so the open itself may still fail with an errno.
  EXPECT_NE(sd_open_ex(limit_path.c_str(), 1, &fd), INVALID_ARGUMENT);
  EXPECT_EQ(sd_open_ex(nullptr, 1, &fd), INVALID_ARGUMENT);
  EXPECT_EQ(sd_open_ex("", 1, &fd), INVALID_ARGUMENT);
  EXPECT_EQ(sd_open_ex("/tmp/x", 1, nullptr), INVALID_ARGUMENT);

  // One row feeds the same path and capacity to all four calls. "a//b" with 4 bytes shows the
  // terminator being counted: "a/b" needs 3 + 1 and fits, while the folder form "a/b/" needs 4 + 1
  // and does not. The plain call then says DIR_PATH_INVALID and the conv call INVALID_MEMORY. With
  // 3 bytes not even "a/b" fits, and the plain calls switch to BUFFER_TOO_SHORT.
  struct Case {
    const char *path;
    uint32 size;
    int32 file_result;
    const char *file_out;
    int32 dir_result;
    // A null here means that the text is not compared. It is used for the path of 2047 characters,
    // where the plain folder call succeeds but the conv one reports DIR_PATH_INVALID.
    const char *dir_out;
    int32 conv_file_result;
    int32 conv_dir_result;
  } cases[] = {
      {"a//b\\\\c", 64, SUCCESS, "a/b/c", SUCCESS, "a/b/c/", SUCCESS, SUCCESS},
      {"\\\\x/", 64, SUCCESS, "/x/", SUCCESS, "/x/", SUCCESS, SUCCESS},
      {"a//b", 4, SUCCESS, "a/b", DIR_PATH_INVALID, "", SUCCESS, INVALID_MEMORY},
      {"a//b", 3, BUFFER_TOO_SHORT, "", BUFFER_TOO_SHORT, "", INVALID_MEMORY, INVALID_MEMORY},
      {"a/b/", 5, SUCCESS, "a/b/", SUCCESS, "a/b/", SUCCESS, SUCCESS},
      {"", 64, INVALID_ARGUMENT, "", INVALID_ARGUMENT, "", INVALID_ARGUMENT, INVALID_ARGUMENT},
      {long_path.c_str(), 4096, INVALID_ARGUMENT, "", INVALID_ARGUMENT, "", INVALID_ARGUMENT,
       INVALID_ARGUMENT},
      {limit_path.c_str(), 4096, SUCCESS, limit_path.c_str(), SUCCESS, nullptr, SUCCESS,
       DIR_PATH_INVALID},
  };
  for (const Case &c : cases) {
    // Eight guard bytes lie behind the capacity that the calls are told about. out[c.size] is the
    // first of them, so a terminator written one place too far replaces the '#'.
    std::vector<char> out(c.size + 8, '#');
    uint32 len = 0;
    EXPECT_EQ(sd_format_filepath(c.path, out.data(), c.size, &len), c.file_result) << c.path;
    // Text and length are compared after a success only; a refused call is held to its code and to
    // leaving the guard byte alone.
    if (c.file_result == SUCCESS) {
      EXPECT_STREQ(out.data(), c.file_out);
      EXPECT_EQ(len, strlen(c.file_out));
    }
    EXPECT_EQ(out[c.size], '#') << "wrote past the buffer for " << c.path;
    EXPECT_EQ(sd_format_dirpath(c.path, out.data(), c.size, &len), c.dir_result) << c.path;
    if (c.dir_result == SUCCESS && c.dir_out != nullptr) {
      EXPECT_STREQ(out.data(), c.dir_out);
    }
    EXPECT_EQ(out[c.size], '#');
    EXPECT_EQ(sd_format_conv_filepath(c.path, out.data(), c.size, &len), c.conv_file_result)
        << c.path;
    EXPECT_EQ(sd_format_conv_dirpath(c.path, out.data(), c.size, &len), c.conv_dir_result)
        << c.path;
    EXPECT_EQ(out[c.size], '#');
  }
}

// One call grows the file by at most 1 MiB, and the caller repeats it until size reaches the
// target. For 2500000 that gives 1048576, 2097152 and then the remaining 402848 bytes.
TEST(SdFile, EnlargeReservesBlocksInMegabyteSteps) {
  TempDir tmp;
  int32 fd = open_file(tmp.file("big"), 1);
  uint64 size = 0;
  std::vector<uint64> steps;
  // The count of 10 stops the loop if size ever fails to advance; three rounds are enough when it
  // does.
  for (int i = 0; i < 10 && size < 2500000; ++i) {
    ASSERT_EQ(sd_enlarge_file(fd, 2500000, &size), SUCCESS);
    steps.push_back(size);
  }
  EXPECT_EQ(steps, (std::vector<uint64>{1048576, 2097152, 2500000}));
  uint64 real = 0;
  ASSERT_EQ(sd_filesize(fd, &real), SUCCESS);
  EXPECT_EQ(real, 2500000u);
  struct stat st = stat_of(tmp.file("big"));
  // st_blocks counts units of 512 bytes that are really allocated. A file merely stretched with a
  // hole would have the right length but far too few blocks, so this tells reserving from
  // truncating.
  EXPECT_GE(uint64(st.st_blocks) * 512, 2500000u);
  std::string du;
  ASSERT_EQ(run_command("du --block-size=1 " + shell_quote(tmp.file("big")), &du), 0);
  // du prints the number followed by the path; stoull stops at the first character that is no
  // digit.
  EXPECT_GE(std::stoull(du), 2500000u);

  // A failed step keeps the size the caller holds and the file's.
  Faults faults;
  faults.fail_fallocate(ENOSPC);
  uint64 held = size;
  // held is an in-out value: it goes in as the current size and must come back as 2500000, so that
  // the caller can repeat the same step later.
  EXPECT_EQ(sd_enlarge_file(fd, 9000000, &held), ENOSPC);
  EXPECT_EQ(held, size);
  ASSERT_EQ(sd_filesize(fd, &real), SUCCESS);
  EXPECT_EQ(real, 2500000u);
  sd_close_ex(fd);
}

// The offset is 2^32 + 12345. If any layer cut it to 32 bits, the data would land at 12345 and the
// file would be 12353 bytes long, which the size check below would show. The space before the data
// is a hole, so the test needs little disk.
TEST(SdFile, PositionalIoPastFourGigabytes) {
  TempDir tmp;
  int32 fd = open_file(tmp.file("sparse"), 1);
  const uint64 offset = (uint64(1) << 32) + 12345;
  uint32 n = 0;
  ASSERT_EQ(sd_pwrite(fd, "far away", 8, offset, &n), SUCCESS);
  EXPECT_EQ(n, 8u);
  char buf[16] = {};
  ASSERT_EQ(sd_pread(fd, buf, sizeof buf, offset, &n), SUCCESS);
  EXPECT_EQ(std::string(buf, n), "far away");
  uint64 size = 0;
  ASSERT_EQ(sd_filesize(fd, &size), SUCCESS);
  EXPECT_EQ(size, offset + 8);
  // Four bytes into "far away" leaves "away". The next read starts at the end of the file and
  // returns SUCCESS with a count of 0, which is how callers of sd_read recognise the end.
  ASSERT_EQ(sd_setfilepos(fd, offset + 4), SUCCESS);
  ASSERT_EQ(sd_read(fd, buf, sizeof buf, &n), SUCCESS);
  EXPECT_EQ(std::string(buf, n), "away");
  EXPECT_EQ(sd_read(fd, buf, sizeof buf, &n), SUCCESS);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(sd_pread(fd, nullptr, 4, 0, &n), INVALID_ARGUMENT);
  EXPECT_EQ(sd_pwrite(fd, "x", 1, 0, nullptr), INVALID_ARGUMENT);
  sd_close_ex(fd);
}

TEST(SdFile, WriteFailuresAreReported) {
  // Writes to this device fail with ENOSPC on Linux, so a full disk is met here without a Faults
  // object. n starts at 7 to show that the failed call sets it to 0.
  int32 fd = open_file("/dev/full", 0);
  uint32 n = 7;
  EXPECT_EQ(sd_write(fd, "abc", 3, &n), ENOSPC);
  EXPECT_EQ(n, 0u);
  sd_close_ex(fd);

  // A write that never reached the disk is no success.
  TempDir tmp;
  fd = open_file(tmp.file("f"), 1);
  {
    Faults faults;
    // The bytes themselves are written without trouble here; only the sync fails. Both write calls
    // must pass that on, which means they sync before they report success.
    faults.fail_fsync(EIO);
    EXPECT_EQ(sd_write(fd, "abc", 3, &n), EIO);
    EXPECT_EQ(sd_pwrite(fd, "abc", 3, 0, &n), EIO);
  }
  {
    Faults faults;
    faults.fail_writes(ENOSPC);
    EXPECT_EQ(sd_pwrite(fd, "abc", 3, 0, &n), ENOSPC);
  }
  sd_close_ex(fd);
}

// The plain system rename replaces an existing target silently. sd_rename_file has to refuse with
// -1 and leave both files as they were.
TEST(SdFile, RenameNeverReplaces) {
  TempDir tmp;
  std::string a = tmp.write("a", "first"), b = tmp.write("b", "second");
  EXPECT_EQ(sd_rename_file(a.c_str(), b.c_str()), -1);
  EXPECT_EQ(read_file(a), "first");
  EXPECT_EQ(read_file(b), "second");
  EXPECT_EQ(sd_rename_file((tmp.path() + "//a").c_str(), tmp.file("c").c_str()), SUCCESS);
  EXPECT_FALSE(sd_file_exist(a.c_str()));
  EXPECT_EQ(read_file(tmp.file("c")), "first");
  // "a" was moved to "c" just before, so this is the missing source case. It gives ENOENT, unlike
  // the -1 for a target that exists.
  EXPECT_EQ(sd_rename_file(a.c_str(), tmp.file("d").c_str()), ENOENT);
}

// The old target is 5000 bytes and the source 5, so a copy that did not truncate would leave a
// tail that cmp notices. The target's mode must also change from 0644 to the source's 0600.
TEST(SdFile, CopyTruncatesKeepsModeAndRefusesItself) {
  TempDir tmp;
  std::string src = tmp.write("src", "short");
  std::string dst = tmp.write("dst", std::string(5000, 'x'));
  ASSERT_EQ(chmod(src.c_str(), 0600), 0);
  ASSERT_EQ(chmod(dst.c_str(), 0644), 0);
  ASSERT_EQ(sd_copy_file(src.c_str(), dst.c_str()), SUCCESS);
  EXPECT_EQ(run_command("cmp -s " + shell_quote(src) + " " + shell_quote(dst)), 0);
  EXPECT_EQ(stat_of(dst).st_mode & 07777, 0600u);

  // 3089 bytes are no multiple of 1024, so copying in such blocks ends with a partial one. The
  // pattern i * 7 runs through all 256 byte values, zero included, so treating the data as text
  // would show.
  std::string big(3 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
  std::string big_src = tmp.write("big", big);
  ASSERT_EQ(sd_copy_file(big_src.c_str(), tmp.file("new").c_str()), SUCCESS);
  EXPECT_EQ(read_file(tmp.file("new")), big);

  ASSERT_EQ(link(src.c_str(), tmp.file("hard").c_str()), 0);
  // Four names for one file. The hard link has a path of its own, so comparing path strings, even
  // normalised ones, cannot detect it. Opening the target with truncation before noticing would
  // empty the source, hence the content check after each refusal.
  const std::string same[] = {src, tmp.path() + "//src", tmp.path() + "/./src", tmp.file("hard")};
  for (const std::string &other : same) {
    EXPECT_EQ(sd_copy_file(src.c_str(), other.c_str()), -1) << other;
    EXPECT_EQ(read_file(src), "short");
  }
  EXPECT_EQ(sd_copy_file(tmp.file("missing").c_str(), tmp.file("m2").c_str()), -1);
  // A copy whose source cannot be opened must not leave an empty target behind.
  EXPECT_FALSE(sd_file_exist(tmp.file("m2").c_str()));
  EXPECT_EQ(sd_copy_file(src.c_str(), (src + "/below").c_str()), -1);
}

// Missing parents are created on the way and an existing folder counts as success, so both calls
// may be repeated. A plain file in the way is an error: EEXIST if it is the last component,
// ENOTDIR if it lies further up.
TEST(SdFile, MkdirCreatesParents) {
  TempDir tmp;
  std::string deep = tmp.path() + "/a\\b//c/d";
  EXPECT_EQ(sd_mkdir(deep.c_str()), SUCCESS);
  EXPECT_TRUE(sd_dir_exist(tmp.file("a/b/c/d").c_str()));
  EXPECT_EQ(sd_mkdir(deep.c_str()), SUCCESS);
  EXPECT_EQ(sd_ensure_path_exist((tmp.path() + "/e/f/").c_str()), SUCCESS);
  EXPECT_TRUE(sd_dir_exist(tmp.file("e/f").c_str()));
  EXPECT_EQ(sd_ensure_path_exist((tmp.path() + "/e/f/").c_str()), SUCCESS);
  std::string file = tmp.write("plain", "x");
  EXPECT_EQ(sd_mkdir(file.c_str()), EEXIST);
  EXPECT_EQ(sd_mkdir((file + "/below").c_str()), ENOTDIR);
  EXPECT_FALSE(sd_dir_exist(file.c_str()));
  EXPECT_TRUE(sd_file_exist(file.c_str()));

  // A relative path whose first folder is missing runs out of "/" to cut at.
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  // The working directory is shared by the whole process. The checks up to the second chdir are
  // EXPECT, so a failing one does not skip the way back.
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  EXPECT_EQ(sd_mkdir("rel/child"), PATH_WITHOUT_SLASH);
  // The parent of "top" is the current folder, which exists, so no cutting is needed. After that
  // "top/child" has its parent too.
  EXPECT_EQ(sd_mkdir("top"), SUCCESS);
  EXPECT_EQ(sd_mkdir("top/child"), SUCCESS);
  ASSERT_EQ(chdir(old_cwd), 0);
  EXPECT_TRUE(sd_dir_exist(tmp.file("top/child").c_str()));
}

// "outside" is reachable through a link inside the tree and through a second link next to it.
// Deleting has to unlink both and must not descend through either, or "keep" would be lost.
TEST(SdFile, DeleteDirRemovesLinksNotTheirTargets) {
  TempDir tmp;
  std::string outside = tmp.write("outside/keep", "precious");
  tmp.write("tree/x/y/z", "1");
  tmp.write("tree/top", "2");
  ASSERT_EQ(symlink(tmp.file("outside").c_str(), tmp.file("tree/x/link").c_str()), 0);
  ASSERT_EQ(symlink(tmp.file("outside").c_str(), tmp.file("dirlink").c_str()), 0);
  EXPECT_EQ(sd_delete_dir(tmp.file("tree").c_str()), SUCCESS);
  EXPECT_FALSE(sd_file_exist(tmp.file("tree").c_str()));
  // With a trailing slash the system resolves a link to the folder behind it. The call still has
  // to remove the link itself.
  EXPECT_EQ(sd_delete_dir((tmp.file("dirlink") + "/").c_str()), SUCCESS);
  EXPECT_FALSE(sd_file_exist(tmp.file("dirlink").c_str()));
  EXPECT_EQ(read_file(outside), "precious");
  EXPECT_EQ(sd_delete_dir(tmp.file("nothing").c_str()), -1);
  // A plain file is accepted as well and simply removed, whereas a path that does not exist gives
  // -1.
  EXPECT_EQ(sd_delete_dir(outside.c_str()), SUCCESS);
  EXPECT_FALSE(sd_file_exist(outside.c_str()));
  EXPECT_EQ(sd_delete_file(outside.c_str()), ENOENT);
}

// Meant to be called twice: a null buffer with capacity 0 yields the count, then a buffer of that
// many records is filled. Only direct entries count, so "sub" is one of the three and "three"
// inside it is not.
TEST(SdFile, SubFilesCountAndList) {
  TempDir tmp;
  tmp.write("d/one", "1");
  tmp.write("d/two", "2");
  tmp.write("d/sub/three", "3");
  uint32 count = 0;
  ASSERT_EQ(sd_get_sub_files(tmp.file("d").c_str(), nullptr, 0, &count), SUCCESS);
  EXPECT_EQ(count, 3u);
  std::vector<FILE_ATTRIB> records(3);
  ASSERT_EQ(sd_get_sub_files(tmp.file("d").c_str(), records.data(), 3, &count), SUCCESS);
  ASSERT_EQ(count, 3u);
  int dirs = 0;
  for (const FILE_ATTRIB &r : records) {
    std::string name = r._name;
    // Directory order is not defined, so names are checked as a set and not by position.
    EXPECT_TRUE(name == "one" || name == "two" || name == "sub") << name;
    EXPECT_EQ(r._is_dir, name == "sub" ? 1 : 0) << name;
    EXPECT_EQ(r._reserved, 0);
    dirs += r._is_dir;
  }
  EXPECT_EQ(dirs, 1);

  std::vector<FILE_ATTRIB> short_records(3);
  // The fill makes an untouched record recognisable after the call that has room for only two.
  memset(short_records.data(), 0x5A, sizeof(FILE_ATTRIB) * 3);
  EXPECT_EQ(sd_get_sub_files(tmp.file("d").c_str(), short_records.data(), 2, &count),
            BUFFER_TOO_SHORT);
  // When the buffer is too short, count gives the records filled in and not the number needed.
  EXPECT_EQ(count, 2u);
  EXPECT_NE(short_records[0]._name[0], 0);
  EXPECT_NE(short_records[1]._name[0], 0);
  EXPECT_EQ(short_records[2]._name[0], 0x5A) << "past the capacity";
  EXPECT_EQ(sd_get_sub_files(tmp.file("none").c_str(), nullptr, 0, &count), -1);
}

TEST(SdFile, FreeDiskMatchesTheSystemAndSaturates) {
  TempDir tmp;
  // Other tests write large files at the same time: our reading must fall between two readings by
  // python3 taken around it (with 64 MB of slack); a few tries ride out a burst of writes.
  auto python_kb = [&]() {
    std::string py;
    EXPECT_EQ(run_command("python3 -c 'import os,sys; s=os.statvfs(sys.argv[1]); "
                          "print(s.f_bavail*s.f_frsize//1024)' " + shell_quote(tmp.path()), &py),
              0);
    return std::stod(py);
  };
  bool matched = false;
  double low = 0, high = 0, ours = 0;
  for (int attempt = 0; attempt < 5 && !matched; ++attempt) {
    double before = python_kb();
    uint32 kb = 0;
    ASSERT_EQ(sd_get_free_disk(tmp.path().c_str(), &kb), SUCCESS);
    double after = python_kb();
    // Sorting the two readings lets the free space move either way between them. The slack is in
    // KB, so 64 * 1024 is 64 MB.
    low = std::min(before, after) - 64 * 1024;
    high = std::max(before, after) + 64 * 1024;
    ours = kb;
    matched = ours >= low && ours <= high;
  }
  EXPECT_TRUE(matched) << ours << " KB not within [" << low << ", " << high << "] seen by python3";

  // The check wants 102400 KB to remain on top of the need: 60000 + 102400 = 162400 passes and
  // 162399 fails. Sizes above 32 bits are reported as 0xFFFFFFFF; cut off instead, the row of 2^32
  // + 50000 KB would read as 50000. In the last row need plus reserve exceeds 32 bits and would
  // wrap to 102399, so the sum has to be formed in a wider type.
  struct Case {
    uint64 free_kb;
    uint32 need_kb;
    uint32 reported;
    int32 enough;
  } cases[] = {
      {150000, 60000, 150000, INSUFFICIENT_DISK_SPACE},
      {162400, 60000, 162400, SUCCESS},
      {162399, 60000, 162399, INSUFFICIENT_DISK_SPACE},
      {102399, 0, 102399, INSUFFICIENT_DISK_SPACE},
      {(uint64(4) << 30) + 50000, 60000, 0xFFFFFFFFu, SUCCESS},  // 4 TiB + 50,000 KB
      {uint64(5) << 30, 60000, 0xFFFFFFFFu, SUCCESS},            // 5 TiB
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, INSUFFICIENT_DISK_SPACE},
  };
  uint32 kb = 0;
  for (const Case &c : cases) {
    Faults faults;
    faults.free_disk_kb(c.free_kb);
    ASSERT_EQ(sd_get_free_disk(tmp.path().c_str(), &kb), SUCCESS);
    EXPECT_EQ(kb, c.reported) << c.free_kb;
    EXPECT_EQ(sd_check_enough_free_disk(tmp.path().c_str(), c.need_kb), c.enough) << c.free_kb;
  }
  // The error of the lookup is passed through by both calls, so a missing path is not mistaken for
  // a full disk.
  EXPECT_EQ(sd_get_free_disk(tmp.file("missing").c_str(), &kb), ENOENT);
  EXPECT_EQ(sd_check_enough_free_disk(tmp.file("missing").c_str(), 1), ENOENT);
}

// Writability is tried out by creating something in the folder, so nothing may remain there
// afterwards, neither under the probe's name nor under another. The paths are passed with their
// trailing slash.
TEST(SdFile, WritableProbe) {
  TempDir tmp;
  EXPECT_EQ(sd_test_path_writable((tmp.path() + "/").c_str()), SUCCESS);
  EXPECT_FALSE(sd_file_exist(tmp.file("ecm_test_0").c_str()));
  uint32 count = 9;
  ASSERT_EQ(sd_get_sub_files(tmp.path().c_str(), nullptr, 0, &count), SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(sd_test_path_writable((tmp.path() + "/missing/").c_str()), ENOENT);
  std::string file = tmp.write("plain", "x");
  EXPECT_EQ(sd_test_path_writable((file + "/").c_str()), ENOTDIR);
  EXPECT_EQ(sd_test_path_writable(""), -1);
  EXPECT_EQ(sd_test_path_writable(nullptr), -1);
}

// Checks one name, not a path, so both separators are refused. "." and ".." are refused as whole
// names only, while "..." and "..x" pass. The UTF-8 row matters because its bytes are negative
// where char is signed, and a simple "below space" test for control characters would reject them.
TEST(SdFile, FileNameCheck) {
  struct Case {
    const char *name;
    BOOL valid;
  } cases[] = {
      {"a:b", 0},     {"movie.mp4", 1}, {"", 0},     {nullptr, 0}, {".", 0},    {"..", 0},
      {"...mp4", 1},  {"...", 1},       {"a\tb", 0}, {"a<b", 0},   {"a>b", 0},  {"a/b", 0},
      {"a\\b", 0},    {"a|b", 0},       {"a\"b", 0}, {"a*b", 0},   {"a?b", 0},  {"a\rb", 0},
      {"a\nb", 0},    {".hidden", 1},   {"..x", 1},  {"a b", 1},   {"中文.avi", 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sd_is_file_name_valid(c.name), c.valid) << (c.name ? c.name : "(null)");
  }
}

// Data stays in the caller's buffer until something no longer fits, so a buffer filled to exactly
// 8 bytes is not written out yet. The file must at each step hold the whole input except the last
// buffered bytes.
TEST(SdFile, BufferedWritesLeaveExactlyTheBytes) {
  TempDir tmp;
  int32 fd = open_file(tmp.file("out"), 1);
  char buffer[8];
  uint32 buffered = 0;
  std::string expect;
  struct Step {
    const char *data;
    uint32 buffered_after;
  } steps[] = {
      {"abc", 3},          // fits
      {"defgh", 8},        // fills exactly
      {"ij", 2},           // does not fit: 8 bytes go out first
      {"0123456789", 0},   // larger than the buffer: out directly after the 2 buffered
      {"", 0},
      {"klmnopqr", 8},
  };
  for (const Step &s : steps) {
    uint32 len = uint32(strlen(s.data));
    ASSERT_EQ(sd_write_save_to_buffer(fd, buffer, sizeof buffer, &buffered, s.data, len), SUCCESS);
    expect += s.data;
    EXPECT_EQ(buffered, s.buffered_after) << s.data;
    // After "ij", for example, 10 bytes were passed in and 2 are buffered, so the file holds the
    // first 8.
    EXPECT_EQ(read_file(tmp.file("out")), expect.substr(0, expect.size() - buffered)) << s.data;
  }
  {
    Faults faults;
    faults.fail_writes(ENOSPC);
    // The buffer is full, so "zz" forces a flush, and that fails. Neither byte of "zz" is taken
    // over, which is why expect is not extended.
    EXPECT_EQ(sd_write_save_to_buffer(fd, buffer, sizeof buffer, &buffered, "zz", 2), ENOSPC);
    EXPECT_EQ(buffered, 8u) << "the buffered bytes stay for another try";
  }
  // Short writes still put every byte out.
  Faults faults;
  faults.short_writes(3);
  ASSERT_EQ(sd_write_save_to_buffer(fd, buffer, sizeof buffer, &buffered, "st", 2), SUCCESS);
  EXPECT_EQ(buffered, 2u);
  // The flush wrote the 8 held bytes, and "st" is only in the buffer. sd_close_ex knows nothing of
  // that buffer, so those two bytes do not reach the file.
  EXPECT_EQ(read_file(tmp.file("out")), expect);
  sd_close_ex(fd);
}

TEST(SdFile, Streams) {
  TempDir tmp;
  FILE *f = nullptr;
  ASSERT_EQ(sd_fopen((tmp.path() + "//lines").c_str(), "w", &f), SUCCESS);
  EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(sd_fputs("one\ntwo\n", f), SUCCESS);
  EXPECT_EQ(sd_fclose(f), SUCCESS);
  ASSERT_EQ(sd_fopen(tmp.file("lines").c_str(), "r", &f), SUCCESS);
  char line[16];
  // A line comes back with its newline, and 0 means that one was read. The end of the file gives
  // -1.
  EXPECT_EQ(sd_fgets(line, sizeof line, f), 0);
  EXPECT_STREQ(line, "one\n");
  EXPECT_EQ(sd_fgets(line, sizeof line, f), 0);
  EXPECT_STREQ(line, "two\n");
  EXPECT_EQ(sd_fgets(line, sizeof line, f), -1);
  EXPECT_EQ(sd_fclose(f), SUCCESS);
  EXPECT_EQ(sd_fopen(tmp.file("missing").c_str(), "r", &f), ENOENT);
  // f still held the closed stream before this call. Setting it to null on failure keeps a caller
  // from using the stale pointer.
  EXPECT_EQ(f, nullptr);
}

// Every failing call of the interface, run back to back: none may leave a descriptor or a
// directory stream open.
TEST(SdFile, FailuresLeaveNothingOpen) {
  TempDir tmp;
  std::string file = tmp.write("f", "data");
  tmp.write("d/a", "1");
  tmp.write("d/b", "2");
  tmp.write("d/c", "3");
  // Taken after the set-up, so that only the calls below can change the number.
  int before = lumeo_test::open_descriptor_count();
  int32 fd = -1;
  uint32 count = 0;
  FILE_ATTRIB one[1];
  FILE *stream = nullptr;
  EXPECT_EQ(sd_open_ex(tmp.file("no/f").c_str(), 1, &fd), ENOENT);
  EXPECT_EQ(sd_copy_file(file.c_str(), tmp.file("no/f").c_str()), -1);
  EXPECT_EQ(sd_copy_file(file.c_str(), file.c_str()), -1);
  EXPECT_EQ(sd_copy_file(tmp.file("d").c_str(), tmp.file("copy").c_str()), -1);
  // There is room for one of three entries, so the call gives up in the middle of the listing,
  // while its directory stream is still open.
  EXPECT_EQ(sd_get_sub_files(tmp.file("d").c_str(), one, 1, &count), BUFFER_TOO_SHORT);
  EXPECT_EQ(sd_get_sub_files(file.c_str(), one, 1, &count), -1);
  EXPECT_EQ(sd_test_path_writable(tmp.file("no/").c_str()), ENOENT);
  EXPECT_EQ(sd_fopen(tmp.file("no/f").c_str(), "r", &stream), ENOENT);
  {
    Faults faults;
    faults.fail_writes(ENOSPC);
    // The write fails when source and target are both open already, so both have to be closed on
    // this way out.
    EXPECT_EQ(sd_copy_file(file.c_str(), tmp.file("copy2").c_str()), -1);
    faults.fail_open(EMFILE);
    EXPECT_EQ(sd_open_ex(file.c_str(), 0, &fd), EMFILE);
    EXPECT_EQ(sd_test_path_writable((tmp.path() + "/").c_str()), EMFILE);
  }
  {
    Faults faults;
    faults.fail_reads(EIO);
    EXPECT_EQ(sd_copy_file(file.c_str(), tmp.file("copy3").c_str()), -1);
    faults.fail_fsync(EIO);
    EXPECT_EQ(sd_copy_file(file.c_str(), tmp.file("copy4").c_str()), -1);
  }
  EXPECT_EQ(lumeo_test::open_descriptor_count(), before);
}
