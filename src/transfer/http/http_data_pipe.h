// The HTTP data pipe: one task's (or one small-HTTP job's) downloads from one HTTP resource over
// one connection at a time. Ranges come from the pipe interface; whole 16 KB units go back to it.
// Engine thread only.
#pragma once

#include "engine/data_pipe.h"
#include "platform/net/speed_calculator.h"
#include "platform/net/sd_socket.h"
#include "platform/sd_types.h"
#include "transfer/http/http_data_process.h"
#include "transfer/http/http_resource.h"
#include "transfer/http/http_respn_header.h"

enum : int32 {
  HTTP_ERR_OUT_PIPE_SET = 9218,
  HTTP_ERR_NOT_HTTP_PIPE = 9219,
  HTTP_ERR_NO_RESOURCE = 9220,
  HTTP_ERR_NOT_HTTP_RESOURCE = 9221,
  HTTP_ERR_PIPE_CLOSING = 9225,
  HTTP_ERR_WRONG_STATE = 9226,
  HTTP_ERR_OPEN_CLOSE_STATE = 9227,
  HTTP_ERR_BAD_RANGE = 9228,
  HTTP_ERR_NO_BUFFER = 9238,
  HTTP_ERR_NOTHING_LEFT = 9241,
  HTTP_ERR_SIZE_WAIT_STATE = 9242,
  HTTP_ERR_HTML_NO_ENCODING = 9244,
  HTTP_ERR_STATUS_407 = 9245,
  HTTP_ERR_STATUS_416 = 9246,
  HTTP_ERR_NO_RANGE_SUPPORT = 9250,
  HTTP_ERR_FTP_REDIRECT = 9252,
  HTTP_ERR_REDIRECT_LOOP = 9253,  // a redirect back into its own chain, or one past the limit
  HTTP_ERR_GATEWAY = 9262,
  HTTP_PIPE_SLAB = 32,
  HTTP_MAX_REDIRECTS = 20,
  HTTP_HEAD_TIME_LIMIT_MS = 10000,  // from the request's end to the head's last byte
  HTTP_JOB_MAX_CONNECT_RETRY = 10,
  HTTP_GATEWAY_403_LIMIT = 32,
  HTTP_CRITICAL_GATEWAY = 1728,
  HTTP_PEER_CLOSED = 2249,
  HTTP_SIZE_REFUSED = 6160,
};

enum : int32 {
  HTTP_PIPE_STATE_FAILED = -1,
  HTTP_PIPE_STATE_IDLE = 0,
  HTTP_PIPE_STATE_RETRY_WAIT = 1,
  HTTP_PIPE_STATE_CONNECTING = 2,
  HTTP_PIPE_STATE_CONNECTED = 3,
  HTTP_PIPE_STATE_REQUESTING = 4,
  HTTP_PIPE_STATE_READING = 5,
  HTTP_PIPE_STATE_NEXT_REQUEST = 6,
  HTTP_PIPE_STATE_RANGES_DONE = 7,
  HTTP_PIPE_STATE_CLOSING = 8,
  HTTP_PIPE_STATE_RECONNECT = 9,
};
typedef int32 HTTP_PIPE_STATE;

typedef struct tagHTTP_DATA_BUFFER {
  char *_buffer;       // the data manager's
  char *_temp_buffer;  // pooled 1024 bytes: body bytes that came with the header
  uint32 _buffer_size;
  uint32 _data_len;
} HTTP_DATA_BUFFER;

typedef struct tagHTTP_RESPN_DATA {
  HTTP_CHUNKED *_chunk;
  RANGE _head_range;
  uint64 _expected_len;
  uint64 _received_len;
  HTTP_DATA_BUFFER _data;
} HTTP_RESPN_DATA;

typedef struct tagHTTP_DATA_PIPE {
  DATA_PIPE _data_pipe;
  HTTP_RESPN_HEADER _header;
  HTTP_RESPN_DATA _respn;
  uint32 _buffer_capacity;
  uint32 _temp_len;
  BOOL _end_of_stream;
  BOOL _html_checked;
  SPEED_CALCULATOR _speed_calculator;
  HTTP_RESOURCE *_res;
  uint64 _total_recv;
  uint64 _requested_end;  // exclusive; all ones when open
  HTTP_PIPE_STATE _state;
  int32 _url_step;
  char *_request;
  uint32 _request_size;
  uint32 _request_len;
  SOCKET _socket;
  uint32 _retry_connect_times;
  uint32 _max_retry_connect_times;
  uint32 _retry_timer;
  uint32 _buffer_timer;
  uint32 _free_timer;  // a buffer came free during a buffer wait: the retry, at once
  uint32 _size_timer;
  int32 _err_code;
  BOOL _wait_buffer;
  BOOL _closing;
  BOOL _header_parsed;
  BOOL _redirected;
  BOOL _connected;
  BOOL _wait_file_size;
  BOOL _retry_other_encoding;
  BOOL _size_from_data;
  BOOL _resend_after_wap;
  BOOL _just_resent;
  BOOL _is_post;
  BOOL _reconnect_due;  // a redirect or another encoding waits for a new connection
  // The redirects followed since a response was last taken or the own URL asked anew: the keys of
  // the URLs of the chain, the first one's included.
  uint32 _redirect_count;
  uint64 _redirect_chain[HTTP_MAX_REDIRECTS + 1];
  // The head of the response now read must be whole by this time (ms); one timer at a time
  // watches it.
  BOOL _head_due;
  uint32 _head_deadline;
  uint32 _head_timer;
  // Body bytes taken from the socket ahead of the data buffers: [_ahead_pos, _ahead_len) of _ahead
  // wait; _ahead_part of them already sit in the buffer past its data length, not yet counted.
  char *_ahead;
  uint32 _ahead_pos;
  uint32 _ahead_len;
  uint32 _ahead_part;
  uint32 _ahead_timer;
} HTTP_DATA_PIPE;

int32 init_http_pipe_module(void);
int32 uninit_http_pipe_module(void);
uint32 http_get_every_time_reveive_range_num(void);

// owner: the task's data manager, or none for a small-HTTP job; the caller binds the pipe interface.
int32 http_pipe_create(struct tagDATA_MANAGER *owner, RESOURCE *res, DATA_PIPE **pipe);
int32 http_pipe_open(DATA_PIPE *pipe);
int32 http_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range);
int32 http_pipe_close(DATA_PIPE *pipe);
int32 http_pipe_get_speed(DATA_PIPE *pipe);
URL_OBJECT *http_pipe_get_url_object(HTTP_DATA_PIPE *pipe);

int32 http_pipe_get_request_range(HTTP_DATA_PIPE *pipe, uint64 *start, uint64 *end);
uint64 http_pipe_get_file_size(HTTP_DATA_PIPE *pipe);
int32 http_pipe_set_file_size(HTTP_DATA_PIPE *pipe, uint64 size);
HTTP_PIPE_STATE http_pipe_get_state(DATA_PIPE *pipe);
int32 http_pipe_get_err_code(DATA_PIPE *pipe);
