// The home page. The carousel holds n + 2 pages (the last poster, the n posters, the first
// again) so that a turn past either end can land on a copy and jump back unseen. A big poster is
// asked from the cache only when its file is there: a failed one or a new film downloads again.
// Taps into the detail page or the browser take this page down: those handlers touch nothing after.
#include "catalogue/pages/page_home.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/app_main_rows.h"
#include "catalogue/shell/app_main_wnd.h"
#include "catalogue/data/cache_names.h"
#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_pictures.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/pages/page_browser.h"
#include "catalogue/shell/text_copy.h"
#include "platform/files/sd_file.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "ui/base/eui_module.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/os_adapter.h"
#include "ui/resource/resource_path.h"
#include "ui/widgets/button.h"
#include "ui/widgets/container.h"
#include "ui/widgets/image.h"

namespace {

const char kGroup[] = "app_main_wnd";
const char kLoadingGif[] = "image/app_common/home_loading.gif";
const char kPosterLoading[] = "图片载入中...";
const int32 kPlainWidget = 256;
const int32 kLocalModule = 4;
const int32 kMainModule = 2;

// The size of one carousel page. The width is also the distance of one turn, and both values are
// the size at which big posters are loaded.
const int32 kPageWidth = 316, kPageHeight = 138;
// How far a drag must move beyond a page edge before releasing it turns the page; see
// __page_home_big_pst_did_end_draging.
const int32 kDragThreshold = 50;
// Dots are 12 wide and start every 20, which leaves a gap of 8 between neighbours.
const int32 kDotWidth = 12, kDotStep = 20, kDotTop = 5, kDotBottom = 14;
// Film row.
const int32 kRowPosterWidth = 61, kRowPosterHeight = 84;

// Becomes 1 once each big poster of a page has had its answer, successful or not. It outlives the
// page, so a page built later can take posters from the cache; page_home_reset_run clears it.
int g_big_poster_cached = 0;

UI_RESOURCE *_res(const char *a, const char *b) { return get_resource3(kGroup, a, b); }
UI_RESOURCE *_res(const char *a, const char *b, const char *c) { return get_resource4(kGroup, a, b, c); }

bool _pressed(WIDGET *w) { return (get_widget_attribute(w) & WIDGET_ATTR_PRESSED) != 0; }

// Moves r by the top left corner of in and keeps its size. With r {10, 5, 71, 89} and in starting
// at (0, 90) the result is {10, 95, 71, 179}.
SD_RECT _at(const SD_RECT &r, const SD_RECT &in) {
  return SD_RECT{r.left + in.left, r.top + in.top, r.right + in.left, r.bottom + in.top};
}

SD_RECT _rect_of(WIDGET *w) {
  SD_RECT r{};
  get_widget_rect(w, &r);
  return r;
}

// The copy belongs to the caller and is released with _free_text, which accepts NULL.
char *_dup(const vstring &text) { return catalogue_dup_vstring(&text); }

void _free_text(char *text) {
  if (text != nullptr) sd_free(text);
}

// Builds the cache name for the film and looks for the file under it. A name that cannot be built
// counts as no file, which leads to a download.
bool _big_poster_file_exists(int32 movie_id) {
  MOVIE_DATA_CACHE_VALUES values{};
  values.movie_id = movie_id;
  values.episode_index = -1;
  MOVIE_DATA_CACHE_NAME name;
  return movie_data_cache_name(CACHE_FILE_BIG_POSTER, &values, nullptr, &name) == SUCCESS && sd_file_exist(name.path);
}

// The title usually belongs to an item of the page that the state change destroys, so it is copied
// into a local parameter first. A NULL title leaves the zeroed field empty, and without a main
// window nothing happens.
void _open_detail(int32 movie_id, const char *title) {
  PAGE_MOVIE_DETAIL_PARAM detail{};
  detail.movie_id = movie_id;
  if (title != nullptr) catalogue_copy_text(detail.title, int32(sizeof detail.title), title);
  detail.source = PAGE_HOME_DETAIL_SOURCE;
  void *main = catalogue_shell_app_main();
  if (main != nullptr) app_main_change_state(main, APP_MAIN_SUB_STATE_DETAIL, &detail);
}

// Works like _open_detail: the texts go into a local parameter before the state change. A text
// that is NULL leaves its field empty. Returns -1 when there is no main window.
int32 _open_browser(const vstring *url, const vstring *en_title, const vstring *ch_title) {
  BROWSER_PARAM browser{};
  const char *u = vstring_cstr(url), *en = vstring_cstr(en_title), *ch = vstring_cstr(ch_title);
  if (u != nullptr) catalogue_copy_text(browser.url, int32(sizeof browser.url), u);
  if (en != nullptr) catalogue_copy_text(browser.title, int32(sizeof browser.title), en);
  if (ch != nullptr) catalogue_copy_text(browser.cn_title, int32(sizeof browser.cn_title), ch);
  browser.type = 0;
  browser.handler = page_browser_handle_link;
  browser.flag = 0;
  void *main = catalogue_shell_app_main();
  return main != nullptr ? app_main_change_state(main, PAGE_HOME_BROWSER_STATE, &browser) : -1;
}

// The body's internal id travels with the page pointer, so the answer can tell whether the page
// still exists before it follows that pointer. The body must therefore be created first. The cache
// is allowed only for a page that comes back with saved state.
int32 _request(PAGE_HOME *page) {
  MOVIE_DATA_REQUEST request{};
  request.use_cache = page->param.has_state;
  request.caller_id = uint32(get_widget_internal_id(page->body));
  request.caller_context = page;
  return movie_data_get_home_page_frame(&request, _page_home_get_main_data_callback);
}

// Gives NULL both for a missing container and for one whose data its destroy handler has already
// cleared; callers treat the two alike.
HOME_CAROUSEL *_carousel_of(WIDGET *container) {
  return container != nullptr ? static_cast<HOME_CAROUSEL *>(get_widget_data(container)) : nullptr;
}

void _arm(WIDGET *container, HOME_CAROUSEL *c) {
  // timer_armed allows one timer at a time. Without it, arming twice would add a second timer that
  // the single removal in _disarm is not written to undo.
  if (c->timer_armed) return;
  add_timer(container, PAGE_HOME_TIMER_ID, PAGE_HOME_TURN_MS);
  c->timer_armed = 1;
}

void _disarm(WIDGET *container, HOME_CAROUSEL *c) {
  if (!c->timer_armed) return;
  remove_timer(container, PAGE_HOME_TIMER_ID);
  c->timer_armed = 0;
}

// Walks the list from the start and gives NULL for an index outside it; a widget that carries NULL
// simply has no poster to show.
HOME_BIG_POSTER_ITEM *_big_poster_at(PAGE_HOME *page, int32 index) {
  int32 i = 0;
  for (LIST_NODE *n = LIST_BEGIN(page->big_posters); n != LIST_END(page->big_posters); n = LIST_NEXT(n), ++i) {
    if (i == index) return static_cast<HOME_BIG_POSTER_ITEM *>(LIST_VALUE(n));
  }
  return nullptr;
}

// Hands the dots widget the current poster and repaints it. The painter uses that item to find its
// way to the page and from there to the carousel.
void _update_dots(HOME_CAROUSEL *c) {
  if (c->dots == nullptr || c->page == nullptr) return;
  set_widget_data(c->dots, _big_poster_at(c->page, c->current));
  update_widget(c->dots);
}

void _free_big_posters(PAGE_HOME *page) {
  // The list may be walked only after page_home_activate has initialised it, and this flag records
  // that.
  if (!page->big_posters_made) return;
  void *value = nullptr;
  // Pops until the list is empty and frees each item with its two texts and its picture. Widgets
  // and download queue hold pointers to these items, so both must be gone before.
  while (list_size(&page->big_posters) > 0 && list_pop(&page->big_posters, &value) == SUCCESS && value != nullptr) {
    auto *item = static_cast<HOME_BIG_POSTER_ITEM *>(value);
    _free_text(item->title);
    _free_text(item->short_intro);
    if (item->poster != nullptr) destroy_canvas(item->poster);
    sd_free(item);
  }
}

// Big posters: the items and their queue; false when memory ran out on the way.
bool _add_big_posters(PAGE_HOME *page, const HOME_PAGE_FRAME *doc) {
  const uint32 n = list_size(&doc->big_posters);
  // The queue is made with room for as many entries as the document has posters, and with the body
  // as its widget.
  if (app_main_poster_create(&page->big_poster_queue, n, page->body) != SUCCESS) return false;
  for (LIST_NODE *node = LIST_BEGIN(doc->big_posters); node != LIST_END(doc->big_posters); node = LIST_NEXT(node)) {
    const auto *movie = static_cast<const HOME_MOVIE_INFO *>(LIST_VALUE(node));
    HOME_BIG_POSTER_ITEM *item = nullptr;
    if (sd_calloc(sizeof(HOME_BIG_POSTER_ITEM), reinterpret_cast<void **>(&item)) != SUCCESS) return false;
    *item = HOME_BIG_POSTER_ITEM{movie->movie_id, _dup(movie->title), _dup(movie->intro), 0, nullptr, page};
    // An item that did not get onto the list is unknown to _free_big_posters, so it is freed here.
    // Items pushed earlier stay on the list and are freed with the page.
    if (list_push(&page->big_posters, item) != SUCCESS) {
      _free_text(item->title);
      _free_text(item->short_intro);
      sd_free(item);
      return false;
    }
    // Both conditions are needed. The flag says that a full round of answers has come in, and the
    // file check catches posters whose download failed or films that are new since then.
    const int32 cached = g_big_poster_cached && _big_poster_file_exists(movie->movie_id) ? 1 : 0;
    // The item itself is the user data, which __page_home_get_big_poster_callback gets back with
    // the file.
    const APP_MAIN_POSTER_ITEM poster{item, movie->movie_id, -1, cached, 1, __page_home_get_big_poster_callback, 0};
    app_main_poster_add(page->big_poster_queue, &poster);
  }
  return true;
}

// The widget keeps data as a bare pointer. Where the data has to be freed with the widget, the
// caller connects an EVENT_DESTROY handler for it.
WIDGET *_plain(int32 id, WIDGET *parent, const SD_RECT &rect, int32 visible, WIDGET_RENDER_HANDLER painter,
               void *data) {
  WIDGET *w = create_widget(id, parent, &rect, visible, 0, kPlainWidget);
  if (w == nullptr) return nullptr;
  set_widget_render_handler(w, painter);
  set_widget_data(w, data);
  return w;
}

// Lays n + 2 pages side by side in a container of its own, then puts the dots and four frame
// pieces into the scroller next to it, so these stay in place while the pages move. The timer
// starts last.
void _build_carousel(PAGE_HOME *page) {
  const int32 n = int32(list_size(&page->big_posters));
  HOME_CAROUSEL *c = nullptr;
  if (sd_calloc(sizeof(HOME_CAROUSEL), reinterpret_cast<void **>(&c)) != SUCCESS) return;
  *c = HOME_CAROUSEL{kPageWidth, n, 1, kDragThreshold, 0, 0, nullptr, 0, page};
  WIDGET *carousel = create_container(0, page->scroller, &app_main_row(APP_MAIN_ROW_HOME_CAROUSEL), 0, 1);
  if (carousel == nullptr) {
    // No widget owns c yet. Once set_widget_data has run, page_home_big_pst_container_destroy
    // frees it.
    sd_free(c);
    return;
  }
  set_widget_data(carousel, c);
  connect_event(carousel, EVENT_DESTROY, nullptr, page_home_big_pst_container_destroy, 1);
  connect_event(carousel, EVENT_TIMER, nullptr, _page_home_big_pst_timeout, 1);
  set_container_proc_will_begin_draging(carousel, __page_home_big_pst_will_begin_draging);
  set_container_proc_did_end_draging(carousel, __page_home_big_pst_did_end_draging);
  set_container_proc_will_begin_decelerating(carousel, __page_home_big_pst_will_begin_decelerating);
  set_container_proc_did_end_scrolling_animation(carousel, __page_home_big_pst_did_end_scrolling_animation);
  page->carousel = carousel;
  const int32 height = app_main_row(APP_MAIN_ROW_HOME_CAROUSEL).bottom - app_main_row(APP_MAIN_ROW_HOME_CAROUSEL).top;
  for (int32 k = 0; k < n + 2; ++k) {
    // With n = 3 the pages k = 0 to 4 show posters 2, 0, 1, 2, 0. Page 0 is the copy of the last
    // poster and page 4 the copy of the first.
    const int32 index = k == 0 ? n - 1 : k == n + 1 ? 0 : k - 1;
    const SD_RECT rect{k * kPageWidth, 0, (k + 1) * kPageWidth, height};
    WIDGET *w = _plain(0, carousel, rect, 1, page_home_big_pst_item_paint, _big_poster_at(page, index));
    if (w == nullptr) break;
    connect_event(w, EVENT_CLICK, nullptr, page_home_big_pst_item_click, 1);
    set_widget_animation(w, 7, 1.0f, 0);
  }
  // Page 0 is a copy, so the carousel starts one page in, at offset 316, where the first real
  // poster lies.
  const SD_POINT first{kPageWidth, 0};
  set_container_content_offset(carousel, &first, 0);
  // A returning page goes on to the offset that page_home_inactivate saved, which was rounded down
  // there to a page edge.
  if (page->param.has_state && page->param.carousel_saved) {
    set_container_content_offset(carousel, &page->param.carousel_offset, 1);
  }
  // The dots are created after the carousel and stored in c, because _update_dots does nothing
  // while c->dots is NULL.
  c->dots = _plain(0, page->scroller, app_main_row(APP_MAIN_ROW_HOME_DOTS), 1, page_home_big_pst_intro_dot_paint, nullptr);
  const WIDGET_RENDER_HANDLER frames[4] = {
      page_home_big_poster_masking_top_paint, page_home_big_poster_masking_bottom_paint,
      page_home_big_poster_masking_left_paint, page_home_big_poster_masking_right_paint};
  for (int32 i = 0; i < 4; ++i) _plain(PAGE_HOME_FRAME_FIRST_ID + i, page->scroller, app_main_row(APP_MAIN_ROW_HOME_FRAMES + i), 1, frames[i], page);
  _update_dots(c);
  _arm(carousel, c);
}

// Turns each recommendation group into a header and, for action 0, a set of hidden film rows. Rows
// get no position here; page_home_show_items_with_rmb_id places and shows them when the header is
// tapped.
void _build_sections(PAGE_HOME *page, HOME_PAGE_FRAME *doc) {
  auto *state = static_cast<HOME_SCROLLER_STATE *>(get_widget_data(page->scroller));
  int32 y = PAGE_HOME_HEADER_TOP, next_id = 1, count = 0;
  for (LIST_NODE *node = LIST_BEGIN(doc->recommends); node != LIST_END(doc->recommends); node = LIST_NEXT(node)) {
    auto *group = static_cast<RECOMMEND_INFO *>(LIST_VALUE(node));
    if (count++ > 0) y += PAGE_HOME_HEADER_HEIGHT;
    const char *url = vstring_cstr(&group->url);
    // Only a group with action 1 and a non-empty address gets a link button. The button points to
    // the group inside the document, not to a copy, so the document has to last as long as the
    // button.
    if (group->action == 1 && url != nullptr && url[0] != '\0') {
      WIDGET *b = _plain(PAGE_HOME_CATEGORY_BTN_ID, page->scroller, app_main_row(APP_MAIN_ROW_HOME_CATEGORY_BTN), 1,
                         page_home_html_page_category_btn_paint, group);
      if (b != nullptr) connect_event(b, EVENT_CLICK, nullptr, page_home_html_page_category_btn_click, 1);
    }
    // This comes after the button, so a group without films can still have its link while it gets
    // no header and uses up no id.
    if (list_size(&group->movies) == 0) continue;
    HOME_SECTION *section = nullptr;
    if (sd_calloc(sizeof(HOME_SECTION), reinterpret_cast<void **>(&section)) != SUCCESS) break;
    *section = HOME_SECTION{group->index, _dup(group->recommend_title), group->action, nullptr, page};
    // The header's widget id is also its section number, and its film rows are numbered id *
    // PAGE_HOME_ROWS_PER_SECTION + k. Opening, closing and painting find the rows again by the
    // same formula.
    const int32 id = next_id++;
    const SD_RECT rect{0, y, 320, y + PAGE_HOME_HEADER_HEIGHT};
    WIDGET *header = _plain(id, page->scroller, rect, 1, page_home_rmd_btns_paint, section);
    if (header == nullptr) {
      // Without a header there is no destroy handler to free the section, so it is released here.
      _free_text(section->title);
      sd_free(section);
      break;
    }
    connect_event(header, EVENT_DESTROY, nullptr, page_home_rmd_btns_destroy, 1);
    connect_event(header, EVENT_CLICK, nullptr, page_home_rmd_btns_click, 1);
    // Sections with another action keep a bare header, with no rows and no poster queue.
    if (group->action != 0) continue;
    app_main_poster_create(&section->poster_queue, list_size(&group->movies), header);
    int32 k = 0;
    for (LIST_NODE *m = LIST_BEGIN(group->movies); m != LIST_END(group->movies); m = LIST_NEXT(m), ++k) {
      const auto *movie = static_cast<const HOME_MOVIE_INFO *>(LIST_VALUE(m));
      HOME_SECTION_ITEM *item = nullptr;
      if (sd_calloc(sizeof(HOME_SECTION_ITEM), reinterpret_cast<void **>(&item)) != SUCCESS) break;
      *item = HOME_SECTION_ITEM{movie->movie_id, _dup(movie->title), _dup(movie->intro), _dup(movie->score),
                                _dup(movie->version), nullptr, movie->pay_type};
      // Rows are created empty and invisible, so they take no space until their section is opened.
      const SD_RECT empty{0, 0, 0, 0};
      WIDGET *row = _plain(id * PAGE_HOME_ROWS_PER_SECTION + k, page->scroller, empty, 0,
                           page_home_rmd_first_movie_paint, item);
      if (row == nullptr) {
        // Calls the destroy handler directly with no widget and the item as param, so that one
        // place knows how to free an item.
        page_home_rmd_first_movie_destroy(nullptr, EVENT_DESTROY, item, nullptr);
        break;
      }
      // One handler takes the press, drag, release and click of a row, though it acts on the click
      // alone.
      for (int32 e : {int32(EVENT_LBUTTONDOWN), int32(EVENT_DRAG), int32(EVENT_LBUTTONUP), int32(EVENT_CLICK)}) {
        connect_event(row, e, nullptr, page_home_rmd_first_movie_click, 1);
      }
      connect_event(row, EVENT_DESTROY, nullptr, page_home_rmd_first_movie_destroy, 1);
      // Here the user data is the row widget, unlike the big posters, which pass their item. The
      // callback reads the item from the row.
      const APP_MAIN_POSTER_ITEM poster{row, movie->movie_id, -1, 0, 0, __page_home_rmd_get_movie_poster_callback, 0};
      app_main_poster_add(section->poster_queue, &poster);
    }
    app_main_poster_start_download(section->poster_queue);
  }
  // Counts groups, including those skipped for having no films, so it is an upper bound for header
  // ids. Four groups with one empty give ids 1 to 3 and a count of 4; loops over it must accept a
  // missing header.
  if (state != nullptr) state->section_count = count;
  // Opens the remembered section again through an event of its own, connected to the ordinary
  // click handler. The new scroller has no open section yet, so this click opens the section and
  // does not close it.
  if (page->expanded_section != 0) {
    WIDGET *header = get_sub_widget_by_id(page->scroller, page->expanded_section);
    if (header != nullptr && header != page->carousel) {
      connect_event(header, PAGE_HOME_REOPEN_EVENT, nullptr, page_home_rmd_btns_click, 1);
      EVENT *event = create_event(header, PAGE_HOME_REOPEN_EVENT, nullptr, nullptr);
      if (event != nullptr) post_event(event);
    }
  }
}

// What the cannot-connect window keeps to ask again.
struct RetryRequest {
  MOVIE_DATA_REQUEST request;
};

int32 _paint_frame(WIDGET *w, CANVAS *canvas, const char *side) {
  return catalogue_paint_widget_picture(w, canvas, _res("big_poster_masking", side), 8);
}

int32 _link_paint(WIDGET *w, CANVAS *canvas, const char *name) {
  return catalogue_paint_widget_picture(w, canvas, _res("html_page", name, _pressed(w) ? "hover" : "normal"), 8);
}

}  // namespace

