/*
 * Gives tests a scratch folder of their own and whole-file helpers. The constructor makes the
 * folder, file() and write() build paths inside it, and the destructor removes the tree.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace lumeo_test {

TempDir::TempDir() {
  // An empty TMPDIR counts as unset.
  const char *base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lumeo-test-XXXXXX";
  // mkdtemp replaces the X's in place, so tmpl then holds the real name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string &name) const { return path_ + "/" + name; }

std::string TempDir::write(const std::string &name, const std::string &bytes) const {
  std::string p = file(name);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
  return p;
}

void write_random_file(const std::string &path, uint64_t size, uint32_t seed) {
  // The same seed and size give the same bytes.
  std::mt19937 gen(seed);
  std::vector<char> data(size);
  for (char &c : data) c = char(gen());
  std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

// A file that cannot be opened reads as "".
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace lumeo_test
