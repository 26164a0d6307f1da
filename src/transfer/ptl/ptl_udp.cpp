// The shared UDP socket: buffers within an allowance, the loop reading waiting datagrams itself a
// batch per system call (one receive posted instead while buffers run low), sends gathered over a
// pass and made several per system call, the dispatcher with its sender rule, and the command
// senders.
#include "transfer/ptl/ptl_udp.h"

#include <arpa/inet.h>

#include "platform/sd_errcode.h"
#include "platform/files/settings.h"
#include "platform/loop/asyn_frame.h"
#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "platform/text/sd_string.h"
#include "transfer/ptl/ptl_internal.h"
#include "transfer/ptl/ptl_links.h"
#include "platform/loop/op_handlers.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/socket/speed_limit.h"

namespace {

const char kDirectoryName[] = "snode-dir.lumeo.invalid";

enum : uint32 {
  // Receives queued with the socket thread at once: one, and only while the loop does not wait on
  // the socket itself. A second one out would let the socket thread read past the loop and hand
  // datagrams over out of order.
  UDP_RECVS_POSTED = 1,
  // Datagrams read in one go before the loop serves its other work, and in one system call.
  UDP_READS_AT_ONCE = 64,
  UDP_READ_BATCH = 32,
  // Room for a peer's whole send window of datagrams with what the system adds to each: a burst
  // that arrives while the loop is busy waits instead of being dropped and sent again.
  UDP_RECV_BUFFER_BYTES = 1 << 20,
};

// The socket outlives the module while a cancelled receive is still on its way back: the record
// keeps what those receives need (their buffers' slab) until the last operation returns.
struct UdpSocket {
  SOCKET sock;
  SLAB *slab;
  uint32 recvs_out;
  bool retired;
  bool forgotten;  // the loop is gone: no callback comes back
  UdpSocket *next_retired;
  char *recv_buffers[UDP_RECVS_POSTED];  // the posted receives', while they are out
  bool watched;   // the loop can wait on the socket itself
  bool watching;  // and does so now
  // Sends handed to the socket proxy whose callback has not run: while there are any, a gathered
  // send queues behind them instead of passing them in a batch of its own.
  uint32 sends_out;
};

// A send waiting for the end of the pass that gathers it.
struct GatheredSend {
  SD_DATAGRAM datagram;
  void (*done)(void *);
  void *arg;
};

struct Gather {
  uint32 depth;  // nested gathering passes open
  uint32 count;
  GatheredSend sends[SD_DATAGRAMS_AT_ONCE];
};

Gather g_gather = {};
int32 (*g_batch_send)(SOCKET, const SD_DATAGRAM *, uint32, uint32 *) = sd_sendto_batch;

struct UdpState {
  UdpSocket *socket;
  SLAB *slab;
  int32 allowance;
  int32 min_buffers;
  bool low;
  bool restart;
  uint16 tcp_port;
  uint16 udp_port;
  char server_addr[256];
  int32 server_port;
  uint32 directory_ip;  // network order; 0 until a datagram went to the directory
};

// Retired sockets still waiting for their last callback.
uint32 g_retired_alive = 0;
UdpSocket *g_retired = nullptr;

UdpState g_udp = {nullptr, nullptr, 0, 0, false, false, 0, 0, {}, PTL_DEFAULT_SERVER_PORT, 0};

void _free_retired(UdpSocket *rec) {
  for (UdpSocket **link = &g_retired; *link != nullptr; link = &(*link)->next_retired) {
    if (*link == rec) {
      *link = rec->next_retired;
      break;
    }
  }
  for (uint32 i = 0; i < rec->recvs_out; ++i) mpool_free_slip(rec->slab, rec->recv_buffers[i]);
  mpool_destory_slab(rec->slab);
  sd_free(rec);
  --g_retired_alive;
}

void _destroy_if_done(UdpSocket *rec) {
  if (!rec->retired || rec->sock != INVALID_SOCKET || rec->recvs_out > 0) return;
  _free_retired(rec);
}

// The close rule, for a retired socket: every callback that comes back may be the last one.
void _close_when_idle(UdpSocket *rec) {
  if (rec->sock == INVALID_SOCKET) return;
  BOOL closed = FALSE;
  socket_proxy_close_when_idle(rec->sock, DEVICE_SOCKET_UDP, &closed);
  if (closed) rec->sock = INVALID_SOCKET;
}

void _post_recv();

// The socket's record while it is live and receiving; each datagram's handler may close it.
UdpSocket *_live_socket() {
  UdpSocket *rec = g_udp.socket;
  return rec != nullptr && rec->sock != INVALID_SOCKET ? rec : nullptr;
}

// A buffer of a batch, also after a handler closed the socket and its slab went with the record.
void _drop_buffer(SLAB *slab, char *buffer) {
  if (buffer == nullptr) return;
  if (g_udp.slab == slab) {
    ptl_free_udp_buffer(buffer);
  } else {
    mpool_free_slip(slab, buffer);
  }
}

// Buffers for a batch, none below the low mark, and the download budget for them: fewer when the
// budget has room for one only. 0 when the budget has none.
uint32 _take_batch(SD_DATAGRAM *d, uint32 want, SL_CHARGE *charge) {
  uint32 have = 0;
  while (have < want && ptl_malloc_udp_buffer(&d[have]._data) == SUCCESS) d[have++]._len = PTL_UDP_BUFFER_SIZE;
  if (have > 1 && !speed_limit_take_recv_now(have * PTL_UDP_BUFFER_SIZE, charge)) {
    while (have > 1) ptl_free_udp_buffer(d[--have]._data);
  }
  if (have == 1 && !speed_limit_take_recv_now(PTL_UDP_BUFFER_SIZE, charge)) ptl_free_udp_buffer(d[--have]._data);
  return have;
}

// One system call's worth of waiting datagrams, each handed to the dispatcher in the order the
// socket gave them. *got 0 with SD_WOULD_BLOCK when none waits.
int32 _read_batch(UdpSocket *rec, uint32 want, uint32 *got) {
  SD_DATAGRAM d[UDP_READ_BATCH];
  SL_CHARGE charge = {};
  const uint32 have = _take_batch(d, want, &charge);
  if (have == 0) return SOCKET_PROXY_RECV_LIMITED;
  SLAB *slab = g_udp.slab;
  const int32 ret = sd_recvfrom_batch(rec->sock, d, have, got);
  uint32 bytes = 0;
  for (uint32 i = 0; i < *got; ++i) bytes += d[i]._len;
  speed_limit_recv_done(&charge, bytes);
  socket_udp_device_count(bytes, 0);
  for (uint32 i = *got; i < have; ++i) ptl_free_udp_buffer(d[i]._data);
  for (uint32 i = 0; i < *got; ++i) {
    if (d[i]._len > 4 && _live_socket() == rec) {
      ptl_handle_recv_cmd(&d[i]._data, d[i]._len, d[i]._addr._sin_addr, ntohs(d[i]._addr._sin_port));
    }
    _drop_buffer(slab, d[i]._data);
  }
  return ret;
}

// Reads the datagrams already waiting while buffers above the low mark last: true when none is
// left or the batch ended; false when a queued receive must take over, as buffers are short, the
// download budget wants one or the socket has an error to report. The loop's watch is level
// triggered, so a batch that found the socket empty ends the pass without asking it again.
bool _read_waiting() {
  for (uint32 n = 0; n < UDP_READS_AT_ONCE;) {
    UdpSocket *rec = _live_socket();
    if (rec == nullptr || rec->recvs_out > 0) return true;
    if (g_udp.allowance <= g_udp.min_buffers) return false;
    const uint32 room = static_cast<uint32>(g_udp.allowance - g_udp.min_buffers);
    const uint32 want = room < UDP_READ_BATCH ? room : UDP_READ_BATCH;
    uint32 got = 0;
    const int32 ret = _read_batch(rec, want, &got);
    // The answers to a batch leave before the next is read, so the peer works on them meanwhile.
    ptl_udp_send_gathered_now();
    if (ret == SD_WOULD_BLOCK) return true;
    if (ret != SUCCESS) return false;
    if (got < want) return true;
    n += got;
  }
  return true;
}

// Whether the loop waits on the socket now; never while a receive is queued.
void _set_watching(UdpSocket *rec, bool on) {
  if (!rec->watched || rec->watching == on) return;
  if (asyn_frame_pause_watch(static_cast<int32>(rec->sock), on ? FALSE : TRUE) == SUCCESS) rec->watching = on;
}

void _forget_recv_buffer(UdpSocket *rec, const char *buffer) {
  for (uint32 i = 0; i < rec->recvs_out; ++i) {
    if (rec->recv_buffers[i] != buffer) continue;
    rec->recv_buffers[i] = rec->recv_buffers[--rec->recvs_out];
    return;
  }
}

int32 _on_recvfrom(int32 err, uint32 pending, char *buffer, uint32 had_recv, SD_SOCKADDR *from, void *user_data) {
  UdpSocket *rec = static_cast<UdpSocket *>(user_data);
  _forget_recv_buffer(rec, buffer);
  if (rec->retired) {
    mpool_free_slip(rec->slab, buffer);
    if (pending == 0) _close_when_idle(rec);
    _destroy_if_done(rec);
    return SUCCESS;
  }
  ptl_udp_gather_sends();
  // The buffer is counted out of the allowance; the handler may keep it.
  if (err == SUCCESS && had_recv > 4 && from != nullptr) {
    ptl_handle_recv_cmd(&buffer, had_recv, from->_sin_addr, ntohs(from->_sin_port));
  }
  if (buffer != nullptr) ptl_free_udp_buffer(buffer);
  if (err == MSG_CANCELLED) {
    if (pending == 0) _close_when_idle(rec);
  } else {
    if (err == SUCCESS) _read_waiting();
    _post_recv();
  }
  ptl_udp_send_gathered();
  return SUCCESS;
}

// The answers to a pass's datagrams go out together at its end.
void _on_readable(void *) {
  ptl_udp_gather_sends();
  if (!_read_waiting()) _post_recv();
  ptl_udp_send_gathered();
}

void _queue_recv(UdpSocket *rec) {
  char *buffer = nullptr;
  if (ptl_malloc_udp_buffer(&buffer) != SUCCESS) {
    g_udp.restart = true;
    return;
  }
  rec->recv_buffers[rec->recvs_out++] = buffer;
  if (socket_proxy_recvfrom(rec->sock, buffer, PTL_UDP_BUFFER_SIZE, _on_recvfrom, rec) != SUCCESS) {
    _forget_recv_buffer(rec, buffer);
    ptl_free_udp_buffer(buffer);
  }
}

// The next datagram is waited for by the loop itself while buffers above the low mark are there
// and the socket gives them, else by one queued receive, which takes any buffer left.
void _post_recv() {
  UdpSocket *rec = _live_socket();
  if (rec == nullptr || rec->recvs_out > 0) return;
  if (rec->watched && g_udp.allowance > g_udp.min_buffers) {
    _set_watching(rec, true);
    if (rec->watching) return;
  }
  _set_watching(rec, false);
  if (!rec->watching) _queue_recv(rec);
}

void _after_send(UdpSocket *rec, int32 err, uint32 pending) {
  --rec->sends_out;
  if ((err == MSG_CANCELLED || rec->retired) && pending == 0) _close_when_idle(rec);
  _destroy_if_done(rec);
}

int32 _on_sendto(int32 err, uint32 pending, const char *buffer, uint32, void *user_data) {
  sd_free(const_cast<char *>(buffer));
  _after_send(static_cast<UdpSocket *>(user_data), err, pending);
  return SUCCESS;
}

// A send of bytes the caller keeps: it is told when they are no longer needed.
struct KeptSend {
  UdpSocket *rec;
  void (*done)(void *);
  void *arg;
};

int32 _on_sendto_kept(int32 err, uint32 pending, const char *, uint32, void *user_data) {
  KeptSend *send = static_cast<KeptSend *>(user_data);
  const KeptSend copy = *send;
  sd_free(send);
  copy.done(copy.arg);
  _after_send(copy.rec, err, pending);
  return SUCCESS;
}

void _free_sent(void *buffer) { sd_free(buffer); }

// One send of bytes the caller keeps through the socket proxy; charged: the limiter already let it
// go. done(arg) runs once, also when the send fails.
int32 _send_kept(const char *data, uint32 len, const SD_SOCKADDR *addr, void (*done)(void *), void *arg,
                 bool charged) {
  UdpSocket *rec = _live_socket();
  void *mem = nullptr;
  int32 ret = rec != nullptr ? sd_malloc(sizeof(KeptSend), &mem) : -1;
  if (ret != SUCCESS) {
    done(arg);
    return ret;
  }
  KeptSend *send = static_cast<KeptSend *>(mem);
  *send = {rec, done, arg};
  ++rec->sends_out;
  if (charged) return socket_proxy_sendto_impl(rec->sock, data, len, addr, _on_sendto_kept, send);
  ret = socket_proxy_sendto(rec->sock, data, len, addr, _on_sendto_kept, send);
  if (ret != SUCCESS) {
    --rec->sends_out;
    sd_free(send);
    done(arg);
  }
  return ret;
}

// Sends the first of the gathered sends, and as many after it as one system call takes, when no
// earlier send waits with the socket thread or the limiter; the number dealt with. What the socket
// did not take goes to the socket thread in order, already charged.
uint32 _send_batch(GatheredSend *s, uint32 count) {
  UdpSocket *rec = _live_socket();
  uint32 go = 0;
  while (rec != nullptr && rec->sends_out == 0 && go < count && speed_limit_take_send_now(s[go].datagram._len)) ++go;
  if (go == 0) {
    _send_kept(s[0].datagram._data, s[0].datagram._len, &s[0].datagram._addr, s[0].done, s[0].arg, false);
    return 1;
  }
  SD_DATAGRAM d[SD_DATAGRAMS_AT_ONCE];
  for (uint32 i = 0; i < go; ++i) d[i] = s[i].datagram;
  uint32 sent = 0;
  g_batch_send(rec->sock, d, go, &sent);
  uint32 bytes = 0;
  for (uint32 i = 0; i < sent; ++i) bytes += d[i]._len;
  socket_udp_device_count(0, bytes);
  // The rest is handed over before any done call runs, so nothing a done call sends passes it.
  for (uint32 i = sent; i < go; ++i) {
    _send_kept(s[i].datagram._data, s[i].datagram._len, &s[i].datagram._addr, s[i].done, s[i].arg, true);
  }
  for (uint32 i = 0; i < sent; ++i) s[i].done(s[i].arg);
  return go;
}

int32 _send_to_directory(char *buffer, uint32 len) {
  UdpSocket *rec = _live_socket();
  if (rec == nullptr) {
    sd_free(buffer);
    return -1;
  }
  ptl_udp_send_gathered_now();
  ++rec->sends_out;
  int32 ret = socket_proxy_sendto_by_domain_resolved(rec->sock, buffer, len, g_udp.server_addr,
                                                     static_cast<uint16>(g_udp.server_port), &g_udp.directory_ip,
                                                     _on_sendto, rec);
  if (ret != SUCCESS) {
    --rec->sends_out;
    sd_free(buffer);
  }
  return ret;
}

// Builds into a fresh heap buffer of the command's length and sends it.
template <typename Build>
int32 _build_and_send(uint32 room, Build build, uint32 ip, uint16 port, bool to_directory) {
  void *mem = nullptr;
  SD_CHECK(sd_malloc(room, &mem));
  char *buffer = static_cast<char *>(mem);
  uint32 len = 0;
  int32 ret = build(buffer, &len);
  if (ret != SUCCESS) {
    sd_free(buffer);
    return ret;
  }
  return to_directory ? _send_to_directory(buffer, len) : ptl_udp_sendto(buffer, len, ip, port);
}

void _own_peerid(char *id) {
  sd_memset(id, 0, PTL_PEERID_SIZE);
  get_peerid(id, PTL_PEERID_SIZE);
}

int32 _row(PTL_UDP_HANDLER row, const void *cmd, char **buffer, uint32 len, uint32 ip, uint16 port) {
  return row != nullptr ? row(cmd, buffer, len, ip, port) : SUCCESS;
}

// Rows that act on the phone's behalf towards an address the packet names: only the registered
// super-node may ask for them.
template <typename Cmd>
int32 _from_supernode(int32 (*read)(const char *, uint32, Cmd *), PTL_UDP_HANDLER row, char **buffer, uint32 len,
                      uint32 ip, uint16 port) {
  if (!ptl_from_own_supernode(ip, port)) return SUCCESS;
  Cmd cmd = {};
  SD_CHECK(read(*buffer, len, &cmd));
  return _row(row, &cmd, buffer, len, ip, port);
}

template <typename Cmd>
int32 _read_row(int32 (*read)(const char *, uint32, Cmd *), PTL_UDP_HANDLER row, char **buffer, uint32 len,
                uint32 ip, uint16 port) {
  Cmd cmd = {};
  SD_CHECK(read(*buffer, len, &cmd));
  return _row(row, &cmd, buffer, len, ip, port);
}

template <typename Cmd>
int32 _read_handle(int32 (*read)(const char *, uint32, Cmd *), int32 (*handle)(const Cmd *), const char *buffer,
                   uint32 len) {
  Cmd cmd = {};
  SD_CHECK(read(buffer, len, &cmd));
  return handle(&cmd);
}

}  // namespace

