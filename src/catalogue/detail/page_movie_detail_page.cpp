// The detail page's building: the window with its head and loading image, the detail's body with
// poster, rating, credits and four tabs, the episode lists with their poster queues, the comments,
// and the state the page leaves in the main window's block. Answers are matched to the page by
// the asking widget's internal id, so those for a page gone are refused.
#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/shell/app_main_rows.h"
#include "catalogue/shell/catalogue_msg_wnd.h"
#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_pictures.h"
#include "catalogue/local/local_module.h"
#include "catalogue/pages/page_home.h"
#include "catalogue/detail/page_movie_detail.h"
#include "catalogue/detail/page_movie_detail_pay.h"
#include "catalogue/detail/page_movie_detail_save.h"
#include "catalogue/pages/page_search_result.h"
#include "catalogue/shell/text_copy.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/base/eui_module.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/widgets/button.h"
#include "ui/widgets/image.h"
#include "ui/widgets/listview.h"
#include "ui/widgets/static_text.h"
#include "ui/widgets/tabpage.h"
#include "ui/widgets/textboard.h"
#include "ui/window/window.h"

const char PAGE_MOVIE_DETAIL_RESOURCE_FILE[] = "page_movie_detail_res.xml";
const char PAGE_MOVIE_DETAIL_GROUP[] = "page_movie_detail";
const char PAGE_MOVIE_DETAIL_TEXT_ENV[] = "12_gray_center_top";

namespace {

using C = CATALOGUE_SHELL_CALLS;

const int32 kPlainWidget = 256;
const uint32 kBackground = 0xFFF9F9F9u;
const char kLoadingGif[] = "image/app_common/common_loading.gif";
const char kNoComments[] = "暂无影评";
// Taken off both sides alike, so that a centred title stays centred on the head: a head 320 wide
// leaves the title 180.
const int32 kHeadInset = 70;
const int32 kTitleRowHeight = 20;  // what the untitled comment layout moves up
// Indexed by tab, so the order must follow the MOVIE_DETAIL_TAB_ values. The names serve twice: as
// the buttons' pictures and as the titles given to the tab page's pages.
const char *const kTabFaces[MOVIE_DETAIL_TABS] = {"play_btn", "download_btn", "comment_btn", "introduct_btn"};
// The picture numbers run against the tab order: tab 0 takes triangle4 and tab 3 takes triangle1.
const char *const kMarkerFaces[MOVIE_DETAIL_TABS] = {"bg_top_triangle4", "bg_top_triangle3", "bg_top_triangle2",
                                                     "bg_top_triangle1"};
// Selects the request together with its callback, in _ask and again when a kept request is
// repeated.
enum : int32 { kAskDetail = 0, kAskEpisodes = 1 };
enum : int32 { kChoiceRetry = 1, kChoiceLocal = 2 };

// A reference into the shared layout table, without a range check; the callers pass row constants,
// or a first row plus a tab or line index.
const SD_RECT &_row(int32 row) { return app_main_get_table()[row]; }
int32 _w(const SD_RECT &r) { return r.right - r.left; }
int32 _h(const SD_RECT &r) { return r.bottom - r.top; }
// Moves r by the left and top of the second rectangle and keeps its size; the right and bottom of
// the second are not used. A row {10, 20, 50, 40} inside a widget that starts at 100, 200 becomes
// {110, 220, 150, 240}.
SD_RECT _at(const SD_RECT &r, const SD_RECT &in) {
  return SD_RECT{r.left + in.left, r.top + in.top, r.right + in.left, r.bottom + in.top};
}
SD_RECT _client(WIDGET *w) {
  SD_RECT r{};
  get_widget_client_rect(w, &r);
  return r;
}

UI_RESOURCE *_res(const char *a) { return get_resource2(PAGE_MOVIE_DETAIL_GROUP, a); }
UI_RESOURCE *_res(const char *a, const char *b) { return get_resource3(PAGE_MOVIE_DETAIL_GROUP, a, b); }
UI_RESOURCE *_common(const char *a) { return get_resource2("common", a); }
void _pic(CANVAS *canvas, UI_RESOURCE *picture, const SD_RECT &rect) {
  catalogue_paint_picture(canvas, picture, &rect, 8);
}
void _text(CANVAS *canvas, const char *font, const char *text, const SD_RECT &rect) {
  catalogue_paint_text(canvas, font, text, &rect);
}

PAGE_MOVIE_DETAIL *_page_of(WIDGET *w) { return static_cast<PAGE_MOVIE_DETAIL *>(get_widget_data(w)); }

// An empty or invalid text gives NULL from vstring_cstr; a text whose first byte is NUL counts as
// empty here too.
bool _has_text(const vstring *v) {
  const char *c = vstring_cstr(v);
  return c != nullptr && c[0] != '\0';
}

bool _live(WIDGET *w) { return w != nullptr && is_widget_valid(w); }

// Counts by walking the whole list. The result sizes the poster queue, so it has to cover every
// episode that may be added to it.
int32 _episodes_of(const MOVIE_EPISODE_LIST *doc) {
  int32 n = 0;
  for (LIST_NODE *i = LIST_BEGIN(doc->episodes); i != LIST_END(doc->episodes); i = LIST_NEXT(i)) ++n;
  return n;
}

// ---- painters ----

int32 _window_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  const SD_RECT r = _client(window);
  return fill_canvas(canvas, kBackground, &r);
}

// The title may still be missing while the detail is being asked for; the background is painted
// regardless, and _show_detail repaints the head once a title is there.
int32 _head_paint(WIDGET *head, CANVAS *canvas, SD_RECT *) {
  const SD_RECT r = _client(head);
  catalogue_paint_tiled_picture(canvas, _res("title_bg"), &r);
  PAGE_MOVIE_DETAIL *page = _page_of(head);
  if (page == nullptr || page->title == nullptr) return SUCCESS;
  const SD_RECT inner{r.left + kHeadInset, r.top, r.right - kHeadInset, r.bottom};
  _text(canvas, "22_gray_center_bold", page->title, inner);
  return SUCCESS;
}

// Draws the picture at its natural size instead of stretching it over the button. Canvas sizes are
// in pixels and rectangles in points, hence the division by the display scale: a canvas 60 pixels
// wide at scale 2 takes 30 points, from left + 5 to left + 35. Answers 1 when the look has no
// canvas resource.
int32 _return_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  UI_RESOURCE *face = _res("return_btn", catalogue_button_look(button));
  int32 type = 0;
  void *data = face != nullptr ? get_resouece_data(face, &type) : nullptr;
  if (data == nullptr || type != UI_RESOURCE_CANVAS) return 1;
  SD_SIZE size{};
  get_canvas_size(static_cast<CANVAS *>(data), &size);
  const SD_RECT r = _client(button);
  const SD_RECT at{r.left + 5, r.top + 8, r.left + 5 + size.x / get_display_x_scale(),
                   r.top + 8 + size.y / get_display_y_scale()};
  return catalogue_paint_picture(canvas, face, &at, 8);
}

// The credit rows must stand one after another in the layout table, as line is simply added to the
// first. The value starts 4 points after the measured label: a label 36 wide at 100 puts the value
// at 140, and what is left up to the row's right edge is its room.
void _credit(CANVAS *canvas, int32 line, const char *label, const char *value, const SD_RECT &body) {
  const SD_RECT r = _at(_row(APP_MAIN_ROW_DETAIL_CREDIT_FIRST + line), body);
  const int32 label_w = catalogue_text_width("12_gray_left", label);
  _text(canvas, "12_gray_left", label, r);
  const SD_RECT rest{r.left + label_w + 4, r.top, r.right, r.bottom};
  _text(canvas, "12_gray_left", value, rest);
}

