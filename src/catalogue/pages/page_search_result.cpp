// The search result page. The page keeps its own window under the status bar; a result replaces
// the loading window by the shown one. The keyword goes to the data client percent-encoded, and
// the client sends it as one query component. Switches to the detail page and back to the search
// page take this page down inside the tap: those handlers touch nothing afterwards.
#include "catalogue/pages/page_search_result.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/app_main_rows.h"
#include "catalogue/shell/app_main_wnd.h"
#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_pictures.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/pages/page_home.h"
#include "catalogue/shell/text_copy.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/base/eui_module.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/widgets/button.h"
#include "ui/widgets/listview.h"
#include "ui/window/window.h"

namespace {

// The group of the page's own pictures, released in page_search_result_deactivate.
const char kGroup[] = "search_result_wnd";
const char kResourceFile[] = "page_search_result_res.xml";
const char kTitle[] = "搜索结果";
const char kLoading[] = "加载中...";
const char kHotSplit[] = "昨天热搜影片";
const int32 kPlainWidget = 256;
const int32 kLocalModule = 4;
const int32 kMainModule = 2;
// The poster callback's answer once a file has arrived, whether or not a picture could be loaded
// from it; its early way out returns 1.
const int32 kFinishedPoster = 0;

// Rectangles in points: the window's, then relative to the window or to a cell.
const int32 kNoResultShift = 150;
// Without results the lists move by kNoResultShift, 150, but the panes painted behind them by 120.
// _build_poster_view uses the first and _page_search_result_paint the second, so a change to one
// needs a look at the other.
const int32 kNoResultPaneShift = 120;
const int32 kEmptyListShift = 36;
// List cell.
// Poster cell.
const int32 kPosterWidth = 61, kListPosterHeight = 84, kPosterHeight = 80;
const int32 kScrollBefore = 6, kScrollAfter = 17;

UI_RESOURCE *_res(const char *a) { return get_resource2(kGroup, a); }
UI_RESOURCE *_res(const char *a, const char *b) { return get_resource3(kGroup, a, b); }
// Pictures from the "common" group, which this page looks up but does not release.
UI_RESOURCE *_common(const char *a) { return get_resource2("common", a); }

int32 _fill(WIDGET *w, CANVAS *canvas, uint32 colour) {
  SD_RECT r{};
  get_widget_client_rect(w, &r);
  return fill_canvas(canvas, colour, &r);
}

// Moves a rectangle and keeps its size: {10, 5, 60, 25} moved by 100 and 200 is {110, 205, 160,
// 225}. The cell painters use it to turn table rows, which are relative to a cell, into canvas
// positions.
SD_RECT _at(const SD_RECT &r, int32 dx, int32 dy) { return SD_RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

// Walks the whole list on each call, and _page_search_result_paint calls it twice per paint.
int32 _count(const MOVIE_LIST &list) {
  int32 n = 0;
  for (LIST_NODE *i = LIST_BEGIN(list.movies); i != LIST_END(list.movies); i = LIST_NEXT(i)) ++n;
  return n;
}

char *_dup(const vstring &text) { return catalogue_dup_vstring(&text); }

// Releases what the item owns: the duplicated strings, the poster canvas and the path. Strings and
// poster may be NULL, but poster_path must have been constructed. The window and page pointers are
// only borrowed and stay alone.
void _free_item(SEARCH_RESULT_ITEM *item) {
  for (char *text : {item->title, item->single_intro, item->score, item->play_time, item->director, item->artist,
                     item->version_info}) {
    if (text != nullptr) sd_free(text);
  }
  if (item->poster != nullptr) destroy_canvas(item->poster);
  vstring_destruct(&item->poster_path);
  sd_free(item);
}

// Makes both the loading window and the shown one, so the return button works while the search is
// still running. The window gets no data here; only the shown window is given the page, by the
// result callback. A missing return button is tolerated, a missing window is not.
WIDGET *_make_window(PAGE_SEARCH_RESULT *page, int32 visible, WIDGET_RENDER_HANDLER painter) {
  WIDGET *window = create_window(0, &app_main_row(APP_MAIN_ROW_RESULT_WINDOW), visible, 0);
  if (window == nullptr) return nullptr;
  set_window_render_handler(window, painter);
  WIDGET *back = create_button(0, window, &app_main_row(APP_MAIN_ROW_RESULT_RETURN), 1, 0, "");
  if (back != nullptr) {
    set_widget_data(back, page);
    set_widget_render_handler(back, page_search_result_return_btn_paint);
    connect_event(back, EVENT_CLICK, nullptr, page_search_result_return_btn_click, 1);
  }
  return window;
}

int32 _request(PAGE_SEARCH_RESULT *page) {
  char encoded[APP_MAIN_KEYWORD_SIZE] = {};
  // Encoding makes the text longer: a UTF-8 character of three bytes becomes nine. A negative
  // answer from the encoder ends the call before anything is sent.
  if (ui_url_object_encode(page->keyword, encoded, int32(sizeof encoded)) < 0) return INVALID_ARGUMENT;
  MOVIE_DATA_REQUEST request{};
  vstring_construct_from_cstr(&request.keyword, encoded, uint32(std::strlen(encoded)));
  request.use_cache = 0;
  // The request is tied to the window of this moment. Once that window is destroyed, by the result
  // or by leaving the page, the callback drops further answers to it.
  request.caller_id = uint32(get_widget_internal_id(page->window));
  request.caller_context = page;
  const int32 ret = movie_data_get_search_result(&request, _movie_data_get_search_result_callback);
  vstring_destruct(&request.keyword);
  return ret;
}

// What the cannot-connect window keeps to send the search again.
struct RetryRequest {
  // Holds its own keyword, so it can outlive the request it was copied from. The caller's id and
  // context stay those of the first request.
  MOVIE_DATA_REQUEST request;
};

void _free_retry(RetryRequest *retry) {
  vstring_destruct(&retry->request.keyword);
  sd_free(retry);
}

APP_MAIN_POSTER *_new_queue(int32 count, WIDGET *list) {
  APP_MAIN_POSTER *queue = nullptr;
  app_main_poster_create(&queue, uint32(count > 0 ? count : 0), list);
  return queue;
}

// Runs after the list's offset is restored, so the top row is the one the user sees and its
// posters are asked for from there. The top is held at 0 or above because the cast would turn -1
// into 4294967295. The hot queue gets neither a limit nor an index.
void _start_queues(APP_MAIN_POSTER *results, APP_MAIN_POSTER *hot, WIDGET *list) {
  app_main_poster_set_max_loading_count(results, PAGE_SEARCH_RESULT_PARALLEL_POSTERS);
  app_main_poster_start_download(results);
  const int32 top = listviewex_get_row_on_top_of_screen(list);
  app_main_poster_set_index(results, uint32(top > 0 ? top : 0));
  app_main_poster_start_download(hot);
}

// A row made of a single cell with a painter and no item. The list does not hold the widget when
// adding it failed, so it is destroyed here.
WIDGET *_plain_row(WIDGET *list, const SD_RECT &rect, WIDGET_RENDER_HANDLER painter) {
  WIDGET *row = create_widget(0, list, &rect, 1, 0, kPlainWidget);
  if (row == nullptr) return nullptr;
  set_widget_render_handler(row, painter);
  CROSSLINK_NODE *node = listviewex_add_row(list, LISTVIEWEX_ADD_BOTTOM);
  if (node == nullptr || listviewex_add_row_cell(list, node, row, 0, nullptr) != SUCCESS) {
    destroy_widget(row);
    return nullptr;
  }
  return row;
}

// Poster mode: many results fill one tall list; fewer get a short list with the recommendations in
// a second list below. The order matters: each cell is entered in a queue, so the queue comes
// before the cells, the offset can only be restored once there are cells to scroll, and the
// downloads start from the restored position.
int32 _build_poster_view(PAGE_SEARCH_RESULT *page) {
  SEARCH_RESULT_MOVIE_LIST *doc = page->document;
  const int32 n = _count(doc->query_result), h = _count(doc->recommend);
  const bool tall = n >= PAGE_SEARCH_RESULT_TALL_LIST_FROM;
  SD_RECT results = tall ? app_main_row(APP_MAIN_ROW_RESULT_TALL_POSTER_LIST) : app_main_row(APP_MAIN_ROW_RESULT_SHORT_POSTER_LIST);
  SD_RECT hot = app_main_row(APP_MAIN_ROW_RESULT_HOT_POSTER_LIST);
  if (n == 0) {
    // With nothing found the results list gives 150 points to the hot list: a bottom of 260 would
    // become 110, and the hot list starts as much higher.
    results.bottom -= kNoResultShift;
    hot.top -= kNoResultShift;
  }
  page->poster_list = create_listviewex(PAGE_SEARCH_RESULT_POSTER_LIST_ID, page->window, &results, 1, 0, 0, 1);
  if (page->poster_list == nullptr) return OUT_OF_MEMORY;
  set_widget_data(page->poster_list, page);
  connect_event(page->poster_list, EVENT_LIST_SCROLL_END, nullptr, _page_search_result_movie_list_stop_scroll, 1);
  page_search_result_set_view_mode(page->poster_list, page, PAGE_SEARCH_RESULT_VIEW_POSTER);
  if (!tall) {
    // The hot list gets no scroll-end handler and no page as data, so
    // _page_search_result_movie_list_stop_scroll works on the results alone. The page goes on
    // without this list if it cannot be made.
    page->hot_list = create_listviewex(PAGE_SEARCH_RESULT_HOT_LIST_ID, page->window, &hot, 1, 0, 0, 1);
    if (page->hot_list != nullptr) page_search_result_set_view_mode(page->hot_list, page, PAGE_SEARCH_RESULT_VIEW_POSTER);
  }
  if (n == 0) listviewex_cancel_scrollbar(page->poster_list);
  page->poster_queue = _new_queue(n, page->poster_list);
  page_search_result_add_movie_listviewex(&app_main_row(APP_MAIN_ROW_RESULT_POSTER_CELL), page->poster_queue, page, &doc->query_result, page->poster_list);
  listviewex_set_offset(page->poster_list, &page->poster_offset, 0);
  if (!tall && page->hot_list != nullptr) {
    page->hot_poster_queue = _new_queue(h, page->hot_list);
    page_search_result_add_movie_listviewex(&app_main_row(APP_MAIN_ROW_RESULT_POSTER_CELL), page->hot_poster_queue, page, &doc->recommend, page->hot_list);
  }
  _start_queues(page->poster_queue, page->hot_poster_queue, page->poster_list);
  return SUCCESS;
}

void _destroy_queue(APP_MAIN_POSTER **queue) {
  if (*queue != nullptr) app_main_poster_destroy(*queue);
  *queue = nullptr;
}

// The queues go first because their entries name cells of the window. Destroying the window then
// takes the lists and cells along, and each cell frees its item in
// page_search_result_movie_item_destroy.
void _destroy_views(PAGE_SEARCH_RESULT *page) {
  _destroy_queue(&page->poster_queue);
  _destroy_queue(&page->hot_poster_queue);
  _destroy_queue(&page->list_queue);
  _destroy_queue(&page->list_hot_queue);
  if (page->window != nullptr && is_widget_valid(page->window)) {
    close_window(page->window);
    destroy_window(page->window);
  }
  // The lists were children of the window, so their pointers end with it.
  page->window = page->poster_list = page->hot_list = page->list_view = nullptr;
}

// Pieces of one line, each right after the measured width of the one before.
struct Piece {
  const char *text;
  const char *font;
  // Sets how far the next piece moves. It differs from font for the count alone, which is painted
  // red but measured with the black font.
  const char *measure_font;
};

// Paints the summary line piece by piece. Starting at 10 with pieces 64 and 32 wide, the first
// three stand at 10, 74 and 106.
void _paint_summary(CANVAS *canvas, const PAGE_SEARCH_RESULT *page, int32 n) {
  // Room for any int32: the longest, -2147483648, takes 12 bytes with its terminator.
  char count[16];
  std::snprintf(count, sizeof count, "%d", n);
  const Piece pieces[] = {
      {"关键字“", "16_black_left", "16_black_left"},
      {page->keyword, "16_blue_left", "16_blue_left"},
      {"”搜索到 ", "16_black_left", "16_black_left"},
      {count, "16_red_left", "16_black_left"},
      {"条结果", "16_black_left", "16_black_left"},
  };
  int32 x = app_main_row(APP_MAIN_ROW_RESULT_SUMMARY).left;
  for (const Piece &p : pieces) {
    // Only the left edge moves; the right one stays the row's, so a long keyword narrows what is
    // left for the pieces after it.
    const SD_RECT at{x, app_main_row(APP_MAIN_ROW_RESULT_SUMMARY).top, app_main_row(APP_MAIN_ROW_RESULT_SUMMARY).right, app_main_row(APP_MAIN_ROW_RESULT_SUMMARY).bottom};
    catalogue_paint_text(canvas, p.font, p.text, &at);
    x += catalogue_text_width(p.measure_font, p.text);
  }
}

void _paint_stars(CANVAS *canvas, const SEARCH_RESULT_ITEM *item, const SD_RECT &cell) {
  const SD_RECT row = _at(app_main_row(APP_MAIN_ROW_RESULT_LIST_STARS), cell.left, cell.top);
  _page_home_score_paint(canvas, &row, float(page_search_result_score_halves(item->score)));
}

// Draws the frame, then the item's own picture or the placeholder. A missing poster is an ordinary
// state: it has not arrived yet, or the cell dropped it when it left the view.
void _paint_poster(CANVAS *canvas, const SEARCH_RESULT_ITEM *item, const SD_RECT &frame, const SD_RECT &picture) {
  catalogue_paint_picture(canvas, get_resource3("common", "poster_bg", "120_168"), &frame, 8);
  if (item->poster != nullptr) {
    blend_canvas(canvas, item->poster, &picture, nullptr, 255, 8);
  } else {
    catalogue_paint_picture(canvas, _common("movie_prev_poster_120_168"), &picture, 8);
  }
}

// Takes the rectangle by value, as _text does, so a moved table row can be passed directly
// although the painters want a pointer.
void _pic(CANVAS *canvas, UI_RESOURCE *picture, SD_RECT rect) { catalogue_paint_picture(canvas, picture, &rect, 8); }
void _text(CANVAS *canvas, const char *font, const char *text, SD_RECT rect) {
  catalogue_paint_text(canvas, font, text, &rect);
}

// For the lists with a scroll-end handler, the shown window and the return button. Movie cells
// carry a SEARCH_RESULT_ITEM as their data and must not be passed here.
PAGE_SEARCH_RESULT *_page_of(WIDGET *w) { return static_cast<PAGE_SEARCH_RESULT *>(get_widget_data(w)); }

}  // namespace

// Reads the whole number at the start of the text and holds it between 0 and 10: "8.6" gives 8,
// "12" gives 10, "-3" gives 0. NULL and text without a leading number give 0.
int32 page_search_result_score_halves(const char *score) {
  if (score == nullptr) return 0;
  const long s = std::strtol(score, nullptr, 10);
  return int32(s < 0 ? 0 : s > 10 ? 10 : s);
}

int32 page_search_result_create(PAGE_SEARCH_RESULT **out) {
  if (out == nullptr) return -1;
  return sd_calloc(sizeof(PAGE_SEARCH_RESULT), reinterpret_cast<void **>(out)) == SUCCESS ? SUCCESS : OUT_OF_MEMORY;
}

// Takes over the saved state, shows the loading window and sends the search. The lists are built
// later, in the result callback, which is why the offsets and the mode are only stored here.
int32 page_search_result_activate(PAGE_SEARCH_RESULT *page, PAGE_SEARCH_RESULT_PARAM *param) {
  if (page == nullptr || param == nullptr) return -1;
  page->poster_offset = param->poster_offset;
  page->list_offset = param->list_offset;
  page->view_mode = param->view_mode;
  param->keyword[sizeof param->keyword - 1] = '\0';
  // Copies the page's full array size out of param, and page_search_result_deactivate copies back
  // by the size of param's array, so the two arrays have to stay equally long.
  std::memcpy(page->keyword, param->keyword, sizeof page->keyword);
  catalogue_load_resource_file(kResourceFile);
  page->window = _make_window(page, 1, search_result_loading_paint);
  if (page->window == nullptr) return OUT_OF_MEMORY;
  vstring_construct_from_cstr(&page->keyword_copy, page->keyword, uint32(std::strlen(page->keyword)));
  const int32 ret = _request(page);
  if (ret != SUCCESS) {
    // Takes the loading window down again, as no answer will come to replace it. Afterwards the
    // page is all zeros and param holds the keyword and mode again.
    page_search_result_deactivate(page, param);
    return ret;
  }
  return SUCCESS;
}

// Saves the state, then tears the page down. The offsets have to be read while the lists still
// exist. A view that was not built leaves its offset in out as it was, so the position in the
// other mode is not lost.
int32 page_search_result_deactivate(PAGE_SEARCH_RESULT *page, PAGE_SEARCH_RESULT_PARAM *out) {
  if (page == nullptr) return -1;
  if (out != nullptr) {
    if (page->poster_list != nullptr) listviewex_get_offset(page->poster_list, &out->poster_offset);
    if (page->list_view != nullptr) listviewex_get_offset(page->list_view, &out->list_offset);
    std::memcpy(out->keyword, page->keyword, sizeof out->keyword);
    out->view_mode = page->view_mode;
  }
  _destroy_views(page);
  vstring_destruct(&page->keyword_copy);
  // Comes after the views and the keyword copy are released, since it wipes the pointers to them.
  // The page can then be activated again.
  std::memset(page, 0, sizeof *page);
  catalogue_release_resource_group(kGroup);
  return SUCCESS;
}

// Frees the struct alone. page_search_result_deactivate comes first, because window, lists and
// items point to the page.
int32 page_search_result_destroy(PAGE_SEARCH_RESULT *page) { return page != nullptr ? sd_free(page) : SUCCESS; }

// Sets margins, scrollbar and style for one of the two views. The result codes are added up, and
// the page takes the new mode only if the sum is 0. In list mode the widget worked on is
// page->list_view, so that has to be set before the call; the list argument then only needs to be
// non-NULL.
int32 page_search_result_set_view_mode(WIDGET *list, PAGE_SEARCH_RESULT *page, int32 mode) {
  if (list == nullptr) return -1;
  int32 sum = 0;
  if (mode == PAGE_SEARCH_RESULT_VIEW_LIST) {
    WIDGET *view = page != nullptr ? page->list_view : nullptr;
    if (view == nullptr) return -1;
    sum = listviewex_set_main_attr(view, -1, 0) + listviewex_use_scrollbar(view) + listviewex_set_left_margin(view, 0) +
          listviewex_set_right_margin(view, 0) + listviewex_set_top_margin(view, 0) +
          listviewex_set_bottom_margin(view, 0) + listviewex_set_show_style(view, LISTVIEWEX_STYLE_DEFAULT);
  } else if (mode == PAGE_SEARCH_RESULT_VIEW_POSTER) {
    sum = listviewex_set_main_attr(list, -1, 0) + listviewex_use_scrollbar(list) + listviewex_set_left_margin(list, 7) +
          listviewex_set_right_margin(list, 6) + listviewex_set_top_margin(list, 15) +
          listviewex_set_bottom_margin(list, 10) + listviewex_set_show_style(list, LISTVIEWEX_STYLE_MAIN);
  }
  if (sum == 0 && page != nullptr) page->view_mode = mode;
  return sum;
}

// List mode: one list holds the results, a caption row and the recommendations. A list that
// already exists is just made visible and the answer is 1, so its rows are not added twice.
int32 _page_search_result_build_list_view_mode(PAGE_SEARCH_RESULT *page) {
  if (page->list_view != nullptr) {
    set_widget_visible(page->list_view, 1);
    return 1;
  }
  SEARCH_RESULT_MOVIE_LIST *doc = page->document;
  const int32 n = _count(doc->query_result), h = _count(doc->recommend);
  SD_RECT rect = app_main_row(APP_MAIN_ROW_RESULT_LIST_VIEW);
  // The summary bar is painted only when something was found; without it the list starts 36 points
  // higher.
  if (n == 0) rect.top -= kEmptyListShift;
  page->list_view = create_listviewex(PAGE_SEARCH_RESULT_LIST_VIEW_ID, page->window, &rect, 1, 0, 0, 1);
  if (page->list_view == nullptr) return OUT_OF_MEMORY;
  page_search_result_set_view_mode(page->list_view, page, PAGE_SEARCH_RESULT_VIEW_LIST);
  // Rows are appended at the bottom, so this one must be added before the movies to stand at the
  // top.
  if (n == 0) page_search_result_add_no_result_row(page->list_view);
  listviewex_use_scrollbar(page->list_view);
  connect_event(page->list_view, EVENT_LIST_SCROLL_END, nullptr, _page_search_result_movie_list_stop_scroll, 1);
  set_widget_data(page->list_view, page);
  page->list_queue = _new_queue(n, page->list_view);
  page->list_hot_queue = _new_queue(h, page->list_view);
  page_search_result_add_movie_listviewex(&app_main_row(APP_MAIN_ROW_RESULT_LIST_CELL), page->list_queue, page, &doc->query_result, page->list_view);
  if (h > 0) {
    page_search_result_add_split_row(page->list_view);
    page_search_result_add_movie_listviewex(&app_main_row(APP_MAIN_ROW_RESULT_LIST_CELL), page->list_hot_queue, page, &doc->recommend, page->list_view);
  }
  // Needs all rows in place, and has to precede _start_queues, which reads the top row.
  listviewex_set_offset(page->list_view, &page->list_offset, 0);
  _start_queues(page->list_queue, page->list_hot_queue, page->list_view);
  return SUCCESS;
}

// Makes one row with one cell per movie and enters each cell in the poster queue. The first
// failure ends the work with OUT_OF_MEMORY or 1, but the rows added before it stay in the list and
// are laid out.
int32 page_search_result_add_movie_listviewex(const SD_RECT *cell_rect, APP_MAIN_POSTER *queue,
                                              PAGE_SEARCH_RESULT *page, const MOVIE_LIST *list, WIDGET *list_widget) {
  if (cell_rect == nullptr || page == nullptr || list == nullptr || list_widget == nullptr) return INVALID_ARGUMENT;
  // The painter is chosen by the cell's height alone. The list cell and the poster cell in the
  // layout table must therefore keep different heights, or posters would be painted as list rows.
  const bool list_cells = cell_rect->bottom - cell_rect->top == app_main_row(APP_MAIN_ROW_RESULT_LIST_CELL).bottom - app_main_row(APP_MAIN_ROW_RESULT_LIST_CELL).top;
  auto add_cells = [&]() -> int32 {
    // Each item gets duplicates of the movie's texts, so painting a cell does not read the
    // document. The watched mark is also taken here and keeps its value until the cells are built
    // again.
    for (LIST_NODE *n = LIST_BEGIN(list->movies); n != LIST_END(list->movies); n = LIST_NEXT(n)) {
      const auto *movie = static_cast<const MOVIE_INFO *>(LIST_VALUE(n));
      SEARCH_RESULT_ITEM *item = nullptr;
      if (sd_calloc(sizeof(SEARCH_RESULT_ITEM), reinterpret_cast<void **>(&item)) != SUCCESS) return OUT_OF_MEMORY;
      *item = SEARCH_RESULT_ITEM{page->window, movie->movie_id, _dup(movie->title), _dup(movie->single_intro),
                                 _dup(movie->score), _dup(movie->play_time), _dup(movie->director),
                                 _dup(movie->artist), _dup(movie->version_info), movie->year, movie->movie_type,
                                 movie->pay_type, movie->is_finished, catalogue_film_watched(movie->movie_id) ? 1 : 0, nullptr, {},
                                 page};
      // Has to come before the first call that can fail, because _free_item destructs the path.
      vstring_construct(&item->poster_path);
      WIDGET *cell = create_widget(0, list_widget, cell_rect, 1, 0, kPlainWidget);
      if (cell == nullptr) {
        _free_item(item);
        return OUT_OF_MEMORY;
      }
      // From here on the item belongs to the cell.
      set_widget_data(cell, item);
      set_widget_render_handler(cell, list_cells ? page_search_result_list_mode_movie_item_paint
                                                 : page_search_result_poster_mode_movie_item_paint);
      for (int32 e : {int32(EVENT_LBUTTONDOWN), int32(EVENT_DRAG), int32(EVENT_LBUTTONUP), int32(EVENT_CLICK)}) {
        connect_event(cell, e, nullptr, page_search_result_movie_item_click, 1);
      }
      // This connection is what frees the item, so it has to be made before any path that destroys
      // the cell.
      connect_event(cell, EVENT_DESTROY, nullptr, page_search_result_movie_item_destroy, 1);
      connect_event(cell, EVENT_VISIBLE_AREA, nullptr, page_search_result_movie_item_visible_area_change, 1);
      CROSSLINK_NODE *row = listviewex_add_row(list_widget, LISTVIEWEX_ADD_BOTTOM);
      if (row == nullptr || listviewex_add_row_cell_ex(list_widget, row, cell, 0, nullptr) != SUCCESS) {
        // The destroy handler frees the item with the cell. Calling _free_item here as well would
        // free it twice.
        destroy_widget(cell);
        return 1;
      }
      const APP_MAIN_POSTER_ITEM poster{cell, movie->movie_id, -1, 0, 0, _page_search_result_get_movie_poster_callback, 0};
      // Entered only after the cell is in the list, so the queue does not come to name a cell
      // destroyed above. The poster callback gets the cell back as its user_data.
      app_main_poster_add(queue, &poster);
    }
    return SUCCESS;
  };
  const int32 ret = add_cells();
  // One layout for the whole list, also after a failure: laying out at every cell makes a long
  // result list quadratic.
  listviewex_add_cell_finish_func(list_widget);
  return ret;
}

int32 page_search_result_add_split_row(WIDGET *list) {
  return _plain_row(list, app_main_row(APP_MAIN_ROW_RESULT_SPLIT_ROW), page_search_result_list_move_split_row_paint) != nullptr ? SUCCESS : 1;
}

int32 page_search_result_add_no_result_row(WIDGET *list) {
  return _plain_row(list, app_main_row(APP_MAIN_ROW_RESULT_NO_RESULT_ROW), page_search_result_no_result_row_paint) != nullptr ? SUCCESS : 1;
}

// Reads no page, since the loading window has none as data. The text stands in a band 20 high
// around the middle: in a window from 0 to 460 it spans 220 to 240.
int32 search_result_loading_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  _fill(window, canvas, 0xFFF9F9F9u);
  catalogue_paint_picture(canvas, _res("cutline"), &app_main_row(APP_MAIN_ROW_RESULT_TITLE_BAR), 8);
  catalogue_paint_text(canvas, "20_white_center_bold", kTitle, &app_main_row(APP_MAIN_ROW_RESULT_TITLE_BAR));
  SD_RECT all{};
  get_widget_client_rect(window, &all);
  const SD_RECT middle{all.left, (all.top + all.bottom) / 2 - 10, all.right, (all.top + all.bottom) / 2 + 10};
  catalogue_paint_text(canvas, "16_gray_center_bold", kLoading, &middle);
  return SUCCESS;
}

