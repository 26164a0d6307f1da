// The list view's visibility check per scroll step over 1k and 10k cells of 60 points, against
// a bare loop intersecting the same rects with the same band (the floor), beside the 16.7 ms
// frame budget; and a 5-second fling over 1000 cells on the virtual clock: the ticks' cost, the
// most native views alive at once and their backing-store bytes against every cell holding one.
// The framework runs headless; the list's did-scroll line goes to /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/core/host_loop.h"
#include "host/ui/window/host_display.h"
#include "host/ui/views/host_scroll_view.h"
#include "platform/loop/sd_time.h"
#include "ui/window/corvane_delegate.h"
#include "ui/eui.h"
#include "ui/event/eui_thread.h"
#include "ui/view/native_widget_view.h"
#include "ui/view/widget_view.h"
#include "support/framework_delegate.h"
#include "ui/widgets/listview.h"
#include "ui/window/window.h"

namespace {

constexpr int32 kCellH = 60, kListH = 480;
int32 g_cell_h = kCellH;  // the local list screen's rows are 70

class BenchDelegate : public lumeo_test::FrameworkDelegate {
 public:
  int32 initApplication() override { return 0; }
};

void cell_size(WIDGET *, SD_RECT *rect, int32) { *rect = SD_RECT{0, 0, 300, g_cell_h}; }

// The framework up headless on the virtual clock with one list of n cells.
struct Scene {
  BenchDelegate *d = nullptr;
  WIDGET *window = nullptr;
  WIDGET *list = nullptr;
  std::vector<WIDGET *> cells;
  explicit Scene(int32 n, int32 cell_h = kCellH) {
    g_cell_h = cell_h;
    // The list's did-scroll line goes to /dev/null while the scene lives; the results do not.
    std::fflush(stdout);
    saved_stdout = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null_fd, 1);
    close(null_fd);
    sd_clock_set_virtual(1000000);
    lumeo_test::set_phone_facts();
    host_loop_init();
    d = new BenchDelegate();
    d->didFinishLaunchingWithOptions(nullptr);
    host_display_init();
    const SD_RECT all{0, 0, 320, kListH};
    window = create_window(1, &all, 1, 0);
    list = create_listviewex(2, window, &all, 1, 0, 0, 1);
    listviewex_set_main_attr(list, -1, -1);
    for (int32 i = 0; i < n; ++i) {
      CROSSLINK_NODE *row = listviewex_add_row(list, LISTVIEWEX_ADD_BOTTOM);
      const SD_RECT r{0, 0, 300, cell_h};
      WIDGET *cell = create_widget(100, list, &r, 1, 0, WIDGET_TYPE_PLAIN);
      listviewex_add_row_cell_ex(list, row, cell, 0, cell_size);
      cells.push_back(cell);
    }
    listviewex_add_cell_finish_func(list);
    host_run_until_idle(nullptr);
  }
  ~Scene() {
    destroy_window(window);
    host_run_until_idle(nullptr);
    d->dealloc();
    host_display_uninit();
    host_loop_uninit();
    sd_clock_use_real();
    std::fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
  }
  int saved_stdout = -1;
  HOST_VIEW *host() const { return static_cast<WidgetView *>(list->view)->hostView(); }
  int32 views_alive() const {
    return int32(std::count_if(cells.begin(), cells.end(), [](WIDGET *c) { return c->view != nullptr; }));
  }
};

// Each iteration moves the offset one step down (back to the top past the end); composing the
// screen frame after each when asked.
void scroll_steps(benchmark::State &state, HOST_VIEW *host, float span, float step, bool compose) {
  float y = 0;
  for (auto _ : state) {
    y += step;
    if (y > span) y = 0;
    host_scroll_view_set_content_offset(host, 0, y);
    if (compose) host_display_pass(nullptr);
  }
  state.counters["frame_budget_us"] = 16700;
}

