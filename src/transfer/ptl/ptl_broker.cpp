// Active and passive brokers. An active entry outlives its pipe's interest (the device is only
// cleared) until its next event, so the super-node lookup and the timer never meet a freed entry.
#include "transfer/ptl/ptl_broker.h"

#include "platform/loop/asyn_frame.h"
#include "platform/loop/sd_time.h"
#include "platform/mem/mempool.h"
#include "platform/mem/sd_set.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"
#include "platform/text/sd_utility.h"
#include "transfer/ptl/ptl_accept.h"
#include "transfer/ptl/ptl_internal.h"
#include "transfer/ptl/ptl_links.h"
#include "transfer/ptl/ptl_supernode.h"
#include "transfer/ptl/ptl_udp.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/socket/tcp_device.h"
#include "transfer/udt/udt_device.h"
#include "transfer/udt/udt_modular.h"

namespace {

// Gets a connection to a peer by asking that peer, through its super-node, to connect to us, and
// serves the same request when others make it. An active entry looks up the super-node, then
// repeats its request on a timer until a TCP control command or a UDT SYN with its sequence number
// arrives. A passive entry connects out and passes the connection to the accept module. Each of
// the four sets works between its start and stop steps, and requests outside that time are refused
// or ignored.
struct ActiveKind {
  PTL_TABLE table;
  uint16 next_seq;
};

// Index 0 is TCP and 1 is UDP, as _kind selects them. Each has its own set and counter, so the
// same sequence number can be in use in both.
ActiveKind g_active[2] = {};
PTL_TABLE g_passive_tcp = {};
PTL_TABLE g_passive_udp = {};

// Active entries are ordered by address and not by sequence number, so entries with equal numbers
// can coexist after the 16-bit counter wraps. The price is that _find_active has to walk the set.
int32 _by_address(void *a, void *b) {
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

// Compares instead of subtracting: for unsigned values 0xC0000000 and 1 the difference read as
// int32 is negative, which would put the larger one first.
template <typename T>
int32 _cmp(T a, T b) {
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

// Sequence number, address and port together identify a request, so two peers that happen to use
// the same number do not block each other.
int32 _passive_tcp_comp(void *a, void *b) {
  const auto *x = static_cast<PTL_PASSIVE_TCP_BROKER *>(a);
  const auto *y = static_cast<PTL_PASSIVE_TCP_BROKER *>(b);
  if (int32 c = _cmp(x->_seq, y->_seq)) return c;
  if (int32 c = _cmp(x->_ip, y->_ip)) return c;
  return _cmp(x->_port, y->_port);
}

// Address and port are left out of the key: the same peer repeating a number from another address
// still counts as a repeat.
int32 _passive_udp_comp(void *a, void *b) {
  const auto *x = static_cast<PTL_PASSIVE_UDP_BROKER *>(a);
  const auto *y = static_cast<PTL_PASSIVE_UDP_BROKER *>(b);
  if (int32 c = _cmp(x->_seq, y->_seq)) return c;
  return sd_strncmp(x->_peerid, y->_peerid, PTL_PEERID_LEN);
}

// The successor is fetched before fn runs, so fn may erase and free the node it is given. It must
// not erase the following one.
template <typename Fn>
void _walk(SET &set, Fn fn) {
  for (SET_NODE *n = SET_BEGIN(set); n != SET_END(set);) {
    SET_NODE *next = successor(&set, n);
    fn(n->_data);
    n = next;
  }
}

// ---- active brokers ----

ActiveKind &_kind(BOOL udp) { return g_active[udp ? 1 : 0]; }

// Frees the entry, so callers copy out what they still need first. The cancelled timer may still
// report back, which is why _on_active_timer tests for MSG_CANCELLED before it looks at its user
// data.
void _drop_active(PTL_ACTIVE_BROKER *entry) {
  set_erase_node(&_kind(entry->_udp).table._set, entry);
  if (entry->_timer != 0) cancel_timer(entry->_timer);
  sd_free(entry);
}

// The entry is gone before the device hears of the failure, so whatever the callback does with the
// device meets no stale entry for it.
void _fail_active(PTL_ACTIVE_BROKER *entry, int32 err) {
  PTL_DEVICE *device = entry->_device;
  _drop_active(entry);
  if (device != nullptr) ptl_connect_callback(err, device);
}

int32 _send_request(PTL_ACTIVE_BROKER *entry) {
  if (entry->_udp) return ptl_send_udp_broker_req_cmd(entry->_seq, entry->_peerid, entry->_sn_ip, entry->_sn_port);
  return ptl_send_broker2_req_cmd(entry->_seq, entry->_peerid, entry->_sn_ip, entry->_sn_port);
}

int32 _on_active_timer(const MSG_INFO *info, int32 errcode, int16, uint32, uint32) {
  if (errcode == MSG_CANCELLED) return SUCCESS;
  auto *entry = static_cast<PTL_ACTIVE_BROKER *>(info->_user_data);
  if (entry->_device == nullptr) {
    _drop_active(entry);
    return SUCCESS;
  }
  // Counts ticks, not requests: the first request went out with the lookup answer. With a limit of
  // 3, ticks 1 and 2 send again and tick 3 gives up, which makes three requests in all.
  if (++entry->_retry >= uint32(PTL_BROKER_MAX_RETRY)) {
    _fail_active(entry, -1);
    return SUCCESS;
  }
  // The result is ignored, because a request that could not be sent is simply tried again at the
  // next tick.
  _send_request(entry);
  return SUCCESS;
}

int32 _on_active_sn(int32 errcode, uint32 sn_ip, uint16 sn_port, void *user_data) {
  // -2: the lookup stopped after this module, which freed its entries.
  if (errcode == MSG_CANCELLED) return SUCCESS;
  auto *entry = static_cast<PTL_ACTIVE_BROKER *>(user_data);
  // The check is handed both ways of ending an entry, so after a false result the entry may be
  // freed and must not be touched.
  if (!ptl_lookup_answer_usable(entry, errcode, entry->_device == nullptr, _drop_active, _fail_active)) return SUCCESS;
  entry->_sn_ip = sn_ip;
  entry->_sn_port = sn_port;
  _send_request(entry);
  // The timer id doubles as the sign that repeating has begun, so an entry never gets a second
  // timer.
  if (entry->_timer == 0 &&
      start_timer(_on_active_timer, -1, PTL_BROKER_INTERVAL, 0, entry, &entry->_timer) != SUCCESS) {
    _fail_active(entry, -1);
  }
  return SUCCESS;
}

// Reports a failed start through its return value alone; ptl_connect_callback is used for failures
// after that. The entry is in the set before the lookup starts, so the lookup's callback can drop
// it in the normal way.
int32 _start_active(BOOL udp, PTL_DEVICE *device, const char *peer_id) {
  ActiveKind &k = _kind(udp);
  if (!k.table._started || device == nullptr || peer_id == nullptr) return -1;
  void *room = nullptr;
  SD_CHECK(sd_malloc(sizeof(PTL_ACTIVE_BROKER), &room));
  sd_memset(room, 0, sizeof(PTL_ACTIVE_BROKER));
  auto *entry = static_cast<PTL_ACTIVE_BROKER *>(room);
  entry->_device = device;
  // Kept to 16 bits, wrapping from 65535 to 0, because for UDP the number also serves as our port
  // of the UDT connection: the peer's SYN brings it back in _dst.
  entry->_seq = k.next_seq++;
  entry->_udp = udp;
  ptl_copy_peerid(entry->_peerid, peer_id);
  int32 ret = set_insert_node(&k.table._set, entry);
  if (ret != SUCCESS) {
    sd_free(entry);
    return ret;
  }
  ret = ptl_get_peersn(entry->_peerid, _on_active_sn, entry);
  if (ret != SUCCESS) _drop_active(entry);
  return ret;
}

// Also returns entries whose device has been withdrawn, so callers have to test _device before
// using it.
PTL_ACTIVE_BROKER *_find_active(BOOL udp, uint32 seq) {
  ActiveKind &k = _kind(udp);
  if (!k.table._started) return nullptr;
  PTL_ACTIVE_BROKER *found = nullptr;
  _walk(k.table._set, [&](void *data) {
    auto *e = static_cast<PTL_ACTIVE_BROKER *>(data);
    if (found == nullptr && e->_seq == seq) found = e;
  });
  return found;
}

// Has to run before the device is destroyed, since entries hold a plain pointer to it. An entry
// left without a device is dropped at its next lookup answer or timer tick.
int32 _withdraw(BOOL udp, PTL_DEVICE *device) {
  ActiveKind &k = _kind(udp);
  if (!k.table._started) return SUCCESS;
  _walk(k.table._set, [&](void *data) {
    auto *e = static_cast<PTL_ACTIVE_BROKER *>(data);
    if (e->_device == device) e->_device = nullptr;
  });
  return SUCCESS;
}

int32 _init_active(BOOL udp) {
  ActiveKind &k = _kind(udp);
  if (k.table._started) return SUCCESS;
  uint32 now = 0;
  sd_time(&now);
  sd_srand(now);
  // A random start makes it unlikely that a new run repeats numbers which passive peers still
  // remember from the last one and would ignore as repeats.
  k.next_seq = static_cast<uint16>(sd_rand());
  return ptl_table_start(&k.table, _by_address);
}

// Used when the table stops: the entries go without ptl_connect_callback, so a device still
// waiting is not told.
void _drop_active_any(void *entry) { _drop_active(static_cast<PTL_ACTIVE_BROKER *>(entry)); }

// ---- passive TCP broker ----

void _free_passive_tcp(PTL_PASSIVE_TCP_BROKER *entry) { sd_free(entry); }

// The entry leaves its set at once; its record waits for the socket's cancellations.
void _drop_passive_tcp(PTL_PASSIVE_TCP_BROKER *entry) {
  // Erased on the first call only. The set matches by key, and once this entry has left, the same
  // request can be accepted again; a second erase could then remove the newer entry.
  if (!entry->_closing) set_erase_node(&g_passive_tcp._set, entry);
  entry->_closing = TRUE;
  if (entry->_socket == INVALID_SOCKET) {
    _free_passive_tcp(entry);
    return;
  }
  BOOL closed = FALSE;
  // If operations are still pending the record stays. Their last cancelled completion comes back
  // through _passive_tcp_done, which calls this function again to finish.
  if (socket_proxy_close_when_idle(entry->_socket, DEVICE_SOCKET_TCP, &closed) != SUCCESS || closed) {
    _free_passive_tcp(entry);
  }
}

// Every completion of the entry's socket comes here first; true when the entry is finished with.
bool _passive_tcp_done(PTL_PASSIVE_TCP_BROKER *entry, int32 errcode, uint32 pending) {
  if (errcode == MSG_CANCELLED || entry->_closing) {
    // With pending above 0 other completions still carry this entry, so it is kept for them. After
    // a true result the caller must not use the entry.
    if (pending == 0) _drop_passive_tcp(entry);
    return true;
  }
  if (errcode != SUCCESS) {
    _drop_passive_tcp(entry);
    return true;
  }
  return false;
}

int32 _on_passive_tcp_recv(int32 errcode, uint32 pending, char *, uint32, void *user_data) {
  auto *entry = static_cast<PTL_PASSIVE_TCP_BROKER *>(user_data);
  if (_passive_tcp_done(entry, errcode, pending)) return SUCCESS;
  uint32 value = 0;
  // The socket changes hands only if the peer accepted and the accept module took it. It is then
  // marked invalid, so the drop below frees just the record; in the other cases the drop closes
  // it.
  if (ptl_extract_transfer_layer_control_resp_cmd(entry->_buffer, PTL_CONTROL_RESP_LEN, &value) == SUCCESS &&
      value == uint32(PTL_CONTROL_ACCEPTED) && ptl_accept_tcp_socket(entry->_socket, PTL_CONNECT_TCP_BROKERED) == SUCCESS) {
    entry->_socket = INVALID_SOCKET;
  }
  _drop_passive_tcp(entry);
  return SUCCESS;
}

int32 _on_passive_tcp_send(int32 errcode, uint32 pending, const char *buffer, uint32, void *user_data) {
  // Freed before any test, because this callback owns the command buffer on success, error and
  // cancellation alike.
  sd_free(const_cast<char *>(buffer));
  auto *entry = static_cast<PTL_PASSIVE_TCP_BROKER *>(user_data);
  if (_passive_tcp_done(entry, errcode, pending)) return SUCCESS;
  if (socket_proxy_recv(entry->_socket, entry->_buffer, PTL_CONTROL_RESP_LEN, _on_passive_tcp_recv, entry) != SUCCESS) {
    _drop_passive_tcp(entry);
  }
  return SUCCESS;
}

int32 _on_passive_tcp_connect(int32 errcode, uint32 pending, void *user_data) {
  auto *entry = static_cast<PTL_PASSIVE_TCP_BROKER *>(user_data);
  if (_passive_tcp_done(entry, errcode, pending)) return SUCCESS;
  void *room = nullptr;
  uint32 len = 0;
  int32 ret = sd_malloc(PTL_CONTROL_LEN, &room);
  if (ret == SUCCESS) ret = ptl_build_transfer_layer_control_cmd(entry->_seq, static_cast<char *>(room), &len);
  if (ret == SUCCESS) ret = socket_proxy_send(entry->_socket, static_cast<char *>(room), len, _on_passive_tcp_send, entry);
  if (ret != SUCCESS) {
    // The send callback frees the buffer only if the send was posted, so every failure before that
    // frees it here.
    if (room != nullptr) sd_free(room);
    _drop_passive_tcp(entry);
  }
  return SUCCESS;
}

// ---- passive UDP broker ----

void _drop_passive_udp(void *entry) {
  set_erase_node(&g_passive_udp._set, entry);
  sd_free(entry);
}

void _drop_passive_tcp_any(void *entry) { _drop_passive_tcp(static_cast<PTL_PASSIVE_TCP_BROKER *>(entry)); }

int32 _open_passive_udp(const PTL_UDP_BROKER_CMD *cmd) {
  UDT_MODULE *module = udt_process_module();
  if (module == nullptr) return -1;
  const uint32 hash = udt_hash_peerid(cmd->_peerid);
  PTL_ACCEPT_ENTRY *entry = nullptr;
  // The requester's sequence number becomes the remote port of the UDT connection, the counterpart
  // of ptl_active_udp_broker_answer, which finds its entry by that number.
  SD_CHECK(ptl_new_udt_accept_entry(PTL_CONNECT_UDP_BROKERED, udt_generate_source_port(module),
                                    static_cast<uint16>(cmd->_seq), hash, &entry));
  // Number and hash are what ptl_drop_accept_entry later passes to ptl_passive_udp_broker_forget
  // to find the matching record.
  entry->_request_num = cmd->_seq;
  entry->_peer_hash = hash;
  const int32 ret = udt_device_connect(static_cast<UDT_DEVICE *>(entry->_device->_device), cmd->_ip, cmd->_udp_port);
  // Not yet in the broker set: the forgetting on drop finds nothing of it.
  if (ret != SUCCESS) ptl_drop_accept_entry(entry);
  return ret;
}

// ---- rows and steps ----

int32 _row_broker2(const void *cmd, char **, uint32, uint32, uint16) {
  return ptl_passive_tcp_broker(static_cast<const PTL_BROKER2_CMD *>(cmd));
}

int32 _row_udp_broker(const void *cmd, char **, uint32, uint32, uint16) {
  return ptl_passive_udp_broker(static_cast<const PTL_UDP_BROKER_CMD *>(cmd));
}

int32 _init_active_tcp() { return _init_active(FALSE); }
int32 _uninit_active_tcp() { return ptl_table_stop(&_kind(FALSE).table, _drop_active_any); }
int32 _init_active_udp() { return _init_active(TRUE); }
int32 _uninit_active_udp() { return ptl_table_stop(&_kind(TRUE).table, _drop_active_any); }
int32 _init_passive_tcp() { return ptl_table_start(&g_passive_tcp, _passive_tcp_comp); }
int32 _uninit_passive_tcp() { return ptl_table_stop(&g_passive_tcp, _drop_passive_tcp_any); }
int32 _init_passive_udp() { return ptl_table_start(&g_passive_udp, _passive_udp_comp); }
int32 _uninit_passive_udp() { return ptl_table_stop(&g_passive_udp, _drop_passive_udp); }

}  // namespace

int32 ptl_active_tcp_broker(PTL_DEVICE *device, const char *peer_id, uint32, uint16, uint16) {
  return _start_active(FALSE, device, peer_id);
}

int32 ptl_active_udp_broker(PTL_DEVICE *device, const char *peer_id, uint32, uint16, uint16) {
  return _start_active(TRUE, device, peer_id);
}

int32 ptl_cancel_active_tcp_broker_req(PTL_DEVICE *device) { return _withdraw(FALSE, device); }
int32 ptl_cancel_active_udp_broker_req(PTL_DEVICE *device) { return _withdraw(TRUE, device); }

// Null for an unknown number and for a withdrawn request alike, so the accept module confirms a
// connection only while a device still wants it.
PTL_DEVICE *ptl_active_tcp_broker_device(uint32 seq) {
  PTL_ACTIVE_BROKER *entry = _find_active(FALSE, seq);
  return entry != nullptr ? entry->_device : nullptr;
}

// Moves the TCP device from the accept entry's device to the waiting one without touching the
// socket. An error means nothing was moved, and the caller still owns the connection.
int32 ptl_active_tcp_broker_done(uint32 seq, PTL_DEVICE *from) {
  PTL_ACTIVE_BROKER *entry = _find_active(FALSE, seq);
  if (entry == nullptr || entry->_device == nullptr || from == nullptr || from->_type != PTL_DEVICE_TCP) return -1;
  PTL_DEVICE *to = entry->_device;
  auto *tcp = static_cast<TCP_DEVICE *>(from->_device);
  // The owner must follow the move, or later socket events would go to the old device, which is
  // about to be destroyed.
  tcp->_owner = to;
  to->_type = PTL_DEVICE_TCP;
  to->_device = tcp;
  // Left empty, the old device has no connection to close when its entry is dropped.
  from->_type = PTL_DEVICE_NONE;
  from->_device = nullptr;
  _drop_active(entry);
  ptl_connect_callback(SUCCESS, to);
  return SUCCESS;
}

int32 ptl_active_udp_broker_answer(const UDT_SYN_CMD *syn, uint32 ip, uint16 port) {
  PTL_ACTIVE_BROKER *entry = _find_active(TRUE, syn->_dst);
  if (entry == nullptr || entry->_device == nullptr) return -1;
  PTL_DEVICE *device = entry->_device;
  // Our number, returned in _dst, becomes the local port and the peer's _src the remote one. If
  // attaching fails the entry stays, so its timer keeps asking.
  SD_CHECK(ptl_attach_udt_device(device, syn->_dst, syn->_src, syn->_hash));
  _drop_active(entry);
  return udt_passive_connect(static_cast<UDT_DEVICE *>(device->_device), syn, ip, port);
}

// A request with the same key as a live entry is ignored with SUCCESS, since the requester repeats
// it on a timer and one connection is enough. When the entry has gone, the same request is served
// afresh.
int32 ptl_passive_tcp_broker(const PTL_BROKER2_CMD *cmd) {
  if (cmd == nullptr || !g_passive_tcp._started) return SUCCESS;
  PTL_PASSIVE_TCP_BROKER probe = {};
  probe._seq = cmd->_seq;
  probe._ip = cmd->_ip;
  probe._port = cmd->_tcp_port;
  void *found = nullptr;
  if (set_find_node(&g_passive_tcp._set, &probe, &found) == SUCCESS && found != nullptr) return SUCCESS;
  void *room = nullptr;
  SD_CHECK(sd_malloc(sizeof(PTL_PASSIVE_TCP_BROKER), &room));
  auto *entry = static_cast<PTL_PASSIVE_TCP_BROKER *>(room);
  *entry = probe;
  // Set before anything can fail, so _drop_passive_tcp can tell a record without a socket, which
  // it frees at once, from one that needs closing.
  entry->_socket = INVALID_SOCKET;
  int32 ret = set_insert_node(&g_passive_tcp._set, entry);
  if (ret != SUCCESS) {
    sd_free(entry);
    return ret;
  }
  ret = socket_proxy_create(&entry->_socket, SOCKET_KIND_TCP);
  const SD_SOCKADDR addr = {SD_AF_INET, sd_htons(cmd->_tcp_port), cmd->_ip};
  if (ret == SUCCESS) ret = socket_proxy_connect(entry->_socket, &addr, _on_passive_tcp_connect, entry);
  if (ret != SUCCESS) _drop_passive_tcp(entry);
  return ret;
}

int32 ptl_passive_udp_broker(const PTL_UDP_BROKER_CMD *cmd) {
  if (cmd == nullptr || !g_passive_udp._started) return SUCCESS;
  PTL_PASSIVE_UDP_BROKER probe = {};
  probe._seq = cmd->_seq;
  probe._ip = cmd->_ip;
  probe._port = cmd->_udp_port;
  ptl_copy_peerid(probe._peerid, cmd->_peerid);
  // The time is not part of the key, so it does not disturb the search below; it is there for the
  // ageing in ptl_passive_udp_broker_forget.
  sd_time(&probe._create_time);
  void *found = nullptr;
  if (set_find_node(&g_passive_udp._set, &probe, &found) == SUCCESS && found != nullptr) return SUCCESS;
  // Opened before the record is stored: a failed open leaves no record behind, so the requester's
  // next repeat is tried again instead of being ignored.
  SD_CHECK(_open_passive_udp(cmd));
  void *room = nullptr;
  int32 ret = sd_malloc(sizeof(PTL_PASSIVE_UDP_BROKER), &room);
  if (ret == SUCCESS) {
    *static_cast<PTL_PASSIVE_UDP_BROKER *>(room) = probe;
    ret = set_insert_node(&g_passive_udp._set, room);
    if (ret != SUCCESS) sd_free(room);
  }
  return ret;
}

// Runs when a UDP-brokered accept entry is dropped and clears overaged records on the same walk,
// including those whose connection was taken over. The peer is matched by hash because the accept
// entry does not keep the whole peer id.
void ptl_passive_udp_broker_forget(uint32 seq, uint32 peer_hash) {
  if (!g_passive_udp._started) return;
  uint32 now = 0;
  sd_time(&now);
  _walk(g_passive_udp._set, [&](void *data) {
    auto *e = static_cast<PTL_PASSIVE_UDP_BROKER *>(data);
    const bool same = e->_seq == seq && udt_hash_peerid(e->_peerid) == peer_hash;
    // The unsigned difference also removes a record dated ahead of the clock: created at 100 with
    // now at 95, the age wraps to 4294967291.
    if (same || now - e->_create_time > uint32(PTL_PASSIVE_UDP_BROKER_MAX_AGE)) _drop_passive_udp(e);
  });
}

// Includes withdrawn entries that have not met their next event yet.
uint32 ptl_active_broker_count(BOOL udp) { return ptl_table_size(&_kind(udp).table); }

// TCP records that wait only for their socket's cancellations have left the set and are not
// counted.
uint32 ptl_passive_broker_count(BOOL udp) { return ptl_table_size(udp ? &g_passive_udp : &g_passive_tcp); }

void ptl_broker_register_ptl_links(void) {
  PTL_LINKS *l = &g_ptl_links;
  // Each step is written whole, so its existing name is read back and kept; the names have to be
  // in the table before this runs.
  l->_steps[PTL_STEP_ACTIVE_TCP_BROKER] = {l->_steps[PTL_STEP_ACTIVE_TCP_BROKER]._name, _init_active_tcp,
                                           _uninit_active_tcp};
  l->_steps[PTL_STEP_ACTIVE_UDP_BROKER] = {l->_steps[PTL_STEP_ACTIVE_UDP_BROKER]._name, _init_active_udp,
                                           _uninit_active_udp};
  l->_steps[PTL_STEP_PASSIVE_TCP_BROKER] = {l->_steps[PTL_STEP_PASSIVE_TCP_BROKER]._name, _init_passive_tcp,
                                            _uninit_passive_tcp};
  l->_steps[PTL_STEP_PASSIVE_UDP_BROKER] = {l->_steps[PTL_STEP_PASSIVE_UDP_BROKER]._name, _init_passive_udp,
                                            _uninit_passive_udp};
  l->_broker2 = _row_broker2;
  l->_udp_broker = _row_udp_broker;
  l->_cancel_active_tcp_broker_req = ptl_cancel_active_tcp_broker_req;
  l->_cancel_active_udp_broker_req = ptl_cancel_active_udp_broker_req;
  l->_active_tcp_broker = ptl_active_tcp_broker;
  l->_active_udp_broker = ptl_active_udp_broker;
}
