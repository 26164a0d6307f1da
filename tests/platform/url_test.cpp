// URL parsing into URL_OBJECT, path replacement, file names for downloads, the credential-free
// forms, the VOD and LAN link forms and the NAT checks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/sd_file.h"
#include "platform/net/sd_url.h"

namespace {

const std::string kCid40 = "0123456789ABCDEF0123456789abcdef01234567";
const std::string kCid40b = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";

std::string str_or_null(const char *p, size_t n) { return p ? std::string(p, n) : "(null)"; }

struct ParseCase {
  const char *what;
  std::string url;
  int32 ret;
  // Checked only when ret is 0.
  uint32 type = URL_TYPE_HTTP;
  std::string host = "www.a.com";
  int32 port = 80;
  std::string path = "/";
  std::string user = "";
  std::string password = "";
  std::string dir = "(null)";
  std::string file = "(null)";
  std::string suffix = ".html";
  int32 has_query = 0;
  int32 binary = 0;
};

std::vector<ParseCase> parse_cases() {
  std::vector<ParseCase> v;
  auto ok = [&](const char *what, std::string url) -> ParseCase & {
    v.push_back(ParseCase{what, std::move(url), 0});
    return v.back();
  };
  auto bad = [&](const char *what, std::string url) { v.push_back(ParseCase{what, std::move(url), -1}); };

  ok("bare http host", "http://www.a.com");
  {
    ParseCase &c = ok("bare ftp host", "ftp://ftp.a.com");
    c.type = URL_TYPE_FTP, c.host = "ftp.a.com", c.port = 21, c.dir = "/", c.file = "/", c.suffix = "";
  }
  {
    ParseCase &c = ok("credentials with escaped at sign, port and query",
                      "http://user:p%40ss@www.a.com:8080/a/b/c.MP3?x=1");
    c.user = "user", c.password = "p@ss", c.port = 8080, c.path = "/a/b/c.MP3?x=1", c.dir = "/a/b/",
    c.file = "c.MP3", c.suffix = ".mp3", c.has_query = 1, c.binary = 1;
  }
  {
    ParseCase &c = ok("user before a dotted host without at sign", "http://a:www.b.com/x.zip");
    c.user = "a", c.host = "www.b.com", c.path = "/x.zip", c.file = "x.zip", c.suffix = ".zip",
    c.binary = 1;
  }
  {
    ParseCase &c = ok("https and its default port", "https://www.a.com/d/x");
    c.type = URL_TYPE_HTTPS, c.port = 443, c.path = "/d/x", c.dir = "/d/", c.file = "x", c.suffix = "";
  }
  {
    ParseCase &c = ok("ftp credentials and folders", "ftp://u:p@ftp.a.com/pub/f.ISO");
    c.type = URL_TYPE_FTP, c.host = "ftp.a.com", c.port = 21, c.user = "u", c.password = "p",
    c.path = "/pub/f.ISO", c.dir = "/pub/", c.file = "f.ISO", c.suffix = ".iso", c.binary = 1;
  }
  {
    ParseCase &c = ok("ftp folder path", "ftp://ftp.a.com/pub/");
    c.type = URL_TYPE_FTP, c.host = "ftp.a.com", c.port = 21, c.path = "/pub/", c.dir = "/pub/",
    c.file = "/pub/", c.suffix = "";
  }
  {
    ParseCase &c = ok("http folder path", "http://www.a.com/a/b/");
    c.path = "/a/b/", c.dir = "/a/b/";
  }
  {
    ParseCase &c = ok("leading text skipped", "see http://www.a.com/f.avi");
    c.path = "/f.avi", c.file = "f.avi", c.suffix = ".avi", c.binary = 1;
  }
  {
    ParseCase &c = ok("http wins over an earlier ftp", "ftp://x.y/ http://www.a.com/f.avi");
    c.path = "/f.avi", c.file = "f.avi", c.suffix = ".avi", c.binary = 1;
  }

  bad("host without a dot", "http://localhost/x");
  bad("host of two characters", "http://ab/x");
  bad("dot first", "http://.ab/x");
  bad("nothing after the dot", "http://ab./x");
  ok("host of three characters", "http://a.b/").host = "a.b";
  ok("host of 127 characters", "http://" + std::string(125, 'h') + ".c/").host = std::string(125, 'h') + ".c";
  bad("host of 128 characters", "http://" + std::string(126, 'h') + ".c/");
  bad("colon without any dot", "http://abc:80/x");
  bad("unknown scheme", "mms://www.a.com/x");

  for (auto [text, port] : std::vector<std::pair<const char *, int32>>{
           {"", 80}, {"0", 80}, {"8080", 8080}, {"65535", 65535}}) {
    ParseCase &c = ok("port", std::string("http://www.a.com:") + text + "/f");
    c.port = port, c.path = "/f", c.file = "f", c.suffix = "";
  }
  bad("port 65536", "http://www.a.com:65536/f");
  bad("port past 32 bits", "http://www.a.com:99999999999/f");
  bad("port with a letter", "http://www.a.com:8a/f");
  bad("negative port", "http://www.a.com:-1/f");

  {
    ParseCase &c = ok("domain form", "http://1.2.3.4?domain=www.x.com/v/f.flv");
    c.host = "1.2.3.4", c.path = "/v/f.flv", c.dir = "/v/", c.file = "f.flv", c.suffix = ".flv",
    c.binary = 1;
  }
  {
    ParseCase &c = ok("domain form with a later query", "http://1.2.3.4?domain=www.x.com/v/f.flv?k=1");
    c.host = "1.2.3.4", c.path = "/v/f.flv?k=1", c.dir = "/v/", c.file = "f.flv", c.suffix = ".flv",
    c.binary = 1, c.has_query = 1;
  }
  {
    ParseCase &c = ok("domain form with a port", "http://1.2.3.4?domain=www.x.com:81/f.gz");
    c.host = "1.2.3.4", c.port = 81, c.path = "/f.gz", c.file = "f.gz", c.suffix = ".gz", c.binary = 1;
  }
  bad("question mark before the path without domain", "http://1.2.3.4?x=www.x.com/v");
  bad("colon before domain", "http://1.2.3.4:80?domain=www.x.com/v");
  bad("domain form query before any slash", "http://1.2.3.4?domain=www.x.com?a/b");

  {
    ParseCase &c = ok("file name from the last equals", "http://www.a.com/dir/?id=1&name=movie.rmvb");
    c.path = "/dir/?id=1&name=movie.rmvb", c.dir = "/dir/", c.file = "movie.rmvb", c.suffix = ".rmvb",
    c.binary = 1, c.has_query = 1;
  }
  {
    ParseCase &c = ok("file name before the underscore", "http://www.a.com/?abc.mp4_720");
    c.path = "/?abc.mp4_720", c.file = "abc.mp4", c.suffix = ".mp4", c.has_query = 1;
  }
  {
    ParseCase &c = ok("whole query as file name", "http://www.a.com/d/?_a.b");
    c.path = "/d/?_a.b", c.dir = "/d/", c.file = "_a.b", c.suffix = ".b", c.has_query = 1;
  }
  {
    ParseCase &c = ok("query with a known suffix", "http://www.a.com/get.php?f=a%2EZIP");
    c.path = "/get.php?f=a%2EZIP", c.file = "get.php", c.suffix = ".zip", c.has_query = 1, c.binary = 1;
  }
  {
    ParseCase &c = ok("query without a known suffix", "http://www.a.com/page.PHP?id=3");
    c.path = "/page.PHP?id=3", c.file = "page.PHP", c.suffix = ".PHP", c.has_query = 1;
  }
  {
    ParseCase &c = ok("escaped suffix without query", "http://www.a.com/f%2EMP3");
    c.path = "/f%2EMP3", c.file = "f%2EMP3", c.suffix = ".mp3", c.binary = 1;
  }
  {
    ParseCase &c = ok("fragment kept in the path", "http://www.a.com/a/b.mp4#frag");
    c.path = "/a/b.mp4#frag", c.dir = "/a/", c.file = "b.mp4#frag", c.suffix = ".mp4#frag";
  }
  {
    ParseCase &c = ok("embedded http cut without query", "http://www.a.com/go/http://www.b.com/f.mp3");
    c.path = "/go/", c.dir = "/go/";
  }
  {
    ParseCase &c = ok("embedded http kept with query", "http://www.a.com/go?u=http://www.b.com/f.mp3");
    c.path = "/go?u=http://www.b.com/f.mp3", c.file = "go", c.suffix = ".mp3", c.has_query = 1,
    c.binary = 1;
  }
  {
    ParseCase &c = ok("trailing blanks trimmed", "http://www.a.com/f.avi \t\r\n ");
    c.path = "/f.avi", c.file = "f.avi", c.suffix = ".avi", c.binary = 1;
  }
  {
    ParseCase &c = ok("user name of 63 characters", "http://" + std::string(63, 'u') + "@www.a.com");
    c.user = std::string(63, 'u');
  }
  bad("user name of 64 characters", "http://" + std::string(64, 'u') + "@www.a.com");
  bad("password of 64 characters", "http://u:" + std::string(64, 'p') + "@www.a.com");

  bad("length 8", "http://a");
  const std::string base = "http://www.a.com/";
  {
    ParseCase &c = ok("length 1023", base + std::string(1023 - base.size(), 'x'));
    c.path = "/" + std::string(1023 - base.size(), 'x'), c.file = c.path.substr(1), c.suffix = "";
  }
  bad("length 1024", base + std::string(1024 - base.size(), 'x'));
  return v;
}

void expect_parse(const ParseCase &c) {
  SCOPED_TRACE(std::string(c.what) + ": " + c.url.substr(0, 80));
  URL_OBJECT obj;
  ASSERT_EQ(c.ret, sd_url_to_object(c.url.c_str(), uint32(c.url.size()), &obj));
  if (c.ret != 0) return;
  EXPECT_EQ(c.type, obj.type);
  EXPECT_EQ(c.host, obj.host);
  EXPECT_EQ(c.port, obj.port);
  EXPECT_EQ(c.path, obj.path);
  EXPECT_EQ(c.user, obj.user_name);
  EXPECT_EQ(c.password, obj.password);
  EXPECT_EQ(c.dir, str_or_null(obj.dir, size_t(obj.dir_len)));
  EXPECT_EQ(c.file, str_or_null(obj.file_name, obj.file_name_len));
  EXPECT_EQ(c.suffix, obj.suffix);
  EXPECT_EQ(c.has_query, obj.has_query);
  EXPECT_EQ(c.binary, obj.binary_suffix);
  if (obj.dir) {
    EXPECT_EQ(obj.path, obj.dir);
  }
  if (obj.file_name) {
    EXPECT_GE(obj.file_name, obj.path);
    EXPECT_LT(obj.file_name, obj.path + sizeof(obj.path));
  }
}

TEST(Url, ParsesTable) {
  for (const ParseCase &c : parse_cases()) expect_parse(c);
}

// The corners of the parser the table above leaves open: the head's position, the schemes it
// does not know, FTP's "?", credential splits, the directory before a query, suffix lengths.
TEST(Url, ParsesEdges) {
  const ParseCase cases[] = {
      {.what = "nine characters leave no room after the head", .url = "ftp://a.b", .ret = -1},
      {.what = "ten characters", .url = "ftp://a.bc", .ret = 0, .type = URL_TYPE_FTP, .host = "a.bc",
       .port = 21, .dir = "/", .file = "/", .suffix = ""},
      {.what = "upper-case scheme", .url = "HTTP://www.a.com/f", .ret = -1},
      {.what = "ftp found inside sftp", .url = "sftp://www.a.com/f", .ret = 0, .type = URL_TYPE_FTP,
       .port = 21, .path = "/f", .file = "f", .suffix = ""},
      {.what = "https without a path", .url = "https://www.a.com", .ret = 0, .type = URL_TYPE_HTTPS,
       .port = 443},
      {.what = "ftp root", .url = "ftp://ftp.a.com/", .ret = 0, .type = URL_TYPE_FTP, .host = "ftp.a.com",
       .port = 21, .dir = "/", .file = "/", .suffix = ""},
      {.what = "ftp has no query", .url = "ftp://ftp.a.com/f?x", .ret = 0, .type = URL_TYPE_FTP,
       .host = "ftp.a.com", .port = 21, .path = "/f?x", .file = "f?x", .suffix = ""},
      {.what = "ftp question mark before the path stays in the host", .url = "ftp://ftp.a.com?x/f",
       .ret = 0, .type = URL_TYPE_FTP, .host = "ftp.a.com?x", .port = 21, .path = "/f", .file = "f",
       .suffix = ""},
      {.what = "last at sign ends the credentials", .url = "http://a@b@www.a.com/", .ret = 0,
       .user = "a@b"},
      {.what = "password keeps later colons", .url = "http://u:p:q@www.a.com/", .ret = 0, .user = "u",
       .password = "p:q"},
      {.what = "empty password", .url = "http://u:@www.a.com/", .ret = 0, .user = "u"},
      {.what = "empty user before a dotted host", .url = "http://:www.a.com/", .ret = 0},
      {.what = "escaped user name", .url = "http://%41:%42@www.a.com/", .ret = 0, .user = "A",
       .password = "B"},
      {.what = "at sign after the path", .url = "http://www.a.com/?x@y", .ret = 0, .path = "/?x@y",
       .file = "x@y", .suffix = "", .has_query = 1},
      {.what = "port with leading zeros", .url = "http://www.a.com:00081/f", .ret = 0, .port = 81,
       .path = "/f", .file = "f", .suffix = ""},
      {.what = "slashes in the query stay out of the directory", .url = "http://www.a.com/a?x=/b/c",
       .ret = 0, .path = "/a?x=/b/c", .file = "a", .suffix = "", .has_query = 1},
      {.what = "last equals with nothing after it", .url = "http://www.a.com/d/?a=1&b=", .ret = 0,
       .path = "/d/?a=1&b=", .dir = "/d/", .file = "a=1&b=", .suffix = "", .has_query = 1},
      {.what = "underscore before the dot", .url = "http://www.a.com/?abc_d.mp4", .ret = 0,
       .path = "/?abc_d.mp4", .file = "abc_d.mp4", .suffix = ".mp4", .has_query = 1},
      {.what = "known suffix in the directory of a query", .url = "http://www.a.com/d.rar/page?x=1",
       .ret = 0, .path = "/d.rar/page?x=1", .dir = "/d.rar/", .file = "page", .suffix = ".rar",
       .has_query = 1, .binary = 1},
      {.what = "dot only in the directory", .url = "http://www.a.com/a.b/c", .ret = 0, .path = "/a.b/c",
       .dir = "/a.b/", .file = "c", .suffix = ""},
      {.what = "suffix of one character", .url = "http://www.a.com/f.", .ret = 0, .path = "/f.",
       .file = "f.", .suffix = ""},
      {.what = "suffix of 15 characters", .url = "http://www.a.com/f.abcdefghijklmn", .ret = 0,
       .path = "/f.abcdefghijklmn", .file = "f.abcdefghijklmn", .suffix = ".abcdefghijklmn"},
      {.what = "suffix of 16 characters", .url = "http://www.a.com/f.abcdefghijklmno", .ret = 0,
       .path = "/f.abcdefghijklmno", .file = "f.abcdefghijklmno", .suffix = ""},
      {.what = "inner blank kept", .url = "http://www.a.com/ a.avi", .ret = 0, .path = "/ a.avi",
       .file = " a.avi", .suffix = ".avi", .binary = 1},
      {.what = "broken escape kept", .url = "http://www.a.com/%zz.avi", .ret = 0, .path = "/%zz.avi",
       .file = "%zz.avi", .suffix = ".avi", .binary = 1},
      {.what = "domain form with credentials", .url = "http://u:p@1.2.3.4?domain=www.x.com/v/f.flv",
       .ret = 0, .host = "1.2.3.4", .path = "/v/f.flv", .user = "u", .password = "p", .dir = "/v/",
       .file = "f.flv", .suffix = ".flv", .binary = 1},
      {.what = "domain form without a path", .url = "http://1.2.3.4?domain=www.x.com", .ret = 0,
       .host = "1.2.3.4"},
  };
  for (const ParseCase &c : cases) expect_parse(c);
}

// Each encode mode covers its own part: the directory up to its last "/", the file name without
// the query.
TEST(Url, EncodeModesOfParsedParts) {
  struct {
    const char *url;
    uint32 dir_mode, file_mode;
  } cases[] = {
      {"http://www.a.com/dir/x.mp4", 0, 0},
      {"http://www.a.com/a%20b/%E4%B8%AD%E6%96%87.mp4", 1, 7},
      {"http://www.a.com/%E4%B8%AD%E6%96%87/x%20y.mp4?q=%E4%B8%AD", 7, 1},
      {"ftp://ftp.a.com/%E4%B8%AD%E6%96%87%E5%AD%97/", 7, 0},
  };
  for (const auto &c : cases) {
    URL_OBJECT obj;
    ASSERT_EQ(0, sd_url_to_object(c.url, uint32(strlen(c.url)), &obj)) << c.url;
    EXPECT_EQ(c.dir_mode, obj.dir_encode_mode) << c.url;
    EXPECT_EQ(c.file_mode, obj.file_encode_mode) << c.url;
    EXPECT_EQ(0, obj.working_step) << c.url;
    EXPECT_EQ(0, obj.working_step_copy) << c.url;
  }
}

TEST(Url, RefusesNullsAndShortLengths) {
  URL_OBJECT obj;
  EXPECT_EQ(-1, sd_url_to_object(nullptr, 20, &obj));
  EXPECT_EQ(-1, sd_url_to_object("http://www.a.com/", 17, nullptr));
  // A length past the text's NUL reads no further than the NUL.
  EXPECT_EQ(0, sd_url_to_object("http://www.a.com/f", 900, &obj));
  EXPECT_STREQ("/f", obj.path);
}

TEST(Url, TypeHeadAndHostChecks) {
  struct {
    const char *text;
    uint32 type;
    int32 head_at;  // -1: none
  } cases[] = {
      {"http://a.b", URL_TYPE_HTTP, 0},         {"ftp://a.bc", URL_TYPE_FTP, 0},
      {"https://a.b", URL_TYPE_HTTPS, 0},       {"xxhttp://a.b.c", URL_TYPE_HTTP, 2},
      {"rtsp://a.b.c", URL_TYPE_UNKNOWN, -1},   {"http://a", URL_TYPE_UNKNOWN, -1},
      {"go ftp://q.r http://a.b.c", URL_TYPE_FTP, 13},
  };
  for (const auto &c : cases) {
    const uint32 len = uint32(strlen(c.text));
    EXPECT_EQ(c.type, sd_get_url_type(c.text, len)) << c.text;
    const char *head = sd_find_url_head(c.text, len);
    EXPECT_EQ(c.head_at, head ? int32(head - c.text) : -1) << c.text;
  }
  EXPECT_EQ(URL_TYPE_UNKNOWN, sd_get_url_type(nullptr, 20));

  struct {
    const char *host;
    int32 ret;
  } hosts[] = {{"a.b", 0}, {"www.a.com", 0}, {"localhost", -1}, {".ab", -1},
               {"ab.", -1}, {"a..", 0},       {"", -1}};
  for (const auto &h : hosts) EXPECT_EQ(h.ret, sd_url_check_host(h.host)) << h.host;
  EXPECT_EQ(-1, sd_url_check_host(nullptr));
}

TEST(Url, SetPathRecomputesParts) {
  struct {
    const char *path;
    int32 ret;
    std::string dir, file, suffix;
    int32 has_query, binary;
  } cases[] = {
      {"/new/dir/movie.AVI", 0, "/new/dir/", "movie.AVI", ".avi", 0, 1},
      {"/", 0, "(null)", "(null)", ".html", 0, 0},
      {"/a/b/", 0, "/a/b/", "(null)", ".html", 0, 0},
      {"/dl?name=x.rar", 0, "(null)", "dl", ".rar", 1, 1},
      {"?a.txt", 0, "(null)", "?a.txt", ".txt", 0, 0},
      {"", -1, "", "", "", 0, 0},
  };
  for (const auto &c : cases) {
    URL_OBJECT obj;
    ASSERT_EQ(0, sd_url_to_object("http://u:p@www.a.com:81/old/f.mp3?q", 35, &obj));
    ASSERT_EQ(c.ret, sd_url_object_set_path(&obj, c.path, uint32(strlen(c.path)))) << c.path;
    if (c.ret != 0) continue;
    EXPECT_STREQ(c.path, obj.path);
    EXPECT_EQ(c.dir, str_or_null(obj.dir, size_t(obj.dir_len))) << c.path;
    EXPECT_EQ(c.file, str_or_null(obj.file_name, obj.file_name_len)) << c.path;
    EXPECT_EQ(c.suffix, obj.suffix) << c.path;
    EXPECT_EQ(c.has_query, obj.has_query) << c.path;
    EXPECT_EQ(c.binary, obj.binary_suffix) << c.path;
    EXPECT_STREQ("www.a.com", obj.host);
    EXPECT_EQ(81, obj.port);
  }
  URL_OBJECT obj{};
  const std::string long_path = "/" + std::string(500, 'd') + "/" + std::string(522, 'f');
  EXPECT_EQ(-1, sd_url_object_set_path(&obj, long_path.c_str(), 1024));
  EXPECT_EQ(0, sd_url_object_set_path(&obj, long_path.c_str(), 1023));
  EXPECT_EQ(502, obj.dir_len);
  EXPECT_EQ(521u, obj.file_name_len);
  const std::string long_dir = "/" + std::string(1015, 'd') + "/f";
  EXPECT_EQ(-1, sd_url_object_set_path(&obj, long_dir.c_str(), uint32(long_dir.size())));
  const std::string long_file = "/d/" + std::string(1016, 'f');
  EXPECT_EQ(-1, sd_url_object_set_path(&obj, long_file.c_str(), uint32(long_file.size())));
  EXPECT_EQ(-1, sd_url_object_set_path(nullptr, "/a", 2));
  EXPECT_EQ(-1, sd_url_object_set_path(&obj, nullptr, 2));
}

TEST(Url, BinarySuffixesInOrder) {
  struct {
    const char *text, *lowered;
    int32 ret;
    const char *suffix;
  } cases[] = {
      {"Movie.RMVB", "movie.rmvb", 1, ".rmvb"},  {"a.rm", "a.rm", 1, ".rm"},
      {"x.MPGA", "x.mpga", 1, ".mpga"},          {"x.mpg", "x.mpg", 1, ".mpg"},
      {"a.mp3.exe", "a.mp3.exe", 1, ".exe"},     {"f.torrent", "f.torrent", 1, ".torrent"},
      {"app.IPA?x=1", "app.ipa?x=1", 1, ".ipa"}, {"README.TXT", "readme.txt", 0, ""},
  };
  for (const auto &c : cases) {
    char text[64], suffix[16] = "";
    strcpy(text, c.text);
    EXPECT_EQ(c.ret, sd_is_binary_file(text, suffix)) << c.text;
    EXPECT_STREQ(c.lowered, text);
    EXPECT_STREQ(c.suffix, suffix);
  }
  EXPECT_EQ(0, sd_is_binary_file(nullptr, nullptr));
  EXPECT_STREQ(".exe", postfixs[0]);
  EXPECT_STREQ(".ipa", postfixs[40]);
}

// Every derived name is a valid file name that fits the 504-byte room with its NUL.
TEST(Url, FileNamesFromUrls) {
  struct Case {
    const char *what;
    std::string url, name;
  } cases[] = {
      {"plain", "http://www.a.com/d/movie.avi", "movie.avi"},
      {"escaped utf-8", "http://www.a.com/d/%E4%B8%AD.mp4", "\xE4\xB8\xAD.mp4"},
      {"no file name", "http://www.a.com/d/", "www.a.com.html"},
      {"no path", "http://www.a.com", "www.a.com.html"},
      {"cut at semicolon, suffix added", "http://www.a.com/d/x%3By.mp3", "x.mp3"},
      {"colon replaced", "http://www.a.com/d/c%3Ad.avi", "c_d.avi"},
      {"slash replaced", "http://www.a.com/d/a%2Fb", "a_b"},
      {"slash part taken", "http://www.a.com/d/x%2Fname.avi", "_name.avi"},
      {"dot dot", "http://www.a.com/d/%2E%2E", "UNKNOWN_FILE_NAME"},
      {"dot", "http://www.a.com/d/%2E", "UNKNOWN_FILE_NAME"},
      {"dot dot with a query suffix", "http://www.a.com/d/%2E%2E?x.mp3", "...mp3"},
      {"suffix from the query", "http://www.a.com/dl/movie?t=.torrent", "movie.torrent"},
      {"500 characters and a suffix", "http://www.a.com/" + std::string(500, 'n') + "?.torrent",
       std::string(495, 'n') + ".torrent"},
      {"503 characters and a suffix", "http://www.a.com/" + std::string(503, 'n') + "?.mpeg",
       std::string(498, 'n') + ".mpeg"},
      {"600 characters with their own suffix", "http://www.a.com/" + std::string(600, 'n') + ".avi",
       std::string(499, 'n') + ".avi"},
      {"invalid utf-8 kept", "http://www.a.com/%FF%FE.avi", "\xFF\xFE.avi"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // An exact 504-byte heap block lets the address checker see any write past the room.
    std::unique_ptr<char[]> name(new char[URL_FILE_NAME_SIZE]);
    ASSERT_EQ(0, sd_get_file_name_from_url(c.url.c_str(), uint32(c.url.size()), name.get()));
    EXPECT_EQ(c.name, name.get());
    EXPECT_LT(strnlen(name.get(), URL_FILE_NAME_SIZE), size_t(URL_FILE_NAME_SIZE));
    EXPECT_TRUE(sd_is_file_name_valid(name.get()));
  }
  char name[URL_FILE_NAME_SIZE];
  EXPECT_EQ(-1, sd_get_file_name_from_url("http://www.a.com/f", 0, name));
  EXPECT_EQ(-1, sd_get_file_name_from_url("http://www.a.com/f", 19, name));
  EXPECT_EQ(-1, sd_get_file_name_from_url("http://localhost/f", 18, name));
  EXPECT_EQ(-1, sd_get_file_name_from_url(nullptr, 18, name));
  EXPECT_EQ(-1, sd_get_file_name_from_url("http://www.a.com/f", 18, nullptr));
}

TEST(Url, DecodeAndValidNameRules) {
  struct {
    const char *name, *suffix;
    int32 ret;
    const char *result;
  } decode_cases[] = {
      {"movie.avi", ".avi", 1, "movie.avi"},
      {"movie.AVI", ".avi", 1, "movie.AVI"},
      {"movie", ".avi", 1, "movie.avi"},
      {".hidden", ".avi", 1, ".hidden.avi"},
      {"a.b", ".avi", 1, "a.b.avi"},
      {"a.mp4", ".avi", 1, "a.mp4.avi"},
      {"%2Fa%2Fmovie.avi;jsessionid=1", ".avi", 1, "/movie.avi"},
      {"a%2Fb", "", 1, "a/b"},
      {"", ".avi", 0, ""},
  };
  for (const auto &c : decode_cases) {
    char name[URL_FILE_NAME_SIZE];
    strcpy(name, c.name);
    EXPECT_EQ(c.ret, sd_decode_file_name(name, c.suffix)) << c.name;
    EXPECT_STREQ(c.result, name) << c.name;
  }
  EXPECT_EQ(0, sd_decode_file_name(nullptr, ".avi"));

  struct {
    const char *name, *suffix, *result, *suffix_after;
  } valid_cases[] = {
      {"a<b>c", ".mp4", "a_b_c.mp4", ".mp4"},
      {"movie.MP4", ".mp4", "movie.MP4", ".mp4"},
      {"movie.avi", ".mp4", "movie.avi.mp4", ".mp4"},
      {"movie", ".", "movie", "."},
      {"x", ".a|b", "x.a_b", ".a_b"},
      {"", "", "UNKNOWN_FILE_NAME", ""},
      {".", "", "UNKNOWN_FILE_NAME", ""},
      {"..", "", "UNKNOWN_FILE_NAME", ""},
      {"..", ".x", "...x", ".x"},
      {"a\tb\r\nc", "", "a_b__c", ""},
  };
  for (const auto &c : valid_cases) {
    char name[URL_FILE_NAME_SIZE], suffix[16];
    strcpy(name, c.name);
    strcpy(suffix, c.suffix);
    EXPECT_EQ(0, sd_get_valid_name(name, suffix)) << c.name;
    EXPECT_STREQ(c.result, name) << c.name;
    EXPECT_STREQ(c.suffix_after, suffix) << c.name;
  }
  std::unique_ptr<char[]> name(new char[URL_FILE_NAME_SIZE]);
  memset(name.get(), 'n', URL_FILE_NAME_SIZE - 1);
  name[URL_FILE_NAME_SIZE - 1] = '\0';
  char suffix[] = ".torrent";
  sd_get_valid_name(name.get(), suffix);
  EXPECT_EQ(std::string(495, 'n') + ".torrent", name.get());
}

TEST(Url, NoAuthDecodeString) {
  struct {
    const char *url;
    int32 ret;
    const char *out;
  } cases[] = {
      {"http://www.a.com/a.mp3", 0, "http://www.a.com/a.mp3"},
      {"http://u:p@www.a.com/a.mp3", 1, "http://www.a.com/a.mp3"},
      {"http://www.a.com:80/a.mp3", 1, "http://www.a.com/a.mp3"},
      {"http://u:p@www.a.com/a%20b%20c.mp3", 2, "http://www.a.com/a b c.mp3"},
      {"http://www.a.com:8080/%2F%41", 1, "http://www.a.com:8080/%2FA"},
      {"http://www.a.com:8080/x", 0, "http://www.a.com:8080/x"},
      {"https://www.a.com:443/x", 1, "https://www.a.com/x"},
      {"ftp://u@ftp.a.com:2121/f", 1, "ftp://ftp.a.com:2121/f"},
      {"http://www.a.com", 1, "http://www.a.com/"},
      {"http://www.a.com/a%20 ", 1, "http://www.a.com/a"},
      {"http://localhost/a", -1, ""},
  };
  for (const auto &c : cases) {
    char out[1100];
    memset(out, 'Z', sizeof(out));
    EXPECT_EQ(c.ret, url_object_to_noauth_decode_string(c.url, out, sizeof(out))) << c.url;
    if (c.ret >= 0) {
      EXPECT_STREQ(c.out, out) << c.url;
    }
    if (c.ret >= 0) {
      EXPECT_EQ(0, out[sizeof(out) - 1]) << "cleared over the whole size";
    }
  }
  char out[1024];
  EXPECT_EQ(-1, url_object_to_noauth_decode_string("http://www.a.com/a", out, 1023));
  EXPECT_EQ(-1, url_object_to_noauth_decode_string(nullptr, out, 1024));
  EXPECT_EQ(-1, url_object_to_noauth_decode_string("http://www.a.com/a", nullptr, 1024));

  EXPECT_EQ(1, sd_is_url_has_user_name("http://u:p@www.a.com/a"));
  EXPECT_EQ(0, sd_is_url_has_user_name("http://:p@www.a.com/a"));
  EXPECT_EQ(0, sd_is_url_has_user_name("http://www.a.com/a"));
  EXPECT_EQ(0, sd_is_url_has_user_name(nullptr));
}

TEST(Url, NoAuthStringKeepsEverythingElse) {
  struct {
    const char *url;
    int32 ret;
    const char *out;
  } cases[] = {
      {"http://u:p%40x@www.a.com:80/a%20b?q=1", 1, "http://www.a.com:80/a%20b?q=1"},
      {"http://www.a.com/a%20b", 0, "http://www.a.com/a%20b"},
      {"http://a:www.b.com/x", 1, "http://www.b.com/x"},
      {"ftp://user@ftp.a.com/f", 1, "ftp://ftp.a.com/f"},
      {"go http://u:p@www.a.com/f", 1, "go http://www.a.com/f"},
      {"http://localhost/x", -1, ""},
  };
  for (const auto &c : cases) {
    char out[256];
    EXPECT_EQ(c.ret, url_object_to_noauth_string(c.url, out, sizeof(out))) << c.url;
    if (c.ret >= 0) {
      EXPECT_STREQ(c.out, out) << c.url;
    }
  }
  char out[20];
  EXPECT_EQ(-1, url_object_to_noauth_string("http://u@www.a.com/ab", out, 19));
  EXPECT_EQ(1, url_object_to_noauth_string("http://u@www.a.com/ab", out, 20));
  EXPECT_STREQ("http://www.a.com/ab", out);
}

TEST(Url, VodLinks) {
  const std::string size_hex = "1F40";
  auto link = [&](const std::string &host, const std::string &extra, const std::string &gcid,
                  const std::string &cid, const std::string &size, const std::string &tail) {
    return "http://" + host + "/" + extra + "/" + gcid + "/" + cid + "/" + size + "/" + tail;
  };
  struct Case {
    const char *what;
    std::string url;
    int32 ret;
    uint64 size;  // starts at 7
    std::string name;
  } cases[] = {
      {"valid", link("vod.a.com", "x", kCid40, kCid40b, size_hex, "movie.rmvb"), 0, 0x1F40, "movie.rmvb"},
      {"name after more folders", link("v.a.com", "x", kCid40, kCid40b, "ff", "d/e/n.mp4"), 0, 0xFF,
       "n.mp4"},
      {"size not hex", link("v.a.com", "x", kCid40, kCid40b, "zz", "n.mp4"), 0, 7, "n.mp4"},
      {"size hex then junk", link("v.a.com", "x", kCid40, kCid40b, "12g4", "n.mp4"), 0, 0x12, "n.mp4"},
      {"host of 128", link(std::string(128, 'h'), "x", kCid40, kCid40b, "1", "n"), -1, 7, ""},
      {"extra field of 256", link("v.a.com", std::string(256, 'x'), kCid40, kCid40b, "1", "n"), -1, 7, ""},
      {"gcid of 41", link("v.a.com", "x", kCid40 + "0", kCid40b, "1", "n"), -1, 7, ""},
      {"bad gcid", link("v.a.com", "x", "G" + kCid40.substr(1), kCid40b, "1", "n"), -1, 7, ""},
      {"all-zero cid", link("v.a.com", "x", kCid40, std::string(40, '0'), "1", "n"), 1, 7, ""},
      {"size of 41", link("v.a.com", "x", kCid40, kCid40b, std::string(41, '1'), "n"), -1, 7, ""},
      {"empty name", link("v.a.com", "x", kCid40, kCid40b, "1", ""), -1, 1, ""},
      {"missing name field", "http://v.a.com/x/" + kCid40 + "/" + kCid40b + "/1", -1, 7, ""},
      {"missing cid", "http://v.a.com/x/" + kCid40, -1, 7, ""},
      {"not http", "ftp://v.a.com/x/" + kCid40 + "/" + kCid40b + "/1/n", -1, 7, ""},
      {"long name", link("v.a.com", "x", kCid40, kCid40b, "1", std::string(600, 'n')), 0, 1,
       std::string(503, 'n')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint8 gcid[20] = {}, cid[20] = {};
    uint64 size = 7;
    char name[512] = "";
    EXPECT_EQ(c.ret, sd_parse_dulmar_vod_url(c.url.c_str(), uint32(c.url.size()), gcid, cid, &size, name));
    EXPECT_EQ(c.size, size);
    EXPECT_EQ(c.name, name);
    if (c.ret == 0) {
      EXPECT_EQ(0x01, gcid[0]);
      EXPECT_EQ(0x67, gcid[19]);
      EXPECT_EQ(0xFE, cid[0]);
      EXPECT_EQ(0x98, cid[19]);
    }
  }
}

TEST(Url, LanLinks) {
  struct {
    const char *what;
    std::string url;
    int32 ret;
    uint64 size;
  } cases[] = {
      {"valid", "http://192.168.1.2:8080/d/" + kCid40 + "_12345.mp4", 0, 12345},
      {"png", "http://192.168.1.2/" + kCid40 + "_1.png", -1, 0},
      {"PNG", "http://192.168.1.2/" + kCid40 + "_1.PNG", -1, 0},
      {"png inside a longer extension", "http://192.168.1.2/" + kCid40 + "_1.pngx", 0, 1},
      {"39 hex digits", "http://192.168.1.2/" + kCid40.substr(1) + "_1.mp4", -1, 0},
      {"41 hex digits", "http://192.168.1.2/" + kCid40 + "A_1.mp4", -1, 0},
      {"no dot", "http://192.168.1.2/" + kCid40 + "_1", -1, 0},
      {"size not decimal", "http://192.168.1.2/" + kCid40 + "_1a.mp4", -1, 0},
      {"empty size", "http://192.168.1.2/" + kCid40 + "_.mp4", -1, 0},
      {"bad cid", "http://192.168.1.2/X" + kCid40.substr(1) + "_1.mp4", -1, 0},
  };
  for (const auto &c : cases) {
    uint8 cid[20] = {};
    uint64 size = 0;
    EXPECT_EQ(c.ret, sd_get_cid_filesize_from_lan_url(c.url.c_str(), cid, &size)) << c.what;
    EXPECT_EQ(c.size, size) << c.what;
    if (c.ret == 0) {
      EXPECT_EQ(0x23, cid[1]) << c.what;
    }
  }
}

TEST(Url, NatChecks) {
  struct {
    const char *text;
    int32 as_url, as_host;
  } cases[] = {
      {"http://192.168.1.1/x", 1, 0}, {"http://10.0.0.1/x", 1, 0},     {"http://172.16.0.1/", 1, 0},
      {"http://172.31.9.9/", 1, 0},   {"http://172.32.0.1/", 0, 0},    {"http://127.0.0.1/", 0, 0},
      {"http://www.a.com/", 0, 0},    {"192.168.0.1", 0, 1},           {"10.1.2.3", 0, 1},
      {"11.1.2.3", 0, 0},             {"www.a.com", 0, 0},             {"", 0, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.as_url, sd_check_if_in_nat_url(c.text)) << c.text;
    EXPECT_EQ(c.as_host, sd_check_if_in_nat_host(c.text)) << c.text;
  }
  EXPECT_EQ(0, sd_check_if_in_nat_url(nullptr));
  EXPECT_EQ(0, sd_check_if_in_nat_host(nullptr));
}

// Hostile inputs through every entry point: nothing may crash or write out of bounds.
TEST(Url, SurvivesHostileInputs) {
  const std::string base = "http://www.a.com/";
  const std::vector<std::string> inputs = {
      base + std::string(1023 - base.size(), '%'),
      base + std::string(1024 - base.size(), 'x'),
      base + std::string(1200, '/'),
      "http://www.a.com:" + std::string(300, '9') + "/f",
      base + "a%",
      base + "a%4",
      base + "%zz",
      base + "%FF%FE%80/\xC3\x28.mp3",
      base + "\xD6\xD0\xCE\xC4/\x81\x30.avi?x=\xFE",
      "http://" + std::string(200, 'h') + ".com/",
      "http://" + std::string(127, '@') + "www.a.com/",
      base + "%2E%2E",
      base + "..",
      "http://1.2.3.4?domain=",
      "http://1.2.3.4?domain=x@y.com/f",
      "http://u:p@",
      "http://:@:.:/",
      "http://?domain=a.b/c?",
      std::string(9, '\0'),
  };
  for (const std::string &in : inputs) {
    URL_OBJECT obj;
    const uint32 len = uint32(in.size());
    sd_url_to_object(in.c_str(), len, &obj);
    std::unique_ptr<char[]> name(new char[URL_FILE_NAME_SIZE]);
    if (sd_get_file_name_from_url(in.c_str(), len, name.get()) == 0) {
      EXPECT_TRUE(sd_is_file_name_valid(name.get())) << name.get();
    }
    std::unique_ptr<char[]> out(new char[1024]);
    url_object_to_noauth_decode_string(in.c_str(), out.get(), 1024);
    url_object_to_noauth_string(in.c_str(), out.get(), 1024);
    uint8 a[20], b[20];
    uint64 size = 0;
    sd_parse_dulmar_vod_url(in.c_str(), len, a, b, &size, out.get());
    sd_get_cid_filesize_from_lan_url(in.c_str(), a, &size);
    sd_check_if_in_nat_url(in.c_str());
    sd_is_url_has_user_name(in.c_str());
    int32 step = 0;
    while (url_convert_format(in.c_str(), int32(len), out.get(), 1024, &step) == 0) {
      ASSERT_LT(strnlen(out.get(), 1024), 1024u);
    }
    EXPECT_EQ(URL_STEP_NONE, step);
  }
  URL_OBJECT obj{};
  EXPECT_EQ(-1, sd_get_file_suffix(nullptr));
  EXPECT_EQ(0, sd_get_file_suffix(&obj));
  EXPECT_EQ(-1, sd_get_valid_name(nullptr, nullptr));
  uint8 cid[20];
  uint64 size;
  EXPECT_EQ(-1, sd_parse_dulmar_vod_url(nullptr, 10, cid, cid, &size, nullptr));
  EXPECT_EQ(-1, sd_get_cid_filesize_from_lan_url(nullptr, cid, &size));
}

}  // namespace
