// The byte ring between the network reader's thread and the demultiplexer: one writer, one reader,
// indexes published with release and read with acquire, one static block for the common size.
#include "player/input/loop_buf.h"

#include <cstring>

#include "player/base/oxa_base.h"

namespace {

uint8 g_static_block[LOOP_BUF_NET_SIZE];
std::atomic_flag g_static_used = ATOMIC_FLAG_INIT;

// Unread bytes when the write index may have wrapped past the read index. In a ring of 10 with
// write 2 and read 7 it gives 10 - 7 + 2 = 5; equal indexes give 0.
int32 _unread(int32 write, int32 read, int32 size) { return write >= read ? write - read : size - read + write; }

}  // namespace

int32 InitLoopBuf(LoopBuf *buf, int32 size) {
  if (!buf || size < 0) return 1;
  // The fields are cleared before the size checks, so a ring whose setup fails has null memory and
  // the other calls on it do nothing.
  buf->write.store(0, std::memory_order_relaxed);
  buf->read.store(0, std::memory_order_relaxed);
  buf->memory = nullptr;
  buf->is_static = 0;
  buf->size = 0;
  if (size == 0) size = LOOP_BUF_NET_SIZE;
  if (size < 2) return 1;
  // The flag is tested only for the common size, so other sizes leave the static block free; a
  // second ring of that size gets heap memory.
  if (size == LOOP_BUF_NET_SIZE && !g_static_used.test_and_set(std::memory_order_acquire)) {
    buf->memory = g_static_block;
    buf->is_static = 1;
  } else {
    buf->memory = static_cast<uint8 *>(oxa_malloc(static_cast<size_t>(size)));
    if (!buf->memory) return 1;
  }
  buf->size = size;
  return 0;
}

int32 PutLoopBuf(LoopBuf *buf, const void *data, int32 length) {
  if (!buf || !buf->memory || !data || length <= 0) return 0;
  int32 write = buf->write.load(std::memory_order_relaxed);
  int32 read = buf->read.load(std::memory_order_acquire);
  // One byte stays unused: a ring of 10 with 9 unread bytes has no room, because a tenth would
  // make the indexes equal and read as empty.
  int32 room = buf->size - 1 - _unread(write, read, buf->size);
  int32 n = length < room ? length : room;
  if (n <= 0) return 0;
  // The copy splits at the end of the block. In a ring of 10 with write 8 and 5 bytes to store, 2
  // go to the end, 3 to the start, and write becomes 3.
  int32 first = buf->size - write < n ? buf->size - write : n;
  memcpy(buf->memory + write, data, static_cast<size_t>(first));
  if (n > first) memcpy(buf->memory, static_cast<const uint8 *>(data) + first, static_cast<size_t>(n - first));
  // Published after the copy, so a reader that sees the new index also sees the bytes.
  buf->write.store((write + n) % buf->size, std::memory_order_release);
  return n;
}

int32 GetLoopBuf(LoopBuf *buf, void *destination, int32 length) {
  if (!buf || !buf->memory || !destination || length <= 0) return 0;
  int32 read = buf->read.load(std::memory_order_relaxed);
  int32 write = buf->write.load(std::memory_order_acquire);
  int32 unread = _unread(write, read, buf->size);
  int32 n = length < unread ? length : unread;
  if (n <= 0) return 0;
  int32 first = buf->size - read < n ? buf->size - read : n;
  memcpy(destination, buf->memory + read, static_cast<size_t>(first));
  if (n > first) memcpy(static_cast<uint8 *>(destination) + first, buf->memory, static_cast<size_t>(n - first));
  // Moving the index frees the space for the writer, so it has to follow the copy out.
  buf->read.store((read + n) % buf->size, std::memory_order_release);
  return n;
}

int32 LoopBufLen(const LoopBuf *buf) {
  if (!buf || !buf->memory) return 0;
  return _unread(buf->write.load(std::memory_order_acquire), buf->read.load(std::memory_order_acquire), buf->size);
}

void LoopBufReset(LoopBuf *buf) {
  if (!buf) return;
  buf->read.store(0, std::memory_order_release);
  buf->write.store(0, std::memory_order_release);
}

void ReleaseLoopBuf(LoopBuf *buf) {
  if (!buf || !buf->memory) return;
  // The static block is handed back by clearing its flag, not freed; the next ring of the common
  // size can take it.
  if (buf->is_static) {
    g_static_used.clear(std::memory_order_release);
  } else {
    oxa_free(buf->memory);
  }
  buf->memory = nullptr;
  buf->is_static = 0;
  buf->size = 0;
  buf->write.store(0, std::memory_order_relaxed);
  buf->read.store(0, std::memory_order_relaxed);
}
