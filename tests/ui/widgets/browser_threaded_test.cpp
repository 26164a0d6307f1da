// Browsers against a real HTTP server on 127.0.0.1 (fetches run on worker threads): the link
// handler vets every navigation, redirects included, before any connection; the remembered URL
// follows the allowed ones; and a browser destroyed in its handler or mid-load hears nothing more.
#include "ui/widgets/browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/ui/window/host_keyboard.h"
#include "host/ui/views/host_scroll_view.h"
#include "host/ui/views/host_text.h"
#include "host/ui/views/host_web_view.h"
#include "platform/sd_errcode.h"
#include "support/dns_guard.h"
#include "support/http_test_server.h"
#include "ui/view/browser_view.h"
#include "ui/widgets/widget_snap.h"
#include "support/loop_runner.h"

namespace {

using lumeo_test::HttpTestReply;
using lumeo_test::HttpTestServer;
using lumeo_test::UiHost;

// The handler has no context argument, so the tests steer vet and read its record through these
// globals. SetUp resets them except g_browser, which make() sets.
std::vector<std::string> g_asked;
// What vet returns when no other rule applies. Just the low byte counts as a refusal: 0x100 lets
// the navigation pass and 0x101 stops it.
int32 g_answer = 0;
std::string g_refuse;  // a URL ending so is refused
bool g_destroy_in_handler = false;
// The browser made last by make(), and the one vet destroys. A test that makes two must remember
// that the first is no longer reachable here.
WIDGET *g_browser = nullptr;

// Records the URL before deciding, so refused navigations appear in g_asked too. The order of the
// rules is destroy, then refuse by ending, then g_answer.
int32 vet(BROWSER *, const char *url, int32 length, int32 reserved) {
  EXPECT_EQ(0, reserved);
  EXPECT_EQ(int32(std::strlen(url)), length);
  g_asked.push_back(url);
  if (g_destroy_in_handler) {
    destroy_widget(g_browser);
    // Answers with a refusal at once: the browser is gone, and nothing after the destruction may
    // use it.
    return 1;
  }
  const std::string u = url;
  // The length test has to come first: for a URL shorter than g_refuse the unsigned subtraction
  // would wrap and compare would throw. Matching the ending lets a test refuse "/b" without
  // knowing the server's port.
  if (!g_refuse.empty() && u.size() >= g_refuse.size() && u.compare(u.size() - g_refuse.size(), g_refuse.size(), g_refuse) == 0) {
    return 1;
  }
  return g_answer;
}

// The cast treats the widget pointer as the browser itself, so it is valid just for widgets that
// came from create_browser.
HOST_VIEW *web_of(WIDGET *b) { return ios_browser_host_view(reinterpret_cast<BROWSER *>(b)->web_view); }

// Holds up to 511 characters; a longer URL would come back cut, which is why the tests of long
// URLs use buffers of their own.
std::string url_of(WIDGET *b) {
  char buffer[512];
  EXPECT_EQ(0, browser_get_url(b, buffer, int32(sizeof(buffer))));
  return buffer;
}

// Runs the main loop until the condition holds (the fetch reports through it); a minute ends a
// hung test.
void pump_until(const std::function<bool()> &done) {
  EXPECT_TRUE(lumeo_test::eventually([&] {
    // A loop pass comes before every check, because a fetch finishes on a worker thread and its
    // outcome is delivered on this one; waiting without passes would leave the load pending.
    host_run_pass(FALSE, nullptr);
    return done();
  }));
}

// Each test gets its own server, window and UI host. TearDown runs before the members are
// destroyed, so the window and the browsers in it go while host and server still stand. Of these
// members host is built last and destroyed first.
class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    g_asked.clear();
    g_answer = 0;
    g_refuse.clear();
    g_destroy_in_handler = false;
    // Installed before a browser exists, so no load can look up a name through the default
    // resolver; TearDown takes it out again for the tests that follow.
    host_web_set_resolver(lumeo_test::resolve_local_names_only);
    ASSERT_TRUE(server.start());
    window_ = lumeo_test::paper_window();
  }
  void TearDown() override {
    if (lumeo_test::alive(window_)) destroy_window(window_);
    host_web_set_resolver(nullptr);
  }
  // A URL given here goes to create_browser before vet is connected, so tests that check g_asked
  // make the browser without one and load afterwards.
  WIDGET *make(const char *url = nullptr) {
    const SD_RECT r{0, 0, 320, 400};
    g_browser = create_browser(9, window_, &r, 1, 0, url);
    if (g_browser != nullptr) browser_set_link_handler(g_browser, 0, vet);
    return g_browser;
  }
  // Waits for the loading to stop, not for success, so it also returns after a failed load or a
  // refused redirect.
  void load_and_wait(WIDGET *b, const std::string &url) {
    browser_load_url(b, url.c_str());
    pump_until([&] { return !host_web_view_is_loading(web_of(b)); });
  }
  HttpTestServer server;
  WIDGET *window_ = nullptr;
  UiHost host;
};

