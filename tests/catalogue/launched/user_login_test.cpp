// The login window on the application launched in-process: the real account state and shell
// rows, a scripted member client, touches and typing on the headless host in virtual time.
#include "catalogue/shell/user_login.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/app_main.h"
#include "app/data/user_account.h"
#include "host/core/host_loop.h"
#include "host/ui/window/host_display.h"
#include "host/ui/views/host_text.h"
#include "host/ui/window/host_touch.h"
#include "host/ui/views/host_view.h"
#include "support/app_support.h"
#include "support/member_double.h"
#include "ui/event/event_router.h"
#include "ui/view/native_widget_view.h"
#include "ui/widgets/edit.h"
#include "ui/widgets/static_text.h"
#include "ui/window/window.h"
#include "ui/window/window_manager.h"

namespace {

using lumeo_test::AppScope;
using lumeo_test::MemberDouble;

// Distinctive enough that finding it in a file means the password leaked. All 13 characters are
// ASCII, so its byte length equals its character count, which the dot check relies on.
const char kMarker[] = "Zq7-marker-pw";

// Screen points of the window's parts: the panel sits at (0, 20), the form region 110 below it.
const float kCancel[] = {38, 41};
const float kAccount[] = {200, 247};
const float kPassword[] = {200, 285};
const float kLoginButton[] = {160, 352};

// The buffer is zeroed and its last byte is never offered, so the result is terminated even when
// the content fills it. Text past 511 bytes is cut.
std::string text_of(WIDGET *text) {
  char buffer[512] = {0};
  text_get_content(text, buffer, sizeof buffer - 1);
  return buffer;
}

// Returns the edit's real characters, for the password edit too. What a masked edit draws comes
// from host_text_shown_text instead.
std::string edit_of(WIDGET *edit) {
  char buffer[512] = {0};
  edit_get_content(edit, buffer, sizeof buffer - 1);
  return buffer;
}

// Red text pixels in a band of screen points (the frame is at scale 2).
int32 red_pixels(int32 top, int32 bottom) {
  // Draws before reading, so the frame reflects the latest widget changes. A null frame counts as
  // 0 pixels, which fails the checks that expect more than 50.
  host_display_pass(nullptr);
  const SD_BITMAP *f = host_display_frame();
  int32 n = 0;
  // Points become pixel rows by doubling, with the bottom exclusive: the title band 197 to 239
  // scans rows 394 to 477. The 640 columns are the full 320 points.
  for (int32 y = 2 * top; f != nullptr && y < 2 * bottom; ++y) {
    for (int32 x = 0; x < 640; ++x) {
      const uint8 *p = f->pixels + static_cast<size_t>(y) * f->pitch + static_cast<size_t>(x) * 4;
      // Red must be high and green and blue both low, so white (255, 255, 255) and grey text do
      // not count.
      n += (p[2] > 0xA0 && p[1] < 0x70 && p[0] < 0x70) ? 1 : 0;  // BGRA
    }
  }
  return n;
}
// The two bands do not overlap, so one message can be proved absent while the other is drawn.
const int32 kTitleBand[] = {197, 239};
const int32 kErrorBand[] = {315, 335};

// Only for widgets whose view is a WidgetView, such as the edits here; the cast is unchecked.
HOST_VIEW *host_of(WIDGET *w) { return static_cast<WidgetView *>(w->view)->hostView(); }

// Every file below the folder holding the bytes.
std::vector<std::string> files_holding(const std::string &folder, const std::string &bytes) {
  std::vector<std::string> found;
  // The iterator throws when the folder does not exist, so a wrong path cannot pass as "nothing
  // found".
  for (const auto &e : std::filesystem::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    // The whole file is searched at once, so a match cannot be split between two reads.
    if (all.str().find(bytes) != std::string::npos) found.push_back(e.path().string());
  }
  return found;
}

// Each test gets a freshly launched application and a plain page window to own the login window.
// Tests drive the page's side through open() and tap(), read the result through shown(), and see
// what reached the member client in member.logins.
class LoginWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the launch, so the opener is in place before any application code runs.
    member.window_opener = user_login_open_window_for_state;
    // A fatal failure here skips the test body but still runs TearDown, which is why page_id
    // starts at 0 and is set last.
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
    lumeo_test::AppScope::uncover_portable_screens();
    ASSERT_EQ(SUCCESS, app_module_get_user(&user));
    const SD_RECT r{0, 0, 320, 480};
    page = create_window(77, &r, 1, 0);
    ASSERT_NE(nullptr, page);
    page_id = get_widget_internal_id(page);
  }
  void TearDown() override {
    // Asks by internal id, because the page pointer would dangle if a test had already destroyed
    // the window.
    if (is_widget_internal_id_valid(page_id)) destroy_window(page);
    settle();
  }
  // Static, so it can be assigned without a fixture instance; the arguments pass through
  // unchanged.
  static int32 user_login_open_window_for_state(USER_ACCOUNT *u, int32 owner, int32 code, const char *message) {
    return user_login_open_window(u, owner, code, message);
  }
  // With ms, virtual time moves on first and then everything due runs. With 0, only work already
  // due runs and later timers stay pending.
  void settle(uint32 ms = 0) {
    if (ms != 0) app.loop.stall(ms);
    host_run_until_idle(nullptr);
  }
  // Adds no virtual time, so a delay started by the tap is counted in full by the next settle(ms).
  void tap(const float *at) {
    host_touch_tap(at[0], at[1]);
    settle();
  }
  // The shown login window's record, or NULL.
  USER_LOGIN *shown() {
    WINDOW_MANAGER *m = eui_window_manager();
    for (LIST_NODE *n = LIST_BEGIN(m->modal_stack); n != LIST_END(m->modal_stack); n = LIST_NEXT(n)) {
      WIDGET *w = static_cast<WIDGET *>(LIST_VALUE(n));
      auto *login = static_cast<USER_LOGIN *>(get_widget_data(w));
      // A modal window counts only if its record names that same window as its login window and it
      // is still visible.
      if (login != nullptr && user_login_get_login_wnd(login) == w && is_widget_visible(w)) return login;
    }
    return nullptr;
  }
  // Opens the window as a page does, and lets its opening animation end.
  USER_LOGIN *open(const char *message = "该影片需求付费观看，先登录您的Lumeo账号。") {
    // EXPECT rather than ASSERT, since ASSERT needs a void function. Callers assert on the
    // returned record instead, which is null when no window opened.
    EXPECT_EQ(SUCCESS, user_ui_login(user, page_id, message));
    settle(700);
    return shown();
  }

  // Declared before app, so it is destroyed after it and outlives the application that calls it.
  MemberDouble member;
  AppScope app;
  USER_ACCOUNT *user = nullptr;
  WIDGET *page = nullptr;
  int32 page_id = 0;
};

