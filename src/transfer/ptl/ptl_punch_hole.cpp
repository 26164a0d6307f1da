// Hole punching. The caller asks the callee's super-node to announce it (icallsomeone), learns
// the callee's address and ports from the answer and sends syns to them; the callee, told by its
// own super-node, sends punch-hole datagrams back. Whichever gets through first opens the UDT
// connection. The super-node lookup answers to a ticket, not a pointer: an entry may be gone by
// then.
#include "transfer/ptl/ptl_punch_hole.h"

#include "platform/loop/asyn_frame.h"
#include "platform/mem/mempool.h"
#include "platform/mem/sd_set.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"
#include "transfer/ptl/ptl_accept.h"
#include "transfer/ptl/ptl_broker.h"
#include "transfer/ptl/ptl_internal.h"
#include "transfer/ptl/ptl_links.h"
#include "transfer/ptl/ptl_supernode.h"
#include "transfer/ptl/ptl_udp.h"
#include "transfer/udt/udt_cmd.h"
#include "transfer/udt/udt_modular.h"

namespace {

// Keeps one table of outgoing punches and one of incoming ones, both sorted by connection id. An
// outgoing entry moves from super-node lookup to repeated requests and then to repeated syns; it
// ends when a punch-hole datagram or an answering syn arrives, when the retries run out, or when
// its UDT device is gone. An incoming entry repeats punch-hole datagrams until the caller's syn
// arrives or its retries run out. Incoming syns pass through here first, then go to the UDT
// module, and an opening syn that matches no connection is accepted as a new one.
PTL_TABLE g_active = {};
PTL_TABLE g_passive = {};
// Raised before use, so the first ticket is 1.
uint32 g_next_ticket = 0;

int32 _id_comp(void *a, void *b) {
  // Both entry kinds begin with their connection id.
  const UDT_CONN_ID *x = static_cast<UDT_CONN_ID *>(a);
  const UDT_CONN_ID *y = static_cast<UDT_CONN_ID *>(b);
  // Compared field by field instead of by subtraction, since a difference of two 32-bit hashes may
  // not fit the signed result.
  if (x->_local_port != y->_local_port) return x->_local_port < y->_local_port ? -1 : 1;
  if (x->_remote_port != y->_remote_port) return x->_remote_port < y->_remote_port ? -1 : 1;
  if (x->_remote_hash != y->_remote_hash) return x->_remote_hash < y->_remote_hash ? -1 : 1;
  return 0;
}

bool _own_private() { return sd_is_in_nat(sd_get_local_ip()) != FALSE; }

// The key is a bare connection id cast to an entry, which works because the comparator reads
// nothing beyond the id. A table that is not started finds nothing.
void *_find(PTL_TABLE *table, UDT_CONN_ID id) {
  void *found = nullptr;
  if (!table->_started || set_find_node(&table->_set, &id, &found) != SUCCESS) return nullptr;
  return found;
}

PTL_ACTIVE_PUNCH_HOLE *_find_active(UDT_CONN_ID id) { return static_cast<PTL_ACTIVE_PUNCH_HOLE *>(_find(&g_active, id)); }

PTL_PASSIVE_PUNCH_HOLE *_find_passive(UDT_CONN_ID id) {
  return static_cast<PTL_PASSIVE_PUNCH_HOLE *>(_find(&g_passive, id));
}

// The UDT device is looked up by id each time instead of being kept as a pointer, because the pipe
// may close it while the entry waits. Null means there is nobody left to connect.
UDT_DEVICE *_udt_of(const PTL_ACTIVE_PUNCH_HOLE *entry) {
  UDT_DEVICE *udt = nullptr;
  UDT_MODULE *module = udt_process_module();
  if (module == nullptr || udt_find_device(module, &entry->_id, &udt) != SUCCESS) return nullptr;
  return udt;
}

void _drop_active(PTL_ACTIVE_PUNCH_HOLE *entry) {
  // Erased while the entry is still intact, since the set's comparator reads the id from it. The
  // timer is cancelled before the memory goes.
  set_erase_node(&g_active._set, entry);
  if (entry->_timer != 0) cancel_timer(entry->_timer);
  sd_free(entry);
}

void _fail_active(PTL_ACTIVE_PUNCH_HOLE *entry, int32 err) {
  // Looked up first, because the id goes with the entry. The entry is dropped before the owner is
  // told, so whatever the owner does in its callback no longer meets it.
  UDT_DEVICE *udt = _udt_of(entry);
  _drop_active(entry);
  if (udt != nullptr && udt->_owner != nullptr) ptl_connect_callback(err, udt->_owner);
}

void _drop_passive(PTL_PASSIVE_PUNCH_HOLE *entry) {
  set_erase_node(&g_passive._set, entry);
  if (entry->_timer != 0) cancel_timer(entry->_timer);
  sd_free(entry);
}

// Sends to each distinct non-zero port once.
template <typename Send>
void _to_ports(const uint16 *ports, Send send) {
  // Ports 5000, 0 and 5000 lead to one send, to 5000: the zero is skipped and the third matches
  // the first.
  for (int32 i = 0; i < 3; ++i) {
    bool seen = ports[i] == 0;
    for (int32 j = 0; j < i && !seen; ++j) seen = ports[j] == ports[i];
    if (!seen) send(ports[i]);
  }
}

void _send_syns(PTL_ACTIVE_PUNCH_HOLE *entry) {
  UDT_DEVICE *udt = _udt_of(entry);
  // Nothing needs cleaning here: the next timer tick sees the missing device and drops the entry.
  if (udt == nullptr) return;
  _to_ports(entry->_ports, [&](uint16 port) {
    udt_send_syn_cmd(udt->_module, 0, udt->_init_seq, udt->_next_recv_seq, udt->_own_window, entry->_id._local_port,
                     0, entry->_ip, port);
  });
}

void _send_punch(const PTL_PASSIVE_PUNCH_HOLE *entry) {
  _to_ports(entry->_ports, [&](uint16 port) {
    // The remote port is the caller's virtual port, which the caller needs to find its own entry
    // again.
    ptl_send_punch_hole_cmd(0, entry->_id._remote_port, entry->_ip, port);
  });
}

int32 _on_active_timer(const MSG_INFO *info, int32 errcode, int16, uint32, uint32) {
  // This test must come before the entry is touched, because the drop functions cancel the timer
  // and then free the entry.
  if (errcode == MSG_CANCELLED) return SUCCESS;
  auto *entry = static_cast<PTL_ACTIVE_PUNCH_HOLE *>(info->_user_data);
  if (_udt_of(entry) == nullptr) {
    _drop_active(entry);
    return SUCCESS;
  }
  // Counted before the test, so the first send is part of the limit: with a limit of 3, two
  // repeats follow and the third tick fails the entry.
  ++entry->_retry;
  if (entry->_syns) {
    if (entry->_retry >= uint32(PTL_PUNCH_SYN_MAX_RETRY)) return _fail_active(entry, -1), SUCCESS;
    _send_syns(entry);
  } else {
    if (entry->_retry >= uint32(PTL_ICALLSOMEONE_MAX_RETRY)) return _fail_active(entry, -1), SUCCESS;
    // Until the callee's answer arrives, _ip holds the super-node's address.
    ptl_send_icallsomeone_cmd(entry->_peerid, entry->_id._local_port, entry->_ip, entry->_sn_port);
  }
  return SUCCESS;
}

int32 _on_passive_timer(const MSG_INFO *info, int32 errcode, int16, uint32, uint32) {
  if (errcode == MSG_CANCELLED) return SUCCESS;
  auto *entry = static_cast<PTL_PASSIVE_PUNCH_HOLE *>(info->_user_data);
  // Giving up is silent, since no device on this side waits for an incoming punch.
  if (++entry->_retry >= uint32(PTL_PASSIVE_PUNCH_MAX_RETRY)) {
    _drop_passive(entry);
    return SUCCESS;
  }
  _send_punch(entry);
  return SUCCESS;
}

// The set is ordered by connection id, so finding a ticket takes a walk through all entries.
PTL_ACTIVE_PUNCH_HOLE *_by_ticket(uint32 ticket) {
  if (!g_active._started) return nullptr;
  for (SET_NODE *n = SET_BEGIN(g_active._set); n != SET_END(g_active._set); n = successor(&g_active._set, n)) {
    auto *e = static_cast<PTL_ACTIVE_PUNCH_HOLE *>(n->_data);
    if (e->_ticket == ticket) return e;
  }
  return nullptr;
}

int32 _on_callee_sn(int32 errcode, uint32 sn_ip, uint16 sn_port, void *user_data) {
  // The user data is the ticket number itself carried in a pointer, never an address to follow.
  PTL_ACTIVE_PUNCH_HOLE *entry = _by_ticket(static_cast<uint32>(reinterpret_cast<uintptr_t>(user_data)));
  if (entry == nullptr || errcode == MSG_CANCELLED) return SUCCESS;
  // A false answer means the entry has already been freed, so it must not be used after this.
  if (!ptl_lookup_answer_usable(entry, errcode, _udt_of(entry) == nullptr, _drop_active, _fail_active)) return SUCCESS;
  entry->_ip = sn_ip;
  entry->_sn_port = sn_port;
  // From here on _asked accepts an answer, as the super-node's address and port are now known.
  entry->_stage = TRUE;
  ptl_send_icallsomeone_cmd(entry->_peerid, entry->_id._local_port, sn_ip, sn_port);
  // The first request is already out; the timer repeats it. Without a timer the entry could never
  // run out of retries, so it fails at once.
  if (start_timer(_on_active_timer, -1, PTL_ICALLSOMEONE_INTERVAL, 0, entry, &entry->_timer) != SUCCESS) {
    _fail_active(entry, -1);
  }
  return SUCCESS;
}

// An online answer: the callee's address and ports replace the super-node's, and syns go out.
void _callee_online(PTL_ACTIVE_PUNCH_HOLE *entry, const PTL_ICALLSOMEONE_RESP_CMD *cmd) {
  // The entry has room for one timer, so the request timer must go before the syn timer takes its
  // place.
  if (entry->_timer != 0) cancel_timer(entry->_timer);
  entry->_timer = 0;
  // The syns get a full count of their own, whatever the requests used up.
  entry->_retry = 0;
  // Switches the timer handler to syns and makes _asked refuse a repeated answer, which would
  // otherwise restart this stage.
  entry->_syns = TRUE;
  entry->_ip = cmd->_callee_ip;
  entry->_ports[0] = cmd->_callee_port;
  entry->_ports[1] = cmd->_callee_port2;
  entry->_ports[2] = cmd->_callee_port3;
  _send_syns(entry);
  if (start_timer(_on_active_timer, -1, PTL_PUNCH_SYN_INTERVAL, 0, entry, &entry->_timer) != SUCCESS) {
    _fail_active(entry, -1);
  }
}

// Only the super-node the icallsomeone went to may answer it.
bool _asked(const PTL_ACTIVE_PUNCH_HOLE *entry, uint32 ip, uint16 port) {
  return entry->_stage && !entry->_syns && entry->_ip == ip && entry->_sn_port == port;
}

int32 _row_someonecallyou(const void *cmd, char **, uint32, uint32, uint16) {
  return ptl_recv_someonecallyou_cmd(static_cast<const PTL_SOMEONECALLYOU_CMD *>(cmd));
}

int32 _row_punch_hole(const void *cmd, char **, uint32, uint32 ip, uint16 port) {
  return ptl_recv_punch_hole_cmd(static_cast<const PTL_PUNCH_HOLE_CMD *>(cmd), ip, port);
}

int32 _row_icallsomeone_resp(const void *cmd, char **, uint32, uint32 ip, uint16 port) {
  return ptl_recv_icallsomeone_resp_cmd(static_cast<const PTL_ICALLSOMEONE_RESP_CMD *>(cmd), ip, port);
}

int32 _row_syn(const void *, char **buffer, uint32 len, uint32 ip, uint16 port) {
  UDT_SYN_CMD syn = {};
  // This row gets no ready-made command, so the syn is read from the datagram. The buffer pointer
  // is left set, so the buffer stays with the dispatcher.
  SD_CHECK(udt_extract_syn(*buffer, len, &syn));
  return ptl_handle_syn_cmd(&syn, ip, port);
}

void _drop_active_any(void *entry) { _drop_active(static_cast<PTL_ACTIVE_PUNCH_HOLE *>(entry)); }
void _drop_passive_any(void *entry) { _drop_passive(static_cast<PTL_PASSIVE_PUNCH_HOLE *>(entry)); }
int32 _init_active() { return ptl_table_start(&g_active, _id_comp); }
int32 _uninit_active() { return ptl_table_stop(&g_active, _drop_active_any); }
int32 _init_passive() { return ptl_table_start(&g_passive, _id_comp); }
int32 _uninit_passive() { return ptl_table_stop(&g_passive, _drop_passive_any); }

}  // namespace