void ptl_set_local_tcp_port(uint16 port) { g_udp.tcp_port = port; }
uint16 ptl_get_local_tcp_port(void) { return g_udp.tcp_port; }
void ptl_set_local_udp_port(uint16 port) { g_udp.udp_port = port; }
uint16 ptl_get_local_udp_port(void) { return g_udp.udp_port; }

SOCKET ptl_get_global_udp_socket(void) {
  UdpSocket *rec = _live_socket();
  return rec != nullptr ? rec->sock : INVALID_SOCKET;
}

int32 ptl_udp_init_pools(void) {
  int32 max_buffers = PTL_DEFAULT_MAX_UDP_BUFFERS;
  int32 min_buffers = PTL_DEFAULT_MIN_UDP_BUFFERS;
  settings_get_int_item("ptl_setting.max_udp_buffer_num", &max_buffers);
  settings_get_int_item("ptl_setting.min_udp_buffer_num", &min_buffers);
  SD_CHECK(mpool_create_slab(PTL_UDP_BUFFER_SIZE, PTL_UDP_BUFFER_SLAB, 0, &g_udp.slab));
  g_udp.allowance = max_buffers < 0 ? 0 : max_buffers;
  g_udp.min_buffers = min_buffers;
  g_udp.low = false;
  g_udp.restart = false;
  return SUCCESS;
}