// Without a film record only the background is painted. The other texts come straight from the
// page's own copy of the record, so that copy has to outlive this widget.
int32 _body_paint(WIDGET *body, CANVAS *canvas, SD_RECT *) {
  const SD_RECT r = _client(body);
  fill_canvas(canvas, kBackground, &r);
  PAGE_MOVIE_DETAIL *page = _page_of(body);
  const MOVIE_INFO *info = page != nullptr ? page->movie_info : nullptr;
  if (info == nullptr) return SUCCESS;
  _text(canvas, "16_gray_left_bold", "网友评分 :", _at(_row(APP_MAIN_ROW_DETAIL_RATING), r));
  const char *score = vstring_cstr(&info->score);
  const SD_RECT stars = _at(_row(APP_MAIN_ROW_DETAIL_STARS), r);
  // The score is kept to the ten-point scale: "99." or "-1." would draw past the row or a lone half.
  _page_home_score_paint(canvas, &stars, float(page_search_result_score_halves(score)));
  _text(canvas, "16_blue_left", score, _at(_row(APP_MAIN_ROW_DETAIL_SCORE), r));
  char year[16];
  // Sixteen bytes hold the longest 32-bit value, "-2147483648", which needs 11 characters and a
  // terminator.
  std::snprintf(year, sizeof year, "%d", info->year);
  _credit(canvas, 0, "主演 :", vstring_cstr(&info->artist), r);
  _credit(canvas, 1, "导演 :", vstring_cstr(&info->director), r);
  _credit(canvas, 2, "年份 :", year, r);
  _credit(canvas, 3, "类型 :", vstring_cstr(&info->tags), r);
  return SUCCESS;
}

// The poster picture sits inside its frame, 4 points from the left and top.
SD_RECT _poster_picture(const SD_RECT &frame) {
  return SD_RECT{frame.left + 4, frame.top + 4, frame.right - 5, frame.bottom - 4};
}

// The order is the layering: the frame first, then the film's picture or the placeholder, and the
// pay badge last so that neither covers it. The placeholder fills the whole frame, while a loaded
// picture goes into the inner rectangle.
int32 _poster_paint(WIDGET *poster, CANVAS *canvas, SD_RECT *) {
  const SD_RECT r = _client(poster);
  _pic(canvas, get_resource3("common", "poster_bg", "120_168"), r);
  PAGE_MOVIE_DETAIL *page = _page_of(poster);
  if (page != nullptr && page->poster != nullptr) {
    const SD_RECT inner = _poster_picture(r);
    blend_canvas(canvas, page->poster, &inner, nullptr, 255, 8);
  } else {
    _pic(canvas, _common("movie_prev_poster_120_168"), r);
  }
  if (page != nullptr && page->movie_info != nullptr && page->movie_info->pay_type != 0) {
    _pic(canvas, _common("movie_chargeable"), _at(_row(APP_MAIN_ROW_DETAIL_PAY_BADGE), r));
  }
  return SUCCESS;
}

int32 _tab_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  const auto *tab = static_cast<const MOVIE_DETAIL_TAB_TITLE *>(get_widget_data(button));
  if (tab == nullptr || tab->page == nullptr) return SUCCESS;
  // The shown tab wins over a pressed one. It is asked for at each paint, which is why
  // page_movie_detail_show_tab invalidates the buttons after a switch.
  const char *look = page_movie_detail_shown_tab(tab->page) == tab->index        ? "selected"
                     : (get_widget_attribute(button) & WIDGET_ATTR_PRESSED) != 0 ? "hover"
                                                                                 : "normal";
  const MOVIE_INFO *info = tab->page->movie_info;
  // Comes after the choice above so that it overrides it: the download tab of a film that cannot
  // be downloaded looks disabled even while pressed or selected.
  if (tab->index == MOVIE_DETAIL_TAB_DOWNLOAD && info != nullptr && info->can_be_downloaded == 0) look = "unable";
  return catalogue_paint_widget_picture(button, canvas, _res(kTabFaces[tab->index], look), 8);
}

// Markers carry no data; their tab is read back from the widget id. Id 302 gives index 2 and the
// picture bg_top_triangle2. An id outside the four draws nothing.
int32 _marker_paint(WIDGET *marker, CANVAS *canvas, SD_RECT *) {
  const int32 i = get_widget_id(marker) - MOVIE_DETAIL_MARKER_FIRST;
  if (i < 0 || i >= MOVIE_DETAIL_TABS) return SUCCESS;
  return catalogue_paint_widget_picture(marker, canvas, _res("episode_list", kMarkerFaces[i]), 8);
}

// The page is a fixed top picture with a tiled one below it. The top's height is its canvas height
// in points; when the picture is missing the height stays 0 and the tiles cover the whole page.
int32 _tab_body_paint(WIDGET *body, CANVAS *canvas, SD_RECT *) {
  const SD_RECT r = _client(body);
  fill_canvas(canvas, 0xFFFFFFFFu, &r);
  UI_RESOURCE *top = _res("episode_list", "bg_top");
  int32 type = 0;
  void *data = top != nullptr ? get_resouece_data(top, &type) : nullptr;
  int32 top_h = 0;
  if (data != nullptr && type == UI_RESOURCE_CANVAS) {
    SD_SIZE size{};
    get_canvas_size(static_cast<CANVAS *>(data), &size);
    top_h = size.y / get_display_y_scale();
  }
  _pic(canvas, top, SD_RECT{r.left, r.top, r.right, r.top + top_h});
  const SD_RECT below{r.left, r.top + top_h, r.right, r.bottom};
  catalogue_paint_tiled_picture(canvas, _res("episode_list", "bg_center"), &below);
  return SUCCESS;
}

int32 _no_comment_paint(WIDGET *text, CANVAS *canvas, SD_RECT *) {
  return catalogue_paint_widget_text(text, canvas, "14_gray_center", 0);
}

// The test for 0 or more keeps the "none" value -1 from matching an episode that itself carries
// the index -1.
bool _watched(const MOVIE_DETAIL_EPISODE_ITEM *item) {
  return item->page != nullptr && item->page->last_vod_episode >= 0 &&
         item->page->last_vod_episode == item->episode_index;
}

// A cell lacks its picture until the poster queue delivers one, and again after
// _episode_visible_area has dropped it; the placeholder stands in both times.
void _poster_cell(CANVAS *canvas, const MOVIE_DETAIL_EPISODE_ITEM *item, const SD_RECT &r) {
  _pic(canvas, _res("episode", "bg"), r);
  const SD_RECT poster = _at(_row(APP_MAIN_ROW_DETAIL_EPISODE_POSTER), r);
  if (item->poster != nullptr) {
    blend_canvas(canvas, item->poster, &poster, nullptr, 255, 8);
  } else {
    _pic(canvas, _common("episode_prev_poster"), poster);
  }
}

// A play or download cell. Play cells mark the last watched episode; download cells mark those not
// saved yet, and set their texts to the left.
int32 _cell_paint(WIDGET *cell, CANVAS *canvas, bool download) {
  const auto *item = static_cast<const MOVIE_DETAIL_EPISODE_ITEM *>(get_widget_data(cell));
  if (item == nullptr) return SUCCESS;
  const SD_RECT r = _client(cell);
  // Each mark belongs to one kind of cell: "looked" can be set only for play cells, "undownload"
  // only for download cells. The watched episode is compared at paint time, so the cells hold no
  // copy of it.
  const bool looked = !download && _watched(item), undownload = download && !item->downloaded;
  if (item->text_mode) {
    _pic(canvas, _res("episode_single_intro", "bg"), r);
    _text(canvas, download ? "14_white_left" : "14_white_center", item->date,
          _at(_row(APP_MAIN_ROW_DETAIL_TEXT_DATE), r));
    // In text mode the title field holds the episode's short intro; _episode_item chose the text
    // when it made the item.
    _text(canvas, download ? "12_black_left" : "12_black_center", item->title,
          _at(_row(APP_MAIN_ROW_DETAIL_TEXT_INTRO), r));
    if (undownload) {
      _pic(canvas, _res("episode_single_intro", "undownload"), _at(_row(APP_MAIN_ROW_DETAIL_TEXT_UNDOWNLOAD), r));
    }
  } else {
    _poster_cell(canvas, item, r);
    if (undownload) _pic(canvas, _res("episode", "undownload"), _at(_row(APP_MAIN_ROW_DETAIL_EPISODE_UNDOWNLOAD), r));
    _text(canvas, "12_black_center", item->title, _at(_row(APP_MAIN_ROW_DETAIL_EPISODE_TITLE), r));
  }
  // Drawn after either layout, so that the mark lies over the cell's background and texts.
  if (looked) _pic(canvas, _res("episode", "looked"), _at(_row(APP_MAIN_ROW_DETAIL_EPISODE_LOOKED), r));
  return SUCCESS;
}

