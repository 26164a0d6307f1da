// The in-app browser page. The application's own link schemes count only at the very start of a
// link, never somewhere inside it, and only http and https links are ever handed to the system
// browser: a page cannot steer the handlers with text placed in a query.
#include "catalogue/pages/page_browser.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalogue/shell/catalogue_paint.h"
#include "catalogue/shell/catalogue_shell.h"
#include "catalogue/shell/layout_tables.h"
#include "catalogue/data/movie_data.h"
#include "catalogue/shell/text_copy.h"
#include "platform/mem/mempool.h"
#include "platform/net/sd_url.h"
#include "platform/sd_errcode.h"
#include "taskman/ecm_interface.h"
#include "ui/base/eui_module.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/widgets/button.h"
#include "ui/window/window.h"

namespace {

const char kMovieScheme[] = "voddulmar://";
const char kSafariScheme[] = "safaricorvane://";
const char kStoreScheme[] = "appstorecorvane://";
const char kLocalLink[] = "localcorvne://local_file";
const char kTitleKey[] = "&title=";
const int32 kBadArgument = 1624;
const int32 kNoWidget = 1025;
const int32 kMovieSource = 5;
const int32 kLocalModule = 4;

// The rest of the url after the scheme, or NULL when the url does not begin with it.
const char *_after_scheme(const char *url, const char *scheme) {
  const size_t n = std::strlen(scheme);
  return strncasecmp(url, scheme, n) == 0 ? url + n : nullptr;
}

bool _web_link(const char *url) {
  return _after_scheme(url, "http://") != nullptr || _after_scheme(url, "https://") != nullptr;
}

// With query set the text starts a query of its own, otherwise it continues one; a display scale
// below 2 asks for r=320 and any other for r=640.
const char *_suffix(bool query) {
  const bool small = get_display_x_scale() < 2;
  return query ? (small ? "?if=iphone&r=320" : "?if=iphone&r=640") : (small ? "&r=320" : "&r=640");
}

PAGE_BROWSER *_page_of(BROWSER *web_view) {
  return web_view != nullptr ? static_cast<PAGE_BROWSER *>(get_widget_data(&web_view->widget)) : nullptr;
}

int32 _change_state(int32 state, const void *parameter) {
  void *main = catalogue_shell_app_main();
  return main != nullptr ? app_main_change_state(main, state, parameter) : -1;
}

void _load(PAGE_BROWSER *page, const char *url) {
  // The mark is up only while browser_load_url runs, which lets _vet tell a load the page started
  // from a link followed in it.
  page->own_load = 1;
  browser_load_url(page->web_view, url);
  page->own_load = 0;
}

// Every navigation passes here first. The page's handler decides; a link the page followed on
// its own (not one the page loaded) raises the request count, so the back button knows to return
// to the top url first.
int32 _vet(BROWSER *web_view, const char *url, int32 length, int32 reserved) {
  PAGE_BROWSER *page = _page_of(web_view);
  if (page == nullptr) return 0;
  // The id and the mark are read before the handler runs, because page_browser_rights_callback
  // frees the page; after the call neither the page nor, without a valid id, the web view may be
  // used.
  const int32 id = get_widget_internal_id(&web_view->widget);
  const bool own = page->own_load != 0;
  const int32 ret = page->handler != nullptr ? page->handler(web_view, url, length, reserved) : 0;
  if ((ret & 0xFF) == 0 && !own && is_widget_internal_id_valid(id)) browser_set_request_count(&web_view->widget, 1);
  return ret;
}

// The movie id of a movie link: the file name's number up to its first "_", or its first "."
// when it has none; 0 when there is none.
int32 _movie_id(const char *link) {
  char name[512];
  uint32 length = sizeof name;
  if (ecm_get_file_name_and_size_from_url(link, uint32(std::strlen(link)), name, &length, nullptr) != SUCCESS) return 0;
  // For "123_4.mp4" the end is the "_" at 3 and three digits lead the name, so the id is 123;
  // "12a_4.mp4" has two digits before an end at 3 and gives 0. The limit of nine digits keeps the
  // number within an int32.
  const char *end = std::strchr(name, '_');
  if (end == nullptr) end = std::strchr(name, '.');
  const size_t digits = std::strspn(name, "0123456789");
  if (digits == 0 || (end != nullptr && size_t(end - name) != digits) || digits > 9) return 0;
  return int32(std::strtol(name, nullptr, 10));
}

// Returns 1 on both paths, so the web view does not try to load the movie link, with or without a
// readable id.
int32 _open_movie(const char *link) {
  const int32 movie_id = _movie_id(link);
  if (movie_id <= 0) return 1;
  movie_data_set_ranking_movie_info(reinterpret_cast<void *>(intptr_t(movie_id)), link, uint32(std::strlen(link)));
  PAGE_MOVIE_DETAIL_PARAM detail{};
  detail.movie_id = movie_id;
  detail.source = kMovieSource;
  _change_state(APP_MAIN_SUB_STATE_DETAIL, &detail);
  return 1;
}

// The text after "&title=" up to the next "?" or "&", percent-decoded.
void _take_title(PAGE_BROWSER *page, const char *found) {
  const char *from = found + std::strlen(kTitleKey);
  // From "&title=A%20B&x=1" the raw text is "A%20B". Decoding shortens a "%20" to one character,
  // so the raw length plus a terminator is room enough.
  const std::string raw(from, std::strcspn(from, "?&"));
  std::string decoded(raw.size() + 1, '\0');
  // A text that cannot be decoded leaves the previous title and flag as they were.
  if (url_object_decode_ex(raw.c_str(), decoded.data(), uint32(decoded.size())) < 0) return;
  page_browser_set_sub_dir_title(page, decoded.c_str(), int32(std::strlen(decoded.c_str())));
  page->sub_dir_flag = 1;
  update_widget(page->header);
}

void _close_widgets(PAGE_BROWSER *page) {
  WIDGET *window = page->window;
  // The fields are cleared before the window is destroyed, so a handler that runs meanwhile finds
  // the page closed and a second call does nothing. The header and the web view were created in
  // the window and are not destroyed separately.
  page->window = nullptr;
  page->header = nullptr;
  page->web_view = nullptr;
  page->web_view_id = 0;
  if (window != nullptr && is_widget_valid(window)) destroy_window(window);
}

// Builds the title bar and the back button, which a web-view-only page goes without. The header is
// required, while a button that cannot be created is left out.
int32 _build_frame(PAGE_BROWSER *page, const SD_RECT *table) {
  set_widget_animation_to_view(page->window, nullptr, 2, 0.8f);
  set_window_render_handler(page->window, page_browser_window_paint);
  page->header = create_widget(0, page->window, &table[PAGE_BROWSER_ROW_HEADER], 1, 0, 256);
  if (page->header == nullptr) return kNoWidget;
  set_widget_data(page->header, page);
  set_widget_render_handler(page->header, page_browser_header_paint);
  WIDGET *exit = create_button(PAGE_BROWSER_EXIT_ID, page->window, &table[PAGE_BROWSER_ROW_EXIT_BUTTON], 1, 0, "");
  if (exit != nullptr) {
    set_widget_data(exit, page);
    set_widget_render_handler(exit, page_browser_exit_paint);
    connect_event(exit, EVENT_CLICK, nullptr, page_browser_exit_click, 1);
  }
  return SUCCESS;
}

}  // namespace

