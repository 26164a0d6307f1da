// The resource query client on the real loop against the test hub: every query decoded field by
// field by the reference codec, answers turned into resources and callbacks, one connection per
// hub kept while the hub keeps it, retries and the 50-second rule in virtual time.
#include "transfer/hub/res_query.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device/device_facts.h"
#include "platform/files/settings.h"
#include "platform/net/net_facts.h"
#include "support/debug_lines.h"
#include "support/engine_loop.h"
#include "support/engine_start.h"
#include "support/loop_runner.h"
#include "support/python_ref.h"
#include "support/test_hub.h"
#include "support/virtual_clock.h"
#include "transfer/hub/hub_envelope.h"
#include "transfer/hub/res_query_cmd.h"
#include "transfer/hub/res_query_setting.h"
#include "transfer/socket/socket_proxy.h"

// Its own namespace: the tests of a folder are compiled together.
namespace res_query_threaded_test {

namespace {

using lumeo_test::eventually;
using lumeo_test::HubTurn;
using lumeo_test::TestHub;

// Bytes that are no UTF-8 text, so the codec shows them as hex.
const std::string kCid = std::string(20, '\x91');
const std::string kGcid = std::string(20, '\xA2');
const uint8 *bytes(const std::string &s) { return reinterpret_cast<const uint8 *>(s.data()); }
std::string hex(const std::string &s) { return lumeo_test::to_hex(bytes(s), s.size()); }

// Everything the client told its requesters and the resource handlers, in order.
struct Log {
  std::mutex lock;
  std::vector<std::string> events;
  void add(const std::string &e) {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(e);
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }
  size_t size() {
    std::lock_guard<std::mutex> g(lock);
    return events.size();
  }
} g_log;

std::string who(void *user) { return std::to_string(reinterpret_cast<uintptr_t>(user)); }
void *requester(uintptr_t n) { return reinterpret_cast<void *>(n); }

int32 on_server(void *user, const char *url, uint32 url_len, const char *ref, uint32 ref_len, BOOL origin,
                uint8 level) {
  g_log.add("server " + who(user) + " " + std::string(url, url_len) + " ref=" + std::string(ref, ref_len) +
            " origin=" + std::to_string(origin) + " level=" + std::to_string(level));
  return 0;
}

int32 on_peer(void *user, const char *peer_id, const uint8 *gcid, uint64 size, uint8 cap, uint32 ip, uint16 tcp,
              uint16 udp, uint8 level, uint8 from) {
  char addr[32];
  inet_ntop(AF_INET, &ip, addr, sizeof(addr));
  g_log.add("peer " + who(user) + " " + peer_id +
            " gcid=" + (gcid ? hex(std::string(reinterpret_cast<const char *>(gcid), 20)) : "none") +
            " size=" + std::to_string(size) + " cap=" + std::to_string(cap) + " " + addr + ":" + std::to_string(tcp) +
            "/" + std::to_string(udp) + " level=" + std::to_string(level) + " from=" + std::to_string(from));
  return 0;
}

int32 on_shub(void *user, int32 err, uint8 result, uint64 size, const uint8 *cid, const uint8 *gcid, uint32 hash_kind,
              const uint8 *bcids, uint32 bcids_len, uint32 block_size, uint32 control_byte, const char *suffix,
              int32 control_word) {
  auto id = [](const uint8 *p) { return p ? hex(std::string(reinterpret_cast<const char *>(p), 20)) : "none"; };
  g_log.add("shub " + who(user) + " err=" + std::to_string(err) + " result=" + std::to_string(result) + " size=" +
            std::to_string(size) + " cid=" + id(cid) + " gcid=" + id(gcid) + " kind=" + std::to_string(hash_kind) +
            " bcids=" + (bcids ? hex(std::string(reinterpret_cast<const char *>(bcids), bcids_len)) : "") +
            " block=" + std::to_string(block_size) + " cbyte=" + std::to_string(control_byte) +
            " suffix=" + (suffix ? suffix : "") + " cword=" + std::to_string(control_word));
  return 0;
}

int32 on_phub(void *user, int32 err, uint8 result) {
  g_log.add("phub " + who(user) + " err=" + std::to_string(err) + " result=" + std::to_string(result));
  return 0;
}

int32 on_tracker(void *user, int32 err, uint8 result, uint32 word, uint32 value) {
  g_log.add("tracker " + who(user) + " err=" + std::to_string(err) + " result=" + std::to_string(result) +
            " word=" + std::to_string(word) + " value=" + std::to_string(value));
  return 0;
}

int32 on_cdn(int32 err, void *user, uint8 result, BOOL end, const char *host, uint16 port) {
  g_log.add("cdn " + who(user) + " err=" + std::to_string(err) + " result=" + std::to_string(result) +
            " end=" + std::to_string(end) + " " + (host ? host : "none") + ":" + std::to_string(port));
  return 0;
}

constexpr ENGINE_MODULE kSocketProxyRow[] = {{"socket_proxy", init_socket_proxy_module, uninit_socket_proxy_module}};
const char *const kHubKeys[] = {"shub", "phub", "partner_cdn", "tracker", "bt_hub", "cdn_manager"};

class ResQuery : public ::testing::Test {
 protected:
  ResQuery() {
    {
      std::lock_guard<std::mutex> g(g_log.lock);
      g_log.events.clear();
    }
    sd_set_net_type(NET_TYPE_WIFI);
    sd_set_local_ip(htonl(0x7F000002));
    const uint16 port = hub_.port();
    loop_.run([port] {
      ASSERT_EQ(0, lumeo_test::start_engine_modules("socket_proxy", kSocketProxyRow));
      for (const char *key : kHubKeys) {
        settings_set_str_item((std::string("res_query_setting.") + key + "_addr").c_str(), "127.0.0.1");
        settings_set_int_item((std::string("res_query_setting.") + key + "_port").c_str(), port);
      }
      ASSERT_EQ(0, init_res_query_module());
      res_query_register_add_resource_handler(on_server, on_peer);
    });
  }
  ~ResQuery() override {
    loop_.run([] {
      uninit_res_query_module();
      lumeo_test::stop_engine_modules("socket_proxy", kSocketProxyRow);
    });
    sd_set_local_ip(0);
  }

