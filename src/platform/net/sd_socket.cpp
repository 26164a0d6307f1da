// Non-blocking IPv4 sockets. Every descriptor is close-on-exec, and sends never raise SIGPIPE:
// a peer that went away is an EPIPE result, not the end of a thread that kept the default action.
#include "platform/net/sd_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/custom_fun.h"
#include "platform/sd_errcode.h"

namespace {

// EINPROGRESS is what a non-blocking connect gives when it has only started; it is grouped with
// the others so callers have one code for "wait and poll".
bool _is_would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS; }

// Must directly follow the failed call, before anything else can change errno.
int32 _errno_result() { return _is_would_block(errno) ? SD_WOULD_BLOCK : errno; }

// Port and address are copied without swapping, so SD_SOCKADDR already holds them in network
// order. Clearing the structure first zeroes its padding.
void _to_sockaddr_in(const SD_SOCKADDR *addr, struct sockaddr_in *out) {
  *out = {};
  out->sin_family = static_cast<sa_family_t>(addr->_sin_family & 0xFF);
  out->sin_port = addr->_sin_port;
  out->sin_addr.s_addr = addr->_sin_addr;
}

void _from_sockaddr_in(const struct sockaddr_in *in, SD_SOCKADDR *out) {
  out->_sin_family = in->sin_family;
  out->_sin_port = in->sin_port;
  out->_sin_addr = in->sin_addr.s_addr;
}

// The flag goes in at creation: setting it afterwards would leave a moment in which another
// thread's fork and exec could inherit the descriptor.
int _raw_socket(int domain, int type, int protocol) { return custom_socket(domain, type | SOCK_CLOEXEC, protocol); }

void _raw_close(int fd) { custom_socket_close(fd); }

// A result other than SUCCESS rejects the descriptor, and the caller must then close it.
int32 _after_create(int fd, int32 kind) { return custom_socket_hook(fd, kind); }

// Reads the current flags first, so that adding O_NONBLOCK doesn't drop the others.
int32 _set_nonblock(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  return SUCCESS;
}

}  // namespace

// out_sock stays INVALID_SOCKET unless every step succeeds, and a descriptor that fails a later
// step is closed here, so the caller has nothing to release on error.
int32 sd_create_socket(int32 domain, int32 type, int32 protocol, SOCKET *out_sock) {
  *out_sock = INVALID_SOCKET;
  int fd = _raw_socket(domain, type, protocol);
  if (fd < 0) return errno;
  if (fd == 0) {
    // Descriptor 0 would read as "no socket" to callers: take another one and give 0 back.
    int other = _raw_socket(domain, type, protocol);
    // The second socket is opened while 0 is still in use, so the kernel picks another number.
    // errno is saved because the close may overwrite it.
    int saved = errno;
    _raw_close(0);
    if (other < 0) return saved;
    if (other == 0) return SOCKET_CREATE_FAILED;
    fd = other;
  }
  int32 ret = _set_nonblock(fd);
  if (ret == SUCCESS) ret = _after_create(fd, 0);
  if (ret != SUCCESS) {
    _raw_close(fd);
    return ret;
  }
  *out_sock = static_cast<SOCKET>(fd);
  return SUCCESS;
}

int32 sd_close_socket(SOCKET sock) {
  _raw_close(static_cast<int>(sock));
  return SUCCESS;
}

