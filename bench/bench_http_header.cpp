// Response-header parsing on nginx's own headers (200, 206, 302, 404 as nginx 1.22 sends them)
// beside the floor: a bare memmem scan for the blank line that ends them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "transfer/http/http_respn_header.h"

namespace {

// Both benchmarks walk the same four recorded responses, copying each into a stack buffer before
// working on it, so the copy weighs equally in the two figures. One runs the parser over the
// buffer, the other only searches it for the closing blank line. Each string has to fit in
// HTTP_HEADER_BUFFER_SIZE, since the copy does not check, and has to end with its blank line for
// the search to cover all of it.
const std::vector<std::string> &recorded() {
  static const std::vector<std::string> headers = {
      "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nDate: Sat, 12 Dec 2026 20:45:29 GMT\r\n"
      "Content-Type: application/octet-stream\r\nContent-Length: 52428800\r\n"
      "Last-Modified: Sat, 12 Dec 2026 20:40:01 GMT\r\nConnection: keep-alive\r\n"
      "ETag: \"675b4b01-3200000\"\r\nAccept-Ranges: bytes\r\n\r\n",
      "HTTP/1.1 206 Partial Content\r\nServer: nginx/1.22.1\r\nDate: Sat, 12 Dec 2026 20:45:29 GMT\r\n"
      "Content-Type: video/mp4\r\nContent-Length: 16384\r\n"
      "Last-Modified: Sat, 12 Dec 2026 20:40:01 GMT\r\nConnection: keep-alive\r\n"
      "ETag: \"675b4b01-3200000\"\r\nContent-Range: bytes 163840-180223/52428800\r\n\r\n",
      "HTTP/1.1 302 Moved Temporarily\r\nServer: nginx/1.22.1\r\nDate: Sat, 12 Dec 2026 20:45:29 GMT\r\n"
      "Content-Type: text/html\r\nContent-Length: 145\r\nConnection: keep-alive\r\n"
      "Location: http://127.0.0.2:8080/files/a.mp4\r\nSet-Cookie: sid=4f2a9c; Path=/\r\n\r\n",
      "HTTP/1.1 404 Not Found\r\nServer: nginx/1.22.1\r\nDate: Sat, 12 Dec 2026 20:45:29 GMT\r\n"
      "Content-Type: text/html\r\nContent-Length: 153\r\nConnection: keep-alive\r\n\r\n",
  };
  return headers;
}

void BM_http_parse_header(benchmark::State &state) {
  const auto &headers = recorded();
  char buffer[HTTP_HEADER_BUFFER_SIZE];
  size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string &h : headers) {
      // Copied afresh each time, so every parse starts from the original bytes whatever the last
      // one did to the buffer.
      memcpy(buffer, h.data(), h.size());
      // Zeroed for each response, so no field carries over from the one before.
      HTTP_RESPN_HEADER r = {};
      r._header_buffer = buffer;
      r._header_buffer_size = HTTP_HEADER_BUFFER_SIZE;
      // The end is given as a count because no terminating zero is copied; bytes past it may
      // belong to a longer, earlier header.
      r._header_buffer_end_pos = uint32(h.size());
      benchmark::DoNotOptimize(http_parse_header(&r));
      benchmark::DoNotOptimize(r._status_code);
      bytes += h.size();
    }
  }
  state.SetBytesProcessed(int64_t(bytes));
  // An item is one header, so each iteration counts four.
  state.SetItemsProcessed(int64_t(state.iterations() * headers.size()));
}
BENCHMARK(BM_http_parse_header);

void BM_memmem_blank_line(benchmark::State &state) {
  const auto &headers = recorded();
  char buffer[HTTP_HEADER_BUFFER_SIZE];
  size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string &h : headers) {
      memcpy(buffer, h.data(), h.size());
      // The blank line is the last four bytes of each header, so the search runs through the whole
      // of it. The length is explicit, as the buffer has no terminator.
      benchmark::DoNotOptimize(memmem(buffer, h.size(), "\r\n\r\n", 4));
      bytes += h.size();
    }
  }
  state.SetBytesProcessed(int64_t(bytes));
  state.SetItemsProcessed(int64_t(state.iterations() * headers.size()));
}
BENCHMARK(BM_memmem_blank_line);

}  // namespace

BENCHMARK_MAIN();