  void wait_events(size_t n) {
    ASSERT_TRUE(eventually([&] { return g_log.size() >= n; })) << n;
  }
  void wait_requests(size_t n) {
    ASSERT_TRUE(eventually([&] { return hub_.requests().size() >= n; })) << n;
  }
  void advance(uint32 ms) {
    loop_.run([&] { clock_.advance(ms); });
  }
  RES_QUERY_HUB_STATE state(uint32 hub) {
    RES_QUERY_HUB_STATE st = {};
    loop_.run([&] { res_query_peek_hub(hub, &st); });
    return st;
  }
  // Waits until the hub's failed command waits out its 5 s, then lets them pass.
  void pass_retry_wait(uint32 hub) {
    ASSERT_TRUE(eventually([&] { return state(hub)._retry_waiting != FALSE; }));
    advance(RES_QUERY_RETRY_WAIT_MS);
  }
  static std::string local_ip() {
    const uint32 ip = sd_get_local_ip();
    char text[32];
    inet_ntop(AF_INET, &ip, text, sizeof(text));
    return text;
  }
  std::map<std::string, std::string> decoded(size_t i) { return hub_.decode(hub_.requests().at(i).body); }

  void shub_url(uintptr_t who, const char *url, const char *ref = "") {
    loop_.run([&] { EXPECT_EQ(0, res_query_shub_by_url(requester(who), on_shub, url, ref, 1, 20, 20, 3)); });
  }

