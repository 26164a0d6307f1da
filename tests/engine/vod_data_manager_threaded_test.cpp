// Reading a file while it downloads: a real task fetching from nginx on 127.0.0.1, read through
// ec_vod_read_file as the player does (retrying after 18536), checked by bytes and codes.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/task/download_task.h"
#include "engine/ec_interface.h"
#include "engine/engine_links.h"
#include "engine/task/p2sp_task.h"
#include "engine/task/task_manager.h"
#include "engine/vod/vod_data_manager.h"
#include "engine_front_fixture.h"
#include "platform/custom_fun.h"
#include "platform/files/settings.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/content_id_ref.h"
#include "support/fake_hub_queries.h"
#include "support/loop_runner.h"
#include "support/media_maker.h"
#include "support/nginx_server.h"
#include "support/python_ref.h"
#include "support/same_bytes.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "transfer/transfer_links.h"

// Its own namespace: the tests of a folder are compiled together.
namespace vod_data_manager_threaded_test {

namespace {

using lumeo_test::eventually;

constexpr uint64 kRead = 65536;
constexpr int32 kTimeoutMs = 500;

std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

EC_TASK_INFO board(uint32 id) {
  EC_TASK_INFO info{};
  ec_get_task_info(id, &info);
  return info;
}

// One player-style read: repeated while it times out; the codes seen before the answer.
struct ReadResult {
  int32 code = 0;
  std::vector<int32> before;
};

// A read before the task knows its size answers 18532 and is asked again; the one-minute bound
// only ends a hung test.
ReadResult read_retrying(uint32 id, uint64 pos, uint64 len, char *out) {
  ReadResult r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    r.code = ec_vod_read_file(id, pos, len, out, kTimeoutMs);
    if (r.code == VDM_ERR_BAD_READ) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (r.code != VDM_ERR_READ_TIMEOUT) return r;
    r.before.push_back(r.code);
  }
  return r;
}

// Positioned writes held at the door until opened: data the task received waits for the disk.
class DiskGate {
 public:
  DiskGate() {
    current_ = this;
    g_custom_fun.pwrite = &held_pwrite;
  }
  ~DiskGate() {
    open();
    g_custom_fun.pwrite = nullptr;
    current_ = nullptr;
  }
  DiskGate(const DiskGate &) = delete;
  DiskGate &operator=(const DiskGate &) = delete;
  void open() {
    std::lock_guard<std::mutex> l(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  static ssize_t held_pwrite(int fd, const void *buf, size_t size, off_t offset) {
    DiskGate *self = current_;
    std::unique_lock<std::mutex> l(self->mu_);
    self->cv_.wait(l, [self] { return self->open_; });
    return ::pwrite(fd, buf, size, offset);
  }
  static inline DiskGate *current_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class VodRead : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
    sd_set_net_type(NET_TYPE_WIFI);
    pt_register_engine_links();
    lumeo_test::FakeHubQueries::install();
    g_engine_links.init_ptl_modular = [] { return int32(SUCCESS); };
    g_engine_links.uninit_ptl_modular = [] { return int32(SUCCESS); };
    ASSERT_EQ(SUCCESS, ec_init(nullptr));
    started = true;
  }
  void TearDown() override {
    if (!started) return;
    // Tasks end their downloads and close their files before they go, so nothing of theirs is
    // still out at the stop; out of VOD mode a complete task closes its file.
    for (uint32 id : tasks) finish(id);
    ec_uninit();
    engine_links_reset();
  }
  void finish(uint32 id) {
    ec_stop_vod(id, 0);
    EXPECT_TRUE(eventually([&] { return ended(id); })) << id;
    ec_stop_task(id);
    ec_delete_task(id);
  }
  void serve(const std::string &clip, const std::string &limit_rate) {
    source_path = lumeo_test::media_clip(clip);
    ASSERT_FALSE(source_path.empty());
    source = read_all(source_path);
    name = clip;
    std::string cmd = "cp '" + source_path + "' '" + root.path() + "/" + clip + "' && cp '" + source_path + "' '" +
                      root.path() + "/copy_" + clip + "'",
                out;
    ASSERT_TRUE(lumeo_test::run_shell(cmd, &out));
    lumeo_test::NginxOptions options;
    options.root = root.path();
    options.limit_rate = limit_rate;
    nginx = std::make_unique<lumeo_test::NginxServer>(options);
    ASSERT_TRUE(nginx->ok()) << nginx->error();
  }
  // A task, not yet started, for the served file or its copy under another name; 0 when refused.
  uint32 create_task(const std::string &served = "") {
    uint32 id = 0;
    const std::string served_path = served.empty() ? name : served;
    const std::string url = nginx->url("/" + served_path);
    const std::string file = served_path.substr(served_path.rfind('/') + 1);
    EXPECT_EQ(SUCCESS, ec_create_new_task_by_url(url.c_str(), uint32(url.size()), nullptr, 0, nullptr, 0,
                                                 dir.path().c_str(), uint32(dir.path().size()), file.c_str(),
                                                 uint32(file.size()), &id));
    if (id != 0) tasks.push_back(id);
    return id;
  }
  // The served file, or its copy under another name.
  uint32 start_task(const std::string &served = "") {
    const uint32 id = create_task(served);
    EXPECT_EQ(SUCCESS, ec_start_task(id));
    // The first VOD call comes before the download can end: it decides that reads go through the
    // VOD buffer, however fast the server is.
    uint32 bitrate = 0;
    ec_vod_get_bitrate(id, 0, &bitrate);
    return id;
  }
  // Sequential reads from pos to the end; false at the first read that did not answer 0.
  bool read_on(uint32 id, uint64 pos, std::string *got, uint32 *while_running = nullptr) {
    std::vector<char> buf(kRead);
    for (; pos < source.size(); pos += kRead) {
      const uint64 len = std::min<uint64>(kRead, source.size() - pos);
      ReadResult r = read_retrying(id, pos, len, buf.data());
      EXPECT_EQ(SUCCESS, r.code) << "read at " << pos;
      if (r.code != SUCCESS) return false;
      got->append(buf.data(), len);
      if (while_running && board(id)._words[EC_INFO_STATE] == EC_TASK_RUNNING) ++*while_running;
    }
    return true;
  }
  uint32 python_bitrate(const char *kind) {
    std::string out;
    EXPECT_TRUE(lumeo_test::run_shell("python3 " LUMEO_TEST_SUPPORT_DIR "/media_index.py " + std::string(kind) +
                                          " 16384 '" + source_path + "'",
                                      &out));
    std::istringstream line(out);
    int32 code = 0;
    uint32 first = 0, count = 0, bitrate = 0;
    line >> code >> first >> count >> bitrate;
    return bitrate;
  }
  std::string reference_id(const std::string &key) {
    return lumeo_test::reference_content_id(root.path() + "/" + name, key);
  }
  // A task by content id whose hub names our server: it downloads in VOD mode and rests complete.
  // With a mirror: the hub also names it, gives the blocks' ids and the task checks its data.
  uint32 start_vod_cid_task(uint32 write_mode, const std::string &mirror = "") {
    lumeo_test::ShubAnswer found;
    found.error = false;
    found.found = true;
    found.file_size = source.size();
    found.cid = reference_id("cid");
    found.gcid = reference_id("gcid");
    found.servers.push_back({nginx->url("/" + name), 0, false});
    if (!mirror.empty()) {
      found.servers.push_back({nginx->url("/" + mirror), 0, false});
      found.bcids = lumeo_test::reference_bcids(root.path() + "/" + name, &found.block_size);
      EXPECT_FALSE(found.bcids.empty());
    }
    lumeo_test::FakeHubQueries::script_shub({found});
    uint32 id = 0;
    const std::string local = "mode" + std::to_string(write_mode) + "_" + name;
    EXPECT_EQ(SUCCESS, ec_create_task_by_tcid_file_size_gcid(
                           reinterpret_cast<const uint8 *>(found.cid.data()), source.size(),
                           reinterpret_cast<const uint8 *>(found.gcid.data()), local.c_str(), uint32(local.size()),
                           dir.path().c_str(), uint32(dir.path().size()), &id));
    tasks.push_back(id);
    EXPECT_EQ(SUCCESS, ec_set_task_write_mode(id, write_mode));
    if (!mirror.empty()) {
      EXPECT_EQ(SUCCESS, ec_vod_set_task_check_data(id));
    }
    EXPECT_EQ(SUCCESS, ec_start_task(id));
    return id;
  }
  // A task read through the VOD buffer from its start, its download then resting complete.
  void read_until_complete(uint32 *id) {
    serve("h264_2m.flv", "");
    *id = start_task();
    std::vector<char> buf(kRead);
    ASSERT_EQ(SUCCESS, read_retrying(*id, 0, kRead, buf.data()).code);
    ASSERT_TRUE(eventually([&] { return board(*id)._words[EC_INFO_STATE] == EC_TASK_VOD_DATA_COMPLETE; }));
  }
  uint32 vod_task_num() {
    uint32 n = 0;
    lumeo_test::on_engine([&] { n = vdm_get_vod_task_num(); });
    return n;
  }
  bool has_record(uint32 id) {
    bool bound = false;
    lumeo_test::on_engine([&] { bound = vdm_find_record(id) != nullptr; });
    return bound;
  }
  static bool ended(uint32 id) {
    EC_TASK_INFO info{};
    if (ec_get_task_info(id, &info) != SUCCESS) return true;
    const uint32 state = info._words[EC_INFO_STATE];
    return state == EC_TASK_SUCCESS || state == EC_TASK_FAILED || state == EC_TASK_STOPPED;
  }
  std::vector<uint32> tasks;
  bool started = false;
  lumeo_test::TempDir root, dir;
  std::unique_ptr<lumeo_test::NginxServer> nginx;
  std::string source_path, source, name;
};

TEST_F(VodRead, SequentialReadsFromZeroGiveTheSourceWhileTheTaskRuns) {
  serve("h264_30m.flv", "1m");
  const uint32 id = start_task();
  std::string got;
  uint32 while_running = 0;
  ASSERT_TRUE(read_on(id, 0, &got, &while_running));
  EXPECT_TRUE(got == source);
  EXPECT_GT(while_running, 0u);
  uint32 bitrate = 0;
  EXPECT_EQ(SUCCESS, ec_vod_get_bitrate(id, 0, &bitrate));
  EXPECT_EQ(python_bitrate("flv"), bitrate);
  uint32 percent = 0;
  EXPECT_EQ(SUCCESS, ec_vod_get_buffer_percent(id, &percent));
  EXPECT_EQ(100u, percent) << "the buffered range reaches the end of the file";
  uint64 cut = 0, used = 0;
  lumeo_test::on_engine([&] { vdm_get_vod_buffer_usage(&cut, &used); });
  EXPECT_LE(cut, 640u * 16384);
  EXPECT_EQ(SUCCESS, ec_stop_vod(id, 0));
}

// nginx's log shows the task asking for the emergency range in front of the seek while most of the
// gap before it is still missing.
TEST_F(VodRead, ASeekIsAnsweredAfterTimeOutsOnlyAndReadsGoOnFromThere) {
  serve("h264_30m.flv", "200k");
  const uint32 id = start_task();
  std::vector<char> buf(kRead);
  for (uint64 pos = 0; pos < 4 * kRead; pos += kRead) {
    ASSERT_EQ(SUCCESS, read_retrying(id, pos, kRead, buf.data()).code);
    EXPECT_EQ(0, memcmp(buf.data(), source.data() + pos, kRead));
  }
  const uint64 seek = source.size() * 7 / 10;
  ReadResult r = read_retrying(id, seek, kRead, buf.data());
  ASSERT_EQ(SUCCESS, r.code);
  for (int32 code : r.before) EXPECT_EQ(VDM_ERR_READ_TIMEOUT, code);
  EXPECT_EQ(0, memcmp(buf.data(), source.data() + seek, kRead));
  const RANGE gap{uint32(4 * kRead / 16384), uint32(seek / 16384 - 4 * kRead / 16384)};
  uint64 gap_missing = 0;
  lumeo_test::on_engine([&] {
    P2SP_TASK *task = nullptr;
    ASSERT_EQ(SUCCESS, tm_get_task_by_id(id, &task));
    RANGE_LIST missing;
    range_list_init(&missing);
    range_list_add_range(&missing, &gap, nullptr, nullptr);
    range_list_delete_range_list(&missing, dm_get_recved_range_list(&task->_data_manager));
    gap_missing = range_list_get_total_num(&missing);
    range_list_clear(&missing);
  });
  EXPECT_GT(gap_missing, uint64(gap._num) / 2) << "the seek was answered before the gap was fetched";
  const uint64 em_start = seek / 16384 * 16384;
  EXPECT_TRUE(eventually([&] {
    for (const lumeo_test::NginxRequest &q : nginx->requests()) {
      unsigned long long from = 0;
      if (sscanf(q.range.c_str(), "bytes=%llu-", &from) == 1 && from >= em_start && from < seek + kRead) return true;
    }
    return false;
  })) << "a request at the emergency range";
  for (uint64 pos = seek + kRead; pos < seek + 4 * kRead; pos += kRead) {
    ASSERT_EQ(SUCCESS, read_retrying(id, pos, kRead, buf.data()).code);
    EXPECT_EQ(0, memcmp(buf.data(), source.data() + pos, kRead)) << pos;
  }
  uint64 position = 0;
  EXPECT_EQ(SUCCESS, ec_vod_get_download_position(id, &position));
  EXPECT_GE(position, seek + 4 * kRead);
  EXPECT_EQ(SUCCESS, ec_stop_vod(id, 0));
}

TEST_F(VodRead, ACompleteTaskIsReadStraightFromItsDataFile) {
  serve("wmv2_wma2.wmv", "");
  struct Case {
    const char *what;
    uint32 write_mode;
  } cases[] = {{"range write mode", 0}, {"block write mode", 1}};
  for (const Case &c : cases) {
    const uint32 id = start_vod_cid_task(c.write_mode);
    EXPECT_TRUE(eventually([&] { return board(id)._words[EC_INFO_STATE] == EC_TASK_VOD_DATA_COMPLETE; })) << c.what;
    std::string got;
    ASSERT_TRUE(read_on(id, 0, &got)) << c.what;
    EXPECT_TRUE(got == source) << c.what;
    uint32 percent = 0, bitrate = 0;
    uint64 position = 0;
    EXPECT_EQ(SUCCESS, ec_vod_get_buffer_percent(id, &percent));
    EXPECT_EQ(100u, percent);
    EXPECT_EQ(SUCCESS, ec_vod_get_bitrate(id, 0, &bitrate));
    EXPECT_EQ(0x80000u, bitrate);
    EXPECT_EQ(SUCCESS, ec_vod_get_download_position(id, &position));
    EXPECT_EQ(source.size(), position);
    EXPECT_FALSE(has_record(id)) << "nothing read through the VOD buffer";
    EXPECT_EQ(SUCCESS, ec_stop_vod(id, 0));
    EXPECT_EQ(SUCCESS, ec_stop_task(id));
    EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
  }
}

// Every byte received but not every byte on the disk: the first VOD call must not pick reads
// straight from the data file, where a block whose write is still queued reads short or stale.
TEST_F(VodRead, ATaskWhoseWritesAreStillQueuedIsReadWholeAndRight) {
  source = lumeo_test::patterned_bytes(200000, 7);
  name = "queued.bin";
  std::ofstream(root.path() + "/" + name, std::ios::binary) << source;
  lumeo_test::NginxOptions options;
  options.root = root.path();
  nginx = std::make_unique<lumeo_test::NginxServer>(options);
  ASSERT_TRUE(nginx->ok()) << nginx->error();
  DiskGate gate;
  const uint32 id = start_vod_cid_task(1);
  auto sizes = [&](uint64 *received, uint64 *written) {
    lumeo_test::on_engine([&] {
      P2SP_TASK *task = nullptr;
      if (tm_get_task_by_id(id, &task) != SUCCESS) return;
      *received = dm_get_download_data_size(&task->_data_manager);
      *written = dm_get_writed_data_size(&task->_data_manager);
    });
  };
  uint64 received = 0, written = 0;
  ASSERT_TRUE(eventually([&] {
    sizes(&received, &written);
    return received == source.size();
  }));
  EXPECT_LT(written, source.size()) << "the gate held the data file's writes";
  std::vector<char> buf(kRead);
  const int32 first = ec_vod_read_file(id, 0, kRead, buf.data(), kTimeoutMs);
  EXPECT_TRUE(first == SUCCESS || first == VDM_ERR_READ_TIMEOUT) << first;
  if (first == SUCCESS) {
    EXPECT_TRUE(std::string(buf.data(), kRead) == source.substr(0, kRead));
  }
  gate.open();
  std::string got;
  ASSERT_TRUE(read_on(id, 0, &got));
  EXPECT_TRUE(got == source);
  EXPECT_EQ(SUCCESS, ec_stop_vod(id, 0));
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
}

TEST_F(VodRead, ANoDiskTaskIsReadWholeWithoutAnyFileInItsFolder) {
  serve("h264_2m.flv", "2m");
  const uint32 id = create_task();
  ASSERT_NE(0u, id);
  ASSERT_EQ(SUCCESS, ec_set_task_no_disk(id));
  ASSERT_EQ(SUCCESS, ec_start_task(id));
  uint32 bitrate = 0;
  ec_vod_get_bitrate(id, 0, &bitrate);
  std::string got;
  ASSERT_TRUE(read_on(id, 0, &got));
  EXPECT_TRUE(got == source);
  std::string listing;
  ASSERT_TRUE(lumeo_test::run_shell("ls -a '" + dir.path() + "'", &listing));
  EXPECT_EQ(std::string::npos, listing.find(".zr")) << listing;
  // Without a data file the task never ends by itself; nothing of it waits for a disk either.
  EXPECT_EQ(SUCCESS, ec_stop_vod(id, 0));
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
}

// A task read without ever asking for its download position holds no slot; its stop still
// clears its record, and a second task's first read ends the first one's reading.
TEST_F(VodRead, RecordsNeverOutliveTheirReading) {
  serve("h264_2m.flv", "200k");
  const uint32 first = start_task();
  std::vector<char> buf(kRead);
  ASSERT_EQ(SUCCESS, read_retrying(first, 0, kRead, buf.data()).code);
  EXPECT_TRUE(has_record(first));
  EXPECT_EQ(0u, vod_task_num());
  EXPECT_EQ(SUCCESS, ec_stop_vod(first, 0));
  EXPECT_FALSE(has_record(first));

  ASSERT_EQ(SUCCESS, read_retrying(first, 0, kRead, buf.data()).code);
  ASSERT_TRUE(has_record(first));
  const uint32 second = start_task("copy_" + name);
  ASSERT_EQ(SUCCESS, read_retrying(second, kRead, kRead, buf.data()).code);
  EXPECT_EQ(0, memcmp(buf.data(), source.data() + kRead, kRead));
  EXPECT_FALSE(has_record(first));
  EXPECT_TRUE(has_record(second));
  uint64 position = 0;
  EXPECT_EQ(SUCCESS, ec_vod_get_download_position(second, &position));
  EXPECT_EQ(1u, vod_task_num());

  // Its download ends first (resting complete while it is read), so no write is out at its delete.
  EXPECT_TRUE(eventually([&] { return board(second)._words[EC_INFO_STATE] == EC_TASK_VOD_DATA_COMPLETE; }));
  EXPECT_EQ(SUCCESS, ec_stop_task(second));
  EXPECT_FALSE(has_record(second));
  EXPECT_EQ(0u, vod_task_num());
  EXPECT_EQ(TASK_DELETED, ec_delete_task(second));
  EXPECT_EQ(TASK_NOT_FOUND, ec_vod_read_file(second, 0, kRead, buf.data(), kTimeoutMs));
}

TEST_F(VodRead, FilesLargerThanTheBufferReadWholeAndAWholeFileIndexIsNotKept) {
  struct Case {
    const char *clip, *kind;
    bool index_kept;
  } cases[] = {{"rv10_ac3.rm", "rm", false}, {"wmv2_wma2.wmv", "wmv", true}};
  ec_vod_set_vod_buffer_size(2097152);
  for (const Case &c : cases) {
    serve(c.clip, "1m");
    const uint32 id = start_task();
    std::string got;
    ASSERT_TRUE(read_on(id, 0, &got)) << c.clip;
    EXPECT_TRUE(got == source) << c.clip;
    uint32 bitrate = 0, buffer = 0;
    EXPECT_EQ(SUCCESS, ec_vod_get_bitrate(id, 0, &bitrate));
    EXPECT_EQ(python_bitrate(c.kind), bitrate) << c.clip;
    bool kept = false;
    uint64 cut = 0, used = 0;
    lumeo_test::on_engine([&] {
      kept = range_list_size(&vdm_find_record(id)->_index) != 0;
      vdm_get_vod_buffer_usage(&cut, &used);
      vdm_get_vod_buffer_size(&buffer);
    });
    EXPECT_EQ(c.index_kept, kept) << c.clip;
    EXPECT_EQ(2097152u, buffer);
    EXPECT_LE(cut, buffer);
    EXPECT_GT(source.size(), buffer);
    EXPECT_EQ(SUCCESS, ec_stop_vod(id, 0));
  }
}

TEST_F(VodRead, BufferSizeAndTimeSettersTakeOnlyValuesInRange) {
  struct Case {
    int32 bytes;
    uint32 size_after;
  } sizes[] = {{1048576, 640 * 16384}, {3000000, 183 * 16384}};
  for (const Case &c : sizes) {
    ec_vod_set_vod_buffer_size(c.bytes);
    uint32 size = 0;
    lumeo_test::on_engine([&] { vdm_get_vod_buffer_size(&size); });
    EXPECT_EQ(c.size_after, size) << c.bytes;
  }
  struct Time {
    int32 seconds;
    uint32 after;
  } times[] = {{5, 10}, {61, 10}, {30, 30}, {9, 30}, {60, 60}};
  for (const Time &t : times) {
    ec_vod_set_buffer_time(t.seconds);
    uint32 kept = 0;
    lumeo_test::on_engine([&] { kept = vdm_get_buffer_time(); });
    EXPECT_EQ(t.after, kept) << t.seconds;
  }
  serve("h264_2m.flv", "2m");
  const uint32 id = start_task();
  std::vector<char> buf(kRead);
  ASSERT_EQ(SUCCESS, read_retrying(id, 0, kRead, buf.data()).code);
  ec_vod_set_vod_buffer_size(4000000);
  uint32 size = 0;
  lumeo_test::on_engine([&] { vdm_get_vod_buffer_size(&size); });
  EXPECT_EQ(183u * 16384, size) << "the buffer exists: its size holds";
  EXPECT_EQ(SUCCESS, ec_stop_vod(id, 0));
}

// Engine-thread calls on one task's record: the pending read's replacement, its time-out in
// virtual time, and reads of the index.
struct Answers {
  std::vector<std::pair<int, int32>> seen;  // (caller, code)
  static void record(void *user, int32 result) {
    auto *who = static_cast<std::pair<Answers *, int> *>(user);
    who->first->seen.push_back({who->second, result});
  }
};

TEST_F(VodRead, PendingReadsAreReplacedAndTimeOutAtTheFirstTickAfterTheirLimit) {
  serve("h264_2m.flv", "2m");
  const uint32 id = start_task();
  // The dispatch needs the data file's name, which the task decides once data flows.
  ASSERT_TRUE(eventually([&] {
    bool named = false;
    lumeo_test::on_engine([&] {
      P2SP_TASK *task = nullptr;
      const char *file = nullptr;
      named = tm_get_task_by_id(id, &task) == SUCCESS && dm_get_filnal_file_name(&task->_data_manager, &file);
    });
    return named;
  }));
  // Virtual time goes on from the real clock: the loop's timers ignore a clock that went back.
  uint32 real_now = 0;
  sd_time_ms(&real_now);
  lumeo_test::VirtualClock clock(real_now + 1000);
  Answers answers;
  std::pair<Answers *, int> a{&answers, 1}, b{&answers, 2};
  // Past the end of the file: it can only time out.
  std::vector<char> buf(source.size());
  const uint64 far = source.size() / 2;
  int32 first = -1, again = -1, second = -1;
  lumeo_test::on_engine([&] {
    first = vdm_vod_async_read_file(id, far, source.size(), buf.data(), 5000, Answers::record, &a);
    again = vdm_vod_async_read_file(id, far, source.size(), buf.data(), 5000, Answers::record, &a);
    second = vdm_vod_async_read_file(id, far, source.size(), buf.data(), 5000, Answers::record, &b);
  });
  EXPECT_EQ(SUCCESS, first);
  EXPECT_EQ(VDM_ERR_READ_PENDING, again);
  EXPECT_EQ(SUCCESS, second);
  ASSERT_EQ(1u, answers.seen.size());
  EXPECT_EQ((std::pair<int, int32>{1, VDM_ERR_READ_REPLACED}), answers.seen[0]);
  // No tick before the limit answers; the first one after it does, with 18536.
  for (uint32 t = 0; t < 4900; t += 100) {
    clock.advance(100);
    lumeo_test::on_engine([] {});
  }
  lumeo_test::on_engine([&] { EXPECT_EQ(1u, answers.seen.size()); });
  EXPECT_TRUE(eventually([&] {
    clock.advance(100);
    size_t n = 0;
    lumeo_test::on_engine([&] { n = answers.seen.size(); });
    return n == 2;
  }));
  lumeo_test::on_engine([&] {
    ASSERT_EQ(2u, answers.seen.size());
    EXPECT_EQ((std::pair<int, int32>{2, VDM_ERR_READ_TIMEOUT}), answers.seen[1]);
  });
  EXPECT_EQ(SUCCESS, ec_stop_vod(id, 0));
}

TEST_F(VodRead, ReadsInsideTheIndexLeaveThePlayPosition) {
  serve("h264_2m.flv", "2m");
  const uint32 id = start_task();
  std::vector<char> buf(kRead);
  ASSERT_EQ(SUCCESS, read_retrying(id, 0, kRead, buf.data()).code);
  ASSERT_EQ(SUCCESS, read_retrying(id, kRead, kRead, buf.data()).code);
  uint64 play = 0;
  lumeo_test::on_engine([&] {
    VOD_DATA_MANAGER *vdm = vdm_find_record(id);
    range_list_clear(&vdm->_index);
    const RANGE index{150, 4};
    range_list_add_range(&vdm->_index, &index, nullptr, nullptr);
  });
  const uint64 in_index = 151 * 16384;
  ASSERT_EQ(SUCCESS, read_retrying(id, in_index, 1000, buf.data()).code);
  EXPECT_EQ(0, memcmp(buf.data(), source.data() + in_index, 1000));
  lumeo_test::on_engine([&] { play = vdm_find_record(id)->_play_pos; });
  EXPECT_EQ(kRead, play) << "an index read does not move the play position";
  ASSERT_EQ(SUCCESS, read_retrying(id, 2 * kRead, kRead, buf.data()).code);
  lumeo_test::on_engine([&] { play = vdm_find_record(id)->_play_pos; });
  EXPECT_EQ(2 * kRead, play) << "the next sequential read does";
  EXPECT_EQ(SUCCESS, ec_stop_vod(id, 0));
}

// A VOD task slower than 1.5 times its byte rate wants every connection for itself: the other
// running task is paused (speed 0, no working pipe) until the VOD reading stops.
TEST_F(VodRead, TheOtherTasksPauseWhileTheVodTaskLagsAndResumeAtItsStop) {
  const std::string clip = lumeo_test::media_clip("h264_2m.flv"), big = lumeo_test::media_clip("transfer_20m.mkv");
  ASSERT_FALSE(clip.empty());
  ASSERT_FALSE(big.empty());
  std::string out;
  ASSERT_TRUE(lumeo_test::run_shell("mkdir -p '" + root.path() + "/slow' '" + root.path() + "/fast' && cp '" + clip +
                                        "' '" + root.path() + "/slow/clip.flv' && cp '" + big + "' '" + root.path() +
                                        "/fast/big.mkv'",
                                    &out));
  lumeo_test::NginxOptions options;
  options.root = root.path();
  options.server_extra = "location /slow/ { limit_rate 100k; } location /fast/ { limit_rate 500k; }";
  nginx = std::make_unique<lumeo_test::NginxServer>(options);
  ASSERT_TRUE(nginx->ok()) << nginx->error();
  source = read_all(clip);

  name = "fast/big.mkv";
  uint32 other = 0;
  const std::string other_url = nginx->url("/fast/big.mkv");
  ASSERT_EQ(SUCCESS, ec_create_new_task_by_url(other_url.c_str(), uint32(other_url.size()), nullptr, 0, nullptr, 0,
                                               dir.path().c_str(), uint32(dir.path().size()), "big.mkv", 7, &other));
  tasks.push_back(other);
  ASSERT_EQ(SUCCESS, ec_start_task(other));
  ASSERT_TRUE(eventually([&] {
    const EC_TASK_INFO info = board(other);
    return ec_info_u64(&info, EC_INFO_DOWNLOADED) != 0;
  }));

  const uint32 vod = start_task("slow/clip.flv");
  std::vector<char> buf(kRead);
  ASSERT_EQ(SUCCESS, read_retrying(vod, 0, kRead, buf.data()).code);
  EXPECT_EQ(0, memcmp(buf.data(), source.data(), kRead));
  EXPECT_TRUE(eventually([&] {
    const EC_TASK_INFO info = board(other);
    return info._words[EC_INFO_SPEED] == 0 && info._words[EC_INFO_WORKING_SERVER_PIPES] == 0;
  }));
  const EC_TASK_INFO paused = board(other);
  EXPECT_LT(ec_info_u64(&paused, EC_INFO_DOWNLOADED), uint64(read_all(big).size()));

  EXPECT_EQ(SUCCESS, ec_stop_vod(vod, 0));
  EXPECT_TRUE(eventually([&] { return board(other)._words[EC_INFO_STATE] == EC_TASK_SUCCESS; }));
  EXPECT_TRUE(read_all(dir.path() + "/big.mkv") == read_all(big));
}

// The units of a block that failed its check leave the VOD buffer: bytes spoiled in the buffer are
// fetched again, and a read of them gets the source's bytes.
TEST_F(VodRead, AFailedCheckDropsItsUnitsAndTheyAreFetchedAgain) {
  serve("h264_2m.flv", "2m");
  const uint32 id = start_task();
  std::vector<char> buf(kRead);
  ASSERT_EQ(SUCCESS, read_retrying(id, 0, kRead, buf.data()).code);
  const RANGE block{0, 4};
  lumeo_test::on_engine([&] {
    VOD_DATA_MANAGER *vdm = vdm_find_record(id);
    for (LIST_NODE *n = LIST_BEGIN(vdm->_buffer_list); n != LIST_END(vdm->_buffer_list); n = LIST_NEXT(n)) {
      RANGE_DATA_BUFFER *b = static_cast<RANGE_DATA_BUFFER *>(LIST_VALUE(n));
      if (b->_range._index < block._num) memset(b->_data_ptr, 0x5A, b->_data_length);
    }
  });
  ASSERT_EQ(SUCCESS, read_retrying(id, 0, kRead, buf.data()).code);
  EXPECT_NE(0, memcmp(buf.data(), source.data(), kRead)) << "the spoiled bytes are what the buffer holds";
  lumeo_test::on_engine([&] {
    P2SP_TASK *task = nullptr;
    ASSERT_EQ(SUCCESS, tm_get_task_by_id(id, &task));
    vdm_dm_notify_check_error_by_range(task, &block);
  });
  ASSERT_EQ(SUCCESS, read_retrying(id, 0, kRead, buf.data()).code);
  EXPECT_EQ(0, memcmp(buf.data(), source.data(), kRead));
  EXPECT_EQ(SUCCESS, ec_stop_vod(id, 0));
}

// The last emergency range stays while the new one starts within half of it and at least a fifth
// of it is still missing ("vod.window_num_to_move" 5, "vod.min_down_window" 2).
TEST_F(VodRead, TheEmergencyRangeIsKeptOrReplacedByItsSettings) {
  struct Case {
    const char *what;
    RANGE e;
    RANGE buffered;
    RANGE index;
    RANGE read;
    BOOL after_check_error;
    bool keep;
  } cases[] = {
      {"starts inside the first half, most missing", {105, 20}, {0, 0}, {0, 0}, {0, 0}, FALSE, true},
      {"empty", {130, 0}, {0, 0}, {0, 0}, {0, 0}, FALSE, true},
      {"starts at half the old range", {110, 20}, {0, 0}, {0, 0}, {0, 0}, FALSE, false},
      {"starts before the old range", {95, 20}, {0, 0}, {0, 0}, {0, 0}, FALSE, false},
      {"only two of the old units missing", {105, 20}, {100, 18}, {0, 0}, {0, 0}, FALSE, false},
      {"four of the old units missing", {105, 20}, {100, 16}, {0, 0}, {0, 0}, FALSE, true},
      {"after a failed check", {105, 20}, {0, 0}, {0, 0}, {0, 0}, TRUE, false},
      {"the read not buffered", {105, 20}, {0, 0}, {0, 0}, {3, 1}, FALSE, false},
      {"the index not buffered", {105, 20}, {0, 0}, {7, 2}, {0, 0}, FALSE, false},
  };
  for (const Case &c : cases) {
    bool keep = false;
    lumeo_test::on_engine([&] {
      VOD_DATA_MANAGER vdm{};
      range_list_init(&vdm._buffered);
      range_list_init(&vdm._index);
      vdm._emergency = RANGE{100, 20};
      range_list_add_range(&vdm._buffered, &c.buffered, nullptr, nullptr);
      range_list_add_range(&vdm._index, &c.index, nullptr, nullptr);
      keep = vdm_keep_emergency(&vdm, &c.e, &c.read, c.after_check_error);
      range_list_clear(&vdm._buffered);
      range_list_clear(&vdm._index);
    });
    EXPECT_EQ(c.keep, keep) << c.what;
  }
  // The module reads its settings when it starts.
  lumeo_test::on_engine([] {
    uninit_vod_data_manager_module();
    settings_set_int_item("vod.window_num_to_move", 3);
    init_vod_data_manager_module();
    settings_set_int_item("vod.window_num_to_move", 5);
  });
  const RANGE read{0, 0};
  for (const auto &[start, keep] : {std::pair<uint32, bool>{105, true}, {106, false}}) {
    bool kept = false;
    lumeo_test::on_engine([&] {
      VOD_DATA_MANAGER vdm{};
      range_list_init(&vdm._buffered);
      range_list_init(&vdm._index);
      vdm._emergency = RANGE{100, 20};
      const RANGE e{start, 20};
      kept = vdm_keep_emergency(&vdm, &e, &read, FALSE);
    });
    EXPECT_EQ(keep, kept) << start;
  }
}


// Read-backs from the data file go out at most ten units at a time; the rest follow as they come
// back, and every read still gets the source's bytes.
TEST_F(VodRead, AtMostTenUnitsWaitForTheDisk) {
  uint32 id = 0;
  ASSERT_NO_FATAL_FAILURE(read_until_complete(&id));
  uint64 waiting = 0, window = 0, buffered = 0;
  lumeo_test::on_engine([&] {
    P2SP_TASK *task = nullptr;
    ASSERT_EQ(SUCCESS, tm_get_task_by_id(id, &task));
    VOD_DATA_MANAGER *vdm = vdm_find_record(id);
    const RANGE all{0, uint32((source.size() + 16383) / 16384)};
    vdm_dm_notify_check_error_by_range(task, &all);
    waiting = range_list_get_total_num(&vdm->_waiting);
    window = vdm->_window._num;
    buffered = range_list_get_total_num(&vdm->_buffered);
  });
  EXPECT_GT(window, 10u) << "the window wants more than the cap";
  EXPECT_EQ(0u, buffered) << "the whole file lies on the disk only";
  EXPECT_EQ(uint64(VDM_MAX_WAITING_UNITS), waiting);
  std::string got;
  ASSERT_TRUE(read_on(id, 0, &got));
  EXPECT_TRUE(got == source);
  EXPECT_EQ(SUCCESS, ec_stop_vod(id, 0));
}

// The CDN decision of one dispatch: off when the task outruns the CDN by more than 1.5 times the
// byte rate, or when the received data runs more than 70 seconds of bytes past the read.
TEST_F(VodRead, CdnModeFollowsTheSpeedsAndTheLeadOfTheReceivedData) {
  uint32 id = 0;
  ASSERT_NO_FATAL_FAILURE(read_until_complete(&id));
  // The board shows the data complete as soon as it is; the index is parsed at a later dispatch.
  ASSERT_TRUE(eventually([&] {
    size_t parts = 0;
    lumeo_test::on_engine([&] {
      const VOD_DATA_MANAGER *vdm = vdm_find_record(id);
      parts = vdm != nullptr ? range_list_size(&vdm->_index) : 0;
    });
    return parts != 0;
  }));
  // 10,000 B/s: 70 seconds of it lie well inside the file; the kept index stops a new parse.
  constexpr uint32 kBitrate = 80000;
  constexpr uint64 b = 10000;
  const uint64 size = source.size();
  struct Case {
    const char *what;
    uint64 speed_over_cdn;
    uint64 lead;
    BOOL on;
  } cases[] = {
      {"slow, lead of exactly 70 s", 0, 70 * b, TRUE},
      {"slow, lead one byte past 70 s", 0, 70 * b + 1, FALSE},
      {"1.5 times the byte rate over the CDN", 3 * b / 2, 10 * b, TRUE},
      {"just over 1.5 times", 3 * b / 2 + 1, 10 * b, FALSE},
      {"far ahead and fast", 4 * b, 100 * b, FALSE},
  };
  for (const Case &c : cases) {
    uint32 mode = 2;
    int32 ret = -1;
    lumeo_test::on_engine([&] {
      P2SP_TASK *task = nullptr;
      ASSERT_EQ(SUCCESS, tm_get_task_by_id(id, &task));
      VOD_DATA_MANAGER *vdm = vdm_find_record(id);
      ASSERT_NE(0u, range_list_size(&vdm->_index));
      vdm->_bitrate = kBitrate;
      vdm->_read_pos = size - c.lead;
      vdm->_play_pos = vdm->_read_pos;
      task->_info._speed = uint32(pt_get_cdn_speed(task) + c.speed_over_cdn);
      ret = vdm_period_dispatch(vdm, FALSE);
      mode = vdm->_cdn_mode;
    });
    EXPECT_EQ(SUCCESS, ret) << c.what;
    EXPECT_EQ(uint32(c.on), mode) << c.what;
  }
  EXPECT_EQ(SUCCESS, ec_stop_vod(id, 0));
}

// While the VOD task lags, the other tasks stay paused: one resumed behind its back is paused
// again at the next 35th run, not before.
TEST_F(VodRead, TheOtherTasksArePausedAgainEvery35thRun) {
  const std::string clip = lumeo_test::media_clip("h264_2m.flv"), big = lumeo_test::media_clip("transfer_20m.mkv");
  ASSERT_FALSE(clip.empty());
  ASSERT_FALSE(big.empty());
  std::string out;
  ASSERT_TRUE(lumeo_test::run_shell("mkdir -p '" + root.path() + "/slow' && cp '" + clip + "' '" + root.path() +
                                        "/slow/clip.flv' && cp '" + big + "' '" + root.path() + "/slow/big.mkv'",
                                    &out));
  lumeo_test::NginxOptions options;
  options.root = root.path();
  options.server_extra = "location /slow/ { limit_rate 100k; }";
  nginx = std::make_unique<lumeo_test::NginxServer>(options);
  ASSERT_TRUE(nginx->ok()) << nginx->error();
  source = read_all(clip);
  const uint32 other = start_task("slow/big.mkv");
  const uint32 vod = start_task("slow/clip.flv");
  std::vector<char> buf(kRead);
  ASSERT_EQ(SUCCESS, read_retrying(vod, 0, kRead, buf.data()).code);
  ASSERT_TRUE(eventually([&] { return board(other)._words[EC_INFO_STATE] == EC_TASK_RUNNING; }));
  lumeo_test::on_engine([&] {
    P2SP_TASK *task = nullptr, *paused_one = nullptr;
    ASSERT_EQ(SUCCESS, tm_get_task_by_id(vod, &task));
    ASSERT_EQ(SUCCESS, tm_get_task_by_id(other, &paused_one));
    VOD_DATA_MANAGER *vdm = vdm_find_record(vod);
    CONNECT_MANAGER *cm = g_engine_links.pt_connect_manager(paused_one);
    auto run = [&] {
      task->_info._speed = 0;
      EXPECT_EQ(SUCCESS, vdm_period_dispatch(vdm, FALSE));
      return bool(g_engine_links.cm_is_pause_pipes(cm));
    };
    EXPECT_TRUE(run()) << "a lagging VOD task holds the others paused";
    tm_pause_download_except_task(task, FALSE);
    ASSERT_FALSE(g_engine_links.cm_is_pause_pipes(cm));
    uint32 between = 0;
    while ((vdm->_cdn_runs + 1) % VDM_CDN_REAPPLY_RUNS != 0) {
      EXPECT_FALSE(run()) << "run " << vdm->_cdn_runs;
      ++between;
    }
    EXPECT_TRUE(run()) << "run " << vdm->_cdn_runs;
    EXPECT_EQ(0u, vdm->_cdn_runs % VDM_CDN_REAPPLY_RUNS);
    EXPECT_GT(between, 0u);
  });
  EXPECT_EQ(SUCCESS, ec_stop_vod(vod, 0));
}

// A task that fails while a read waits: the next dispatch answers the read with 18540, and so is
// every later read the buffer cannot answer. The task rests complete first, so none of its data is still on its way to the
// disk when it goes; the read runs past the end of the file and can only wait.
TEST_F(VodRead, ATaskFailingWithAReadPendingAnswersIt) {
  uint32 id = 0;
  ASSERT_NO_FATAL_FAILURE(read_until_complete(&id));
  std::vector<char> late(source.size());
  std::atomic<int32> answer{-1};
  std::thread reader([&] { answer = ec_vod_read_file(id, source.size() / 2, source.size(), late.data(), 60000); });
  const bool pending = eventually([&] {
    bool waiting = false;
    lumeo_test::on_engine([&] { waiting = vdm_find_record(id) && vdm_find_record(id)->_read_pending; });
    return waiting;
  });
  if (pending) {
    lumeo_test::on_engine([&] {
      P2SP_TASK *task = nullptr;
      ASSERT_EQ(SUCCESS, tm_get_task_by_id(id, &task));
      dt_failure_exit(task, 130);
    });
  }
  reader.join();
  ASSERT_TRUE(pending);
  EXPECT_EQ(VDM_ERR_TASK_FAILED, answer.load());
  EXPECT_EQ(VDM_ERR_TASK_FAILED, ec_vod_read_file(id, source.size() / 2, source.size(), late.data(), kTimeoutMs))
      << "a read the buffer cannot answer";
  EXPECT_EQ(SUCCESS, ec_stop_vod(id, 0));
}


// The player's way in: FFmpeg reading through ec_vod_read_file, asking again after each 18536.
struct VodInput {
  uint32 id;
  uint64 size;
  uint64 pos = 0;
  int32 failure = SUCCESS;
  static int read(void *opaque, uint8_t *buf, int len) {
    VodInput *in = static_cast<VodInput *>(opaque);
    if (in->pos >= in->size) return AVERROR_EOF;
    const uint64 n = std::min<uint64>(uint64(len), in->size - in->pos);
    ReadResult r = read_retrying(in->id, in->pos, n, reinterpret_cast<char *>(buf));
    if (r.code != SUCCESS) {
      in->failure = r.code;
      return AVERROR(EIO);
    }
    in->pos += n;
    return int(n);
  }
  static int64_t seek(void *opaque, int64_t offset, int whence) {
    VodInput *in = static_cast<VodInput *>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return int64_t(in->size);
    const int64_t base = whence == SEEK_CUR ? int64_t(in->pos) : whence == SEEK_END ? int64_t(in->size) : 0;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    if (base + offset < 0) return -1;
    in->pos = uint64(base + offset);
    return int64_t(in->pos);
  }
};

std::string md5_hex(const uint8_t digest[16]) {
  static const char *hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; i++) {
    s += hex[digest[i] >> 4];
    s += hex[digest[i] & 15];
  }
  return s;
}

// One line per decoded frame: stream, pts and the md5 of its picture or samples. Empty when the
// input cannot be opened; the decode stops at the first read error.
std::vector<std::string> frame_md5(AVFormatContext *fmt) {
  std::vector<std::string> lines;
  if (avformat_find_stream_info(fmt, nullptr) < 0) return lines;
  std::vector<AVCodecContext *> codecs(fmt->nb_streams, nullptr);
  for (unsigned i = 0; i < fmt->nb_streams; i++) {
    const AVCodec *codec = avcodec_find_decoder(fmt->streams[i]->codecpar->codec_id);
    if (codec == nullptr) continue;
    codecs[i] = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(codecs[i], fmt->streams[i]->codecpar);
    codecs[i]->thread_count = 1;
    if (avcodec_open2(codecs[i], codec, nullptr) < 0) avcodec_free_context(&codecs[i]);
  }
  AVPacket *packet = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  AVMD5 *md5 = av_md5_alloc();
  auto drain = [&](unsigned stream) {
    AVCodecContext *c = codecs[stream];
    while (avcodec_receive_frame(c, frame) == 0) {
      av_md5_init(md5);
      if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
        const AVPixelFormat format = AVPixelFormat(frame->format);
        std::vector<uint8_t> picture(size_t(av_image_get_buffer_size(format, frame->width, frame->height, 1)));
        av_image_copy_to_buffer(picture.data(), int(picture.size()), frame->data, frame->linesize, format,
                                frame->width, frame->height, 1);
        av_md5_update(md5, picture.data(), picture.size());
      } else {
        const AVSampleFormat format = AVSampleFormat(frame->format);
        const int channels = frame->ch_layout.nb_channels;
        const bool planar = av_sample_fmt_is_planar(format);
        const size_t plane = size_t(av_get_bytes_per_sample(format)) * frame->nb_samples * (planar ? 1 : channels);
        for (int p = 0; p < (planar ? channels : 1); p++) av_md5_update(md5, frame->extended_data[p], plane);
      }
      uint8_t digest[16];
      av_md5_final(md5, digest);
      lines.push_back(std::to_string(stream) + "," + std::to_string(frame->pts) + "," + md5_hex(digest));
    }
  };
  while (av_read_frame(fmt, packet) >= 0) {
    const unsigned s = unsigned(packet->stream_index);
    if (s < codecs.size() && codecs[s] != nullptr && avcodec_send_packet(codecs[s], packet) >= 0) drain(s);
    av_packet_unref(packet);
  }
  for (unsigned s = 0; s < codecs.size(); s++) {
    if (codecs[s] == nullptr) continue;
    avcodec_send_packet(codecs[s], nullptr);
    drain(s);
    avcodec_free_context(&codecs[s]);
  }
  av_free(md5);
  av_frame_free(&frame);
  av_packet_free(&packet);
  return lines;
}

