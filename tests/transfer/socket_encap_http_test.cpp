// The dressed response's header reader: complete, incomplete, too long, and every way the length
// field can be missing or unusable.
#include "transfer/socket/socket_encap_http.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The result carries three outcomes: a positive value is the number of header bytes, including the
// blank line, 0 means more bytes are needed, and the SOCKET_ENCAP_ constants name the refusals.
// The length comes back separately through the pointer.
int32 parse(const std::string &bytes, uint32 *length) {
  return socket_encap_http_client_parse_header(bytes.data(), static_cast<uint32>(bytes.size()), length);
}

// A header padded with an extra field so that it is exactly total bytes long.
std::string header_of_size(size_t total) {
  // The two fixed parts take 43 and 4 bytes, so a total of 127 gives 80 bytes of padding and 128
  // gives 81. A total below 47 would wrap the unsigned subtraction.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nX-Pad: ";
  const std::string tail = "\r\n\r\n";
  return head + std::string(total - head.size() - tail.size(), 'p') + tail;
}

TEST(SocketEncapHeader, Cases) {
  // This header is 39 bytes long. The first three cases expect 39 whatever follows it, so the
  // caller can tell where the body starts.
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n";
  struct Case {
    const char *name;
    std::string bytes;
    int32 result;
    uint32 length;
  } cases[] = {
      {"complete", ok, static_cast<int32>(ok.size()), 40},
      {"body bytes after it are not header", ok + std::string(40, 'b'), static_cast<int32>(ok.size()), 40},
      {"a second response after it", ok + ok, static_cast<int32>(ok.size()), 40},
      {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 38, 0},
      {"no space after the colon", "HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\n", 37, 5},
      {"largest u32", "HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\n", 47, 4294967295u},
      {"header of exactly 127 bytes", header_of_size(127), 127, 7},
      {"header of 128 bytes", header_of_size(128), SOCKET_ENCAP_HEADER_TOO_LONG, 0},
      {"126 bytes without an end are still incomplete", std::string(126, 'a'), 0, 0},
      {"127 bytes without an end", std::string(127, 'a'), SOCKET_ENCAP_HEADER_TOO_LONG, 0},
      {"more than 127 bytes without an end", std::string(300, 'a'), SOCKET_ENCAP_HEADER_TOO_LONG, 0},
      {"no length field", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", SOCKET_ENCAP_NO_LENGTH, 0},
      {"length field after the blank line", "HTTP/1.1 200 OK\r\n\r\nContent-Length: 4\r\n\r\n",
       SOCKET_ENCAP_NO_LENGTH, 0},
      {"eleven digits", "HTTP/1.1 200 OK\r\nContent-Length: 12345678901\r\n\r\n", SOCKET_ENCAP_NO_LENGTH, 0},
      {"one past u32", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", SOCKET_ENCAP_NO_LENGTH, 0},
      {"no digits", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n", SOCKET_ENCAP_NO_LENGTH, 0},
      {"empty", "", 0, 0},
  };
  for (const Case &c : cases) {
    // The starting value is not the expected length of any case, so a parser that reports success
    // without writing the length fails the comparison.
    uint32 length = 0xDEADu;
    EXPECT_EQ(c.result, parse(c.bytes, &length)) << c.name;
    // The length is compared just for complete headers; the 0 in the other rows is a filler and
    // says nothing about what the parser leaves there.
    if (c.result > 0) {
      EXPECT_EQ(c.length, length) << c.name;
    }
  }
}

TEST(SocketEncapHeader, AHeaderCutAtEveryByteIsIncompleteUntilItsLastByte) {
  // The text is 56 bytes long, so the cuts run from the empty string to 55 bytes. The last cut
  // ends in the middle of the blank line, with the length field already whole, and must still give
  // 0.
  const std::string ok = "HTTP/1.1 200 OK\r\nServer: relay\r\nContent-Length: 1234\r\n\r\n";
  for (size_t cut = 0; cut < ok.size(); ++cut) {
    uint32 length = 0;
    EXPECT_EQ(0, parse(ok.substr(0, cut), &length)) << cut;
  }
  uint32 length = 0;
  EXPECT_EQ(static_cast<int32>(ok.size()), parse(ok, &length));
  EXPECT_EQ(1234u, length);
}

}  // namespace