// Paints the background the cells lie on: title bar, summary bar and, in poster mode, the panes
// behind the lists. The window can be painted before the document is set, and then only the title
// bar appears.
int32 _page_search_result_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  _fill(window, canvas, 0xFFF9F9F9u);
  catalogue_paint_picture(canvas, _res("cutline"), &app_main_row(APP_MAIN_ROW_RESULT_TITLE_BAR), 8);
  catalogue_paint_text(canvas, "20_white_center_bold", kTitle, &app_main_row(APP_MAIN_ROW_RESULT_TITLE_BAR));
  PAGE_SEARCH_RESULT *page = _page_of(window);
  if (page == nullptr || page->document == nullptr) return SUCCESS;
  const int32 n = _count(page->document->query_result), h = _count(page->document->recommend);
  if (n > 0) {
    catalogue_paint_picture(canvas, _res("pane_bg", "bar_bg"), &app_main_row(APP_MAIN_ROW_RESULT_SUMMARY_BAR), 8);
    _paint_summary(canvas, page, n);
  }
  // In list mode the rows paint their own backgrounds, so no panes are needed.
  if (page->view_mode != PAGE_SEARCH_RESULT_VIEW_POSTER) return SUCCESS;
  UI_RESOURCE *top = _res("pane_bg", "top"), *middle = _res("pane_bg", "middle"), *bottom = _res("pane_bg", "bottom");
  if (n >= PAGE_SEARCH_RESULT_TALL_LIST_FROM) {
    const SD_RECT pane{0, 80, 320, 460};
    return page_search_result_blend_fill_vertical_canvas(canvas, &pane, top, middle, bottom);
  }
  // These are copies of the rows _build_poster_view starts from, and they are shifted under the
  // same condition, so that panes and lists stay together.
  SD_RECT results = app_main_row(APP_MAIN_ROW_RESULT_SHORT_POSTER_LIST), hot = app_main_row(APP_MAIN_ROW_RESULT_HOT_POSTER_LIST), caption = app_main_row(APP_MAIN_ROW_RESULT_HOT_CAPTION);
  if (n == 0) {
    results.bottom -= kNoResultPaneShift;
    hot.top -= kNoResultPaneShift;
    caption = _at(caption, 0, -kNoResultShift);
  }
  page_search_result_blend_fill_vertical_canvas(canvas, &results, top, middle, bottom);
  // Without recommendations neither the second pane nor its caption is drawn.
  if (h > 0) {
    page_search_result_blend_fill_vertical_canvas(canvas, &hot, top, middle, bottom);
    catalogue_paint_text(canvas, "16_black_left", kHotSplit, &caption);
  }
  return SUCCESS;
}