  lumeo_test::VirtualClock clock_{7000000};
  TestHub hub_;
  bool started_ = hub_.start();
  lumeo_test::LoopRunner loop_;
};

TEST_F(ResQuery, ServerHubQueriesDecodeToTheirLayouts) {
  for (int i = 0; i < 3; ++i) hub_.answer("{\"cmd\": 2002, \"result\": 0}");
  std::vector<std::string> ips;
  loop_.run([&] { ips.push_back(local_ip()); });
  shub_url(1, "http://user:secret@127.0.0.1:8080/a.mp4", "http://u:pw@127.0.0.1/");
  wait_events(1);
  loop_.run([&] {
    ips.push_back(local_ip());
    EXPECT_EQ(0, res_query_shub_by_cid(requester(2), on_shub, bytes(kCid), 123456789, FALSE, "http://127.0.0.1", 1, 20,
                                       7, 2, 0));
  });
  wait_events(2);
  loop_.run([&] {
    ips.push_back(local_ip());
    EXPECT_EQ(0, res_query_shub_by_cid(requester(3), on_shub, bytes(kCid), 55, TRUE, kGcid.data(), 1, 20, 7, 4, 0));
  });
  wait_events(3);
  for (const std::string &e : g_log.all()) EXPECT_NE(e.find("err=0 result=0"), std::string::npos) << e;

  char peer_id[PEERID_SIZE] = {};
  get_peerid(peer_id, PEERID_SIZE);
  const std::string loopback = "http://127.0.0.1";
  struct Want {
    std::string flags, first, cid, size, third, ref, count, bonus;
  } want[] = {
      {"0", "http://127.0.0.1:8080/a.mp4", "", "0", "http://127.0.0.1:8080/a.mp4", "http://127.0.0.1/", "3", "20"},
      {"1", loopback, hex(kCid), "123456789", loopback, loopback, "2", "7"},
      {"5", hex(kGcid), hex(kCid), "55", loopback, loopback, "4", "7"},
  };
  uint32 first_seq = 0;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto f = decoded(i);
    ASSERT_EQ(f.count("error"), 0u) << f["error"];
    EXPECT_EQ(f["version"], "54");
    EXPECT_EQ(f["cmd"], "2001");
    if (i == 0) first_seq = uint32(std::stoul(f["seq"]));
    EXPECT_EQ(f["seq"], std::to_string(first_seq + i));
    EXPECT_EQ(f["flags"], want[i].flags);
    EXPECT_EQ(f["first"], want[i].first);
    EXPECT_EQ(f["cid"], want[i].cid);
    EXPECT_EQ(f["file_size"], want[i].size);
    EXPECT_EQ(f["third"], want[i].third);
    EXPECT_EQ(f["ref"], want[i].ref);
    EXPECT_EQ(f["query_count"], want[i].count);
    EXPECT_EQ(f["bonus"], want[i].bonus);
    EXPECT_EQ(f["max_res"], "20");
    EXPECT_EQ(f["peer_id"], std::string(peer_id, 16));
    EXPECT_EQ(f["ip"], ips[i]);
    EXPECT_EQ(f["left"], "0");
    const size_t variable = want[i].first.size() / (i == 2 ? 2 : 1) + want[i].cid.size() / 2 + want[i].third.size() +
                            16 + want[i].ref.size() + f["partner"].size();
    EXPECT_EQ(f["body_len"], std::to_string(60 + variable));
    EXPECT_EQ(f["length"], std::to_string(hub_encrypted_length(uint32(60 + variable)) - 12));
    const auto r = hub_.requests().at(i);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.body.size(), hub_encrypted_length(uint32(std::stoul(f["body_len"]))));
  }
  for (const auto &r : hub_.requests()) {
    EXPECT_EQ(r.head.find("secret"), std::string::npos);
    EXPECT_EQ(r.head.find(":pw"), std::string::npos);
  }
}

TEST_F(ResQuery, TooLongTextsAreRefused) {
  const std::string long_url = "http://127.0.0.1/" + std::string(1024 - 17, 'a');
  loop_.run([&] {
    EXPECT_EQ(-1, res_query_shub_by_url(requester(1), on_shub, long_url.c_str(), "", 1, 20, 20, 0));
    EXPECT_EQ(-1, res_query_shub_by_url(requester(1), on_shub, "http://127.0.0.1/", long_url.c_str(), 1, 20, 20, 0));
  });
  EXPECT_EQ(hub_.requests().size(), 0u);
}

