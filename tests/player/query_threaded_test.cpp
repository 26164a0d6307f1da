// Queries that meet an object's tear-down: they either read a live object or find none, never
// the queues, decoder or input the tear-down frees.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "player/control/oxa_player.h"
#include "support/media_maker.h"
#include "support/player/reporter_double.h"

namespace {

// One row of the query table: a label for failure messages, the expected answer for a dead handle,
// and a wrapper that hides each call's out-parameters so that all can be run alike by handle.
struct Query {
  const char *name;
  int32 gone;  // the answer once the handle names no object
  std::function<int32(int32)> call;
};

// Builds a fresh table on each call, always in the same order. The closed-notice test relies on
// that order to match answer i with row i.
std::vector<Query> queries() {
  return {
      {"subtitle info", 1,
       [](int32 h) {
         // The text pointer starts null so that the free below never gets an indeterminate pointer
         // if the call leaves info untouched.
         OXA_INNER_SUBTITLE_INFO info = {0, nullptr};
         int32 r = oxa_obj_get_inner_subtitle_info(h, &info);
         oxa_free(info.text);
         return r;
       }},
      {"subtitle exist", 0, [](int32 h) { return oxa_obj_get_inner_subtitle_exist(h); }},
      {"position", 517, [](int32 h) { int64 v; return oxa_obj_get_play_pos_by_second(h, &v); }},
      {"length", 1, [](int32 h) { int64 v; return oxa_obj_get_file_len_by_second(h, &v); }},
      {"file size", 1, [](int32 h) { int64 v; return oxa_obj_get_file_size(h, &v); }},
      {"linesize", 1, [](int32 h) { int32 v[5]; return oxa_obj_get_video_linesize(h, v); }},
      {"width", 1, [](int32 h) { int32 v; return oxa_obj_get_video_width(h, &v); }},
      {"channels", 1, [](int32 h) { int32 v; return oxa_obj_get_audio_num_of_channels(h, &v); }},
      {"rate", 1, [](int32 h) { int32 v; return oxa_obj_get_download_rate_by_kbits_per_sec(h, &v); }},
      {"buffered", 1, [](int32 h) { int32 v; return oxa_obj_get_buffered_percents(h, &v); }},
      {"keytimes", 1, [](int32 h) { int64 v; return oxa_obj_get_downloaded_keytimes_by_sec(h, &v); }},
      {"finished", 1, [](int32 h) { int32 v; return oxa_obj_is_download_finished(h, &v); }},
      {"read size", -1, [](int32 h) { return oxa_obj_set_real_read_size(h, 0x4000); }},
      {"render callback", 1,
       [](int32 h) {
         OXA_RENDER_CALLBACK fn;
         void *user;
         return oxa_obj_get_render_callback_function(h, OXA_RDR_VIDEO_FRAME, &fn, &user);
       }},
      {"source type", 1, [](int32 h) { return oxa_obj_set_source_type(h, 0); }},
  };
}

int32 answer_render(void *, void *) { return 0; }

// Retries creation up to 500 times, sleeping after each failure. The expectation does not stop the
// test, so a caller can still receive 0.
int32 create() {
  int32 handle = 0;
  for (int i = 0; i < 500 && oxa_obj_creat(&handle) != 0; i++) oxa_sleep(10000);
  EXPECT_NE(handle, 0);
  // Ids 0 to 29 all get the same stub, which answers 0.
  for (int32 id = 0; id < 30; id++) oxa_obj_set_render_callback_function(handle, id, answer_render, nullptr);
  return handle;
}

// A successful return from close is not taken as the end of the tear-down, so this polls until it
// is.
void close_and_wait(int32 handle) {
  EXPECT_EQ(oxa_obj_close(handle), 0);
  // Keeps waiting while either condition holds: the decode task still runs, or the handle still
  // finds an object.
  for (int i = 0; i < 3000 && (g_dec_task_is_running.load() || oxa_obj_find(handle)); i++) oxa_sleep(1000);
  EXPECT_EQ(oxa_obj_find(handle), nullptr) << "the close never finished";
}

// Polls for an exact match, so a state that comes and goes between two polls can be missed.
// Returns false after 3000 tries.
bool wait_state(int32 handle, int32 state) {
  for (int i = 0; i < 3000; i++) {
    DEC_OBJ_INFO *obj = oxa_obj_find(handle);
    if (obj && obj->state.load() == state) return true;
    oxa_sleep(1000);
  }
  return false;
}

class Queries : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(oxa_obj_init("/tmp"), 0);
    lumeo_test::clear_reported_actions();
  }
  void TearDown() override { oxa_obj_uninit(); }
};

