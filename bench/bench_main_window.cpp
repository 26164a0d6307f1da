// The catalogue's main window: from its activation to its first page with the main frame served
// from loopback over the engine's small HTTP client, beside curl fetching the same document into
// xmllint's streaming reader (the floor); and a page change between two pages of 40 widgets
// beside building and destroying those widgets bare, next to a 16.7 ms frame. The framework runs
// headless on the host loop with real host views.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/app_main_wnd.h"
#include "catalogue/mini_http_jobs.h"
#include "catalogue/data/movie_data.h"
#include "host/core/host_loop.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/tree_task_manager.h"
#include "taskman/ecm_interface.h"
#include "ui/resource/resource_path.h"
#include "ui/window/window.h"

#include "bench_catalogue_home.h"

namespace {

using bench_ui::BenchDelegate;

// Counts the root as well: build() makes one root and 39 children.
constexpr int kWidgets = 40;
// Raised by every page activation and never reset, so a waiter compares it with a value it read
// earlier rather than with zero.
int g_pages_shown = 0;

// A page of 40 plain widgets on the body.
struct BenchPage {
  WIDGET *root = nullptr;
};

// Lays the children out four to a row in 80 by 40 cells, two units short each way to leave a gap.
// Child i = 5 lands at column 1, row 1: {80, 40, 158, 78}. The last, i = 38, ends at 398, inside
// the root's 411. Only the root is returned, and it is the handle callers tear the page down by.
WIDGET *build(WIDGET *parent) {
  const SD_RECT all{0, 0, 320, 411};
  WIDGET *root = create_widget(0, parent, &all, 1, 0, 256);
  for (int i = 0; i < kWidgets - 1; ++i) {
    const SD_RECT r{(i % 4) * 80, (i / 4) * 40, (i % 4) * 80 + 78, (i / 4) * 40 + 38};
    create_widget(i + 1, root, &r, 1, 0, 256);
  }
  return root;
}

APP_MAIN_PAGE_CALLS bench_page_calls() {
  APP_MAIN_PAGE_CALLS c{};
  c.create = [](void **out) {
    *out = new BenchPage();
    return 0;
  };
  // The state argument is read as a pointer to a WIDGET pointer, so whatever the window passes
  // must begin with the parent widget.
  c.activate = [](void *page, void *state) {
    static_cast<BenchPage *>(page)->root = build(*static_cast<WIDGET **>(state));
    ++g_pages_shown;
    return 0;
  };
  c.inactivate = [](void *page, void *) {
    destroy_widget(static_cast<BenchPage *>(page)->root);
    return 0;
  };
  // Frees only the BenchPage record; the widgets go in inactivate, which therefore has to run
  // first.
  c.destroy = [](void *page) {
    delete static_cast<BenchPage *>(page);
    return 0;
  };
  return c;
}

// Builds six tabs whose tab_type values run 0, 1, 1, 1, 1, 4.
std::string main_frame() {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><tabs>";
  const char *titles[] = {"首页", "电影", "电视剧", "综艺", "动漫", "搜索"};
  for (int i = 0; i < 6; ++i) {
    doc += "<tab_info tab_type=\"" + std::to_string(i == 0 ? 0 : i == 5 ? 4 : 1) + "\" value=\"v\"><title>" +
           titles[i] + "</title><page_url>http://cat.test/" + std::to_string(i) + ".cxml</page_url></tab_info>";
  }
  return doc + "</tabs>";
}

// Setup shared by the benchmarks, in a fixed order: the server starts first because the URL and
// the host setting are both built from it. Members are destroyed in reverse, so the HTTP jobs go
// before the server.
struct World : bench_ui::CatalogueHome {
  World() {
    const SD_SIZE screen{320, 480};
    app_main_init_table(&screen);
    if (!server.start()) abort();
    char query[512];
    movie_data_common_query(query, sizeof query);
    // The same query string goes into the URL and the served path; if the two differed, the
    // request would miss the document.
    frame_url = server.url(std::string("/xml_mobile/main_frame.cxml") + query);
    server.put_file(std::string("/xml_mobile/main_frame.cxml") + query, main_frame());
    ecm_settings_set_str_item(MOVIE_DATA_CATALOGUE_HOST_KEY, ("127.0.0.1:" + std::to_string(server.port())).c_str());
    if (movie_data_create() != 0 || movie_data_init() != 0) abort();
    http = std::make_unique<catalogue_test::MiniHttpJobs>();
    const APP_MAIN_PAGE_CALLS page = bench_page_calls();
    for (int32 type : {APP_MAIN_PAGE_HOME, APP_MAIN_PAGE_SEARCH, APP_MAIN_PAGE_HISTORY}) app_main_set_page_calls(type, &page);
  }
  // Activation to the first page shown; the window goes again afterwards.
  void first_frame() {
    APP_MAIN_WND *wnd = nullptr;
    app_main_wnd_create(&wnd);
    const APP_MAIN_PAGE_STATE fresh{};
    // Read before activation, so a page shown during the activate call itself also ends the wait
    // below.
    const int before = g_pages_shown;
    app_main_wnd_activate(wnd, &fresh);
    while (g_pages_shown == before) host_run_pass(TRUE, nullptr);
    app_main_wnd_inactivate(wnd, nullptr);
    app_main_wnd_destroy(wnd);
  }
  lumeo_test::HttpTestServer server;
  std::string frame_url;
  std::unique_ptr<catalogue_test::MiniHttpJobs> http;
};

// Built on first use and kept for the whole run. Each benchmark calls it ahead of its timing loop,
// which keeps the setup out of the figures.
World &world() {
  static World w;
  return w;
}

void BM_main_window_to_first_page(benchmark::State &state) {
  World &w = world();
  for (auto _ : state) w.first_frame();
}

// Each iteration also pays for starting a shell and both programs. The single quotes keep the
// shell from interpreting characters in the query.
void BM_curl_into_xmllint_stream(benchmark::State &state) {
  const std::string cmd = "curl -s '" + world().frame_url + "' | xmllint --stream --noout -";
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) state.SkipWithError("curl or xmllint failed");
  }
}