int32 _play_cell_paint(WIDGET *cell, CANVAS *canvas, SD_RECT *) { return _cell_paint(cell, canvas, false); }
int32 _download_cell_paint(WIDGET *cell, CANVAS *canvas, SD_RECT *) { return _cell_paint(cell, canvas, true); }

// Lays out one comment from the table's rows. Without a title the author, stars and content all
// move up by the title row's 20 points, by shifting the rectangle they are placed in rather than
// each row.
int32 _comment_paint(WIDGET *cell, CANVAS *canvas, SD_RECT *) {
  const auto *item = static_cast<const MOVIE_DETAIL_COMMENT_ITEM *>(get_widget_data(cell));
  if (item == nullptr) return SUCCESS;
  const SD_RECT r = _client(cell);
  const MOVIE_COMMENT_CONTENT &c = item->content;
  const bool titled = _has_text(&c.review_title);
  const int32 up = titled ? 0 : kTitleRowHeight;
  if (titled) {
    _text(canvas, "14_black_left", vstring_cstr(&c.review_title), _at(_row(APP_MAIN_ROW_DETAIL_COMMENT_TITLE), r));
  }
  const SD_RECT shift{r.left, r.top - up, r.right, r.bottom - up};
  _text(canvas, "12_black_left_bold", vstring_cstr(&c.author), _at(_row(APP_MAIN_ROW_DETAIL_COMMENT_AUTHOR), shift));
  const SD_RECT stars = _at(_row(APP_MAIN_ROW_DETAIL_COMMENT_STARS), shift);
  // The count is clamped to the five stars drawn: 7 lights five and -1 none. The width is a whole
  // division, so a row 63 wide gives stars of 12 and leaves 3 points free at the right.
  const int32 w = _w(stars) / 5, on = c.star < 0 ? 0 : c.star > 5 ? 5 : c.star;
  for (int32 i = 0; i < 5; ++i) {
    const SD_RECT star{stars.left + i * w, stars.top, stars.left + (i + 1) * w, stars.bottom};
    _pic(canvas, _common(i < on ? "star_on" : "star"), star);
  }
  SD_RECT content = _at(_row(APP_MAIN_ROW_DETAIL_COMMENT_CONTENT), shift);
  // Must be the same surplus by which _comment_cell made the cell taller; otherwise a long text
  // would be cut short or run out of its cell.
  content.bottom += item->extra_height;
  const char *text = vstring_cstr(&c.review_content);
  catalogue_paint_wrapped_text(canvas, item->text_env, text, &content);
  return SUCCESS;
}

// ---- cells ----

void _free_episode_item(MOVIE_DETAIL_EPISODE_ITEM *item) {
  // Also takes an item that is only half filled, which _episode_item relies on when a text cannot
  // be copied. The page pointer is only borrowed and stays untouched.
  for (char *text : {item->title, item->date, item->poster_path}) {
    if (text != nullptr) sd_free(text);
  }
  if (item->poster != nullptr) destroy_canvas(item->poster);
  sd_free(item);
}

int32 _episode_destroy(WIDGET *cell, int32, void *, int32 *) {
  auto *item = static_cast<MOVIE_DETAIL_EPISODE_ITEM *>(get_widget_data(cell));
  // Cleared before the item is freed, so that a handler or painter which still reaches the cell
  // finds no data instead of a freed block.
  set_widget_data(cell, nullptr);
  if (item != nullptr) _free_episode_item(item);
  return 1;
}

// Drops the decoded picture when the event's value is 0, which keeps memory down in long lists.
// The file path stays in the item, so _list_stop_scroll can load the picture again without a new
// request.
int32 _episode_visible_area(WIDGET *cell, int32, void *param, int32 *) {
  auto *item = static_cast<MOVIE_DETAIL_EPISODE_ITEM *>(get_widget_data(cell));
  if (item != nullptr && eui_param_int(param) == 0 && item->poster != nullptr) {
    destroy_canvas(item->poster);
    item->poster = nullptr;
  }
  return 1;
}

CANVAS *_episode_picture(const char *path) {
  const SD_RECT &r = _row(APP_MAIN_ROW_DETAIL_EPISODE_POSTER);
  return catalogue_load_picture(path, _w(r), _h(r));
}

// Called with the cell the queue item was added for. The path is copied because the item keeps it
// after the call; the copy is made before the old path is freed, so a failed copy leaves the item
// as it was. The path is stored even when the picture does not load, which gives _list_stop_scroll
// another chance at it.
int32 _episode_poster_callback(int32 status, void *user_data, MOVIE_POSTER_FILE *document) {
  auto *cell = static_cast<WIDGET *>(user_data);
  auto *item = cell != nullptr ? static_cast<MOVIE_DETAIL_EPISODE_ITEM *>(get_widget_data(cell)) : nullptr;
  if (item == nullptr || status != MOVIE_DATA_STATUS_OK || document == nullptr) return 1;
  char *path = catalogue_dup_vstring(&document->path);
  if (path == nullptr) return 1;
  if (item->poster_path != nullptr) sd_free(item->poster_path);
  item->poster_path = path;
  if (CANVAS *picture = _episode_picture(path)) {
    // The old picture goes only once the new one is loaded, so a failed load keeps what the cell
    // shows.
    if (item->poster != nullptr) destroy_canvas(item->poster);
    item->poster = picture;
  }
  update_widget(cell);
  return SUCCESS;
}

// At rest, the rows around the top one get their stored posters back, and the queue asks from there.
int32 _list_stop_scroll(WIDGET *list, int32, void *, int32 *) {
  PAGE_MOVIE_DETAIL *page = _page_of(list);
  if (page == nullptr) return 1;
  const int32 top = listviewex_get_row_on_top_of_screen(list);
  // The handler serves both episode lists; whichever is not the play list is taken for the
  // download list. Text lists have no queue, hence the null test.
  APP_MAIN_POSTER *queue = list == page->play_list ? page->play_queue : page->download_queue;
  if (queue != nullptr) app_main_poster_set_index(queue, uint32(top > 0 ? top : 0));
  // With row 10 on top the loop covers rows 4 to 39; with row 3 on top the start is held at 0 and
  // it covers rows 0 to 32.
  const int32 first = top - MOVIE_DETAIL_ROWS_BEFORE_TOP > 0 ? top - MOVIE_DETAIL_ROWS_BEFORE_TOP : 0;
  for (int32 row = first; row <= top + MOVIE_DETAIL_ROWS_AFTER_TOP; ++row) {
    WIDGET *cell = listviewex_get_cell(list, row, 0);
    auto *item = cell != nullptr ? static_cast<MOVIE_DETAIL_EPISODE_ITEM *>(get_widget_data(cell)) : nullptr;
    // The rows have no gaps, so the first one without a cell marks the end of the list.
    if (item == nullptr) break;
    if (item->text_mode) continue;
    // Only a picture dropped earlier is loaded again. A cell without a path has had no answer yet
    // and is left to the queue.
    if (item->poster == nullptr && item->poster_path != nullptr) item->poster = _episode_picture(item->poster_path);
    update_widget(cell);
  }
  return 1;
}

// Asks the local-videos object for the episode. A failed call or a missing object counts as not
// downloaded, and a positive answer counts only together with a nonzero task key.
bool _downloaded(int32 movie_id, int32 episode_index) {
  void *local = nullptr;
  if (catalogue_shell_call(&C::app_module_scheduler_get_local, catalogue_shell_scheduler(), &local) != SUCCESS ||
      local == nullptr) {
    return false;
  }
  uint32 key = 0;
  return local_is_download_task_exist_ex(local, movie_id, episode_index, &key) != 0 && key != 0;
}

