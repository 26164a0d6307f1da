// One HTTP or HTTPS server location a task may fetch from: its URL, the redirect target once one
// answered, the header lines sent with each request and whose they are, the server's file name,
// and what responses taught about size, ranges and keep-alive. Engine thread only.
#pragma once

#include "engine/data_pipe.h"
#include "platform/sd_types.h"
#include "platform/net/sd_url.h"

enum : int32 {
  HTTP_ERR_BAD_URL = 9223,
  HTTP_ERR_BAD_REDIRECT = 9237,
  HTTP_RESOURCE_SLAB = 64,
  HTTP_SERVER_NAME_MAX = 503,
  HTTP_DYNAMIC_PATH_SIZE = 512,
  HTTP_COOKIE_HOST_SIZE = 128,
};

typedef struct tagHTTP_RESOURCE {
  RESOURCE _base;
  URL_OBJECT _url;
  URL_OBJECT *_redirect_url;
  // Header lines sent with each request, ending in CRLF; _cookie_elsewhere is the same text
  // without its Cookie lines, sent to hosts that do not match _cookie_host.
  char *_cookie;
  char *_cookie_elsewhere;
  char *_ref_url;
  char *_server_return_name;
  BOOL _is_post;
  uint64 _file_size;
  uint32 _redirect_connect_count;
  BOOL _is_origin;
  BOOL _is_chunked;
  BOOL _is_support_range;
  BOOL _is_keep_alive;
  BOOL _accept_gzip;
  BOOL _send_gzip;
  BOOL _is_quarn;
  uint64 _post_content_len;
  char _cookie_host[HTTP_COOKIE_HOST_SIZE];  // lower case; a domain when _cookie_domain is set
  BOOL _cookie_domain;
} HTTP_RESOURCE;

int32 init_http_resource_module(void);
int32 uninit_http_resource_module(void);

int32 http_resource_create(const char *url, uint32 url_len, const char *ref_url, uint32 ref_url_len,
                           BOOL is_origin, HTTP_RESOURCE **resource);
int32 http_resource_destroy(HTTP_RESOURCE **resource);

URL_OBJECT *http_resource_get_url_object(HTTP_RESOURCE *res);
URL_OBJECT *http_resource_get_redirect_url_object(HTTP_RESOURCE *res);
int32 http_resource_set_redirect_url(HTTP_RESOURCE *res, const char *text, uint32 len);
const char *http_resource_get_dynamic_path(HTTP_RESOURCE *res);
const char *http_resource_get_ref_url(HTTP_RESOURCE *res);

int32 http_resource_set_server_return_file_name(HTTP_RESOURCE *res, const char *text, uint32 len);
BOOL http_resource_get_file_name(HTTP_RESOURCE *res, char *buffer, uint32 size, BOOL force);

// The caller's header lines (a task's cookie, a job's extra lines): their Cookie lines belong to
// the resource's own host.
int32 http_resource_set_cookies(HTTP_RESOURCE *res, const char *text, uint32 len);
// A response's Cookie line (from its Set-Cookie): it belongs to the answering host, or to the
// domain its Domain attribute names when that covers the host; a Domain that does not is refused.
int32 http_resource_set_response_cookies(HTTP_RESOURCE *res, const char *text, uint32 len,
                                         const char *answering_host);
const char *http_resource_get_cookies(HTTP_RESOURCE *res);
// The lines a request to host carries: all of them when the host matches their owner, else all
// but the Cookie lines. Null when there are none.
const char *http_resource_get_cookies_for_host(HTTP_RESOURCE *res, const char *host);

int32 http_resource_set_post_content_len(HTTP_RESOURCE *res, uint64 len);
uint64 http_resource_get_post_content_len(HTTP_RESOURCE *res);
int32 http_resource_set_gzip(HTTP_RESOURCE *res, BOOL on);
BOOL http_resource_get_gzip(HTTP_RESOURCE *res);
int32 http_resource_set_send_gzip(HTTP_RESOURCE *res, BOOL on);
BOOL http_resource_get_send_gzip(HTTP_RESOURCE *res);
int32 http_resource_set_quarn(HTTP_RESOURCE *res, BOOL on);
BOOL http_resource_is_quarn(HTTP_RESOURCE *res);
BOOL http_resource_is_support_range(HTTP_RESOURCE *res);
int32 http_resource_set_last_modified(HTTP_RESOURCE *res, const char *text, uint32 len);

// 1 when the text holds CR or LF, or a NUL with text after it: such a path would break the
// request apart.
BOOL http_path_has_line_break(const char *text, uint32 len);

int32 force_close_http_server_module_res(void);
