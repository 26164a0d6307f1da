// The dispatcher driving real HTTP pipes into the real data manager: a download from nginx on
// 127.0.0.1 ends as a file equal to the source, with every request inside the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/data/data_manager.h"
#include "engine/dispatch/dispatcher.h"
#include "platform/files/settings.h"
#include "platform/mem/sd_range.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/dispatch_download.h"
#include "support/dm_download.h"
#include "support/media_maker.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "transfer/http/http_data_pipe.h"
#include "transfer/http/http_resource.h"

namespace {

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
  lumeo_test::DataManagerDownload run("http_pipe");
  ds_test::DispatchDownload d;
  const std::string url = server.url(clip.substr(clip.rfind('/')));
  run.loop.run([&] { ASSERT_EQ(SUCCESS, d.start(url, run.out.path(), "copy.bin", size, 5)); });
  bool settled = false;
  uint32 status = 0;
  int failed = 0;
  // The dispatcher's timers run in virtual time too.
  EXPECT_TRUE(run.run_until([&] {
    settled = d.settled();
    status = d.status();
    failed = d.failed_pipes();
    return settled;
  }));
  EXPECT_EQ(uint32(DM_SUCCESS), status) << failed << " pipes failed";
  run.loop.run([&] { d.stop(); });
  EXPECT_EQ(0, lumeo_test::run_command("cmp -s '" + clip + "' '" + run.copy_path() + "'"));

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

  run.loop.run([&] { d.close_file(); });
  EXPECT_TRUE(run.wait_file_closed());
  for (int i = 0; i < 20; ++i) run.loop.run([] {});
  run.loop.run([&] { d.release(); });
}

}  // namespace
