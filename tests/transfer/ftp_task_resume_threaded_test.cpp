// A download task by ftp:// URL from vsftpd, killed with SIGKILL past 4 GiB of a 5 GiB file and
// started again by URL until the file is whole: every REST of a run names the full 64-bit first
// byte of a unit the resume record left unclaimed, and the file ends identical byte for byte.
//
// The 5 GiB stay cheap: the served file is sparse but for a window past 4 GiB, and the first run
// resumes from a record (written by the python writer) claiming everything outside that window
// over a sparse data file, whose holes read as the zeros the server holds there. Only the window
// is fetched and written; the later runs resume from the engine's own records.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/driver_run.h"
#include "support/ftp_server.h"
#include "support/kill_seed.h"
#include "support/loop_runner.h"
#include "support/process.h"
#include "support/resume_spans.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::Span;

constexpr uint64_t kUnit = 16384;
constexpr uint64_t kSize = 5ull << 30;
constexpr uint64_t kWindowAt = (4ull << 30) + (8ull << 20);  // unit-aligned, past 4 GiB
constexpr uint64_t kWindow = 48ull << 20;

uint64_t claimed_bytes(const std::vector<Span> &spans) {
  uint64_t total = 0;
  for (const Span &s : spans) total += s.second - s.first;
  return total;
}

// Seeded random bytes over the window of a sparse file of kSize.
bool make_sparse_source(const std::string &path) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, off_t(kSize)) == 0;
  std::mt19937 gen(4802);
  std::vector<uint32_t> chunk((1u << 20) / 4);
  for (uint64_t at = 0; ok && at < kWindow; at += chunk.size() * 4) {
    for (uint32_t &w : chunk) w = gen();
    ok = pwrite(fd, chunk.data(), chunk.size() * 4, off_t(kWindowAt + at)) == ssize_t(chunk.size() * 4);
  }
  return close(fd) == 0 && ok;
}

// The spans of a file that hold data (SEEK_DATA to SEEK_HOLE); the rest reads as zeros.
std::vector<Span> data_spans(int fd) {
  std::vector<Span> out;
  const off_t size = lseek(fd, 0, SEEK_END);
  for (off_t at = 0; at < size;) {
    const off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    const off_t hole = lseek(fd, data, SEEK_HOLE);
    out.push_back({uint64_t(data), uint64_t(hole < 0 ? size : hole)});
    at = hole < 0 ? size : hole;
  }
  return out;
}

