// The about page on the launched application: the account group as the real account state
// changes, its login and logout buttons, the entries' sub-windows and their returns.
#include "catalogue/pages/page_rightsinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/app_main.h"
#include "app/data/user_account.h"
#include "catalogue/shell/app_main_wnd.h"
#include "catalogue/shell/catalogue_shell.h"
#include "host/core/host_loop.h"
#include "host/ui/window/host_touch.h"
#include "support/app_support.h"
#include "support/member_double.h"
#include "ui/widgets/static_text.h"
#include "ui/window/window.h"
#include "ui/window/window_manager.h"

namespace {

using lumeo_test::AppScope;
using lumeo_test::MemberDouble;

// Exercises the about page by tapping the launched application's screen and by changing the
// account state under it. Each test gets its own application and an owner window;
// page_rightsinfo_open takes that owner, and page_rightsinfo_current tells whether a page is up.
// Account changes go through set_member, and the page's widgets are then read back by id. One test
// swaps the shell's call table for one that records, and the last registers its own account
// listeners through that table. The tap points here are x, y pairs.
const float kReturn[] = {38, 41};
const float kLogin[] = {150, 423};
const float kLogout[] = {150, 405};

class AboutPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
    lumeo_test::AppScope::uncover_portable_screens();
    ASSERT_EQ(SUCCESS, app_module_get_user(&user));
    const SD_RECT r{0, 0, 320, 480};
    owner = create_window(66, &r, 1, 0);
    ASSERT_NE(nullptr, owner);
  }
  void TearDown() override {
    // Runs even after a failed assertion, so a page left open is closed by its own return button
    // before its owner window is destroyed.
    if (page_rightsinfo_current() != nullptr) tap(kReturn);
    destroy_window(owner);
    settle();
  }
  void settle() { host_run_until_idle(nullptr); }
  // Taps a second apart: two quick ones would make a double tap.
  void tap(const float *at) {
    app.loop.stall(1000);
    host_touch_tap(at[0], at[1]);
    settle();
  }
  // Null when no page is open. It is looked up afresh on each call, so no widget pointer outlives
  // a closed page.
  WIDGET *body() const {
    PAGE_RIGHTSINFO *p = page_rightsinfo_current();
    return p != nullptr ? get_sub_widget_by_id(p->window, RIGHTS_BODY_ID) : nullptr;
  }
  bool shown(int32 id) const { return is_widget_visible(get_sub_widget_by_id(body(), id)) != 0; }
  // Lists the visible marks in the order of RIGHTS_VIP_MARK_IDS, so an expected list must follow
  // that order too.
  std::vector<int32> marks() const {
    std::vector<int32> out;
    for (int32 id : RIGHTS_VIP_MARK_IDS) {
      if (shown(id)) out.push_back(id);
    }
    return out;
  }
  std::string account_title() const {
    char text[256] = {0};
    text_get_content(get_sub_widget_by_id(body(), RIGHTS_ACCOUNT_TITLE_ID), text, sizeof text - 1);
    return text;
  }
  // Writing the fields tells nobody; the page hears of the change only through
  // user_status_change_scheduler, so all three must be set before it is called.
  void set_member(USER_LOGIN_STATUS status, int32 vip, int32 rank) {
    user->login_status = status;
    user->is_vip = vip;
    user->vip_rank = rank;
    user_status_change_scheduler(user);
    settle();
  }

  // Declared before app, so it is constructed first and destroyed last: the double is there for
  // the application's whole life.
  MemberDouble member;
  AppScope app;
  USER_ACCOUNT *user = nullptr;
  WIDGET *owner = nullptr;
};