// The block is zeroed, so a page that was never activated has no window and can go straight to
// page_browser_destroy.
int32 page_browser_create(PAGE_BROWSER **out) {
  if (out == nullptr) return kBadArgument;
  void *block = nullptr;
  SD_CHECK(sd_calloc(sizeof(PAGE_BROWSER), &block));
  *out = static_cast<PAGE_BROWSER *>(block);
  return SUCCESS;
}

// On failure no window is left open, but the page stays allocated and the caller still has to
// destroy it.
int32 page_browser_activate(PAGE_BROWSER *page, const char *url, const char *title, const char *cn_title, int32 type,
                            BROWSER_LINK_HANDLER handler, int32 flag, const char *top_url) {
  if (page == nullptr || url == nullptr) return 1;
  catalogue_load_resource_file("browser_wnd_res.xml");
  const SD_RECT *table = page_browser_get_table();
  page->window = create_window(0, &table[PAGE_BROWSER_ROW_WINDOW], 1, 0);
  if (page->window == nullptr) return kNoWidget;
  const std::string load = std::strstr(url, "&r=") != nullptr ? std::string(url) : url + std::string(_suffix(true));
  if (title != nullptr && cn_title != nullptr) {
    catalogue_copy_text(page->title, sizeof page->title, title);
    catalogue_copy_text(page->cn_title, sizeof page->cn_title, cn_title);
  }
  // With flag 0 the given top url is ignored and the first page loaded is the one the back button
  // returns to.
  if (top_url == nullptr || top_url[0] == '\0' || flag == 0) {
    page_browser_set_top_url(page, load.c_str());
  } else if (std::strstr(top_url, "&r=") != nullptr) {
    page_browser_set_top_url(page, top_url);
  } else {
    page_browser_set_top_url(page, (top_url + std::string(_suffix(true))).c_str());
  }
  SD_RECT view = table[PAGE_BROWSER_ROW_WEB_VIEW];
  if (type == PAGE_BROWSER_TYPE_WEB_VIEW_ONLY) {
    get_widget_client_rect(page->window, &view);
  } else if (_build_frame(page, table) != SUCCESS) {
    _close_widgets(page);
    return kNoWidget;
  }
  page->web_view = create_browser(PAGE_BROWSER_WEB_VIEW_ID, page->window, &view, 1, 0, nullptr);
  if (page->web_view == nullptr) {
    _close_widgets(page);
    return kNoWidget;
  }
  // Handler, widget data and link handler must be in place before the load, since _vet finds the
  // page and its handler through them.
  page->handler = handler;
  set_widget_data(page->web_view, page);
  page->web_view_id = get_widget_internal_id(page->web_view);
  browser_set_link_handler(page->web_view, 0, _vet);
  // Kept in a local because a handler run during the load may end the page, and the id then tells
  // whether the web view still exists.
  const int32 id = page->web_view_id;
  _load(page, load.c_str());
  // The first page is the start of the count, not a followed link.
  if (is_widget_internal_id_valid(id)) browser_set_request_count(page->web_view, 1);
  if (flag && is_widget_internal_id_valid(id)) browser_set_request_count(page->web_view, 1);
  return SUCCESS;
}