int32 page_home_big_poster_cached(void) { return g_big_poster_cached; }
// After this, _add_big_posters marks no poster as cached until a full round of answers has arrived
// again.
void page_home_reset_run(void) { g_big_poster_cached = 0; }

// The page comes back zeroed, which page_home_inactivate relies on when activation stops halfway.
// A failed allocation is reported as OUT_OF_MEMORY whatever code it gave.
int32 page_home_create(PAGE_HOME **out) {
  if (out == nullptr) return -1;
  return sd_calloc(sizeof(PAGE_HOME), reinterpret_cast<void **>(out)) == SUCCESS ? SUCCESS : OUT_OF_MEMORY;
}

// Sets up header, body, scroller and loading picture, then asks for the data. The content is built
// later in _page_home_get_main_data_callback. If header, body or request fails,
// page_home_inactivate takes everything down and the page is zeroed again.
int32 page_home_activate(PAGE_HOME *page, PAGE_HOME_PARAM *param) {
  if (page == nullptr || param == nullptr || param->parent == nullptr) return -1;
  page->param = *param;
  page->parent = param->parent;
  page->expanded_section = param->expanded_section;
  // Done before the first step that can fail, because the clean-up walks this list.
  list_init(&page->big_posters);
  page->big_posters_made = 1;
  page->header = _plain(0, page->parent, app_main_row(APP_MAIN_ROW_HOME_HEADER), 1, app_main_header_paint, nullptr);
  SD_RECT client{};
  get_widget_client_rect(page->parent, &client);
  // The body starts where the header ends: with a client area from 0 to 480 and a header ending at
  // 45 it covers 45 to 480.
  const SD_RECT body{client.left, client.top + app_main_row(APP_MAIN_ROW_HOME_HEADER).bottom, client.right, client.bottom};
  page->body = _plain(1, page->parent, body, 1, page_home_loading_paint, page);
  if (page->header == nullptr || page->body == nullptr) {
    page_home_inactivate(page, nullptr);
    return OUT_OF_MEMORY;
  }
  // The scroller is a child of the body, so its rectangle starts at 0, 0 and has the body's size.
  const SD_RECT inner{0, 0, body.right - body.left, body.bottom - body.top};
  page->scroller = create_container(0, page->body, &inner, 0, 1);
  HOME_SCROLLER_STATE *state = nullptr;
  // The state is allocated only when there is a scroller to own it, and the scroller's destroy
  // handler frees it.
  if (page->scroller != nullptr && sd_calloc(sizeof(HOME_SCROLLER_STATE), reinterpret_cast<void **>(&state)) == SUCCESS) {
    state->page = page;
    set_widget_data(page->scroller, state);
    connect_event(page->scroller, EVENT_DESTROY, nullptr, _home_page_container_data_destroy, 1);
    set_container_scrollbar_enable(page->scroller, 1);
    set_container_bounces(page->scroller, 0);
  }
  // Sits on the body beside the scroller until the callback for the home data destroys it.
  page->loading_image = create_image(0, page->body, &app_main_row(APP_MAIN_ROW_HOME_LOADING), 1, 0);
  if (page->loading_image != nullptr) {
    image_set_gif_support_transparent(page->loading_image, 0);
    image_set_blend_mode(page->loading_image, 8);
    const char *resources = get_resource_path();
    if (resources != nullptr) image_load_from_file(page->loading_image, (std::string(resources) + kLoadingGif).c_str());
  }
  // The request comes last, since it carries the body's id and its answer fills the scroller.
  const int32 ret = _request(page);
  if (ret != SUCCESS) {
    page_home_inactivate(page, nullptr);
    return ret;
  }
  return SUCCESS;
}

