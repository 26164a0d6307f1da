// The poster queue over the data client: how many requests run, in what order, what a row without
// a URL does, and what answers do once the owner or the queue is gone.
#include "catalogue/shell/app_main_poster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_fixture.h"

namespace catalogue_test {
namespace {

// Builds a list document of count movies with ids from 100 up, each with a poster URL that ends in
// its own id, so that a request's URL tells which movie it is for.
std::string list_of(int32 count) {
  std::string doc = "<?xml version=\"1.0\"?><movie_list_page><movie_list total_count=\"" + std::to_string(count) +
                    "\" start_index=\"0\"/>";
  for (int32 id = 100; id < 100 + count; ++id) {
    doc += "<movie_info movie_id=\"" + std::to_string(id) + "\"><url_poster>http://p.test/" + std::to_string(id) +
           ".jpg</url_poster></movie_info>";
  }
  return doc + "</movie_list_page>";
}

// Each call of show adds row * 1000 + status, so one number holds both: row 9 with status 0 gives
// 9000, row 0 with status 3 gives 3.
std::vector<int32> g_shown;
int32 show(int32 status, void *user_data, MOVIE_POSTER_FILE *) {
  g_shown.push_back(int32(reinterpret_cast<intptr_t>(user_data)) * 1000 + status);
  return status == 0 ? 0 : 1;
}

// Loads a list of ten movies through the client first, so that the queue under test can find
// poster URLs by movie id.
class Queue : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    g_shown.clear();
    load_main_frame();
    load_filter_page(1, "http://cat.test/m/list_");
    MOVIE_FILTERS f;
    std::memset(&f, 0, sizeof f);
    MOVIE_DATA_REQUEST r = request(1, 0, 1);
    r.filters = &f;
    ASSERT_EQ(movie_data_get_movie_list(&r, page_callback), 0);
    ASSERT_EQ(serve(ok(list_of(10))), 0u);
    // Jobs from this index on are the posters' own; the requests that loaded the pages and the
    // list stay out of the counts.
    sent_before = jobs.jobs.size();
  }
  // Answers still on their way own their contexts: they arrive before the client goes down.
  void TearDown() override {
    // The queue goes first, so that the answers sent below cannot make it start further requests.
    if (queue != nullptr) app_main_poster_destroy(queue);
    for (size_t i = 0; i < jobs.jobs.size(); ++i) {
      if (!jobs.jobs[i].ended) jobs.answer(i, Answer{500, "", "", "", 500});
    }
    pump();
    ClientTest::TearDown();
  }
  // Rows 0..9 show movies 100..109; `unknown` rows show a movie no document lists.
  void fill(uint32 capacity, uint32 rows, std::vector<uint32> unknown = {}) {
    ASSERT_EQ(app_main_poster_create(&queue, capacity, page.widget), 0);
    ASSERT_EQ(app_main_poster_set_max_loading_count(queue, 3), 0);
    for (uint32 row = 0; row < rows; ++row) {
      // user_data carries the row number itself, not a pointer to anything; show casts it back.
      APP_MAIN_POSTER_ITEM item{};
      item.user_data = reinterpret_cast<void *>(intptr_t(row));
      item.movie_id = 100 + int32(row);
      for (uint32 u : unknown) {
        if (u == row) item.movie_id = 999;
      }
      item.episode_index = -1;
      item.callback = show;
      ASSERT_EQ(app_main_poster_add(queue, &item), 0);
    }
  }
  // The rows asked for since the list loaded, in order.
  std::vector<int32> asked() const {
    std::vector<int32> rows;
    for (size_t i = sent_before; i < jobs.jobs.size(); ++i) {
      const std::string &url = jobs.jobs[i].url;
      rows.push_back(std::stoi(url.substr(url.rfind('/') + 1)) - 100);
    }
    return rows;
  }
  // Answers the oldest open job with a picture.
  void answer_oldest() {
    for (size_t i = sent_before; i < jobs.jobs.size(); ++i) {
      if (!jobs.jobs[i].ended) {
        jobs.answer(i, ok("jpeg"));
        // The pump delivers the answer, which may start the next request and so add to jobs.jobs;
        // the loop is left right after it.
        pump();
        return;
      }
    }
    FAIL() << "no job open";
  }

  APP_MAIN_POSTER *queue = nullptr;
  size_t sent_before = 0;
};

