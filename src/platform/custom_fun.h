// Replacement slots for the system calls of the platform layer. A call consults its slot first and
// uses the operating system only when the slot is empty. The product fills no slot; tests do, to make
// a disk full, a read short or the heap fail on demand.
#pragma once

#include <sys/statvfs.h>
#include <sys/types.h>

#include <atomic>

#include "platform/mem/mempool.h"
#include "platform/sd_types.h"

// Each slot has the system call's own contract: -1 and errno on failure, except fallocate, which
// returns the error number as posix_fallocate does.
typedef int (*custom_open_fn)(const char *path, int flags, mode_t mode);
typedef ssize_t (*custom_read_fn)(int fd, void *buf, size_t size);
typedef ssize_t (*custom_write_fn)(int fd, const void *buf, size_t size);
typedef ssize_t (*custom_pread_fn)(int fd, void *buf, size_t size, off_t offset);
typedef ssize_t (*custom_pwrite_fn)(int fd, const void *buf, size_t size, off_t offset);
typedef int (*custom_fsync_fn)(int fd);
typedef int (*custom_fallocate_fn)(int fd, off_t offset, off_t length);
// Starts the write-back of a span without waiting for it, as sync_file_range(SYNC_FILE_RANGE_WRITE).
typedef int (*custom_write_back_fn)(int fd, off_t offset, off_t length);
typedef int (*custom_statvfs_fn)(const char *path, struct statvfs *st);
typedef int (*custom_renameat2_fn)(int from_dir, const char *from, int to_dir, const char *to,
                                   unsigned int flags);

typedef int (*custom_socket_fn)(int domain, int type, int protocol);
typedef int (*custom_socket_close_fn)(int fd);
// Runs after a socket is made (kind 0) or accepted (kind 1); a nonzero result closes it again.
typedef int (*custom_socket_hook_fn)(int fd, int kind);

typedef struct tagCUSTOM_FUN {
  std::atomic<custom_open_fn> open;
  std::atomic<custom_read_fn> read;
  std::atomic<custom_write_fn> write;
  std::atomic<custom_pread_fn> pread;
  std::atomic<custom_pwrite_fn> pwrite;
  std::atomic<custom_fsync_fn> fsync;
  std::atomic<custom_fallocate_fn> fallocate;
  std::atomic<custom_statvfs_fn> statvfs;
  std::atomic<custom_renameat2_fn> renameat2;
  std::atomic<custom_fsync_fn> dir_fsync;  // the flush of a folder after a rename in it
  std::atomic<sd_heap_alloc_fn> heap_alloc;
  std::atomic<sd_heap_free_fn> heap_free;
  std::atomic<custom_socket_fn> socket;              // the socket creation slot (20)
  std::atomic<custom_socket_close_fn> socket_close;  // the socket closing slot (21)
  std::atomic<custom_socket_hook_fn> socket_hook;    // the after-create hook (11)
  std::atomic<custom_fsync_fn> fdatasync;            // the data file's sync before a record claims it
  std::atomic<custom_write_back_fn> write_back;
} CUSTOM_FUN;

extern CUSTOM_FUN g_custom_fun;

// The pool keeps heap hooks of its own; this hands it the table's heap slots (empty slots give
// back malloc and free). Whoever changes a heap slot calls it.
void custom_fun_bind_heap(void);

// The calls below run the slot when it is filled, else the system call.
int custom_open(const char *path, int flags, mode_t mode);
ssize_t custom_read(int fd, void *buf, size_t size);
ssize_t custom_write(int fd, const void *buf, size_t size);
ssize_t custom_pread(int fd, void *buf, size_t size, off_t offset);
ssize_t custom_pwrite(int fd, const void *buf, size_t size, off_t offset);
int custom_fsync(int fd);
int custom_fdatasync(int fd);
int custom_fallocate(int fd, off_t offset, off_t length);
int custom_write_back(int fd, off_t offset, off_t length);
int custom_statvfs(const char *path, struct statvfs *st);
int custom_renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags);
int custom_dir_fsync(int fd);
int custom_socket(int domain, int type, int protocol);
int custom_socket_close(int fd);
// 0 when the slot is empty.
int custom_socket_hook(int fd, int kind);