// Bytes are escaped one by one, so the two bytes of an accented letter give %C3%A9. An escape
// already present is kept with its letter case, while a percent sign without two hex digits after
// it becomes %25: "/%4" turns into "/%254".
TEST(PercentEscapes, EscapeWhatAUrlCannotCarryAndKeepTheRest) {
  const struct {
    const char *in, *want;
  } cases[] = {
      {"http://h/a b/\xC3\xA9", "http://h/a%20b/%C3%A9"},
      {"http://h/p?q=1&r=2#f;x+y,z@w!$'()*[]:~-._", "http://h/p?q=1&r=2#f;x+y,z@w!$'()*[]:~-._"},
      {"/%41%2f%7E", "/%41%2f%7E"},
      {"/100%", "/100%25"},
      {"/%4", "/%254"},
      {"/%zz", "/%25zz"},
      {"\x01\x1F\x7F", "%01%1F%7F"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"", ""},
  };
  for (const auto &k : cases) {
    char out[128];
    EXPECT_EQ(int32(std::strlen(k.want)), host_url_add_percent_escapes(k.in, out, int32(sizeof(out)))) << k.in;
    EXPECT_STREQ(k.want, out) << k.in;
  }
  char small[5];
  // The full result "a%20b%20c" has 9 characters and that is the answer even when it does not fit;
  // the buffer of 5 takes 4 of them and the terminator. A caller can thus tell that the text was
  // cut.
  EXPECT_EQ(9, host_url_add_percent_escapes("a b c", small, 5));
  EXPECT_STREQ("a%20", small);
}

TEST_F(Browser, RequestCountAndTheRememberedUrl) {
  WIDGET *plain = make();
  ASSERT_NE(nullptr, plain);
  EXPECT_EQ("", url_of(plain)) << "before any navigation";
  EXPECT_EQ(0, browser_get_request_count(plain));
  server.put_file("/a", "page a");
  WIDGET *b = make(server.url("/a").c_str());
  EXPECT_EQ(-1, browser_get_request_count(b));
  // The count reads back one lower than it was set: 1 gives 0, and 0 gives -1.
  browser_set_request_count(b, 1);
  EXPECT_EQ(0, browser_get_request_count(b));
  browser_set_request_count(b, 0);
  EXPECT_EQ(-1, browser_get_request_count(b));
  pump_until([&] { return !host_web_view_is_loading(web_of(b)); });
  EXPECT_EQ(server.url("/a"), url_of(b));
  // Keeps the pointer and not the text, because the check after the second load is about the
  // stored string not being replaced.
  const char *kept = reinterpret_cast<BROWSER *>(b)->url;
  load_and_wait(b, server.url("/a"));
  EXPECT_EQ(kept, reinterpret_cast<BROWSER *>(b)->url) << "the same URL keeps the stored copy";
  // Loading the same URL again is still a real request; just the stored string is reused.
  EXPECT_EQ(2u, server.request_count());
  const SD_RECT r{0, 0, 10, 10};
  EXPECT_EQ(nullptr, create_browser(3, window_, nullptr, 1, 0, nullptr)) << "no rect, no web view";
  EXPECT_NE(nullptr, create_browser(3, window_, &r, 1, 0, nullptr));
}

TEST_F(Browser, OnlyTheLowByteOfTheHandlerRefuses) {
  WIDGET *b = make();
  g_answer = 0x100;
  load_and_wait(b, server.url("/x"));
  EXPECT_EQ(1u, server.request_count());
  g_answer = 0x101;
  browser_load_url(b, server.url("/y").c_str());
  // Checked without a loop pass in between: the handler is asked inside browser_load_url, so a
  // refused load never starts.
  EXPECT_FALSE(host_web_view_is_loading(web_of(b)));
  EXPECT_EQ(server.url("/x"), url_of(b)) << "a refusal leaves the URL";
  EXPECT_EQ((std::vector<std::string>{server.url("/x"), server.url("/y")}), g_asked);
}

