// The engine stopped by the task manager with its peer layer running: the receive its UDP socket
// keeps posted is out in the socket proxy when the loop ends, and nothing of it is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "engine/ec_interface.h"
#include "platform/net/net_facts.h"
#include "platform/platform_start.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "support/temp_dir.h"
#include "taskman/ecm_http.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_startup.h"
#include "transfer/ptl/ptl_udp.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/transfer_links.h"

namespace {

std::atomic<int> g_answered{0};
void on_answer(void *, int32, char *, uint32, const MINI_HTTP_HEADER *, char *) { g_answered = 1; }

TEST(EngineStop, ThePeerLayersOutstandingReceiveIsFreedWithTheLoop) {
  if (!ec_os_is_initialized()) ec_os_init(nullptr);
  pt_register_engine_links();
  em_set_ec_table(em_ec_engine_table());
  EM_MODULE mini{init_mini_task_module, uninit_mini_task_module, mini_clear};
  em_set_module(EM_MODULE_MINI_HTTP, &mini);
  lumeo_test::HttpTestServer server;
  ASSERT_TRUE(server.start());
  server.script_for("/", lumeo_test::HttpTestReply::status(200, "", "hello"));
  lumeo_test::TempDir home;
  ASSERT_EQ(0, ecm_init(home.path().c_str(), uint32(home.path().size())));
  ASSERT_EQ(0, ecm_init_network(-1));
  // A small job starts the engine once the network is up.
  std::string url = server.url("/");
  char buffer[64];
  ECM_MINI_FILE_PARAM p;
  memset(&p, 0, sizeof p);
  p._url = url.data();
  p._url_len = uint32(url.size());
  p._recv_buffer = buffer;
  p._recv_buffer_size = sizeof buffer;
  p._callback = on_answer;
  ASSERT_TRUE(lumeo_test::eventually([&] { return ecm_get_mini_file_from_url(&p) == 0; }));
  ASSERT_TRUE(lumeo_test::eventually([] { return g_answered.load() == 1; }));
  // The speed limiter hands the peer layer's receive to the socket proxy at its first update.
  ASSERT_TRUE(lumeo_test::eventually([] { return socket_proxy_loop_records_out() > 0; }));
  ecm_uninit();
  sd_uninit_network();
  EXPECT_EQ(0u, socket_proxy_loop_records_out());
  EXPECT_EQ(0u, ptl_udp_closing_sockets());
}

}  // namespace
