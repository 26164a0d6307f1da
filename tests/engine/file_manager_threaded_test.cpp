#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/data/file_manager.h"
#include "support/engine_fixture.h"
#include "platform/custom_fun.h"
#include "support/engine_loop.h"
#include "support/fault_table.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::eventually;

// Every pwrite of the file threads, and a number of them made to fail.
std::mutex g_lock;
std::vector<std::pair<uint64, size_t>> g_writes;
int g_fail_next = 0;
int g_fail_errno = EIO;

ssize_t recording_pwrite(int fd, const void *buf, size_t size, off_t offset) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_writes.push_back({uint64(offset), size});
    if (g_fail_next > 0) {
      --g_fail_next;
      errno = g_fail_errno;
      return -1;
    }
  }
  return ::pwrite(fd, buf, size, offset);
}

std::vector<std::string> g_events;

std::atomic<bool> g_read_entered{false};
std::atomic<bool> g_read_released{false};

void note(const std::string &event) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_events.push_back(event);
}

int32 on_create(TMP_FILE *, void *, int32 result) {
  note("create " + std::to_string(result));
  return 0;
}
int32 on_close(TMP_FILE *, void *, int32 result) {
  note("close " + std::to_string(result));
  return 0;
}
int32 on_resize(TMP_FILE *, void *, int32 result) {
  note("resize " + std::to_string(result));
  return 0;
}
int32 on_write(TMP_FILE *, void *user, RANGE_DATA_BUFFER_LIST *request, int32 result) {
  note("write " + std::to_string(reinterpret_cast<intptr_t>(user)) + " " + std::to_string(result) + " " +
       std::to_string(list_size(&request->_data_buffer_list)));
  return 0;
}

class FileManagerTest : public ::testing::Test {
 protected:
  FileManagerTest()
      : loop_(
            [] { lumeo_test::start_engine_modules("file_manager"); },
            [] { lumeo_test::stop_engine_modules("file_manager"); }) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_writes.clear();
    g_events.clear();
    g_fail_next = 0;
    g_custom_fun.pwrite.store(recording_pwrite);
  }
  ~FileManagerTest() override {
    // A test that stopped early must not leave the file thread held in its read.
    g_read_released = true;
    g_custom_fun.pwrite.store(nullptr);
    g_custom_fun.fallocate.store(nullptr);
    g_custom_fun.fsync.store(nullptr);
    g_custom_fun.statvfs.store(nullptr);
  }

  // Seeded bytes of unit u; the file must end up holding them.
  static char byte_of(uint64 pos) { return char((pos * 131 + 7) >> 3); }

  // A request of buffers {first unit, units} filled with the source bytes.
  static void queue(LIST *list, std::initializer_list<RANGE> ranges) {
    for (RANGE r : ranges) {
      uint32 length = r._num * 16384;
      char *data = nullptr;
      ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &data));
      for (uint32 i = 0; i < length; ++i) data[i] = byte_of(uint64(r._index) * 16384 + i);
      ASSERT_EQ(SUCCESS, buffer_list_add(list, &r, data, length, length));
      // buffer_list_add keeps order by first unit; requests here are given in the order wanted
    }
  }

  TMP_FILE *create(uint64 size) {
    TMP_FILE *file = nullptr;
    loop_.run([&] {
      EXPECT_EQ(SUCCESS, fm_create_file_struct("data.zr", (dir_.path() + "/").c_str(), size,
                                               reinterpret_cast<void *>(1), on_create, &file, 0));
    });
    EXPECT_TRUE(eventually([] { return events().size() >= 1; }));
    return file;
  }

  void write(TMP_FILE *file, std::initializer_list<RANGE> ranges, intptr_t tag) {
    loop_.run([&] {
      LIST list;
      list_init(&list);
      queue(&list, ranges);
      EXPECT_EQ(SUCCESS, fm_file_write_buffer_list(file, &list, on_write, reinterpret_cast<void *>(tag)));
      EXPECT_EQ(0u, list_size(&list));
    });
  }

  // Each request handed over in turn, tagged 1, 2, ...; its buffers in the order given, as a
  // request hands them over.
  void send_requests(TMP_FILE *file, const std::vector<std::vector<RANGE>> &requests) {
    intptr_t tag = 0;
    for (const auto &request : requests) {
      loop_.run([&] {
        LIST list;
        list_init(&list);
        for (RANGE r : request) {
          uint32 length = r._num * 16384;
          char *data = nullptr;
          ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &data));
          for (uint32 i = 0; i < length; ++i) data[i] = byte_of(uint64(r._index) * 16384 + i);
          RANGE_DATA_BUFFER *rec = nullptr;
          ASSERT_EQ(SUCCESS, alloc_range_data_buffer_node(&rec));
          *rec = RANGE_DATA_BUFFER{r, length, length, data};
          list_push(&list, rec);
        }
        EXPECT_EQ(SUCCESS, fm_file_write_buffer_list(file, &list, on_write, reinterpret_cast<void *>(++tag)));
      });
    }
  }
  static void clear_log() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_writes.clear();
    g_events.clear();
  }

  void close(TMP_FILE *file) {
    loop_.run([&] { EXPECT_EQ(SUCCESS, fm_close(file, on_close, nullptr)); });
    ASSERT_TRUE(eventually([] {
      for (const std::string &e : events())
        if (e.rfind("close", 0) == 0) return true;
      return false;
    }));
  }

  static std::vector<std::string> events() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_events;
  }
  static std::vector<std::pair<uint64, size_t>> writes() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_writes;
  }
  static size_t count_prefix(const std::string &prefix) {
    size_t n = 0;
    for (const std::string &e : events()) n += e.rfind(prefix, 0) == 0;
    return n;
  }

  void expect_file_holds(uint64 first_unit, uint64 units) {
    std::string bytes = lumeo_test::read_file(dir_.path() + "/data.zr");
    for (uint64 pos = first_unit * 16384; pos < (first_unit + units) * 16384; ++pos) {
      ASSERT_LT(pos, bytes.size());
      ASSERT_EQ(byte_of(pos), bytes[pos]) << pos;
    }
  }

  lumeo_test::TempDir dir_;
  lumeo_test::EngineLoop loop_;
};