TEST_F(LoginWindow, OpensWithTheCallersMessageOrTheMembersError) {
  user_set_account(user, "ann");
  USER_LOGIN *login = open();
  ASSERT_NE(nullptr, login);
  EXPECT_EQ(page_id, user->owner) << "the owner is kept by its internal id";
  EXPECT_EQ(user, user_login_get_user_handle(login));
  EXPECT_EQ("ann", edit_of(user_login_get_account_edit(login)));
  EXPECT_EQ("", edit_of(user_login_get_passwd_edit(login)));
  EXPECT_TRUE(host_text_secure(host_of(user_login_get_passwd_edit(login))));
  EXPECT_FALSE(host_text_secure(host_of(user_login_get_account_edit(login))));
  EXPECT_EQ("", text_of(user_login_get_err_msg_widget(login)));
  // The threshold asks for a real amount of text without depending on exact glyph shapes; the
  // error band must be empty at the same time.
  EXPECT_GT(red_pixels(kTitleBand[0], kTitleBand[1]), 50) << "the message in red";
  EXPECT_EQ(0, red_pixels(kErrorBand[0], kErrorBand[1]));

  // A failed login while the owner lives opens a new window with the member's error text.
  tap(kCancel);
  settle(1000);
  ASSERT_EQ(nullptr, shown());
  user_set_password(user, kMarker);
  // Cancel cleared the owner to 0. Without a living owner, the failure delivered below would have
  // no page to open its window for.
  user_set_owner_id(user, page_id);
  ASSERT_EQ(SUCCESS, user_login(user));
  const struct {
    int32 code;
    const char *error;
  } cases[] = {{2, "帐号或密码错误"}, {3, "帐号或密码错误"}};
  // Both codes give the same text. Each round closes its window, restores the owner and logs in
  // again, so the next failure, including the one after the loop, has a login to end.
  for (const auto &c : cases) {
    ASSERT_EQ(SUCCESS, member.deliver(MEMBER_EVENT_LOGIN_FAILED, c.code));
    settle(700);
    USER_LOGIN *again = shown();
    ASSERT_NE(nullptr, again) << c.code;
    EXPECT_EQ(c.error, text_of(user_login_get_err_msg_widget(again))) << c.code;
    EXPECT_EQ(USER_LOGIN_FAILED, user_login_status_check(user));
    tap(kCancel);
    settle(1000);
    EXPECT_EQ(nullptr, shown());
    user_set_owner_id(user, page_id);
    ASSERT_EQ(SUCCESS, user_login(user));
  }
  ASSERT_EQ(SUCCESS, member.deliver(MEMBER_EVENT_LOGIN_FAILED, 2));
  settle(700);
  USER_LOGIN *last = shown();
  ASSERT_NE(nullptr, last);
  EXPECT_EQ("", text_of(last->title_msg)) << "no message after a failure";
  EXPECT_EQ(0, red_pixels(kTitleBand[0], kTitleBand[1]));
  EXPECT_GT(red_pixels(kErrorBand[0], kErrorBand[1]), 50) << "the error in red";
  // Reads the edit's content, not its dots, so the real password is compared.
  EXPECT_EQ(kMarker, edit_of(user_login_get_passwd_edit(last))) << "the session's password comes back, masked";
}