// Returns an error when the start fails; once it has returned success, a failure comes as a
// connect report. The address for the syns is taken from the callee's answer.
int32 ptl_active_punch_hole(PTL_DEVICE *device, const char *peer_id, uint32 ip, uint16, uint16 udp_port) {
  if (!g_active._started || device == nullptr || peer_id == nullptr) return -1;
  void *room = nullptr;
  SD_CHECK(sd_malloc(sizeof(PTL_ACTIVE_PUNCH_HOLE), &room));
  // Zeroing leaves both stage flags false and the timer at 0, which the drop function reads as no
  // timer.
  sd_memset(room, 0, sizeof(PTL_ACTIVE_PUNCH_HOLE));
  auto *entry = static_cast<PTL_ACTIVE_PUNCH_HOLE *>(room);
  int32 ret = ptl_connect_udt_device(device, peer_id);
  if (ret != SUCCESS) {
    sd_free(entry);
    return ret;
  }
  auto *udt = static_cast<UDT_DEVICE *>(device->_device);
  // Replaces type 5, which the shared UDT helper has just set.
  device->_connect_type = PTL_CONNECT_PUNCHED_UDT;
  // The same id as the UDT device's, which is how _udt_of gets from the entry to the device.
  entry->_id = udt->_id;
  ptl_copy_peerid(entry->_peerid, peer_id);
  entry->_ticket = ++g_next_ticket;
  (void)ip;
  (void)udp_port;
  // The entry must be in the table before the lookup starts, since the answer finds it there by
  // ticket. Up to this point a plain free is enough to undo it.
  ret = set_insert_node(&g_active._set, entry);
  if (ret != SUCCESS) {
    sd_free(entry);
    return ret;
  }
  ret = ptl_get_peersn(entry->_peerid, _on_callee_sn, reinterpret_cast<void *>(uintptr_t(entry->_ticket)));
  // Dropped without a connect report, because the caller learns of the failure from the return
  // value.
  if (ret != SUCCESS) _drop_active(entry);
  return ret;
}

