// Cache names: the fixed layout of the temporary folder, and server values that can never name a
// folder or leave the temporary folder.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "catalogue/data/cache_names.h"
#include "home_paths.h"

namespace {

// Names are built below the temporary folder of paths_, which has to exist before a name can be
// asked for.
class CacheNames : public ::testing::Test {
 protected:
  // Checks on each call that the parts agree: the path is the temporary folder plus the part below
  // it, the key is the same part after "tmp/", and folder plus name give the path again. The
  // checks are EXPECTs because gtest's ASSERTs cannot be used in a function that returns a value.
  std::string below(int32 file, const MOVIE_DATA_CACHE_VALUES &v, const char *suffix = nullptr) {
    MOVIE_DATA_CACHE_NAME n;
    EXPECT_EQ(movie_data_cache_name(file, &v, suffix, &n), 0);
    EXPECT_EQ(std::string(n.path), paths_.tmp() + n.below);
    EXPECT_EQ(std::string(n.key), std::string("tmp/") + n.below);
    EXPECT_EQ(std::string(n.folder) + n.name, std::string(n.path));
    return n.below;
  }
  catalogue_test::HomePaths paths_;
};

TEST_F(CacheNames, TheLayoutOfTheTemporaryFolder) {
  // The first value is the tab's. In a movie list name it comes after the three filters and before
  // the last value, hence all_all_all_m_h. 12 and 3 are the numbers in the movie and episode
  // paths.
  MOVIE_DATA_CACHE_VALUES v{"m", "all", "all", "all", "h", 12, 3};
  const std::pair<int32, const char *> cases[] = {
      {CACHE_FILE_MAIN_FRAME, "main_frame.cxml"},
      {CACHE_FILE_HOME_PAGE, "home_page_frame.cxml"},
      {CACHE_FILE_FILTER_PAGE, "query_result_page_frame_m.cxml"},
      {CACHE_FILE_MOVIE_LIST, "movie_list_all_all_all_m_h.cxml"},
      {CACHE_FILE_SEARCH_PAGE, "search_page_info.cxml"},
      {CACHE_FILE_SEARCH_RESULT, "search_page_result.cxml"},
      {CACHE_FILE_PAY_INFO, "movie_pay_info.cxml"},
      {CACHE_FILE_DETAIL, "movie/12/xml/detail.cxml"},
      {CACHE_FILE_EPISODE_LIST, "movie/12/xml/episode_list.cxml"},
      {CACHE_FILE_COMMENTS, "movie/12/xml/comments.cxml"},
      {CACHE_FILE_POSTER, "movie/12/pic/poster.jpg"},
      {CACHE_FILE_EPISODE_POSTER, "movie/12/episode/3.jpg"},
      {CACHE_FILE_BIG_POSTER, "big_poster/12.jpg"},
      {CACHE_FILE_MOVIE_LIST_FIFO, "movie_list_fifo"},
  };
  for (const auto &c : cases) EXPECT_EQ(below(c.first, v), c.second);
  MOVIE_DATA_CACHE_NAME n;
  // A suffix lengthens the path, key and name but leaves the folder as it is.
  ASSERT_EQ(movie_data_cache_name(CACHE_FILE_DETAIL, &v, MOVIE_DATA_MODIFY_SUFFIX, &n), 0);
  EXPECT_STREQ(n.key, "tmp/movie/12/xml/detail.cxml.modify.dat");
  EXPECT_EQ(std::string(n.folder), paths_.tmp() + "movie/12/xml/");
  EXPECT_STREQ(n.name, "detail.cxml.modify.dat");
  EXPECT_EQ(below(CACHE_FILE_BIG_POSTER, v, MOVIE_DATA_DOWNLOAD_SUFFIX), "big_poster/12.jpg.tmp");
  EXPECT_EQ(below(CACHE_FILE_MAIN_FRAME, v, MOVIE_DATA_UNPACK_SUFFIX), "main_frame.cxml.temp");
  // A suffix outside the accepted ones, an unknown file number and missing values where the name
  // needs them are all refused with 1624.
  EXPECT_EQ(movie_data_cache_name(CACHE_FILE_MAIN_FRAME, &v, ".evil", &n), 1624);
  EXPECT_EQ(movie_data_cache_name(99, &v, nullptr, &n), 1624);
  EXPECT_EQ(movie_data_cache_name(CACHE_FILE_FILTER_PAGE, nullptr, nullptr, &n), 1624);
}

TEST_F(CacheNames, ServerValuesNeverNameAFolder) {
  const std::string values[] = {"m", "all", "..", "/../../x", "a/b", "a\\b", "%2e", "中", std::string(300, 'v'),
                                "h", "a.b", "a%2Fb"};
  std::set<std::string> names;
  for (const std::string &value : values) {
    SCOPED_TRACE(value);
    MOVIE_DATA_CACHE_VALUES filter{value.c_str(), nullptr, nullptr, nullptr, nullptr, 0, 0};
    // The value takes the first filter place here, so "h" gives movie_list_h_all_all_all_h.
    MOVIE_DATA_CACHE_VALUES list{"all", value.c_str(), "all", "all", "h", 0, 0};
    for (const std::string &name : {below(CACHE_FILE_FILTER_PAGE, filter), below(CACHE_FILE_MOVIE_LIST, list)}) {
      EXPECT_EQ(name.find('/'), std::string::npos) << name;
      EXPECT_EQ(name.find('\\'), std::string::npos) << name;
      // The first dot has to be the one that starts the extension, so a dot in the value must have
      // been escaped.
      EXPECT_EQ(name.find('.'), name.rfind(".cxml")) << name;
      // Different values must give different names, or two pages would share a cache file. If the
      // percent sign were left alone, "a/b" and "a%2Fb" would both end up as a%2Fb.
      EXPECT_TRUE(names.insert(name).second) << "repeated " << name;
    }
  }
  EXPECT_TRUE(names.count("query_result_page_frame_m.cxml"));
  EXPECT_TRUE(names.count("movie_list_h_all_all_all_h.cxml"));
  EXPECT_TRUE(names.count("query_result_page_frame_%2E%2E.cxml"));
}

TEST_F(CacheNames, TheLongestNameThatFits) {
  // The full path is the bound: temporary folder + "query_result_page_frame_" + value + ".cxml".
  const size_t fixed = paths_.tmp().size() + std::strlen("query_result_page_frame_.cxml");
  // The full path may have 511 characters, which with the ending zero makes 512. One more "v" is
  // refused.
  const std::string fits(511 - fixed, 'v');
  const std::string over = fits + "v";
  MOVIE_DATA_CACHE_VALUES v{fits.c_str(), nullptr, nullptr, nullptr, nullptr, 0, 0};
  MOVIE_DATA_CACHE_NAME n;
  ASSERT_EQ(movie_data_cache_name(CACHE_FILE_FILTER_PAGE, &v, nullptr, &n), 0);
  EXPECT_EQ(std::strlen(n.path), 511u);
  v.tab_value = over.c_str();
  EXPECT_EQ(movie_data_cache_name(CACHE_FILE_FILTER_PAGE, &v, nullptr, &n), 1624);
  // A refused name is left empty, so the path of the earlier success cannot be used by mistake.
  EXPECT_STREQ(n.path, "");
  // "a/" becomes four characters once escaped and needs five bytes with its end, one more than
  // there is here. The same length fits the eight bytes below.
  char out[4];
  EXPECT_EQ(movie_data_cache_value_name("a/", out, sizeof out), 1624);
  char wide[8];
  EXPECT_EQ(movie_data_cache_value_name("a.", wide, sizeof wide), 0);
  EXPECT_STREQ(wide, "a%2E");
}

// Runs without the fixture, so no temporary folder is set. That is answered with -1, apart from
// the 1624 of a bad argument.
TEST(CacheNamesWithoutFolders, NoTemporaryFolder) {
  MOVIE_DATA_CACHE_NAME n;
  EXPECT_EQ(movie_data_cache_name(CACHE_FILE_MAIN_FRAME, nullptr, nullptr, &n), -1);
}

}  // namespace