// Builds the data of one cell, with its own copies of the texts, so the cell does not depend on
// the episode document. Gives NULL when the block or a needed text cannot be made, having freed
// whatever was filled by then. The caller owns the item until it is tied to a cell.
MOVIE_DETAIL_EPISODE_ITEM *_episode_item(PAGE_MOVIE_DETAIL *page, const MOVIE_EPISODE_LIST *doc,
                                         const MOVIE_EPISODE_INFO *e, bool text_mode, bool download) {
  MOVIE_DETAIL_EPISODE_ITEM *item = nullptr;
  if (sd_calloc(sizeof *item, reinterpret_cast<void **>(&item)) != SUCCESS) return nullptr;
  item->movie_id = page->movie_id;
  item->episode_index = e->episode_index;
  item->start_index = doc->start_index;
  item->pay_type = page->movie_info != nullptr ? page->movie_info->pay_type : 0;
  // Looked up once, when the cell is made; painting uses the stored answer. The lookup is left out
  // for play cells, which have no use for it.
  item->downloaded = download && _downloaded(page->movie_id, e->episode_index) ? 1 : 0;
  item->text_mode = text_mode ? 1 : 0;
  item->title = catalogue_dup_vstring(text_mode ? &e->short_intro : &e->episode_title);
  if (text_mode) item->date = catalogue_dup_vstring(&e->date);
  item->page = page;
  if (item->title == nullptr || (text_mode && item->date == nullptr)) {
    _free_episode_item(item);
    return nullptr;
  }
  return item;
}

// One list of the episodes in a tab's page; its cells' events go to the handler and on to the list.
WIDGET *_episode_list(PAGE_MOVIE_DETAIL *page, const MOVIE_EPISODE_LIST *doc, int32 tab, APP_MAIN_POSTER **queue) {
  // The film record and the tab's page must exist already: the episode callback checks for the
  // record, and _show_detail builds the tabs right after storing it.
  const MOVIE_INFO *info = page->movie_info;
  const bool text_mode = info->display_type == MOVIE_DETAIL_TEXT_DISPLAY;
  const bool download = tab == MOVIE_DETAIL_TAB_DOWNLOAD;
  WIDGET *parent = page->tab_bodies[tab];
  const SD_RECT area = _client(parent);
  WIDGET *list = create_listviewex(download ? MOVIE_DETAIL_DOWNLOAD_LIST_ID : MOVIE_DETAIL_PLAY_LIST_ID, parent, &area,
                                   1, 0, 0, 1);
  if (list == nullptr) return nullptr;
  set_widget_data(list, page);
  listviewex_set_show_style(list, LISTVIEWEX_STYLE_MAIN);
  listviewex_set_main_attr(list, -1, 0);
  listviewex_use_scrollbar(list);
  if (text_mode) {
    listviewex_set_left_margin(list, 8);
    listviewex_set_right_margin(list, 0);
    listviewex_set_top_margin(list, 0);
    listviewex_set_bottom_margin(list, download ? 18 : 10);
  } else {
    listviewex_set_left_margin(list, 0);
    listviewex_set_right_margin(list, 2);
    listviewex_set_top_margin(list, 0);
    listviewex_set_bottom_margin(list, 0);
    // Only poster mode makes a queue. In text mode the caller's slot stays null, which
    // _start_queue and _list_stop_scroll read as "no posters to fetch".
    app_main_poster_create(queue, uint32(_episodes_of(doc)), list);
  }
  connect_event(list, EVENT_LIST_SCROLL_END, nullptr, _list_stop_scroll, 1);
  const SD_RECT &cell_rect = _row(text_mode ? APP_MAIN_ROW_DETAIL_TEXT_CELL : APP_MAIN_ROW_DETAIL_EPISODE_CELL);
  for (LIST_NODE *n = LIST_BEGIN(doc->episodes); n != LIST_END(doc->episodes); n = LIST_NEXT(n)) {
    const auto *e = static_cast<const MOVIE_EPISODE_INFO *>(LIST_VALUE(n));
    MOVIE_DETAIL_EPISODE_ITEM *item = _episode_item(page, doc, e, text_mode, download);
    // A failure part way ends the filling but not the list: the rows added so far stay and the
    // list is still returned.
    if (item == nullptr) break;
    WIDGET *cell = create_widget(0, list, &cell_rect, 1, 0, kPlainWidget);
    if (cell == nullptr) {
      // The cell does not exist, so its destroy handler cannot free the item. From the connection
      // of _episode_destroy below, destroying the cell frees the item with it.
      _free_episode_item(item);
      break;
    }
    set_widget_data(cell, item);
    connect_event(cell, EVENT_DESTROY, nullptr, _episode_destroy, 1);
    set_widget_render_handler(cell, download ? _download_cell_paint : _play_cell_paint);
    // Press, drag, release and click all go to one handler, which has to tell them apart by the
    // event id.
    for (int32 ev : {int32(EVENT_LBUTTONDOWN), int32(EVENT_DRAG), int32(EVENT_LBUTTONUP), int32(EVENT_CLICK)}) {
      connect_event(cell, ev, nullptr,
                    download ? page_movie_detail_download_item_click : page_movie_detail_play_item_click, 1);
    }
    CROSSLINK_NODE *row = listviewex_add_row(list, LISTVIEWEX_ADD_BOTTOM);
    if (row == nullptr || listviewex_add_row_cell(list, row, cell, 0, nullptr) != SUCCESS) {
      // Destroying the cell also runs _episode_destroy, so the item must not be freed here as
      // well.
      destroy_widget(cell);
      break;
    }
    if (text_mode) continue;
    connect_event(cell, EVENT_VISIBLE_AREA, nullptr, _episode_visible_area, 1);
    // The cell is what _episode_poster_callback gets back as its user data. That is why
    // page_movie_detail_inactivate destroys the queues before the window with its cells.
    const APP_MAIN_POSTER_ITEM poster{
        cell, page->movie_id, e->episode_index, page->param.restore, 0, _episode_poster_callback, 0};
    app_main_poster_add(*queue, &poster);
  }
  listviewex_on_show_style_change(list);
  return list;
}

// Starts fetching at the row on top, so the posters in view come first. It therefore has to be
// called after the list's offset or top row is set. A top row below 0, as an empty list may give,
// becomes 0.
void _start_queue(WIDGET *list, APP_MAIN_POSTER *queue) {
  if (queue == nullptr) return;
  const int32 top = listviewex_get_row_on_top_of_screen(list);
  app_main_poster_set_index(queue, uint32(top > 0 ? top : 0));
  app_main_poster_start_download(queue);
}

// ---- requests ----

int32 _ask(PAGE_MOVIE_DETAIL *page, int32 what, uint32 caller) {
  // The caller id names the widget whose life decides whether the answer is still wanted: the
  // window for the detail, the body for the episodes. A page that is being restored asks with the
  // cache allowed. The film's source goes with the detail request only.
  MOVIE_DATA_REQUEST q{};
  q.use_cache = page->param.restore;
  q.caller_id = caller;
  q.caller_context = page;
  q.param1 = page->movie_id;
  if (what == kAskDetail) {
    q.param2 = page->source;
    return movie_data_get_movie_detail(&q, _page_movie_detail_get_detail_callback);
  }
  return movie_data_get_movie_episode_list(&q, _page_movie_detail_get_episode_list_callback);
}

// What the cannot-connect window keeps to ask again.
struct Retry {
  // Keeps the caller id of the failed request, so a repeated answer passes the same test in
  // _page_for as the first would have.
  MOVIE_DATA_REQUEST request;
  int32 what;
};

// Owns the Retry once the window was shown with it, and frees it at the end for any choice,
// including one that is neither retry nor local videos.
int32 _on_problem_choice(int32 choice, void *data) {
  auto *retry = static_cast<Retry *>(data);
  if (retry == nullptr) return 1;
  if (choice == kChoiceRetry) {
    MOVIE_DATA_CALLBACK callback = retry->what == kAskDetail ? _page_movie_detail_get_detail_callback
                                                             : _page_movie_detail_get_episode_list_callback;
    // A page gone meanwhile refuses the answer by its widget's id.
    if (is_widget_internal_id_valid(int32(retry->request.caller_id))) {
      if (retry->what == kAskDetail) {
        movie_data_get_movie_detail(&retry->request, callback);
      } else {
        movie_data_get_movie_episode_list(&retry->request, callback);
      }
    }
  } else if (choice == kChoiceLocal) {
    _page_movie_detail_open_local();
  }
  sd_free(retry);
  return SUCCESS;
}

