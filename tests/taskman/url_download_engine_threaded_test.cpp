// Ordinary URL downloads through the real task manager and the real engine from nginx on
// 127.0.0.1: each task that reports success has its final name and the source's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/ec_interface.h"
#include "platform/files/sd_file.h"
#include "support/loop_runner.h"
#include "support/download_parts.h"
#include "support/taskman_real_engine.h"
#include "support/temp_dir.h"
#include "taskman/dt_task.h"
#include "taskman/ecm_interface.h"
#include "taskman/ecm_task_types.h"
#include "taskman/dt_task_list.h"
#include "taskman/em_ec_adapter.h"
#include "taskman/em_startup.h"

namespace {

class UrlDownloadEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    lumeo_test::use_real_engine_in_taskman();
    // Other tests of this process may have left their own hooks and list module.
    const EM_HOOKS hooks = em_get_default_hooks();
    em_set_hooks(&hooks);
    EM_MODULE list = {init_download_manager_module, uninit_download_manager_module, dt_clear};
    em_set_module(EM_MODULE_DOWNLOAD_LIST, &list);
    std::string error;
    ASSERT_TRUE(parts_.start(2, &error)) << error;

    started_ = true;
    ASSERT_TRUE(lumeo_test::start_taskman_with_network(home_.path()));
    folder_ = home_.path() + "/dl";
    ASSERT_EQ(0, sd_ensure_path_exist((folder_ + "/").c_str()));
    ASSERT_EQ(0, ecm_set_download_path(folder_.c_str(), uint32(folder_.size())));
  }
  void TearDown() override {
    if (started_) lumeo_test::stop_taskman_on_real_engine();
  }
  uint32 create(const std::string &url) {
    ECM_CREATE_TASK_PARAM p{};
    p._type = ECM_TASK_URL;
    p._url = const_cast<char *>(url.c_str());
    p._url_len = uint32(url.size());
    ECM_TASK_ID id = 0;
    EXPECT_EQ(0, ecm_create_task(&p, &id));
    return id;
  }
  lumeo_test::TempDir home_;
  lumeo_test::PartsServer parts_;
  std::string folder_;
  bool started_ = false;
};

TEST_F(UrlDownloadEngine, TwoPartsFinishUnderTheirNamesWithTheSourceBytes) {
  std::vector<uint32> ids;
  for (int n = 1; n <= 2; ++n) ids.push_back(create(parts_.url(n)));
  for (size_t i = 0; i < ids.size(); ++i) {
    ECM_TASK_INFO info{};
    ASSERT_TRUE(lumeo_test::eventually([&] {
      return ecm_get_task_info(ids[i], &info) == 0 && (info._state == 3 || info._state == 4);
    })) << "task " << ids[i] << " state " << info._state;
    ASSERT_EQ(3u, info._state) << "failed with " << info._failed_code;
    const std::string name = info._file_name;
    EXPECT_EQ("part" + std::to_string(i + 1) + ".mp4", name);
    const std::string path = folder_ + "/" + name;
    // Success is reported with the file already under its final name and complete.
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_FALSE(std::filesystem::exists(path + ".zr")) << path;
    EXPECT_FALSE(std::filesystem::exists(path + ".zr.cfg")) << path;
    EXPECT_EQ(lumeo_test::sha256_of(parts_.sources[i]), lumeo_test::sha256_of(path)) << path;
  }
}

}  // namespace
