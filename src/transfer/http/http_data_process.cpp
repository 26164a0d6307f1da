// The decoder keeps at most one partial size line and eight overflow bytes between reads, so the
// pipe may hand it whatever a read brought.
#include "transfer/http/http_data_process.h"

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"

namespace {

// The -1 for a non-hex character is what ends the digit run in _line_size.
int32 _hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The size of a complete line (CR removed): leading hex digits, then blanks, then only an
// extension may follow.
int32 _line_size(const char *line, uint32 len, uint64 *size) {
  uint32 i = 0;
  uint64 value = 0;
  while (i < len && _hex(line[i]) >= 0) {
    // A set top nibble means one more shift would lose it, so sixteen F digits pass and a
    // seventeenth digit fails; leading zeros cost nothing.
    if (value >> 60) return HTTP_ERR_BAD_CHUNK;
    value = (value << 4) | uint64(_hex(line[i]));
    ++i;
  }
  // A line without digits must fail here: read as size 0 it would pass for the last chunk and end
  // the body early.
  if (i == 0) return HTTP_ERR_BAD_CHUNK;
  while (i < len && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < len && line[i] != ';') return HTTP_ERR_BAD_CHUNK;
  *size = value;
  return SUCCESS;
}

// The smaller of the free buffer space and the bytes still expected: 100 free with 30 expected
// gives 30. Without a buffer it is 0, which sends chunk data to the overflow area.
uint64 _sink_room(const HTTP_CHUNK_SINK *sink) {
  if (!sink || !sink->_buffer) return 0;
  uint64 room = sink->_buffer_size - sink->_data_len;
  return room < sink->_expected_left ? room : sink->_expected_left;
}

// Does no bounds check; callers must first limit n to the free space and to _expected_left.
void _to_sink(HTTP_CHUNK_SINK *sink, const char *bytes, uint32 n) {
  sd_memcpy(sink->_buffer + sink->_data_len, bytes, n);
  sink->_data_len += n;
  sink->_expected_left -= n;
}

}  // namespace

int32 http_pipe_create_chunked(HTTP_CHUNKED **chunk) {
  if (!chunk) return INVALID_ARGUMENT;
  SD_CHECK(sd_calloc(sizeof(HTTP_CHUNKED), reinterpret_cast<void **>(chunk)));
  return SUCCESS;
}

int32 http_pipe_destroy_chunked(HTTP_CHUNKED **chunk) {
  if (!chunk || !*chunk) return SUCCESS;
  sd_free(*chunk);
  *chunk = nullptr;
  return SUCCESS;
}

// Works as a state machine kept in the chunk, so input may be split at any byte. For
// "5\r\nhello\r\n0\r\n" the size line sets 5, five bytes go to the sink, the line break is
// skipped, and size 0 ends parsing; bytes after that are ignored.
int32 http_pipe_parse_chunked_header(HTTP_CHUNKED *chunk, const char *bytes, uint32 length, HTTP_CHUNK_SINK *sink) {
  if (!chunk || (!bytes && length)) return INVALID_ARGUMENT;
  uint32 i = 0;
  while (i < length && chunk->_state != HTTP_CHUNK_LAST_SEEN) {
    if (chunk->_state == HTTP_CHUNK_SIZE_DUE) {
      char c = bytes[i++];
      // The line break that closed the previous chunk's data.
      if (chunk->_line_len == 0 && (c == '\r' || c == '\n')) continue;
      if (c != '\n') {
        if (chunk->_line_len >= HTTP_CHUNK_LINE_MAX) return HTTP_ERR_BAD_CHUNK;
        chunk->_line[chunk->_line_len++] = c;
        continue;
      }
      uint32 len = chunk->_line_len;
      if (len > 0 && chunk->_line[len - 1] == '\r') --len;
      uint64 size = 0;
      SD_CHECK(_line_size(chunk->_line, len, &size));
      chunk->_line_len = 0;
      chunk->_chunk_size = size;
      chunk->_chunk_done = 0;
      chunk->_state = size == 0 ? HTTP_CHUNK_LAST_SEEN : HTTP_CHUNK_IN_DATA;
      continue;
    }
    uint64 want = chunk->_chunk_size - chunk->_chunk_done;
    // Compared in 64 bits before narrowing, since a chunk may be larger than a uint32 can hold.
    uint32 take = (length - i) < want ? (length - i) : uint32(want);
    // Once bytes wait in the overflow area, later ones queue behind them.
    uint64 room = chunk->_overflow_len ? 0 : _sink_room(sink);
    uint32 direct = take < room ? take : uint32(room);
    if (direct) _to_sink(sink, bytes + i, direct);
    uint32 rest = take - direct;
    if (rest) {
      // With room for 10 of 15 bytes, 5 wait here; a total above the area's size is an error.
      if (chunk->_overflow_len + rest > HTTP_CHUNK_OVERFLOW_SIZE) return HTTP_ERR_WRONG_CONTENT;
      sd_memcpy(chunk->_overflow + chunk->_overflow_len, bytes + i + direct, rest);
      chunk->_overflow_len += rest;
    }
    i += take;
    chunk->_chunk_done += take;
    if (chunk->_chunk_done == chunk->_chunk_size) chunk->_state = HTTP_CHUNK_SIZE_DUE;
  }
  return SUCCESS;
}

// Moves waiting bytes out first, so that later chunk data can go straight to the sink again. With
// 6 waiting and room for 4, the last 2 shift to the front and stay for another call.
int32 http_pipe_store_chunked_temp_data_buffer(HTTP_CHUNKED *chunk, HTTP_CHUNK_SINK *sink) {
  if (!chunk || !sink || !sink->_buffer) return INVALID_ARGUMENT;
  if (chunk->_overflow_len == 0) return SUCCESS;
  // Tests the whole overflow, not just the part that fits, so nothing is copied on failure.
  if (chunk->_overflow_len > sink->_expected_left) return HTTP_ERR_DATA_BEYOND;
  uint32 room = sink->_buffer_size - sink->_data_len;
  uint32 n = chunk->_overflow_len < room ? chunk->_overflow_len : room;
  _to_sink(sink, chunk->_overflow, n);
  sd_memmove(chunk->_overflow, chunk->_overflow + n, chunk->_overflow_len - n);
  chunk->_overflow_len -= n;
  return SUCCESS;
}
