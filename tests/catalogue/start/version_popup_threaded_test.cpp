// The version check on the launched application: the main window's first activation asks the
// loopback version service and keeps its answer; the next shows the popup that answer asks for,
// whose store button opens only the store page the shell is configured with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/system_event.h"
#include "catalogue/pages/update_version.h"
#include "host/ui/window/host_touch.h"
#include "platform/device/device_facts.h"
#include "platform/files/sd_file.h"
#include "start_fixture.h"
#include "support/shown_window.h"
#include "ui/widgets/button.h"
#include "ui/window/window.h"

namespace catalogue_start {
namespace {

// Enters the main window three times in one process and follows a single version answer: fetched
// and saved on the first entry, shown as a popup on the second, silent on the third. The answer
// carries its own store address, different from the configured one, so the address caught by the
// recorder tells which was used. The saved file, the popup-shown mark, the recorder and the store
// address can outlive a test, so SetUp and TearDown reset them.
std::string answer_doc(const char *value) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><version_control><latest_version>1.3.0.1"
                     "</latest_version><this_version>1.2.1.26</this_version><value>") +
         value +
         "</value><data>2013-01-03</data><latest_url>https://store.invalid/from-answer</latest_url>"
         "<message>新版本</message><introduction>更快</introduction><description>说明</description>"
         "</version_control>";
}

// The recorder's lambda captures nothing, so the list it fills has to be reachable from a plain
// function.
std::vector<std::string> &opened() {
  static std::vector<std::string> urls;
  return urls;
}

class VersionStart : public CatalogueStart {
 protected:
  void SetUp() override {
    CatalogueStart::SetUp();
    opened().clear();
    system_call_set_url_recorder([](const char *url, void *) { opened().push_back(url); }, nullptr);
    // The process is shared by the whole binary, so without this a popup shown earlier would keep
    // this test's from showing.
    update_reset_popup_shown();
  }
  void TearDown() override {
    // The popup is closed before the base class leaves the module, and the answer file is removed
    // so that the next test finds no earlier answer.
    if (WIDGET *w = popup()) update_close_wnd(w);
    system_call_set_url_recorder(nullptr, nullptr);
    system_call_set_app_store_url("");
    sd_delete_file(answer_path().c_str());
    CatalogueStart::TearDown();
  }
  static std::string answer_path() { return std::string(get_temporary_path()) + UPDATE_ANSWER_FILE; }
  static std::string version_path() {
    char os[SD_FACT_TEXT_SIZE] = {0};
    sd_get_os(os, sizeof os);
    return std::string("/ipad_version?ver=1.2.1.26&peerid=") + ecm_get_peerid() + "&ios=" + os;
  }
  static WIDGET *popup() { return lumeo_test::shown_window(UPDATE_WND_ID); }
  // The popup's buttons by face, left to right.
  static std::vector<WIDGET *> buttons(std::vector<std::string> *faces) {
    // The buttons share one id and are told apart by face. The faces are appended, so the caller
    // passes an empty list to keep its indexes in step with the result.
    std::vector<WIDGET *> out;
    WIDGET *window = popup();
    if (window == nullptr) return out;
    for (LIST_NODE *n = get_first_sub_widget(window); n != get_end_sub_widget(window); n = LIST_NEXT(n)) {
      WIDGET *w = static_cast<WIDGET *>(LIST_VALUE(n));
      if (get_widget_id(w) != UPDATE_BUTTON_ID) continue;
      char face[64];
      button_get_face(w, face, sizeof face);
      faces->push_back(face);
      out.push_back(w);
    }
    return out;
  }
  static void tap(WIDGET *button) {
    SD_RECT w{}, b{};
    get_widget_rect(popup(), &w);
    get_widget_rect(button, &b);
    host_touch_reset();
    // Button edges are relative to the window: a window at left 20 and a button from 10 to 110
    // give x = 20 + 60 = 80.
    ASSERT_EQ(0, host_touch_tap(float(w.left + (b.left + b.right) / 2), float(w.top + (b.top + b.bottom) / 2)));
    host_run_until_idle(nullptr);
  }
  void enter_main() {
    leave();
    ASSERT_EQ(SUCCESS, lumeo_test::enter_module(APP_MODULE_MAIN, nullptr));
    wait_for_frame();
  }
};

TEST_F(VersionStart, TheFirstMainWindowAsksTheNextShowsThePopupWhoseStoreButtonOpensTheConfiguredPage) {
  server.put_file(version_path(), answer_doc("1"));
  enter_main();
  ASSERT_TRUE(pump_until([] { return sd_file_exist(answer_path().c_str()); })) << "the answer is kept";
  EXPECT_EQ(nullptr, popup()) << "nothing shown without an earlier answer";
  EXPECT_EQ(answer_doc("1"), lumeo_test::read_file(answer_path()));

  enter_main();
  ASSERT_NE(nullptr, popup());
  std::vector<std::string> faces;
  std::vector<WIDGET *> shown = buttons(&faces);
  ASSERT_EQ((std::vector<std::string>{"去iTunes升级", "使用旧版"}), faces);
  // Without a configured store page nothing is opened; with one, that page and not the answer's.
  tap(shown[0]);
  EXPECT_TRUE(opened().empty());
  ASSERT_EQ(SUCCESS, system_call_set_app_store_url("https://store.invalid/lumeo"));
  tap(shown[0]);
  EXPECT_EQ(std::vector<std::string>{"https://store.invalid/lumeo"}, opened());
  ASSERT_NE(nullptr, popup()) << "the popup stays";
  tap(shown[1]);
  EXPECT_EQ(nullptr, popup()) << "\"使用旧版\" closes it";

  // The saved answer is still there, so it is the popup-shown mark that keeps the popup away.
  enter_main();
  EXPECT_EQ(nullptr, popup()) << "once a run";
}

}  // namespace
}  // namespace catalogue_start