void ptl_udp_uninit_pools(void) {
  // A socket still waiting for its cancelled receive takes the slab with it.
  if (g_udp.slab != nullptr && (g_udp.socket == nullptr || !g_udp.socket->retired)) mpool_destory_slab(g_udp.slab);
  if (g_udp.socket != nullptr) _destroy_if_done(g_udp.socket);
  g_udp.socket = nullptr;
  g_udp.slab = nullptr;
  g_udp.allowance = 0;
}

void ptl_udp_read_sender_settings(void) {
  sd_strncpy(g_udp.server_addr, kDirectoryName, sizeof(g_udp.server_addr));
  settings_get_str_item("p2p_setting.net_server_addr", g_udp.server_addr);
  g_udp.server_port = PTL_DEFAULT_SERVER_PORT;
  settings_get_int_item("p2p_setting.net_server_port", &g_udp.server_port);
  // Read as the engine always has; nothing sends to them.
  char ping_addr[256] = {};
  sd_strncpy(ping_addr, kDirectoryName, sizeof(ping_addr));
  settings_get_str_item("ptl_setting.ping_server_addr", ping_addr);
  int32 ping_port = PTL_DEFAULT_SERVER_PORT;
  settings_get_int_item("ptl_setting.ping_server_port", &ping_port);
  g_udp.directory_ip = 0;
}