// The handler, the request line and the remembered URL must agree on the escaped spelling;
// otherwise the handler would judge a different address from the one fetched.
TEST_F(Browser, EscapedUrlInTheHandlerAndOnTheWire) {
  WIDGET *b = make();
  load_and_wait(b, server.url("/a b/\xC3\xA9"));
  ASSERT_EQ(1u, g_asked.size());
  EXPECT_EQ(server.url("/a%20b/%C3%A9"), g_asked[0]);
  ASSERT_EQ(1u, server.request_count());
  EXPECT_EQ("/a%20b/%C3%A9", server.requests()[0].target);
  EXPECT_EQ(server.url("/a%20b/%C3%A9"), url_of(b));
}

TEST_F(Browser, RedirectsAreNavigationsAskedAgain) {
  WIDGET *b = make();
  // The Location is relative, yet the handler must be given the complete URL of /b; the second
  // half repeats the redirect with an absolute one.
  server.script_for("/a", HttpTestReply::status(302, "Location: /b\r\n"));
  server.put_file("/b", "page b");
  load_and_wait(b, server.url("/a"));
  EXPECT_EQ((std::vector<std::string>{server.url("/a"), server.url("/b")}), g_asked);
  EXPECT_EQ(server.url("/b"), url_of(b));
  EXPECT_EQ(2u, server.request_count());

  g_asked.clear();
  server.script_for("/a", HttpTestReply::status(302, "Location: " + server.url("/b") + "\r\n"));
  g_refuse = "/b";
  load_and_wait(b, server.url("/a"));
  EXPECT_EQ((std::vector<std::string>{server.url("/a"), server.url("/b")}), g_asked);
  EXPECT_EQ(server.url("/a"), url_of(b)) << "/b refused: /a stays";
  // Two requests from the first half plus one for /a; a fourth would mean that /b was fetched in
  // spite of the refusal.
  EXPECT_EQ(3u, server.request_count()) << "the server never sees the refused /b";
}

TEST_F(Browser, ARedirectLoopStopsAtTwenty) {
  WIDGET *b = make();
  // More replies than the load may use, so it is the redirect limit that ends the loop and not a
  // lack of scripted answers.
  for (int i = 0; i < 30; ++i) server.script_for("/loop", HttpTestReply::status(302, "Location: /loop\r\n"));
  load_and_wait(b, server.url("/loop"));
  // The first navigation is not a redirect, hence the 1 added to the limit. Handler calls and
  // requests agree because every hop is asked about and then fetched.
  EXPECT_EQ(size_t(1 + HOST_WEB_MAX_REDIRECTS), g_asked.size());
  EXPECT_EQ(size_t(1 + HOST_WEB_MAX_REDIRECTS), server.request_count());
}

TEST_F(Browser, AnotherSchemeReachesTheHandlerBeforeAnyConnectionAndFails) {
  WIDGET *b = make();
  // Refused first, so the URL stays empty; allowed afterwards, the link is remembered even though
  // its scheme cannot be fetched and the load ends without a connection.
  g_answer = 1;
  host_web_view_click_link(web_of(b), "voddulmar://detail/1");
  EXPECT_EQ((std::vector<std::string>{"voddulmar://detail/1"}), g_asked);
  EXPECT_EQ("", url_of(b));
  g_answer = 0;
  host_web_view_click_link(web_of(b), "voddulmar://detail/1");
  EXPECT_EQ("voddulmar://detail/1", url_of(b));
  pump_until([&] { return !host_web_view_is_loading(web_of(b)); });
  EXPECT_EQ(0u, server.request_count());
  EXPECT_EQ(0, server.connection_count());
}

