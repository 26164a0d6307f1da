// The download engine's only road to the network: sockets are created, connected, read, written,
// cancelled and closed here, on the engine's loop thread. Between the callers and the loop sit a
// small cache of known host names, the speed limiter, the HTTP-wrapped sockets and the WAP gateway.
#pragma once

#include "platform/loop/asyn_frame.h"
#include "platform/net/sd_socket.h"
#include "platform/sd_types.h"
#include "transfer/socket/speed_limit.h"

enum : int32 {
  SOCKET_PROXY_NO_RECORD = 12289,
  SOCKET_PROXY_BAD_ARGUMENT = 12290,
  // socket_proxy_recvfrom_now: the download budget wants the receive queued.
  SOCKET_PROXY_RECV_LIMITED = 12291,
  SOCKET_PROXY_CALLBACK_SLAB = 128,
  SOCKET_PROXY_DOMAIN_CONNECT_SLAB = 32,
  SOCKET_PROXY_DOMAIN_SENDTO_SLAB = 256,
  SOCKET_PROXY_DNS_NODE_SLAB = 32,
  SOCKET_PROXY_CONNECT_TIMEOUT = 8000,
  SOCKET_PROXY_GATEWAY_TIMEOUT = 16000,
  SOCKET_PROXY_DNS_TIMEOUT = 30000,
  SOCKET_PROXY_RECV_TIMEOUT = 20000,
  SOCKET_PROXY_ONESHOT_TIMEOUT = 10000,
  SOCKET_KIND_TCP = 1,
  SOCKET_KIND_UDP = 2,
  SOCKET_ENCAP_HTTP_CLIENT = 1,
  DNS_COMMON_CACHE_SIZE = 18,
  DNS_COMMON_CACHE_MAX_AGE = 29999,  // seconds
};

// Every callback gets the error (0, -1 time-out, -2 cancelled, else a platform or proxy code) and
// the socket's operations still pending at that moment.
typedef int32 (*SOCKET_PROXY_CONNECT_HANDLER)(int32 errcode, uint32 pending_op_count, void *user_data);
typedef int32 (*SOCKET_PROXY_ACCEPT_HANDLER)(int32 errcode, uint32 pending_op_count, SOCKET conn_sock,
                                             void *user_data);
typedef int32 (*SOCKET_PROXY_SEND_HANDLER)(int32 errcode, uint32 pending_op_count, const char *buffer,
                                           uint32 had_send, void *user_data);
typedef int32 (*SOCKET_PROXY_RECV_HANDLER)(int32 errcode, uint32 pending_op_count, char *buffer,
                                           uint32 had_recv, void *user_data);
typedef int32 (*SOCKET_PROXY_RECVFROM_HANDLER)(int32 errcode, uint32 pending_op_count, char *buffer,
                                               uint32 had_recv, SD_SOCKADDR *from, void *user_data);

// One per wrapped socket; made cleared with the socket, freed by socket_proxy_close.
typedef struct tagSOCKET_ENCAP_PROP {
  int32 _encap_type;  // 1: HTTP client
  BOOL _request_sent;  // a GET or POST went out since the last complete response
  int32 _recv_phase;   // 0 reading a response header, 1 inside a response body
  char _header[128];   // 127 usable
  uint32 _header_len;  // bytes held in _header (the next header, or body bytes in phase 1)
  char *_recv_buffer;
  uint32 _recv_len;
  BOOL _oneshot;
  uint32 _content_length;
  uint32 _body_left;  // body bytes of the current response not yet delivered
  uint32 _delivered;
  SOCKET_PROXY_RECV_HANDLER _recv_callback;  // null while no receive is out
  SOCKET _sock;
  void *_recv_user_data;
  int32 _send_state;  // 0 none, 1 a POST, 2 a GET
  int32 _send_phase;  // 0 request header, 1 body
  char _request[256];
  uint32 _request_len;
  uint32 _request_done;
  uint32 _body_done;
  const char *_body;
  uint32 _body_len;
  SOCKET_PROXY_SEND_HANDLER _send_callback;
  void *_send_user_data;
  BOOL _parked;
  const char *_parked_data;
  uint32 _parked_len;
  SOCKET_PROXY_SEND_HANDLER _parked_callback;
  void *_parked_user_data;
} SOCKET_ENCAP_PROP;

// Where the sends and receives of HTTP-wrapped sockets go; filled by the module that wraps them.
typedef struct tagSOCKET_ENCAP_ENTRIES {
  int32 (*_send)(SOCKET sock, const char *buffer, uint32 len, SOCKET_PROXY_SEND_HANDLER callback, void *user_data);
  int32 (*_recv)(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECV_HANDLER callback, void *user_data);
  int32 (*_uncomplete_recv)(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECV_HANDLER callback,
                            void *user_data);
} SOCKET_ENCAP_ENTRIES;

typedef struct tagDNS_COMMON_CACHE {
  const char *_host_name;
  uint32 _ip;           // network order; 0 until resolved
  uint32 _update_time;  // seconds
} DNS_COMMON_CACHE;

int32 init_socket_proxy_module(void);
int32 uninit_socket_proxy_module(void);

int32 socket_proxy_create(SOCKET *sock, int32 type);
int32 socket_proxy_create_browser(SOCKET *sock, int32 type);
int32 socket_proxy_create_http_client(SOCKET *sock, int32 type);
int32 socket_proxy_bind(SOCKET sock, SD_SOCKADDR *addr);
int32 socket_proxy_listen(SOCKET sock, int32 backlog);
int32 socket_proxy_accept(SOCKET sock, SOCKET_PROXY_ACCEPT_HANDLER callback, void *user_data);
int32 socket_proxy_connect(SOCKET sock, const SD_SOCKADDR *addr, SOCKET_PROXY_CONNECT_HANDLER callback,
                           void *user_data);