// Saves what a later activation needs, then takes the page down. With out NULL nothing is saved,
// as after a failed activation. The struct itself survives for page_home_destroy.
int32 page_home_inactivate(PAGE_HOME *page, PAGE_HOME_PARAM *out) {
  if (page == nullptr) return -1;
  HOME_CAROUSEL *c = _carousel_of(page->carousel);
  if (out != nullptr) {
    WIDGET *parent = page->parent;
    *out = PAGE_HOME_PARAM{};
    out->parent = parent;
    out->has_state = 1;
    out->expanded_section = page->expanded_section;
    if (page->carousel != nullptr) {
      SD_POINT at{};
      get_container_content_offset(page->carousel, &at);
      out->carousel_saved = 1;
      // Rounds down to a page edge, so a page left in the middle of a turn comes back aligned: 700
      // - 700 % 316 = 700 - 68 = 632.
      out->carousel_offset = SD_POINT{at.x - at.x % kPageWidth, at.y};
    }
    // The main window's Home button takes the home state from the scheduler's block.
    APP_MAIN_PARAM_DATA *block = nullptr;
    void *scheduler = catalogue_shell_scheduler();
    if (sd_calloc(sizeof(APP_MAIN_PARAM_DATA), reinterpret_cast<void **>(&block)) == SUCCESS) {
      // The block is read first and written back whole, so the parts other than the home state
      // keep their values. If it cannot be read, it is not written.
      if (catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_get_app_main_param_data, scheduler,
                               static_cast<void *>(block)) == SUCCESS) {
        block->page_state.home = page->param;
        catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_set_app_main_param_data, scheduler,
                             static_cast<const void *>(block));
      }
      sd_free(block);
    }
  }
  // The timer belongs to the carousel widget, so it is removed while that widget still exists.
  if (c != nullptr) _disarm(page->carousel, c);
  if (page->header != nullptr) destroy_widget(page->header);
  // Takes the scroller and all it holds along. The destroy handlers connected during building free
  // the carousel data, the sections, the film items and the scroller state.
  if (page->body != nullptr) destroy_widget(page->body);
  // The queue's entries point to the big poster items, so the queue is destroyed before the items
  // are freed on the next line.
  if (page->big_poster_queue != nullptr) app_main_poster_destroy(page->big_poster_queue);
  _free_big_posters(page);
  // Zeroing leaves no stale pointers and clears big_posters_made, so the page can be activated
  // again and a second call finds nothing to do.
  std::memset(page, 0, sizeof *page);
  return SUCCESS;
}

