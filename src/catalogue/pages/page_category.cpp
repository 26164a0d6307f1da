// The category page: the channel's filter page first (skipped on a return visit), then the film
// list of the live choices. A list that arrives for other choices than the live ones is dropped:
// a newer request is on its way. Posters are held only by cells near the visible rows.
#include "catalogue/pages/page_category.h"

#include <cstring>
#include <string>

#include "catalogue/shell/app_main_module.h"
#include "catalogue/shell/app_main_rows.h"
#include "catalogue/shell/app_main_wnd.h"
#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_pictures.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/data/movie_data.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "taskman/ecm_interface.h"
#include "taskman/runtime/em_settings.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/resource/resource_path.h"
#include "ui/widgets/button.h"
#include "ui/widgets/image.h"
#include "ui/widgets/listview.h"
#include "ui/window/window.h"

const char PAGE_CATEGORY_UI_VERSION[] = "1.2.1.26";

namespace {

const char kLoadingGif[] = "image/app_common/common_loading.gif";
const char kVersionKey[] = "ui.version";
const int32 kPlainWidget = 256;
const int32 kLocalModule = 4;
const int32 kMainModule = 2;
// PAGE_CATEGORY_UI_VERSION has eight characters, so the whole text is compared; a longer version
// needs a larger count here.
const int32 kVersionCompared = 8;

const int32 kCellWidth = 320, kCellHeight = 85;
const int32 kPosterWidth = 61, kPosterHeight = 84;

// What the cannot-connect window keeps to ask again; the filters are the request's own copy.
struct RetryRequest {
  MOVIE_DATA_REQUEST request;
  // request.filters points at this member, so the struct must not be copied by plain assignment,
  // and one sd_free releases both.
  MOVIE_FILTERS filters;
};

RetryRequest *_retry_of(const MOVIE_DATA_RESULT *result) {
  const auto *asked = static_cast<const MOVIE_DATA_REQUEST *>(result->request);
  RetryRequest *retry = nullptr;
  if (asked == nullptr || sd_calloc(sizeof(RetryRequest), reinterpret_cast<void **>(&retry)) != SUCCESS) return nullptr;
  retry->request = *asked;
  // The assignment above leaves both requests with the same keyword value, so the copy's is
  // emptied instead of being shared.
  retry->request.keyword = vstring{};
  if (asked->filters != nullptr) {
    retry->filters = *asked->filters;
    // Points at the copy, not at asked->filters, so that the retry does not depend on how long the
    // first request's filters live.
    retry->request.filters = &retry->filters;
  }
  return retry;
}

// The cannot-connect window with its retry copy; true when it opened (it then owns the copy).
bool _offer_retry(const MOVIE_DATA_RESULT *result, CATALOGUE_CHOICE_CALLBACK handler) {
  RetryRequest *retry = _retry_of(result);
  if (retry == nullptr) return false;
  if (catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_common_show_network_problem_wnd, handler,
                           static_cast<void *>(retry)) == SUCCESS) {
    return true;
  }
  // The window did not take the copy, so it is released here; on success _answer_retry releases
  // it.
  sd_free(retry);
  return false;
}

// Handles the window's answer: 1 repeats the request through again, 2 switches to the local
// module, and another choice does neither. The copy is released in each case.
int32 _answer_retry(int32 choice, void *user_data, int32 (*again)(MOVIE_DATA_REQUEST *, MOVIE_DATA_CALLBACK),
                    MOVIE_DATA_CALLBACK callback) {
  auto *retry = static_cast<RetryRequest *>(user_data);
  int32 ret = SUCCESS;
  if (choice == 2) {
    ret = catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_switch, catalogue_shell_scheduler(),
                               kLocalModule, kMainModule, static_cast<const void *>(nullptr),
                               static_cast<void *>(nullptr), 0, kMainModule);
  } else if (choice == 1 && retry != nullptr) {
    // The copy is freed right after this call, so again may not keep pointers into the request.
    ret = again(&retry->request, callback);
  }
  if (retry != nullptr) sd_free(retry);
  return ret;
}

void _show_loading(PAGE_CATEGORY *page) {
  // An image already on show is kept, so repeated calls do not stack up.
  if (page->loading_image != nullptr || page->body == nullptr) return;
  page->loading_image = create_image(0, page->body, &app_main_row(APP_MAIN_ROW_CATEGORY_LOADING), 1, 0);
  if (page->loading_image == nullptr) return;
  image_set_gif_support_transparent(page->loading_image, 0);
  image_set_blend_mode(page->loading_image, 8);
  const char *resources = get_resource_path();
  // The two parts are joined without a separator, so the resource path has to end with one.
  if (resources != nullptr) image_load_from_file(page->loading_image, (std::string(resources) + kLoadingGif).c_str());
}