// Fills a rectangle with a top piece, a bottom piece and the middle repeated between them. For a
// rectangle from 0 to 100 with ends of 10 and a middle of 30, the middles span 10 to 40, 40 to 70
// and 70 to 90, the last one cut short.
int32 page_search_result_blend_fill_vertical_canvas(CANVAS *canvas, const SD_RECT *rect, UI_RESOURCE *top,
                                                    UI_RESOURCE *middle, UI_RESOURCE *bottom) {
  if (canvas == nullptr || rect == nullptr) return INVALID_ARGUMENT;
  // Canvas sizes are in pixels and the rectangles in points, so the height is divided by the
  // display scale: 60 pixels at scale 2 are 30 points. A missing resource, or one that is no
  // canvas, counts as 0.
  auto height = [](UI_RESOURCE *res) {
    int32 type = 0;
    void *data = res != nullptr ? get_resouece_data(res, &type) : nullptr;
    SD_SIZE size{};
    if (data != nullptr && type == UI_RESOURCE_CANVAS) get_canvas_size(static_cast<CANVAS *>(data), &size);
    return size.y / get_display_y_scale();
  };
  const int32 top_h = height(top), bottom_h = height(bottom), middle_h = height(middle);
  SD_RECT t = *rect;
  // A rectangle lower than the top piece cuts that piece off at its own bottom edge.
  t.bottom = rect->top + top_h < rect->bottom ? rect->top + top_h : rect->bottom;
  catalogue_paint_picture(canvas, top, &t, 8);
  SD_RECT b = *rect;
  b.top = rect->bottom - bottom_h;
  catalogue_paint_picture(canvas, bottom, &b, 8);
  // The loop moves on by this height, so 0 would keep it from ending.
  if (middle_h <= 0) return SUCCESS;
  for (int32 y = t.bottom; y < b.top; y += middle_h) {
    const SD_RECT m{rect->left, y, rect->right, y + middle_h < b.top ? y + middle_h : b.top};
    catalogue_paint_picture(canvas, middle, &m, 8);
  }
  return SUCCESS;
}

