// The catalogue's data client: URLs, refusals, conditional requests, statuses from the job thread,
// the cache and its swaps, denial, the keyword's query component and shut-down with jobs in flight.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalogue/data/last_modify.h"
#include "client_fixture.h"
#include "platform/codec/sd_gz.h"
#include "support/python_ref.h"

namespace catalogue_test {
namespace {

// Served as the Last-Modified of 200 answers, then looked for byte for byte both in the stored
// record and after "If-Modified-Since: " in the next request. The filter page uses a different
// date, so its header cannot be mistaken for this one.
const char kModified[] = "Tue, 01 Jan 2013 10:00:00 GMT";

// Selects the second of two order entries and the single type entry. The whole struct is zeroed
// first because memory answers compare filters byte by byte: two calls with the same texts must
// give equal bytes, unused space included.
MOVIE_FILTERS filters_with(const char *order, const char *type) {
  MOVIE_FILTERS f;
  std::memset(&f, 0, sizeof f);
  // Copying at most FILTER_TEXT_SIZE - 1 characters leaves the last byte at the zero set above, so
  // a text that is too long is cut but still ends.
  std::strncpy(f.order[1].value, order, FILTER_TEXT_SIZE - 1);
  f.order[1].selected = 1;
  f.order_count = 2;
  std::strncpy(f.type[0].value, type, FILTER_TEXT_SIZE - 1);
  f.type[0].selected = 1;
  f.type_count = 1;
  return f;
}

// Turns a failed lookup into an empty key, so a test for a missing record compares key with "".
// Keys are paths such as "tmp/main_frame.cxml", not the full path that a job's folder and name
// give.
LAST_MODIFY_RECORD stored(const std::string &key) {
  LAST_MODIFY_RECORD r;
  std::memset(&r, 0, sizeof r);
  if (last_modify_get_modify_time(key.c_str(), &r) != 0) r.key[0] = '\0';
  return r;
}

// Reads the platform's clock in seconds. It is compared for equality with a record's store_time,
// so the clock must not move between the store and this call.
uint32 now_seconds() {
  uint32 s = 0;
  sd_time(&s);
  return s;
}

using Client = ClientTest;

// The order of the requests matters, because most addresses come from documents loaded earlier:
// the main frame leads to the tabs, the list and the search result lead to details, and a detail
// leads to its episodes and comments.
TEST_F(Client, EachKindAsksItsUrlIntoItsFile) {
  load_main_frame();
  EXPECT_EQ(jobs.jobs[0].url, "http://127.0.0.1:8081/xml_mobile/main_frame.cxml" + common);
  EXPECT_EQ(jobs.jobs[0].folder + jobs.jobs[0].name, paths.tmp() + "main_frame.cxml");
  EXPECT_EQ(jobs.jobs[0].accept_gzip, 1u);
  load_filter_page(1, "http://cat.test/m/list_");
  // The list prefix passed above comes back in the movie list addresses further down, which is why
  // the filter page is loaded before a list is asked.
  EXPECT_EQ(jobs.last().url, "http://cat.test/m/filter.cxml" + common);
  EXPECT_EQ(jobs.last().name, "query_result_page_frame_m.cxml");

  MOVIE_DATA_REQUEST r = request();
  ASSERT_EQ(movie_data_get_home_page_frame(&r, page_callback), 0);
  EXPECT_EQ(jobs.last().url, "http://cat.test/home.cxml" + common);
  EXPECT_EQ(jobs.last().name, "home_page_frame.cxml");
  EXPECT_EQ(serve(ok("<home_page/>")), 0u);

  // Two pages of one list share file and key.
  const MOVIE_FILTERS f = filters_with("o1", "t0");
  // The page number goes into the URL and not into the file name. These answers carry no
  // kModified, unlike those in AMovieListIsFreshForTenMinutes, and page 7 still goes to the server
  // right after page 1.
  for (int32 page_no : {1, 7}) {
    r = request(1, 0, page_no);
    r.filters = &f;
    ASSERT_EQ(movie_data_get_movie_list(&r, page_callback), 0);
    // Only t0 and o1 are selected, so the other filter positions read "all"; the page number comes
    // last, giving "..._o1_1.cxml" and then "..._o1_7.cxml".
    EXPECT_EQ(jobs.last().url, "http://cat.test/m/list_all_t0_all_m_o1_" + std::to_string(page_no) + ".cxml" + common);
    EXPECT_EQ(jobs.last().folder + jobs.last().name, paths.tmp() + "movie_list_all_t0_all_m_o1.cxml");
    EXPECT_EQ(serve(ok(movie_list_doc(501))), 0u);
  }

  // The second argument is the source of the detail's address. Source 0 looks the id up in the
  // movie list in memory, so this works because the list just served contains 501.
  r = request(501, 0);
  ASSERT_EQ(movie_data_get_movie_detail(&r, page_callback), 0);
  EXPECT_EQ(jobs.last().url, "http://d.test/501" + common + "&qf=mb");
  EXPECT_EQ(jobs.last().folder + jobs.last().name, paths.tmp() + "movie/501/xml/detail.cxml");
  EXPECT_EQ(serve(ok(detail_doc(501))), 0u);
  // Source 2 needs no loaded document: movie 77 was in none of them, and the address is built from
  // the id itself.
  r = request(77, 2);
  ASSERT_EQ(movie_data_get_movie_detail(&r, page_callback), 0);
  EXPECT_EQ(jobs.last().url, "http://127.0.0.1:8082/mid_location?mid=77&ver=3&qf=nb" + common + "&qf=mb");
  EXPECT_EQ(serve(ok(detail_doc(77))), 0u);

  // Episode pages: index / 20 + 1, and 1 at or beyond the 40 episodes.
  for (auto [index, page_no] : std::vector<std::pair<int32, int32>>{{0, 1}, {19, 1}, {20, 2}, {39, 2}, {40, 1}}) {
    r = request(77, index);
    ASSERT_EQ(movie_data_get_movie_episode_list(&r, page_callback), 0);
    // Integer division gives the page: 19 / 20 + 1 = 1 and 39 / 20 + 1 = 2. Index 40 would give 3,
    // but the 40 episodes end at index 39, so page 1 is asked instead.
    EXPECT_EQ(jobs.last().url, "http://e.test/77/" + std::to_string(page_no) + ".cxml" + common) << index;
    EXPECT_EQ(jobs.last().folder + jobs.last().name, paths.tmp() + "movie/77/xml/episode_list.cxml");
    // Ending the job with a 404 leaves none open for the count at the end of the test, and the
    // detail with the episode address stays in memory for the next turn.
    jobs.answer_last(Answer{404, "", "", "", 404});
    pump();
  }
  // Like the episodes, the comments take their address from detail 77, the last detail loaded;
  // without a detail the call is refused with 1.
  r = request(77);
  ASSERT_EQ(movie_data_get_movie_comments(&r, page_callback), 0);
  EXPECT_EQ(jobs.last().url, "http://c.test/77" + common);
  EXPECT_EQ(jobs.last().folder + jobs.last().name, paths.tmp() + "movie/77/xml/comments.cxml");
  EXPECT_EQ(serve(ok("<comments/>")), 0u);

  // The search page has to be served before a search: the address of the search result is taken
  // from it.
  r = request();
  ASSERT_EQ(movie_data_get_search_page_info(&r, page_callback), 0);
  EXPECT_EQ(jobs.last().url, "http://cat.test/search.cxml" + common);
  EXPECT_EQ(serve(ok(search_page_doc())), 0u);
  r = request();
  vstring_construct_from_cstr(&r.keyword, "%E4%B8%AD", 9);
  ASSERT_EQ(movie_data_get_search_result(&r, page_callback), 0);
  // The caller's keyword is gone before the answer arrives, so whatever the client needs later,
  // such as the keyword kept for memory answers, cannot rest on this string.
  vstring_destruct(&r.keyword);
  EXPECT_EQ(jobs.last().url, "http://s.test/q?k=%E4%B8%AD&x=2&qf=mb" + common);
  EXPECT_EQ(jobs.last().name, "search_page_result.cxml");
  EXPECT_EQ(serve(ok(search_result_doc(41))), 0u);

  // Here the two parameters are the movie and the user. The URL also needs the peer id, so this
  // request works only while the task manager is running.
  r = request(12, 77);
  ASSERT_EQ(movie_data_get_movie_pay_info(&r, page_callback), 0);
  EXPECT_EQ(jobs.last().url, "http://127.0.0.1:8083/ipad/vod?userId=77&peerId=" + std::string(ecm_get_peerid()) +
                                 "&movieId=12" + pay_query);
  EXPECT_EQ(jobs.last().name, "movie_pay_info.cxml");
  EXPECT_EQ(serve(ok(pay_doc(12, 77, 1))), 0u);

  // Detail sources: the movie list, the search result, the ranking entry; unknown ones refused.
  struct Source {
    int32 id, source;
    const char *url;
  };
  ASSERT_EQ(movie_data_set_ranking_movie_info(&r, "http://rank.test/9", 18), 0);
  // Movie 502 is found through source 0 because the list served for 501 holds it too. Sources 3
  // and 4 both lead to the search result, hence the same address for movie 41.
  for (const Source &s : {Source{502, 0, "http://d.test/502"}, Source{41, 4, "http://d.test/s41"},
                          Source{41, 3, "http://d.test/s41"}, Source{9, 5, "http://rank.test/9"}}) {
    r = request(s.id, s.source);
    ASSERT_EQ(movie_data_get_movie_detail(&r, page_callback), 0) << s.source;
    EXPECT_EQ(jobs.last().url, std::string(s.url) + common + "&qf=mb");
    jobs.answer_last(Answer{500, "", "", "", 500});
    pump();
  }
  // Movie 999 is in no loaded list, and sources 1, 6 and -1 give no address for 502. The call
  // itself returns 1, so there is no job to answer in this loop.
  for (const Source &s : {Source{999, 0, ""}, Source{502, 1, ""}, Source{502, 6, ""}, Source{502, -1, ""}}) {
    r = request(s.id, s.source);
    EXPECT_EQ(movie_data_get_movie_detail(&r, page_callback), 1) << s.id << " " << s.source;
  }
  EXPECT_EQ(jobs.open(), 0u);
}

// A refusal is the return value of the call itself: no job starts and the page callback is not
// run. The values seen here are 1624, 1 and, once the cache object is destroyed, -1.
TEST_F(Client, RefusedRequestsSendNothing) {
  MOVIE_DATA_REQUEST r = request();
  // Nothing loaded yet.
  EXPECT_EQ(movie_data_get_home_page_frame(&r, page_callback), 1);
  r = request(1);
  EXPECT_EQ(movie_data_get_query_result_page_frame(&r, page_callback), 1);
  EXPECT_EQ(movie_data_get_search_page_info(&r, page_callback), 1);
  load_main_frame();
  const MOVIE_FILTERS f = filters_with("o", "t");
  // The operations in the table share one signature, so a single loop can run them. The main frame
  // takes another request type and is checked on its own after the loop.
  struct Case {
    const char *what;
    int32 (*op)(MOVIE_DATA_REQUEST *, MOVIE_DATA_CALLBACK);
    int32 p1, p2;
    const MOVIE_FILTERS *filters;
    bool callback;
    int32 expected;
  };
  // Rows differ from a working request in as little as possible. The list row expecting 1 has a
  // valid tab, filters and a callback, so the filter page is the thing it lacks; the rows next to
  // it drop the tab or the filters and expect 1624.
  const Case cases[] = {
      {"filter page of tab 0", movie_data_get_query_result_page_frame, 0, 0, nullptr, true, 1624},
      {"filter page of tab 8", movie_data_get_query_result_page_frame, 8, 0, nullptr, true, 1624},
      {"list beyond the tabs", movie_data_get_movie_list, 4, 0, &f, true, 1624},
      {"list without filters", movie_data_get_movie_list, 1, 0, nullptr, true, 1624},
      {"list without its filter page", movie_data_get_movie_list, 1, 0, &f, true, 1},
      {"no callback", movie_data_get_home_page_frame, 0, 0, nullptr, false, 1624},
      {"episodes without the detail", movie_data_get_movie_episode_list, 5, 0, nullptr, true, 1},
      {"comments without the detail", movie_data_get_movie_comments, 5, 0, nullptr, true, 1},
      {"search result without its page", movie_data_get_search_result, 0, 0, nullptr, true, 1624},
  };
  for (const Case &c : cases) {
    r = request(c.p1, c.p2);
    r.filters = c.filters;
    EXPECT_EQ(c.op(&r, c.callback ? page_callback : nullptr), c.expected) << c.what;
  }
  EXPECT_EQ(movie_data_get_main_frame(nullptr, page_callback), 1624);
  // A detail URL one character beyond 1024.
  std::string url = "http://d.test/";
  url.resize(1025, 'x');
  // Storing the overlong address succeeds; the limit is met only when a detail is asked through
  // source 5, which returns 1.
  ASSERT_EQ(movie_data_set_ranking_movie_info(&url, url.c_str(), uint32(url.size())), 0);
  r = request(3, 5);
  EXPECT_EQ(movie_data_get_movie_detail(&r, page_callback), 1);
  // The single job and the single delivery both belong to load_main_frame, which shows that the
  // refusals above added none.
  EXPECT_EQ(jobs.jobs.size(), 1u);
  EXPECT_EQ(page.seen.size(), 1u);
  // Without the cache object.
  movie_data_uninit();
  // Uninit comes before destroy, as in the shut-down test. From here on the requests return -1
  // instead of 1, while setting the ranking address returns 1.
  movie_data_destroy();
  r = request();
  EXPECT_EQ(movie_data_get_home_page_frame(&r, page_callback), -1);
  MOVIE_DATA_MAIN_FRAME_REQUEST m{0, 0, page.id, nullptr};
  EXPECT_EQ(movie_data_get_main_frame(&m, page_callback), -1);
  EXPECT_EQ(movie_data_set_ranking_movie_info(&m, "x", 1), 1);
}

// A 200 writes the file's record: its key, the Last-Modified text and the time of storing. What a
// 304 does depends on the kind of document: a detail's record keeps its old time, a filter page's
// is stamped again.
TEST_F(Client, ConditionalRequestsAndTheirRecords) {
  load_main_frame();
  // The main frame's 200 came without Last-Modified: an empty text, and no condition next time.
  LAST_MODIFY_RECORD rec = stored("tmp/main_frame.cxml");
  EXPECT_STREQ(rec.key, "tmp/main_frame.cxml");
  EXPECT_STREQ(rec.last_modify, "");
  // The first field asks for an answer from memory and the second for the offline path; both are 0
  // here, so the main frame is asked from the server even though it was loaded a moment ago.
  MOVIE_DATA_MAIN_FRAME_REQUEST m{0, 0, page.id, nullptr};
  ASSERT_EQ(movie_data_get_main_frame(&m, page_callback), 0);
  EXPECT_EQ(jobs.last().header, "");
  // This 200 does carry a date, which replaces the empty text in the record and makes the next
  // request conditional.
  EXPECT_EQ(serve(ok(main_frame_doc(), kModified)), 0u);
  rec = stored("tmp/main_frame.cxml");
  EXPECT_STREQ(rec.last_modify, kModified);
  EXPECT_EQ(rec.store_time, now_seconds());

  // A detail's 304: the file's document as 0, the record left as it was.
  MOVIE_DATA_REQUEST r = request(12, 2);
  ASSERT_EQ(movie_data_get_movie_detail(&r, page_callback), 0);
  EXPECT_EQ(serve(ok(detail_doc(12), kModified)), 0u);
  const LAST_MODIFY_RECORD before = stored("tmp/movie/12/xml/detail.cxml");
  // Five seconds pass so that a new time stamp, if the 304 wrote one, would differ from the old
  // one; without the pause the comparison below would prove nothing.
  scope.loop.stall(5000);
  ASSERT_EQ(movie_data_get_movie_detail(&r, page_callback), 0);
  EXPECT_EQ(jobs.last().header, std::string("If-Modified-Since: ") + kModified + "\r\n");
  EXPECT_EQ(serve(Answer{304, "", "", "", 304}), 0u);
  // The 304 had no body, so the movie id 12 can only have been read from the file kept from the
  // earlier 200.
  EXPECT_EQ(static_cast<MOVIE_INFO *>(page.seen.back().document)->movie_id, 12);
  EXPECT_EQ(stored("tmp/movie/12/xml/detail.cxml").store_time, before.store_time);

  // A filter page: fresh for 599 s, asked again at 600 s, and a 304 stamps it fresh again.
  load_filter_page(1, "http://cat.test/m/list_");
  // The baseline for telling where an answer comes from: a delivery without a new job was made
  // from the cached file.
  const size_t sent = jobs.jobs.size();
  const uint32 stamped = stored("tmp/query_result_page_frame_m.cxml").store_time;
  // The clock takes milliseconds: 599000 is 599 s, still fresh, and the further 1000 below reaches
  // exactly 600 s, the first moment at which the page is asked again.
  scope.loop.stall(599000);
  r = request(1);
  ASSERT_EQ(movie_data_get_query_result_page_frame(&r, page_callback), 0);
  EXPECT_EQ(delivered(), 0u);
  EXPECT_EQ(jobs.jobs.size(), sent);
  scope.loop.stall(1000);
  ASSERT_EQ(movie_data_get_query_result_page_frame(&r, page_callback), 0);
  ASSERT_EQ(jobs.jobs.size(), sent + 1);
  // The date is the one the filter page was served with, so the condition is taken from this
  // file's own record and not from the main frame's.
  EXPECT_EQ(jobs.last().header, "If-Modified-Since: Mon, 01 Jul 2013 00:00:00 GMT\r\n");
  EXPECT_EQ(serve(Answer{304, "", "", "", 304}), 0u);
  rec = stored("tmp/query_result_page_frame_m.cxml");
  EXPECT_STREQ(rec.last_modify, "Mon, 01 Jul 2013 00:00:00 GMT");
  // The 304 came 599 + 1 seconds after the first stamp. The sum is made in 64 bits so that it
  // cannot wrap.
  EXPECT_EQ(rec.store_time, uint64(stamped) + 600);
  ASSERT_EQ(movie_data_get_query_result_page_frame(&r, page_callback), 0);
  EXPECT_EQ(delivered(), 0u);
  EXPECT_EQ(jobs.jobs.size(), sent + 1);

  // Offline with the file: parsed, no request.
  MOVIE_DATA_MAIN_FRAME_REQUEST offline{0, 1, page.id, nullptr};
  const size_t all = jobs.jobs.size();
  // An online request for the main frame was sent at once earlier in this test, so it is the
  // offline flag, not freshness, that keeps the job count unchanged.
  ASSERT_EQ(movie_data_get_main_frame(&offline, page_callback), 0);
  EXPECT_EQ(delivered(), 0u);
  EXPECT_EQ(jobs.jobs.size(), all);
}

// A movie list is fresh for 599 s through its FIFO record, whatever page is asked.
TEST_F(Client, AMovieListIsFreshForTenMinutes) {
  load_main_frame();
  load_filter_page(1, "http://cat.test/m/list_");
  const MOVIE_FILTERS f = filters_with("o1", "t0");
  MOVIE_DATA_REQUEST r = request(1, 0, 1);
  r.filters = &f;
  ASSERT_EQ(movie_data_get_movie_list(&r, page_callback), 0);
  EXPECT_EQ(serve(ok(movie_list_doc(501), kModified)), 0u);
  const size_t sent = jobs.jobs.size();
  scope.loop.stall(599000);
  // Page 2 is answered from the file stored for page 1, since the pages of a list share one file
  // and one record.
  r.param3 = 2;
  ASSERT_EQ(movie_data_get_movie_list(&r, page_callback), 0);
  EXPECT_EQ(delivered(), 0u);
  EXPECT_EQ(jobs.jobs.size(), sent);
  // The file's FIFO record gone: asked again though fresh by its modify record.
  ASSERT_EQ(std::remove((paths.tmp() + "movie_list_fifo").c_str()), 0);
  ASSERT_EQ(movie_data_get_movie_list(&r, page_callback), 0);
  ASSERT_EQ(jobs.jobs.size(), sent + 1);
  EXPECT_EQ(serve(Answer{304, "", "", "", 304}), 0u);
  // Ten full minutes after the 304 the list is no longer fresh. The condition still carries the
  // date of the first 200, because the 304 brought none to replace it.
  scope.loop.stall(600000);
  ASSERT_EQ(movie_data_get_movie_list(&r, page_callback), 0);
  EXPECT_EQ(jobs.jobs.size(), sent + 2);
  EXPECT_EQ(jobs.last().header, std::string("If-Modified-Since: ") + kModified + "\r\n");
  EXPECT_EQ(serve(ok(movie_list_doc(501), kModified)), 0u);
}

// A megabyte of movies reads and swaps in like any list.
TEST_F(Client, AMegabyteDocument) {
  load_main_frame();
  load_filter_page(1, "http://cat.test/m/list_");
  // The total_count of 9000 is only an attribute and differs from the number of entries written
  // below, so a count taken from it instead of the parsed nodes would fail the test.
  std::string doc = "<?xml version=\"1.0\"?><movie_list_page><movie_list total_count=\"9000\" start_index=\"0\"/>";
  int32 movies = 0;
  // An entry takes about 122 bytes, so the loop stops after roughly 8,600 movies, just past
  // 1,048,576 bytes.
  while (doc.size() < (1u << 20)) {
    doc += "<movie_info movie_id=\"" + std::to_string(++movies) +
           "\"><title>a title of some length</title><url_poster>http://p.test/x.jpg</url_poster></movie_info>";
  }
  doc += "</movie_list_page>";
  const MOVIE_FILTERS f = filters_with("o1", "t0");
  MOVIE_DATA_REQUEST r = request(1, 0, 1);
  r.filters = &f;
  int32 counted = 0;
  // The nodes are counted inside the delivery, while the document is in the page's hands, so the
  // count is complete when serve returns. The walk ends at the list's end node, which holds no
  // movie.
  page.inspect = [&](MOVIE_DATA_RESULT *result) {
    const MOVIE_LIST *list = static_cast<MOVIE_LIST *>(result->document);
    for (LIST_NODE *n = LIST_BEGIN(list->movies); n != LIST_END(list->movies); n = LIST_NEXT(n)) ++counted;
  };
  ASSERT_EQ(movie_data_get_movie_list(&r, page_callback), 0);
  EXPECT_EQ(serve(ok(doc)), 0u);
  EXPECT_EQ(counted, movies);
}

// What each answer becomes, and what it leaves of the cached file and its record.
TEST_F(Client, StatusesFromTheJobThread) {
  load_main_frame();
  MOVIE_DATA_MAIN_FRAME_REQUEST m{0, 0, page.id, nullptr};
  // The first load came without Last-Modified, so the frame is fetched once more with a date; the
  // rows below expect a conditional request from the start.
  ASSERT_EQ(movie_data_get_main_frame(&m, page_callback), 0);
  ASSERT_EQ(serve(ok(main_frame_doc(), kModified)), 0u);
  // The bytes that the rows marked file_kept must find unchanged after their answer.
  const std::string good = file("main_frame.cxml");
  char packed[4096];
  uint32 packed_len = 0;
  const std::string doc = main_frame_doc();
  // Packs the same document that is already cached. Once unpacked it equals the kept bytes, so the
  // gzip row can be marked file_kept although its body was stored anew.
  ASSERT_EQ(sd_gz_encode_buffer(doc.data(), uint32(doc.size()), packed, sizeof packed, &packed_len), 0);
  struct Case {
    const char *what;
    Answer answer;
    uint32 status;
    bool file_kept;  // byte-identical, with its record
  };
  // Failed transfers and error statuses leave the cached file alone, even when the body breaks off
  // after a 200 header. The two rows that lose it are complete 200 answers whose body cannot be
  // unpacked (5) or parsed (4).
  const Case cases[] = {
      {"403", {403, "", "", "", 403}, 8, true},
      {"404", {404, "", "", "", 404}, 8, true},
      {"9244", {9244, "", "", "", 9244}, 2, true},
      {"500", {500, "", "", "", 500}, 999, true},
      {"connection refused", {0, "", "", "", 12290}, 6, true},
      {"body cut after the header", {200, kModified, "", "", 9230}, 6, true},
      {"304", {304, "", "", "", 304}, 0, true},
      {"gzip", {200, kModified, "gzip", std::string(packed, packed_len), 0}, 0, true},
      {"a lying gzip", {200, kModified, "gzip", "<tabs></tabs>", 0}, 5, false},
      {"a portal's HTML page",
       {200, kModified, "", "<!DOCTYPE html><html><head><meta charset=utf-8></head><body>Sign in<br></body></html>", 0},
       4,
       false},
  };
  for (const Case &c : cases) {
    // Loads the frame again if the file is missing at the start of a row, so that a failed
    // expectation in one row does not spoil the conditional request of the next.
    if (!exists("main_frame.cxml")) {
      ASSERT_EQ(movie_data_get_main_frame(&m, page_callback), 0);
      ASSERT_EQ(serve(ok(main_frame_doc(), kModified)), 0u);
    }
    ASSERT_EQ(movie_data_get_main_frame(&m, page_callback), 0) << c.what;
    EXPECT_EQ(jobs.last().header, std::string("If-Modified-Since: ") + kModified + "\r\n") << c.what;
    EXPECT_EQ(serve(c.answer), c.status) << c.what;
    // Whatever the outcome, no intermediate file may stay beside the cached one.
    EXPECT_FALSE(exists("main_frame.cxml.temp")) << c.what;
    if (c.file_kept) {
      EXPECT_EQ(file("main_frame.cxml"), good) << c.what;
      EXPECT_STREQ(stored("tmp/main_frame.cxml").last_modify, kModified) << c.what;
    } else {
      // The next request is unconditional and served.
      EXPECT_FALSE(exists("main_frame.cxml")) << c.what;
      // The record has to go together with the file. If it stayed, the next request would be
      // conditional and a 304 would leave no document to read.
      EXPECT_STREQ(stored("tmp/main_frame.cxml").key, "") << c.what;
      ASSERT_EQ(movie_data_get_main_frame(&m, page_callback), 0);
      EXPECT_EQ(jobs.last().header, "") << c.what;
      EXPECT_EQ(serve(ok(main_frame_doc(), kModified)), 0u);
    }
  }
  // The main frame in memory outlived every failure.
  MOVIE_DATA_REQUEST r = request();
  // The home page's address comes from the main frame in memory, so a correct URL here shows that
  // the frame is still in place.
  ASSERT_EQ(movie_data_get_home_page_frame(&r, page_callback), 0);
  EXPECT_EQ(jobs.last().url, "http://cat.test/home.cxml" + common);
  // A job that ends with -1 and no HTTP status is reported as 6, like the refused connection in
  // the table.
  jobs.answer_last(Answer{0, "", "", "", -1});
  EXPECT_EQ(delivered(), 6u);
}

// A good home page is cached first, so that the denial has a file and a record to remove. The
// denial is itself a 200 with a well-formed document; the request_denied element is what turns it
// into status 7.
TEST_F(Client, ADenialOpensItsPageAndForgetsTheFile) {
  load_main_frame();
  MOVIE_DATA_REQUEST r = request();
  ASSERT_EQ(movie_data_get_home_page_frame(&r, page_callback), 0);
  EXPECT_EQ(serve(ok("<home_page/>", kModified)), 0u);
  ASSERT_TRUE(exists("home_page_frame.cxml"));
  ASSERT_EQ(movie_data_get_home_page_frame(&r, page_callback), 0);
  EXPECT_EQ(serve(ok("<home_page><request_denied>http://deny.test/rights</request_denied></home_page>", kModified)),
            7u);
  EXPECT_FALSE(exists("home_page_frame.cxml"));
  EXPECT_STREQ(stored("tmp/home_page_frame.cxml").key, "");
  // Comparing with a one-element list checks the address and also that it was opened once.
  EXPECT_EQ(g_denials, std::vector<std::string>{"http://deny.test/rights"});
  ASSERT_EQ(movie_data_get_home_page_frame(&r, page_callback), 0);
  // No condition is sent, because the record went with the file; otherwise a 304 could answer for
  // a document that is no longer there.
  EXPECT_EQ(jobs.last().header, "");
  jobs.answer_last(Answer{500, "", "", "", 500});
  pump();
}

TEST_F(Client, MemoryAnswersFollowTheMatchingTable) {
  load_main_frame();
  load_filter_page(1, "http://cat.test/m/list_");
  load_detail(12);
  MOVIE_DATA_REQUEST r = request(12, 2);
  r.use_cache = 1;
  // The detail was the last delivery, so this is its address in memory. Equal addresses further
  // down mean that the same object was handed out and nothing was parsed again.
  void *detail = page.seen.back().document;
  const size_t sent = jobs.jobs.size();
  ASSERT_EQ(movie_data_get_movie_detail(&r, page_callback), 0);
  EXPECT_EQ(delivered(), 0u);
  EXPECT_EQ(page.seen.back().document, detail);
  EXPECT_EQ(jobs.jobs.size(), sent);
  // Another movie id is asked for.
  r.param1 = 13;
  // A mismatch under use_cache is not an error: the request falls back to the server, which the
  // extra job shows.
  ASSERT_EQ(movie_data_get_movie_detail(&r, page_callback), 0);
  EXPECT_EQ(jobs.jobs.size(), sent + 1);
  jobs.answer_last(Answer{404, "", "", "", 404});
  EXPECT_EQ(delivered(), 8u);
  // The detail survived the 404.
  r.param1 = 12;
  ASSERT_EQ(movie_data_get_movie_detail(&r, page_callback), 0);
  EXPECT_EQ(delivered(), 0u);
  EXPECT_EQ(page.seen.back().document, detail);

  MOVIE_DATA_MAIN_FRAME_REQUEST m{1, 0, page.id, nullptr};
  // The main frame was the first document delivered in this test, hence front().
  void *frame = page.seen.front().document;
  ASSERT_EQ(movie_data_get_main_frame(&m, page_callback), 0);
  EXPECT_EQ(delivered(), 0u);
  EXPECT_EQ(page.seen.back().document, frame);

  // The movie list: same tab and byte-equal filters only.
  const MOVIE_FILTERS a = filters_with("o1", "t0");
  // The type is the same as in the first filters and only the order differs, which is enough to
  // miss the list in memory.
  const MOVIE_FILTERS b = filters_with("o2", "t0");
  r = request(1, 0, 1);
  r.filters = &a;
  ASSERT_EQ(movie_data_get_movie_list(&r, page_callback), 0);
  EXPECT_EQ(serve(ok(movie_list_doc(501), kModified)), 0u);
  void *list = page.seen.back().document;
  r.use_cache = 1;
  ASSERT_EQ(movie_data_get_movie_list(&r, page_callback), 0);
  EXPECT_EQ(delivered(), 0u);
  EXPECT_EQ(page.seen.back().document, list);
  const size_t before_b = jobs.jobs.size();
  r.filters = &b;
  ASSERT_EQ(movie_data_get_movie_list(&r, page_callback), 0);
  EXPECT_EQ(jobs.jobs.size(), before_b + 1);
  EXPECT_EQ(serve(ok(movie_list_doc(601), kModified)), 0u);
}

// A new document takes the place of the old one only if the page accepts it. After a refusal the
// old document stays valid, together with the tab and filters or the keyword that it answers to.
TEST_F(Client, ARefusedDeliveryKeepsThePreviousDocument) {
  load_main_frame();
  load_filter_page(1, "http://cat.test/m/list_");
  const MOVIE_FILTERS a = filters_with("o1", "t0");
  const MOVIE_FILTERS b = filters_with("o2", "t1");
  MOVIE_DATA_REQUEST r = request(1, 0, 1);
  r.filters = &a;
  ASSERT_EQ(movie_data_get_movie_list(&r, page_callback), 0);
  EXPECT_EQ(serve(ok(movie_list_doc(501), kModified)), 0u);
  void *kept = page.seen.back().document;
  page.refuse = true;
  r.filters = &b;
  ASSERT_EQ(movie_data_get_movie_list(&r, page_callback), 0);
  // The refusal does not show in the status: the page is still offered the new list with 0.
  EXPECT_EQ(serve(ok(movie_list_doc(601), kModified)), 0u);
  page.refuse = false;
  // The old list with its tab and filters answers from memory; the refused one does not.
  r.use_cache = 1;
  r.filters = &a;
  ASSERT_EQ(movie_data_get_movie_list(&r, page_callback), 0);
  EXPECT_EQ(delivered(), 0u);
  EXPECT_EQ(page.seen.back().document, kept);
  // Reading the first movie through the old pointer checks that the kept list was not released
  // when the new one was turned down.
  EXPECT_EQ(static_cast<MOVIE_INFO *>(LIST_VALUE(LIST_BEGIN(static_cast<MOVIE_LIST *>(kept)->movies)))->movie_id, 501);

  // The search result keeps its keyword; a page whose widget is gone refuses too.
  MOVIE_DATA_REQUEST s = request();
  ASSERT_EQ(movie_data_get_search_page_info(&s, page_callback), 0);
  EXPECT_EQ(serve(ok(search_page_doc())), 0u);
  vstring_construct_from_cstr(&s.keyword, "one", 3);
  ASSERT_EQ(movie_data_get_search_result(&s, page_callback), 0);
  EXPECT_EQ(serve(ok(search_result_doc(41))), 0u);
  void *first = page.seen.back().document;
  vstring_destruct(&s.keyword);
  vstring_construct_from_cstr(&s.keyword, "two", 3);
  ASSERT_EQ(movie_data_get_search_result(&s, page_callback), 0);
  // The widget goes after the request was accepted and before its answer, so the answer for "two"
  // finds no page to take it.
  destroy_widget(page.widget);
  page.widget = nullptr;
  EXPECT_EQ(serve(ok(search_result_doc(42))), 0u);
  vstring_destruct(&s.keyword);
  // Back to the first keyword: the answer must be the result stored for "one", not the one that
  // could not be delivered.
  vstring_construct_from_cstr(&s.keyword, "one", 3);
  s.use_cache = 1;
  ASSERT_EQ(movie_data_get_search_result(&s, page_callback), 0);
  pump();
  EXPECT_EQ(page.seen.back().document, first);
  vstring_destruct(&s.keyword);
}

// Twenty lists with the types t0 to t19 are stored one after the other, each served before the
// next is asked, so their order of age is certain. The twentieth pushes out t0 and leaves 19
// files.
TEST_F(Client, TheTwentiethMovieListEvictsTheOldest) {
  load_main_frame();
  load_filter_page(1, "http://cat.test/m/list_");
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    const std::string type = "t" + std::to_string(i);
    const MOVIE_FILTERS f = filters_with("o", type.c_str());
    MOVIE_DATA_REQUEST r = request(1, 0, 1);
    r.filters = &f;
    ASSERT_EQ(movie_data_get_movie_list(&r, page_callback), 0);
    // The file name is taken from the job, so the checks below follow whatever name the client
    // built for these filters.
    names.push_back(jobs.last().name);
    EXPECT_EQ(serve(ok(movie_list_doc(500 + i), kModified)), 0u);
  }
  EXPECT_FALSE(exists(names[0]));
  // The evicted list loses its modify record along with its file, so a later request for it would
  // not be conditional.
  EXPECT_STREQ(stored("tmp/" + names[0]).key, "");
  for (int i = 1; i < 20; ++i) {
    EXPECT_TRUE(exists(names[i])) << i;
    EXPECT_STREQ(stored("tmp/" + names[i]).last_modify, kModified) << i;
  }
}

TEST_F(Client, PayInformationFromMemoryUnlessUnpaid) {
  std::vector<std::string> copies;
  // Copies the values to text during the delivery, so the later checks do not depend on how long
  // the document lives. The parts are movie, user, pay type and info, as in "12/77/0/i"; a null
  // info becomes an empty part.
  page.inspect = [&](MOVIE_DATA_RESULT *result) {
    const MOVIE_PAY_INFO *p = static_cast<MOVIE_PAY_INFO *>(result->document);
    const char *info = vstring_cstr(&p->info);
    copies.push_back(std::to_string(p->movie_id) + "/" + std::to_string(p->user_id) + "/" +
                     std::to_string(p->pay_type) + "/" + (info ? info : ""));
  };
  for (int32 pay_type : {0, 1}) {
    // Pay type 0 goes with user 77 and pay type 1 with user 87, so the second turn cannot be
    // answered by what the first one left in memory.
    const int32 user = 77 + pay_type * 10;
    MOVIE_DATA_REQUEST r = request(12, user);
    ASSERT_EQ(movie_data_get_movie_pay_info(&r, page_callback), 0);
    EXPECT_EQ(serve(ok(pay_doc(12, user, pay_type))), 0u);
    const size_t sent = jobs.jobs.size();
    // The identical request is repeated without setting use_cache. Type 0 is answered from memory
    // with no new job; type 1 goes to the server again.
    ASSERT_EQ(movie_data_get_movie_pay_info(&r, page_callback), 0);
    if (pay_type == 0) {
      EXPECT_EQ(jobs.jobs.size(), sent);
      EXPECT_EQ(delivered(), 0u);
      EXPECT_EQ(copies.back(), "12/77/0/i");
      // Another user asks.
      r.param2 = 78;
      ASSERT_EQ(movie_data_get_movie_pay_info(&r, page_callback), 0);
      EXPECT_EQ(jobs.jobs.size(), sent + 1);
      jobs.answer_last(Answer{500, "", "", "", 500});
      EXPECT_EQ(delivered(), 999u);
    } else {
      EXPECT_EQ(jobs.jobs.size(), sent + 1);
      EXPECT_EQ(serve(ok(pay_doc(12, user, 1))), 0u);
      EXPECT_EQ(copies.back(), "12/87/1/i");
    }
  }
}

TEST_F(Client, PayInformationNeedsThePeerId) {
  // The client is shut down before the task manager stops and started again without it, so the pay
  // request finds no peer id and is refused before any job starts.
  movie_data_uninit();
  lumeo_test::stop_tree_task_manager();
  ASSERT_EQ(movie_data_init(), 0);
  MOVIE_DATA_REQUEST r = request(12, 77);
  EXPECT_EQ(movie_data_get_movie_pay_info(&r, page_callback), 1);
  EXPECT_TRUE(jobs.jobs.empty());
  // Undone in reverse: the client stops first, then the task manager is started again, leaving it
  // running as the test found it.
  movie_data_uninit();
  ASSERT_EQ(lumeo_test::start_tree_task_manager(paths.home()), 0);
}

// The keyword is one query component: nothing typed adds or overrides a parameter.
TEST_F(Client, TheKeywordStaysOneQueryComponent) {
  load_main_frame();
  MOVIE_DATA_REQUEST r = request();
  ASSERT_EQ(movie_data_get_search_page_info(&r, page_callback), 0);
  EXPECT_EQ(serve(ok(search_page_doc())), 0u);
  // The expected value is held as hex so that the comparison is made on bytes and no text encoding
  // can hide a difference.
  struct Case {
    const char *keyword;
    const char *decoded_hex;  // what the server's parse gives, as hex
  };
  // The rows cover characters with a meaning in a query, a keyword that is already percent-encoded
  // but has a bare space, and a lone percent sign. "100%" must decode to 31 30 30 25, so its sign
  // has to be sent escaped, while the %E4 of the second row must not be escaped twice.
  const Case cases[] = {
      {"a&x=9+b;c#d", "6126783d392b623b632364"},
      {"%E4%B8%AD%E6%96%87 x", "e4b8ade696872078"},
      {"100%", "31303025"},
  };
  for (const Case &c : cases) {
    r = request();
    vstring_construct_from_cstr(&r.keyword, c.keyword, uint32(std::strlen(c.keyword)));
    ASSERT_EQ(movie_data_get_search_result(&r, page_callback), 0);
    vstring_destruct(&r.keyword);
    // The common query follows the search parameters with its own "?".
    const std::string script =
        "import sys, urllib.parse as u\n"
        "query = sys.stdin.read().split('?', 1)[1].replace('?', '&')\n"
        "pairs = u.parse_qsl(query, keep_blank_values=True, encoding='latin-1')\n"
        "print(sorted(k for k, v in pairs))\n"
        "print([v for k, v in pairs if k == 'k'][0].encode('latin-1').hex())\n";
    // The script cuts the URL at its first "?", turns the later one into "&" and parses the pairs.
    // Latin-1 maps each byte to one character and back, so the hex shows exactly the bytes a
    // server would get.
    std::string out;
    ASSERT_TRUE(lumeo_test::run_python(script, jobs.last().url, &out)) << out;
    // The list of names is exact: one k and one x. Had the "&x=9" of the first keyword got through
    // unescaped, x would appear twice.
    EXPECT_EQ(out, "['ios', 'k', 'peerid', 'qf', 'ver', 'x']\n" + std::string(c.decoded_hex) + "\n") << c.keyword;
    jobs.answer_last(Answer{500, "", "", "", 500});
    pump();
  }
  // A page-encoded keyword arrives byte for byte as the page encoded it.
  EXPECT_NE(jobs.jobs[jobs.jobs.size() - 2].url.find("k=%E4%B8%AD%E6%96%87%20x&x=2"), std::string::npos);
}

TEST_F(Client, ServerValuesNameNoPathOutsideTheTemporaryFolder) {
  MOVIE_DATA_MAIN_FRAME_REQUEST m{0, 0, page.id, nullptr};
  ASSERT_EQ(movie_data_get_main_frame(&m, page_callback), 0);
  const std::string long_value(5000, 'v');
  // Tabs count from 0: tab 1 carries a value that climbs out of the folder and tab 2 one of 5000
  // characters. Both values would otherwise end up in the filter page's file name.
  ASSERT_EQ(serve(ok("<tabs><tab_info value=\"h\"><page_url>http://h</page_url></tab_info>"
                     "<tab_info value=\"../../../x\"><page_url>http://cat.test/x</page_url></tab_info>"
                     "<tab_info value=\"" +
                     long_value + "\"><page_url>http://cat.test/y</page_url></tab_info></tabs>")),
            0u);
  MOVIE_DATA_REQUEST r = request(1);
  ASSERT_EQ(movie_data_get_query_result_page_frame(&r, page_callback), 0);
  EXPECT_EQ(jobs.last().folder, paths.tmp());
  // The folder must be exactly the temporary one and the name free of "/", so the two joined
  // cannot lead anywhere else.
  EXPECT_EQ(jobs.last().name.find('/'), std::string::npos);
  EXPECT_EQ(serve(ok(filter_page_doc("http://cat.test/l_"))), 0u);
  r = request(2);
  // The 5000-character value is refused by the call itself instead of being cut to fit a name.
  EXPECT_EQ(movie_data_get_query_result_page_frame(&r, page_callback), 1);
  // Filter texts become part of the list's file name too, so they are given slashes and a climbing
  // path as well.
  MOVIE_FILTERS f = filters_with("/../../x", "a/b");
  r = request(1, 0, 1);
  r.filters = &f;
  ASSERT_EQ(movie_data_get_movie_list(&r, page_callback), 0);
  EXPECT_EQ(jobs.last().folder, paths.tmp());
  EXPECT_EQ(jobs.last().name.find('/'), std::string::npos);
  EXPECT_EQ(serve(ok(movie_list_doc(1))), 0u);
  // Nothing named after a server value lies outside the temporary folder.
  std::string listing;
  ASSERT_TRUE(
      lumeo_test::run_python("import os, sys\nroot = sys.stdin.read()\nfor d, _, fs in os.walk(root):\n"
                             "    for f in fs:\n        p = os.path.relpath(os.path.join(d, f), root)\n"
                             "        if not p.startswith('tmp/'): print(p)\n",
                             paths.home(), &listing));
  // Goes through the script's output one path at a time. Python's print ends each path with a
  // newline, so find succeeds for each one and the loop stops at the end of the text.
  for (size_t at = 0; at < listing.size();) {
    const size_t end = listing.find('\n', at);
    const std::string line = listing.substr(at, end - at);
    // Other files may lie outside the temporary folder; only names built from the values served
    // above, or from the page and list prefixes, count as failures.
    EXPECT_TRUE(line.find("query_result") == std::string::npos && line.find("movie_list") == std::string::npos &&
                line != "x" && line.find("/x") == std::string::npos)
        << line;
    at = end + 1;
  }
}

// When a job cannot be started, the call returns 1 and the page must not hear of it later. The
// pump gives a stray delivery its chance to show, and the one seen is from the main frame's load.
TEST_F(Client, NetworkDownLeavesNothingBehind) {
  load_main_frame();
  jobs.network_down = true;
  MOVIE_DATA_REQUEST r = request();
  EXPECT_EQ(movie_data_get_home_page_frame(&r, page_callback), 1);
  MOVIE_DATA_MAIN_FRAME_REQUEST m{0, 0, page.id, nullptr};
  EXPECT_EQ(movie_data_get_main_frame(&m, page_callback), 1);
  pump();
  EXPECT_EQ(page.seen.size(), 1u);
  // Unbound jobs are the same as no network.
  movie_data_bind_fetch_calls(nullptr);
  EXPECT_EQ(movie_data_get_main_frame(&m, page_callback), 1);
}

// Shut-down with three answers outstanding: the jobs are cancelled, their ends only free their
// states, and nothing reaches a page.
TEST_F(Client, UninitCancelsTheJobsInFlight) {
  load_main_frame();
  MOVIE_DATA_REQUEST r = request();
  ASSERT_EQ(movie_data_get_home_page_frame(&r, page_callback), 0);
  ASSERT_EQ(movie_data_get_search_page_info(&r, page_callback), 0);
  MOVIE_DATA_MAIN_FRAME_REQUEST m{0, 0, page.id, nullptr};
  ASSERT_EQ(movie_data_get_main_frame(&m, page_callback), 0);
  ASSERT_EQ(jobs.open(), 3u);
  const size_t seen = page.seen.size();
  ASSERT_EQ(movie_data_uninit(), 0);
  ASSERT_EQ(movie_data_destroy(), 0);
  // Job 1 was the main frame's load and had already ended, so the three in flight are 2, 3 and 4.
  EXPECT_EQ(jobs.cancelled, (std::vector<uint32>{2, 3, 4}));
  EXPECT_EQ(jobs.open(), 0u);
  // Runs what the cancelled jobs posted to the loop; their ends must find their states and still
  // deliver nothing.
  pump();
  EXPECT_EQ(page.seen.size(), seen);
  EXPECT_EQ(movie_data_get_main_frame(&m, page_callback), -1);
}

// An answer already posted when uninit runs reaches a destroyed widget: it only frees its state.
TEST_F(Client, AnAnswerPostedBeforeUninitIsDropped) {
  load_main_frame();
  MOVIE_DATA_REQUEST r = request();
  ASSERT_EQ(movie_data_get_home_page_frame(&r, page_callback), 0);
  // The answer is given without a pump, so it waits in the loop while uninit runs; the pump after
  // uninit is what brings it out.
  jobs.answer_last(ok("<home_page/>"));
  const size_t seen = page.seen.size();
  ASSERT_EQ(movie_data_uninit(), 0);
  pump();
  EXPECT_EQ(page.seen.size(), seen);
  // The job had ended before uninit, so there was nothing left to cancel: only open jobs are.
  EXPECT_TRUE(jobs.cancelled.empty());
}

}  // namespace
}  // namespace catalogue_test
