// Chunked streams built from the input, cut at input-chosen points, must decode to the bytes they
// were built from; raw input bytes fed the same way must end in a code, never a fault.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "transfer/http/http_data_process.h"

namespace {

std::string _decode(const std::string &stream, FuzzedDataProvider &cuts, int32 *ret, int32 *state) {
  HTTP_CHUNKED *chunk = nullptr;
  if (http_pipe_create_chunked(&chunk) != 0) abort();
  std::vector<char> buffer(1 + cuts.ConsumeIntegralInRange<uint32>(0, 300));
  HTTP_CHUNK_SINK sink = {buffer.data(), uint32(buffer.size()), 0, ~0ull};
  std::string out;
  size_t at = 0;
  *ret = 0;
  while (at < stream.size() && *ret == 0) {
    // Never more than the buffer can take plus the overflow area, as the pipe's reads are sized.
    size_t room = sink._buffer_size - sink._data_len + HTTP_CHUNK_OVERFLOW_SIZE - chunk->_overflow_len;
    size_t n = std::min(stream.size() - at, std::min(room, size_t(1 + cuts.ConsumeIntegralInRange<uint32>(0, 40))));
    *ret = http_pipe_parse_chunked_header(chunk, stream.data() + at, uint32(n), &sink);
    at += n;
    while (*ret == 0 && sink._data_len == sink._buffer_size) {
      out.append(buffer.data(), sink._data_len);
      sink._data_len = 0;
      *ret = http_pipe_store_chunked_temp_data_buffer(chunk, &sink);
    }
  }
  out.append(buffer.data(), sink._data_len);
  *state = chunk->_state;
  http_pipe_destroy_chunked(&chunk);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string body;
  std::string stream;
  int chunks = in.ConsumeIntegralInRange<int>(0, 5);
  for (int i = 0; i < chunks; ++i) {
    std::string part = in.ConsumeRandomLengthString(600);
    if (part.empty()) continue;
    char line[32];
    snprintf(line, sizeof(line), in.ConsumeBool() ? "%zx" : "%zX", part.size());
    stream += line;
    if (in.ConsumeBool()) stream += ";e";
    stream += "\r\n" + part + "\r\n";
    body += part;
  }
  stream += "0\r\n\r\n";
  int32 ret = 0;
  int32 state = 0;
  std::string got = _decode(stream, in, &ret, &state);
  if (ret != 0 || state != HTTP_CHUNK_LAST_SEEN || got != body) abort();
  std::string raw = in.ConsumeRemainingBytesAsString();
  _decode(raw, in, &ret, &state);
  return 0;
}
