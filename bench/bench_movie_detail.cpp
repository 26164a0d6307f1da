// The detail page's comment list: 200 long CJK comments laid out (measured, cells made, rows added)
// as the comments' answer builds them, beside a bare FreeType loop over the same texts that sums
// the glyph advances and breaks lines at the same width (uncached, where the text engine keeps its
// glyphs), each next to a 16.7 ms frame. The framework runs headless on the host loop with the bundle's fonts.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue/app_main_module.h"
#include "catalogue/app_main_rows.h"
#include "catalogue/catalogue_paint.h"
#include "catalogue/movie_data.h"
#include "catalogue/page_movie_detail.h"
#include "platform/mem/mempool.h"
#include "support/font_folder.h"
#include "support/virtual_clock.h"
#include "ui/base/eui_module.h"
#include "ui/widgets/listview.h"
#include "ui/window.h"

#include "bench_catalogue_home.h"

namespace {

constexpr int kComments = 200;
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

void set_text(vstring *v, const std::string &text) { vstring_construct_from_cstr(v, text.c_str(), uint32(text.size())); }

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
  WIDGET *window = nullptr;
  PAGE_MOVIE_DETAIL *page = nullptr;
  MOVIE_COMMENTS doc{};
  std::vector<std::string> texts;
};

World &world() {
  static World w;
  return w;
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

}  // namespace

BENCHMARK(BM_detail_comments_200_cjk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_freetype_advances_200_cjk)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
