// Request texts byte for byte: ranges, hosts and ports, credentials, referrers, the WAP form, POST
// lines, the device cookie with its merged caller cookie, the gzip lines and buffer reuse.
#include "transfer/http/http_request.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/device/device_facts.h"
#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "support/python_ref.h"

namespace {

// Builds HTTP request texts with http_create_request and compares them whole, or searches them for
// single lines. A test changes a few fields of a Request, whose defaults give a plain GET on port
// 80 without a range, and build() passes them on, copies the text out and frees the buffer. The
// text also depends on the current network type, which NetType sets for one scope; tests without
// it expect the ordinary form that ends in these three lines. The last test calls
// http_create_request directly, because it follows one buffer through several calls.
const char *const kPlainTail = "User-Agent: Mozilla/4.0\r\nConnection: Keep-Alive\r\nAccept: */*\r\n";

// The member initializer reads the old type before the constructor body sets the new one. The
// destructor puts it back even when an ASSERT leaves the test early, so later tests see the type
// they started with.
struct NetType {
  uint32 saved = sd_get_net_type();
  explicit NetType(uint32 type) { sd_set_net_type(type); }
  ~NetType() { sd_set_net_type(saved); }
};

// The range is half open: end is the first byte not wanted. HTTP_NO_RANGE in start leaves the
// Range line out of a GET.
struct Request {
  const char *path = "/v/a.mp4";
  const char *ref = nullptr;
  const char *host = "files.example";
  uint32 port = 80;
  const char *user = nullptr;
  const char *password = nullptr;
  const char *extra = nullptr;
  uint64 start = HTTP_NO_RANGE;
  uint64 end = HTTP_NO_RANGE;
  BOOL device_cookie = FALSE;
  BOOL post = FALSE;
  const char *body = nullptr;
  uint32 body_len = 0;
  BOOL accept_gzip = FALSE;
  BOOL send_gzip = FALSE;
  uint64 content_len = 0;
};

// Starts with a null buffer, so each call gets a fresh one. On failure out keeps its earlier text,
// and a buffer that was handed back is still freed.
int32 build(const Request &r, std::string *out) {
  char *buffer = nullptr;
  uint32 size = 0;
  uint32 len = 0;
  int32 ret = http_create_request(&buffer, &size, r.path, r.ref, r.host, r.port, r.user, r.password, r.extra,
                                  r.start, r.end, r.device_cookie, r.post, r.body, r.body_len, &len,
                                  r.accept_gzip, r.send_gzip, r.content_len);
  if (ret == SUCCESS) out->assign(buffer, len);
  if (buffer) sd_free(buffer);
  return ret;
}

// Reads the platform's own values at run time, so the expected line fits whatever device runs the
// test. It has no line ending; the callers add it, because the ending varies with the caller's
// cookie.
std::string device_cookie_line() {
  char os[64], name[64], hw[64], peer[24];
  int32 w = 0, h = 0;
  sd_get_os(os, sizeof(os));
  sd_get_device_name(name, sizeof(name));
  sd_get_hardware_version(hw, sizeof(hw));
  sd_get_screen_size(&w, &h);
  get_peerid(peer, sizeof(peer));
  return std::string("Cookie: TE=") + os + "," + std::to_string(w) + "x" + std::to_string(h) + "&0&" + name +
         "&" + hw + "&peerid=" + peer;
}

TEST(HttpRequest, GetRequestsByteForByte) {
  // Start 0 and end 16384 must print as 0-16383, the last byte included. An end of zero or
  // HTTP_NO_RANGE leaves the range open. The start of 5000000000 does not fit in 32 bits, so it
  // catches an offset narrowed on the way. Port 80 is left out of Host, while 8080 is written.
  struct Case {
    const char *name;
    Request r;
    std::string want;
  } cases[] = {
      {"first unit", [] { Request r; r.start = 0; r.end = 16384; return r; }(),
       std::string("GET /v/a.mp4 HTTP/1.1\r\nHost: files.example\r\nRange: bytes=0-16383\r\n") + kPlainTail + "\r\n"},
      {"open end", [] { Request r; r.start = 5000000000ull; return r; }(),
       std::string("GET /v/a.mp4 HTTP/1.1\r\nHost: files.example\r\nRange: bytes=5000000000-\r\n") + kPlainTail + "\r\n"},
      {"end zero is open", [] { Request r; r.start = 7; r.end = 0; return r; }(),
       std::string("GET /v/a.mp4 HTTP/1.1\r\nHost: files.example\r\nRange: bytes=7-\r\n") + kPlainTail + "\r\n"},
      {"no range", Request{},
       std::string("GET /v/a.mp4 HTTP/1.1\r\nHost: files.example\r\n") + kPlainTail + "\r\n"},
      {"other port", [] { Request r; r.port = 8080; return r; }(),
       std::string("GET /v/a.mp4 HTTP/1.1\r\nHost: files.example:8080\r\n") + kPlainTail + "\r\n"},
      {"referrer loses its credentials",
       [] { Request r; r.ref = "http://bob:pw@pages.example:81/list?a=1"; return r; }(),
       std::string("GET /v/a.mp4 HTTP/1.1\r\nHost: files.example\r\nReferer: http://pages.example:81/list?a=1\r\n") +
           kPlainTail + "\r\n"},
      {"caller lines as given", [] { Request r; r.extra = "Cookie: sid=1\r\nX-A: b\r\n"; return r; }(),
       std::string("GET /v/a.mp4 HTTP/1.1\r\nHost: files.example\r\nCookie: sid=1\r\nX-A: b\r\n") + kPlainTail +
           "\r\n"},
      {"credentials", [] { Request r; r.user = "Aladdin"; r.password = "open sesame"; return r; }(),
       std::string("GET /v/a.mp4 HTTP/1.1\r\nHost: files.example\r\nAuthorization: Basic "
                   "QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n") + kPlainTail + "\r\n"},
      {"user without password", [] { Request r; r.user = "Aladdin"; r.password = ""; return r; }(),
       std::string("GET /v/a.mp4 HTTP/1.1\r\nHost: files.example\r\n") + kPlainTail + "\r\n"},
  };
  for (const auto &c : cases) {
    std::string got;
    ASSERT_EQ(SUCCESS, build(c.r, &got)) << c.name;
    EXPECT_EQ(c.want, got) << c.name;
  }
}

TEST(HttpRequest, BasicCredentialsMatchPythonBase64) {
  Request r;
  // The two escaped bytes are the UTF-8 form of the letter that Python writes as u00e9, so both
  // sides encode the same bytes. The password has a colon of its own, which must go through
  // unchanged.
  r.user = "us\xC3\xA9r";
  r.password = "p:a ss/+?";
  std::string got;
  ASSERT_EQ(SUCCESS, build(r, &got));
  std::string want;
  ASSERT_TRUE(lumeo_test::run_python(
      "import base64,sys\nsys.stdout.write(base64.b64encode('us\\u00e9r:p:a ss/+?'.encode()).decode())", "", &want));
  // The line breaks on both sides make this match a whole header line, not just a prefix of a
  // longer value.
  EXPECT_NE(std::string::npos, got.find("\r\nAuthorization: Basic " + want + "\r\n")) << got;
}

// With this network type the request line carries the full URL, X-Online-Host takes the place of
// Host, and the User-Agent and Accept lines drop out. The port appears in both places because it
// is not 80.
TEST(HttpRequest, WapGatewayFormIsAbsoluteAndCloses) {
  NetType wap(NET_TYPE_WAP_DEFAULT);
  Request r;
  r.port = 8080;
  r.start = 16384;
  r.end = 32768;
  std::string got;
  ASSERT_EQ(SUCCESS, build(r, &got));
  EXPECT_EQ("GET http://files.example:8080/v/a.mp4 HTTP/1.1\r\nX-Online-Host: files.example:8080\r\n"
            "Range: bytes=16384-32767\r\nConnection: close\r\n\r\n",
            got);
}

TEST(HttpRequest, PostCarriesLengthTypeAndBodyPart) {
  Request r;
  r.post = TRUE;
  r.body = "abc";
  r.body_len = 3;
  // Content-Length comes from this value and not from body_len: the header announces 10 bytes
  // although just the three of abc follow it here.
  r.content_len = 10;
  r.start = 0;  // a POST never asks a range
  std::string got;
  ASSERT_EQ(SUCCESS, build(r, &got));
  EXPECT_EQ(std::string("POST http://files.example/v/a.mp4 HTTP/1.1\r\nHost: files.example\r\n"
                        "Content-Length: 10\r\nContent-Type: application/octet-stream\r\n") +
                kPlainTail + "\r\nabc",
            got);
}

// The caller's header name is dropped, with or without a space after the colon, and its value
// joins the device line after a semicolon. The caller's line ending is kept, even a bare line
// feed, and CRLF is added when there is none. The merged line comes after the plain tail, whereas
// caller lines without the flag come before it.
TEST(HttpRequest, DeviceCookieMergesTheCallersCookie) {
  const std::string device = device_cookie_line();
  struct Case {
    const char *extra;
    std::string cookie_line;
  } cases[] = {
      {nullptr, device + "\r\n"},
      {"Cookie: sid=42\r\n", device + "; sid=42\r\n"},
      {"Cookie:sid=42", device + "; sid=42\r\n"},
      {"Cookie: a=1; b=2\n", device + "; a=1; b=2\n"},
  };
  for (const auto &c : cases) {
    Request r;
    r.device_cookie = TRUE;
    r.extra = c.extra;
    std::string got;
    ASSERT_EQ(SUCCESS, build(r, &got));
    EXPECT_EQ(std::string("GET /v/a.mp4 HTTP/1.1\r\nHost: files.example\r\n") + kPlainTail + c.cookie_line + "\r\n",
              got)
        << (c.extra ? c.extra : "none");
  }
}

// Content-Encoding is left out of a POST only when the type equals NET_TYPE_WAP_DEFAULT and gzip
// is accepted too; with accept off, the same type still sends it. The 0x10002 row shows that other
// values get both lines.
TEST(HttpRequest, GzipLinesAndTheExactWapException) {
  struct Case {
    uint32 net_type;
    BOOL post;
    BOOL accept;
    BOOL send;
    bool accept_line;
    bool content_line;
  } cases[] = {
      {0x80000, TRUE, TRUE, TRUE, true, true},
      {0x80000, FALSE, FALSE, TRUE, false, false},  // Content-Encoding only on a POST
      {0x80000, TRUE, FALSE, TRUE, false, true},
      {NET_TYPE_WAP_DEFAULT, TRUE, TRUE, TRUE, true, false},
      {NET_TYPE_WAP_DEFAULT, TRUE, FALSE, TRUE, false, true},
      {0x10002, TRUE, TRUE, TRUE, true, true},
  };
  for (const auto &c : cases) {
    // Made anew in each pass, so the saved type is back before the next row and before the checks
    // after the loop.
    NetType type(c.net_type);
    Request r;
    r.device_cookie = TRUE;
    r.post = c.post;
    r.accept_gzip = c.accept;
    r.send_gzip = c.send;
    std::string got;
    ASSERT_EQ(SUCCESS, build(r, &got));
    EXPECT_EQ(c.accept_line, got.find("Accept-Encoding: gzip,deflate\r\n") != std::string::npos) << c.net_type;
    EXPECT_EQ(c.content_line, got.find("Content-Encoding: gzip\r\n") != std::string::npos) << c.net_type;
  }
  // Without the device-cookie flag neither line goes.
  Request r;
  r.post = TRUE;
  r.accept_gzip = TRUE;
  r.send_gzip = TRUE;
  std::string got;
  ASSERT_EQ(SUCCESS, build(r, &got));
  // Both header lines contain this word, so one search rules out both.
  EXPECT_EQ(std::string::npos, got.find("gzip"));
  EXPECT_EQ(std::string::npos, got.find("Cookie"));
}

TEST(HttpRequest, PathLimitIs1024) {
  // The slash and 1023 letters make exactly 1024 characters, the longest path accepted; one more
  // is refused.
  std::string path = "/" + std::string(1023, 'a');
  Request r;
  r.path = path.c_str();
  std::string got;
  EXPECT_EQ(SUCCESS, build(r, &got));
  path += "b";
  // Taken again because appending may move the string's storage and leave the old pointer
  // dangling.
  r.path = path.c_str();
  EXPECT_EQ(HTTP_ERR_PATH_TOO_LONG, build(r, &got));
}

TEST(HttpRequest, BufferIsReusedWhenLargeEnoughElseReplacedExactly) {
  char *buffer = nullptr;
  uint32 size = 0;
  uint32 len = 0;
  ASSERT_EQ(SUCCESS, http_create_request(&buffer, &size, "/a", nullptr, "h", 80, nullptr, nullptr, nullptr,
                                         HTTP_NO_RANGE, 0, FALSE, FALSE, nullptr, 0, &len, FALSE, FALSE, 0));
  EXPECT_EQ(uint32(HTTP_MIN_REQUEST_BUFFER), size);
  std::string long_path = "/" + std::string(900, 'p');
  ASSERT_EQ(SUCCESS, http_create_request(&buffer, &size, long_path.c_str(), nullptr, "h", 80, nullptr, nullptr,
                                         nullptr, HTTP_NO_RANGE, 0, FALSE, FALSE, nullptr, 0, &len, FALSE, FALSE,
                                         0));
  // The long path makes a request of 989 characters, so the size becomes 990: the text and its
  // closing zero, with no spare room.
  EXPECT_EQ(len + 1, size);
  EXPECT_EQ('\0', buffer[len]);
  char *second = buffer;
  ASSERT_EQ(SUCCESS, http_create_request(&buffer, &size, "/a", nullptr, "h", 80, nullptr, nullptr, nullptr,
                                         HTTP_NO_RANGE, 0, FALSE, FALSE, nullptr, 0, &len, FALSE, FALSE, 0));
  // The short request fits in those 990 bytes, so the pointer must stay the same. The next check
  // reads only len bytes, since the rest of the buffer may still hold the longer text.
  EXPECT_EQ(second, buffer);
  EXPECT_EQ(std::string("GET /a HTTP/1.1\r\nHost: h\r\n") + kPlainTail + "\r\n", std::string(buffer, len));
  sd_free(buffer);
}

}  // namespace
