// The network reader and the I/O proxy over the VOD double: task choice, reads, seeks, the
// buffered percent, refill sizes, transloading and failed tasks, and the ring under two threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "player/input/io_proxy.h"
#include "player/input/loop_buf.h"
#include "player/input/net_download.h"
#include "support/loop_runner.h"
#include "support/ports.h"
#include "support/server_launch.h"
#include "support/player/reporter_double.h"
#include "support/player/settings_double.h"
#include "support/player/vod_double.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::eventually;
using lumeo_test::VodCall;

// The VOD double hands out the file given to vod_serve, so this address serves as a lookup key and
// a create argument. The tests do not need a server behind it.
const std::string kUrl = "http://127.0.0.1:9/clip.flv";
const std::string kHex40 = "0123456789ABCDEF0123456789ABCDEF01234567";

// A fixed seed gives the same bytes on each run. Raising lowest to 3 keeps the values 0, 1 and 2
// out, so that a run of them exists only where a test plants it.
std::string random_bytes(size_t n, uint32 seed, int lowest = 0) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(lowest, 255);
  std::string s(n, '\0');
  for (char &c : s) c = static_cast<char>(dist(gen));
  return s;
}

// Builds a zero-filled descriptor with the URL at its offset and the task id stored low byte
// first: task 7 becomes 07 00 00 00. The URL's length is not checked here, so it has to fit its
// field.
std::vector<uint8> descriptor(const std::string &url, uint32 task) {
  std::vector<uint8> d(OXA_DOWNLOAD_TASK_BYTES, 0);
  memcpy(d.data() + OXA_DOWNLOAD_TASK_URL, url.data(), url.size());
  for (int i = 0; i < 4; i++) d[OXA_DOWNLOAD_TASK_ID + i] = static_cast<uint8>(task >> (8 * i));
  return d;
}

// Keeps call order and duplicates, so {7, 7} means one task was tried twice.
std::vector<uint32> tasks_of(const std::vector<VodCall> &calls) {
  std::vector<uint32> out;
  for (const VodCall &c : calls) out.push_back(c.task);
  return out;
}

// Tells whether a VOD read was requested at exactly this offset. The reader fetches forward, so
// tests take a request at N as the sign that the bytes before N have been fetched.
bool read_at(uint64 position) {
  for (const VodCall &c : lumeo_test::vod_calls("read")) {
    if (c.a == position) return true;
  }
  return false;
}

// Reads every byte the player would get, waiting where more are to come.
std::string read_all(NET_DOWNLOAD *r) {
  std::string out;
  std::vector<uint8> buffer(65536);
  for (;;) {
    // The length is both the room offered and the count returned, so it has to be set afresh for
    // each call.
    int32 length = static_cast<int32>(buffer.size());
    int32 rc = netdownload_read(buffer.data(), &length, r);
    // -3 means that more is to come, yet it can carry bytes already, as when 1000 of 4096 are
    // there. Dropping them would leave a hole in the result.
    if (rc == -3 || rc > 0) out.append(reinterpret_cast<char *>(buffer.data()), static_cast<size_t>(length));
    if (rc == -3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // 0 is the end of the file; -1 and -2 are the two interrupts. They all end the loop with what
    // was gathered so far.
    if (rc == 0 || rc == -1 || rc == -2) return out;
  }
}

class NetInput : public ::testing::Test {
 protected:
  // The callbacks, interrupts and settings are process-wide, so what one test sets would otherwise
  // reach the next. The init comes after vod_reset, which leaves its buffer size call as the one
  // on record for InitSetsTheVodBufferSize.
  void SetUp() override {
    lumeo_test::vod_reset();
    lumeo_test::clear_reported_actions();
    lumeo_test::clear_settings();
    netdownload_set_file_size_interrupt(0);
    netdownload_set_download_interrupted_callback(nullptr, 0);
    netdownload_set_transloading_callback(nullptr, nullptr);
    io_set_interrupt_query(nullptr);
    serve(random_bytes(3 << 20, 1));
    ASSERT_EQ(netdownload_init(dir.path().c_str()), 1);
  }

  // Keeps content equal to the served file, since the tests compare what they read against it. A
  // second call replaces media.bin.
  void serve(const std::string &bytes) {
    content = bytes;
    lumeo_test::vod_serve(dir.write("media.bin", content));
  }

  lumeo_test::TempDir dir;
  std::string content;
};

TEST_F(NetInput, InitSetsTheVodBufferSize) {
  std::vector<VodCall> sizes = lumeo_test::vod_calls("buffer_size");
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].b, 5120u);
}

struct TaskCase {
  const char *name;
  std::string url;
  uint32 known;                 // the task the URL identity query finds, 0 none
  std::vector<int32> resume;    // scripted answers
  // An empty script leaves the double to its default answer, which the cases count as success.
  std::vector<int32> create;
  bool with_descriptor;
  uint32 descriptor_task;
  std::string descriptor_url;
  // expected
  bool opens;
  // The tasks in the order they were resumed, with repeats for retries.
  std::vector<uint32> resumed;
  int32 creates;
  uint32 type;
  std::string text;
  // The no-disk argument of the last create call; it turns 1 when the retry after clearing has
  // failed too.
  uint64 last_no_disk;
  int32 clears;
  uint32 task;
};