// Frees the struct alone; page_home_inactivate has to release the widgets, queue and posters
// before.
int32 page_home_destroy(PAGE_HOME *page) { return page != nullptr ? sd_free(page) : SUCCESS; }

int32 page_home_set_tab_index(PAGE_HOME *page, int32 id) {
  if (page == nullptr) return -1;
  // Only remembers the section. It is opened the next time _build_sections runs; a page already
  // built does not change.
  page->expanded_section = id;
  return SUCCESS;
}

int32 page_home_get_big_pst_info(PAGE_HOME *page, int32 *count, int32 *current) {
  if (page == nullptr) return INVALID_ARGUMENT;
  // There is no carousel before the data has arrived, or when there are no big posters, and the
  // call then gives -1. Either output may be NULL.
  const HOME_CAROUSEL *c = _carousel_of(page->carousel);
  if (c == nullptr) return -1;
  if (count != nullptr) *count = c->count;
  if (current != nullptr) *current = c->current;
  return SUCCESS;
}

// Draws five stars for a score from 0 to 10, so one star stands for two points and an odd point
// gives a half star.
int32 _page_home_score_paint(CANVAS *canvas, const SD_RECT *rect, float score) {
  if (canvas == nullptr || rect == nullptr) return INVALID_ARGUMENT;
  UI_RESOURCE *star = get_resource2("common", "star");
  int32 type = 0;
  void *data = star != nullptr ? get_resouece_data(star, &type) : nullptr;
  if (data == nullptr || type != UI_RESOURCE_CANVAS) return 1;
  SD_SIZE size{};
  get_canvas_size(static_cast<CANVAS *>(data), &size);
  // The picture's size is divided by the display scale, because the rectangles drawn below are in
  // unscaled layout units.
  const int32 w = size.x / get_display_x_scale(), h = size.y / get_display_y_scale();
  // A score past the scale (a "99." let through) would run over the cell; a negative one earns none.
  const int32 s = score >= 10.0f ? 10 : score <= 0.0f ? 0 : int32(score);
  for (int32 i = 0; i < 5; ++i) {
    const SD_RECT r{rect->left + i * w, rect->top, rect->left + (i + 1) * w, rect->top + h};
    catalogue_paint_picture(canvas, star, &r, 8);
    // A score of 7 gives 7 / 2 = 3 full stars, a half star at i = 3 because 7 is odd, and an empty
    // one at i = 4. The empty star is drawn first each time and the lit one goes over it.
    if (i < s / 2) {
      catalogue_paint_picture(canvas, get_resource2("common", "star_on"), &r, 8);
    } else if (i == s / 2 && s % 2 == 1) {
      catalogue_paint_picture(canvas, get_resource2("common", "star_half_on"), &r, 8);
    }
  }
  return SUCCESS;
}