TEST_F(FileManagerTest, WritesMergeWithinARequestOnly) {
  struct Case {
    std::vector<std::vector<RANGE>> requests;
    std::vector<std::pair<uint64, size_t>> writes;
  } cases[] = {
      // Three requests: the last of a request is never absorbed.
      {{{{0, 4}}, {{4, 4}}, {{8, 4}}}, {{0, 65536}, {65536, 65536}, {131072, 65536}}},
      // One request of five 2-unit buffers: 8 units at most, the last one alone.
      {{{{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 2}}}, {{0, 131072}, {131072, 32768}}},
      // A duplicate inside the span is dropped.
      {{{{0, 4}, {1, 2}, {4, 2}, {6, 2}}}, {{0, 98304}, {98304, 32768}}},
  };
  for (const Case &c : cases) {
    TMP_FILE *file = create(1 << 20);
    ASSERT_EQ("create 0", events()[0]);
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_writes.clear();
    }
    send_requests(file, c.requests);
    ASSERT_TRUE(eventually([&] { return count_prefix("write") == c.requests.size(); }));
    EXPECT_EQ(c.writes, writes());
    for (const std::string &e : events())
      if (e.rfind("write", 0) == 0) {
        EXPECT_NE(std::string::npos, e.find(" 0 ")) << e;
      }
    loop_.run([] { EXPECT_EQ(0u, fm_merge_buffer_total()); });
    close(file);
    EXPECT_EQ("close 0", events().back());
    expect_file_holds(0, 8);
    { std::lock_guard<std::mutex> guard(g_lock); g_events.clear(); }
  }
}

// Merge buffers are used again: a merged write must carry only its own request's bytes, and
// the tail of a short piece inside the span stays zero however full the buffer was before.
TEST_F(FileManagerTest, AMergedWriteCarriesNoEarlierWritesBytes) {
  TMP_FILE *file = create(1 << 20);
  const auto send = [&](std::vector<std::pair<RANGE, uint32>> pieces, char fill, intptr_t tag) {
    loop_.run([&] {
      LIST list;
      list_init(&list);
      for (auto [r, data_length] : pieces) {
        uint32 length = r._num * 16384;
        char *data = nullptr;
        ASSERT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &data));
        memset(data, fill, length);
        RANGE_DATA_BUFFER *rec = nullptr;
        ASSERT_EQ(SUCCESS, alloc_range_data_buffer_node(&rec));
        *rec = RANGE_DATA_BUFFER{r, data_length, length, data};
        list_push(&list, rec);
      }
      EXPECT_EQ(SUCCESS, fm_file_write_buffer_list(file, &list, on_write, reinterpret_cast<void *>(tag)));
    });
  };
  // Twice through merges of 8 units full of 'A', so a spare buffer holds them.
  for (intptr_t tag = 1; tag <= 2; ++tag) {
    send({{{0, 4}, 4 * 16384}, {{4, 4}, 4 * 16384}, {{8, 1}, 16384}}, 'A', tag);
    ASSERT_TRUE(eventually([&] { return count_prefix("write") == size_t(tag); }));
  }
  // Units 0-1 hold 100 bytes only, then units 2-3 and the last piece.
  send({{{0, 2}, 100}, {{2, 2}, 2 * 16384}, {{4, 1}, 16384}}, 'B', 3);
  ASSERT_TRUE(eventually([] { return count_prefix("write") == 3; }));
  EXPECT_EQ(std::make_pair(uint64(0), size_t(4 * 16384)), writes()[writes().size() - 2]);
  loop_.run([] { EXPECT_EQ(0u, fm_merge_buffer_total()); });
  close(file);
  const std::string bytes = lumeo_test::read_file(dir_.path() + "/data.zr");
  ASSERT_GE(bytes.size(), size_t(9 * 16384));
  EXPECT_EQ(std::string(100, 'B'), bytes.substr(0, 100));
  EXPECT_EQ(std::string(2 * 16384 - 100, '\0'), bytes.substr(100, 2 * 16384 - 100));
  EXPECT_EQ(std::string(3 * 16384, 'B'), bytes.substr(2 * 16384, 3 * 16384));
  EXPECT_EQ(std::string(4 * 16384, 'A'), bytes.substr(5 * 16384, 4 * 16384));
}

