// The small HTTP client: the application's own GET and POST requests, each a job that owns one
// HTTP resource and one HTTP data pipe bound to the client's pipe interface, so the body goes to
// the caller's buffers through its callback. Engine thread only.
#pragma once

#include <cstdint>

#include "engine/data_pipe.h"
#include "platform/sd_types.h"

enum : int32 {
  MINI_HTTP_DEFAULT_TIMEOUT = 180,  // seconds
  MINI_HTTP_SCAN_MS = 100,
  MINI_HTTP_TEXT_SIZE = 64,
  MINI_HTTP_COOKIE_SIZE = 256,
  MINI_HTTP_ENCODING_SIZE = 32,
};

typedef int32 MINI_HTTP_EVENT;
enum : int32 {
  MINI_HTTP_EVENT_HEADER = 0,
  MINI_HTTP_EVENT_POST_WANTED = 1,
  MINI_HTTP_EVENT_POST_SENT = 2,
  MINI_HTTP_EVENT_BUFFER_WANTED = 3,
  MINI_HTTP_EVENT_DATA = 4,
  MINI_HTTP_EVENT_FINISHED = 5,
};

typedef struct tagMINI_HTTP_HEADER {
  uint32 _status_code;
  char _last_modified[MINI_HTTP_TEXT_SIZE];
  char _cookie[MINI_HTTP_COOKIE_SIZE];
  char _content_encoding[MINI_HTTP_ENCODING_SIZE];
  uint64 _content_length;
} MINI_HTTP_HEADER;

// Thirteen pointer-sized words; the event decides which are filled.
typedef struct tagMINI_HTTP_CALLBACK_PARAM {
  uintptr_t _id;
  void *_user_data;
  uintptr_t _type;  // MINI_HTTP_EVENT
  MINI_HTTP_HEADER *_header;
  void **_send_data;         // event 1: the next POST part
  uint32 *_send_data_len;
  void *_sent_data;          // event 2
  uintptr_t _sent_data_len;
  void **_recv_buffer;       // event 3: the next receive buffer
  uint32 *_recv_buffer_len;
  void *_recved_data;        // event 4 (length 0: handed back unused)
  uintptr_t _recved_data_len;
  intptr_t _result;          // event 5: 0, an error number, or -1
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
  uint64 _content_len;  // POST length, 0 for GET
  uint32 _send_gzip;
  uint32 _accept_gzip;
  void *_post_data;
  uint32 _post_data_len;
  void *_recv_buffer;
  uint32 _recv_buffer_len;
  MINI_HTTP_CALLBACK _callback;
  void *_user_data;
  uint32 _timeout;  // seconds, 0 for 180
  int32 _priority;  // 0 or more: the tasks' pipes pause while the job runs
} MINI_HTTP_REQUEST;

int32 init_mini_http(void);
int32 uninit_mini_http(void);
int32 sd_http_get(void *request, uint32 *job_id);
int32 sd_http_post(void *request, uint32 *job_id);
int32 sd_http_close(uint32 job_id);
int32 sd_http_clear(void);
int32 sd_http_request_fields(const void *request, BOOL is_post, BOOL *complete, int32 *priority);
// The id the last job took; tests move it near the end of the range.
int32 mini_http_set_last_id(uint32 id);

// The pipe's questions for its job.
struct tagHTTP_DATA_PIPE;
int32 mini_http_header_event(struct tagHTTP_DATA_PIPE *pipe, uint32 status);
int32 mini_http_first_post_part(DATA_PIPE *pipe, const char **data, uint32 *len);
// After a send: reports it, and gives the next part (*len 0 when the body is out).
int32 mini_http_post_sent(DATA_PIPE *pipe, uint32 sent, const char **next, uint32 *len);
