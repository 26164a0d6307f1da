// The plain functions through which the browser reaches its web view; each answers 1 for a
// missing view, else 0. The browser's record is here, as the web view reads it and remembers each
// allowed navigation in it.
#pragma once

#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"
#include "ui/view/widget.h"

typedef struct tagBROWSER {
  WIDGET widget;
  int32 request_count;
  void *web_view;     // the native web view
  void *parent_view;  // the parent widget's native view
  char *url;          // owned; NULL until a navigation is remembered
} BROWSER;

// A nonzero low byte of the result refuses the navigation.
typedef int32 (*BROWSER_LINK_HANDLER)(BROWSER *browser, const char *url, int32 url_length, int32 reserved);

// The remembered URL, which the web view sets at each allowed navigation. Frees the old copy and
// keeps a copy of the URL; a NULL URL clears it and answers 1.
int32 browser_set_url(WIDGET *browser, const char *url);

// NULL for a NULL rect.
void *ios_create_browser(BROWSER *browser, void *parent_view, const SD_RECT *rect, int32 visible, int32 attributes);
int32 ios_browser_load_url(void *view, const char *url);
int32 ios_set_browser_visible(void *view, int32 flag);
int32 ios_set_browser_enable(void *view, int32 flag);
int32 ios_set_browser_focus(void *parent_view, void *view, int32 flag);
int32 ios_set_browser_url_handler(void *view, int32 reserved, BROWSER_LINK_HANDLER handler);
// The teardown: cancels the load, forgets the browser and the handler, removes and releases.
int32 ios_destroy_browser(void *view);
// The host web view under the native view (for drivers and tests).
struct tagHOST_VIEW *ios_browser_host_view(void *view);
