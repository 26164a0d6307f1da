// The data client on the real UI framework, event pump and task manager in a temporary home, its
// downloads taken by recorded jobs that the test answers from a job thread of its own, as the
// task manager's small HTTP jobs do: the body is put in place only when the job ends with 0.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/data/movie_data.h"
#include "catalogue/data/movie_data_fetch.h"
#include "catalogue/pages/page_browser.h"
#include "home_paths.h"
#include "platform/device/device_facts.h"
#include "platform/files/sd_file.h"
#include "support/temp_dir.h"
#include "support/tree_task_manager.h"
#include "taskman/ecm_interface.h"
#include "ui/delegate/delegate_support.h"
#include "ui/view/widget.h"

namespace catalogue_test {

// A copy of one fetch request. The texts are copied so that a test can check them after the
// request has returned, while user_data and reports stay pointers that are handed back with the
// job's reports.
struct Job {
  std::string url;
  std::string header;  // the extra header lines
  std::string folder;
  std::string name;
  uint32 accept_gzip = 0;
  void *user_data = nullptr;
  const MOVIE_DATA_FETCH_REPORTS *reports = nullptr;
  uint32 id = 0;
  // Set by an answer or by a cancel, whichever comes first, so that a job reports its end once.
  bool ended = false;
};

// What the server and the transport made of a job.
struct Answer {
  uint32 status = 200;  // 0: no header arrived
  std::string last_modified;
  std::string encoding;
  std::string body;
  int32 result = 0;  // the job's end: 0, 304, an HTTP verdict or a transport error
};

// Stands in for the transport while it lives. The bound calls are plain functions and reach the
// object through current_, so only one Jobs may exist at a time.
class Jobs {
 public:
  Jobs() {
    current_ = this;
    MOVIE_DATA_FETCH_CALLS calls{get_file, cancel};
    movie_data_bind_fetch_calls(&calls);
  }
  ~Jobs() {
    // Unbinds first, so that no fetch can arrive once current_ is null.
    movie_data_bind_fetch_calls(nullptr);
    current_ = nullptr;
  }
  Jobs(const Jobs &) = delete;
  Jobs &operator=(const Jobs &) = delete;

  // Jobs are only added, never removed, which keeps each id equal to its index plus one.
  std::vector<Job> jobs;
  std::vector<uint32> cancelled;
  // While set, a fetch fails at once with -1 and leaves no job behind.
  bool network_down = false;

  size_t open() const {
    size_t n = 0;
    for (const Job &j : jobs) n += j.ended ? 0 : 1;
    return n;
  }
  // Needs at least one job, since back() on an empty vector is undefined.
  const Job &last() const { return jobs.back(); }

  // Ends the job on a thread of its own, as the task manager's thread would.
  void answer(size_t index, const Answer &a) {
    Job &job = jobs.at(index);
    ASSERT_FALSE(job.ended);
    // Marked before the reports run, so a cancel that follows from them finds the job ended and
    // sends no second end.
    job.ended = true;
    // Only a 200 that ends with 0 puts a body in place. A 304 or a failed job leaves the folder as
    // it was.
    if (a.status == 200 && a.result == 0) {
      const std::string path = job.folder + job.name;
      FILE *f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr) << path;
      std::fwrite(a.body.data(), 1, a.body.size(), f);
      std::fclose(f);
    }
    // Taken out of the job before the thread starts. A report that led to a new fetch would grow
    // the vector and could leave the job reference dangling.
    void *user = job.user_data;
    const MOVIE_DATA_FETCH_REPORTS *reports = job.reports;
    std::thread reporter([user, reports, a] {
      if (a.status != 0) {
        // An empty encoding or date is reported as null, meaning that the header line was absent.
        // With status 0 the header report is skipped and only the end is sent.
        movie_data_fetch_report_header(reports, user, a.status, a.encoding.empty() ? nullptr : a.encoding.c_str(),
                                       a.last_modified.empty() ? nullptr : a.last_modified.c_str());
      }
      movie_data_fetch_report_finished(reports, user, a.result);
    });
    // Both reports have returned when answer() does, so a test needs no waiting of its own, only a
    // pump for the delivery.
    reporter.join();
  }
  // Without jobs the index wraps round to the largest size_t, and at() throws.
  void answer_last(const Answer &a) { answer(jobs.size() - 1, a); }

