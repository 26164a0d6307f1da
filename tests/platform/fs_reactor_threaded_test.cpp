// The file reactors through the loop on temporary files: reservations grown 1 MB a step (held and
// cancelled midway through a replacement slot), files too large or a disk too full, reads past the
// end, many reads and writes in flight on the shared threads, bursts registered in one loop pass
// (each operation reported once), and closes off the file threads.
#include "platform/loop/fs_reactor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop/asyn_frame.h"
#include "platform/custom_fun.h"
#include "platform/sd_errcode.h"
#include "support/fault_table.h"
#include "support/loop_runner.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"

// Its own namespace: the tests of a folder are compiled together.
namespace fs_reactor_threaded_test {

namespace {

using lumeo_test::eventually;
using lumeo_test::LoopRunner;

constexpr uint64 MB = 1024 * 1024;

struct Done {
  int32 errcode;
  uint32 device_id;
  uint64 size;  // open: current size; read/write: bytes done
};

std::mutex g_lock;
std::map<uint32, Done> g_done;
std::map<uint32, int> g_calls;

int32 on_done(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  uint64 size = 0;
  if (info->_operation_type == OP_OPEN) {
    size = static_cast<OP_PARA_FSOPEN *>(info->_operation_parameter)->_cur_filesize;
  } else if (info->_operation_type != OP_CLOSE) {
    size = static_cast<OP_PARA_FSRW *>(info->_operation_parameter)->_operated_size;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  g_done[msgid] = {errcode, info->_device_id, size};
  ++g_calls[msgid];
  return 0;
}

// Held slots wait on this gate until a test opens it; the fixture opens it on every way out.
std::mutex g_gate_lock;
std::condition_variable g_gate;
bool g_release = false;

void set_release(bool open) {
  {
    std::lock_guard<std::mutex> guard(g_gate_lock);
    g_release = open;
  }
  if (open) g_gate.notify_all();
}

void hold_until_released() {
  std::unique_lock<std::mutex> lock(g_gate_lock);
  // The bound only ends a hung test.
  g_gate.wait_for(lock, std::chrono::minutes(3), [] { return g_release; });
}

// A fallocate slot that holds the thread after its third step until released.
std::atomic<int> g_steps{0};
int held_fallocate(int fd, off_t offset, off_t length) {
  const int ret = posix_fallocate(fd, offset, length);
  if (++g_steps == 3) {
    hold_until_released();
  }
  return ret;
}

// A pwrite slot that holds its caller until released.
std::atomic<bool> g_inside{false};
ssize_t held_pwrite(int fd, const void *buf, size_t size, off_t offset) {
  g_inside = true;
  hold_until_released();
  return pwrite(fd, buf, size, offset);
}

// A pwrite slot that holds every caller until released, counting those inside.
std::atomic<int> g_inside_count{0};
ssize_t counted_held_pwrite(int fd, const void *buf, size_t size, off_t offset) {
  ++g_inside_count;
  hold_until_released();
  return pwrite(fd, buf, size, offset);
}

int open_descriptors() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

uint64 size_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? uint64(st.st_size) : 0;
}

class FsReactor : public ::testing::Test {
 protected:
  FsReactor() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_done.clear();
    g_calls.clear();
  }
  ~FsReactor() override { set_release(true); }
  uint32 post(uint32 fd, uint16 op, void *para, int32 timeout = -1) {
    MSG_INFO info = {fd, 0, DEVICE_FS, op, 0, para, nullptr};
    uint32 id = 0;
    loop_.run([&] { EXPECT_EQ(SUCCESS, post_message(&info, on_done, 1, timeout, &id)); });
    return id;
  }
  uint32 open(const std::string &path, uint64 reserve, int32 timeout = -1) {
    OP_PARA_FSOPEN para = {const_cast<char *>(path.c_str()), uint32(path.size() + 1), 1, reserve, 0};
    return post(0, OP_OPEN, &para, timeout);
  }
  uint32 rw(uint16 op, uint32 fd, char *buf, uint32 len, uint64 offset) {
    OP_PARA_FSRW para = {buf, len, offset, 0};
    return post(fd, op, &para);
  }
  Done wait(uint32 id) {
    EXPECT_TRUE(eventually([&] {
      std::lock_guard<std::mutex> guard(g_lock);
      return g_done.count(id) > 0;
    }));
    std::lock_guard<std::mutex> guard(g_lock);
    return g_done[id];
  }
  // The close itself runs on a thread of its own after the callback: wait until it is done.
  void close_file(uint32 fd) {
    EXPECT_EQ(SUCCESS, wait(post(fd, OP_CLOSE, nullptr)).errcode);
    EXPECT_TRUE(eventually([&] { return !is_open(int(fd)); }));
  }