TEST_F(LoginWindow, AnEmptyFieldKeepsTheWindowAndSaysWhy) {
  const struct {
    const char *account, *password;
  } cases[] = {{"", ""}, {"ann", ""}, {"", kMarker}};
  for (const auto &c : cases) {
    // The state's texts fill the edits when the window opens, so the empty field is set up here
    // without typing.
    user_set_account(user, c.account);
    user_set_password(user, c.password);
    USER_LOGIN *login = open();
    ASSERT_NE(nullptr, login) << c.account;
    tap(kLoginButton);
    // The same record must still be shown: the window stayed, rather than closing and being
    // replaced.
    ASSERT_EQ(login, shown()) << c.account;
    EXPECT_EQ(USER_LOGIN_EMPTY_TEXT, text_of(user_login_get_err_msg_widget(login))) << c.account;
    EXPECT_EQ(USER_LOGGED_OUT, user_login_status_check(user));
    EXPECT_TRUE(member.logins.empty());
    tap(kCancel);
    settle(1000);
    ASSERT_EQ(nullptr, shown());
  }
}

// Both roads hand the typed texts to the account state, end the window and start the login; the
// record goes with the window (the leak checker watches).
TEST_F(LoginWindow, LoginByTheButtonOrThePasswordsReturnKey) {
  // By the button, with the texts the state held.
  user_set_account(user, "ann");
  user_set_password(user, kMarker);
  ASSERT_NE(nullptr, open());
  tap(kLoginButton);
  // Gone with no virtual time passed, unlike cancel, which takes a second.
  EXPECT_EQ(nullptr, shown());
  ASSERT_EQ(1u, member.logins.size());
  EXPECT_EQ("ann", member.logins[0].account);
  EXPECT_EQ(kMarker, member.logins[0].password);
  EXPECT_EQ(USER_LOGGING_IN, user_login_status_check(user));

  // By the return key, with typed texts.
  ASSERT_EQ(SUCCESS, user_login_reset(user));
  // With the remembered texts dropped, whatever the second login carries can only come from
  // typing.
  user_logout(user);
  USER_LOGIN *login = open();
  ASSERT_NE(nullptr, login);
  EXPECT_EQ("", edit_of(user_login_get_account_edit(login))) << "the logout forgot the account";
  // The tap moves the focus, so the keys that follow go to this edit.
  tap(kAccount);
  host_key_type("bob");
  host_key_press(HOST_KEY_RETURN);
  settle();
  ASSERT_EQ(login, shown()) << "the account's return key does not log in";
  tap(kPassword);
  host_key_type(kMarker);
  char dots[256] = {0};
  host_text_shown_text(host_of(user_login_get_passwd_edit(login)), dots, sizeof dots);
  EXPECT_EQ(std::string::npos, std::string(dots).find(kMarker));
  // 13 characters at 3 bytes each make 39 bytes.
  EXPECT_EQ(std::string(dots).size(), 3 * std::string(kMarker).size()) << "one dot (3 bytes) per character";
  host_key_press(HOST_KEY_RETURN);
  settle();
  EXPECT_EQ(nullptr, shown());
  ASSERT_EQ(2u, member.logins.size());
  EXPECT_EQ("bob", member.logins[1].account);
  EXPECT_EQ(kMarker, member.logins[1].password);

  // Nothing the sandbox holds carries the password.
  settle(1000);
  // The second of virtual time just before lets delayed writes land, after two logins that both
  // carried the marker.
  EXPECT_TRUE(files_holding(app.home.path(), kMarker).empty());
}

TEST_F(LoginWindow, CancelEndsAfterOneSecondAndResetsTheStatus) {
  USER_LOGIN *login = open();
  ASSERT_NE(nullptr, login);
  // Taken while the window lives; afterwards the record is freed and only the id can still be
  // asked about.
  const int32 window_id = get_widget_internal_id(user_login_get_login_wnd(login));
  // Starting from a failed status makes the reset visible, as a status already logged out would
  // prove nothing.
  user->login_status = USER_LOGIN_FAILED;  // as after a failed login
  tap(kCancel);
  // One millisecond short of the second; the settle(1) below crosses it, which pins the delay
  // exactly.
  settle(999);
  EXPECT_TRUE(is_widget_internal_id_valid(window_id)) << "not before the second is over";
  EXPECT_EQ(USER_LOGIN_FAILED, user_login_status_check(user));
  settle(1);
  EXPECT_FALSE(is_widget_internal_id_valid(window_id));
  EXPECT_EQ(USER_LOGGED_OUT, user_login_status_check(user));
  EXPECT_EQ(0, user->owner);
  EXPECT_TRUE(member.logins.empty());
}