std::vector<std::string> frame_md5_of_file(const std::string &path) {
  AVFormatContext *fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return {};
  std::vector<std::string> lines = frame_md5(fmt);
  avformat_close_input(&fmt);
  return lines;
}

std::vector<std::string> frame_md5_through_vod(VodInput *in) {
  constexpr int kAvioBuffer = 65536;
  uint8_t *buffer = static_cast<uint8_t *>(av_malloc(kAvioBuffer));
  AVIOContext *avio = avio_alloc_context(buffer, kAvioBuffer, 0, in, VodInput::read, nullptr, VodInput::seek);
  AVFormatContext *fmt = avformat_alloc_context();
  fmt->pb = avio;
  fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  std::vector<std::string> lines;
  if (avformat_open_input(&fmt, nullptr, nullptr, nullptr) >= 0) {
    lines = frame_md5(fmt);
    avformat_close_input(&fmt);
  } else {
    avformat_free_context(fmt);
  }
  av_freep(&avio->buffer);
  avio_context_free(&avio);
  return lines;
}

// FFmpeg decoding over the VOD reads of a running task sees the same frames as decoding the file.
TEST_F(VodRead, DecodingThroughTheReadsGivesTheFramesOfTheFile) {
  for (const char *clip : {"h264_2m.flv", "wmv2_wma2.wmv", "rv10_ac3.rm"}) {
    serve(clip, "1m");
    const std::vector<std::string> direct = frame_md5_of_file(source_path);
    ASSERT_GT(direct.size(), 100u) << clip;
    const uint32 id = start_task();
    VodInput in{id, source.size()};
    const std::vector<std::string> through = frame_md5_through_vod(&in);
    EXPECT_EQ(SUCCESS, in.failure) << clip;
    EXPECT_EQ(direct.size(), through.size()) << clip;
    EXPECT_TRUE(direct == through) << clip;
    EXPECT_EQ(SUCCESS, ec_stop_vod(id, 0));
  }
}


