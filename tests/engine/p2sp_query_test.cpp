// The re-encoding ladder of a URL the server hub does not know.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/task/p2sp_query.h"
#include "platform/sd_errcode.h"

namespace {

struct Rung {
  int32 result;
  uint32 step;
  std::string url;  // empty: not checked
};

TEST(P2spQuery, UrlLadder) {
  const std::string gbk = "http://127.0.0.1/\xB5\xE7\xD3\xB0.bin";  // GBK bytes of a film's name
  struct Case {
    const char *what;
    std::string url;
    std::vector<Rung> rungs;
  } cases[] = {
      {"escapes decoded, then nothing left",
       "http://127.0.0.1/a%41.bin",
       {{SUCCESS, 1, "http://127.0.0.1/aA.bin"}, {-1, URL_CONVERT_DONE, ""}}},
      {"credentials dropped first",
       "ftp://u:secret@127.0.0.1/a.bin",
       {{SUCCESS, 1, "ftp://127.0.0.1/a.bin"}, {-1, URL_CONVERT_DONE, ""}}},
      {"not a URL", "no url here", {{URL_NOT_CONVERTIBLE, 0, ""}}},
      {"GBK name: UTF-8 of GBK, of BIG5, then GBK of UTF-8",
       gbk,
       {{SUCCESS, 2, "http://127.0.0.1/\xE7\x94\xB5\xE5\xBD\xB1.bin"},
        {SUCCESS, 3, "http://127.0.0.1/\xE8\x90\x87\xE8\x8D\x8C.bin"},
        {SUCCESS, 4, ""},
        {-1, URL_CONVERT_DONE, ""}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint32 step = 0;
    for (size_t i = 0; i < c.rungs.size(); ++i) {
      const Rung &r = c.rungs[i];
      char out[URL_CONVERT_SIZE] = "";
      EXPECT_EQ(r.result, pt_convert_url_format(&step, c.url.c_str(), out, sizeof(out))) << i;
      EXPECT_EQ(r.step, step) << i;
      if (!r.url.empty()) {
        EXPECT_EQ(r.url, out) << i;
      }
    }
  }
}

}  // namespace
