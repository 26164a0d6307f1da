// Chunked bodies decoded from reads cut anywhere, checked against python's own chunked reader, and
// the overflow area between buffers.
#include "transfer/http/http_data_process.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sd_errcode.h"
#include "platform/codec/sd_sha1.h"
#include "support/python_ref.h"

namespace {

// Feeds chunked HTTP bodies to the parser in pieces and checks the decoded bytes, the return code
// and the parser state. Decoder ties one parser to a fixed-size sink: feed() parses a piece, then
// drain() empties the sink once it is full and pulls in the overflow bytes, while all() joins what
// was taken out with what is still in the buffer. The drain has to follow each parse, since the
// overflow area holds little before the parser reports an error.
struct Decoder {
  HTTP_CHUNKED *chunk = nullptr;
  std::vector<char> buffer;
  HTTP_CHUNK_SINK sink = {};
  std::string out;
  explicit Decoder(uint32 buffer_size, uint64 expected = ~0ull) : buffer(buffer_size) {
    http_pipe_create_chunked(&chunk);
    sink = {buffer.data(), buffer_size, 0, expected};
  }
  ~Decoder() { http_pipe_destroy_chunked(&chunk); }
  // Takes a full buffer out, as the pipe hands it over, and moves waiting overflow bytes in.
  int32 drain() {
    if (sink._data_len < sink._buffer_size) return SUCCESS;
    out.append(buffer.data(), sink._data_len);
    // The length goes back to zero before the store call, so the waiting bytes find an empty
    // buffer.
    sink._data_len = 0;
    return http_pipe_store_chunked_temp_data_buffer(chunk, &sink);
  }
  int32 feed(const std::string &bytes) {
    int32 ret = http_pipe_parse_chunked_header(chunk, bytes.data(), uint32(bytes.size()), &sink);
    if (ret != SUCCESS) return ret;
    return drain();
  }
  std::string all() const { return out + std::string(buffer.data(), sink._data_len); }
};

// Size lines are hex, so 1A announces 26 bytes; a trailing space, a bare line feed and a short
// extension pass, while lines of 11 characters (00000000003) and 12 (5;name=value) are refused. A
// refused line leaves the state at HTTP_CHUNK_SIZE_DUE. A body cut short is no error, only a state
// still in data.
TEST(HttpChunked, StreamsAndBadSizeLines) {
  struct {
    std::string stream;
    int32 ret;
    std::string body;
    int32 state;
  } cases[] = {
      {"4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", SUCCESS, "Wikipedia", HTTP_CHUNK_LAST_SEEN},
      {"5;a=b\r\nhello\r\n0\r\n\r\n", SUCCESS, "hello", HTTP_CHUNK_LAST_SEEN},
      {"1A\r\n" + std::string(26, 'z') + "\r\n0\r\n", SUCCESS, std::string(26, 'z'), HTTP_CHUNK_LAST_SEEN},
      {"3 \r\nabc\n0\n\n", SUCCESS, "abc", HTTP_CHUNK_LAST_SEEN},
      {"3\r\nabc\r\n0\r\n\r\ntrailing junk", SUCCESS, "abc", HTTP_CHUNK_LAST_SEEN},
      {"3\r\nab", SUCCESS, "ab", HTTP_CHUNK_IN_DATA},
      {"zz\r\n", HTTP_ERR_BAD_CHUNK, "", HTTP_CHUNK_SIZE_DUE},
      {"3x\r\nabc", HTTP_ERR_BAD_CHUNK, "", HTTP_CHUNK_SIZE_DUE},
      {"00000000003\r\nabc", HTTP_ERR_BAD_CHUNK, "", HTTP_CHUNK_SIZE_DUE},
      {"5;name=value\r\nhello", HTTP_ERR_BAD_CHUNK, "", HTTP_CHUNK_SIZE_DUE},
  };
  for (const auto &c : cases) {
    Decoder d(4096);
    EXPECT_EQ(c.ret, d.feed(c.stream)) << c.stream;
    EXPECT_EQ(c.body, d.all()) << c.stream;
    EXPECT_EQ(c.state, d.chunk->_state) << c.stream;
  }
}

std::string random_stream(std::mt19937 &rng, std::string *body) {
  std::string s;
  int chunks = int(rng() % 6);
  for (int i = 0; i < chunks; ++i) {
    // Never zero, because a zero size would end the stream early. The longest size line is
    // 9c40;x=1, eight characters, well short of the 11 refused above.
    uint32 n = 1 + rng() % 40000;
    std::ostringstream line;
    line << std::hex << (rng() % 2 ? std::uppercase : std::nouppercase) << n;
    s += line.str();
    if (rng() % 3 == 0) s += ";x=1";
    s += "\r\n";
    std::string data(n, '\0');
    for (char &c : data) c = char(rng());
    *body += data;
    s += data + "\r\n";
  }
  return s + "0\r\n\r\n";
}

TEST(HttpChunked, CutsAnywhereDecodeAsPythonDoes) {
  std::mt19937 rng(20261212);
  std::vector<std::vector<uint8_t>> streams;
  std::vector<std::string> bodies;
  for (int k = 0; k < 12; ++k) {
    std::string body;
    std::string s = random_stream(rng, &body);
    streams.emplace_back(s.begin(), s.end());
    bodies.push_back(body);
  }
  std::string ref;
  // S stands in for a socket and serves the response from memory. One digest is printed per
  // stream, in order, which the reads from want rely on.
  ASSERT_TRUE(lumeo_test::run_python(
      "import sys, io, hashlib, http.client\n"
      "class S:\n"
      "  def __init__(s, b): s.b = b\n"
      "  def makefile(s, *a, **k): return io.BytesIO(s.b)\n"
      "for line in sys.stdin.read().split():\n"
      "  raw = b'HTTP/1.1 200 OK\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n' + bytes.fromhex(line)\n"
      "  r = http.client.HTTPResponse(S(raw)); r.begin()\n"
      "  print(hashlib.sha1(r.read()).hexdigest())\n",
      lumeo_test::hex_lines(streams), &ref));
  std::istringstream want(ref);
  for (size_t k = 0; k < streams.size(); ++k) {
    std::string stream(streams[k].begin(), streams[k].end());
    std::string digest;
    want >> digest;
    Decoder d(16384);
    size_t at = 0;
    int32 ret = SUCCESS;
    while (at < stream.size() && ret == SUCCESS) {
      // Pieces of 1 to 11 bytes split size lines and line ends too. The sink has at least one free
      // byte before each feed, so at most ten bytes spill over.
      size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 11);
      ret = d.feed(stream.substr(at, n));
      at += n;
    }
    ASSERT_EQ(SUCCESS, ret) << k;
    EXPECT_EQ(HTTP_CHUNK_LAST_SEEN, d.chunk->_state) << k;
    std::string got = d.all();
    EXPECT_EQ(bodies[k], got) << k;
    SHA1_CTX ctx;
    uint8 sha[20];
    sha1_initialize(&ctx);
    sha1_update(&ctx, got.data(), unsigned(got.size()));
    sha1_finish(&ctx, sha);
    EXPECT_EQ(digest, lumeo_test::to_hex(sha, 20)) << k;
  }
}

