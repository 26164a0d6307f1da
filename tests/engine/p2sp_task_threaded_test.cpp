// The P2SP task through the engine's front: creates checked against the download folder, and
// whole downloads from nginx on 127.0.0.1 with the hub client absent (queries go unanswered).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/ec_interface.h"
#include "engine/p2sp_task.h"
#include "engine/task_manager.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/loop_runner.h"
#include "support/nginx_server.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"
#include "transfer/transfer_links.h"

namespace {

using lumeo_test::eventually;

void write_random(const std::string &path, uint64 size, uint32 seed) {
  std::mt19937 gen(seed);
  std::vector<char> data(size);
  for (char &c : data) c = char(gen());
  std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string &path) { return std::ifstream(path).good(); }

EC_TASK_INFO board(uint32 id) {
  EC_TASK_INFO info{};
  ec_get_task_info(id, &info);
  return info;
}

class P2spTask : public ::testing::Test {
 protected:
  void SetUp() override {
    sd_set_net_type(NET_TYPE_WIFI);
    pt_register_engine_links();
    ASSERT_EQ(SUCCESS, ec_init(nullptr));
  }
  void TearDown() override {
    ec_uninit();
    engine_links_reset();
  }
  int32 create_by_url(const std::string &url, const std::string &name, uint32 *id, bool resume = false) {
    auto create = resume ? ec_create_continue_task_by_url : ec_create_new_task_by_url;
    return create(url.c_str(), uint32(url.size()), nullptr, 0, nullptr, 0, dir.path().c_str(),
                  uint32(dir.path().size()), name.c_str(), uint32(name.size()), id);
  }
  // Starts the task and waits for it to end; the final board.
  EC_TASK_INFO run_to_end(uint32 id) {
    EXPECT_EQ(SUCCESS, ec_start_task(id));
    EC_TASK_INFO info{};
    EXPECT_TRUE(eventually([&] {
      info = board(id);
      const uint32 state = info._words[EC_INFO_STATE];
      // The board never shows the whole size downloaded before it is written.
      const uint64 size = ec_info_u64(&info, EC_INFO_FILE_SIZE);
      if (size != 0 && ec_info_u64(&info, EC_INFO_DOWNLOADED) == size) {
        EXPECT_EQ(size, ec_info_u64(&info, EC_INFO_WRITTEN));
      }
      return state == EC_TASK_SUCCESS || state == EC_TASK_FAILED;
    }));
    return info;
  }
  lumeo_test::TempDir dir;
};

TEST_F(P2spTask, DownloadsAFileFromNginxWhole) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  lumeo_test::TempDir root;
  const uint64 size = 5 * 1024 * 1024 + 1234;
  write_random(root.path() + "/clip.bin", size, 7);
  lumeo_test::NginxOptions options;
  options.root = root.path();
  lumeo_test::NginxServer nginx(options);
  ASSERT_TRUE(nginx.ok()) << nginx.error();

  uint32 id = 0;
  ASSERT_EQ(SUCCESS, create_by_url(nginx.url("/clip.bin"), "clip.bin", &id));
  const EC_TASK_INFO info = run_to_end(id);
  EXPECT_EQ(uint32(EC_TASK_SUCCESS), info._words[EC_INFO_STATE]) << info._words[EC_INFO_FAILURE_CODE];
  EXPECT_EQ(100u, info._words[EC_INFO_PERCENT]);
  EXPECT_EQ(size, ec_info_u64(&info, EC_INFO_FILE_SIZE));
  char small[4];
  int32 room = sizeof(small);
  EXPECT_EQ(FILE_NAME_BUFFER_TOO_SMALL, ec_get_task_file_name(id, small, &room));
  EXPECT_EQ(9, room);
  char name[64];
  room = sizeof(name);
  ASSERT_EQ(SUCCESS, ec_get_task_file_name(id, name, &room));
  EXPECT_STREQ("clip.bin", name);
  uint8 cid[20];
  ASSERT_EQ(SUCCESS, ec_get_task_tcid(id, cid));
  std::string ref;
  ASSERT_TRUE(lumeo_test::run_shell(
      "echo '" + root.path() + "/clip.bin' | python3 " LUMEO_TEST_SUPPORT_DIR "/content_ids.py", &ref));
  EXPECT_NE(std::string::npos, ref.find("cid " + lumeo_test::to_hex(cid, 20) + "\n")) << ref;
  EXPECT_EQ(SUCCESS, ec_stop_task(id));
  EXPECT_EQ(TASK_NOT_STARTED, ec_stop_task(id));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(id));
  EXPECT_TRUE(read_all(root.path() + "/clip.bin") == read_all(dir.path() + "/clip.bin"));
  EXPECT_FALSE(exists(dir.path() + "/clip.bin.zr"));
  EXPECT_FALSE(exists(dir.path() + "/clip.bin.zr.cfg"));
}

// What a create finds in the download folder and in the tasks already there.
TEST_F(P2spTask, CreateChecks) {
  const std::string url = "http://127.0.0.1:9/dir/movie.bin";
  std::ofstream(dir.path() + "/done.bin") << "x";
  std::ofstream(dir.path() + "/stale.bin.zr") << "partial";
  // "corvane://" + base64("AA" + url + "ZZ") + "/"
  const std::string link = "corvane://QUFodHRwOi8vMTI3LjAuMC4xOjkvbGluay5iaW5aWg==/";
  const std::string short_link = "corvane://QUJDRA==/";  // "ABCD"
  struct Case {
    const char *what;
    std::string url;
    std::string name;
    bool resume;
    int32 result;
  } cases[] = {
      {"finished file exists", url, "done.bin", false, FINISHED_FILE_EXISTS},
      {"stale data file", url, "stale.bin", false, SUCCESS},
      {"resume without record", "http://127.0.0.1:9/other.bin", "none.bin", true, NO_RESUME_RECORD},
      {"same URL in other case", "HTTP://127.0.0.1:9/DIR/movie.bin", "again.bin", false, TASK_EXISTS},
      {"link decodes to a URL", link, "link.bin", false, SUCCESS},
      {"link of 4 characters", short_link, "short.bin", false, INVALID_URL},
      {"name with a separator", "http://127.0.0.1:9/x.bin", "a/b.bin", false, INVALID_FILE_NAME},
      {"empty URL", "", "empty.bin", false, INVALID_URL},
  };
  for (const Case &c : cases) {
    uint32 id = 0;
    EXPECT_EQ(c.result, create_by_url(c.url, c.name, &id, c.resume)) << c.what;
  }
  EXPECT_FALSE(exists(dir.path() + "/stale.bin.zr"));
  // The link's URL is the origin: a second task for it is refused.
  uint32 id = 0;
  EXPECT_EQ(TASK_EXISTS, create_by_url("http://127.0.0.1:9/link.bin", "link2.bin", &id));
}

}  // namespace
