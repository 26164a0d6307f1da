// The resolver thread (each lookup on a helper thread it leaves at a stop) and its cache of 29
// records. Entries are addressed by index (29 = none) and sit on three lists at once: recency,
// expiry and a hash bucket, so a query is a short chain walk and an append finds its victim at a
// list head.
#include "platform/loop/dns_reactor.h"

#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/loop/device_reactor.h"
#include "platform/mem/mempool.h"
#include "platform/select/notice.h"
#include "platform/platform_start.h"
#include "platform/sd_errcode.h"
#include "platform/loop/sd_thread.h"
#include "platform/loop/sd_time.h"
#include "platform/net/sd_url.h"

// Answers host name lookups for the loop on one resolver thread. register_dns_event queues a
// message, serve_queue takes it, resolve fills in its addresses from the cache or from a fresh
// lookup, and get_complete_dns_msg gives it back to the loop. The cache has no lock: here the
// resolver thread uses it while it runs, and init_dns_reactor and uninit_dns_reactor clear it
// before that thread starts and after it ends. g_thread_state carries the stop request, which the
// thread checks between messages and before each lookup.
DNS_CACHE g_dns_cache;

namespace {

constexpr int32 kNone = DNS_CACHE_NONE;

DEVICE_REACTOR g_reactor;
SELECTOR *g_container = nullptr;
THREAD_STATE g_thread_state{THREAD_STATE_FINISHED};
THREAD_ID g_thread;
// The error that ended the resolver thread, or SUCCESS. It outlives a stop and is reset by the
// next init. A name that fails to resolve does not count; that result goes to its message.
std::atomic<int32> g_error{SUCCESS};
std::atomic<DNS_RESOLVER> g_resolver{dns_resolve_getaddrinfo};

uint32 now_ms() {
  uint32 now = 0;
  sd_time_ms(&now);
  return now;
}

// The first address's time to live stands for the whole record. A record stored with no address
// and no failure keeps a zero there and so expires at once.
uint32 expiry_of(const DNS_RECORD &r) { return r._resolve_time + r._ttl[0]; }
// The signed difference survives the wrap of the 32-bit millisecond clock. Resolved at 0xFFFFFF00
// with 0x200 ms to live, a record expires at 0x100: at 0x80 the difference is -0x80 and it is
// valid, at 0x100 it is 0 and expired. This holds for distances below 2^31 ms, about 24 days.
bool is_expired(const DNS_RECORD &r, uint32 now) { return int32(now - expiry_of(r)) >= 0; }

int32 bucket_of(const char *name) {
  uint32 hash = 0;
  if (sd_get_url_hash_value(name, uint32(strlen(name)), &hash) != 0) return -1;
  return int32(hash % DNS_CACHE_ENTRIES);
}

// Doubly linked index lists over the entries.
struct IndexList {
  // Pointers into a DNS_CACHE, so that the same unlink and insert code serves both the recency and
  // the expiry list.
  int32 *prev, *next, *head, *tail;
};
IndexList lru(DNS_CACHE *c) { return {c->_lru_prev, c->_lru_next, &c->_lru_head, &c->_lru_tail}; }
IndexList ttl(DNS_CACHE *c) { return {c->_ttl_prev, c->_ttl_next, &c->_ttl_head, &c->_ttl_tail}; }

void list_unlink(IndexList l, int32 e) {
  // With 3, 5, 7 linked and 5 taken out, next[3] becomes 7 and prev[7] becomes 3. Head or tail
  // moves only if e was at that end.
  if (l.prev[e] != kNone) l.next[l.prev[e]] = l.next[e];
  else if (*l.head == e) *l.head = l.next[e];
  if (l.next[e] != kNone) l.prev[l.next[e]] = l.prev[e];
  else if (*l.tail == e) *l.tail = l.prev[e];
  l.prev[e] = l.next[e] = kNone;
}

// after == kNone puts e at the head.
void list_insert_after(IndexList l, int32 after, int32 e) {
  // Passing the list's tail as after appends. On an empty list the tail is kNone, which puts e at
  // the head and makes it the tail too.
  l.prev[e] = after;
  l.next[e] = after == kNone ? *l.head : l.next[after];
  if (l.next[e] != kNone) l.prev[l.next[e]] = e;
  else *l.tail = e;
  if (after == kNone) *l.head = e;
  else l.next[after] = e;
}

int32 find_in_bucket(DNS_CACHE *c, int32 bucket, const char *host) {
  for (int32 e = c->_bucket[bucket]; e != kNone; e = c->_chain_next[e]) {
    const DNS_RECORD &r = c->_entries[e];
    // _host_name_len counts the terminating zero, so the record "a.com" compares 6 characters and
    // does not match "a.com.cn". A record with length 0 would match every name.
    if (strncmp(r._host_name, host, r._host_name_len) == 0) return e;
  }
  return kNone;
}

void bucket_unlink(DNS_CACHE *c, int32 e) {
  // The bucket is worked out from the name still in the entry, so this has to run before the entry
  // is overwritten.
  const int32 bucket = bucket_of(c->_entries[e]._host_name);
  if (bucket < 0) return;
  // link points at the index that leads to the entry, so the first in the bucket and a later one
  // are removed the same way.
  for (int32 *link = &c->_bucket[bucket]; *link != kNone; link = &c->_chain_next[*link]) {
    if (*link == e) {
      *link = c->_chain_next[e];
      c->_chain_next[e] = kNone;
      return;
    }
  }
}

void bucket_append(DNS_CACHE *c, int32 bucket, int32 e) {
  int32 *link = &c->_bucket[bucket];
  while (*link != kNone) link = &c->_chain_next[*link];
  *link = e;
  c->_chain_next[e] = kNone;
}

// ---- the resolver thread -----------------------------------------------------------------------

// One lookup on a thread of its own. The resolver thread waits for its answer or for the stop,
// whichever comes first: a nameserver that never answers holds getaddrinfo for a minute or more,
// and a stop (the application's end) must not wait that out. An abandoned lookup ends by itself
// and writes only to its own record.
struct Lookup {
  // Guards the fields below except host, which is set before the lookup starts and only read
  // afterwards.
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  bool abandoned = false;
  int32 result = DNS_LOOKUP_FAILED;
  uint32 address = 0;
  std::string host;
};

// Taken before a Lookup's own lock where both are held. It is not held during a lookup, or the
// stopper could not get in to abandon it.
std::mutex g_lookup_lock;
std::shared_ptr<Lookup> g_lookup;  // the one the resolver thread waits for

void _abandon_lookup() {
  std::lock_guard<std::mutex> guard(g_lookup_lock);
  if (!g_lookup) return;
  std::lock_guard<std::mutex> inner(g_lookup->lock);
  g_lookup->abandoned = true;
  g_lookup->changed.notify_all();
}

void _answer(Lookup *lookup, int32 result, uint32 address) {
  std::lock_guard<std::mutex> guard(lookup->lock);
  lookup->result = result;
  lookup->address = address;
  lookup->done = true;
  lookup->changed.notify_all();
}

// The resolver on a thread of its own; without a thread to spare it runs here, as it always may.
void _start(const std::shared_ptr<Lookup> &lookup, DNS_RESOLVER resolver) {
  // The copy of the shared pointer keeps the record alive for a lookup that answers after the
  // resolver thread has given it up.
  auto run = [lookup, resolver] {
    uint32 found = 0;
    const int32 result = resolver(lookup->host.c_str(), &found);
    _answer(lookup.get(), result, found);
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error &) {
    // The answer is then stored before _wait_answer is called, which finds done set and does not
    // sleep.
    run();
  }
}

// The answer, or a failure once the stop abandoned the lookup.
int32 _wait_answer(Lookup *lookup, uint32 *address) {
  std::unique_lock<std::mutex> wait(lookup->lock);
  // The condition is tested before sleeping, so an answer or a stop that came first is not missed.
  // If both came, the answer counts.
  lookup->changed.wait(wait, [&] { return lookup->done || lookup->abandoned; });
  if (!lookup->done) return DNS_LOOKUP_FAILED;
  if (lookup->result == SUCCESS) *address = lookup->address;
  return lookup->result;
}

int32 _look_up(const char *host, uint32 *address) {
  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  {
    // Under the lock the stopper takes: either it sees this lookup or this sees its request.
    std::lock_guard<std::mutex> guard(g_lookup_lock);
    if (g_thread_state.load() != THREAD_STATE_RUNNING) return DNS_LOOKUP_FAILED;
    g_lookup = lookup;
  }
  // Started outside g_lookup_lock, because the resolver may run right here and take long.
  _start(lookup, g_resolver.load());
  const int32 result = _wait_answer(lookup.get(), address);
  std::lock_guard<std::mutex> guard(g_lookup_lock);
  g_lookup.reset();
  return result;
}

int32 resolve(MSG *msg) {
  OP_PARA_DNS *para = static_cast<OP_PARA_DNS *>(msg->_msg_info._operation_parameter);
  const char *host = para->_host_name;
  const size_t host_len = strnlen(host, para->_host_name_buffer_len);
  // A name that does not fit a record is neither looked up in the cache nor stored in it.
  const bool cacheable = host_len + 1 <= size_t(DNS_HOST_NAME_SIZE) && host[host_len] == '\0';
  DNS_RECORD record;
  if (cacheable && dns_cache_query_lru_ttl(&g_dns_cache, host, &record) == SUCCESS) {
    // _ip_count comes in as the room in the caller's list and goes out as the number filled in:
    // room for 4 and a record with 1 address give 1.
    const uint32 count = para->_ip_count < record._ip_count ? para->_ip_count : record._ip_count;
    para->_ip_count = count;
    memcpy(para->_ip_list, record._ip, count * sizeof(uint32));
    return SUCCESS;
  }
  memset(&record, 0, sizeof(record));
  if (cacheable) {
    memcpy(record._host_name, host, host_len);
    record._host_name_len = uint32(host_len + 1);
  }
  // Taken before the lookup, so its duration counts against the record's life: after a lookup of 5
  // seconds, 5 seconds of it are gone.
  record._resolve_time = now_ms();
  uint32 address = 0;
  int32 result;
  if (host[host_len] == '\0' && _look_up(host, &address) == SUCCESS) {
    // A lookup yields one address at most, and none when the caller has no room for it.
    const uint32 count = para->_ip_count < 1 ? para->_ip_count : 1;
    para->_ip_count = count;
    for (uint32 i = 0; i < count; ++i) {
      para->_ip_list[i] = address;
      record._ip[i] = address;
      record._ttl[i] = DNS_RESOLVED_TTL_MS;
    }
    record._ip_count = count;
    result = SUCCESS;
  } else {
    // A failure is stored as well, with its own time to live, so repeated queries for a bad name
    // do not each start a lookup.
    record._error = DNS_LOOKUP_FAILED;
    record._ttl[0] = DNS_FAILED_TTL_MS;
    result = DNS_LOOKUP_FAILED;
  }
  // The return value is dropped on purpose of the flow: a record that could not be stored does not
  // change the lookup's result.
  if (cacheable) dns_cache_append_lru_ttl(&g_dns_cache, &record);
  return result;
}

int32 serve_queue() {
  MSG *msg = nullptr;
  SD_CHECK(pop_register_event_with_lock(&g_reactor, &msg));
  while (msg != nullptr && g_thread_state.load() == THREAD_STATE_RUNNING) {
    const uint8 state = msg->_op_state.load() & MSG_STATE_MASK;
    // A message cancelled after it was taken is not looked up, but it still goes back, because the
    // loop has a hand-off to collect for it.
    const int32 result = state == MSG_STATE_REGISTERED || state == MSG_STATE_TAKEN ? resolve(msg) : -1;
    SD_CHECK(notice_complete_event(&g_reactor, result, msg));
    SD_CHECK(pop_register_event_with_lock(&g_reactor, &msg));
  }
  return SUCCESS;
}

void *dns_handler(void *) {
  sd_ignore_signal();
  running_thread(&g_thread_state);
  int32 ret = SUCCESS;
  while (ret == SUCCESS && g_thread_state.load() == THREAD_STATE_RUNNING) {
    int32 woken = -1;
    wait_for_notice(g_container, 1, &woken, -1);
    // Reset before the queue is emptied. The other way round, a registration arriving in between
    // would lose its wake-up while its message stayed queued.
    if (woken >= 0) reset_notice(woken);
    ret = serve_queue();
  }
  if (ret != SUCCESS) {
    g_error.store(ret);
    set_critical_error(ret);
  }
  g_thread_state.store(THREAD_STATE_STOPPING);
  finished_thread(&g_thread_state);
  return nullptr;
}

}  // namespace