TEST_F(NetInput, FindsOrCreatesItsTask) {
  const uint32 first = lumeo_test::kVodFirstTask;
  // The answer 3173 stands for a short disk. On resume it causes one clear and a second try of the
  // same task, and another 3173 falls through to create. On create it goes clear, create again,
  // then a third create with the no-disk flag, so {3173, 3173, 0} gives three creates but one
  // clear. Resume answers 0 and 102436 both keep the task, while 9 goes straight to create.
  const std::vector<TaskCase> cases = {
      {"known URL resumed", kUrl, 7, {}, {}, false, 0, "", true, {7}, 0, 0, "", 0, 0, 7},
      {"known task already playing", kUrl, 7, {102436}, {}, false, 0, "", true, {7}, 0, 0, "", 0, 0, 7},
      {"other resume answer creates", kUrl, 7, {9}, {}, false, 0, "", true, {7}, 1, 0, kUrl, 0, 0, first},
      {"disk short on resume", kUrl, 7, {3173, 0}, {}, false, 0, "", true, {7, 7}, 0, 0, "", 0, 1, 7},
      {"disk short twice on resume", kUrl, 7, {3173, 3173}, {}, false, 0, "", true, {7, 7}, 1, 0, kUrl, 0, 1, first},
      {"disk short on create", kUrl, 0, {}, {3173, 0}, false, 0, "", true, {}, 2, 0, kUrl, 0, 1, first},
      {"no-disk task last", kUrl, 0, {}, {3173, 3173, 0}, false, 0, "", true, {}, 3, 0, kUrl, 1, 1, first},
      {"create refused", kUrl, 0, {}, {5}, false, 0, "", false, {}, 1, 0, kUrl, 0, 0, 0},
      {"content id URL", "http://cid=" + kHex40, 0, {}, {}, false, 0, "", true, {}, 1, 2, kHex40, 0, 0, first},
      {"bare content id", kHex40, 0, {}, {}, false, 0, "", true, {}, 1, 2, kHex40, 0, 0, first},
      {"ftp URL", "ftp://127.0.0.1/a.flv", 0, {}, {}, false, 0, "", true, {}, 1, 0, "ftp://127.0.0.1/a.flv", 0, 0, first},
      {"upper-case scheme", "HTTP://127.0.0.1/A.FLV", 0, {}, {}, false, 0, "", true, {}, 1, 0, "HTTP://127.0.0.1/A.FLV", 0, 0,
       first},
      {"https URL", "https://127.0.0.1/a.flv", 0, {}, {}, false, 0, "", true, {}, 1, 0, "https://127.0.0.1/a.flv", 0, 0,
       first},
      {"descriptor with a task", "", 0, {}, {}, true, 7, kUrl, true, {7}, 0, 0, "", 0, 0, 7},
      {"descriptor without a task", "", 0, {}, {}, true, 0, "http://127.0.0.1:9/other.flv", true, {}, 1, 0,
       "http://127.0.0.1:9/other.flv", 0, 0, first},
  };
  for (const TaskCase &c : cases) {
    SCOPED_TRACE(c.name);
    lumeo_test::vod_reset();
    lumeo_test::vod_serve(dir.file("media.bin"));
    lumeo_test::clear_reported_actions();
    lumeo_test::clear_settings();
    // Without this call the URL lookup finds no task, which is what known = 0 stands for.
    if (c.known) lumeo_test::vod_set_known_task(c.url, c.known);
    lumeo_test::vod_script_resume(c.resume);
    lumeo_test::vod_script_create(c.create);
    std::vector<uint8> d = descriptor(c.descriptor_url, c.descriptor_task);
    NET_DOWNLOAD *r = c.with_descriptor ? netdownload_open_with_user_data(c.url.c_str(), d.data())
                                        : netdownload_open(c.url.c_str());
    ASSERT_EQ(r != nullptr, c.opens);
    EXPECT_EQ(tasks_of(lumeo_test::vod_calls("resume")), c.resumed);
    std::vector<VodCall> creates = lumeo_test::vod_calls("create");
    // The count includes refused creates, so the case answered with 5 still expects one call
    // although nothing opens.
    ASSERT_EQ(static_cast<int32>(creates.size()), c.creates);
    if (!creates.empty()) {
      EXPECT_EQ(creates.back().a, c.type);
      EXPECT_EQ(creates.back().text, c.text);
      EXPECT_EQ(creates.back().b, c.last_no_disk);
      EXPECT_EQ(creates.back().c, 1u) << "file-index count";
      EXPECT_TRUE(lumeo_test::setting_exists("ui.is_vod_nodisk"));
      if (c.with_descriptor) {
        EXPECT_EQ(creates.back().data, d) << "the descriptor is the task's user data";
      } else {
        EXPECT_TRUE(creates.back().data.empty());
      }
    }
    EXPECT_EQ(lumeo_test::vod_count("clear"), c.clears);
    if (c.with_descriptor && c.descriptor_task) {
      // A descriptor that carries a task id names its task already, so the URL is not looked up.
      EXPECT_EQ(lumeo_test::vod_count("lookup"), 0);
    }
    // The opening action is checked before the null test below, because it is reported for a
    // refused open as well.
    std::vector<lumeo_test::ReportedAction> actions = lumeo_test::reported_actions();
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions[0].subtype, 1);
    EXPECT_EQ(actions[0].action, 1);
    // A refused open leaves no reader to query or close.
    if (!r) continue;
    EXPECT_EQ(netdownload_get_task_id(r), c.task);
    std::vector<VodCall> times = lumeo_test::vod_calls("buffer_time");
    // The buffer time is set for a task made by create, not for one that was resumed.
    EXPECT_EQ(times.size(), c.creates > 0 ? 1u : 0u);
    if (!times.empty()) {
      EXPECT_EQ(times[0].b, 5u);
    }
    netdownload_close(r);
    actions = lumeo_test::reported_actions();
    EXPECT_EQ(actions.back().subtype, 1);
    EXPECT_EQ(actions.back().action, 2);
    // Closing stops the task finally in use, once, even if another one had been tried first.
    std::vector<VodCall> stops = lumeo_test::vod_calls("stop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].task, c.task);
  }
}

// Both an empty and a null URL give a null reader before any create call goes out.
TEST_F(NetInput, EmptyUrlAndUnusableNetworkOpenNothing) {
  EXPECT_EQ(netdownload_open(""), nullptr);
  EXPECT_EQ(netdownload_open(nullptr), nullptr);
  EXPECT_EQ(lumeo_test::vod_count("create"), 0);
}

