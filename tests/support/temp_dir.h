// A fresh folder under $TMPDIR for one test, removed with everything in it afterwards.
#pragma once

#include <cstdint>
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
// A file of size bytes drawn from a generator seeded with seed.
void write_random_file(const std::string &path, uint64_t size, uint32_t seed);

}  // namespace lumeo_test
