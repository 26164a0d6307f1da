// The subtitle search client. The host look-up runs on a thread of its own so that a request
// waiting for it can still be cancelled; connect never blocks for the same reason.
#include "player/subtitle/oxa_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/console.h"

namespace {

// Sends one request to a host and takes its reply from a single recv, giving up early once the
// request is cancelled. oxa_socket_deal takes a slot, resolves the host through the one-name
// cache, connects, sends, receives and gives the slot back. Cancelling works by polling:
// oxa_cancel_sock_deal only sets flags, and the waits re-read them between short steps.
// g_slots_lock guards the slot table and g_cache.lock the cached name and its thread, while the
// look-up thread reports through atomics alone.
constexpr const char kLookupError[] = "gethostbyname error";
constexpr const char kSocketError[] = "socket error";
constexpr int32 kLookupStepUs = 10000;
constexpr int32 kConnectStepUs = 5000;
constexpr int32 kWaitMs = 100;

// A request in progress. used, host and port change only under g_slots_lock; cancel is atomic
// because the request polls it without the lock.
struct SOCKET_SLOT {
  bool used;
  std::string host;
  int32 port;
  std::atomic<int32> cancel;
};

// The last host asked for and its look-up. address has a meaning only while done is 1 and failed
// is 0, which _lookup_ready checks.
struct HOST_CACHE {
  std::mutex lock;
  std::string name;
  std::atomic<uint32> address{0};
  std::atomic<int32> failed{0};
  std::atomic<int32> done{0};
  std::thread lookup;
};

std::mutex g_slots_lock;
SOCKET_SLOT g_slots[OXA_SOCKET_SLOTS];
HOST_CACHE g_cache;
std::atomic<DNS_RESOLVER> g_resolver{nullptr};
std::atomic<int32> g_reply_wait_ms{kWaitMs};

// Stores v low byte first whatever the machine's own order: 2004, or 0x7D4, becomes D4 07 00 00.
void _put32(uint8 *p, uint32 v) {
  for (int32 i = 0; i < 4; ++i) p[i] = static_cast<uint8>(v >> (8 * i));
}

int32 _register(const char *host, int32 port) {
  std::lock_guard<std::mutex> hold(g_slots_lock);
  int32 slot = 0;
  for (int32 i = 0; i < OXA_SOCKET_SLOTS; ++i) {
    if (!g_slots[i].used) {
      slot = i;
      break;
    }
  }
  g_slots[slot].used = true;
  g_slots[slot].host = host;
  g_slots[slot].port = port;
  return slot;
}

// Clears cancel too, since _register does not: a flag left set would end the next request that
// gets this slot.
void _unregister(int32 slot) {
  std::lock_guard<std::mutex> hold(g_slots_lock);
  g_slots[slot].used = false;
  g_slots[slot].host.clear();
  g_slots[slot].cancel.store(0);
}

struct REQUEST {
  int32 slot;
  const std::atomic<int32> *also_cancelled;
  bool cancelled() const {
    return g_slots[slot].cancel.load(std::memory_order_acquire) ||
           (also_cancelled && also_cancelled->load(std::memory_order_acquire));
  }
};

// The length of the text serves as the error code: 19 for kLookupError, 12 for kSocketError.
int32 _error(const char *text) { return static_cast<int32>(strlen(text)); }

// Works on its own copy of the name and never takes g_cache.lock, so other threads can join it
// while they hold that lock.
void _lookup_thread(std::string name) {
  DNS_RESOLVER resolve = g_resolver.load();
  uint32 address = 0;
  if ((resolve ? resolve : dns_resolve_getaddrinfo)(name.c_str(), &address) == 0) {
    g_cache.address.store(address);
    g_cache.failed.store(0);
  } else {
    g_cache.failed.store(1);
  }
  // Stored last with release, so a thread that sees 1 also sees the address and failed that belong
  // to it.
  g_cache.done.store(1, std::memory_order_release);
}

// Starts a look-up when the cache does not hold this name, or its last look-up failed.
void _start_lookup_if_needed(const char *host) {
  std::lock_guard<std::mutex> hold(g_cache.lock);
  bool running = g_cache.lookup.joinable() && !g_cache.done.load(std::memory_order_acquire);
  if (running && g_cache.name == host) return;
  if (!g_cache.name.empty() && g_cache.name == host && !g_cache.failed.load()) return;
  // A joinable std::thread must be joined before another is assigned to it, or the program
  // terminates. This also waits out a running look-up of another host.
  if (g_cache.lookup.joinable()) g_cache.lookup.join();
  g_cache.name = host;
  g_cache.failed.store(0);
  g_cache.done.store(0);
  g_cache.lookup = std::thread(_lookup_thread, g_cache.name);
  sd_console("REGET HOSTNAME\n");
}

// Compares the name again under the lock, as another request may have put its own host in the
// cache meanwhile; _resolve then starts over.
bool _lookup_ready(const char *host) {
  std::lock_guard<std::mutex> hold(g_cache.lock);
  if (g_cache.name != host || !g_cache.done.load(std::memory_order_acquire) || g_cache.failed.load()) return false;
  if (g_cache.lookup.joinable()) g_cache.lookup.join();
  return true;
}

// Waits for the address of host; false when the request was cancelled first.
bool _resolve(const REQUEST &r, const char *host, uint32 *address) {
  for (;;) {
    _start_lookup_if_needed(host);
    if (_lookup_ready(host)) {
      *address = g_cache.address.load();
      return true;
    }
    // Cancelling ends only the wait: the look-up thread runs on and may still fill the cache.
    if (r.cancelled()) return false;
    usleep(kLookupStepUs);
  }
}

// 1 readable or writable as asked, 0 time-out, -1 error. poll takes any descriptor number.
int32 _wait(int32 fd, bool read, bool write, int32 ms) {
  pollfd p = {fd, static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
  int32 n = poll(&p, 1, ms);
  // poll also reports errors and hang-ups as a positive count, so 1 does not prove a connection;
  // _finish_connect has to ask the socket.
  return n > 0 ? 1 : n;
}

// After the wait: 1 connected, 0 start again with a new socket, -1 end.
int32 _finish_connect(int32 fd, const sockaddr_in &to, const REQUEST &r) {
  int32 err = 0;
  socklen_t len = sizeof(err);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
  if (err == ECONNRESET) return 0;
  for (;;) {
    // A second connect tells the outcome: 0 or EISCONN means connected, EINPROGRESS or EALREADY
    // still under way, and other errors ask for a new socket.
    if (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) == 0 || errno == EISCONN) return 1;
    if (errno != EINPROGRESS && errno != EALREADY) return 0;
    if (r.cancelled()) return -1;
    usleep(kConnectStepUs);
  }
}

// A connected socket, -1 when cancelled or the socket state cannot be read, -2 no socket.
int32 _connect(const REQUEST &r, uint32 address, int32 port) {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16>(port));
  // Stored without conversion, so the resolver must give the address in network byte order.
  to.sin_addr.s_addr = address;
  for (;;) {
    int32 fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -2;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) == 0) return fd;
    int32 state = 0;
    while (state == 0 && !r.cancelled()) {
      int32 ready = _wait(fd, true, true, kWaitMs);
      if (ready < 0) break;
      if (ready > 0) {
        int32 f = _finish_connect(fd, to, r);
        // _finish_connect's 0 becomes 2 here, because state 0 means still waiting and would keep
        // the loop on a dead socket.
        state = f == 0 ? 2 : f;
      }
    }
    if (state == 1) return fd;
    close(fd);
    if (r.cancelled() || state == -1) return -1;
    // There is no limit on the tries: a host that refuses is asked again until the request is
    // cancelled.
    usleep(kConnectStepUs);
  }
}

