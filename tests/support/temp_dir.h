// A fresh folder under $TMPDIR for one test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace lumeo_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string &name) const;
  // Writes bytes to path()/name and gives the full path.
  std::string write(const std::string &name, const std::string &bytes) const;

 private:
  std::string path_;
};

std::string read_file(const std::string &path);

}  // namespace lumeo_test
