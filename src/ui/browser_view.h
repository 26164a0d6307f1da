// The plain functions through which the browser reaches its web view; each answers 1 for a
// missing view, else 0.
#pragma once

#include "platform/sd_types.h"
#include "ui/base/sd_rect.h"
#include "ui/widgets/browser.h"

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
