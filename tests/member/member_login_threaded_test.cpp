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
  void pump_login_end() {
    pump_until([] {
      return std::any_of(g_events.begin(), g_events.end(), [](const Event &e) { return e.first == 0 || e.first == 1; });
    });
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

}  // namespace
