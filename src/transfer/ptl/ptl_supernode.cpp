// Own super-node registration and the lookup of other peers' super-nodes. Ages are wrap-safe
// unsigned differences of the 32-bit millisecond clock.
#include "transfer/ptl/ptl_supernode.h"

#include "platform/sd_errcode.h"
#include "platform/files/settings.h"
#include "platform/loop/asyn_frame.h"
#include "platform/loop/sd_time.h"
#include "platform/mem/mempool.h"
#include "platform/mem/sd_set.h"
#include "platform/text/sd_string.h"
#include "transfer/ptl/ptl_internal.h"
#include "transfer/ptl/ptl_udp.h"

// Two separate records are kept here. g_mysn_info holds the registration: a directory answer fills
// it, a timer pings the super-node, and too many silent pings or a logout clear it and ask the
// directory again. g_lookup holds the lookups: a query enters a set, is answered from the cache or
// by the directory, and leaves through _answer, which runs its callback. One timer resends queries
// or gives them up, another clears old cache entries. ptl_start_peersn_lookup must succeed before
// lookups are taken, and ptl_stop_peersn_lookup answers those still pending.
MYSN_INFO g_mysn_info = {};

namespace {

// The sets point into the two slabs, so an entry leaves its set before its slip is freed. While
// started is false the sets may not be initialised, so the public functions check it first.
struct Lookup {
  bool started;
  SLAB *query_slab;
  SLAB *cache_slab;
  SET queries;
  SET cache;
  uint32 req_timer;
  uint32 cache_timer;
  int32 req_timeout;
  int32 cache_timeout;
};

Lookup g_lookup = {};

uint32 _now() {
  uint32 now = 0;
  sd_time_ms(&now);
  return now;
}

// A start at 0xFFFFFF00 read at 0x00000100 gives 0x200, so 512 ms across the wrap.
uint32 _age(uint32 then) { return _now() - then; }

// Peer id first, then user data, so two callers may wait for the same peer at once. Neither field
// may change while the query is in the set, or the order breaks.
int32 _query_comp(void *a, void *b) {
  const GET_PEERSN_DATA *x = static_cast<GET_PEERSN_DATA *>(a);
  const GET_PEERSN_DATA *y = static_cast<GET_PEERSN_DATA *>(b);
  int32 c = sd_strncmp(x->_peerid, y->_peerid, PTL_PEERID_LEN);
  if (c != 0) return c;
  if (x->_user_data == y->_user_data) return 0;
  return x->_user_data < y->_user_data ? -1 : 1;
}

int32 _cache_comp(void *a, void *b) {
  return sd_strncmp(static_cast<PEERSN_CACHE_DATA *>(a)->_peerid, static_cast<PEERSN_CACHE_DATA *>(b)->_peerid,
                    PTL_PEERID_LEN);
}

// Also returns entries that are too old: whoever answers from the cache checks _fresh as well.
PEERSN_CACHE_DATA *_cache_find(const char *peerid) {
  PEERSN_CACHE_DATA probe = {};
  ptl_copy_peerid(probe._peerid, peerid);
  void *found = nullptr;
  set_find_node(&g_lookup.cache, &probe, &found);
  return static_cast<PEERSN_CACHE_DATA *>(found);
}

bool _fresh(const PEERSN_CACHE_DATA *entry) {
  return entry != nullptr && _age(entry->_store_time) < uint32(g_lookup.cache_timeout);
}

// Erases the query before its callback runs, so the callback may start a new lookup.
void _answer(GET_PEERSN_DATA *query, int32 err, uint32 ip, uint16 port) {
  set_erase_node(&g_lookup.queries, query);
  const GET_PEERSN_DATA copy = *query;
  mpool_free_slip(g_lookup.query_slab, query);
  copy._callback(err, ip, port, copy._user_data);
}

int32 _on_cache_answer(const MSG_INFO *info, int32 errcode, int16, uint32, uint32) {
  // After a cancel the query may already be freed, so _user_data is not touched.
  if (errcode == MSG_CANCELLED) return SUCCESS;
  GET_PEERSN_DATA *query = static_cast<GET_PEERSN_DATA *>(info->_user_data);
  query->_cache_msgid = 0;
  // Looked up again, as the entry may have aged out or been cleaned since. The query then goes to
  // the directory as its first send, already counted in _attempts.
  const PEERSN_CACHE_DATA *entry = _cache_find(query->_peerid);
  if (_fresh(entry)) {
    _answer(query, SUCCESS, entry->_sn_ip, entry->_sn_port);
    return SUCCESS;
  }
  query->_state = PTL_PEERSN_QUERY_SENT;
  query->_send_time = _now();
  ptl_send_get_peersn_cmd(query->_peerid);
  return SUCCESS;
}

GET_PEERSN_DATA *_first_given_up() {
  for (SET_NODE *n = SET_BEGIN(g_lookup.queries); n != SET_END(g_lookup.queries);
       n = successor(&g_lookup.queries, n)) {
    GET_PEERSN_DATA *q = static_cast<GET_PEERSN_DATA *>(SET_DATA(n));
    if (q->_state == PTL_PEERSN_QUERY_SENT && _age(q->_send_time) >= uint32(g_lookup.req_timeout) &&
        q->_attempts >= uint32(PTL_PEERSN_MAX_SENDS)) {
      return q;
    }
  }
  return nullptr;
}

// With the 10 s defaults, a query made 3 s after the timer started is 7 s old at the first tick
// and is skipped. It is sent again at 20, 30, 40 and 50 s, which makes five sends, and given up
// with -1 at 60 s.
int32 _on_req_timer(const MSG_INFO *, int32 errcode, int16, uint32, uint32) {
  if (errcode == MSG_CANCELLED) return SUCCESS;
  for (SET_NODE *n = SET_BEGIN(g_lookup.queries); n != SET_END(g_lookup.queries);
       n = successor(&g_lookup.queries, n)) {
    GET_PEERSN_DATA *q = static_cast<GET_PEERSN_DATA *>(SET_DATA(n));
    if (q->_state != PTL_PEERSN_QUERY_SENT || _age(q->_send_time) < uint32(g_lookup.req_timeout)) continue;
    // Queries out of sends are left to the second loop, as a callback run here could change the
    // set under the walk.
    if (q->_attempts >= uint32(PTL_PEERSN_MAX_SENDS)) continue;
    ++q->_attempts;
    q->_send_time = _now();
    ptl_send_get_peersn_cmd(q->_peerid);
  }
  // Callbacks may add queries: each answer starts the search again.
  for (GET_PEERSN_DATA *q = _first_given_up(); q != nullptr; q = _first_given_up()) _answer(q, -1, 0, 0);
  return SUCCESS;
}

int32 _on_cache_timer(const MSG_INFO *, int32 errcode, int16, uint32, uint32) {
  // Below 200 entries old ones stay: _fresh keeps them from being used, and a later store renews
  // them.
  if (errcode == MSG_CANCELLED || set_size(&g_lookup.cache) < uint32(PTL_PEERSN_CACHE_CLEAN_FROM)) return SUCCESS;
  SET_NODE *n = SET_BEGIN(g_lookup.cache);
  while (n != SET_END(g_lookup.cache)) {
    PEERSN_CACHE_DATA *entry = static_cast<PEERSN_CACHE_DATA *>(SET_DATA(n));
    n = successor(&g_lookup.cache, n);
    if (!_fresh(entry)) {
      set_erase_node(&g_lookup.cache, entry);
      mpool_free_slip(g_lookup.cache_slab, entry);
    }
  }
  return SUCCESS;
}

void _clear_mysn() {
  if (g_mysn_info._ping_timer != 0) cancel_timer(g_mysn_info._ping_timer);
  g_mysn_info = {};
}

// Leaves the current super-node (if any) and asks the directory for a new one.
void _reregister() {
  char left[PTL_PEERID_SIZE] = {};
  const bool had = g_mysn_info._registered != FALSE;
  // Copied out first because _clear_mysn zeroes it; the request then names the super-node being
  // left.
  if (had) sd_memcpy(left, g_mysn_info._peerid, PTL_PEERID_SIZE);
  _clear_mysn();
  ptl_send_get_mysn_cmd(had ? left : nullptr);
}

int32 _on_ping_timer(const MSG_INFO *, int32 errcode, int16, uint32, uint32) {
  if (errcode == MSG_CANCELLED || !g_mysn_info._registered) return SUCCESS;
  // Registration starts the count at 1. With no reply at all, the ticks at 45, 90 and 135 s raise
  // it to 2, 3 and 4 and ping again; the one at 180 s reaches 5 and registers anew.
  if (++g_mysn_info._unanswered >= PTL_PING_SN_MAX_UNANSWERED) {
    _reregister();
    return SUCCESS;
  }
  ptl_send_ping_sn_cmd(g_mysn_info._ip, g_mysn_info._port);
  return SUCCESS;
}

}  // namespace

