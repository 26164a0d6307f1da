// HTTP/1.1 request text of the HTTP data pipe and of the small HTTP client's jobs: the request line,
// Host and credentials, Range or POST lines, Referer, the caller's header lines, and the device cookie
// and gzip lines that only the application's own requests carry.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  HTTP_MAX_REQUEST_PATH = 1024,
  HTTP_ERR_PATH_TOO_LONG = 9249,
  HTTP_MIN_REQUEST_BUFFER = 512,
};

enum : uint32 {
  NET_TYPE_WAP_GATEWAY = 0x10000,
  NET_TYPE_WAP_DEFAULT = 0x10001,
};

#define HTTP_NO_RANGE (~(uint64)0)

// *buffer (of *buffer_size bytes, either may be empty) is reused when it holds the whole request
// plus one byte, else replaced by one of exactly that size. range_end is exclusive; 0 or
// HTTP_NO_RANGE leaves the range open. *request_len counts the POST body part.
int32 http_create_request(char **buffer, uint32 *buffer_size, const char *path, const char *ref_url,
                          const char *host, uint32 port, const char *user, const char *password,
                          const char *extra_header, uint64 range_start, uint64 range_end,
                          BOOL device_cookie, BOOL is_post, const char *post_data, uint32 post_data_len,
                          uint32 *request_len, BOOL accept_gzip, BOOL send_gzip, uint64 post_content_len);
