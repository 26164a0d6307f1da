// The transfer library's registration with the engine's link table, and the engine's module rows
// reaching the real socket proxy and command proxies through it.
#include "transfer/ftp/ftp_data_pipe.h"
#include "transfer/http/http_data_pipe.h"
#include "transfer/http/mini_http.h"
#include "transfer/p2p/p2p_data_pipe.h"
#include "transfer/p2p/p2p_resource.h"
#include "transfer/ptl/ptl_modular.h"
#include "transfer/hub/reporter.h"
#include "transfer/hub/res_query.h"
#include "transfer/transfer_links.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/engine_links.h"
#include "engine/engine_modules.h"
#include "support/loop_runner.h"
#include "transfer/socket/cmd_proxy.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/ptl/ptl_links.h"
#include "transfer/socket/speed_limit.h"
#include "transfer/socket/tcp_device.h"
#include "transfer/udt/udt_modular.h"

namespace {

// One registration call fills the engine's global table of function pointers, and these tests
// compare the entries with the transfer functions by address, then call through a few of them. The
// fixture resets the table between tests, so a test has to call pt_register_engine_links before it
// uses an entry. The peer test creates, compares and closes through the table, while the proxy
// test starts modules from the rows that the search below finds by exact name. That search gives
// null for an unknown name, so callers assert on the result before using it.
const ENGINE_MODULE *row(const char *name) {
  const ENGINE_MODULE *rows = nullptr;
  uint32 count = 0;
  engine_modules_get(&rows, &count);
  for (uint32 i = 0; i < count; ++i) {
    if (strcmp(rows[i]._name, name) == 0) return &rows[i];
  }
  return nullptr;
}

class TransferLinks : public ::testing::Test {
 protected:
  // The link table and the module rows are globals that outlive a test, so both go back to a known
  // state first. Null and 0 do not leave the engine without rows: the last test looks two of them
  // up after this call and requires both.
  void SetUp() override {
    engine_links_reset();
    engine_modules_set(nullptr, 0);
  }
  void TearDown() override { engine_links_reset(); }
};

TEST_F(TransferLinks, RegistrationFillsOnlyTheTransferEntries) {
  // This is a copy taken before registration, while `after` below is a reference to the live
  // table. With two references both sides of the later comparisons would read the same memory.
  const ENGINE_LINKS before = g_engine_links;
  EXPECT_NE(&sl_set_speed_limit, before.sl_set_speed_limit);
  ASSERT_EQ(0, pt_register_engine_links());
  const ENGINE_LINKS &after = g_engine_links;
  EXPECT_EQ(&init_socket_proxy_module, after.init_socket_proxy_module);
  EXPECT_EQ(&uninit_socket_proxy_module, after.uninit_socket_proxy_module);
  EXPECT_EQ(&init_cmd_proxy_module, after.init_cmd_proxy_module);
  EXPECT_EQ(&uninit_cmd_proxy_module, after.uninit_cmd_proxy_module);
  EXPECT_EQ(&sl_set_speed_limit, after.sl_set_speed_limit);
  // The HTTP pipe and the small HTTP client are the real ones.
  EXPECT_EQ(&init_http_pipe_module, after.init_http_pipe_module);
  EXPECT_EQ(&uninit_http_pipe_module, after.uninit_http_pipe_module);
  EXPECT_EQ(&http_pipe_change_ranges, after.http_pipe_change_ranges);
  EXPECT_EQ(&init_mini_http, after.init_mini_http);
  EXPECT_EQ(&sd_http_get, after.sd_http_get);
  EXPECT_EQ(&sd_http_post, after.sd_http_post);
  EXPECT_EQ(&sd_http_close, after.sd_http_close);
  EXPECT_EQ(&init_ftp_pipe_module, after.init_ftp_pipe_module);
  EXPECT_EQ(&uninit_ftp_pipe_module, after.uninit_ftp_pipe_module);
  EXPECT_EQ(&ftp_pipe_change_ranges, after.ftp_pipe_change_ranges);
  EXPECT_EQ(&init_ptl_modular, after.init_ptl_modular);
  EXPECT_EQ(&uninit_ptl_modular, after.uninit_ptl_modular);
  EXPECT_EQ(&force_close_ptl_modular_res, after.force_close_ptl_modular_res);
  // The connect manager's HTTP and FTP kinds.
  EXPECT_EQ(&http_pipe_create, after.http_pipe_create);
  EXPECT_EQ(&http_pipe_open, after.http_pipe_open);
  EXPECT_EQ(&ftp_pipe_open, after.ftp_pipe_open);
  EXPECT_EQ(&ftp_pipe_close, after.ftp_pipe_close);
  // The entries have different function types, so they are cast to one pointer type to share a
  // loop. They are checked for presence rather than for a particular address.
  for (auto entry : {reinterpret_cast<void *>(after.http_resource_create), reinterpret_cast<void *>(after.ftp_resource_create),
                     reinterpret_cast<void *>(after.ftp_pipe_create), reinterpret_cast<void *>(after.http_resource_set_quarn)}) {
    EXPECT_NE(nullptr, entry);
  }
  // Being non-null doesn't prove that registration wrote the entry; being different from the copy
  // does.
  EXPECT_NE(before.http_resource_create, after.http_resource_create);
  EXPECT_NE(before.ftp_pipe_create, after.ftp_pipe_create);
  // The hub clients.
  EXPECT_EQ(&init_res_query_module, after.init_res_query_module);
  EXPECT_EQ(&uninit_res_query_module, after.uninit_res_query_module);
  EXPECT_EQ(&force_close_res_query_module_res, after.force_close_res_query_module_res);
  EXPECT_EQ(&res_query_update_hub, after.res_query_update_hub);
  EXPECT_EQ(&res_query_register_add_resource_handler, after.res_query_register_add_resource_handler);
  EXPECT_EQ(&res_query_shub_by_cid, after.res_query_shub_by_cid);
  EXPECT_EQ(&res_query_shub_by_url, after.res_query_shub_by_url);
  EXPECT_EQ(&res_query_phub, after.res_query_phub);
  EXPECT_EQ(&res_query_tracker, after.res_query_tracker);
  EXPECT_EQ(&res_query_cdn_manager, after.res_query_cdn_manager);
  EXPECT_EQ(&res_query_cancel, after.res_query_cancel);
  EXPECT_EQ(&init_reporter_module, after.init_reporter_module);
  EXPECT_EQ(&uninit_reporter_module, after.uninit_reporter_module);
  EXPECT_EQ(&force_close_report_module_res, after.force_close_report_module_res);
  EXPECT_EQ(&reporter_set_version_handle, after.reporter_set_version_handle);
  EXPECT_EQ(&reporter_new_install_handle, after.reporter_new_install_handle);
  EXPECT_EQ(&reporter_mobile_user_action_to_file_handle, after.reporter_mobile_user_action_to_file_handle);
  // The names differ here: the table's reporter_init takes the action file's initialiser, and
  // reporter_uninit further down takes the matching uninit.
  EXPECT_EQ(&reporter_init_action_file, after.reporter_init);
  EXPECT_EQ(&reporter_dw_stat, after.reporter_dw_stat);
  EXPECT_EQ(&reporter_dw_fail, after.reporter_dw_fail);
  EXPECT_EQ(&reporter_insertsres, after.reporter_insertsres);
  EXPECT_EQ(&emb_reporter_common_task_download_stat, after.emb_reporter_common_task_download_stat);
  EXPECT_EQ(&emb_reporter_common_task_download_fail, after.emb_reporter_common_task_download_fail);
  EXPECT_NE(before.emb_reporter_common_stop_task, after.emb_reporter_common_stop_task);
  EXPECT_EQ(&reporter_uninit_action_file, after.reporter_uninit);
  // Everything another module registers stays as it was.
  EXPECT_EQ(before.init_file_manager_module, after.init_file_manager_module);
  // Registering twice must succeed and leave the same pointer in place.
  EXPECT_EQ(0, pt_register_engine_links());
  EXPECT_EQ(&sl_set_speed_limit, g_engine_links.sl_set_speed_limit);
}

// After the address checks the entries are used in a fixed order: the module is initialised before
// a resource is created, and the pipe and the resources are released before it is uninitialised.
TEST_F(TransferLinks, PeerEntriesReachThePeerModule) {
  ASSERT_EQ(0, pt_register_engine_links());
  const ENGINE_LINKS &l = g_engine_links;
  EXPECT_EQ(&init_p2p_module, l.init_p2p_module);
  EXPECT_EQ(&uninit_p2p_module, l.uninit_p2p_module);
  EXPECT_EQ(&p2p_pipe_change_ranges, l.p2p_pipe_change_ranges);
  EXPECT_EQ(&p2p_pipe_get_speed, l.p2p_pipe_get_speed);
  EXPECT_EQ(&p2p_pipe_open, l.p2p_pipe_open);
  EXPECT_EQ(&p2p_pipe_close, l.p2p_pipe_close);
  EXPECT_EQ(&p2p_resource_destroy, l.p2p_resource_destroy);
  EXPECT_EQ(&p2p_resource_copy_lack_info, l.p2p_resource_copy_lack_info);
  EXPECT_EQ(&p2p_get_from, l.p2p_get_from);
  ASSERT_EQ(0, init_p2p_module());
  const uint8 gcid[20] = {9};
  RESOURCE *a = nullptr;
  RESOURCE *b = nullptr;
  ASSERT_EQ(0, l.p2p_resource_create("0011AABBCCDD003V", gcid, 99, 0x10, 0x0100007F, 1080, 2080, 3, 7, &a));
  // Same id in lower case, same gcid and size, but another address, other ports and another last
  // argument. The equality expected below therefore rests on neither letter case nor address.
  ASSERT_EQ(0, l.p2p_resource_create("0011aabbccdd003v", gcid, 99, 0, 0x0200007F, 1, 2, 0, 2, &b));
  EXPECT_TRUE(l.is_peer_res_equal(a, b));
  EXPECT_EQ(7, l.p2p_get_from(a));
  EXPECT_EQ(2, l.p2p_get_from(b));
  EXPECT_TRUE(l.p2p_is_cdn_resource(a));
  RESOURCE http = {};
  init_resource_info(&http, HTTP_RESOURCE_TYPE);
  // A peer and a record of another kind are not equal, though the call itself answers -1.
  EXPECT_FALSE(l.is_peer_res_equal(a, &http));
  // For a record that is no peer the expected answer is 5, which differs from the 7 and 2 stored
  // above and so can't have come from either.
  EXPECT_EQ(5, l.p2p_get_from(&http));
  uint32 h1 = 0;
  uint32 h2 = 0;
  uint32 h3 = 0;
  // The second argument is the id's length, 16 characters. h1 and h2 differ in the last number
  // alone, 1 against 2, and must hash alike; h3 changes 1080 to 1081 and must not.
  EXPECT_EQ(0, l.get_peer_hash_value("0011AABBCCDD003V", 16, 0x0100007F, 1080, 1, &h1));
  EXPECT_EQ(0, l.get_peer_hash_value("0011AABBCCDD003V", 16, 0x0100007F, 1080, 2, &h2));
  EXPECT_EQ(0, l.get_peer_hash_value("0011AABBCCDD003V", 16, 0x0100007F, 1081, 1, &h3));
  EXPECT_EQ(h1, h2);
  EXPECT_NE(h1, h3);
  EXPECT_EQ(3u, l.ptl_get_connect_type(0));
  DATA_PIPE *pipe = nullptr;
  ASSERT_EQ(0, l.p2p_pipe_create(nullptr, a, &pipe));
  EXPECT_EQ(uint32(P2P_PIPE), pipe->_data_pipe_type);
  // The pipe was made from `a` and was not opened, yet closing it has to succeed. It goes before
  // `a` is destroyed.
  EXPECT_EQ(0, l.p2p_pipe_close(pipe));
  EXPECT_EQ(0, l.p2p_resource_destroy(&a));
  EXPECT_EQ(0, l.p2p_resource_destroy(&b));
  EXPECT_EQ(nullptr, a);
  EXPECT_EQ(0, uninit_p2p_module());
}

// The same call also fills a second table, the transfer layer's own, which the fixture does not
// reset; the test therefore resets it at both ends.
TEST_F(TransferLinks, RegistrationGivesTheTransferLayerItsReliableUdpTransport) {
  ptl_links_reset();
  ASSERT_EQ(0, pt_register_engine_links());
  const PTL_LINKS &l = g_ptl_links;
  EXPECT_EQ(&init_udt_modular, l._steps[PTL_STEP_UDT]._init);
  EXPECT_EQ(&uninit_udt_modular, l._steps[PTL_STEP_UDT]._uninit);
  for (PTL_UDP_HANDLER row : {l._syn, l._reset, l._nat_keepalive, l._ack, l._data}) EXPECT_NE(nullptr, row);
  EXPECT_NE(nullptr, l._udt._send);
  EXPECT_NE(nullptr, l._udt._recv);
  EXPECT_NE(nullptr, l._udt._close);
  EXPECT_EQ(&udt_set_udp_buffer_low, l._set_udp_buffer_low);
  EXPECT_EQ(&init_tcp_modular, l._steps[PTL_STEP_TCP_DEVICE]._init);
  EXPECT_EQ(&uninit_tcp_modular, l._steps[PTL_STEP_TCP_DEVICE]._uninit);
  EXPECT_NE(nullptr, l._tcp._send);
  EXPECT_NE(nullptr, l._tcp._recv);
  EXPECT_NE(nullptr, l._tcp._close);
  ptl_links_reset();
}

TEST_F(TransferLinks, ModuleRowsStartTheRealProxiesAndTheSetterReachesTheLimiter) {
  ASSERT_EQ(0, pt_register_engine_links());
  const ENGINE_MODULE *proxy = row("socket_proxy");
  const ENGINE_MODULE *cmd = row("cmd_proxy");
  ASSERT_NE(nullptr, proxy);
  ASSERT_NE(nullptr, cmd);
  lumeo_test::LoopRunner loop;
  // Start, use and stop all happen inside the runner's callback. A fatal assertion in there
  // returns from the lambda, not from the test body, so after a failed init the uninit calls are
  // skipped as well.
  loop.run([&] {
    ASSERT_EQ(0, proxy->_init());
    ASSERT_EQ(0, cmd->_init());
    SOCKET s = INVALID_SOCKET;
    EXPECT_EQ(0, socket_proxy_create(&s, SOCKET_KIND_TCP));
    EXPECT_EQ(0, socket_proxy_close(s));
    EXPECT_EQ(0u, list_size(cmd_proxy_list()));
    // The setter is called through the table, and its effect is read from the limiter directly:
    // 100 becomes 102400, which is 100 * 1024.
    EXPECT_EQ(0, g_engine_links.sl_set_speed_limit(100, SL_NO_LIMIT));
    EXPECT_EQ(49152u, sl_get_p2s_recv_block_size());
    SL_STATE st = {};
    sl_get_state(&st);
    EXPECT_EQ(102400u, st._download_limit);
    // The limits are global and would carry over to later tests, so they are lifted before the
    // modules stop.
    g_engine_links.sl_set_speed_limit(SL_NO_LIMIT, SL_NO_LIMIT);
    EXPECT_EQ(0, cmd->_uninit());
    EXPECT_EQ(0, proxy->_uninit());
  });
}

}  // namespace
