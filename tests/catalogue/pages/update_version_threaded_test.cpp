// The version check against a loopback version service over the engine's small HTTP client: the
// request it makes, the answer it keeps for the next activation, and the popup that answer asks
// for once per run, with its buttons on our screen.
#include "catalogue/pages/update_version.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../home_paths.h"
#include "../mini_http_jobs.h"
#include "catalogue/data/movie_data.h"
#include "page_fixture.h"
#include "platform/device/device_facts.h"
#include "platform/files/sd_file.h"
#include "support/tree_task_manager.h"
#include "taskman/ecm_interface.h"
#include "ui/widgets/button.h"
#include "ui/window/window.h"
#include "ui/window/window_manager.h"

namespace {

// Two inputs drive these tests: the answer file left in the tmp folder and the reply of the
// loopback server. The check decides on the popup from the file already stored, and the reply it
// fetches is kept for the following call. So a test either checks twice, or writes the file itself
// and checks once. The fixture starts the server, points the host setting at it and binds the HTTP
// jobs; check_and_settle() runs one check to its end, and popup() then reads what is on the
// screen. The mark that a popup was shown lives outside the fixture and has to be cleared between
// cases.
std::string answer_doc(const std::string &this_version, const std::string &value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><version_control><latest_version>1.3.0.1</latest_version>"
         "<this_version>" + this_version + "</this_version><value>" + value + "</value><data>2013-01-03</data>"
         "<latest_url>https://store.invalid/app</latest_url><message>新版本</message>"
         "<introduction>更快</introduction><description>说明</description></version_control>";
}

// A null window means no visible popup was found, and both lists are then empty.
struct PopupView {
  WIDGET *window = nullptr;
  std::vector<std::string> buttons;  // faces, left to right
  std::vector<SD_RECT> rects;        // every child's
};

class VersionCheck : public pages_test::PageFixture {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    ASSERT_EQ(lumeo_test::start_tree_task_manager(paths.home()), 0);
    ASSERT_TRUE(version.start());
    // The port is read after start(), so the setting names the port the server really listens on.
    const std::string host = "127.0.0.1:" + std::to_string(version.port());
    ASSERT_EQ(ecm_settings_set_str_item(MOVIE_DATA_VERSION_HOST_KEY, host.c_str()), 0);
    http = std::make_unique<catalogue_test::MiniHttpJobs>();
    // Clears the shown mark, so that a popup opened by an earlier test does not use up this one's.
    update_reset_popup_shown();
    owner = lumeo_test_window();
  }
  void TearDown() override {
    if (PopupView p = popup(); p.window != nullptr) update_close_wnd(p.window);
    // The window may be gone already, so its saved id is tested instead of reading through the
    // pointer.
    if (owner != nullptr && is_widget_internal_id_valid(owner_id)) destroy_window(owner);
    // The HTTP binding goes while the task manager it was made under is still running, the reverse
    // of SetUp().
    http.reset();
    lumeo_test::stop_tree_task_manager();
    PageFixture::TearDown();
  }
  WIDGET *lumeo_test_window() {
    const SD_RECT r{0, 20, 320, 480};
    WIDGET *w = create_window(1, &r, 1, 0);
    owner_id = get_widget_internal_id(w);
    return w;
  }
  // The service's address for this client (the server takes the query as part of the path).
  static std::string version_path() {
    char query[512];
    // The query comes from the program's own builder, so the served path follows it; the first-run
    // test spells the target out by hand.
    movie_data_common_query(query, sizeof query);
    return std::string("/ipad_version") + query;
  }
  std::string answer_path() const { return paths.tmp() + UPDATE_ANSWER_FILE; }
  // The popup among the top-level and modal windows.
  PopupView popup() {
    PopupView view;
    WINDOW_MANAGER *m = eui_window_manager();
    WIDGET *window = nullptr;
    // Both lists are walked to the end and the last match wins, so a match on the modal stack is
    // preferred to one in the z-order.
    for (LIST *list : {&m->zorder_list, &m->modal_stack}) {
      for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) {
        WIDGET *w = static_cast<WIDGET *>(LIST_VALUE(n));
        if (get_widget_id(w) == UPDATE_WND_ID && is_widget_visible(w)) window = w;
      }
    }
    if (window == nullptr) return view;
    view.window = window;
    for (LIST_NODE *n = get_first_sub_widget(window); n != get_end_sub_widget(window); n = LIST_NEXT(n)) {
      WIDGET *w = static_cast<WIDGET *>(LIST_VALUE(n));
      SD_RECT r{};
      get_widget_rect(w, &r);
      view.rects.push_back(r);
      if (get_widget_id(w) == UPDATE_BUTTON_ID) {
        char face[64];
        button_get_face(w, face, sizeof face);
        view.buttons.push_back(face);
      }
    }
    return view;
  }
  // Here want is the code of the call itself, while settle() waits for the fetch it began. A
  // failed ASSERT leaves just this helper, and the test goes on.
  void check_and_settle(int32 want = 0) {
    EXPECT_EQ(update_version_infomation(owner), want);
    ASSERT_TRUE(http->settle());
  }

  catalogue_test::HomePaths paths;
  lumeo_test::HttpTestServer version;
  // Held by pointer so that a test can drop the binding early and check without one.
  std::unique_ptr<catalogue_test::MiniHttpJobs> http;
  WIDGET *owner = nullptr;
  int32 owner_id = 0;
};