// One scroll step of 17 points: the offset moves, did-scroll runs the list's check.
void BM_visibility_check_per_step(benchmark::State &state) {
  Scene s(int32(state.range(0)));
  scroll_steps(state, s.host(), float(state.range(0) * kCellH - kListH), 17, false);
}

// The floor: the same rects against the same band, nothing told and no views touched.
void BM_bare_rect_loop(benchmark::State &state) {
  const int32 n = int32(state.range(0));
  std::vector<SD_RECT> rects;
  for (int32 i = 0; i < n; ++i) rects.push_back(SD_RECT{0, i * kCellH, 300, (i + 1) * kCellH});
  std::vector<int32> flags(size_t(n), 0);
  int32 y = 0;
  for (auto _ : state) {
    y = (y + 17) % (n * kCellH - kListH);
    const SD_RECT band{0, std::max(0, y - 2 * kListH), 320, std::min(n * kCellH, y + 3 * kListH)};
    for (int32 i = 0; i < n; ++i) {
      SD_RECT r{};
      intersect_rect(&r, &band, &rects[size_t(i)]);
      flags[size_t(i)] = is_rect_empty(&r) ? 0 : 1;
    }
    benchmark::DoNotOptimize(flags.data());
  }
  state.counters["frame_budget_us"] = 16700;
}

// A 5-second fling: ticks of 17 ms of virtual time until the list rests or 5 s pass.
void BM_fling_1000_cells(benchmark::State &state) {
  Scene s(1000);
  int32 most = 0, ticks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    host_scroll_view_set_content_offset(s.host(), 0, 0);
    host_scroll_view_pan_begin(s.host(), 160, 450);
    for (int32 i = 1; i <= 10; ++i) {
      sd_clock_advance(10);
      host_scroll_view_pan_move(s.host(), 160, 450 - 40.0f * float(i));
    }
    host_scroll_view_pan_end(s.host(), 160, 50, FALSE);
    state.ResumeTiming();
    for (int32 t = 0; t < 5000 / 17 && host_scroll_view_state(s.host()) != HOST_SCROLL_IDLE; ++t) {
      host_advance(17);
      ++ticks;
      most = std::max(most, s.views_alive());
    }
    host_run_until_idle(nullptr);
  }
  const double store = 300.0 * kCellH * 4 * 4;  // a cell's backing store at scale 2
  state.counters["ticks"] = benchmark::Counter(double(ticks), benchmark::Counter::kAvgIterations);
  state.counters["tick_us"] =
      benchmark::Counter(double(ticks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["most_views"] = most;
  state.counters["most_views_store_MB"] = most * store / 1e6;
  state.counters["all_cells_store_MB"] = 1000 * store / 1e6;
}

// The peer of the local list screen's scroll tick (bench_file_list_view): 5,000 rows of 70 points,
// 40 points a tick, the screen frame composed each time.
void BM_scroll_tick_composed(benchmark::State &state) {
  constexpr int32 kRowH = 70;
  Scene s(int32(state.range(0)), kRowH);
  scroll_steps(state, s.host(), float(state.range(0) * kRowH - kListH), 40, true);
}

// One pass over every row; the heap it leaves held, per row.
void BM_full_scroll_heap(benchmark::State &state) {
  constexpr int32 kRowH = 70;
  const int32 n = int32(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Scene s(n, kRowH);
    const size_t before = mallinfo2().uordblks;
    state.ResumeTiming();
    for (float y = 0; y <= float(n * kRowH - kListH); y += 40) {
      host_scroll_view_set_content_offset(s.host(), 0, y);
      host_display_pass(nullptr);
    }
    state.PauseTiming();
    const size_t after = mallinfo2().uordblks;
    state.counters["heap_MB"] = double(after - before) / 1e6;
    state.counters["heap_per_row_B"] = double(after - before) / n;
    state.counters["views_alive"] = s.views_alive();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_scroll_tick_composed)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_full_scroll_heap)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_visibility_check_per_step)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bare_rect_loop)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fling_1000_cells)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