int32 ptl_start_peersn_lookup(void) {
  g_lookup.req_timeout = PTL_PEERSN_REQ_TIMEOUT;
  g_lookup.cache_timeout = PTL_CACHE_PEERSN_TIMEOUT;
  settings_get_int_item("p2p_setting.peersn_req_timeout", &g_lookup.req_timeout);
  settings_get_int_item("p2p_setting.cache_peersn_timeout", &g_lookup.cache_timeout);
  SD_CHECK(mpool_create_slab(sizeof(GET_PEERSN_DATA), PTL_PEERSN_SLAB, 0, &g_lookup.query_slab));
  int32 ret = mpool_create_slab(sizeof(PEERSN_CACHE_DATA), PTL_PEERSN_SLAB, 0, &g_lookup.cache_slab);
  if (ret == SUCCESS) {
    set_init(&g_lookup.queries, _query_comp);
    set_init(&g_lookup.cache, _cache_comp);
    ret = start_timer(_on_req_timer, -1, g_lookup.req_timeout, 0, nullptr, &g_lookup.req_timer);
  }
  if (ret == SUCCESS) {
    ret = start_timer(_on_cache_timer, -1, g_lookup.cache_timeout, 0, nullptr, &g_lookup.cache_timer);
    // Left running, the first timer would walk queries after their slab is destroyed below.
    if (ret != SUCCESS) cancel_timer(g_lookup.req_timer);
  }
  if (ret != SUCCESS) {
    if (g_lookup.cache_slab != nullptr) mpool_destory_slab(g_lookup.cache_slab);
    mpool_destory_slab(g_lookup.query_slab);
    g_lookup = {};
    return sd_pass_err(ret);
  }
  g_lookup.started = true;
  return SUCCESS;
}

