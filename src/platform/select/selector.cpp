// Channel table over a swappable poller. Channels keep their index for life, so the poller's key
// carries the index and the descriptor and an event finds its channel without a search.
#include "platform/select/selector.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/console.h"

// Ties descriptors to caller data in a fixed-size table and passes their interest to a poller
// reached through a table of function pointers. Adding, changing or deleting a channel asks the
// poller first and touches the table after that succeeds, so a failed call leaves the table
// unchanged. A wait finds each event's channel from the index packed in its key, then sets ready
// flags or fills a sorted index list that bypasses them. _first_free and _highest bound the scans,
// so adding and deleting must keep them exact.
static std::atomic<const SELECTOR_BACKEND *> g_selector_backend{nullptr};

// A selector copies this pointer at creation, so the backend must outlive the selectors made from
// it, and a later change does not reach them.
void selector_set_backend(const SELECTOR_BACKEND *backend) { g_selector_backend.store(backend); }

static uint16 _want_of(int32 interest) {
  uint16 want = 0;
  if (interest & 0x01) want |= CHANNEL_READ;
  if (interest & 0x06) want |= CHANNEL_WRITE;
  return want;
}

static uint64 _key_of(int32 index, int32 fd) {
  return (uint64(uint32(index)) << 32) | uint32(fd);
}

// A read-interested channel reports the peer's close or an error as error, as kqueue's EV_EOF did;
// a failed connect must wake its writer, so error and hang-up also count as writable.
static uint16 _ready_of(uint16 interest, uint32 events) {
  uint16 ready = 0;
  if (interest & CHANNEL_READ) {
    // Close and error win over IN, so a reader with data still unread gets CHANNEL_ERROR without
    // CHANNEL_READ. With both interests, IN | OUT | RDHUP (0x25) gives CHANNEL_ERROR |
    // CHANNEL_WRITE (0x0C).
    if (events & (SELECTOR_IO_RDHUP | SELECTOR_IO_HUP | SELECTOR_IO_ERR))
      ready |= CHANNEL_ERROR;
    else if (events & SELECTOR_IO_IN)
      ready |= CHANNEL_READ;
  }
  if ((interest & CHANNEL_WRITE) &&
      (events & (SELECTOR_IO_OUT | SELECTOR_IO_ERR | SELECTOR_IO_HUP)))
    ready |= CHANNEL_WRITE;
  return ready;
}

// The channel an event belongs to, or -1 for a stale key.
static int32 _channel_of(const SELECTOR *s, uint64 key) {
  int32 index = int32(key >> 32);
  int32 fd = int32(uint32(key));
  // The descriptor must match as well, since the index may have passed to another descriptor after
  // the key was registered.
  if (index < 0 || index > s->_highest || s->_channels[index]._fd != fd) return -1;
  return index;
}

static int32 _find_channel(const SELECTOR *s, int32 index, int32 fd) {
  // Free channels hold -1, so without this test a negative fd would match a free slot.
  if (fd < 0) return -1;
  if (index == -1) {
    for (int32 i = 0; i <= s->_highest; ++i)
      if (s->_channels[i]._fd == fd) return i;
    return -1;
  }
  if (index < 0 || index > s->_highest || s->_channels[index]._fd != fd) return -1;
  return index;
}

static int32 _max_events(const SELECTOR *s) {
  int32 n = 0;
  for (int32 i = 0; i <= s->_highest; ++i)
    if (s->_channels[i]._fd >= 0 && s->_channels[i]._interest != 0) ++n;
  if (n < 1) n = 1;
  return n > SELECTOR_MAX_EVENTS ? SELECTOR_MAX_EVENTS : n;
}