 private:
  static int32 get_file(const MOVIE_DATA_FETCH *f, uint32 *id) {
    Jobs *self = current_;
    if (self->network_down) return -1;
    Job job;
    // The address is taken by its given length, so it need not end with a zero.
    job.url.assign(f->url, f->url_len);
    if (f->extra_header != nullptr) job.header.assign(f->extra_header, f->extra_header_len);
    job.folder = f->folder;
    job.name = f->file_name;
    job.accept_gzip = f->accept_gzip;
    job.user_data = f->user_data;
    job.reports = f->reports;
    // Ids start at 1: the first job gets 1 and sits at index 0.
    job.id = uint32(self->jobs.size() + 1);
    *id = job.id;
    self->jobs.push_back(job);
    return 0;
  }
  // A cancelled job reports its end, -2, from its thread.
  static int32 cancel(uint32 id) {
    Jobs *self = current_;
    // Every cancel is recorded, also one for a job that has already ended and reports nothing
    // more.
    self->cancelled.push_back(id);
    Job &job = self->jobs.at(id - 1);
    if (job.ended) return 0;
    job.ended = true;
    void *user = job.user_data;
    const MOVIE_DATA_FETCH_REPORTS *reports = job.reports;
    std::thread reporter([user, reports] { movie_data_fetch_report_finished(reports, user, -2); });
    reporter.join();
    return 0;
  }
  static inline Jobs *current_ = nullptr;
};

// What a page saw.
struct Delivery {
  uint32 status = 0;
  uint32 caller = 0;
  void *context = nullptr;
  void *document = nullptr;
};

// The caller's side of a request: its widget and id, what it was sent, and how it should react.
// page_callback finds it through g_page.
struct Page {
  WIDGET *widget = nullptr;
  uint32 id = 0;
  bool refuse = false;
  std::vector<Delivery> seen;
  // Reads a document while it is the page's to read.
  std::function<void(MOVIE_DATA_RESULT *)> inspect;
};

// The callback is a plain function, so the page is reached through this global. It has to be set
// whenever a delivery can arrive.
inline Page *g_page = nullptr;
// The denial pages the client asked for, by URL.
inline std::vector<std::string> g_denials;
inline int32 record_denial(const char *url) {
  g_denials.push_back(url);
  return 0;
}

// Refuses on demand, and once the page's widget is gone, as pages do.
inline int32 page_callback(MOVIE_DATA_RESULT *r) {
  Page *p = g_page;
  // Recorded before the decision, so a refused delivery is seen by the test as well.
  p->seen.push_back({r->status, r->caller_id, r->caller_context, r->document});
  if (p->inspect && r->status == 0) p->inspect(r);
  // 1 refuses the delivery and 0 takes it.
  if (p->refuse || !is_widget_internal_id_valid(int32(r->caller_id))) return 1;
  return 0;
}

// Four tabs with the values h, m, t and s, the middle two of the same type, so a test can tell
// tabs of one type apart by value.
inline std::string main_frame_doc() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><tabs>"
         "<tab_info tab_type=\"1\" "
         "value=\"h\"><title>Home</title><page_url>http://cat.test/home.cxml</page_url></tab_info>"
         "<tab_info tab_type=\"2\" "
         "value=\"m\"><title>Films</title><page_url>http://cat.test/m/filter.cxml</page_url></tab_info>"
         "<tab_info tab_type=\"2\" "
         "value=\"t\"><title>Series</title><page_url>http://cat.test/t/filter.cxml</page_url></tab_info>"
         "<tab_info tab_type=\"4\" "
         "value=\"s\"><title>Search</title><page_url>http://cat.test/search.cxml</page_url></tab_info>"
         "</tabs>";
}

// The query goes into the XML as it is, so a test has to pass an ampersand already escaped.
inline std::string filter_page_doc(const std::string &url_query) {
  return "<?xml version=\"1.0\"?><query_result_page><url_query>" + url_query + "</url_query></query_result_page>";
}

