/*
 * Drives the connect manager tick by tick with fake pipes and a clock moved by hand, and checks
 * which resources get pipes and which list each one ends up in. A test adds servers or peers,
 * ticks so that pipes open, sets a fake pipe's state, speed or error, and ticks again, because the
 * manager picks up such a change in its next tick. Limits are read from the in-force settings,
 * which tests also change in the middle of a run. A name put in refused_ keeps its discarded
 * resource from being destroyed, so it stays visible in the discard list.
 */
#include <string>
#include <vector>

#include "cm_fixture.h"

namespace {

using lumeo_test::FakePipe;
using lumeo_test::FakePipeKind;
using lumeo_test::FakeRes;

TEST_F(CmTest, ServerBudgetLeavesTheRestOfTheTickToPeers) {
  // With only two servers the limit of 4 is not reached, so the server share ends with the supply
  // and the three peers open in the same tick: 2 + 3 = 5 pipes.
  settings()._max_connecting_server_pipe_num = 4;
  add_server("http://s/1");
  add_server("http://s/2");
  for (const char *id : {"p1", "p2", "p3"}) add_peer(id, 1);
  tick();
  EXPECT_EQ(2u, list_size(&cm_._connecting_server_pipe_list));
  EXPECT_EQ(3u, list_size(&cm_._connecting_peer_pipe_list));
  EXPECT_EQ(5u, cm_._cur_pipe_num);
  EXPECT_EQ((std::vector<std::string>{"http://s/1", "http://s/2"}), names(cm_._using_server_res_list));
  EXPECT_EQ(1u, cm_._round);
}

TEST_F(CmTest, RoundParityDecidesWhoGoesFirst) {
  settings()._max_pipe_num = 3;
  // Spends the first pass on an empty manager. A first pass serves servers first, as the
  // _max_pipe_num row of EachBudgetLimitBinds shows with the same limit of 3, so the next tick
  // lets the three peers take all three pipes before a server is looked at.
  tick();  // round 1: peers first
  add_server("http://s/1");
  add_server("http://s/2");
  for (const char *id : {"p1", "p2", "p3"}) add_peer(id, 1);
  tick();
  EXPECT_EQ(0u, list_size(&cm_._connecting_server_pipe_list));
  EXPECT_EQ(3u, list_size(&cm_._connecting_peer_pipe_list));
}

TEST_F(CmTest, EachBudgetLimitBinds) {
  const struct {
    uint32 CM_SETTINGS::*field;
    uint32 value, servers, peers;
  } rows[] = {
      {&CM_SETTINGS::_max_pipe_num, 3, 3, 0},
      {&CM_SETTINGS::_max_connecting_server_pipe_num, 2, 2, 4},
      {&CM_SETTINGS::_max_server_pipe_num, 1, 1, 4},
      {&CM_SETTINGS::_max_connecting_pipe_num, 4, 4, 0},
      {&CM_SETTINGS::_max_connecting_peer_pipe_num, 2, 4, 2},
      {&CM_SETTINGS::_max_peer_pipe_num, 1, 4, 1},
  };
  // Each row runs on its own manager with four servers and four peers, so that one limit alone
  // decides the outcome. It is a first pass, hence servers first: a limit on the total, such as
  // _max_connecting_pipe_num = 4, is used up by servers and leaves peers 0, while a limit on
  // servers alone leaves room for all 4 peers.
  for (const auto &row : rows) {
    CONNECT_MANAGER m;
    ASSERT_EQ(SUCCESS, cm_init_connect_manager(&m, nullptr, &CmTest::abandon));
    const uint32 saved = settings().*row.field;
    settings().*row.field = row.value;
    // Lifts the total to 8, enough for all eight resources, unless the row tests that very field:
    // then max(3, 0) keeps its 3. The connecting limit below gets the same treatment.
    settings()._max_pipe_num = std::max<uint32>(settings()._max_pipe_num, row.field == &CM_SETTINGS::_max_pipe_num ? 0 : 8);
    settings()._max_connecting_pipe_num =
        row.field == &CM_SETTINGS::_max_connecting_pipe_num ? row.value : 8;
    for (int i = 0; i < 4; ++i) {
      add_server("http://s/" + std::to_string(i), &m);
      const std::string id = "p" + std::to_string(i);
      cm_add_active_peer_resource(&m, -1, id.c_str(), nullptr, 1, 0, 1, uint16(i), 1, 1, 1);
    }
    ASSERT_EQ(SUCCESS, cm_create_pipes(&m));
    EXPECT_EQ(row.servers, list_size(&m._connecting_server_pipe_list)) << row.value;
    EXPECT_EQ(row.peers, list_size(&m._connecting_peer_pipe_list)) << row.value;
    cm_uninit_connect_manager(&m);
    settings().*row.field = saved;
    // Restoring the row's own field is not enough, since these two were raised for the other rows
    // as well.
    settings()._max_pipe_num = 6;
    settings()._max_connecting_pipe_num = 6;
  }
}

// Opens counted over repeated failures of one resource; `wait` advances the clock before each tick.
uint32 fail_until_discarded(CmTest *t, const std::string &name, uint32 code, uint32 wait_ms,
                            std::vector<uint32> *intervals) {
  // The 40 rounds only stop a resource that is never given up from looping forever; the longest
  // run expected here is 11 opens.
  for (int round = 0; round < 40; ++round) {
    // No pipe after a tick is read as discarded. That holds for servers, which reopen in the tick
    // that handles the failure even with a wait of 0; a peer still waiting out its interval would
    // end the loop too early.
    if (t->kind_->pipes_of(name).empty()) break;
    t->fail(name, code);
    t->clock_.advance(wait_ms);
    t->tick();
    // Looked up afresh in each round because the tick may have destroyed the resource. On the
    // round that discards it, it still exists, so its last interval is recorded too.
    FakeRes *r = t->kind_->find_res(name);
    if (intervals && r) intervals->push_back(r->base._retry_interval);
  }
  return t->opens(name);
}

TEST_F(CmTest, ServersAreRetriedThenDiscardedByErrorKind) {
  // Opens include the first one, so 4 means three retries and 11 means ten. An origin gets its ten
  // for either error, while a plain server gets three for 7000 and nine when the server is busy.
  const struct {
    uint32 code;
    bool origin;
    uint32 opens;
  } rows[] = {{7000, false, 4}, {7000, true, 11}, {CM_ERR_SERVER_BUSY, false, 10}, {CM_ERR_SERVER_BUSY, true, 11}};
  for (const auto &row : rows) {
    // Every row needs its own URL, because the manager remembers discarded servers and answers
    // CM_SERVER_RES_EXIST when one is added again.
    const std::string url = "http://s/" + std::to_string(row.code) + (row.origin ? "o" : "");
    if (row.origin) {
      cm_add_origin_server_resource(&cm_, -1, url.c_str(), uint32(url.size()), nullptr, 0, nullptr);
    } else {
      add_server(url);
    }
    tick();
    std::vector<uint32> intervals;
    EXPECT_EQ(row.opens, fail_until_discarded(this, url, row.code, 0, &intervals)) << url;
    if (row.code == CM_ERR_SERVER_BUSY && !row.origin) {
      // Ten failures give ten intervals, growing by 2 each time; the last, 20, is set by the
      // failure that also discards the server.
      EXPECT_EQ((std::vector<uint32>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20}), intervals);
    }
    tick();
    // A discarded server is destroyed next tick and cannot come back; a discarded origin stays.
    EXPECT_EQ(row.origin ? 1u : 0u, list_size(&cm_._discard_server_res_list)) << url;
    EXPECT_EQ(CM_SERVER_RES_EXIST, add_server(url));
    // The origin stays in the discard list, so without a new manager the next row would count it
    // as well and find 1 where it expects 0.
    if (row.origin) {
      ASSERT_EQ(SUCCESS, cm_uninit_connect_manager(&cm_));
      ASSERT_EQ(SUCCESS, cm_init_connect_manager(&cm_, nullptr, &CmTest::abandon));
    }
  }
}