TEST_F(FileManagerTest, FailedWritesAreRetriedThenGivenUp) {
  struct Case {
    int failures;
    std::string first_result;
  } cases[] = {{2, "write 1 0 1"}, {3, "write 1 5 1"}};
  for (const Case &c : cases) {
    TMP_FILE *file = create(1 << 20);
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_writes.clear();
      g_fail_next = c.failures;
    }
    write(file, {{0, 1}}, 1);
    write(file, {{1, 1}}, 2);
    ASSERT_TRUE(eventually([] { return count_prefix("write") == 2; }));
    std::vector<std::string> e = events();
    EXPECT_EQ(c.first_result, e[1]);
    EXPECT_EQ("write 2 0 1", e[2]);  // the next request goes on
    EXPECT_EQ(4u, writes().size());  // three attempts at the first, one at the second
    close(file);
    { std::lock_guard<std::mutex> guard(g_lock); g_events.clear(); }
  }
}

TEST_F(FileManagerTest, CloseWaitsForSmallFilesAndCancelsLargeOnes) {
  struct Case {
    uint64 size;
    std::string result;
  } cases[] = {{(10u << 20) - 1, "0"}, {10u << 20, "6247"}};
  for (const Case &c : cases) {
    TMP_FILE *file = create(c.size);
    loop_.run([&] {
      for (intptr_t tag = 1; tag <= 3; ++tag) {
        LIST list;
        list_init(&list);
        queue(&list, {{uint32(tag) * 4, 4}});
        EXPECT_EQ(SUCCESS, fm_file_write_buffer_list(file, &list, on_write, reinterpret_cast<void *>(tag)));
      }
      EXPECT_EQ(SUCCESS, fm_close(file, on_close, nullptr));
      EXPECT_EQ(FM_CLOSING, fm_close(file, on_close, nullptr));
      LIST list;
      list_init(&list);
      queue(&list, {{0, 1}});
      EXPECT_EQ(FM_CLOSING, fm_file_write_buffer_list(file, &list, on_write, nullptr));
      drop_buffer_list(&list);
    });
    ASSERT_TRUE(eventually([] { return count_prefix("close") == 1; }));
    std::vector<std::string> e = events();
    ASSERT_EQ(5u, e.size());
    for (int i = 1; i <= 3; ++i) EXPECT_EQ("write " + std::to_string(i) + " " + c.result + " 1", e[size_t(i)]);
    EXPECT_EQ("close 0", e[4]);
    { std::lock_guard<std::mutex> guard(g_lock); g_events.clear(); }
  }
}

TEST_F(FileManagerTest, CloseDuringOpenReportsTheOpenFirst) {
  TMP_FILE *file = nullptr;
  loop_.run([&] {
    EXPECT_EQ(SUCCESS, fm_create_file_struct("data.zr", (dir_.path() + "/").c_str(), 1 << 20,
                                             reinterpret_cast<void *>(1), on_create, &file, 0));
    EXPECT_EQ(SUCCESS, fm_close(file, on_close, nullptr));
  });
  ASSERT_TRUE(eventually([] { return count_prefix("close") == 1; }));
  std::vector<std::string> e = events();
  ASSERT_EQ(2u, e.size());
  EXPECT_EQ("create 6251", e[0]);
  EXPECT_EQ("close 0", e[1]);
}

// The descriptors of this process that lead to path.
int descriptors_on(const std::string &path) {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t len = readlink(link, target, sizeof target - 1);
    if (len > 0 && path == std::string(target, size_t(len))) ++n;
  }
  return n;
}

std::atomic<bool> g_reserve_entered{false};
std::atomic<bool> g_reserve_released{false};
int held_fallocate(int fd, off_t offset, off_t length) {
  g_reserve_entered = true;
  g_reserve_released.wait(false);
  return posix_fallocate(fd, offset, length);
}

void release_reserve() {
  g_reserve_released = true;
  g_reserve_released.notify_all();
}

// A close that cancels an open the file thread has already made: the open is answered cancelled,
// and the descriptor it made must not outlive the file.
TEST_F(FileManagerTest, ACloseThatCancelsAnOpenAlreadyMadeLeavesNoDescriptor) {
  const std::string path = dir_.path() + "/data.zr";
  g_reserve_entered = false;
  g_reserve_released = false;
  g_custom_fun.fallocate.store(held_fallocate);
  // A failed assertion below must not leave the file thread held for ever.
  struct Release {
    ~Release() { release_reserve(); }
  } release_at_exit;
  TMP_FILE *file = nullptr;
  loop_.run([&] {
    EXPECT_EQ(SUCCESS, fm_create_file_struct("data.zr", (dir_.path() + "/").c_str(), 1 << 20,
                                             reinterpret_cast<void *>(1), on_create, &file, 0));
  });
  ASSERT_TRUE(eventually([] { return g_reserve_entered.load(); }));
  ASSERT_EQ(1, descriptors_on(path));
  loop_.run([&] { EXPECT_EQ(SUCCESS, fm_close(file, on_close, nullptr)); });
  loop_.run([] {});  // the cancel has reached the file thread's message
  release_reserve();
  ASSERT_TRUE(eventually([] { return count_prefix("close") == 1; }));
  EXPECT_EQ("create 6251", events()[0]);
  EXPECT_TRUE(eventually([&] { return descriptors_on(path) == 0; }));
  g_custom_fun.fallocate.store(nullptr);
}

