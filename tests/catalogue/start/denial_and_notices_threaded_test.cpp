// The main window on the launched application where the catalogue refuses it or the network is
// the phone's: a denied frame opens the denial page, whose local-videos link leaves through the
// real scheduler; on cellular the shell's message window tells so once a run, and again when the
// WiFi goes.
#include <gtest/gtest.h>

#include <string>

#include "app/shell/app_msg_wnd.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/pages/page_browser.h"
#include "host/ui/views/host_web_view.h"
#include "start_fixture.h"
#include "ui/view/browser_view.h"
#include "ui/widgets/browser.h"

namespace catalogue_start {
namespace {

PAGE_BROWSER *g_denial_page = nullptr;

// The data client's own opening of the denial page, keeping the page for the test.
int32 open_and_keep(const char *url) { return page_browser_open_denial(url, &g_denial_page); }

TEST_F(CatalogueStart, ADeniedFrameOpensTheDenialPageWhoseLinkLeavesForTheLocalVideos) {
  server.put_file("/deny", "<html>denied</html>");
  const std::string denied = "<tabs><request_denied>" + server.url("/deny") + "</request_denied></tabs>";
  server.set_responder([denied](const HttpTestRequest &r, HttpTestReply *reply) {
    if (r.target.rfind(kFramePath, 0) != 0) return false;
    *reply = HttpTestReply::status(200, "Content-Type: text/xml\r\n", denied);
    return true;
  });
  g_denial_page = nullptr;
  movie_data_set_denial_opener(open_and_keep);
  ASSERT_EQ(SUCCESS, lumeo_test::enter_module(APP_MODULE_MAIN, nullptr));
  wait_for_frame();
  movie_data_set_denial_opener(nullptr);
  EXPECT_EQ(0, get_sub_widget_count(wnd()->nav_bar));
  EXPECT_EQ(nullptr, wnd()->page) << "the body stays empty";
  EXPECT_EQ(nullptr, app_common_network_problem_wnd_window()) << "a denial is no network problem";
  ASSERT_NE(nullptr, g_denial_page);
  EXPECT_EQ(nullptr, g_denial_page->header) << "the web view alone";
  HOST_VIEW *web = ios_browser_host_view(reinterpret_cast<BROWSER *>(g_denial_page->web_view)->web_view);
  ASSERT_TRUE(pump_until([&] { return !host_web_view_is_loading(web); }));
  EXPECT_EQ("/deny?if=iphone&r=640", server.requests().back().target);

  const int32 id = g_denial_page->web_view_id;
  host_web_view_click_link(web, "LOCALCORVNE://local_file");
  EXPECT_FALSE(is_widget_internal_id_valid(id)) << "the page went in its own handler";
  host_run_until_idle(nullptr);
  EXPECT_EQ(APP_MODULE_LOCAL, current());
  EXPECT_EQ(APP_MODULE_MAIN, scheduler->local_from);
}

void on_cellular(bool cellular) {
  host_reach_override(HOST_REACH_INTERNET, HOST_REACH_REACHABLE | (cellular ? HOST_REACH_IS_WWAN : 0), TRUE);
  host_reach_override(HOST_REACH_LOCAL_LINK, cellular ? 0 : HOST_REACH_REACHABLE | HOST_REACH_IS_DIRECT, TRUE);
  host_reach_recheck();
  host_run_until_idle(nullptr);
}

void expect_notice(const char *text) {
  ASSERT_NE(nullptr, app_common_msg_wnd_window()) << text;
  EXPECT_STREQ("提示", app_common_msg_wnd_title());
  EXPECT_STREQ(text, app_common_msg_wnd_text());
  EXPECT_STREQ("确定", app_common_msg_wnd_label(0));
  ASSERT_EQ(0, app_common_msg_wnd_press(0));
  host_run_until_idle(nullptr);
  EXPECT_EQ(nullptr, app_common_msg_wnd_window());
}

TEST_F(CatalogueStart, TheRunsFirstMainWindowOnCellularSaysSoOnce) {
  if (Launch::main_window_made) GTEST_SKIP() << "the run's first main window was made already; run alone";
  on_cellular(true);
  ASSERT_EQ(SUCCESS, lumeo_test::enter_module(APP_MODULE_MAIN, nullptr));
  expect_notice("当前正在使用3G网络！");
  leave();
  ASSERT_EQ(SUCCESS, lumeo_test::enter_module(APP_MODULE_MAIN, nullptr));
  EXPECT_EQ(nullptr, app_common_msg_wnd_window()) << "once a run";
}

TEST_F(CatalogueStart, TheMainWindowSaysSoWhenTheWifiGoes) {
  ASSERT_EQ(SUCCESS, lumeo_test::enter_module(APP_MODULE_MAIN, nullptr));
  EXPECT_EQ(nullptr, app_common_msg_wnd_window()) << "on WiFi";
  wait_for_frame();
  EXPECT_EQ(0, wnd()->offline);
  on_cellular(true);
  expect_notice("Wifi网络断开，当前正在使用3G网络！");
  EXPECT_EQ(0, wnd()->offline);
  on_cellular(false);
  EXPECT_EQ(nullptr, app_common_msg_wnd_window()) << "nothing said when the WiFi comes";
  // No network at all (both links tell the loss, which the shell needs twice): offline, no notice.
  host_reach_override(HOST_REACH_INTERNET, 0, TRUE);
  host_reach_override(HOST_REACH_LOCAL_LINK, 0, TRUE);
  host_reach_recheck();
  host_run_until_idle(nullptr);
  EXPECT_EQ(nullptr, app_common_msg_wnd_window());
  EXPECT_EQ(1, wnd()->offline);
  on_cellular(false);
  EXPECT_EQ(0, wnd()->offline);
  EXPECT_EQ(nullptr, app_common_msg_wnd_window());
}

}  // namespace
}  // namespace catalogue_start
