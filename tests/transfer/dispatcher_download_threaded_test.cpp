// The dispatcher driving real HTTP pipes into the real data manager: a download from nginx on
// 127.0.0.1 ends as a file equal to the source, with every request inside the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/data_manager.h"
#include "engine/dispatcher.h"
#include "platform/files/settings.h"
#include "platform/mem/sd_range.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/dispatch_doubles.h"
#include "support/media_maker.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/transfer_modules.h"
#include "support/virtual_clock.h"
#include "transfer/http_data_pipe.h"
#include "transfer/http_resource.h"

namespace {

using lumeo_test::eventually;

// What the task will hold: the dispatcher, its connect manager's lists and the pipes.
struct Download {
  DISPATCHER ds{};
  DATA_MANAGER dm{};
  DS_DATA_SOURCE source{};
  PIPE_INTERFACE pi{};
  ds_test::Manager manager;
  std::vector<DATA_PIPE *> pipes;
  HTTP_RESOURCE *res = nullptr;
};

Download *g_download = nullptr;

// The connect manager's tick as far as the lists go: a pipe still connecting stays in the
// connecting list, any other is working.
int32 sort_pipes(CONNECT_MANAGER *) {
  Download *d = g_download;
  list_clear(&d->manager.lists[ds_test::Manager::WORKING_SERVER]);
  list_clear(&d->manager.lists[ds_test::Manager::CONNECTING_SERVER]);
  for (DATA_PIPE *p : d->pipes) {
    const bool connecting = p->_pipe_state == PIPE_CONNECTING || p->_pipe_state == PIPE_IDLE;
    list_push(&d->manager.lists[connecting ? ds_test::Manager::CONNECTING_SERVER : ds_test::Manager::WORKING_SERVER], p);
  }
  return SUCCESS;
}

void install_task_links(void) {
  ds_test::install_manager();
  ENGINE_LINKS &l = g_engine_links;
  l.cm_create_pipes = sort_pipes;
  l.http_pipe_change_ranges = http_pipe_change_ranges;
  l.http_pipe_get_speed = http_pipe_get_speed;
  l.dt_dispatch_at_pipe = [](P2SP_TASK *, DATA_PIPE *pipe) { return ds_dispatch_at_pipe(&g_download->ds, pipe); };
  l.dt_start_dispatcher_immediate = [](P2SP_TASK *) { return ds_start_dispatcher_immediate(&g_download->ds); };
}

// Units [first, last] a "bytes=a-b" or "bytes=a-" header names, clamped to the file.
bool range_units(const std::string &header, uint64 size, uint64 *first, uint64 *last) {
  unsigned long long a = 0, b = 0;
  if (std::sscanf(header.c_str(), "bytes=%llu-%llu", &a, &b) == 2) {
    *first = a / DEFAULT_DATA_UNIT_SIZE;
    *last = b / DEFAULT_DATA_UNIT_SIZE;
    return b < size && a <= b;
  }
  if (std::sscanf(header.c_str(), "bytes=%llu-", &a) == 1) {
    *first = a / DEFAULT_DATA_UNIT_SIZE;
    *last = (size - 1) / DEFAULT_DATA_UNIT_SIZE;
    return a < size;
  }
  return false;
}

TEST(DispatcherDownload, FiveHttpPipesFetchAFileFromNginx) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  const std::string clip = lumeo_test::media_clip("transfer_50m.mkv");
  ASSERT_FALSE(clip.empty());
  const uint64 size = lumeo_test::read_file(clip).size();
  lumeo_test::NginxOptions o;
  o.root = clip.substr(0, clip.rfind('/'));
  lumeo_test::NginxServer server(o);
  ASSERT_TRUE(server.ok()) << server.error();
  sd_set_net_type(NET_TYPE_WIFI);
  lumeo_test::TempDir out;
  lumeo_test::VirtualClock clock(5000000);
  lumeo_test::DataManagerLoop loop("http_pipe");
  Download d;
  g_download = &d;
  const std::string url = server.url(clip.substr(clip.rfind('/')));
  loop.run([&] {
    install_task_links();
    dm_init_data_manager(&d.dm, nullptr);
    ASSERT_EQ(SUCCESS, dm_set_file_info(&d.dm, "copy.bin", (out.path() + "/").c_str(), nullptr, nullptr));
    ASSERT_EQ(SUCCESS, dm_set_file_size(&d.dm, size));
    dm_get_dispatcher_data_info(&d.dm, &d.source);
    ds_init_dispatcher(&d.ds, &d.source, d.manager.cm());
    pi_init_pipe_interface(&d.pi, PIPE_INTERFACE_TASK, -1, 0, pft_get_common_pipe_function_table());
    ASSERT_EQ(0, http_resource_create(url.data(), uint32(url.size()), nullptr, 0, TRUE, &d.res));
    for (int i = 0; i < 5; ++i) {
      DATA_PIPE *pipe = nullptr;
      ASSERT_EQ(0, http_pipe_create(&d.dm, &d.res->_base, &pipe));
      dp_set_pipe_interface(pipe, &d.pi);
      d.pipes.push_back(pipe);
      ASSERT_EQ(0, http_pipe_open(pipe));
    }
    ds_start_dispatcher(&d.ds);
  });
  ASSERT_EQ(5u, d.pipes.size());
  uint32 status = 0;
  int failed = 0;
  EXPECT_TRUE(eventually([&] {
    clock.advance(100);
    loop.run([&] {
      status = dm_get_status_code(&d.dm);
      failed = 0;
      for (DATA_PIPE *p : d.pipes) failed += http_pipe_get_state(p) == HTTP_PIPE_STATE_FAILED;
    });
    return status == DM_SUCCESS || failed == 5;
  }));
  EXPECT_EQ(uint32(DM_SUCCESS), status) << failed << " pipes failed";
  loop.run([&] {
    ds_stop_dispatcher(&d.ds);
    for (DATA_PIPE *p : d.pipes) http_pipe_close(p);
  });
  EXPECT_EQ(0, lumeo_test::run_command("cmp -s '" + clip + "' '" + out.file("copy.bin") + "'"));

