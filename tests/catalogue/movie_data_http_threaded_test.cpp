// The data client over the real small HTTP client against the loopback test server: request
// lines and conditions on the wire, gzip bodies, statuses and a closed port.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalogue/shell/app_main_poster.h"
#include "catalogue/data/last_modify.h"
#include "client_fixture.h"
#include "mini_http_jobs.h"
#include "platform/codec/sd_gz.h"
#include "support/http_test_server.h"
#include "support/ports.h"
#include "support/python_ref.h"

namespace catalogue_test {
namespace {

using lumeo_test::HttpTestReply;

// Runs the data client over real sockets on the loopback. The fixture starts the server, then
// writes its port into the catalogue host setting, so the server has to be up first. A test puts
// or scripts replies, asks through the client, lets the jobs settle, and then reads the status the
// page got, the files on disk and the requests the server recorded. The home and search page
// addresses come from the main frame document, so tests of those pages load the main frame before
// anything else.
const char kFrame[] = "/xml_mobile/main_frame.cxml";
const char kFrameModified[] = "Thu, 03 Jan 2013 10:00:00 GMT";

class OverHttp : public ClientTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    ClientTest::SetUp();
    http = std::make_unique<MiniHttpJobs>();
    ASSERT_EQ(ecm_settings_set_str_item(MOVIE_DATA_CATALOGUE_HOST_KEY, host().c_str()), 0);
  }
  void TearDown() override {
    // The base fixture is taken down while the jobs object and the server still exist; the server
    // goes last, after the jobs that talk to it.
    ClientTest::TearDown();
    http.reset();
    server.stop();
  }
  // The server takes the query as part of the path.
  std::string frame() const { return kFrame + common; }
  std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
  // The home page address carries the port picked at run time, so the document has to be built
  // after the server has started.
  std::string frame_doc() const {
    return "<?xml version=\"1.0\"?><tabs><tab_info tab_type=\"1\" value=\"h\"><page_url>http://" + host() +
           "/home.cxml</page_url></tab_info></tabs>";
  }
  // Returns the status the page received. settle() has to come before delivered() because the
  // answer arrives over a socket. The checks are EXPECT ones, since an ASSERT cannot be used in a
  // function that returns a value.
  uint32 ask_frame() {
    MOVIE_DATA_MAIN_FRAME_REQUEST m{0, 0, page.id, nullptr};
    EXPECT_EQ(movie_data_get_main_frame(&m, page_callback), 0);
    EXPECT_TRUE(http->settle());
    return delivered();
  }
  // At least one request must have been recorded, since back() on an empty container is undefined.
  const lumeo_test::HttpTestRequest last_request() const { return server.requests().back(); }

  lumeo_test::HttpTestServer server;
  std::unique_ptr<MiniHttpJobs> http;
};

TEST_F(OverHttp, TheMainFrameAndItsConditionOnTheWire) {
  server.put_file(frame(), frame_doc(), kFrameModified);
  EXPECT_EQ(ask_frame(), 0u);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(last_request().method, "GET");
  EXPECT_EQ(last_request().target, kFrame + common);
  EXPECT_FALSE(last_request().has_header("If-Modified-Since"));
  EXPECT_EQ(file("main_frame.cxml"), frame_doc());
  LAST_MODIFY_RECORD rec;
  // The server's Last-Modified text is stored next to the file under its relative path. The next
  // request sends it back unchanged as If-Modified-Since, which is what makes the 304 below
  // possible.
  ASSERT_EQ(last_modify_get_modify_time("tmp/main_frame.cxml", &rec), 0);
  EXPECT_STREQ(rec.last_modify, kFrameModified);
  // Unchanged on the server: a 304, and the file's document.
  EXPECT_EQ(ask_frame(), 0u);
  EXPECT_EQ(last_request().header("If-Modified-Since"), kFrameModified);
  // The home page at the address the main frame gave.
  server.put_file("/home.cxml" + common, "<home_page/>");
  MOVIE_DATA_REQUEST r = request();
  ASSERT_EQ(movie_data_get_home_page_frame(&r, page_callback), 0);
  EXPECT_TRUE(http->settle());
  EXPECT_EQ(delivered(), 0u);
  EXPECT_EQ(last_request().target, "/home.cxml" + common);
}

