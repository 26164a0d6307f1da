/*
 * Drives the connect manager's pipe filter, the global pause and the global dispatch strategy with
 * fake pipes whose state and speed the tests set. The usual path is to add resources, tick to open
 * their pipes, set state and speed, tick again so the manager takes the pipes as working, and then
 * move the clock past the test time so they may be judged. Setting the connecting limit to 0 stops
 * a manager from opening pipes itself, which leaves the effect under test visible. Settings,
 * engine links, the pause and the critical error are shared state, so several tests put them back
 * at the end.
 */
#include <string>
#include <vector>

#include "cm_fixture.h"

namespace {

using lumeo_test::FakePipe;
using lumeo_test::FakePipeKind;

// The speed a pipe has now, and the best it is recorded to have reached; the filter looks at both.
struct PipeShape {
  uint32 speed;
  uint32 max_speed;
};

class CmFilterTest : public CmTest {
 public:
  // Working server pipes "http://f/<i>" at the given speeds, past the speed test time.
  void working(const std::vector<PipeShape> &shapes) {
    // The steps depend on their order. The first tick opens the pipes, so it must come before the
    // connecting limit drops to 0. The second takes them over as working, and the recorded best
    // speed is set after it. The clock moves last, so that all pipes are old enough to be judged.
    for (size_t i = 0; i < shapes.size(); ++i) add_server(url(i));
    tick();
    settings()._max_connecting_pipe_num = 0;  // the filter alone changes the pipes from here
    for (size_t i = 0; i < shapes.size(); ++i) kind_->set_state(url(i), PIPE_DOWNLOADING, shapes[i].speed);
    tick();
    for (size_t i = 0; i < shapes.size(); ++i) kind_->pipes_of(url(i)).at(0)->base._max_speed = shapes[i].max_speed;
    clock_.advance(settings()._pipe_speed_test_time);
  }
  static std::string url(size_t i) { return "http://f/" + std::to_string(i); }
  // Indices of the first n servers that still have a pipe.
  std::vector<size_t> alive(size_t n) const {
    std::vector<size_t> out;
    for (size_t i = 0; i < n; ++i) {
      if (!kind_->pipes_of(url(i)).empty()) out.push_back(i);
    }
    return out;
  }
};

// A slow pipe whose best speed was at most 10240 goes on the first tick. One that reached 10241 is
// excused for three ticks and goes on the fourth.
TEST_F(CmFilterTest, SlowPipeClosedAtOnceUnlessItWasOnceFast) {
  const struct {
    uint32 max_speed;
    int closing_tick;
  } rows[] = {{1000, 1}, {10240, 1}, {10241, 4}};
  for (const auto &row : rows) {
    working({{100000, 100000}, {100000, 100000}, {100000, 100000}, {1000, row.max_speed}});
    int closed_at = 0;
    // Five ticks leave room past the expected fourth; a pipe that stays open leaves closed_at at 0
    // and fails the comparison.
    for (int t = 1; t <= 5 && !closed_at; ++t) {
      tick();
      if (kind_->pipes_of(url(3)).empty()) closed_at = t;
    }
    EXPECT_EQ(row.closing_tick, closed_at) << row.max_speed;
    // The closed pipe's server goes back to the candidates and isn't lost, and the total of 300000
    // is the three fast pipes alone.
    EXPECT_EQ(std::vector<std::string>{url(3)}, names(cm_._candidate_server_res_list));
    EXPECT_EQ(300000u, cm_get_current_task_server_speed(&cm_));
    cm_uninit_connect_manager(&cm_);
    cm_init_connect_manager(&cm_, nullptr, &CmTest::abandon);
    // working() left the limit at 0; without this the next row could open no pipes.
    settings()._max_connecting_pipe_num = 6;
  }
}

TEST_F(CmFilterTest, LowLimitAndHeadAreKept) {
  working({{0, 0}, {0, 0}});
  tick();
  EXPECT_EQ((std::vector<size_t>{0, 1}), alive(2));  // the low limit of 2
  // With the low limit gone, one of the two idle pipes is closed, and a further tick must not take
  // the last one.
  settings()._pipes_num_low_limit = 0;
  tick();
  EXPECT_EQ(1u, alive(2).size());  // the head pipe is never closed
  tick();
  EXPECT_EQ(1u, alive(2).size());
}

TEST_F(CmFilterTest, YoungPipesAreSkipped) {
  working({{100000, 100000}, {100000, 100000}, {1000, 1000}});
  FakePipe *young = kind_->pipes_of(url(2)).at(0);
  uint32 now = 0;
  sd_time_ms(&now);
  // Makes the pipe one millisecond too young. After the clock advances by 1 its age equals the
  // test time, which is already enough to be judged.
  young->base._state_change_time = now - settings()._pipe_speed_test_time + 1;
  tick();
  EXPECT_EQ((std::vector<size_t>{0, 1, 2}), alive(3));
  clock_.advance(1);
  tick();
  EXPECT_EQ((std::vector<size_t>{0, 1}), alive(3));
}

TEST_F(CmFilterTest, FirstPipeNotSlowEndsTheWalk) {
  // Lowest score: a pipe excused as once fast; above it a slow one the walk never reaches.
  working({{100000, 100000}, {100000, 100000}, {1000, 1000}, {500, 50000}});
  // Server 3 is slowest but once reached 50000, so it is excused and the walk stops there. Server
  // 2, at 1000 and never fast, would have been closed if the walk had gone on.
  tick();
  EXPECT_EQ((std::vector<size_t>{0, 1, 2, 3}), alive(4));
  // The excuse is counted on the pipe; this count is what lets a later tick close it.
  EXPECT_EQ(1u, kind_->pipes_of(url(3)).at(0)->base._slow_tick);
}

TEST_F(CmFilterTest, WorkingListsAreOrderedByScore) {
  working({{300, 300}, {900, 900}, {600, 600}});
  // A low limit above the three pipes keeps the filter from closing any, so the order is all that
  // changes.
  settings()._pipes_num_low_limit = 9;
  tick();
  std::vector<uint32> scores;
  for (LIST_NODE *n = LIST_BEGIN(cm_._working_server_pipe_list); n != LIST_END(cm_._working_server_pipe_list);
       n = LIST_NEXT(n))
    scores.push_back(static_cast<DATA_PIPE *>(LIST_VALUE(n))->_score);
  EXPECT_EQ((std::vector<uint32>{900, 600, 300}), scores);
}

class GlobalDispatchTest : public CmTest {};

TEST_F(GlobalDispatchTest, PauseKeepsLanHttpServersOnly) {
  // A second manager shows that the pause reaches every manager and not just the fixture's own.
  CONNECT_MANAGER other;
  ASSERT_EQ(SUCCESS, cm_init_connect_manager(&other, nullptr, &CmTest::abandon));
  for (const char *url : {"http://192.168.1.5/a", "http://10.0.0.5/b", "http://8.8.8.8/c", "ftp://192.168.1.6/d"})
    add_server(url);
  add_peer("p", 1);
  add_server("http://172.16.0.9/other", &other);
  add_server("http://9.9.9.9/other", &other);
  tick();
  // The tick serves the fixture's manager, so the second one is driven by hand.
  cm_create_pipes(&other);
  ASSERT_EQ(7u, kind_->pipes.size());
  ASSERT_EQ(SUCCESS, cm_pause_global_pipes());
  EXPECT_TRUE(is_pause_global_pipes());
  std::vector<std::string> kept;
  for (FakePipe *p : kind_->pipes) kept.push_back(FakePipeKind::res(p->base._res)->url);
  // Both the address and the scheme count: the ftp server sits on a LAN address and is closed all
  // the same. What is closed waits among its own manager's candidates.
  EXPECT_EQ((std::vector<std::string>{"http://192.168.1.5/a", "http://10.0.0.5/b", "http://172.16.0.9/other"}), kept);
  EXPECT_EQ((std::vector<std::string>{"http://8.8.8.8/c", "ftp://192.168.1.6/d"}), names(cm_._candidate_server_res_list));
  EXPECT_EQ(std::vector<std::string>{"p"}, names(cm_._candidate_peer_res_list));
  EXPECT_EQ(3u, cm_._cur_pipe_num + other._cur_pipe_num);
  const size_t opened = kind_->count("pipe_open");
  tick();
  cm_create_pipes(&other);
  EXPECT_EQ(opened, kind_->count("pipe_open"));
  ASSERT_EQ(SUCCESS, cm_resume_global_pipes());
  EXPECT_FALSE(is_pause_global_pipes());
  // No tick comes in between, so the resume itself must reopen the four closed pipes beside the
  // three kept.
  EXPECT_EQ(7u, kind_->pipes.size());
  cm_uninit_connect_manager(&other);
}

TEST_F(GlobalDispatchTest, NoPauseWhileVodPlaysOnAMobileNetwork) {
  g_engine_links.vdm_get_vod_task_num = [] { return 1u; };
  add_server("http://8.8.8.8/c");
  tick();
  // The call reports SUCCESS although it paused nothing, so a caller has to ask
  // is_pause_global_pipes for the outcome.
  ASSERT_EQ(SUCCESS, cm_pause_global_pipes());
  EXPECT_FALSE(is_pause_global_pipes());
  EXPECT_EQ(1u, kind_->pipes.size());
  g_engine_links.vdm_get_vod_task_num = [] { return 0u; };
  ASSERT_EQ(SUCCESS, cm_pause_global_pipes());
  EXPECT_TRUE(is_pause_global_pipes());
  EXPECT_TRUE(kind_->pipes.empty());
  // The pause belongs to no single manager and would otherwise stay on after this test.
  cm_resume_global_pipes();
}

class GlobalDispatchOfflineTest : public CmTest {
 public:
  uint32 net_type() const override { return 0; }
};

// The running VOD task that holds off the pause in the test before has no effect with network type
// 0.
TEST_F(GlobalDispatchOfflineTest, PauseWithoutNetworkIgnoresVod) {
  g_engine_links.vdm_get_vod_task_num = [] { return 1u; };
  ASSERT_EQ(SUCCESS, cm_pause_global_pipes());
  EXPECT_TRUE(is_pause_global_pipes());
  cm_resume_global_pipes();
}

TEST_F(GlobalDispatchTest, TaskMaxPipeByNetworkAndStrategy) {
  // The request is capped by network type: 100 becomes 64 here and 10 with type 0.
  ASSERT_EQ(SUCCESS, g_engine_links.cm_set_task_max_pipe(100));
  EXPECT_EQ(64u, cm_max_pipe_num());
  sd_set_net_type(0);
  cm_set_task_max_pipe(100);
  EXPECT_EQ(10u, cm_max_pipe_num());
  settings()._use_global_strategy = 1;
  // With the strategy on, the number goes to the global limit and the task's own limit stays at
  // 10. A global limit of 9 also sets the filter limit to 3.
  cm_set_task_max_pipe(9);
  EXPECT_EQ(10u, cm_max_pipe_num());
  EXPECT_EQ(9u, gcm_get_struct()->_global_max_pipe_num);
  EXPECT_EQ(3u, gcm_get_struct()->_global_max_filter_pipe_num);
  settings()._use_global_strategy = 0;
}

TEST_F(GlobalDispatchTest, StrategyPassMeasuresLevelsAndTakesOverCreation) {
  settings()._use_global_strategy = 1;
  // No manager measured yet: the pass shares the limit and divides by nothing.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(SUCCESS, cm_do_global_connect_dispatch());
  EXPECT_EQ(0u, cm_._global_level);
  EXPECT_EQ(64u, cm_max_pipe_num());
  CONNECT_MANAGER m2, m3;
  ASSERT_EQ(SUCCESS, cm_init_connect_manager(&m2, nullptr, &CmTest::abandon));
  ASSERT_EQ(SUCCESS, cm_init_connect_manager(&m3, nullptr, &CmTest::abandon));
  // Levels are relative to the other tasks: the mean of these three speeds is about 1033, with
  // 2000 well above it, 1000 close to it and 100 far below.
  const struct {
    CONNECT_MANAGER *m;
    const char *url;
    uint32 speed;
    uint32 level;
  } rows[] = {{&cm_, "http://a/1", 2000, CM_GLOBAL_LEVEL_FAST},
              {&m2, "http://b/1", 1000, CM_GLOBAL_LEVEL_NORMAL},
              {&m3, "http://c/1", 100, CM_GLOBAL_LEVEL_SLOW}};
  for (const auto &row : rows) {
    add_server(row.url, row.m);
    ASSERT_EQ(SUCCESS, cm_create_pipes(row.m));
    kind_->set_state(row.url, PIPE_DOWNLOADING, row.speed);
    // The first call opened the pipe; this one takes it over as working at the speed just set.
    ASSERT_EQ(SUCCESS, cm_create_pipes(row.m));
  }
  clock_.advance(settings()._global_task_test_time);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(SUCCESS, cm_do_global_connect_dispatch());
  for (const auto &row : rows) EXPECT_EQ(row.level, row.m->_global_level) << row.url;
  EXPECT_EQ(6u, gcm_get_struct()->_assign_pipe_num);  // each fast server gained a second pipe
  // A measured manager's own tick opens nothing; the next pass gives its idle server a pipe.
  add_server("http://a/2");
  tick();
  EXPECT_EQ(0u, opens("http://a/2"));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(SUCCESS, cm_do_global_connect_dispatch());
  EXPECT_EQ(1u, opens("http://a/2"));
  // One more than before: the idle server's pipe is the sole addition of this round.
  EXPECT_EQ(7u, gcm_get_struct()->_assign_pipe_num);
  cm_uninit_connect_manager(&m2);
  cm_uninit_connect_manager(&m3);
  settings()._use_global_strategy = 0;
}

TEST_F(GlobalDispatchTest, StrategyPassDropsSlowPipesAndSelectsCandidates) {
  settings()._use_global_strategy = 1;
  settings()._global_max_filter_pipe_num = 64;  // every registered pipe may be dropped
  for (int i = 0; i < 4; ++i) add_server("http://g/" + std::to_string(i));
  tick();
  kind_->set_state("http://g/0", PIPE_DOWNLOADING, 100000);
  kind_->set_state("http://g/1", PIPE_DOWNLOADING, 100000);
  kind_->set_state("http://g/2", PIPE_DOWNLOADING, 100000);
  kind_->set_state("http://g/3", PIPE_DOWNLOADING, 0);
  tick();
  settings()._max_connecting_pipe_num = 0;
  clock_.advance(settings()._global_task_test_time);
  add_server("http://g/idle");  // an idle resource asks the filter to make room
  for (int i = 0; i < 4; ++i) ASSERT_EQ(SUCCESS, cm_do_global_connect_dispatch());
  // The slow pipe was dropped to the candidates, selected there and reopened in the same pass; the
  // idle server got its pipe from the idle quota.
  EXPECT_EQ(1u, kind_->count("pipe_close http://g/3"));
  EXPECT_EQ(2u, opens("http://g/3"));
  EXPECT_EQ(1u, opens("http://g/idle"));
  // Reopening must take the server out of both the manager's own list and the global one, or it
  // could be picked a second time.
  EXPECT_EQ(0u, list_size(&cm_._candidate_server_res_list));
  EXPECT_EQ(0u, list_size(&gcm_get_struct()->_candidate_res_list));
  EXPECT_EQ(CM_GLOBAL_LEVEL_NORMAL, cm_._global_level);  // alone, it is the average
  settings()._use_global_strategy = 0;
}

// Each task has one running pipe and two failed servers waiting for a retry. The two free places
// both go to the fastest task instead of being spread over the three.
TEST_F(GlobalDispatchTest, RetryQuotasGoToTheFastestTasksFirst) {
  settings()._use_global_strategy = 1;
  CONNECT_MANAGER m2, m3;
  ASSERT_EQ(SUCCESS, cm_init_connect_manager(&m2, nullptr, &CmTest::abandon));
  ASSERT_EQ(SUCCESS, cm_init_connect_manager(&m3, nullptr, &CmTest::abandon));
  const struct {
    CONNECT_MANAGER *m;
    const char *host;
    uint32 speed;
    uint32 retried;
  } rows[] = {{&cm_, "a", 2000, 2}, {&m2, "b", 1000, 0}, {&m3, "c", 100, 0}};
  for (const auto &row : rows) {
    const std::string h = std::string("http://") + row.host;
    for (const char *path : {"/w", "/r1", "/r2"}) add_server(h + path, row.m);
    // The previous round of this loop left the limit at 0, which would keep this manager from
    // opening its pipes.
    settings()._max_connecting_pipe_num = 6;
    ASSERT_EQ(SUCCESS, cm_create_pipes(row.m));
    kind_->set_state(h + "/w", PIPE_DOWNLOADING, row.speed);
    fail(h + "/r1", 7000);
    fail(h + "/r2", 7000);
    settings()._max_connecting_pipe_num = 0;  // the failed ones wait in the retry list
    ASSERT_EQ(SUCCESS, cm_create_pipes(row.m));
    ASSERT_EQ(2u, list_size(&row.m->_retry_server_res_list));
  }
  gcm_set_max_pipe_num(5);  // 3 pipes run: 2 more for this pass
  clock_.advance(settings()._global_task_test_time);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(SUCCESS, cm_do_global_connect_dispatch());
  for (const auto &row : rows) {
    const std::string h = std::string("http://") + row.host;
    // The - 2 takes off the first opening of r1 and r2, before they failed; the fastest task ends
    // with 4 openings, so 2 retries, and the others with 2, so none.
    EXPECT_EQ(row.retried, opens(h + "/r1") + opens(h + "/r2") - 2) << row.host;
    EXPECT_EQ(row.retried, row.m->_global_retry_quota) << row.host;
  }
  EXPECT_EQ(uint32(CM_GLOBAL_LEVEL_FAST), cm_._global_level);
  EXPECT_EQ(uint32(CM_GLOBAL_LEVEL_SLOW), m3._global_level);
  cm_uninit_connect_manager(&m2);
  cm_uninit_connect_manager(&m3);
  settings()._use_global_strategy = 0;
  settings()._max_connecting_pipe_num = 6;
}

// Once the core counts as slow, repeated dispatch calls must raise the critical error; with a
// limit of 2 idle ticks, eight calls are enough.
TEST_F(GlobalDispatchTest, SlowCoreMarksTheEngineBroken) {
  settings()._use_global_strategy = 1;
  settings()._slow_speed_core = 1;
  settings()._max_idle_core_ticks = 2;
  for (int i = 0; i < 8; ++i) cm_do_global_connect_dispatch();
  EXPECT_EQ(int32(0x0FFFFFFF), get_critical_error());
  // The error is global to the engine and has to be cleared before other tests run.
  set_critical_error(SUCCESS);
  settings()._use_global_strategy = 0;
  settings()._slow_speed_core = 0;
}

}  // namespace