// Always two films with consecutive ids: 12 gives films 12 and 13, each with its id in its detail
// and poster addresses.
inline std::string movie_list_doc(int32 first_id) {
  std::string doc = "<?xml version=\"1.0\"?><movie_list_page><movie_list total_count=\"2\" start_index=\"0\"/>";
  for (int32 id : {first_id, first_id + 1}) {
    doc += "<movie_info movie_id=\"" + std::to_string(id) + "\"><title>M</title><url_movie_detail>http://d.test/" +
           std::to_string(id) + "</url_movie_detail><url_poster>http://p.test/" + std::to_string(id) +
           ".jpg</url_poster></movie_info>";
  }
  return doc + "</movie_list_page>";
}

// 40 episodes at 20 per return make two portions, so asking for more than the first can be tested.
inline std::string detail_doc(int32 id) {
  return "<?xml version=\"1.0\"?><page movie_id=\"" + std::to_string(id) +
         "\"><episode_count>40</episode_count><title>D</title><url_comment>http://c.test/" + std::to_string(id) +
         "</url_comment><multi_episode_info per_return_count=\"20\"/><multi_episode_url>http://e.test/" +
         std::to_string(id) + "/</multi_episode_url></page>";
}

inline std::string search_page_doc() {
  return "<?xml version=\"1.0\"?><search_page><url_query>http://s.test/q?k=</url_query></search_page>";
}

// One hit, whose detail address has an "s" before the id. It therefore differs from the address
// that movie_list_doc gives the same film.
inline std::string search_result_doc(int32 id) {
  return "<?xml version=\"1.0\"?><search_result><query_result_movie_list total_count=\"1\">"
         "<movie_info movie_id=\"" +
         std::to_string(id) + "\"><title>F</title><url_movie_detail>http://d.test/s" + std::to_string(id) +
         "</url_movie_detail></movie_info></query_result_movie_list></search_result>";
}

inline std::string pay_doc(int32 movie, int32 user, int32 pay_type) {
  return "<?xml version=\"1.0\"?><pay><movie_pay_info user_id=\"" + std::to_string(user) +
         "\" peerid=\"P\" movie_id=\"" + std::to_string(movie) + "\" pay_type=\"" + std::to_string(pay_type) +
         "\"/><info>i</info></pay>";
}

