// A film of two parts saved through the local-videos module and downloaded by the real engine
// from nginx on 127.0.0.1: both parts end as their sources' bytes under their own names, and the
// list's node is rewritten as finished.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "local_fixture.h"
#include "support/download_parts.h"
#include "support/taskman_real_engine.h"

namespace {

using local_test::Handler;
using local_test::LocalFixture;

uint32 le32(const std::vector<uint8> &v, size_t at) {
  return uint32(v[at]) | uint32(v[at + 1]) << 8 | uint32(v[at + 2]) << 16 | uint32(v[at + 3]) << 24;
}

class LocalDownloadEngine : public LocalFixture {
 protected:
  void SetUp() override {
    if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
    LocalFixture::SetUp();
    lumeo_test::FakeEngine::remove();
    lumeo_test::use_real_engine_in_taskman();
    std::string error;
    ASSERT_TRUE(parts_.start(2, &error)) << error;
  }
  void TearDown() override {
    LocalFixture::TearDown();
    engine_links_reset();
  }
  // Scheduler passes until the task ends; its final state.
  uint32 wait_end(uint32 id) {
    uint32 s = 0;
    EXPECT_TRUE(lumeo_test::eventually([&] {
      real_time_pass();
      s = state(id);
      return s == ECM_TASK_SUCCESS || s == ECM_TASK_FAILED;
    })) << "task " << id;
    return s;
  }
  lumeo_test::PartsServer parts_;
};

TEST_F(LocalDownloadEngine, BothPartsFinishPlayingAsTheSourceBytesAndTheNodeSaysFinished) {
  start_task_manager();
  network_up();
  make_module();
  listen();
  const std::string title = "影片  第1集";
  const std::string u1 = parts_.url(1), u2 = parts_.url(2);
  const char *urls[] = {u1.c_str(), u2.c_str()};
  ASSERT_EQ(0, local_add_download_task(holder, title.c_str(), 7, 1, urls, 2));
  uint32 key = 0, second = 0;
  ASSERT_EQ(1, local_is_download_task_exist_ex(holder, 7, 1, &key));
  ASSERT_EQ(0, local_get_download_task_part_id_by_index(holder, key, 1, &second));

  const uint32 parts[] = {key, second};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(uint32(ECM_TASK_SUCCESS), wait_end(parts[i]));
    ECM_TASK_INFO info{};
    ASSERT_EQ(0, ecm_get_task_info(parts[i], &info));
    const std::string folder(info._file_path, strlen(info._file_path) - 1);  // its trailing "\"
    const std::string path = folder + "/" + info._file_name;
    EXPECT_EQ("part" + std::to_string(i + 1) + ".mp4", std::string(info._file_name));
    // Kept as the engine wrote it and played through the engine.
    EXPECT_TRUE(std::filesystem::exists(path + ".zr")) << path;
    const std::string played =
        lumeo_test::read_task_whole(parts[i], size_t(std::filesystem::file_size(parts_.sources[i])));
    EXPECT_EQ(lumeo_test::sha256_of(parts_.sources[i]), lumeo_test::sha256_of_bytes(played)) << path;
  }

  // The next refresh finds the film finished: its node rewritten, nothing left to download.
  refresh();
  const auto list = nodes();
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(uint32(ECM_TASK_SUCCESS), le32(list[0].data, 16 + title.size()));
  ASSERT_FALSE(Handler::counts.empty());
  EXPECT_EQ(0, Handler::counts.back());
}

// Paused while the bytes come in, resumed, the film still ends as its sources' bytes; removed,
// its tasks go with every file they wrote and its node leaves the list.
TEST_F(LocalDownloadEngine, PausedAndResumedEndsIdenticalAndRemovalTakesTheFiles) {
  start_task_manager();
  network_up();
  make_module();
  const auto held = parts_.held();
  ASSERT_TRUE(held->ok());
  const std::string u1 = held->url(1), u2 = held->url(2);
  const char *urls[] = {u1.c_str(), u2.c_str()};
  ASSERT_EQ(0, local_add_download_task(holder, "film", 7, 1, urls, 2));
  uint32 key = 0, second = 0;
  ASSERT_EQ(1, local_is_download_task_exist_ex(holder, 7, 1, &key));
  ASSERT_EQ(0, local_get_download_task_part_id_by_index(holder, key, 1, &second));
  const uint32 parts[] = {key, second};
  ASSERT_TRUE(lumeo_test::eventually([&] {
    real_time_pass();
    ECM_TASK_INFO info{};
    return ecm_get_task_download_info(key, &info) == 0 && info._downloaded_size > 0;
  }));
  ASSERT_EQ(0, local_func_pause_download_task(module(), key));
  pass();
  for (uint32 id : parts) EXPECT_EQ(ECM_TASK_PAUSED, state(id));
  held->release();
  ASSERT_EQ(0, local_func_resume_download_task(module(), key));

  std::vector<std::string> files;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(uint32(ECM_TASK_SUCCESS), wait_end(parts[i]));
    ECM_TASK_INFO info{};
    ASSERT_EQ(0, ecm_get_task_info(parts[i], &info));
    const std::string folder(info._file_path, strlen(info._file_path) - 1);  // its trailing "\"
    files.push_back(folder + "/" + info._file_name);
    const std::string played =
        lumeo_test::read_task_whole(parts[i], size_t(std::filesystem::file_size(parts_.sources[i])));
    EXPECT_EQ(lumeo_test::sha256_of(parts_.sources[i]), lumeo_test::sha256_of_bytes(played)) << files.back();
  }

  for (const std::string &file : files) {
    ASSERT_TRUE(std::filesystem::exists(file) || std::filesystem::exists(file + ".zr")) << file;
  }
  ASSERT_EQ(0, local_func_remove_download_task(module(), key));
  EXPECT_TRUE(task_ids().empty());
  EXPECT_TRUE(nodes().empty());
  // The engine deletes a task's files on a thread of its own: wait until none is left.
  const auto left_behind = [&] {
    std::vector<std::string> left;
    for (const std::string &file : files) {
      const std::string name = std::filesystem::path(file).filename().string();
      for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path())) {
        if (entry.path().filename().string().rfind(name, 0) == 0) left.push_back(entry.path().string());
      }
    }
    return left;
  };
  EXPECT_TRUE(lumeo_test::eventually([&] { return left_behind().empty(); }))
      << ::testing::PrintToString(left_behind());
  EXPECT_EQ(-1, local_func_remove_download_task(module(), key));
}

}  // namespace