int32 page_search_result_return_btn_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  return catalogue_paint_widget_picture(button, canvas, _res("return_btn", catalogue_button_look(button)), 8);
}

int32 page_search_result_list_move_split_row_paint(WIDGET *row, CANVAS *canvas, SD_RECT *) {
  catalogue_paint_widget_picture(row, canvas, _res("pane_bg", "bar_bg"), 8);
  SD_RECT r{};
  get_widget_client_rect(row, &r);
  r.left += 20;
  return catalogue_paint_text(canvas, "16_black_left", kHotSplit, &r);
}

int32 page_search_result_no_result_row_paint(WIDGET *row, CANVAS *canvas, SD_RECT *) {
  return catalogue_paint_widget_picture(row, canvas, _res("result_none_hint"), 8);
}

// Paints one list row. The table's rectangles are relative to the cell and are moved to its corner
// by the at helper. A cell without an item, as after its destroy handler ran, paints nothing.
int32 page_search_result_list_mode_movie_item_paint(WIDGET *cell, CANVAS *canvas, SD_RECT *) {
  const auto *item = static_cast<const SEARCH_RESULT_ITEM *>(get_widget_data(cell));
  if (item == nullptr) return SUCCESS;
  SD_RECT r{};
  get_widget_client_rect(cell, &r);
  fill_canvas(canvas, 0xFFF9F9F9u, &r);
  auto at = [&r](const SD_RECT &k) { return _at(k, r.left, r.top); };
  const SD_RECT poster = at(app_main_row(APP_MAIN_ROW_RESULT_LIST_POSTER));
  // Frame and picture share one rectangle here, so the poster lies over the whole frame; in poster
  // mode the two have rectangles of their own.
  _paint_poster(canvas, item, poster, poster);
  if (item->watched) _pic(canvas, _res("movie_looked"), at(app_main_row(APP_MAIN_ROW_RESULT_LIST_WATCHED)));
  if (item->pay_type != 0) _pic(canvas, _res("movie_chargeable"), at(app_main_row(APP_MAIN_ROW_RESULT_LIST_PAID)));
  _text(canvas, "16_black_left", item->title, at(app_main_row(APP_MAIN_ROW_RESULT_LIST_TITLE)));
  _text(canvas, "12_gray_left", item->single_intro, at(app_main_row(APP_MAIN_ROW_RESULT_LIST_INTRO)));
  _paint_stars(canvas, item, r);
  _text(canvas, "12_blue_left", item->score, at(app_main_row(APP_MAIN_ROW_RESULT_LIST_SCORE)));
  _pic(canvas, _res("list_play_tip"), at(app_main_row(APP_MAIN_ROW_RESULT_LIST_PLAY_TIP)));
  const SD_RECT split{r.left, r.bottom - 2, r.right, r.bottom};
  catalogue_paint_picture(canvas, _res("split_line"), &split, 8);
  // Type 0 shows the play time, every other type the version text.
  _text(canvas, "12_gray_left", item->movie_type != 0 ? item->version_info : item->play_time, at(app_main_row(APP_MAIN_ROW_RESULT_LIST_INFO)));
  return SUCCESS;
}