int32 dns_cache_clear(DNS_CACHE *cache) {
  if (!cache) return INVALID_ARGUMENT;
  memset(cache->_entries, 0, sizeof(cache->_entries));
  // Links need kNone rather than zero, since 0 is the index of a real entry.
  for (int32 i = 0; i < DNS_CACHE_ENTRIES; ++i) {
    cache->_lru_prev[i] = cache->_lru_next[i] = kNone;
    cache->_ttl_prev[i] = cache->_ttl_next[i] = kNone;
    cache->_bucket[i] = cache->_chain_next[i] = kNone;
  }
  cache->_lru_head = cache->_lru_tail = kNone;
  cache->_ttl_head = cache->_ttl_tail = kNone;
  cache->_used = 0;
  return SUCCESS;
}

int32 dns_cache_init(DNS_CACHE *cache) { return dns_cache_clear(cache); }
int32 dns_cache_uninit(DNS_CACHE *cache) { return dns_cache_clear(cache); }

int32 dns_cache_query_lru_ttl(DNS_CACHE *cache, const char *host, DNS_RECORD *out) {
  if (!cache || !host || !out) return INVALID_ARGUMENT;
  const int32 bucket = bucket_of(host);
  if (bucket < 0) return -1;
  const int32 e = find_in_bucket(cache, bucket, host);
  // An expired entry is reported as missing but stays linked; the next append for that name reuses
  // its place.
  if (e == kNone || is_expired(cache->_entries[e], now_ms())) return -1;
  *out = cache->_entries[e];
  // A hit moves the entry to the recency tail, which leaves the least recently used one at the
  // head. Its expiry is unchanged, so the expiry list is left alone.
  list_unlink(lru(cache), e);
  list_insert_after(lru(cache), cache->_lru_tail, e);
  return SUCCESS;
}