void _hide_loading(PAGE_CATEGORY *page) {
  if (page->loading_image != nullptr) destroy_widget(page->loading_image);
  page->loading_image = nullptr;
}

void _show_no_result(PAGE_CATEGORY *page, int32 visible) {
  if (page->no_result_text == nullptr) return;
  set_widget_visible(page->no_result_text, visible);
  update_widget(page->no_result_text);
}

void _drop_list(PAGE_CATEGORY *page) {
  // The queue goes before the list, since its items hold pointers to the list's cells.
  if (page->poster_queue != nullptr) app_main_poster_destroy(page->poster_queue);
  page->poster_queue = nullptr;
  if (page->list != nullptr) destroy_widget(page->list);
  page->list = nullptr;
}

// face selects the kind of widget: a text, even an empty one, makes a button, and a null makes a
// plain widget. Painter and click are optional, and a widget that cannot be created gives null.
WIDGET *_control(int32 id, const SD_RECT &rect, int32 visible, PAGE_CATEGORY *page, WIDGET_RENDER_HANDLER painter,
                 EVENT_HANDLER click, const char *face) {
  WIDGET *w = face != nullptr ? create_button(id, page->body, &rect, visible, 0, face)
                              : create_widget(id, page->body, &rect, visible, 0, kPlainWidget);
  if (w == nullptr) return nullptr;
  set_widget_data(w, page);
  if (painter != nullptr) set_widget_render_handler(w, painter);
  if (click != nullptr) connect_event(w, EVENT_CLICK, nullptr, click, 1);
  return w;
}

// The first visit of this version shows the hint once.
void _first_load_hint(PAGE_CATEGORY *page) {
  // Starts empty, so a setting the call leaves unwritten compares as another version.
  char version[EM_SETTINGS_BUFFER] = "";
  ecm_settings_get_str_item(kVersionKey, version);
  version[sizeof version - 1] = '\0';
  if (std::strncmp(version, PAGE_CATEGORY_UI_VERSION, kVersionCompared) == 0) return;
  page->hint_window = create_window(0, &app_main_row(APP_MAIN_ROW_CATEGORY_SCREEN), 1, PAGE_CATEGORY_HINT_ATTRIBUTE);
  if (page->hint_window != nullptr) {
    set_window_render_handler(page->hint_window, page_category_first_load_window_paint);
    set_widget_data(page->hint_window, page);
    connect_event(page->hint_window, EVENT_CLICK, nullptr, page_category_first_load_btn_click, 1);
  }
  // Written even if the window could not be created, so the hint is tried once per version.
  ecm_settings_set_str_item(kVersionKey, PAGE_CATEGORY_UI_VERSION);
}

// Only a cell's own window can be asked whether a widget is on the screen.
bool _on_screen(PAGE_CATEGORY *page, WIDGET *cell) {
  return page->list != nullptr && listviewex_is_widget_on_screen(page->list, cell) != 0;
}

void _load_poster(CATEGORY_MOVIE_ITEM *item) {
  // The new picture is loaded before the old one is destroyed; if loading fails the cell keeps
  // what it had.
  CANVAS *picture = catalogue_load_picture(vstring_cstr(&item->poster_path), kPosterWidth, kPosterHeight);
  if (picture == nullptr) return;
  if (item->poster != nullptr) destroy_canvas(item->poster);
  item->poster = picture;
}

