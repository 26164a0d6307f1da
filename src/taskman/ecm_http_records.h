// The small HTTP client's records as the engine's http calls take them: the task manager builds
// requests with them and its callers read the events. Laid out word for word as the client's own;
// kept apart from the client's header because the task manager does not include transfer headers.
#pragma once

#include <cstdint>

#include "platform/sd_types.h"

enum : int32 {
  ECM_HTTP_TEXT_SIZE = 64,
  ECM_HTTP_COOKIE_SIZE = 256,
  ECM_HTTP_ENCODING_SIZE = 32,
};

enum : int32 {
  ECM_HTTP_EVENT_HEADER = 0,
  ECM_HTTP_EVENT_POST_WANTED = 1,
  ECM_HTTP_EVENT_POST_SENT = 2,
  ECM_HTTP_EVENT_BUFFER_WANTED = 3,
  ECM_HTTP_EVENT_DATA = 4,
  ECM_HTTP_EVENT_FINISHED = 5,
};

typedef struct tagMINI_HTTP_HEADER {
  uint32 _status_code;
  char _last_modified[ECM_HTTP_TEXT_SIZE];
  char _cookie[ECM_HTTP_COOKIE_SIZE];
  char _content_encoding[ECM_HTTP_ENCODING_SIZE];
  uint64 _content_length;
} MINI_HTTP_HEADER;

// Thirteen pointer-sized words; the event decides which are filled.
typedef struct tagMINI_HTTP_CALLBACK_PARAM {
  uintptr_t _id;
  void *_user_data;
  uintptr_t _type;
  MINI_HTTP_HEADER *_header;
  void **_send_data;
  uint32 *_send_data_len;
  void *_sent_data;
  uintptr_t _sent_data_len;
  void **_recv_buffer;
  uint32 *_recv_buffer_len;
  void *_recved_data;
  uintptr_t _recved_data_len;
  intptr_t _result;
} MINI_HTTP_CALLBACK_PARAM;

typedef int32 (*MINI_HTTP_CALLBACK)(MINI_HTTP_CALLBACK_PARAM *param);

typedef struct tagMINI_HTTP_REQUEST {
  const char *_url;
  uint32 _url_len;
  const char *_ref_url;
  uint32 _ref_url_len;
  const char *_extra_header;
  uint32 _extra_header_len;
  uint8 _reserved[16];
  uint64 _content_len;
  uint32 _send_gzip;
  uint32 _accept_gzip;
  void *_post_data;
  uint32 _post_data_len;
  void *_recv_buffer;
  uint32 _recv_buffer_len;
  MINI_HTTP_CALLBACK _callback;
  void *_user_data;
  uint32 _timeout;
  int32 _priority;
} MINI_HTTP_REQUEST;

static_assert(sizeof(MINI_HTTP_CALLBACK_PARAM) == 13 * sizeof(void *), "thirteen words");