int32 dns_cache_append_lru_ttl(DNS_CACHE *cache, const DNS_RECORD *record) {
  if (!cache || !record) return INVALID_ARGUMENT;
  const int32 bucket = bucket_of(record->_host_name);
  if (bucket < 0) return -1;
  const uint32 now = now_ms();
  int32 e = find_in_bucket(cache, bucket, record->_host_name);
  // A valid record wins over the new one, which is dropped without an error.
  if (e != kNone && !is_expired(cache->_entries[e], now)) return SUCCESS;
  if (e == kNone && cache->_used < DNS_CACHE_ENTRIES) {
    // Entries are handed out in order until all 29 are in use; a fresh one is on no list, so there
    // is nothing to unlink.
    e = cache->_used++;
  } else {
    if (e == kNone) {
      // With the cache full, the entry first in expiry order goes if it has expired, otherwise the
      // least recently used one.
      e = is_expired(cache->_entries[cache->_ttl_head], now) ? cache->_ttl_head : cache->_lru_head;
    }
    list_unlink(lru(cache), e);
    list_unlink(ttl(cache), e);
    bucket_unlink(cache, e);
  }
  cache->_entries[e] = *record;
  list_insert_after(lru(cache), cache->_lru_tail, e);
  const uint32 expiry = expiry_of(*record);
  int32 after = cache->_ttl_tail;
  // Walks back from the tail to keep the list in order of expiry: with 100, 200 and 300 present,
  // 250 goes in after 200. An equal expiry goes behind the one already there.
  while (after != kNone && int32(expiry_of(cache->_entries[after]) - expiry) > 0 &&
         !is_expired(cache->_entries[after], now)) {
    after = cache->_ttl_prev[after];
  }
  list_insert_after(ttl(cache), after, e);
  bucket_append(cache, bucket, e);
  return SUCCESS;
}

