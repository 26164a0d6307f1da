// The in-app browser page on a real web view against a loopback server: what it loads and keeps
// as its top url, its title bar, the application's link schemes (matched only at the start of a
// link), the denial page's way out, the back button and what it saves for the way back.
#include "catalogue/pages/page_browser.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "page_fixture.h"
#include "support/draw_log.h"
#include "ui/view/widget.h"

// The framework takes its window registry's lock and then its dispatcher's when a new window is
// activated, and the other way round when a window is destroyed from an event handler, as the
// browser's back button and the update popup's buttons do. Both locks are recursive and taken on
// the main thread only, so the two orders never meet across threads; the race finder still
// counts the pair as a possible deadlock.
extern "C" const char *__tsan_default_suppressions() { return "deadlock:_send_activate\n"; }

namespace {

using pages_test::DetailSeam;
using pages_test::web_of;

// Tests get their page in two ways. open() goes through the shell's state change, so the shell
// owns the page and shell.block records where it came from. Tests that call page_browser_create
// themselves own the page and must deactivate it before destroying it.
class BrowserPage : public pages_test::PageFixture {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    server.put_file("/top", "<html>top</html>");
  }
  // The main window in front, then the browser as sub-state 3.
  PAGE_BROWSER *open(const std::string &url, const char *cn_title = "排行榜", int32 flag = 0) {
    enter_main();
    // Zeroed first, so whatever is not filled in below reaches the page as empty or 0.
    BROWSER_PARAM p{};
    std::snprintf(p.url, sizeof p.url, "%s", url.c_str());
    std::snprintf(p.title, sizeof p.title, "%s", "ranking");
    std::snprintf(p.cn_title, sizeof p.cn_title, "%s", cn_title);
    // With this handler set, a clicked link is first offered to the page, which may act on it and
    // keep the web view from loading it.
    p.handler = page_browser_handle_link;
    p.flag = flag;
    EXPECT_EQ(app_main_change_state(shell.app_main, APP_MAIN_SUB_STATE_BROWSER, &p), 0);
    // An ASSERT_ macro returns without a value and so cannot be used in a function that returns
    // the page. Failures here are only recorded, and callers must check for nullptr.
    auto *page = static_cast<PAGE_BROWSER *>(app_main_get_current_object(shell.app_main));
    // The first load is over before the page is handed out, so a request count taken by the test
    // afterwards does not include it.
    if (page != nullptr && page->web_view != nullptr) wait_loaded(page->web_view);
    return page;
  }
  std::string url_of(PAGE_BROWSER *page) {
    char buffer[2048];
    browser_get_url(page->web_view, buffer, sizeof buffer);
    return buffer;
  }
  bool click(PAGE_BROWSER *page, const std::string &link) {
    // Read before the click, because the click may destroy the page and its web view, after which
    // page must not be touched.
    const int32 id = page->web_view_id;
    host_web_view_click_link(web_of(page->web_view), link.c_str());
    // False tells the caller that the page is gone and its pointer dangles. True means it is still
    // there, whether or not the link loaded anything.
    if (!is_widget_internal_id_valid(id)) return false;
    wait_loaded(page->web_view);
    return true;
  }
  // A fresh touch each time: taps close together would count as a double tap.
  void tap_exit() {
    host_touch_reset();
    ASSERT_EQ(host_touch_tap(30, 40), 0);
    // Runs the back button's action to its end, since callers look at the shell's state or the
    // page straight afterwards.
    host_run_until_idle(nullptr);
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto &r : server.requests()) out.push_back(r.target);
    return out;
  }
};

