// Inputs as the parsers meet them: an exact heap copy, so a read past the bytes is caught, or a
// file in a per-process temporary folder that is emptied after each input and removed at exit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace lumeo_fuzz {

// Exactly size bytes (one when there are none), unterminated.
inline std::unique_ptr<char[]> exact_copy(const uint8_t *data, size_t size) {
  std::unique_ptr<char[]> held(new char[size ? size : 1]);
  if (size != 0) memcpy(held.get(), data, size);
  return held;
}

// In memory where the system has it: the parsers' saves sync, and a sync to disk would dominate.
// A plain array: the exit handler runs after static strings are destroyed.
inline const char *temp_folder() {
  static char folder[] = "/dev/shm/lumeo-fuzz.XXXXXX";
  static const bool made = [] {
    if (mkdtemp(folder) == nullptr) {
      memcpy(folder, "/tmp/lumeo-fuzz.XXXXXX", sizeof "/tmp/lumeo-fuzz.XXXXXX");
      if (mkdtemp(folder) == nullptr) abort();
    }
    atexit([] { std::filesystem::remove_all(folder); });
    return true;
  }();
  (void)made;
  return folder;
}

inline std::string temp_path(const char *name) { return std::string(temp_folder()) + "/" + name; }

// Writes the bytes as the named file of the folder; gives its path.
inline std::string write_temp(const char *name, const void *data, size_t size) {
  std::string path = temp_path(name);
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr || (size != 0 && fwrite(data, 1, size, f) != size) || fclose(f) != 0) abort();
  return path;
}

// Writes more bytes into a file written before, at the offset; a gap reads as zeros.
inline void write_temp_at(const std::string &path, uint64_t offset, const void *data, size_t size) {
  FILE *f = fopen(path.c_str(), "r+b");
  if (f == nullptr || fseeko(f, off_t(offset), SEEK_SET) != 0 || (size != 0 && fwrite(data, 1, size, f) != size) ||
      fclose(f) != 0) {
    abort();
  }
}

// Everything the parser or the target left in the folder goes.
inline void clear_temp() {
  for (const auto &entry : std::filesystem::directory_iterator(temp_folder())) std::filesystem::remove_all(entry);
}

}  // namespace lumeo_fuzz
