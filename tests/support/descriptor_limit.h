// The process's descriptor table for a test: a soft limit set for the guard's life, and
// descriptors held so that the next ones opened are numbered high or the table is full.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace lumeo_test {

// Sets the soft descriptor limit (at most the hard one) and restores it at the end.
class SoftDescriptorLimit {
 public:
  explicit SoftDescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    struct rlimit set = saved_;
    set.rlim_cur = soft < saved_.rlim_max ? soft : saved_.rlim_max;
    ok_ = setrlimit(RLIMIT_NOFILE, &set) == 0;
    value_ = set.rlim_cur;
  }
  ~SoftDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  SoftDescriptorLimit(const SoftDescriptorLimit &) = delete;
  SoftDescriptorLimit &operator=(const SoftDescriptorLimit &) = delete;
  bool ok() const { return ok_; }
  rlim_t value() const { return value_; }

 private:
  struct rlimit saved_ {};
  rlim_t value_ = 0;
  bool ok_ = false;
};

// Descriptors on /dev/null, closed at the end.
class HeldDescriptors {
 public:
  HeldDescriptors() = default;
  ~HeldDescriptors() { release(); }
  HeldDescriptors(const HeldDescriptors &) = delete;
  HeldDescriptors &operator=(const HeldDescriptors &) = delete;
  // Opens until the next descriptor would be numbered at least `at`; false when the table filled
  // first.
  bool up_to(int at) {
    for (;;) {
      int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      if (fd >= at - 1) {
        fds_.push_back(fd);
        return true;
      }
      fds_.push_back(fd);
    }
  }
  // Opens until the table is full; the count opened.
  size_t fill() {
    size_t n = 0;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0; ++n) fds_.push_back(fd);
    return n;
  }
  // Closes the last n held.
  void give_back(size_t n) {
    for (; n > 0 && !fds_.empty(); --n) {
      close(fds_.back());
      fds_.pop_back();
    }
  }
  void release() { give_back(fds_.size()); }

 private:
  std::vector<int> fds_;
};

}  // namespace lumeo_test