  // The content-id samples go out first (offsets 0, size / 3 and size - 20480): the first five
  // ranged requests start inside them and reach all three.
  const uint64 samples[] = {0, size / 3, size - 20480};
  std::vector<lumeo_test::NginxRequest> log = server.requests();
  std::vector<std::pair<uint64, uint64>> ranged;
  for (const lumeo_test::NginxRequest &r : log) {
    if (r.range.empty()) continue;
    uint64 first = 0, last = 0;
    EXPECT_TRUE(range_units(r.range, size, &first, &last)) << r.range;
    ranged.emplace_back(first, last);
  }
  ASSERT_GE(ranged.size(), 5u);
  bool touched[3] = {};
  for (size_t i = 0; i < 5; ++i) {
    bool in_sample = false;
    for (int s = 0; s < 3; ++s) {
      const uint64 a = samples[s] / DEFAULT_DATA_UNIT_SIZE, b = (samples[s] + 20479) / DEFAULT_DATA_UNIT_SIZE;
      if (ranged[i].first >= a && ranged[i].first <= b) {
        in_sample = true;
        touched[s] = true;
      }
    }
    EXPECT_TRUE(in_sample) << "request " << i << " starts at unit " << ranged[i].first;
  }
  EXPECT_TRUE(touched[0] && touched[1] && touched[2]);

  loop.run([&] { dm_unit_data_manager(&d.dm); });
  EXPECT_TRUE(eventually([&] {
    int closed = 0;
    loop.run([&] { closed = dm_test::calls().file_closed; });
    return closed == 1;
  }));
  for (int i = 0; i < 20; ++i) loop.run([] {});
  loop.run([&] {
    ds_unit_dispatcher(&d.ds);
    http_resource_destroy(&d.res);
  });
  g_download = nullptr;
}

}  // namespace
