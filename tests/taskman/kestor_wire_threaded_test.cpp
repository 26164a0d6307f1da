// The cloud client on the wire: the real task manager, engine and small HTTP client against a
// fake cloud service on 127.0.0.1 that decodes the bodies with the python codec. Then many
// actions answered at once while clears and a stop come at random moments.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "engine/engine_links.h"
#include "kestor_fixture_threaded.h"
#include "platform/net/net_facts.h"
#include "support/http_test_server.h"
#include "support/loop_runner.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "transfer/transfer_links.h"

namespace {

using kestor_test::kJump;
using kestor_test::ok_doc;
using lumeo_test::HttpTestReply;

class KestorWire : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ec_os_is_initialized()) ec_os_init(nullptr);
    kestor_test::g_reports = &reports_;
    kestor_test::set_modules();
    pt_register_engine_links();
    g_engine_links.init_ptl_modular = [] { return int32(SUCCESS); };
    g_engine_links.uninit_ptl_modular = [] { return int32(SUCCESS); };
    em_set_ec_table(em_ec_engine_table());
    ASSERT_TRUE(server_.start());
    dir_.write("ecm.cfg", "ks.host=127.0.0.1\nks.port=" + std::to_string(server_.port()) + "\n");
    start();
  }
  void start() {
    ASSERT_EQ(0, ecm_init(dir_.path().c_str(), uint32(dir_.path().size())));
    sd_uninit_network();  // an earlier test of this process may have left it running
    ASSERT_EQ(0, ecm_init_network(-1));
    ASSERT_TRUE(lumeo_test::eventually([] { return sd_get_network_status() != NET_STATUS_NONE; }));
    ASSERT_EQ(lumeo_test::ks_test_set_state(KS_LOGGED_IN, 18446744073709551615ull, "S1", kJump), SUCCESS);
  }
  void TearDown() override {
    ecm_uninit();
    sd_uninit_network();
    server_.stop();
    kestor_test::g_reports = nullptr;
  }
  std::string enc(const std::string &doc) { return kestor_test::codec("encode", kJump, true, true, doc); }
  // Everything answers at once: what is listed ends.
  void wait_empty() {
    while (lumeo_test::ks_run_on_taskman([] { return int32(ks_action_count() != 0); }) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::string plain_body(const lumeo_test::HttpTestRequest &r) {
    return kestor_test::codec("decode", kJump, true, true, r.body);
  }

  lumeo_test::HttpTestServer server_;
  lumeo_test::TempDir dir_;
  kestor_test::Reports reports_;
};

TEST_F(KestorWire, AccountGoesOutEncodedWithTheWholeCookie) {
  server_.script(HttpTestReply::status(
      200, "", enc(ok_doc("account_resp", "cookie=\"CK\" total_space=\"1048576\" used_space=\"0\" ref_page=\"p\""))));
  ASSERT_EQ(lumeo_test::ks_run_on_taskman([] { return ks_account(nullptr, kestor_test::on_account, 1); }), SUCCESS);
  kestor_test::Report r = reports_.wait(1)[0];
  EXPECT_EQ(r.result, SUCCESS);
  EXPECT_EQ(r.n1, 1024);
  EXPECT_EQ(r.n2, 0);
  ASSERT_EQ(server_.request_count(), 1u);
  lumeo_test::HttpTestRequest req = server_.requests()[0];
  EXPECT_EQ(req.method, "POST");
  // The client writes the target in absolute form.
  EXPECT_EQ(req.target, server_.url("/wireless_interface"));
  std::string cookie = "; " + req.header("Cookie") + ";";
  EXPECT_NE(cookie.find(std::string("; sessionid=") + kJump + ";"), std::string::npos) << cookie;
  EXPECT_EQ(plain_body(req),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Kestor version=\"1.0\" device=\"Apple Kestor 1.0\">\r\n"
            "\t\t<Command type=\"account_req\">\r\n\t\t<Request userid=\"18446744073709551615\" sessionid=\"S1\" />\r\n"
            "\t\t</Command>\r\n\t\t</Kestor>\r\n");
  EXPECT_TRUE(sd_file_exist(dir_.file("kestor_18446744073709551615.dat").c_str()));
}

TEST_F(KestorWire, AListReplyGoesThroughItsFile) {
  ASSERT_EQ(lumeo_test::ks_run_on_taskman([] { return ks_open_tree(ks_get_base()->user_id); }), SUCCESS);
  std::string nodes;
  for (int i = 0; i < 300; ++i) {
    nodes += "<node name=\"n" + std::to_string(i) + "\" type=\"1\" revision=\"1\" size=\"" + std::to_string(i) +
             "\" last_modified=\"1\" url=\"http://f/" + std::string(100, 'u') + "\" dcid=\"D\" num_files=\"0\" num_dirs=\"0\"/>";
  }
  server_.script(HttpTestReply::status(200, "", enc(ok_doc("list_resp", "num_nodes=\"300\" total_nodes=\"300\" dcid=\"T\"", nodes))));
  lumeo_test::KsActionPlan list;
  list.kind = KS_FILE_LIST;
  list.remote_path = "/";
  list.max_count = 500;
  list.document = "<list>" + std::string(200, 'l') + "</list>";
  list.callback = reinterpret_cast<void *>(kestor_test::on_list);
  ASSERT_EQ(lumeo_test::ks_test_post_action(list), SUCCESS);
  kestor_test::Report r = reports_.wait(1)[0];
  EXPECT_EQ(r.result, SUCCESS);
  EXPECT_EQ(r.n2, 300);
  EXPECT_EQ(plain_body(server_.requests()[0]), list.document);
}

// Replies answered at once by the service race the post's own bookkeeping; clears and a stop come
// in between. Every action ends or is cleared, and no callback comes twice.
TEST_F(KestorWire, ManyActionsWithClearsAndAStop) {
  const std::string reply = enc(ok_doc("account_resp", "cookie=\"c\" total_space=\"5000\""));
  // A copy: requests of cleared actions may still be answered after the test's body has ended.
  server_.set_responder([reply](const lumeo_test::HttpTestRequest &, HttpTestReply *out) {
    *out = HttpTestReply::status(200, "", reply);
    return true;
  });
  std::mt19937 rng(58);
  std::atomic<int> started{0};
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 50; ++i) {
      int64_t tag = round * 100 + i;
      if (lumeo_test::ks_run_on_taskman([&] {
            return ks_account(reinterpret_cast<void *>(tag), kestor_test::on_account, 0);
          }) == SUCCESS) {
        ++started;
      }
      if (rng() % 25 == 0) lumeo_test::ks_run_on_taskman([] { return ks_clean(); });
    }
    if (round == 2) {
      ASSERT_EQ(ecm_uninit(), SUCCESS);
      sd_uninit_network();
      start();
    } else {
      wait_empty();
    }
  }
  std::vector<kestor_test::Report> all = reports_.now();
  EXPECT_LE(all.size(), size_t(started.load()));
  std::set<void *> users;
  for (const kestor_test::Report &r : all) {
    EXPECT_EQ(r.result, SUCCESS);
    EXPECT_TRUE(users.insert(r.user).second) << "twice: " << r.user;
  }
  EXPECT_GT(all.size(), 0u);
}

}  // namespace
