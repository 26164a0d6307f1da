// The member account state on the running application with a scripted member client, and once
// with the product's own client against a loopback server; the settings file is read back by a
// python reader.
#include "app/data/user_account.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "app/shell/app_main.h"
#include "member/member_client.h"
#include "support/app_support.h"
#include "support/http_test_server.h"
#include "host/core/host_loop.h"
#include "support/member_double.h"
#include "support/python_ref.h"
#include "ui/view/widget.h"

namespace {

using lumeo_test::AppScope;
using lumeo_test::MemberDouble;

// "ecm.cfg" as python reads it: the last value of each key.
std::map<std::string, std::string> read_cfg(const std::string &path) {
  // The script takes the file's path on stdin and splits each line at its first '=' only, so a
  // value may hold further '=' signs. Lines without '=' are dropped, and a key that occurs again
  // overwrites the earlier value.
  const std::string script = R"(
import sys
values = {}
for line in open(sys.stdin.read().strip(), encoding='utf-8', errors='replace'):
    key, sep, value = line.rstrip('\n').partition('=')
    if sep:
        values[key] = value
for key, value in values.items():
    print(key + '\t' + value)
)";
  std::string out;
  EXPECT_TRUE(lumeo_test::run_python(script, path, &out));
  std::map<std::string, std::string> values;
  size_t start = 0;
  // The condition both finds the next newline and ends the loop. Python's print ends each pair
  // with a newline, so no text is left over, and empty output gives an empty map.
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start);
    const size_t tab = line.find('\t');
    // An empty value still parses: in "ui.member.name\t" the tab is at index 14 and substr(15)
    // starts exactly at the end, which yields "". That is how a key stored empty stays distinct
    // from an absent one.
    values[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return values;
}

// Log of the callbacks in the order they ran. It is global because the callbacks are plain
// functions, so SetUp must clear it between tests.
std::vector<std::string> g_told;
// The data pointer must be a NUL-terminated string, since it becomes the prefix of the logged
// text: data "a" with status 1 gives "a:1".
void _listener(USER_ACCOUNT *user, void *data) {
  g_told.push_back(std::string(static_cast<const char *>(data)) + ":" + std::to_string(user->login_status));
}
// It ignores its data, so unlike _listener it can be registered with a null pointer.
void _other(USER_ACCOUNT *user, void *) { g_told.push_back("other:" + std::to_string(user->login_status)); }

class Member : public ::testing::Test {
 protected:
  void SetUp() override {
    g_told.clear();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests may use the account
    // pointer without checking it.
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
    ASSERT_EQ(SUCCESS, app_module_get_user(&user));
  }
  // Every call reads the file afresh, so a test compares what is on disk and not what the account
  // state holds in memory.
  std::map<std::string, std::string> cfg() const { return read_cfg(app.config("ecm.cfg")); }
  std::string key(const std::string &name) {
    const auto values = cfg();
    const auto it = values.find("ui.member." + name);
    return it == values.end() ? "<missing>" : it->second;
  }
  // A logged-in member, as event 0 leaves it.
  void log_in(uint64 id = 0x123456789ull) {
    user_set_account(user, "ann");
    user_set_password(user, "s3cret-pw");
    ASSERT_EQ(SUCCESS, user_login(user));
    member.logged_in = true;
    // The fields are the VIP flag, the 64-bit user id and the VIP rank. They must be set before
    // the event is delivered, because the account state takes its facts from the client at that
    // moment.
    member.info = {1, id, 4};
    ASSERT_EQ(SUCCESS, member.deliver(MEMBER_EVENT_LOGGED_IN));
  }

  // Members are destroyed in reverse order, so the application goes away while the double still
  // exists.
  MemberDouble member;  // before the launch, so the state starts the double
  AppScope app;
  USER_ACCOUNT *user = nullptr;
};