TEST_F(NetInput, ReadsAnswerForWhatTheRingHolds) {
  lumeo_test::vod_set_available(1000);
  NET_DOWNLOAD *r = netdownload_open(kUrl.c_str());
  ASSERT_NE(r, nullptr);
  // With steps as long as the available data, the request after the first 1000 bytes starts at
  // exactly 1000. Waiting for it ensures that the ring holds those bytes before the read below.
  netdownload_set_real_read_size(r, 1000);
  ASSERT_TRUE(eventually([] { return read_at(1000); }));
  EXPECT_EQ(netdownload_get_file_size(r), static_cast<int64>(content.size()));

  std::vector<uint8> buffer(4096);
  int32 length = 4096;
  // 4096 bytes were asked for and 1000 are there, so the answer is -3 and the length says how many
  // were copied.
  EXPECT_EQ(netdownload_read(buffer.data(), &length, r), -3);
  ASSERT_EQ(length, 1000);
  EXPECT_EQ(memcmp(buffer.data(), content.data(), 1000), 0);

  netdownload_io_interrupt_read(r);
  length = 4096;
  EXPECT_EQ(netdownload_read(buffer.data(), &length, r), -2);
  EXPECT_EQ(length, 0);
  // Lifting the first interrupt means that the -1 below comes from the interrupt-all call and not
  // from a read still stopped with -2.
  netdownload_io_resume_read(r);
  netdownload_io_interrupt_all(r);
  length = 4096;
  EXPECT_EQ(netdownload_read(buffer.data(), &length, r), -1);
  EXPECT_EQ(length, 0);
  netdownload_close(r);
}

TEST_F(NetInput, ReadsTheWholeFileThenEnd) {
  NET_DOWNLOAD *r = netdownload_open(kUrl.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(read_all(r), content);
  // The end lasts: a further read answers 0 with a zero length again, not -3.
  std::vector<uint8> buffer(16);
  int32 length = 16;
  EXPECT_EQ(netdownload_read(buffer.data(), &length, r), 0);
  EXPECT_EQ(length, 0);
  netdownload_close(r);
}

TEST_F(NetInput, SeekRefillsFromTheTargetAndClampsToTheSize) {
  NET_DOWNLOAD *r = netdownload_open(kUrl.c_str());
  ASSERT_NE(r, nullptr);
  // The size reads as 1 until the task reports it, so a value above 1 is the real one. The clamp
  // below depends on it.
  ASSERT_TRUE(eventually([&] { return netdownload_get_file_size(r) > 1; }));
  // The odd target is on no read-step boundary, so the comparison below fails if the refill starts
  // at a rounded offset.
  EXPECT_EQ(netdownload_seek(1000001, r), 1000001);
  EXPECT_EQ(netdownload_get_file_read_pos(r), 1000001);
  std::vector<uint8> buffer(4096);
  int32 length = 4096;
  int32 rc = netdownload_read(buffer.data(), &length, r);
  // The refill may still be running, so a short answer is accepted and only the bytes delivered
  // are compared.
  ASSERT_TRUE(rc == 4096 || rc == -3);
  EXPECT_EQ(memcmp(buffer.data(), content.data() + 1000001, static_cast<size_t>(length)), 0);

  const int64 size = static_cast<int64>(content.size());
  // 3145728 + 5000 is cut back to 3145728, the file's end, where the next read finds nothing more.
  EXPECT_EQ(netdownload_seek(size + 5000, r), size);
  length = 4096;
  EXPECT_EQ(netdownload_read(buffer.data(), &length, r), 0);
  netdownload_close(r);
}

struct PercentCase {
  uint32 bitrate;
  int32 block;
  int32 percent;
};

TEST_F(NetInput, BufferedPercentCountsFiveSecondsOfMedia) {
  // 0x20000 bytes in the ring: 131072 x 800 / 0x280000 = 40 without a bitrate.
  const std::vector<PercentCase> cases = {
      {0, 0, 40}, {1000000, 0, 20}, {0, 2, 100}, {1000000, 2, 50}, {100000, 0, 100},
  };
  for (const PercentCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "bitrate " << c.bitrate << " block " << c.block);
    lumeo_test::vod_reset();
    lumeo_test::vod_serve(dir.file("media.bin"));
    // Steps of 0x10000 fit twice into 0x28000. The third, at 0x20000, finds only 0x8000 bytes, so
    // the ring stays at 0x20000 and the percentage holds still while it is checked.
    lumeo_test::vod_set_available(0x28000);
    lumeo_test::vod_set_bitrate(c.bitrate);
    NET_DOWNLOAD *r = netdownload_open(kUrl.c_str());
    ASSERT_NE(r, nullptr);
    netdownload_set_real_read_size(r, 0x10000);
    ASSERT_TRUE(eventually([] { return read_at(0x20000); }));
    // A block of 0 means no call, which leaves the five-second default in force.
    if (c.block) netdownload_do_block(r, c.block);
    EXPECT_EQ(netdownload_get_movie_bitrate(r), static_cast<int32>(c.bitrate));
    EXPECT_EQ(netdownload_get_buffered_percents(r), c.percent);
    netdownload_close(r);
  }
}

struct RefillCase {
  const char *name;
  std::vector<int32> create;
  int32 read_size;  // 0: as opened
  uint64 length;
};