// One film's cell in the list; false when the build has to stop.
bool _add_cell(PAGE_CATEGORY *page, const MOVIE_INFO *movie) {
  CATEGORY_MOVIE_ITEM *item = nullptr;
  if (sd_calloc(sizeof(CATEGORY_MOVIE_ITEM), reinterpret_cast<void **>(&item)) != SUCCESS) return false;
  *item = CATEGORY_MOVIE_ITEM{movie->movie_id,
                              movie->is_finished,
                              movie->movie_type,
                              catalogue_dup_vstring(&movie->version_info),
                              catalogue_dup_vstring(&movie->title),
                              catalogue_dup_vstring(&movie->single_intro),
                              catalogue_dup_vstring(&movie->intro),
                              movie->year,
                              catalogue_dup_vstring(&movie->score),
                              catalogue_dup_vstring(&movie->director),
                              catalogue_dup_vstring(&movie->artist),
                              catalogue_dup_vstring(&movie->play_time),
                              movie->pay_type,
                              catalogue_film_watched(movie->movie_id) ? 1 : 0,
                              nullptr,
                              {},
                              page};
  vstring_construct(&item->poster_path);
  const SD_RECT rect{0, 0, kCellWidth, kCellHeight};
  WIDGET *cell = create_button(0, page->list, &rect, 1, 0, "");
  if (cell == nullptr) {
    // No cell exists yet to own the item, so its destroy handler is called by hand.
    page_category_movie_item_destroy(nullptr, EVENT_DESTROY, item, nullptr);
    return false;
  }
  set_widget_data(cell, item);
  set_widget_render_handler(cell, page_category_movie_item_paint);
  for (int32 e : {int32(EVENT_LBUTTONDOWN), int32(EVENT_DRAG), int32(EVENT_LBUTTONUP), int32(EVENT_CLICK)}) {
    connect_event(cell, e, nullptr, page_category_movie_item_click, 1);
  }
  // From here on the item goes with the cell, which is why the failure below destroys just the
  // cell.
  connect_event(cell, EVENT_DESTROY, nullptr, page_category_movie_item_destroy, 1);
  connect_event(cell, EVENT_VISIBLE_AREA, nullptr, page_category_movie_item_visible_area_change, 1);
  CROSSLINK_NODE *row = listviewex_add_row(page->list, LISTVIEWEX_ADD_BOTTOM);
  if (row == nullptr || listviewex_add_row_cell_ex(page->list, row, cell, 0, _page_category_movie_item_rect_calc) != SUCCESS) {
    destroy_widget(cell);
    return false;
  }
  const APP_MAIN_POSTER_ITEM poster{cell, movie->movie_id, -1, 0, 0, _page_category_get_movie_poster_callback, 0};
  app_main_poster_add(page->poster_queue, &poster);
  return true;
}

void _build_list(PAGE_CATEGORY *page, const MOVIE_LIST *doc) {
  _show_no_result(page, 0);
  _drop_list(page);
  page->list = create_listviewex(PAGE_CATEGORY_LIST_ID, page->body, &app_main_row(APP_MAIN_ROW_CATEGORY_LIST), 1, 0, 0, 1);
  if (page->list == nullptr) return;
  listviewex_use_scrollbar(page->list);
  set_widget_data(page->list, page);
  connect_event(page->list, EVENT_LIST_SCROLL_END, nullptr, _page_category_movie_list_stop_scroll, 1);
  // Needs page->list, so it follows the creation, and it puts a new list in list mode whatever
  // view_mode held before.
  page_category_set_view_mode(page, PAGE_CATEGORY_VIEW_LIST);
  if (app_main_poster_create(&page->poster_queue, list_size(&doc->movies), page->list) != SUCCESS) return;
  for (LIST_NODE *n = LIST_BEGIN(doc->movies); n != LIST_END(doc->movies); n = LIST_NEXT(n)) {
    if (!_add_cell(page, static_cast<const MOVIE_INFO *>(LIST_VALUE(n)))) return;
  }
  listviewex_add_cell_finish_func(page->list);
  app_main_poster_set_max_loading_count(page->poster_queue, PAGE_CATEGORY_PARALLEL_POSTERS);
  app_main_poster_start_download(page->poster_queue);
  // On a return visit the saved offset is restored after the rows exist, and the poster queue is
  // then moved to the row now on top; a negative row number becomes 0.
  if (page->param.has_state) {
    listviewex_set_offset(page->list, &page->param.list_offset, 0);
    const int32 top = listviewex_get_row_on_top_of_screen(page->list);
    app_main_poster_set_index(page->poster_queue, uint32(top > 0 ? top : 0));
  }
}

int32 _request_filters(PAGE_CATEGORY *page) {
  MOVIE_DATA_REQUEST request{};
  request.use_cache = 0;
  // The body's id lets the callback find out whether the page is still open before it follows
  // caller_context, a bare pointer that does not keep the page alive.
  request.caller_id = uint32(get_widget_internal_id(page->body));
  request.caller_context = page;
  request.param1 = page->tab_index;
  return movie_data_get_query_result_page_frame(&request, _movie_data_query_result_page_frame_callback);
}

}  // namespace