// Every road out frees the record once: a login during the closing animation, and a window
// destroyed by someone else.
TEST_F(LoginWindow, TheRecordGoesOnceOnEveryRoad) {
  user_set_account(user, "ann");
  user_set_password(user, kMarker);
  USER_LOGIN *login = open();
  ASSERT_NE(nullptr, login);
  tap(kCancel);
  // 300 of the 1000 ms are over, so the window is closing and the cancel's timer is still pending.
  settle(300);
  WIDGET *button = get_sub_widget_by_id(get_parent_widget(user_login_get_err_msg_widget(login)), USER_LOGIN_ID_LOGIN);
  ASSERT_NE(nullptr, button);
  // Sent straight to the button, so the click does not depend on where the animation has moved it.
  EVENT *click = create_event(button, EVENT_CLICK, nullptr, nullptr);
  ASSERT_NE(nullptr, click);
  send_event(click);
  settle();
  EXPECT_EQ(nullptr, shown());
  ASSERT_EQ(1u, member.logins.size());
  // Well past the 700 ms the timer had left. Had it survived, it would have set the status back to
  // logged out.
  settle(2000);
  EXPECT_EQ(USER_LOGGING_IN, user_login_status_check(user)) << "the cancel's timer went with its window";

  ASSERT_EQ(SUCCESS, user_login_reset(user));
  login = open();
  ASSERT_NE(nullptr, login);
  destroy_window(user_login_get_login_wnd(login));
  // Gives anything still scheduled for the destroyed window time to fire on the freed record.
  settle(2000);
  EXPECT_EQ(nullptr, shown());
  EXPECT_EQ(1u, member.logins.size());
}

TEST_F(LoginWindow, TheTableAndTheRefusals) {
  const SD_RECT *t = user_get_table();
  // Copies, because t points into the live table that the next call could change.
  const SD_RECT before[] = {t[0], t[1], t[13], t[17], t[18]};
  const SD_SIZE tablet{768, 1024};
  EXPECT_EQ(SUCCESS, user_init_table(&tablet));
  const SD_RECT filled[] = {{0, 20, 320, 480}, {0, 55, 320, 380}, {10, 8, 67, 34}, {25, 205, 295, 239},
                            {10, 245, 310, 265}};
  // Indexes into the table, in the same order as before and filled.
  const int32 at[] = {0, 1, 13, 17, 18};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(0, std::memcmp(&before[i], &t[at[i]], sizeof(SD_RECT))) << "another size leaves the table";
    EXPECT_EQ(0, std::memcmp(&filled[i], &t[at[i]], sizeof(SD_RECT))) << "start-up filled entry " << at[i];
  }
  for (int32 unused : {3, 4, 8, 10, 11, 12}) {
    // The OR of the four edges is 0 only when each of them is 0.
    EXPECT_EQ(0, t[unused].left | t[unused].top | t[unused].right | t[unused].bottom) << unused;
  }
  EXPECT_EQ(INVALID_ARGUMENT, user_init_table(nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, user_login_create(nullptr));
  USER_LOGIN *login = nullptr;
  // This record never gets a window, so it serves the refused init calls and the test must destroy
  // it itself at the end.
  ASSERT_EQ(SUCCESS, user_login_create(&login));
  EXPECT_EQ(INVALID_ARGUMENT, user_login_init(login, nullptr, page, 0, "m"));
  EXPECT_EQ(INVALID_ARGUMENT, user_login_init(nullptr, user, page, 0, "m"));
  EXPECT_EQ(INVALID_ARGUMENT, user_login_uninit(nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, user_login_destroy(nullptr));
  EXPECT_EQ(INVALID_ARGUMENT, user_login_open_window(nullptr, page_id, 0, "m"));
  EXPECT_EQ(nullptr, user_login_get_login_wnd(nullptr));
  EXPECT_EQ(nullptr, user_login_get_user_handle(nullptr));
  EXPECT_EQ(nullptr, user_login_get_account_edit(nullptr));
  EXPECT_EQ(nullptr, user_login_get_passwd_edit(nullptr));
  EXPECT_EQ(nullptr, user_login_get_err_msg_widget(nullptr));
  EXPECT_EQ(0, ui_login_respone(nullptr));
  EXPECT_EQ(0, ui_login_respone(page)) << "a widget without a record";
  // None of the refused calls left a window open.
  EXPECT_EQ(nullptr, shown());
  EXPECT_EQ(SUCCESS, user_login_destroy(login));
}

}  // namespace
