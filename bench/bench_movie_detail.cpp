// The detail page. Its activation to its lists shown (200 episodes, 100 comments, the posters in
// view) with the documents served from loopback over the engine's small HTTP client, beside curl
// fetching the same four documents in a row (the transport floor). Its comment list: 200 long CJK
// comments laid out as the comments' answer builds them, beside a bare FreeType loop over the same
// texts summing advances and breaking lines at the same width (uncached, where the text engine
// keeps its glyphs). A fling over 300 poster cells: the main thread's time for the scroll-end load
// of the rows around the top from their stored JPEG files, beside djpeg on the same files. Each
// next to a 16.7 ms frame. The framework runs headless on the host loop with the bundle's fonts.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/app_main_rows.h"
#include "catalogue/mini_http_jobs.h"
#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/detail/page_movie_detail.h"
#include "platform/mem/mempool.h"
#include "taskman/ecm_interface.h"
#include "support/font_folder.h"
#include "support/http_test_server.h"
#include "support/virtual_clock.h"
#include "ui/base/eui_module.h"
#include "ui/widgets/listview.h"
#include "ui/window/window.h"

#include "bench_catalogue_home.h"
#include "bench_figures.h"

namespace {

constexpr int kComments = 200;
constexpr int kEpisodes = 300;
constexpr int kRowHeight = 70;  // a poster cell's points
constexpr double kFrameMs = 16.7;

// The clock goes virtual before the loop comes up.
struct ClockFirst {
  lumeo_test::VirtualClock clock;
};

std::string comment_text(int i) {
  std::string text = "第" + std::to_string(i) + "条：";
  const char *pieces[] = {"画面很美，", "剧情紧凑，", "演员的表演自然，", "配乐恰到好处，", "结尾出人意料。"};
  for (int k = 0; k < 12; ++k) text += pieces[(i + k) % 5];
  return text;
}

void set_text(vstring *v, const std::string &text) {
  vstring_construct_from_cstr(v, text.c_str(), uint32(text.size()));
}

struct World : ClockFirst, bench_ui::CatalogueHome {
  World() {
    catalogue_load_resource_file("common_res.xml");
    const SD_SIZE screen{320, 480};
    app_main_init_table(&screen);
    const SD_RECT all{0, 20, 320, 480};
    window = create_window(0, &all, 1, 0);
    const SD_RECT tab{0, 148, 320, 416};
    if (page_movie_detail_create(&page) != 0) abort();
    page->window = window;
    page->tab_bodies[MOVIE_DETAIL_TAB_COMMENTS] = create_widget(1, window, &tab, 1, 0, 256);
    movie_data_document_init(MOVIE_DATA_COMMENTS, &doc);
    for (int i = 0; i < kComments; ++i) {
      MOVIE_COMMENT_CONTENT *c = nullptr;
      movie_data_alloc_zeroed(sizeof(MOVIE_COMMENT_CONTENT), reinterpret_cast<void **>(&c));
      c->movie_id = 12;
      c->review_index = i;
      c->star = i % 6;
      texts.push_back(comment_text(i));
      set_text(&c->review_title, i % 3 == 0 ? "" : "标题");
      set_text(&c->review_content, texts.back());
      set_text(&c->author, "网友");
      set_text(&c->date, "2012-01-01");
      list_push(&doc.reviews, c);
    }
  }
  // The comments' answer for the page: the earlier list goes, the new one is built.
  int32 deliver() {
    MOVIE_DATA_RESULT result{MOVIE_DATA_STATUS_OK, uint32(get_widget_internal_id(window)), page, &doc, nullptr};
    return _page_movie_detail_get_comments_callback(&result);
  }
  // The play list of 300 poster cells, each with its stored JPEG, as the episodes' answer builds it.
  WIDGET *play_list() {
    if (page->play_list != nullptr) return page->play_list;
    const SD_RECT tab{0, 148, 320, 416};
    page->tab_bodies[MOVIE_DETAIL_TAB_PLAY] = create_widget(2, window, &tab, 1, 0, 256);
    movie_data_alloc_zeroed(sizeof(MOVIE_INFO), reinterpret_cast<void **>(&page->movie_info));
    page->movie_info->movie_id = 12;
    page->movie_info->episode_count = kEpisodes;
    page->movie_id = 12;
    MOVIE_EPISODE_LIST episodes{};
    movie_data_document_init(MOVIE_DATA_EPISODE_LIST, &episodes);
    episodes.movie_id = 12;
    episodes.total_count = kEpisodes;
    const std::string folder = home_ + "posters/";
    const std::string make = "mkdir -p " + folder +
                             " && ffmpeg -loglevel error -y -f lavfi -i testsrc=size=100x120 -frames:v " +
                             std::to_string(kEpisodes) + " -q:v 4 " + folder + "%03d.jpg";
    if (system(make.c_str()) != 0) abort();
    for (int i = 0; i < kEpisodes; ++i) {
      MOVIE_EPISODE_INFO *e = nullptr;
      movie_data_alloc_zeroed(sizeof(MOVIE_EPISODE_INFO), reinterpret_cast<void **>(&e));
      e->movie_id = 12;
      e->episode_index = i;
      list_init(&e->parts);
      set_text(&e->episode_title, "第" + std::to_string(i) + "集");
      list_push(&episodes.episodes, e);
      char name[16];
      std::snprintf(name, sizeof name, "%03d.jpg", i + 1);
      files.push_back(folder + name);
    }
    MOVIE_DATA_RESULT result{MOVIE_DATA_STATUS_OK, uint32(get_widget_internal_id(window)), page, &episodes, nullptr};
    if (_page_movie_detail_get_episode_list_callback(&result) != 0 || page->play_list == nullptr) abort();
    movie_data_movie_episode_list_clean(&episodes);
    for (int i = 0; i < kEpisodes; ++i) {
      auto *item =
          static_cast<MOVIE_DETAIL_EPISODE_ITEM *>(get_widget_data(listviewex_get_cell(page->play_list, i, 0)));
      if (sd_malloc(uint32(files[size_t(i)].size() + 1), reinterpret_cast<void **>(&item->poster_path)) != 0) abort();
      std::memcpy(item->poster_path, files[size_t(i)].c_str(), files[size_t(i)].size() + 1);
    }
    return page->play_list;
  }
  WIDGET *window = nullptr;
  PAGE_MOVIE_DETAIL *page = nullptr;
  MOVIE_COMMENTS doc{};
  std::vector<std::string> texts;
  std::vector<std::string> files;
};

World &world() {
  static World w;
  return w;
}

std::string read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The detail's four kinds of documents on a loopback server, the data client fetching them.
struct Served {
  explicit Served(World &w) {
    w.play_list();  // makes the poster files
    if (!server.start()) abort();
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    ecm_settings_set_str_item(MOVIE_DATA_LOCATION_HOST_KEY, host.c_str());
    ecm_settings_set_str_item(MOVIE_DATA_CATALOGUE_HOST_KEY, host.c_str());
    if (movie_data_create() != 0 || movie_data_init() != 0) abort();
    http = std::make_unique<catalogue_test::MiniHttpJobs>();
    char query[512];
    movie_data_common_query(query, sizeof query);
    const std::string q = query, base = "http://" + host;
    const std::string detail = std::string("/mid_location?mid=12&ver=3&qf=nb") + q + "&qf=mb";
    server.put_file(detail, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><page movie_id=\"12\" display_type=\"0\">"
                            "<episode_count>200</episode_count><title>剧名</title><score>8.5</score><intro>介绍</intro>"
                            "<can_be_downloaded>1</can_be_downloaded><url_comment>" + base + "/c/12</url_comment>"
                            "<url_poster>" + base + "/p/12.jpg</url_poster><multi_episode_info per_return_count=\"200\"/>"
                            "<multi_episode_url>" + base + "/e/12/</multi_episode_url></page>");
    std::string episodes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><episode_page><page movie_id=\"12\"/>"
                           "<multi_episodes total_count=\"200\" start_index=\"0\" return_count=\"200\"/>";
    for (int i = 0; i < 200; ++i) {
      const std::string n = std::to_string(i);
      episodes += "<episode_info episode_index=\"" + n + "\"><episode_title>第" + n + "集</episode_title>"
                  "<url_episode_poster>" + base + "/ep/" + n + ".jpg</url_episode_poster></episode_info>";
      server.put_file("/ep/" + n + ".jpg", read(w.files[size_t(i)]));
    }
    server.put_file("/e/12/1.cxml" + q, episodes + "</episode_page>");
    std::string comments = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><comments_page><page movie_id=\"12\"/>";
    for (int i = 0; i < 100; ++i) {
      comments += "<review_info review_index=\"" + std::to_string(i) + "\"><review_title>标题</review_title>"
                  "<review_content>" + w.texts[size_t(i)] + "</review_content><author>网友</author><star>4</star>"
                  "</review_info>";
    }
    server.put_file("/c/12" + q, comments + "</comments_page>");
    server.put_file("/p/12.jpg", read(w.files[0]));
    urls = {base + detail, base + "/c/12" + q, base + "/e/12/1.cxml" + q, base + "/p/12.jpg"};
    catalogue_load_resource_file(PAGE_MOVIE_DETAIL_RESOURCE_FILE);
  }
  // Activation until the lists are shown with the posters of the rows in view; the page goes after.
  void open_and_close() {
    PAGE_MOVIE_DETAIL *page = nullptr;
    page_movie_detail_create(&page);
    PAGE_MOVIE_DETAIL_PARAM param{};
    param.movie_id = 12;
    param.source = 2;
    param.resources_loaded = 1;
    param.keep_resources = 1;
    if (page_movie_detail_activate(page, &param) != 0) abort();
    auto shown = [page] {
      if (page->play_list == nullptr || page->comment_list == nullptr || page->poster == nullptr) return false;
      for (int row = 0; row < 4; ++row) {
        const auto *item =
            static_cast<const MOVIE_DETAIL_EPISODE_ITEM *>(get_widget_data(listviewex_get_cell(page->play_list, row, 0)));
        if (item == nullptr || item->poster == nullptr) return false;
      }
      return true;
    };
    while (!shown()) host_run_pass(TRUE, nullptr);
    page_movie_detail_inactivate(page, &param);
    page_movie_detail_destroy(page);
    host_run_until_idle(nullptr);
  }
  lumeo_test::HttpTestServer server;
  std::unique_ptr<catalogue_test::MiniHttpJobs> http;
  std::vector<std::string> urls;
};

Served &served() {
  static Served s(world());
  return s;
}

void BM_detail_comments_200_cjk(benchmark::State &state) {
  World &w = world();
  for (auto _ : state) {
    if (w.deliver() != 0) state.SkipWithError("the answer was refused");
  }
  if (w.page->comment_list == nullptr || listviewex_get_row_num(w.page->comment_list) != kComments) {
    state.SkipWithError("not every comment got its row");
  }
  state.counters["frame_budget_ms"] = kFrameMs;
}

// The floor: FreeType's advances of the same texts at the same pixel size and width, lines broken
// at the width; no cells, no list, no caching.
void BM_freetype_advances_200_cjk(benchmark::State &state) {
  World &w = world();
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&lib) != 0 || FT_New_Face(lib, lumeo_test::kWqy, 0, &face) != 0) {
    state.SkipWithError("no WenQuanYi font");
    return;
  }
  const int32 scale = get_display_x_scale();
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(12 * scale));
  const SD_RECT &content = app_main_get_table()[APP_MAIN_ROW_DETAIL_COMMENT_CONTENT];
  const long width = long(content.right - content.left) * scale * 64;
  int64_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    for (const std::string &text : w.texts) {
      long x = 0;
      ++lines;
      for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
        i += n;
        if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) != 0) continue;
        x += face->glyph->advance.x;
        if (x > width) {
          ++lines;
          x = face->glyph->advance.x;
        }
      }
    }
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = double(lines);
  state.counters["frame_budget_ms"] = kFrameMs;
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