// Opens the tapped section or closes it if it was open; one section at a time shows its rows. It
// first folds the open section up, then unfolds the tapped one, and adjusts the content height by
// the difference. The order matters, since the first step moves the headers that the second one
// measures.
int32 page_home_show_items_with_rmb_id(WIDGET *header, HOME_SECTION *section, int32 id) {
  if (header == nullptr || section == nullptr || section->page == nullptr) return -1;
  WIDGET *scroller = section->page->scroller;
  auto *state = static_cast<HOME_SCROLLER_STATE *>(get_widget_data(scroller));
  if (state == nullptr) return -1;
  const bool closing = state->open_section == id;
  // Film rows were built only for sections with action 0, so the layout work is limited to them.
  if (section->action == 0) {
    // The net change in content height, negative for rows hidden and positive for rows shown:
    // folding up 4 rows and unfolding 6 makes it grow by 2 row heights.
    int32 total = 0;
    if (state->open_section != 0) {
      for (int32 k = 0; k < PAGE_HOME_ROWS_PER_SECTION; ++k) {
        // Row ids of a section run without gaps from k = 0, so the first missing one ends the
        // search.
        WIDGET *row = get_sub_widget_by_id(scroller, state->open_section * PAGE_HOME_ROWS_PER_SECTION + k);
        if (row == nullptr) break;
        set_widget_visible(row, 0);
        total -= PAGE_HOME_ROW_HEIGHT;
      }
      // Headers 2 and up are packed again directly below header 1, which never moves. slot counts
      // only headers that exist, so a missing one leaves no gap.
      WIDGET *first = get_sub_widget_by_id(scroller, 1);
      const int32 base = first != nullptr ? _rect_of(first).bottom : PAGE_HOME_HEADER_TOP;
      for (int32 i = 2, slot = 0; i <= state->section_count; ++i) {
        WIDGET *h = get_sub_widget_by_id(scroller, i);
        if (h == nullptr) continue;  // groups without films have no header
        const int32 top = base + slot++ * PAGE_HOME_HEADER_HEIGHT;
        const SD_RECT r{0, top, 320, top + PAGE_HOME_HEADER_HEIGHT};
        set_widget_rect(h, &r);
      }
    }
    if (!closing) {
      // Read after the folding above, which may have moved this header up. The rows start at its
      // new bottom edge.
      int32 y = _rect_of(header).bottom, rows = 0;
      for (int32 k = 0; k < PAGE_HOME_ROWS_PER_SECTION; ++k) {
        WIDGET *row = get_sub_widget_by_id(scroller, id * PAGE_HOME_ROWS_PER_SECTION + k);
        if (row == nullptr) break;
        const SD_RECT r{0, y, 320, y + PAGE_HOME_ROW_HEIGHT};
        set_widget_rect(row, &r);
        set_widget_visible(row, 1);
        y += PAGE_HOME_ROW_HEIGHT;
        ++rows;
      }
      total += rows * PAGE_HOME_ROW_HEIGHT;
      // The headers below make room by moving down by the height of the rows just shown.
      for (int32 i = id + 1; i <= state->section_count; ++i) {
        WIDGET *h = get_sub_widget_by_id(scroller, i);
        if (h == nullptr) continue;
        SD_RECT r = _rect_of(h);
        r.top += rows * PAGE_HOME_ROW_HEIGHT;
        r.bottom += rows * PAGE_HOME_ROW_HEIGHT;
        set_widget_rect(h, &r);
      }
    }
    SD_SIZE content{};
    get_container_size(scroller, &content);
    const SD_RECT grown{0, 0, content.x, content.y + total};
    set_container_rect(scroller, &grown);
    if (!closing) {
      // Brings the opened header to the top of the view, so that its rows come into sight.
      const SD_POINT top{0, _rect_of(header).top};
      set_container_content_offset(scroller, &top, 1);
    }
    update_widget(scroller);
    set_container_vertical_scrollbar_visible(scroller, 1);
    set_container_show_scrollbar_on_drag(scroller, 1);
  }
  state->open_section = closing ? 0 : id;
  // The page keeps its own copy, because the scroller state is freed with the scroller while
  // page_home_inactivate needs the number to save it.
  section->page->expanded_section = state->open_section;
  return SUCCESS;
}

int32 page_home_loading_paint(WIDGET *body, CANVAS *canvas, SD_RECT *) {
  SD_RECT r{};
  get_widget_client_rect(body, &r);
  return fill_canvas(canvas, 0xFFC2C2C2u, &r);
}

int32 page_home_big_pst_item_paint(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  const auto *item = static_cast<const HOME_BIG_POSTER_ITEM *>(get_widget_data(w));
  SD_RECT r{};
  get_widget_client_rect(w, &r);
  // Both tests count: loaded is also set after a failed download, and then there is no picture and
  // the grey page with its text stays.
  if (item != nullptr && item->loaded && item->poster != nullptr) return blend_canvas(canvas, item->poster, &r, nullptr, 255, 8);
  fill_canvas(canvas, 0xFFCBCBCBu, &r);
  return catalogue_paint_text(canvas, "14_white_center_bold", kPosterLoading, &r);
}