// Copies the failed request into a block that can wait for the user's choice, because the answer's
// own request is not held here beyond this call. Nothing is offered when the answer carries no
// request or memory runs out.
void _offer_retry(const MOVIE_DATA_RESULT *result, int32 what) {
  const auto *asked = static_cast<const MOVIE_DATA_REQUEST *>(result->request);
  Retry *retry = nullptr;
  if (asked == nullptr || sd_calloc(sizeof *retry, reinterpret_cast<void **>(&retry)) != SUCCESS) return;
  retry->request.use_cache = asked->use_cache;
  retry->request.caller_id = asked->caller_id;
  retry->request.caller_context = asked->caller_context;
  retry->request.param1 = asked->param1;
  retry->request.param2 = asked->param2;
  retry->request.param3 = asked->param3;
  // Neither request of this page uses a keyword, so it is set empty and not copied; the Retry then
  // owns no text and a plain sd_free is enough for it.
  vstring_construct(&retry->request.keyword);
  retry->what = what;
  if (catalogue_shell_call(&C::app_common_show_network_problem_wnd, _on_problem_choice, static_cast<void *>(retry)) !=
      SUCCESS) {
    // The window was not shown, so _on_problem_choice will not run and the block has to be freed
    // here.
    sd_free(retry);
  }
}

// Checks the widget as well as the pointer, since the widget may have been destroyed together with
// its parent. The slot is cleared either way, so a second call does nothing.
void _drop(WIDGET **w) {
  if (*w != nullptr && is_widget_valid(*w)) destroy_widget(*w);
  *w = nullptr;
}

// Swaps the loading image for the "no comments" text. Reached when the request cannot be sent,
// when the answer has failed and when the list comes out empty.
void _show_no_comments(PAGE_MOVIE_DETAIL *page) {
  if (page->no_comment != nullptr) set_widget_visible(page->no_comment, 1);
  _drop(&page->comment_loading);
}

int32 _film_poster_callback(int32 status, void *user_data, MOVIE_POSTER_FILE *document) {
  auto *page = static_cast<PAGE_MOVIE_DETAIL *>(user_data);
  if (page == nullptr || status != MOVIE_DATA_STATUS_OK || document == nullptr) return 1;
  // Loaded at the size _poster_paint will draw: a frame of 120 by 168 gives an inner picture of
  // 111 by 160.
  const SD_RECT inner = _poster_picture(_row(APP_MAIN_ROW_DETAIL_POSTER));
  CANVAS *picture = catalogue_load_picture(vstring_cstr(&document->path), _w(inner), _h(inner));
  if (picture == nullptr) return 1;
  // A failed load has already returned above, so the poster on show is replaced only by a usable
  // one.
  if (page->poster != nullptr) destroy_canvas(page->poster);
  page->poster = picture;
  if (page->poster_widget != nullptr) update_widget(page->poster_widget);
  return SUCCESS;
}

// Frees the small record that ties the button to its page and index, after taking it off the
// button so that _tab_paint finds null and draws nothing.
int32 _tab_title_destroy(WIDGET *button, int32, void *, int32 *) {
  void *tab = get_widget_data(button);
  set_widget_data(button, nullptr);
  if (tab != nullptr) sd_free(tab);
  return 1;
}

// Builds the button row with its markers, the tab page with its four pages, and the introduction.
// The tab page comes after the buttons, so the shown tab is -1 until then and no button can look
// selected. A failure returns at once and leaves the parts already stored in the page to its
// teardown.
int32 _build_tabs(PAGE_MOVIE_DETAIL *page) {
  for (int32 i = 0; i < MOVIE_DETAIL_TABS; ++i) {
    MOVIE_DETAIL_TAB_TITLE *title = nullptr;
    if (sd_calloc(sizeof *title, reinterpret_cast<void **>(&title)) != SUCCESS) return OUT_OF_MEMORY;
    title->page = page;
    title->index = i;
    WIDGET *button = create_button(MOVIE_DETAIL_TAB_BUTTON_FIRST + i, page->body,
                                   &_row(APP_MAIN_ROW_DETAIL_TAB_FIRST + i), 1, MOVIE_DETAIL_TAB_ATTRIBUTES, nullptr);
    if (button == nullptr) {
      // Until the destroy handler is connected to a button, the record has no other owner.
      sd_free(title);
      return OUT_OF_MEMORY;
    }
    set_widget_data(button, title);
    connect_event(button, EVENT_DESTROY, nullptr, _tab_title_destroy, 1);
    set_widget_render_handler(button, _tab_paint);
    // The download tab has a click handler of its own; the other three share one.
    connect_event(button, EVENT_CLICK, nullptr,
                  i == MOVIE_DETAIL_TAB_DOWNLOAD ? page_movie_detail_download_tab_click : page_movie_detail_tab_click,
                  1);
    page->tabs[i] = button;
    // Made hidden; page_movie_detail_show_tab later reveals the one for the current tab. The id
    // carries the index that _marker_paint reads back.
    page->markers[i] = create_widget(MOVIE_DETAIL_MARKER_FIRST + i, page->body,
                                     &_row(APP_MAIN_ROW_DETAIL_MARKER_FIRST + i), 0, 0, kPlainWidget);
    if (page->markers[i] == nullptr) return OUT_OF_MEMORY;
    set_widget_render_handler(page->markers[i], _marker_paint);
  }
  const SD_RECT none{0, 0, 0, 0};
  page->titles_row = create_widget(0, page->body, &none, 0, 0, kPlainWidget);
  if (page->titles_row == nullptr) return OUT_OF_MEMORY;
  page->tab_page =
      create_tabpage_with_titles(0, page->body, &_row(APP_MAIN_ROW_DETAIL_TAB_PAGE), 1, 0, page->titles_row);
  if (page->tab_page == nullptr) return OUT_OF_MEMORY;
  for (int32 i = 0; i < MOVIE_DETAIL_TABS; ++i) {
    // The pages must be added in tab order, because their position is the index that
    // page_movie_detail_show_tab selects and page_movie_detail_shown_tab answers: 0 for play up to
    // 3 for the introduction.
    page->tab_bodies[i] = tabpage_create_new_page(page->tab_page, kTabFaces[i], nullptr);
    if (page->tab_bodies[i] == nullptr) return OUT_OF_MEMORY;
    set_widget_render_handler(page->tab_bodies[i], _tab_body_paint);
  }
  // The introduction: the film's intro after six spaces, in a board inset 4, 3 and 20 points.
  const SD_RECT body = _client(page->tab_bodies[MOVIE_DETAIL_TAB_INTRO]);
  const SD_RECT board{body.left + 4, body.top + 20, body.right - 3, body.bottom};
  page->intro_board =
      create_textboard(MOVIE_DETAIL_INTRO_BOARD_ID, page->tab_bodies[MOVIE_DETAIL_TAB_INTRO], &board, 0, 1);
  if (page->intro_board == nullptr) return OUT_OF_MEMORY;
  set_textboard_always_bounce_vertical(page->intro_board, 1);
  const std::string intro = std::string("      ") + vstring_cstr(&page->movie_info->intro);
  set_textboard_content(page->intro_board, intro.c_str(), catalogue_font(PAGE_MOVIE_DETAIL_TEXT_ENV));
  return SUCCESS;
}