// Receives once when the reply comes within the reply wait; the bytes received, or 0.
int32 _receive(int32 fd, const REQUEST &r, char *reply, int32 capacity) {
  int32 waited = 0, limit = g_reply_wait_ms.load();
  for (; waited < limit && !r.cancelled(); waited += kWaitMs) {
    // The last step is cut to what is left: a limit of 250 ms waits 100, 100 and 50.
    int32 step = limit - waited < kWaitMs ? limit - waited : kWaitMs;
    int32 ready = _wait(fd, true, false, step);
    if (ready < 0) return 0;
    if (ready == 0) continue;
    ssize_t n = recv(fd, reply, static_cast<size_t>(capacity), 0);
    return n > 0 ? static_cast<int32>(n) : 0;
  }
  return 0;
}

int32 _deal(const REQUEST &r, const char *host, int32 port, const uint8 *request, int32 send_length, char *reply,
            int32 *reply_length) {
  int32 capacity = *reply_length;
  *reply_length = 0;
  uint32 address = 0;
  if (!_resolve(r, host, &address)) return _error(kLookupError);
  int32 fd = _connect(r, address, port);
  if (fd == -2) return _error(kSocketError);
  if (fd < 0) return 0;
  // MSG_NOSIGNAL makes a closed connection an error here instead of a SIGPIPE, which by default
  // ends the process.
  ssize_t sent = send(fd, request, static_cast<size_t>(send_length), MSG_NOSIGNAL);
  if (sent == send_length && !r.cancelled() && capacity > 0) *reply_length = _receive(fd, r, reply, capacity);
  close(fd);
  return 0;
}

}  // namespace

