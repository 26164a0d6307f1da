// The pages' message window on the launched application in virtual time: what it refuses, its
// five seconds, its button, and the one a keeper holds.
#include "catalogue/shell/catalogue_msg_wnd.h"

#include <gtest/gtest.h>

#include <string>

#include "app/shell/app_msg_wnd.h"
#include "catalogue/shell/catalogue_shell.h"
#include "host/core/host_loop.h"
#include "host/ui/window/host_touch.h"
#include "support/app_support.h"
#include "ui/widgets/static_text.h"
#include "ui/window/window.h"

namespace {

using lumeo_test::AppScope;

// Drives the pages' message window on a freshly launched application for each test. Cases show a
// window with catalogue_show_msg_wnd, usually handing it a keeper pointer, then move virtual time
// with settle() or tap the screen, and read the result from the keeper and the window's internal
// id. SetUp has to succeed first, since windows, touches and the loop need the launched
// application. The last case goes through the shell's call rows instead and checks the
// application's own dialogs.
class MessageWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SUCCESS, app.launch()) << app.failure;
    AppScope::uncover_portable_screens();
  }
  // A non-zero ms first stalls the loop by that much virtual time; running until idle then handles
  // what has fallen due. With 0 only work already pending runs.
  void settle(uint32 ms = 0) {
    if (ms != 0) app.loop.stall(ms);
    host_run_until_idle(nullptr);
  }
  static std::string text_of(WIDGET *window, int32 id) {
    char text[512] = {0};
    text_get_content(get_sub_widget_by_id(window, id), text, sizeof text - 1);
    return text;
  }
  AppScope app;
};

TEST_F(MessageWindow, RefusesLongTextsAndShowsTheRest) {
  // One byte apart, on either side of the limit; the table tries both lengths as text and as
  // title.
  const std::string fits(255, 'a'), over(256, 'a');
  const struct {
    const char *title;
    std::string text;
    int32 ret;
  } cases[] = {{"提示", "Wifi网络断开，当前正在使用3G网络！", 0}, {nullptr, "登录失败", 0}, {"t", fits, 0},
               {"t", over, 1}, {over.c_str(), "x", 1}, {fits.c_str(), "", 0}};
  for (const auto &c : cases) {
    WIDGET *kept = nullptr;
    EXPECT_EQ(c.ret, catalogue_show_msg_wnd(c.title, c.text.c_str(), &kept)) << c.text.size();
    // A refusal leaves the keeper null and there is no window to read or destroy.
    if (c.ret != 0) {
      EXPECT_EQ(nullptr, kept);
      continue;
    }
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(c.title != nullptr ? c.title : "", text_of(kept, CATALOGUE_MSG_TITLE_ID));
    EXPECT_EQ(c.text, text_of(kept, CATALOGUE_MSG_TEXT_ID));
    destroy_window(kept);
    EXPECT_EQ(nullptr, kept) << "its destruction clears the keeper";
  }
}

TEST_F(MessageWindow, ClosesAtFiveSecondsAtTheButtonAndWhenReplaced) {
  WIDGET *kept = nullptr;
  ASSERT_EQ(0, catalogue_show_msg_wnd("提示", "one", &kept));
  // Taken while the window lives: the keeper is null after the close, so only the id can still
  // show that the window went.
  const int32 first = get_widget_internal_id(kept);
  settle(4999);
  EXPECT_TRUE(is_widget_internal_id_valid(first)) << "not at 4999 ms";
  settle(1);
  EXPECT_FALSE(is_widget_internal_id_valid(first));
  EXPECT_EQ(nullptr, kept);

  // A second replaces the first.
  ASSERT_EQ(0, catalogue_show_msg_wnd("提示", "one", &kept));
  const int32 replaced = get_widget_internal_id(kept);
  ASSERT_EQ(0, catalogue_show_msg_wnd("提示", "two", &kept));
  EXPECT_FALSE(is_widget_internal_id_valid(replaced));
  // One keeper serves both windows, so it must be cleared for the first before it is set for the
  // second; the other order would leave it null here.
  ASSERT_NE(nullptr, kept);
  EXPECT_EQ("two", text_of(kept, CATALOGUE_MSG_TEXT_ID));

  // "确定" closes it: the window sits at (30, 150), its button at (80, 138) within.
  host_touch_tap(160, 305);
  settle();
  EXPECT_EQ(nullptr, kept);

  // Unkept windows close by themselves too.
  ASSERT_EQ(0, catalogue_show_msg_wnd(nullptr, "unkept", nullptr));
  settle(5000);
  WIDGET *again = nullptr;
  ASSERT_EQ(0, catalogue_show_msg_wnd(nullptr, "x", &again));
  EXPECT_NE(nullptr, again);
  destroy_window(again);
}

// The shell's rows for the common dialogs reach the application's own windows: the catalogue's
// messages are shown and answer their choice, and its cannot-connect window opens.
TEST_F(MessageWindow, TheShellsDialogRowsShowTheCommonWindows) {
  // Static, so the lambda needs no capture and can convert to a plain callback pointer.
  static int32 chosen = -1;
  // The initialiser runs once per process, so a repeated run needs this reset; -1 cannot be
  // mistaken for choice 0.
  chosen = -1;
  const auto remember = [](int32 choice, void *) {
    chosen = choice;
    return 0;
  };
  ASSERT_EQ(0, catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_common_show_msg_wnd, "提示", "下载失败", 1,
                                    static_cast<CATALOGUE_CHOICE_CALLBACK>(remember), static_cast<const char **>(nullptr),
                                    static_cast<void *>(nullptr), 0));
  EXPECT_STREQ("下载失败", app_common_msg_wnd_text());
  ASSERT_EQ(0, app_common_msg_wnd_press(0));
  settle();
  EXPECT_EQ(0, chosen);
  EXPECT_EQ(nullptr, app_common_msg_wnd_text());

  ASSERT_EQ(0, catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_common_show_network_problem_wnd,
                                    static_cast<CATALOGUE_CHOICE_CALLBACK>(remember), static_cast<void *>(nullptr)));
  settle();
  EXPECT_NE(nullptr, app_common_network_problem_wnd_window());
  // The window from the call above is still open, so this second request is refused with -1.
  EXPECT_EQ(-1, catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_common_show_network_problem_wnd,
                                     static_cast<CATALOGUE_CHOICE_CALLBACK>(remember), static_cast<void *>(nullptr)))
      << "one at a time";
}

}  // namespace
