// Makes the heap refuse blocks for the lifetime of a scope: every sd_malloc and slip then comes
// from the heap (pass-through), and the heap hands out `allowed` blocks before it fails.
#pragma once

#include <atomic>
#include <cstdlib>

#include "platform/mempool.h"

class FailingHeap {
 public:
  explicit FailingHeap(int allowed = 0) : passthrough_(mpool_is_passthrough()) {
    left().store(allowed);
    mpool_set_passthrough(TRUE);
    mpool_set_heap_hooks(&alloc, nullptr);
  }
  ~FailingHeap() {
    mpool_set_heap_hooks(nullptr, nullptr);
    mpool_set_passthrough(passthrough_);
  }
  FailingHeap(const FailingHeap &) = delete;
  FailingHeap &operator=(const FailingHeap &) = delete;

 private:
  static std::atomic<int> &left() {
    static std::atomic<int> count{0};
    return count;
  }
  static void *alloc(size_t n) { return left().fetch_sub(1) > 0 ? malloc(n) : nullptr; }

  BOOL passthrough_;
};
