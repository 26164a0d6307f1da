// The peer of the blocking-call benchmarks: one server thread answering requests under a mutex
// and two condition variables.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace bench_peers {

struct CondServer {
  std::mutex lock;
  std::condition_variable request, reply;
  std::mutex callers;  // one request in flight, as with the post lock
  bool pending = false, done = false, quit = false;
  std::thread thread{[this] {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      request.wait(guard, [this] { return pending || quit; });
      if (quit) return;
      pending = false;
      done = true;
      reply.notify_one();
    }
  }};
  ~CondServer() {
    {
      std::lock_guard<std::mutex> guard(lock);
      quit = true;
    }
    request.notify_one();
    thread.join();
  }
  void call() {
    std::lock_guard<std::mutex> one(callers);
    std::unique_lock<std::mutex> guard(lock);
    pending = true;
    request.notify_one();
    reply.wait(guard, [this] { return done; });
    done = false;
  }
};

}  // namespace bench_peers