int32 page_browser_deactivate(PAGE_BROWSER *page, BROWSER_PARAM *save) {
  if (page == nullptr) return 1;
  if (save != nullptr && page->web_view != nullptr) {
    char url[PAGE_BROWSER_URL_SIZE];
    browser_get_url(page->web_view, url, sizeof url);
    const size_t used = std::strlen(url);
    const char *suffix = _suffix(false);
    // Both widths are looked for, so a url saved at another scale is not extended twice. The
    // six-character suffix is added up to a length of 1017, which leaves byte 1023 for the
    // terminator.
    if (std::strstr(url, "&r=320") == nullptr && std::strstr(url, "&r=640") == nullptr &&
        used + std::strlen(suffix) < sizeof url) {
      std::memcpy(url + used, suffix, std::strlen(suffix) + 1);
    }
    // Copies the whole 1024-byte buffer, so save->url must be at least that large.
    std::memcpy(save->url, url, sizeof url);
    catalogue_copy_text(save->top_url, sizeof save->top_url, page->top_url);
    // Given back as flag, the 1 makes page_browser_activate keep the saved top url.
    save->flag = 1;
  }
  _close_widgets(page);
  catalogue_release_resource_group("browser_wnd");
  return SUCCESS;
}

int32 page_browser_destroy(PAGE_BROWSER *page) {
  if (page == nullptr) return SUCCESS;
  _close_widgets(page);
  return sd_free(page);
}