  lumeo_test::TempDir dir_;
  lumeo_test::VirtualClock clock_{3000000};
  lumeo_test::Faults faults_;
  LoopRunner loop_;
};

TEST_F(FsReactor, ReservesInStepsWithTheBlocksHeld) {
  const std::string path = dir_.file("reserved.bin");
  const Done d = wait(open(path, 10 * MB));
  ASSERT_EQ(SUCCESS, d.errcode);
  EXPECT_EQ(10485760u, d.size);
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(off_t(10 * MB), st.st_size);
  EXPECT_GE(uint64(st.st_blocks) * 512, 10 * MB) << "space really allocated";
  close_file(d.device_id);
}

TEST_F(FsReactor, CancelledReservationStopsAfterTheCurrentStep) {
  g_steps = 0;
  set_release(false);
  g_custom_fun.fallocate.store(held_fallocate);
  const std::string path = dir_.file("cancelled.bin");
  const uint32 id = open(path, 10 * MB);
  ASSERT_TRUE(eventually([] { return g_steps.load() >= 3; }));
  loop_.run([&] { cancel_message_by_msgid(id); });
  set_release(true);
  const Done d = wait(id);
  g_custom_fun.fallocate.store(nullptr);
  EXPECT_EQ(MSG_CANCELLED, d.errcode);
  EXPECT_EQ(3 * MB, size_of(path));
  if (d.device_id != uint32(-1)) close_file(d.device_id);
}

TEST_F(FsReactor, ExistingFilesAndFreeSpace) {
  struct {
    const char *what;
    uint64 existing, reserve, free_kb;
    int32 errcode;
    uint64 size;
  } cases[] = {
      {"13 MB file, 10 MB asked", 13 * MB, 10 * MB, 0, FILE_TOO_LARGE_TO_RESERVE, 13 * MB},
      {"11 MB file, 10 MB asked", 11 * MB, 10 * MB, 0, SUCCESS, 11 * MB},
      {"50 MB free, 10 MB asked", 0, 10 * MB, 50 * 1024, INSUFFICIENT_DISK_SPACE, 0},
      {"just enough free", 0, 1 * MB, 102400 + 1024, SUCCESS, 1 * MB},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.file(std::string("f") + std::to_string(c.existing) + "_" + std::to_string(c.free_kb));
    if (c.existing) {
      dir_.write(path.substr(path.rfind('/') + 1), "");
      ASSERT_EQ(0, truncate(path.c_str(), off_t(c.existing)));
    }
    if (c.free_kb) faults_.free_disk_kb(c.free_kb);
    const int before = open_descriptors();
    const Done d = wait(open(path, c.reserve));
    g_custom_fun.statvfs.store(nullptr);
    EXPECT_EQ(c.errcode, d.errcode);
    if (c.errcode == SUCCESS) {
      EXPECT_EQ(c.size, d.size);
      close_file(d.device_id);
    } else {
      EXPECT_EQ(uint32(-1), d.device_id);
      EXPECT_EQ(before, open_descriptors()) << "closed again";
    }
    EXPECT_EQ(c.size, size_of(path));
  }
}

TEST_F(FsReactor, ReadPastTheEndAndManyTransfersInFlight) {
  const std::string path = dir_.file("data.bin");
  const Done opened = wait(open(path, 0));
  ASSERT_EQ(SUCCESS, opened.errcode);
  const uint32 fd = opened.device_id;

  std::mt19937 rng(5);
  const uint64 file_size = 4 * MB;
  std::vector<char> source(file_size);
  for (char &c : source) c = char(rng());
  const uint32 chunk = 256 * 1024;
  std::vector<uint32> ids;
  for (uint64 off = 0; off < file_size; off += chunk) ids.push_back(rw(OP_WRITE, fd, &source[off], chunk, off));
  for (uint32 id : ids) EXPECT_EQ(SUCCESS, wait(id).errcode);

  std::vector<char> back(file_size);
  std::vector<uint64> offsets;
  for (uint64 off = 0; off < file_size; off += chunk) offsets.push_back(off);
  std::shuffle(offsets.begin(), offsets.end(), rng);
  ids.clear();
  for (uint64 off : offsets) ids.push_back(rw(OP_READ, fd, &back[off], chunk, off));
  for (uint32 id : ids) {
    const Done d = wait(id);
    EXPECT_EQ(SUCCESS, d.errcode);
    EXPECT_EQ(chunk, d.size);
  }
  EXPECT_TRUE(source == back);

  std::vector<char> tail(16384);
  const Done past = wait(rw(OP_READ, fd, tail.data(), 16384, file_size - 1000));
  EXPECT_EQ(FILE_READ_AT_END, past.errcode);
  EXPECT_EQ(1000u, past.size);
  EXPECT_EQ(0, memcmp(tail.data(), &source[file_size - 1000], 1000));

  ASSERT_TRUE(is_open(int(fd)));
  const Done closed = wait(post(fd, OP_CLOSE, nullptr));
  EXPECT_EQ(SUCCESS, closed.errcode);
  EXPECT_TRUE(eventually([&] { return !is_open(int(fd)); }));
}

// Reads posted one from the last one's completion, as a block is read back: the threads look for
// the next while it comes soon, and sleep when it is late or a run of them pauses. None is left
// waiting.
struct ReadChain {
  uint32 fd = 0;
  std::vector<char> buffer = std::vector<char>(16384);
  int left_in_run = 0;
  std::atomic<int> done{0};
  std::atomic<int> failed{0};
  std::atomic<int> returned{0};  // callbacks that have returned
};
ReadChain *g_chain = nullptr;

int32 post_chain_read();

int32 on_chain_read(const MSG_INFO *info, int32 errcode, int16, uint32, uint32) {
  if (errcode != SUCCESS || static_cast<OP_PARA_FSRW *>(info->_operation_parameter)->_operated_size != 16384) {
    ++g_chain->failed;
  }
  const int done = ++g_chain->done;
  // The next read comes after 0 to 40 µs of the loop's own work, on either side of the threads'
  // look for it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(done * 7 % 41);
  while (std::chrono::steady_clock::now() < until) {
  }
  if (--g_chain->left_in_run > 0) post_chain_read();
  ++g_chain->returned;
  return 0;
}

int32 post_chain_read() {
  OP_PARA_FSRW para = {g_chain->buffer.data(), 16384, uint64(g_chain->done.load() % 64) * 16384, 0};
  MSG_INFO info = {g_chain->fd, 0, DEVICE_FS, OP_READ, 0, &para, nullptr};
  uint32 id = 0;
  return post_message(&info, on_chain_read, 1, -1, &id);
}

TEST_F(FsReactor, ReadsPostedFromTheLastCompletionAllComplete) {
  const std::string path = dir_.file("chain.bin");
  const Done opened = wait(open(path, 0));
  ASSERT_EQ(SUCCESS, opened.errcode);
  std::vector<char> data(64 * 16384, 'x');
  ASSERT_EQ(SUCCESS, wait(rw(OP_WRITE, opened.device_id, data.data(), uint32(data.size()), 0)).errcode);
  ReadChain chain;
  chain.fd = opened.device_id;
  loop_.run([&] { g_chain = &chain; });
  const int runs = 40, per_run = 100;
  for (int run = 1; run <= runs; ++run) {
    loop_.run([&] {
      chain.left_in_run = per_run;
      EXPECT_EQ(SUCCESS, post_chain_read());
    });
    ASSERT_TRUE(eventually([&] { return chain.returned.load() == run * per_run; })) << "run " << run;
    // Not a wait: a pause of 0-3 ms so that later runs mostly start with every side asleep. The
    // runs must all complete whether the sides slept or not, so a busy machine changes only which
    // path is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(run % 4));
  }
  EXPECT_EQ(0, chain.failed.load());
  loop_.run([] { g_chain = nullptr; });
  close_file(opened.device_id);
}

// Bursts registered in one loop pass, while the shared threads sleep and while they are busy with
// the last burst: every write lands and is reported exactly once.
TEST_F(FsReactor, BurstsFromOneLoopPassAreEachReportedOnce) {
  const std::string path = dir_.file("burst.bin");
  const Done opened = wait(open(path, 0));
  ASSERT_EQ(SUCCESS, opened.errcode);
  const uint32 unit = 4096;
  const int per_burst = 300, bursts = 6;
  std::vector<char> source(size_t(unit) * per_burst * bursts);
  std::mt19937 rng(11);
  for (char &c : source) c = char(rng());
  std::vector<OP_PARA_FSRW> paras(size_t(per_burst) * bursts);
  std::vector<uint32> ids;
  for (int b = 0; b < bursts; ++b) {
    loop_.run([&] {
      for (int i = b * per_burst; i < (b + 1) * per_burst; ++i) {
        paras[size_t(i)] = {&source[size_t(i) * unit], unit, uint64(i) * unit, 0};
        MSG_INFO info = {opened.device_id, 0, DEVICE_FS, OP_WRITE, 0, &paras[size_t(i)], nullptr};
        uint32 id = 0;
        EXPECT_EQ(SUCCESS, post_message(&info, on_done, 1, -1, &id));
        ids.push_back(id);
      }
    });
    if (b % 2 == 1) {
      for (uint32 id : ids) EXPECT_EQ(SUCCESS, wait(id).errcode);
    }
  }
  for (uint32 id : ids) EXPECT_EQ(SUCCESS, wait(id).errcode);
  close_file(opened.device_id);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    for (uint32 id : ids) EXPECT_EQ(1, g_calls[id]) << "message " << id;
  }
  EXPECT_TRUE(lumeo_test::read_file(path) == std::string(source.begin(), source.end()));
}

