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
#include "platform/mem/mempool.h"
#include "member_fake.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace member_test {
// Drives the client against scripted local servers and judges it by the events collected here, the
// request bodies the servers kept and the member state. Settings are written before the client
// starts, because they are read at its init; replies are scripted before the login, and the host
// loop is pumped until the wanted event is there. on_member_event() only appends, so a test with a
// second login clears the list first. Gates hold a reply back to force an order of arrival, and
// the keep-alive tests move a virtual clock.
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

// One MD5 pass in spite of the callee's name; the digest a login sends for a plain password needs
// two nested calls.
std::string md5hex(const std::string &text) {
  char out[MEMBER_MD5_TEXT_SIZE];
  member_double_md5(out, text.data(), int32(text.size()));
  return out;
}

// The space after the last escape ends it; without a space the first letter of avatar would be
// read as another hexadecimal digit.
const std::string kAvatar("\xFF\xD8\xFF\xE0 avatar bytes", 17);

class MemberLogin : public member_test::MemberTest {
 protected:
  explicit MemberLogin(bool virtual_time = false) : MemberTest(virtual_time) {}
  void TearDown() override {
    // A responder still waiting on a gate would hold its server's thread while the base class
    // stops the servers.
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
    // Login and user information are asked for at the same path, so the order of scripting is the
    // order of answers: the login reply must be queued first.
    main_.script_for("/", ok(member_test::user_info_reply(0, "昵称", 1500, 7, 99)));
    vip_.script_for("/", ok(member_test::vip_reply(0, 1, 3)));
    main_.put_file("/face.jpg", kAvatar);
  }
  Gate *gate() {
    // Responders keep the raw pointer, and the unique_ptr keeps it valid when the vector grows.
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
    // Event 2 can come before the login's end, so the list is searched for the first 0 (success)
    // or 1 (failure). An end left over from an earlier login would match at once, hence the
    // clearing between logins.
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
  // The login's end and event 2 arrive in no fixed order, so they are sorted before the
  // comparison.
  std::sort(events.begin(), events.end());
  EXPECT_EQ((std::vector<Event>{{0, 0}, {2, 0}}), events);
  EXPECT_EQ(1, is_member_logined());

  // The login request, field by field.
  auto logins = bodies(main_, MEMBER_CMD_LOGIN);
  ASSERT_EQ(1u, logins.size());
  Reader r{logins[0]};
  member_test::Header h = member_test::read_header(&r);
  EXPECT_EQ(100, h.version);
  // The length leaves out the first three 4-byte fields: version, sequence and the length itself.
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
  // The password goes out hashed twice, the second pass over the 32 characters of the first.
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
  // The login carried the client type 9, but this request and the user information request carry a
  // 4 in their byte.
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
  // Title, next score and days are not in the replies but worked out: from level 7, from level 8
  // as the one after it, and from score 1500 with VIP type 3.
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
  // Scripted replies are given out by path, not by command, so the logout has to arrive before the
  // next login's reply is queued, or it could take that reply.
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
  // Kind 0 makes the client show the account number as the name, so 777 is expected below and not
  // tester.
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
  // With the user information still held, each of these fields must be empty; a value here would
  // be left over from the first account, such as level 7 or score 1500.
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
  // Result 2 is final: one event with the server's code and no walk through the portal's list,
  // unlike results 6 and 8.
  EXPECT_EQ((std::vector<Event>{{1, 2}}), g_events);
  EXPECT_STREQ("帐号或密码错误", get_member_error_info(g_events[0].second));
  EXPECT_EQ(0, portal_.connection_count());
  EXPECT_EQ(0, vip_.connection_count());
  EXPECT_EQ(0, is_member_logined());
  MEMBER_INFO info{};
  EXPECT_EQ(MEMBER_ERR_STATE, get_member_info(&info));
}

// Ports nothing listens on.
class MemberFallback : public MemberLogin {
 protected:
  void SetUp() override {
    MemberLogin::SetUp();
    ASSERT_TRUE(refusing_.start());
    // This server accepts the connection and fails at the HTTP level, unlike closed_, where no
    // connection is made; the client has to move on in both cases.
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
    endpoints(closed ? closed_.port() : six_.port());
    start();
  }
  lumeo_test::ClosedPort closed_;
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
  // Entries 0 and 1 refuse, entry 2 answers 8 and entry 3 accepts the login; the sixteen behind it
  // are there to overfill the list.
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
  // Slot 0 is the configured host and 16 of the 20 entries fit behind it, which gives 17. Entry 3
  // therefore stands in slot 4.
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
  // The list had grown to five; after the last failure only the configured host is left and the
  // walk starts at slot 0 again.
  EXPECT_EQ(1u, g_member.server_count);
  EXPECT_EQ(0u, g_member.server_index);
  // The next login starts over at the configured host and asks the portal again.
  portal_.script_for("/", ok(member_test::portal_reply({}, 0)));
  g_events.clear();
  ASSERT_EQ(0, login());
  pump_login_end();
  // An empty list from the portal also ends the login as a failure to connect.
  EXPECT_EQ((std::vector<Event>{{1, MEMBER_ERR_CONNECT}}), g_events);
  EXPECT_EQ(2u, bodies(portal_, MEMBER_CMD_PORTAL).size());
}

TEST_F(MemberFallback, TheVipSideAsksItsOwnPortal) {
  endpoints(0, refusing_.port());
  start();
  portal_.script_for("/", ok(member_test::portal_reply({{"127.0.0.1", refusing_.port()}, {"127.0.0.1", vip_.port()}})));
  script_good(good_fields());
  ASSERT_EQ(0, login());
  EXPECT_EQ(Event(0, 0), pump_login_end());
  auto queries = bodies(portal_, MEMBER_CMD_PORTAL);
  ASSERT_EQ(1u, queries.size());
  expect_portal_query(queries[0], MEMBER_PORTAL_KIND_VIP);
  // One configured host plus two entries, with the second entry, in slot 2, answering; the main
  // list keeps its single host.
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
  // A whole entry is 15 bytes: 4 of length, 9 of text and 2 of port. Seven bytes keep the length
  // and the characters 127, so the sixteenth entry breaks off inside its address.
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

// Text that is not a plain dotted address gives INVALID_IP_TEXT, while text too long for its field
// or a reply that ends early gives BUFFER_TOO_SHORT. A negative count ends like an empty list. The
// case names become part of the test names, where gtest accepts only letters, digits and
// underscores.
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

// Keep-alive in virtual time: the framework's timer ticks as the clock is moved on.
class MemberKeepAlive : public MemberLogin {
 protected:
  MemberKeepAlive() : MemberLogin(true) {}
  // Logs in with the client type; pings are answered with the status, or held (-1).
  void login_with_pings(int32_t client_type, int status) {
    endpoints();
    start(client_type);
    // No avatar: its download waits on the engine's timers, which stand still here.
    script_good(LoginReplyFields{});
    Gate *held = gate();
    auto *pings = &pings_;
    main_.set_responder([held, pings, status](const HttpTestRequest &r, HttpTestReply *reply) {
      if (r.method == "GET" || member_test::command_of(r.body) != MEMBER_CMD_PING) return false;
      ++*pings;
      // Holding the reply stands for a silent server: the ping is counted as received, but the
      // client hears nothing until the teardown opens the gate.
      if (status < 0) held->wait();
      *reply = ok(member_test::ping_reply(0, status));
      return true;
    });
    ASSERT_EQ(0, login());
    ASSERT_EQ(Event(0, 0), pump_login_end());
  }
  void expect_only_reset(int status);
  // Counted on the server's thread and read by the test's loop, hence atomic.
  std::atomic<int> pings_{0};
};

TEST_F(MemberKeepAlive, ASilentServerEndsTheLoginAtTheThirdTick) {
  login_with_pings(1, -1);
  EXPECT_EQ(1, delegate_->timerCount());
  // The first ping goes out with the login, before any tick, so after tick n the server has seen 1
  // + n.
  pump_until([this] { return pings_ == 1; });
  for (int tick = 1; tick <= 2; ++tick) {
    host_advance(MEMBER_PING_PERIOD_MS);
    pump_until([this, tick] { return pings_ == 1 + tick; });
    EXPECT_EQ(1, is_member_logined());
  }
  host_advance(MEMBER_PING_PERIOD_MS);
  // The loss is reported during the tick itself, so no pumping is needed; the login and the timer
  // are gone by then too.
  EXPECT_EQ(Event(4, MEMBER_ERR_TIMEOUT), g_events.back());
  EXPECT_EQ(0, is_member_logined());
  MEMBER_INFO info{};
  EXPECT_EQ(MEMBER_ERR_STATE, get_member_info(&info));
  EXPECT_EQ(0, delegate_->timerCount());
}

TEST_F(MemberKeepAlive, StatusOneMeansLoggedInElsewhere) {
  login_with_pings(1, 1);
  // The client acts on this ping reply without waiting for a tick: the login ends and the timer
  // goes with it.
  pump_until([] { return g_events.back().first == 3; });
  EXPECT_EQ(Event(3, MEMBER_ERR_ELSEWHERE), g_events.back());
  EXPECT_EQ(0, is_member_logined());
  EXPECT_EQ(0, delegate_->timerCount());
}

// Status 0 or 3 only resets the count: four ticks later the login still holds.
void MemberKeepAlive::expect_only_reset(int status) {
  login_with_pings(1, status);
  for (int tick = 1; tick <= 4; ++tick) {
    // Advancing before the reply was handled would leave the missed count above zero, so each step
    // waits for the reset first.
    pump_until([] { return member_missed_keep_alive() == 0; });
    host_advance(MEMBER_PING_PERIOD_MS);
  }
  pump_until([] { return member_missed_keep_alive() == 0; });
  // One ping at the login and one for each of the four ticks; a silent server would have ended the
  // login at the third.
  EXPECT_EQ(5, pings_.load());
  EXPECT_EQ(1, is_member_logined());
  EXPECT_EQ(1u, g_events.size());
}

TEST_F(MemberKeepAlive, StatusZeroOnlyResetsTheCount) { expect_only_reset(0); }

TEST_F(MemberKeepAlive, StatusThreeOnlyResetsTheCount) { expect_only_reset(3); }

TEST_F(MemberKeepAlive, ClientTypeNineKeepsNoTimerAndSendsNoPing) {
  login_with_pings(9, 0);
  EXPECT_EQ(0, delegate_->timerCount());
  // Three periods are enough to end a login whose pings go unanswered, so a login that holds shows
  // that nothing is counted.
  host_advance(3 * MEMBER_PING_PERIOD_MS);
  EXPECT_EQ(0, pings_.load());
  EXPECT_EQ(1, is_member_logined());
}

TEST_F(MemberLogin, CallsInTheWrongStateChangeNothingAndLogoutReportsAtOnce) {
  endpoints();
  start();
  Gate *held = gate();
  std::atomic<int> logins{0};
  main_.set_responder([held, &logins](const HttpTestRequest &r, HttpTestReply *) {
    // Only the first login is held, which keeps the client in the middle of logging in while the
    // calls below are tried.
    if (member_test::command_of(r.body) == MEMBER_CMD_LOGIN && logins++ == 0) held->wait();
    return false;
  });
  script_good(good_fields());
  MEMBER_INFO info{};
  EXPECT_EQ(MEMBER_ERR_STATE, member_logout());
  EXPECT_EQ(MEMBER_ERR_STATE, get_member_info(&info));
  ASSERT_EQ(0, login());
  EXPECT_EQ(MEMBER_ERR_STATE, login());
  // A logout is refused before and during the login, and a second login during and after it; the
  // count of 1 below shows that the refused logins sent nothing.
  EXPECT_EQ(MEMBER_ERR_STATE, member_logout());
  held->open();
  EXPECT_EQ(Event(0, 0), pump_login_end());
  EXPECT_EQ(MEMBER_ERR_STATE, login());
  EXPECT_EQ(1, logins.load());
  g_events.clear();
  EXPECT_EQ(0, member_logout());
  // Checked before the loop runs again: the event does not wait for the logout request, whose
  // arrival is awaited below.
  EXPECT_EQ((std::vector<Event>{{5, 0}}), g_events);
  EXPECT_EQ(0, is_member_logined());
  pump_until([this] { return bodies(main_, MEMBER_CMD_LOGOUT).size() == 1; });
  Reader r{bodies(main_, MEMBER_CMD_LOGOUT)[0]};
  member_test::read_header(&r);
  EXPECT_EQ(1234567, r.num<int64_t>());
  EXPECT_EQ("0123456789abcdef0123456789abcdef", r.str());
}

// A login reply with fields replaced: name, session key, skipped block and avatar URL as raw bytes.
std::string raw_login_reply(const std::string &name, const std::string &key, const std::string &skipped,
                            const std::string &url) {
  // The strings come with their counts already in front, so a case can give a count that does not
  // agree with its bytes.
  member_test::Wire w;
  w.i8(0).i64(1234567);
  w.b += name;
  w.i64(88001).i8(1);
  w.b += key + skipped + url;
  return member_test::reply(1, w.b);
}

std::string text(const std::string &s) {
  member_test::Wire w;
  w.str(s);
  return w.b;
}

std::string counted(int32_t n, const std::string &bytes = "") { return count(n) + bytes; }

struct ReplyCase {
  const char *name;
  std::string reply;
  // Zero stands for a login that succeeds; other values are expected as the code of event 1.
  int32_t code;
};

class LoginReplies : public MemberLogin, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(LoginReplies, AreReadNoFurtherThanTheBytesReceived) {
  endpoints();
  start();
  const ReplyCase &c = GetParam();
  main_.script_for("/", ok(c.reply));
  main_.script_for("/", ok(member_test::user_info_reply(0, "n", 1, 1, 1)));
  vip_.script_for("/", ok(member_test::vip_reply(0, 0, 0)));
  ASSERT_EQ(0, login());
  EXPECT_EQ(Event(c.code == 0 ? 0 : 1, c.code), pump_login_end());
  // A malformed reply ends the login where it is; unlike result 6 or a failed connection it does
  // not lead to the portal.
  EXPECT_EQ(0, portal_.connection_count());
}

const std::string kKey = text("k");
const std::string kSkip = counted(0);
const std::string kUrl = text("http://127.0.0.1:1/a.jpg");

// The limits show at their edges: a session key of 64 is accepted and one of 65 refused, and a URL
// of 128 is refused. A name of 70 is shortened and does not fail, and bytes after the last field
// are ignored, even 100000 of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginReplies,
    ::testing::Values(
        ReplyCase{"negative_name_count", raw_login_reply(counted(-1, "ab"), kKey, kSkip, kUrl), BUFFER_TOO_SHORT},
        ReplyCase{"huge_name_count", raw_login_reply(counted(1 << 30, "ab"), kKey, kSkip, kUrl), BUFFER_TOO_SHORT},
        ReplyCase{"session_key_of_65", raw_login_reply(text("n"), text(std::string(65, 'k')), kSkip, kUrl),
                  BUFFER_TOO_SHORT},
        ReplyCase{"session_key_of_64", raw_login_reply(text("n"), text(std::string(64, 'k')), kSkip, kUrl), 0},
        ReplyCase{"negative_skip", raw_login_reply(text("n"), kKey, counted(-1), kUrl), BUFFER_TOO_SHORT},
        ReplyCase{"skip_past_the_bytes", raw_login_reply(text("n"), kKey, counted(4000, "xx"), kUrl),
                  BUFFER_TOO_SHORT},
        ReplyCase{"avatar_url_of_128", raw_login_reply(text("n"), kKey, kSkip, text(std::string(128, 'u'))),
                  BUFFER_TOO_SHORT},
        ReplyCase{"long_name_is_cut", raw_login_reply(text(std::string(70, 'n')), kKey, kSkip, kUrl), 0},
        ReplyCase{"hundred_kilobytes", raw_login_reply(text("n"), kKey, kSkip, kUrl) + std::string(100000, 'z'), 0}),
    [](const ::testing::TestParamInfo<ReplyCase> &i) { return std::string(i.param.name); });

TEST_F(MemberLogin, ALoginReplyCutAtAnyOffsetIsAShortReply) {
  endpoints();
  start();
  const std::string whole = member_test::login_reply(good_fields());
  std::atomic<size_t> cut{0};
  main_.set_responder([&](const HttpTestRequest &, HttpTestReply *reply) {
    *reply = ok(whole.substr(0, cut));
    return true;
  });
  // An empty body is the transport's failure; every other cut is read.
  for (size_t at = 1; at < whole.size(); ++at) {
    cut = at;
    g_events.clear();
    ASSERT_EQ(0, login());
    ASSERT_EQ(Event(1, BUFFER_TOO_SHORT), pump_login_end()) << at;
  }
}

TEST_F(MemberLogin, ALongNameIsCutToFitTheInformation) {
  endpoints();
  start();
  LoginReplyFields f = good_fields();
  f.name = std::string(70, 'n');
  script_good(f);
  ASSERT_EQ(0, login());
  EXPECT_EQ(Event(0, 0), pump_login_end());
  MEMBER_INFO info{};
  ASSERT_EQ(0, get_member_info(&info));
  EXPECT_EQ(std::string(31, 'n'), info.name);
}

TEST_F(MemberLogin, TheAccountAndPasswordAreCutToTheirFields) {
  endpoints();
  start();
  EXPECT_EQ(INVALID_ARGUMENT, member_login_by_utf8("", 0, "pw", 0));
  LoginReplyFields f;
  f.result = 2;
  main_.script_for("/", ok(member_test::login_reply(f)));
  const std::string account(70, 'a');
  const std::string password(65, 'p');
  // With 1 as the last argument the password is hashed once, where login() passes 0 and gets two
  // passes; the 65 characters are first cut to 64.
  ASSERT_EQ(0, member_login_by_utf8(account.c_str(), uint32_t(account.size()), password.c_str(), 1));
  pump_login_end();
  auto logins = bodies(main_, MEMBER_CMD_LOGIN);
  ASSERT_EQ(1u, logins.size());
  Reader r{logins[0]};
  member_test::read_header(&r);
  EXPECT_EQ(std::string(63, 'a'), r.str());
  r.num<int8_t>();
  r.num<int32_t>();
  r.num<int8_t>();
  r.str();
  r.str();
  r.str();
  EXPECT_EQ(md5hex(std::string(64, 'p')), r.str());
}

TEST_F(MemberLogin, EndpointsAndKeyAreReadOnceWithDefaultsStored) {
  // A host of 200 characters is too long to be taken, so the default is used; the modulus set
  // beside it still counts.
  configure("member.main_server_host", std::string(200, 'h'));
  configure("member.rsa_modulus", "C0FFEE");
  start();
  EXPECT_STREQ(MEMBER_DEFAULT_MAIN_HOST, g_member.main_host);
  EXPECT_EQ(MEMBER_DEFAULT_VIP_PORT, g_member.vip_port);
  EXPECT_STREQ("C0FFEE", member_rsa_modulus());
  EXPECT_STREQ(MEMBER_RSA_DEFAULT_EXPONENT, member_rsa_exponent());
  char stored[256] = {0};
  // The portal host was not configured, so finding it in the settings shows that the client wrote
  // its default there.
  ASSERT_EQ(0, ecm_settings_get_str_item("member.portal_server_host", stored));
  EXPECT_STREQ(MEMBER_DEFAULT_PORTAL_HOST, stored);
  int32 port = 0;
  ASSERT_EQ(0, ecm_settings_get_int_item("member.vip_main_server_port", &port));
  EXPECT_EQ(MEMBER_DEFAULT_VIP_PORT, port);
  // The default names are never looked up: the login ends without a connection anywhere.
  ASSERT_EQ(0, login());
  EXPECT_EQ(Event(1, MEMBER_ERR_CONNECT), pump_login_end());
  EXPECT_EQ(0, main_.connection_count() + portal_.connection_count() + vip_.connection_count());
  // The key belongs to the process, not to this client, so the default is put back for the tests
  // that follow.
  member_rsa_set_key(nullptr, nullptr);
}

// A keep-alive is built in the send buffer while an earlier request may still be going out: each
// request sends its own copy, so rewriting the source at once changes nothing at the server.
int32_t g_copy_result = 1;
void record_copy_reply(MEMBER_PROTOCAL_IMPL *, int32 result, char *buffer, uint32) {
  g_copy_result = result;
  // The callback owns the receive buffer and has to free it.
  sd_free(buffer);
}

TEST_F(MemberLogin, ARequestSendsItsOwnCopyOfTheBody) {
  endpoints();
  start();
  main_.script_for("/", ok("done"));
  const std::string original = member_test::ping_reply(0, 0) + "request body";
  std::string body = original;
  // A 1 means no reply yet; it can serve as the mark because the expected result is 0.
  g_copy_result = 1;
  ASSERT_EQ(0, member_send_cmd_by_host("127.0.0.1", main_.port(), 30, body.data(), int32(body.size()), nullptr,
                                       record_copy_reply));
  // The source is overwritten before the loop is pumped, so a request that still pointed to it
  // would arrive as X characters.
  std::fill(body.begin(), body.end(), 'X');
  pump_until([] { return g_copy_result != 1; });
  EXPECT_EQ(0, g_copy_result);
  ASSERT_EQ(1u, main_.requests().size());
  EXPECT_EQ(original, main_.requests()[0].body);
}

}  // namespace