TEST_F(NetInput, RefillsInTheChosenSteps) {
  // Two short-disk answers on create lead to no-disk mode, where the step is 0x4000 even if a
  // larger one is set.
  const std::vector<RefillCase> cases = {
      {"default", {}, 0, 0x20000},
      {"after a seek", {}, 0x4000, 0x4000},
      {"no-disk mode", {3173, 3173, 0}, 0, 0x4000},
      {"no-disk mode ignores the read size", {3173, 3173, 0}, 0x20000, 0x4000},
  };
  for (const RefillCase &c : cases) {
    SCOPED_TRACE(c.name);
    lumeo_test::vod_reset();
    lumeo_test::vod_serve(dir.file("media.bin"));
    lumeo_test::vod_script_create(c.create);
    // The withheld size keeps the reader waiting, so that the read size is in place before the
    // first media read. Without it some reads could go out at the default step and fail the length
    // check.
    lumeo_test::vod_set_size_delay(INT64_MAX / 2);
    NET_DOWNLOAD *r = netdownload_open(kUrl.c_str());
    ASSERT_NE(r, nullptr);
    if (c.read_size) netdownload_set_real_read_size(r, c.read_size);
    lumeo_test::vod_set_size_delay(0);
    // 0x180000 is half of the 3 MiB file and a multiple of both steps (12 x 0x20000, 96 x 0x4000),
    // so a request starts there in each case.
    ASSERT_TRUE(eventually([] { return read_at(0x180000); }));
    for (const VodCall &read : lumeo_test::vod_calls("read")) {
      if (read.a == 0 && read.b == 16) continue;  // the opening probe
      EXPECT_EQ(read.b, c.length) << "at " << read.a;
      EXPECT_LE(read.b, static_cast<uint64>(NET_DOWNLOAD_READ_BUFFER));
    }
    netdownload_close(r);
  }
}

struct RunCase {
  const char *name;
  size_t offset;
  size_t length;
  uint8 value;
  std::vector<int32> codes;
  // The default of 1 MiB is eight default reads of 0x20000, so the last one is full unless a case
  // sets another size.
  size_t size = 1 << 20;
};

// Filled by the callback while the test thread runs on, hence the lock around each use.
std::vector<int32> g_codes;
std::mutex g_codes_lock;
void on_transloading(NET_DOWNLOAD *, int32 code, void *user) {
  EXPECT_EQ(user, &g_codes);
  std::lock_guard<std::mutex> guard(g_codes_lock);
  g_codes.push_back(code);
}

TEST_F(NetInput, RunsOfEqualLowBytesReportTransloading) {
  // A run counts from 256 equal bytes, so 255 report nothing, and one of 600 reports once although
  // it holds two spans of 256. The run starting 100 bytes before 0x20000 has 100 bytes in one read
  // and 156 in the next, so the count has to carry over between reads. In the last case the final
  // read is 0x1000 bytes long.
  const std::vector<RunCase> cases = {
      {"256 bytes of 2", 0x10000, 256, 2, {2}},
      {"255 bytes of 2", 0x10000, 255, 2, {}},
      {"256 bytes of 0", 0x10000, 256, 0, {0}},
      {"256 bytes of 1", 0x10000, 256, 1, {1}},
      {"a run across two reads", 0x20000 - 100, 256, 2, {2}},
      {"a long run in one read", 0x10000, 600, 2, {2}},
      {"a run in each of two reads", 0x10000, 256, 2, {2, 2}},
      // The last read is shorter than the ones before it.
      {"a run across into the short last read", (1 << 20) - 100, 256, 2, {2}, (1 << 20) + 0x1000},
  };
  netdownload_set_transloading_callback(on_transloading, &g_codes);
  for (const RunCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The floor of 3 keeps stray low bytes from lengthening a planted run or forming one of their
    // own.
    std::string bytes = random_bytes(c.size, 2, 3);
    memset(&bytes[c.offset], c.value, c.length);
    // Two expected codes ask for a second run one default step later, at 0x30000, which puts it in
    // the next read.
    if (c.codes.size() == 2) memset(&bytes[c.offset + 0x20000], c.value, c.length);
    lumeo_test::vod_reset();
    serve(bytes);
    {
      std::lock_guard<std::mutex> guard(g_codes_lock);
      g_codes.clear();
    }
    NET_DOWNLOAD *r = netdownload_open(kUrl.c_str());
    ASSERT_NE(r, nullptr);
    // The marks are reported but not removed: the player still gets them as part of the content.
    EXPECT_EQ(read_all(r), content);
    // The close comes before the check, so that the reader can add no code after the list is
    // compared.
    netdownload_close(r);
    std::lock_guard<std::mutex> guard(g_codes_lock);
    EXPECT_EQ(g_codes, c.codes);
  }
}

std::atomic<int32> g_interrupted{0};
std::atomic<int32> g_interrupted_value{0};
void on_interrupted(NET_DOWNLOAD *, int32 value) {
  g_interrupted++;
  g_interrupted_value.store(value);
}

// The size never comes, so only the failed state can end the wait. The read then answers 0 as at a
// file's end, and the callback gets back the 260 it was registered with.
TEST_F(NetInput, TaskFailingBeforeItsSizeEndsTheWaitOnce) {
  g_interrupted.store(0);
  netdownload_set_download_interrupted_callback(on_interrupted, 260);
  lumeo_test::vod_set_size_delay(INT64_MAX / 2);
  lumeo_test::vod_set_task_state(NET_ECM_TASK_FAILED);
  NET_DOWNLOAD *r = netdownload_open(kUrl.c_str());
  ASSERT_NE(r, nullptr);
  std::vector<uint8> buffer(4096);
  int32 length = 4096;
  EXPECT_EQ(netdownload_read(buffer.data(), &length, r), 0);
  EXPECT_EQ(length, 0);
  netdownload_close(r);
  // Checked after the close, so a second report made while closing would show up too.
  EXPECT_EQ(g_interrupted.load(), 1);
  EXPECT_EQ(g_interrupted_value.load(), 260);
}

// Here the task has not failed, but its information cannot be read. That alone has to end the wait
// with 0.
TEST_F(NetInput, UnreadableInformationEndsTheSizeWait) {
  lumeo_test::vod_set_size_delay(INT64_MAX / 2);
  lumeo_test::vod_set_info_fails(true);
  NET_DOWNLOAD *r = netdownload_open(kUrl.c_str());
  ASSERT_NE(r, nullptr);
  std::vector<uint8> buffer(16);
  int32 length = 16;
  EXPECT_EQ(netdownload_read(buffer.data(), &length, r), 0);
  netdownload_close(r);
}