TEST(HttpChunked, OverflowWaitsForTheNextBuffer) {
  Decoder d(16);
  EXPECT_EQ(SUCCESS, d.feed("14\r\n"));
  EXPECT_EQ(SUCCESS, d.feed(std::string(10, 'a')));
  // Ten more bytes: six fit, four wait in the overflow area and open the next buffer.
  EXPECT_EQ(SUCCESS, d.feed(std::string(10, 'b')));
  EXPECT_EQ(0u, d.chunk->_overflow_len);
  EXPECT_EQ(SUCCESS, d.feed("\r\n0\r\n\r\n"));
  EXPECT_EQ(std::string(10, 'a') + std::string(10, 'b'), d.all());

  Decoder flood(4);
  // Hex 10 is 16 bytes: four fill the buffer and the other 12 are more than the overflow area
  // takes.
  EXPECT_EQ(HTTP_ERR_WRONG_CONTENT, flood.feed("10\r\n" + std::string(16, 'c')));

  Decoder beyond(4, 6);
  // Calls the parser directly, because feed() would drain at once and hide the six waiting bytes.
  // Parsing succeeds although ten bytes exceed the expected six; the error comes when the overflow
  // is moved.
  EXPECT_EQ(SUCCESS, http_pipe_parse_chunked_header(beyond.chunk, "a\r\n0123456789", 13, &beyond.sink));
  EXPECT_EQ(6u, beyond.chunk->_overflow_len);  // four to the buffer, two past the expected length
  beyond.sink._data_len = 0;
  EXPECT_EQ(HTTP_ERR_DATA_BEYOND, http_pipe_store_chunked_temp_data_buffer(beyond.chunk, &beyond.sink));
}

}  // namespace
