// The web view, a navigation model without an HTML engine: it loads URLs, asks its delegate
// before every navigation (redirects included) with the absolute, percent-escaped URL, fetches
// an allowed http: URL with a small HTTP/1.1 GET on a worker thread (the body is discarded and
// nothing is drawn) and reports the end on the main loop. A 3xx with Location is a new
// navigation (at most 20 in a row); any other response finishes; a network failure or another
// scheme fails. A newer load, a stop or the view's end cancels the older load. Main thread only.
#pragma once

#include <string>

#include "host/ui/views/host_view.h"

enum : int32 { HOST_WEB_MAX_REDIRECTS = 20 };

// Any slot may be NULL (should-start then allows). The view is held during each call.
typedef struct tagHOST_WEB_DELEGATE {
  BOOL (*should_start)(HOST_VIEW *view, void *user, const char *url);
  void (*did_start)(HOST_VIEW *view, void *user);
  void (*did_finish)(HOST_VIEW *view, void *user);
  void (*did_fail)(HOST_VIEW *view, void *user);
} HOST_WEB_DELEGATE;

// Name look-ups of the fetches: 0 and the IPv4 address in network order, else a failure.
// NULL restores getaddrinfo. Dotted addresses are never looked up.
typedef int32 (*HOST_WEB_RESOLVER)(const char *host, uint32 *address);
void host_web_set_resolver(HOST_WEB_RESOLVER resolver);

// Makes an existing view a web view (no URL, nothing loading).
int32 host_web_view_enable(HOST_VIEW *view);
int32 host_web_view_set_delegate(HOST_VIEW *view, const HOST_WEB_DELEGATE *delegate, void *user);
// Loads the URL (escaped first) as a new navigation.
int32 host_web_view_load(HOST_VIEW *view, const char *url);
// The test driver: the user follows a link to the URL.
int32 host_web_view_click_link(HOST_VIEW *view, const char *url);
// Cancels the load in progress (its socket is closed at once); no delegate call follows.
int32 host_web_view_stop(HOST_VIEW *view);
BOOL host_web_view_is_loading(const HOST_VIEW *view);
// The URL of the last allowed navigation ("" before one); valid until the next navigation.
const char *host_web_view_url(const HOST_VIEW *view);

// Reads a reply head as a fetch received it (up to 64 KiB, its blank line included when it came):
// the status, 0 when it is no whole HTTP/1.x head or the status is not three digits, and the
// last Location field's value ("" without one).
int32 host_web_read_reply_head(const std::string &head, std::string *location);
// The URL a redirect's Location leads to from the URL that answered it, escaped as loads are.
std::string host_web_redirect_url(const std::string &base, const std::string &location);

// Percent escapes for a URL: bytes 0x80 and up, control bytes, space and " < > \ ^ ` { | }
// become %XX (upper-case hex); a "%" without two hex digits after it becomes %25; everything
// else stays. Writes at most size - 1 bytes and a terminator; answers the full escaped length.
int32 host_url_add_percent_escapes(const char *utf8, char *out, int32 size);