int32 ptl_recv_someonecallyou_cmd(const PTL_SOMEONECALLYOU_CMD *cmd) {
  if (cmd == nullptr || !g_passive._started) return SUCCESS;
  // Local port 0 matches the caller's syns, which are sent to virtual port 0 because the caller
  // does not know a port on this side.
  const UDT_CONN_ID id = {0, cmd->_caller_virtual_port, udt_hash_peerid(cmd->_caller_peerid)};
  // A repeated announcement for a punch already running is ignored, so it neither adds an entry
  // nor restarts the retry count.
  if (_find_passive(id) != nullptr) return SUCCESS;
  void *room = nullptr;
  SD_CHECK(sd_malloc(sizeof(PTL_PASSIVE_PUNCH_HOLE), &room));
  auto *entry = static_cast<PTL_PASSIVE_PUNCH_HOLE *>(room);
  *entry = {id, cmd->_caller_ip, {cmd->_caller_port, cmd->_caller_port2, cmd->_caller_port3}, 0, 0};
  int32 ret = set_insert_node(&g_passive._set, entry);
  if (ret != SUCCESS) {
    sd_free(entry);
    return ret;
  }
  ret = start_timer(_on_passive_timer, -1, PTL_PASSIVE_PUNCH_INTERVAL, 0, entry, &entry->_timer);
  if (ret != SUCCESS) {
    _drop_passive(entry);
    return ret;
  }
  // Sent once the timer runs, so a failed start leaves neither an entry nor a datagram behind.
  _send_punch(entry);
  return SUCCESS;
}

