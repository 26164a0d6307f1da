// A door threads wait at until the test opens it for good (a server's reply held back).
#pragma once

#include <condition_variable>
#include <mutex>

namespace lumeo_test {

class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace lumeo_test
