/*
 * Wraps the platform's file calls so that each one passes through a shared counter before the real
 * call is made, and the process kills itself when the counter reaches the chosen number.
 */
#include "support/file_call_kill.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/custom_fun.h"

namespace lumeo_test {
namespace {

long g_calls = 0;
long g_kill_at = -1;

void count_call() {
  // The count is raised before the comparison, so numbering starts at 1: with g_kill_at at 3 two
  // calls complete and the third never reaches the system.
  if (++g_calls == g_kill_at) raise(SIGKILL);
}
ssize_t k_write(int fd, const void *b, size_t n) { count_call(); return ::write(fd, b, n); }
ssize_t k_pwrite(int fd, const void *b, size_t n, off_t o) { count_call(); return ::pwrite(fd, b, n, o); }
int k_fsync(int fd) { count_call(); return ::fsync(fd); }
int k_fallocate(int fd, off_t o, off_t n) { count_call(); return posix_fallocate(fd, o, n); }
int k_rename(int a, const char *f, int b, const char *t, unsigned int flags) {
  count_call();
  return ::renameat2(a, f, b, t, flags);
}

}  // namespace

void kill_at_file_call(long at) {
  g_calls = 0;
  g_kill_at = at;
  g_custom_fun.write = k_write;
  g_custom_fun.pwrite = k_pwrite;
  g_custom_fun.fsync = k_fsync;
  g_custom_fun.fallocate = k_fallocate;
  g_custom_fun.renameat2 = k_rename;
  g_custom_fun.dir_fsync = k_fsync;
}

long file_calls() { return g_calls; }

}  // namespace lumeo_test