int32 ptl_udp_open_socket(void) {
  void *mem = nullptr;
  SD_CHECK(sd_malloc(sizeof(UdpSocket), &mem));
  UdpSocket *rec = static_cast<UdpSocket *>(mem);
  *rec = {INVALID_SOCKET, g_udp.slab, 0, false, false, nullptr, {}, false, false, 0};
  int32 ret = socket_proxy_create(&rec->sock, SOCKET_KIND_UDP);
  int32 port = PTL_DEFAULT_UDP_PORT;
  settings_get_int_item("ptl_setting.udp_port", &port);
  SD_SOCKADDR addr = {SD_AF_INET, htons(static_cast<uint16>(port)), 0};
  // Best effort: a smaller buffer only drops more of a burst.
  if (ret == SUCCESS) sd_set_recv_buffer(rec->sock, UDP_RECV_BUFFER_BYTES);
  if (ret == SUCCESS) ret = socket_proxy_bind(rec->sock, &addr);
  if (ret != SUCCESS) {
    if (rec->sock != INVALID_SOCKET) socket_proxy_close(rec->sock);
    sd_free(rec);
    return ret;
  }
  // Port 0 leaves the choice to the system: the bound port is what the socket says.
  SD_SOCKADDR bound = addr;
  if (sd_getsockname(rec->sock, &bound) != SUCCESS) bound = addr;
  g_udp.udp_port = ntohs(bound._sin_port);
  g_udp.socket = rec;
  rec->watched = asyn_frame_watch_readable(static_cast<int32>(rec->sock), _on_readable, nullptr) == SUCCESS;
  rec->watching = rec->watched;
  _post_recv();
  return SUCCESS;
}

