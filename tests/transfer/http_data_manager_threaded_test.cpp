// The HTTP pipe with the real data manager in place of the test double: a download from nginx
// ends as a file on disk equal to the source.
#include "transfer/http_data_pipe.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/data_manager.h"
#include "support/dm_doubles.h"
#include "engine/file_manager.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_range.h"
#include "platform/files/settings.h"
#include "support/engine_loop.h"
#include "support/transfer_modules.h"
#include "support/media_maker.h"
#include "support/nginx_server.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "transfer/http_resource.h"
#include "transfer/socket_proxy.h"

namespace {

using lumeo_test::eventually;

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
  lumeo_test::TempDir out;
  lumeo_test::VirtualClock clock(5000000);
  lumeo_test::DataManagerLoop loop("http_pipe");
  DATA_MANAGER dm;
  PIPE_INTERFACE pi;
  HTTP_RESOURCE *res = nullptr;
  DATA_PIPE *pipe = nullptr;
  std::string url = server.url(clip.substr(clip.rfind('/')));
  loop.run([&] {
    dm_init_data_manager(&dm, nullptr);
    ASSERT_EQ(SUCCESS, dm_set_file_info(&dm, "copy.bin", (out.path() + "/").c_str(), nullptr, nullptr));
    ASSERT_EQ(SUCCESS, dm_set_file_size(&dm, size));
    pi_init_pipe_interface(&pi, PIPE_INTERFACE_TASK, -1, 0, pft_get_common_pipe_function_table());
    ASSERT_EQ(0, http_resource_create(url.data(), uint32(url.size()), nullptr, 0, TRUE, &res));
    ASSERT_EQ(0, http_pipe_create(&dm, &res->_base, &pipe));
    dp_set_pipe_interface(pipe, &pi);
    RANGE all{0, compute_unit_num(size)};
    ASSERT_EQ(0, http_pipe_open(pipe));
    ASSERT_EQ(0, http_pipe_change_ranges(pipe, &all));
  });
  ASSERT_TRUE(pipe);
  uint32 status = 0;
  int32 state = 0, err = 0;
  // Buffer waits and the data manager's timers run in virtual time: it moves while we poll.
  EXPECT_TRUE(eventually([&] {
    clock.advance(100);
    loop.run([&] {
      status = dm_get_status_code(&dm);
      state = http_pipe_get_state(pipe);
      err = http_pipe_get_err_code(pipe);
    });
    return status == DM_SUCCESS || state == HTTP_PIPE_STATE_FAILED;
  }));
  EXPECT_EQ(uint32(DM_SUCCESS), status) << "pipe state " << state << " error " << err;
  loop.run([&] { EXPECT_EQ(0, http_pipe_close(pipe)); });
  EXPECT_EQ(0, lumeo_test::run_command("cmp -s '" + clip + "' '" + out.file("copy.bin") + "'"));
  // One request for the whole file, no Range line, on one connection.
  std::vector<lumeo_test::NginxRequest> log = server.wait_requests(1);
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("", log[0].range);
  loop.run([&] { dm_unit_data_manager(&dm); });
  EXPECT_TRUE(eventually([&] {
    int closed = 0;
    loop.run([&] { closed = dm_test::calls().file_closed; });
    return closed == 1;
  }));
  // The closed pipe is gone once its cancelled operations came back.
  for (int i = 0; i < 20; ++i) loop.run([] {});
  loop.run([&] { http_resource_destroy(&res); });
}

}  // namespace