// A size change asked in the same turn as the create, its open still on its way: the change waits
// for that open, so each is answered once and later writes go to the file that stays on disk.
TEST_F(FileManagerTest, ResizeBeforeTheFirstOpenEndsWaitsForIt) {
  const std::string path = dir_.path() + "/data.zr";
  std::ofstream(path, std::ios::binary) << std::string(4 << 20, 'x');  // an earlier run's data
  TMP_FILE *file = nullptr;
  loop_.run([&] {
    EXPECT_EQ(SUCCESS, fm_create_file_struct("data.zr", (dir_.path() + "/").c_str(), 4 << 20,
                                             reinterpret_cast<void *>(1), on_create, &file, 0));
    EXPECT_EQ(SUCCESS, fm_change_file_size(file, 1 << 20, nullptr, on_resize));
  });
  ASSERT_TRUE(eventually([] { return count_prefix("resize") == 1; }));
  write(file, {{0, 1}}, 2);
  ASSERT_TRUE(eventually([] { return count_prefix("write") == 1; }));
  close(file);
  EXPECT_EQ((std::vector<std::string>{"create 0", "resize 0", "write 2 0 1", "close 0"}), events());
  const std::string bytes = lumeo_test::read_file(path);
  ASSERT_EQ(size_t(1 << 20), bytes.size());
  for (size_t i = 0; i < 16384; ++i) ASSERT_EQ(char(byte_of(i)), bytes[i]) << i;
  EXPECT_EQ(std::string((1 << 20) - 16384, '\0'), bytes.substr(16384));  // nothing of the earlier data
}

TEST_F(FileManagerTest, ShrinkingResizeRecreatesTheFile) {
  TMP_FILE *file = create(4 << 20);
  write(file, {{0, 4}}, 1);
  ASSERT_TRUE(eventually([] { return count_prefix("write") == 1; }));
  struct stat before;
  ASSERT_EQ(0, ::stat((dir_.path() + "/data.zr").c_str(), &before));
  loop_.run([&] {
    LIST list;
    list_init(&list);
    queue(&list, {{8, 4}});
    EXPECT_EQ(SUCCESS, fm_file_write_buffer_list(file, &list, on_write, reinterpret_cast<void *>(2)));
    EXPECT_EQ(SUCCESS, fm_change_file_size(file, 1 << 20, nullptr, on_resize));
  });
  ASSERT_TRUE(eventually([] { return count_prefix("resize") == 1; }));
  std::vector<std::string> e = events();
  EXPECT_EQ("write 2 6247 1", e[2]);
  EXPECT_EQ("resize 0", e[3]);
  struct stat after;
  ASSERT_EQ(0, ::stat((dir_.path() + "/data.zr").c_str(), &after));
  EXPECT_EQ(1 << 20, after.st_size);
  std::string bytes = lumeo_test::read_file(dir_.path() + "/data.zr");
  EXPECT_EQ(std::string(65536, '\0'), bytes.substr(0, 65536));  // the old content is gone
  write(file, {{1, 1}}, 3);
  ASSERT_TRUE(eventually([] { return count_prefix("write") == 3; }));
  EXPECT_EQ("write 3 0 1", events().back());
  close(file);
}

// A file record tells the manager the new size before it asks for the change: the data file on
// disk, larger than the new size, is still made again.
TEST_F(FileManagerTest, ShrinkingResizeAfterTheSizeWasToldRecreatesTheFile) {
  TMP_FILE *file = create(4 << 20);
  write(file, {{0, 4}}, 1);
  ASSERT_TRUE(eventually([] { return count_prefix("write") == 1; }));
  loop_.run([&] {
    EXPECT_EQ(SUCCESS, fm_init_file_info(file, 1 << 20, 1 << 18));
    EXPECT_EQ(SUCCESS, fm_change_file_size(file, 1 << 20, nullptr, on_resize));
  });
  ASSERT_TRUE(eventually([] { return count_prefix("resize") == 1; }));
  EXPECT_EQ("resize 0", events().back());
  struct stat after;
  ASSERT_EQ(0, ::stat((dir_.path() + "/data.zr").c_str(), &after));
  EXPECT_EQ(1 << 20, after.st_size);
  close(file);
}

TEST_F(FileManagerTest, LittleFreeSpaceRefusesTheCreate) {
  lumeo_test::Faults faults;
  faults.free_disk_kb(50 * 1024);
  TMP_FILE *file = create(100ull << 20);
  EXPECT_EQ("create 3173", events()[0]);
  close(file);
  EXPECT_EQ("close 0", events().back());
}

// The reserve made sparse and syncs skipped: a 4.9 GB file costs no disk here.
int sparse_fallocate(int fd, off_t offset, off_t length) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (st.st_size < offset + length && ftruncate(fd, offset + length) != 0) return errno;
  return 0;
}
int skipped_fsync(int) { return 0; }
// Whatever the machine's disk holds, the sparse file fits.
int roomy_statvfs(const char *, struct statvfs *st) {
  *st = {};
  st->f_frsize = 4096;
  st->f_bavail = 1ull << 32;
  return 0;
}

