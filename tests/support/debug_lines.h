// The developer's diagnostic lines, turned on and captured for the life of the object: what a
// test reads back is what a run with LUMEO_DEBUG set writes to standard error.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace lumeo_test {

class DebugLines {
 public:
  DebugLines() {
    const char *was = std::getenv("LUMEO_DEBUG");
    had_ = was != nullptr;
    if (had_) was_ = was;
    setenv("LUMEO_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
  }
  ~DebugLines() {
    if (!taken_) text();
  }
  DebugLines(const DebugLines &) = delete;
  DebugLines &operator=(const DebugLines &) = delete;

  // Ends the capture; the lines written since it began.
  std::string text() {
    if (taken_) return got_;
    taken_ = true;
    got_ = testing::internal::GetCapturedStderr();
    if (had_) {
      setenv("LUMEO_DEBUG", was_.c_str(), 1);
    } else {
      unsetenv("LUMEO_DEBUG");
    }
    return got_;
  }

 private:
  bool had_ = false;
  bool taken_ = false;
  std::string was_;
  std::string got_;
};

}  // namespace lumeo_test