// The pointer leads into the page itself: it ends with the page, and page_browser_set_top_url
// changes the text behind it.
const char *page_browser_get_top_url(PAGE_BROWSER *page) { return page != nullptr ? page->top_url : nullptr; }

int32 page_browser_set_top_url(PAGE_BROWSER *page, const char *url) {
  if (page == nullptr || url == nullptr) return 1;
  catalogue_copy_text(page->top_url, sizeof page->top_url, url);
  return SUCCESS;
}

const char *page_browser_get_sub_dir_title(PAGE_BROWSER *page) {
  return page != nullptr ? page->sub_dir_title : nullptr;
}

// Stores the text without raising sub_dir_flag, so the header goes on showing cn_title until the
// flag is set and the header redrawn.
int32 page_browser_set_sub_dir_title(PAGE_BROWSER *page, const char *text, int32 length) {
  if (page == nullptr || text == nullptr || length < 0) return 1;
  catalogue_copy_text_n(page->sub_dir_title, sizeof page->sub_dir_title, text, length);
  return SUCCESS;
}

int32 page_browser_get_sub_dir_flag(PAGE_BROWSER *page) { return page != nullptr ? page->sub_dir_flag : 0; }

int32 page_browser_set_sub_dir_flag(PAGE_BROWSER *page, int32 flag) {
  if (page == nullptr) return 1;
  page->sub_dir_flag = flag;
  return SUCCESS;
}

const char *page_browser_get_cn_title(PAGE_BROWSER *page) { return page != nullptr ? page->cn_title : nullptr; }
WIDGET *page_browser_get_browser(PAGE_BROWSER *page) { return page != nullptr ? page->web_view : nullptr; }
WIDGET *page_browser_get_header(PAGE_BROWSER *page) { return page != nullptr ? page->header : nullptr; }
int32 page_browser_get_browser_internal_id(PAGE_BROWSER *page) { return page != nullptr ? page->web_view_id : 0; }

int32 page_browser_handle_link(BROWSER *web_view, const char *url, int32, int32 reserved) {
  if (url == nullptr || reserved != 0) return 0;
  // Tested before the title key, so a movie link that contains "&title=" still opens the movie.
  if (const char *link = _after_scheme(url, kMovieScheme); link != nullptr) return _open_movie(link);
  if (const char *found = std::strstr(url, kTitleKey); found != nullptr) {
    PAGE_BROWSER *page = _page_of(web_view);
    // _close_widgets clears page->web_view, so a late call for a closed view changes nothing.
    if (page != nullptr && page->web_view == &web_view->widget) _take_title(page, found);
    return 0;
  }
  if (const char *link = _after_scheme(url, kSafariScheme); link != nullptr) {
    if (_web_link(link)) catalogue_shell_call(&CATALOGUE_SHELL_CALLS::system_call_open_url_in_browser, link);
    return 1;
  }
  if (const char *link = _after_scheme(url, kStoreScheme); link != nullptr) {
    catalogue_shell_call(&CATALOGUE_SHELL_CALLS::system_call_open_url_on_app_store, link);
    return 1;
  }
  return 0;
}

int32 page_browser_rights_callback(BROWSER *web_view, const char *url, int32, int32 reserved) {
  if (reserved != 0 || url == nullptr || _after_scheme(url, kLocalLink) == nullptr) return 0;
  void *scheduler = catalogue_shell_scheduler();
  int32 current = 0;
  catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_get_current_module, scheduler, &current);
  if (current != kLocalModule) {
    int32 list_mode = 0;
    catalogue_shell_call(&CATALOGUE_SHELL_CALLS::app_module_scheduler_switch, scheduler, kLocalModule, current,
                         static_cast<const void *>(nullptr), static_cast<void *>(&list_mode), 0, 2);
  }
  // The page is freed during its own web view's link call. Returning 1 then keeps _vet from using
  // the web view again.
  if (PAGE_BROWSER *page = _page_of(web_view); page != nullptr) {
    page_browser_deactivate(page, nullptr);
    page_browser_destroy(page);
  }
  return 1;
}

