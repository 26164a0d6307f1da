// The engine's blocking calls from several threads, the delayed answer of a create, the
// non-waiting setters, the board under refresh, and the engine loop dying under its callers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <semaphore>
#include <thread>
#include <vector>

#include "engine/engine_front_fixture.h"
#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "platform/select/selector.h"
#include "platform/select/selector_epoll.h"
#include "platform/files/settings.h"
#include "support/debug_lines.h"
#include "support/loop_runner.h"
#include "support/virtual_clock.h"

using namespace lumeo_test;

namespace {

// Holds the engine thread until released.
struct Hold {
  std::binary_semaphore entered{0};
  std::binary_semaphore release{0};
  void start() {
    ASSERT_EQ(SUCCESS, post_message_from_other_thread(
                           [](void *arg) {
                             Hold *h = static_cast<Hold *>(arg);
                             h->entered.release();
                             h->release.acquire();
                           },
                           this));
    entered.acquire();
  }
};

}  // namespace

TEST_F(EngineFrontTest, EightCallersEachGetTheirOwnAnswers) {
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  ASSERT_EQ(SUCCESS, ec_set_max_tasks(16));
  std::vector<std::thread> threads;
  std::vector<uint32> ids(8);
  std::vector<int32> results(8, -100);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &ids, &results] {
      std::string name = "file" + std::to_string(t);
      uint32 id = 0;
      int32 ret = ec_create_new_task_by_url("http://h/a", 10, nullptr, 0, nullptr, 0, "/tmp/", 5, name.c_str(),
                                            uint32(name.size()), &id);
      for (int round = 0; ret == SUCCESS && round < 20; ++round) {
        if ((ret = ec_start_task(id)) != SUCCESS) break;
        if ((ret = ec_start_task(id)) != TASK_ALREADY_STARTED) break;
        if ((ret = ec_stop_task(id)) != SUCCESS) break;
        // The double lets a stopped task start again only once created anew: mark it created.
        ret = ec_stop_task(id) == TASK_NOT_STARTED ? SUCCESS : -2;
        on_engine([id] {
          P2SP_TASK *task = nullptr;
          if (tm_get_task_by_id(id, &task) == SUCCESS) task->_task_status = EC_TASK_CREATED;
        });
      }
      if (ret == SUCCESS) ret = ec_delete_task(id) == TASK_DELETED ? SUCCESS : -3;
      ids[t] = id;
      results[t] = ret;
    });
  }
  for (std::thread &t : threads) t.join();
  std::vector<uint32> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(SUCCESS, results[t]) << t;
    EXPECT_EQ(uint32(t + 1), sorted[t]);
  }
}

TEST_F(EngineFrontTest, ACreateFailingWithARecordWaitsForTheFileClose) {
  VirtualClock clock;
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  EngineDoubles::set_create(CreateMode::kFailWithRecord, TASK_EXISTS, 500);
  // The double's close timer records the close and drops the record before it answers the create.
  auto closed = [] {
    std::vector<std::string> calls = EngineDoubles::calls();
    return std::find(calls.begin(), calls.end(), "file_closed") != calls.end() && EngineDoubles::tasks().empty();
  };
  std::atomic<bool> create_done{false}, list_done{false}, list_after_close{false};
  std::atomic<int32> create_result{0}, list_result{0};
  std::thread creator([&] {
    uint32 id = 0;
    create_result = ec_create_new_task_by_url("http://h/a", 10, nullptr, 0, nullptr, 0, "/tmp/", 5, "a", 1, &id);
    create_done = true;
  });
  // The create is in: its record exists and it waits for the close.
  while (EngineDoubles::tasks().empty()) std::this_thread::yield();
  std::thread lister([&] {
    uint32 ids[4];
    uint32 count = 4;
    list_result = ec_get_all_task_id(&count, ids);
    // Held behind the create, the list is answered only after the close that answered it.
    list_after_close = closed();
    list_done = true;
  });
  // A list that is not held comes back at once: give it the chance before the clock moves.
  for (int i = 0; i < 50 && !list_done; ++i) std::this_thread::yield();
  EXPECT_FALSE(create_done.load());
  // Only the virtual close lets either through. Each step waits for the engine loop to come round,
  // so the clock never runs ahead of a loaded engine thread.
  for (int i = 0; i < 1000 && !closed(); ++i) {
    clock.advance(100);
    on_engine([] {});
  }
  creator.join();
  lister.join();
  EXPECT_EQ(TASK_EXISTS, create_result.load());
  // The list is handled only after the create's answer: by then its record is gone. (The order in
  // which the two threads wake after their answers is the scheduler's, not the engine's.)
  EXPECT_EQ(NO_TASK, list_result.load());
  EXPECT_TRUE(list_after_close.load());
  EXPECT_TRUE(EngineDoubles::tasks().empty());
  EngineDoubles::set_create(CreateMode::kSucceed);
  uint32 id = 0;
  EXPECT_EQ(SUCCESS, ec_create_new_task_by_url("http://h/a", 10, nullptr, 0, nullptr, 0, "/tmp/", 5, "a", 1, &id));
}