void ptl_udp_close_socket(void) {
  UdpSocket *rec = g_udp.socket;
  if (rec == nullptr) return;
  ptl_udp_send_gathered_now();
  rec->retired = true;
  if (rec->watched) asyn_frame_unwatch(static_cast<int32>(rec->sock));
  rec->watched = rec->watching = false;
  _close_when_idle(rec);
  if (rec->forgotten || (rec->sock == INVALID_SOCKET && rec->recvs_out == 0)) {
    sd_free(rec);
    g_udp.socket = nullptr;
    return;
  }
  // Freed by the last callback, with the slab its receive buffer came from.
  ++g_retired_alive;
  rec->next_retired = g_retired;
  g_retired = rec;
  g_udp.slab = nullptr;
  g_udp.socket = nullptr;
}

void ptl_udp_forget_socket(void) {
  // Sockets closed before the loop ended wait for callbacks that will never come.
  while (g_retired != nullptr) _free_retired(g_retired);
  if (g_udp.socket == nullptr) return;
  g_udp.socket->sock = INVALID_SOCKET;
  g_udp.socket->forgotten = true;
}

uint32 ptl_udp_closing_sockets(void) { return g_retired_alive; }

BOOL ptl_udp_from_directory(uint32 ip, uint16 port) {
  return g_udp.directory_ip != 0 && ip == g_udp.directory_ip && port == g_udp.server_port ? TRUE : FALSE;
}

