// Poster pictures: where their URLs come from, how a download takes the picture's place, what a
// failure falls back on, and the pruning of big posters when a new home page arrives.
#include <gtest/gtest.h>

#include <string>

#include "catalogue/data/last_modify.h"
#include "client_fixture.h"
#include "support/media_maker.h"

namespace catalogue_test {
namespace {

// Asks for posters while the tests hand back the answers themselves, and checks the address
// requested, the file written and what the page is told. The home page document supplies both
// addresses of a movie: variant 0 is its movie poster, variant 1 its big poster. Both download to
// a .tmp name beside the final one. Once on disk they differ: a movie poster is served without a
// request, while a big poster is asked for again with a condition.
const char kPosterModified[] = "Wed, 02 Jan 2013 10:00:00 GMT";

std::string home_doc(int32 big_id) {
  const std::string id = std::to_string(big_id);
  return "<?xml version=\"1.0\"?><home_page><big_poster_list><big_poster_movie_info movie_id=\"" + id +
         "\"><url_big_poster>http://p.test/" + id + "big.jpg</url_big_poster><url_movie_poster>http://p.test/" + id +
         ".jpg</url_movie_poster></big_poster_movie_info></big_poster_list></home_page>";
}

class Posters : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    const std::string path = jpeg_dir.path() + "/p.jpg";
    bool made = false;
    // Makes a real JPEG of one 240x336 test frame; the setup fails if ffmpeg cannot make it.
    lumeo_test::run_tool("ffmpeg -v error -y -f lavfi -i testsrc=s=240x336 -frames:v 1 " + path, &made);
    ASSERT_TRUE(made);
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The file is read in counted chunks, since JPEG data may contain zero bytes that would end a
    // C string.
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) jpeg.append(buffer, n);
    std::fclose(f);
  }
  void load_home(int32 big_id) {
    // The main frame has to be loaded first, because it gives the home page's address.
    load_main_frame();
    MOVIE_DATA_REQUEST r = request();
    ASSERT_EQ(movie_data_get_home_page_frame(&r, page_callback), 0);
    ASSERT_EQ(serve(ok(home_doc(big_id))), 0u);
  }
  // From here on the page reads poster documents.
  int32 ask(int32 id, int32 episode, int32 variant) {
    // The cast fits poster results only, so once ask() has run a test should send no other kind of
    // request through page_callback.
    page.inspect = [this](MOVIE_DATA_RESULT *r) {
      const char *p = vstring_cstr(&static_cast<MOVIE_POSTER_FILE *>(r->document)->path);
      paths_seen.push_back(p ? p : "");
    };
    MOVIE_DATA_REQUEST r = request(id, episode, variant);
    return movie_data_get_movie_poster(&r, page_callback);
  }

  lumeo_test::TempDir jpeg_dir;
  std::string jpeg;
  std::vector<std::string> paths_seen;
};

TEST_F(Posters, AMoviePosterOnDiskStaysAndTheLaterDownloadGoes) {
  load_home(7);
  ASSERT_EQ(ask(7, -1, 0), 0);
  // The same poster asked for twice before an answer makes two downloads, both aimed at the same
  // .tmp name.
  ASSERT_EQ(ask(7, -1, 0), 0);
  ASSERT_EQ(jobs.open(), 2u);
  EXPECT_EQ(jobs.last().url, "http://p.test/7.jpg");
  EXPECT_EQ(jobs.last().folder + jobs.last().name, paths.tmp() + "movie/7/pic/poster.jpg.tmp");
  EXPECT_EQ(jobs.last().accept_gzip, 0u);
  // There is no picture on disk yet, so the request has no condition.
  EXPECT_EQ(jobs.last().header, "");
  jobs.answer(jobs.jobs.size() - 2, ok(jpeg));
  EXPECT_EQ(delivered(), 0u);
  // The second download succeeds too, but the first picture already has the place. The page is
  // still told 0 and given the path of the kept file.
  jobs.answer_last(ok("a later picture"));
  EXPECT_EQ(delivered(), 0u);
  EXPECT_EQ(file("movie/7/pic/poster.jpg"), jpeg);
  EXPECT_FALSE(exists("movie/7/pic/poster.jpg.tmp"));
  EXPECT_EQ(paths_seen,
            (std::vector<std::string>{paths.tmp() + "movie/7/pic/poster.jpg", paths.tmp() + "movie/7/pic/poster.jpg"}));
  // On disk now: served without a request.
  const size_t sent = jobs.jobs.size();
  ASSERT_EQ(ask(7, -1, 0), 0);
  EXPECT_EQ(delivered(), 0u);
  EXPECT_EQ(jobs.jobs.size(), sent);
}