TEST_F(CmTest, PeersWaitTheirRetryInterval) {
  add_peer("p", 1);
  tick();
  std::vector<uint32> waits;
  for (int failure = 1; failure <= 4; ++failure) {
    fail("p", 7000);
    tick();
    // The 4th failure discards the peer, so there is no further interval to wait for.
    if (failure == 4) break;
    FakeRes *r = kind_->find_res("p");
    waits.push_back(r->base._retry_interval);
    const uint32 before = opens("p");
    // The interval is in seconds and the clock in milliseconds. For an interval of 2 the peer must
    // stay closed at 1999 ms and reopen at exactly 2000 ms, which pins the comparison to the
    // millisecond.
    clock_.advance(r->base._retry_interval * 1000 - 1);
    tick();
    EXPECT_EQ(before, opens("p"));
    clock_.advance(1);
    tick();
    EXPECT_EQ(before + 1, opens("p"));
  }
  EXPECT_EQ((std::vector<uint32>{2, 4, 6}), waits);
  EXPECT_EQ(std::vector<std::string>{"p"}, names(cm_._discard_peer_res_list));
  tick();
  EXPECT_EQ(nullptr, kind_->find_res("p"));  // discarded at the 4th failure, then destroyed
  EXPECT_EQ(CM_PEER_RES_EXIST, add_peer("p", 1));
}

