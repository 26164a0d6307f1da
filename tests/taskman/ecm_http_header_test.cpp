// A response header's fields as text, read on the caller's thread without a started task manager.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/ec_interface.h"
#include "taskman/ecm_interface.h"

namespace {

TEST(HttpHeaderValue, FieldsAsText) {
  MINI_HTTP_HEADER h;
  memset(&h, 0, sizeof h);
  h._status_code = 304;
  strcpy(h._last_modified, "Sat, 12 Dec 2026 10:00:00 GMT");
  strcpy(h._cookie, "sid=42");
  h._content_length = 5000000000ull;
  struct Case {
    int32 field;
    const char *want;  // null: no text
  };
  const Case cases[] = {
      {0, "304"}, {1, "Sat, 12 Dec 2026 10:00:00 GMT"}, {2, "sid=42"}, {3, nullptr},
      {4, "5000000000"}, {5, nullptr}, {-1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.field);
    const char *got = ecm_get_http_header_value(&h, c.field);
    if (c.want == nullptr) {
      EXPECT_EQ(nullptr, got);
    } else {
      ASSERT_NE(nullptr, got);
      EXPECT_STREQ(c.want, got);
    }
  }
  h._content_length = 0;
  EXPECT_STREQ("0", ecm_get_http_header_value(&h, 4));
  // Texts point into the record itself.
  EXPECT_EQ(h._cookie, ecm_get_http_header_value(&h, 2));
  EXPECT_EQ(nullptr, ecm_get_http_header_value(nullptr, 0));
}

}  // namespace
