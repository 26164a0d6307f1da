// The browser widget: a web view kept beside the widget (not as its native view), the URL of the
// last allowed navigation, a request counter for the page, and a link handler asked before each
// navigation.
#pragma once

#include "ui/view/browser_view.h"
#include "ui/view/widget.h"

// NULL when the record or the web view cannot be made (a NULL rect makes none).
WIDGET *create_browser(int32 id, WIDGET *parent, const SD_RECT *rect, int32 visible, int32 attributes,
                       const char *url);
int32 browser_load_url(WIDGET *browser, const char *url);
int32 browser_set_request_count(WIDGET *browser, int32 up);
int32 browser_get_request_count(WIDGET *browser);
// Copies at most size - 1 bytes of the remembered URL and a terminator ("" when none); 1 for a
// NULL browser or buffer or a size below 1.
int32 browser_get_url(WIDGET *browser, char *buffer, int32 size);
// Frees the old copy and keeps a copy of the URL; a NULL URL clears it and answers 1.
int32 browser_set_url(WIDGET *browser, const char *url);
int32 browser_set_link_handler(WIDGET *browser, int32 reserved, BROWSER_LINK_HANDLER handler);
