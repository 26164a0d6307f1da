// The name-resolution reactor: one resolver thread answers the loop's name look-ups, keeping the
// answers (and failures) in a small cache with recency and expiry lists.
#pragma once

#include <atomic>

#include "platform/loop/msg_steps.h"

enum : int32 {
  DNS_CACHE_ENTRIES = 29,
  DNS_CACHE_NONE = 29,      // the index that names no entry
  DNS_MAX_ADDRESSES = 12,
  DNS_HOST_NAME_SIZE = 128,
  DNS_RESOLVED_TTL_MS = 30000,
  DNS_FAILED_TTL_MS = 5000,
  DNS_THREAD_STACK = 256 * 1024,
};

typedef struct tagDNS_RECORD {
  char _host_name[DNS_HOST_NAME_SIZE];
  uint32 _host_name_len;  // with the NUL
  uint32 _ip[DNS_MAX_ADDRESSES];
  uint32 _ttl[DNS_MAX_ADDRESSES];
  uint32 _resolve_time;
  uint32 _ip_count;
  int32 _error;
} DNS_RECORD;

static_assert(sizeof(DNS_RECORD) == 240, "DNS_RECORD layout");

typedef struct tagDNS_CACHE {
  DNS_RECORD _entries[DNS_CACHE_ENTRIES];
  int32 _lru_prev[DNS_CACHE_ENTRIES];
  int32 _lru_next[DNS_CACHE_ENTRIES];
  int32 _lru_head;  // least recently used
  int32 _lru_tail;
  int32 _ttl_prev[DNS_CACHE_ENTRIES];
  int32 _ttl_next[DNS_CACHE_ENTRIES];
  int32 _ttl_head;  // earliest expiry
  int32 _ttl_tail;
  int32 _bucket[DNS_CACHE_ENTRIES];
  int32 _chain_next[DNS_CACHE_ENTRIES];
  int32 _used;
} DNS_CACHE;

extern DNS_CACHE g_dns_cache;

int32 dns_cache_init(DNS_CACHE *cache);
int32 dns_cache_uninit(DNS_CACHE *cache);
int32 dns_cache_clear(DNS_CACHE *cache);
// 0 with the record copied out when a fresh one is held; -1 otherwise.
int32 dns_cache_query_lru_ttl(DNS_CACHE *cache, const char *host, DNS_RECORD *out);
int32 dns_cache_append_lru_ttl(DNS_CACHE *cache, const DNS_RECORD *record);
int32 dns_cache_query(DNS_CACHE *cache, const char *host, DNS_RECORD *out);
int32 dns_cache_append(DNS_CACHE *cache, const DNS_RECORD *record);

int32 init_dns_reactor(int32 *out_notice);
// The loop's table entry form of init_dns_reactor.
int32 init_dns_reactor_entry(int32 *notices, int32 *notice_count);
int32 uninit_dns_reactor(void);
int32 register_dns_event(MSG *msg);
int32 unregister_dns(MSG *msg, uint8 new_state);
int32 get_complete_dns_msg(MSG **out);
// The error that ended the resolver thread, 0 while it runs.
int32 dns_reactor_error(void);

// The resolver: 0 with the first IPv4 address (network order), else a failure. Tests replace it.
typedef int32 (*DNS_RESOLVER)(const char *host, uint32 *address);
// null restores getaddrinfo.
void dns_reactor_set_resolver(DNS_RESOLVER resolver);
int32 dns_resolve_getaddrinfo(const char *host, uint32 *address);