TEST_F(EngineFrontTest, QueuedSpeedLimitsApplyTheLaterValues) {
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  Hold hold;
  hold.start();
  EXPECT_EQ(SUCCESS, ec_set_limit_speed(10, 20));
  EXPECT_EQ(SUCCESS, ec_set_limit_speed(30, 40));
  hold.release.release();
  on_engine([] {});
  EXPECT_EQ(1u, EngineDoubles::speed_limit_calls());
  EXPECT_EQ(30u, EngineDoubles::last_download_limit());
  EXPECT_EQ(40u, EngineDoubles::last_upload_limit());
  int32 stored = 0;
  on_engine([&] {
    settings_get_int_item("system.download_limit_speed", &stored);
    settings_set_int_item("system.enable_limit_speed", 0);
  });
  EXPECT_EQ(30, stored);
  EXPECT_EQ(SUCCESS, ec_set_limit_speed(50, 60));
  on_engine([] {});
  EXPECT_EQ(1u, EngineDoubles::speed_limit_calls());
}

// A task's end goes on the board at the next loop round, not at the board's tick (the clock stands
// still here), and the notice comes after it; ends told before that round make one refresh.
TEST_F(EngineFrontTest, ATaskEndIsOnTheBoardBeforeItsNoticeWithoutTheTick) {
  VirtualClock clock;
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  EngineDoubles::set_counter_refresh(true);
  static uint32 id = 0;
  id = create_task();
  ASSERT_EQ(SUCCESS, ec_start_task(id));
  EC_TASK_INFO started{};
  ASSERT_EQ(SUCCESS, ec_get_task_info(id, &started));
  static std::atomic<int> notices{0};
  static std::atomic<uint32> seen{0};
  notices = 0;
  seen = 0;
  ec_set_task_end_notice([] {
    EC_TASK_INFO info{};
    if (ec_get_task_info(id, &info) == SUCCESS) seen = info._words[EC_INFO_SPEED];
    ++notices;
  });
  on_engine([] {
    EXPECT_EQ(SUCCESS, tm_notify_task_ended());
    EXPECT_EQ(SUCCESS, tm_notify_task_ended());
  });
  EXPECT_TRUE(eventually([] { return notices.load() > 0; }));
  on_engine([] {});
  on_engine([] {});
  ec_set_task_end_notice(nullptr);
  EXPECT_EQ(1, notices.load());
  EXPECT_GT(seen.load(), started._words[EC_INFO_SPEED]);
}

TEST_F(EngineFrontTest, BoardReadsAreNeverTorn) {
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  EngineDoubles::set_counter_refresh(true);
  uint32 id = create_task();
  ASSERT_EQ(SUCCESS, ec_start_task(id));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<uint32> last_seen{0};
  std::thread reader([&] {
    while (!stop.load()) {
      EC_TASK_INFO info;
      if (ec_get_task_info(id, &info) != SUCCESS) continue;
      const uint32 c = info._words[EC_INFO_SPEED];
      for (uint32 w = 1; w < EC_TASK_INFO_WORDS; ++w) {
        if (w == EC_INFO_STATE || w == EC_INFO_FAILURE_CODE || w == EC_INFO_FILE_CREATION) continue;
        if (info._words[w] != c) ++torn;
      }
      last_seen = c;
    }
  });
  for (int i = 0; i < 2000; ++i) on_engine([] { tm_update_task_info(); });
  // A refresh that met the reader was skipped; a later one lands and the reader sees it.
  uint32 target = 0;
  on_engine([&] {
    tm_update_task_info();
    EC_TASK_INFO info;
    tm_get_task_info(id, &info);
    target = info._words[EC_INFO_SPEED];
  });
  while (last_seen.load() < target) on_engine([] { tm_update_task_info(); });
  stop = true;
  reader.join();
  EXPECT_EQ(0, torn.load());
}

namespace {

std::atomic<bool> g_poll_fails{false};
int32 failing_poll(int32 poll_fd, SELECTOR_IO_EVENT *events, int32 max_events, int32 timeout_ms) {
  if (g_poll_fails.load()) return -5;
  return selector_epoll_backend()->poll(poll_fd, events, max_events, timeout_ms < 0 || timeout_ms > 5 ? 5 : timeout_ms);
}

}  // namespace

