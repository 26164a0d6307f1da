// The data client, request to page callback: a 200-movie list served from memory and from a fresh
// cache file beside the reader's bare parse of the same file; 100 posters of about 20 KB through
// one poster queue (3 at a time) from nginx beside curl --parallel-max 3 on the same files; a
// gzip movie list over HTTP beside curl --compressed, with the bare unpack and parse beside gzip -d.
// The framework runs headless on the host loop. Documents for the set-up come from jobs that write
// the prepared body and report at once; the HTTP cases run the engine's small HTTP client.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "catalogue/shell/app_main_poster.h"
#include "catalogue/mini_http_jobs.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/data/movie_data_fetch.h"
#include "catalogue/data/movie_data_xml.h"
#include "host/core/host_loop.h"
#include "platform/codec/sd_gz.h"
#include "support/nginx_server.h"
#include "support/tree_task_manager.h"
#include "taskman/ecm_interface.h"
#include "ui/resource/resource_path.h"

#include "bench_delegate.h"

namespace {

using bench_ui::BenchDelegate;

// Later keys that match a URL overwrite earlier ones in get_file's loop, so with nested prefixes
// the longer one, which sorts later in the map, wins. Writing to an existing key swaps the
// document for later requests, which is how the network set-up changes the list.
std::map<std::string, std::string> g_bodies;  // by URL prefix
// Counts page callbacks since start-up and is not reset between benchmarks, so callers compare it
// with a value taken just before their request.
int g_delivered = 0;
uint32 g_status = 0;

// The whole job runs inside the call: the body is written and closed before the finish is
// reported, so the file is complete by the time the client hears of it. A URL that matches no
// prefix yields an empty file, still reported with status 200.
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

// Nothing is ever in flight to cancel, because get_file has reported its finish before it returns.
int32 cancel(uint32) { return 0; }

int32 page(MOVIE_DATA_RESULT *r) {
  ++g_delivered;
  g_status = r->status;
  return 0;
}

// Ids run from 1 to count and total_count states the same number, so the header agrees with the
// entries. A count of 0 gives the header alone.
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

// Requests carry a pointer to this object rather than filter values, so it sits at namespace scope
// and outlives them. All zeros selects the unfiltered list, the "all_all_all" in the cached file's
// name.
MOVIE_FILTERS g_filters;

// A started client with the main frame, the filter page of tab 1 and one list loaded.
struct World {
  // The three requests build on each other: the main frame names each tab's page, the page of tab
  // 1 gives the list's URL prefix, and only then can the list be asked for. Each one is pumped to
  // idle before the next.
  World() {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a string literal.
    char tmpl[] = "/tmp/lumeo_client_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    home = std::string(tmpl) + "/";
    tmp = home + "tmp/";
    if (system(("mkdir -p " + tmp).c_str()) != 0) abort();
    // The globals point into the buffers of these member strings, so neither string may be changed
    // or moved while the framework runs.
    g_home_path = home.data();
    g_tmp_path = tmp.data();
    if (lumeo_test::start_tree_task_manager(home) != 0) abort();
    host_loop_init();
    delegate = new BenchDelegate();
    if (!delegate->didFinishLaunchingWithOptions(nullptr)) abort();
    host_run_until_idle(nullptr);
    MOVIE_DATA_FETCH_CALLS calls{get_file, cancel};
    movie_data_bind_fetch_calls(&calls);
    // Tabs are picked by position: param1 = 1 selects the second entry, whose page_url leads to
    // the next document below.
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
    // Exactly one delivery for each of the three requests is expected, counted from zero. This
    // therefore has to be the first code in the process that asks the client for a page.
    if (g_delivered != 3 || g_status != 0) abort();
    list_path = tmp + "movie_list_all_all_all_m_h.cxml";
  }
  std::string home, tmp, list_path;
  BenchDelegate *delegate = nullptr;
};

// Built once, on first use. Each benchmark reaches it before its timing loop, so the start-up cost
// stays out of the figures.
World &world() {
  static World w;
  return w;
}

void ask_list(benchmark::State &state, int32 use_cache) {
  world();
  MOVIE_DATA_REQUEST r{};
  // With 1 the client may answer from the document it holds in memory; with 0, which is also what
  // a zeroed request carries, it turns to the cache file.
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

// The reader alone over a cached movie-list file.
void bare_parse(benchmark::State &state, const std::string &path) {
  MOVIE_LIST list;
  movie_data_document_init(MOVIE_DATA_MOVIE_LIST, &list);
  MOVIE_DATA_RESULT result{};
  result.document = &list;
  for (auto _ : state) {
    if (movie_data_xml_load_data_from_xml(MOVIE_DATA_MOVIE_LIST, &result, path.c_str()) != 0) {
      state.SkipWithError("parse failed");
    }
    // Cleaning inside the loop gives every parse an empty list to fill, since the list is
    // initialised only once. The time to free the entries is thus part of the figure.
    movie_data_movie_list_clean(&list);
  }
}

void BM_movie_list_bare_parse(benchmark::State &state) { bare_parse(state, world().list_path); }

// nginx with 100 posters of about 20 KB and a gzip movie list served with its encoding; the
// client's jobs switched to the small HTTP client.
struct Network {
  Network()
      : nginx([] {
          lumeo_test::NginxOptions o;
          // The file under /gz/ is stored already compressed, so nginx has to be told to announce
          // it. Without the header neither the client nor curl --compressed would know to unpack
          // the body.
          o.server_extra = "location /gz/ { add_header Content-Encoding gzip; }";
          return o;
        }()) {
    // The client must be up before the requests below. It also means this static finishes
    // construction after the world's, so it is destroyed first, while the paths and the client's
    // state still stand.
    world();
    if (!nginx.ok()) abort();
    const std::string root = nginx.root();
    if (system(("mkdir -p " + root + "/p " + root + "/gz").c_str()) != 0) abort();
    std::string picture(20000, '\0');
    // The shifted term makes neighbouring 256-byte runs differ, where the product alone would
    // repeat. For i = 64 the product is 8384 (0x20C0), the shift gives 2, and the byte stored is
    // 0xC2.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = char((i * 131) ^ (i >> 5));
    std::string urls;
    for (int id = 1; id <= 100; ++id) {
      const std::string name = root + "/p/" + std::to_string(id) + ".jpg";
      FILE *f = std::fopen(name.c_str(), "wb");
      std::fwrite(picture.data(), 1, picture.size(), f);
      std::fclose(f);
      // curl pairs each -o with one URL, so every poster needs its own, or its body would go to
      // standard output.
      curl_args += " -o /dev/null " + nginx.url("/p/" + std::to_string(id) + ".jpg");
    }
    // The movie list the posters are found in, and the gzip list of the HTTP case.
    std::string list = "<movie_list_page><movie_list total_count=\"100\" start_index=\"0\"/>";
    for (int id = 1; id <= 100; ++id) {
      list += "<movie_info movie_id=\"" + std::to_string(id) + "\"><url_poster>" +
              nginx.url("/p/" + std::to_string(id) + ".jpg") + "</url_poster></movie_info>";
    }
    list += "</movie_list_page>";
    g_bodies["http://cat.test/l_"] = list;
    // Fresh files would answer in place of the new documents.
    std::remove((world().tmp + "movie_list_all_all_all_m_h.cxml").c_str());
    std::remove((world().tmp + "query_result_page_frame_m.cxml").c_str());
    MOVIE_DATA_REQUEST r{};
    r.param1 = 1;
    r.param3 = 1;
    r.filters = &g_filters;
    movie_data_get_movie_list(&r, page);
    host_run_until_idle(nullptr);
    const std::string doc = movie_list(730);
    std::vector<char> packed(doc.size() + 1024);
    uint32 packed_len = 0;
    if (sd_gz_encode_buffer(doc.data(), uint32(doc.size()), packed.data(), uint32(packed.size()), &packed_len) != 0) {
      abort();
    }
    // This has to equal what the client appends to the page's url_query: "/gz/l_" plus
    // "all_all_all_m_h_1.cxml" names this very file.
    gz_name = "l_all_all_all_m_h_1.cxml";
    gz_path = root + "/gz/" + gz_name;
    FILE *f = std::fopen(gz_path.c_str(), "wb");
    std::fwrite(packed.data(), 1, packed_len, f);
    std::fclose(f);
    plain_bytes = doc.size();
    packed_bytes = packed_len;
    g_bodies["http://cat.test/m"] =
        "<query_result_page><url_query>" + nginx.url("/gz/l_") + "</url_query></query_result_page>";
    MOVIE_DATA_REQUEST q{};
    q.param1 = 1;
    movie_data_get_query_result_page_frame(&q, page);
    host_run_until_idle(nullptr);
    // Created last, because the set-up requests above need get_file to answer them from g_bodies;
    // from here on the client's jobs go over HTTP.
    http = std::make_unique<catalogue_test::MiniHttpJobs>();
  }
  lumeo_test::NginxServer nginx;
  std::unique_ptr<catalogue_test::MiniHttpJobs> http;
  std::string curl_args;
  std::string gz_name, gz_path;
  size_t plain_bytes = 0, packed_bytes = 0;
};

Network &network() {
  static Network n;
  return n;
}

// Runs the UI thread until the page has had `count` more deliveries.
void pump_until(int count) {
  while (g_delivered < count) host_run_pass(TRUE, nullptr);
}

int32 g_shown = 0;
// Failures are counted too, so the waiting loop ends even when a poster does not arrive; the
// queue's done count then tells the difference.
int32 shown(int32 status, void *, MOVIE_POSTER_FILE *) {
  ++g_shown;
  return status == 0 ? 0 : 1;
}

void BM_posters_through_queue(benchmark::State &state) {
  Network &n = network();
  WIDGET *owner = nullptr;
  const SD_RECT empty = {0, 0, 0, 0};
  owner = create_widget(0, nullptr, &empty, 0, 0, 256);
  for (auto _ : state) {
    state.PauseTiming();
    // Posters kept from an earlier iteration would be found on disk and spare the download, so the
    // folder is emptied, outside the timed part.
    if (system(("rm -rf " + world().tmp + "movie").c_str()) != 0) abort();
    APP_MAIN_POSTER *queue = nullptr;
    app_main_poster_create(&queue, 100, owner);
    app_main_poster_set_max_loading_count(queue, 3);
    for (int id = 1; id <= 100; ++id) {
      APP_MAIN_POSTER_ITEM item{};
      item.movie_id = id;
      item.episode_index = -1;
      item.callback = shown;
      app_main_poster_add(queue, &item);
    }
    g_shown = 0;
    state.ResumeTiming();
    app_main_poster_start_download(queue);
    while (g_shown < 100) host_run_pass(TRUE, nullptr);
    state.PauseTiming();
    if (queue->done != 100) state.SkipWithError("a poster failed");
    app_main_poster_destroy(queue);
    state.ResumeTiming();
  }
  destroy_widget(owner);
  (void)n;
}

void BM_posters_curl_parallel_3(benchmark::State &state) {
  const std::string command =
      "curl -s --no-progress-meter --parallel --parallel-max 3" + network().curl_args + " 2>/dev/null";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
}

void BM_gzip_list_over_http(benchmark::State &state) {
  Network &n = network();
  const std::string cached = world().tmp + "movie_list_all_all_all_m_h.cxml";
  MOVIE_DATA_REQUEST r{};
  r.param1 = 1;
  r.param3 = 1;
  r.filters = &g_filters;
  for (auto _ : state) {
    state.PauseTiming();
    // The request leaves use_cache at 0, so a fresh file here would be read in place of the
    // transfer being measured.
    std::remove(cached.c_str());
    const int before = g_delivered;
    state.ResumeTiming();
    if (movie_data_get_movie_list(&r, page) != 0) state.SkipWithError("request refused");
    // pump_until compares its argument with the running total, so it takes the snapshot plus one
    // and not a plain 1.
    pump_until(before + 1);
    if (g_status != 0) state.SkipWithError("not delivered");
  }
  state.counters["packed_bytes"] = double(n.packed_bytes);
  state.counters["plain_bytes"] = double(n.plain_bytes);
}

void BM_gzip_list_bare_unpack(benchmark::State &state) {
  Network &n = network();
  const std::string out = world().tmp + "bench_unpacked.cxml";
  for (auto _ : state) {
    if (sd_uncompress_file(n.gz_path.c_str(), out.c_str()) != 0) state.SkipWithError("unpack failed");
  }
}

void BM_gzip_list_bare_parse(benchmark::State &state) {
  const std::string plain = world().tmp + "bench_unpacked.cxml";
  // Unpacks its own copy, so that this benchmark also works when a filter leaves out the unpack
  // benchmark.
  if (sd_uncompress_file(network().gz_path.c_str(), plain.c_str()) != 0) state.SkipWithError("unpack failed");
  bare_parse(state, plain);
}

void BM_gzip_list_curl_compressed(benchmark::State &state) {
  const std::string command = "curl -s --compressed -o /dev/null " + network().nginx.url("/gz/" + network().gz_name);
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
}

void BM_gzip_list_gzip_d(benchmark::State &state) {
  // Fed through standard input because gzip refuses to unpack a named file whose suffix it does
  // not know, and this one ends in .cxml.
  const std::string command = "gzip -d -c < " + network().gz_path + " > /dev/null";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("gzip failed");
  }
}

// Registration order matters: the first three use the 200-movie list, and the poster benchmark
// then builds the network, which deletes that cached file and puts other lists in its place.
BENCHMARK(BM_movie_list_from_memory);
BENCHMARK(BM_movie_list_from_fresh_file);
BENCHMARK(BM_movie_list_bare_parse);
BENCHMARK(BM_posters_through_queue)->Unit(benchmark::kMillisecond)->UseRealTime();
// The work happens in a child process, which this process's own CPU time would miss, so wall time
// is reported.
BENCHMARK(BM_posters_curl_parallel_3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_gzip_list_over_http)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_gzip_list_bare_unpack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gzip_list_bare_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gzip_list_curl_compressed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_gzip_list_gzip_d)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
