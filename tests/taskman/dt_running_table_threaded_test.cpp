// The running table from two threads: a reader polling statuses while the owner adds, removes and
// rewrites slots never sees a torn status; a busy flag gives 102410 only after three tries.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/mem/mempool.h"
#include "platform/platform_start.h"
#include "platform/loop/sd_thread.h"
#include "taskman/list/dt_running_table.h"
#include "taskman/runtime/em_errcode.h"

namespace {

// A task and its record are two separate allocations that drop must free. Apart from the id and
// the type, both are zeroed, so the state bits above the type in the type word are 0.
DT_TASK *new_task(uint32 id, uint32 type) {
  auto *task = new DT_TASK{};
  task->_record = new ECM_TASK_RECORD{};
  task->_record->_task_id = id;
  task->_record->_type_word = uint16(type);
  return task;
}

void drop(DT_TASK *task) {
  delete task->_record;
  delete task;
}

std::atomic<int> g_sleeps{0};
std::atomic<int> g_release_at{-1};
// Stands in for the sleep between two tries, so it can lower the busy flag at an exact point: with
// g_release_at 2, the second sleep lowers it and the third try succeeds. Counting starts at 1, so
// -1 never matches.
void count_sleep(uint32) {
  int n = ++g_sleeps;
  if (n == g_release_at.load()) dt_hold_running_table(0);
}

TEST(RunningTable, BusyFlagGivesUpAfterThreeTries) {
  dt_init_running_table();
  DT_TASK *task = new_task(5, ECM_TASK_URL);
  ASSERT_EQ(0, dt_add_running_task(task, 50));
  sd_set_sleep_hook(count_sleep);
  ECM_RUNNING_STATUS st;
  for (int release_at : {-1, 1, 2}) {
    SCOPED_TRACE(release_at);
    g_sleeps = 0;
    g_release_at = release_at;
    dt_hold_running_table(1);
    int32 ret = dt_get_running_task(5, &st);
    if (release_at < 0) {
      // The sleeps are checked before the add and the remove below, which meet the same raised
      // flag and could add to the count.
      EXPECT_EQ(DT_RUNNING_TABLE_BUSY, ret);
      EXPECT_EQ(2, g_sleeps.load());  // three tries, 1 ms apart
      EXPECT_EQ(DT_RUNNING_TABLE_BUSY, dt_add_running_task(task, 1));
      EXPECT_EQ(DT_RUNNING_TABLE_BUSY, dt_remove_running_task(task));
      dt_hold_running_table(0);
    } else {
      EXPECT_EQ(0, ret);
      EXPECT_EQ(release_at, g_sleeps.load());
    }
  }
  sd_set_sleep_hook(nullptr);
  // The add and remove refused as busy changed nothing, so the one task added before the loop is
  // still counted.
  EXPECT_EQ(1u, dt_get_running_task_num());
  ASSERT_EQ(0, dt_remove_running_task(task));
  EXPECT_EQ(DT_TASK_NOT_FOUND, dt_get_running_task(5, &st));
  drop(task);
}

TEST(RunningTable, FullTableAndCounts) {
  dt_init_running_table();
  DT_TASK *tasks[17];
  for (uint32 i = 0; i < 17; ++i) {
    // The first two ids are 0x80000001 and 0x80000002, whose high bit makes them the two VOD tasks
    // counted below. The rest run from 3 to 17.
    uint32 id = i < 2 ? 0x80000001 + i : i + 1;
    tasks[i] = new_task(id, i == 2 ? ECM_TASK_LAN : ECM_TASK_URL);
  }
  // Adding the LAN task tasks[2] to the table takes this one waiting task off again, hence the 0
  // expected below.
  dt_increase_waiting_lan_task_num();
  for (uint32 i = 0; i < 16; ++i) ASSERT_EQ(0, dt_add_running_task(tasks[i], 100 + i));
  EXPECT_EQ(DT_RUNNING_TABLE_FULL, dt_add_running_task(tasks[16], 1));
  EXPECT_EQ(16u, dt_get_running_task_num());
  EXPECT_EQ(2u, dt_get_running_vod_task_num());
  EXPECT_EQ(1u, dt_get_running_lan_task_num());
  EXPECT_EQ(0u, dt_get_waiting_lan_task_num());
  EXPECT_EQ(DT_TASK_NOT_FOUND, dt_remove_running_task(tasks[16]));
  ASSERT_EQ(0, dt_remove_running_task(tasks[2]));
  EXPECT_EQ(0u, dt_get_running_lan_task_num());
  ASSERT_EQ(0, dt_add_running_task(tasks[16], 1));
  ECM_RUNNING_STATUS st;
  ASSERT_EQ(0, dt_get_running_task(17, &st));
  EXPECT_EQ(uint32(ECM_TASK_RUNNING), st._state);
  // The result is ignored because tasks[2] has already left the table.
  for (DT_TASK *t : tasks) {
    dt_remove_running_task(t);
    drop(t);
  }
  EXPECT_EQ(0u, dt_get_running_task_num());
}

TEST(RunningTable, ReaderNeverSeesATornStatus) {
  dt_init_running_table();
  constexpr uint32 kTasks = 8;
  DT_TASK *tasks[kTasks];
  for (uint32 i = 0; i < kTasks; ++i) tasks[i] = new_task(i + 1, ECM_TASK_URL);
  std::atomic<bool> stop{false};
  std::atomic<long> seen{0};
  std::thread reader([&] {
    ECM_RUNNING_STATUS st;
    while (!stop.load()) {
      for (uint32 id = 1; id <= kTasks; ++id) {
        int32 ret = dt_get_running_task(id, &st);
        if (ret != 0) {
          // A removed task or a flag held by the owner is a normal answer here. A failed assertion
          // ends the reader, so the wait for a first good read also stops on failure.
          ASSERT_TRUE(ret == DT_TASK_NOT_FOUND || ret == DT_RUNNING_TABLE_BUSY) << ret;
          continue;
        }
        ++seen;
        // Every field of a status is written from one value at once.
        ASSERT_EQ(st._file_size, st._downloaded_size);
        ASSERT_EQ(uint32(st._file_size), st._dl_speed);
        ASSERT_EQ(st._dl_speed, st._ul_speed);
        ASSERT_EQ(st._ul_speed, st._working_pipes);
      }
    }
  });
  DT_RUNNING_SLOT copy[DT_RUNNING_SLOTS];
  for (uint32 round = 0; round < 3000; ++round) {
    DT_TASK *t = tasks[round % kTasks];
    if (dt_add_running_task(t, round) == DT_RUNNING_TABLE_BUSY) continue;
    // Copy, edit and write back is sound here because this thread is the table's sole writer.
    if (dt_copy_running_table(copy) == 0) {
      for (DT_RUNNING_SLOT &s : copy) {
        if (s._task_id == 0) continue;
        // Round 10 gives task 3 the value 73 and round 11 gives it 80, so a mix of two writes
        // shows as unequal fields.
        uint64 v = uint64(round) * 7 + s._task_id;
        s._status._file_size = v;
        s._status._downloaded_size = v;
        s._status._dl_speed = s._status._ul_speed = s._status._working_pipes = uint32(v);
      }
      dt_write_running_table(copy);
    }
    // In round 9 this is index 5, the task added in round 5, so the reader also meets slots being
    // emptied and refilled.
    if (round % 3 == 0) dt_remove_running_task(tasks[(round + 4) % kTasks]);
  }
  while (seen.load() == 0 && !::testing::Test::HasFailure()) std::this_thread::yield();
  stop = true;
  reader.join();
  for (DT_TASK *t : tasks) drop(t);
}

}  // namespace