TEST_F(FileManagerTest, UnitsBeyondFourGigabytesLandAtTheirByteOffset) {
  const uint64 size = 300001ull * 16384;
  g_custom_fun.fallocate.store(sparse_fallocate);
  g_custom_fun.fsync.store(skipped_fsync);
  g_custom_fun.statvfs.store(roomy_statvfs);
  TMP_FILE *file = create(size);
  ASSERT_EQ("create 0", events()[0]);
  write(file, {{300000, 1}}, 1);
  ASSERT_TRUE(eventually([] { return count_prefix("write") == 1; }));
  EXPECT_EQ("write 1 0 1", events().back());
  ASSERT_EQ(1u, writes().size());
  EXPECT_EQ(4915200000ull, writes()[0].first);
  close(file);
  g_custom_fun.fallocate.store(nullptr);
  g_custom_fun.fsync.store(nullptr);
  g_custom_fun.statvfs.store(nullptr);

  const std::string path = dir_.path() + "/data.zr";
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(off_t(size), st.st_size);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string got(16384, '\0');
  ASSERT_EQ(16384, ::pread(fd, got.data(), got.size(), off_t(4915200000ull)));
  ::close(fd);
  for (uint32 i = 0; i < 16384; ++i) ASSERT_EQ(byte_of(4915200000ull + i), got[i]) << i;
}

}  // namespace

namespace {

int32 on_read(TMP_FILE *, void *user, RANGE_DATA_BUFFER *buffer, int32 result, uint32 length) {
  std::string check = "ok";
  if (result == SUCCESS) {
    for (uint32 i = 0; i < length; ++i)
      if (buffer->_data_ptr[i] != char(((uint64(buffer->_range._index) * 16384 + i) * 131 + 7) >> 3)) {
        check = "differs at " + std::to_string(i);
        break;
      }
  }
  note("read " + std::to_string(reinterpret_cast<intptr_t>(user)) + " " + std::to_string(result) + " " +
       std::to_string(length) + " " + check);
  drop_buffer_from_range_buffer(buffer);
  free_range_data_buffer_node(buffer);
  return 0;
}

RANGE_DATA_BUFFER *read_buffer(RANGE r, uint32 data_length) {
  uint32 length = r._num * 16384;
  char *data = nullptr;
  RANGE_DATA_BUFFER *rec = nullptr;
  EXPECT_EQ(SUCCESS, dm_get_buffer_from_data_buffer(&length, &data));
  EXPECT_EQ(SUCCESS, alloc_range_data_buffer_node(&rec));
  *rec = RANGE_DATA_BUFFER{r, data_length, length, data};
  return rec;
}

TEST_F(FileManagerTest, ReadsReturnWhatWasWritten) {
  TMP_FILE *file = create(1 << 20);
  write(file, {{0, 4}, {4, 4}}, 1);
  ASSERT_TRUE(eventually([] { return count_prefix("write") == 1; }));
  lumeo_test::Faults faults;
  faults.fail_reads(EIO);
  loop_.run([&] {
    EXPECT_EQ(SUCCESS, fm_file_asyn_read_buffer(file, read_buffer({2, 3}, 3 * 16384), on_read,
                                                reinterpret_cast<void *>(1)));
  });
  ASSERT_TRUE(eventually([] { return count_prefix("read") == 1; }));
  EXPECT_EQ("read 1 5 0 ok", events().back());  // three attempts, then the error

  faults.fail_reads(0, 1 << 30);
  loop_.run([&] {
    EXPECT_EQ(SUCCESS, fm_file_asyn_read_buffer(file, read_buffer({2, 3}, 3 * 16384), on_read,
                                                reinterpret_cast<void *>(2)));
    RANGE_DATA_BUFFER *sync = read_buffer({5, 2}, 2 * 16384);
    EXPECT_EQ(SUCCESS, fm_file_syn_read_buffer(file, sync));
    on_read(file, reinterpret_cast<void *>(3), sync, SUCCESS, sync->_data_length);
  });
  ASSERT_TRUE(eventually([] { return count_prefix("read") == 3; }));
  std::vector<std::string> e = events();
  EXPECT_EQ("read 3 0 32768 ok", e[e.size() - 2]);
  EXPECT_EQ("read 2 0 49152 ok", e.back());

  // Reads still queued when the close comes are cancelled.
  loop_.run([&] {
    for (intptr_t tag = 4; tag <= 5; ++tag)
      EXPECT_EQ(SUCCESS, fm_file_asyn_read_buffer(file, read_buffer({0, 1}, 16384), on_read,
                                                  reinterpret_cast<void *>(tag)));
    EXPECT_EQ(SUCCESS, fm_close(file, on_close, nullptr));
  });
  ASSERT_TRUE(eventually([] { return count_prefix("close") == 1; }));
  e = events();
  EXPECT_EQ("read 4 6248 0 ok", e[e.size() - 3]);
  EXPECT_EQ("read 5 6248 0 ok", e[e.size() - 2]);
}

std::atomic<ssize_t> g_read_got{0};
// A read the file thread makes only once the test lets it go.
ssize_t held_pread(int fd, void *buf, size_t size, off_t offset) {
  g_read_entered = true;
  while (!g_read_released) std::this_thread::yield();
  g_read_got = ::pread(fd, buf, size, offset);
  return g_read_got;
}

// A resize while the file thread reads: the reopen waits for that read before it closes the
// descriptor the read is using, so the read ends first and with the data.
TEST_F(FileManagerTest, AResizeWaitsForTheReadInFlight) {
  TMP_FILE *file = create(1 << 20);
  write(file, {{0, 4}}, 1);
  ASSERT_TRUE(eventually([] { return count_prefix("write") == 1; }));
  g_read_entered = false;
  g_read_released = false;
  g_custom_fun.pread.store(held_pread);
  loop_.run([&] {
    EXPECT_EQ(SUCCESS, fm_file_asyn_read_buffer(file, read_buffer({0, 4}, 4 * 16384), on_read,
                                                reinterpret_cast<void *>(1)));
  });
  ASSERT_TRUE(eventually([] { return g_read_entered.load(); }));
  loop_.run([&] { EXPECT_EQ(SUCCESS, fm_change_file_size(file, 2 << 20, nullptr, on_resize)); });
  g_read_released = true;
  ASSERT_TRUE(eventually([] { return count_prefix("resize") == 1 && count_prefix("read") == 1; }));
  g_custom_fun.pread.store(nullptr);
  std::vector<std::string> e = events();
  ASSERT_EQ(4u, e.size());
  EXPECT_EQ(4 * 16384, g_read_got.load());  // its descriptor was still open
  EXPECT_EQ("read 1 6248 0 ok", e[2]);    // asked before the resize: cancelled all the same
  EXPECT_EQ("resize 0", e[3]);
  struct stat after;
  ASSERT_EQ(0, ::stat((dir_.path() + "/data.zr").c_str(), &after));
  EXPECT_EQ(2 << 20, after.st_size);
  close(file);
}

}  // namespace