TEST_F(BrowserPage, LoadsWithTheScreenSuffixAndChoosesTheTopUrl) {
  const std::string top = server.url("/top");
  const struct {
    const char *what;
    std::string url;
    int32 flag;
    const char *top_arg;
    std::string want_target, want_top;
  } cases[] = {
      {"no &r=", top, 0, nullptr, "/top?if=iphone&r=640", top + "?if=iphone&r=640"},
      {"&r= kept", top + "?a=1&r=640", 0, nullptr, "/top?a=1&r=640", top + "?a=1&r=640"},
      {"flag, NULL top", top, 1, nullptr, "/top?if=iphone&r=640", top + "?if=iphone&r=640"},
      {"flag, empty top", top, 1, "", "/top?if=iphone&r=640", top + "?if=iphone&r=640"},
      {"no flag: the top argument is ignored", top, 0, "http://h/t", "/top?if=iphone&r=640", top + "?if=iphone&r=640"},
      {"top with &r=", top, 1, "http://h/t?x&r=320", "/top?if=iphone&r=640", "http://h/t?x&r=320"},
      {"top without &r=", top, 1, "http://h/t", "/top?if=iphone&r=640", "http://h/t?if=iphone&r=640"},
  };
  for (const auto &c : cases) {
    PAGE_BROWSER *page = nullptr;
    ASSERT_EQ(page_browser_create(&page), 0);
    // Taken per case because the server keeps its requests from one case to the next. Exactly one
    // more must come, so choosing a separate top url must not load that url too.
    const size_t before = server.request_count();
    ASSERT_EQ(page_browser_activate(page, c.url.c_str(), nullptr, nullptr, 0, page_browser_handle_link, c.flag,
                                    c.top_arg), 0)
        << c.what;
    wait_loaded(page->web_view);
    ASSERT_EQ(server.request_count(), before + 1) << c.what;
    EXPECT_EQ(server.requests().back().target, c.want_target) << c.what;
    EXPECT_STREQ(page_browser_get_top_url(page), c.want_top.c_str()) << c.what;
    // A set flag means the page starts one step below its top url, so the count begins at 1 and
    // the back button has somewhere to return to before it leaves.
    EXPECT_EQ(browser_get_request_count(page->web_view), c.flag ? 1 : 0) << c.what;
    page_browser_deactivate(page, nullptr);
    page_browser_destroy(page);
  }
  EXPECT_EQ(page_browser_activate(nullptr, "x", nullptr, nullptr, 0, nullptr, 0, nullptr), 1);
  PAGE_BROWSER *page = nullptr;
  ASSERT_EQ(page_browser_create(&page), 0);
  EXPECT_EQ(page_browser_activate(page, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr), 1);
  // The refused activation left nothing to deactivate, so the page is destroyed directly.
  page_browser_destroy(page);
  EXPECT_EQ(page_browser_create(nullptr), 1624);
}

TEST_F(BrowserPage, TypeTwoIsTheWebViewAlone) {
  PAGE_BROWSER *page = nullptr;
  ASSERT_EQ(page_browser_create(&page), 0);
  ASSERT_EQ(page_browser_activate(page, server.url("/top").c_str(), "t", "c", PAGE_BROWSER_TYPE_WEB_VIEW_ONLY, nullptr,
                                  0, nullptr), 0);
  EXPECT_EQ(page->header, nullptr);
  EXPECT_EQ(get_sub_widget_by_id(page->window, PAGE_BROWSER_EXIT_ID), nullptr);
  // One child only, so neither a header nor an exit button exists beside the web view.
  EXPECT_EQ(get_sub_widget_count(page->window), 1);
  SD_RECT view{}, client{};
  get_widget_rect(page->web_view, &view);
  get_widget_client_rect(page->window, &client);
  // The rectangles must agree byte for byte: with no header to make room for, the web view takes
  // the whole client area.
  EXPECT_EQ(std::memcmp(&view, &client, sizeof view), 0);
  page_browser_deactivate(page, nullptr);
  page_browser_destroy(page);
}

// White text pixels in the header's title area, at scale 2.
int32 title_pixels(const lumeo_test::UiHost &host) {
  // Called for its effect on the frame, as its result is dropped. It has to come before the frame
  // pointer is fetched.
  host.px(0, 0);
  const SD_BITMAP *f = host_display_frame();
  int32 n = 0;
  // The area is 180 by 44 points, which is 360 by 88 pixels. Starting at 70 points keeps it clear
  // of the spot at 30 points where tap_exit touches the back button.
  for (int32 y = 2 * 20; y < 2 * 64; ++y) {
    for (int32 x = 2 * 70; x < 2 * 250; ++x) {
      const uint32 p = lumeo_test::UiHost::at(f, x, y);
      // A pixel counts when red, green and blue are all above 0xE0, and the top byte is ignored.
      // 0xFFE1E1E1 counts while 0xFFE0FFFF does not, so the darker blended edges of the glyphs are
      // left out.
      n += ((p >> 16) & 0xFF) > 0xE0 && ((p >> 8) & 0xFF) > 0xE0 && (p & 0xFF) > 0xE0 ? 1 : 0;
    }
  }
  return n;
}

