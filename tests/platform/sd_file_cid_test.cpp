// The content id of a local file: which bytes are hashed, and the failures that leave the
// output as it was.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/custom_fun.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_utility.h"
#include "support/fault_table.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"

namespace {

// Builds files of chosen sizes, computes their content ids and compares them with a python
// reference that reads the same files. The failure tests fill the id buffer with 0xEE first, and
// expect every byte of it to remain when the call reports an error. Errors are provoked by bad
// arguments, by a replacement pread placed in the global function table, and by making heap blocks
// fail. The replacement takes its settings from globals, which must be set before it is installed.
std::string random_text(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char &c : s) c = char(rng());
  return s;
}

// hashlib.sha1 over the samples the content id is defined by, read straight from the file.
const char *kReference = R"(
import hashlib, os, sys
for path in sys.stdin.read().split():
    size = os.path.getsize(path)
    with open(path, 'rb') as f:
        if size < 61440:
            data = f.read()
        else:
            data = b''
            for offset in (0, size // 3, size - 20480):
                f.seek(offset)
                data += f.read(20480)
    print(hashlib.sha1(data).hexdigest())
)";

TEST(FileCid, MatchesHashlibOverTheSamples) {
  lumeo_test::TempDir dir;
  std::vector<std::string> paths;
  // 61440 is three samples of 20480, where sampling starts and the samples still cover the file
  // exactly. One byte more gives offsets 0, 20480 and 40961, so byte 40960 is left out.
  for (size_t size : {1u, 4095u, 61439u, 61440u, 61441u, 100000u, 1000003u}) {
    std::string name = "f";
    name += std::to_string(size);
    paths.push_back(dir.write(name, random_text(size, uint32_t(size))));
  }
  // Past 4 GiB: a sparse file with marks where the middle and last samples fall.
  const std::string big = dir.file("sparse");
  // Puts the last sample's offset itself above 2^32, so an offset cut to 32 bits would read the
  // wrong place.
  const uint64 big_size = (uint64(1) << 32) + 123457;
  std::string out;
  ASSERT_TRUE(lumeo_test::run_shell("truncate -s " + std::to_string(big_size) + " '" + big + "'", &out));
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string mark = random_text(10000, 99);
    // Each mark is shifted by at most 6 bytes and is 10000 long, so it stays inside its 20480-byte
    // sample. Without marks all samples would be zeros, and a wrong offset would go unnoticed.
    for (uint64 at : {uint64(0), big_size / 3, big_size - 20480})
      ASSERT_EQ(ssize_t(mark.size()), ::pwrite(fd, mark.data(), mark.size(), off_t(at + at % 7)));
    ::close(fd);
  }
  paths.push_back(big);

  std::string input, output;
  for (const auto &p : paths) input += p + "\n";
  ASSERT_TRUE(lumeo_test::run_python(kReference, input, &output));
  std::istringstream lines(output);
  for (const auto &p : paths) {
    SCOPED_TRACE(p);
    std::string want;
    lines >> want;
    uint8 cid[20];
    ASSERT_EQ(0, sd_calc_file_cid(p.c_str(), cid));
    EXPECT_EQ(want, lumeo_test::to_hex(cid, 20));
  }
}

TEST(FileCid, RefusedInputsLeaveTheOutput) {
  lumeo_test::TempDir dir;
  const std::string empty = dir.write("empty", "");
  uint8 cid[20];
  std::memset(cid, 0xEE, sizeof(cid));
  // Three kinds of refusal: -2 for an empty file, the system's error number for one that cannot be
  // opened, and -1 for unusable arguments.
  EXPECT_EQ(-2, sd_calc_file_cid(empty.c_str(), cid));
  EXPECT_EQ(ENOENT, sd_calc_file_cid(dir.file("missing").c_str(), cid));
  EXPECT_EQ(-1, sd_calc_file_cid(nullptr, cid));
  EXPECT_EQ(-1, sd_calc_file_cid("", cid));
  EXPECT_EQ(-1, sd_calc_file_cid(empty.c_str(), nullptr));
  for (uint8 b : cid) EXPECT_EQ(0xEE, b);
}

// The read slot cuts the file down before the read it serves, as another writer would between
// measuring and reading.
std::string g_shrink_path;
off_t g_cut_to = 0;
ssize_t shrinking_pread(int fd, void *buf, size_t size, off_t offset) {
  // Runs before every read, but cutting to the same length again changes nothing, so reads that
  // lie below the cut still succeed.
  if (truncate(g_shrink_path.c_str(), g_cut_to) != 0) return -1;
  return ::pread(fd, buf, size, offset);
}

struct ShrinkCase {
  size_t size;
  off_t cut_to;
  int32 want;
};

TEST(FileCid, FileShrinkingWhileReadFailsWithOutputUntouched) {
  // Each cut leaves the named read short and the earlier ones whole. For 100000 bytes the middle
  // sample starts at 33333, so a file of 33333 + 20479 lacks just its last byte.
  const ShrinkCase cases[] = {
      {50000, 49999, CID_READ_WHOLE_FAILED},
      {100000, 0, CID_READ_FIRST_FAILED},
      {100000, 33333 + 20479, CID_READ_MIDDLE_FAILED},
      {100000, 99999, CID_READ_LAST_FAILED},
  };
  lumeo_test::TempDir dir;
  for (const ShrinkCase &c : cases) {
    SCOPED_TRACE(c.cut_to);
    const std::string path = dir.write("shrinking", random_text(c.size, 5));
    g_shrink_path = path;
    g_cut_to = c.cut_to;
    g_custom_fun.pread.store(shrinking_pread);
    uint8 cid[20];
    std::memset(cid, 0xEE, sizeof(cid));
    const int32 ret = sd_calc_file_cid(path.c_str(), cid);
    // Cleared before the checks, so later tests do not read through the truncating function.
    g_custom_fun.pread.store(nullptr);
    EXPECT_EQ(c.want, ret);
    for (uint8 b : cid) EXPECT_EQ(0xEE, b);
  }
}

TEST(FileCid, BufferFromThePoolUnavailable) {
  lumeo_test::TempDir dir;
  const std::string path = dir.write("f", random_text(70000, 3));
  uint8 cid[20];
  std::memset(cid, 0xEE, sizeof(cid));
  {
    lumeo_test::Faults faults;
    faults.fail_heap_blocks();
    EXPECT_EQ(OUT_OF_MEMORY, sd_calc_file_cid(path.c_str(), cid));
  }
  for (uint8 b : cid) EXPECT_EQ(0xEE, b);
}

}  // namespace