int32 ptl_malloc_udp_buffer(char **buffer) {
  if (buffer == nullptr) return INVALID_ARGUMENT;
  if (g_udp.slab == nullptr || g_udp.allowance <= 0) return -1;
  void *slip = nullptr;
  SD_CHECK(mpool_get_slip(g_udp.slab, &slip));
  *buffer = static_cast<char *>(slip);
  --g_udp.allowance;
  if (!g_udp.low && g_udp.allowance < g_udp.min_buffers) {
    g_udp.low = true;
    if (g_ptl_links._set_udp_buffer_low != nullptr) g_ptl_links._set_udp_buffer_low(TRUE);
  }
  return SUCCESS;
}

int32 ptl_free_udp_buffer(char *buffer) {
  if (buffer == nullptr || g_udp.slab == nullptr) return INVALID_ARGUMENT;
  mpool_free_slip(g_udp.slab, buffer);
  ++g_udp.allowance;
  if (g_udp.low && g_udp.allowance >= g_udp.min_buffers) {
    g_udp.low = false;
    if (g_ptl_links._set_udp_buffer_low != nullptr) g_ptl_links._set_udp_buffer_low(FALSE);
  }
  if (g_udp.restart) {
    g_udp.restart = false;
    _post_recv();
  }
  return SUCCESS;
}

int32 ptl_udp_sendto(char *buffer, uint32 len, uint32 ip, uint16 port) {
  UdpSocket *rec = _live_socket();
  if (buffer == nullptr) return INVALID_ARGUMENT;
  if (rec == nullptr) {
    sd_free(buffer);
    return -1;
  }
  if (g_gather.depth > 0) return ptl_udp_sendto_kept(buffer, len, ip, port, _free_sent, buffer);
  const SD_SOCKADDR addr = {SD_AF_INET, htons(port), ip};
  ++rec->sends_out;
  int32 ret = socket_proxy_sendto(rec->sock, buffer, len, &addr, _on_sendto, rec);
  if (ret != SUCCESS) {
    --rec->sends_out;
    sd_free(buffer);
  }
  return ret;
}

int32 ptl_udp_sendto_kept(const char *data, uint32 len, uint32 ip, uint16 port, void (*done)(void *), void *arg) {
  if (data == nullptr || done == nullptr) return INVALID_ARGUMENT;
  const SD_SOCKADDR addr = {SD_AF_INET, htons(port), ip};
  if (g_gather.depth == 0 || _live_socket() == nullptr) return _send_kept(data, len, &addr, done, arg, false);
  g_gather.sends[g_gather.count++] = {{const_cast<char *>(data), len, addr}, done, arg};
  if (g_gather.count == SD_DATAGRAMS_AT_ONCE) ptl_udp_send_gathered_now();
  return SUCCESS;
}