int32 page_browser_open_denial(const char *url, PAGE_BROWSER **out) {
  PAGE_BROWSER *page = nullptr;
  // Cleared first, so a caller that ignores the result still finds NULL after a failure.
  if (out != nullptr) *out = nullptr;
  if (url == nullptr || url[0] == '\0') return 1;
  SD_CHECK(page_browser_create(&page));
  const int32 ret = page_browser_activate(page, url, nullptr, nullptr, PAGE_BROWSER_TYPE_WEB_VIEW_ONLY,
                                          page_browser_rights_callback, 0, nullptr);
  if (ret != SUCCESS) {
    page_browser_destroy(page);
    return ret;
  }
  if (out != nullptr) *out = page;
  return SUCCESS;
}

int32 page_browser_window_paint(WIDGET *window, CANVAS *canvas, SD_RECT *) {
  SD_RECT client{};
  get_widget_client_rect(window, &client);
  fill_canvas(canvas, 0xFFF9F9F9u, &client);
  const SD_RECT top{0, 0, 320, 20};
  fill_canvas(canvas, 0x00000000u, &top);
  return SUCCESS;
}

int32 page_browser_header_paint(WIDGET *header, CANVAS *canvas, SD_RECT *) {
  PAGE_BROWSER *page = static_cast<PAGE_BROWSER *>(get_widget_data(header));
  // An opaque ground first: blended onto the widget's clear canvas, the picture's colour would keep
  // the canvas's zero alpha and be added to whatever lies under the header on the screen.
  SD_RECT client{};
  get_widget_client_rect(header, &client);
  fill_canvas(canvas, 0xFF000000u, &client);
  catalogue_paint_widget_picture(header, canvas, get_resource2("browser_wnd", "title_bg"), 7);
  if (page == nullptr) return SUCCESS;
  const char *text = page->sub_dir_flag ? page->sub_dir_title : page->cn_title;
  catalogue_paint_text(canvas, "20_white_center_bold", text, &page_browser_get_table()[PAGE_BROWSER_ROW_TITLE]);
  return SUCCESS;
}

int32 page_browser_exit_paint(WIDGET *button, CANVAS *canvas, SD_RECT *) {
  SD_RECT r{};
  get_widget_client_rect(button, &r);
  offset_rect(&r, 0, 8);
  catalogue_paint_picture(canvas, get_resource3("browser_wnd", "return_btn", catalogue_button_look(button)), &r, 7);
  return SUCCESS;
}

int32 page_browser_exit_click(WIDGET *button, int32, void *, int32 *) {
  PAGE_BROWSER *page = static_cast<PAGE_BROWSER *>(get_widget_data(button));
  if (page == nullptr) return 0;
  // Going back ends the link's title: the flag drops and the redrawn header shows cn_title again.
  page->sub_dir_flag = 0;
  update_widget(page->header);
  // The back button works in two steps: with followed requests counted it returns to the top url,
  // and with a count of 0 or less it leaves for the main state.
  if (browser_get_request_count(page->web_view) <= 0) {
    set_widget_animation_to_view(page->window, get_parent_widget(page->window), 1, 0.8f);
    _change_state(APP_MAIN_SUB_STATE_MAIN, nullptr);
    return 0;
  }
  char current[PAGE_BROWSER_URL_SIZE];
  browser_get_url(page->web_view, current, sizeof current);
  if (std::strstr(page->top_url, current) == nullptr) _load(page, page->top_url);
  return 0;
}