int32 dns_cache_query(DNS_CACHE *cache, const char *host, DNS_RECORD *out) {
  return dns_cache_query_lru_ttl(cache, host, out);
}

int32 dns_cache_append(DNS_CACHE *cache, const DNS_RECORD *record) {
  return dns_cache_append_lru_ttl(cache, record);
}

int32 dns_resolve_getaddrinfo(const char *host, uint32 *address) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  // With AF_INET the results are sockaddr_in, which the cast below relies on. The address stays in
  // network byte order, and only the first result is used.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return DNS_LOOKUP_FAILED;
  *address = reinterpret_cast<const sockaddr_in *>(list->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(list);
  return SUCCESS;
}

void dns_reactor_set_resolver(DNS_RESOLVER resolver) {
  // Null brings back the getaddrinfo resolver. A lookup already started keeps the one it loaded.
  g_resolver.store(resolver ? resolver : dns_resolve_getaddrinfo);
}

int32 dns_reactor_error(void) { return g_error.load(); }

int32 init_dns_reactor(int32 *out_notice) {
  if (!out_notice) return INVALID_ARGUMENT;
  g_error.store(SUCCESS);
  SD_CHECK(device_reactor_init(&g_reactor));
  int32 ret = create_waitable_container(&g_container);
  if (ret == SUCCESS) {
    ret = add_notice_handle(g_container, g_reactor._register_queue._notice_read);
    if (ret == SUCCESS) {
      dns_cache_clear(&g_dns_cache);
      // Set before the thread exists, so that this store cannot overwrite a state the thread has
      // set itself.
      g_thread_state.store(THREAD_STATE_STARTING);
      ret = sd_create_task(dns_handler, DNS_THREAD_STACK, nullptr, &g_thread);
      if (ret == SUCCESS) {
        // Returning only after the start lets uninit_dns_reactor find the state it expects to
        // change.
        wait_thread_started(&g_thread_state);
        *out_notice = g_reactor._complete_queue._notice_read;
        return SUCCESS;
      }
      g_thread_state.store(THREAD_STATE_FINISHED);
    }
    destory_waitable_container(g_container);
    g_container = nullptr;
  }
  device_reactor_uninit(&g_reactor);
  return sd_pass_err(ret);
}

