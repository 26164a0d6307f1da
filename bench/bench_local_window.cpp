// The local videos window: one 500 ms status tick over 100 download cells of 4 parts on the real
// task manager (scripted engine) beside the 400 bare task-information reads it rests on and the
// 16.7 ms of a frame; and opening the window on 500 films (the posted scroll end asking their
// posters, answered from the films' poster files) beside a list view of 500 plain widgets, with the
// resident memory each leaves in use. The framework runs headless on the host loop in virtual time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "bench_delegate.h"
#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/local/local_module.h"
#include "catalogue/local/local_task_records.h"
#include "catalogue/local/local_wnd.h"
#include "catalogue/data/movie_data.h"
#include "fake_engine_task_manager.h"
#include "host/core/host_loop.h"
#include "platform/files/sd_file.h"
#include "plain_list.h"
#include "support/media_maker.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "ui/event/eui_event.h"
#include "ui/resource/resource_path.h"
#include "ui/widgets/listview.h"
#include "ui/window/window.h"

namespace {

constexpr double kFrameMs = 16.7;
constexpr int kTickFilms = 100;
constexpr int kParts = 4;
constexpr int kOpenFilms = 500;

// Resident bytes of the process now.
double resident_mb() {
  long pages = 0, resident = 0;
  if (FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The clock goes virtual before the loop comes up.
struct ClockFirst {
  lumeo_test::VirtualClock clock;
};

// A local-videos module holding `films` films of `parts` parts, each film with a poster file.
struct Module {
  Module(int films, int parts, const std::string &poster) {
    if (local_create(&holder) != 0) abort();
    if (const int32 r = local_init(holder); r != 0) {
      std::fprintf(stderr, "local_init %d\n", r);
      abort();
    }
    for (int f = 0; f < films; ++f) {
      std::vector<std::string> urls;
      std::vector<const char *> pointers;
      for (int p = 0; p < parts; ++p) {
        urls.push_back("http://127.0.0.1:9/m" + std::to_string(films) + "f" + std::to_string(f) + "p" + std::to_string(p) +
                       ".mp4");
      }
      for (const std::string &u : urls) pointers.push_back(u.c_str());
      const int32 movie = 1 + f;
      const std::string folder = std::string(g_tmp_path) + "movie/" + std::to_string(movie) + "/pic/";
      sd_ensure_path_exist(folder.c_str());
      sd_copy_file(poster.c_str(), (folder + "poster.jpg").c_str());
      const std::string title = "影片 " + std::to_string(f) + "  第1集";
      if (const int32 r = local_add_download_task(holder, title.c_str(), movie, 1, pointers.data(), int32(pointers.size()));
          r != 0) {
        std::fprintf(stderr, "add %d: %d\n", f, r);
        abort();
      }
    }
  }
  ~Module() {
    local_uninit(holder);
    local_destroy(holder);
  }
  LOCAL_MODULE *module() const { return *static_cast<LOCAL_MODULE **>(holder); }
  void open() {
    int32 value = 1;
    if (local_activate(holder, &value) != 0) abort();
    host_run_until_idle(nullptr);
  }
  void close() {
    local_inactivate(holder);
    host_run_until_idle(nullptr);
  }
  void *holder = nullptr;
};

struct World : ClockFirst {
  World() : home(home_dir.path() + "/"), tmp(home + "tmp/") {
    init_resource_path();
    g_home_path = home.data();
    g_tmp_path = tmp.data();
    sd_ensure_path_exist(tmp.c_str());
    bench_local::start_fake_engine_task_manager(home);
    host_loop_init();
    delegate = new bench_ui::BenchDelegate();
    if (!delegate->didFinishLaunchingWithOptions(nullptr)) abort();
    const SD_SIZE screen{320, 480};
    local_init_table(&screen);
    catalogue_load_resource_file("common_res.xml");
    if (movie_data_create() != 0 || movie_data_init() != 0) abort();
    bool made = false;
    poster = home + "poster.jpg";
    lumeo_test::run_tool("ffmpeg -v error -y -f lavfi -i color=c=0x20E0E0:s=120x168 -frames:v 1 " + poster, &made);
    if (!made) abort();
    const SD_RECT all{0, 20, 320, 480};
    window = create_window(0, &all, 1, 0);
  }
  lumeo_test::TempDir home_dir;
  std::string home, tmp, poster;
  bench_ui::BenchDelegate *delegate = nullptr;
  WIDGET *window = nullptr;
};

World &world() {
  static World w;
  return w;
}

// Made once: the benchmark library calls each function more than once, and a link already saved
// is refused.
Module &tick_module() {
  static Module m(kTickFilms, kParts, world().poster);
  return m;
}
// Every module lists all the task manager's films: the tick's 100 and 400 more of one part.
Module &open_module() {
  tick_module();
  static Module m(kOpenFilms - kTickFilms, 1, world().poster);
  return m;
}

void BM_status_tick_100_cells_of_4_parts(benchmark::State &state) {
  Module &m = tick_module();
  m.open();
  WIDGET *list = m.module()->list_view;
  if (list == nullptr || listviewex_get_row_num(list) != kTickFilms) state.SkipWithError("window not built");
  for (auto _ : state) {
    int32 stop = 0;
    local_wnd_listview_task_status_on_update(list, EVENT_TIMER, eui_int_param(LOCAL_WND_STATUS_TIMER_ID), &stop);
    host_run_until_idle(nullptr);
  }
  m.close();
  state.counters["frame_budget_ms"] = kFrameMs;
}
BENCHMARK(BM_status_tick_100_cells_of_4_parts)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor: the same 400 task-information reads with nothing around them.
void BM_bare_info_reads_400(benchmark::State &state) {
  Module &m = tick_module();
  std::vector<uint32> ids;
  for (const LOCAL_TASK_NODE *node : *m.module()->tasks) {
    if (node->download != nullptr) ids.insert(ids.end(), node->download->parts.begin(), node->download->parts.end());
  }
  if (ids.size() != size_t(kTickFilms * kParts)) state.SkipWithError("parts missing");
  for (auto _ : state) {
    for (uint32 id : ids) {
      ECM_TASK_INFO info{};
      benchmark::DoNotOptimize(ecm_get_task_download_info(id, &info));
    }
  }
  state.counters["frame_budget_ms"] = kFrameMs;
}
BENCHMARK(BM_bare_info_reads_400)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_open_window_500_films(benchmark::State &state) {
  Module &m = open_module();
  double held = 0;
  int32 rows = 0, posters = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double before = resident_mb();
    state.ResumeTiming();
    m.open();
    state.PauseTiming();
    held = resident_mb() - before;
    rows = m.module()->list_view != nullptr ? listviewex_get_row_num(m.module()->list_view) : -1;
    posters = 0;
    for (int32 row = 0; row < rows; ++row) {
      const auto *d = static_cast<LOCAL_CELL_DATA *>(get_widget_data(listviewex_get_cell(m.module()->list_view, row, 0)));
      posters += d != nullptr && d->poster != nullptr ? 1 : 0;
    }
    m.close();
    state.ResumeTiming();
  }
  if (rows != kOpenFilms) state.SkipWithError(("list of " + std::to_string(rows) + " rows").c_str());
  state.counters["resident_mb_held"] = held;
  state.counters["posters"] = posters;
  state.counters["frame_budget_ms"] = kFrameMs;
}
BENCHMARK(BM_open_window_500_films)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_listview_of_500_plain_widgets(benchmark::State &state) {
  World &w = world();
  const SD_RECT rect{0, 100, 320, 430};
  double held = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double before = resident_mb();
    state.ResumeTiming();
    WIDGET *list = bench_ui::plain_list(w.window, rect, kOpenFilms, 85);
    host_run_until_idle(nullptr);
    state.PauseTiming();
    held = resident_mb() - before;
    destroy_widget(list);
    host_run_until_idle(nullptr);
    state.ResumeTiming();
  }
  state.counters["resident_mb_held"] = held;
  state.counters["frame_budget_ms"] = kFrameMs;
}
BENCHMARK(BM_listview_of_500_plain_widgets)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
