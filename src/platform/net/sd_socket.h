// Thin non-blocking IPv4 socket calls. Would-block and connect-in-progress come back as -2 so the
// caller can hand the operation to the socket reactor; EINTR is retried, nothing else.
#pragma once

#include "platform/sd_types.h"

typedef uint32 SOCKET;
enum : uint32 { INVALID_SOCKET = 0xFFFFFFFFu };

enum : int32 {
  SD_AF_INET = 2,
  SD_SOCK_STREAM = 1,
  SD_SOCK_DGRAM = 2,
  // The after-create hook's kind for an accepted socket; made sockets pass 0.
  SD_SOCKET_ACCEPTED = 1,
};

// Port and address in network byte order.
typedef struct tagSD_SOCKADDR {
  uint16 _sin_family;
  uint16 _sin_port;
  uint32 _sin_addr;
} SD_SOCKADDR;
static_assert(sizeof(SD_SOCKADDR) == 8, "SD_SOCKADDR is 8 bytes");

int32 sd_create_socket(int32 domain, int32 type, int32 protocol, SOCKET *out_sock);
int32 sd_close_socket(SOCKET sock);
int32 sd_socket_bind(SOCKET sock, const SD_SOCKADDR *addr);
int32 sd_socket_listen(SOCKET sock, int32 backlog);
int32 sd_accept(SOCKET sock, SOCKET *out_sock, SD_SOCKADDR *out_peer);
int32 sd_connect(SOCKET sock, const SD_SOCKADDR *addr);
// Connects to the WAP gateway proxy; host, port and flag are written later by the caller's proxy.
// Made in net_facts.cpp, beside the gateway's probe.
int32 sd_asyn_proxy_connect(SOCKET sock, const char *host, uint16 port, int32 flag);
int32 sd_recv(SOCKET sock, char *buf, int32 len, int32 *out_len);
int32 sd_send(SOCKET sock, const char *data, int32 len, int32 *out_len);
int32 sd_recvfrom(SOCKET sock, char *buf, int32 len, SD_SOCKADDR *out_peer, int32 *out_len);
int32 sd_sendto(SOCKET sock, const char *data, int32 len, const SD_SOCKADDR *addr, int32 *out_len);

// One datagram of a batch: for a send the bytes and where they go; for a receive the buffer and its
// room, and after the call the length taken and the sender.
typedef struct tagSD_DATAGRAM {
  char *_data;
  uint32 _len;
  SD_SOCKADDR _addr;
} SD_DATAGRAM;
enum : uint32 { SD_DATAGRAMS_AT_ONCE = 64 };

// Up to SD_DATAGRAMS_AT_ONCE datagrams in one system call, in order. *out_count says how many went
// (or came); fewer than asked with SUCCESS means the socket took (or held) no more. An error
// (SD_WOULD_BLOCK included) belongs to datagram *out_count, the first not done.
int32 sd_sendto_batch(SOCKET sock, const SD_DATAGRAM *out, uint32 count, uint32 *out_count);
int32 sd_recvfrom_batch(SOCKET sock, SD_DATAGRAM *in, uint32 count, uint32 *out_count);
int32 sd_getpeername(SOCKET sock, SD_SOCKADDR *out_addr);
int32 sd_getsockname(SOCKET sock, SD_SOCKADDR *out_addr);
// Asks the system for a receive buffer of at least bytes (it may give less).
int32 sd_set_recv_buffer(SOCKET sock, int32 bytes);
// The socket's pending error (SO_ERROR), or errno when it cannot be read.
int32 get_socket_error(SOCKET sock);
