// Response headers parsed from the pooled buffer: status lines, the recognised values and their
// positions, and the trimming the pipe does before reading more of an incomplete header.
#include "transfer/http/http_respn_header.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sd_errcode.h"

namespace {

class HttpRespnHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SUCCESS, init_http_header_buffer_pool());
    http_reset_respn_header(&h_);
  }
  void TearDown() override {
    http_reset_respn_header(&h_);
    uninit_http_header_buffer_pool();
  }
  int32 parse(const std::string &bytes) {
    hold(bytes);
    return http_parse_header(&h_);
  }
  void hold(const std::string &bytes) {
    http_reset_respn_header(&h_);
    EXPECT_EQ(SUCCESS, http_get_1024_buffer(&h_._header_buffer));
    h_._header_buffer_size = HTTP_HEADER_BUFFER_SIZE;
    size_t n = std::min<size_t>(bytes.size(), HTTP_HEADER_BUFFER_SIZE);
    memcpy(h_._header_buffer, bytes.data(), n);
    h_._header_buffer_end_pos = uint32(n);
  }
  std::string held() const { return std::string(h_._header_buffer, h_._header_buffer_end_pos); }
  std::string at(uint32 pos, uint32 len) const { return std::string(h_._header_buffer + pos, len); }
  HTTP_RESPN_HEADER h_ = {};
};

TEST_F(HttpRespnHeader, StatusLines) {
  struct {
    const char *text;
    int32 ret;
    uint32 status;
  } cases[] = {
      {"HTTP/1.1 206 Partial Content\r\n\r\n", SUCCESS, 206},
      {"junk before HTTP/1.0 404 Not Found\r\nServer: x\r\n\r\n", SUCCESS, 404},
      {"HTTP/1.1 200 OK\nServer: x\n\n", SUCCESS, 200},
      {"HTTP/1.1 200 OK\r\nServer: x\r\n", HTTP_ERR_HEADER_INCOMPLETE, 0},
      {"200 OK\r\n\r\n", HTTP_ERR_HEADER_INCOMPLETE, 0},
      {"HTTP/1.1\r\n\r\n", HTTP_ERR_BAD_STATUS_LINE, 0},
      {"HTTP/1.1 \r\n\r\n", HTTP_ERR_BAD_STATUS_LINE, 0},
      {"HTTP/1.1 000 Zero\r\n\r\n", HTTP_ERR_STATUS_ZERO, 0},
      {"HTTP/1.1 abc\r\n\r\n", HTTP_ERR_STATUS_ZERO, 0},
      {"HTTP/1.1 302\r\n\r\n", SUCCESS, 302},
      {"HTTP/1.1 999999999 Nine\r\n\r\n", SUCCESS, 999999999},
      {"HTTP/1.1 1000000000 Ten\r\n\r\n", HTTP_ERR_BAD_STATUS_LINE, 0},
      {"HTTP/1.1 99999999999999999999\r\n\r\n", HTTP_ERR_BAD_STATUS_LINE, 0},
      {"HTTP/1.1 -200 OK\r\n\r\n", HTTP_ERR_BAD_STATUS_LINE, 0},
      {"HTTP/1.1 +200 OK\r\n\r\n", HTTP_ERR_BAD_STATUS_LINE, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.ret, parse(c.text)) << c.text;
    if (c.ret == SUCCESS) {
      EXPECT_EQ(c.status, h_._status_code) << c.text;
    }
  }
}

TEST_F(HttpRespnHeader, ValuesFlagsAndBody) {
  ASSERT_EQ(SUCCESS, parse("HTTP/1.1 206 Partial Content\r\n"
                           "content-type: text/html; charset=utf-8\r\n"
                           "Transfer-Encoding: chunked\r\n"
                           "Content-Range: bytes 0-99/12345678901\r\n"
                           "Content-Length: 100\r\n"
                           "Accept-Ranges: none\r\n"
                           "Connection: close\r\n"
                           "Last-Modified:   Tue, 01 Jan 2030 00:00:00 GMT  \r\n"
                           "Content-Encoding: gzip\r\n"
                           "Set-Cookie: sid=abc; Path=/\r\n"
                           "Set-Cookie: other=1\r\n"
                           "\r\nBODY"));
  EXPECT_FALSE(h_._is_binary_file);
  EXPECT_FALSE(h_._is_vnd_wap);
  EXPECT_TRUE(h_._is_chunked);
  EXPECT_TRUE(h_._has_entity_length);
  EXPECT_EQ(12345678901ull, h_._entity_length);
  EXPECT_TRUE(h_._has_content_length);
  EXPECT_EQ(100u, h_._content_length);
  EXPECT_FALSE(h_._is_support_range);
  EXPECT_FALSE(h_._is_keep_alive);
  EXPECT_EQ("Tue, 01 Jan 2030 00:00:00 GMT", at(h_._last_modified_pos, h_._last_modified_len));
  EXPECT_EQ("gzip", at(h_._content_encoding_pos, h_._content_encoding_len));
  EXPECT_EQ("Cookie: sid=abc; Path=/", at(h_._cookie_pos, h_._cookie_len));
  EXPECT_EQ(4u, h_._body_len);
  EXPECT_EQ("BODY", at(h_._body_start_pos, h_._body_len));

  ASSERT_EQ(SUCCESS, parse("HTTP/1.1 200 OK\r\nContent-Type: text/vnd.wap.wml\r\n"
                           "Content-Range: bytes */1000\r\nContent-Range: bytes 0-1/*\r\n\r\n"));
  EXPECT_TRUE(h_._is_binary_file);
  EXPECT_TRUE(h_._is_vnd_wap);
  EXPECT_TRUE(h_._is_keep_alive);
  EXPECT_TRUE(h_._is_support_range);
  EXPECT_TRUE(h_._has_entity_length);  // the first line's total stands
  ASSERT_EQ(SUCCESS, parse("HTTP/1.1 200 OK\r\nContent-Range: bytes 0-1/*\r\nContent-Length: 12x\r\n\r\n"));
  EXPECT_FALSE(h_._has_entity_length);
  EXPECT_FALSE(h_._has_content_length);
}

