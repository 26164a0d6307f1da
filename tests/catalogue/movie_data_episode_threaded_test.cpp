// An episode's detail: from memory inside the loaded window, else the detail and episode list
// chain, with its failures and a shut-down in the middle of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_fixture.h"

namespace catalogue_test {
namespace {

// Episodes 0 and 2 of a window of three from 0.
std::string episodes_doc(int32 id, int32 start) {
  // The document says three episodes but holds two: start and start + 2. With start 20 these are
  // 20 and 22, and 21 is a gap inside the window.
  const std::string s = std::to_string(start);
  return "<?xml version=\"1.0\"?><episode_page><page movie_id=\"" + std::to_string(id) +
         "\"/><multi_episodes total_count=\"3\" start_index=\"" + s + "\"/>" + "<episode_info episode_index=\"" + s +
         "\"><episode_title>first</episode_title></episode_info><episode_info episode_index=\"" +
         std::to_string(start + 2) + "\"><episode_title>third</episode_title></episode_info></episode_page>";
}

// Plain copies taken while the callback runs, so a test can compare them after later answers have
// replaced the loaded detail and list.
struct Seen {
  uint32 status;
  int32 detail_id;      // -1 without a detail
  std::string episode;  // "-" without an episode
};
std::vector<Seen> g_seen;

int32 episode_callback(MOVIE_DATA_EPISODE_RESULT *r) {
  // An episode whose title is null is recorded as an empty text, which keeps it apart from "-", no
  // episode at all.
  const char *title = r->episode != nullptr ? vstring_cstr(&r->episode->episode_title) : nullptr;
  g_seen.push_back({r->status, r->detail != nullptr ? r->detail->movie_id : -1,
                    r->episode != nullptr ? std::string(title ? title : "") : "-"});
  return 0;
}

// Each test starts with movie 12's detail and its episode window from 0 loaded, in that order, and
// with g_seen empty.
class Episodes : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    g_seen.clear();
    load_detail(12);
    MOVIE_DATA_REQUEST r = request(12, 0);
    ASSERT_EQ(movie_data_get_movie_episode_list(&r, page_callback), 0);
    ASSERT_EQ(serve(ok(episodes_doc(12, 0))), 0u);
    sent = jobs.jobs.size();
  }
  int32 ask(int32 id, int32 index) {
    MOVIE_DATA_REQUEST r = request(id, index);
    return movie_data_get_episode_detail(&r, episode_callback);
  }
  // The number of requests made by the setup. A test compares the later count with it to tell an
  // answer from memory from one that went out.
  size_t sent = 0;
};

TEST_F(Episodes, InsideTheLoadedWindowFromMemory) {
  struct Case {
    int32 index;
    const char *episode;
  };
  // Index -1 and the gap at 1 both give the first episode; only an index the list holds gives its
  // own.
  for (const Case &c : {Case{0, "first"}, Case{-1, "first"}, Case{2, "third"}, Case{1, "first"}}) {
    g_seen.clear();
    ASSERT_EQ(ask(12, c.index), 0);
    pump();
    ASSERT_EQ(g_seen.size(), 1u) << c.index;
    EXPECT_EQ(g_seen[0].status, 0u);
    EXPECT_EQ(g_seen[0].detail_id, 12);
    EXPECT_EQ(g_seen[0].episode, c.episode) << c.index;
  }
  EXPECT_EQ(jobs.jobs.size(), sent);
  EXPECT_EQ(ask(12, 0), 0);
  // A null request is refused at once with 1624.
  EXPECT_EQ(movie_data_get_episode_detail(nullptr, episode_callback), 1624);
  pump();
}

TEST_F(Episodes, OutsideTheWindowTheDetailThenTheList) {
  // Index 22 lies outside the window from 0 to 2, so the detail is requested again although movie
  // 12 is the loaded one.
  ASSERT_EQ(ask(12, 22), 0);
  ASSERT_EQ(jobs.jobs.size(), sent + 1);
  EXPECT_EQ(jobs.last().url, "http://127.0.0.1:8082/mid_location?mid=12&ver=3&qf=nb" + common + "&qf=mb");
  jobs.answer_last(ok(detail_doc(12)));
  pump();
  // The page hears nothing between the two answers: a chain makes one callback, at its end.
  EXPECT_TRUE(g_seen.empty());
  ASSERT_EQ(jobs.jobs.size(), sent + 2);
  EXPECT_EQ(jobs.last().url, "http://e.test/12/2.cxml" + common);
  // The window now starts at 20, so the wanted index 22 is its second entry, "third".
  jobs.answer_last(ok(episodes_doc(12, 20)));
  pump();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].status, 0u);
  EXPECT_EQ(g_seen[0].detail_id, 12);
  EXPECT_EQ(g_seen[0].episode, "third");
  // Another movie: its detail and list replace the loaded ones.
  g_seen.clear();
  ASSERT_EQ(ask(13, -1), 0);
  jobs.answer_last(ok(detail_doc(13)));
  pump();
  jobs.answer_last(ok(episodes_doc(13, 0)));
  pump();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].detail_id, 13);
  EXPECT_EQ(g_seen[0].episode, "first");
}

TEST_F(Episodes, ChainFailures) {
  // The detail's 404: neither detail nor episode, and the loaded detail stays.
  ASSERT_EQ(ask(13, 0), 0);
  jobs.answer_last(Answer{404, "", "", "", 404});
  pump();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].status, 8u);
  EXPECT_EQ(g_seen[0].detail_id, -1);
  EXPECT_EQ(g_seen[0].episode, "-");
  // No answer is served for this request, so its success has to come from what the client still
  // holds for movie 12.
  MOVIE_DATA_REQUEST r = request(12, 2);
  r.use_cache = 1;
  ASSERT_EQ(movie_data_get_movie_detail(&r, page_callback), 0);
  EXPECT_EQ(delivered(), 0u);
  // The list cannot start: 999 with the detail.
  g_seen.clear();
  ASSERT_EQ(ask(12, 30), 0);
  // The detail request is already out when the network goes down, so the first request to feel it
  // is the list's.
  jobs.network_down = true;
  jobs.answer_last(ok(detail_doc(12)));
  pump();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].status, 999u);
  EXPECT_EQ(g_seen[0].detail_id, 12);
  // An empty list: 999.
  jobs.network_down = false;
  g_seen.clear();
  ASSERT_EQ(ask(12, 30), 0);
  jobs.answer_last(ok(detail_doc(12)));
  pump();
  // The document is well formed but has no episode, so there is nothing to deliver for index 30.
  jobs.answer_last(ok("<episode_page><page movie_id=\"12\"/></episode_page>"));
  pump();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].status, 999u);
}

TEST_F(Episodes, UninitInTheMiddleOfAChain) {
  ASSERT_EQ(ask(12, 30), 0);
  jobs.answer_last(ok(detail_doc(12)));
  pump();
  ASSERT_EQ(jobs.open(), 1u);
  // A second chain, still waiting for its detail while the first waits for its list, so the
  // shut-down meets both steps.
  ASSERT_EQ(ask(14, 0), 0);
  ASSERT_EQ(jobs.open(), 2u);
  ASSERT_EQ(movie_data_uninit(), 0);
  pump();
  // Neither chain reports to its callback, not even with a failure, and both requests are closed.
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(jobs.open(), 0u);
}

}  // namespace
}  // namespace catalogue_test
