// epoll in place of kqueue's level-triggered read and write filters. The only user of epoll.
#include "platform/select/selector_epoll.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sd_errcode.h"

// Maps the selector's poller calls onto epoll system calls and translates the flags both ways, so
// epoll's constants stay out of the selector. It keeps no state beyond a constant call table: the
// descriptor that create hands out is passed to the other calls. Those calls give errno as a
// positive number, while poll negates it because its positive results are event counts.
enum { EPOLL_BATCH = 256 };

static int32 _epoll_create(int32 *poll_fd) {
  int fd = epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return errno;
  *poll_fd = fd;
  return SUCCESS;
}

static int32 _epoll_close(int32 poll_fd) { return close(poll_fd) == 0 ? SUCCESS : errno; }

static int32 _epoll_set_interest(int32 poll_fd, int32 fd, uint16 want, uint64 key, BOOL is_new) {
  struct epoll_event ev = {};
  // RDHUP lets a reader see the peer's close while unread data remains, as kqueue's EV_EOF does.
  if (want & SELECTOR_WANT_READ) ev.events |= EPOLLIN | EPOLLRDHUP;
  // EPOLLERR and EPOLLHUP are not asked for, since epoll reports them whatever the mask.
  if (want & SELECTOR_WANT_WRITE) ev.events |= EPOLLOUT;
  ev.data.u64 = key;
  if (epoll_ctl(poll_fd, is_new ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev) != 0) return errno;
  return SUCCESS;
}

static int32 _epoll_remove(int32 poll_fd, int32 fd) {
  struct epoll_event ev = {};
  if (epoll_ctl(poll_fd, EPOLL_CTL_DEL, fd, &ev) == 0) return SUCCESS;
  // The descriptor was closed first or is not in the epoll set, so there is nothing left to
  // remove.
  if (errno == EBADF || errno == ENOENT) return SUCCESS;
  return errno;
}

static int32 _epoll_poll(int32 poll_fd, SELECTOR_IO_EVENT *events, int32 max_events,
                         int32 timeout_ms) {
  struct epoll_event raw[EPOLL_BATCH];
  if (max_events < 1) max_events = 1;
  if (max_events > EPOLL_BATCH) max_events = EPOLL_BATCH;
  int n = epoll_wait(poll_fd, raw, max_events, timeout_ms < 0 ? -1 : timeout_ms);
  // A signal counts as a time-out, so the caller sees no events instead of a failure.
  if (n < 0) return errno == EINTR ? 0 : -errno;
  for (int i = 0; i < n; ++i) {
    uint32 e = 0;
    if (raw[i].events & EPOLLIN) e |= SELECTOR_IO_IN;
    if (raw[i].events & EPOLLOUT) e |= SELECTOR_IO_OUT;
    if (raw[i].events & EPOLLERR) e |= SELECTOR_IO_ERR;
    if (raw[i].events & EPOLLHUP) e |= SELECTOR_IO_HUP;
    if (raw[i].events & EPOLLRDHUP) e |= SELECTOR_IO_RDHUP;
    events[i].events = e;
    events[i].key = raw[i].data.u64;
  }
  return n;
}

static const SELECTOR_BACKEND g_epoll_backend = {
    _epoll_create, _epoll_close, _epoll_set_interest, _epoll_remove, _epoll_poll,
};

const SELECTOR_BACKEND *selector_epoll_backend(void) { return &g_epoll_backend; }