void ptl_stop_peersn_lookup(void) {
  if (!g_lookup.started) return;
  // No new lookup from the callbacks answered below.
  g_lookup.started = false;
  cancel_timer(g_lookup.req_timer);
  cancel_timer(g_lookup.cache_timer);
  while (set_size(&g_lookup.queries) > 0) {
    GET_PEERSN_DATA *q = static_cast<GET_PEERSN_DATA *>(SET_DATA(SET_BEGIN(g_lookup.queries)));
    // The delayed cache answer holds a pointer to this query, which _answer is about to free.
    if (q->_cache_msgid != 0) cancel_message_by_msgid(q->_cache_msgid);
    _answer(q, MSG_CANCELLED, 0, 0);
  }
  while (set_size(&g_lookup.cache) > 0) {
    PEERSN_CACHE_DATA *entry = static_cast<PEERSN_CACHE_DATA *>(SET_DATA(SET_BEGIN(g_lookup.cache)));
    set_erase_node(&g_lookup.cache, entry);
    mpool_free_slip(g_lookup.cache_slab, entry);
  }
  mpool_destory_slab(g_lookup.query_slab);
  mpool_destory_slab(g_lookup.cache_slab);
  g_lookup = {};
}

// On SUCCESS the callback runs once, later and not inside this call; on an error return it does
// not run.
int32 ptl_get_peersn(const char *peerid, PTL_GET_PEERSN_CALLBACK callback, void *user_data) {
  if (peerid == nullptr || callback == nullptr) return INVALID_ARGUMENT;
  if (!g_lookup.started) return -1;
  void *slip = nullptr;
  SD_CHECK(mpool_get_slip(g_lookup.query_slab, &slip));
  GET_PEERSN_DATA *q = static_cast<GET_PEERSN_DATA *>(slip);
  *q = {};
  ptl_copy_peerid(q->_peerid, peerid);
  q->_callback = callback;
  q->_user_data = user_data;
  q->_state = PTL_PEERSN_QUERY_SENT;
  q->_send_time = _now();
  q->_attempts = 1;
  int32 ret = set_insert_node(&g_lookup.queries, q);
  if (ret != SUCCESS) {
    mpool_free_slip(g_lookup.query_slab, q);
    return sd_pass_err(ret);
  }
  if (_fresh(_cache_find(peerid))) {
    q->_state = PTL_PEERSN_QUERY_CACHED;
    // A cache hit is answered through a timer with no delay, so the caller gets control back
    // before its callback runs. If the timer cannot start, the directory is asked instead.
    ret = start_timer(_on_cache_answer, 1, 0, 0, q, &q->_cache_msgid);
    if (ret == SUCCESS) return SUCCESS;
    q->_state = PTL_PEERSN_QUERY_SENT;
  }
  // A failed send is not reported: the query counts as sent and _on_req_timer tries again.
  ptl_send_get_peersn_cmd(q->_peerid);
  return SUCCESS;
}