TEST_F(Member, StartUpStartsTheClientAndReadsNothingStoredAsEmpty) {
  EXPECT_EQ(MEMBER_CLIENT_TYPE, member.client_type);
  EXPECT_EQ(MEMBER_CLIENT_VERSION, member.version);
  EXPECT_NE(std::string::npos, member.init_folder.find("/Documents/.config/tmp"));
  // A name stored as "" is answered as a null pointer, not as an empty string.
  EXPECT_EQ(nullptr, user_get_account(user));
  EXPECT_EQ(USER_LOGGED_OUT, user_login_status_check(user));
  // The missing keys are stored with their defaults; the name as "".
  EXPECT_EQ("", key("name"));
  EXPECT_EQ("0", key("loginstatus"));
}

TEST_F(Member, TextsAreCutTo255BytesAndNullsAnswerTheirDefaults) {
  // Both inputs, 300 and 5000 bytes, are over the limit; each is shortened to 255 and the call
  // still answers SUCCESS.
  const std::string name(300, 'n');
  ASSERT_EQ(SUCCESS, user_set_account(user, name.c_str()));
  EXPECT_EQ(std::string(255, 'n'), user_get_account(user));
  ASSERT_EQ(SUCCESS, user_set_password(user, std::string(5000, 'p').c_str()));
  EXPECT_EQ(std::string(255, 'p'), user_get_password(user));
  ASSERT_EQ(SUCCESS, user_set_account(user, nullptr));  // nothing done
  EXPECT_EQ(std::string(255, 'n'), user_get_account(user));

  EXPECT_EQ(nullptr, user_get_account(nullptr));
  EXPECT_EQ(nullptr, user_get_password(nullptr));
  EXPECT_EQ(0, user_get_account_vip_rank(nullptr));
  EXPECT_EQ(0, user_get_account_user_id(nullptr));
  // A null account reads as a failed login here, while the other getters answer null or 0.
  EXPECT_EQ(USER_LOGIN_FAILED, user_login_status_check(nullptr));
  EXPECT_EQ(0, user_account_is_vip(nullptr));
  EXPECT_EQ(SUCCESS, user_set_account(nullptr, "x"));
  EXPECT_EQ(SUCCESS, user_register_status_change_callback_func(nullptr, _listener, nullptr));
  EXPECT_EQ(SUCCESS, user_register_status_change_callback_func(user, nullptr, nullptr));
  // Creating into a null pointer and opening the window for a null account are errors, unlike the
  // setters above, which accept null and answer SUCCESS.
  EXPECT_EQ(-1, user_create(nullptr));
  EXPECT_EQ(-1, user_ui_login(nullptr, 5, "m"));
}

TEST_F(Member, ACallbackRegisteredTwiceIsListedOnce) {
  char a[] = "a", b[] = "b";
  ASSERT_EQ(SUCCESS, user_register_status_change_callback_func(user, _listener, a));
  ASSERT_EQ(SUCCESS, user_register_status_change_callback_func(user, _other, nullptr));
  // The second registration of the same function neither adds an entry nor replaces its data: the
  // log below shows "a:0" once and no "b:0".
  ASSERT_EQ(SUCCESS, user_register_status_change_callback_func(user, _listener, b));
  ASSERT_EQ(SUCCESS, user_status_change_scheduler(user));
  EXPECT_EQ((std::vector<std::string>{"a:0", "other:0"}), g_told);
  g_told.clear();
  // The entry was registered with a, yet removing it with b works, so entries are matched by
  // function and not by data.
  ASSERT_EQ(SUCCESS, user_unregister_status_change_callback_func(user, _listener, b));
  // This scheduler tells the listeners too; only the one still registered is heard, with the
  // status still 0.
  ASSERT_EQ(SUCCESS, user_auto_login_scheduler(user));
  EXPECT_EQ((std::vector<std::string>{"other:0"}), g_told);
}

