// Runs a function on the engine's loop thread from a test thread and waits for it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <semaphore>

#include "platform/loop/asyn_frame.h"
#include "platform/sd_errcode.h"

namespace lumeo_test {

inline void on_engine(const std::function<void()> &fn) {
  struct Job {
    const std::function<void()> *fn;
    std::binary_semaphore done{0};
  } job{&fn};
  ASSERT_EQ(SUCCESS, post_message_from_other_thread(
                         [](void *arg) {
                           Job *j = static_cast<Job *>(arg);
                           (*j->fn)();
                           j->done.release();
                         },
                         &job));
  job.done.acquire();
}

}  // namespace lumeo_test
