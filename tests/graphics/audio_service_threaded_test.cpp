/*
 * Runs a feeding, a clock-reading and a flushing thread against one audio handle to check that
 * they can share its ring. The feeder ends the run by setting stop, and the flusher raises epoch
 * before and after each flush so that the reader can tell which readings overlapped one. Problems
 * are counted in atomics and asserted after the threads are joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/audio_fixture.h"
#include "graphics/output/audio_service.h"

TEST(AudioServiceThreads, QueueClockAndFlushShareOneRing) {
  lumeo_test::run_audio_case(lumeo_test::null_backend(), [] {
    AUDIO_SERVICE *h = create_audio_service(0, 1, 16);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->impl, nullptr);
    std::vector<char> pcm = lumeo_test::silence16(88, 1);  // 2 ms
    // Odd while a flush runs; a clock pair read within one even value saw no flush.
    std::atomic<int> epoch{0};
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0}, negative_count{0}, backwards{0}, clock_reads{0};

    std::thread queue([&] {
      for (int64 ts = 1; ts <= 500; ts++) {
        lumeo_test::wait_queue_below(h, 50, 200);
        if (play_audio_buffer(h, pcm.data(), static_cast<int32>(pcm.size()), ts) != 0) refused++;
      }
      stop = true;
    });
    std::thread clock([&] {
      int64 last = -1;
      int last_epoch = -1;
      while (!stop) {
        int before = epoch.load();
        int64 ts = get_audio_service_ts(h);
        int count = get_audio_service_frame_count(h);
        int after = epoch.load();
        clock_reads++;
        if (count < 0) negative_count++;
        // A reading that overlapped a flush proves nothing about order, so it is dropped.
        if (before != after || (before & 1)) continue;
        // A new epoch means a flush came in between, so the earlier timestamp is no longer a valid
        // lower bound.
        if (before != last_epoch) last = -1;
        last_epoch = before;
        if (ts != -1 && last != -1 && ts < last) backwards++;
        if (ts != -1) last = ts;
      }
    });
    std::thread flusher([&] {
      for (int i = 0; i < 10 && !stop; i++) {
        usleep(30000);
        epoch++;
        empty_audio_buffer(h);
        epoch++;
        if (i % 3 == 0) {
          pause_audio_service(h);
          replay_audio_service(h);
        }
      }
    });
    queue.join();
    clock.join();
    flusher.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(negative_count.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_GT(clock_reads.load(), 0);
    EXPECT_GE(get_audio_service_frame_count(h), 0);
    destroy_audio_service(h);
    uninit_audio_service();
  });
}