namespace {

constexpr uint32 kBlock = 262144;  // 16 units
constexpr uint64 kBlockFile = 10ull * kBlock;

class BlockModeTest : public FileManagerTest {
 protected:
  TMP_FILE *create_block(uint64 size, uint32 block = kBlock) {
    TMP_FILE *file = nullptr;
    loop_.run([&] {
      EXPECT_EQ(SUCCESS, fm_create_file_struct("data.zr", (dir_.path() + "/").c_str(), size,
                                               reinterpret_cast<void *>(1), on_create, &file, FM_WRITE_MODE_BLOCK));
      EXPECT_EQ(SUCCESS, fm_init_file_info(file, size, block));
    });
    EXPECT_TRUE(eventually([] { return events().size() >= 1; }));
    EXPECT_EQ("create 0", events()[0]);
    return file;
  }
  std::vector<std::pair<uint32, uint32>> slots(TMP_FILE *file) {
    std::vector<std::pair<uint32, uint32>> out;
    loop_.run([&] {
      ZR_RECORD rec;
      zr_record_init(&rec);
      EXPECT_EQ(SUCCESS, fm_flush_cfg_block_index_array(file, &rec));
      EXPECT_EQ(uint32(FM_WRITE_MODE_BLOCK), rec._write_mode);
      for (uint32 i = 0; i < rec._slot_num; ++i) out.push_back({rec._slots[i]._block_no, rec._slots[i]._used});
      zr_record_uninit(&rec);
    });
    return out;
  }
  // Source bytes of units [unit, unit + n) against the data file at offset.
  bool file_has(uint64 offset, uint32 unit, uint32 n) {
    std::string bytes = lumeo_test::read_file(dir_.path() + "/data.zr");
    for (uint64 i = 0; i < uint64(n) * 16384; ++i) {
      if (offset + i >= bytes.size() || bytes[offset + i] != byte_of(uint64(unit) * 16384 + i)) return false;
    }
    return true;
  }
};

TEST_F(BlockModeTest, BlocksTakeSlotsInArrivalOrderAndReadBackThroughThem) {
  TMP_FILE *file = create_block(kBlockFile);
  ASSERT_EQ(10u, slots(file).size());
  write(file, {{112, 1}}, 1);  // block 7
  ASSERT_TRUE(eventually([] { return count_prefix("write") == 1; }));
  write(file, {{32, 1}}, 2);  // block 2
  ASSERT_TRUE(eventually([] { return count_prefix("write") == 2; }));
  std::vector<std::pair<uint32, uint32>> s = slots(file);
  EXPECT_EQ((std::pair<uint32, uint32>{7, 1}), s[0]);
  EXPECT_EQ((std::pair<uint32, uint32>{2, 1}), s[1]);
  for (size_t i = 2; i < s.size(); ++i) EXPECT_EQ((std::pair<uint32, uint32>{0, 0}), s[i]) << i;

  // Units 126-129 cross from block 7 into block 8: two writes at their slots' offsets.
  write(file, {{126, 4}}, 3);
  ASSERT_TRUE(eventually([] { return count_prefix("write") == 3; }));
  EXPECT_EQ("write 3 0 1", events().back());
  const std::vector<std::pair<uint64, size_t>> want = {
      {0, 16384}, {kBlock, 16384}, {14 * 16384, 32768}, {2ull * kBlock, 32768}};
  EXPECT_EQ(want, writes());
  EXPECT_TRUE(file_has(0, 112, 1));
  EXPECT_TRUE(file_has(kBlock, 32, 1));
  EXPECT_TRUE(file_has(14 * 16384, 126, 2));
  EXPECT_TRUE(file_has(2ull * kBlock, 128, 2));
  uint32 slot = 0;
  loop_.run([&] {
    EXPECT_EQ(1, fm_get_cfg_disk_block_index(file, 8, &slot));
    EXPECT_EQ(0, fm_get_cfg_disk_block_index(file, 0, &slot));
  });
  EXPECT_EQ(2u, slot);

  loop_.run([&] {
    EXPECT_EQ(SUCCESS, fm_file_asyn_read_buffer(file, read_buffer({126, 4}, 4 * 16384), on_read,
                                                reinterpret_cast<void *>(4)));
    EXPECT_EQ(SUCCESS, fm_file_asyn_read_buffer(file, read_buffer({0, 1}, 16384), on_read,
                                                reinterpret_cast<void *>(5)));
    RANGE_DATA_BUFFER *sync = read_buffer({127, 2}, 2 * 16384);
    EXPECT_EQ(SUCCESS, fm_file_syn_read_buffer(file, sync));
    on_read(file, reinterpret_cast<void *>(6), sync, SUCCESS, sync->_data_length);
  });
  ASSERT_TRUE(eventually([] { return count_prefix("read") == 3; }));
  std::vector<std::string> e = events();
  EXPECT_NE(e.end(), std::find(e.begin(), e.end(), "read 4 0 65536 ok"));
  EXPECT_NE(e.end(), std::find(e.begin(), e.end(), "read 5 6246 0 ok"));  // block 0 has no slot
  EXPECT_NE(e.end(), std::find(e.begin(), e.end(), "read 6 0 32768 ok"));
  close(file);
}

// Neighbouring units of a request reach the disk as one write, within one block (whose slot is
// the only place they may go together) and DEFAULT_MAX_MERGE_RANGE_NUM; the request's last one too.
TEST_F(BlockModeTest, NeighbouringWritesMergeWithinABlock) {
  constexpr uint32 kUnits = kBlock / 16384;
  const auto units = [](uint32 first, uint32 count) {
    std::vector<RANGE> out;
    for (uint32 u = first; u < first + count; ++u) out.push_back({u, 1});
    return out;
  };
  struct Case {
    const char *what;
    uint32 block;
    std::vector<std::vector<RANGE>> requests;
    std::vector<std::pair<uint64, size_t>> writes;
  } cases[] = {
      {"one write per block touched, first block in slot 0", kBlock, {units(124, 8)},
       {{12 * 16384, 4 * 16384}, {kBlock, 4 * 16384}}},
      {"a buffer across blocks is cut; the rest merges after it", kBlock, {{{126, 4}, {130, 1}, {131, 1}}},
       {{14 * 16384, 2 * 16384}, {kBlock, 2 * 16384}, {kBlock + 2 * 16384, 2 * 16384}}},
      {"never across requests", kBlock, {{{0, 2}, {2, 1}}, {{3, 1}, {4, 1}}}, {{0, 3 * 16384}, {3 * 16384, 2 * 16384}}},
      {"at most DEFAULT_MAX_MERGE_RANGE_NUM", 4 * kBlock, {units(0, DEFAULT_MAX_MERGE_RANGE_NUM + 8)},
       {{0, DEFAULT_MAX_MERGE_RANGE_NUM * 16384}, {DEFAULT_MAX_MERGE_RANGE_NUM * 16384, 8 * 16384}}},
  };
  static_assert(DEFAULT_MAX_MERGE_RANGE_NUM + 8 <= 4 * kUnits, "the long request stays in one block");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    clear_log();
    TMP_FILE *file = create_block(kBlockFile, c.block);
    clear_log();
    send_requests(file, c.requests);
    ASSERT_TRUE(eventually([&] { return count_prefix("write") == c.requests.size(); }));
    EXPECT_EQ(c.writes, writes());
    for (size_t i = 0; i < c.requests.size(); ++i)
      EXPECT_EQ(1u, count_prefix("write " + std::to_string(i + 1) + " 0 " + std::to_string(c.requests[i].size())));
    loop_.run([] { EXPECT_EQ(0u, fm_merge_buffer_total()); });
    close(file);
    // Each request's units, at their slots: blocks take slots in the order they first came.
    std::vector<uint32> slot_of_block;
    for (const auto &request : c.requests) {
      for (RANGE r : request) {
        for (uint32 u = r._index; u < r._index + r._num; ++u) {
          const uint32 block = u / (c.block / 16384);
          auto at = std::find(slot_of_block.begin(), slot_of_block.end(), block);
          if (at == slot_of_block.end()) at = slot_of_block.insert(slot_of_block.end(), block);
          const uint64 slot = uint64(at - slot_of_block.begin());
          EXPECT_TRUE(file_has(slot * c.block + uint64(u % (c.block / 16384)) * 16384, u, 1)) << u;
        }
      }
    }
    std::remove((dir_.path() + "/data.zr").c_str());
  }
}