int32 page_category_create(PAGE_CATEGORY **out) {
  if (out == nullptr) return -1;
  return sd_calloc(sizeof(PAGE_CATEGORY), reinterpret_cast<void **>(out)) == SUCCESS ? SUCCESS : OUT_OF_MEMORY;
}

int32 page_category_activate(PAGE_CATEGORY *page, PAGE_CATEGORY_PARAM *param) {
  if (page == nullptr || param == nullptr || param->parent == nullptr) return -1;
  page->param = *param;
  page->parent = param->parent;
  page->tab_index = param->tab_index;
  page->view_mode = param->view_mode;
  SD_RECT client{};
  get_widget_client_rect(page->parent, &client);
  page->header = create_widget(0, page->parent, &app_main_row(APP_MAIN_ROW_CATEGORY_HEADER), 1, 0, kPlainWidget);
  if (page->header != nullptr) {
    // The main window's painter reads the window from the header.
    set_widget_data(page->header, app_main_get_app_main_wnd(catalogue_shell_app_main()));
    set_widget_render_handler(page->header, app_main_header_type_paint);
    connect_event(page->header, EVENT_CLICK, nullptr, page_category_show_nav_btn_pane_click, 1);
  }
  // The body takes what the header leaves: with a header bottom of 44 and a client from 0 to 480
  // it runs from 44 to 480.
  const SD_RECT body{client.left, client.top + app_main_row(APP_MAIN_ROW_CATEGORY_HEADER).bottom, client.right, client.bottom};
  page->body = create_widget(1, page->parent, &body, 1, 0, kPlainWidget);
  if (page->body == nullptr) {
    page_category_inactivate(page, nullptr);
    return OUT_OF_MEMORY;
  }
  set_widget_data(page->body, page);
  set_widget_render_handler(page->body, page_category_paint);
  int32 ret = SUCCESS;
  // A page left before its filters arrived was saved with constructed 0, so it asks for them again
  // instead of building from an empty set.
  if (param->has_state && param->constructed) {
    ret = _page_category_construct(page, &param->filters);
  } else {
    _show_loading(page);
    ret = _request_filters(page);
  }
  if (ret != SUCCESS) {
    // Undoes whatever was created and zeroes the page, so a failed activation leaves it as
    // page_category_create made it.
    page_category_inactivate(page, nullptr);
    return ret;
  }
  return SUCCESS;
}

int32 page_category_inactivate(PAGE_CATEGORY *page, PAGE_CATEGORY_PARAM *out) {
  if (page == nullptr) return -1;
  if (out != nullptr) {
    // The parent belongs to the caller's record and survives the clearing, so the record can be
    // passed to page_category_activate again.
    WIDGET *parent = out->parent;
    std::memset(out, 0, sizeof *out);
    out->parent = parent;
    out->has_state = 1;
    out->constructed = page->constructed;
    out->tab_index = page->tab_index;
    out->filters = page->filters;
    out->view_mode = page->view_mode;
    if (page->list != nullptr) listviewex_get_offset(page->list, &out->list_offset);
  }
  // The validity test covers a window that was closed on its own before the page.
  if (page->filter_window != nullptr && is_widget_valid(page->filter_window)) destroy_window(page->filter_window);
  if (page->hint_window != nullptr && is_widget_valid(page->hint_window)) destroy_window(page->hint_window);
  // Poster queue first, then the body with the list in it. Once the body is gone its id is no
  // longer valid, and results that arrive later are turned away.
  if (page->poster_queue != nullptr) app_main_poster_destroy(page->poster_queue);
  if (page->header != nullptr) destroy_widget(page->header);
  if (page->body != nullptr) destroy_widget(page->body);
  std::memset(page, 0, sizeof *page);
  return SUCCESS;
}

// Frees just the block. Widgets and the poster queue have to be released by
// page_category_inactivate beforehand.
int32 page_category_destroy(PAGE_CATEGORY *page) {
  if (page != nullptr) sd_free(page);
  return SUCCESS;
}

int32 page_category_get_filters(MOVIE_FILTERS *dst, PAGE_CATEGORY *page) {
  if (dst == nullptr || page == nullptr) return INVALID_ARGUMENT;
  std::memcpy(dst, &page->filters, sizeof *dst);
  return SUCCESS;
}

int32 page_category_set_filters(PAGE_CATEGORY *page, MOVIE_FILTERS filters) {
  if (page != nullptr) std::memcpy(&page->filters, &filters, sizeof filters);
  return SUCCESS;
}

