// The replacement-slot table and the dispatchers the platform calls go through.
#include "platform/custom_fun.h"

#include <sys/socket.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

// Lets the platform's system calls be replaced one by one at run time. Each dispatcher loads its
// slot once and calls that function with the unchanged arguments, or the system's own when the
// slot is null. The heap slots take another path: custom_fun_bind_heap hands them to the memory
// pool.
CUSTOM_FUN g_custom_fun{};

// Passes the values the two slots hold now; a slot changed later needs another call to reach the
// pool.
void custom_fun_bind_heap(void) {
  mpool_set_heap_hooks(g_custom_fun.heap_alloc.load(), g_custom_fun.heap_free.load());
}

// Slots are read relaxed: a test fills them before the calls it wants to affect.
#define CUSTOM_CALL(slot, system_call, ...)                                   \
  do {                                                                        \
    auto fn = g_custom_fun.slot.load(std::memory_order_relaxed);              \
    return fn != nullptr ? fn(__VA_ARGS__) : system_call(__VA_ARGS__);        \
  } while (0)

namespace {
// Starts writing dirty pages without waiting for them, so success does not mean that the data is
// on disk.
int _start_write_back(int fd, off_t offset, off_t length) {
  return sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}
}  // namespace

int custom_open(const char *path, int flags, mode_t mode) { CUSTOM_CALL(open, ::open, path, flags, mode); }

ssize_t custom_read(int fd, void *buf, size_t size) { CUSTOM_CALL(read, ::read, fd, buf, size); }

ssize_t custom_write(int fd, const void *buf, size_t size) { CUSTOM_CALL(write, ::write, fd, buf, size); }

ssize_t custom_pread(int fd, void *buf, size_t size, off_t offset) {
  CUSTOM_CALL(pread, ::pread, fd, buf, size, offset);
}

ssize_t custom_pwrite(int fd, const void *buf, size_t size, off_t offset) {
  CUSTOM_CALL(pwrite, ::pwrite, fd, buf, size, offset);
}

int custom_fsync(int fd) { CUSTOM_CALL(fsync, ::fsync, fd); }

int custom_fdatasync(int fd) { CUSTOM_CALL(fdatasync, ::fdatasync, fd); }

// posix_fallocate returns an error number and does not set errno, so a replacement has to report
// failure the same way.
int custom_fallocate(int fd, off_t offset, off_t length) {
  CUSTOM_CALL(fallocate, ::posix_fallocate, fd, offset, length);
}

int custom_write_back(int fd, off_t offset, off_t length) {
  CUSTOM_CALL(write_back, _start_write_back, fd, offset, length);
}

int custom_statvfs(const char *path, struct statvfs *st) { CUSTOM_CALL(statvfs, ::statvfs, path, st); }

int custom_renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags) {
  CUSTOM_CALL(renameat2, ::renameat2, from_dir, from, to_dir, to, flags);
}

// Has a slot of its own, so directory syncs can be made to fail while file syncs still work.
int custom_dir_fsync(int fd) { CUSTOM_CALL(dir_fsync, ::fsync, fd); }

int custom_socket(int domain, int type, int protocol) { CUSTOM_CALL(socket, ::socket, domain, type, protocol); }

int custom_socket_close(int fd) { CUSTOM_CALL(socket_close, ::close, fd); }

// No system call stands behind this one: without a hook the result is 0.
int custom_socket_hook(int fd, int kind) {
  custom_socket_hook_fn hook = g_custom_fun.socket_hook.load();
  return hook != nullptr ? hook(fd, kind) : 0;
}