// Content spans read through the slots on a descriptor of our own, as the content id does.
TEST_F(BlockModeTest, ContentReadsMapThroughTheSlots) {
  TMP_FILE *file = create_block(kBlockFile);
  write(file, {{128, 5}, {133, 5}, {138, 5}, {143, 1}}, 1);  // block 8 into slot 0
  ASSERT_TRUE(eventually([] { return count_prefix("write") == 1; }));
  write(file, {{112, 5}, {117, 5}, {122, 5}, {127, 1}}, 2);  // block 7 into slot 1
  ASSERT_TRUE(eventually([] { return count_prefix("write") == 2; }));
  write(file, {{32, 2}}, 3);  // block 2 into slot 2
  ASSERT_TRUE(eventually([] { return count_prefix("write") == 3; }));
  struct Case {
    uint64 pos;
    uint32 length;
    int32 code;
  } cases[] = {
      {7ull * kBlock + 100, 2 * 16384, SUCCESS},
      {8ull * kBlock - 5000, 10000, SUCCESS},  // across blocks 7 and 8, slots in reverse order
      {2ull * kBlock + 3, 30000, SUCCESS},
      {0, 10, FM_CLOSING},                     // block 0 has no slot
      {9ull * kBlock - 10, 20, FM_CLOSING},    // block 8 then block 9 without a slot
  };
  int fd = ::open((dir_.path() + "/data.zr").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const Case &c : cases) {
    std::vector<char> got(c.length);
    int32 code = -2;
    loop_.run([&] { code = fm_read_content(file, fd, got.data(), c.length, c.pos); });
    EXPECT_EQ(c.code, code) << c.pos;
    if (c.code != SUCCESS) continue;
    for (uint32 i = 0; i < c.length; ++i) ASSERT_EQ(byte_of(c.pos + i), got[i]) << c.pos << " + " << i;
  }
  ::close(fd);
  close(file);
}