TEST_F(ResQuery, ServerHubAnswerGivesServersThenTheCompletion) {
  const std::string bcids = std::string(20, '\x33') + std::string(20, '\x44');
  hub_.answer("{\"cmd\": 2002, \"file_size\": 987654, \"cid\": \"" + hex(kCid) + "\", \"gcid\": \"" + hex(kGcid) +
              "\", \"block_size\": 262144, \"hash_kind\": 2, \"bcids\": \"" + hex(bcids) +
              "\", \"suffix\": \"mp4\", \"control_byte\": 9, \"control_word\": 77, \"servers\": ["
              "{\"url\": \"http://127.0.0.1:8001/clip.mp4\", \"ref\": \"http://127.0.0.1/\", \"level\": 3},"
              "{\"url\": \"http://127.0.0.1/a\\u0000b\"},"
              "{\"url\": \"ftp://127.0.0.1:2121/clip.mp4\", \"level\": 1}]}");
  shub_url(5, "http://127.0.0.1/clip.mp4");
  wait_events(3);
  const auto events = g_log.all();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "server 5 http://127.0.0.1:8001/clip.mp4 ref=http://127.0.0.1/ origin=0 level=3");
  EXPECT_EQ(events[1], "server 5 ftp://127.0.0.1:2121/clip.mp4 ref= origin=0 level=1");
  EXPECT_EQ(events[2], "shub 5 err=0 result=1 size=987654 cid=" + hex(kCid) + " gcid=" + hex(kGcid) +
                           " kind=2 bcids=" + hex(bcids) + " block=262144 cbyte=9 suffix=mp4 cword=77");
}

TEST_F(ResQuery, BrokenServerHubAnswersFailTheQuery) {
  const char *cases[] = {
      "{\"cmd\": 2002, \"cid\": \""
      "1111111111111111111111111111111111111111"
      "\", \"cid_len\": 19}",
      "{\"cmd\": 2002, \"seq\": 4000000}",
      "{\"cmd\": 2002, \"servers\": [{\"raw\": \"08000000ffffffff\"}]}",
      "{\"cmd\": 60}",
  };
  uintptr_t who = 10;
  for (const char *c : cases) {
    SCOPED_TRACE(c);
    const size_t before = g_log.size();
    hub_.answer(c);
    shub_url(who, "http://127.0.0.1/x");
    wait_events(before + 1);
    EXPECT_EQ(g_log.all().back(), "shub " + std::to_string(who) +
                                      " err=-1 result=0 size=0 cid=none gcid=none kind=0 bcids= block=0 cbyte=0 "
                                      "suffix= cword=0");
    ++who;
  }
}

TEST_F(ResQuery, PeerHubQueryAndPeers) {
  hub_.answer("{\"cmd\": 60, \"cid\": \"" + hex(kCid) + "\", \"file_size\": 4242, \"gcid\": \"" + hex(kGcid) +
              "\", \"peers\": [{\"id\": \"0123456789ABCDEF\", \"ip\": \"127.0.0.5\", \"tcp\": 3000, \"udp\": 3001,"
              " \"level\": 2, \"cap\": 32769},"
              "{\"id\": \"FEDCBA9876543210\", \"ip\": \"127.0.0.6\", \"tcp\": 4000, \"short\": true, \"cap\": 7}]}");
  loop_.run([&] { EXPECT_EQ(0, res_query_phub(requester(7), on_phub, bytes(kCid), bytes(kGcid), 4242, 20, 4)); });
  wait_events(3);
  const auto events = g_log.all();
  EXPECT_EQ(events[0],
            "peer 7 0123456789ABCDEF gcid=" + hex(kGcid) + " size=4242 cap=1 127.0.0.5:3000/3001 level=2 from=1");
  EXPECT_EQ(events[1],
            "peer 7 FEDCBA9876543210 gcid=" + hex(kGcid) + " size=4242 cap=7 127.0.0.6:4000/0 level=0 from=1");
  EXPECT_EQ(events[2], "phub 7 err=0 result=0");

  auto f = decoded(0);
  ASSERT_EQ(f.count("error"), 0u) << f["error"];
  EXPECT_EQ(f["version"], "65");
  EXPECT_EQ(f["cmd"], "59");
  EXPECT_EQ(f["cid"], hex(kCid));
  EXPECT_EQ(f["gcid"], hex(kGcid));
  EXPECT_EQ(f["file_size"], "4242");
  EXPECT_EQ(f["bonus"], "20");
  EXPECT_EQ(f["kind"], "4");
  EXPECT_EQ(f["p2p_capability"], "105");
  EXPECT_EQ(f["one"], "1");
  EXPECT_EQ(f["left"], "0");
  EXPECT_EQ(f["body_len"], std::to_string(62 + 16 + 20 + 20 + f["partner"].size()));
}