int32 page_home_big_pst_intro_dot_paint(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  const auto *item = static_cast<const HOME_BIG_POSTER_ITEM *>(get_widget_data(w));
  // Goes from the item to the page to the carousel and checks each step, so a dots widget without
  // a poster, or one whose carousel is gone, draws nothing.
  const HOME_CAROUSEL *c = item != nullptr && item->page != nullptr ? _carousel_of(item->page->carousel) : nullptr;
  if (c == nullptr) return SUCCESS;
  catalogue_paint_widget_picture(w, canvas, get_resource4(kGroup, "page_home", "big_poster", "bg"), 8);
  SD_RECT r{};
  get_widget_client_rect(w, &r);
  // Centres the dots: five of them take 5 * 20 = 100, so in a row that ends at 320 they start at
  // (320 - 100) / 2 = 110.
  const int32 left = (app_main_row(APP_MAIN_ROW_HOME_DOTS).right - c->count * kDotStep) / 2;
  for (int32 i = 0; i < c->count; ++i) {
    const SD_RECT dot{r.left + left + i * kDotStep, r.top + kDotTop, r.left + left + i * kDotStep + kDotWidth,
                      r.top + kDotBottom};
    const char *look = i == c->current ? "dot_selected" : "dot_normal";
    catalogue_paint_picture(canvas, get_resource4(kGroup, "page_home", "big_poster", look), &dot, 8);
  }
  return SUCCESS;
}

int32 page_home_big_poster_masking_top_paint(WIDGET *w, CANVAS *canvas, SD_RECT *) { return _paint_frame(w, canvas, "top"); }
int32 page_home_big_poster_masking_bottom_paint(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  return _paint_frame(w, canvas, "bottom");
}
int32 page_home_big_poster_masking_left_paint(WIDGET *w, CANVAS *canvas, SD_RECT *) { return _paint_frame(w, canvas, "left"); }
int32 page_home_big_poster_masking_right_paint(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  return _paint_frame(w, canvas, "right");
}

int32 page_home_rmd_btns_paint(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  const auto *section = static_cast<const HOME_SECTION *>(get_widget_data(w));
  if (section == nullptr || section->page == nullptr) return SUCCESS;
  const bool pressed = _pressed(w);
  catalogue_paint_widget_picture(w, canvas, _res("tree", "top_item", pressed ? "hover" : "bg"), 8);
  SD_RECT r{};
  get_widget_client_rect(w, &r);
  const char *tag = "right_tag";
  if (!pressed) {
    // The arrow follows the visibility of the section's first film row, so it shows what is really
    // on screen. A header without rows gets the downward arrow.
    WIDGET *first = get_sub_widget_by_id(section->page->scroller, get_widget_id(w) * PAGE_HOME_ROWS_PER_SECTION);
    tag = first != nullptr && is_widget_visible(first) ? "upward_tag" : "downward_tag";
  }
  const SD_RECT at = _at(pressed ? app_main_row(APP_MAIN_ROW_HOME_TAG_PRESSED) : app_main_row(APP_MAIN_ROW_HOME_TAG), r);
  catalogue_paint_picture(canvas, _res("tree", "top_item", tag), &at, 8);
  const SD_RECT title{r.left + 20, r.top, r.right, r.bottom};
  return catalogue_paint_text(canvas, "18_black_left", section->title, &title);
}

int32 page_home_rmd_first_movie_paint(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  auto *item = static_cast<HOME_SECTION_ITEM *>(get_widget_data(w));
  if (item == nullptr) return SUCCESS;
  if (item->poster != nullptr) {
    SD_SIZE size{};
    get_canvas_size(item->poster, &size);
    // Fits the picture to the cell in device pixels, 122 by 168 at a scale of 2. The stretched
    // picture replaces the old one, so later paints find the right size and skip this. If
    // stretching fails, the original is kept and drawn.
    const int32 pw = kRowPosterWidth * get_display_x_scale(), ph = kRowPosterHeight * get_display_y_scale();
    if (size.x != pw || size.y != ph) {
      CANVAS *stretched = stretch_canvas(item->poster, pw, ph);
      if (stretched != nullptr) {
        destroy_canvas(item->poster);
        item->poster = stretched;
      }
    }
  }
  SD_RECT r{};
  get_widget_client_rect(w, &r);
  catalogue_paint_widget_picture(w, canvas, _res("tree", "sub_item", _pressed(w) ? "down_bg" : "bg"), 8);
  const SD_RECT poster = _at(app_main_row(APP_MAIN_ROW_HOME_ROW_POSTER), r);
  if (item->poster != nullptr) {
    blend_canvas(canvas, item->poster, &poster, nullptr, 255, 8);
  } else {
    // Stands in until the poster has arrived, and stays if the download fails.
    catalogue_paint_picture(canvas, get_resource2("common", "movie_prev_poster_120_168"), &poster, 8);
  }
  const SD_RECT play = _at(app_main_row(APP_MAIN_ROW_HOME_ROW_PLAY), r);
  catalogue_paint_picture(canvas, _res("tree", "sub_item", "play"), &play, 8);
  if (item->pay_type != 0) catalogue_paint_picture(canvas, get_resource2("common", "movie_chargeable"), &r, 8);
  const SD_RECT title = _at(app_main_row(APP_MAIN_ROW_HOME_ROW_TITLE), r), intro = _at(app_main_row(APP_MAIN_ROW_HOME_ROW_INTRO), r), stars = _at(app_main_row(APP_MAIN_ROW_HOME_ROW_STARS), r);
  const SD_RECT score = _at(app_main_row(APP_MAIN_ROW_HOME_ROW_SCORE), r), version = _at(app_main_row(APP_MAIN_ROW_HOME_ROW_VERSION), r);
  catalogue_paint_text(canvas, "16_black_left", item->title, &title);
  catalogue_paint_text(canvas, "12_gray_left", item->single_intro, &intro);
  // atoi stops at the decimal point, so "8.7" earns the stars of 8. The full text is still drawn
  // as the score below.
  _page_home_score_paint(canvas, &stars, item->score != nullptr ? float(std::atoi(item->score)) : 0.0f);
  catalogue_paint_text(canvas, "12_blue_left_bold", item->score, &score);
  return catalogue_paint_text(canvas, "12_gray_left", item->version, &version);
}

int32 page_home_html_page_category_btn_paint(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  return _link_paint(w, canvas, "category_btn");
}
int32 page_home_html_page_ranking_btn_paint(WIDGET *w, CANVAS *canvas, SD_RECT *) {
  return _link_paint(w, canvas, "ranking_btn");
}

int32 page_home_big_pst_item_click(WIDGET *w, int32, void *, int32 *) {
  const auto *item = static_cast<const HOME_BIG_POSTER_ITEM *>(get_widget_data(w));
  if (item == nullptr) return -1;
  // The change takes this page down.
  _open_detail(item->movie_id, item->title);
  return SUCCESS;
}

int32 page_home_big_pst_container_destroy(WIDGET *w, int32, void *, int32 *) {
  auto *c = _carousel_of(w);
  if (c == nullptr) return -1;
  set_widget_data(w, nullptr);
  // Clears the page's pointer only if it still means this widget. Code that runs later, such as
  // the poster callback, tests page->carousel for NULL.
  if (c->page != nullptr && c->page->carousel == w) c->page->carousel = nullptr;
  sd_free(c);
  return SUCCESS;
}

