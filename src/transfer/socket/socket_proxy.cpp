// Every operation is posted to the loop and completes in socket_proxy_msg_notify, but for datagrams
// the socket takes or gives at once; name resolutions are tracked per socket so that peek, cancel
// and uninit can reach them.
#include "transfer/socket/socket_proxy.h"

#include <atomic>
#include <set>
#include <unordered_map>
#include <arpa/inet.h>

#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/mem/sd_list.h"
#include "platform/mem/sd_map.h"
#include "platform/mem/sd_set.h"
#include "platform/text/sd_string.h"
#include "platform/loop/op_handlers.h"
#include "platform/loop/sd_time.h"
#include "platform/text/sd_utility.h"
#include "transfer/socket/socket_proxy_internal.h"
#include "transfer/socket/speed_limit.h"

namespace {

// The pools of records that ride on loop messages. A message cancelled just before uninit comes
// back later, so the pools retire rather than vanish and go with the last record home.
// Heads every loop record's slip, so the records of a generation whose loop died can be found.
struct LoopLink {
  // Null marks the head of the generation's list; _unlink_loop_record goes by it to decide whether
  // the previous record or the list's own head has to be moved on.
  LoopLink *prev;
  LoopLink *next;
  // The slab this slip came from. Giving a record back goes by this field and ignores the slab the
  // caller passes, so a slip can't land in the wrong slab.
  SLAB *slab;
};

// One generation of the two slabs, on the heap and apart from g_sp, because uninit resets g_sp
// while loop messages may still point at records in here. After a new init an old retired
// generation and the current one exist side by side.
struct LoopPools {
  SLAB *callback_slab;
  SLAB *connect_slab;
  // Records taken and not yet given back. A retired generation is destroyed when this reaches
  // zero, so a record that skips the count would lose its memory under a message still on its way.
  uint32 out;
  bool retired;
  LoopPools *next_retired;  // retired generations still waiting for their messages
  LoopLink *records;        // records out
};

struct CallbackRecord {
  void *callback;
  void *user_data;
  // Fixed when the record is taken. By the time the message comes back g_sp.pools may be null or a
  // later generation, so the way home has to travel with the record.
  LoopPools *home;
  SL_CHARGE charge;  // a receive's share of the download budget; none for everything else
};

// Both kinds of record waiting on a resolution begin with its message id, which the socket's
// pending-DNS node lists them by.
struct DomainConnect {
  // Must stay the first field, here and in DomainSendTo: _record_msgid reads the first uint32 of
  // either type through a void pointer, and _post_dns has the id written to that same place.
  uint32 msgid;
  SOCKET sock;
  SOCKET_PROXY_CONNECT_HANDLER callback;
  void *user_data;
  uint16 port;  // network order
  // Set for a connect through the gateway, null for one that waits on a resolution. The first kind
  // sits behind a LoopLink and goes back through _give_loop_record; the second starts at the slip
  // itself and goes back with mpool_free_slip. Mixing the two would free a wrong address.
  LoopPools *home;
};

struct DomainSendTo {
  uint32 msgid;
  SOCKET sock;
  // Just the pointer is kept while the name resolves, so the caller's bytes must stay in place
  // until the callback.
  const char *buffer;
  uint32 len;
  SOCKET_PROXY_SEND_HANDLER callback;
  void *user_data;
  uint16 port;  // network order
  uint32 *resolved;  // the caller's; receives the address the datagram goes to
};

// One node per socket with resolutions under way. A node in the set holds at least one record: it
// is inserted with its first and erased with its last.
struct DnsNode {
  SOCKET sock;
  LIST records;
};

struct Proxy {
  bool inited;
  LoopPools *pools;
  // The callback and connect slabs are the same ones the current LoopPools holds and are destroyed
  // with it. The sendto and node slabs belong to this struct alone, and uninit destroys them
  // directly.
  SLAB *callback_slab;
  SLAB *connect_slab;
  SLAB *sendto_slab;
  SLAB *node_slab;
  SET tcp_dns;
  SET udp_dns;
  // Socket number, cast to a pointer, to a heap SOCKET_ENCAP_PROP that the map's user frees: at
  // close, or for what is left at uninit. A socket without an entry is plain.
  MAP encap;
};

Proxy g_sp = {};
// Datagrams per socket handed to the loop and not yet back: while any is, a later one queues
// behind it instead of overtaking it.
std::unordered_map<SOCKET, uint32> g_sends_out;
// Kept outside g_sp with its flag, so the registered entries outlive an uninit and a later init
// needs no new registration.
SOCKET_ENCAP_ENTRIES g_encap_entries = {};
bool g_encap_ready = false;

// Position matters: entry i is the fallback name for g_dns_common[i], so the two tables must keep
// the same length and order.
const char *const g_default_names[DNS_COMMON_CACHE_SIZE] = {
    "hub1.lumeo.invalid",      "hub2.lumeo.invalid",      "hub3.lumeo.invalid",
    "cdnmgr.lumeo.invalid",    "report.lumeo.invalid",    "stat.lumeo.invalid",
    "emb.report.lumeo.invalid", "snode1.lumeo.invalid",   "snode2.lumeo.invalid",
    "snode-dir.lumeo.invalid", "member1.lumeo.invalid",   "member2.lumeo.invalid",
    "catalogue.lumeo.invalid", "poster.lumeo.invalid",    "version.lumeo.invalid",
    "feedback.lumeo.invalid",  "cloud.lumeo.invalid",     "location.lumeo.invalid",
};
// An address of zero means none is known. The names are plain pointers, to the defaults above or
// to text a caller handed in.
DNS_COMMON_CACHE g_dns_common[DNS_COMMON_CACHE_SIZE] = {};

// Compares rather than subtracts, since the difference of two pointer-sized keys need not fit the
// int32 result and could come out with the wrong sign.
int32 _sock_comp(void *a, void *b) {
  const uintptr_t x = reinterpret_cast<uintptr_t>(a);
  const uintptr_t y = reinterpret_cast<uintptr_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Looks at the socket alone, which lets _find_node search with a probe on the stack whose list was
// never set up.
int32 _node_comp(void *a, void *b) {
  const SOCKET x = static_cast<DnsNode *>(a)->sock;
  const SOCKET y = static_cast<DnsNode *>(b)->sock;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Whatever is not TCP is looked up among the UDP resolutions, so a caller has to pass one of the
// two socket types for the answer to mean anything.
SET *_dns_set(uint16 device_type) { return device_type == DEVICE_SOCKET_TCP ? &g_sp.tcp_dns : &g_sp.udp_dns; }

DnsNode *_find_node(SET *set, SOCKET sock) {
  DnsNode probe = {};
  probe.sock = sock;
  void *found = nullptr;
  if (set_find_node(set, &probe, &found) != SUCCESS) return nullptr;
  return static_cast<DnsNode *>(found);
}

uint32 _record_msgid(void *record) { return *static_cast<uint32 *>(record); }

// Lists a resolution under its socket, making the node when it is the socket's first. On failure
// the record stays the caller's to free and no empty node is left behind.
int32 _add_pending_dns(SET *set, SOCKET sock, void *record) {
  DnsNode *node = _find_node(set, sock);
  bool fresh = false;
  if (node == nullptr) {
    void *slip = nullptr;
    if (mpool_get_slip(g_sp.node_slab, &slip) != SUCCESS) return SOCKET_PROXY_NO_RECORD;
    node = static_cast<DnsNode *>(slip);
    node->sock = sock;
    list_init(&node->records);
    fresh = true;
  }
  int32 ret = list_push(&node->records, record);
  // A new node enters the set after its list has the record, so a failed push leaves the set
  // untouched. An existing node is already in there and must not be inserted twice.
  if (ret == SUCCESS && fresh) ret = set_insert_node(set, node);
  if (ret != SUCCESS) {
    if (fresh) {
      list_clear(&node->records);
      mpool_free_slip(g_sp.node_slab, node);
    }
    return sd_pass_err(ret);
  }
  return SUCCESS;
}

// Takes the message id out of its socket's node; false when no node holds it (a resolution the
// module forgot at uninit).
bool _take_pending_dns(SET *set, SOCKET sock, uint32 msgid) {
  DnsNode *node = _find_node(set, sock);
  if (node == nullptr) return false;
  for (LIST_NODE *n = LIST_BEGIN(node->records); n != LIST_END(node->records); n = LIST_NEXT(n)) {
    if (_record_msgid(LIST_VALUE(n)) != msgid) continue;
    // The walk ends here, because the list node n points at is gone after the erase.
    list_erase(&node->records, n);
    // With two resolutions on one socket, the first answer leaves the node holding one record and
    // the second removes it. A later lookup that finds no node can thus read it as nothing
    // pending.
    if (list_size(&node->records) == 0) {
      set_erase_node(set, node);
      mpool_free_slip(g_sp.node_slab, node);
    }
    return true;
  }
  return false;
}

// Frees records whose cancelled messages may still come back. That works because the notify
// functions look at g_sp.inited and the node's ids before they read a record, and find neither
// after uninit. The set is read from its beginning each round, since erasing ends the old
// position.
void _free_dns_nodes(SET *set, SLAB *record_slab, bool close_sockets) {
  while (set_size(set) > 0) {
    DnsNode *node = static_cast<DnsNode *>(SET_DATA(SET_BEGIN(*set)));
    for (LIST_NODE *n = LIST_BEGIN(node->records); n != LIST_END(node->records); n = LIST_NEXT(n)) {
      cancel_message_by_msgid(_record_msgid(LIST_VALUE(n)));
      mpool_free_slip(record_slab, LIST_VALUE(n));
    }
    // Must come before the node's slip is freed, which is where the socket number is read from.
    if (close_sockets) sd_close_socket(node->sock);
    list_clear(&node->records);
    set_erase_node(set, node);
    mpool_free_slip(g_sp.node_slab, node);
  }
}

// Null stands for a plain socket and also for a module that is not running, so _encap_kind answers
// 0 in both cases.
SOCKET_ENCAP_PROP *_encap_prop(SOCKET sock) {
  if (!g_sp.inited) return nullptr;
  void *value = nullptr;
  if (map_find_node(&g_sp.encap, reinterpret_cast<void *>(static_cast<uintptr_t>(sock)), &value) != SUCCESS) {
    return nullptr;
  }
  return static_cast<SOCKET_ENCAP_PROP *>(value);
}

// Loop messages of every pool generation not yet come back, for readers on other threads.
std::atomic<uint32> g_records_out{0};
LoopPools *g_retired_pools = nullptr;

// Takes the generation off the retired list if it is on it. Uninit also calls this for one with no
// records out, which was never listed; the walk then finds nothing and the slabs go all the same.
// Following the address of each link treats the head like the rest.
void _destroy_pools(LoopPools *pools) {
  for (LoopPools **link = &g_retired_pools; *link != nullptr; link = &(*link)->next_retired) {
    if (*link == pools) {
      *link = pools->next_retired;
      break;
    }
  }
  mpool_destory_slab(pools->callback_slab);
  mpool_destory_slab(pools->connect_slab);
  sd_free(pools);
}

// Takes a record for a loop message out of the current pools.
int32 _take_loop_record(SLAB *slab, void **out) {
  void *slip = nullptr;
  // The flag is tested first: after uninit the slab the caller read from g_sp is null and must not
  // reach the pool.
  if (!g_sp.inited || mpool_get_slip(slab, &slip) != SUCCESS) return SOCKET_PROXY_NO_RECORD;
  // The slip holds a LoopLink and right behind it the record, and the caller gets the address
  // behind the link. This is why init makes both slabs sizeof(LoopLink) larger than their records.
  LoopLink *link = static_cast<LoopLink *>(slip);
  *link = {nullptr, g_sp.pools->records, slab};
  // New records go in at the head, so the old head needs its way back; without it a later unlink
  // of that record would move the list's head instead of its neighbour.
  if (link->next != nullptr) link->next->prev = link;
  g_sp.pools->records = link;
  *out = link + 1;
  ++g_sp.pools->out;
  ++g_records_out;
  return SUCCESS;
}

// Leaves the generation standing even when its last record goes, so force_close_socket_proxy_res
// can empty the list in a loop and destroy it once afterwards.
void _unlink_loop_record(LoopPools *home, LoopLink *link) {
  if (link->prev != nullptr) {
    link->prev->next = link->next;
  } else {
    home->records = link->next;
  }
  if (link->next != nullptr) link->next->prev = link->prev;
  mpool_free_slip(link->slab, link);
  --g_records_out;
  --home->out;
}

void _give_loop_record(LoopPools *home, SLAB *, void *rec) {
  // Steps back over the LoopLink in front of the record, so rec must be a pointer that
  // _take_loop_record gave out.
  _unlink_loop_record(home, static_cast<LoopLink *>(rec) - 1);
  // With two records out at uninit, the first to return leaves out at 1 and the second brings it
  // to 0 and destroys the generation. A caller must therefore have read all it needs from the
  // record and from home before giving it back. A current generation stays even at 0.
  if (home->out == 0 && home->retired) _destroy_pools(home);
}

int32 _new_callback_record(void *callback, void *user_data, CallbackRecord **out) {
  void *slip = nullptr;
  SD_CHECK(_take_loop_record(g_sp.callback_slab, &slip));
  CallbackRecord *rec = static_cast<CallbackRecord *>(slip);
  rec->callback = callback;
  rec->user_data = user_data;
  rec->home = g_sp.pools;
  // Cleared so that an operation without a budget share settles nothing when it completes; _post
  // fills it in afterwards for a receive that has one.
  rec->charge = {};
  *out = rec;
  return SUCCESS;
}

int32 socket_proxy_msg_notify(const MSG_INFO *info, int32 errcode, int16, uint32, uint32);

// Posts one socket operation with a callback record; the record goes back when the post fails.
int32 _post(SOCKET sock, uint16 device_type, uint16 op, void *para, void *callback, void *user_data,
            int32 timeout, const SL_CHARGE *charge = nullptr) {
  CallbackRecord *rec = nullptr;
  // A failure here or in the post is told by the return value alone, with no callback. The _impl
  // functions build on that: they call the callback themselves and can't cause a second one.
  SD_CHECK(_new_callback_record(callback, user_data, &rec));
  if (charge != nullptr) rec->charge = *charge;
  MSG_INFO info = {sock, 0, device_type, op, 0, para, rec};
  int32 ret = post_message(&info, socket_proxy_msg_notify, 1, timeout, nullptr);
  if (ret != SUCCESS) _give_loop_record(rec->home, rec->home->callback_slab, rec);
  return sd_pass_err(ret);
}

// oneshot: FALSE a full receive, TRUE a one-shot one, kRecvReady the bytes ready with a full one's wait.
constexpr BOOL kRecvReady = 2;

int32 _post_recv(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECV_HANDLER callback, void *user_data,
                 BOOL oneshot, const SL_CHARGE *charge = nullptr) {
  // Both one-shot kinds hand the loop a 1; the timeout tells them apart. TRUE gets the one-shot
  // timeout, while kRecvReady is 2, also becomes flag 1, but fails the comparison with TRUE and
  // waits as long as a full receive.
  OP_PARA_CONNSOCK_RW para = {buffer, len, 0, oneshot ? 1 : 0};
  return _post(sock, DEVICE_SOCKET_TCP, OP_RECV, &para, reinterpret_cast<void *>(callback), user_data,
               oneshot == TRUE ? SOCKET_PROXY_ONESHOT_TIMEOUT : SOCKET_PROXY_RECV_TIMEOUT, charge);
}

int32 _post_send(SOCKET sock, const char *buffer, uint32 len, SOCKET_PROXY_SEND_HANDLER callback, void *user_data) {
  // Sends and receives share one parameter struct with a writable buffer pointer, hence the cast.
  OP_PARA_CONNSOCK_RW para = {const_cast<char *>(buffer), len, 0, 0};
  return _post(sock, DEVICE_SOCKET_TCP, OP_SEND, &para, reinterpret_cast<void *>(callback), user_data, -1);
}

// Which road a send or receive of this socket takes: 0 plain, 1 wrapped, else refused.
int32 _encap_kind(SOCKET sock) {
  const SOCKET_ENCAP_PROP *prop = _encap_prop(sock);
  return prop == nullptr ? 0 : prop->_encap_type;
}

uint32 _pending(SOCKET sock, uint16 device_type) {
  uint32 count = 0;
  // The result can be ignored because the count is set to 0 before anything can fail.
  socket_proxy_peek_op_count(sock, device_type, &count);
  return count;
}

int32 socket_proxy_msg_notify(const MSG_INFO *info, int32 errcode, int16, uint32, uint32) {
  const SOCKET sock = info->_device_id;
  // Taken before the callback runs, so the handler gets the count as it stood at completion,
  // without operations it starts itself.
  const uint32 pending = _pending(sock, info->_device_type);
  if (info->_operation_type == OP_PROXY_CONNECT) {
    DomainConnect *rec = static_cast<DomainConnect *>(info->_user_data);
    if (errcode == SUCCESS) {
      SD_SOCKADDR local = {};
      // A connected socket knows which local address the system chose for it, and that is recorded
      // as this machine's address. A failed lookup leaves the recorded one alone.
      if (sd_getsockname(sock, &local) == SUCCESS) sd_set_local_ip(local._sin_addr);
    }
    SOCKET_PROXY_CONNECT_HANDLER callback = rec->callback;
    void *user_data = rec->user_data;
    // Read before the record goes back: if it is the last of a retired generation, giving it back
    // frees home too.
    const bool live = !rec->home->retired;
    _give_loop_record(rec->home, rec->home->connect_slab, rec);
    if (live) callback(errcode, pending, user_data);
    return SUCCESS;
  }
  if (info->_operation_type == OP_SENDTO) {
    // Counted down before the callback and before the test for a retired module. A handler that
    // sends again then finds the socket free for the direct way, and the count stays right when
    // nobody is called. Two datagrams in the loop go from 2 to 1 and then to 0, where the entry is
    // erased.
    auto out = g_sends_out.find(sock);
    if (out != g_sends_out.end() && --out->second == 0) g_sends_out.erase(out);
  }
  CallbackRecord *rec = static_cast<CallbackRecord *>(info->_user_data);
  // Copied out so that the record can go home before the callback, which may post new operations
  // or shut the module down.
  const CallbackRecord cb = *rec;
  const bool live = !rec->home->retired;
  _give_loop_record(rec->home, rec->home->callback_slab, rec);
  // Whoever asked went away with the module: nobody is left to call.
  if (!live) return SUCCESS;
  // The record keeps the callback without its type, so the operation type alone decides which
  // signature it is called with. Whoever posts an operation must pass the handler type that its
  // case casts to.
  switch (info->_operation_type) {
    case OP_CONNECT: {
      if (errcode == SUCCESS) {
        SD_SOCKADDR local = {};
        if (sd_getsockname(sock, &local) == SUCCESS) sd_set_local_ip(local._sin_addr);
      }
      reinterpret_cast<SOCKET_PROXY_CONNECT_HANDLER>(cb.callback)(errcode, pending, cb.user_data);
      break;
    }
    case OP_ACCEPT: {
      const OP_PARA_ACCEPT *para = static_cast<OP_PARA_ACCEPT *>(info->_operation_parameter);
      SOCKET conn = para->_socket;
      // A cancel can overtake an accept that already took a connection: nobody will own that
      // socket, so it closes here. A parameter the accept never reached is still all zero.
      if (errcode != SUCCESS && conn != INVALID_SOCKET && conn != 0) {
        sd_close_socket(conn);
        conn = INVALID_SOCKET;
      }
      reinterpret_cast<SOCKET_PROXY_ACCEPT_HANDLER>(cb.callback)(errcode, pending, conn, cb.user_data);
      break;
    }
    case OP_RECV: {
      const OP_PARA_CONNSOCK_RW *para = static_cast<OP_PARA_CONNSOCK_RW *>(info->_operation_parameter);
      // The budget share is settled on errors too, with the bytes that did arrive: a receive of
      // 16384 that ends after 1000 reports 1000.
      speed_limit_recv_done(&cb.charge, para->_operated_size);
      int32 err = errcode;
      // No bytes from a stream that was asked for some means the peer has closed it. A receive of
      // length 0 is left out, since it completes with no bytes on an open connection too.
      if (err == SUCCESS && para->_operated_size == 0 && para->_expect_size > 0) err = SOCKET_CLOSED_BY_PEER;
      reinterpret_cast<SOCKET_PROXY_RECV_HANDLER>(cb.callback)(err, pending, para->_buffer, para->_operated_size,
                                                               cb.user_data);
      break;
    }
    case OP_SEND: {
      const OP_PARA_CONNSOCK_RW *para = static_cast<OP_PARA_CONNSOCK_RW *>(info->_operation_parameter);
      reinterpret_cast<SOCKET_PROXY_SEND_HANDLER>(cb.callback)(errcode, pending, para->_buffer,
                                                               para->_operated_size, cb.user_data);
      break;
    }
    case OP_RECVFROM: {
      OP_PARA_NOCONNSOCK_RW *para = static_cast<OP_PARA_NOCONNSOCK_RW *>(info->_operation_parameter);
      speed_limit_recv_done(&cb.charge, para->_operated_size);
      int32 err = errcode;
      // There is no test of the expected size here, so an empty datagram reaches the handler with
      // the same code as a closed stream.
      if (err == SUCCESS && para->_operated_size == 0) err = SOCKET_CLOSED_BY_PEER;
      reinterpret_cast<SOCKET_PROXY_RECVFROM_HANDLER>(cb.callback)(err, pending, para->_buffer, para->_operated_size,
                                                                   &para->_sockaddr, cb.user_data);
      break;
    }
    case OP_SENDTO: {
      const OP_PARA_NOCONNSOCK_RW *para = static_cast<OP_PARA_NOCONNSOCK_RW *>(info->_operation_parameter);
      reinterpret_cast<SOCKET_PROXY_SEND_HANDLER>(cb.callback)(errcode, pending, para->_buffer,
                                                               para->_operated_size, cb.user_data);
      break;
    }
    default:
      break;
  }
  return SUCCESS;
}

// The resolver writes the answer into room of its own, which outlives the module's pools: a
// blocked resolution may still answer after uninit.
// Answer rooms of resolutions still out; the loop's end drops their messages without a callback.
std::set<void *> g_dns_rooms;

// Runs first in both notify functions, before they know whether anyone still waits, so the
// answer's memory is freed on every way out. The list pointer in the parameter is dead afterwards;
// the address returned and the count are what may still be used.
uint32 _take_answer(const MSG_INFO *info) {
  const OP_PARA_DNS *para = static_cast<OP_PARA_DNS *>(info->_operation_parameter);
  g_dns_rooms.erase(para->_ip_list);
  const uint32 ip = para->_ip_count > 0 ? para->_ip_list[0] : 0;
  sd_free(para->_ip_list);
  return ip;
}

int32 _dns_connect_notify(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  // A pointer that may already be dangling. It must not be read until _take_pending_dns has found
  // the id.
  DomainConnect *rec = static_cast<DomainConnect *>(info->_user_data);
  const uint32 ip = _take_answer(info);
  // After uninit the record's pool is gone; the node no longer holds the id then.
  if (!g_sp.inited || !_take_pending_dns(&g_sp.tcp_dns, static_cast<SOCKET>(info->_device_id), msgid)) {
    return SUCCESS;
  }
  const OP_PARA_DNS *para = static_cast<OP_PARA_DNS *>(info->_operation_parameter);
  // The slip is freed before the connect is started, since that may need one from the same slab
  // when it goes through the gateway.
  const DomainConnect req = *rec;
  mpool_free_slip(g_sp.connect_slab, rec);
  int32 err = errcode;
  // A resolution that succeeds without an address would otherwise lead to a connect to address 0.
  if (err == SUCCESS && para->_ip_count == 0) err = -1;
  if (err == SUCCESS) {
    dns_common_cache_append(para->_host_name, ip);
    const SD_SOCKADDR addr = {SD_AF_INET, req.port, ip};
    // From here the callback belongs to the connect if it was accepted, and is called below if it
    // was refused. Each request gets one callback either way. The port was put in network order
    // when the record was made.
    err = socket_proxy_connect(req.sock, &addr, req.callback, req.user_data);
    if (err == SUCCESS) return SUCCESS;
  }
  // Every count of the socket, so that the close rule never closes under a queued request.
  req.callback(err, _pending(req.sock, DEVICE_SOCKET_TCP), req.user_data);
  return SUCCESS;
}

int32 _dns_sendto_notify(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  DomainSendTo *rec = static_cast<DomainSendTo *>(info->_user_data);
  const uint32 ip = _take_answer(info);
  if (!g_sp.inited || !_take_pending_dns(&g_sp.udp_dns, static_cast<SOCKET>(info->_device_id), msgid)) {
    return SUCCESS;
  }
  const OP_PARA_DNS *para = static_cast<OP_PARA_DNS *>(info->_operation_parameter);
  const DomainSendTo req = *rec;
  mpool_free_slip(g_sp.sendto_slab, rec);
  int32 err = errcode;
  if (err == SUCCESS && para->_ip_count == 0) err = -1;
  if (err == SUCCESS) {
    dns_common_cache_append(para->_host_name, ip);
    // Written before the send, because a datagram the socket takes at once runs the callback
    // inside the next call, and the handler may want the address by then.
    if (req.resolved != nullptr) *req.resolved = ip;
    const SD_SOCKADDR addr = {SD_AF_INET, req.port, ip};
    // SUCCESS means the callback has run or will run, even if the socket refused the datagram, so
    // calling it again below would report the same datagram twice.
    err = socket_proxy_sendto(req.sock, req.buffer, req.len, &addr, req.callback, req.user_data);
    if (err == SUCCESS) return SUCCESS;
  }
  req.callback(err, _pending(req.sock, DEVICE_SOCKET_UDP), req.buffer, 0, req.user_data);
  return SUCCESS;
}

int32 _post_dns(SET *set, SOCKET sock, const char *host, MSG_CALLBACK notify, void *record) {
  void *room = nullptr;
  if (sd_malloc(sizeof(uint32), &room) != SUCCESS) return SOCKET_PROXY_NO_RECORD;
  // The length counts the terminator: a name of 11 characters is passed as 12. There is room for
  // one address.
  OP_PARA_DNS para = {const_cast<char *>(host), static_cast<uint32>(sd_strlen(host)) + 1,
                      static_cast<uint32 *>(room), 1};
  // The socket rides in the device id (device type 0), so no socket count sees the resolution.
  MSG_INFO info = {sock, 0, DEVICE_NONE, OP_DNS_PARSER, 0, &para, record};
  uint32 *msgid = static_cast<uint32 *>(record);
  int32 ret = post_message(&info, notify, 1, SOCKET_PROXY_DNS_TIMEOUT, msgid);
  // From now on the room belongs to this set until the message comes back. It stays there even if
  // listing the record fails below, since the cancelled message still carries the room and frees
  // it on return.
  if (ret == SUCCESS) g_dns_rooms.insert(room);
  if (ret != SUCCESS) {
    sd_free(room);
    return sd_pass_err(ret);
  }
  ret = _add_pending_dns(set, sock, record);
  if (ret != SUCCESS) {
    // The callback still comes with -2; without the id in a node it lets the record be.
    cancel_message_by_msgid(*msgid);
    return ret;
  }
  return SUCCESS;
}

// Names need three characters or more: "ab" is refused and "a.b" goes on to be resolved.
bool _valid_host(const char *host) { return host != nullptr && sd_strlen(host) > 2; }

int32 _create(SOCKET *sock, int32 type) {
  if (sock == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  *sock = INVALID_SOCKET;
  // A failed create might leave something else in the output, so INVALID_SOCKET is written again
  // afterwards and callers can test the socket as well as the result.
  int32 ret = sd_create_socket(SD_AF_INET, type, 0, sock);
  if (ret != SUCCESS) *sock = INVALID_SOCKET;
  return sd_pass_err(ret);
}

}  // namespace

int32 init_socket_proxy_module(void) {
  if (g_sp.inited) return SUCCESS;
  map_init(&g_sp.encap, _sock_comp);
  set_init(&g_sp.tcp_dns, _node_comp);
  set_init(&g_sp.udp_dns, _node_comp);
  // Sizes and owners sit in one table so that the clean-up below can undo exactly the slabs that
  // were made.
  struct {
    SLAB **slab;
    uint32 size;
    uint32 count;
  } slabs[] = {
      {&g_sp.callback_slab, sizeof(LoopLink) + sizeof(CallbackRecord), SOCKET_PROXY_CALLBACK_SLAB},
      {&g_sp.connect_slab, sizeof(LoopLink) + sizeof(DomainConnect), SOCKET_PROXY_DOMAIN_CONNECT_SLAB},
      {&g_sp.sendto_slab, sizeof(DomainSendTo), SOCKET_PROXY_DOMAIN_SENDTO_SLAB},
      {&g_sp.node_slab, sizeof(DnsNode), SOCKET_PROXY_DNS_NODE_SLAB},
  };
  int32 made = 0;
  void *room = nullptr;
  int32 ret = sd_malloc(sizeof(LoopPools), &room);
  if (ret != SUCCESS) return sd_pass_err(ret);
  g_sp.pools = static_cast<LoopPools *>(room);
  *g_sp.pools = {};
  for (auto &s : slabs) {
    ret = mpool_create_slab(s.size, s.count, 0, s.slab);
    if (ret != SUCCESS) break;
    ++made;
  }
  if (ret == SUCCESS) {
    for (int32 i = 0; i < DNS_COMMON_CACHE_SIZE; ++i) {
      // A name set before init is kept and the gaps get the defaults, while addresses from an
      // earlier run are forgotten.
      if (g_dns_common[i]._host_name == nullptr) g_dns_common[i]._host_name = g_default_names[i];
      g_dns_common[i]._ip = 0;
      g_dns_common[i]._update_time = 0;
    }
    g_sp.inited = true;
    ret = init_socket_proxy_speed_limit();
    if (ret == SUCCESS) {
      // The generation gets its slabs once nothing can fail any more. Until then the clean-up
      // below owns them and frees the bare struct, so no slab is destroyed twice.
      g_sp.pools->callback_slab = g_sp.callback_slab;
      g_sp.pools->connect_slab = g_sp.connect_slab;
      return SUCCESS;
    }
    g_sp.inited = false;
  }
  // If the third slab fails, made is 2, and the loop destroys entries 1 and 0 and stops.
  while (--made >= 0) {
    mpool_destory_slab(*slabs[made].slab);
    *slabs[made].slab = nullptr;
  }
  sd_free(g_sp.pools);
  g_sp.pools = nullptr;
  return sd_pass_err(ret);
}

int32 uninit_socket_proxy_module(void) {
  if (!g_sp.inited) return SUCCESS;
  // The order matters: the limiter goes first, then the pending names while the slabs of their
  // records still exist, and the pools last.
  uninit_socket_proxy_speed_limit();
  // A TCP socket still waiting for its name is closed here, while UDP sockets stay open and remain
  // their owner's to close.
  _free_dns_nodes(&g_sp.tcp_dns, g_sp.connect_slab, true);
  _free_dns_nodes(&g_sp.udp_dns, g_sp.sendto_slab, false);
  // The values are freed before the clear, as the map holds only pointers to them. The keys are
  // socket numbers and own nothing.
  for (MAP_NODE *n = MAP_BEGIN(g_sp.encap); n != MAP_END(g_sp.encap); n = successor(&g_sp.encap._inner_set, n)) {
    sd_free(MAP_VALUE(n));
  }
  map_clear(&g_sp.encap);
  // Records still on loop messages keep the generation alive; with none out it can go at once and
  // never enters the retired list.
  g_sp.pools->retired = true;
  if (g_sp.pools->out == 0) {
    _destroy_pools(g_sp.pools);
  } else {
    g_sp.pools->next_retired = g_retired_pools;
    g_retired_pools = g_sp.pools;
  }
  mpool_destory_slab(g_sp.sendto_slab);
  mpool_destory_slab(g_sp.node_slab);
  // Lowers inited and nulls the slab pointers in one go, so a message that comes back late sees a
  // module that is down.
  g_sp = Proxy{};
  return SUCCESS;
}

int32 socket_proxy_create(SOCKET *sock, int32 type) { return _create(sock, type); }

// Created like any other socket. The difference lies in the browser send and receive calls, which
// post straight to the loop without the speed limiter.
int32 socket_proxy_create_browser(SOCKET *sock, int32 type) { return _create(sock, type); }

// The socket and its wrapper entry come together or not at all: a socket handed out without the
// entry would count as plain and send its bytes without the HTTP framing.
int32 socket_proxy_create_http_client(SOCKET *sock, int32 type) {
  SD_CHECK(_create(sock, type));
  void *mem = nullptr;
  int32 ret = g_sp.inited ? sd_calloc(sizeof(SOCKET_ENCAP_PROP), &mem) : SOCKET_PROXY_NO_RECORD;
  if (ret == SUCCESS) {
    static_cast<SOCKET_ENCAP_PROP *>(mem)->_encap_type = SOCKET_ENCAP_HTTP_CLIENT;
    static_cast<SOCKET_ENCAP_PROP *>(mem)->_sock = *sock;
    PAIR pair = {reinterpret_cast<void *>(static_cast<uintptr_t>(*sock)), mem};
    // The map takes over the memory on success. On failure it is freed here, and the socket is
    // closed below.
    ret = map_insert_node(&g_sp.encap, &pair);
    if (ret != SUCCESS) sd_free(mem);
  }
  if (ret != SUCCESS) {
    sd_close_socket(*sock);
    *sock = INVALID_SOCKET;
  }
  return sd_pass_err(ret);
}

int32 socket_proxy_bind(SOCKET sock, SD_SOCKADDR *addr) {
  if (addr == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  int32 ret = SUCCESS;
  // On a little-endian machine a caller asking for 8080 gets tries at 8080, 8336 and 8592 before
  // the system picks. The change is made in the caller's address, so after a success it holds the
  // port that was bound.
  for (int32 attempt = 0; attempt < 3; ++attempt) {
    ret = sd_socket_bind(sock, addr);
    if (ret == SUCCESS) return SUCCESS;
    // One more on the stored network-order field: 256 more on a host port.
    addr->_sin_port = static_cast<uint16>(addr->_sin_port + 1);
  }
  // Three taken ports (another copy of the engine on this machine) would leave it with no
  // listener and every download failing: the system picks a free port instead, which the
  // record then holds like any bound port.
  SD_SOCKADDR any = *addr;
  any._sin_port = 0;
  if (sd_socket_bind(sock, &any) == SUCCESS && sd_getsockname(sock, &any) == SUCCESS) {
    *addr = any;
    return SUCCESS;
  }
  // The error is that of the third numbered try, not of the last attempt with port 0.
  return sd_pass_err(ret);
}

int32 socket_proxy_listen(SOCKET sock, int32 backlog) { return sd_pass_err(sd_socket_listen(sock, backlog)); }

int32 socket_proxy_accept(SOCKET sock, SOCKET_PROXY_ACCEPT_HANDLER callback, void *user_data) {
  if (callback == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  // Starts as INVALID_SOCKET so that an accept that fails without a connection gives the notify
  // nothing to close.
  OP_PARA_ACCEPT para = {INVALID_SOCKET, {}};
  return _post(sock, DEVICE_SOCKET_TCP, OP_ACCEPT, &para, reinterpret_cast<void *>(callback), user_data, -1);
}

int32 socket_proxy_connect(SOCKET sock, const SD_SOCKADDR *addr, SOCKET_PROXY_CONNECT_HANDLER callback,
                           void *user_data) {
  if (addr == nullptr || callback == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  if (sd_get_net_type() & NET_TYPE_WAP) {
    char text[16] = {};
    sd_inet_ntoa(addr->_sin_addr, text, sizeof(text));
    return socket_proxy_connect_by_proxy(sock, text, ntohs(addr->_sin_port), callback, user_data);
  }
  SD_SOCKADDR para = *addr;
  return _post(sock, DEVICE_SOCKET_TCP, OP_CONNECT, &para, reinterpret_cast<void *>(callback), user_data,
               SOCKET_PROXY_CONNECT_TIMEOUT);
}

int32 socket_proxy_connect_by_proxy(SOCKET sock, const char *host, uint16 port,
                                    SOCKET_PROXY_CONNECT_HANDLER callback, void *user_data) {
  if (host == nullptr || callback == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  void *slip = nullptr;
  // A counted loop record, unlike those of the resolving connect, since this message completes in
  // socket_proxy_msg_notify and may come back after uninit.
  SD_CHECK(_take_loop_record(g_sp.connect_slab, &slip));
  DomainConnect *rec = static_cast<DomainConnect *>(slip);
  *rec = {0, sock, callback, user_data, htons(port), g_sp.pools};
  // No room for an answer is passed: the gateway deals with the name, and no address comes back to
  // be cached.
  OP_PARA_DNS para = {const_cast<char *>(host), static_cast<uint32>(sd_strlen(host)) + 1, nullptr, 0};
  MSG_INFO info = {sock, 0, DEVICE_SOCKET_TCP, OP_PROXY_CONNECT, 0, &para, rec};
  int32 ret = post_message(&info, socket_proxy_msg_notify, 1, SOCKET_PROXY_GATEWAY_TIMEOUT, nullptr);
  if (ret != SUCCESS) _give_loop_record(rec->home, rec->home->connect_slab, rec);
  return sd_pass_err(ret);
}

int32 socket_proxy_connect_by_domain(SOCKET sock, const char *host, uint16 port,
                                     SOCKET_PROXY_CONNECT_HANDLER callback, void *user_data) {
  if (!_valid_host(host) || callback == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  if (sd_get_net_type() & NET_TYPE_WAP) return socket_proxy_connect_by_proxy(sock, host, port, callback, user_data);
  SD_SOCKADDR addr = {SD_AF_INET, htons(port), 0};
  // A dotted address or a fresh cached one skips the resolver and needs no record here. The cache
  // holds only the names in its own table, so other hosts are resolved on every call.
  if (sd_inet_aton(host, &addr._sin_addr) == SUCCESS || dns_common_cache_query(host, &addr._sin_addr) == SUCCESS) {
    return socket_proxy_connect(sock, &addr, callback, user_data);
  }
  void *slip = nullptr;
  // Taken straight from the slab and not counted in the generation. Uninit frees such records
  // through the pending nodes, before it decides whether the generation can go.
  if (!g_sp.inited || mpool_get_slip(g_sp.connect_slab, &slip) != SUCCESS) return SOCKET_PROXY_NO_RECORD;
  DomainConnect *rec = static_cast<DomainConnect *>(slip);
  *rec = {0, sock, callback, user_data, htons(port), nullptr};
  int32 ret = _post_dns(&g_sp.tcp_dns, sock, host, _dns_connect_notify, rec);
  // The record is still ours after a failure. If the resolution had been posted, its callback
  // finds no node with the id and leaves the freed record alone.
  if (ret != SUCCESS) mpool_free_slip(g_sp.connect_slab, rec);
  return sd_pass_err(ret);
}

int32 socket_proxy_send(SOCKET sock, const char *buffer, uint32 len, SOCKET_PROXY_SEND_HANDLER callback,
                        void *user_data) {
  if (buffer == nullptr || len == 0 || callback == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  const int32 kind = _encap_kind(sock);
  if (kind == SOCKET_ENCAP_HTTP_CLIENT && g_encap_ready && g_encap_entries._send != nullptr) {
    return g_encap_entries._send(sock, buffer, len, callback, user_data);
  }
  // A wrapped socket without a registered entry is refused instead of falling back to the plain
  // way, where the other side would get bytes without HTTP around them.
  if (kind != 0) return -1;
  int32 ret = speed_limit_add_send_request(sock, DEVICE_SOCKET_TCP, buffer, len, nullptr,
                                           reinterpret_cast<void *>(callback), user_data);
  // The limiter's own error is folded into one code here, whereas the datagram and receive calls
  // pass theirs on.
  if (ret != SUCCESS) return SOCKET_PROXY_NO_RECORD;
  return speed_limit_update_send_request();
}

static int32 _queue_recv(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECV_HANDLER callback, void *user_data,
                         BOOL oneshot) {
  if (buffer == nullptr || callback == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  const int32 kind = _encap_kind(sock);
  if (kind == SOCKET_ENCAP_HTTP_CLIENT && g_encap_ready) {
    // Any non-zero kind takes the partial receive, so on a wrapped socket kRecvReady acts like a
    // one-shot one and its longer wait does not apply here.
    auto entry = oneshot ? g_encap_entries._uncomplete_recv : g_encap_entries._recv;
    if (entry != nullptr) return entry(sock, buffer, len, callback, user_data);
  }
  if (kind != 0) return -1;
  int32 ret = speed_limit_add_recv_request(sock, DEVICE_SOCKET_TCP, buffer, len, reinterpret_cast<void *>(callback),
                                           user_data, oneshot);
  if (ret != SUCCESS) return sd_pass_err(ret);
  return speed_limit_update_request();
}

int32 socket_proxy_recv(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECV_HANDLER callback,
                        void *user_data) {
  return _queue_recv(sock, buffer, len, callback, user_data, FALSE);
}

int32 socket_proxy_uncomplete_recv(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECV_HANDLER callback,
                                   void *user_data) {
  return _queue_recv(sock, buffer, len, callback, user_data, TRUE);
}

int32 socket_proxy_recv_ready(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECV_HANDLER callback,
                              void *user_data) {
  return _queue_recv(sock, buffer, len, callback, user_data, kRecvReady);
}

int32 socket_proxy_sendto(SOCKET sock, const char *buffer, uint32 len, const SD_SOCKADDR *addr,
                          SOCKET_PROXY_SEND_HANDLER callback, void *user_data) {
  if (buffer == nullptr || len == 0 || addr == nullptr || callback == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  // With budget at hand the datagram skips the queue, and the callback may run before this
  // returns. The result of the send is dropped on purpose: a failure has already gone to the
  // callback, and returning it too would have the caller handle it twice.
  if (speed_limit_take_send_now(len)) {
    socket_proxy_sendto_impl(sock, buffer, len, addr, callback, user_data);
    return SUCCESS;
  }
  int32 ret = speed_limit_add_send_request(sock, DEVICE_SOCKET_UDP, buffer, len, addr,
                                           reinterpret_cast<void *>(callback), user_data);
  if (ret != SUCCESS) return sd_pass_err(ret);
  return speed_limit_update_send_request();
}

int32 socket_proxy_sendto_by_domain(SOCKET sock, const char *buffer, uint32 len, const char *host, uint16 port,
                                    SOCKET_PROXY_SEND_HANDLER callback, void *user_data) {
  return socket_proxy_sendto_by_domain_resolved(sock, buffer, len, host, port, nullptr, callback, user_data);
}

int32 socket_proxy_sendto_by_domain_resolved(SOCKET sock, const char *buffer, uint32 len, const char *host,
                                             uint16 port, uint32 *resolved, SOCKET_PROXY_SEND_HANDLER callback,
                                             void *user_data) {
  if (buffer == nullptr || len == 0 || !_valid_host(host) || callback == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  SD_SOCKADDR addr = {SD_AF_INET, htons(port), 0};
  if (sd_inet_aton(host, &addr._sin_addr) == SUCCESS || dns_common_cache_query(host, &addr._sin_addr) == SUCCESS) {
    // Set before sending, for the same reason as after a resolution. On the resolving way the
    // caller's variable has to live until the callback, since it is written just before the
    // datagram goes out.
    if (resolved != nullptr) *resolved = addr._sin_addr;
    return socket_proxy_sendto(sock, buffer, len, &addr, callback, user_data);
  }
  void *slip = nullptr;
  if (!g_sp.inited || mpool_get_slip(g_sp.sendto_slab, &slip) != SUCCESS) return SOCKET_PROXY_NO_RECORD;
  DomainSendTo *rec = static_cast<DomainSendTo *>(slip);
  *rec = {0, sock, buffer, len, callback, user_data, htons(port), resolved};
  int32 ret = _post_dns(&g_sp.udp_dns, sock, host, _dns_sendto_notify, rec);
  if (ret != SUCCESS) mpool_free_slip(g_sp.sendto_slab, rec);
  return sd_pass_err(ret);
}

int32 socket_proxy_recvfrom(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECVFROM_HANDLER callback,
                            void *user_data) {
  if (buffer == nullptr || callback == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  int32 ret = speed_limit_add_recv_request(sock, DEVICE_SOCKET_UDP, buffer, len, reinterpret_cast<void *>(callback),
                                           user_data, FALSE);
  if (ret != SUCCESS) return sd_pass_err(ret);
  return speed_limit_update_request();
}

// Receives without callback or loop. The caller must tell three cases apart: the budget refused
// before the socket was touched, the socket had nothing ready, or a result. Only in the last are
// got and from filled in.
int32 socket_proxy_recvfrom_now(SOCKET sock, char *buffer, uint32 len, uint32 *got, SD_SOCKADDR *from) {
  if (buffer == nullptr || got == nullptr || from == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  *got = 0;
  SL_CHARGE charge = {};
  if (!speed_limit_take_recv_now(len, &charge)) return SOCKET_PROXY_RECV_LIMITED;
  OP_PARA_NOCONNSOCK_RW para = {buffer, len, 0, {}};
  MSG_INFO info = {sock, 0, DEVICE_SOCKET_UDP, OP_RECVFROM, 0, &para, nullptr};
  int32 io_flag = 1;
  int32 ret = op_recvfrom_handler(&info, &io_flag);
  // Settled before the test for an empty socket, so budget taken for a datagram that was not there
  // is given back as unused.
  speed_limit_recv_done(&charge, para._operated_size);
  if (io_flag == 0) return SD_WOULD_BLOCK;
  // As a queued receive reports it.
  if (ret == SUCCESS && para._operated_size == 0) ret = SOCKET_CLOSED_BY_PEER;
  *got = para._operated_size;
  *from = para._sockaddr;
  return ret;
}

int32 socket_proxy_send_browser(SOCKET sock, const char *buffer, uint32 len, SOCKET_PROXY_SEND_HANDLER callback,
                                void *user_data) {
  if (buffer == nullptr || len == 0 || callback == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  // Posted directly, so neither the speed limit nor the HTTP wrapping applies to this traffic.
  return _post_send(sock, buffer, len, callback, user_data);
}

int32 socket_proxy_recv_browser(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECV_HANDLER callback,
                                void *user_data) {
  if (buffer == nullptr || callback == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  return _post_recv(sock, buffer, len, callback, user_data, FALSE);
}

int32 socket_proxy_uncomplete_recv_browser(SOCKET sock, char *buffer, uint32 len,
                                           SOCKET_PROXY_RECV_HANDLER callback, void *user_data) {
  if (buffer == nullptr || callback == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  return _post_recv(sock, buffer, len, callback, user_data, TRUE);
}

int32 socket_proxy_recv_impl(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECV_HANDLER callback,
                             void *user_data, BOOL oneshot, const SL_CHARGE *charge) {
  int32 ret = _post_recv(sock, buffer, len, callback, user_data, oneshot, charge);
  if (ret != SUCCESS) {
    // No message will come back to settle the share, so it is settled here with 0 bytes. The
    // failure goes to the callback as well as to the return value, since whoever asked was told
    // long ago that the request was queued.
    speed_limit_recv_done(charge, 0);
    callback(ret, _pending(sock, DEVICE_SOCKET_TCP), buffer, 0, user_data);
  }
  return ret;
}

int32 socket_proxy_recvfrom_impl(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECVFROM_HANDLER callback,
                                 void *user_data, const SL_CHARGE *charge) {
  OP_PARA_NOCONNSOCK_RW para = {buffer, len, 0, {}};
  int32 ret = _post(sock, DEVICE_SOCKET_UDP, OP_RECVFROM, &para, reinterpret_cast<void *>(callback), user_data, -1,
                    charge);
  if (ret != SUCCESS) {
    speed_limit_recv_done(charge, 0);
    // The sender's address is null here, unlike on a completed receive, so a handler has to look
    // at the error before it reads the address.
    callback(ret, _pending(sock, DEVICE_SOCKET_UDP), buffer, 0, nullptr, user_data);
  }
  return ret;
}

// A released send that cannot be posted reports its failure through the callback: its caller
// got 0 when it was queued and waits for one.
int32 socket_proxy_send_impl(SOCKET sock, const char *buffer, uint32 len, SOCKET_PROXY_SEND_HANDLER callback,
                             void *user_data) {
  int32 ret = _post_send(sock, buffer, len, callback, user_data);
  if (ret != SUCCESS) callback(ret, _pending(sock, DEVICE_SOCKET_TCP), buffer, 0, user_data);
  return ret;
}

int32 socket_proxy_sendto_impl(SOCKET sock, const char *buffer, uint32 len, const SD_SOCKADDR *addr,
                               SOCKET_PROXY_SEND_HANDLER callback, void *user_data) {
  OP_PARA_NOCONNSOCK_RW para = {const_cast<char *>(buffer), len, 0, *addr};
  // The direct way is open only while the loop holds no datagram of this socket. If A waits there
  // for room and B is sent next, B is posted too and leaves after A.
  if (g_sends_out.find(sock) == g_sends_out.end()) {
    // The socket takes it now unless its send buffer is full; only then does the loop wait for room.
    MSG_INFO info = {sock, 0, DEVICE_SOCKET_UDP, OP_SENDTO, 0, &para, nullptr};
    int32 io_flag = 1;
    const int32 result = op_sendto_handler(&info, &io_flag);
    // The flag still at 1 means the attempt is over, whether the datagram was taken or refused,
    // and result says which. At 0 nothing was sent and the loop has to wait.
    if (io_flag == 1) {
      callback(result, _pending(sock, DEVICE_SOCKET_UDP), buffer, para._operated_size, user_data);
      return SUCCESS;
    }
  }
  int32 ret = _post(sock, DEVICE_SOCKET_UDP, OP_SENDTO, &para, reinterpret_cast<void *>(callback), user_data, -1);
  // Counted after the post succeeded, since the matching count down happens only when a posted
  // message comes back.
  if (ret == SUCCESS) ++g_sends_out[sock];
  if (ret != SUCCESS) {
    ret = INVALID_ARGUMENT;
    callback(ret, _pending(sock, DEVICE_SOCKET_UDP), buffer, 0, user_data);
  }
  return ret;
}

int32 socket_proxy_release_recv(const SL_RECV_REQUEST *req, const SL_CHARGE *charge) {
  // A request cancelled while still queued never reached the loop, so its callback comes from
  // here. The length passed is the one asked for, not bytes received; handlers must go by
  // MSG_CANCELLED.
  if (req->_is_cancel) {
    const uint32 pending = _pending(req->_sock, req->_device_type);
    if (req->_device_type == DEVICE_SOCKET_TCP) {
      reinterpret_cast<SOCKET_PROXY_RECV_HANDLER>(req->_callback)(MSG_CANCELLED, pending, req->_buffer, req->_len,
                                                                  req->_user_data);
    } else {
      reinterpret_cast<SOCKET_PROXY_RECVFROM_HANDLER>(req->_callback)(MSG_CANCELLED, pending, req->_buffer,
                                                                      req->_len, nullptr, req->_user_data);
    }
    return SUCCESS;
  }
  if (req->_device_type == DEVICE_SOCKET_TCP) {
    return socket_proxy_recv_impl(req->_sock, req->_buffer, req->_len,
                                  reinterpret_cast<SOCKET_PROXY_RECV_HANDLER>(req->_callback), req->_user_data,
                                  req->_oneshot, charge);
  }
  return socket_proxy_recvfrom_impl(req->_sock, req->_buffer, req->_len,
                                    reinterpret_cast<SOCKET_PROXY_RECVFROM_HANDLER>(req->_callback), req->_user_data,
                                    charge);
}

int32 socket_proxy_release_send(const SL_SEND_REQUEST *req) {
  SOCKET_PROXY_SEND_HANDLER callback = reinterpret_cast<SOCKET_PROXY_SEND_HANDLER>(req->_callback);
  if (req->_is_cancel) {
    // As with receives, the length is the block's full size although nothing was sent.
    callback(MSG_CANCELLED, _pending(req->_sock, req->_device_type), req->_buffer, req->_len, req->_user_data);
    return SUCCESS;
  }
  if (req->_device_type == DEVICE_SOCKET_TCP) {
    return socket_proxy_send_impl(req->_sock, req->_buffer, req->_len, callback, req->_user_data);
  }
  return socket_proxy_sendto_impl(req->_sock, req->_buffer, req->_len, &req->_addr, callback, req->_user_data);
}

uint32 socket_proxy_loop_records_out(void) { return g_records_out.load(); }

// Counts answer rooms, so a resolution is included until its message returns or the rooms are
// dropped, also across an uninit.
uint32 socket_proxy_lookups_out(void) { return uint32(g_dns_rooms.size()); }

// For use once the loop is gone: a resolution answering later would free its room a second time.
// It clears retired generations only, so the module has to be shut down first for its current
// records to be reached.
int32 force_close_socket_proxy_res(void) {
  // Their messages are dropped with the loop: none comes back to count down.
  g_sends_out.clear();
  for (void *room : g_dns_rooms) sd_free(room);
  g_dns_rooms.clear();
  while (g_retired_pools != nullptr) {
    LoopPools *pools = g_retired_pools;
    while (pools->records != nullptr) _unlink_loop_record(pools, pools->records);
    // Also takes the generation off the retired list, which is what moves the outer loop on.
    _destroy_pools(pools);
  }
  return SUCCESS;
}

int32 socket_proxy_peek_op_count(SOCKET sock, uint16 device_type, uint32 *count) {
  if (count == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  *count = 0;
  uint32 in_loop = 0;
  int32 ret = peek_operation_count_by_device_id(sock, device_type, &in_loop);
  if (ret != SUCCESS) return sd_pass_err(ret);
  uint32 resolving = 0;
  if (g_sp.inited) {
    // Resolutions are posted without a device type, so the loop's count misses them and they are
    // added from the node. With one receive in the loop, one name resolving and two requests held
    // by the limiter, the answer is 4.
    const DnsNode *node = _find_node(_dns_set(device_type), sock);
    if (node != nullptr) resolving = list_size(&node->records);
  }
  uint32 queued = 0;
  speed_limit_peek_op_count(sock, device_type, &queued);
  *count = in_loop + resolving + queued;
  return SUCCESS;
}

int32 socket_proxy_cancel(SOCKET sock, uint16 device_type) {
  speed_limit_cancel_request(sock, device_type);
  int32 ret = cancel_message_by_device_id(sock, device_type);
  if (g_sp.inited) {
    const DnsNode *node = _find_node(_dns_set(device_type), sock);
    if (node != nullptr) {
      for (LIST_NODE *n = LIST_BEGIN(node->records); n != LIST_END(node->records); n = LIST_NEXT(n)) {
        // The records stay in the node: each cancelled resolution still comes back, takes itself
        // out and tells its caller. Erasing them here would lose those callbacks. These have to be
        // cancelled by id, since the cancel by device above covers the given type alone.
        cancel_message_by_msgid(_record_msgid(LIST_VALUE(n)));
      }
    }
  }
  return sd_pass_err(ret);
}

// Neither cancels nor waits, so the socket must have nothing outstanding;
// socket_proxy_close_when_idle sees to that. A pointer from get_socket_encap_prop_by_sock is dead
// after this.
int32 socket_proxy_close(SOCKET sock) {
  if (g_sp.inited) {
    MAP_NODE *node = nullptr;
    void *key = reinterpret_cast<void *>(static_cast<uintptr_t>(sock));
    if (map_find_iterator(&g_sp.encap, key, &node) == SUCCESS && node != MAP_END(g_sp.encap)) {
      sd_free(MAP_VALUE(node));
      // The system reuses socket numbers, and an entry left behind would make a later plain socket
      // with this number count as wrapped.
      map_erase_iterator(&g_sp.encap, node);
    }
  }
  return sd_pass_err(sd_close_socket(sock));
}

int32 socket_proxy_close_when_idle(SOCKET sock, uint16 device_type, BOOL *closed) {
  if (closed == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  *closed = FALSE;
  uint32 count = 0;
  SD_CHECK(socket_proxy_peek_op_count(sock, device_type, &count));
  // With work outstanding it only cancels and leaves closed at FALSE. The caller has to come back
  // when the callbacks have run, usually from the one that reports nothing pending.
  if (count > 0) return socket_proxy_cancel(sock, device_type);
  *closed = TRUE;
  return socket_proxy_close(sock);
}

SOCKET_ENCAP_PROP *get_socket_encap_prop_by_sock(SOCKET sock) { return _encap_prop(sock); }

// Copies the table, so the caller's may go afterwards. Null takes the entries away, and wrapped
// sockets are then refused.
void socket_proxy_set_encap_entries(const SOCKET_ENCAP_ENTRIES *entries) {
  g_encap_ready = entries != nullptr;
  g_encap_entries = entries != nullptr ? *entries : SOCKET_ENCAP_ENTRIES{};
}

int32 dns_common_cache_query(const char *host, uint32 *ip) {
  if (host == nullptr || ip == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  uint32 now = 0;
  sd_time(&now);
  for (const DNS_COMMON_CACHE &e : g_dns_common) {
    if (e._host_name == nullptr || sd_strcmp(e._host_name, host) != 0) continue;
    // The age is an unsigned difference. If the clock was set back, from 1000 to 990 for instance,
    // it wraps to 4294967286 and the entry counts as too old, so the name is resolved again.
    if (e._ip == 0 || now - e._update_time > DNS_COMMON_CACHE_MAX_AGE) return -1;
    *ip = e._ip;
    return SUCCESS;
  }
  return -1;
}

int32 dns_common_cache_append(const char *host, uint32 ip) {
  if (host == nullptr) return SOCKET_PROXY_BAD_ARGUMENT;
  uint32 now = 0;
  sd_time(&now);
  // Only names already in the table get an address; for others nothing is stored and the call
  // still succeeds. All entries with the same name are updated, while a query stops at the first.
  for (DNS_COMMON_CACHE &e : g_dns_common) {
    if (e._host_name == nullptr || sd_strcmp(e._host_name, host) != 0) continue;
    e._ip = ip;
    e._update_time = now;
  }
  return SUCCESS;
}

const char *dns_common_cache_name(int32 index) {
  if (index < 0 || index >= DNS_COMMON_CACHE_SIZE) return nullptr;
  // Before init the table may still be empty, so the default answers for it.
  return g_dns_common[index]._host_name != nullptr ? g_dns_common[index]._host_name : g_default_names[index];
}

int32 dns_common_cache_set_name(int32 index, const char *host) {
  if (index < 0 || index >= DNS_COMMON_CACHE_SIZE) return SOCKET_PROXY_BAD_ARGUMENT;
  // Stores the pointer, not the text, so the caller's string must live as long as the table uses
  // it. The address is cleared with the name, since the old one belonged to another host.
  g_dns_common[index] = {host != nullptr ? host : g_default_names[index], 0, 0};
  return SUCCESS;
}
