// Reading a file while it downloads: a real task fetching from nginx on 127.0.0.1, read through
// ec_vod_read_file as the player does (retrying after 18536), checked by bytes and codes.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/ec_interface.h"
#include "engine/task_manager.h"
#include "engine/vod_data_manager.h"
#include "engine_front_fixture.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/content_id_ref.h"
#include "support/fake_hub_queries.h"
#include "support/loop_runner.h"
#include "support/media_maker.h"
#include "support/nginx_server.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"
#include "transfer/transfer_links.h"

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

ReadResult read_retrying(uint32 id, uint64 pos, uint64 len, char *out) {
  ReadResult r;
  for (;;) {
    r.code = ec_vod_read_file(id, pos, len, out, kTimeoutMs);
    if (r.code != VDM_ERR_READ_TIMEOUT) return r;
    r.before.push_back(r.code);
  }
}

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
    ec_uninit();
    engine_links_reset();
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
  // The served file, or its copy under another name.
  uint32 start_task(const std::string &served = "") {
    uint32 id = 0;
    const std::string file = served.empty() ? name : served;
    const std::string url = nginx->url("/" + file);
    EXPECT_EQ(SUCCESS, ec_create_new_task_by_url(url.c_str(), uint32(url.size()), nullptr, 0, nullptr, 0,
                                                 dir.path().c_str(), uint32(dir.path().size()), file.c_str(),
                                                 uint32(file.size()), &id));
    EXPECT_EQ(SUCCESS, ec_start_task(id));
    // Reads before the size is known answer 18532; the player waits for the size first.
    EXPECT_TRUE(eventually([&] {
      const EC_TASK_INFO info = board(id);
      return ec_info_u64(&info, EC_INFO_FILE_SIZE) != 0;
    }));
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
  uint32 start_vod_cid_task(uint32 write_mode) {
    lumeo_test::ShubAnswer found;
    found.error = false;
    found.found = true;
    found.file_size = source.size();
    found.cid = reference_id("cid");
    found.gcid = reference_id("gcid");
    found.servers.push_back({nginx->url("/" + name), 0, false});
    lumeo_test::FakeHubQueries::script_shub({found});
    uint32 id = 0;
    const std::string local = "mode" + std::to_string(write_mode) + "_" + name;
    EXPECT_EQ(SUCCESS, ec_create_task_by_tcid_file_size_gcid(
                           reinterpret_cast<const uint8 *>(found.cid.data()), source.size(),
                           reinterpret_cast<const uint8 *>(found.gcid.data()), local.c_str(), uint32(local.size()),
                           dir.path().c_str(), uint32(dir.path().size()), &id));
    EXPECT_EQ(SUCCESS, ec_set_task_write_mode(id, write_mode));
    EXPECT_EQ(SUCCESS, ec_start_task(id));
    return id;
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
  bool started = false;
  lumeo_test::TempDir root, dir;
  std::unique_ptr<lumeo_test::NginxServer> nginx;
  std::string source_path, source, name;
};

TEST_F(VodRead, SequentialReadsFromZeroGiveTheSourceWhileTheTaskRuns) {
  serve("h264_2m.flv", "1m");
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

TEST_F(VodRead, ASeekIsAnsweredAfterTimeOutsOnlyAndReadsGoOnFromThere) {
  serve("h264_2m.flv", "200k");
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

TEST_F(VodRead, ANoDiskTaskIsReadWholeWithoutAnyFileInItsFolder) {
  serve("h264_2m.flv", "2m");
  uint32 id = 0;
  const std::string url = nginx->url("/" + name);
  ASSERT_EQ(SUCCESS, ec_create_new_task_by_url(url.c_str(), uint32(url.size()), nullptr, 0, nullptr, 0,
                                               dir.path().c_str(), uint32(dir.path().size()), name.c_str(),
                                               uint32(name.size()), &id));
  ASSERT_EQ(SUCCESS, ec_set_task_no_disk(id));
  ASSERT_EQ(SUCCESS, ec_start_task(id));
  ASSERT_TRUE(eventually([&] {
    const EC_TASK_INFO info = board(id);
    return ec_info_u64(&info, EC_INFO_FILE_SIZE) != 0;
  }));
  std::string got;
  ASSERT_TRUE(read_on(id, 0, &got));
  EXPECT_TRUE(got == source);
  std::string listing;
  ASSERT_TRUE(lumeo_test::run_shell("ls -a '" + dir.path() + "'", &listing));
  EXPECT_EQ(std::string::npos, listing.find(".zr")) << listing;
  EXPECT_EQ(SUCCESS, ec_stop_vod(id, 0));
}

// A task read without ever asking for its download position holds no slot; its stop still
// clears its record, and a second task's first read ends the first one's reading.
TEST_F(VodRead, RecordsNeverOutliveTheirReading) {
  serve("h264_2m.flv", "1m");
  const uint32 first = start_task();
  std::vector<char> buf(kRead);
  ASSERT_EQ(SUCCESS, read_retrying(first, 0, kRead, buf.data()).code);
  EXPECT_TRUE(has_record(first));
  EXPECT_EQ(0u, vod_task_num());
  EXPECT_EQ(SUCCESS, ec_stop_vod(first, 0));
  EXPECT_FALSE(has_record(first));

  ASSERT_EQ(SUCCESS, read_retrying(first, 0, kRead, buf.data()).code);
  const uint32 second = start_task("copy_" + name);
  ASSERT_EQ(SUCCESS, read_retrying(second, kRead, kRead, buf.data()).code);
  EXPECT_EQ(0, memcmp(buf.data(), source.data() + kRead, kRead));
  EXPECT_FALSE(has_record(first));
  EXPECT_TRUE(has_record(second));
  uint64 position = 0;
  EXPECT_EQ(SUCCESS, ec_vod_get_download_position(second, &position));
  EXPECT_EQ(1u, vod_task_num());

  EXPECT_EQ(SUCCESS, ec_stop_task(second));
  EXPECT_FALSE(has_record(second));
  EXPECT_EQ(0u, vod_task_num());
  EXPECT_EQ(TASK_DELETED, ec_delete_task(second));
  EXPECT_EQ(TASK_NOT_FOUND, ec_vod_read_file(second, 0, kRead, buf.data(), kTimeoutMs));
}

}  // namespace
