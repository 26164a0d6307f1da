// The subtitle search client: one request and one reply over TCP, with a one-name host cache
// resolved on a thread of its own and a non-blocking connect, so a request can be cancelled.
#pragma once

#include <atomic>

#include "platform/loop/dns_reactor.h"
#include "platform/sd_types.h"

enum {
  OXA_SEARCH_REQUEST_SIZE = 1024,
  OXA_SEARCH_REQUEST_SENT = 204,
  OXA_SOCKET_SLOTS = 16,
};

// The request record: cid_text is the 40-digit content id, sampled the 128-digit sampled id.
void oxa_search_request_build(const char *cid_text, const char *sampled, uint8 out[OXA_SEARCH_REQUEST_SIZE]);

// 0, or the length of the error text ("gethostbyname error", "socket error"). The request also
// ends when also_cancelled (may be null) becomes nonzero.
int32 oxa_socket_deal(const char *host, int32 port, const uint8 *request, int32 send_length, char *reply,
                      int32 *reply_length, const std::atomic<int32> *also_cancelled);
void oxa_cancel_sock_deal(const char *host, int32 port);

// null restores getaddrinfo (first IPv4 address).
void oxa_socket_set_resolver(DNS_RESOLVER resolver);
// How long a sent request waits for its reply (100 ms; tests on a busy machine wait longer).
void oxa_socket_set_reply_wait_ms(int32 ms);
// Slots in use, for tests.
int32 oxa_socket_busy_slots();
// Forgets the cached host (tests; no request may run).
void oxa_socket_reset_cache();
