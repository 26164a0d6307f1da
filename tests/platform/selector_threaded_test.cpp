// A wait interrupted by a signal is a wait with no events.
#include "platform/select/selector.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/sd_errcode.h"

namespace {

void _on_signal(int) {}

TEST(SelectorSignal, InterruptedWaitGivesZero) {
  struct sigaction sa = {}, old = {};
  sa.sa_handler = _on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the wait must see EINTR
  ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));

  SELECTOR *sel = nullptr;
  ASSERT_EQ(SUCCESS, create_selector(4, &sel));
  int p[2];
  ASSERT_EQ(0, pipe2(p, O_CLOEXEC | O_NONBLOCK));
  ASSERT_EQ(SUCCESS, add_a_channel(sel, p[0], CHANNEL_READ, nullptr));

  std::atomic<bool> done{false};
  std::atomic<int32> result{-100};
  std::thread waiter([&] {
    result = selector_wait(sel, -1);
    done = true;
  });
  pthread_t handle = waiter.native_handle();
  // A signal that lands before the wait begins is lost; keep sending until the waiter returns.
  for (int i = 0; i < 20000 && !done.load(); ++i) {
    pthread_kill(handle, SIGUSR1);
    usleep(500);
  }
  if (!done.load()) (void)write(p[1], "x", 1);
  waiter.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(0, result.load());

  destory_selector(sel);
  close(p[0]);
  close(p[1]);
  sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
