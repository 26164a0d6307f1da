// The player's network reader over the real task manager and engine, fetching from nginx on
// 127.0.0.1: the whole file read as the player reads it, a seek, and a URL that is already a
// download.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../engine/cm_test_access.h"
#include "engine/engine_links.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "player/net_download.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/nginx_server.h"
#include "support/on_engine.h"
#include "support/same_bytes.h"
#include "support/taskman_list.h"
#include "support/taskman_real_engine.h"
#include "support/temp_dir.h"
#include "taskman/ecm_interface.h"
#include "taskman/em_ec_adapter.h"
#include "taskman/em_startup.h"
#include "taskman/vod_tasks.h"

namespace {

// Every byte the player would get from the position it stands at, waiting where more are to come.
std::string read_all(NET_DOWNLOAD *r) {
  std::string out;
  std::vector<uint8> buffer(65536);
  for (;;) {
    int32 length = int32(buffer.size());
    int32 rc = netdownload_read(buffer.data(), &length, r);
    if (rc == -3 || rc > 0) out.append(reinterpret_cast<char *>(buffer.data()), size_t(length));
    if (rc == -3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (rc == 0 || rc == -1 || rc == -2) return out;
  }
}

class NetReaderOverTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    lumeo_test::use_real_engine_in_taskman();
    lumeo_test::use_download_list(dt_scheduler);
    EM_MODULE vod = {init_vod_module, uninit_vod_module, nullptr};
    em_set_module(EM_MODULE_VOD_TASKS, &vod);
    netdownload_set_file_size_interrupt(0);
    source_ = lumeo_test::patterned_bytes(900000, 5);
    root_.write("clip.bin", source_);
    lumeo_test::NginxOptions options;
    options.root = root_.path();
    // The reader's first read comes before the download is whole (see the VOD-cache tests).
    options.limit_rate = "300k";
    nginx_ = std::make_unique<lumeo_test::NginxServer>(options);
    ASSERT_TRUE(nginx_->ok()) << nginx_->error();

    cache_ = home_.path() + "/ZRDownload/";
    home_.write("ZRDownload/.keep", "");
    started_ = true;
    lumeo_test::start_task_manager(home_.path(), cache_, cache_);
    ASSERT_EQ(1, netdownload_init(home_.path().c_str()));
  }
  void TearDown() override {
    lumeo_test::stop_task_manager(started_);
  }

  lumeo_test::TempDir root_, home_;
  std::unique_ptr<lumeo_test::NginxServer> nginx_;
  std::string source_, cache_;
  bool started_ = false;
};

TEST_F(NetReaderOverTasks, ReadsTheWholeFileThenASeekedPart) {
  const std::string url = nginx_->url("/clip.bin");
  NET_DOWNLOAD *r = netdownload_open(url.c_str());
  ASSERT_NE(nullptr, r);
  EXPECT_GT(netdownload_get_task_id(r), 0x80000000u);
  EXPECT_TRUE(lumeo_test::same_bytes(source_, read_all(r)));
  EXPECT_EQ(int64(source_.size()), netdownload_get_file_size(r));

  const int64 target = 500001;
  EXPECT_EQ(target, netdownload_seek(target, r));
  EXPECT_TRUE(lumeo_test::same_bytes(source_.substr(size_t(target)), read_all(r)));
  netdownload_close(r);
}

TEST_F(NetReaderOverTasks, UrlAlreadyDownloadingPlaysFromThatDownload) {
  const std::string url = nginx_->url("/clip.bin");
  ECM_CREATE_TASK_PARAM p{};
  p._type = 0;
  p._url = const_cast<char *>(url.c_str());
  p._url_len = uint32(url.size());
  ECM_TASK_ID download = 0;
  ASSERT_EQ(0, ecm_create_task(&p, &download));
  NET_DOWNLOAD *r = netdownload_open(url.c_str());
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(download, netdownload_get_task_id(r));
  EXPECT_TRUE(lumeo_test::same_bytes(source_, read_all(r)));
  netdownload_close(r);
  // The download outlives the play.
  ECM_TASK_INFO info{};
  ASSERT_EQ(0, ecm_get_task_info(download, &info));
  EXPECT_EQ(0u, info._is_deleted);
}

std::atomic<int32> g_interrupted_calls{0};
std::atomic<int32> g_interrupted_value{0};
void on_interrupted(NET_DOWNLOAD *, int32 value) {
  g_interrupted_value.store(value);
  g_interrupted_calls.fetch_add(1);
}

// The engine gives a server up after one retry and a task without resources after one idle tick,
// where the platform's own figures keep trying for days.
void engine_gives_up_soon() {
  ASSERT_TRUE(lumeo_test::eventually([] { return iec_check_running() != 0; }));
  lumeo_test::on_engine([] {
    _cm_settings_in_force()->_max_orgin_res_retry_times = 1;
    _cm_settings_in_force()->_status_idle_ticks = 1;
  });
}

// A body cut mid-way once the player's reads have started fails the task: the play ends with the
// engine's code, and reads restart the failed task once only instead of loading for good.
TEST_F(NetReaderOverTasks, DownloadFailingAgainAfterAReadRestartEndsThePlay) {
  g_interrupted_calls = 0;
  netdownload_set_download_interrupted_callback(on_interrupted, 260);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(source_.size()) + "\r\n\r\n";
  const std::string first = head + source_.substr(0, source_.size() / 2);
  lumeo_test::HttpTestServer cutter;
  cutter.set_responder([first](const lumeo_test::HttpTestRequest &request, lumeo_test::HttpTestReply *reply) {
    const std::string range = request.header("Range");
    const bool from_start = range.empty() || range.rfind("bytes=0-", 0) == 0;
    *reply = from_start ? lumeo_test::HttpTestReply::raw(first, true) : lumeo_test::HttpTestReply::close_now();
    return true;
  });
  ASSERT_TRUE(cutter.start());
  const std::string url = cutter.url("/cut.bin");
  NET_DOWNLOAD *r = netdownload_open(url.c_str());
  ASSERT_NE(nullptr, r);
  engine_gives_up_soon();

  std::string got;
  std::vector<uint8> buffer(65536);
  int32 rc = -3;
  ASSERT_TRUE(lumeo_test::eventually([&] {
    int32 length = int32(buffer.size());
    rc = netdownload_read(buffer.data(), &length, r);
    if (length > 0) got.append(reinterpret_cast<char *>(buffer.data()), size_t(length));
    return rc == 0 || g_interrupted_calls.load() > 0;
  })) << "still loading with " << got.size() << " bytes";
  ASSERT_TRUE(lumeo_test::eventually([] { return g_interrupted_calls.load() > 0; }));
  EXPECT_EQ(260, g_interrupted_value.load());
  EXPECT_EQ(source_.substr(0, got.size()), got);
  EXPECT_EQ(int64(source_.size()), netdownload_get_file_size(r));
  // Once it failed again after a read restarted it, reads answer the failure and leave it failed.
  const ECM_TASK_ID id = netdownload_get_task_id(r);
  char probe[16];
  ASSERT_TRUE(lumeo_test::eventually([&] { return ecm_read_vod_file(id, 0, sizeof probe, probe, 10) == 102436; }));
  ECM_TASK_INFO info{};
  ASSERT_EQ(0, ecm_get_task_info(id, &info));
  EXPECT_EQ(4u, info._state);
  netdownload_close(r);
  netdownload_set_download_interrupted_callback(nullptr, 0);
  EXPECT_EQ(1, g_interrupted_calls.load());
}

}  // namespace