// Unlike the list painter it does not fill its background, so the pane painted by the window shows
// between the posters.
int32 page_search_result_poster_mode_movie_item_paint(WIDGET *cell, CANVAS *canvas, SD_RECT *) {
  const auto *item = static_cast<const SEARCH_RESULT_ITEM *>(get_widget_data(cell));
  if (item == nullptr) return SUCCESS;
  SD_RECT r{};
  get_widget_client_rect(cell, &r);
  auto at = [&r](const SD_RECT &k) { return _at(k, r.left, r.top); };
  _paint_poster(canvas, item, at(app_main_row(APP_MAIN_ROW_RESULT_POSTER_FRAME)), at(app_main_row(APP_MAIN_ROW_RESULT_POSTER_PICTURE)));
  if (item->watched) _pic(canvas, _res("movie_looked"), at(app_main_row(APP_MAIN_ROW_RESULT_POSTER_WATCHED)));
  if (item->pay_type != 0) _pic(canvas, _res("movie_chargeable"), at(app_main_row(APP_MAIN_ROW_RESULT_POSTER_PAID)));
  // The badge needs both a text and a type from 1 to 3. A movie of type 4 with a version text gets
  // none here, though the list row would print that text.
  if (item->version_info != nullptr && item->version_info[0] != '\0' && item->movie_type >= 1 && item->movie_type <= 3) {
    _pic(canvas, _common("movie_serialise_bg"), at(app_main_row(APP_MAIN_ROW_RESULT_POSTER_BADGE)));
    _text(canvas, "12_white_center", item->version_info, at(app_main_row(APP_MAIN_ROW_RESULT_POSTER_BADGE)));
  }
  _text(canvas, "16_black_left", item->title, at(app_main_row(APP_MAIN_ROW_RESULT_POSTER_TITLE)));
  _text(canvas, "14_gray_left", item->single_intro, at(app_main_row(APP_MAIN_ROW_RESULT_POSTER_INTRO)));
  return SUCCESS;
}