int32 ptl_recv_punch_hole_cmd(const PTL_PUNCH_HOLE_CMD *cmd, uint32 ip, uint16 port) {
  if (cmd == nullptr) return SUCCESS;
  PTL_ACTIVE_PUNCH_HOLE *entry = _find_active({cmd->_dst_virtual_port, 0, udt_hash_peerid(cmd->_peerid)});
  if (entry == nullptr) return SUCCESS;
  // Fetched before the drop, which frees the id it is looked up by.
  UDT_DEVICE *udt = _udt_of(entry);
  _drop_active(entry);
  // The UDT device goes on with the address the datagram really came from, which may differ from
  // the announced one.
  return udt != nullptr ? udt_device_notify_punch_hole_success(udt, ip, port) : SUCCESS;
}

int32 ptl_recv_icallsomeone_resp_cmd(const PTL_ICALLSOMEONE_RESP_CMD *cmd, uint32 ip, uint16 port) {
  if (cmd == nullptr || !g_active._started) return SUCCESS;
  // An offline answer is matched by the first characters of the peer id instead of a virtual port,
  // so it can fail several entries for the same callee.
  if (cmd->_online == 0) {
    for (SET_NODE *n = SET_BEGIN(g_active._set); n != SET_END(g_active._set);) {
      // Taken before the entry can fail, because failing erases the node the walk stands on.
      SET_NODE *next = successor(&g_active._set, n);
      auto *e = static_cast<PTL_ACTIVE_PUNCH_HOLE *>(n->_data);
      if (_asked(e, ip, port) && sd_strncmp(e->_peerid, cmd->_callee_peerid, PTL_OFFLINE_MATCH_LEN) == 0) {
        _fail_active(e, PTL_ERR_CALLEE_OFFLINE);
      }
      n = next;
    }
    return SUCCESS;
  }
  PTL_ACTIVE_PUNCH_HOLE *entry = _find_active({cmd->_virtual_port, 0, udt_hash_peerid(cmd->_callee_peerid)});
  // A second online answer stops here too, since the entry is already sending syns.
  if (entry == nullptr || !_asked(entry, ip, port)) return SUCCESS;
  if (_udt_of(entry) == nullptr) {
    _drop_active(entry);
    return SUCCESS;
  }
  _callee_online(entry, cmd);
  return SUCCESS;
}