// SO_REUSEADDR lets a stream listener bind again while old connections linger in TIME_WAIT. Other
// socket types go without it, since on Linux it could let two datagram sockets share a port. A
// failure to set it is ignored; bind gives the result.
int32 sd_socket_bind(SOCKET sock, const SD_SOCKADDR *addr) {
  int kind = 0;
  socklen_t len = sizeof(kind);
  if (getsockopt(static_cast<int>(sock), SOL_SOCKET, SO_TYPE, &kind, &len) == 0 && kind == SOCK_STREAM) {
    int on = 1;
    setsockopt(static_cast<int>(sock), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  }
  struct sockaddr_in in;
  _to_sockaddr_in(addr, &in);
  if (bind(static_cast<int>(sock), reinterpret_cast<struct sockaddr *>(&in), sizeof(in)) < 0) return errno;
  return SUCCESS;
}

int32 sd_socket_listen(SOCKET sock, int32 backlog) {
  if (listen(static_cast<int>(sock), backlog) < 0) return errno;
  return SUCCESS;
}

int32 sd_accept(SOCKET sock, SOCKET *out_sock, SD_SOCKADDR *out_peer) {
  *out_sock = INVALID_SOCKET;
  struct sockaddr_in peer = {};
  socklen_t len = sizeof(peer);
  int fd;
  do {
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so both flags are
    // asked for here, in the same step.
    fd = accept4(static_cast<int>(sock), reinterpret_cast<struct sockaddr *>(&peer), &len,
                 SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return _errno_result();
  // A connection the hook rejects is closed and its code returned; out_sock then stays
  // INVALID_SOCKET and out_peer unwritten.
  int32 ret = _after_create(fd, SD_SOCKET_ACCEPTED);
  if (ret != SUCCESS) {
    _raw_close(fd);
    return ret;
  }
  if (out_peer != nullptr) _from_sockaddr_in(&peer, out_peer);
  *out_sock = static_cast<SOCKET>(fd);
  return SUCCESS;
}

// SD_WOULD_BLOCK means the attempt goes on: wait until the socket is writable, then read the
// outcome with get_socket_error, as the proxy probe does.
int32 sd_connect(SOCKET sock, const SD_SOCKADDR *addr) {
  struct sockaddr_in in;
  _to_sockaddr_in(addr, &in);
  int ret;
  do {
    ret = connect(static_cast<int>(sock), reinterpret_cast<struct sockaddr *>(&in), sizeof(in));
  } while (ret < 0 && errno == EINTR);
  return ret < 0 ? _errno_result() : SUCCESS;
}

// On a stream, SUCCESS with out_len 0 for a non-zero len means the peer has closed its side; no
// data yet is SD_WOULD_BLOCK.
int32 sd_recv(SOCKET sock, char *buf, int32 len, int32 *out_len) {
  *out_len = 0;
  ssize_t got;
  do {
    got = recv(static_cast<int>(sock), buf, static_cast<size_t>(len), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return _errno_result();
  *out_len = static_cast<int32>(got);
  return SUCCESS;
}

// A stream may take only part of the data: with len 1000 and out_len 600, the caller still has to
// send the last 400 bytes.
int32 sd_send(SOCKET sock, const char *data, int32 len, int32 *out_len) {
  *out_len = 0;
  ssize_t sent;
  do {
    sent = send(static_cast<int>(sock), data, static_cast<size_t>(len), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return _errno_result();
  *out_len = static_cast<int32>(sent);
  return SUCCESS;
}

// One call takes one datagram. Whatever exceeds len is dropped by the kernel with no sign of it in
// the result, and an empty datagram is SUCCESS with out_len 0.
int32 sd_recvfrom(SOCKET sock, char *buf, int32 len, SD_SOCKADDR *out_peer, int32 *out_len) {
  *out_len = 0;
  struct sockaddr_in peer = {};
  socklen_t peer_len = sizeof(peer);
  ssize_t got;
  do {
    got = recvfrom(static_cast<int>(sock), buf, static_cast<size_t>(len), 0,
                   reinterpret_cast<struct sockaddr *>(&peer), &peer_len);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return _errno_result();
  if (out_peer != nullptr) _from_sockaddr_in(&peer, out_peer);
  *out_len = static_cast<int32>(got);
  return SUCCESS;
}

int32 sd_sendto(SOCKET sock, const char *data, int32 len, const SD_SOCKADDR *addr, int32 *out_len) {
  *out_len = 0;
  struct sockaddr_in in;
  _to_sockaddr_in(addr, &in);
  ssize_t sent;
  do {
    sent = sendto(static_cast<int>(sock), data, static_cast<size_t>(len), MSG_NOSIGNAL,
                  reinterpret_cast<struct sockaddr *>(&in), sizeof(in));
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return _errno_result();
  *out_len = static_cast<int32>(sent);
  return SUCCESS;
}

namespace {

// The headers of a batch; the address records stay beside them until the call returns.
struct Batch {
  // These headers point into iov and addrs of the same Batch, so a filled one must not be copied
  // or outlived by its headers.
  struct mmsghdr msgs[SD_DATAGRAMS_AT_ONCE];
  struct iovec iov[SD_DATAGRAMS_AT_ONCE];
  struct sockaddr_in addrs[SD_DATAGRAMS_AT_ONCE];
};

// Serves both directions; count must already be cut to SD_DATAGRAMS_AT_ONCE. The callers' buffers
// are used in place, and each header is cleared first because the Batch starts uninitialised.
void _batch_fill(Batch *b, const SD_DATAGRAM *d, uint32 count) {
  for (uint32 i = 0; i < count; ++i) {
    b->iov[i] = {d[i]._data, d[i]._len};
    b->msgs[i] = {};
    b->msgs[i].msg_hdr.msg_iov = &b->iov[i];
    b->msgs[i].msg_hdr.msg_iovlen = 1;
    b->msgs[i].msg_hdr.msg_name = &b->addrs[i];
    b->msgs[i].msg_hdr.msg_namelen = sizeof(b->addrs[i]);
  }
}

}  // namespace

// SUCCESS can cover fewer datagrams than asked, through the limit or because the kernel stopped
// early. An error is returned only when the first one fails, so the caller goes on from out +
// *out_count.
int32 sd_sendto_batch(SOCKET sock, const SD_DATAGRAM *out, uint32 count, uint32 *out_count) {
  *out_count = 0;
  Batch b;
  if (count > SD_DATAGRAMS_AT_ONCE) count = SD_DATAGRAMS_AT_ONCE;
  _batch_fill(&b, out, count);
  for (uint32 i = 0; i < count; ++i) _to_sockaddr_in(&out[i]._addr, &b.addrs[i]);
  int sent;
  do {
    sent = sendmmsg(static_cast<int>(sock), b.msgs, count, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return _errno_result();
  *out_count = static_cast<uint32>(sent);
  return SUCCESS;
}

// Takes what is already queued without waiting. Only the first out_count entries are updated.
int32 sd_recvfrom_batch(SOCKET sock, SD_DATAGRAM *in, uint32 count, uint32 *out_count) {
  *out_count = 0;
  Batch b;
  if (count > SD_DATAGRAMS_AT_ONCE) count = SD_DATAGRAMS_AT_ONCE;
  _batch_fill(&b, in, count);
  int got;
  do {
    got = recvmmsg(static_cast<int>(sock), b.msgs, count, MSG_DONTWAIT, nullptr);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return _errno_result();
  for (int i = 0; i < got; ++i) {
    // _len is the buffer's capacity going in and the datagram's size coming out, so it must be set
    // again before the entry is reused.
    in[i]._len = b.msgs[i].msg_len;
    _from_sockaddr_in(&b.addrs[i], &in[i]._addr);
  }
  *out_count = static_cast<uint32>(got);
  return SUCCESS;
}

int32 sd_getpeername(SOCKET sock, SD_SOCKADDR *out_addr) {
  struct sockaddr_in in = {};
  socklen_t len = sizeof(in);
  if (getpeername(static_cast<int>(sock), reinterpret_cast<struct sockaddr *>(&in), &len) < 0) return errno;
  _from_sockaddr_in(&in, out_addr);
  return SUCCESS;
}

// Linux caps the request at a system limit and doubles it for its own bookkeeping, so the size in
// effect can differ from bytes.
int32 sd_set_recv_buffer(SOCKET sock, int32 bytes) {
  return setsockopt(static_cast<int>(sock), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) < 0 ? errno : SUCCESS;
}

// After a bind to port 0 this tells which port the kernel chose.
int32 sd_getsockname(SOCKET sock, SD_SOCKADDR *out_addr) {
  struct sockaddr_in in = {};
  socklen_t len = sizeof(in);
  if (getsockname(static_cast<int>(sock), reinterpret_cast<struct sockaddr *>(&in), &len) < 0) return errno;
  _from_sockaddr_in(&in, out_addr);
  return SUCCESS;
}

// Reading SO_ERROR also clears it, so a second call no longer reports the same failure. 0 means no
// error is pending.
int32 get_socket_error(SOCKET sock) {
  int err = 0;
  socklen_t len = sizeof(err);
  if (getsockopt(static_cast<int>(sock), SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
  return err;
}