// Lengths and positions are kept only below 2^63; a Content-Length that is present but no such
// number is marked, and Content-Range bounds only when they name bytes that can exist.
TEST_F(HttpRespnHeader, LengthsAndRangesThatCannotBe) {
  struct {
    const char *line;
    bool has_length;
    uint64 length;
    bool bad_length;
  } lengths[] = {
      {"Content-Length: 9223372036854775807", true, 9223372036854775807ull, false},
      {"Content-Length: 9223372036854775808", false, 0, true},
      {"Content-Length: 18446744073709551615", false, 0, true},
      {"Content-Length: 99999999999999999999999", false, 0, true},
      {"Content-Length: -1", false, 0, true},
      {"Content-Length: +5", false, 0, true},
      {"Content-Length: 0012", true, 12, false},
  };
  for (const auto &c : lengths) {
    ASSERT_EQ(SUCCESS, parse(std::string("HTTP/1.1 200 OK\r\n") + c.line + "\r\n\r\n")) << c.line;
    EXPECT_EQ(c.has_length, bool(h_._has_content_length)) << c.line;
    EXPECT_EQ(c.length, h_._content_length) << c.line;
    EXPECT_EQ(c.bad_length, bool(h_._bad_content_length)) << c.line;
  }
  struct {
    const char *value;
    bool bounds;  // first and last kept
    uint64 first, last;
    bool has_total;
    uint64 total;
  } ranges[] = {
      {"bytes 0-99/100", true, 0, 99, true, 100},
      {"bytes  16384-32767/*", true, 16384, 32767, false, 0},
      {"bytes 99999999999-5/3", false, 0, 0, true, 3},
      {"bytes 5-2/100", false, 0, 0, true, 100},
      {"bytes 0-100/100", false, 0, 0, true, 100},
      {"bytes */100", false, 0, 0, true, 100},
      {"bytes 0-9223372036854775808/*", false, 0, 0, false, 0},
      {"bytes 0-1/18446744073709551615", false, 0, 0, false, 0},
      {"0-99/100", false, 0, 0, true, 100},
      {"bytes 0-99", false, 0, 0, false, 0},
  };
  for (const auto &c : ranges) {
    ASSERT_EQ(SUCCESS, parse(std::string("HTTP/1.1 206 Partial\r\nContent-Range: ") + c.value + "\r\n\r\n"))
        << c.value;
    EXPECT_EQ(c.bounds, bool(h_._has_range_bounds)) << c.value;
    EXPECT_EQ(!c.bounds, bool(h_._bad_content_range)) << c.value;
    EXPECT_EQ(c.first, h_._range_first) << c.value;
    EXPECT_EQ(c.last, h_._range_last) << c.value;
    EXPECT_EQ(c.has_total, bool(h_._has_entity_length)) << c.value;
    EXPECT_EQ(c.total, h_._entity_length) << c.value;
  }
}

TEST_F(HttpRespnHeader, LocationInEitherSpellingOnly) {
  struct {
    const char *text;
    const char *location;
  } cases[] = {
      {"HTTP/1.1 302 Found\r\nLocation: http://b.example/x.mp4\r\n\r\n", "http://b.example/x.mp4"},
      {"HTTP/1.1 302 Found\r\nlocation:  /other/x.mp4  \r\n\r\n", "/other/x.mp4"},
      {"HTTP/1.1 302 Found\r\nLOCATION: /other/x.mp4\r\n\r\n", ""},
      {"HTTP/1.1 302 Found\nLocation: /bare\n\n", ""},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(SUCCESS, parse(c.text)) << c.text;
    EXPECT_EQ(c.location, at(h_._location_pos, h_._location_len)) << c.text;
  }
}