TEST_F(ResQuery, PeerHubAnswerRules) {
  struct Case {
    std::string answer;
    uint32 net;
    std::vector<std::string> peers;  // ids added, in order
    std::string end;
  } cases[] = {
      // On WAP only peers with bit 0x8000 and without bit 1 are kept; a short entry's byte never has 0x8000.
      {"{\"cmd\": 60, \"gcid\": \"" + hex(kGcid) +
           "\", \"peers\": [{\"id\": \"AAAAAAAAAAAAAAAA\", \"ip\": \"127.0.0.5\", \"tcp\": 1, \"cap\": 32768},"
           "{\"id\": \"BBBBBBBBBBBBBBBB\", \"ip\": \"127.0.0.5\", \"tcp\": 1, \"cap\": 32769},"
           "{\"id\": \"CCCCCCCCCCCCCCCC\", \"ip\": \"127.0.0.5\", \"tcp\": 1, \"short\": true, \"cap\": 0}]}",
       NET_TYPE_WAP | NET_TYPE_CELLULAR,
       {"AAAAAAAAAAAAAAAA"},
       "err=0 result=0"},
      {"{\"cmd\": 60, \"gcid\": \"" + hex(kGcid) +
           "\", \"peers\": [{\"id\": \"AAAAAAAAAAAAAAAA\", \"ip\": \"127.0.0.5\", \"tcp\": 1},"
           "{\"id\": \"BBBBBBBBBBBBBBB\", \"ip\": \"127.0.0.5\", \"tcp\": 1},"
           "{\"id\": \"CCCCCCCCCCCCCCCC\", \"ip\": \"127.0.0.5\", \"tcp\": 1}]}",
       NET_TYPE_WIFI,
       {"AAAAAAAAAAAAAAAA"},
       "err=-1 result=0"},
      {"{\"cmd\": 60, \"result\": 3}", NET_TYPE_WIFI, {}, "err=0 result=3"},
      {"{\"cmd\": 60, \"gcid\": \"" + hex(kGcid) + "\", \"gcid_len\": 19}", NET_TYPE_WIFI, {}, "err=-1 result=0"},
  };
  uintptr_t who = 20;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    const size_t before = g_log.size();
    hub_.answer(c.answer);
    // The net type matters only to the reading: the connection is made before it is set.
    hub_.server().hold_replies(true);
    loop_.run([&] { EXPECT_EQ(0, res_query_phub(requester(who), on_phub, bytes(kCid), bytes(kGcid), 1, 20, 4)); });
    wait_requests(size_t(who - 19));
    loop_.run([&] { sd_set_net_type(c.net); });
    hub_.server().hold_replies(false);
    wait_events(before + c.peers.size() + 1);
    loop_.run([&] { sd_set_net_type(NET_TYPE_WIFI); });
    const auto events = g_log.all();
    ASSERT_EQ(events.size(), before + c.peers.size() + 1);
    for (size_t i = 0; i < c.peers.size(); ++i)
      EXPECT_EQ(events[before + i].substr(0, 8 + 16), "peer " + std::to_string(who) + " " + c.peers[i]);
    EXPECT_EQ(events.back(), "phub " + std::to_string(who) + " " + c.end);
    ++who;
  }
}

TEST_F(ResQuery, PeerHubSequenceMismatchIsPrintedAndFails) {
  hub_.answer("{\"cmd\": 60, \"seq\": 4000000, \"gcid\": \"" + hex(kGcid) + "\"}");
  lumeo_test::DebugLines lines;
  loop_.run([&] { EXPECT_EQ(0, res_query_phub(requester(8), on_phub, bytes(kCid), bytes(kGcid), 1, 20, 4)); });
  wait_events(1);
  const std::string out = lines.text();
  EXPECT_NE(out.find("\n notify_res_query_phub_failed!\n"), std::string::npos);
  EXPECT_EQ(g_log.all()[0], "phub 8 err=-1 result=0");
}