TEST_F(VersionCheck, TheFirstRunAsksAndKeepsTheAnswerForTheNext) {
  version.put_file(version_path(), answer_doc("1.2.1.26", "1"));
  ASSERT_FALSE(sd_file_exist(answer_path().c_str()));
  check_and_settle();
  EXPECT_EQ(popup().window, nullptr) << "nothing shown without an earlier answer";
  // Asserted because requests()[0] below needs a first element.
  ASSERT_EQ(version.request_count(), 1u);
  char os[SD_FACT_TEXT_SIZE] = {0};
  sd_get_os(os, sizeof os);
  EXPECT_EQ(version.requests()[0].target,
            std::string("/ipad_version?ver=1.2.1.26&peerid=") + ecm_get_peerid() + "&ios=" + os);
  EXPECT_TRUE(sd_file_exist(answer_path().c_str())) << "stored";

  // This check finds the file the first one stored, whose value 1 offers the update with both
  // buttons.
  check_and_settle();
  PopupView p = popup();
  ASSERT_NE(p.window, nullptr);
  EXPECT_EQ(p.buttons, (std::vector<std::string>{"去iTunes升级", "使用旧版"}));
  EXPECT_EQ(update_popup_shown(), 1);
}

TEST_F(VersionCheck, TheAnswerDecidesThePopup) {
  std::string garbage(1 << 20, '\0');
  // Each byte lies in 1 to 251, so no zero byte ends the text early: index 0 gives 8, index 1
  // gives 139.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 131 + 7) % 251 + 1);
  const struct {
    const char *what;
    std::string doc;
    std::vector<std::string> buttons;  // empty: no popup
  } cases[] = {
      {"offered", answer_doc("1.2.1.26", "1"), {"去iTunes升级", "使用旧版"}},
      {"offered too", answer_doc("1.2.1.26", "2"), {"去iTunes升级", "使用旧版"}},
      {"required", answer_doc("1.2.1.26", "3"), {"去iTunes升级"}},
      {"no update", answer_doc("1.2.1.26", "0"), {}},
      {"value 4", answer_doc("1.2.1.26", "4"), {}},
      {"value not a number", answer_doc("1.2.1.26", "1x"), {}},
      {"another version", answer_doc("1.2.1.25", "1"), {}},
      {"another root", "<other><this_version>1.2.1.26</this_version><value>1</value></other>", {}},
      {"cut short", answer_doc("1.2.1.26", "1").substr(0, 150), {}},
      {"garbage", garbage, {}},
  };
  // The served reply offers nothing, so a popup can come only from the file written for the case.
  version.put_file(version_path(), "<version_control/>");
  for (const auto &c : cases) {
    // Written anew for each case, so the file judged is not a leftover of the previous check's
    // fetch.
    paths.write("tmp/version_control.xml", c.doc);
    // Without this, "offered" would leave the mark at 1 and "offered too" would show no popup.
    update_reset_popup_shown();
    check_and_settle();
    PopupView p = popup();
    // An answer that shows nothing must leave the mark at 0, so it does not use up the run's one
    // popup.
    EXPECT_EQ(update_popup_shown(), c.buttons.empty() ? 0 : 1) << c.what;
    EXPECT_EQ(p.buttons, c.buttons) << c.what;
    EXPECT_EQ(p.window != nullptr, !c.buttons.empty()) << c.what;
    for (const SD_RECT &r : p.rects) {
      EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= 320 && r.bottom <= 480 && r.left < r.right &&
                  r.top < r.bottom)
          << c.what;
    }
    if (p.window != nullptr) {
      SD_RECT w{};
      get_widget_rect(p.window, &w);
      EXPECT_TRUE(w.left == 0 && w.top == 0 && w.right == 320 && w.bottom == 480) << c.what;
      // Closed here, or popup() would find this window again in the next case.
      update_close_wnd(p.window);
    }
  }
}