TEST_F(AboutPage, TheAccountGroupFollowsTheMember) {
  // The name is known before the page opens, yet the title must stay without it until the status
  // is USER_LOGGED_IN.
  user_set_account(user, "ann");
  ASSERT_EQ(SUCCESS, page_rightsinfo_open(owner));
  settle();
  ASSERT_NE(nullptr, body());
  EXPECT_EQ("帐号信息", account_title());
  EXPECT_TRUE(shown(RIGHTS_LOGIN_ID));
  EXPECT_FALSE(shown(RIGHTS_LOGOUT_ID));
  EXPECT_TRUE(marks().empty());

  // The order matters: all cases run on one open page, and each starts from the marks the last one
  // left. Rank 5 shows 26; ranks 0 and 7 change nothing, so 26 stays; rank 1 replaces it with 17.
  // Rank 3 without VIP keeps the 27 of rank 6, while logging in clears the marks even with a valid
  // rank.
  const struct {
    const char *what;
    USER_LOGIN_STATUS status;
    int32 vip, rank;
    std::vector<int32> marks;
  } cases[] = {
      {"rank 5", USER_LOGGED_IN, 1, 5, {26}},
      {"rank 0 leaves the marks", USER_LOGGED_IN, 1, 0, {26}},
      {"rank 7 leaves the marks", USER_LOGGED_IN, 1, 7, {26}},
      {"rank 1", USER_LOGGED_IN, 1, 1, {17}},
      {"rank 6", USER_LOGGED_IN, 1, 6, {27}},
      {"not a VIP leaves the marks", USER_LOGGED_IN, 0, 3, {27}},
      {"logging in hides all", USER_LOGGING_IN, 1, 4, {}},
      {"rank 4", USER_LOGGED_IN, 1, 4, {20}},
  };
  for (const auto &c : cases) {
    set_member(c.status, c.vip, c.rank);
    EXPECT_EQ(c.marks, marks()) << c.what;
    const bool in = c.status == USER_LOGGED_IN;
    EXPECT_EQ(in ? "帐号信息:ann" : "帐号信息", account_title()) << c.what;
    EXPECT_EQ(in, shown(RIGHTS_LOGOUT_ID)) << c.what;
    EXPECT_EQ(!in, shown(RIGHTS_LOGIN_ID)) << c.what;
    EXPECT_EQ(!in, shown(RIGHTS_LOGIN_ARROW_ID)) << c.what;
    for (int32 id : RIGHTS_SECOND_BOX_IDS) EXPECT_EQ(!in, shown(id)) << c.what;
  }

  // Logout: the member's client is told, the group goes back.
  member.logged_in = true;
  // The last case left mark 20 showing, so the empty list below is the logout's doing.
  tap(kLogout);
  EXPECT_EQ(USER_LOGGED_OUT, user_login_status_check(user));
  EXPECT_EQ(1, member.logouts);
  EXPECT_TRUE(marks().empty());
  EXPECT_TRUE(shown(RIGHTS_LOGIN_ID));
  EXPECT_EQ("帐号信息", account_title());

  // "用户登录" opens the login window over the button, with no message.
  tap(kLogin);
  ASSERT_EQ(1u, member.windows.size());
  // The login window's owner is the button itself, not the page, and is compared by internal id.
  EXPECT_EQ(get_widget_internal_id(get_sub_widget_by_id(body(), RIGHTS_LOGIN_ID)), member.windows[0].owner);
  EXPECT_EQ("", member.windows[0].message);
}

TEST_F(AboutPage, ClosedPagesTouchNothingAndLeaveNothing) {
  // Several rounds on one owner show that a closed page leaves nothing that stops the next from
  // opening.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(SUCCESS, page_rightsinfo_open(owner));
    settle();
    ASSERT_NE(nullptr, page_rightsinfo_current());
    tap(kReturn);
    EXPECT_EQ(nullptr, page_rightsinfo_current()) << i;
  }
  set_member(USER_LOGGED_IN, 1, 5);  // the listener finds no page
  set_member(USER_LOGGED_OUT, 0, 0);
  EXPECT_EQ(nullptr, page_rightsinfo_current());
  EXPECT_EQ(-1, page_rightsinfo_feedback_create(nullptr));
  EXPECT_EQ(-1, page_rightsinfo_feedback_init(nullptr, owner));
}

// Its return asks the real scheduler to close "module 0": refused, the current module unchanged.
struct CloseLog {
  static inline std::vector<std::vector<int32>> calls;
  // Must be set before record is installed, as record calls it without a check.
  static inline int32 (*real)(void *, int32, int32) = nullptr;
  // Has the signature of the table's row, which leaves no room for a test object, hence the static
  // members. It passes the call on, so the scheduler's real answer is logged as the third number.
  static int32 record(void *scheduler, int32 module, int32 free_it) {
    const int32 ret = real(scheduler, module, free_it);
    calls.push_back({module, free_it, ret});
    return ret;
  }
};

TEST_F(AboutPage, ItsReturnClosesModuleZeroWhichChangesNothing) {
  // A copy by value, so it keeps the original rows for the restore after the table is replaced.
  const CATALOGUE_SHELL_CALLS real = *catalogue_get_shell_calls();
  ASSERT_NE(real.app_module_scheduler_close, nullptr);
  CloseLog::real = real.app_module_scheduler_close;
  // The log is static and would otherwise carry entries over from an earlier run.
  CloseLog::calls.clear();
  CATALOGUE_SHELL_CALLS c = real;
  c.app_module_scheduler_close = CloseLog::record;
  catalogue_set_shell_calls(&c);
  int32 before = -1, after = -1;
  real.app_module_scheduler_get_current_module(catalogue_shell_scheduler(), &before);
  ASSERT_EQ(SUCCESS, page_rightsinfo_open(owner));
  settle();
  tap(kReturn);
  EXPECT_EQ(nullptr, page_rightsinfo_current());
  real.app_module_scheduler_get_current_module(catalogue_shell_scheduler(), &after);
  // The real rows go back before c leaves scope and before TearDown runs.
  catalogue_set_shell_calls(&real);
  // Exactly one call: module 0, free_it 0, answered -1 by the real scheduler.
  EXPECT_EQ(CloseLog::calls, (std::vector<std::vector<int32>>{{0, 0, -1}}));
  EXPECT_EQ(after, before);
}

