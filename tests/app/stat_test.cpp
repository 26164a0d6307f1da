// Usage reports as the reporter receives them: the URL record's layout, credentials left out.
#include "app/base/stat.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fault_table.h"
#include "support/player/reporter_double.h"

namespace {

using lumeo_test::reported_actions;

std::vector<uint8_t> url_record(const std::string &url) {
  std::vector<uint8_t> record(4 + url.size());
  for (int i = 0; i < 4; ++i) record[size_t(i)] = uint8_t(url.size() >> (8 * i));
  std::copy(url.begin(), url.end(), record.begin() + 4);
  return record;
}

TEST(Stat, UrlRecordsGoOutWithoutCredentials) {
  struct Case {
    const char *url;
    std::string reported;
  } cases[] = {
      {"", ""},
      {nullptr, ""},
      {"http://u:p@127.0.0.1/x", "http://127.0.0.1/x"},
      {"http://user@127.0.0.1:8080/a%20b?c=@d", "http://127.0.0.1:8080/a%20b?c=@d"},
      {"http://127.0.0.1/电影.mp4", "http://127.0.0.1/电影.mp4"},
      {"ftp://a:b@127.0.0.1/f", "ftp://127.0.0.1/f"},
      {"not a url u:p@host", ""},  // nothing the parser cannot read leaves the phone
  };
  for (const Case &c : cases) {
    lumeo_test::clear_reported_actions();
    EXPECT_EQ(0, stat_url_play_action(c.url)) << c.url;
    const auto actions = reported_actions();
    ASSERT_EQ(1u, actions.size());
    EXPECT_EQ(888, actions[0].subtype);
    EXPECT_EQ(8, actions[0].action);
    EXPECT_EQ(url_record(c.reported), actions[0].data) << (c.url ? c.url : "null");
  }
}

TEST(Stat, NoRecordNoReport) {
  lumeo_test::clear_reported_actions();
  {
    lumeo_test::Faults faults;
    faults.fail_heap_blocks(0);
    EXPECT_EQ(-1, stat_url_play_action("http://127.0.0.1/x"));
  }
  {
    lumeo_test::Faults faults;
    faults.fail_heap_blocks(1);  // the URL copy is made, the record is not
    EXPECT_EQ(-1, stat_url_play_action("http://127.0.0.1/x"));
  }
  EXPECT_TRUE(reported_actions().empty());
}

TEST(Stat, SimpleActionsAndTheUploadHook) {
  lumeo_test::clear_reported_actions();
  EXPECT_EQ(0, stat_simple_type_value(888, 2));
  stat_usage_hook(888, 2);
  const auto actions = reported_actions();
  ASSERT_EQ(2u, actions.size());
  for (const auto &a : actions) {
    EXPECT_EQ(888, a.subtype);
    EXPECT_EQ(2, a.action);
    EXPECT_TRUE(a.data.empty());
  }
}

}  // namespace