TEST_F(NetInput, TaskFailingMidPlayIsReported) {
  g_interrupted.store(0);
  netdownload_set_download_interrupted_callback(on_interrupted, 260);
  // The limit equals one default step, so the reader gets its first 0x20000 bytes and then waits
  // in mid-file.
  lumeo_test::vod_set_available(0x20000);
  NET_DOWNLOAD *r = netdownload_open(kUrl.c_str());
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(eventually([] { return read_at(0x20000); }));
  // The failed state is set before the read error, so that a reader looking up the state after the
  // error finds it failed already.
  lumeo_test::vod_set_task_state(NET_ECM_TASK_FAILED);
  lumeo_test::vod_script_read({5});
  ASSERT_TRUE(eventually([] { return g_interrupted.load() == 1; }));
  netdownload_close(r);
  EXPECT_EQ(g_interrupted.load(), 1);
}

TEST_F(NetInput, DiskShortOnAReadMakesANewTask) {
  // The first read meets a short disk, which makes the reader create a second task. The double
  // numbers tasks upward, hence kVodFirstTask + 1 below.
  lumeo_test::vod_script_read({3173});
  NET_DOWNLOAD *r = netdownload_open(kUrl.c_str());
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(eventually([] { return lumeo_test::vod_count("create") == 2; }));
  // The full content shows that the change of task neither loses nor repeats bytes.
  EXPECT_EQ(read_all(r), content);
  EXPECT_EQ(netdownload_get_task_id(r), lumeo_test::kVodFirstTask + 1);
  EXPECT_EQ(lumeo_test::vod_calls("read").back().task, lumeo_test::kVodFirstTask + 1);
  netdownload_close(r);
  // The close has to stop the task that replaced the first one.
  EXPECT_EQ(lumeo_test::vod_calls("stop").back().task, lumeo_test::kVodFirstTask + 1);
}

