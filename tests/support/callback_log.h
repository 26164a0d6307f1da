// What loop callbacks reported, read from the test thread: the callback's name, its error and
// its byte count, in the order they came.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lumeo_test {

struct CallbackReport {
  std::string name;
  int32_t err;
  uint32_t bytes;
};

class CallbackLog {
 public:
  void add(const char *name, int32_t err, uint32_t bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    reports_.push_back({name, err, bytes});
  }
  std::vector<CallbackReport> all() const {
    std::lock_guard<std::mutex> guard(lock_);
    return reports_;
  }
  size_t count(const std::string &name) const {
    std::lock_guard<std::mutex> guard(lock_);
    size_t n = 0;
    for (const CallbackReport &r : reports_) n += r.name == name;
    return n;
  }
  size_t size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return reports_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    reports_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<CallbackReport> reports_;
};

}  // namespace lumeo_test