// A burst of writes behind one held inside its write: the one cancelled before any is let go is
// reported cancelled, queued or taken, and every write is reported once. Idle threads need not all
// wake for a burst (one may take the whole queue), so only the first is waited for inside.
TEST_F(FsReactor, ABurstBehindAHeldWriteIsReportedOnceAndItsCancelHolds) {
  const Done opened = wait(open(dir_.file("parallel.bin"), 0));
  ASSERT_EQ(SUCCESS, opened.errcode);
  set_release(false);
  g_inside_count = 0;
  g_custom_fun.pwrite.store(counted_held_pwrite);
  char data[FS_SHARED_THREADS + 1][64] = {};
  OP_PARA_FSRW paras[FS_SHARED_THREADS + 1];
  uint32 ids[FS_SHARED_THREADS + 1] = {};
  loop_.run([&] {
    for (int i = 0; i <= FS_SHARED_THREADS; ++i) {
      paras[i] = {data[i], sizeof(data[i]), uint64(i) * sizeof(data[i]), 0};
      MSG_INFO info = {opened.device_id, 0, DEVICE_FS, OP_WRITE, 0, &paras[i], nullptr};
      EXPECT_EQ(SUCCESS, post_message(&info, on_done, 1, -1, &ids[i]));
    }
  });
  EXPECT_TRUE(eventually([] { return g_inside_count.load() >= 1; }));
  loop_.run([&] { EXPECT_EQ(SUCCESS, cancel_message_by_msgid(ids[FS_SHARED_THREADS])); });
  set_release(true);
  for (int i = 0; i < FS_SHARED_THREADS; ++i) EXPECT_EQ(SUCCESS, wait(ids[i]).errcode);
  EXPECT_EQ(MSG_CANCELLED, wait(ids[FS_SHARED_THREADS]).errcode);
  g_custom_fun.pwrite.store(nullptr);
  close_file(opened.device_id);
  std::lock_guard<std::mutex> guard(g_lock);
  for (uint32 id : ids) EXPECT_EQ(1, g_calls[id]);
}

