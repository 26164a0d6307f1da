// The in-app browser page's web view: a followed link, from the click to the end of its load, on
// a loopback server, beside curl fetching the same URL (a new process each time, as a program
// peer is measured). The framework runs headless on the host loop with real host views.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalogue/pages/page_browser.h"
#include "host/core/host_loop.h"
#include "host/ui/views/host_web_view.h"
#include "support/dns_guard.h"
#include "support/http_test_server.h"
#include "ui/view/browser_view.h"

#include "bench_delegate.h"

namespace {

using bench_ui::BenchDelegate;

struct World {
  World() {
    host_loop_init();
    delegate = new BenchDelegate();
    if (!delegate->didFinishLaunchingWithOptions(nullptr)) abort();
    host_web_set_resolver(lumeo_test::resolve_local_names_only);
    if (!server.start()) abort();
    server.put_file("/page", "<html><body>" + std::string(10 * 1024, 'x') + "</body></html>");
    page_url = server.url("/page?if=iphone&r=640");
    if (page_browser_open_denial(server.url("/start").c_str(), &page) != 0) abort();
    wait();
  }
  void wait() const {
    HOST_VIEW *view = ios_browser_host_view(reinterpret_cast<BROWSER *>(page->web_view)->web_view);
    while (host_web_view_is_loading(view)) host_run_pass(FALSE, nullptr);
  }
  BenchDelegate *delegate = nullptr;
  lumeo_test::HttpTestServer server;
  std::string page_url;
  PAGE_BROWSER *page = nullptr;
};

World &world() {
  static World w;
  return w;
}

void BM_web_view_followed_link(benchmark::State &state) {
  World &w = world();
  HOST_VIEW *view = ios_browser_host_view(reinterpret_cast<BROWSER *>(w.page->web_view)->web_view);
  for (auto _ : state) {
    host_web_view_click_link(view, w.page_url.c_str());
    w.wait();
  }
}

void BM_curl_same_url(benchmark::State &state) {
  const std::string cmd = "curl -s -o /dev/null '" + world().page_url + "'";
  for (auto _ : state) {
    if (system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  }
}

}  // namespace

BENCHMARK(BM_web_view_followed_link)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_curl_same_url)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