TEST_F(CmTest, HandshakeRetryNeverStops) {
  add_peer("j", 1);
  tick();
  for (int i = 0; i < 30; ++i) {
    fail("j", CM_ERR_PEER_RETRY);
    tick();
    // The same 2000 ms is enough on all 30 rounds, so this error does not lengthen the interval as
    // 7000 does. Its retry count also stays at 0, which gives 1 first open + 30 retries = 31.
    clock_.advance(2000);
    tick();
  }
  FakeRes *r = kind_->find_res("j");
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(0u, r->base._retry_times);
  EXPECT_EQ(RESOURCE_UNLIMITED_RETRY, r->base._max_retry_time);
  EXPECT_EQ(31u, opens("j"));
}

TEST_F(CmTest, OnceFastResourceIsRetriedFirst) {
  settings()._max_pipe_num = 2;
  for (const char *id : {"slow", "fast"}) add_peer(id, 1);
  tick();
  kind_->set_state("fast", PIPE_DOWNLOADING, 2048 * 500);
  tick();
  settings()._max_pipe_num = 0;  // nothing reopens while the scores are read
  // The slow peer fails a tick earlier, so order of arrival alone would put it at the head of the
  // retry list; only the score can bring "fast" in front.
  fail("slow", 7000);
  tick();
  fail("fast", 7000);
  tick();
  EXPECT_EQ((std::vector<std::string>{"fast", "slow"}), names(cm_._retry_peer_res_list));
  FakeRes *fast = kind_->find_res("fast"), *slow = kind_->find_res("slow");
  // A lower score is retried sooner. The speed of 2048 * 500 reached before the failure takes 500
  // off, one point for each 2048, so "fast" has 1501 against 2000.
  EXPECT_EQ(2000u, slow->base._retry_score);
  EXPECT_EQ(2000u + 1 - 500, fast->base._retry_score);
  // One free pipe for two peers whose wait is over: the head of the retry list gets it and the
  // other keeps waiting.
  settings()._max_pipe_num = 1;
  clock_.advance(2000);
  tick();
  EXPECT_EQ(1u, kind_->pipes_of("fast").size());
  EXPECT_EQ(0u, kind_->pipes_of("slow").size());
}

TEST_F(CmTest, PipesMoveBetweenConnectingAndWorking) {
  add_server("http://s/1");
  tick();
  FakeRes *r = kind_->find_res("http://s/1");
  EXPECT_EQ(1u, r->base._connecting_pipe_num);
  kind_->set_state("http://s/1", PIPE_DOWNLOADING, 0);  // too slow for a second pipe
  tick();
  EXPECT_EQ(1u, list_size(&cm_._working_server_pipe_list));
  EXPECT_EQ(int32(RESOURCE_STATE_VALID), get_resource_state(&r->base));
  EXPECT_EQ(0u, r->base._connecting_pipe_num);
  EXPECT_EQ(1u, cm_._report._res_server_valid);
  // A pipe may also fall back from transferring to connecting. The tick must then return it to the
  // connecting list and raise the resource's connecting count again, or the connecting limits
  // would work on wrong numbers.
  kind_->set_state("http://s/1", PIPE_CONNECTING);
  tick();
  EXPECT_EQ(1u, list_size(&cm_._connecting_server_pipe_list));
  EXPECT_EQ(1u, r->base._connecting_pipe_num);
  // Choked counts as working, not as connecting. The server turns working for the second time
  // here, yet the report counts a server as valid only the first time.
  kind_->set_state("http://s/1", PIPE_CHOKED);
  tick();
  EXPECT_EQ(1u, list_size(&cm_._working_server_pipe_list));
  EXPECT_EQ(1u, cm_._report._res_server_valid);  // valid once
  EXPECT_EQ(1u, cm_get_working_server_pipe_num(&cm_));
  EXPECT_EQ(0u, cm_get_connecting_server_pipe_num(&cm_));
}

TEST_F(CmTest, ExtraPipesOnAFastServerOnePerTick) {
  add_server("http://s/1");
  tick();
  std::vector<size_t> counts;
  for (int i = 0; i < 7; ++i) {
    // Set again before each tick so that the pipe opened by the previous one transfers as well.
    // Growth ends at 5 pipes, the first one plus four extra.
    kind_->set_state("http://s/1", PIPE_DOWNLOADING, 50000);
    tick();
    counts.push_back(kind_->pipes_of("http://s/1").size());
  }
  EXPECT_EQ((std::vector<size_t>{2, 3, 4, 5, 5, 5, 5}), counts);
  // A resource without range support gains none.
  add_server("http://s/norange");
  tick();
  kind_->find_res("http://s/norange")->support_range = FALSE;
  for (int i = 0; i < 3; ++i) {
    kind_->set_state("http://s/norange", PIPE_DOWNLOADING, 50000);
    tick();
  }
  EXPECT_EQ(1u, kind_->pipes_of("http://s/norange").size());
}

