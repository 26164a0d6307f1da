// Points the framework's home and temporary folders at a test's own folder for its lifetime.
#pragma once

#include <string>

#include "support/temp_dir.h"
#include "ui/resource/resource_path.h"

namespace catalogue_test {

class HomePaths {
 public:
  HomePaths() : home_(dir_.path() + "/"), tmp_(home_ + "tmp/") {
    g_home_path = home_.data();
    g_tmp_path = tmp_.data();
  }
  ~HomePaths() {
    g_home_path = nullptr;
    g_tmp_path = nullptr;
  }
  HomePaths(const HomePaths &) = delete;
  HomePaths &operator=(const HomePaths &) = delete;
  const std::string &home() const { return home_; }
  const std::string &tmp() const { return tmp_; }
  // Writes a file below the home folder (folders made as needed) and gives its full path.
  std::string write(const std::string &below_home, const std::string &bytes) const {
    return dir_.write(below_home, bytes);
  }

 private:
  lumeo_test::TempDir dir_;
  std::string home_;
  std::string tmp_;
};

}  // namespace catalogue_test