int32 init_dns_reactor_entry(int32 *notices, int32 *notice_count) {
  SD_CHECK(init_dns_reactor(&notices[0]));
  *notice_count = 1;
  return SUCCESS;
}

// A lookup still unanswered is abandoned: the resolver thread leaves at once.
int32 uninit_dns_reactor(void) {
  int32 expected = THREAD_STATE_RUNNING;
  // Changes the state only from RUNNING, so a thread that already ended on an error keeps its own.
  // It has to come before _abandon_lookup: a lookup that misses the abandon then sees the request.
  g_thread_state.compare_exchange_strong(expected, THREAD_STATE_STOP_REQUESTED);
  _abandon_lookup();
  // What the thread completed is dropped; the lookup in flight was abandoned above.
  MSG *msg = nullptr;
  // Each pop also signals the back-pressure event, which frees a resolver thread waiting for room
  // in the completion queue.
  do {
    pop_complete_event(&g_reactor, &msg);
  } while (msg != nullptr);
  wait_thread(&g_thread_state, g_reactor._register_queue._notice_write);
  sd_finish_task(g_thread);
  // The container and the queues go only after the thread has ended, since it waits on them.
  destory_waitable_container(g_container);
  g_container = nullptr;
  device_reactor_uninit(&g_reactor);
  dns_cache_clear(&g_dns_cache);
  return SUCCESS;
}

int32 register_dns_event(MSG *msg) {
  void **slot = nullptr;
  SD_CHECK(register_event(&g_reactor, msg, &slot));
  // Remembers the message's place in the register queue; unregister_dns needs it to mark the slot
  // as skipped.
  msg->_pending_op_next = slot;
  return SUCCESS;
}

int32 unregister_dns(MSG *msg, uint8 new_state) {
  // Does not interrupt a lookup under way: that message returns when the lookup ends. One still
  // queued can be collected by get_complete_dns_msg right away.
  return unregister_event_immediately(&g_reactor, msg, new_state, static_cast<void **>(msg->_pending_op_next));
}

int32 get_complete_dns_msg(MSG **out) { return pop_complete_event(&g_reactor, out); }
