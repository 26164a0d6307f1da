// The ring of bytes between the network reader's thread (the one writer) and the demultiplexing
// thread (the one reader). It holds at most size - 1 unread bytes: equal indexes mean empty.
#pragma once

#include <atomic>

#include "platform/sd_types.h"

constexpr int32 LOOP_BUF_NET_SIZE = 2621441;  // 2.5 MiB and the byte that tells full from empty

struct LoopBuf {
  std::atomic<int32> write;  // changed by the writer only
  std::atomic<int32> read;   // changed by the reader only
  int32 size;
  uint8 *memory;
  int32 is_static;
};

// Size 0 means LOOP_BUF_NET_SIZE; the first buffer of that size takes the static block. 0, or 1
// when memory runs out.
int32 InitLoopBuf(LoopBuf *buf, int32 size);
// Bytes stored: at most the free room.
int32 PutLoopBuf(LoopBuf *buf, const void *data, int32 length);
// Bytes taken: at most the unread ones.
int32 GetLoopBuf(LoopBuf *buf, void *destination, int32 length);
int32 LoopBufLen(const LoopBuf *buf);
// Discards the content; only while the reader side does not read.
void LoopBufReset(LoopBuf *buf);
void ReleaseLoopBuf(LoopBuf *buf);
