// The in-app browser page: a web view under a title bar with a back button, opened as the main
// window's sub-state 3 or, for a denied request, on its own. Links in its pages may use the
// application's own schemes; the link handlers below read them.
#pragma once

#include "catalogue/shell/app_main_module.h"
#include "platform/sd_types.h"
#include "ui/view/widget.h"
#include "ui/widgets/browser.h"

enum : int32 {
  PAGE_BROWSER_TEXT_SIZE = 256,
  PAGE_BROWSER_URL_SIZE = 1024,
  PAGE_BROWSER_EXIT_ID = 11,
  PAGE_BROWSER_WEB_VIEW_ID = 12,
  PAGE_BROWSER_TYPE_WEB_VIEW_ONLY = 2,
};

typedef struct tagPAGE_BROWSER {
  WIDGET *window;
  WIDGET *header;
  WIDGET *web_view;
  int32 web_view_id;
  char title[PAGE_BROWSER_TEXT_SIZE];
  char cn_title[PAGE_BROWSER_TEXT_SIZE];  // shown in the title bar
  int32 sub_dir_flag;
  char sub_dir_title[PAGE_BROWSER_TEXT_SIZE];  // from a "&title=" link; shown while the flag is set
  char top_url[PAGE_BROWSER_TEXT_SIZE];        // where the back button returns to
  BROWSER_LINK_HANDLER handler;
  int32 own_load;  // set while the page itself loads a URL
} PAGE_BROWSER;

// 1624 for a NULL out.
int32 page_browser_create(PAGE_BROWSER **out);
// 1 for a NULL page or url; 1025 when the window or the header cannot be made.
int32 page_browser_activate(PAGE_BROWSER *page, const char *url, const char *title, const char *cn_title, int32 type,
                            BROWSER_LINK_HANDLER handler, int32 flag, const char *top_url);
// With a save record: the current URL (with its "&r=" suffix), the top url and flag 1.
int32 page_browser_deactivate(PAGE_BROWSER *page, BROWSER_PARAM *save);
int32 page_browser_destroy(PAGE_BROWSER *page);

const char *page_browser_get_top_url(PAGE_BROWSER *page);
int32 page_browser_set_top_url(PAGE_BROWSER *page, const char *url);
const char *page_browser_get_sub_dir_title(PAGE_BROWSER *page);
int32 page_browser_set_sub_dir_title(PAGE_BROWSER *page, const char *text, int32 length);
int32 page_browser_get_sub_dir_flag(PAGE_BROWSER *page);
int32 page_browser_set_sub_dir_flag(PAGE_BROWSER *page, int32 flag);
const char *page_browser_get_cn_title(PAGE_BROWSER *page);
WIDGET *page_browser_get_browser(PAGE_BROWSER *page);
WIDGET *page_browser_get_header(PAGE_BROWSER *page);
int32 page_browser_get_browser_internal_id(PAGE_BROWSER *page);

// The handler of pages opened from the catalogue: movie links, "&title=" links, and the system
// browser and store links. Nonzero refuses the navigation.
int32 page_browser_handle_link(BROWSER *web_view, const char *url, int32 length, int32 reserved);
// The denial page's handler: its local-videos link leaves for the local videos.
int32 page_browser_rights_callback(BROWSER *web_view, const char *url, int32 length, int32 reserved);

// Opens the stand-alone page of a denied request; the page lives until its own link ends it.
// out (may be NULL) gets the page.
int32 page_browser_open_denial(const char *url, PAGE_BROWSER **out);

// The painters and the exit button's click.
int32 page_browser_header_paint(WIDGET *header, CANVAS *canvas, SD_RECT *dirty);
int32 page_browser_exit_paint(WIDGET *button, CANVAS *canvas, SD_RECT *dirty);
int32 page_browser_window_paint(WIDGET *window, CANVAS *canvas, SD_RECT *dirty);
int32 page_browser_exit_click(WIDGET *button, int32 event_id, void *param, int32 *stop);