TEST_F(Member, ALoginStoresTheNameAndALoggedInEventTheMembersFacts) {
  char a[] = "a";
  user_register_status_change_callback_func(user, _listener, a);
  // Set before the login because user_login is what writes this flag to the settings, checked
  // below as "1".
  user->auto_login = 1;
  user_set_account(user, "ann");
  user_set_password(user, "s3cret-pw");
  ASSERT_EQ(SUCCESS, user_login(user));
  ASSERT_EQ(1u, member.logins.size());
  EXPECT_EQ("ann", member.logins[0].account);
  EXPECT_EQ("s3cret-pw", member.logins[0].password);
  EXPECT_EQ(0, member.logins[0].flag);
  // The login call alone moves the state to 1, tells the listeners and stores the name, before any
  // event from the client.
  EXPECT_EQ(USER_LOGGING_IN, user_login_status_check(user));
  EXPECT_EQ((std::vector<std::string>{"a:1"}), g_told);
  EXPECT_EQ("ann", key("name"));
  EXPECT_EQ("1", key("auto_login"));

  // The 64-bit id is kept as its low 32 bits, read as signed: 0x100000005 becomes 5, and
  // 0xFFFFFFFF80000001 becomes 0x80000001, which is -2147483647.
  struct Row {
    uint64 id;
    int32 kept;
  } rows[] = {{0x100000005ull, 5}, {0xFFFFFFFF80000001ull, int32(0x80000001u)}, {77, 77}};
  // No new login is made between the rows, so each further logged-in event must overwrite the id
  // and its key.
  for (const Row &r : rows) {
    member.logged_in = true;
    member.info = {1, r.id, 6};
    ASSERT_EQ(SUCCESS, member.deliver(MEMBER_EVENT_LOGGED_IN));
    EXPECT_EQ(r.kept, user_get_account_user_id(user));
    EXPECT_EQ(std::to_string(r.kept), key("userid"));
  }
  EXPECT_EQ(USER_LOGGED_IN, user_login_status_check(user));
  EXPECT_EQ(6, user_get_account_vip_rank(user));
  EXPECT_EQ(1, user_account_is_vip(user));
  const auto values = cfg();
  EXPECT_EQ("2", values.at("ui.member.loginstatus"));
  EXPECT_EQ("6", values.at("ui.member.viprank"));
  EXPECT_EQ("1", values.at("ui.member.isvip"));
  // The whole file is searched, not just one key, so the password must not turn up under any name.
  for (const auto &[k, v] : values) EXPECT_EQ(std::string::npos, v.find("s3cret")) << k;
}

TEST_F(Member, AFailedLoginOpensTheWindowOnlyWhileTheOwnerLives) {
  WIDGET *page = create_widget(1, nullptr, nullptr, 1, 0, WIDGET_TYPE_PLAIN);
  ASSERT_NE(nullptr, page);
  const int32 owner = get_widget_internal_id(page);
  // The account keeps the page's id and not a pointer, which lets a later failure find out that
  // the page is gone.
  user_set_owner_id(user, owner);
  user_login(user);
  ASSERT_EQ(SUCCESS, member.deliver(MEMBER_EVENT_LOGIN_FAILED, 17));
  EXPECT_EQ(USER_LOGIN_FAILED, user_login_status_check(user));
  ASSERT_EQ(1u, member.windows.size());
  // The window gets owner 0 and the client's failure code; user_ui_login, in contrast, passes its
  // owner on.
  EXPECT_EQ(0, member.windows[0].owner);
  EXPECT_EQ(17, member.windows[0].code);

  // The account still holds the id of the destroyed page. The next failure therefore ends as
  // logged out instead of failed, and the window count stays at 1.
  destroy_widget(page);
  user_login(user);
  ASSERT_EQ(SUCCESS, member.deliver(MEMBER_EVENT_LOGIN_FAILED, 18));
  EXPECT_EQ(USER_LOGGED_OUT, user_login_status_check(user));
  EXPECT_EQ(1u, member.windows.size());
}