TEST_F(Browser, DestroyedInItsLinkHandlerOrMidLoadHearsNothingMore) {
  WIDGET *b = make();
  // Taken while the browser lives: after the destruction the pointer must not be used, but the id
  // can still be asked about.
  const int32 id = get_widget_internal_id(b);
  g_destroy_in_handler = true;
  browser_load_url(b, server.url("/a").c_str());
  EXPECT_FALSE(is_widget_internal_id_valid(id));
  // Gives anything still queued for the dead browser its chance to run, so a late call would show
  // up in g_asked.
  host_run_until_idle(nullptr);
  EXPECT_EQ(1u, g_asked.size());
  EXPECT_EQ(0, server.connection_count());

  g_destroy_in_handler = false;
  b = make();
  // A status line without the blank line that ends the headers, so the response is not complete
  // when the browser is destroyed.
  server.script_for("/slow", HttpTestReply::raw("HTTP/1.1 200 OK\r\n"));
  browser_load_url(b, server.url("/slow").c_str());
  // Waits until the server has the request, which makes sure the destruction falls into a running
  // fetch and not before it.
  pump_until([&] { return server.request_count() == 1; });
  destroy_widget(b);
  host_run_until_idle(nullptr);
  // One entry from /a and one from /slow, since g_asked is not cleared between the halves.
  EXPECT_EQ(2u, g_asked.size()) << "no navigation asked after the destroy";
}

TEST_F(Browser, GetUrlCopiesAtMostSizeLessOne) {
  WIDGET *b = make();
  // Pads the URL to exactly 300 characters, however many digits the port has, so it is longer than
  // the 256 byte buffer.
  const std::string long_url = server.url("/") + std::string(300 - server.url("/").size(), 'p');
  g_answer = 0;
  load_and_wait(b, long_url);
  char buffer[256];
  // Filled with a visible character so that the terminator found by strlen must have been written
  // by the call.
  std::memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(0, browser_get_url(b, buffer, 256));
  EXPECT_EQ(255u, std::strlen(buffer));
  EXPECT_EQ(long_url.substr(0, 255), std::string(buffer));
  EXPECT_EQ(1, browser_get_url(b, buffer, 0));
  EXPECT_EQ(1, browser_get_url(nullptr, buffer, 256));
  EXPECT_EQ(1, browser_get_url(b, nullptr, 256));
  // A null URL is answered with 1 but is not ignored: the remembered URL is empty afterwards.
  EXPECT_EQ(1, browser_set_url(b, nullptr));
  EXPECT_EQ("", url_of(b));
  // More than 100 KiB, to show that the remembered URL is not held to a fixed size; the buffer has
  // one byte extra for the terminator.
  const std::string huge = server.url("/") + std::string(100 * 1024, 'z');
  load_and_wait(b, huge);
  std::vector<char> all(huge.size() + 1);
  EXPECT_EQ(0, browser_get_url(b, all.data(), int32(all.size())));
  EXPECT_EQ(huge, std::string(all.data()));
  // Loading answers 0 even for a null URL or browser, so its result cannot be used to detect them,
  // unlike browser_get_url, which answers 1.
  EXPECT_EQ(0, browser_load_url(b, nullptr));
  EXPECT_EQ(0, browser_load_url(nullptr, "http://x/"));
  EXPECT_EQ(0, browser_get_request_count(nullptr));
}

// The host web view alone: how each kind of end reaches its delegate.
std::vector<std::string> g_web;

// Lets every navigation pass. Together with the three callbacks below it writes the order of
// events to g_web, which the cases compare as a whole.
BOOL web_should_start(HOST_VIEW *, void *, const char *url) {
  g_web.push_back(std::string("ask ") + url);
  return TRUE;
}
void web_started(HOST_VIEW *, void *) { g_web.push_back("start"); }
void web_finished(HOST_VIEW *, void *) { g_web.push_back("finish"); }
void web_failed(HOST_VIEW *, void *) { g_web.push_back("fail"); }