// The comment page's "暂无影评" (hidden until needed) and its loading image.
int32 _build_comment_page(PAGE_MOVIE_DETAIL *page) {
  WIDGET *parent = page->tab_bodies[MOVIE_DETAIL_TAB_COMMENTS];
  page->no_comment = create_text(MOVIE_DETAIL_NO_COMMENT_ID, parent, &_row(APP_MAIN_ROW_DETAIL_NO_COMMENT), 0,
                                 TEXT_ATTR_NO_BACKGROUND, kNoComments);
  if (page->no_comment == nullptr) return OUT_OF_MEMORY;
  set_widget_render_handler(page->no_comment, _no_comment_paint);
  page->comment_loading =
      page_movie_detail_make_gif(parent, &_row(APP_MAIN_ROW_DETAIL_COMMENT_LOADING), kLoadingGif, 0);
  if (page->comment_loading == nullptr) return OUT_OF_MEMORY;
  image_set_blend_mode(page->comment_loading, 8);
  return SUCCESS;
}

// Builds the body from the film's detail and sends the follow-up requests. A title passed in by
// the opener is kept; the document's title is used only when there was none. This comes before the
// test for an earlier answer, so a page left without a title can still get one from a retry.
int32 _show_detail(PAGE_MOVIE_DETAIL *page, const MOVIE_INFO *doc) {
  if (page->title == nullptr) page->title = catalogue_dup_vstring(&doc->title);
  if (page->head != nullptr) invalidate_widget(page->head, nullptr);
  if (page->movie_info != nullptr) return SUCCESS;  // a second answer (a retry) changes nothing built
  MOVIE_INFO *info = nullptr;
  if (sd_calloc(sizeof *info, reinterpret_cast<void **>(&info)) != SUCCESS) return OUT_OF_MEMORY;
  // The page keeps its own copy, since painters and click handlers use it long after the answer is
  // gone. It is released through movie_data_movie_info_clean and then sd_free.
  if (movie_data_movie_info_copy(info, doc) != SUCCESS) {
    sd_free(info);
    return OUT_OF_MEMORY;
  }
  // Has to be set before the tabs are built: _build_tabs reads the intro from it, and the painters
  // take a null here as "nothing to show".
  page->movie_info = info;
  // Created hidden, beneath the loading image's time on show; the episode callback makes it
  // visible.
  page->body = create_widget(0, page->window, &_row(APP_MAIN_ROW_DETAIL_BODY), 0, 0, kPlainWidget);
  if (page->body == nullptr) return OUT_OF_MEMORY;
  set_widget_data(page->body, page);
  set_widget_render_handler(page->body, _body_paint);
  page->poster_widget =
      create_widget(MOVIE_DETAIL_POSTER_ID, page->body, &_row(APP_MAIN_ROW_DETAIL_POSTER), 1, 0, kPlainWidget);
  if (page->poster_widget == nullptr) return OUT_OF_MEMORY;
  set_widget_data(page->poster_widget, page);
  set_widget_render_handler(page->poster_widget, _poster_paint);
  connect_event(page->poster_widget, EVENT_CLICK, nullptr, page_movie_detail_poster_click, 1);
  SD_CHECK(_build_tabs(page));
  // A single film opens on the introduction, a series on its play list: an episode count of 1
  // gives tab 3, a count of 12 gives tab 0. A restored page goes back to its saved tab, provided
  // the stored index is one of the four.
  int32 tab = info->episode_count < 2 ? MOVIE_DETAIL_TAB_INTRO : MOVIE_DETAIL_TAB_PLAY;
  if (page->param.restore && page->param.tab_index >= 0 && page->param.tab_index < MOVIE_DETAIL_TABS) {
    tab = page->param.tab_index;
  }
  page_movie_detail_show_tab(page, tab);
  SD_CHECK(_build_comment_page(page));

  // A queue of one for the film's own poster, with -1 in place of an episode index and the page,
  // not a cell, as the callback's user data. If the queue cannot be made, the page goes on with
  // the placeholder.
  if (app_main_poster_create(&page->poster_queue, 1, page->window) == SUCCESS) {
    const APP_MAIN_POSTER_ITEM film{page, page->movie_id, -1, page->param.restore, 0, _film_poster_callback, 0};
    app_main_poster_add(page->poster_queue, &film);
    app_main_poster_start_download(page->poster_queue);
  }
  // Comments and episodes are tied to the body rather than the window, as their callbacks fill
  // parts that live inside it.
  const uint32 body_id = uint32(get_widget_internal_id(page->body));
  MOVIE_DATA_REQUEST q{};
  q.use_cache = page->param.restore;
  q.caller_id = body_id;
  q.caller_context = page;
  q.param1 = page->movie_id;
  // A request that could not be sent brings no callback, so the loading image would stay; the "no
  // comments" text is shown right away instead.
  if (movie_data_get_movie_comments(&q, _page_movie_detail_get_comments_callback) != SUCCESS) _show_no_comments(page);
  // Asked for single films too, although they get no episode lists: the callback of this request
  // is what removes the loading image and shows the body.
  _ask(page, kAskEpisodes, body_id);
  return SUCCESS;
}

// Fills the play tab and, where that tab is visible, the download tab. The history is read first,
// because the watched episode decides where the play list starts.
int32 _build_episode_lists(PAGE_MOVIE_DETAIL *page, const MOVIE_EPISODE_LIST *doc) {
  HISTORY_VOD_RECORD record{};
  void *history = catalogue_shell_history();
  // The lookup is for the film as a whole, with -1 in place of an episode. A record whose state is
  // 0 counts as none, which leaves last_vod_episode as it was.
  if (history != nullptr &&
      catalogue_shell_call(&C::history_get_vod_record, history, page->movie_id, int32(-1), &record) == SUCCESS &&
      record.state != 0) {
    page->last_vod_episode = record.episode_index;
  }
  const bool restoring = page->param.restore != 0;
  page->play_list = _episode_list(page, doc, MOVIE_DETAIL_TAB_PLAY, &page->play_queue);
  if (page->play_list == nullptr) return OUT_OF_MEMORY;
  // A saved offset takes precedence over the last watched episode, so coming back shows the list
  // where the user left it.
  if (restoring && page->param.tab_index == MOVIE_DETAIL_TAB_PLAY) {
    listviewex_set_offset(page->play_list, &page->param.play_list_offset, 0);
  } else if (page->last_vod_episode >= 0) {
    // Turns an episode index into a row: with a list starting at 1, watched episode 5 is row 4.
    listviewex_set_row_on_top_of_screen(page->play_list, page->last_vod_episode - doc->start_index);
  }
  // Only now is the top row final, and the queue begins at it.
  _start_queue(page->play_list, page->play_queue);
  // A hidden download button means there is no way to that tab, so its list and second poster
  // queue are not made.
  if (page->tabs[MOVIE_DETAIL_TAB_DOWNLOAD] == nullptr || !is_widget_visible(page->tabs[MOVIE_DETAIL_TAB_DOWNLOAD])) {
    return SUCCESS;
  }
  page->download_list = _episode_list(page, doc, MOVIE_DETAIL_TAB_DOWNLOAD, &page->download_queue);
  if (page->download_list == nullptr) return OUT_OF_MEMORY;
  // This list uses tab_offset, the offset of whichever list was showing, and so only when the
  // saved tab was this one. The play list has a field of its own.
  if (restoring && page->param.tab_index == MOVIE_DETAIL_TAB_DOWNLOAD) {
    listviewex_set_offset(page->download_list, &page->param.tab_offset, 0);
  }
  _start_queue(page->download_list, page->download_queue);
  return SUCCESS;
}

void _free_comment_item(MOVIE_DETAIL_COMMENT_ITEM *item) {
  // The content's texts are released before the block that holds their pointers.
  movie_data_movie_comment_content_clean(&item->content);
  sd_free(item);
}

int32 _comment_destroy(WIDGET *cell, int32, void *, int32 *) {
  auto *item = static_cast<MOVIE_DETAIL_COMMENT_ITEM *>(get_widget_data(cell));
  set_widget_data(cell, nullptr);
  if (item != nullptr) _free_comment_item(item);
  return 1;
}