TEST_F(Member, OnlyLoginLogoutAndFailureEventsChangeTheState) {
  log_in();
  char a[] = "a";
  user_register_status_change_callback_func(user, _listener, a);
  // The values 9 and -1 stand for events without a name in this list. They too must answer SUCCESS
  // and leave the status and the listeners alone.
  for (int32 event : {int32(MEMBER_EVENT_AVATAR_READY), int32(MEMBER_EVENT_ELSEWHERE), int32(MEMBER_EVENT_KEEPALIVE_TIMEOUT), 9, -1}) {
    ASSERT_EQ(SUCCESS, member.deliver(event));
    EXPECT_EQ(USER_LOGGED_IN, user_login_status_check(user)) << event;
  }
  EXPECT_TRUE(g_told.empty());
  ASSERT_EQ(SUCCESS, member.deliver(MEMBER_EVENT_LOGGED_OUT));
  EXPECT_EQ(USER_LOGGED_OUT, user_login_status_check(user));
  EXPECT_EQ((std::vector<std::string>{"a:0"}), g_told);
}

TEST_F(Member, LogoutClearsTheKeysAndThePasswordAndLogsTheClientOutWhenIn) {
  log_in();
  ASSERT_EQ(SUCCESS, user_logout(user));
  EXPECT_EQ(1, member.logouts);
  EXPECT_EQ(nullptr, user_get_password(user));
  EXPECT_EQ(nullptr, user_get_account(user));
  EXPECT_EQ(0, user_get_account_user_id(user));
  EXPECT_EQ(0, user_get_account_vip_rank(user));
  EXPECT_EQ(0, user_account_is_vip(user));
  EXPECT_EQ(USER_LOGGED_OUT, user_login_status_check(user));
  const auto values = cfg();
  // Logging out resets the keys instead of removing them: the name becomes "" and the rest "0". A
  // removed key would make at() throw.
  EXPECT_EQ("", values.at("ui.member.name"));
  for (const char *k : {"ui.member.loginstatus", "ui.member.userid", "ui.member.viprank", "ui.member.isvip"}) {
    EXPECT_EQ("0", values.at(k)) << k;
  }
  // Not logged in: the client is not asked to log out.
  ASSERT_EQ(SUCCESS, user_ui_logout(user));
  EXPECT_EQ(1, member.logouts);
}

TEST_F(Member, TheLoginWindowIsOpenedOnlyForAnOwnerWhileNotLoggedIn) {
  // Owner 0 counts as no owner. Owner 42 is accepted although no such widget was created, so the
  // id is not looked up here.
  ASSERT_EQ(-1, user_ui_login(user, 0, "why"));
  ASSERT_EQ(SUCCESS, user_ui_login(user, 42, "why"));
  ASSERT_EQ(1u, member.windows.size());
  EXPECT_EQ(42, member.windows[0].owner);
  EXPECT_EQ(0, member.windows[0].code);
  EXPECT_EQ("why", member.windows[0].message);
  user_login(user);
  // The refusal comes as soon as user_login has run, before any event is delivered, and again
  // below once the member is logged in.
  EXPECT_EQ(-1, user_ui_login(user, 42, "again"));
  log_in();
  EXPECT_EQ(-1, user_ui_login(user, 42, "again"));
  // A reset drops the status and sets the owner back to 0, the value that user_ui_login refuses.
  ASSERT_EQ(SUCCESS, user_login_reset(user));
  EXPECT_EQ(USER_LOGGED_OUT, user_login_status_check(user));
  EXPECT_EQ(0, user->owner);
  EXPECT_EQ(1u, member.windows.size());
}