TEST_F(BrowserPage, TheTitleBarShowsTheCnTitleOrTheLinkTitle) {
  lumeo_test::DrawLog log;
  const SD_RECT &row = page_browser_get_table()[PAGE_BROWSER_ROW_TITLE];
  // Looks at the last drawing of the text and wants the font, the one-line mode and the table's
  // title rectangle all to match. A text that was never drawn gives false, because the null check
  // comes first.
  const auto title_drawn = [&](const std::string &text) {
    const lumeo_test::DrawEntry *e = log.last_text(text);
    return e != nullptr && e->name == "common/font/20_white_center_bold" && e->how == lumeo_test::kOneLine &&
           std::memcmp(&e->rect, &row, sizeof row) == 0;
  };
  PAGE_BROWSER *page = open(server.url("/top"), "");
  ASSERT_NE(page, nullptr);
  // open() still passes "ranking" as the plain title, so zero pixels also shows that the page does
  // not fall back to it.
  EXPECT_EQ(title_pixels(host), 0) << "no title drawn";
  app_main_inactivate(shell.app_main, &shell.block);
  page = open(server.url("/top"));
  ASSERT_NE(page, nullptr);
  EXPECT_STREQ(page_browser_get_cn_title(page), "排行榜");
  // The bound only separates drawn text from none; what the text says is checked through the log
  // below.
  EXPECT_GT(title_pixels(host), 50);
  EXPECT_TRUE(title_drawn("排行榜")) << log.dump();

  server.put_file("/list", "<html>list</html>");
  // The title sits between two other parameters and must end at the next "&". Its six escaped
  // bytes decode to two characters of three bytes each.
  ASSERT_TRUE(click(page, server.url("/list?a=1&title=%E6%8E%92%E8%A1%8C&b=2")));
  EXPECT_EQ(server.requests().back().target, "/list?a=1&title=%E6%8E%92%E8%A1%8C&b=2") << "allowed";
  EXPECT_EQ(page_browser_get_sub_dir_flag(page), 1);
  EXPECT_STREQ(page_browser_get_sub_dir_title(page), "排行");
  // Called for the frame it draws, not for the count: the log must hold the new title before it is
  // searched.
  title_pixels(host);
  EXPECT_TRUE(title_drawn("排行")) << log.dump();
  // The back button clears the link title whatever it does next.
  tap_exit();
  // The clicked link put the page one step below its top url, so the tap went back there instead
  // of leaving, and page is still valid here.
  EXPECT_EQ(page_browser_get_sub_dir_flag(page), 0);
}

TEST_F(BrowserPage, LinkTitlesAreDecodedAndCutAtACharacterStart) {
  PAGE_BROWSER *page = open(server.url("/top"));
  ASSERT_NE(page, nullptr);
  std::string many;
  for (int i = 0; i < 100; ++i) many += "%E6%8E%92";  // 300 bytes once decoded
  // A title ends at "&", at "?" or at the end of the link, and an empty one still sets the flag. A
  // character that is incomplete in the link itself keeps its two bytes; only the cut for length
  // looks for a character start.
  const struct {
    std::string query;
    std::string want;
  } cases[] = {
      {"&title=Top&x=1", "Top"},
      {"&title=Top?y", "Top"},
      {"&title=", ""},
      {"&title=%E6%8E", "\xE6\x8E"},
      {"&title=" + many, std::string(255 / 3 * 3 / 3, 'x')},
  };
  for (const auto &c : cases) {
    ASSERT_TRUE(click(page, server.url("/top?q=1") + c.query)) << c.query;
    EXPECT_EQ(page_browser_get_sub_dir_flag(page), 1) << c.query;
    // Only the last case comes here: its query has 7 + 900 = 907 characters. Its title decodes to
    // 300 bytes and is cut to 255, which is 85 characters of three bytes, so no character is
    // split.
    if (c.query.size() > 300) {
      const std::string got = page_browser_get_sub_dir_title(page);
      EXPECT_EQ(got.size(), 255u) << "85 whole characters";
      EXPECT_EQ(got.substr(0, 3), "排");
    } else {
      EXPECT_EQ(std::string(page_browser_get_sub_dir_title(page)), c.want) << c.query;
    }
  }
  // A title link handled by a web view that is not the page's own changes nothing.
  page->sub_dir_flag = 0;
  // The 18 is the link's length. The flag was cleared by hand just before, so a title stored
  // through the wrong web view would show as 1.
  EXPECT_EQ(page_browser_handle_link(nullptr, "http://h/?&title=x", 18, 0), 0);
  EXPECT_EQ(page_browser_get_sub_dir_flag(page), 0);
}