// Holds a client, a page and recorded jobs for one test. A test sends a request with
// page_callback, answers the job through serve(), which also pumps the event queue, and then looks
// at page.seen or at the files in the temporary folder.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(lumeo_test::start_tree_task_manager(paths.home()), 0);
    // The three services share one address but have ports of their own, so a job's address shows
    // which service was asked.
    ASSERT_EQ(ecm_settings_set_str_item(MOVIE_DATA_CATALOGUE_HOST_KEY, "127.0.0.1:8081"), 0);
    ASSERT_EQ(ecm_settings_set_str_item(MOVIE_DATA_LOCATION_HOST_KEY, "127.0.0.1:8082"), 0);
    ASSERT_EQ(ecm_settings_set_str_item(MOVIE_DATA_PAY_HOST_KEY, "127.0.0.1:8083"), 0);
    // answer() opens its file directly below this folder and makes no folders itself.
    ASSERT_EQ(sd_ensure_path_exist(paths.tmp().c_str()), 0);
    // The list is global and would otherwise carry entries over from the test before.
    g_denials.clear();
    movie_data_set_denial_opener(record_denial);
    delegate = new lumeo_test::RecordingDelegate();
    ASSERT_TRUE(delegate->didFinishLaunchingWithOptions(nullptr));
    pump();
    const SD_RECT empty = {0, 0, 0, 0};
    // A real widget is needed, because page_callback refuses deliveries whose caller id belongs to
    // no living widget.
    page.widget = create_widget(0, nullptr, &empty, 0, 0, 256);
    ASSERT_NE(page.widget, nullptr);
    page.id = uint32(get_widget_internal_id(page.widget));
    g_page = &page;
    ASSERT_EQ(movie_data_create(), 0);
    ASSERT_EQ(movie_data_init(), 0);
    const char *peer = ecm_get_peerid();
    char os[SD_FACT_TEXT_SIZE] = {0};
    sd_get_os(os, sizeof os);
    // The query that the tests expect, built from the same peer id and system text. This one
    // starts with "?", while pay_query starts with "&" because it continues a query.
    common = std::string("?ver=1.2.1.26&peerid=") + (peer ? peer : "") + "&ios=" + os;
    pay_query = std::string("&ver=1.2.1.26&ios=") + os;
  }
  void TearDown() override {
    movie_data_uninit();
    movie_data_destroy();
    // Runs what is still queued while g_page is set, since page_callback reads through it without
    // a null check.
    pump();
    movie_data_set_denial_opener(nullptr);
    // A test may have destroyed the widget itself, so its id is checked first to avoid a second
    // destroy.
    if (page.widget != nullptr && is_widget_internal_id_valid(int32(page.id))) destroy_widget(page.widget);
    g_page = nullptr;
    delegate->dealloc();
    lumeo_test::stop_tree_task_manager();
  }

  static void pump() { host_run_until_idle(nullptr); }
  // The cast drops the const that this method puts on the page; the context is only a pointer that
  // comes back with the delivery.
  MOVIE_DATA_REQUEST request(int32 p1 = 0, int32 p2 = 0, int32 p3 = 0) const {
    MOVIE_DATA_REQUEST r{};
    r.caller_id = page.id;
    r.caller_context = const_cast<Page *>(&page);
    r.param1 = p1;
    r.param2 = p2;
    r.param3 = p3;
    return r;
  }
  // The status of the one delivery that the pump brings.
  uint32 delivered() {
    // Expects exactly one new delivery. With none it returns 0xFFFFFFFF, which cannot pass for the
    // 0 of a success.
    const size_t before = page.seen.size();
    pump();
    EXPECT_EQ(page.seen.size(), before + 1);
    return page.seen.size() > before ? page.seen.back().status : 0xFFFFFFFFu;
  }
  uint32 serve(const Answer &a) {
    jobs.answer_last(a);
    return delivered();
  }
  static Answer ok(const std::string &body, const std::string &modified = "") {
    Answer a;
    a.body = body;
    a.last_modified = modified;
    return a;
  }
  // A missing file and an empty one both give an empty string; exists() tells them apart.
  std::string file(const std::string &below_tmp) const {
    std::string bytes;
    if (FILE *f = std::fopen((paths.tmp() + below_tmp).c_str(), "rb")) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
      std::fclose(f);
    }
    return bytes;
  }
  bool exists(const std::string &below_tmp) const { return sd_file_exist((paths.tmp() + below_tmp).c_str()); }

  // Loads the main frame, and with it the filter page of tab 1.
  void load_main_frame() {
    MOVIE_DATA_MAIN_FRAME_REQUEST r{0, 0, page.id, nullptr};
    ASSERT_EQ(movie_data_get_main_frame(&r, page_callback), 0);
    // A failed ASSERT in a helper leaves only the helper, and the test runs on. The first failure
    // reported is the one to read.
    ASSERT_EQ(serve(ok(main_frame_doc())), 0u);
  }
  void load_filter_page(int32 tab, const std::string &url_query) {
    MOVIE_DATA_REQUEST r = request(tab);
    ASSERT_EQ(movie_data_get_query_result_page_frame(&r, page_callback), 0);
    ASSERT_EQ(serve(ok(filter_page_doc(url_query), "Mon, 01 Jul 2013 00:00:00 GMT")), 0u);
  }
  void load_detail(int32 id) {
    // The location service needs nothing loaded.
    MOVIE_DATA_REQUEST r = request(id, 2);
    ASSERT_EQ(movie_data_get_movie_detail(&r, page_callback), 0);
    ASSERT_EQ(serve(ok(detail_doc(id))), 0u);
  }

  HomePaths paths;
  lumeo_test::DelegateScope scope;
  lumeo_test::RecordingDelegate *delegate = nullptr;
  // Built before SetUp and destroyed after TearDown, so the fetch calls are bound through the
  // client's whole life, including cancels made while it shuts down.
  Jobs jobs;
  Page page;
  std::string common;
  std::string pay_query;
};

}  // namespace catalogue_test