TEST_F(Browser, EachEndReachesTheWebViewDelegate) {
  HOST_VIEW *web = nullptr;
  const HOST_RECTF frame{0, 0, 100, 100};
  ASSERT_EQ(SUCCESS, host_view_create_f(&frame, &web));
  ASSERT_EQ(SUCCESS, host_web_view_enable(web));
  const HOST_WEB_DELEGATE delegate{web_should_start, web_started, web_finished, web_failed};
  host_web_view_set_delegate(web, &delegate, nullptr);
  server.put_file("/ok", "fine");
  server.script_for("/moved", HttpTestReply::status(301, "Location: ok\r\n"));
  lumeo_test::HttpTestServer closed;
  ASSERT_TRUE(closed.start());
  const std::string refused = closed.url("/x");
  // Starting and stopping a server yields a local port on which nothing listens any more, so the
  // connection is refused without going outside the machine.
  closed.stop();
  const struct {
    std::string url;
    std::vector<std::string> want;
  } cases[] = {
      {server.url("/ok"), {"ask " + server.url("/ok"), "start", "finish"}},
      {server.url("/missing"), {"ask " + server.url("/missing"), "start", "finish"}},  // a 404 is a response
      {server.url("/moved"),
       {"ask " + server.url("/moved"), "start", "ask " + server.url("/ok"), "start", "finish"}},
      {refused, {"ask " + refused, "start", "fail"}},
      {"ftp://127.0.0.1/file", {"ask ftp://127.0.0.1/file", "start", "fail"}},
      {"http://no-such-name.invalid/", {"ask http://no-such-name.invalid/", "start", "fail"}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.url);
    g_web.clear();
    ASSERT_EQ(SUCCESS, host_web_view_load(web, k.url.c_str()));
    pump_until([&] { return !host_web_view_is_loading(web); });
    EXPECT_EQ(k.want, g_web);
    // Every expected list ends with ask, start and an end, so the third entry from the back is the
    // last URL asked for; substr(4) removes "ask ". For /moved, with five entries, that is index
    // 2, the URL of /ok.
    EXPECT_STREQ(k.want[k.want.size() - 3].substr(4).c_str(), host_web_view_url(web));
  }
  // A newer load cancels the older: only the newer ends.
  server.script_for("/slow", HttpTestReply::raw("HTTP/1.1 200 OK\r\n"));
  g_web.clear();
  host_web_view_load(web, server.url("/slow").c_str());
  // Issued with no loop pass after the first load, so /slow is still pending when it is replaced.
  host_web_view_load(web, server.url("/ok").c_str());
  pump_until([&] { return !host_web_view_is_loading(web); });
  // Lets a late result of the older load arrive before counting; a cancelled load must report
  // neither finish nor fail.
  host_run_until_idle(nullptr);
  EXPECT_EQ(1, std::count(g_web.begin(), g_web.end(), "finish"));
  EXPECT_EQ(0, std::count(g_web.begin(), g_web.end(), "fail"));
  host_view_destroy(web);
}

TEST(HostBadInputs, NullViewsAndOutputsAnswerInvalidArgument) {
  HOST_VIEW *plain = nullptr;
  const HOST_RECTF frame{0, 0, 10, 10};
  ASSERT_EQ(SUCCESS, host_view_create_f(&frame, &plain));
  float x = 0, y = 0;
  // The calls run in the order written, on a null view or on one that was never enabled for the
  // feature. Enabling text with kind 7 must leave the view plain, or the text calls after it would
  // no longer be invalid.
  const int32 results[] = {
      host_web_view_enable(nullptr),
      host_web_view_load(nullptr, "http://127.0.0.1/"),
      host_web_view_load(plain, "http://127.0.0.1/"),  // not a web view
      host_web_view_click_link(nullptr, "x"),
      host_web_view_stop(plain),
      host_web_view_set_delegate(plain, nullptr, nullptr),
      host_text_enable(nullptr, HOST_TEXT_FIELD),
      host_text_enable(plain, 7),
      host_text_set_text(plain, "x"),
      host_text_become_first_responder(plain),
      host_text_resign_first_responder(nullptr),
      host_text_add_target(plain, nullptr, nullptr, 0),
      host_scroll_view_set_content_offset(plain, 1, 1),
      host_scroll_view_content_offset(nullptr, &x, &y),
      host_scroll_view_pan_begin(plain, 0, 0),
      host_scroll_view_pan_move(nullptr, 0, 0),
      host_scroll_view_set_delegate(plain, nullptr, nullptr),
      host_keyboard_take(nullptr),
      host_keyboard_give_up(plain),
  };
  // The index printed on failure is the position in the list above, counted from 0.
  for (size_t i = 0; i < sizeof(results) / sizeof(results[0]); ++i) EXPECT_EQ(INVALID_ARGUMENT, results[i]) << i;
  // These functions return a pointer or a length and have no room for an error code, so bad input
  // shows as null or 0.
  EXPECT_EQ(nullptr, host_text_text(plain));
  EXPECT_EQ(nullptr, host_web_view_url(nullptr));
  EXPECT_EQ(0, host_url_add_percent_escapes(nullptr, nullptr, 0));
  host_view_destroy(plain);
}

}  // namespace