TEST_F(EngineFrontTest, AFailedReactorSetsTheErrorAndTheEngineRecovers) {
  sd_init_network(0, nullptr);
  sd_check_net_connection_result();
  SELECTOR_BACKEND backend = *selector_epoll_backend();
  backend.poll = failing_poll;
  selector_set_backend(&backend);
  g_poll_fails = false;
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  selector_set_backend(nullptr);
  uint32 id = create_task();
  ASSERT_EQ(SUCCESS, ec_start_task(id));
  Hold hold;
  hold.start();
  std::atomic<int32> blocked_result{-100};
  std::thread blocked([&] {
    uint32 ids[2];
    uint32 count = 2;
    blocked_result = ec_get_all_task_id(&count, ids);
  });
  g_poll_fails = true;
  hold.release.release();
  blocked.join();
  EXPECT_NE(-100, blocked_result.load());
  // The socket thread sets the error once its next poll fails.
  ASSERT_TRUE(eventually([] { return get_critical_error() != SUCCESS; }));
  const int32 error = ec_check_critical_error();
  EXPECT_NE(SUCCESS, error);
  EXPECT_EQ(error, ec_start_task(id));
  EXPECT_EQ(error, ec_set_max_tasks(3));
  // The running task is still stopped and deleted on the way down, so the next start is clean.
  EXPECT_EQ(SUCCESS, ec_uninit());
  g_poll_fails = false;
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  uint32 again = create_task();
  EXPECT_EQ(1u, again);
  EXPECT_EQ(SUCCESS, ec_start_task(again));
  EXPECT_EQ(SUCCESS, ec_stop_task(again));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(again));
  sd_uninit_network();
}

// The loop ends while tasks remain, so its uninit refuses and leaves the task manager, its tasks,
// lock and event behind: the state a loop that died leaves.
TEST_F(EngineFrontTest, ALoopEndedUnderItsTasksReleasesCallersAndTheEngineRecovers) {
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  uint32 running = create_task();
  create_task();
  ASSERT_EQ(SUCCESS, ec_start_task(running));
  Hold hold;
  hold.start();
  std::atomic<int32> blocked_result{-100};
  std::thread blocked([&] {
    uint32 ids[4];
    uint32 count = 4;
    blocked_result = ec_get_all_task_id(&count, ids);
  });
  std::thread stopper([] { stop_asyn_frame(); });
  while (is_asyn_frame_running()) std::this_thread::yield();
  hold.release.release();
  stopper.join();
  blocked.join();
  EXPECT_NE(-100, blocked_result.load());
  EXPECT_EQ(0, ec_check_running());
  EXPECT_EQ(-1, ec_start_task(running));
  EXPECT_EQ(-1, ec_set_max_tasks(3));
  uint32 ids[4];
  uint32 count = 4;
  EXPECT_EQ(-1, ec_get_all_task_id(&count, ids));
  lumeo_test::DebugLines lines;
  EXPECT_EQ(-1, ec_stop_task(running));
  EXPECT_EQ("\n\n ***** ec_stop_task:critical error !!! **** \n", lines.text());
  EXPECT_EQ(SUCCESS, ec_uninit());
  EXPECT_TRUE(EngineDoubles::tasks().empty());
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  uint32 again = create_task();
  EXPECT_EQ(SUCCESS, ec_start_task(again));
  EXPECT_EQ(SUCCESS, ec_stop_task(again));
  EXPECT_EQ(TASK_DELETED, ec_delete_task(again));
}

// A stop asked while a call waits in the queue: the loop still handles that call in its last
// round, so its caller must stay for the answer. Had it left with the loop error, the handler
// would answer into a block its caller no longer owns.
TEST_F(EngineFrontTest, ACallQueuedBeforeTheStopIsAnsweredBeforeItsCallerLeaves) {
  ASSERT_EQ(SUCCESS, ec_init(nullptr));
  static std::atomic<bool> handled{false};
  handled = false;
  EC_CALL_BLOCK block{};
  Hold hold;
  hold.start();
  std::atomic<bool> returned{false};
  std::atomic<int32> result{-100};
  std::thread caller([&] {
    result = tm_post_function(
        [](void *b) {
          handled = true;
          ec_call_answer(static_cast<EC_CALL_BLOCK *>(b), 77);
        },
        &block);
    returned = true;
  });
  // Give the caller the chance to queue its call behind the hold before the stop is asked.
  for (int i = 0; i < 100 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread stopper([] { stop_asyn_frame(); });
  while (is_asyn_frame_running()) std::this_thread::yield();
  // A caller that gives up while the loop may still answer it does so within a round or two.
  for (int i = 0; i < 200 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  hold.release.release();
  stopper.join();
  caller.join();
  if (handled) {
    EXPECT_EQ(77, result.load()) << "the handler ran, so its answer is the caller's result";
  } else {
    EXPECT_EQ(-1, result.load());
  }
  EXPECT_EQ(SUCCESS, ec_uninit());
}