TEST_F(NetInput, ReportHandsTheRecordToTheTask) {
  NET_DOWNLOAD *r = netdownload_open(kUrl.c_str());
  ASSERT_NE(r, nullptr);
  uint8 record[72];
  for (int i = 0; i < 72; i++) record[i] = static_cast<uint8>(i);
  // The record has to be 72 bytes long. With 71 the call answers 0 and nothing reaches the task,
  // which is why one report is expected below.
  EXPECT_EQ(netdownload_report_user_data(r, record, 71), 0);
  EXPECT_EQ(netdownload_report_user_data(r, record, 72), 1);
  std::vector<VodCall> reports = lumeo_test::vod_calls("report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].data, std::vector<uint8>(record, record + 72));
  // The rate is the task's speed divided by 128: 6400 / 128 = 50.
  lumeo_test::vod_set_speed(128 * 50);
  EXPECT_EQ(netdownload_get_rate(r), 50);
  EXPECT_EQ(netdownload_is_download_finished(r), 1);
  netdownload_close(r);
}

// The I/O proxy.

std::atomic<int32> g_closing{0};
// Counts how often the proxy asked whether to give up, which tells a test that a call is inside
// its wait loop.
std::atomic<int32> g_queries{0};
// A zero answer lets the wait go on. Once g_closing is 1, the waiting call gives up.
int32 query(const char *) {
  g_queries++;
  return g_closing.load();
}
std::atomic<int32> g_blocked{0};
void on_blocked(void *, int32 *) { g_blocked++; }

TEST_F(NetInput, ProxyListFindsOpenInputsByUrl) {
  EXPECT_EQ(get_io_handle(kUrl.c_str()), nullptr);
  void *io = io_open(kUrl.c_str());
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(get_io_handle(kUrl.c_str()), io);
  EXPECT_EQ(get_io_handle("http://127.0.0.1:9/never.flv"), nullptr);
  io_close(io);
  // Closing takes the input off the list, so a lookup cannot return a handle that is gone.
  EXPECT_EQ(get_io_handle(kUrl.c_str()), nullptr);
  io_close(nullptr);
}

TEST_F(NetInput, ProxyLengthIsOneBeforeTheSizeIsKnown) {
  lumeo_test::vod_set_size_delay(INT64_MAX / 2);
  void *io = io_open(kUrl.c_str());
  ASSERT_NE(io, nullptr);
  // An unknown size reads as 1, not 0, so callers must not take 1 for the real length.
  EXPECT_EQ(io_get_length(io), 1);
  io_set_file_size_interrupt(1);
  std::vector<uint8> buffer(16);
  EXPECT_EQ(io_read(buffer.data(), 16, io), 0) << "the interrupt ends the size wait";
  io_close(io);
  // The flag is process-wide and would end the size wait of later opens as well.
  io_set_file_size_interrupt(0);
}

// The ring gets 1000 of the 4096 bytes, so io_read keeps what it has and loops, asking the query
// and calling the blocked-start function on each missing-data answer. Raising the limit lets it
// finish with the whole 4096.
TEST_F(NetInput, ProxyReadReturnsOnlyWhenWhole) {
  g_closing = 0;
  g_queries.store(0);
  g_blocked.store(0);
  io_set_interrupt_query(query);
  lumeo_test::vod_set_available(1000);
  void *io = io_open(kUrl.c_str());
  ASSERT_NE(io, nullptr);
  io_set_real_read_size(io, 1000);
  set_io_blocked_start_func(io, on_blocked, nullptr);
  g_queries.store(0);  // the open asked once
  std::vector<uint8> buffer(4096);
  // -100 is none of the results io_read gives here, so it shows that the call has not returned
  // yet.
  std::atomic<int32> result{-100};
  std::thread reader([&] { result.store(io_read(buffer.data(), 4096, io)); });
  // Two blocked calls prove that the read went round its loop at least once and did not return
  // after the first shortage.
  ASSERT_TRUE(eventually([] { return g_blocked.load() >= 2; }));
  EXPECT_EQ(result.load(), -100) << "half a read is not handed out";
  lumeo_test::vod_set_available(UINT64_MAX);
  reader.join();
  EXPECT_EQ(result.load(), 4096);
  EXPECT_EQ(memcmp(buffer.data(), content.data(), 4096), 0);
  EXPECT_EQ(g_blocked.load(), g_queries.load()) << "one blocked-start call for each missing-data answer";
  EXPECT_EQ(get_io_read_result(io), 0);
  io_close(io);
}

TEST_F(NetInput, ProxyReadEndsWhenInterruptedOrAborted) {
  // The two ways out have different codes: an interrupt on the input gives -2, a query that
  // answers 1 gives -1. The stored read result repeats the code.
  for (int32 aborted : {0, 1}) {
    SCOPED_TRACE(aborted ? "aborted" : "interrupted");
    g_closing = 0;
    io_set_interrupt_query(query);
    lumeo_test::vod_set_available(1000);
    void *io = io_open(kUrl.c_str());
    ASSERT_NE(io, nullptr);
    io_set_real_read_size(io, 1000);
    std::vector<uint8> buffer(4096);
    std::atomic<int32> result{-100};
    // Cleared after the open, which asks the query too, so that the count below comes from the
    // waiting read.
    g_queries.store(0);
    std::thread reader([&] { result.store(io_read(buffer.data(), 4096, io)); });
    // One query means the reader has met missing data, so the stop below reaches a read that is
    // already waiting.
    ASSERT_TRUE(eventually([] { return g_queries.load() >= 1; }));
    if (aborted) {
      g_closing = 1;
    } else {
      io_interrupt_read(io);
    }
    reader.join();
    EXPECT_EQ(result.load(), aborted ? -1 : -2);
    EXPECT_EQ(get_io_read_result(io), aborted ? -1 : -2);
    io_close(io);
  }
}

// A reader reports from its first reads, which may come before the open that started it returned:
// the report reaches the proxy's listener with that input all the same.
std::mutex g_proxy_codes_lock;
// Holds the input with each code, so that the test can compare it with the handle io_open
// returned.
std::vector<std::pair<void *, int32>> g_proxy_codes;
void on_proxy_transloading(void *io, int32 code, void *user) {
  EXPECT_EQ(user, &g_proxy_codes);
  std::lock_guard<std::mutex> guard(g_proxy_codes_lock);
  g_proxy_codes.emplace_back(io, code);
}
constexpr uint64 kEarlyMark = 0x100;
// The open asks this once its reader runs: it answers after the reader has read the marked bytes.
int32 query_after_the_mark(const char *) {
  EXPECT_TRUE(eventually([] {
    for (const VodCall &c : lumeo_test::vod_calls("read")) {
      // One request has to cover bytes 256 to 511 in full. The 16-byte opening probe at 0 does
      // not, so it cannot release the open too early.
      if (c.a <= kEarlyMark && c.a + c.b >= kEarlyMark + 256) return true;
    }
    return false;
  }));
  return 0;
}

TEST_F(NetInput, ProxyHearsAMarkReadBeforeItsOpenReturned) {
  std::string bytes = random_bytes(1 << 20, 3, 3);
  memset(&bytes[kEarlyMark], 2, 256);
  serve(bytes);
  {
    std::lock_guard<std::mutex> guard(g_proxy_codes_lock);
    g_proxy_codes.clear();
  }
  // Registered before the open, because the mark is read while io_open is still running.
  io_set_transloading_callback(on_proxy_transloading, &g_proxy_codes);
  io_set_interrupt_query(query_after_the_mark);
  void *io = io_open(kUrl.c_str());
  // The query belongs to the open alone; left in place, it would be asked again by reads that have
  // to wait.
  io_set_interrupt_query(nullptr);
  ASSERT_NE(io, nullptr);
  std::string got;
  std::vector<uint8> buffer(65536);
  // The loop ends on 0, the end of the file. Negative codes count as true here, so the assertion
  // catches them.
  while (int32 n = io_read(buffer.data(), static_cast<int32>(buffer.size()), io)) {
    ASSERT_GT(n, 0);
    got.append(reinterpret_cast<char *>(buffer.data()), static_cast<size_t>(n));
  }
  EXPECT_EQ(got, content);
  io_close(io);  // the reader's thread has ended
  io_set_transloading_callback(nullptr, nullptr);
  std::lock_guard<std::mutex> guard(g_proxy_codes_lock);
  // One entry is expected, carrying the very handle that the open returned later.
  EXPECT_EQ(g_proxy_codes, (std::vector<std::pair<void *, int32>>{{io, 2}}));
}

// A path is a local file whatever its folders read like; only a leading scheme makes an address.
TEST_F(NetInput, ProxyServesLocalFiles) {
  const std::string plain = dir.file("media.bin");
  const std::string url_like = dir.write("dir http:// x/ftp ://y/media.bin", content);
  // The file scheme is accepted in both cases and taken off, even ahead of a path that itself
  // looks like a URL.
  for (const std::string &path : {plain, url_like, "file://" + plain, "FILE://" + url_like}) {
    SCOPED_TRACE(path);
    void *io = io_open(path.c_str());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io_get_length(io), static_cast<int64>(content.size()));
    EXPECT_EQ(io_seek(100, io), 100);
    std::vector<uint8> buffer(64);
    EXPECT_EQ(io_read(buffer.data(), 64, io), 64);
    EXPECT_EQ(memcmp(buffer.data(), content.data() + 100, 64), 0);
    EXPECT_EQ(io_get_file_read_pos(io), 164);
    // A local file has a fixed rate, a full buffer and a finished download, since nothing has to
    // be fetched.
    EXPECT_EQ(io_get_rate(io), 0x4000);
    EXPECT_EQ(io_get_buffered_percents(io), 100);
    EXPECT_EQ(io_is_download_finished(io), 1);
    io_close(io);
  }
  EXPECT_EQ(lumeo_test::vod_count("create") + lumeo_test::vod_count("lookup"), 0) << "no task for a file";
  EXPECT_EQ(io_open(dir.file("missing").c_str()), nullptr);
  // Without an input both queries answer 0 and do not touch the handle.
  EXPECT_EQ(io_get_rate(nullptr), 0);
  EXPECT_EQ(io_get_buffered_percents(nullptr), 0);
}