int32 _page_home_big_pst_timeout(WIDGET *w, int32, void *param, int32 *) {
  // The event's parameter is the timer id, and timers other than the carousel's are ignored.
  if (eui_param_int(param) != PAGE_HOME_TIMER_ID) return SUCCESS;
  const HOME_CAROUSEL *c = _carousel_of(w);
  if (c == nullptr) return -1;
  SD_POINT at{};
  get_container_content_offset(w, &at);
  // Always moves one page forward. Running onto the copy behind the last poster is expected; the
  // end-of-animation handler then jumps back to the real one.
  at.x += c->page_width;
  return set_container_content_offset(w, &at, 1);
}

int32 __page_home_big_pst_will_begin_draging(WIDGET *container) {
  HOME_CAROUSEL *c = _carousel_of(container);
  if (c == nullptr) return -1;
  SD_POINT at{};
  get_container_content_offset(container, &at);
  // The release handler compares against this to learn the direction of the drag. The timer stops
  // meanwhile, so the page does not turn under the finger.
  c->drag_start_x = at.x;
  _disarm(container, c);
  return SUCCESS;
}

int32 __page_home_big_pst_did_end_draging(WIDGET *container, int32) {
  HOME_CAROUSEL *c = _carousel_of(container);
  if (c == nullptr) return -1;
  SD_POINT at{};
  get_container_content_offset(container, &at);
  // e is the distance from the page edge on the left, kept within 0..w - 1 for negative offsets
  // too: -20 gives (-20 + 316) % 316 = 296.
  const int32 w = c->page_width, e = ((at.x % w) + w) % w;
  if (at.x <= c->drag_start_x) {
    // Dragging back. From 632 to 560, e is 244 and 316 - 244 = 72 is over 50, so it goes on to
    // 316. From 632 to 600, e is 284 and the 32 covered are too few, so it returns to 632.
    at.x = c->drag_threshold < w - e ? at.x - e : at.x - e + w;
  } else {
    // Dragging forward. From 316 to 380, e is 64, over 50, so it turns to 632; at 350, e is 34 and
    // it falls back to 316.
    at.x = e > c->drag_threshold ? at.x - e + w : at.x - e;
  }
  set_container_content_offset(container, &at, 1);
  _arm(container, c);
  return SUCCESS;
}

int32 __page_home_big_pst_will_begin_decelerating(WIDGET *container) {
  if (_carousel_of(container) == nullptr) return -1;
  SD_POINT at{};
  get_container_content_offset(container, &at);
  // Writes the present offset back with 0 as the last argument, the form also used for the jumps
  // between the copies.
  return set_container_content_offset(container, &at, 0);
}

int32 __page_home_big_pst_did_end_scrolling_animation(WIDGET *container) {
  HOME_CAROUSEL *c = _carousel_of(container);
  // The width is a divisor below, so a carousel without one is turned away.
  if (c == nullptr || c->page_width <= 0) return -1;
  SD_POINT at{};
  get_container_content_offset(container, &at);
  const int32 w = c->page_width, n = c->count, lead = c->lead;
  // The offset of the final copy: with n = 3 and lead = 1 it is 316 * (3 + 2 - 1) = 1264. Offsets
  // outside 0..last are pulled back before the page number is taken.
  const int32 last = w * (n + 2 * lead - 1);
  at.x = at.x < 0 ? 0 : at.x > last ? last : at.x;
  const int32 g = at.x / w;
  // Maps the page position to a poster number from 0. With n = 3 and lead = 1, g = 0 gives 0 + 3 -
  // 1 = 2, g = 1 to 3 give 0 to 2, and g = 4 gives 4 - 3 - 1 = 0. A copy thus counts as the poster
  // it shows, and the dots need no second update after the jump.
  c->current = g + (g < lead ? n : g < n + lead ? 0 : -n) - lead;
  _update_dots(c);
  if (at.x <= w * (lead - 1)) {
    // On the leading copy, go to the real last poster, 316 * 3 = 948 for n = 3. Both show the same
    // picture, so the jump is not noticed.
    const SD_POINT to{w * (n + lead - 1), at.y};
    set_container_content_offset(container, &to, 0);
  } else if (at.x >= w * (n + lead)) {
    // On the trailing copy, reached at 1264 for n = 3, go back to the first real poster at 316,
    // from where the timer can turn forward again.
    const SD_POINT to{w * lead, at.y};
    set_container_content_offset(container, &to, 0);
  }
  return SUCCESS;
}

int32 page_home_rmd_btns_click(WIDGET *w, int32, void *, int32 *) {
  auto *section = static_cast<HOME_SECTION *>(get_widget_data(w));
  if (section == nullptr) return -1;
  // The header's widget id is its section number. The reopen event posted by _build_sections
  // arrives here as well and is treated as a tap.
  return page_home_show_items_with_rmb_id(w, section, get_widget_id(w));
}

int32 page_home_rmd_btns_destroy(WIDGET *w, int32, void *, int32 *) {
  auto *section = static_cast<HOME_SECTION *>(get_widget_data(w));
  if (section == nullptr) return -1;
  set_widget_data(w, nullptr);
  // The poster queue belongs to the section and was made for this header, so it ends with it.
  if (section->poster_queue != nullptr) app_main_poster_destroy(section->poster_queue);
  _free_text(section->title);
  sd_free(section);
  return SUCCESS;
}

// Every event goes on to the scroller too, so that drags over a row scroll it.
int32 page_home_rmd_first_movie_click(WIDGET *w, int32 event_id, void *, int32 *) {
  const auto *item = static_cast<const HOME_SECTION_ITEM *>(get_widget_data(w));
  if (event_id == EVENT_CLICK && item != nullptr) _open_detail(item->movie_id, item->title);
  return 1;
}

// Also frees an item whose row could not be made (w NULL, the item as param).
int32 page_home_rmd_first_movie_destroy(WIDGET *w, int32, void *param, int32 *) {
  auto *item = static_cast<HOME_SECTION_ITEM *>(w != nullptr ? get_widget_data(w) : param);
  if (item == nullptr) return -1;
  // A poster callback that finds no item on its row gives up, so the pointer is cleared before the
  // item is freed.
  if (w != nullptr) set_widget_data(w, nullptr);
  for (char *text : {item->title, item->single_intro, item->score, item->version}) _free_text(text);
  if (item->poster != nullptr) destroy_canvas(item->poster);
  sd_free(item);
  return 1;
}

int32 page_home_html_page_category_btn_click(WIDGET *w, int32, void *, int32 *) {
  const auto *group = static_cast<const RECOMMEND_INFO *>(get_widget_data(w));
  if (group == nullptr) return -1;
  return _open_browser(&group->url, &group->en_title, &group->ch_title);
}

int32 page_home_html_page_ranking_btn_click(WIDGET *w, int32, void *, int32 *) {
  const auto *doc = static_cast<const HOME_PAGE_FRAME *>(get_widget_data(w));
  if (doc == nullptr) return -1;
  const char *url = vstring_cstr(&doc->ranking_url);
  // The ranking button is created even without an address; a tap then does nothing and counts as
  // handled.
  if (url == nullptr || url[0] == '\0') return SUCCESS;
  return _open_browser(&doc->ranking_url, &doc->ranking_en_title, &doc->ranking_ch_title);
}