TEST_F(Posters, ABigPosterIsReplacedAndAskedConditionally) {
  load_home(7);
  ASSERT_EQ(ask(7, -1, 1), 0);
  EXPECT_EQ(jobs.last().url, "http://p.test/7big.jpg");
  EXPECT_EQ(jobs.last().folder + jobs.last().name, paths.tmp() + "big_poster/7.jpg.tmp");
  EXPECT_EQ(serve(ok("first", kPosterModified)), 0u);
  LAST_MODIFY_RECORD rec;
  ASSERT_EQ(last_modify_get_modify_time("tmp/big_poster/7.jpg", &rec), 0);
  EXPECT_STREQ(rec.last_modify, kPosterModified);
  ASSERT_EQ(ask(7, -1, 1), 0);
  EXPECT_EQ(jobs.last().header, std::string("If-Modified-Since: ") + kPosterModified + "\r\n");
  // A 200 with a body takes the place of "first", the opposite of what a movie poster does.
  EXPECT_EQ(serve(ok(jpeg, kPosterModified)), 0u);
  EXPECT_EQ(file("big_poster/7.jpg"), jpeg);
  // A 304 keeps the picture and delivers it.
  ASSERT_EQ(ask(7, -1, 1), 0);
  EXPECT_EQ(serve(Answer{304, "", "", "", 304}), 0u);
  EXPECT_EQ(paths_seen.back(), paths.tmp() + "big_poster/7.jpg");
}

TEST_F(Posters, FailuresFallBackOnThePictureOnDisk) {
  load_home(7);
  // No URL anywhere, or a variant that does not exist.
  EXPECT_EQ(ask(99, -1, 0), 1);
  EXPECT_EQ(ask(7, 3, 0), 1);
  EXPECT_EQ(ask(7, -1, 2), 1);
  ASSERT_EQ(ask(7, -1, 1), 0);
  // Nothing is on disk to fall back on yet, so the failure reaches the page as 3.
  EXPECT_EQ(serve(Answer{500, "", "", "", 500}), 3u);
  ASSERT_EQ(ask(7, -1, 1), 0);
  EXPECT_EQ(serve(ok(jpeg)), 0u);
  struct Case {
    const char *what;
    Answer answer;
  };
  // The last row has HTTP status 200 but a transfer result of 9230, so a good status alone does
  // not let an answer replace the picture. With a picture on disk each failure is delivered as 0.
  for (const Case &c : {Case{"500", {500, "", "", "", 500}}, Case{"404", {404, "", "", "", 404}},
                        Case{"cut body", {200, "", "", "", 9230}}}) {
    ASSERT_EQ(ask(7, -1, 1), 0);
    EXPECT_EQ(serve(c.answer), 0u) << c.what;
    EXPECT_EQ(paths_seen.back(), paths.tmp() + "big_poster/7.jpg") << c.what;
    EXPECT_EQ(file("big_poster/7.jpg"), jpeg) << c.what;
  }
}

TEST_F(Posters, ANewHomePagePrunesBigPosters) {
  load_home(7);
  // Only movie 7 is on the new page. Movie 8's picture goes and so does the directory sub with its
  // content, while 0.jpg and readme.txt are not taken for posters of a dropped movie.
  for (const char *name : {"7.jpg", "8.jpg", "0.jpg", "readme.txt", "sub/9.jpg"}) {
    paths.write("tmp/big_poster/" + std::string(name), jpeg);
  }
  MOVIE_DATA_REQUEST r = request();
  ASSERT_EQ(movie_data_get_home_page_frame(&r, page_callback), 0);
  EXPECT_EQ(serve(ok(home_doc(7))), 0u);
  EXPECT_TRUE(exists("big_poster/7.jpg"));
  EXPECT_FALSE(exists("big_poster/8.jpg"));
  EXPECT_FALSE(sd_dir_exist((paths.tmp() + "big_poster/sub").c_str()));
  EXPECT_TRUE(exists("big_poster/0.jpg"));
  EXPECT_TRUE(exists("big_poster/readme.txt"));
  // A 304 prunes nothing.
  paths.write("tmp/big_poster/8.jpg", jpeg);
  ASSERT_EQ(movie_data_get_home_page_frame(&r, page_callback), 0);
  EXPECT_EQ(serve(Answer{304, "", "", "", 304}), 0u);
  // Movie 8 is still absent from the home page, so its picture stays because no new document was
  // read.
  EXPECT_TRUE(exists("big_poster/8.jpg"));
}

}  // namespace
}  // namespace catalogue_test