int32 create_selector(int32 count, SELECTOR **selector) {
  if (!selector || count < 1) return INVALID_ARGUMENT;
  *selector = nullptr;
  void *block = nullptr;
  int32 ret = sd_malloc(sizeof(SELECTOR), &block);
  if (ret != SUCCESS) return sd_pass_err(ret);
  SELECTOR *s = new (block) SELECTOR{};
  const SELECTOR_BACKEND *backend = g_selector_backend.load();
  s->_backend = backend ? backend : selector_epoll_backend();
  s->_poll_fd = -1;
  s->_channel_count = count;
  s->_first_free = 0;
  s->_highest = -1;

  void *channels = nullptr;
  void *data = nullptr;
  ret = s->_backend->create(&s->_poll_fd);
  // Each step runs only if the one before it succeeded; data comes last, so the clean-up never has
  // to free it.
  if (ret == SUCCESS) ret = sd_pass_err(sd_malloc(uint32(count) * sizeof(CHANNEL), &channels));
  if (ret == SUCCESS) ret = sd_pass_err(sd_malloc(uint32(count) * sizeof(void *), &data));
  if (ret != SUCCESS) {
    if (channels) sd_free(channels);
    if (s->_poll_fd >= 0) s->_backend->close(s->_poll_fd);
    sd_free(s);
    return ret;
  }
  s->_channels = static_cast<CHANNEL *>(channels);
  s->_channel_data = static_cast<void **>(data);
  for (int32 i = 0; i < count; ++i) {
    s->_channels[i] = CHANNEL{-1, 0, 0};
    s->_channel_data[i] = nullptr;
  }
  *selector = s;
  return SUCCESS;
}

// The caller's data and the channels' own descriptors are not released here; they stay with the
// caller.
int32 destory_selector(SELECTOR *selector) {
  if (!selector) return SUCCESS;
  selector->_backend->close(selector->_poll_fd);
  sd_free(selector->_channel_data);
  sd_free(selector->_channels);
  return sd_free(selector);
}

int32 add_a_channel(SELECTOR *selector, int32 fd, int32 interest, void *data) {
  SELECTOR *s = selector;
  if (s->_first_free >= s->_channel_count) return SELECTOR_NO_FREE_CHANNEL;
  if (fd < 0) return EBADF;
  if (_find_channel(s, -1, fd) >= 0) return EEXIST;
  int32 index = s->_first_free;
  uint16 want = _want_of(interest);
  if (want != 0) {
    int32 ret = s->_backend->set_interest(s->_poll_fd, fd, want, _key_of(index, fd), TRUE);
    if (ret != SUCCESS) return ret;
  }
  s->_channels[index] = CHANNEL{fd, want, 0};
  s->_channel_data[index] = data;
  if (index > s->_highest) s->_highest = index;
  // All slots below index are in use, so the next free one lies above it: with 0, 1 and 3 used,
  // adding fills 2 and moves _first_free to 4. A full table leaves it at _channel_count, which is
  // what is_channel_full tests.
  int32 next = index + 1;
  while (next < s->_channel_count && s->_channels[next]._fd != -1) ++next;
  s->_first_free = next;
  return SUCCESS;
}

// A channel without interest leaves the poller altogether: epoll would go on reporting hang-ups
// for a registration with an empty mask and wake its waiter for nothing.
int32 modify_a_channel(SELECTOR *selector, int32 index, int32 fd, int32 interest, void *data) {
  SELECTOR *s = selector;
  index = _find_channel(s, index, fd);
  if (index < 0) return SELECTOR_NO_SUCH_CHANNEL;
  CHANNEL *c = &s->_channels[index];
  uint16 want = _want_of(interest);
  // The stored interest tells whether the poller knows the descriptor: going from 0 to read is an
  // add, read to write a change, read to 0 a removal, and 0 to 0 needs no call.
  int32 ret = SUCCESS;
  if (want != 0)
    ret = s->_backend->set_interest(s->_poll_fd, fd, want, _key_of(index, fd), c->_interest == 0);
  else if (c->_interest != 0)
    ret = s->_backend->remove(s->_poll_fd, fd);
  if (ret != SUCCESS) return ret;
  c->_interest = want;
  // Old readiness may not fit the new interest, so the channel counts as not ready until the next
  // selector_wait.
  c->_ready = 0;
  s->_channel_data[index] = data;
  return SUCCESS;
}

int32 del_a_channel(SELECTOR *selector, int32 index, int32 fd) {
  SELECTOR *s = selector;
  index = _find_channel(s, index, fd);
  if (index < 0) return SELECTOR_NO_SUCH_CHANNEL;
  if (s->_channels[index]._interest != 0) {
    int32 ret = s->_backend->remove(s->_poll_fd, fd);
    if (ret != SUCCESS) return ret;
  }
  s->_channels[index] = CHANNEL{-1, 0, 0};
  s->_channel_data[index] = nullptr;
  if (index < s->_first_free) s->_first_free = index;
  // Free slots at the end are given up too: with 0, 1 and 4 used, deleting 4 brings _highest down
  // to 1.
  if (index == s->_highest) {
    while (s->_highest >= 0 && s->_channels[s->_highest]._fd < 0) --s->_highest;
  }
  return SUCCESS;
}