TEST_F(CmTest, AbandonedResourceIsDiscardedAndDestroyedWhenAllowed) {
  add_server("http://s/gone");
  add_server("http://s/kept");
  tick();
  // Both servers lose their pipes and are discarded in the next tick; the difference shows one
  // tick later, when only the one not named here is destroyed and leaves _cur_res_num at 1.
  refused_.insert("http://s/kept");
  for (const char *url : {"http://s/gone", "http://s/kept"})
    set_resource_state(&kind_->find_res(url)->base, int32(RESOURCE_STATE_ABANDONED));
  tick();
  EXPECT_TRUE(kind_->pipes_of("http://s/gone").empty());
  EXPECT_EQ((std::vector<std::string>{"http://s/gone", "http://s/kept"}), names(cm_._discard_server_res_list));
  tick();
  EXPECT_EQ(std::vector<std::string>{"http://s/kept"}, names(cm_._discard_server_res_list));
  EXPECT_EQ(nullptr, kind_->find_res("http://s/gone"));
  EXPECT_EQ(1u, cm_._cur_res_num);
  EXPECT_EQ(CM_SERVER_RES_EXIST, add_server("http://s/gone"));
}

TEST_F(CmTest, LowSpeedClearsTheDiscardMemoryAndRetriesDiscarded) {
  // With a single pipe allowed, "fast" holds it and the servers added later wait without one until
  // origin download mode discards them.
  settings()._max_pipe_num = 1;
  add_server("http://s/fast");
  tick();
  kind_->set_state("http://s/fast", PIPE_DOWNLOADING, 100000);
  tick();
  refused_.insert("http://s/kept");
  for (int i = 0; i < 4; ++i) add_server("http://s/d" + std::to_string(i));
  add_server("http://s/kept");
  cm_set_origin_download_mode(&cm_, &kind_->find_res("http://s/fast")->base);  // discards the rest
  tick();
  EXPECT_EQ(std::vector<std::string>{"http://s/kept"}, names(cm_._discard_server_res_list));
  EXPECT_EQ(CM_SERVER_RES_EXIST, add_server("http://s/d0"));
  kind_->set_state("http://s/fast", PIPE_DOWNLOADING, 0);
  // Ten slow ticks must change nothing: d0 is still refused as known. The 11th clears that memory,
  // so the same add succeeds at the end, and gives the discarded "kept" a pipe again.
  for (int i = 0; i < 10; ++i) tick();
  EXPECT_EQ(CM_SERVER_RES_EXIST, add_server("http://s/d0"));
  tick();  // the 11th low-speed tick
  EXPECT_EQ(1u, kind_->pipes_of("http://s/kept").size());
  cm_set_origin_mode(&cm_, FALSE);
  EXPECT_EQ(SUCCESS, add_server("http://s/d0"));
}

TEST_F(CmTest, IdleFlagRisesAndStays) {
  settings()._status_idle_ticks = 3;
  for (int i = 0; i < 3; ++i) {
    tick();
    EXPECT_FALSE(cm_is_idle_status(&cm_, -1));
  }
  // The count has to exceed the setting, so with 3 the flag rises on the 4th idle tick. New work
  // resets _idle_ticks to 0 but leaves the flag up until cm_set_not_idle_status lowers it.
  tick();
  EXPECT_TRUE(cm_is_idle_status(&cm_, -1));
  add_server("http://s/1");
  tick();
  EXPECT_TRUE(cm_is_idle_status(&cm_, -1));
  EXPECT_EQ(0u, cm_._idle_ticks);
  cm_set_not_idle_status(&cm_, -1);
  EXPECT_FALSE(cm_is_idle_status(&cm_, -1));
}

