// Test-only filling of the platform's replacement table (g_custom_fun): a full disk, failing or
// short reads, a chosen free space, a failing heap. One Faults object per test; its destructor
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
  void fail_reads(int err);
  // read and pread deliver at most max bytes a call.
  void short_reads(size_t max);
  void fail_open(int err);
  void fail_fsync(int err);
  void fail_fallocate(int err);
  void fail_rename(int err);
  // statvfs of any path reports this much space available, in KB.
  void free_disk_kb(uint64_t kb);
  // The heap behind the memory pool returns null once `after` allocations went through.
  void fail_heap(int after = 0);
};

}  // namespace lumeo_test