// A check-data task hands the reader only blocks whose ids match the hub's: a fast mirror serving
// a spoiled copy (one run of bytes changed in every block, the media index's units too) never
// reaches it, while the true copy comes slowly.
TEST_F(VodRead, CheckedReadsGiveTheSourceWhileAMirrorServesASpoiledCopy) {
  serve("h264_2m.flv", "");
  lumeo_test::NginxOptions options;
  options.root = root.path();
  options.server_extra = "location = /" + name + " { limit_rate 200k; }";
  nginx = std::make_unique<lumeo_test::NginxServer>(options);
  ASSERT_TRUE(nginx->ok()) << nginx->error();
  std::string out;
  ASSERT_TRUE(lumeo_test::run_shell(
      "mkdir -p '" + root.path() + "/bad' && python3 -c \"import sys\nd=bytearray(open(sys.argv[1],'rb').read())\n"
      "for at in range(1000,len(d),262144): d[at:at+16]=b'\\x55'*16\nopen(sys.argv[2],'wb').write(d)\" '" +
          source_path + "' '" + root.path() + "/bad/" + name + "'",
      &out))
      << out;
  ASSERT_EQ(source.size(), read_all(root.path() + "/bad/" + name).size());
  const uint32 id = start_vod_cid_task(0, "bad/" + name);
  uint32 bitrate = 0;
  ec_vod_get_bitrate(id, 0, &bitrate);
  std::string got;
  ASSERT_TRUE(read_on(id, 0, &got));
  EXPECT_TRUE(got == source);
  EXPECT_TRUE(eventually([&] {
    for (const lumeo_test::NginxRequest &q : nginx->requests()) {
      if (q.request.find("/bad/") != std::string::npos && q.body_bytes != 0) return true;
    }
    return false;
  })) << "the mirror served spoiled bytes";
  EXPECT_EQ(SUCCESS, ec_stop_vod(id, 0));
}