TEST_F(CmTest, ChokeScores) {
  // Scores move in steps of 10240, and a step is lost for each full 20000 ms in the choked state,
  // down to 0. A max speed of 25000 rounds down to 20480; after 20000 ms 10240 is left, and after
  // 45000 ms, two full steps, nothing. A level 9 peer that was never unchoked starts at 30720 and
  // has 10240 left after 40000 ms.
  const struct {
    bool peer;
    bool unchoked_once;
    uint32 level;
    uint32 max_speed;
    uint32 age_ms;
    uint32 score;
  } rows[] = {
      {false, true, 255, 25000, 0, 20480},      // server: max speed down to the span
      {false, true, 255, 25000, 20000, 10240},  // one decay step
      {false, true, 255, 25000, 45000, 0},
      {true, true, 1, 31000, 0, 30720},           // unchoked peer, any level
      {true, true, 1, 31000, 39999, 20480},
      {true, false, 7, 0, 19999, 10240},  // never unchoked, low level: the span for a while
      {true, false, 7, 0, 20000, 0},
      {true, false, 8, 0, 0, 30720},  // never unchoked, high level: the excellent base
      {true, false, 8, 0, 60000, 0},
      {true, false, 9, 0, 40000, 10240},
  };
  for (const auto &row : rows) {
    const std::string id = "c" + std::to_string(&row - rows);
    if (row.peer) add_peer(id, uint8(row.level), 1, uint16(&row - rows));
    else add_server("http://" + id);
    const std::string name = row.peer ? id : "http://" + id;
    tick();
    kind_->set_state(name, PIPE_CHOKED);
    tick();  // now working, choked
    FakePipe *p = kind_->pipes_of(name).at(0);
    p->base._max_speed = row.max_speed;
    p->base._transfer_stamp = row.unchoked_once ? 1 : -1;
    uint32 now = 0;
    sd_time_ms(&now);
    // Backdates the state change instead of moving the clock, so the age is exact and nothing else
    // in the manager grows older.
    p->base._state_change_time = now - row.age_ms;
    // The score is worked out in a tick, and a limit of 0 keeps that tick from opening pipes.
    settings()._max_pipe_num = 0;
    tick();
    settings()._max_pipe_num = 6;
    EXPECT_EQ(row.score, p->base._score) << (&row - rows);
    EXPECT_EQ(0u, p->base._speed);
    cm_uninit_connect_manager(&cm_);
    cm_init_connect_manager(&cm_, nullptr, &CmTest::abandon);
  }
}

TEST_F(CmTest, CdnPipesGrowCloseAndFollowTheMode) {
  // Every pipe let go no longer points into the task when its close begins: the close may end
  // after the task is freed.
  uint32 closes = 0, still_bound = 0;
  kind_->on_close = [&](DATA_PIPE *pipe) {
    ++closes;
    still_bound += pipe->_interface != nullptr;
  };
  // CDN resources stand outside the normal budget: their pipes are not counted in _cur_pipe_num,
  // which stays 0 below. The HTTP server gains one pipe per tick up to 4, while the FTP one keeps
  // a single pipe.
  cm_set_cdn_mode(&cm_, -1, TRUE);
  add_server("http://cdn/h", nullptr, 106);
  add_server("ftp://cdn/f", nullptr, 106);
  uint8 cap = 0;
  set_peer_capability(&cap, FALSE, FALSE, FALSE, FALSE, TRUE, FALSE, FALSE);
  add_peer("mgr", 1, 20, 1, CM_PEER_FROM_CDN_MANAGER, cap);
  add_peer("partner", 1, 21, 1, CM_PEER_FROM_PARTNER_CDN, 0);
  std::vector<size_t> http;
  for (int i = 0; i < 5; ++i) {
    kind_->set_state("http://cdn/h", PIPE_DOWNLOADING, 1000);
    tick();
    http.push_back(kind_->pipes_of("http://cdn/h").size());
  }
  EXPECT_EQ((std::vector<size_t>{2, 3, 4, 4, 4}), http);
  EXPECT_EQ(1u, kind_->pipes_of("ftp://cdn/f").size());
  EXPECT_EQ(2u, kind_->pipes_of("0000000000000000").size() + kind_->pipes_of("partner").size());
  EXPECT_EQ(1u, cm_._report._res_server_valid);
  // Four HTTP pipes at 1000 each make 4000. The count of 7 adds the FTP pipe and the two peers'
  // pipes, whose state the test has not touched.
  EXPECT_EQ(4000u, cm_get_cdn_speed(&cm_));
  EXPECT_EQ(4u + 3u, cm_get_working_cdn_pipe_num(&cm_));
  EXPECT_EQ(0u, cm_._cur_pipe_num);
  // Off: only the CDN manager's peer loses its pipe, and it is not reopened.
  cm_set_cdn_mode(&cm_, -1, FALSE);
  EXPECT_TRUE(kind_->pipes_of("0000000000000000").empty());
  EXPECT_EQ(1u, kind_->pipes_of("partner").size());
  tick();
  EXPECT_TRUE(kind_->pipes_of("0000000000000000").empty());
  // An idle CDN pipe closes after the speed test time; a hub's CDN server gets a new one only in
  // CDN mode on Wi-Fi (then in the same tick); a refused peer gets none again.
  kind_->set_state("ftp://cdn/f", PIPE_DOWNLOADING, 0);
  clock_.advance(settings()._pipe_speed_test_time + 1);
  tick();
  EXPECT_EQ(1u, cm_._report._cdn_connect_failed_times);
  EXPECT_TRUE(kind_->pipes_of("ftp://cdn/f").empty());
  cm_set_cdn_mode(&cm_, -1, TRUE);
  kind_->set_state("ftp://cdn/f", PIPE_DOWNLOADING, 0);
  clock_.advance(settings()._pipe_speed_test_time + 1);
  tick();
  EXPECT_EQ(2u, cm_._report._cdn_connect_failed_times);
  EXPECT_EQ(1u, kind_->pipes_of("ftp://cdn/f").size());  // reopened in the same tick
  fail("partner", CM_ERR_PEER_REFUSED);
  tick();
  EXPECT_TRUE(kind_->pipes_of("partner").empty());
  EXPECT_GE(closes, 3u);
  EXPECT_EQ(0u, still_bound);
  // The hook refers to local variables and HTTP pipes are still open here, so it must be gone
  // before the test returns.
  kind_->on_close = nullptr;
}