TEST_F(Queue, ThreeAtATimeAndEachAnswerStartsOne) {
  fill(10, 10);
  ASSERT_EQ(app_main_poster_start_download(queue), 0);
  EXPECT_EQ(jobs.open(), 3u);
  EXPECT_EQ(asked(), (std::vector<int32>{0, 1, 2}));
  // Three requests are out at the start and each of these seven answers brings one more, so all
  // ten rows are asked for while three are still open.
  for (int i = 0; i < 7; ++i) {
    answer_oldest();
    EXPECT_EQ(jobs.open(), 3u) << i;
  }
  for (int i = 0; i < 3; ++i) answer_oldest();
  EXPECT_EQ(jobs.open(), 0u);
  EXPECT_EQ(asked(), (std::vector<int32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(queue->done, 10u);
  EXPECT_EQ(g_shown.size(), 10u);
  EXPECT_EQ(g_shown.front(), 0);
}

TEST_F(Queue, TheFirstVisibleRowFirstThenAround) {
  fill(10, 10);
  // Ten rows have indexes 0 to 9, so 10 is refused.
  EXPECT_EQ(app_main_poster_set_index(queue, 10), 1624);
  ASSERT_EQ(app_main_poster_set_index(queue, 9), 0);
  ASSERT_EQ(app_main_poster_start_download(queue), 0);
  // The search starts at row 9 and wraps round to 0 and 1.
  EXPECT_EQ(asked(), (std::vector<int32>{9, 0, 1}));
  // Scrolling moves the cursor: the rows now in view come next.
  ASSERT_EQ(app_main_poster_set_index(queue, 5), 0);
  answer_oldest();
  EXPECT_EQ(asked(), (std::vector<int32>{9, 0, 1, 5}));
}

TEST_F(Queue, ARowWithoutAPosterFailsAtOnce) {
  fill(10, 10, {1});
  ASSERT_EQ(app_main_poster_start_download(queue), 0);
  // Row 1 is passed over without using one of the three places, so row 3 is asked for already.
  EXPECT_EQ(asked(), (std::vector<int32>{0, 2, 3}));
  EXPECT_EQ(queue->items[1].state, APP_MAIN_POSTER_FAILED);
  // A failed answer fails its row and the queue goes on.
  jobs.answer(sent_before, Answer{404, "", "", "", 404});
  pump();
  EXPECT_EQ(queue->items[0].state, APP_MAIN_POSTER_FAILED);
  // The one entry is row 0 with status 3, from the 404; row 1 failed without a call to show.
  EXPECT_EQ(g_shown, (std::vector<int32>{3}));
  EXPECT_EQ(asked(), (std::vector<int32>{0, 2, 3, 4}));
}

TEST_F(Queue, SlotsAndArguments) {
  fill(10, 4);
  APP_MAIN_POSTER_ITEM item{};
  item.callback = show;
  ASSERT_EQ(app_main_poster_start_download(queue), 0);
  for (int i = 0; i < 4; ++i) answer_oldest();
  EXPECT_EQ(asked(), (std::vector<int32>{0, 1, 2, 3}));
  EXPECT_EQ(jobs.open(), 0u);
  // Finished rows keep their slots: four rows and these six fill the capacity of ten, and the next
  // add gets -1.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(app_main_poster_add(queue, &item), 0);
  EXPECT_EQ(app_main_poster_add(queue, &item), -1);
  EXPECT_EQ(app_main_poster_add(queue, nullptr), 1624);
  EXPECT_EQ(app_main_poster_add(nullptr, &item), 1624);
  EXPECT_EQ(app_main_poster_create(nullptr, 3, page.widget), 1624);
  EXPECT_EQ(app_main_poster_destroy(nullptr), 1624);
}

TEST_F(Queue, AnswersForAGoneOwnerShowNothing) {
  fill(10, 10);
  ASSERT_EQ(app_main_poster_start_download(queue), 0);
  destroy_widget(page.widget);
  page.widget = nullptr;
  for (int i = 0; i < 3; ++i) answer_oldest();
  EXPECT_TRUE(g_shown.empty());
  // Seven rows were still waiting, yet none is asked for once the owner is gone.
  EXPECT_EQ(jobs.open(), 0u);
}

TEST_F(Queue, AnswersForADestroyedQueueOnlyFreeTheirContext) {
  fill(10, 10);
  ASSERT_EQ(app_main_poster_start_download(queue), 0);
  ASSERT_EQ(app_main_poster_destroy(queue), 0);
  // Keeps TearDown from destroying the queue a second time.
  queue = nullptr;
  for (int i = 0; i < 3; ++i) answer_oldest();
  EXPECT_TRUE(g_shown.empty());
  EXPECT_EQ(jobs.open(), 0u);
}

}  // namespace
}  // namespace catalogue_test
