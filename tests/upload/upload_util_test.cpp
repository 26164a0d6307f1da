// The server's text helpers and memory-map cache, driven directly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/mem/mempool.h"
#include "support/temp_dir.h"
#include "support/virtual_clock.h"
#include "upload/tarn.h"

namespace {

// Calls the upload server's helpers in-process, with no server running: URI decoding and cleaning,
// escaping, content types, time texts, the file-mapping cache and the incremental header scan.
// Decoding and cleaning rewrite the caller's buffer, so each input is copied into writable memory
// first. Some state is process-wide: the escape table is built before escaping or scanning, and
// the MIME, mapping and document-root tests empty what they filled.
struct PathCase {
  const char *uri;
  bool ok;
  const char *cleaned;
};

// Percent-decoding then cleaning, as the end of a header does. Traversal forms never keep a
// ".." component, and "/../x.html" maps to "/x.html".
TEST(UploadPathTest, DecodeAndClean) {
  const PathCase cases[] = {
      {"/", true, "/"},
      {"/a%20b.html", true, "/a b.html"},
      {"/a%2", false, ""},
      {"/a%zz", false, ""},
      {"/%41%62c", true, "/Abc"},
      {"/x.html?q=1", true, "/x.html"},
      {"/x.html#frag", true, "/x.html"},
      {"/a+b", true, "/a+b"},
      {"//a///b", true, "/a/b"},
      {"/./a/./b", true, "/a/b"},
      {"/a/../b", true, "/a/b"},
      {"/../x.html", true, "/x.html"},
      {"/..", true, "/"},
      {"/../", true, "/"},
      {"/a/..", true, "/a/"},
      {"/%2e%2e/", true, "/"},
      {"/..%2f..%2fx", true, "/x"},
      {"//../", true, "/"},
      {"/./../", true, "/"},
      {"/..\\x", true, "/..\\x"},
      {"/a/...", true, "/a/..."},
      {"/a%00b", false, ""},
      {"/index.html%00.jpg", false, ""},
      {"/a%00", false, ""},
  };
  for (const PathCase &c : cases) {
    SCOPED_TRACE(c.uri);
    char uri[256];
    snprintf(uri, sizeof(uri), "%s", c.uri);
    char *query = nullptr;
    int32 r = unescape_uri(uri, &query);
    ASSERT_EQ(r, c.ok ? 1 : 0);
    // A refused URI has no cleaned form to compare, so its table entry leaves that text empty.
    if (!c.ok) continue;
    clean_pathname(uri);
    EXPECT_STREQ(uri, c.cleaned);
  }
  char with_query[] = "/page.html?name=v&x=1";
  char *query = nullptr;
  ASSERT_EQ(unescape_uri(with_query, &query), 1);
  // The path is cut at the "?", and the query pointer gets the text after it, without the "?".
  EXPECT_STREQ(query, "name=v&x=1");
}

// Whatever the bytes, a cleaned path that began with "/" still does and has no ".." component.
TEST(UploadPathTest, CleanedPathsNeverClimb) {
  const char alphabet[] = {'/', '.', 'a', '%', '2', 'e', 'f'};
  std::vector<std::string> inputs = {"/"};
  // Each round extends every string so far by each of 7 characters, so the list grows eightfold:
  // 8, 64, 512 and so on up to 262144. Shorter strings are extended again each round, so the list
  // holds duplicates.
  for (int len = 1; len <= 6; ++len) {
    std::vector<std::string> next;
    for (const std::string &s : inputs) {
      for (char c : alphabet) next.push_back(s + c);
    }
    inputs.insert(inputs.end(), next.begin(), next.end());
    if (inputs.size() > 200000) break;
  }
  for (const std::string &in : inputs) {
    std::string buf = in;
    if (unescape_uri(buf.data(), nullptr) == 0) continue;
    clean_pathname(buf.data());
    // Decoding and cleaning can shorten the text without changing the std::string's size, so the
    // result is read only up to its terminator.
    std::string out(buf.c_str());
    if (out.empty() || out[0] != '/') continue;  // "%2f" decoded before the first "/" is refused later
    // The added slashes let one search catch a ".." at the end too: "/.." becomes "//../", which
    // contains "/../".
    std::string padded = "/" + out + "/";
    ASSERT_EQ(padded.find("/../"), std::string::npos) << in << " -> " << out;
  }
}

TEST(UploadEscapeTest, EscapesAllButTheSafeSetAndRoundTrips) {
  build_needs_escape();
  const std::string safe =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'():@&=+$,/?";
  std::string all;
  // Zero is left out because it would end the C string.
  for (int c = 1; c < 256; ++c) all += char(c);
  // With no buffer given, the result is allocated and must be released with sd_free.
  char *escaped = escape_string(all.c_str(), nullptr);
  ASSERT_NE(escaped, nullptr);
  std::string expected;
  for (unsigned char c : all) {
    if (safe.find(char(c)) != std::string::npos) {
      expected += char(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02X", c);
      expected += hex;
    }
  }
  EXPECT_EQ(std::string(escaped), expected);
  // "?" and "#" stay special to the decoder, so decode the rest and compare.
  std::string decodable;
  for (char c : all) {
    if (c != '?' && c != '#') decodable += c;
  }
  // Large enough for the worst case: 253 characters at three bytes each make 759, plus the
  // terminator.
  char buf[1024];
  ASSERT_NE(escape_string(decodable.c_str(), buf), nullptr);
  ASSERT_EQ(unescape_uri(buf, nullptr), 1);
  EXPECT_EQ(std::string(buf), decodable);
  sd_free(escaped);
}

TEST(UploadMimeTest, ContentTypeBySuffix) {
  const struct {
    const char *uri;
    const char *type;
  } cases[] = {
      {"/index.html", "text/html"}, {"/movie.swf", "application/x-shockwave-flash"},
      {"/a.js", "application/x-javascript"}, {"/a.css", "text/css"}, {"/a.png", "image/png"},
      {"/a.PNG", "text/html"}, {"/a.gif", "image/gif"}, {"/a.xml", "text/xml"},
      {"/a.", "text/html"}, {"/noext", "text/html"}, {"/a.png.txt", "text/html"},
  };
  // The suffix match is case-sensitive and looks at the end of the name, so "/a.PNG" and
  // "/a.png.txt" both get the default.
  for (const auto &c : cases) EXPECT_STREQ(tarn_content_type(c.uri), c.type) << c.uri;
  // The MIME table stays empty, so every lookup gives the default type.
  EXPECT_STREQ(get_mime_type("x.mp4"), "text/plain");
  EXPECT_EQ(djb2_hash("abcdef"), djb2_hash("abcd"));
  // One hash step from the seed 5381: 177573 + 97 = 177670, which leaves 10 modulo 47.
  EXPECT_EQ(get_mime_hash_value("a"), (5381u * 33 + 'a') % 47);
  add_mime_type("mp4", "video/mp4");
  EXPECT_STREQ(get_mime_type("x.mp4"), "video/mp4");
  // The table outlives this test, so the added type is removed again.
  tarn_clear_mime_types();
  EXPECT_STREQ(get_mime_type("x.mp4"), "text/plain");
}

TEST(UploadTimeTest, TextsFollowTheClock) {
  lumeo_test::VirtualClock clock(1000000);  // 1970-01-01 00:16:40 GMT, a Thursday
  char buf[32];
  // A time of 0 means the current clock, here 1000000 ms or 1000 s after the epoch; other values
  // are formatted as given.
  rfc822_time_buf(buf, 0);
  EXPECT_STREQ(buf, "Thu, 01 Jan 1970 00:16:40 GMT");
  rfc822_time_buf(buf, 784111777);
  EXPECT_STREQ(buf, "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_STREQ(get_commonlog_time(), "[01/Jan/1970:00:16:40 +0000] ");
  EXPECT_STREQ(simple_itoa(0), "0");
  EXPECT_STREQ(simple_itoa(4294967295u), "4294967295");
}

TEST(UploadMmapCacheTest, SharesOneMappingPerFileAndCapsTheCache) {
  lumeo_test::TempDir dir;
  std::string path = dir.write("page.html", std::string(5000, 'p'));
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  TARN_MMAP_ENTRY *a = find_mmap(fd, &st);
  TARN_MMAP_ENTRY *b = find_mmap(fd, &st);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->use_count, 2);
  EXPECT_EQ(std::string(a->mmap, 5000), std::string(5000, 'p'));
  release_mmap(a);
  EXPECT_EQ(a->use_count, 1);
  release_mmap(b);
  // The second release drops the last use and unmaps the file, yet the entry itself is still read
  // here, so its storage must outlive the mapping.
  EXPECT_EQ(a->use_count, 0);
  EXPECT_EQ(a->mmap, nullptr);
  EXPECT_EQ(tarn_mmap_entries_used(), 0);
  close(fd);

  std::vector<TARN_MMAP_ENTRY *> held;
  // One file more than the limit, each a different file, since the same file would share an entry
  // and never fill the cache.
  for (int i = 0; i < TARN_MMAP_MAX_IN_USE + 1; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'f');
    std::string p = dir.write(name, "x");
    int f = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat s;
    fstat(f, &s);
    TARN_MMAP_ENTRY *e = find_mmap(f, &s);
    // A mapping stays valid after its descriptor is closed, so held entries need no open files.
    close(f);
    if (i < TARN_MMAP_MAX_IN_USE) {
      ASSERT_NE(e, nullptr) << i;
      held.push_back(e);
    } else {
      EXPECT_EQ(e, nullptr);
      EXPECT_EQ(errno, ENFILE);
    }
  }
  for (TARN_MMAP_ENTRY *e : held) release_mmap(e);
  EXPECT_EQ(tarn_mmap_entries_used(), 0);
}

// Header bytes arriving in any split give the same request as arriving at once.
TEST(UploadHeaderTest, SplitsDoNotChangeTheParse) {
  lumeo_test::TempDir dir;
  const std::string header =
      "GET /dir/a%20b.html?x=1 HTTP/1.0\r\nHost: h\r\nConnection: keep-alive\r\n"
      "User-Agent: t\nCookie: KEY=abc\r\nX-Thing:   v\r\n\r\n";
  dir.write("dir/a b.html", "page");
  snprintf(g_tarn_config.document_root, sizeof(g_tarn_config.document_root), "%s",
           dir.path().c_str());
  build_needs_escape();
  // Feeds the header in pieces ending at the given offsets, scanning after each one, and returns
  // the parsed fields joined by "|" so that two parses compare as one string. The CGI variables
  // are appended to env.
  auto parse = [&](const std::vector<size_t> &cuts, std::string *env) {
    TARN_REQUEST *req = new TARN_REQUEST;
    tarn_reset_request(req);
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
    req->fd = sv[0];
    size_t from = 0;
    int32 r = 1;
    std::vector<size_t> points = cuts;
    // The full length is always the last point, so an empty cut list delivers everything at once.
    points.push_back(header.size());
    for (size_t to : points) {
      memcpy(req->client_stream + req->client_stream_pos, header.data() + from, to - from);
      req->client_stream_pos += uint32(to - from);
      from = to;
      r = tarn_scan_header(req);
      // Stops once the scan returns something other than 1 or the state has moved past TWO_CR;
      // until then more bytes are needed.
      if (r != 1 || req->status > TWO_CR) break;
    }
    std::string out = std::string(req->request_uri) + "|" + std::to_string(req->method) + "|" +
                      std::to_string(req->keepalive) + "|" +
                      (req->cookie_key ? req->cookie_key : "-") + "|" + std::to_string(r) + "|" +
                      std::to_string(req->response_status);
    for (int i = TARN_COMMON_CGI_COUNT; i < req->cgi_env_index; ++i) *env += req->cgi_env[i] + std::string(";");
    // Only entries from TARN_COMMON_CGI_COUNT on belong to this request and are freed here.
    for (int i = TARN_COMMON_CGI_COUNT; i < req->cgi_env_index; ++i) sd_free(req->cgi_env[i]);
    if (req->pathname) sd_free(req->pathname);
    release_mmap(req->mmap_entry);
    close(sv[0]);
    close(sv[1]);
    delete req;
    return out;
  };
  std::string env_whole;
  std::string whole = parse({}, &env_whole);
  // In order: decoded path without its query, method, keepalive, cookie, scan result and response
  // status.
  EXPECT_EQ(whole, "/dir/a b.html|1|2|KEY=abc|1|200");
  // Connection and Cookie set request fields instead of appearing here, and the spaces before "v"
  // are dropped.
  EXPECT_EQ(env_whole, "HTTP_HOST=h;USER_AGENT=t;HTTP_X_THING=v;");
  // A fixed seed gives the same 300 sets of cuts on every run, so a failing round can be repeated.
  unsigned seed = 12345;
  for (int round = 0; round < 300; ++round) {
    std::vector<size_t> cuts;
    for (size_t i = 1; i < header.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      // Cuts after about one byte in seven, using the generator's upper bits because its low bits
      // repeat with short periods.
      if ((seed >> 16) % 7 == 0) cuts.push_back(i);
    }
    std::string env;
    ASSERT_EQ(parse(cuts, &env), whole) << round;
    ASSERT_EQ(env, env_whole);
  }
  g_tarn_config.document_root[0] = '\0';
}

}  // namespace