BOOL is_channel_full(SELECTOR *selector) {
  return selector->_first_free >= selector->_channel_count ? TRUE : FALSE;
}

int32 get_channel_error(void) { return SUCCESS; }

int32 selector_wait(SELECTOR *selector, int32 timeout_ms) {
  SELECTOR *s = selector;
  for (int32 i = 0; i <= s->_highest; ++i) {
    CHANNEL *c = &s->_channels[i];
    if (c->_fd < 0) continue;
    // Flags are cleared before the poll, so a time-out or failure leaves no channel marked ready.
    c->_ready = 0;
    if (c->_interest == 0) sd_console("an empty event, fd:%d\n", c->_fd);
  }
  SELECTOR_IO_EVENT events[SELECTOR_MAX_EVENTS];
  int32 n = s->_backend->poll(s->_poll_fd, events, _max_events(s), timeout_ms);
  for (int32 i = 0; i < n; ++i) {
    int32 index = _channel_of(s, events[i].key);
    if (index < 0) continue;
    CHANNEL *c = &s->_channels[index];
    c->_ready |= _ready_of(c->_interest, events[i].events);
  }
  return n;
}

int32 selector_wait_ready_list(SELECTOR *selector, int32 timeout_ms, int32 *ready_indices,
                               int32 room, int32 *ready_count) {
  SELECTOR *s = selector;
  *ready_count = 0;
  SELECTOR_IO_EVENT events[SELECTOR_MAX_EVENTS];
  int32 n = s->_backend->poll(s->_poll_fd, events, _max_events(s), timeout_ms);
  int32 found = 0;
  for (int32 i = 0; i < n && room > 0; ++i) {
    int32 index = _channel_of(s, events[i].key);
    if (index < 0 || _ready_of(s->_channels[index]._interest, events[i].events) == 0) continue;
    // Keep the list sorted by channel; the caller takes the lowest channels when room runs out.
    int32 at = found < room ? found : room - 1;
    if (found >= room && index > ready_indices[at]) continue;
    // Larger indices shift up, and in a full list the last one falls out: room 2 and events for 7,
    // 3 and 5 give [7], [3, 7], [3, 5]. A dropped channel stays ready in a level-triggered poller,
    // so a later wait can report it.
    while (at > 0 && ready_indices[at - 1] > index) {
      ready_indices[at] = ready_indices[at - 1];
      --at;
    }
    ready_indices[at] = index;
    if (found < room) ++found;
  }
  *ready_count = found;
  return n;
}

int32 get_next_channel(SELECTOR *selector, int32 *io_index) {
  SELECTOR *s = selector;
  // The scan resumes after the last index given, and *io_index keeps its value when nothing is
  // found.
  int32 start = *io_index < -1 ? 0 : *io_index + 1;
  for (int32 i = start; i <= s->_highest; ++i) {
    if (s->_channels[i]._fd >= 0 && s->_channels[i]._ready != 0) {
      *io_index = i;
      return SUCCESS;
    }
  }
  return SELECTOR_NO_NEXT_CHANNEL;
}

// The index is not checked here or in the three accessors below, so it must be a valid table
// index, such as one from get_next_channel.
BOOL is_channel_readable(SELECTOR *selector, int32 index) {
  return (selector->_channels[index]._ready & CHANNEL_READ) ? TRUE : FALSE;
}
BOOL is_channel_writable(SELECTOR *selector, int32 index) {
  return (selector->_channels[index]._ready & CHANNEL_WRITE) ? TRUE : FALSE;
}
BOOL is_channel_error(SELECTOR *selector, int32 index) {
  return (selector->_channels[index]._ready & CHANNEL_ERROR_MASK) ? TRUE : FALSE;
}
void *get_channel_data(SELECTOR *selector, int32 index) { return selector->_channel_data[index]; }
