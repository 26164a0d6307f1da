// The connect manager on real HTTP pipes under the real dispatcher and data manager, against
// nginx on 127.0.0.1: how many requests a busy or dead server gets before it is given up, and the
// pipes a fast origin gains. Retries run in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/connect/connect_manager.h"
#include "engine/data/data_manager.h"
#include "engine/dispatch/dispatcher.h"
#include "engine/connect/global_connect_manager.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/loop_runner.h"
#include "support/nginx_server.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "support/cm_task.h"
#include "support/fake_pipe_kind.h"
#include "support/transfer_modules.h"
#include "support/virtual_clock.h"
#include "cm_test_access.h"

namespace {

using lumeo_test::eventually;
using Task = lumeo_test::CmTask;

uint32 requests_to(const lumeo_test::NginxServer &server, const std::string &path) {
  uint32 n = 0;
  for (const lumeo_test::NginxRequest &r : server.requests()) n += r.request.find(" " + path + " ") != std::string::npos;
  return n;
}

// A file of size bytes of fill, served by nginx at rate.
struct SlowFile {
  SlowFile(const std::string &name, uint64 size, char fill, const char *rate) {
    const std::string data(size, fill);
    if (FILE *f = std::fopen((root.path() + "/" + name).c_str(), "wb")) {
      std::fwrite(data.data(), 1, data.size(), f);
      std::fclose(f);
    }
    lumeo_test::NginxOptions o;
    o.root = root.path();
    o.limit_rate = rate;
    server = std::make_unique<lumeo_test::NginxServer>(o);
  }
  lumeo_test::TempDir root;
  std::unique_ptr<lumeo_test::NginxServer> server;
};

class CmNginx : public ::testing::Test {
 public:
  void SetUp() override {
    if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
    sd_set_net_type(NET_TYPE_WIFI);
  }
  // Runs the loop in virtual time until done() holds there.
  static bool run_until(lumeo_test::VirtualClock &clock, lumeo_test::EngineLoop &loop, const std::function<bool()> &done) {
    return eventually([&] {
      clock.advance(100);
      bool d = false;
      loop.run([&] { d = done(); });
      return d;
    });
  }
  // Stops the task; with data received its file was created, and it is closed before the task goes.
  static void finish(lumeo_test::VirtualClock &clock, lumeo_test::EngineLoop &loop, Task &task, bool had_data) {
    if (had_data) {
      EXPECT_TRUE(run_until(clock, loop, [] { return dm_test::calls().file_created == 1; }));
    }
    loop.run([&] { task.stop(); });
    if (had_data) {
      EXPECT_TRUE(run_until(clock, loop, [] { return dm_test::calls().file_closed == 1; }));
    }
    for (int i = 0; i < 20; ++i) loop.run([] {});
    loop.run([&] { task.release(); });
  }
};

TEST_F(CmNginx, BusyServerIsAskedTenTimesAndTheOriginEleven) {
  lumeo_test::TempDir root;
  lumeo_test::NginxOptions o;
  o.root = root.path();
  o.server_extra = "location /busy { return 503; }";
  lumeo_test::NginxServer server(o);
  ASSERT_TRUE(server.ok()) << server.error();
  const struct {
    bool origin;
    const char *path;
    uint32 requests;
  } rows[] = {{false, "/busy/a", 10}, {true, "/busy/b", 11}};
  for (const auto &row : rows) {
    lumeo_test::TempDir out;
    lumeo_test::VirtualClock clock(5000000);
    lumeo_test::DataManagerLoop loop("http_pipe");
    Task task;
    const std::string url = server.url(row.path);
    loop.run([&] {
      ASSERT_EQ(SUCCESS, task.start(out.path(), 1 << 20));
      if (row.origin) {
        ASSERT_EQ(SUCCESS, cm_add_origin_server_resource(&task.cm, -1, url.c_str(), uint32(url.size()), nullptr, 0,
                                                         nullptr));
      } else {
        ASSERT_EQ(SUCCESS, cm_add_server_resource(&task.cm, -1, url.c_str(), uint32(url.size()), nullptr, 0, 0));
      }
      ds_start_dispatcher(&task.ds);
    });
    // Given up: an ordinary server is destroyed, the origin stays discarded. Virtual time moves on
    // only once nginx has answered every request made so far: on a busy machine a reply still on
    // its way when a pipe's time-out comes due would end that pipe as a time-out, not as busy.
    EXPECT_TRUE(eventually([&] {
      int opens = 0;
      loop.run([&] { opens = task.opens; });
      if (int(requests_to(server, row.path)) < opens) return false;
      clock.advance(100);
      bool given_up = false;
      loop.run([&] {
        const CONNECT_MANAGER &cm = task.cm;
        const bool no_pipes = cm._cur_pipe_num == 0;
        given_up = no_pipes && (row.origin ? list_size(&cm._discard_server_res_list) == 1 : cm._cur_res_num == 0);
      });
      return given_up;
    })) << row.path;
    server.wait_requests(row.requests);
    EXPECT_EQ(row.requests, requests_to(server, row.path)) << row.path;
    EXPECT_EQ(int(row.requests), task.opens);
    finish(clock, loop, task, false);
  }
}

TEST_F(CmNginx, OriginOnAClosedPortIsDiscardedAfterElevenConnects) {
  lumeo_test::TempDir out;
  lumeo_test::VirtualClock clock(5000000);
  lumeo_test::DataManagerLoop loop("http_pipe");
  Task task;
  const std::string url = "http://127.0.0.1:" + std::to_string(lumeo_test::pick_free_port()) + "/f";
  loop.run([&] {
    ASSERT_EQ(SUCCESS, task.start(out.path(), 1 << 20));
    ASSERT_EQ(SUCCESS, cm_add_origin_server_resource(&task.cm, -1, url.c_str(), uint32(url.size()), nullptr, 0, nullptr));
    ds_start_dispatcher(&task.ds);
  });
  EXPECT_TRUE(run_until(clock, loop, [&] {
    return task.cm._cur_pipe_num == 0 && list_size(&task.cm._discard_server_res_list) == 1;
  }));
  EXPECT_EQ(11, task.opens);
  finish(clock, loop, task, false);
}

TEST_F(CmNginx, RateLimitedOriginGainsOnePipePerTickUpToFive) {
  const uint64 size = 8 << 20;
  SlowFile file("f.bin", size, 'x', "64k");
  ASSERT_TRUE(file.server->ok()) << file.server->error();
  lumeo_test::TempDir out;
  lumeo_test::VirtualClock clock(5000000);
  lumeo_test::DataManagerLoop loop("http_pipe");
  Task task;
  const std::string url = file.server->url("/f.bin");
  loop.run([&] {
    ASSERT_EQ(SUCCESS, task.start(out.path(), size));
    ASSERT_EQ(SUCCESS, cm_add_origin_server_resource(&task.cm, -1, url.c_str(), uint32(url.size()), nullptr, 0, nullptr));
    ds_start_dispatcher(&task.ds);
  });
  loop.run([] { _cm_settings_in_force()->_pipes_num_low_limit = 5; });  // no pipe lost to the filter
  EXPECT_TRUE(run_until(clock, loop, [&] { return task.cm._cur_pipe_num == 5; }));
  for (int i = 0; i < 100; ++i) {
    clock.advance(100);
    loop.run([] {});
  }
  loop.run([&] {
    EXPECT_EQ(1u, task.most_gained);
    EXPECT_EQ(5u, task.most_pipes);
  });
  // Ten virtual seconds pass in a moment of real time while nginx trickles its 64 KB/s: a pipe
  // that hears nothing for its time-out in virtual time is replaced, never added beside the five.
  EXPECT_GE(task.opens, 5);
  finish(clock, loop, task, true);
}

TEST_F(CmNginx, GlobalPauseClosesConnectionsUntilResumed) {
  const uint64 size = 4 << 20;
  SlowFile file("g.bin", size, 'y', "32k");
  ASSERT_TRUE(file.server->ok()) << file.server->error();
  lumeo_test::TempDir out;
  lumeo_test::VirtualClock clock(5000000);
  lumeo_test::DataManagerLoop loop("http_pipe");
  Task task;
  const std::string url = file.server->url("/g.bin");
  loop.run([&] {
    ASSERT_EQ(SUCCESS, task.start(out.path(), size));
    ASSERT_EQ(SUCCESS, cm_add_server_resource(&task.cm, -1, url.c_str(), uint32(url.size()), nullptr, 0, 0));
    ds_start_dispatcher(&task.ds);
  });
  EXPECT_TRUE(run_until(clock, loop, [&] { return task.cm._cur_pipe_num >= 2; }));
  loop.run([&] { ASSERT_EQ(SUCCESS, cm_pause_global_pipes()); });
  loop.run([&] { EXPECT_EQ(0u, task.cm._cur_pipe_num); });
  // The closed connections reach the access log (cut short); nothing new arrives while paused.
  const size_t before = file.server->wait_requests(1).size();
  const int opens = task.opens;
  for (int i = 0; i < 100; ++i) {
    clock.advance(100);
    loop.run([] {});
  }
  EXPECT_EQ(opens, task.opens);
  loop.run([&] { ASSERT_EQ(SUCCESS, cm_resume_global_pipes()); });
  EXPECT_GT(task.opens, opens);
  EXPECT_TRUE(run_until(clock, loop, [&] { return file.server->requests().size() > before; }));
  finish(clock, loop, task, true);
}

// The pipe-kind double serving a file: three peers fill the real data manager through the real
// dispatcher and connect manager, and the file equals its source.
TEST(CmServing, PeersServeAFileIntoTheDataManager) {
  sd_set_net_type(NET_TYPE_WIFI);
  std::string source(3 * 1024 * 1024 + 1000, '\0');
  for (size_t i = 0; i < source.size(); ++i) source[i] = char((i * 7919) >> 3);
  lumeo_test::TempDir out;
  lumeo_test::VirtualClock clock(5000000);
  lumeo_test::DataManagerLoop loop("http_pipe");
  Task task;
  loop.run([&] {
    ASSERT_EQ(SUCCESS, task.start(out.path(), source.size()));
    lumeo_test::FakePipeKind &kind = lumeo_test::FakePipeKind::install(lumeo_test::FAKE_KIND_PEER);
    ASSERT_EQ(SUCCESS, kind.serve(source, 4 << 20));
    for (int i = 0; i < 3; ++i) {
      const std::string id = "peer" + std::to_string(i);
      ASSERT_EQ(SUCCESS, cm_add_active_peer_resource(&task.cm, -1, id.c_str(), nullptr, source.size(), 0,
                                                     0x0100007F, uint16(4000 + i), uint16(4000 + i), 1, 1));
    }
    ds_start_dispatcher(&task.ds);
  });
  EXPECT_TRUE(CmNginx::run_until(clock, loop, [&] { return dm_get_status_code(&task.dm) == DM_SUCCESS; }));
  loop.run([&] {
    EXPECT_EQ(3u, task.cm._cur_pipe_num);
    EXPECT_EQ(3u, task.cm._report._res_hub_valid);
    lumeo_test::FakePipeKind::get().stop_serving();
  });
  CmNginx::finish(clock, loop, task, true);
  FILE *f = std::fopen((out.path() + "/out.bin").c_str(), "rb");
  ASSERT_NE(nullptr, f);
  std::string copy(source.size() + 1, '\0');
  copy.resize(std::fread(copy.data(), 1, copy.size(), f));
  std::fclose(f);
  EXPECT_TRUE(copy == source);
}

}  // namespace