int32 page_category_change_movie_list(PAGE_CATEGORY *page, const MOVIE_FILTERS *filters, int32 page_number) {
  if (page == nullptr || filters == nullptr) return INVALID_ARGUMENT;
  MOVIE_FILTERS asked;
  // A separate copy, because _page_category_construct passes page->filters itself. Copying bytes
  // keeps padding equal too, which matters as the list callback compares with memcmp.
  std::memcpy(&asked, filters, sizeof asked);
  _drop_list(page);
  _show_loading(page);
  MOVIE_DATA_REQUEST request{};
  // Set for the first list of a return visit; the list callback clears has_state once it accepts a
  // result, and later requests go without the cache.
  request.use_cache = page->param.has_state;
  request.caller_id = uint32(get_widget_internal_id(page->body));
  request.caller_context = page;
  request.param1 = page->tab_index;
  request.param3 = page_number;
  request.filters = &asked;
  const int32 ret = movie_data_get_movie_list(&request, _movie_data_get_movie_list_callback);
  if (ret != SUCCESS) {
    _hide_loading(page);
    _show_no_result(page, 1);
  }
  // Taken over even if the request failed, so the page remembers the latest choice.
  std::memcpy(&page->filters, &asked, sizeof asked);
  return ret;
}

int32 page_category_set_view_mode(PAGE_CATEGORY *page, int32 mode) {
  if (page == nullptr || page->list == nullptr) return -1;
  WIDGET *l = page->list;
  int32 sum = 0;
  if (mode == PAGE_CATEGORY_VIEW_LIST || mode == PAGE_CATEGORY_VIEW_POSTER) {
    const bool poster = mode == PAGE_CATEGORY_VIEW_POSTER;
    // Besides the show style, poster mode differs in a right margin of 34 and a top margin of 10,
    // where list mode has 0. view_mode changes only when the results add up to 0.
    sum = listviewex_set_main_attr(l, -1, 0) + listviewex_set_left_margin(l, 0) +
          listviewex_set_right_margin(l, poster ? 34 : 0) + listviewex_set_top_margin(l, poster ? 10 : 0) +
          listviewex_set_bottom_margin(l, 0) +
          listviewex_set_show_style(l, poster ? LISTVIEWEX_STYLE_MAIN : LISTVIEWEX_STYLE_DEFAULT);
  }
  if (sum != 0) return sum;
  page->view_mode = mode;
  return SUCCESS;
}

int32 _page_category_construct(PAGE_CATEGORY *page, const MOVIE_FILTERS *filters) {
  std::memcpy(&page->filters, filters, sizeof page->filters);
  // Set before the list is requested, so a page left while the list loads comes back with these
  // filters and does not ask for them again.
  page->constructed = 1;
  _control(PAGE_CATEGORY_SUMMARY_ID, app_main_row(APP_MAIN_ROW_CATEGORY_SUMMARY), 1, page, page_category_text_btn_paint, nullptr, "");
  _control(0, app_main_row(APP_MAIN_ROW_CATEGORY_FILTER_BTN), 1, page, page_category_popup_filter_wnd_btn_paint, page_category_popup_philters_wnd_click,
           "筛选");
  _control(0, app_main_row(APP_MAIN_ROW_CATEGORY_NAV_BTN), 1, page, nullptr, page_category_show_nav_btn_pane_click, "");
  page->no_result_text = _control(0, app_main_row(APP_MAIN_ROW_CATEGORY_NO_RESULT), 0, page, page_category_no_spec_movie_text_paint, nullptr, nullptr);
  // Starts with the first page of results. The outcome is returned, which lets
  // page_category_activate take the page down on failure.
  const int32 ret = page_category_change_movie_list(page, &page->filters, 1);
  _first_load_hint(page);
  return ret;
}

int32 _movie_data_query_result_page_frame_callback(MOVIE_DATA_RESULT *result) {
  // The id is checked before caller_context is followed: once the body is gone the page may have
  // been freed.
  if (result == nullptr || result->caller_context == nullptr || result->document == nullptr ||
      !is_widget_internal_id_valid(int32(result->caller_id))) {
    return -1;
  }
  auto *page = static_cast<PAGE_CATEGORY *>(result->caller_context);
  // A denied request offers no retry, and while the retry window is open the loading image stays.
  // If the window cannot be opened the failure ends below with the image removed.
  if (result->status != MOVIE_DATA_STATUS_OK && result->status != MOVIE_DATA_STATUS_DENIED &&
      _offer_retry(result, _movie_data_query_result_page_frame_network_error_handler)) {
    return SUCCESS;
  }
  _hide_loading(page);
  if (result->status != MOVIE_DATA_STATUS_OK) return SUCCESS;
  return _page_category_construct(page, &static_cast<QUERY_RESULT_PAGE_FRAME *>(result->document)->filters);
}

