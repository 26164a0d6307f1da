// The local list screen over 5,000 files, headless at scale 2:
// - a 60 Hz scroll tick (the offset moves 40 points and the screen frame is composed), beside the
//   16.7 ms budget; bench_listview's BM_scroll_tick_composed is the framework list view over the
//   same 5,000 rows of 70 points;
// - the heap the per-file cells hold after one scroll over every row, beside that list view's;
// - a reload of 5,000 rows against 50.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "app/screens/file_list_view_controller.h"
#include "bench_documents.h"
#include "host/core/host_loop.h"
#include "host/core/host_settings.h"
#include "host/ui/window/host_backend.h"
#include "host/ui/window/host_display.h"
#include "host/ui/views/host_scroll_view.h"
#include "host/ui/views/host_table_view.h"
#include "host/ui/views/host_view.h"
#include "platform/loop/sd_time.h"
#include "support/phone_facts.h"

namespace {

// A Documents folder of n empty films (a sidecar subtitle for one in ten), made once per size.
void fill_documents(int32 n) {
  char tmpl[] = "/tmp/lumeo_bench_filelist_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) abort();
  const std::string home = tmpl;
  setenv("LUMEO_HOME", home.c_str(), 1);
  const std::string docs = home + "/Documents";
  bench_make_films(docs, n);
  host_set_documents_path(docs.c_str());
}

size_t heap_in_use() { return mallinfo2().uordblks; }

// The list screen in a key window, sorted by date (one section of every file).
struct Scene {
  HOST_VIEW *window = nullptr;
  FileListViewController *list = nullptr;
  explicit Scene(int32 n) {
    sd_clock_set_virtual(1000000);
    lumeo_test::set_phone_facts();
    host_set_screen_pixels(640, 960);
    host_loop_init();
    host_backend_start(HOST_BACKEND_HEADLESS);
    host_display_init();
    fill_documents(n);
    const HOST_RECTF all{0, 0, 320, 480};
    host_view_create_f(&all, &window);
    host_view_make_key_and_visible(window);
    list = new FileListViewController();
    list->setViewFrame(HOST_RECTF{0, 64, 320, 367});
    host_view_add_subview(window, list->view());
    list->setSortType(FILE_LIST_SORT_DATE);
    host_run_until_idle(nullptr);
    host_display_pass(nullptr);
  }
  ~Scene() {
    delete list;
    host_view_destroy(window);
    host_run_until_idle(nullptr);
    host_display_uninit();
    host_backend_stop();
    host_loop_uninit();
    sd_clock_use_real();
  }
  HOST_VIEW *table() const { return list->tableView()->view(); }
  float span() const {
    float w = 0, h = 0;
    host_scroll_view_content_size(table(), &w, &h);
    return h - 367;
  }
};

void BM_scroll_tick_composed(benchmark::State &state) {
  Scene s(int32(state.range(0)));
  const float span = s.span();
  float y = 0;
  for (auto _ : state) {
    y += 40;
    if (y > span) y = 0;
    host_scroll_view_set_content_offset(s.table(), 0, y);
    host_display_pass(nullptr);
  }
  state.counters["frame_budget_us"] = 16700;
}

// One pass over every row, 40 points a tick; the heap it leaves held, per file.
void BM_full_scroll_heap(benchmark::State &state) {
  const int32 n = int32(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Scene s(n);
    const size_t before = heap_in_use();
    state.ResumeTiming();
    for (float y = 0; y <= s.span(); y += 40) {
      host_scroll_view_set_content_offset(s.table(), 0, y);
      host_display_pass(nullptr);
    }
    state.PauseTiming();
    const size_t after = heap_in_use();
    state.counters["heap_MB"] = double(after - before) / 1e6;
    state.counters["heap_per_file_B"] = double(after - before) / n;
    state.counters["pooled_cells"] = s.list->tableView()->pooledCellCount();
    state.ResumeTiming();
  }
}

void BM_reload(benchmark::State &state) {
  Scene s(int32(state.range(0)));
  for (auto _ : state) {
    s.list->tableView()->reloadData();
    host_display_pass(nullptr);
  }
}

}  // namespace

BENCHMARK(BM_scroll_tick_composed)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_full_scroll_heap)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_reload)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