TEST_F(OverHttp, GzipBodiesAndStatuses) {
  const std::string doc = frame_doc();
  char packed[4096];
  uint32 packed_len = 0;
  ASSERT_EQ(sd_gz_encode_buffer(doc.data(), uint32(doc.size()), packed, sizeof packed, &packed_len), 0);
  // The reply is scripted because it needs its own headers: the body is the packed form, and the
  // file checked afterwards must hold the unpacked document.
  server.script_for(
      frame(), HttpTestReply::status(200, std::string("Content-Encoding: gzip\r\nLast-Modified: ") + kFrameModified + "\r\n",
                                     std::string(packed, packed_len)));
  EXPECT_EQ(ask_frame(), 0u);
  EXPECT_EQ(file("main_frame.cxml"), doc);
  struct Case {
    const char *what;
    HttpTestReply reply;
    uint32 status;
  };
  // Statuses that must leave the last good document alone. 404 and 403 are reported as 8 and 500
  // as 999. Two of the replies carry a body, which must not end up in the file.
  const Case kept[] = {
      {"404", HttpTestReply::status(404, "", "<html>gone</html>"), 8},
      {"403", HttpTestReply::status(403), 8},
      {"500", HttpTestReply::status(500, "", "oops"), 999},
  };
  for (const Case &c : kept) {
    server.script_for(frame(), c.reply);
    EXPECT_EQ(ask_frame(), c.status) << c.what;
    EXPECT_EQ(file("main_frame.cxml"), doc) << c.what;
    EXPECT_FALSE(exists("main_frame.cxml.part")) << c.what;
    // The modification record has to survive together with the file. If it were lost, the next
    // request would go out without its condition.
    LAST_MODIFY_RECORD rec;
    ASSERT_EQ(last_modify_get_modify_time("tmp/main_frame.cxml", &rec), 0);
    EXPECT_STREQ(rec.last_modify, kFrameModified) << c.what;
  }
  // A gzip that is none: the file and its record go, and the next request asks afresh.
  server.script_for(frame(), HttpTestReply::status(200, "Content-Encoding: gzip\r\n", doc));
  // The body is plain text under a gzip label, so unpacking fails and the page gets 5. Unlike the
  // statuses above, this does not keep the old document.
  EXPECT_EQ(ask_frame(), 5u);
  EXPECT_FALSE(exists("main_frame.cxml"));
  EXPECT_FALSE(exists("main_frame.cxml.temp"));
  server.put_file(frame(), doc);
  EXPECT_EQ(ask_frame(), 0u);
  EXPECT_FALSE(last_request().has_header("If-Modified-Since"));
}

// Gives movies 1 to count a poster address on this server, so for count 10 the last is /p/10.jpg.
std::string big_posters_doc(const lumeo_test::HttpTestServer &server, int count) {
  std::string doc = "<home_page><big_poster_list>";
  for (int id = 1; id <= count; ++id) {
    doc += "<big_poster_movie_info movie_id=\"" + std::to_string(id) + "\"><url_movie_poster>" +
           server.url("/p/" + std::to_string(id) + ".jpg") + "</url_movie_poster></big_poster_movie_info>";
  }
  return doc + "</big_poster_list></home_page>";
}

int32 g_posters_shown = 0;
// Counts calls whatever their status, so ten calls alone do not mean ten pictures; the test also
// looks at the queue's done count and at a file.
int32 poster_shown(int32 status, void *, MOVIE_POSTER_FILE *) {
  ++g_posters_shown;
  return status == 0 ? 0 : 1;
}

// Ten rows, three at a time on the wire, the rest as answers come back.
TEST_F(OverHttp, APosterQueueKeepsThreeOnTheWire) {
  server.put_file(frame(), frame_doc());
  server.put_file("/home.cxml" + common, big_posters_doc(server, 10));
  for (int id = 1; id <= 10; ++id)
    server.put_file("/p/" + std::to_string(id) + ".jpg", "picture " + std::to_string(id));
  EXPECT_EQ(ask_frame(), 0u);
  MOVIE_DATA_REQUEST r = request();
  ASSERT_EQ(movie_data_get_home_page_frame(&r, page_callback), 0);
  EXPECT_TRUE(http->settle());
  EXPECT_EQ(delivered(), 0u);
  APP_MAIN_POSTER *queue = nullptr;
  ASSERT_EQ(app_main_poster_create(&queue, 10, page.widget), 0);
  ASSERT_EQ(app_main_poster_set_max_loading_count(queue, 3), 0);
  for (int id = 1; id <= 10; ++id) {
    APP_MAIN_POSTER_ITEM item{};
    item.movie_id = id;
    item.episode_index = -1;
    item.callback = poster_shown;
    ASSERT_EQ(app_main_poster_add(queue, &item), 0);
  }
  g_posters_shown = 0;
  // Replies are held before the queue starts. No row can finish then, so three in flight is where
  // the queue stops and not a moment it passes through.
  server.hold_replies(true);
  ASSERT_EQ(app_main_poster_start_download(queue), 0);
  ASSERT_TRUE(lumeo_test::eventually([&] { return server.in_flight() == 3; }));
  EXPECT_EQ(queue->in_flight, 3u);
  server.hold_replies(false);
  // Each poll also runs the host's pending work, so callbacks can reach this thread and raise the
  // count while the test waits.
  ASSERT_TRUE(lumeo_test::eventually([&] {
    host_run_until_idle(nullptr);
    return g_posters_shown == 10;
  }));
  EXPECT_EQ(queue->done, 10u);
  EXPECT_EQ(file("movie/10/pic/poster.jpg"), "picture 10");
  app_main_poster_destroy(queue);
}