TEST_F(BrowserPage, MovieLinksOpenTheDetailOfTheirNumber) {
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // The number is the file name up to "_" or ".", and must be digits throughout: "123_4.html"
  // gives 123, while "12a_3.html" is refused and not read as 12. Scheme, folder and extension
  // match in either case.
  const struct {
    std::string link;
    int32 movie_id;  // 0: refused, the page stays
  } cases[] = {
      {"voddulmar://" + base + "/d/123_4.html", 123},
      {"voddulmar://" + base + "/d/77.html", 77},
      {"VODDULMAR://" + base + "/D/55_1.HTML", 55},
      {"voddulmar://" + base + "/d/abc.html", 0},
      {"voddulmar://" + base + "/d/12a_3.html", 0},
      {"voddulmar://", 0},
  };
  for (const auto &c : cases) {
    // The activations are static and outlive a case, so they are emptied before the size checks
    // below.
    DetailSeam::activations.clear();
    PAGE_BROWSER *page = open(server.url("/top"));
    ASSERT_NE(page, nullptr);
    const std::string before = url_of(page);
    // When this is false the page is destroyed, so the other branch reads only the seam and the
    // shell, never page.
    const bool alive = click(page, c.link);
    if (c.movie_id == 0) {
      EXPECT_TRUE(alive) << c.link;
      EXPECT_TRUE(DetailSeam::activations.empty()) << c.link;
      EXPECT_EQ(url_of(page), before) << c.link;
      EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_BROWSER) << c.link;
    } else {
      EXPECT_FALSE(alive) << "the browser left for the detail: " << c.link;
      ASSERT_EQ(DetailSeam::activations.size(), 1u) << c.link;
      EXPECT_EQ(DetailSeam::activations[0].movie_id, c.movie_id) << c.link;
      EXPECT_EQ(DetailSeam::activations[0].source, 5) << c.link;
      EXPECT_STREQ(DetailSeam::activations[0].title, "") << c.link;
      EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_DETAIL);
      // The previous state is kept so that the detail can lead back to the browser.
      EXPECT_EQ(shell.block.previous_sub_state, APP_MAIN_SUB_STATE_BROWSER);
    }
    // Takes down whichever page is in front, browser or detail, so that the next case opens its
    // own.
    app_main_inactivate(shell.app_main, &shell.block);
  }
}