TEST_F(HttpRespnHeader, FoldedLinesAndNameLimits) {
  ASSERT_EQ(SUCCESS, parse("HTTP/1.1 200 OK\r\n"
                           "X-Long: a\r\n  Content-Length: 5\r\n"
                           "Connection-Keep-Alive-Padding-Name: close\r\n"
                           ": empty name\r\n"
                           "Connection:\r\n"
                           "Accept-Ranges: bytes\r\n\r\n"));
  EXPECT_FALSE(h_._has_content_length);  // a folded continuation belongs to X-Long
  EXPECT_TRUE(h_._is_keep_alive);
  EXPECT_TRUE(h_._is_support_range);
  std::string name32(32, 'C');
  ASSERT_EQ(SUCCESS, parse("HTTP/1.1 200 OK\r\n" + name32 + ": x\r\nContent-Length: 9\r\n\r\n"));
  EXPECT_EQ(9u, h_._content_length);
}

TEST_F(HttpRespnHeader, DispositionFileNames) {
  struct {
    std::string line;
    std::string name;
  } cases[] = {
      {"attachment; filename=\"a b.mp4\"; size=3", "a b.mp4"},
      {"attachment; filename= plain.mp4; x=1", "plain.mp4"},
      {"attachment; filename=tail.mp4", "tail.mp4"},
      {"attachment; filename=\"unclosed.mp4", ""},
      {"attachment; filename=\"" + std::string(600, 'n') + "\"", std::string(504, 'n')},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(SUCCESS, parse("HTTP/1.1 200 OK\r\nContent-Disposition: " + c.line + "\r\n\r\n")) << c.line;
    EXPECT_EQ(c.name, at(h_._content_disposition_pos, h_._content_disposition_len)) << c.line;
  }
}

TEST_F(HttpRespnHeader, DiscardingJunkAndCompleteCookieLines) {
  hold("garbage\r\nHTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nServer: s\r\nSet-Cookie: part");
  ASSERT_EQ(SUCCESS, http_header_discard_excrescent(&h_));
  EXPECT_EQ("HTTP/1.1 200 OK\r\nServer: s\r\nSet-Cookie: part", held());
  hold("no status line here");
  ASSERT_EQ(SUCCESS, http_header_discard_excrescent(&h_));
  EXPECT_EQ(0u, h_._header_buffer_end_pos);
}

// The pipe trims before every read of a header still incomplete, so a status line that comes in
// pieces must survive the trim: its start is kept, junk before it goes.
TEST_F(HttpRespnHeader, StatusLineArrivingInPiecesSurvivesTheTrim) {
  const std::string response = "HTTP/1.1 206 Partial Content\r\nContent-Length: 3\r\n\r\nabc";
  struct {
    std::string junk;
    size_t cut;
  } cases[] = {{"", 1}, {"", 2}, {"", 3}, {"", 4}, {"\r\n", 2}, {"xHTTx", 4}, {"HHT", 1}};
  for (const auto &c : cases) {
    const std::string first = c.junk + response.substr(0, c.cut);
    hold(first);
    ASSERT_EQ(HTTP_ERR_HEADER_INCOMPLETE, http_parse_header(&h_)) << first;
    ASSERT_EQ(SUCCESS, http_header_discard_excrescent(&h_));
    EXPECT_EQ(response.substr(0, c.cut), held()) << first;
    const std::string rest = response.substr(c.cut);
    memcpy(h_._header_buffer + h_._header_buffer_end_pos, rest.data(), rest.size());
    h_._header_buffer_end_pos += uint32(rest.size());
    ASSERT_EQ(SUCCESS, http_parse_header(&h_)) << first;
    EXPECT_EQ(206u, h_._status_code) << first;
    EXPECT_EQ("abc", at(h_._body_start_pos, h_._body_len)) << first;
  }
  hold("junk ending in HTTX");
  ASSERT_EQ(SUCCESS, http_header_discard_excrescent(&h_));
  EXPECT_EQ(0u, h_._header_buffer_end_pos);
}

TEST_F(HttpRespnHeader, ResetReturnsTheBufferAndRestoresDefaults) {
  ASSERT_EQ(SUCCESS, parse("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"));
  ASSERT_EQ(SUCCESS, http_reset_respn_header(&h_));
  EXPECT_EQ(nullptr, h_._header_buffer);
  EXPECT_TRUE(h_._is_keep_alive);
  EXPECT_TRUE(h_._is_binary_file);
  EXPECT_TRUE(h_._is_support_range);
  EXPECT_EQ(0u, h_._status_code);
}

}  // namespace