void ptl_udp_gather_sends(void) { ++g_gather.depth; }

void ptl_udp_send_gathered(void) {
  if (g_gather.depth > 0 && --g_gather.depth == 0) ptl_udp_send_gathered_now();
}

void ptl_udp_send_gathered_now(void) {
  // A done callback may send again: the batch leaves the gather first.
  GatheredSend sends[SD_DATAGRAMS_AT_ONCE];
  const uint32 count = g_gather.count;
  sd_memcpy(sends, g_gather.sends, count * sizeof(GatheredSend));
  g_gather.count = 0;
  for (uint32 at = 0; at < count;) at += _send_batch(sends + at, count - at);
}

void _ptl_udp_set_batch_send(int32 (*send)(SOCKET, const SD_DATAGRAM *, uint32, uint32 *)) {
  g_batch_send = send != nullptr ? send : sd_sendto_batch;
}

int32 ptl_udp_sendto_by_domain(char *buffer, uint32 len, const char *host, uint16 port) {
  UdpSocket *rec = _live_socket();
  if (buffer == nullptr) return INVALID_ARGUMENT;
  if (rec == nullptr) {
    sd_free(buffer);
    return -1;
  }
  ptl_udp_send_gathered_now();
  ++rec->sends_out;
  int32 ret = socket_proxy_sendto_by_domain(rec->sock, buffer, len, host, port, _on_sendto, rec);
  if (ret != SUCCESS) {
    --rec->sends_out;
    sd_free(buffer);
  }
  return ret;
}

int32 ptl_handle_recv_cmd(char **buffer, uint32 len, uint32 ip, uint16 port) {
  uint32 version = 0;
  uint8 id = 0;
  if (buffer == nullptr || ptl_read_cmd_head(*buffer, len, &version, &id) != SUCCESS) return -1;
  if (version < uint32(PTL_MIN_VERSION)) return PTL_ERR_OLD_VERSION;
  const PTL_LINKS &l = g_ptl_links;
  switch (id) {
    case PTL_CMD_SOMEONECALLYOU:
      return _from_supernode(ptl_extract_someonecallyou_cmd, l._someonecallyou, buffer, len, ip, port);
    case PTL_CMD_PUNCH_HOLE:
      return _read_row(ptl_extract_punch_hole_cmd, l._punch_hole, buffer, len, ip, port);
    case PTL_CMD_SYN:
      return _row(l._syn, nullptr, buffer, len, ip, port);
    case PTL_CMD_RESET:
      return _row(l._reset, nullptr, buffer, len, ip, port);
    case PTL_CMD_NAT_KEEPALIVE:
      return _row(l._nat_keepalive, nullptr, buffer, len, ip, port);
    case PTL_CMD_ACK:
      return _row(l._ack, nullptr, buffer, len, ip, port);
    case PTL_CMD_DATA:
      return _row(l._data, nullptr, buffer, len, ip, port);
    case PTL_CMD_IGNORED_9:
    case PTL_CMD_IGNORED_111:
      return SUCCESS;
    case PTL_CMD_SN2NN_LOGOUT:
      return _read_handle(ptl_extract_sn2nn_logout_cmd, ptl_handle_sn2nn_logout, *buffer, len);
    case PTL_CMD_BROKER2_FORWARD:
      return _from_supernode(ptl_extract_broker2_cmd, l._broker2, buffer, len, ip, port);
    case PTL_CMD_UDP_BROKER_FORWARD:
      return _from_supernode(ptl_extract_udp_broker_cmd, l._udp_broker, buffer, len, ip, port);
    case PTL_CMD_ICALLSOMEONE_RESP:
      return _read_row(ptl_extract_icallsomeone_resp_cmd, l._icallsomeone_resp, buffer, len, ip, port);
    case PTL_CMD_PING_SN_RESP:
      if (!ptl_from_own_supernode(ip, port)) return SUCCESS;
      return _read_handle(ptl_extract_ping_sn_resp_cmd, ptl_handle_ping_sn_resp, *buffer, len);
    case PTL_CMD_GET_MYSN_RESP:
      if (!ptl_udp_from_directory(ip, port)) return SUCCESS;
      return _read_handle(ptl_extract_get_mysn_resp_cmd, ptl_handle_get_mysn_resp, *buffer, len);
    case PTL_CMD_GET_PEERSN_RESP:
      if (!ptl_udp_from_directory(ip, port)) return SUCCESS;
      return _read_handle(ptl_extract_get_peersn_resp_cmd, ptl_handle_get_peersn_resp, *buffer, len);
    default:
      return PTL_ERR_UNKNOWN_CMD;
  }
}

