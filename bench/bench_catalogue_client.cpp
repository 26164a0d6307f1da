// The data client, request to page callback, for a 200-movie list: served from memory and from a
// fresh cache file (read, swapped in, delivered), beside the reader's bare parse of the same file
// (the floor). The framework runs headless on the host loop; documents come from jobs that write
// the prepared body and report at once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "catalogue/movie_data.h"
#include "catalogue/movie_data_fetch.h"
#include "catalogue/movie_data_xml.h"
#include "host/core/host_loop.h"
#include "support/tree_task_manager.h"
#include "taskman/ecm_interface.h"
#include "ui/corvane_delegate.h"
#include "ui/eui.h"
#include "ui/eui_thread.h"
#include "ui/resource_path.h"
#include "ui/widget_view.h"

namespace {

// The framework up on the host loop, as the application's delegate brings it up.
class BenchDelegate : public CorvaneDelegate {
 public:
  int32 preparationInit() override {
    eui_thread_init();
    init_top_level_win_queue();
    eui_ = init_eui(this, 1);
    return 0;
  }

 private:
  EUI *eui_ = nullptr;
};

std::map<std::string, std::string> g_bodies;  // by URL prefix
int g_delivered = 0;
uint32 g_status = 0;

int32 get_file(const MOVIE_DATA_FETCH *f, uint32 *id) {
  const std::string url(f->url, f->url_len);
  std::string body;
  for (const auto &[prefix, doc] : g_bodies) {
    if (url.rfind(prefix, 0) == 0) body = doc;
  }
  FILE *out = std::fopen((std::string(f->folder) + f->file_name).c_str(), "wb");
  if (out == nullptr) return -1;
  std::fwrite(body.data(), 1, body.size(), out);
  std::fclose(out);
  *id = 1;
  movie_data_fetch_header(f->user_data, 200, nullptr, "Tue, 01 Jan 2013 10:00:00 GMT");
  movie_data_fetch_finished(f->user_data, 0);
  return 0;
}

int32 cancel(uint32) { return 0; }

int32 page(MOVIE_DATA_RESULT *r) {
  ++g_delivered;
  g_status = r->status;
  return 0;
}

std::string movie_list(int count) {
  std::string doc = "<?xml version=\"1.0\"?><movie_list_page><movie_list total_count=\"" + std::to_string(count) +
                    "\" start_index=\"0\"/>";
  for (int id = 1; id <= count; ++id) {
    const std::string i = std::to_string(id);
    doc += "<movie_info movie_id=\"" + i + "\" movie_type=\"1\"><title>Movie " + i +
           "</title><single_intro>one line of intro</single_intro><url_poster>http://p.test/" + i +
           ".jpg</url_poster><url_movie_detail>http://d.test/" + i + "</url_movie_detail><score>8.5</score>" +
           "<area>US</area><year>2012</year></movie_info>";
  }
  return doc + "</movie_list_page>";
}

MOVIE_FILTERS g_filters;

// A started client with the main frame, the filter page of tab 1 and one list loaded.
struct World {
  World() {
    char tmpl[] = "/tmp/lumeo_client_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    home = std::string(tmpl) + "/";
    tmp = home + "tmp/";
    if (system(("mkdir -p " + tmp).c_str()) != 0) abort();
    g_home_path = home.data();
    g_tmp_path = tmp.data();
    if (lumeo_test::start_tree_task_manager(home) != 0) abort();
    host_loop_init();
    delegate = new BenchDelegate();
    if (!delegate->didFinishLaunchingWithOptions(nullptr)) abort();
    host_run_until_idle(nullptr);
    MOVIE_DATA_FETCH_CALLS calls{get_file, cancel};
    movie_data_bind_fetch_calls(&calls);
    g_bodies["http://127.0.0.1"] =
        "<tabs><tab_info value=\"h\"><page_url>http://h</page_url></tab_info>"
        "<tab_info value=\"m\"><page_url>http://cat.test/m</page_url></tab_info></tabs>";
    g_bodies["http://cat.test/m"] = "<query_result_page><url_query>http://cat.test/l_</url_query></query_result_page>";
    g_bodies["http://cat.test/l_"] = movie_list(200);
    ecm_settings_set_str_item(MOVIE_DATA_CATALOGUE_HOST_KEY, "127.0.0.1:1");
    if (movie_data_create() != 0 || movie_data_init() != 0) abort();
    MOVIE_DATA_MAIN_FRAME_REQUEST m{0, 0, 0, nullptr};
    movie_data_get_main_frame(&m, page);
    host_run_until_idle(nullptr);
    MOVIE_DATA_REQUEST r{};
    r.param1 = 1;
    movie_data_get_query_result_page_frame(&r, page);
    host_run_until_idle(nullptr);
    std::memset(&g_filters, 0, sizeof g_filters);
    r.filters = &g_filters;
    r.param3 = 1;
    movie_data_get_movie_list(&r, page);
    host_run_until_idle(nullptr);
    if (g_delivered != 3 || g_status != 0) abort();
    list_path = tmp + "movie_list_all_all_all_m_h.cxml";
  }
  std::string home, tmp, list_path;
  BenchDelegate *delegate = nullptr;
};

World &world() {
  static World w;
  return w;
}

void ask_list(benchmark::State &state, int32 use_cache) {
  world();
  MOVIE_DATA_REQUEST r{};
  r.use_cache = use_cache;
  r.param1 = 1;
  r.param3 = 1;
  r.filters = &g_filters;
  for (auto _ : state) {
    const int before = g_delivered;
    if (movie_data_get_movie_list(&r, page) != 0) state.SkipWithError("request refused");
    host_run_until_idle(nullptr);
    if (g_delivered != before + 1 || g_status != 0) state.SkipWithError("not delivered");
  }
}

void BM_movie_list_from_memory(benchmark::State &state) { ask_list(state, 1); }
void BM_movie_list_from_fresh_file(benchmark::State &state) { ask_list(state, 0); }

void BM_movie_list_bare_parse(benchmark::State &state) {
  const std::string path = world().list_path;
  MOVIE_LIST list;
  movie_data_document_init(MOVIE_DATA_MOVIE_LIST, &list);
  MOVIE_DATA_RESULT result{};
  result.document = &list;
  for (auto _ : state) {
    if (movie_data_xml_load_data_from_xml(MOVIE_DATA_MOVIE_LIST, &result, path.c_str()) != 0) {
      state.SkipWithError("parse failed");
    }
    movie_data_movie_list_clean(&list);
  }
}

BENCHMARK(BM_movie_list_from_memory);
BENCHMARK(BM_movie_list_from_fresh_file);
BENCHMARK(BM_movie_list_bare_parse);

}  // namespace

BENCHMARK_MAIN();