// The same fixture reporting net type 0, which stands for being off Wi-Fi; CDN servers are then
// opened without CDN mode being switched on.
class CmOfflineTest : public CmTest {
 public:
  uint32 net_type() const override { return 0; }
};

TEST_F(CmOfflineTest, TransferringCdnPipeMakesTheTaskCdnOnly) {
  add_server("http://s/1");
  add_peer("p", 1);
  add_server("http://cdn/h", nullptr, 106);  // opened at once off WiFi
  tick();
  // Only the server and the peer are counted; the CDN pipe is not part of this number.
  EXPECT_EQ(2u, cm_._cur_pipe_num);
  kind_->set_state("http://cdn/h", PIPE_DOWNLOADING, 500);
  tick();
  EXPECT_EQ(1u, cm_._cdn_only);
  EXPECT_EQ(0u, cm_._cur_pipe_num);
  // The ordinary pipes are closed but their resources become candidates and are not discarded,
  // which is what lets both reopen once the CDN pipe has failed.
  EXPECT_EQ(std::vector<std::string>{"http://s/1"}, names(cm_._candidate_server_res_list));
  fail("http://cdn/h", 7000);
  tick();  // the CDN pipes failed and closed, so the flag drops; the reopened one keeps it off
  EXPECT_EQ(0u, cm_._cdn_only);
  tick();
  EXPECT_EQ(2u, cm_._cur_pipe_num);
}

TEST_F(CmTest, PauseAndResume) {
  add_server("http://s/1");
  add_peer("p", 1);
  tick();
  ASSERT_EQ(SUCCESS, cm_pause_pipes(&cm_));
  EXPECT_TRUE(cm_is_pause_pipes(&cm_));
  EXPECT_TRUE(kind_->pipes.empty());
  EXPECT_EQ(std::vector<std::string>{"http://s/1"}, names(cm_._candidate_server_res_list));
  EXPECT_EQ(std::vector<std::string>{"p"}, names(cm_._candidate_peer_res_list));
  // Ticks go on during a pause and must open nothing. Resuming opens both pipes by itself, without
  // waiting for a tick.
  tick();
  EXPECT_TRUE(kind_->pipes.empty());
  ASSERT_EQ(SUCCESS, cm_resume_pipes(&cm_));
  EXPECT_EQ(2u, kind_->pipes.size());
  EXPECT_EQ(0u, list_size(&cm_._candidate_server_res_list));
  // Under the global strategy a pause is refused with -1 and the open pipes stay as they are.
  settings()._use_global_strategy = 1;
  EXPECT_EQ(-1, cm_pause_pipes(&cm_));
  EXPECT_EQ(2u, kind_->pipes.size());
  settings()._use_global_strategy = 0;
}

TEST_F(CmTest, OriginDownloadModeKeepsOnlyTheOrigin) {
  RESOURCE *origin = add_origin("http://o/f");
  add_server("http://s/1");
  add_peer("p", 1);
  tick();
  ASSERT_EQ(3u, kind_->pipes.size());
  refused_ = {"http://s/1", "p"};  // keep them visible in the discard lists
  cm_set_origin_download_mode(&cm_, origin);
  EXPECT_TRUE(cm_get_origin_mode(&cm_));
  // The switch closes and discards at once, with no tick in between; the tick at the end checks
  // that nothing comes back.
  EXPECT_EQ(1u, kind_->pipes.size());
  EXPECT_EQ(std::vector<std::string>{"http://s/1"}, names(cm_._discard_server_res_list));
  EXPECT_EQ(std::vector<std::string>{"p"}, names(cm_._discard_peer_res_list));
  EXPECT_EQ(std::vector<std::string>{"http://o/f"}, names(cm_._using_server_res_list));
  tick();
  EXPECT_EQ(1u, kind_->pipes.size());
}