// Each entry's window, titled, over the hidden page; its return shows the page again.
TEST_F(AboutPage, EntriesOpenTheirWindowsAndReturn) {
  ASSERT_EQ(SUCCESS, page_rightsinfo_open(owner));
  settle();
  // Kept for the whole loop, because an entry only hides the page's window and does not destroy
  // it.
  WIDGET *page_window = page_rightsinfo_current()->window;
  const struct {
    float y;
    const char *title;
    bool board;
  } cases[] = {{134, "关于", true}, {182, "帮助", true}, {231, "版本特征", true}, {281, "意见反馈", false},
               {331, "免责声明", true}};
  for (const auto &c : cases) {
    // The same one-second gap as in tap(), needed here because the previous round ended with a tap
    // on the return button.
    app.loop.stall(1000);
    host_touch_tap(150, c.y);
    settle();
    EXPECT_FALSE(is_widget_visible(page_window)) << c.title;
    WIDGET *top = nullptr;
    WINDOW_MANAGER *m = eui_window_manager();
    for (LIST_NODE *n = LIST_BEGIN(m->modal_stack); n != LIST_END(m->modal_stack); n = LIST_NEXT(n)) {
      WIDGET *w = static_cast<WIDGET *>(LIST_VALUE(n));
      // The walk does not stop at a match, so the last visible one in the stack is taken. The
      // page's own window is ruled out by pointer.
      if (w != page_window && get_widget_id(w) == RIGHTS_WND_ID && is_widget_visible(w)) top = w;
    }
    ASSERT_NE(nullptr, top) << c.title;
    char title[64] = {0};
    text_get_content(get_sub_widget_by_id(top, 0), title, sizeof title - 1);
    EXPECT_STREQ(c.title, title);
    // The feedback entry is the one window expected to have no board.
    EXPECT_EQ(c.board, get_sub_widget_by_id(top, RIGHTS_BOARD_ID) != nullptr) << c.title;
    // Taken before the return, since top may not be used once its window is destroyed.
    const int32 id = get_widget_internal_id(top);
    tap(kReturn);
    EXPECT_FALSE(is_widget_internal_id_valid(id)) << c.title;
    EXPECT_TRUE(is_widget_visible(page_window)) << c.title;
  }
}

// A catalogue listener that leaves inside the account state's notification, through the shell's
// rows, as the detail page's login listener does: the walk goes on to the next listener.
std::vector<std::string> g_heard;
void leaves(void *user, void *) {
  g_heard.push_back("leaves");
  // Unregisters with the same user, function and null data it was registered with, while the
  // notification is still calling it.
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::user_unregister_status_change_callback_func, user, leaves,
                       static_cast<void *>(nullptr));
}
void stays(void *, void *) { g_heard.push_back("stays"); }

TEST_F(AboutPage, AListenerLeavingDuringTheNotificationLetsTheNextOneHear) {
  g_heard.clear();
  using C = CATALOGUE_SHELL_CALLS;
  void *u = user;
  ASSERT_EQ(SUCCESS, catalogue_shell_call(&C::user_register_status_change_callback_func, u, leaves,
                                          static_cast<void *>(nullptr)));
  ASSERT_EQ(SUCCESS, catalogue_shell_call(&C::user_register_status_change_callback_func, u, stays,
                                          static_cast<void *>(nullptr)));
  // Each call sets off one notification. The first reaches both listeners in the order they
  // registered; by the second only stays is left, which gives leaves, stays, stays.
  ASSERT_EQ(SUCCESS, catalogue_shell_call(&C::user_auto_login_scheduler, u));
  ASSERT_EQ(SUCCESS, catalogue_shell_call(&C::user_auto_login_scheduler, u));
  EXPECT_EQ((std::vector<std::string>{"leaves", "stays", "stays"}), g_heard);
  // leaves has already removed itself, so only stays is left to unregister.
  catalogue_shell_call(&C::user_unregister_status_change_callback_func, u, stays, static_cast<void *>(nullptr));
}

}  // namespace
