// Response headers of the HTTP data pipe: the bytes held in one pooled 1024-byte buffer and, once
// parsed, the status and the values the pipe acts on, kept as positions into that buffer.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  HTTP_HEADER_BUFFER_SIZE = 1024,
  HTTP_HEADER_BUFFER_SLAB = 32,
  HTTP_MAX_DISPOSITION_NAME = 504,
  HTTP_MAX_HEADER_LINE = 1023,
  HTTP_MAX_HEADER_NAME = 31,
  HTTP_MAX_STATUS_LINE = 31,
  HTTP_ERR_HEADER_INCOMPLETE = 9229,
  HTTP_ERR_BAD_STATUS_LINE = 9230,
  HTTP_ERR_STATUS_ZERO = 9231,
};

typedef struct tagHTTP_RESPN_HEADER {
  char *_header_buffer;
  uint32 _header_buffer_size;
  uint32 _header_buffer_end_pos;  // bytes held
  uint32 _body_start_pos;
  uint32 _status_code;
  BOOL _is_binary_file;
  BOOL _is_chunked;
  uint32 _location_pos;
  uint32 _location_len;
  uint64 _entity_length;  // the total of Content-Range
  BOOL _has_entity_length;
  uint64 _content_length;
  BOOL _has_content_length;
  BOOL _bad_content_length;  // a Content-Length that is no decimal of at most 63 bits
  uint64 _range_first;       // the bytes a Content-Range names, when they hold together
  uint64 _range_last;
  BOOL _has_range_bounds;
  BOOL _bad_content_range;  // a Content-Range naming no possible bytes
  BOOL _is_support_range;
  uint32 _content_disposition_pos;
  uint32 _content_disposition_len;
  BOOL _is_keep_alive;
  uint32 _last_modified_pos;
  uint32 _last_modified_len;
  uint32 _cookie_pos;  // "Cookie: <value>" inside the first Set-Cookie line
  uint32 _cookie_len;
  uint32 _content_encoding_pos;
  uint32 _content_encoding_len;
  uint32 _body_len;  // body bytes already held after the header
  BOOL _is_vnd_wap;
} HTTP_RESPN_HEADER;

int32 init_http_header_buffer_pool(void);
int32 uninit_http_header_buffer_pool(void);
int32 http_get_1024_buffer(char **buffer);
int32 http_release_1024_buffer(char *buffer);

int32 http_parse_header(HTTP_RESPN_HEADER *header);
int32 http_reset_respn_header(HTTP_RESPN_HEADER *header);
int32 http_header_discard_excrescent(HTTP_RESPN_HEADER *header);
int32 http_header_discard_cookies(HTTP_RESPN_HEADER *header);