void BM_page_change_40_widgets(benchmark::State &state) {
  world();
  APP_MAIN_WND *wnd = nullptr;
  app_main_wnd_create(&wnd);
  const APP_MAIN_PAGE_STATE fresh{};
  app_main_wnd_activate(wnd, &fresh);
  auto *change = new APP_MAIN_PAGE_CHANGE{};
  bool search = true;
  for (auto _ : state) {
    *change = APP_MAIN_PAGE_CHANGE{};
    // Alternates the target so that each change differs from the one before it.
    change->page_type = search ? APP_MAIN_PAGE_SEARCH : APP_MAIN_PAGE_HISTORY;
    change->page_index = change->tab_index = search ? 5 : 6;
    if (app_main_wnd_page_change(wnd, change) != 0) state.SkipWithError("page change refused");
    // Runs the work the change left on the loop, so that it counts in this iteration's time.
    host_run_until_idle(nullptr);
    search = !search;
  }
  delete change;
  app_main_wnd_inactivate(wnd, nullptr);
  app_main_wnd_destroy(wnd);
  state.counters["frame_budget_ms"] = 16.7;
}

void BM_bare_build_and_destroy_40_widgets(benchmark::State &state) {
  world();
  const SD_RECT all{0, 20, 320, 480};
  WIDGET *window = create_window(0, &all, 1, 0);
  WIDGET *shown = build(window);
  for (auto _ : state) {
    // The new tree is built before the old one is destroyed, so up to 80 widgets exist at once,
    // while each iteration still costs one build and one destroy.
    WIDGET *next = build(window);
    destroy_widget(shown);
    shown = next;
    host_run_until_idle(nullptr);
  }
  destroy_window(window);
  // A fixed reference, not a measurement. Times here print in microseconds, so compare them with
  // 16,700.
  state.counters["frame_budget_ms"] = 16.7;
}

}  // namespace

// Wall-clock time matters here because waiting on loopback, and curl and xmllint running as child
// processes, would barely show in this thread's CPU time.
BENCHMARK(BM_main_window_to_first_page)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_curl_into_xmllint_stream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_page_change_40_widgets)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_bare_build_and_destroy_40_widgets)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