TEST_F(CmTest, PassivePeers) {
  RESOURCE *res = nullptr;
  // Builds a peer and its pipe outside the manager, as an incoming connection would arrive. They
  // belong to the test until the manager accepts them, so a refused pair has to go through drop.
  auto make = [&](const std::string &id, uint16 port) {
    g_engine_links.p2p_resource_create(id.c_str(), nullptr, 0, 0, 1, port, port, 1, 1, &res);
    DATA_PIPE *pipe = nullptr;
    g_engine_links.p2p_pipe_create(nullptr, res, &pipe);
    pipe->_pipe_state = PIPE_DOWNLOADING;
    return pipe;
  };
  auto drop = [&](DATA_PIPE *pipe) {
    // Read before the close, since the pipe must not be used afterwards; the resource goes last
    // because the pipe points to it.
    RESOURCE *r = pipe->_res;
    g_engine_links.p2p_pipe_close(pipe);
    g_engine_links.p2p_resource_destroy(&r);
  };
  const struct {
    uint32 CM_SETTINGS::*field;
  } disabled[] = {{&CM_SETTINGS::_enable_peer_download}, {&CM_SETTINGS::_enable_p2p_download}};
  for (const auto &row : disabled) {
    settings().*row.field = 0;
    DATA_PIPE *pipe = make("x", 9);
    EXPECT_EQ(CM_PASSIVE_PEER_REFUSED, cm_add_passive_peer(&cm_, -1, pipe->_res, pipe));
    drop(pipe);
    settings().*row.field = 1;
  }
  DATA_PIPE *pipe = make("x", 9);
  EXPECT_EQ(CM_PASSIVE_PEER_REFUSED, cm_add_passive_peer(&cm_, 4, pipe->_res, pipe));
  EXPECT_EQ(CM_NO_CONNECT_MANAGER, cm_add_passive_peer(nullptr, -1, pipe->_res, pipe));
  cm_set_origin_mode(&cm_, TRUE);
  EXPECT_EQ(CM_PASSIVE_PEER_REFUSED, cm_add_passive_peer(&cm_, -1, pipe->_res, pipe));
  cm_set_origin_mode(&cm_, FALSE);
  drop(pipe);

  // An equal waiting peer is replaced, its knowledge copied over.
  add_peer("w", 1, 1, 7);
  // Same id and port as the waiting peer. The newcomer takes its place, so the resource count
  // stays at 1 and the idle list is empty, and from here on the manager owns the pair.
  pipe = make("w", 7);
  ASSERT_EQ(SUCCESS, cm_add_passive_peer(&cm_, -1, pipe->_res, pipe));
  EXPECT_EQ(1u, kind_->count("copy_lack_info w"));
  EXPECT_EQ(0u, list_size(&cm_._idle_peer_res_list));
  EXPECT_EQ(std::vector<std::string>{"w"}, names(cm_._using_peer_res_list));
  EXPECT_EQ(1u, list_size(&cm_._working_peer_pipe_list));
  EXPECT_EQ(1u, cm_._cur_res_num);
  EXPECT_EQ(1u, cm_._cur_pipe_num);
  EXPECT_EQ(&cm_._interface, pipe->_interface);
  // A second connection of the same peer while its pipe transfers is refused.
  DATA_PIPE *again = make("w", 7);
  EXPECT_EQ(CM_ALREADY_CONNECTED, cm_add_passive_peer(&cm_, -1, again->_res, again));
  // ... and while it is choked, the known one gets a short random wait.
  pipe->_pipe_state = PIPE_CHOKED;
  // A value well above the expected maximum of 8, so the check can pass only if the refused call
  // has set a new interval.
  pipe->_res->_retry_interval = 100;
  EXPECT_EQ(CM_ALREADY_CONNECTED, cm_add_passive_peer(&cm_, -1, again->_res, again));
  EXPECT_LE(pipe->_res->_retry_interval, 8u);
  drop(again);
}