int32 page_search_result_return_btn_click(WIDGET *button, int32, void *, int32 *) {
  APP_MAIN_WND *wnd = static_cast<APP_MAIN_WND *>(app_main_get_app_main_wnd(catalogue_shell_app_main()));
  APP_MAIN_PAGE_CHANGE *change = nullptr;
  if (button == nullptr || wnd == nullptr ||
      sd_calloc(sizeof(APP_MAIN_PAGE_CHANGE), reinterpret_cast<void **>(&change)) != SUCCESS) {
    return SUCCESS;
  }
  // The change starts zeroed, so the search page is handed an empty keyword.
  change->page_type = APP_MAIN_PAGE_SEARCH;
  change->page_index = 5;
  change->tab_index = 5;
  change->state.search.parent = wnd->body;
  // This page is gone once the change went through.
  app_main_wnd_page_change(wnd, change);
  sd_free(change);
  return SUCCESS;
}

// Only a click acts; every event is left to the list too, so that drags scroll it.
int32 page_search_result_movie_item_click(WIDGET *cell, int32 event_id, void *, int32 *) {
  const auto *item = static_cast<const SEARCH_RESULT_ITEM *>(get_widget_data(cell));
  if (event_id != EVENT_CLICK || item == nullptr) return 1;
  // Stands on the stack with its own copy of the title, because the item is freed with its cell
  // while the state changes.
  PAGE_MOVIE_DETAIL_PARAM detail{};
  detail.movie_id = item->movie_id;
  if (item->title != nullptr) {
    catalogue_copy_text_n(detail.title, int32(sizeof detail.title), item->title, int32(std::strlen(item->title)));
  }
  detail.source = PAGE_SEARCH_RESULT_DETAIL_SOURCE;
  void *main = catalogue_shell_app_main();
  // The change takes this page down: nothing of it is touched afterwards.
  if (main != nullptr) app_main_change_state(main, APP_MAIN_SUB_STATE_DETAIL, &detail);
  return 1;
}