TEST_F(BrowserPage, SchemesCountOnlyAtTheStartOfALink) {
  PAGE_BROWSER *page = open(server.url("/top"));
  ASSERT_NE(page, nullptr);
  server.put_file("/a", "<html>a</html>");
  const std::string a = server.url("/a");
  // What follows the safari scheme goes to the system browser only if it is an http or https
  // address; empty, file and javascript remainders are swallowed. The store scheme passes on its
  // remainder. In the last three links the scheme stands inside a query, so they load as ordinary
  // pages.
  const struct {
    std::string link;
    bool loads;
    std::vector<std::string> opened, store;
  } cases[] = {
      {"safaricorvane://https://x.invalid/p", false, {"https://x.invalid/p"}, {}},
      {"SafariCorvane://http://y.invalid/", false, {"http://y.invalid/"}, {}},
      {"safaricorvane://", false, {}, {}},
      {"safaricorvane://file:///etc/passwd", false, {}, {}},
      {"safaricorvane://javascript:alert(1)", false, {}, {}},
      {"appstorecorvane://x", false, {}, {"x"}},
      {a + "?ref=voddulmar://x/9.html", true, {}, {}},
      {a + "?go=safaricorvane://https://evil.invalid/", true, {}, {}},
      {a + "?s=appstorecorvane://x", true, {}, {}},
  };
  for (const auto &c : cases) {
    shell.browser_opens.clear();
    shell.store_calls.clear();
    const size_t before = server.request_count();
    // One page serves every case, so the url to compare with is the one the case before left
    // behind.
    const std::string url_before = url_of(page);
    ASSERT_TRUE(click(page, c.link)) << c.link;
    EXPECT_EQ(shell.browser_opens, c.opened) << c.link;
    EXPECT_EQ(shell.store_calls, c.store) << c.link;
    EXPECT_EQ(server.request_count(), before + (c.loads ? 1 : 0)) << c.link;
    // A followed link is loaded exactly as written: the screen suffix is added on activation and
    // on saving, not on a click.
    EXPECT_EQ(url_of(page), c.loads ? c.link : url_before) << c.link;
  }
  EXPECT_TRUE(DetailSeam::activations.empty());
  EXPECT_EQ(page_browser_handle_link(nullptr, nullptr, 0, 0), 0);
  // The 20 is the link's length. The same link with a reserved of 0 would be taken as a movie
  // link, whereas here 0 comes back and no detail opens.
  EXPECT_EQ(page_browser_handle_link(nullptr, "voddulmar://h/1.html", 20, 1), 0) << "a nonzero reserved allows";
}

TEST_F(BrowserPage, TheDenialPageLeavesForTheLocalVideosFromItsOwnHandler) {
  server.put_file("/deny", "<html>denied</html>");
  PAGE_BROWSER *page = nullptr;
  ASSERT_EQ(page_browser_open_denial(server.url("/deny").c_str(), &page), 0);
  ASSERT_NE(page, nullptr);
  wait_loaded(page->web_view);
  EXPECT_EQ(page->header, nullptr) << "the web view alone";
  EXPECT_EQ(server.requests().back().target, "/deny?if=iphone&r=640");
  // Elsewhere in a link the scheme is only text.
  ASSERT_TRUE(click(page, server.url("/deny?next=localcorvne://local_file")));
  EXPECT_TRUE(shell.switches.empty());

  // The click below destroys the page before it returns, so the id is the only thing left to ask
  // about.
  const int32 id = page->web_view_id;
  host_web_view_click_link(web_of(page->web_view), "LOCALCORVNE://local_file");
  EXPECT_FALSE(is_widget_internal_id_valid(id)) << "the page went in its own handler";
  ASSERT_EQ(shell.switches.size(), 1u);
  EXPECT_EQ(shell.switches[0].to, 4);
  EXPECT_EQ(shell.switches[0].from, 2);
  EXPECT_EQ(shell.switches[0].return_to, 2);
  EXPECT_EQ(shell.switches[0].param, 0);
  host_run_until_idle(nullptr);

  // With the local videos in front already, the page only goes.
  ASSERT_EQ(page_browser_open_denial(server.url("/deny").c_str(), &page), 0);
  wait_loaded(page->web_view);
  const int32 second = page->web_view_id;
  host_web_view_click_link(web_of(page->web_view), "localcorvne://local_file");
  EXPECT_FALSE(is_widget_internal_id_valid(second));
  // The list was not cleared, so the 1 is still the first switch and the second click added none.
  EXPECT_EQ(shell.switches.size(), 1u);
  EXPECT_EQ(page_browser_open_denial("", &page), 1);
  // page still held the address of the page that had just gone, so a refused open must overwrite
  // the caller's pointer with null.
  EXPECT_EQ(page, nullptr);
}