TEST_F(ResQuery, TrackerQueryAndPeers) {
  hub_.answer(
      "{\"cmd\": 236, \"tracker\": 31337, \"peers\": ["
      "{\"id\": \"0123456789ABCDEF\", \"ip\": \"127.0.0.7\", \"tcp\": 5000, \"udp\": 5001, \"level\": 4, \"cap\": "
      "9}]}");
  loop_.run([&] { EXPECT_EQ(0, res_query_tracker(requester(9), on_tracker, 4711, bytes(kGcid), 8888, 20, 20, 0, 0)); });
  wait_events(2);
  const auto events = g_log.all();
  EXPECT_EQ(events[0],
            "peer 9 0123456789ABCDEF gcid=none size=18446744073709551615 cap=9 127.0.0.7:5000/5001 level=4 from=0");
  EXPECT_EQ(events[1], "tracker 9 err=0 result=0 word=600 value=31337");
  auto f = decoded(0);
  ASSERT_EQ(f.count("error"), 0u) << f["error"];
  EXPECT_EQ(f["version"], "65");
  EXPECT_EQ(f["cmd"], "22");
  EXPECT_EQ(f["last_value"], "4711");
  EXPECT_EQ(f["gcid"], hex(kGcid));
  EXPECT_EQ(f["file_size"], "8888");
  EXPECT_EQ(f["max_res"], "20");
  EXPECT_EQ(f["p2p_capability"], "105");
  EXPECT_EQ(f["left"], "0");
  EXPECT_EQ(f["body_len"], std::to_string(71 + 20 + 16 + f["partner"].size()));
}

TEST_F(ResQuery, CdnManagerPage) {
  HubTurn page;
  const std::string body =
      "<html><script>var list=[{ip:\"127.0.0.8\",port:8080},{ip:\"127.0.0.9\",port:80}];</script>"
      "{ip:\"127.0.0.10\",port:1}</html>";
  page.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  hub_.script(page);
  loop_.run([&] {
    EXPECT_EQ(RES_QUERY_CDN_BAD_ARGUMENT, res_query_cdn_manager(requester(4), nullptr, 1, bytes(kGcid), 1));
    EXPECT_EQ(RES_QUERY_CDN_BAD_ARGUMENT, res_query_cdn_manager(requester(4), on_cdn, 1, nullptr, 1));
    EXPECT_EQ(0, res_query_cdn_manager(requester(4), on_cdn, 1, bytes(kGcid), 1));
  });
  wait_events(3);
  const auto events = g_log.all();
  EXPECT_EQ(events[0], "cdn 4 err=0 result=0 end=0 127.0.0.8:8080");
  EXPECT_EQ(events[1], "cdn 4 err=0 result=0 end=0 127.0.0.9:80");
  EXPECT_EQ(events[2], "cdn 4 err=0 result=0 end=1 none:0");
  const std::string port = std::to_string(hub_.port());
  std::string gcid_hex;
  for (int i = 0; i < 20; ++i) gcid_hex += "A2";
  EXPECT_EQ(hub_.requests().at(0).head,
            "GET /getCdnresource_common?ver=2000&gcid=" + gcid_hex + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                "\r\nUser-Agent: Mozilla/4.0\r\nConnection: Keep-Alive\r\nAccept: */*\r\n\r\n");
}

TEST_F(ResQuery, CdnPageThatNeverEndsIsRetriedThenFailed) {
  for (int i = 0; i < 4; ++i) {
    HubTurn endless;
    endless.raw = "HTTP/1.1 200 OK\r\n\r\n<script>" + std::string(1100, 'x');
    endless.close_after = true;
    hub_.script(endless);
  }
  loop_.run([&] { EXPECT_EQ(0, res_query_cdn_manager(requester(4), on_cdn, 1, bytes(kGcid), 1)); });
  for (size_t sends = 1; sends <= 3; ++sends) {
    wait_requests(sends);
    pass_retry_wait(HUB_CDN_MANAGER);
  }
  wait_events(1);
  EXPECT_EQ(hub_.requests().size(), 4u);
  EXPECT_EQ(g_log.all(), std::vector<std::string>{"cdn 4 err=8195 result=255 end=1 none:0"});
}

TEST_F(ResQuery, QueriesShareAConnectionWhileTheHubKeepsIt) {
  hub_.answer("{\"cmd\": 2002, \"result\": 0}");
  hub_.answer("{\"cmd\": 2002, \"result\": 0}", true);
  hub_.answer("{\"cmd\": 2002, \"result\": 0}");
  // Both queued in one loop turn: the second waits behind the first, so the connection is still
  // held when it goes (a device whose queue runs empty closes its connection).
  loop_.run([&] {
    EXPECT_EQ(0, res_query_shub_by_url(requester(1), on_shub, "http://127.0.0.1/a", "", 1, 20, 20, 3));
    EXPECT_EQ(0, res_query_shub_by_url(requester(2), on_shub, "http://127.0.0.1/b", "", 1, 20, 20, 3));
  });
  wait_events(2);
  // The hub closed after the second: the third goes on a new connection at once, no wait.
  shub_url(3, "http://127.0.0.1/c");
  wait_events(3);
  const auto reqs = hub_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].connection, reqs[1].connection);
  EXPECT_NE(reqs[2].connection, reqs[1].connection);
  for (const std::string &e : g_log.all()) EXPECT_NE(e.find("err=0"), std::string::npos) << e;
}