int32 _movie_data_query_result_page_frame_network_error_handler(int32 choice, void *user_data) {
  return _answer_retry(choice, user_data, movie_data_get_query_result_page_frame,
                       _movie_data_query_result_page_frame_callback);
}

int32 _movie_data_get_movie_list_network_error_handler(int32 choice, void *user_data) {
  return _answer_retry(choice, user_data, movie_data_get_movie_list, _movie_data_get_movie_list_callback);
}

int32 _movie_data_get_movie_list_callback(MOVIE_DATA_RESULT *result) {
  if (result == nullptr || result->caller_context == nullptr || result->document == nullptr ||
      !is_widget_internal_id_valid(int32(result->caller_id))) {
    return -1;
  }
  auto *page = static_cast<PAGE_CATEGORY *>(result->caller_context);
  // Here just a failed download offers the retry; other failures show the no-result text if they
  // belong to the current choices.
  if (result->status == MOVIE_DATA_STATUS_DOWNLOAD_FAILED &&
      _offer_retry(result, _movie_data_get_movie_list_network_error_handler)) {
    return SUCCESS;
  }
  _hide_loading(page);
  const auto *asked = static_cast<const MOVIE_DATA_REQUEST *>(result->request);
  // Filters that differ in a single byte mark the list as outdated, and a request without filters
  // counts as outdated too.
  if (asked == nullptr || asked->filters == nullptr ||
      std::memcmp(&page->filters, asked->filters, sizeof page->filters) != 0) {
    return SUCCESS;
  }
  if (result->status != MOVIE_DATA_STATUS_OK) {
    _show_no_result(page, 1);
  } else {
    _build_list(page, static_cast<const MOVIE_LIST *>(result->document));
  }
  // Reached just by an accepted result, so an outdated one or a retry leaves the saved offset for
  // the list that follows.
  page->param.has_state = 0;
  return SUCCESS;
}

int32 _page_category_get_movie_poster_callback(int32 status, void *user_data, MOVIE_POSTER_FILE *document) {
  auto *cell = static_cast<WIDGET *>(user_data);
  auto *item = cell != nullptr ? static_cast<CATEGORY_MOVIE_ITEM *>(get_widget_data(cell)) : nullptr;
  if (item == nullptr || status != MOVIE_DATA_STATUS_OK || document == nullptr) return 1;
  // The path is kept even for a cell off the screen; when a scroll stops nearby,
  // _page_category_movie_list_stop_scroll loads the picture from it.
  vstring_copy(&item->poster_path, &document->path);
  if (_on_screen(item->page, cell)) {
    _load_poster(item);
    update_widget(cell);
  }
  return 0;
}

int32 _page_category_movie_list_stop_scroll(WIDGET *list, int32, void *, int32 *) {
  auto *page = static_cast<PAGE_CATEGORY *>(get_widget_data(list));
  if (page == nullptr) return 1;
  const int32 top = listviewex_get_row_on_top_of_screen(list);
  app_main_poster_set_index(page->poster_queue, uint32(top > 0 ? top : 0));
  // The range runs from n rows above the top row to 2n - 1 below it. In list mode a top row of 10
  // gives rows 7 to 15, and a top row of 1 starts at 0 and ends at 6.
  const int32 n = page->view_mode == PAGE_CATEGORY_VIEW_LIST ? 3 : 10;
  for (int32 row = top - n > 0 ? top - n : 0; row <= top + 2 * n - 1; ++row) {
    WIDGET *cell = listviewex_get_cell(list, row, 0);
    auto *item = cell != nullptr ? static_cast<CATEGORY_MOVIE_ITEM *>(get_widget_data(cell)) : nullptr;
    // The first row without a cell ends the walk, as happens past the last film.
    if (item == nullptr) break;
    if (item->poster == nullptr) _load_poster(item);
    update_widget(cell);
  }
  return 1;
}

// The list gets the same 320 by 85 rectangle for each cell, the size _add_cell created it with;
// the other arguments are not used.
void _page_category_movie_item_rect_calc(WIDGET *, SD_RECT *rect, int32) {
  if (rect != nullptr) *rect = SD_RECT{0, 0, kCellWidth, kCellHeight};
}