int32 socket_proxy_connect_by_proxy(SOCKET sock, const char *host, uint16 port,
                                    SOCKET_PROXY_CONNECT_HANDLER callback, void *user_data);
int32 socket_proxy_connect_by_domain(SOCKET sock, const char *host, uint16 port,
                                     SOCKET_PROXY_CONNECT_HANDLER callback, void *user_data);
int32 socket_proxy_send(SOCKET sock, const char *buffer, uint32 len, SOCKET_PROXY_SEND_HANDLER callback,
                        void *user_data);
int32 socket_proxy_recv(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECV_HANDLER callback,
                        void *user_data);
int32 socket_proxy_uncomplete_recv(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECV_HANDLER callback,
                                   void *user_data);
// Queued like socket_proxy_recv and waiting as long, but completing with the bytes ready (at least
// one): a reader that takes a long body ahead of its own buffers crosses threads once per batch.
int32 socket_proxy_recv_ready(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECV_HANDLER callback,
                              void *user_data);
// A datagram the limiter lets go while no earlier one of the socket waits in the loop is sent in
// the call, its callback run before the return: a stream of them crosses no thread.
int32 socket_proxy_sendto(SOCKET sock, const char *buffer, uint32 len, const SD_SOCKADDR *addr,
                          SOCKET_PROXY_SEND_HANDLER callback, void *user_data);
int32 socket_proxy_sendto_by_domain(SOCKET sock, const char *buffer, uint32 len, const char *host, uint16 port,
                                    SOCKET_PROXY_SEND_HANDLER callback, void *user_data);
// As above; *resolved (the caller's, kept until the callback) receives the address, network order,
// the datagram is sent to once the name is resolved, so that answers can be matched to it.
int32 socket_proxy_sendto_by_domain_resolved(SOCKET sock, const char *buffer, uint32 len, const char *host,
                                             uint16 port, uint32 *resolved, SOCKET_PROXY_SEND_HANDLER callback,
                                             void *user_data);
int32 socket_proxy_recvfrom(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECVFROM_HANDLER callback,
                            void *user_data);
// A datagram already waiting, read in the call by the owner of a socket none of whose receives is
// out: SUCCESS with *got bytes from *from; SD_WOULD_BLOCK when none waits;
// SOCKET_PROXY_RECV_LIMITED when the download budget wants a queued receive; else the socket's error.
int32 socket_proxy_recvfrom_now(SOCKET sock, char *buffer, uint32 len, uint32 *got, SD_SOCKADDR *from);
int32 socket_proxy_send_browser(SOCKET sock, const char *buffer, uint32 len, SOCKET_PROXY_SEND_HANDLER callback,
                                void *user_data);
int32 socket_proxy_recv_browser(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECV_HANDLER callback,
                                void *user_data);
int32 socket_proxy_uncomplete_recv_browser(SOCKET sock, char *buffer, uint32 len,
                                           SOCKET_PROXY_RECV_HANDLER callback, void *user_data);
int32 socket_proxy_peek_op_count(SOCKET sock, uint16 device_type, uint32 *count);
// Loop messages (operation results, cancellations) not yet come back, from any thread: they are
// only freed when they do, so a loop stopped before then leaves them behind.
uint32 socket_proxy_loop_records_out(void);
// Name look-ups whose answer has not yet come back to the loop, even after an uninit; loop thread.
uint32 socket_proxy_lookups_out(void);
// After the engine's loop is gone no message comes back: the records of stopped generations go.
int32 force_close_socket_proxy_res(void);
int32 socket_proxy_cancel(SOCKET sock, uint16 device_type);
int32 socket_proxy_close(SOCKET sock);

// The close rule every socket owner follows: closes the socket when nothing is pending (*closed
// 1), else cancels what is; call it again from each callback that comes back with -2.
int32 socket_proxy_close_when_idle(SOCKET sock, uint16 device_type, BOOL *closed);

// The speed limiter's issue steps: the request has left its queue and goes to the loop now. A
// receive carries what it took from the download budget, handed back to the limiter with the
// bytes that arrived when it completes.
int32 socket_proxy_recv_impl(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECV_HANDLER callback,
                             void *user_data, BOOL oneshot, const SL_CHARGE *charge);
int32 socket_proxy_recvfrom_impl(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECVFROM_HANDLER callback,
                                 void *user_data, const SL_CHARGE *charge);
int32 socket_proxy_send_impl(SOCKET sock, const char *buffer, uint32 len, SOCKET_PROXY_SEND_HANDLER callback,
                             void *user_data);
int32 socket_proxy_sendto_impl(SOCKET sock, const char *buffer, uint32 len, const SD_SOCKADDR *addr,
                               SOCKET_PROXY_SEND_HANDLER callback, void *user_data);

// The wrapped socket's property; null when the socket is plain.
SOCKET_ENCAP_PROP *get_socket_encap_prop_by_sock(SOCKET sock);

// null takes the wrapped road away: their sends and receives then fail with -1.
void socket_proxy_set_encap_entries(const SOCKET_ENCAP_ENTRIES *entries);

// The known host names whose addresses are kept 29,999 seconds.
int32 dns_common_cache_query(const char *host, uint32 *ip);
int32 dns_common_cache_append(const char *host, uint32 ip);
const char *dns_common_cache_name(int32 index);
// Test seam: replaces one entry's name (the text must outlive the module) and forgets its address;
// null puts the default back.
int32 dns_common_cache_set_name(int32 index, const char *host);
