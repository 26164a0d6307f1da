// The HTTP pipe with the real data manager in place of the test double: a download from nginx
// ends as a file on disk equal to the source.
#include "transfer/http/http_data_pipe.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/data/data_manager.h"
#include "engine/data/file_manager.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_range.h"
#include "platform/files/settings.h"
#include "support/dm_download.h"
#include "support/media_maker.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "transfer/http/http_resource.h"
#include "transfer/socket/socket_proxy.h"

namespace {

TEST(HttpWithDataManager, NginxDownloadEndsAsAFileEqualToTheSource) {
  if (!lumeo_test::nginx_available()) GTEST_SKIP() << "nginx not installed";
  std::string clip = lumeo_test::media_clip("transfer_20m.mkv");
  ASSERT_FALSE(clip.empty());
  const uint64 size = lumeo_test::read_file(clip).size();
  lumeo_test::NginxOptions o;
  o.root = clip.substr(0, clip.rfind('/'));
  lumeo_test::NginxServer server(o);
  ASSERT_TRUE(server.ok()) << server.error();
  sd_set_net_type(NET_TYPE_WIFI);
  lumeo_test::DataManagerDownload d("http_pipe");
  HTTP_RESOURCE *res = nullptr;
  DATA_PIPE *pipe = nullptr;
  std::string url = server.url(clip.substr(clip.rfind('/')));
  d.loop.run([&] {
    d.init_file(size);
    ASSERT_EQ(0, http_resource_create(url.data(), uint32(url.size()), nullptr, 0, TRUE, &res));
    ASSERT_EQ(0, http_pipe_create(&d.dm, &res->_base, &pipe));
    dp_set_pipe_interface(pipe, &d.pi);
    RANGE all{0, compute_unit_num(size)};
    ASSERT_EQ(0, http_pipe_open(pipe));
    ASSERT_EQ(0, http_pipe_change_ranges(pipe, &all));
  });
  ASSERT_TRUE(pipe);
  uint32 status = 0;
  int32 state = 0, err = 0;
  EXPECT_TRUE(d.run_until([&] {
    status = dm_get_status_code(&d.dm);
    state = http_pipe_get_state(pipe);
    err = http_pipe_get_err_code(pipe);
    return status == DM_SUCCESS || state == HTTP_PIPE_STATE_FAILED;
  }));
  EXPECT_EQ(uint32(DM_SUCCESS), status) << "pipe state " << state << " error " << err;
  d.loop.run([&] { EXPECT_EQ(0, http_pipe_close(pipe)); });
  EXPECT_EQ(0, lumeo_test::run_command("cmp -s '" + clip + "' '" + d.copy_path() + "'"));
  // One request for the whole file, no Range line, on one connection.
  std::vector<lumeo_test::NginxRequest> log = server.wait_requests(1);
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("", log[0].range);
  d.loop.run([&] { dm_unit_data_manager(&d.dm); });
  EXPECT_TRUE(d.wait_file_closed());
  // The closed pipe is gone once its cancelled operations came back.
  for (int i = 0; i < 20; ++i) d.loop.run([] {});
  d.loop.run([&] { http_resource_destroy(&res); });
}

}  // namespace
