// Test-only filling of the platform's replacement table (g_custom_fun): a full disk, failing or
// short reads, a chosen free space, a failing heap (the one way tests fail the heap). One Faults object per test; its destructor
// empties every slot again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumeo_test {

class Faults {
 public:
  Faults();
  ~Faults();
  Faults(const Faults &) = delete;
  Faults &operator=(const Faults &) = delete;

  // write, pwrite (and so every flushed write) fail with err once `after` calls went through.
  void fail_writes(int err, int after = 0);
  // write and pwrite take at most max bytes a call.
  void short_writes(size_t max);
  // read and pread fail with err once `after` calls went through.
  void fail_reads(int err, int after = 0);
  // read and pread deliver at most max bytes a call.
  void short_reads(size_t max);
  void fail_open(int err);
  void fail_fsync(int err);
  void fail_fallocate(int err);
  void fail_rename(int err);
  // The flush of a folder after a replacing rename.
  void fail_dir_fsync(int err);
  // statvfs of any path reports this much space available, in KB.
  void free_disk_kb(uint64_t kb);
  // The heap behind the memory pool returns null once `after` allocations went through.
  void fail_heap(int after = 0);
  // fail_heap with the pool in pass-through mode until the object ends: every sd_malloc and every
  // slip is then a heap block of its own, so each one counts and each one can fail.
  void fail_heap_blocks(int after = 0);
  // With the pool in pass-through mode: every heap block of at least min_size bytes fails, smaller
  // ones go through.
  void fail_heap_from(size_t min_size);
  // With the pool in pass-through mode: heap block number n (from 0, counted from this call) fails
  // alone; -1 fails none and only counts.
  void fail_heap_block_at(int n);
  // Heap blocks asked for since fail_heap_block_at.
  int heap_blocks_asked() const;

 private:
  void pool_passthrough();
  bool passthrough_changed_ = false;
  bool passthrough_before_ = false;
};

}  // namespace lumeo_test