TEST_F(BlockModeTest, FullDiskIsNotRetriedAndARequestEndsOnce) {
  TMP_FILE *file = create_block(kBlockFile);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_fail_next = 1;
    g_fail_errno = ENOSPC;
  }
  write(file, {{30, 4}}, 1);  // blocks 1 and 2: the first piece fails
  ASSERT_TRUE(eventually([] { return count_prefix("write") == 1; }));
  EXPECT_EQ("write 1 28 1", events().back());
  EXPECT_EQ(1u, writes().size());
  write(file, {{0, 1}}, 2);  // the next request goes on
  ASSERT_TRUE(eventually([] { return count_prefix("write") == 2; }));
  EXPECT_EQ("write 2 0 1", events().back());
  EXPECT_EQ(1u, count_prefix("write 1"));
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_fail_errno = EIO;
  }
  close(file);
}

TEST_F(BlockModeTest, LoadingTheArrayRefusesInconsistentRecords) {
  TMP_FILE *file = create_block(kBlockFile);
  struct Case {
    const char *what;
    uint32 slot_num;
    uint32 used_num;
    std::vector<std::pair<uint32, uint32>> used;  // slot -> block
    uint64 data_size;
    int32 result;
  } cases[] = {
      {"consistent", 10, 2, {{0, 7}, {1, 2}}, 2ull * kBlock, SUCCESS},
      {"short by less than a block", 10, 2, {{0, 7}, {1, 2}}, kBlock + 1, SUCCESS},
      {"short by a whole block", 10, 2, {{0, 7}, {1, 2}}, kBlock, FM_BAD_BLOCK_INDEX},
      {"slot count mismatch", 9, 2, {{0, 7}, {1, 2}}, 2ull * kBlock, FM_BAD_BLOCK_INDEX},
      {"more used than slots", 10, 11, {{0, 7}, {1, 2}}, 2ull * kBlock, FM_BAD_BLOCK_INDEX},
      {"a block stored twice", 10, 2, {{0, 7}, {1, 7}}, 2ull * kBlock, FM_BAD_BLOCK_INDEX},
      {"a block beyond the slots", 10, 2, {{0, 7}, {1, 10}}, 2ull * kBlock, FM_BAD_BLOCK_INDEX},
      {"a used slot past the used count", 10, 1, {{0, 7}, {1, 2}}, 2ull * kBlock, FM_BAD_BLOCK_INDEX},
  };
  for (const Case &c : cases) {
    std::vector<ZR_SLOT> array(c.slot_num, ZR_SLOT{0, 0});
    for (auto [slot, block] : c.used) array[slot] = ZR_SLOT{block, 1};
    ZR_RECORD rec;
    zr_record_init(&rec);
    rec._write_mode = FM_WRITE_MODE_BLOCK;
    rec._slot_num = c.slot_num;
    rec._used_num = c.used_num;
    rec._slots = array.data();
    loop_.run([&] { EXPECT_EQ(c.result, fm_load_cfg_block_index_array(file, &rec, c.data_size)) << c.what; });
    rec._slots = nullptr;
    zr_record_uninit(&rec);
  }
  uint32 slot = 0;
  loop_.run([&] { EXPECT_EQ(1, fm_get_cfg_disk_block_index(file, 2, &slot)); });
  EXPECT_EQ(1u, slot);
  close(file);
}

}  // namespace