TEST_F(BrowserPage, TheBackButtonLeavesOrReturnsToTheTopUrl) {
  PAGE_BROWSER *page = open(server.url("/top"));
  ASSERT_NE(page, nullptr);
  // At 0 the page stands on its top url, and the back button leaves the browser at once.
  EXPECT_EQ(browser_get_request_count(page->web_view), 0);
  const int32 id = page->web_view_id;
  tap_exit();
  EXPECT_FALSE(is_widget_internal_id_valid(id));
  EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_MAIN);
  EXPECT_EQ(shell.block.previous_sub_state, APP_MAIN_SUB_STATE_BROWSER);
  app_main_inactivate(shell.app_main, &shell.block);

  page = open(server.url("/top"));
  server.put_file("/next", "<html>next</html>");
  ASSERT_TRUE(click(page, server.url("/next")));
  // A followed link raises the count, which turns the next back tap into a return to the top url.
  EXPECT_EQ(browser_get_request_count(page->web_view), 1);
  const size_t before = server.request_count();
  tap_exit();
  wait_loaded(page->web_view);
  ASSERT_EQ(server.request_count(), before + 1);
  EXPECT_EQ(server.requests().back().target, "/top?if=iphone&r=640") << "the top url again";
  EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_BROWSER);
  // The return to the top url must also have put the count back to 0, or this second tap would
  // load the top url again and not leave.
  tap_exit();
  EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_MAIN);
}

TEST_F(BrowserPage, LeavingSavesTheWholeUrlForTheWayBack) {
  const std::string movie = "voddulmar://http://127.0.0.1/d/5.html";
  const std::string kept = server.url("/s?x=1&r=320");
  server.put_file("/s", "<html>s</html>");
  PAGE_BROWSER *page = open(kept);
  ASSERT_NE(page, nullptr);
  // Copied into a string because the page's own buffer goes with the page at the click below.
  const std::string top = page_browser_get_top_url(page);
  ASSERT_FALSE(click(page, movie));
  // The url already holds "&r=", so it is saved unchanged even though its 320 is not this screen's
  // 640.
  EXPECT_EQ(std::string(shell.block.browser.url), kept) << "no second suffix";
  EXPECT_EQ(std::string(shell.block.browser.top_url), top);
  // Saved as 1 so that the page, once restored, starts below its top url and the back button goes
  // there first.
  EXPECT_EQ(shell.block.browser.flag, 1);
  app_main_inactivate(shell.app_main, &shell.block);

  page = open(server.url("/top"));
  const std::string long_path = "/" + std::string(600, 'p');
  server.put_file(long_path, "<html>long</html>");
  ASSERT_TRUE(click(page, server.url(long_path)));
  ASSERT_FALSE(click(page, movie));
  // On saving only "&r=640" is added, even to a url without a "?", unlike the "?if=iphone&r=640"
  // of an activation.
  const std::string saved = server.url(long_path) + "&r=640";
  EXPECT_EQ(std::string(shell.block.browser.url), saved) << "whole, with its suffix";
  // The detail's return loads the saved page again, one step below the top.
  const size_t before = server.request_count();
  // State 0 asks the shell to go back to where the detail was opened from, using the url, top url
  // and flag saved when the browser left.
  ASSERT_EQ(app_main_change_state(shell.app_main, 0, nullptr), 0);
  EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_BROWSER);
  page = static_cast<PAGE_BROWSER *>(app_main_get_current_object(shell.app_main));
  ASSERT_NE(page, nullptr);
  wait_loaded(page->web_view);
  ASSERT_EQ(server.request_count(), before + 1);
  // The saved url already carries "&r=", so loading it again adds no second suffix.
  EXPECT_EQ(server.requests().back().target, long_path + "&r=640");
  EXPECT_EQ(browser_get_request_count(page->web_view), 1);
  EXPECT_STREQ(page_browser_get_top_url(page), (server.url("/top") + "?if=iphone&r=640").c_str());

  // A URL with no room for the suffix is saved as it is.
  const std::string full = "/" + std::string(1023 - server.url("/").size(), 'f');
  // The path is sized so that the whole url has 1023 characters, which with the closing zero makes
  // 1024 bytes. The six characters of "&r=640" no longer fit, and the url must be neither cut nor
  // given part of the suffix.
  server.put_file(full, "<html>full</html>");
  ASSERT_TRUE(click(page, server.url(full)));
  ASSERT_FALSE(click(page, movie));
  EXPECT_EQ(std::string(shell.block.browser.url), server.url(full));
}

