// The get-file record the catalogue, the loading page and the remote configuration fill.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalogue/data/movie_data_ecm_fetch.h"
#include "platform/sd_errcode.h"

namespace {

// Calls the record's create function directly, with no client and no transfer. One test checks
// that a complete call sets the fields whatever the memory held before; the other checks that a
// missing part, or a directory or name of 512 characters, is refused. The callback has an empty
// body because the tests pass its address and do not run it.
void on_event(const struct tagMINI_HTTP_CALLBACK_PARAM *) {}

TEST(GetFileRecord, FillsEveryFieldAndAcceptsGzip) {
  ECM_HTTP_GET_FILE_PARAM p;
  // The record starts as garbage, so a field the call left alone would show, the null _ref_url and
  // the zero _reserved[0] included.
  memset(&p, 0xA5, sizeof p);
  int user = 0;
  ASSERT_EQ(SUCCESS, _movie_data_ecm_http_get_file_create(&p, "http://h/x.cxml", "If-Modified-Since: t\r\n", "/tmp/",
                                                          "x.cxml", on_event, &user, 60));
  EXPECT_STREQ("http://h/x.cxml", p._url);
  EXPECT_EQ(15u, p._url_len);
  // The length includes the closing line break: 20 visible characters and two for \r\n give 22.
  EXPECT_EQ(22u, p._extra_header_len);
  EXPECT_STREQ("/tmp/", p._file_path);
  EXPECT_EQ(5u, p._file_path_len);
  EXPECT_STREQ("x.cxml", p._file_name);
  EXPECT_EQ(6u, p._file_name_len);
  EXPECT_EQ(&user, p._user_data);
  EXPECT_EQ(60u, p._timeout);
  EXPECT_EQ(1u, p._accept_gzip);
  EXPECT_EQ(nullptr, p._ref_url);
  EXPECT_EQ(0u, p._reserved[0]);
  // No extra header: none named.
  ASSERT_EQ(SUCCESS, _movie_data_ecm_http_get_file_create(&p, "http://h/", nullptr, "/tmp/", "y", on_event, nullptr, 0));
  EXPECT_EQ(nullptr, p._extra_header);
  EXPECT_EQ(0u, p._extra_header_len);
}

TEST(GetFileRecord, MissingPartsAndTextsTooLongForTheirFieldsAreRefused) {
  // A directory of 511 characters is accepted and one of 512 refused. For the name only the
  // refusal at 512 is checked.
  const std::string long_dir(512, 'd'), fits_dir(511, 'd'), long_name(512, 'n');
  struct Case {
    bool record;
    const char *url, *dir, *name;
    ECM_HTTP_GET_FILE_CALLBACK callback;
    int32 expected;
  } cases[] = {
      {false, "http://h/", "/tmp/", "a", on_event, INVALID_ARGUMENT},
      {true, nullptr, "/tmp/", "a", on_event, INVALID_ARGUMENT},
      {true, "http://h/", nullptr, "a", on_event, INVALID_ARGUMENT},
      {true, "http://h/", "/tmp/", nullptr, on_event, INVALID_ARGUMENT},
      {true, "http://h/", "/tmp/", "a", nullptr, INVALID_ARGUMENT},
      {true, "http://h/", long_dir.c_str(), "a", on_event, INVALID_ARGUMENT},
      {true, "http://h/", "/tmp/", long_name.c_str(), on_event, INVALID_ARGUMENT},
      {true, "http://h/", fits_dir.c_str(), "a", on_event, SUCCESS},
  };
  for (const Case &c : cases) {
    ECM_HTTP_GET_FILE_PARAM p;
    // The extra header and the user data are null in each row, the successful one included, so
    // neither is the cause of a refusal.
    EXPECT_EQ(c.expected, _movie_data_ecm_http_get_file_create(c.record ? &p : nullptr, c.url, nullptr, c.dir, c.name,
                                                               c.callback, nullptr, 5));
  }
}

}  // namespace