void BM_detail_activation_to_lists(benchmark::State &state) {
  Served &s = served();
  for (auto _ : state) s.open_and_close();
  state.counters["frame_budget_ms"] = kFrameMs;
}

void BM_curl_four_documents(benchmark::State &state) {
  Served &s = served();
  std::string command = "for u in";
  for (const std::string &u : s.urls) command += " '" + u + "'";
  command += "; do curl -s -o /dev/null \"$u\" || exit 1; done";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
}

// A fling: the list flies to a far row (the cells there give their canvases up as the band moves)
// and comes to rest; timed is the rest, where the rows around the top load their stored posters.
void BM_detail_fling_300_posters(benchmark::State &state) {
  World &w = world();
  WIDGET *list = w.play_list();
  int stop = 0;
  int64_t loaded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const SD_POINT away{0, ((stop + 150) % 260) * kRowHeight};
    listviewex_set_offset(list, &away, 0);
    host_run_until_idle(nullptr);
    stop = (stop + 97) % 260;
    const SD_POINT rest{0, stop * kRowHeight};
    state.ResumeTiming();
    listviewex_set_offset(list, &rest, 0);
    host_run_until_idle(nullptr);
    state.PauseTiming();
    for (int row = stop; row < stop + 4; ++row) {
      const auto *item =
          static_cast<const MOVIE_DETAIL_EPISODE_ITEM *>(get_widget_data(listviewex_get_cell(list, row, 0)));
      if (item->poster == nullptr) state.SkipWithError("a row at rest has no poster");
      loaded += item->poster != nullptr ? 1 : 0;
    }
    state.ResumeTiming();
  }
  state.counters["rows_loaded"] = double(MOVIE_DETAIL_ROWS_BEFORE_TOP + MOVIE_DETAIL_ROWS_AFTER_TOP + 1);
  state.counters["frame_budget_ms"] = kFrameMs;
}

// The decode floor: djpeg over the same number of the same files, the children's CPU time.
void BM_djpeg_36_posters(benchmark::State &state) {
  World &w = world();
  w.play_list();
  std::string command = "for f in";
  for (int i = 0; i < MOVIE_DETAIL_ROWS_BEFORE_TOP + MOVIE_DETAIL_ROWS_AFTER_TOP + 1; ++i) {
    command += " " + w.files[size_t(i)];
  }
  command += "; do djpeg -outfile /dev/null \"$f\"; done";
  double cpu = 0;
  for (auto _ : state) {
    const double before = bench_figures::cpu_seconds(RUSAGE_CHILDREN);
    if (system(command.c_str()) != 0) state.SkipWithError("djpeg failed");
    cpu += bench_figures::cpu_seconds(RUSAGE_CHILDREN) - before;
  }
  state.counters["child_cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
  state.counters["frame_budget_ms"] = kFrameMs;
}

}  // namespace

BENCHMARK(BM_detail_activation_to_lists)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_curl_four_documents)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_detail_fling_300_posters)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_djpeg_36_posters)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_detail_comments_200_cjk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_freetype_advances_200_cjk)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