// Lives on the test's stack and is handed to the callback as its user pointer, so it must outlive
// the close.
struct ClosedNotice {
  int32 handle = 0;
  std::vector<int32> answers;
};

void query_at_close(int32, int32 new_state, void *user, int32) {
  if (new_state != OXA_STATE_CLOSED) return;
  ClosedNotice *n = static_cast<ClosedNotice *>(user);
  for (const Query &q : queries()) n->answers.push_back(q.call(n->handle));
}

// The closed notice comes once the queues and the decoder are gone: a query from it finds no object.
TEST_F(Queries, QueriesFromTheClosedNoticeFindNoObject) {
  std::string path = lumeo_test::media_clip("surround.mkv");
  ASSERT_FALSE(path.empty());
  ClosedNotice notice;
  // The handle must be stored before the callback is registered, because the callback queries
  // through it.
  notice.handle = create();
  oxa_obj_set_state_change_callback_function(notice.handle, OXA_STATE_CLOSED, query_at_close, &notice);
  ASSERT_EQ(oxa_obj_load(notice.handle, path.c_str()), 0);
  ASSERT_TRUE(wait_state(notice.handle, OXA_STATE_OPENED));
  // Shows that the live object reports a subtitle, so a later 0 from the same query means the
  // object is gone, not that the clip has none.
  ASSERT_EQ(oxa_obj_get_inner_subtitle_exist(notice.handle), 1);
  ASSERT_EQ(oxa_obj_play(notice.handle), 0);
  oxa_sleep(200000);
  close_and_wait(notice.handle);
  std::vector<Query> table = queries();
  // Guards the indexing below, and also fails if the notice never came (0 answers) or came twice
  // (double the table).
  ASSERT_EQ(notice.answers.size(), table.size());
  for (size_t i = 0; i < table.size(); i++) EXPECT_EQ(notice.answers[i], table[i].gone) << table[i].name;
}

// Several threads query whatever object is current while objects open and close under them.
TEST_F(Queries, QueriesRacingOpenAndCloseStaySafe) {
  std::string path = lumeo_test::media_clip("surround.mkv");
  ASSERT_FALSE(path.empty());
  std::atomic<int32> current{0};
  std::atomic<bool> stop{false};
  std::atomic<int64> calls{0};
  std::vector<std::thread> askers;
  for (int32 t = 0; t < 4; t++) {
    askers.emplace_back([&, t] {
      std::vector<Query> table = queries();
      // Each thread starts at its own row, 0 to 3, so they tend to run different queries at the
      // same time.
      size_t i = static_cast<size_t>(t);
      while (!stop.load()) {
        // The index advances before the skip below, so a skipped row cannot hold the thread in
        // place.
        const Query &q = table[i++ % table.size()];
        // A setter from several threads at once would be the callers' own race.
        if (std::string(q.name) == "source type") continue;
        // The handle may be 0 before the first round or name an object already closed. The answer
        // is ignored because it depends on timing.
        q.call(current.load());
        calls.fetch_add(1);
      }
    });
  }
  // Twelve rounds give each closing point four turns: remainder 0 closes right after load, 1 once
  // opened, 2 during play.
  for (int32 round = 0; round < 12; round++) {
    int32 handle = create();
    current.store(handle);
    ASSERT_EQ(oxa_obj_load(handle, path.c_str()), 0);
    // Close at different points: while opening, once open, and while playing.
    if (round % 3 != 0) {
      ASSERT_TRUE(wait_state(handle, OXA_STATE_OPENED));
      if (round % 3 == 2) {
        ASSERT_EQ(oxa_obj_play(handle), 0);
        oxa_sleep(50000);
      }
    }
    // The old handle stays in current until the next round stores a new one, so the threads also
    // query it during and after the tear-down.
    close_and_wait(handle);
  }
  // Must come before the joins, since the threads loop until they see it.
  stop.store(true);
  for (std::thread &t : askers) t.join();
  // Without any calls made, the rounds above would have passed without testing a race.
  EXPECT_GT(calls.load(), 0);
}

}  // namespace