int32 ptl_handle_get_peersn_resp(const PTL_GET_PEERSN_RESP_CMD *cmd) {
  if (!g_lookup.started || !cmd->_has_queried_peerid) return SUCCESS;
  GET_PEERSN_DATA *match = nullptr;
  for (SET_NODE *n = SET_BEGIN(g_lookup.queries); n != SET_END(g_lookup.queries);
       n = successor(&g_lookup.queries, n)) {
    GET_PEERSN_DATA *q = static_cast<GET_PEERSN_DATA *>(SET_DATA(n));
    if (sd_strncmp(q->_peerid, cmd->_queried_peerid, PTL_PEERID_LEN) == 0) {
      match = q;
      break;
    }
  }
  // One answer settles one query; other callers waiting for the same peer stay queued for a later
  // answer or a resend.
  if (match == nullptr) return SUCCESS;
  if (match->_cache_msgid != 0) cancel_message_by_msgid(match->_cache_msgid);
  // Only a found super-node is worth remembering: a refusal cached would answer later lookups
  // with success and whatever address the refusal held.
  if (cmd->_result == 1) ptl_peersn_cache_store(cmd->_queried_peerid, cmd->_sn_ip, cmd->_sn_port, _now());
  _answer(match, cmd->_result == 1 ? int32(SUCCESS) : int32(PTL_ERR_PEERSN_REFUSED), cmd->_sn_ip, cmd->_sn_port);
  return SUCCESS;
}

int32 ptl_peersn_cache_store(const char *peerid, uint32 sn_ip, uint16 sn_port, uint32 store_time) {
  if (!g_lookup.started || peerid == nullptr) return -1;
  // A known peer's entry is renewed in place, however old: its key, the peer id, stays the same.
  PEERSN_CACHE_DATA *entry = _cache_find(peerid);
  if (entry == nullptr) {
    void *slip = nullptr;
    SD_CHECK(mpool_get_slip(g_lookup.cache_slab, &slip));
    entry = static_cast<PEERSN_CACHE_DATA *>(slip);
    *entry = {};
    ptl_copy_peerid(entry->_peerid, peerid);
    int32 ret = set_insert_node(&g_lookup.cache, entry);
    if (ret != SUCCESS) {
      mpool_free_slip(g_lookup.cache_slab, entry);
      return sd_pass_err(ret);
    }
  }
  entry->_sn_ip = sn_ip;
  entry->_sn_port = sn_port;
  entry->_store_time = store_time;
  return SUCCESS;
}

uint32 ptl_peersn_pending_count(void) { return g_lookup.started ? set_size(&g_lookup.queries) : 0; }
uint32 ptl_peersn_cache_count(void) { return g_lookup.started ? set_size(&g_lookup.cache) : 0; }
const PEERSN_CACHE_DATA *ptl_peersn_cache_find(const char *peerid) {
  return g_lookup.started && peerid != nullptr ? _cache_find(peerid) : nullptr;
}

int32 ptl_start_intranet_manager(void) {
  _clear_mysn();
  return ptl_send_get_mysn_cmd(nullptr);
}

void ptl_stop_intranet_manager(void) { _clear_mysn(); }

BOOL ptl_from_own_supernode(uint32 ip, uint16 port) {
  return g_mysn_info._registered && ip == g_mysn_info._ip && port == g_mysn_info._port ? TRUE : FALSE;
}

int32 ptl_handle_get_mysn_resp(const PTL_GET_MYSN_RESP_CMD *cmd) {
  // An answer while registered is dropped: taking it would start another ping timer and lose the
  // id of the first.
  if (cmd->_result != 1 || cmd->_sn_count == 0 || g_mysn_info._registered) return SUCCESS;
  g_mysn_info._registered = TRUE;
  sd_memcpy(g_mysn_info._peerid, cmd->_sn_peerid, PTL_PEERID_SIZE);
  g_mysn_info._ip = cmd->_sn_ip;
  g_mysn_info._port = cmd->_sn_port;
  ptl_send_ping_sn_cmd(g_mysn_info._ip, g_mysn_info._port);
  g_mysn_info._unanswered = 1;
  return start_timer(_on_ping_timer, -1, PTL_PING_SN_INTERVAL, 0, nullptr, &g_mysn_info._ping_timer);
}

int32 ptl_handle_ping_sn_resp(const PTL_PING_SN_RESP_CMD *cmd) {
  // A late reply from a super-node already left names another peer id and does not reset the
  // count.
  if (g_mysn_info._registered && sd_strncmp(cmd->_sn_peerid, g_mysn_info._peerid, PTL_PEERID_LEN) == 0) {
    g_mysn_info._unanswered = 0;
  }
  return SUCCESS;
}

int32 ptl_handle_sn2nn_logout(const PTL_SN2NN_LOGOUT_CMD *) {
  _reregister();
  return SUCCESS;
}