// Two files of one size are equal byte for byte when they agree over every span either holds data
// in: beyond those both read as zeros. Reading 5 GiB of holes twice would cost a minute.
bool same_bytes(const std::string &a, const std::string &b) {
  const int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0 && lseek(fa, 0, SEEK_END) == lseek(fb, 0, SEEK_END);
  std::vector<Span> spans;
  if (same) {
    spans = data_spans(fa);
    for (const Span &s : data_spans(fb)) spans.push_back(s);
  }
  std::vector<char> ba(1u << 20), bb(1u << 20);
  for (size_t i = 0; same && i < spans.size(); ++i) {
    for (uint64_t at = spans[i].first; same && at < spans[i].second; at += ba.size()) {
      const size_t n = size_t(std::min<uint64_t>(ba.size(), spans[i].second - at));
      same = pread(fa, ba.data(), n, off_t(at)) == ssize_t(n) && pread(fb, bb.data(), n, off_t(at)) == ssize_t(n) &&
             std::memcmp(ba.data(), bb.data(), n) == 0;
    }
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

// The positions of the REST commands logged from index from on.
std::vector<uint64_t> rests_since(const std::vector<std::string> &commands, size_t from) {
  std::vector<uint64_t> out;
  for (size_t i = from; i < commands.size(); ++i) {
    if (commands[i].rfind("REST ", 0) == 0) out.push_back(std::stoull(commands[i].substr(5)));
  }
  return out;
}

TEST(FtpTaskResume, KilledPast4GiBTheTaskRestartsAtFullPositionsAndEndsIdentical) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the driver program is not run under the race checker";
#endif
  if (!lumeo_test::ftp_server_available(lumeo_test::FtpServerKind::Vsftpd)) GTEST_SKIP() << "vsftpd not installed";
  const uint32_t seed = lumeo_test::kill_seed(4803);
  SCOPED_TRACE(lumeo_test::kill_seed_note(seed));
  std::mt19937 gen(seed);
  lumeo_test::TempDir root, dir;
  // The window is written twice (served file and download) and the finished file read whole.
  struct statvfs fs {};
  ASSERT_EQ(0, statvfs(root.path().c_str(), &fs));
  const uint64_t free_bytes = uint64_t(fs.f_bavail) * fs.f_frsize;
  if (free_bytes < 2 * kWindow + (256ull << 20)) {
    GTEST_SKIP() << "needs " << ((2 * kWindow + (256ull << 20)) >> 20) << " MiB free in " << root.path() << ", has "
                 << (free_bytes >> 20) << " MiB";
  }
  const std::string source = root.path() + "/big.bin";
  ASSERT_TRUE(make_sparse_source(source));
  struct stat st {};
  ASSERT_EQ(0, stat(source.c_str(), &st));
  if (uint64_t(st.st_blocks) * 512 > 4 * kWindow) {
    GTEST_SKIP() << "the temporary folder's file system keeps no sparse files";
  }

  lumeo_test::FtpServerOptions options;
  options.kind = lumeo_test::FtpServerKind::Vsftpd;
  options.root = root.path();
  lumeo_test::FtpServer ftp(options);
  ASSERT_TRUE(ftp.ok()) << ftp.error();
  const std::string url = ftp.url("/big.bin");

  // A sparse data file and a record claiming every unit outside the window.
  const std::string data = dir.path() + "/big.bin.zr", record = data + ".cfg";
  {
    const int fd = open(data.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, off_t(kSize)));
    close(fd);
  }
  const uint64_t first = kWindowAt / kUnit, after = (kWindowAt + kWindow) / kUnit;
  const std::string json = "{\"version\":6,\"unit_size\":16384,\"file_size\":" + std::to_string(kSize) +
                           ",\"zr_flag\":1,\"name\":\"big.bin.zr\",\"origin_url\":\"" + url + "\",\"ranges\":[[0," +
                           std::to_string(first) + "],[" + std::to_string(after) + "," +
                           std::to_string(kSize / kUnit - after) + "]],\"write_mode\":0}";
  const std::string bytes = lumeo_test::resume_record(json);
  ASSERT_FALSE(bytes.empty());
  dir.write("big.bin.zr.cfg", bytes);
  std::vector<Span> claims = lumeo_test::claimed(record);
  ASSERT_EQ(kSize - kWindow, claimed_bytes(claims));

  // Slow enough that a kill lands inside the window.
  const std::vector<std::string> args = {LUMEO_ENGINE_DRIVER, url, dir.path(), "big.bin", "--continue",
                                         "--limit", "8192"};
  const std::string log = dir.path() + "/driver.log";
  std::uniform_int_distribution<int> moment(0, 1500);
  uint32_t kills = 0;
  for (;;) {
    const size_t before = ftp.commands().size();
    // Ready once the engine's own record claims units of the window; after three kills the run
    // goes to its end.
    std::string seen_record = lumeo_test::read_file(record);
    const uint64_t had = claimed_bytes(claims);
    auto grew = [&] {
      if (kills >= 3) return false;
      const std::string now = lumeo_test::read_file(record);
      if (now == seen_record) return false;
      seen_record = now;
      return claimed_bytes(lumeo_test::claimed(record)) > had;
    };
    const lumeo_test::DriverRun run =
        lumeo_test::run_driver_until_killed(args, log, grew, std::chrono::milliseconds(moment(gen)));
    // Once vsftpd let the run's control connections go, all their commands are logged.
    ASSERT_TRUE(lumeo_test::eventually([&] { return !lumeo_test::nginx_holds_connections(ftp.port()); }));
    const std::vector<uint64_t> rests = rests_since(ftp.commands(), before);
    EXPECT_FALSE(rests.empty() && !run.finished) << "run " << kills;
    for (uint64_t at : rests) {
      EXPECT_GE(at, kWindowAt) << "run " << kills;
      EXPECT_EQ(0u, at % kUnit) << at;
      for (const Span &c : claims) {
        EXPECT_FALSE(at >= c.first && at < c.second) << "REST " << at << " into claimed " << c.first << "-"
                                                     << c.second << " after kill " << kills;
      }
    }
    if (run.finished) {
      // 4: the run before was killed after the file was whole.
      ASSERT_TRUE(run.status == 0 || run.status == 4) << run.status << "\n" << lumeo_test::read_file(log);
      break;
    }
    ++kills;
    claims = lumeo_test::claimed(record);
    EXPECT_GT(claimed_bytes(claims), had) << "kill " << kills;
  }
  EXPECT_GE(kills, 1u);
  RecordProperty("kills", int(kills));
  EXPECT_NE(0, access(record.c_str(), F_OK));
  const std::string done = dir.path() + "/big.bin";
  ASSERT_EQ(0, stat(done.c_str(), &st));
  EXPECT_EQ(kSize, uint64_t(st.st_size));
  EXPECT_TRUE(same_bytes(source, done));
}

}  // namespace