TEST_F(ResQuery, AConnectionClosedBetweenCommandsCostsNoSend) {
  // No send may be lost: with no retries allowed, a counted failure would fail the second query.
  loop_.run([] {
    settings_set_int_item("res_query_setting.cmd_retry_times", 0);
    uninit_res_query_module();
    init_res_query_module();
  });
  HubTurn first;
  first.answer_json = "{\"cmd\": 2002, \"result\": 0}";
  first.close_unsaid = true;
  hub_.script(first);
  hub_.answer("{\"cmd\": 2002, \"result\": 0}");
  loop_.run([&] {
    EXPECT_EQ(0, res_query_shub_by_url(requester(1), on_shub, "http://127.0.0.1/a", "", 1, 20, 20, 0));
    EXPECT_EQ(0, res_query_shub_by_url(requester(2), on_shub, "http://127.0.0.1/b", "", 1, 20, 20, 0));
  });
  wait_events(2);
  loop_.run([] { settings_set_int_item("res_query_setting.cmd_retry_times", 3); });
  for (const std::string &e : g_log.all()) EXPECT_NE(e.find("err=0"), std::string::npos) << e;
  const auto reqs = hub_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].connection, reqs[1].connection);
}

TEST_F(ResQuery, SilentHubIsCancelledAfterFiftySecondsAndRetried) {
  for (int i = 0; i < 4; ++i) {
    HubTurn silent;
    silent.silent = true;
    hub_.script(silent);
  }
  shub_url(6, "http://127.0.0.1/slow");
  for (size_t sends = 1; sends <= 4; ++sends) {
    SCOPED_TRACE(sends);
    wait_requests(sends);
    // One loop turn, so the socket's own read time-out never gets its say.
    RES_QUERY_HUB_STATE at50 = {}, at51 = {};
    loop_.run([&] {
      clock_.advance(50000);
      res_query_update_hub();
      res_query_peek_hub(0, &at50);
      clock_.advance(1000);
      res_query_update_hub();
      res_query_peek_hub(0, &at51);
    });
    EXPECT_FALSE(at50._cancel_pending);
    EXPECT_TRUE(at51._cancel_pending);
    if (sends < 4) {
      pass_retry_wait(0);
      EXPECT_EQ(g_log.size(), 0u);
    }
  }
  wait_events(1);
  EXPECT_EQ(g_log.all()[0].substr(0, 14), "shub 6 err=-1 ");
  EXPECT_EQ(hub_.requests().size(), 4u);
}

TEST_F(ResQuery, CancelDetachesTheRequester) {
  HubTurn silent;
  silent.silent = true;
  hub_.script(silent);
  hub_.answer("{\"cmd\": 2002, \"result\": 0}");
  shub_url(1, "http://127.0.0.1/a");
  shub_url(2, "http://127.0.0.1/b");
  wait_requests(1);
  loop_.run([&] {
    EXPECT_EQ(0, res_query_cancel(requester(1), 0));
    EXPECT_EQ(-1, res_query_cancel(requester(1), 0));
    EXPECT_EQ(-1, res_query_cancel(requester(99), 1));
    EXPECT_EQ(0, res_query_cancel(requester(99), 5));
  });
  // The detached command ends by the 50-second rule without a word; the next one runs.
  loop_.run([&] {
    clock_.advance(51000);
    res_query_update_hub();
  });
  wait_events(1);
  const auto events = g_log.all();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].substr(0, 13), "shub 2 err=0 ");
}