TEST_F(VersionCheck, OncePerRunAndTheButtons) {
  version.put_file(version_path(), answer_doc("1.2.1.26", "1"));
  // The stored file and the reply both offer the update, so at the second check only the mark can
  // hold the popup back.
  paths.write("tmp/version_control.xml", answer_doc("1.2.1.26", "1"));
  check_and_settle();
  ASSERT_NE(popup().window, nullptr);
  // The store button leaves the popup open.
  host_touch_reset();
  ASSERT_EQ(host_touch_tap(129, 259), 0);
  host_run_until_idle(nullptr);
  // The address is the latest_url of the stored answer, carried through to the shell's store call.
  EXPECT_EQ(shell.store_calls, std::vector<std::string>{"https://store.invalid/app"});
  ASSERT_NE(popup().window, nullptr);
  // "使用旧版" closes it.
  host_touch_reset();
  ASSERT_EQ(host_touch_tap(190, 259), 0);
  host_run_until_idle(nullptr);
  EXPECT_EQ(popup().window, nullptr);
  check_and_settle();
  EXPECT_EQ(popup().window, nullptr) << "once per run";
  // One request for each of the two checks: the mark stops the popup, not the fetch.
  EXPECT_EQ(version.request_count(), 2u) << "the answer is asked for each time";
}

TEST_F(VersionCheck, RefusalsAndAnUnboundFetch) {
  EXPECT_EQ(update_version_infomation(nullptr), 1);
  EXPECT_EQ(update_close_wnd(nullptr), 1);
  const SD_RECT r{0, 0, 10, 10};
  WIDGET *bare = create_button(1, owner, &r, 1, 0, "x");
  EXPECT_EQ(update_open_appStore(bare), 1) << "a button without an answer";
  VERSION_CONTROL_INFO info{};
  set_widget_data(bare, &info);
  EXPECT_EQ(update_open_appStore(bare), 1) << "an answer without latest_url";
  // Takes the address of the local info off the button, which lives on until TearDown() destroys
  // the owner.
  set_widget_data(bare, nullptr);
  EXPECT_TRUE(shell.store_calls.empty());
  // From here http is null, so the check is called directly and not through check_and_settle(),
  // which uses it.
  http.reset();
  EXPECT_EQ(update_version_infomation(owner), 1) << "no download binding: not started";
}

}  // namespace
