// The category page's list of 500 films (cells, play-history look-ups, poster-queue items) beside a
// list view of 500 plain widgets (the floor), the poster-canvas bytes alive after a fling beside
// every cell holding one, and one animation tick of the home page's carousel turn, each next to a
// 16.7 ms frame. The framework runs headless on the host loop, in virtual time, with real host
// views; the history is the shell's on the task manager's tree store in a temporary home.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/data/history.h"
#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_pictures.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/shell/layout_tables.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/pages/page_category.h"
#include "catalogue/pages/page_home.h"
#include "host/core/host_loop.h"
#include "host/core/host_settings.h"
#include "platform/mem/mempool.h"
#include "support/virtual_clock.h"
#include "ui/event/eui_event.h"
#include "ui/os_adapter.h"
#include "ui/widgets/container.h"
#include "ui/widgets/listview.h"
#include "ui/window/window.h"

#include "bench_catalogue_home.h"
#include "plain_list.h"

namespace {

constexpr int kFilms = 500;
constexpr double kFrameMs = 16.7;
constexpr uint32 kTickMs = 17;
HISTORY *g_history = nullptr;

// The clock goes virtual before the loop comes up.
struct ClockFirst {
  lumeo_test::VirtualClock clock;
};

void set_text(vstring *v, const std::string &text) { vstring_construct_from_cstr(v, text.c_str(), uint32(text.size())); }

struct World : ClockFirst, bench_ui::CatalogueHome {
  World() {
    catalogue_load_resource_file("common_res.xml");
    catalogue_load_resource_file("app_main_wnd_res.xml");
    if (history_create(&g_history) != 0) abort();
    for (int32 i = 0; i < kFilms; i += 3) {
      HISTORY_VOD_RECORD r{};
      r.movie_id = 1000 + i;
      r.state = 1;
      std::snprintf(r.title, sizeof r.title, "影片 %d", i);
      history_update_vod_record(g_history, &r);
    }
    CATALOGUE_SHELL_CALLS calls{};
    calls.app_module_get_history = [](void **out) {
      *out = g_history;
      return 0;
    };
    calls.history_get_vod_record = [](void *h, int32 movie, int32 episode, HISTORY_VOD_RECORD *out) {
      return history_get_vod_record(static_cast<HISTORY *>(h), HISTORY_KEY{movie, episode},
                                    reinterpret_cast<HISTORY_VOD_RECORD *>(out));
    };
    catalogue_set_shell_calls(&calls);
    const SD_RECT all{0, 20, 320, 480};
    window = create_window(0, &all, 1, 0);
    list_init(&films.movies);
    for (int i = 0; i < kFilms; ++i) {
      MOVIE_INFO *m = nullptr;
      movie_data_alloc_zeroed(sizeof(MOVIE_INFO), reinterpret_cast<void **>(&m));
      m->movie_id = 1000 + i;
      m->movie_type = i % 2;
      set_text(&m->title, "影片 " + std::to_string(i));
      set_text(&m->single_intro, "一句话简介");
      set_text(&m->score, "8.5");
      set_text(&m->play_time, "90分钟");
      set_text(&m->version_info, "更新至12集");
      list_push(&films.movies, m);
    }
  }
  // A category page shown in the window, as the page builds it, without a data client.
  PAGE_CATEGORY *category() {
    PAGE_CATEGORY *page = nullptr;
    page_category_create(&page);
    page->parent = window;
    const SD_RECT body{0, 44, 320, 460};
    page->body = create_widget(1, window, &body, 1, 0, 256);
    set_widget_data(page->body, page);
    page->view_mode = PAGE_CATEGORY_VIEW_LIST;
    return page;
  }
  // The list's answer for the page's own choices.
  int32 deliver(PAGE_CATEGORY *page) {
    MOVIE_DATA_REQUEST asked{};
    asked.filters = &page->filters;
    MOVIE_DATA_RESULT result{MOVIE_DATA_STATUS_OK, uint32(get_widget_internal_id(page->body)), page, &films, &asked};
    return _movie_data_get_movie_list_callback(&result);
  }
  static void drop(PAGE_CATEGORY *page) {
    page_category_inactivate(page, nullptr);
    page_category_destroy(page);
  }
  WIDGET *window = nullptr;
  MOVIE_LIST films{};
};

World &world() {
  static World w;
  return w;
}

void BM_category_list_of_500_films(benchmark::State &state) {
  World &w = world();
  for (auto _ : state) {
    state.PauseTiming();
    PAGE_CATEGORY *page = w.category();
    state.ResumeTiming();
    w.deliver(page);
    host_run_until_idle(nullptr);
    state.PauseTiming();
    if (page->list == nullptr || listviewex_get_row_num(page->list) != kFilms) state.SkipWithError("list not built");
    World::drop(page);
    host_run_until_idle(nullptr);
    state.ResumeTiming();
  }
  state.counters["frame_budget_ms"] = kFrameMs;
}

void BM_listview_of_500_plain_widgets(benchmark::State &state) {
  World &w = world();
  const SD_RECT rect{0, 81, 320, 411};
  for (auto _ : state) {
    WIDGET *list = bench_ui::plain_list(w.window, rect, kFilms, 85);
    host_run_until_idle(nullptr);
    state.PauseTiming();
    destroy_widget(list);
    host_run_until_idle(nullptr);
    state.ResumeTiming();
  }
  state.counters["frame_budget_ms"] = kFrameMs;
}

// Every cell's poster path named, a fling to the end and back: the bytes of the canvases still
// alive against every cell holding one.
void BM_category_poster_bytes_after_fling(benchmark::State &state) {
  World &w = world();
  const std::string png = std::string(host_bundle_path()) + "/Resource/640/common/movie_prev_poster_120_168.png";
  double alive = 0, all = 0;
  for (auto _ : state) {
    PAGE_CATEGORY *page = w.category();
    w.deliver(page);
    int64_t per_canvas = 0;
    for (int32 r = 0; r < kFilms; ++r) {
      auto *item = static_cast<CATEGORY_MOVIE_ITEM *>(get_widget_data(listviewex_get_cell(page->list, r, 0)));
      vstring_destruct(&item->poster_path);
      vstring_construct_from_cstr(&item->poster_path, png.c_str(), uint32(png.size()));
      if (r == 0) {
        item->poster = catalogue_load_picture(png.c_str(), 61, 84);
        SD_SIZE size{};
        get_canvas_size(item->poster, &size);
        per_canvas = int64_t(size.x) * size.y * 4;
      }
    }
    const SD_POINT bottom{0, kFilms * 85 - 330}, top{0, 0};
    listviewex_set_offset(page->list, &bottom, 0);
    host_run_until_idle(nullptr);
    listviewex_set_offset(page->list, &top, 0);
    host_run_until_idle(nullptr);
    int64_t holding = 0;
    for (int32 r = 0; r < kFilms; ++r) {
      auto *item = static_cast<CATEGORY_MOVIE_ITEM *>(get_widget_data(listviewex_get_cell(page->list, r, 0)));
      holding += item->poster != nullptr ? 1 : 0;
    }
    alive = double(holding * per_canvas);
    all = double(int64_t(kFilms) * per_canvas);
    World::drop(page);
    host_run_until_idle(nullptr);
  }
  state.counters["poster_bytes_alive"] = alive;
  state.counters["poster_bytes_every_cell"] = all;
}

// One tick of a carousel turn: the page's turn animated on the host's 60 Hz tick in virtual time.
void BM_home_carousel_turn_tick(benchmark::State &state) {
  World &w = world();
  PAGE_HOME *page = nullptr;
  page_home_create(&page);
  PAGE_HOME_PARAM param{};
  param.parent = w.window;
  // The page's widgets as activation makes them, then its document delivered without a data client.
  HOME_PAGE_FRAME *doc = nullptr;
  movie_data_alloc_zeroed(sizeof(HOME_PAGE_FRAME), reinterpret_cast<void **>(&doc));
  movie_data_document_init(MOVIE_DATA_HOME_PAGE, doc);
  for (int i = 0; i < 3; ++i) {
    HOME_MOVIE_INFO *m = nullptr;
    movie_data_alloc_zeroed(sizeof(HOME_MOVIE_INFO), reinterpret_cast<void **>(&m));
    m->movie_id = 11 + i;
    set_text(&m->title, "大片");
    list_push(&doc->big_posters, m);
  }
  page->param = param;
  page->parent = w.window;
  list_init(&page->big_posters);
  page->big_posters_made = 1;
  const SD_RECT body{0, 44, 320, 460};
  page->body = create_widget(1, w.window, &body, 1, 0, 256);
  page->scroller = create_container(0, page->body, &body, 0, 1);
  MOVIE_DATA_RESULT result{MOVIE_DATA_STATUS_OK, uint32(get_widget_internal_id(page->body)), page, doc, nullptr};
  _page_home_get_main_data_callback(&result);
  if (page->carousel == nullptr) {
    state.SkipWithError("no carousel");
    return;
  }
  // The turns come from here: the page's own 5 s timer stays out of the count.
  auto *carousel = static_cast<HOME_CAROUSEL *>(get_widget_data(page->carousel));
  remove_timer(page->carousel, PAGE_HOME_TIMER_ID);
  carousel->timer_armed = 0;
  int ticks = 0;
  for (auto _ : state) {
    if (ticks % 20 == 0) {
      state.PauseTiming();
      _page_home_big_pst_timeout(page->carousel, EVENT_TIMER, eui_int_param(PAGE_HOME_TIMER_ID), nullptr);
      state.ResumeTiming();
    }
    host_advance(kTickMs);
    host_run_until_idle(nullptr);
    ++ticks;
    if (ticks % 20 == 0) {
      state.PauseTiming();
      int32 current = -1;
      page_home_get_big_pst_info(page, nullptr, &current);
      if (current != (ticks / 20) % 3) {
        state.SkipWithError("the carousel did not turn");
        break;
      }
      state.ResumeTiming();
    }
  }
  page_home_inactivate(page, nullptr);
  page_home_destroy(page);
  movie_data_document_clean(MOVIE_DATA_HOME_PAGE, doc);
  sd_free(doc);
  state.counters["frame_budget_ms"] = kFrameMs;
}

}  // namespace

BENCHMARK(BM_category_list_of_500_films)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_listview_of_500_plain_widgets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_category_poster_bytes_after_fling)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_home_carousel_turn_tick)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
