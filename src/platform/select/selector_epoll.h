// The OS poller under the selector: four calls over one level-triggered epoll descriptor, kept
// behind a table so tests can put a failing poller in its place.
#pragma once

#include "platform/sd_types.h"

// What the poller reports for one descriptor, before the selector maps it onto a channel.
enum : uint32 {
  SELECTOR_IO_IN = 0x01,
  SELECTOR_IO_OUT = 0x04,
  SELECTOR_IO_ERR = 0x08,
  SELECTOR_IO_HUP = 0x10,
  SELECTOR_IO_RDHUP = 0x20,
};

// Interest bits handed to the poller (the same values as a channel's interest).
enum : uint16 { SELECTOR_WANT_READ = 0x01, SELECTOR_WANT_WRITE = 0x04 };

typedef struct tagSELECTOR_IO_EVENT {
  uint32 events;  // SELECTOR_IO_* bits
  uint64 key;     // what set_interest registered
} SELECTOR_IO_EVENT;

typedef struct tagSELECTOR_BACKEND {
  // 0 and the poller's descriptor, or errno.
  int32 (*create)(int32 *poll_fd);
  int32 (*close)(int32 poll_fd);
  // Registers the descriptor (is_new) or changes its interest; 0 or errno.
  int32 (*set_interest)(int32 poll_fd, int32 fd, uint16 want, uint64 key, BOOL is_new);
  // Drops the registration; a descriptor already closed or never registered is not an error.
  int32 (*remove)(int32 poll_fd, int32 fd);
  // Number of events (0 on time-out or interruption), or -errno. timeout_ms below 0 waits for ever.
  int32 (*poll)(int32 poll_fd, SELECTOR_IO_EVENT *events, int32 max_events, int32 timeout_ms);
} SELECTOR_BACKEND;

const SELECTOR_BACKEND *selector_epoll_backend(void);