// A shared operation keeps running after its time-out; the loop reports -1 once it is handed back.
TEST_F(FsReactor, SharedOperationTimedOutIsReportedWhenHandedBack) {
  const Done opened = wait(open(dir_.file("slow.bin"), 0));
  ASSERT_EQ(SUCCESS, opened.errcode);
  set_release(false);
  g_inside = false;
  g_custom_fun.pwrite.store(held_pwrite);
  char data[64] = "written late";
  OP_PARA_FSRW para = {data, sizeof(data), 0, 0};
  const uint32 id = post(opened.device_id, OP_WRITE, &para, 100);
  ASSERT_TRUE(eventually([] { return g_inside.load(); }));
  clock_.advance(200);
  set_release(true);
  const Done d = wait(id);
  g_custom_fun.pwrite.store(nullptr);
  EXPECT_EQ(MSG_TIMEOUT, d.errcode);
  EXPECT_EQ(sizeof(data), d.size) << "the write itself went through";
  close_file(opened.device_id);
}

// Stopping the loop while a reservation is held mid-way and transfers are queued: the stop waits
// for the held step, then every thread ends and nothing is left behind (the leak checker runs at
// exit under the sanitizers).
TEST_F(FsReactor, StoppingWithOperationsInFlight) {
  g_steps = 0;
  set_release(false);
  g_custom_fun.fallocate.store(held_fallocate);
  const std::string path = dir_.file("busy.bin");
  open(path, 10 * MB);
  ASSERT_TRUE(eventually([] { return g_steps.load() >= 3; }));
  const Done plain = wait(open(dir_.file("plain.bin"), 0));
  ASSERT_EQ(SUCCESS, plain.errcode);
  std::vector<char> buf(64 * 1024, 'x');
  for (int i = 0; i < 8; ++i) rw(OP_WRITE, plain.device_id, buf.data(), uint32(buf.size()), uint64(i) * buf.size());
  std::thread releaser([] {
    usleep(100 * 1000);
    set_release(true);
  });
  EXPECT_EQ(SUCCESS, stop_asyn_frame());
  releaser.join();
  g_custom_fun.fallocate.store(nullptr);
  EXPECT_FALSE(is_asyn_frame_running());
  EXPECT_LE(size_of(path), 10 * MB);
  close(int(plain.device_id));
}

}  // namespace

}  // namespace fs_reactor_threaded_test
