// A pure VOD task through the real task manager and the real engine, fetching a clip from nginx on
// 127.0.0.1: read as the player reads it, the bytes equal the file and nothing of it reaches disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/ec_interface.h"
#include "engine/engine_links.h"
#include "engine/vod/vdm_data_buffer.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "support/loop_runner.h"
#include "support/media_maker.h"
#include "support/nginx_server.h"
#include "support/python_ref.h"
#include "support/taskman_real_engine.h"
#include "support/temp_dir.h"
#include "taskman/list/dt_task.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_startup.h"
#include "taskman/list/vod_tasks.h"
#include "transfer/transfer_links.h"

// Its own namespace: the tests of a folder are compiled together.
namespace vod_engine_threaded_test {

namespace {

constexpr uint64 kRead = 0x20000;

std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under root with its size.
std::set<std::pair<std::string, uint64>> files_under(const std::string &root) {
  std::set<std::pair<std::string, uint64>> out;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.emplace(e.path().filename().string(), uint64(e.file_size()));
  }
  return out;
}

class PureVodEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    lumeo_test::use_real_engine_in_taskman();
    EM_MODULE vod = {init_vod_module, uninit_vod_module, nullptr};
    em_set_module(EM_MODULE_VOD_TASKS, &vod);

    const std::string clip = lumeo_test::media_clip("keys3.flv");
    ASSERT_FALSE(clip.empty());
    source_ = read_all(clip);
    std::string out;
    ASSERT_TRUE(lumeo_test::run_shell("cp '" + clip + "' '" + root_.path() + "/clip.flv'", &out));
    lumeo_test::NginxOptions options;
    options.root = root_.path();
    nginx_ = std::make_unique<lumeo_test::NginxServer>(options);
    ASSERT_TRUE(nginx_->ok()) << nginx_->error();

    started_ = true;
    ASSERT_TRUE(lumeo_test::start_taskman_with_network(home_.path()));
  }
  void TearDown() override {
    if (started_) lumeo_test::stop_taskman_on_real_engine();
  }
  lumeo_test::TempDir root_, home_;
  std::unique_ptr<lumeo_test::NginxServer> nginx_;
  std::string source_;
  bool started_ = false;
};

TEST_F(PureVodEngine, ReadsEqualTheFileAndNothingReachesDisk) {
  const auto before = files_under(home_.path());
  std::string url = nginx_->url("/clip.flv");
  ECM_CREATE_VOD_TASK_PARAM p = lumeo_test::pure_vod_url_param(&url);
  ECM_TASK_ID id = 0;
  ASSERT_EQ(0, ecm_create_vod_task(&p, &id));
  EXPECT_GT(id, 0xA0000000u);

  // Out of order, as a player seeking: the last piece first, then from the start.
  std::string got(source_.size(), '\0');
  std::vector<uint64> starts;
  for (uint64 pos = 0; pos < source_.size(); pos += kRead) starts.push_back(pos);
  std::rotate(starts.begin(), starts.end() - 1, starts.end());
  for (uint64 pos : starts) {
    const uint64 len = std::min<uint64>(kRead, source_.size() - pos);
    ASSERT_EQ(0, lumeo_test::read_vod_waiting(id, pos, len, &got[pos])) << "read at " << pos;
  }
  EXPECT_TRUE(got == source_);

  // The engine's board is refreshed on its own period.
  ECM_TASK_INFO info{};
  ASSERT_TRUE(lumeo_test::eventually(
      [&] { return ecm_get_task_info(id, &info) == 0 && info._file_size == uint64(source_.size()); }));
  EXPECT_STREQ("", info._file_name);
  EXPECT_EQ(id, info._task_id);
  EXPECT_EQ(1u, info._is_no_disk);
  ECM_RUNNING_STATUS status{};
  int32 ret = -7;
  std::thread([&] { ret = ecm_get_task_running_status(id, &status); }).join();
  EXPECT_EQ(0, ret);
  EXPECT_EQ(uint64(source_.size()), status._file_size);

  EXPECT_EQ(0, ecm_stop_vod_task(id));
  EXPECT_EQ(DT_TASK_NOT_FOUND, ecm_stop_vod_task(id));
  // The task manager's own files may come; none is the clip, by name or by size.
  for (const auto &f : files_under(home_.path())) {
    if (before.count(f)) continue;
    EXPECT_EQ(std::string::npos, f.first.find("clip")) << f.first;
    EXPECT_NE(uint64(source_.size()), f.second) << f.first;
  }
}

}  // namespace

}  // namespace vod_engine_threaded_test