// Fault 1: a marker URL names a registered descriptor by token, never by address.
TEST_F(NetInput, MarkerUrlsOpenOnlyRegisteredDescriptors) {
  // Stays alive through the whole test, so the refusals below cannot come from freed memory but
  // from the URL text itself.
  std::vector<uint8> live = descriptor(kUrl, 7);
  char packed[1024] = "";
  ASSERT_EQ(io_pack_user_data_to_url(packed, sizeof packed, live.data(), OXA_DOWNLOAD_TASK_BYTES), 1);
  std::string address = std::to_string(reinterpret_cast<uintptr_t>(live.data()));
  std::string token = std::string(packed).substr(strlen(OXA_IO_MARKER_PREFIX));
  // The token is what lies between the prefix and the letter l.
  token = token.substr(0, token.find('l'));
  const std::string p = OXA_IO_MARKER_PREFIX;
  // The first row holds the true address of a registered descriptor and is still refused, because
  // only tokens are looked up. 18446744073709551615 is the largest 64-bit value; one more would
  // wrap to 0. The rows with the live token each spoil one part around it: 2323 for 2324, no
  // closing slash, no l, or 600 digits for the second number.
  const std::vector<std::string> refused = {
      p + address + "l/2324/",
      p + "12345678901234567l/2324/",
      p + "0l/2324/",
      p + "18446744073709551615l/2324/",
      p + "18446744073709551616l/2324/",
      p + "-1l/2324/",
      p + "abcl/2324/",
      p + "",
      p + token + "l/2323/",
      p + token + "l/2324",
      p + token + "/2324/",
      p + token + "l/" + std::string(600, '9') + "/",
      p + std::string(900, '1') + "l/2324/",
  };
  for (const std::string &url : refused) {
    SCOPED_TRACE(url.substr(0, 80));
    EXPECT_EQ(io_open(url.c_str()), nullptr);
  }
  // A refused marker must not fall through to the VOD path as if it were an ordinary URL.
  EXPECT_EQ(lumeo_test::vod_count("resume"), 0);
  EXPECT_EQ(lumeo_test::vod_count("create"), 0);
  EXPECT_EQ(lumeo_test::vod_count("lookup"), 0);

  void *io = io_open(packed);
  ASSERT_NE(io, nullptr);
  // The descriptor behind the token names task 7, so that task is resumed.
  EXPECT_EQ(tasks_of(lumeo_test::vod_calls("resume")), std::vector<uint32>{7});
  EXPECT_EQ(get_io_handle(packed), io) << "listed under the text it was opened with";
  io_close(io);

  // The memory is still there, but the token is no longer registered, and that decides.
  io_unregister_user_data(live.data());
  EXPECT_EQ(io_open(packed), nullptr) << "an unregistered descriptor opens nothing";
  // A 64-byte buffer is refused with 0, where 1024 bytes were accepted above.
  char small[64] = "";
  EXPECT_EQ(io_pack_user_data_to_url(small, sizeof small, live.data(), OXA_DOWNLOAD_TASK_BYTES), 0);
}

// A port of 127.0.0.1 in the listening state, read from the kernel's table: a probing connect
// would be taken for the one client an rtmp server in listen mode serves.
bool tcp_listening(uint16_t port) {
  // The table prints ports as four hex digits after a colon, so 8080 is searched as ":1F90 ".
  char head[16];
  snprintf(head, sizeof head, ":%04X ", port);
  // The e flag closes the file on exec, so a server spawned meanwhile does not inherit it.
  FILE *f = fopen("/proc/net/tcp", "re");
  if (f == nullptr) return false;
  char line[512];
  bool found = false;
  while (!found && fgets(line, sizeof line, f) != nullptr) {
    const char *local = strstr(line, head);
    // From the colon of the local port, 6 characters bring us past ":1F90 " and 13 more past a
    // remote address such as "00000000:0000", so the state stands at 19. Asking for that exact
    // place keeps a remote port with the same digits from matching.
    found = local != nullptr && strstr(local + 6, " 0A ") == local + 19;  // after rem_address: LISTEN
  }
  fclose(f);
  return found;
}

