// Notices count wake-ups only roughly: a consumer drains its queue after every wake-up, so a
// stray byte costs one empty pass and a dropped byte on a full pipe costs nothing.
#include "platform/select/notice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/sd_errcode.h"

int32 create_notice_handle(int32 *write_fd, int32 *read_fd) {
  if (!write_fd || !read_fd) return INVALID_ARGUMENT;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
  *read_fd = fds[0];
  *write_fd = fds[1];
  return SUCCESS;
}

int32 destory_notice_handle(int32 write_fd, int32 read_fd) {
  close(write_fd);
  if (read_fd != write_fd) close(read_fd);
  return SUCCESS;
}

namespace {

int32 _eventfd_notice(int32 fd) {
  const uint64_t one = 1;
  for (;;) {
    ssize_t n = write(fd, &one, sizeof one);
    if (n == ssize_t(sizeof one)) return SUCCESS;
    if (n < 0 && errno == EINTR) continue;
    // A counter at its top already holds wake-ups enough.
    if (n < 0 && errno == EAGAIN) return SUCCESS;
    return n < 0 ? errno : EIO;
  }
}

}  // namespace

int32 notice_impl(int32 write_fd) {
  const char byte = '0';
  for (;;) {
    ssize_t n = write(write_fd, &byte, 1);
    if (n == 1) return SUCCESS;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return SUCCESS;
    // An eventfd takes its count in eight bytes.
    if (n < 0 && errno == EINVAL) return _eventfd_notice(write_fd);
    return n < 0 ? errno : EIO;
  }
}

int32 reset_notice(int32 read_fd) {
  char byte;
  while (read(read_fd, &byte, 1) < 0 && errno == EINTR) {
  }
  return SUCCESS;
}

int32 drain_notice(int32 read_fd) {
  char bytes[1024];
  for (;;) {
    ssize_t n = read(read_fd, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < ssize_t(sizeof bytes)) return SUCCESS;
  }
}

int32 create_waitable_container(SELECTOR **container) {
  return create_selector(WAITABLE_CONTAINER_CHANNELS, container);
}

int32 add_notice_handle(SELECTOR *container, int32 read_fd) {
  return add_a_channel(container, read_fd, CHANNEL_READ,
                       reinterpret_cast<void *>(static_cast<intptr_t>(read_fd)));
}

int32 wait_for_notice(SELECTOR *container, int32 max, int32 *out_reads, int32 timeout_ms) {
  int32 ready[SELECTOR_MAX_EVENTS];
  int32 room = max < SELECTOR_MAX_EVENTS ? max : SELECTOR_MAX_EVENTS;
  int32 count = 0;
  if (room <= 0 || !out_reads) return SUCCESS;
  selector_wait_ready_list(container, timeout_ms < 0 ? -1 : timeout_ms, ready, room, &count);
  for (int32 i = 0; i < count; ++i) {
    void *data = get_channel_data(container, ready[i]);
    out_reads[i] = static_cast<int32>(reinterpret_cast<intptr_t>(data));
  }
  return SUCCESS;
}

// The poller's own descriptor is readable while any of its channels is: one ppoll on it waits with
// a timeout finer than the poller's milliseconds.
int32 wait_for_notice_us(SELECTOR *container, int32 max, int32 *out_reads, int32 timeout_us) {
  if (max <= 0 || !out_reads) return 0;
  pollfd poller = {container->_poll_fd, POLLIN, 0};
  const timespec span = {timeout_us / 1000000, long(timeout_us % 1000000) * 1000};
  if (ppoll(&poller, 1, &span, nullptr) <= 0) return 0;
  for (int32 i = 0; i < max; ++i) out_reads[i] = -1;
  wait_for_notice(container, max, out_reads, 0);
  int32 filled = 0;
  while (filled < max && out_reads[filled] >= 0) ++filled;
  return filled;
}

int32 destory_waitable_container(SELECTOR *container) { return destory_selector(container); }

// A queue whose notice cannot be made is taken down again.
int32 notice_queue_init(NOTICE_QUEUE *queue, uint32 count) {
  SD_CHECK(queue_init(&queue->_queue, count));
  int32 ret = create_notice_handle(&queue->_notice_write, &queue->_notice_read);
  if (ret != SUCCESS) {
    queue_uninit(&queue->_queue);
    return ret;
  }
  queue->_coalescing = FALSE;
  queue->_told.store(false);
  return SUCCESS;
}

