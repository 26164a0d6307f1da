// The in-app browser page as the data client opens it for a denial. Until the browser page is
// built this form opens nothing: it keeps each activation's arguments for the caller to read.
#pragma once

#include "platform/sd_types.h"

// A web view's link handler: nonzero refuses the navigation.
typedef int32 (*BROWSER_LINK_HANDLER)(void *web_view, const char *url, uint32 length, int32 reserved);

enum : int32 { PAGE_BROWSER_URL_SIZE = 1024 };

typedef struct tagPAGE_BROWSER {
  char url[PAGE_BROWSER_URL_SIZE];
  int32 type;
  BROWSER_LINK_HANDLER handler;
  int32 flag;
  int32 has_title;
  int32 has_cn_title;
  int32 has_top_url;
  int32 activated;
} PAGE_BROWSER;

// 1624 for a NULL out.
int32 page_browser_create(PAGE_BROWSER **out);
// 1 for a NULL page or url. An activated page stays listed until page_browser_destroy.
int32 page_browser_activate(PAGE_BROWSER *page, const char *url, const char *title, const char *cn_title, int32 type,
                            BROWSER_LINK_HANDLER handler, int32 flag, const char *top_url);
int32 page_browser_destroy(PAGE_BROWSER *page);
// The denial page's link handler: refuses the local-videos link, allows any other.
int32 page_browser_rights_callback(void *web_view, const char *url, uint32 length, int32 reserved);

// Pages activated and not destroyed, oldest first; NULL beyond the last.
PAGE_BROWSER *page_browser_opened(uint32 index);
