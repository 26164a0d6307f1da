// The history page with 20 recent records: its activation and first paint (the records are read
// once to build the list and once more by the paint) beside one read of the recent records
// (the floor), next to a 16.7 ms frame. The framework runs headless on the host loop with real
// host views, the history on the task manager's tree store in a temporary home.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/data/history.h"
#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/shell/layout_tables.h"
#include "catalogue/pages/page_history.h"
#include "host/core/host_loop.h"
#include "support/temp_dir.h"
#include "support/tree_task_manager.h"
#include "ui/resource/resource_path.h"
#include "ui/window/window.h"

#include "bench_catalogue_home.h"

namespace {

HISTORY *g_history = nullptr;

struct World : bench_ui::CatalogueHome {
  World() {
    const SD_SIZE screen{320, 480};
    page_history_init_table(&screen);
    catalogue_load_resource_file("common_res.xml");
    if (history_create(&g_history) != 0) abort();
    for (int32 i = 1; i <= HISTORY_RECENT_MAX; ++i) {
      HISTORY_VOD_RECORD r{};
      r.movie_id = i;
      r.position_s = 61 * i;
      r.state = 1;
      std::snprintf(r.title, sizeof r.title, "影片 %d", i);
      if (history_update_vod_record(g_history, &r) != 0) abort();
    }
    CATALOGUE_SHELL_CALLS calls{};
    calls.app_module_get_history = [](void **out) {
      *out = g_history;
      return 0;
    };
    calls.history_get_recent_vod_records = [](void *h, HISTORY_VOD_RECORD *array, int32 capacity, int32 *count) {
      return history_get_recent_vod_records(static_cast<HISTORY *>(h), reinterpret_cast<HISTORY_VOD_RECORD *>(array),
                                            capacity, count);
    };
    catalogue_set_shell_calls(&calls);
    const SD_RECT all{0, 20, 320, 480};
    window = create_window(0, &all, 1, 0);
  }
  WIDGET *window = nullptr;
};

World &world() {
  static World w;
  return w;
}

void BM_history_page_activation_and_first_paint(benchmark::State &state) {
  World &w = world();
  for (auto _ : state) {
    PAGE_HISTORY *page = nullptr;
    page_history_create(&page);
    if (page_history_activate(page, &w.window) != 0) state.SkipWithError("activation failed");
    host_run_until_idle(nullptr);
    page_history_deactivate(page);
    page_history_destroy(page);
  }
  state.counters["frame_budget_ms"] = 16.7;
}

void BM_one_recent_records_read(benchmark::State &state) {
  world();
  HISTORY_VOD_RECORD records[HISTORY_RECENT_MAX];
  for (auto _ : state) {
    int32 count = 0;
    if (history_get_recent_vod_records(g_history, records, HISTORY_RECENT_MAX, &count) != 0 || count != 20) {
      state.SkipWithError("read failed");
    }
  }
  state.counters["frame_budget_ms"] = 16.7;
}

}  // namespace

BENCHMARK(BM_history_page_activation_and_first_paint)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_one_recent_records_read)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