int32 ptl_send_get_peersn_cmd(const char *peerid) {
  auto build = [&](char *b, uint32 *n) { return ptl_build_get_peersn_cmd(peerid, b, n); };
  return _build_and_send(PTL_GET_PEERSN_LEN, build, 0, 0, true);
}

int32 ptl_send_get_mysn_cmd(const char *left_sn_peerid) {
  char own[PTL_PEERID_SIZE];
  _own_peerid(own);
  auto build = [&](char *b, uint32 *n) { return ptl_build_get_mysn_cmd(own, left_sn_peerid, b, n); };
  return _build_and_send(left_sn_peerid != nullptr ? PTL_GET_MYSN_LEAVE_LEN : PTL_GET_MYSN_LEN, build, 0, 0, true);
}

int32 ptl_send_ping_sn_cmd(uint32 ip, uint16 port) {
  char own[PTL_PEERID_SIZE];
  _own_peerid(own);
  auto build = [&](char *b, uint32 *n) { return ptl_build_ping_sn_cmd(own, b, n); };
  return _build_and_send(PTL_PING_SN_LEN, build, ip, port, false);
}

int32 ptl_send_punch_hole_cmd(uint16 src_vport, uint16 dst_vport, uint32 ip, uint16 port) {
  char own[PTL_PEERID_SIZE];
  _own_peerid(own);
  auto build = [&](char *b, uint32 *n) { return ptl_build_punch_hole_cmd(own, src_vport, dst_vport, b, n); };
  return _build_and_send(PTL_PUNCH_HOLE_LEN, build, ip, port, false);
}

int32 ptl_send_icallsomeone_cmd(const char *callee_peerid, uint16 own_vport, uint32 sn_ip, uint16 sn_port) {
  char own[PTL_PEERID_SIZE];
  _own_peerid(own);
  auto build = [&](char *b, uint32 *n) { return ptl_build_icallsomeone_cmd(own, callee_peerid, own_vport, b, n); };
  return _build_and_send(PTL_ICALLSOMEONE_LEN, build, sn_ip, sn_port, false);
}

int32 ptl_send_broker2_req_cmd(uint32 seq, const char *callee_peerid, uint32 sn_ip, uint16 sn_port) {
  const uint32 own_ip = sd_get_local_ip();
  auto build = [&](char *b, uint32 *n) {
    return ptl_build_broker2_req_cmd(seq, own_ip, g_udp.tcp_port, callee_peerid, b, n);
  };
  return _build_and_send(PTL_BROKER2_LEN, build, sn_ip, sn_port, false);
}

int32 ptl_send_udp_broker_req_cmd(uint32 seq, const char *callee_peerid, uint32 sn_ip, uint16 sn_port) {
  char own[PTL_PEERID_SIZE];
  _own_peerid(own);
  const uint32 own_ip = sd_get_local_ip();
  auto build = [&](char *b, uint32 *n) {
    return ptl_build_udp_broker_req_cmd(seq, own_ip, g_udp.udp_port, callee_peerid, own, b, n);
  };
  return _build_and_send(PTL_UDP_BROKER_LEN, build, sn_ip, sn_port, false);
}

int32 ptl_send_transfer_layer_control_resp_cmd(PTL_DEVICE *device, uint32 value) {
  char *buffer = nullptr;
  uint32 len = PTL_CONTROL_RESP_LEN;
  uint32 offset = 0;
  SD_CHECK(ptl_malloc_cmd_buffer(&buffer, &len, &offset, device));
  uint32 built = 0;
  int32 ret = ptl_build_transfer_layer_control_resp_cmd(value, buffer + offset, &built);
  if (ret == SUCCESS) ret = ptl_send(device, buffer, len);
  if (ret != SUCCESS) ptl_free_cmd_buffer(buffer);
  return ret;
}
