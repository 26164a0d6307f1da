// The platform layer's file calls in the order they were made, from any thread, while a CallLog
// lives: "w <path> <bytes>" for a write, "s <path>" for a sync of a file or a folder, "r <from> <to>"
// for a rename. Paths of open files are read back from /proc, so they are the system's own.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/custom_fun.h"

namespace lumeo_test {

namespace file_call_log {

inline std::mutex g_lock;
inline std::vector<std::string> g_calls;

inline std::string path_of(int fd) {
  char link[64], target[1024] = {};
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, size_t(n)) : std::string();
}
inline void note(const std::string &call) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_calls.push_back(call);
}
inline ssize_t logged_write(int fd, const void *buf, size_t size) {
  const ssize_t n = ::write(fd, buf, size);
  if (n > 0) note("w " + path_of(fd) + " " + std::to_string(n));
  return n;
}
inline ssize_t logged_pwrite(int fd, const void *buf, size_t size, off_t offset) {
  const ssize_t n = ::pwrite(fd, buf, size, offset);
  if (n > 0) note("w " + path_of(fd) + " " + std::to_string(n));
  return n;
}
inline int logged_fsync(int fd) {
  note("s " + path_of(fd));
  return ::fsync(fd);
}
inline int logged_fdatasync(int fd) {
  note("s " + path_of(fd));
  return ::fdatasync(fd);
}
inline int logged_renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags) {
  const int r = ::renameat2(from_dir, from, to_dir, to, flags);
  if (r == 0) note(std::string("r ") + from + " " + to);
  return r;
}

}  // namespace file_call_log

class CallLog {
 public:
  CallLog() {
    {
      std::lock_guard<std::mutex> guard(file_call_log::g_lock);
      file_call_log::g_calls.clear();
    }
    hook(true);
  }
  ~CallLog() { hook(false); }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> guard(file_call_log::g_lock);
    return file_call_log::g_calls;
  }
  std::vector<std::string> syncs() const {
    std::vector<std::string> out;
    for (const std::string &c : calls()) {
      if (c[0] == 's') out.push_back(c.substr(2));
    }
    return out;
  }
  // Writes to path after its last sync.
  std::vector<std::string> unsynced(const std::string &path) const {
    std::vector<std::string> out;
    for (const std::string &c : calls()) {
      if (c == "s " + path) out.clear();
      else if (c.rfind("w " + path + " ", 0) == 0) out.push_back(c);
    }
    return out;
  }
  size_t writes(const std::string &path) const {
    size_t n = 0;
    for (const std::string &c : calls()) n += c.rfind("w " + path + " ", 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  static void hook(bool on) {
    using namespace file_call_log;
    g_custom_fun.write.store(on ? logged_write : nullptr);
    g_custom_fun.pwrite.store(on ? logged_pwrite : nullptr);
    g_custom_fun.fsync.store(on ? logged_fsync : nullptr);
    g_custom_fun.fdatasync.store(on ? logged_fdatasync : nullptr);
    g_custom_fun.dir_fsync.store(on ? logged_fsync : nullptr);
    g_custom_fun.renameat2.store(on ? logged_renameat2 : nullptr);
  }
};

}  // namespace lumeo_test
