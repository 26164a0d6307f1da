// The main window on the launched application when its frame cannot be had: the shell's
// cannot-connect window shows over it, "确定" leaves the window waiting, "访问本地" goes to the local
// videos, and "重试" asks again, which brings the channels once the catalogue answers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "app/shell/app_msg_wnd.h"
#include "catalogue/shell/catalogue_shell.h"
#include "host/ui/window/host_display.h"
#include "host/ui/window/host_touch.h"
#include "start_fixture.h"
#include "support/draw_log.h"
#include "support/ports.h"

namespace catalogue_start {
namespace {

// These tests enter the main module while the loopback catalogue fails its frame request, then
// follow what the cannot-connect window does with the user's choice. The server's responder hands
// out a set number of faults and the real frame after that, so a retry can succeed without the
// server being changed. A refused connection is made by pointing the host setting at a closed port
// instead. The values here serve both as button positions among the window's children and as the
// answers its callback receives.
enum Choice : int32 { kOk = 0, kRetry = 1, kLocal = 2 };

class CannotConnect : public CatalogueStart {
 protected:
  void SetUp() override {
    CatalogueStart::SetUp();
    // The first `failures` asks for the frame get the fault; the rest the frame.
    const std::string doc = frame_doc();
    // The document is captured by value because the responder runs long after SetUp() has
    // returned.
    server.set_responder([this, doc](const HttpTestRequest &r, HttpTestReply *reply) {
      // Returning false leaves requests for other paths to the server's own handling.
      if (r.target.rfind(kFramePath, 0) != 0) return false;
      if (failures.load() > 0) {
        // With failures at 1, the first ask gets the fault and brings the count to 0, and the
        // second gets the frame.
        --failures;
        *reply = fault;
      } else {
        *reply = HttpTestReply::status(200, "Content-Type: text/xml\r\n", doc);
      }
      return true;
    });
  }
  static WIDGET *problem_window() { return app_common_network_problem_wnd_window(); }
  // Taps a button of the cannot-connect window where it lies on the screen.
  void press(int32 choice) {
    WIDGET *window = problem_window();
    ASSERT_NE(nullptr, window);
    int32 i = 0;
    WIDGET *button = nullptr;
    for (LIST_NODE *n = get_first_sub_widget(window); n != get_end_sub_widget(window); n = LIST_NEXT(n), ++i) {
      // The choice is matched to the child's position, so the window's children must keep the
      // order of Choice.
      if (i == choice) button = static_cast<WIDGET *>(LIST_VALUE(n));
    }
    ASSERT_NE(nullptr, button);
    SD_RECT w{}, b{};
    get_widget_rect(window, &w);
    get_widget_rect(button, &b);
    host_touch_reset();
    // A child's rectangle is relative to its window, so the corner is added to the button's
    // middle: a window at 20 with a button from 10 to 90 is tapped at 70.
    ASSERT_EQ(0, host_touch_tap(float(w.left + (b.left + b.right) / 2), float(w.top + (b.top + b.bottom) / 2)));
    host_run_until_idle(nullptr);
  }
  size_t frame_asks() const {
    size_t n = 0;
    // Adds one for each target that begins with the frame path. The total covers the server's
    // whole life, so callers compare it with an earlier count.
    for (const HttpTestRequest &r : server.requests()) n += r.target.rfind(kFramePath, 0) == 0;
    return n;
  }
  void point_catalogue_at(const std::string &host) {
    ASSERT_EQ(0, ecm_settings_set_str_item(MOVIE_DATA_CATALOGUE_HOST_KEY, host.c_str()));
  }
  std::string server_host() const { return "127.0.0.1:" + std::to_string(server.port()); }