int32 notice_queue_init_coalescing(NOTICE_QUEUE *queue, uint32 count) {
  SD_CHECK(queue_init(&queue->_queue, count));
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    int32 ret = errno;
    queue_uninit(&queue->_queue);
    return ret;
  }
  queue->_notice_write = queue->_notice_read = fd;
  queue->_coalescing = TRUE;
  queue->_told.store(false);
  return SUCCESS;
}

int32 notice_queue_uninit(NOTICE_QUEUE *queue) {
  destory_notice_handle(queue->_notice_write, queue->_notice_read);
  queue->_notice_write = -1;
  queue->_notice_read = -1;
  return sd_pass_err(queue_uninit(&queue->_queue));
}

// The exchange pairs with the reader's in notice_queue_rearm: either the reader's comes first and
// this push writes, or the reader sees the flag set and looks again, seeing this push.
int32 notice_queue_signal(NOTICE_QUEUE *queue) {
  if (!queue->_coalescing) return notice_impl(queue->_notice_write);
  if (queue->_told.exchange(true, std::memory_order_acq_rel)) return SUCCESS;
  int32 ret = _eventfd_notice(queue->_notice_write);
  if (ret != SUCCESS) queue->_told.store(false);
  return ret;
}

BOOL notice_queue_pending(NOTICE_QUEUE *queue) {
  return queue->_coalescing && queue->_told.load(std::memory_order_seq_cst) ? TRUE : FALSE;
}

// seq_cst, for the producers that check notice_queue_pending before they signal.
BOOL notice_queue_rearm(NOTICE_QUEUE *queue) {
  if (!queue->_coalescing) return FALSE;
  return queue->_told.exchange(false, std::memory_order_seq_cst) ? TRUE : FALSE;
}

int32 notice_queue_take(NOTICE_QUEUE *queue, void **out) {
  SD_CHECK(queue_pop(&queue->_queue, out));
  if (*out == nullptr && notice_queue_rearm(queue)) return queue_pop(&queue->_queue, out);
  return SUCCESS;
}

// No yield: on a crowded machine a yielding thread waits behind others for their whole slice, while
// a sleeper is woken ahead of them. The clock is read every few rounds only.
BOOL notice_spin_until(BOOL (*awake)(void *), BOOL (*ready)(void *), void *arg) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(NOTICE_SPIN_US);
  for (uint32 round = 1;; ++round) {
    if (ready(arg)) return TRUE;
    if (!awake(arg)) return FALSE;
    if (round % 16 == 0 && std::chrono::steady_clock::now() >= until) return ready(arg);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

int32 notice_queue_take_without_dealloc(NOTICE_QUEUE *queue, void **out) {
  SD_CHECK(queue_pop_without_dealloc(&queue->_queue, out));
  if (*out == nullptr && notice_queue_rearm(queue)) return queue_pop_without_dealloc(&queue->_queue, out);
  return SUCCESS;
}

int32 push_notice_node(NOTICE_QUEUE *queue, void *data) {
  SD_CHECK(queue_push(&queue->_queue, data));
  return notice_queue_signal(queue);
}

// A coalescing queue's wake-ups do not match its elements, so its pops leave them alone.
int32 pop_notice_node(NOTICE_QUEUE *queue, void **out) {
  *out = nullptr;
  SD_CHECK(queue_pop(&queue->_queue, out));
  if (*out && !queue->_coalescing) reset_notice(queue->_notice_read);
  return SUCCESS;
}

int32 push_notice_node_without_alloc(NOTICE_QUEUE *queue, void *data) {
  SD_CHECK(queue_push_without_alloc(&queue->_queue, data));
  return notice_queue_signal(queue);
}

int32 pop_notice_node_without_dealloc(NOTICE_QUEUE *queue, void **out) {
  *out = nullptr;
  SD_CHECK(queue_pop_without_dealloc(&queue->_queue, out));
  if (*out && !queue->_coalescing) reset_notice(queue->_notice_read);
  return SUCCESS;
}
