// HTTP resources: creation rules, redirect targets (relative forms resolved as browsers do, the
// credentials of the URL in use), file names from server and URL, and cookies kept to their owner.
#include "transfer/http/http_resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/sd_errcode.h"
#include "engine/engine_links.h"
#include "platform/files/sd_file.h"
#include "transfer/transfer_links.h"

namespace {

struct Res {
  HTTP_RESOURCE *r = nullptr;
  int32 ret = 0;
  explicit Res(const std::string &url, const std::string &ref = "", BOOL origin = FALSE) {
    ret = http_resource_create(url.data(), uint32(url.size()), ref.data(), uint32(ref.size()), origin, &r);
  }
  ~Res() {
    if (r) http_resource_destroy(&r);
  }
};

std::string path_of(const URL_OBJECT *u) { return u ? u->path : "(none)"; }

TEST(HttpResource, CreationRules) {
  struct {
    std::string url;
    int32 ret;
  } cases[] = {
      {"http://a.example/v/a.mp4", SUCCESS},
      {"https://a.example:8443/v/a.mp4", SUCCESS},
      {"ftp://a.example/v/a.mp4", HTTP_ERR_BAD_URL},
      {"", HTTP_ERR_BAD_URL},
      {"not a url", HTTP_ERR_BAD_URL},
      {"http://a.example/" + std::string(1010, 'x'), HTTP_ERR_BAD_URL},
      {"http://a.example/v/a\r\nX-Evil: 1.mp4", HTTP_ERR_BAD_URL},
      {std::string("http://a.example/v/a\0b.mp4", 26), HTTP_ERR_BAD_URL},
      {std::string("http://a.example/v/a.mp4\0\0", 26), SUCCESS},
  };
  for (const auto &c : cases) {
    Res res(c.url);
    EXPECT_EQ(c.ret, res.ret) << c.url;
    EXPECT_EQ(c.ret == SUCCESS, res.r != nullptr) << c.url;
  }
  Res origin("http://a.example/v/a.mp4", "a referrer that is no URL", TRUE);
  ASSERT_EQ(SUCCESS, origin.ret);
  EXPECT_EQ(nullptr, http_resource_get_ref_url(origin.r));
  EXPECT_EQ(int32(HTTP_RESOURCE_TYPE), get_resource_type(&origin.r->_base));
  EXPECT_EQ(uint32(RESOURCE_SERVER_LEVEL), get_resource_level(&origin.r->_base));
  EXPECT_TRUE(http_resource_is_support_range(origin.r));
  EXPECT_TRUE(origin.r->_is_keep_alive);
  Res with_ref("http://a.example/v/a.mp4", "http://pages.example/list");
  EXPECT_STREQ("http://pages.example/list", http_resource_get_ref_url(with_ref.r));
}

TEST(HttpResource, RedirectTargets) {
  struct {
    const char *base;
    std::string location;
    int32 ret;
    const char *host;
    const char *path;
  } cases[] = {
      {"http://a.example/dir/page?x=1", "files/a.mp4", SUCCESS, "a.example", "/dir/files/a.mp4"},
      {"http://a.example/dir/page", "files/a.mp4", SUCCESS, "a.example", "/dir/files/a.mp4"},
      {"http://a.example/dir/page", "b.mp4", SUCCESS, "a.example", "/dir/b.mp4"},
      {"http://a.example/dir/page", "?x=2", SUCCESS, "a.example", "/dir/page?x=2"},
      {"http://a.example/dir/page?x=1", "?x=2", SUCCESS, "a.example", "/dir/page?x=2"},
      {"http://a.example/dir/sub/page", "../up/c.mp4", SUCCESS, "a.example", "/dir/up/c.mp4"},
      {"http://a.example/dir/page", "./d/./e/../f.mp4?q=1", SUCCESS, "a.example", "/dir/d/f.mp4?q=1"},
      {"http://a.example/dir/page", "../../../g.mp4", SUCCESS, "a.example", "/g.mp4"},
      {"http://a.example/dir/page", "/abs/g.mp4", SUCCESS, "a.example", "/abs/g.mp4"},
      {"http://a.example/dir/page", "a.example:80/p/h.mp4", SUCCESS, "a.example", "/p/h.mp4"},
      {"http://a.example/dir/page", "http://b.example:81/z.mp4", SUCCESS, "b.example", "/z.mp4"},
      {"http://a.example/dir/page", "x://y", HTTP_ERR_BAD_REDIRECT, nullptr, nullptr},
      {"http://a.example/dir/page", "/go?u=http://b.example/x.mp4", HTTP_ERR_BAD_REDIRECT, nullptr, nullptr},
      {"http://a.example/dir/page", " http://b.example/x.mp4", HTTP_ERR_BAD_REDIRECT, nullptr, nullptr},
      {"http://a.example/dir/page", "mailto:a", HTTP_ERR_BAD_REDIRECT, nullptr, nullptr},
      {"http://a.example/dir/page", "", HTTP_ERR_BAD_REDIRECT, nullptr, nullptr},
      {"http://a.example/dir/page", "/", HTTP_ERR_BAD_REDIRECT, nullptr, nullptr},
      {"http://a.example/dir/page", std::string("/a\0b.mp4", 8), HTTP_ERR_BAD_REDIRECT, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    Res res(c.base);
    ASSERT_EQ(SUCCESS, res.ret);
    EXPECT_EQ(c.ret, http_resource_set_redirect_url(res.r, c.location.data(), uint32(c.location.size())))
        << c.location;
    URL_OBJECT *target = http_resource_get_redirect_url_object(res.r);
    if (c.ret != SUCCESS) {
      EXPECT_EQ(nullptr, target) << c.location;
      continue;
    }
    ASSERT_NE(nullptr, target) << c.location;
    EXPECT_STREQ(c.host, target->host) << c.location;
    EXPECT_EQ(c.path, path_of(target)) << c.location;
  }
  Res ftp("http://a.example/dir/page");
  ASSERT_EQ(SUCCESS, http_resource_set_redirect_url(ftp.r, "ftp://c.example/f.mp4", 21));
  EXPECT_EQ(uint32(URL_TYPE_FTP), http_resource_get_redirect_url_object(ftp.r)->type);
}

TEST(HttpResource, RedirectsTakeCredentialsFromTheUrlInUse) {
  Res res("http://u:p@a.example/dir/page");
  ASSERT_EQ(SUCCESS, http_resource_set_redirect_url(res.r, "b.mp4", 5));
  URL_OBJECT *t = http_resource_get_redirect_url_object(res.r);
  EXPECT_STREQ("u", t->user_name);
  EXPECT_STREQ("p", t->password);
  const std::string away = "http://b.example/x/y.mp4";
  ASSERT_EQ(SUCCESS, http_resource_set_redirect_url(res.r, away.data(), uint32(away.size())));
  EXPECT_STREQ("", t->user_name);
  EXPECT_STREQ("", t->password);
  // A relative text after a full redirect resolves against where the request went.
  ASSERT_EQ(SUCCESS, http_resource_set_redirect_url(res.r, "c.mp4", 5));
  EXPECT_STREQ("b.example", t->host);
  EXPECT_STREQ("/x/c.mp4", t->path);
  EXPECT_STREQ("", t->user_name);
  // The record keeps pointing into itself.
  ASSERT_NE(nullptr, t->file_name);
  EXPECT_TRUE(t->file_name >= t->path && t->file_name < t->path + sizeof(t->path));
  EXPECT_EQ(0, strncmp(t->file_name, "c.mp4", t->file_name_len));
}

TEST(HttpResource, ServerFileNamesEndValidOrNotAtAll) {
  const std::string long_name = std::string(600, 'n') + ".avi";
  const char *names[] = {"../../x.avi", "a/b.avi", "%2e%2e", "..", "a\\b.avi", "%2F..%2Fx.avi", long_name.c_str()};
  for (const char *name : names) {
    for (BOOL force : {FALSE, TRUE}) {
      Res res("http://a.example/get?id=1");
      ASSERT_EQ(SUCCESS, http_resource_set_server_return_file_name(res.r, name, uint32(strlen(name))));
      char out[1024];
      memset(out, 'z', sizeof(out));
      if (http_resource_get_file_name(res.r, out, sizeof(out), force)) {
        EXPECT_TRUE(sd_is_file_name_valid(out)) << name << " -> " << out;
        EXPECT_LE(strlen(out), 503u) << name;
      }
    }
  }
  Res kept("http://a.example/get?id=1");
  ASSERT_EQ(SUCCESS, http_resource_set_server_return_file_name(kept.r, long_name.c_str(), uint32(long_name.size())));
  EXPECT_EQ(503u, strlen(kept.r->_server_return_name));
}

TEST(HttpResource, FileNameSteps) {
  char out[600];
  {
    Res res("http://a.example/get?id=1");
    http_resource_set_server_return_file_name(res.r, "movie.avi", 9);
    ASSERT_TRUE(http_resource_get_file_name(res.r, out, sizeof(out), FALSE));
    EXPECT_STREQ("movie.avi", out);
    EXPECT_FALSE(http_resource_get_file_name(res.r, out, 5, FALSE));  // does not fit
  }
  {
    Res res("http://a.example/get?id=1");
    const std::string target = "http://b.example/real.rmvb";
    ASSERT_EQ(SUCCESS, http_resource_set_redirect_url(res.r, target.data(), uint32(target.size())));
    ASSERT_TRUE(http_resource_get_file_name(res.r, out, sizeof(out), FALSE));
    EXPECT_STREQ("real.rmvb", out);
  }
  {
    Res res("http://a.example/v/%E4%B8%AD.flv");
    ASSERT_TRUE(http_resource_get_file_name(res.r, out, sizeof(out), FALSE));
    EXPECT_STREQ("\xE4\xB8\xAD.flv", out);
  }
  {
    Res res("http://a.example/");
    EXPECT_FALSE(http_resource_get_file_name(res.r, out, sizeof(out), FALSE));
    ASSERT_TRUE(http_resource_get_file_name(res.r, out, sizeof(out), TRUE));
    EXPECT_STREQ("a.example.html", out);
  }
}

TEST(HttpResource, DynamicPath) {
  Res query("http://a.example/dir/page?x=1");
  EXPECT_STREQ("/dir/", http_resource_get_dynamic_path(query.r));
  Res plain("http://a.example/dir/page");
  EXPECT_EQ(nullptr, http_resource_get_dynamic_path(plain.r));
}

TEST(HttpResource, CallerCookiesGoOnlyToTheOwnHost) {
  Res res("http://a.example/v/a.mp4");
  ASSERT_EQ(SUCCESS, http_resource_set_cookies(res.r, "Cookie: a=1", 11));
  EXPECT_STREQ("Cookie: a=1\r\n", http_resource_get_cookies(res.r));
  EXPECT_STREQ("Cookie: a=1\r\n", http_resource_get_cookies_for_host(res.r, "A.example"));
  EXPECT_EQ(nullptr, http_resource_get_cookies_for_host(res.r, "b.example"));
  EXPECT_EQ(nullptr, http_resource_get_cookies_for_host(res.r, "sub.a.example"));

  const char lines[] = "X-A: 1\r\ncookie: c=2\r\nX-B: 2\n";
  ASSERT_EQ(SUCCESS, http_resource_set_cookies(res.r, lines, sizeof(lines) - 1));
  EXPECT_STREQ(lines, http_resource_get_cookies_for_host(res.r, "a.example"));
  EXPECT_STREQ("X-A: 1\r\nX-B: 2\n", http_resource_get_cookies_for_host(res.r, "b.example"));

  ASSERT_EQ(SUCCESS, http_resource_set_cookies(res.r, nullptr, 0));
  EXPECT_EQ(nullptr, http_resource_get_cookies(res.r));
}

// Only the name=value pair goes back; the attributes stay with the receiver.
TEST(HttpResource, ResponseCookiesBelongToTheAnsweringHostOrItsDomain) {
  struct {
    const char *cookie;
    const char *answering;
    const char *asked;
    bool sent;
  } cases[] = {
      {"Cookie: s=1", "b.example.org", "b.example.org", true},
      {"Cookie: s=1", "b.example.org", "c.example.org", false},
      {"Cookie: s=1; Domain=.example.org", "b.example.org", "c.example.org", true},
      {"Cookie: s=1; domain=example.org; Path=/", "b.example.org", "example.org", true},
      {"Cookie: s=1 ; Path=/; Expires=Wed, 21 Oct 2026 07:28:00 GMT; HttpOnly; Secure", "b.example.org",
       "b.example.org", true},
      {"Cookie: s=1; Domain=example.org", "b.example.org", "badexample.org", false},
      {"Cookie: s=1", "127.0.0.1", "127.0.0.2", false},
      {"Cookie: s=1; Domain=0.0.1", "127.0.0.1", "127.0.0.1", false},  // refused: no cookie at all
      {"Cookie: s=1; Domain=127.0.0.1", "127.0.0.1", "127.0.0.1", true},
  };
  for (const auto &c : cases) {
    Res res("http://origin.example/v/a.mp4");
    ASSERT_EQ(SUCCESS, http_resource_set_response_cookies(res.r, c.cookie, uint32(strlen(c.cookie)), c.answering));
    const char *sent = http_resource_get_cookies_for_host(res.r, c.asked);
    EXPECT_EQ(c.sent, sent != nullptr) << c.cookie << " from " << c.answering << " to " << c.asked;
    if (sent) EXPECT_STREQ("Cookie: s=1\r\n", sent) << c.cookie;
  }
}

}  // namespace

namespace {

TEST(HttpResource, EngineAsksTheOfflineFlagThroughItsLinks) {
  ASSERT_EQ(SUCCESS, pt_register_engine_links());
  Res res("http://a.example/v/a.avi");
  EXPECT_FALSE(g_engine_links.http_resource_is_quarn(&res.r->_base));
  http_resource_set_quarn(res.r, TRUE);
  EXPECT_TRUE(g_engine_links.http_resource_is_quarn(&res.r->_base));
  RESOURCE other = {};
  init_resource_info(&other, FTP_RESOURCE_TYPE);
  EXPECT_FALSE(g_engine_links.http_resource_is_quarn(&other));
  engine_links_reset();
}

}  // namespace