// A restart reads the keys back; a stored failure (status 3) is taken as logged out.
TEST(MemberRestart, TheStoredKeysComeBack) {
  struct Row {
    const char *status;
    USER_LOGIN_STATUS read;
  } rows[] = {{"2", USER_LOGGED_IN}, {"3", USER_LOGGED_OUT}, {"0", USER_LOGGED_OUT}};
  for (const Row &r : rows) {
    // Each row gets a new double and a new application, so no login or setting carries over from
    // the row before.
    MemberDouble member;
    AppScope app;
    // The file has to exist before the launch, since that is when the keys are read.
    app.home.write("Documents/.config/ecm.cfg", std::string("ui.member.name=bob\nui.member.loginstatus=") + r.status +
                                                    "\nui.member.userid=-7\nui.member.viprank=3\n"
                                                    "ui.member.isvip=1\nui.member.auto_login=1\n");
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
    USER_ACCOUNT *user = nullptr;
    ASSERT_EQ(SUCCESS, app_module_get_user(&user));
    EXPECT_STREQ("bob", user_get_account(user));
    EXPECT_EQ(r.read, user_login_status_check(user)) << r.status;
    EXPECT_EQ(-7, user_get_account_user_id(user));
    EXPECT_EQ(3, user_get_account_vip_rank(user));
    EXPECT_EQ(1, user_account_is_vip(user));
    EXPECT_EQ(1, user->auto_login);
    // The password is not among the stored keys, so it is null even when the status comes back as
    // logged in.
    EXPECT_EQ(nullptr, user_get_password(user));
    EXPECT_TRUE(member.logins.empty());  // no login is started at start-up
  }
}

// The product's own member client behind the account state: a login goes to the member endpoint
// the settings name (a loopback server here, which refuses it), and the client's failure comes
// back on the main thread, with nobody to show a window.
TEST(MemberClient, ALoginFromTheAccountStateReachesTheMemberServer) {
  lumeo_test::HttpTestServer server;
  ASSERT_TRUE(server.start());
  AppScope app;
  // The line breaks belong to the values, so each key below starts on its own line of the settings
  // file.
  const std::string at = "127.0.0.1\n", port = std::to_string(server.port()) + "\n";
  // All four host and port pairs point at the loopback server, so the request lands there
  // whichever pair the client picks.
  app.home.write("Documents/.config/ecm.cfg",
                 "member.main_server_host=" + at + "member.main_server_port=" + port +
                     "member.portal_server_host=" + at + "member.portal_server_port=" + port +
                     "member.vip_main_server_host=" + at + "member.vip_main_server_port=" + port +
                     "member.vip_portal_server_host=" + at + "member.vip_portal_server_port=" + port);
  ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
  USER_ACCOUNT *user = nullptr;
  ASSERT_EQ(SUCCESS, app_module_get_user(&user));
  user_set_account(user, "ann");
  user_set_password(user, "s3cret-pw");
  ASSERT_EQ(SUCCESS, user_login(user));
  EXPECT_EQ(USER_LOGGING_IN, user_login_status_check(user));
  // The reply reaches the main thread through the task manager; the loop's clock moves with it.
  while (user_login_status_check(user) == USER_LOGGING_IN) {
    // The server answers in real time, hence the short sleep, while the loop's timers only move
    // when its clock is advanced. Each pass needs both.
    host_run_until_idle(nullptr);
    usleep(1000);
    host_advance(1);
  }
  // No owner was set, so the failure ends as logged out, just as it does when the owner's page has
  // been destroyed.
  EXPECT_EQ(USER_LOGGED_OUT, user_login_status_check(user));
  const std::vector<lumeo_test::HttpTestRequest> requests = server.requests();
  // This must be a fatal check because the lines below index the first request.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ("POST", requests[0].method);
  EXPECT_NE(std::string::npos, requests[0].body.find("ann")) << "the account in the login request";
  EXPECT_EQ(std::string::npos, requests[0].body.find("s3cret-pw")) << "the password goes hashed";
  EXPECT_EQ(0, is_member_logined());
}

}  // namespace
