// The resolver's cache on its own, in virtual time: fresh and expired records, the lifetimes of
// answers and failures, and which entry a thirtieth name takes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/loop/dns_reactor.h"
#include "platform/sd_errcode.h"
#include "platform/loop/sd_time.h"
#include "support/virtual_clock.h"

namespace {

// Stamps the record with the current virtual time, so the clock must be set before the call. The
// stored length counts the NUL, which comes from the zero fill. With an error there are no
// addresses, yet _ttl[0] is still set, because it also limits how long a failure is kept.
DNS_RECORD make_record(const std::string &name, uint32 ip, uint32 ttl_ms, int32 error = 0) {
  DNS_RECORD r;
  memset(&r, 0, sizeof(r));
  memcpy(r._host_name, name.c_str(), name.size());
  r._host_name_len = uint32(name.size() + 1);
  sd_time_ms(&r._resolve_time);
  r._ip[0] = ip;
  r._ttl[0] = ttl_ms;
  r._ip_count = error ? 0 : 1;
  r._error = error;
  return r;
}

// Takes the record by value so that a temporary can be passed on by pointer.
int32 append(DNS_CACHE *cache, DNS_RECORD record) { return dns_cache_append(cache, &record); }

// A hit counts as a use and moves the name away from being the least recently used; an expired
// record is a miss. ip is written only on a hit.
bool held(DNS_CACHE *cache, const std::string &name, uint32 *ip = nullptr) {
  DNS_RECORD out;
  if (dns_cache_query(cache, name.c_str(), &out) != SUCCESS) return false;
  if (ip) *ip = out._ip[0];
  return true;
}

class DnsCache : public ::testing::Test {
 protected:
  void SetUp() override { dns_cache_init(&cache_); }
  void TearDown() override { dns_cache_uninit(&cache_); }
  lumeo_test::VirtualClock clock_{5000000};
  DNS_CACHE cache_;
};

TEST_F(DnsCache, AnswersUntilTheFirstLifetimeRunsOut) {
  ASSERT_EQ(SUCCESS, append(&cache_, make_record("a.example", 7, DNS_RESOLVED_TTL_MS)));
  ASSERT_EQ(SUCCESS, append(&cache_, make_record("bad.example", 0, DNS_FAILED_TTL_MS, DNS_LOOKUP_FAILED)));
  // A shorter and a longer name both miss, so the whole name must match and not just its
  // beginning.
  EXPECT_FALSE(held(&cache_, "a.exampl"));
  EXPECT_FALSE(held(&cache_, "a.example.org"));
  uint32 ip = 0;
  EXPECT_TRUE(held(&cache_, "a.example", &ip));
  EXPECT_EQ(7u, ip);
  DNS_RECORD out;
  ASSERT_EQ(SUCCESS, dns_cache_query(&cache_, "bad.example", &out));
  EXPECT_EQ(0u, out._ip_count);
  EXPECT_EQ(DNS_LOOKUP_FAILED, out._error);

  // One millisecond before the lifetime ends the failure is still held; two more bring it to one
  // past the end.
  clock_.advance(DNS_FAILED_TTL_MS - 1);
  EXPECT_TRUE(held(&cache_, "bad.example"));
  clock_.advance(2);
  EXPECT_FALSE(held(&cache_, "bad.example"));
  // The steps so far add up to DNS_RESOLVED_TTL_MS - 1, the last moment checked at which the
  // answer must still be there.
  clock_.advance(DNS_RESOLVED_TTL_MS - DNS_FAILED_TTL_MS - 2);
  EXPECT_TRUE(held(&cache_, "a.example"));
  clock_.advance(2);
  EXPECT_FALSE(held(&cache_, "a.example"));

  // An expired entry is taken again by its own name; a fresh one is left as it is.
  ASSERT_EQ(SUCCESS, append(&cache_, make_record("a.example", 8, DNS_RESOLVED_TTL_MS)));
  ASSERT_EQ(SUCCESS, append(&cache_, make_record("a.example", 9, DNS_RESOLVED_TTL_MS)));
  EXPECT_TRUE(held(&cache_, "a.example", &ip));
  EXPECT_EQ(8u, ip);
  // Two names were used, so two entries: the expired "a.example" was refilled in place and didn't
  // take a new one.
  EXPECT_EQ(2, cache_._used);

  EXPECT_EQ(INVALID_ARGUMENT, dns_cache_query(nullptr, "a", &out));
  EXPECT_EQ(INVALID_ARGUMENT, dns_cache_query(&cache_, nullptr, &out));
  EXPECT_EQ(INVALID_ARGUMENT, dns_cache_append(&cache_, nullptr));
  EXPECT_EQ(-1, dns_cache_query(&cache_, "", &out));
}

// 29 names, one a second apart; then a thirtieth arrives.
TEST_F(DnsCache, ThirtiethNameTakesAnExpiredEntryElseTheLeastRecentlyUsed) {
  // In the third row name 5 is stored at second 5 and runs out at second 45. Filling ends at
  // second 29, and the 30 s wait reaches second 59, so its entry is taken. Without the wait it is
  // still fresh, and since name 0 was touched, name 1 is the oldest.
  struct {
    const char *what;
    uint32 short_lived;  // index of a name given a 40 s lifetime, or 99
    uint32 touched;      // index queried after filling, so it is no longer least recently used
    uint32 wait_ms;
    uint32 evicted;
  } cases[] = {
      {"nothing expired: least recently used", 99, 99, 0, 0},
      {"nothing expired, first one touched", 99, 0, 0, 1},
      {"earliest expiry has run out", 5, 99, 30000, 5},
      {"earliest expiry not yet out", 5, 0, 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    dns_cache_clear(&cache_);
    clock_.set(5000000);
    for (uint32 i = 0; i < DNS_CACHE_ENTRIES; ++i) {
      const uint32 ttl = i == c.short_lived ? 40000 : 100000;
      ASSERT_EQ(SUCCESS, append(&cache_, make_record("n" + std::to_string(i), i, ttl)));
      // The one-second steps give each name its own time of use, which makes the least recently
      // used one unambiguous.
      clock_.advance(1000);
    }
    if (c.touched != 99) {
      EXPECT_TRUE(held(&cache_, "n" + std::to_string(c.touched)));
    }
    clock_.advance(c.wait_ms);
    ASSERT_EQ(SUCCESS, append(&cache_, make_record("thirty", 30, 100000)));
    EXPECT_TRUE(held(&cache_, "thirty"));
    for (uint32 i = 0; i < DNS_CACHE_ENTRIES; ++i) {
      // Once its lifetime is over this name misses whether or not its entry was taken, so the
      // lookup would show nothing. The other names prove that no fresh entry was given up.
      if (i == c.short_lived && c.wait_ms > 0) continue;
      EXPECT_EQ(i != c.evicted, held(&cache_, "n" + std::to_string(i))) << i;
    }
  }
}

}  // namespace