int32 ptl_handle_syn_cmd(const UDT_SYN_CMD *syn, uint32 ip, uint16 port) {
  UDT_MODULE *module = udt_process_module();
  if (syn == nullptr || module == nullptr) return SUCCESS;
  if (_own_private()) {
    // The sender's destination is this side's local port, so the two swap places: a syn with
    // source 7 and destination 0 looks for local port 0, remote port 7.
    const UDT_CONN_ID id = {syn->_dst, syn->_src, syn->_hash};
    if (syn->_answer == 0) {
      // The caller's syn got through, so there is no more need to punch.
      if (PTL_PASSIVE_PUNCH_HOLE *p = _find_passive(id)) _drop_passive(p);
    } else if (PTL_ACTIVE_PUNCH_HOLE *a = _find_active(id)) {
      // An answering syn proves the path just as a punch-hole datagram does, so the UDT device is
      // told in the same way.
      UDT_DEVICE *udt = _udt_of(a);
      _drop_active(a);
      if (udt != nullptr) udt_device_notify_punch_hole_success(udt, ip, port);
    }
  }
  // The UDT module gets the syn even when an entry matched above. Any result other than a missing
  // connection is final.
  const int32 ret = udt_handle_syn_cmd(module, syn, ip, port);
  if (ret != UDT_ERR_NO_CONNECTION) return ret;
  // An answering syn without a connection is dropped; an opening one may create a new connection.
  return syn->_answer == 0 ? ptl_accept_udt_passvie_connect(syn, ip, port) : SUCCESS;
}

int32 ptl_accept_udt_passvie_connect(const UDT_SYN_CMD *syn, uint32 ip, uint16 port) {
  if (syn == nullptr || udt_process_module() == nullptr) return SUCCESS;
  const bool own_private = _own_private();
  // On a public address, a non-zero destination is the number of a UDP broker request, so the syn
  // belongs to a waiting device and gets no accept entry.
  if (syn->_dst != 0 && !own_private) {
    ptl_active_udp_broker_answer(syn, ip, port);
    return SUCCESS;
  }
  PTL_ACCEPT_ENTRY *entry = nullptr;
  // The syn's destination becomes the local port and its source the remote port. The type is 6 on
  // a private address and 4 on a public one.
  SD_CHECK(ptl_new_udt_accept_entry(own_private ? PTL_CONNECT_ACCEPTED_PUNCHED_UDT : PTL_CONNECT_ACCEPTED_UDT, syn->_dst,
                                    syn->_src, syn->_hash, &entry));
  const int32 ret = udt_passive_connect(static_cast<UDT_DEVICE *>(entry->_device->_device), syn, ip, port);
  // The entry was made before the connect was tried, so a failure has to take it away again.
  if (ret != SUCCESS) ptl_drop_accept_entry(entry);
  return ret;
}

uint32 ptl_punch_hole_count(BOOL active) { return ptl_table_size(active ? &g_active : &g_passive); }

void ptl_punch_hole_register_ptl_links(void) {
  PTL_LINKS *l = &g_ptl_links;
  l->_steps[PTL_STEP_ACTIVE_PUNCH_HOLE]._init = _init_active;
  l->_steps[PTL_STEP_ACTIVE_PUNCH_HOLE]._uninit = _uninit_active;
  l->_steps[PTL_STEP_PASSIVE_PUNCH_HOLE]._init = _init_passive;
  l->_steps[PTL_STEP_PASSIVE_PUNCH_HOLE]._uninit = _uninit_passive;
  l->_someonecallyou = _row_someonecallyou;
  l->_punch_hole = _row_punch_hole;
  l->_icallsomeone_resp = _row_icallsomeone_resp;
  // The handler passes syns on to the UDT module itself, so taking over this row does not cut that
  // module off.
  l->_syn = _row_syn;
  l->_active_punch_hole = ptl_active_punch_hole;
}
