// The body side of the HTTP data pipe: decoding chunked bodies into the data manager's buffer, with
// a small overflow area for bytes that arrive past the buffer or the expected length.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  HTTP_ERR_PROTOCOL = 9217,
  HTTP_ERR_DATA_BEYOND = 9239,
  HTTP_ERR_WRONG_CONTENT = 9247,
  HTTP_ERR_BAD_CHUNK = 9251,
  HTTP_CHUNK_LINE_SIZE = 12,
  HTTP_CHUNK_LINE_MAX = 10,  // a size line must end within 11 bytes
  HTTP_CHUNK_OVERFLOW_SIZE = 8,
};

enum : int32 {
  HTTP_CHUNK_SIZE_DUE = 0,
  HTTP_CHUNK_IN_DATA = 1,
  HTTP_CHUNK_LAST_SEEN = 2,
};

typedef struct tagHTTP_CHUNKED {
  int32 _state;
  uint64 _chunk_size;
  uint64 _chunk_done;
  char _line[HTTP_CHUNK_LINE_SIZE];
  uint32 _line_len;
  char _overflow[HTTP_CHUNK_OVERFLOW_SIZE];
  uint32 _overflow_len;
} HTTP_CHUNKED;

// Where decoded bytes go: the buffer after its _data_len bytes, and no more than _expected_left
// further body bytes.
typedef struct tagHTTP_CHUNK_SINK {
  char *_buffer;
  uint32 _buffer_size;
  uint32 _data_len;
  uint64 _expected_left;
} HTTP_CHUNK_SINK;

int32 http_pipe_create_chunked(HTTP_CHUNKED **chunk);
int32 http_pipe_destroy_chunked(HTTP_CHUNKED **chunk);

// Decodes bytes of the stream (size lines and chunk data, cut anywhere). 9251 for a bad size line,
// 9247 when more than 8 bytes pass the sink. Bytes after the last chunk's size line are ignored.
int32 http_pipe_parse_chunked_header(HTTP_CHUNKED *chunk, const char *bytes, uint32 length, HTTP_CHUNK_SINK *sink);
// Moves waiting overflow bytes into a fresh sink; what does not fit stays. 9239 when they would pass
// the expected length.
int32 http_pipe_store_chunked_temp_data_buffer(HTTP_CHUNKED *chunk, HTTP_CHUNK_SINK *sink);