// The typed keyword reaches the server as one parameter of the query.
TEST_F(OverHttp, TheKeywordOnTheWire) {
  const std::string doc = "<tabs><tab_info tab_type=\"4\" value=\"s\"><page_url>http://" + host() +
                          "/search.cxml</page_url></tab_info></tabs>";
  server.put_file(frame(), doc);
  server.put_file("/search.cxml" + common,
                  "<search_page><url_query>http://" + host() + "/q?k=</url_query></search_page>");
  EXPECT_EQ(ask_frame(), 0u);
  MOVIE_DATA_REQUEST r = request();
  ASSERT_EQ(movie_data_get_search_page_info(&r, page_callback), 0);
  EXPECT_TRUE(http->settle());
  EXPECT_EQ(delivered(), 0u);
  // Eleven characters that would break a query if sent as they are: & would begin a new parameter,
  // + would be read as a space and # would end the query.
  vstring_construct_from_cstr(&r.keyword, "a&x=9+b;c#d", 11);
  ASSERT_EQ(movie_data_get_search_result(&r, page_callback), 0);
  // The caller frees its keyword as soon as the call returns, before the answer has arrived.
  vstring_destruct(&r.keyword);
  EXPECT_TRUE(http->settle());
  // Nothing was put on the server at /q, so the request ends with 8, as a 404 does. The test is
  // about the target that was sent, not the answer.
  EXPECT_EQ(delivered(), 8u);
  std::string out;
  // An independent parser decodes the query. A second question mark is turned into & because the
  // common parameters follow an address that already has a query. The value of k comes back whole,
  // so the x among the names is a parameter of its own and not a piece of the keyword.
  ASSERT_TRUE(
      lumeo_test::run_python("import sys, urllib.parse as u\n"
                             "query = sys.stdin.read().split('?', 1)[1].replace('?', '&')\n"
                             "pairs = u.parse_qsl(query, keep_blank_values=True)\n"
                             "print(sorted(k for k, v in pairs), [v for k, v in pairs if k == 'k'])\n",
                             last_request().target, &out));
  EXPECT_EQ(out, "['ios', 'k', 'peerid', 'qf', 'ver', 'x'] ['a&x=9+b;c#d']\n") << last_request().target;
}

// Shut-down with three answers held by the server: no page hears of them, no memory is left, and
// the client's connections close.
TEST_F(OverHttp, UninitWithThreeAnswersHeld) {
  server.put_file(frame(), frame_doc());
  EXPECT_EQ(ask_frame(), 0u);
  // Counted before the held requests open their connections, so it is the level the process must
  // return to.
  const int fds = lumeo_test::open_descriptor_count();
  server.hold_replies(true);
  MOVIE_DATA_MAIN_FRAME_REQUEST m{0, 0, page.id, nullptr};
  MOVIE_DATA_REQUEST r = request();
  ASSERT_EQ(movie_data_get_main_frame(&m, page_callback), 0);
  ASSERT_EQ(movie_data_get_home_page_frame(&r, page_callback), 0);
  // The main frame is asked for twice and each request goes out by itself: with the home page that
  // makes three in flight.
  ASSERT_EQ(movie_data_get_main_frame(&m, page_callback), 0);
  ASSERT_TRUE(lumeo_test::eventually([&] { return server.in_flight() == 3; }));
  const size_t seen = page.seen.size();
  ASSERT_EQ(movie_data_uninit(), 0);
  ASSERT_EQ(movie_data_destroy(), 0);
  EXPECT_TRUE(http->settle());
  // The answers are released after the client is gone. A late delivery would then show as a longer
  // page.seen.
  server.hold_replies(false);
  pump();
  EXPECT_EQ(page.seen.size(), seen);
  EXPECT_TRUE(http->descriptors_back_to(fds));
  // After the destroy a new request is turned down with -1.
  EXPECT_EQ(movie_data_get_main_frame(&m, page_callback), -1);
}

TEST_F(OverHttp, AClosedPortIsADownloadFailure) {
  // Replaces the host set by the fixture with a port that has no listener. The test server's count
  // staying at zero shows that the new setting was used.
  ASSERT_EQ(ecm_settings_set_str_item(MOVIE_DATA_CATALOGUE_HOST_KEY,
                                      ("127.0.0.1:" + std::to_string(lumeo_test::pick_free_port())).c_str()),
            0);
  EXPECT_EQ(ask_frame(), 6u);
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace catalogue_test