// A file that is played needs no word from the server hub to start: the origin's first answer
// brings it whole (nginx sends it in one response), and it is read at once while the hub's answer
// is held back. Sizes about one 16 KB unit, above and below it. The first read comes before the
// start, as the player's reader asks at once: a task that ended before it was read is another
// matter.
TEST_F(VodRead, AFilePlayedIsReadWholeWhileTheServerHubHasNotAnswered) {
  const uint64 sizes[] = {1024, 7418, 16383, 16384, 17408, 65536, 204800};
  for (const uint64 size : sizes) {
    SCOPED_TRACE(size);
    name = "small_" + std::to_string(size) + ".mp4";
    lumeo_test::write_random_file(root.path() + "/" + name, size, uint32(size));
    source = read_all(root.path() + "/" + name);
    if (!nginx) {
      lumeo_test::NginxOptions options;
      options.root = root.path();
      nginx = std::make_unique<lumeo_test::NginxServer>(options);
      ASSERT_TRUE(nginx->ok()) << nginx->error();
    }
    lumeo_test::ShubAnswer held;
    held.held = true;
    lumeo_test::FakeHubQueries::script_shub({held});
    const uint32 id = create_task();
    ASSERT_NE(0u, id);
    std::vector<char> first(16);
    EXPECT_EQ(VDM_ERR_BAD_READ, ec_vod_read_file(id, 0, first.size(), first.data(), kTimeoutMs));
    ASSERT_EQ(SUCCESS, ec_start_task(id));
    std::string got;
    EXPECT_TRUE(read_on(id, 0, &got));
    EXPECT_TRUE(got == source) << got.size() << " bytes read";
    const EC_TASK_INFO info = board(id);
    EXPECT_EQ(size, ec_info_u64(&info, EC_INFO_FILE_SIZE));
    uint32 shub = 0;
    lumeo_test::on_engine([&] {
      P2SP_TASK *task = nullptr;
      if (tm_get_task_by_id(id, &task) == SUCCESS) shub = task->_res_query_shub_state;
    });
    EXPECT_EQ(uint32(RES_QUERY_REQING), shub) << "the hub's answer was held back";
    lumeo_test::on_engine([] { lumeo_test::FakeHubQueries::release_held(); });
    // The engine runs only so many tasks at once.
    finish(id);
    tasks.pop_back();
  }
}

}  // namespace

}  // namespace vod_data_manager_threaded_test
