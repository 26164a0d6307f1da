// Member logins end to end: the client on the host loop, the real task manager, engine and small
// HTTP client, and the member, portal and VIP endpoints as loopback servers speaking the binary
// format.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "member/member_encode.h"
#include "member/member_rank.h"
#include "member_fake.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace member_test {
std::vector<std::pair<int32_t, int32_t>> g_events;
}

namespace {

using member_test::g_events;
using member_test::Gate;
using member_test::LoginReplyFields;
using member_test::ok;
using member_test::Reader;
using lumeo_test::HttpTestReply;
using lumeo_test::HttpTestRequest;
using lumeo_test::HttpTestServer;
using Event = std::pair<int32_t, int32_t>;

std::string md5hex(const std::string &text) {
  char out[MEMBER_MD5_TEXT_SIZE];
  member_double_md5(out, text.data(), int32(text.size()));
  return out;
}

const std::string kAvatar("\xFF\xD8\xFF\xE0 avatar bytes", 17);

class MemberLogin : public member_test::MemberTest {
 protected:
  void TearDown() override {
    for (auto &g : gates_) g->open();
    MemberTest::TearDown();
  }
  LoginReplyFields good_fields() {
    LoginReplyFields f;
    f.avatar_url = main_.url("/face.jpg");
    return f;
  }
  // A good login's answers at the main and VIP endpoints; the avatar served by the main one.
  void script_good(const LoginReplyFields &fields, HttpTestServer *login_server = nullptr) {
    (login_server ? login_server : &main_)->script_for("/", ok(member_test::login_reply(fields)));
    main_.script_for("/", ok(member_test::user_info_reply(0, "昵称", 1500, 7, 99)));
    vip_.script_for("/", ok(member_test::vip_reply(0, 1, 3)));
    main_.put_file("/face.jpg", kAvatar);
  }
  Gate *gate() {
    gates_.push_back(std::make_unique<Gate>());
    return gates_.back().get();
  }
  // The VIP reply waits until the avatar is asked for, so the information is whole at the end.
  void vip_after_avatar() {
    Gate *g = gate();
    main_.set_responder([g](const HttpTestRequest &r, HttpTestReply *) {
      if (r.method == "GET") g->open();
      return false;
    });
    vip_.set_responder([g](const HttpTestRequest &, HttpTestReply *) {
      g->wait();
      return false;
    });
  }
  // The login's end, whatever came before it.
  Event pump_login_end() {
    auto end = [] {
      return std::find_if(g_events.begin(), g_events.end(), [](const Event &e) { return e.first == 0 || e.first == 1; });
    };
    pump_until([&] { return end() != g_events.end(); });
    return *end();
  }
  std::vector<std::unique_ptr<Gate>> gates_;
};

TEST_F(MemberLogin, AGoodLoginFillsTheInformationAndStoresTheAvatar) {
  endpoints();
  start();
  script_good(good_fields());
  vip_after_avatar();
  ASSERT_EQ(0, login("tester", "secret"));
  pump_events(2);
  std::vector<Event> events = g_events;
  std::sort(events.begin(), events.end());
  EXPECT_EQ((std::vector<Event>{{0, 0}, {2, 0}}), events);
  EXPECT_EQ(1, is_member_logined());

  // The login request, field by field.
  auto logins = bodies(main_, MEMBER_CMD_LOGIN);
  ASSERT_EQ(1u, logins.size());
  Reader r{logins[0]};
  member_test::Header h = member_test::read_header(&r);
  EXPECT_EQ(100, h.version);
  EXPECT_EQ(int32_t(logins[0].size()) - 12, h.length);
  EXPECT_EQ(0, h.zero);
  EXPECT_EQ("tester", r.str());
  EXPECT_EQ(0, r.num<int8_t>());
  EXPECT_EQ(0, r.num<int32_t>());
  EXPECT_EQ(9, r.num<int8_t>());
  EXPECT_EQ("1.2.1.26", r.str());
  std::string block = r.str();
  EXPECT_EQ(64u, block.size());
  EXPECT_EQ(std::string::npos, block.find_first_not_of("0123456789ABCDEF"));
  EXPECT_EQ(16u, r.str().size());
  EXPECT_EQ(md5hex(md5hex("secret")), r.str());
  EXPECT_EQ(logins[0].size(), r.at);
  EXPECT_FALSE(r.failed);

  // VIP login and user information followed, with rising sequences.
  auto vips = bodies(vip_, MEMBER_CMD_VIP_LOGIN);
  auto infos = bodies(main_, MEMBER_CMD_USER_INFO);
  ASSERT_EQ(1u, vips.size());
  ASSERT_EQ(1u, infos.size());
  Reader v{vips[0]};
  member_test::Header vh = member_test::read_header(&v);
  EXPECT_GT(vh.seq, h.seq);
  EXPECT_EQ(1234567, v.num<int64_t>());
  EXPECT_EQ(4, v.num<int8_t>());
  EXPECT_EQ("1.2.1.26", v.str());
  Reader u{infos[0]};
  member_test::Header uh = member_test::read_header(&u);
  EXPECT_NE(uh.seq, vh.seq);
  EXPECT_EQ(1234567, u.num<int64_t>());
  EXPECT_EQ("0123456789abcdef0123456789abcdef", u.str());
  EXPECT_EQ(4, u.num<int8_t>());
  EXPECT_EQ("1.2.1.26", u.str());

  MEMBER_INFO info{};
  ASSERT_EQ(0, get_member_info(&info));
  EXPECT_EQ(1234567, info.user_id);
  EXPECT_STREQ("tester", info.name);
  EXPECT_STREQ("\xEA\xC7\xB3\xC6", info.nickname);  // GBK of the nickname
  char title[16] = {0};
  get_member_military_title(7, title);
  EXPECT_STREQ(title, info.title);
  EXPECT_EQ(7, info.level);
  EXPECT_EQ(3, info.vip_type);
  EXPECT_EQ(1, info.is_vip);
  EXPECT_EQ(1500, info.score);
  EXPECT_EQ(get_member_account(8), info.next_level_score);
  EXPECT_EQ(99, info.extra);
  EXPECT_EQ(get_update_days(1500, 3), info.days_to_next_level);
  EXPECT_EQ(32, info.session_key_length);
  EXPECT_EQ(0, memcmp("0123456789abcdef0123456789abcdef", info.session_key, 32));
  const std::string stored = avatar_folder_ + "1234567.jpg";
  EXPECT_EQ(stored, info.avatar_path);
  EXPECT_EQ(kAvatar, lumeo_test::read_file(stored));
  EXPECT_FALSE(std::filesystem::exists(stored + ".tmp"));
}

TEST_F(MemberLogin, ASecondAccountShowsNothingOfTheFirst) {
  endpoints();
  start();
  script_good(good_fields());
  vip_after_avatar();
  ASSERT_EQ(0, login());
  pump_events(2);
  ASSERT_EQ(0, member_logout());
  pump_until([this] { return bodies(main_, MEMBER_CMD_LOGOUT).size() == 1; });
  // The second account's user information is held back until after its login ended.
  Gate *held = gate();
  main_.set_responder([held](const HttpTestRequest &r, HttpTestReply *reply) {
    if (member_test::command_of(r.body) != MEMBER_CMD_USER_INFO) return false;
    held->wait();
    *reply = ok(member_test::user_info_reply(0, "second", 5, 2, 1));
    return true;
  });
  vip_.set_responder(nullptr);
  LoginReplyFields second = good_fields();
  second.user_id = 42;
  second.name_kind = 0;
  second.account = 777;
  main_.script_for("/", ok(member_test::login_reply(second)));
  vip_.script_for("/", ok(member_test::vip_reply(0, 0, 0)));
  g_events.clear();
  ASSERT_EQ(0, login("other", "pw"));
  EXPECT_EQ(Event(0, 0), pump_login_end());
  MEMBER_INFO info{};
  ASSERT_EQ(0, get_member_info(&info));
  EXPECT_EQ(42, info.user_id);
  EXPECT_STREQ("777", info.name);
  EXPECT_STREQ("", info.nickname);
  EXPECT_EQ(0, info.level);
  EXPECT_EQ(0, info.score);
  EXPECT_EQ(0, info.extra);
  EXPECT_STREQ("", info.title);
  EXPECT_EQ(avatar_folder_, info.avatar_path);
  held->open();
  pump_events(2);
  EXPECT_EQ(Event(2, 0), g_events[1]);
}

TEST_F(MemberLogin, AWrongPasswordEndsTheLoginWithoutAnotherServer) {
  endpoints();
  start();
  LoginReplyFields f;
  f.result = 2;
  main_.script_for("/", ok(member_test::login_reply(f)));
  ASSERT_EQ(0, login());
  pump_login_end();
  EXPECT_EQ((std::vector<Event>{{1, 2}}), g_events);
  EXPECT_STREQ("帐号或密码错误", get_member_error_info(g_events[0].second));
  EXPECT_EQ(0, portal_.connection_count());
  EXPECT_EQ(0, vip_.connection_count());
  EXPECT_EQ(0, is_member_logined());
  MEMBER_INFO info{};
  EXPECT_EQ(MEMBER_ERR_STATE, get_member_info(&info));
}

// Ports nothing listens on.
std::vector<uint16_t> closed_ports(size_t n) {
  std::vector<uint16_t> ports;
  while (ports.size() < n) {
    uint16_t p = lumeo_test::pick_free_port();
    if (std::find(ports.begin(), ports.end(), p) == ports.end()) ports.push_back(p);
  }
  return ports;
}

class MemberFallback : public MemberLogin {
 protected:
  void SetUp() override {
    MemberLogin::SetUp();
    ASSERT_TRUE(refusing_.start());
    refusing_.set_responder([](const HttpTestRequest &, HttpTestReply *reply) {
      *reply = HttpTestReply::status(503);
      return true;
    });
    ASSERT_TRUE(six_.start());
    six_.set_responder([](const HttpTestRequest &, HttpTestReply *reply) {
      LoginReplyFields f;
      f.result = 6;
      *reply = ok(member_test::login_reply(f));
      return true;
    });
  }
  // The main endpoint on a closed port (one the engine's client tries for a while), or on a
  // server whose logins answer 6; the portals at the portal server.
  void start_with_failing_main(bool closed) {
    closed_ = closed_ports(2);
    configure("member.main_server_host", "127.0.0.1");
    configure("member.main_server_port", std::to_string(closed ? closed_[0] : six_.port()));
    configure("member.portal_server_host", "127.0.0.1");
    configure("member.portal_server_port", std::to_string(portal_.port()));
    configure("member.vip_main_server_host", "127.0.0.1");
    configure("member.vip_main_server_port", std::to_string(vip_.port()));
    configure("member.vip_portal_server_host", "127.0.0.1");
    configure("member.vip_portal_server_port", std::to_string(portal_.port()));
    start();
  }
  std::vector<uint16_t> closed_;
  HttpTestServer refusing_, six_;
};

void expect_portal_query(const std::string &body, int kind) {
  Reader r{body};
  EXPECT_EQ(MEMBER_CMD_PORTAL, member_test::read_header(&r).command);
  EXPECT_EQ(4, r.num<int8_t>());
  EXPECT_EQ("1.2.1.26", r.str());
  EXPECT_EQ("127.0.0.1", r.str());
  EXPECT_EQ("0.0.0.0", r.str());
  EXPECT_EQ(0, r.num<int16_t>());
  EXPECT_EQ(kind, r.num<int32_t>());
  EXPECT_EQ(body.size(), r.at);
}

TEST_F(MemberFallback, AClosedMainPortWalksThePortalsListPastAServerAnsweringEight) {
  start_with_failing_main(true);
  HttpTestServer eight;
  ASSERT_TRUE(eight.start());
  LoginReplyFields busy;
  busy.result = 8;
  eight.script_for("/", ok(member_test::login_reply(busy)));
  std::vector<std::pair<std::string, int>> entries;
  for (int i = 0; i < 20; ++i) entries.push_back({"127.0.0.1", refusing_.port()});
  entries[2].second = eight.port();
  entries[3].second = main_.port();
  portal_.script_for("/", ok(member_test::portal_reply(entries)));
  script_good(good_fields());
  ASSERT_EQ(0, login());
  EXPECT_EQ(Event(0, 0), pump_login_end());
  auto queries = bodies(portal_, MEMBER_CMD_PORTAL);
  ASSERT_EQ(1u, queries.size());
  expect_portal_query(queries[0], MEMBER_PORTAL_KIND_MAIN);
  EXPECT_EQ(1u, bodies(eight, MEMBER_CMD_LOGIN).size());
  EXPECT_EQ(17u, g_member.server_count);
  EXPECT_EQ(4u, g_member.server_index);
}

TEST_F(MemberFallback, FailureAtTheLastEntryResetsTheList) {
  start_with_failing_main(false);
  HttpTestServer eight;
  ASSERT_TRUE(eight.start());
  LoginReplyFields busy;
  busy.result = 8;
  eight.script_for("/", ok(member_test::login_reply(busy)));
  portal_.script_for("/", ok(member_test::portal_reply(
                              {{"127.0.0.1", six_.port()}, {"127.0.0.1", refusing_.port()},
                               {"127.0.0.1", eight.port()}, {"127.0.0.1", refusing_.port()}})));
  ASSERT_EQ(0, login());
  pump_login_end();
  EXPECT_EQ((std::vector<Event>{{1, MEMBER_ERR_CONNECT}}), g_events);
  EXPECT_EQ(1u, g_member.server_count);
  EXPECT_EQ(0u, g_member.server_index);
  // The next login starts over at the configured host and asks the portal again.
  portal_.script_for("/", ok(member_test::portal_reply({}, 0)));
  g_events.clear();
  ASSERT_EQ(0, login());
  pump_login_end();
  EXPECT_EQ((std::vector<Event>{{1, MEMBER_ERR_CONNECT}}), g_events);
  EXPECT_EQ(2u, bodies(portal_, MEMBER_CMD_PORTAL).size());
}

TEST_F(MemberFallback, TheVipSideAsksItsOwnPortal) {
  configure("member.main_server_host", "127.0.0.1");
  configure("member.main_server_port", std::to_string(main_.port()));
  configure("member.vip_main_server_host", "127.0.0.1");
  configure("member.vip_main_server_port", std::to_string(refusing_.port()));
  configure("member.vip_portal_server_host", "127.0.0.1");
  configure("member.vip_portal_server_port", std::to_string(portal_.port()));
  start();
  portal_.script_for("/", ok(member_test::portal_reply({{"127.0.0.1", refusing_.port()}, {"127.0.0.1", vip_.port()}})));
  script_good(good_fields());
  ASSERT_EQ(0, login());
  EXPECT_EQ(Event(0, 0), pump_login_end());
  auto queries = bodies(portal_, MEMBER_CMD_PORTAL);
  ASSERT_EQ(1u, queries.size());
  expect_portal_query(queries[0], MEMBER_PORTAL_KIND_VIP);
  EXPECT_EQ(3u, g_member.vip_server_count);
  EXPECT_EQ(2u, g_member.vip_server_index);
  EXPECT_EQ(1u, g_member.server_count);
}

struct PortalCase {
  const char *name;
  std::string body;  // after the header
  int32_t code;
};

std::string entry(const std::string &address, int port) {
  member_test::Wire w;
  w.str(address).i16(port);
  return w.b;
}

std::string count(int32_t n) {
  member_test::Wire w;
  w.i32(n);
  return w.b;
}

std::string sixteen_cut() {
  std::string b = count(16);
  for (int i = 0; i < 15; ++i) b += entry("127.0.0.1", 1);
  return b + entry("127.0.0.1", 1).substr(0, 7);
}

class PortalReplies : public MemberFallback, public ::testing::WithParamInterface<PortalCase> {};

// A bad portal reply changes no list: no connection follows, and the next login asks again.
TEST_P(PortalReplies, EndTheLoginAndLeaveTheListsAlone) {
  start_with_failing_main(false);
  const PortalCase &c = GetParam();
  portal_.script_for("/", ok(member_test::reply(23, c.body)));
  portal_.script_for("/", ok(member_test::portal_reply({}, 0)));
  ASSERT_EQ(0, login());
  pump_login_end();
  EXPECT_EQ((std::vector<Event>{{1, c.code}}), g_events);
  EXPECT_EQ(1u, g_member.server_count);
  EXPECT_EQ(0u, g_member.servers[16].ip);
  g_events.clear();
  ASSERT_EQ(0, login());
  pump_login_end();
  EXPECT_EQ(2u, bodies(portal_, MEMBER_CMD_PORTAL).size());
  EXPECT_EQ(2u, bodies(six_, MEMBER_CMD_LOGIN).size());
  EXPECT_EQ(0, main_.connection_count());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortalReplies,
    ::testing::Values(PortalCase{"name", count(1) + entry("localhost", 80), INVALID_IP_TEXT},
                      PortalCase{"url", count(1) + entry("http://127.0.0.1", 80), INVALID_IP_TEXT},
                      PortalCase{"with_port", count(1) + entry("127.0.0.1:80", 80), INVALID_IP_TEXT},
                      PortalCase{"five_parts", count(1) + entry("1.2.3.4.5", 80), INVALID_IP_TEXT},
                      PortalCase{"thirty_two_characters", count(1) + entry(std::string(32, '1'), 80),
                                 BUFFER_TOO_SHORT},
                      PortalCase{"negative_count", count(-1), MEMBER_ERR_CONNECT},
                      PortalCase{"count_past_the_bytes", count(3) + entry("127.0.0.1", 80), BUFFER_TOO_SHORT},
                      PortalCase{"cut_inside_entry_sixteen", sixteen_cut(), BUFFER_TOO_SHORT},
                      PortalCase{"empty", "", BUFFER_TOO_SHORT}),
    [](const ::testing::TestParamInfo<PortalCase> &i) { return std::string(i.param.name); });

}  // namespace