TEST_F(ResQuery, OversizedAnswersAreNetworkErrorsAndRetried) {
  HubTurn endless;
  endless.raw = "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(1100, 'a');
  endless.close_after = true;
  hub_.script(endless);
  HubTurn huge;
  std::string head(12, '\0');
  head[0] = 54;
  const uint32 big = HUB_MAX_ANSWER_SIZE;
  std::memcpy(&head[8], &big, 4);
  huge.raw = "HTTP/1.1 200 OK\r\n\r\n" + head;
  huge.close_after = true;
  hub_.script(huge);
  hub_.answer("{\"cmd\": 2002, \"result\": 0}");
  shub_url(1, "http://127.0.0.1/a");
  for (size_t sends = 1; sends <= 2; ++sends) {
    wait_requests(sends);
    pass_retry_wait(0);
  }
  wait_events(1);
  EXPECT_EQ(hub_.requests().size(), 3u);
  EXPECT_EQ(g_log.all()[0].substr(0, 13), "shub 1 err=0 ");
}

TEST_F(ResQuery, AnswersArriveInAnyPiecesAndNoticesAreSkipped) {
  HubTurn drip;
  drip.answer_json = "{\"cmd\": 2002, \"file_size\": 77, \"servers\": [{\"url\": \"http://127.0.0.1/z\"}]}";
  drip.drip = true;
  hub_.script(drip);
  HubTurn notice;
  notice.answer_json = "{\"cmd\": 2002, \"result\": 0}";
  notice.notice_json = "{\"cmd\": 1006}";
  hub_.script(notice);
  shub_url(1, "http://127.0.0.1/a");
  wait_events(2);
  shub_url(2, "http://127.0.0.1/b");
  wait_events(3);
  const auto events = g_log.all();
  EXPECT_EQ(events[0], "server 1 http://127.0.0.1/z ref= origin=0 level=0");
  EXPECT_EQ(events[1].substr(0, 30), "shub 1 err=0 result=1 size=77 ");
  EXPECT_EQ(events[2].substr(0, 22), "shub 2 err=0 result=0 ");
}

TEST_F(ResQuery, BadPaddingFailsTheQuery) {
  HubTurn bad;
  std::string broken(12 + 32, '\x05');
  const uint32 n = 32;
  broken[0] = 54;
  std::memcpy(&broken[8], &n, 4);
  bad.raw = lumeo_test::hub_http_reply(broken, false);
  hub_.script(bad);
  shub_url(1, "http://127.0.0.1/a");
  wait_events(1);
  EXPECT_EQ(g_log.all()[0].substr(0, 14), "shub 1 err=-1 ");
}

TEST_F(ResQuery, OnWapAGatewayNoticeMakesTheQueryGoAgain) {
  SD_HOST_FACTS saved;
  sd_get_host_facts(&saved);
  SD_HOST_FACTS facts = saved;
  facts._wap_probe_ip = htonl(INADDR_LOOPBACK);
  facts._wap_default_ip = htonl(INADDR_LOOPBACK);
  facts._wap_port = hub_.port();
  sd_set_host_facts(&facts);
  sd_reset_net_caches();
  hub_.server().set_gateway(true);
  HubTurn notice;
  const std::string page = "<wml><card>notice</card></wml>";
  notice.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/vnd.wap.wml\r\nContent-Length: " + std::to_string(page.size()) +
               "\r\n\r\n" + page;
  notice.keep_open = true;
  hub_.script(notice);
  hub_.answer("{\"cmd\": 2002, \"result\": 0}");
  loop_.run([] { sd_set_net_type(NET_TYPE_WAP | NET_TYPE_CELLULAR); });
  shub_url(1, "http://127.0.0.1/a");
  wait_events(1);
  loop_.run([] { sd_set_net_type(NET_TYPE_WIFI); });
  sd_set_host_facts(&saved);
  sd_reset_net_caches();
  EXPECT_EQ(g_log.all()[0].substr(0, 13), "shub 1 err=0 ");
  const auto reqs = hub_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].connection, reqs[1].connection);
  EXPECT_EQ(reqs[0].body, reqs[1].body);
  const std::string port = std::to_string(hub_.port());
  EXPECT_EQ(reqs[1].head, "POST http://127.0.0.1:" + port + "/ HTTP/1.1\r\nX-Online-Host: 127.0.0.1:" + port +
                              "\r\nContent-Length: " + std::to_string(reqs[1].body.size()) +
                              "\r\nContent-Type: application/octet-stream\r\nConnection: Close\r\nAccept: */*\r\n\r\n");
}

}  // namespace

}  // namespace res_query_threaded_test