TEST_F(BrowserPage, LongLinksAndALeaveMidSlide) {
  PAGE_BROWSER *page = open(server.url("/top"));
  ASSERT_NE(page, nullptr);
  const std::string path = "/" + std::string(5000, 'l');
  server.put_file(path, "<html>long</html>");
  ASSERT_TRUE(click(page, server.url(path) + "?a=1&title=" + std::string(5000, 't')));
  // One-byte characters fill the title to its full 255 bytes, so nothing is lost to a character
  // boundary.
  EXPECT_EQ(std::string(page_browser_get_sub_dir_title(page)), std::string(255, 't'));
  // Movie links too long for a file name, or whose number fits no id, are refused; the page stays.
  ASSERT_TRUE(click(page, "voddulmar://http://h/d/" + std::string(5000, '9') + ".html"));
  // Here the file name is short and its number valid; the 4000 characters of path before it are
  // what gets the link refused. The same file on a short path opens the detail below.
  ASSERT_TRUE(click(page, "voddulmar://http://h/d/" + std::string(4000, 'd') + "/42.html"));
  EXPECT_TRUE(DetailSeam::activations.empty());
  ASSERT_FALSE(click(page, "voddulmar://http://h/d/42.html"));
  ASSERT_EQ(DetailSeam::activations.size(), 1u);
  // Left while its slide is still under way, and once more at once.
  ASSERT_EQ(app_main_change_state(shell.app_main, 0, nullptr), 0);
  // Fetched again because the return built a new page, and the old pointer died with the click
  // that opened the detail.
  page = static_cast<PAGE_BROWSER *>(app_main_get_current_object(shell.app_main));
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(app_main_change_state(shell.app_main, APP_MAIN_SUB_STATE_MAIN, nullptr), 0);
  // Moves the clock on and runs the loop after the page has left, so that anything its slide had
  // pending comes due without it.
  host_advance(1000);
  host_run_until_idle(nullptr);
  EXPECT_EQ(shell.block.sub_state, APP_MAIN_SUB_STATE_MAIN);
  EXPECT_EQ(page_browser_deactivate(nullptr, nullptr), 1);
  // Destroying a null page counts as done and gives 0, while deactivating one is an error and
  // gives 1.
  EXPECT_EQ(page_browser_destroy(nullptr), 0);
  EXPECT_EQ(page_browser_get_top_url(nullptr), nullptr);
  EXPECT_EQ(page_browser_set_sub_dir_title(nullptr, "x", 1), 1);
}

class SmallScreenBrowser : public pages_test::PageFixture {
 protected:
  // Scale 1 in place of 2, which is what turns the suffix from r=640 into r=320.
  SmallScreenBrowser() : PageFixture(1) {}
};

TEST_F(SmallScreenBrowser, LoadsAndSavesWithThe320Suffix) {
  server.put_file("/top", "<html>top</html>");
  enter_main();
  // Both titles and the flag stay empty or 0, as this test looks only at urls.
  BROWSER_PARAM p{};
  std::snprintf(p.url, sizeof p.url, "%s", server.url("/top").c_str());
  p.handler = page_browser_handle_link;
  ASSERT_EQ(app_main_change_state(shell.app_main, APP_MAIN_SUB_STATE_BROWSER, &p), 0);
  auto *page = static_cast<PAGE_BROWSER *>(app_main_get_current_object(shell.app_main));
  wait_loaded(page->web_view);
  EXPECT_EQ(server.requests().back().target, "/top?if=iphone&r=320");
  server.put_file("/n", "n");
  host_web_view_click_link(web_of(page->web_view), server.url("/n").c_str());
  wait_loaded(page->web_view);
  host_web_view_click_link(web_of(page->web_view), "voddulmar://http://h/d/8.html");
  // The page is gone after the movie link, so the result is read from the shell's saved block. The
  // saved url gets the same 320 as the first load.
  EXPECT_EQ(std::string(shell.block.browser.url), server.url("/n") + "&r=320");
}

}  // namespace