// The content id fills bytes 36 to 75 and the sampled id 76 to 203, so the used part ends at
// OXA_SEARCH_REQUEST_SENT, 204. Missing or short text leaves zeros.
void oxa_search_request_build(const char *cid_text, const char *sampled, uint8 out[OXA_SEARCH_REQUEST_SIZE]) {
  memset(out, 0, OXA_SEARCH_REQUEST_SIZE);
  out[0] = 3;
  out[8] = 4;
  out[9] = 8;
  size_t cid_len = cid_text ? strnlen(cid_text, 40) : 0;
  memcpy(out + 12, cid_text, cid_len < 16 ? cid_len : 16);
  _put32(out + 28, 2004);
  _put32(out + 32, 168);
  if (cid_len) memcpy(out + 36, cid_text, cid_len);
  if (sampled) memcpy(out + 76, sampled, strnlen(sampled, 128));
}

// *reply_length is the capacity of reply on entry. A result of 0 does not promise a reply: a
// failed send or a time-out also gives 0, with *reply_length at 0.
int32 oxa_socket_deal(const char *host, int32 port, const uint8 *request, int32 send_length, char *reply,
                      int32 *reply_length, const std::atomic<int32> *also_cancelled) {
  if (!host || !request || send_length < 0 || !reply || !reply_length) return _error(kSocketError);
  REQUEST r = {_register(host, port), also_cancelled};
  int32 result = _deal(r, host, port, request, send_length, reply, reply_length);
  _unregister(r.slot);
  return result;
}

// Marks every running request to this host and port; each ends at its next check.
void oxa_cancel_sock_deal(const char *host, int32 port) {
  if (!host) return;
  std::lock_guard<std::mutex> hold(g_slots_lock);
  for (SOCKET_SLOT &s : g_slots)
    if (s.used && s.host == host && s.port == port) s.cancel.store(1, std::memory_order_release);
}

void oxa_socket_set_resolver(DNS_RESOLVER resolver) { g_resolver.store(resolver); }

void oxa_socket_set_reply_wait_ms(int32 ms) { g_reply_wait_ms.store(ms > 0 ? ms : kWaitMs); }

int32 oxa_socket_busy_slots() {
  std::lock_guard<std::mutex> hold(g_slots_lock);
  int32 n = 0;
  for (const SOCKET_SLOT &s : g_slots) n += s.used ? 1 : 0;
  return n;
}

void oxa_socket_reset_cache() {
  std::lock_guard<std::mutex> hold(g_cache.lock);
  // Joined before the fields are cleared, or the thread could store its result over them.
  if (g_cache.lookup.joinable()) g_cache.lookup.join();
  g_cache.name.clear();
  g_cache.failed.store(0);
  g_cache.done.store(0);
}
