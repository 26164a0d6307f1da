// FTP resources from URLs: what is refused, what a resource knows, and the path rebuilt from a
// server's 550 text.
#include "transfer/ftp/ftp_resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "transfer/ftp/ftp_reply.h"

namespace {

FTP_RESOURCE *_create(const std::string &url, int32 *ret, BOOL origin = FALSE) {
  FTP_RESOURCE *res = nullptr;
  *ret = ftp_resource_create(url.data(), uint32(url.size()), origin, &res);
  return res;
}

TEST(FtpResource, UrlsRefusedAndTaken) {
  struct {
    std::string url;
    int32 ret;
  } cases[] = {
      {"ftp://example.invalid/pub/a.mp4", 0},
      {"ftp://u:p@example.invalid:2121/a.mp4", 0},
      {"ftp://example.invalid/pub/", 10247},
      {"ftp://example.invalid", 10247},
      {"http://example.invalid/a.mp4", 10247},
      {"ftp://example.invalid/a.mp4?x=1", 10247},
      {"ftp://example.invalid/" + std::string(1010, 'a') + ".mp4", 10247},
      // Anything that would split or end a command once decoded or sent.
      {"ftp://example.invalid/a%0D%0ADELE%20b.mp4", 10247},
      {"ftp://example.invalid/a%0a.mp4", 10247},
      {"ftp://example.invalid/a%00.mp4", 10247},
      {"ftp://example.invalid/d%0D/a.mp4", 10247},
      {"ftp://u%0D%0AQUIT:p@example.invalid/a.mp4", 10247},
      {"ftp://u:p%0A@example.invalid/a.mp4", 10247},
      {"ftp://u:p%00x@example.invalid/a.mp4", 10247},
      {std::string("ftp://example.invalid/a\r\nb.mp4"), 10247},
      {"ftp://example.invalid/a%20b%41.mp4", 0},
  };
  for (const auto &c : cases) {
    int32 ret = -1;
    FTP_RESOURCE *res = _create(c.url, &ret);
    EXPECT_EQ(ret, c.ret) << c.url;
    if (res) {
      EXPECT_EQ(0, ftp_resource_destroy(&res));
      EXPECT_EQ(nullptr, res);
    }
  }
  std::string with_nul("ftp://example.invalid/a\0b.mp4", 29);
  int32 ret = 0;
  EXPECT_EQ(nullptr, _create(with_nul, &ret));
  EXPECT_EQ(10247, ret);
}

TEST(FtpResource, WhatAResourceKnows) {
  int32 ret = 0;
  FTP_RESOURCE *res = _create("ftp://u:p@example.invalid/pub/%E4%B8%AD.avi", &ret, TRUE);
  ASSERT_EQ(0, ret);
  EXPECT_EQ(uint32(FTP_RESOURCE_TYPE), res->_base._resource_type);
  EXPECT_EQ(255u, get_resource_level(&res->_base));
  EXPECT_FALSE(ftp_resource_is_support_range(res));
  EXPECT_STREQ("u", res->_url.user_name);
  EXPECT_STREQ("p", res->_url.password);
  EXPECT_EQ(21, res->_url.port);
  char name[512];
  EXPECT_TRUE(ftp_resource_get_file_name(res, name, sizeof(name), FALSE));
  EXPECT_STREQ("\xE4\xB8\xAD.avi", name);
  EXPECT_FALSE(ftp_resource_get_file_name(res, name, 4, FALSE));
  EXPECT_EQ(0, ftp_resource_destroy(&res));

  res = _create("ftp://example.invalid/notes.txt", &ret);
  ASSERT_EQ(0, ret);
  EXPECT_FALSE(ftp_resource_get_file_name(res, name, sizeof(name), FALSE));
  EXPECT_TRUE(ftp_resource_get_file_name(res, name, sizeof(name), TRUE));
  EXPECT_STREQ("notes.txt", name);
  EXPECT_EQ(0u, get_resource_level(&res->_base));
  // A record of another kind is not destroyed as an FTP resource.
  res->_base._resource_type = HTTP_RESOURCE_TYPE;
  FTP_RESOURCE *other = res;
  EXPECT_EQ(10246, ftp_resource_destroy(&other));
  res->_base._resource_type = FTP_RESOURCE_TYPE;
  EXPECT_EQ(0, ftp_resource_destroy(&res));
}

TEST(FtpResource, PathRebuiltFromTheServersDirectory) {
  int32 ret = 0;
  FTP_RESOURCE *res = _create("ftp://example.invalid/wrong/a.mp4", &ret);
  ASSERT_EQ(0, ret);
  res->_dir_working_step = 3;
  ASSERT_EQ(0, ftp_resource_rebuild_path(res, "/real/dir/"));
  EXPECT_STREQ("/real/dir/a.mp4", res->_url.path);
  EXPECT_EQ(std::string("/real/dir/"), std::string(res->_url.dir, size_t(res->_url.dir_len)));
  EXPECT_EQ(std::string("a.mp4"), std::string(res->_url.file_name, res->_url.file_name_len));
  EXPECT_TRUE(res->_is_path_rebuilt);
  EXPECT_EQ(0, res->_dir_working_step);
  EXPECT_EQ(10247, ftp_resource_rebuild_path(res, "/x%0d%0a/"));
  EXPECT_EQ(10247, ftp_resource_rebuild_path(res, ("/" + std::string(1020, 'd') + "/").c_str()));
  EXPECT_STREQ("/real/dir/a.mp4", res->_url.path);
  EXPECT_EQ(0, ftp_resource_destroy(&res));
}

}  // namespace