TEST_F(CmTest, SpeedsAndBufferStall) {
  for (const char *url : {"http://s/1", "http://s/2"}) add_server(url);
  add_peer("p", 1);
  tick();
  kind_->set_state("http://s/1", PIPE_DOWNLOADING, 300);
  kind_->set_state("http://s/2", PIPE_DOWNLOADING, 200);
  kind_->set_state("p", PIPE_DOWNLOADING, 50);
  tick();
  EXPECT_EQ(550u, cm_get_current_task_speed(&cm_));
  EXPECT_EQ(500u, cm_get_current_task_server_speed(&cm_));
  EXPECT_EQ(50u, cm_get_current_task_peer_speed(&cm_));
  EXPECT_EQ(0u, cm_get_upload_speed(&cm_));
  EXPECT_EQ(0u, cm_._buffer_stall);
  for (FakePipe *p : kind_->pipes) pipe_set_err_get_buffer(&p->base, TRUE);
  // The stall flag is refreshed while the speed is read, without a tick. It rises when all three
  // pipes report the buffer error and falls again as soon as one of them, the peer's, is choked.
  cm_get_current_task_speed(&cm_);
  EXPECT_EQ(1u, cm_._buffer_stall);
  kind_->set_state("p", PIPE_CHOKED);
  EXPECT_EQ(500u, cm_get_current_task_speed(&cm_));
  EXPECT_EQ(0u, cm_._buffer_stall);
  LIST managers;
  list_init(&managers);
  cm_get_connect_manager_list(&cm_, &managers);
  EXPECT_EQ(1u, list_size(&managers));
  list_clear(&managers);
}

TEST_F(CmTest, ExcellentFilenameFromUsingServersThenOrigin) {
  char name[64] = {};
  RESOURCE *origin = add_origin("http://o/f");
  EXPECT_FALSE(cm_get_excellent_filename(&cm_, name, sizeof(name)));
  // The origin's name is found although no tick has given the origin a pipe yet.
  FakePipeKind::res(origin)->file_name = "origin.mp4";
  EXPECT_TRUE(cm_get_excellent_filename(&cm_, name, sizeof(name)));
  EXPECT_STREQ("origin.mp4", name);
  add_server("http://s/1");
  tick();  // the origin and the server are both in use now, the origin first
  EXPECT_STREQ("origin.mp4", name);
  // With its name emptied, the origin no longer hides the server behind it, so the search has to
  // go on to the next resource.
  FakePipeKind::res(origin)->file_name.clear();
  kind_->find_res("http://s/1")->file_name = "server.mp4";
  EXPECT_TRUE(cm_get_excellent_filename(&cm_, name, sizeof(name)));
  EXPECT_STREQ("server.mp4", name);
}

TEST_F(CmTest, BadKindsAndReentry) {
  // A pipe that fails in its open and one whose create is refused: both resources are discarded.
  kind_->open_error["http://s/open"] = 9999;
  kind_->pipe_create_refused.insert("http://s/create");
  add_server("http://s/open");
  add_server("http://s/create");
  refused_ = {"http://s/open", "http://s/create"};
  tick();
  EXPECT_EQ((std::vector<std::string>{"http://s/open", "http://s/create"}), names(cm_._discard_server_res_list));
  EXPECT_EQ(0u, cm_._cur_pipe_num);
  // A close that comes back into the manager finds nothing to do and leaves the lists whole.
  add_server("http://s/ok");
  add_peer("p", 1);
  tick();
  int reentered = 0;
  // Calls back into the manager from inside a close, while it may be in the middle of walking its
  // lists. The sum at the end shows that list sizes and _cur_pipe_num still agree.
  kind_->on_close = [&](DATA_PIPE *) {
    ++reentered;
    cm_create_pipes(&cm_);
    cm_get_current_task_speed(&cm_);
  };
  fail("http://s/ok", 7000);
  fail("p", 7000);
  tick();
  cm_pause_pipes(&cm_);
  EXPECT_GE(reentered, 2);
  kind_->on_close = nullptr;
  EXPECT_EQ(0u, cm_._cur_pipe_num);
  EXPECT_EQ(list_size(&cm_._connecting_server_pipe_list) + list_size(&cm_._working_server_pipe_list) +
                list_size(&cm_._connecting_peer_pipe_list) + list_size(&cm_._working_peer_pipe_list),
            cm_._cur_pipe_num);
}

TEST_F(CmTest, ClockWrapKeepsAgesSane) {
  // The peer fails 1000 ms before the 32-bit clock wraps. At 1999 ms later the clock reads 999,
  // and the age must still come out as 1999, not as a huge or negative number, or the peer would
  // reopen early.
  clock_.set(0xFFFFFC18u);  // 1 s before the wrap
  add_peer("p", 1);
  tick();
  fail("p", 7000);
  tick();
  clock_.advance(1999);  // past zero, 2 s minus 1 ms since the failure
  tick();
  EXPECT_EQ(1u, opens("p"));
  clock_.advance(1);
  tick();
  EXPECT_EQ(2u, opens("p"));
  // A stamp ahead of the clock counts as no age.
  EXPECT_EQ(0u, cm_age_ms(100, 200));
  // The stamp is 100 ms before the wrap and the clock 200 ms after it, so the age is 300.
  EXPECT_EQ(300u, cm_age_ms(200, 0xFFFFFF9Cu));
}

}  // namespace