// A comment's cell: as tall as its content needs, or the short untitled layout for a short one.
WIDGET *_comment_cell(WIDGET *list, const MOVIE_COMMENT_CONTENT *c, int32 row) {
  // The item gets its own copy of the comment, so the cell outlives the answer's document. NULL
  // means nothing was kept; otherwise the item belongs to the cell and _comment_destroy frees it.
  MOVIE_DETAIL_COMMENT_ITEM *item = nullptr;
  if (sd_calloc(sizeof *item, reinterpret_cast<void **>(&item)) != SUCCESS) return nullptr;
  if (movie_data_movie_comment_content_copy(&item->content, c) != SUCCESS) {
    sd_free(item);
    return nullptr;
  }
  item->row = row;
  item->text_env = PAGE_MOVIE_DETAIL_TEXT_ENV;
  const SD_RECT &content = _row(APP_MAIN_ROW_DETAIL_COMMENT_CONTENT);
  const SD_RECT &short_cell = _row(APP_MAIN_ROW_DETAIL_COMMENT_NO_TITLE);
  SD_RECT cell_rect = _row(APP_MAIN_ROW_DETAIL_COMMENT_CELL);
  const char *text = vstring_cstr(&c->review_content);
  // Goes in with the width the text may take and comes back with the measured width and height.
  // Without a font or a text, or when measuring fails, the cell keeps its standard height.
  int32 size[2] = {_w(content), 0};
  QV_TEXTENV *env = catalogue_font(PAGE_MOVIE_DETAIL_TEXT_ENV);
  if (env != nullptr && text != nullptr && text[0] != '\0' &&
      get_multi_line_text_extent(env, text, int32(std::strlen(text)), size) == SUCCESS) {
    // A text 96 high in a content row of 60 gives 36 extra points, added to the cell here and to
    // the content rectangle in _comment_paint.
    if (size[1] > _h(content)) {
      item->extra_height = size[1] - _h(content);
      cell_rect.bottom += item->extra_height;
    } else if (size[0] < _w(short_cell) && !_has_text(&c->review_title)) {
      // Taken only when the text fits the standard height, is narrower than the short cell and has
      // no title above it.
      item->no_title = 1;
      cell_rect.bottom = cell_rect.top + _h(short_cell);
    }
  }
  WIDGET *cell = create_widget(0, list, &cell_rect, 1, 0, kPlainWidget);
  if (cell == nullptr) {
    // The cell was not made, so the item and its copied texts have to be freed by hand.
    _free_comment_item(item);
    return nullptr;
  }
  set_widget_data(cell, item);
  connect_event(cell, EVENT_DESTROY, nullptr, _comment_destroy, 1);
  set_widget_render_handler(cell, _comment_paint);
  return cell;
}

// Builds the list anew from the document; the caller has dropped an earlier one. A cell that fails
// ends the filling, and the rows before it stay.
int32 _build_comments(PAGE_MOVIE_DETAIL *page, const MOVIE_COMMENTS *doc) {
  WIDGET *parent = page->tab_bodies[MOVIE_DETAIL_TAB_COMMENTS];
  const SD_RECT area = _client(parent);
  page->comment_list = create_listviewex(MOVIE_DETAIL_COMMENT_LIST_ID, parent, &area, 1, 0, 0, 1);
  if (page->comment_list == nullptr) return OUT_OF_MEMORY;
  WIDGET *list = page->comment_list;
  listviewex_use_scrollbar(list);
  listviewex_set_always_bounce_vertical(list, 1);
  listviewex_set_left_margin(list, 0);
  listviewex_set_right_margin(list, 0);
  listviewex_set_top_margin(list, 0);
  listviewex_set_bottom_margin(list, 0);
  listviewex_set_show_style(list, LISTVIEWEX_STYLE_DEFAULT);
  int32 row = 0;
  for (LIST_NODE *n = LIST_BEGIN(doc->reviews); n != LIST_END(doc->reviews); n = LIST_NEXT(n), ++row) {
    WIDGET *cell = _comment_cell(list, static_cast<const MOVIE_COMMENT_CONTENT *>(LIST_VALUE(n)), row);
    if (cell == nullptr) break;
    CROSSLINK_NODE *node = listviewex_add_row(list, LISTVIEWEX_ADD_BOTTOM);
    if (node == nullptr || listviewex_add_row_cell(list, node, cell, 0, nullptr) != SUCCESS) {
      // The cell's destroy handler frees the item, so nothing else is to be released.
      destroy_widget(cell);
      break;
    }
  }
  // An empty list is reported like a failure, which makes the caller show the "no comments" text.
  if (listviewex_get_row_num(list) == 0) return 1;
  if (page->param.restore && page->param.tab_index == MOVIE_DETAIL_TAB_COMMENTS) {
    listviewex_set_offset(list, &page->param.tab_offset, 0);
  }
  return SUCCESS;
}

// The page an answer is for, or NULL when its asking widget is gone.
PAGE_MOVIE_DETAIL *_page_for(const MOVIE_DATA_RESULT *result) {
  // The id is tested before the context is touched, since the page behind the pointer may be gone.
  // It also guards a page object that was torn down and activated again: the pointer is the same,
  // but the id belonged to a widget of the earlier run.
  if (result == nullptr || !is_widget_internal_id_valid(int32(result->caller_id))) return nullptr;
  return static_cast<PAGE_MOVIE_DETAIL *>(result->caller_context);
}

void *_hub() {
  void *hub = nullptr;
  return catalogue_shell_call(&C::app_module_get_system_event, &hub) == SUCCESS ? hub : nullptr;
}

}  // namespace

// Expects the object as page_movie_detail_create or page_movie_detail_inactivate leaves it,
// because the slots are filled without freeing old values. Only the window, head and loading image
// are built here; the rest waits for the detail's answer. When a step fails, what was built stays
// in the page, and page_movie_detail_inactivate tests each part before releasing it.
int32 page_movie_detail_activate(PAGE_MOVIE_DETAIL *page, const PAGE_MOVIE_DETAIL_PARAM *param) {
  if (page == nullptr || param == nullptr || param->movie_id == 0) return INVALID_ARGUMENT;
  if (!param->resources_loaded) catalogue_load_resource_file(PAGE_MOVIE_DETAIL_RESOURCE_FILE);
  // Copied because the restore flag, tab and offsets are needed later, when the answers arrive.
  std::memcpy(&page->param, param, sizeof page->param);
  // Forces an end on the copied title before strlen runs over it below.
  page->param.title[sizeof page->param.title - 1] = '\0';
  page->movie_id = param->movie_id;
  page->source = param->source;
  // An empty title leaves page->title null, which tells _show_detail to take the one from the
  // document.
  if (page->param.title[0] != '\0') {
    const size_t n = std::strlen(page->param.title);
    if (sd_malloc(uint32(n + 1), reinterpret_cast<void **>(&page->title)) != SUCCESS) return OUT_OF_MEMORY;
    std::memcpy(page->title, page->param.title, n + 1);
  }
  page->window = create_window(0, &_row(APP_MAIN_ROW_DETAIL_WINDOW), 1, WIDGET_ATTR_TOPLEVEL);
  if (page->window == nullptr) return OUT_OF_MEMORY;
  set_widget_data(page->window, page);
  set_window_render_handler(page->window, _window_paint);
  page->head = create_widget(0, page->window, &_row(APP_MAIN_ROW_DETAIL_HEAD), 1, 0, kPlainWidget);
  if (page->head == nullptr) return OUT_OF_MEMORY;
  set_widget_data(page->head, page);
  set_widget_render_handler(page->head, _head_paint);
  WIDGET *back = create_button(0, page->head, &_row(APP_MAIN_ROW_DETAIL_RETURN), 1, 0, nullptr);
  if (back == nullptr) return OUT_OF_MEMORY;
  set_widget_data(back, page);
  set_widget_render_handler(back, _return_paint);
  connect_event(back, EVENT_CLICK, nullptr, page_movie_detail_return_btn_click, 1);
  page->loading = page_movie_detail_make_gif(page->window, &_row(APP_MAIN_ROW_DETAIL_LOADING), kLoadingGif, 0);
  if (page->loading == nullptr) return OUT_OF_MEMORY;
  image_set_blend_mode(page->loading, 8);
  // Sent once the window exists, as its internal id is what the answer will be matched by.
  const int32 ret = _ask(page, kAskDetail, uint32(get_widget_internal_id(page->window)));
  // The handler reports changes only from its registration on, so the present status is read once
  // here.
  page->network_down = catalogue_shell_call(&C::system_call_get_current_network_status) == PAGE_MOVIE_DETAIL_NET_NONE;
  if (catalogue_shell_call(&C::system_event_register_network, _hub(), _page_movie_detail_network_event_handler,
                           static_cast<void *>(page)) == SUCCESS) {
    // Set only after a successful registration, so that the teardown does not unregister a handler
    // that was never registered.
    page->network_registered = 1;
  }
  return ret;
}