int32 _home_page_container_data_destroy(WIDGET *w, int32, void *, int32 *) {
  void *state = get_widget_data(w);
  if (state == nullptr) return -1;
  set_widget_data(w, nullptr);
  sd_free(state);
  return SUCCESS;
}

// Choice 1 sends the kept request again, choice 2 switches to kLocalModule, and another choice
// just ends the matter. The handler owns retry and frees it on each path. It does not touch the
// page, which the switch may have taken down.
int32 _page_home_get_main_data_network_error_handler(int32 choice, void *user_data) {
  auto *retry = static_cast<RetryRequest *>(user_data);
  if (choice == 2) {
    catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_switch, catalogue_shell_scheduler(), kLocalModule,
                         kMainModule, static_cast<const void *>(nullptr), static_cast<void *>(nullptr), 0, kMainModule);
  } else if (choice == 1 && retry != nullptr) {
    movie_data_get_home_page_frame(&retry->request, _page_home_get_main_data_callback);
  }
  if (retry != nullptr) sd_free(retry);
  return SUCCESS;
}

// Builds the page's content from the answer. The caller id is checked before the context pointer
// is followed, because the page may have been taken down while the request was under way.
int32 _page_home_get_main_data_callback(MOVIE_DATA_RESULT *result) {
  if (result == nullptr || result->caller_context == nullptr || result->document == nullptr ||
      !is_widget_internal_id_valid(int32(result->caller_id))) {
    return -1;
  }
  auto *page = static_cast<PAGE_HOME *>(result->caller_context);
  // A denied request is not offered again, while other failures bring up the network window with a
  // copy of the request.
  if (result->status != MOVIE_DATA_STATUS_OK && result->status != MOVIE_DATA_STATUS_DENIED) {
    RetryRequest *retry = nullptr;
    const auto *asked = static_cast<const MOVIE_DATA_REQUEST *>(result->request);
    if (asked != nullptr && sd_calloc(sizeof(RetryRequest), reinterpret_cast<void **>(&retry)) == SUCCESS) {
      retry->request = *asked;
      // The copy outlives the request it came from, so it must not share that request's filters
      // and keyword.
      retry->request.filters = nullptr;
      retry->request.keyword = vstring{};
      if (catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_common_show_network_problem_wnd,
                               _page_home_get_main_data_network_error_handler, static_cast<void *>(retry)) == SUCCESS) {
        // The loading picture stays up while the user decides, and retry now belongs to the
        // window's handler.
        return SUCCESS;
      }
      sd_free(retry);
    }
  }
  // Reached with data, after a denial, and when the network window could not be shown. Loading is
  // over in all three cases, but only the first goes on to build anything.
  if (page->loading_image != nullptr) destroy_widget(page->loading_image);
  page->loading_image = nullptr;
  if (result->status != MOVIE_DATA_STATUS_OK) return SUCCESS;
  auto *doc = static_cast<HOME_PAGE_FRAME *>(result->document);
  bool built = true;
  // The posters are added only while the page's list is still empty. If memory runs out on the
  // way, the carousel is left out and the sections are built all the same.
  if (list_size(&doc->big_posters) > 0 && list_size(&page->big_posters) == 0) built = _add_big_posters(page, doc);
  if (built && page->body != nullptr && list_size(&page->big_posters) > 0) {
    _build_carousel(page);
    // Downloads start after the carousel is built, so a poster that arrives finds its widgets to
    // repaint.
    app_main_poster_start_download(page->big_poster_queue);
  }
  _build_sections(page, doc);
  const char *face = vstring_cstr(&doc->ranking_ch_title);
  WIDGET *ranking = create_button(0, page->scroller, &app_main_row(APP_MAIN_ROW_HOME_RANKING_BTN), 1, 0, face != nullptr ? face : "");
  if (ranking != nullptr) {
    set_widget_render_handler(ranking, page_home_html_page_ranking_btn_paint);
    // The button points to the document itself, and the click handler reads the ranking address
    // and titles from it, so the document has to last as long as the button.
    set_widget_data(ranking, doc);
    connect_event(ranking, EVENT_CLICK, nullptr, page_home_html_page_ranking_btn_click, 1);
  }
  return SUCCESS;
}

int32 __page_home_get_big_poster_callback(int32 status, void *user_data, MOVIE_POSTER_FILE *document) {
  auto *item = static_cast<HOME_BIG_POSTER_ITEM *>(user_data);
  if (item == nullptr || item->page == nullptr) return 1;
  PAGE_HOME *page = item->page;
  if (status == MOVIE_DATA_STATUS_OK && document != nullptr) {
    CANVAS *picture = catalogue_load_picture(vstring_cstr(&document->path), kPageWidth, kPageHeight);
    if (picture != nullptr) {
      // The old picture is dropped only when the new one has loaded, so a bad file does not cost a
      // poster already there.
      if (item->poster != nullptr) destroy_canvas(item->poster);
      item->poster = picture;
    }
  }
  // Means answered, not successful. A failed poster must count too, or the check below would never
  // be met for the whole list.
  item->loaded = 1;
  bool all = true;
  for (LIST_NODE *n = LIST_BEGIN(page->big_posters); n != LIST_END(page->big_posters); n = LIST_NEXT(n)) {
    all = all && static_cast<HOME_BIG_POSTER_ITEM *>(LIST_VALUE(n))->loaded != 0;
  }
  // Set even if some downloads failed; _add_big_posters checks for each file and asks again for
  // those that are missing.
  if (all) g_big_poster_cached = 1;
  if (page->carousel != nullptr) {
    // Repaints all pages and not just one, because the first and the last poster are each shown by
    // two widgets.
    for (LIST_NODE *n = LIST_BEGIN(page->carousel->children); n != LIST_END(page->carousel->children);
         n = LIST_NEXT(n)) {
      update_widget(static_cast<WIDGET *>(LIST_VALUE(n)));
    }
  }
  return 0;
}

int32 __page_home_rmd_get_movie_poster_callback(int32 status, void *user_data, MOVIE_POSTER_FILE *document) {
  auto *row = static_cast<WIDGET *>(user_data);
  auto *item = row != nullptr ? static_cast<HOME_SECTION_ITEM *>(get_widget_data(row)) : nullptr;
  // A row whose item was already freed, or a failed download, ends here, and the row keeps its
  // placeholder picture.
  if (item == nullptr || status != MOVIE_DATA_STATUS_OK || document == nullptr) return 1;
  CANVAS *picture = catalogue_load_picture(vstring_cstr(&document->path), kRowPosterWidth, kRowPosterHeight);
  if (picture != nullptr) {
    // The row owns one picture at a time. The new one is loaded at the unscaled cell size, and
    // page_home_rmd_first_movie_paint stretches it if the display needs another.
    if (item->poster != nullptr) destroy_canvas(item->poster);
    item->poster = picture;
  }
  update_widget(row);
  return 0;
}