int32 page_search_result_movie_item_destroy(WIDGET *cell, int32, void *, int32 *) {
  auto *item = static_cast<SEARCH_RESULT_ITEM *>(get_widget_data(cell));
  // Cleared before the item is freed, so that a handler still reaching this cell finds no item
  // instead of a freed one.
  set_widget_data(cell, nullptr);
  if (item != nullptr) _free_item(item);
  return 1;
}

// A parameter of 0 drops the loaded canvas to save memory. The path stays in the item, and the
// scroll-end handler loads the picture again from it.
int32 page_search_result_movie_item_visible_area_change(WIDGET *cell, int32, void *param, int32 *) {
  auto *item = static_cast<SEARCH_RESULT_ITEM *>(get_widget_data(cell));
  if (item != nullptr && eui_param_int(param) == 0 && item->poster != nullptr) {
    destroy_canvas(item->poster);
    item->poster = nullptr;
  }
  return 1;
}

// When scrolling stops, the poster queue is pointed at the new top row and the pictures around it
// are loaded again. The list decides which queue and which picture height apply, as both views
// share this handler.
int32 _page_search_result_movie_list_stop_scroll(WIDGET *list, int32, void *, int32 *) {
  PAGE_SEARCH_RESULT *page = _page_of(list);
  if (page == nullptr) return 1;
  const int32 top = listviewex_get_row_on_top_of_screen(list);
  APP_MAIN_POSTER *queue = list == page->list_view ? page->list_queue : page->poster_queue;
  app_main_poster_set_index(queue, uint32(top > 0 ? top : 0));
  const int32 height = list == page->list_view ? kListPosterHeight : kPosterHeight;
  // Covers 6 rows before the top one and 17 after it: top 10 gives rows 4 to 27, top 2 gives rows
  // 0 to 19.
  for (int32 row = top - kScrollBefore > 0 ? top - kScrollBefore : 0; row <= top + kScrollAfter; ++row) {
    WIDGET *cell = listviewex_get_cell(list, row, 0);
    auto *item = cell != nullptr ? static_cast<SEARCH_RESULT_ITEM *>(get_widget_data(cell)) : nullptr;
    if (item == nullptr) break;
    // Loads only what is missing. A load that gives nothing leaves the poster NULL, and the
    // placeholder is painted.
    if (item->poster == nullptr) item->poster = catalogue_load_picture(vstring_cstr(&item->poster_path), kPosterWidth, height);
    update_widget(cell);
  }
  return 1;
}