// Runs in two parts: the state is saved while the widgets still exist, then everything is released
// in the order of who uses what. With a null parameter only the release happens.
int32 page_movie_detail_inactivate(PAGE_MOVIE_DETAIL *page, PAGE_MOVIE_DETAIL_PARAM *param) {
  if (page == nullptr) return INVALID_ARGUMENT;
  if (param != nullptr) {
    // Gathered in a zeroed local and copied over at the end, so no old field of the parameter
    // survives by accident. The two resource flags belong to the caller and are carried over by
    // hand.
    PAGE_MOVIE_DETAIL_PARAM out{};
    out.movie_id = page->movie_id;
    out.source = page->source;
    catalogue_copy_text(out.title, int32(sizeof out.title), page->title);
    out.resources_loaded = param->resources_loaded;
    out.keep_resources = param->keep_resources;
    // Makes the next activation return to the saved tab and offsets and allow cached answers.
    out.restore = 1;
    const int32 tab = page_movie_detail_shown_tab(page);
    // Before the tabs exist there is no shown tab; the one the page was opened with is then kept,
    // so leaving early does not lose it.
    out.tab_index = tab >= 0 ? tab : page->param.tab_index;
    // The introduction has no list, so with that tab showing tab_offset stays zero.
    WIDGET *shown = tab == MOVIE_DETAIL_TAB_PLAY       ? page->play_list
                    : tab == MOVIE_DETAIL_TAB_DOWNLOAD ? page->download_list
                    : tab == MOVIE_DETAIL_TAB_COMMENTS ? page->comment_list
                                                       : nullptr;
    if (shown != nullptr) listviewex_get_offset(shown, &out.tab_offset);
    // Saved whatever tab is showing, apart from tab_offset, which may at that moment describe
    // another list.
    if (page->play_list != nullptr) listviewex_get_offset(page->play_list, &out.play_list_offset);
    std::memcpy(param, &out, sizeof out);
  }
  // Unregistered before the page is cleared, since the handler gets the page as its user data and
  // would act on it.
  if (page->network_registered) {
    catalogue_shell_call(&C::system_event_unregister_network, _hub(), _page_movie_detail_network_event_handler);
  }
  page_movie_detail_forget_saves(page);
  // The queues first: their answers on the way are detached before the cells go.
  for (APP_MAIN_POSTER **q : {&page->poster_queue, &page->play_queue, &page->download_queue}) {
    if (*q != nullptr) app_main_poster_destroy(*q);
    *q = nullptr;
  }
  catalogue_end_window(page->msg_wnd);
  page->msg_wnd = nullptr;
  if (_live(page->window)) {
    // The window goes before the title, the film record and the poster, because its widgets paint
    // from them. The cells and tab buttons free their own data in their destroy handlers as they
    // go.
    close_window(page->window);
    destroy_window(page->window);
  }
  if (page->title != nullptr) sd_free(page->title);
  if (page->movie_info != nullptr) {
    movie_data_movie_info_clean(page->movie_info);
    sd_free(page->movie_info);
  }
  if (page->poster != nullptr) destroy_canvas(page->poster);
  // The pictures stay loaded only when the caller passed a parameter that asks for it.
  const bool keep = param != nullptr && param->keep_resources != 0;
  if (!keep) catalogue_release_resource_group(PAGE_MOVIE_DETAIL_GROUP);
  // Wipes the many widget pointers that went with the window, leaving the object as new. The
  // episode index then needs its -1 back, because the wipe made it a real index.
  std::memset(page, 0, sizeof *page);
  page->last_vod_episode = -1;
  return SUCCESS;
}

// Answers 1 for a page that is gone and success otherwise, even when nothing could be shown. A
// denied request ends here without a retry window, while other failures offer one.
int32 _page_movie_detail_get_detail_callback(MOVIE_DATA_RESULT *result) {
  PAGE_MOVIE_DETAIL *page = _page_for(result);
  if (page == nullptr) return 1;
  if (result->status == MOVIE_DATA_STATUS_DENIED) return SUCCESS;
  if (result->status != MOVIE_DATA_STATUS_OK) {
    _offer_retry(result, kAskDetail);
    return SUCCESS;
  }
  if (result->document == nullptr) return SUCCESS;
  _show_detail(page, static_cast<const MOVIE_INFO *>(result->document));
  return SUCCESS;
}

int32 _page_movie_detail_get_episode_list_callback(MOVIE_DATA_RESULT *result) {
  PAGE_MOVIE_DETAIL *page = _page_for(result);
  if (page == nullptr) return 1;
  // Tested before the loading image is dropped, so the page stays in its loading state while the
  // user decides whether to ask again.
  if (result->status == MOVIE_DATA_STATUS_DOWNLOAD_FAILED) {
    _offer_retry(result, kAskEpisodes);
    return SUCCESS;
  }
  // From here on the page is shown, with or without episodes: a failure of another kind still
  // leaves the poster, credits and introduction to see.
  _drop(&page->loading);
  if (page->body != nullptr) set_widget_visible(page->body, 1);
  const auto *doc = static_cast<const MOVIE_EPISODE_LIST *>(result->document);
  // Lists are built only for a good answer about a series of two or more episodes, and only once:
  // an existing play list means an earlier answer was already used.
  if (result->status != MOVIE_DATA_STATUS_OK || doc == nullptr || page->movie_info == nullptr ||
      page->movie_info->episode_count < 2 || page->play_list != nullptr) {
    return SUCCESS;
  }
  _build_episode_lists(page, doc);
  return SUCCESS;
}

// Unlike the other two callbacks it offers no retry: a failure is shown as "no comments".
int32 _page_movie_detail_get_comments_callback(MOVIE_DATA_RESULT *result) {
  PAGE_MOVIE_DETAIL *page = _page_for(result);
  if (page == nullptr) return 1;
  const auto *doc = static_cast<const MOVIE_COMMENTS *>(result->document);
  if (result->status != MOVIE_DATA_STATUS_OK || doc == nullptr) {
    _show_no_comments(page);
    return SUCCESS;
  }
  _drop(&page->comment_loading);
  // A second answer replaces the list instead of adding another over it.
  _drop(&page->comment_list);
  if (_build_comments(page, doc) != SUCCESS) _show_no_comments(page);
  return SUCCESS;
}

// The four entries below fit the page to the main window's untyped sub-state interface. They are
// thin casts: the object made here is the one handed back to the other three.
int32 page_movie_detail_sub_state_create(void **out) {
  if (out == nullptr) return -1;
  PAGE_MOVIE_DETAIL *page = nullptr;
  SD_CHECK(page_movie_detail_create(&page));
  *out = page;
  return SUCCESS;
}

int32 page_movie_detail_sub_state_activate(void *object, APP_MAIN_PARAM_DATA *block) {
  // The block's detail part is both the input here and the place where the inactivate entry saves,
  // which is how the page finds its tab and offsets on the way back. The block must not be null,
  // as its member is taken directly.
  return page_movie_detail_activate(static_cast<PAGE_MOVIE_DETAIL *>(object), &block->detail);
}

int32 page_movie_detail_sub_state_inactivate(void *object, APP_MAIN_PARAM_DATA *block) {
  return page_movie_detail_inactivate(static_cast<PAGE_MOVIE_DETAIL *>(object), &block->detail);
}

// Frees the object only, so it has to follow the inactivate entry.
int32 page_movie_detail_sub_state_destroy(void *object) {
  return page_movie_detail_destroy(static_cast<PAGE_MOVIE_DETAIL *>(object));
}