  std::atomic<int> failures{0};
  HttpTestReply fault;
};

TEST_F(CannotConnect, EachFaultShowsTheWindowAndEachChoiceDoesItsPart) {
  const std::string closed = "127.0.0.1:" + std::to_string(lumeo_test::pick_free_port());
  const struct {
    const char *what;
    HttpTestReply reply;
    bool refused;
    Choice choice;
  } cases[] = {
      {"500", HttpTestReply::status(500, "", "oops"), false, kOk},
      {"404 with a page", HttpTestReply::status(404, "Content-Type: text/html\r\n", "<html>404</html>"), false, kLocal},
      {"dropped", HttpTestReply::close_now(), false, kRetry},
      {"refused", HttpTestReply{}, true, kRetry},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    leave();
    // The fault is set before the count that lets the responder use it.
    fault = c.reply;
    // A refused ask does not reach the server, so a fault left waiting there would spoil the
    // retry.
    failures = c.refused ? 0 : 1;
    point_catalogue_at(c.refused ? closed : server_host());
    const size_t asked = frame_asks();
    lumeo_test::DrawLog log;
    ASSERT_EQ(SUCCESS, lumeo_test::enter_module(APP_MODULE_MAIN, nullptr));
    ASSERT_TRUE(pump_until([] { return problem_window() != nullptr; }));
    EXPECT_EQ(asked + (c.refused ? 0 : 1), frame_asks());
    // Draws the window into the log, where the texts are looked up next.
    host_display_pass(nullptr);
    for (const char *text : {"无法连接服务器", "确定", "重试", "访问本地"}) {
      EXPECT_NE(nullptr, log.last_text(text)) << text << "\n" << log.dump();
    }
    ASSERT_NE(nullptr, wnd());
    EXPECT_NE(nullptr, wnd()->loading_image) << "the window still waits for its frame";
    EXPECT_EQ(0, get_sub_widget_count(wnd()->nav_bar));
    EXPECT_EQ(nullptr, wnd()->page);

    // The catalogue is back before the choice.
    point_catalogue_at(server_host());
    // The fault is used up and the host is right again, so a further ask would get the frame.
    press(c.choice);
    EXPECT_EQ(nullptr, problem_window());
    switch (c.choice) {
      case kOk:
        EXPECT_EQ(APP_MODULE_MAIN, current());
        EXPECT_EQ(asked + 1, frame_asks()) << "not asked again";
        EXPECT_NE(nullptr, wnd()->loading_image);
        EXPECT_EQ(nullptr, wnd()->page) << "no page";
        break;
      case kLocal:
        EXPECT_EQ(APP_MODULE_LOCAL, current());
        EXPECT_EQ(APP_MODULE_MAIN, scheduler->local_from);
        break;
      case kRetry:
        wait_for_frame();
        // When refused, only the retry reached the server; otherwise the failed ask counts too,
        // making two.
        EXPECT_EQ(asked + (c.refused ? 1 : 2), frame_asks());
        EXPECT_EQ(nullptr, problem_window());
        EXPECT_EQ(2, get_sub_widget_count(wnd()->nav_bar)) << "the two channels of the frame";
        EXPECT_NE(nullptr, wnd()->page);
        EXPECT_EQ(0, wnd()->page_index) << "home";
        break;
    }
  }
}

TEST_F(CannotConnect, AWindowAlreadyOpenLeavesTheMainWindowEmpty) {
  // Starts at -1, which is no Choice, so an answer that did not come would show.
  int32 answered = -1;
  auto remember = [](int32 choice, void *user) {
    *static_cast<int32 *>(user) = choice;
    return int32(0);
  };
  // Opens the window before the main module is entered, with a callback that writes to answered.
  ASSERT_EQ(0, catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_common_show_network_problem_wnd,
                                    static_cast<CATALOGUE_CHOICE_CALLBACK>(remember), static_cast<void *>(&answered)));
  WIDGET *first = problem_window();
  fault = HttpTestReply::status(500, "", "oops");
  failures = 1;
  ASSERT_EQ(SUCCESS, lumeo_test::enter_module(APP_MODULE_MAIN, nullptr));
  // With no second window to answer, the main window drops its loading image, unlike in the test
  // above, where it keeps waiting.
  ASSERT_TRUE(pump_until([&] { return wnd() != nullptr && wnd()->loading_image == nullptr; }));
  EXPECT_EQ(first, problem_window()) << "no second window";
  EXPECT_EQ(0, get_sub_widget_count(wnd()->nav_bar));
  EXPECT_EQ(nullptr, wnd()->page) << "no page";
  press(kOk);
  EXPECT_EQ(kOk, answered) << "the first window's own answer";
  EXPECT_EQ(APP_MODULE_MAIN, current());
}

}  // namespace
}  // namespace catalogue_start
