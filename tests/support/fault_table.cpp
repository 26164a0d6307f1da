/*
 * Puts functions into g_custom_fun that fail, shorten or count the platform's file and heap calls.
 * A Faults method stores its settings in file-level atomics first and then points the table at the
 * matching hook, which reads them on each call. The atomics belong to the process and not to a
 * Faults object, so a later setting for the same entry replaces the earlier one. A change of the
 * heap slot is followed by custom_fun_bind_heap, and the destructor empties the slots and restores
 * the pool's earlier mode.
 */
#include "support/fault_table.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "platform/custom_fun.h"
#include "platform/mem/mempool.h"

namespace lumeo_test {
namespace {

std::atomic<int> write_err{0};
std::atomic<int> writes_left{0};
std::atomic<size_t> write_max{0};
std::atomic<int> read_err{0};
std::atomic<int> reads_left{0};
std::atomic<size_t> read_max{0};
std::atomic<int> open_err{0};
std::atomic<int> fsync_err{0};
std::atomic<int> fallocate_err{0};
std::atomic<int> rename_err{0};
std::atomic<int> dir_fsync_err{0};
std::atomic<uint64_t> free_kb{0};
std::atomic<int> heap_left{0};
std::atomic<size_t> heap_min_failing{0};

// fetch_sub returns the count before the decrement, so with writes_left at 2 two calls pass and
// the third fails. write and pwrite draw on the same count.
bool _write_passes() { return writes_left.fetch_sub(1) > 0; }

size_t _write_size(size_t size) {
  size_t max = write_max.load();
  return max != 0 && size > max ? max : size;
}

ssize_t _write(int fd, const void *buf, size_t size) {
  if (_write_passes()) return ::write(fd, buf, _write_size(size));
  errno = write_err.load();
  return -1;
}

ssize_t _pwrite(int fd, const void *buf, size_t size, off_t offset) {
  if (_write_passes()) return ::pwrite(fd, buf, _write_size(size), offset);
  errno = write_err.load();
  return -1;
}

// A zero read_err settles the check before the counter is touched, which is how short_reads can
// shorten reads without failing one.
bool _read_fails() { return read_err.load() != 0 && reads_left.fetch_sub(1) <= 0; }

ssize_t _read(int fd, void *buf, size_t size) {
  if (_read_fails()) {
    errno = read_err.load();
    return -1;
  }
  size_t max = read_max.load();
  return ::read(fd, buf, max != 0 && size > max ? max : size);
}

ssize_t _pread(int fd, void *buf, size_t size, off_t offset) {
  if (_read_fails()) {
    errno = read_err.load();
    return -1;
  }
  size_t max = read_max.load();
  return ::pread(fd, buf, max != 0 && size > max ? max : size, offset);
}

int _open(const char *, int, mode_t) {
  errno = open_err.load();
  return -1;
}

int _fsync(int) {
  errno = fsync_err.load();
  return -1;
}

int _dir_fsync(int) {
  errno = dir_fsync_err.load();
  return -1;
}

// Hands the error back as its result and leaves errno alone, as posix_fallocate does, unlike the
// other failing file hooks here.
int _fallocate(int, off_t, off_t) { return fallocate_err.load(); }

int _renameat2(int, const char *, int, const char *, unsigned int) {
  errno = rename_err.load();
  return -1;
}

int _statvfs(const char *path, struct statvfs *st) {
  // The real call runs first, so a path that can't be queried still fails. The fragment size of
  // 1024 then makes the block counts read as KB: free_kb at 500 means 512000 bytes.
  if (::statvfs(path, st) != 0) return -1;
  st->f_frsize = 1024;
  st->f_bsize = 1024;
  st->f_bavail = free_kb.load();
  st->f_bfree = free_kb.load();
  return 0;
}

void *_heap_alloc(size_t size) { return heap_left.fetch_sub(1) > 0 ? malloc(size) : nullptr; }

void *_heap_alloc_small(size_t size) { return size < heap_min_failing.load() ? malloc(size) : nullptr; }

std::atomic<int> heap_calls{0};
std::atomic<int> heap_fail_at{-1};

// Calls are numbered from 0: with heap_fail_at at 2 the first two go through, the third gets null
// and later ones go through again.
void *_heap_alloc_one_fails(size_t size) { return heap_calls.fetch_add(1) == heap_fail_at.load() ? nullptr : malloc(size); }

}  // namespace

Faults::Faults() = default;

Faults::~Faults() {
  g_custom_fun.open = nullptr;
  g_custom_fun.read = nullptr;
  g_custom_fun.write = nullptr;
  g_custom_fun.pread = nullptr;
  g_custom_fun.pwrite = nullptr;
  g_custom_fun.fsync = nullptr;
  g_custom_fun.fallocate = nullptr;
  g_custom_fun.statvfs = nullptr;
  g_custom_fun.renameat2 = nullptr;
  g_custom_fun.dir_fsync = nullptr;
  g_custom_fun.socket = nullptr;
  g_custom_fun.socket_close = nullptr;
  g_custom_fun.socket_hook = nullptr;
  if (g_custom_fun.heap_alloc.load() != nullptr) {
    // Emptied before the rebinding, which would otherwise run with the failing hook still in the
    // table.
    g_custom_fun.heap_alloc = nullptr;
    custom_fun_bind_heap();
  }
  if (passthrough_changed_) mpool_set_passthrough(passthrough_before_ ? TRUE : FALSE);
}

void Faults::fail_writes(int err, int after) {
  write_err = err;
  writes_left = after;
  write_max = 0;
  g_custom_fun.write = &_write;
  g_custom_fun.pwrite = &_pwrite;
}

void Faults::short_writes(size_t max) {
  // Keeps the shared counter from failing these writes, since an earlier fail_writes may have left
  // it used up.
  writes_left = INT32_MAX;
  write_max = max;
  g_custom_fun.write = &_write;
  g_custom_fun.pwrite = &_pwrite;
}

void Faults::fail_reads(int err, int after) {
  read_err = err;
  reads_left = after;
  read_max = 0;
  g_custom_fun.read = &_read;
  g_custom_fun.pread = &_pread;
}

void Faults::short_reads(size_t max) {
  read_err = 0;
  read_max = max;
  g_custom_fun.read = &_read;
  g_custom_fun.pread = &_pread;
}

void Faults::fail_open(int err) {
  open_err = err;
  g_custom_fun.open = &_open;
}

void Faults::fail_fsync(int err) {
  fsync_err = err;
  g_custom_fun.fsync = &_fsync;
}

void Faults::fail_fallocate(int err) {
  fallocate_err = err;
  g_custom_fun.fallocate = &_fallocate;
}

void Faults::fail_rename(int err) {
  rename_err = err;
  g_custom_fun.renameat2 = &_renameat2;
}

void Faults::fail_dir_fsync(int err) {
  dir_fsync_err = err;
  g_custom_fun.dir_fsync = &_dir_fsync;
}

void Faults::free_disk_kb(uint64_t kb) {
  free_kb = kb;
  g_custom_fun.statvfs = &_statvfs;
}

void Faults::fail_heap(int after) {
  heap_left = after;
  g_custom_fun.heap_alloc = &_heap_alloc;
  custom_fun_bind_heap();
}

void Faults::pool_passthrough() {
  // Only the first call saves the mode; a second would record the TRUE set below, and the
  // destructor would then restore that.
  if (!passthrough_changed_) {
    passthrough_before_ = mpool_is_passthrough() != FALSE;
    passthrough_changed_ = true;
  }
  mpool_set_passthrough(TRUE);
}

void Faults::fail_heap_blocks(int after) {
  pool_passthrough();
  fail_heap(after);
}

void Faults::fail_heap_block_at(int n) {
  pool_passthrough();
  heap_calls = 0;
  heap_fail_at = n;
  g_custom_fun.heap_alloc = &_heap_alloc_one_fails;
  custom_fun_bind_heap();
}

int Faults::heap_blocks_asked() const { return heap_calls.load(); }

void Faults::fail_heap_from(size_t min_size) {
  pool_passthrough();
  heap_min_failing = min_size;
  g_custom_fun.heap_alloc = &_heap_alloc_small;
  custom_fun_bind_heap();
}

}  // namespace lumeo_test