// FFmpeg serving a live FLV stream (a test picture, no sound) to one rtmp client at 127.0.0.1.
class RtmpServer {
 public:
  RtmpServer() {
    port_ = lumeo_test::pick_free_port();
    url_ = "rtmp://127.0.0.1:" + std::to_string(port_) + "/live/s";
    // Spawned, not forked: this process runs threads, and a forked copy could meet a lock one held.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Standard output goes to /dev/null first and standard error is then copied from it; in the
    // other order errors would still reach the test's own output.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&quiet, 1, 2);
    const char *argv[] = {"ffmpeg", "-nostdin", "-re", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10",
                          "-c:v", "flv1", "-f", "flv", "-listen", "1", url_.c_str(), nullptr};
    // posix_spawnp returns an error number and does not promise a usable pid on failure, so -1
    // marks that no server runs.
    if (posix_spawnp(&pid_, "ffmpeg", &quiet, nullptr, const_cast<char **>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&quiet);
  }
  ~RtmpServer() { lumeo_test::stop_server(&pid_); }
  // A failed spawn answers false at once; otherwise the port is polled, since FFmpeg needs time to
  // start listening.
  bool listening() const { return pid_ > 0 && eventually([this] { return tcp_listening(port_); }); }
  const std::string &url() const { return url_; }

 private:
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string url_;
};

// An rtmp address is read by FFmpeg's own protocol, not by a VOD task: the proxy hands over the
// stream's FLV bytes as they come; a live stream has no length and goes one way only.
TEST_F(NetInput, AnRtmpStreamIsReadThroughFfmpegsProtocol) {
  RtmpServer server;
  ASSERT_TRUE(server.listening());
  void *io = io_open(server.url().c_str());
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(get_io_handle(server.url().c_str()), io);
  std::string got;
  std::vector<uint8> buffer(4096);
  // A live stream hands over what has arrived, so several short reads may be needed to reach 1024
  // bytes.
  while (got.size() < 1024) {
    const int32 n = io_read(buffer.data(), static_cast<int32>(buffer.size()), io);
    ASSERT_GT(n, 0) << "after " << got.size() << " bytes";
    got.append(reinterpret_cast<const char *>(buffer.data()), static_cast<size_t>(n));
  }
  EXPECT_EQ(got.compare(0, 3, "FLV"), 0) << "an FLV head first";
  EXPECT_LT(io_get_length(io), 0);
  EXPECT_EQ(io_seek(0, io), -1);
  // A seek to the position already reached succeeds and moves nothing; going back to 0 is refused
  // with -1.
  EXPECT_EQ(io_seek(static_cast<int64>(got.size()), io), static_cast<int64>(got.size()));
  EXPECT_EQ(io_get_buffered_percents(io), 100);
  io_close(io);
  EXPECT_EQ(lumeo_test::vod_count("create") + lumeo_test::vod_count("lookup"), 0) << "no task for a stream";
}

// A server that takes the connection and never answers the handshake: the open waits until the
// object closes. rtsp and mms are no byte streams FFmpeg hands over: they open nothing, at once.
TEST_F(NetInput, AnRtmpOpenEndsWhenItsObjectClosesAndRtspOrMmsOpenNothing) {
  uint16_t port = 0;
  // The kernel completes connections to a listening socket without an accept, so the client
  // connects and then waits for a handshake that nobody sends.
  const int silent = lumeo_test::listen_loopback(4, &port);
  ASSERT_GE(silent, 0);
  g_closing = 0;
  g_queries = 0;
  io_set_interrupt_query(query);
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/s";
  std::atomic<bool> opened{false};
  // Starts as a non-null value that is no handle, so that null afterwards proves io_open returned
  // it.
  void *io = reinterpret_cast<void *>(1);
  std::thread opener([&] {
    io = io_open(url.c_str());
    opened = true;
  });
  // At least two queries show that the open keeps asking while it waits and did not check just
  // once at the start.
  ASSERT_TRUE(eventually([] { return g_queries.load() >= 2; })) << "the open asks whether to give up";
  EXPECT_FALSE(opened.load());
  g_closing = 1;
  // The join also makes the opener's write to io, a plain pointer, visible to this thread.
  opener.join();
  EXPECT_EQ(io, nullptr);
  io_set_interrupt_query(nullptr);
  close(silent);
  for (const std::string &other : {"rtsp://127.0.0.1:" + std::to_string(port) + "/s", std::string("mms://127.0.0.1/s")}) {
    EXPECT_EQ(io_open(other.c_str()), nullptr) << other;
  }
  EXPECT_EQ(lumeo_test::vod_count("create") + lumeo_test::vod_count("lookup"), 0);
}

// Two threads over the ring: every byte arrives once and in order.
TEST(LoopBufThreaded, MillionsOfBytesCrossInOrder) {
  LoopBuf buf;
  // The ring's 65537 bytes and the chunks of 7001 and 5003 share no common factor, so the wrap
  // falls at ever different places within a chunk.
  ASSERT_EQ(InitLoopBuf(&buf, 65537), 0);
  const uint32 total = 24u << 20;
  std::thread writer([&] {
    std::vector<uint8> chunk(7001);
    uint32 sent = 0;
    while (sent < total) {
      uint32 n = std::min<uint32>(static_cast<uint32>(chunk.size()), total - sent);
      // The value follows from the position alone, so the reader can check it without shared data:
      // position 1 gives 158 and position 2 gives 60. A lost or repeated byte shifts the rest of
      // the sequence and shows up as many mismatches.
      for (uint32 i = 0; i < n; i++) chunk[i] = static_cast<uint8>((sent + i) * 2654435761u >> 24);
      uint32 put = 0;
      while (put < n) {
        // The ring may take only part of the chunk, or nothing when it is full. The inner loop
        // offers the rest again, so no byte is skipped.
        int32 k = PutLoopBuf(&buf, chunk.data() + put, static_cast<int32>(n - put));
        if (k == 0) std::this_thread::yield();
        put += static_cast<uint32>(k);
      }
      sent += n;
    }
  });
  std::vector<uint8> out(5003);
  uint32 got = 0;
  uint32 wrong = 0;
  while (got < total) {
    int32 k = GetLoopBuf(&buf, out.data(), static_cast<int32>(out.size()));
    if (k == 0) std::this_thread::yield();
    // Mismatches are counted and checked once at the end, as a failure message for each of up to
    // 25165824 bytes would swamp the output.
    for (int32 i = 0; i < k; i++) {
      if (out[static_cast<size_t>(i)] != static_cast<uint8>((got + static_cast<uint32>(i)) * 2654435761u >> 24)) wrong++;
    }
    got += static_cast<uint32>(k);
  }
  writer.join();
  EXPECT_EQ(wrong, 0u);
  // As many bytes were taken out as were put in, so the ring has to be empty.
  EXPECT_EQ(LoopBufLen(&buf), 0);
  ReleaseLoopBuf(&buf);
}

// Queries look inputs up by URL while the control thread opens and closes them.
TEST_F(NetInput, LookupsRaceOpensAndCloses) {
  std::string path = dir.file("media.bin");
  std::atomic<bool> done{false};
  // The handle is dropped without being used, because the other thread may have closed it by the
  // time the lookup returns.
  std::thread looker([&] {
    while (!done.load()) get_io_handle(path.c_str());
  });
  for (int i = 0; i < 2000; i++) {
    void *io = io_open(path.c_str());
    ASSERT_NE(io, nullptr);
    // Two inputs are open under the same path, so closing the first has to take out its own entry
    // and leave the second to be closed after it.
    void *second = io_open(path.c_str());
    io_close(io);
    io_close(second);
  }
  done.store(true);
  looker.join();
  // With the looker joined and each input closed, an entry found here would be one that a close
  // left behind.
  EXPECT_EQ(get_io_handle(path.c_str()), nullptr);
}

}  // namespace
