// A table of channels over one OS poller: the socket thread waits on one for socket readiness,
// and every waitable container is one whose channels are notice read ends.
#pragma once

#include "platform/select/selector_epoll.h"
#include "platform/sd_types.h"

// A channel's interest and ready flags.
enum : uint16 {
  CHANNEL_READ = 0x01,
  CHANNEL_WRITE = 0x04,
  CHANNEL_ERROR = 0x08,
  CHANNEL_ERROR_MASK = 0x38,
};

enum : int32 { SELECTOR_MAX_EVENTS = 256 };

typedef struct tagCHANNEL {
  int32 _fd;         // -1 when free
  uint16 _interest;  // CHANNEL_READ | CHANNEL_WRITE
  uint16 _ready;     // set by selector_wait, valid until the next wait
} CHANNEL;

typedef struct tagSELECTOR {
  int32 _poll_fd;
  int32 _channel_count;
  int32 _first_free;  // lowest index that may be free
  int32 _highest;     // highest used index, -1 when none
  CHANNEL *_channels;
  void **_channel_data;
  const SELECTOR_BACKEND *_backend;
} SELECTOR;

int32 create_selector(int32 count, SELECTOR **selector);
int32 destory_selector(SELECTOR *selector);

// interest: bit 1 read; 2 or 4 write. One channel per descriptor: a second add gives EEXIST.
int32 add_a_channel(SELECTOR *selector, int32 fd, int32 interest, void *data);
// index -1 looks the descriptor up.
int32 modify_a_channel(SELECTOR *selector, int32 index, int32 fd, int32 interest, void *data);
int32 del_a_channel(SELECTOR *selector, int32 index, int32 fd);
BOOL is_channel_full(SELECTOR *selector);
int32 get_channel_error(void);

// Waits (timeout_ms below 0: without limit) and marks the ready channels. Gives the number of
// events, 0 on time-out or interruption, negative on failure. One waiting thread only.
int32 selector_wait(SELECTOR *selector, int32 timeout_ms);
// Start with *io_index = -1; 2351 when no further channel is ready.
int32 get_next_channel(SELECTOR *selector, int32 *io_index);
BOOL is_channel_readable(SELECTOR *selector, int32 index);
BOOL is_channel_writable(SELECTOR *selector, int32 index);
BOOL is_channel_error(SELECTOR *selector, int32 index);
void *get_channel_data(SELECTOR *selector, int32 index);

// A wait that leaves the channels' ready flags alone, so several threads may wait on one
// selector: the indices of up to room ready channels, in channel order, go to the caller's array.
// Same result as selector_wait.
int32 selector_wait_ready_list(SELECTOR *selector, int32 timeout_ms, int32 *ready_indices,
                               int32 room, int32 *ready_count);

// Test seam: selectors created from now on use this poller (null: epoll).
void selector_set_backend(const SELECTOR_BACKEND *backend);