// Answer of the cannot-connect window: 1 sends the search again, 2 switches from this module to
// the main one, and anything else does neither. The retry is owned here and freed on every path,
// so it serves for one answer only.
int32 _movie_data_search_result_page_frame_network_error_handler(int32 choice, void *user_data) {
  auto *retry = static_cast<RetryRequest *>(user_data);
  if (choice == 2) {
    catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_switch, catalogue_shell_scheduler(),
                         kLocalModule, kMainModule, static_cast<const void *>(nullptr), static_cast<void *>(nullptr), 0,
                         kMainModule);
  } else if (choice == 1 && retry != nullptr) {
    // Still carries the id of the window that asked first. If the user has left the page
    // meanwhile, the result callback drops the answer.
    movie_data_get_search_result(&retry->request, _movie_data_get_search_result_callback);
  }
  if (retry != nullptr) _free_retry(retry);
  return SUCCESS;
}

// Receives the search result. A failed download offers a retry, any other failure leaves the
// loading window with its return button, and a good answer swaps the windows and builds the view
// for the saved mode.
int32 _movie_data_get_search_result_callback(MOVIE_DATA_RESULT *result) {
  // The id has to be checked before the context is used, since the page may be freed by now.
  if (result == nullptr || result->caller_context == nullptr || !is_widget_internal_id_valid(int32(result->caller_id))) {
    return -1;
  }
  auto *page = static_cast<PAGE_SEARCH_RESULT *>(result->caller_context);
  if (result->status == MOVIE_DATA_STATUS_DOWNLOAD_FAILED) {
    RetryRequest *retry = nullptr;
    const auto *asked = static_cast<const MOVIE_DATA_REQUEST *>(result->request);
    if (asked != nullptr && sd_calloc(sizeof(RetryRequest), reinterpret_cast<void **>(&retry)) == SUCCESS) {
      // The plain copy shares the keyword's storage and the filters with the original request. The
      // keyword is therefore constructed afresh and copied in full, and the filters are dropped;
      // otherwise _free_retry would release storage it does not own.
      retry->request = *asked;
      retry->request.filters = nullptr;
      vstring_construct(&retry->request.keyword);
      vstring_copy(&retry->request.keyword, &asked->keyword);
      if (catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_common_show_network_problem_wnd,
                               _movie_data_search_result_page_frame_network_error_handler,
                               static_cast<void *>(retry)) != SUCCESS) {
        // The window did not come up, so its handler will not run and the retry is freed here.
        _free_retry(retry);
      }
    }
    return SUCCESS;
  }
  if (result->status != MOVIE_DATA_STATUS_OK || result->document == nullptr) return SUCCESS;
  WIDGET *old = page->window;
  // Made before the old window goes: if it fails, the page keeps its loading window. It takes over
  // the old one's visibility, so a hidden page does not pop up when its result arrives.
  WIDGET *shown = _make_window(page, is_widget_visible(old), _page_search_result_paint);
  if (shown == nullptr) return OUT_OF_MEMORY;
  set_widget_data(shown, page);
  // Switched before the old window is destroyed, so the page never names a dead window.
  page->window = shown;
  close_window(old);
  destroy_window(old);
  // The page keeps pointing into the result's document: the view builders and each paint read it,
  // so it must stay alive as long as the shown window.
  page->document = static_cast<SEARCH_RESULT_MOVIE_LIST *>(result->document);
  if (page->view_mode == PAGE_SEARCH_RESULT_VIEW_LIST) return _page_search_result_build_list_view_mode(page);
  if (page->view_mode == PAGE_SEARCH_RESULT_VIEW_POSTER) return _build_poster_view(page);
  return SUCCESS;
}

// Takes a downloaded poster for one cell. Without an item, a good status or a document the cell
// keeps what it shows.
int32 _page_search_result_get_movie_poster_callback(int32 status, void *user_data, MOVIE_POSTER_FILE *document) {
  auto *cell = static_cast<WIDGET *>(user_data);
  auto *item = cell != nullptr ? static_cast<SEARCH_RESULT_ITEM *>(get_widget_data(cell)) : nullptr;
  if (item == nullptr || status != MOVIE_DATA_STATUS_OK || document == nullptr) return 1;
  // Kept beside the picture, because the canvas is dropped when the cell leaves the view and is
  // loaded again from this path.
  vstring_copy(&item->poster_path, &document->path);
  const char *path = vstring_cstr(&item->poster_path);
  if (CANVAS *picture = catalogue_load_picture(path, kPosterWidth, kPosterHeight)) {
    // The old canvas goes only once the new one is loaded, so a file that cannot be read leaves
    // the earlier picture in place.
    if (item->poster != nullptr) destroy_canvas(item->poster);
    item->poster = picture;
  }
  update_widget(cell);
  return kFinishedPoster;
}
