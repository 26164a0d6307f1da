// User-data blocks: item walks over exact-size buffers (so ASan sees any read past a block), the
// resource records handed to a fake engine, and items written through the task store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "task_store_fixture.h"
#include "taskman/list/dt_internal.h"
#include "taskman/runtime/em_ec_adapter.h"
#include "taskman/runtime/em_errcode.h"
#include "taskman/runtime/em_utility.h"

namespace {

using lumeo_test::free_task;
using lumeo_test::make_task;
using lumeo_test::StoreTest;
using lumeo_test::TaskDesc;
using Bytes = std::vector<uint8>;

// Low byte first, whatever the host's own order: 1080 is 0x0438 and becomes 38 04.
void put16(Bytes &b, uint16 v) {
  b.push_back(uint8(v));
  b.push_back(uint8(v >> 8));
}
void put32(Bytes &b, uint32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8(v >> (8 * i)));
}

struct Item {
  uint16 type;
  Bytes data;
  int32 claimed = -1;  // a length word other than the data's
};

// The layout is a 4-byte first word, a 2-byte zero and a 2-byte item count, then for each item a
// 2-byte type, a 2-byte length and the data. One item of 100 bytes gives 8 + 4 + 100 = 112 bytes.
Bytes block(const std::vector<Item> &items, uint32 first_word = 0xFFFF0000u) {
  Bytes b;
  put32(b, first_word);
  put16(b, 0);
  put16(b, uint16(items.size()));
  for (const Item &i : items) {
    put16(b, i.type);
    // A claimed length replaces just the length word; the data keeps its real size, which is how
    // the tests build items that reach past the block.
    put16(b, uint16(i.claimed >= 0 ? i.claimed : int32(i.data.size())));
    b.insert(b.end(), i.data.begin(), i.data.end());
  }
  return b;
}

// A heap copy of exactly the block's bytes.
struct Exact {
  // A vector may own room beyond its size, where a read past the end could go unseen; this array
  // ends exactly where the block does.
  explicit Exact(const Bytes &b) : p(new uint8[b.size()]), n(uint32(b.size())) { memcpy(p, b.data(), b.size()); }
  ~Exact() { delete[] p; }
  uint8 *p;
  uint32 n;
};

Bytes mode_item(uint32 mode, uint32 set, uint32 duration) {
  Bytes d;
  put32(d, mode);
  put32(d, set);
  put32(d, duration);
  return d;
}

// Ten words, 40 bytes in all, are followed by the three strings with nothing between them, so the
// lengths alone tell where one ends and the next begins.
Bytes server_resource(const std::string &url, const std::string &ref, const std::string &cookie) {
  Bytes d;
  put32(d, 0);
  put32(d, 0xFFFFFFFFu);
  put32(d, 0);
  put32(d, 0xDEADBEEF);  // a stale pointer word from the file: never followed
  put32(d, uint32(url.size()));
  put32(d, 0xDEADBEEF);
  put32(d, uint32(ref.size()));
  put32(d, 0xDEADBEEF);
  put32(d, uint32(cookie.size()));
  put32(d, 0);
  std::string all = url + ref + cookie;
  d.insert(d.end(), all.begin(), all.end());
  return d;
}

// The leading 1 is the resource's kind, where a server resource has 0. The seed becomes the first
// byte of the 16-byte peer id, by which the test recognises it.
Bytes peer_resource(uint8 seed) {
  Bytes d;
  put32(d, 1);
  put32(d, 3);
  for (int i = 0; i < 16; ++i) d.push_back(uint8(seed + i));
  put32(d, 7);
  put32(d, 2);
  put32(d, 0x0100007F);
  put16(d, 1080);
  put16(d, 3027);
  return d;
}

TEST(UserDataBlock, ItemWalksStayInsideTheBlock) {
  // Most cases break one length or count. An item that claims 400 bytes but has 12 is not found.
  // One that claims 600 also hides the good item behind it, since the walk cannot tell where that
  // one starts.
  struct Case {
    const char *what;
    Bytes bytes;
    uint32 type;
    int32 want;
  } cases[] = {
      {"item 4 after the common data", block({{0, Bytes(100, 'a')}, {4, mode_item(1, 2, 3)}}), 4, SUCCESS},
      {"bad first word", block({{4, mode_item(1, 2, 3)}}, 0x12345678), 4, DT_NO_USER_DATA},
      {"count zero", [] { Bytes b = block({{4, mode_item(1, 2, 3)}}); b[6] = b[7] = 0; return b; }(), 4, DT_NO_USER_DATA},
      {"short item at the end", block({{0, Bytes(3, 'a')}, {4, Bytes(8, 1)}}), 4, DT_NO_USER_DATA},
      {"item overrunning the end", block({{0, Bytes(3, 'a')}, {4, Bytes(12, 1), 400}}), 4, DT_NO_USER_DATA},
      {"header cut at the end", [] { Bytes b = block({{0, Bytes(5, 'a')}}); b.push_back(4); b.push_back(0); return b; }(), 4, DT_NO_USER_DATA},
      {"twelve bytes only", Bytes{0, 0, 0xFF, 0xFF, 0, 0, 1, 0, 4, 0, 0, 0}, 4, DT_NO_USER_DATA},
      {"overrun hides a later item", block({{0, Bytes(2, 'a'), 600}, {7, Bytes(4, 1)}}), 7, DT_NO_USER_DATA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Exact e(c.bytes);
    const uint8 *item = nullptr;
    EXPECT_EQ(c.want, dt_get_task_extra_item_pos(c.type, e.p, e.n, &item));
    uint32 mode[3] = {9, 9, 9};
    // Reads the same bytes through a second walker. For the broken blocks its result is not
    // compared: the call is there so that a read past the buffer would show.
    int32 ret = dt_vod_get_download_mode_impl(e.p, e.n, mode);
    if (c.want == SUCCESS && c.type == 4) {
      EXPECT_EQ(0, ret);
      EXPECT_EQ(3u, mode[2]);
    }
  }
  Exact common(block({{0, Bytes(100, 'c')}, {4, mode_item(1, 2, 3)}}));
  const uint8 *data = nullptr;
  uint32 len = 0;
  ASSERT_EQ(0, dt_get_task_common_user_data(common.p, common.n, &data, &len));
  EXPECT_EQ(100u, len);
  // The data starts after the 8-byte block head and the 4-byte item head.
  EXPECT_EQ(common.p + 12, data);
  Exact cut(block({{0, Bytes(100, 'c'), 200}}));
  EXPECT_EQ(DT_NO_USER_DATA, dt_get_task_common_user_data(cut.p, cut.n, &data, &len));
}

TEST(UserDataBlock, QuarnIdsAreToldApartByTheirFirstBytes) {
  Bytes a = mode_item(0x11111111, 5, 6), b = mode_item(0x22222222, 7, 8);
  Exact e(block({{6, a}, {6, b}}));
  const uint8 *item = nullptr;
  const uint8 id[4] = {0x22, 0x22, 0x22, 0x22};
  ASSERT_EQ(0, dt_get_task_quarn_id_pos(e.p, e.n, id, &item));
  // The result points at the item's 4-byte head, not at its data. Index 8 is therefore byte 4 of
  // the data, the low byte of the second word, which is 7 in the second item and 5 in the first.
  EXPECT_EQ(7, item[8]);
}

// Holds its own copies of the strings, so it stays valid after the resource passed to the engine
// call is gone.
struct Seen {
  uint32 task_id;
  uint32 kind;
  std::string url, ref, cookie;
  uint8 peer0;
};
std::vector<Seen> g_seen;

int32 fake_add_resource(uint32 task_id, const EC_RESOURCE_INFO *r) {
  Seen s{task_id, r->_kind, "", "", "", 0};
  if (r->_kind == EC_RESOURCE_SERVER) {
    s.url.assign(r->_server._url, r->_server._url_len);
    // A resource without a referrer or cookie may carry a null pointer, which is recorded as an
    // empty string.
    if (r->_server._ref_url) s.ref.assign(r->_server._ref_url, r->_server._ref_url_len);
    if (r->_server._cookie) s.cookie.assign(r->_server._cookie, r->_server._cookie_len);
  } else {
    s.peer0 = uint8(r->_peer._peer_id[0]);
  }
  g_seen.push_back(s);
  return 0;
}

class Resources : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    g_seen.clear();
    EM_EC_TABLE table{};
    table.add_task_resource = fake_add_resource;
    em_set_ec_table(&table);
  }
  void TearDown() override {
    // The fake engine is taken out before the base class cleans up, so no later test can reach it.
    em_set_ec_table(nullptr);
    StoreTest::TearDown();
  }
};

TEST_F(Resources, KindZeroAndOneReachTheEngineWithTheirStrings) {
  // Without a URL a server resource cannot be used, even though its lengths are right.
  Bytes unusable = server_resource("", "r", "");
  Bytes overrun = server_resource("http://127.0.0.1/x", "", "");
  overrun.resize(45);  // the URL claims 18 bytes, 5 are there
  // Three of these seven items must arrive. Types 0 and 3 are not resources, and the two bad ones
  // are passed over without ending the walk, as the last item shows. The resource's kind comes
  // from the data's first word: the cut server resource sits in an item of type 2.
  Exact e(block({{0, Bytes(4, 'a')},
                 {1, server_resource("http://127.0.0.1/a", "http://127.0.0.1/", "c=1")},
                 {3, Bytes(4, 0)},
                 {2, peer_resource(0x40)},
                 {1, unusable},
                 {2, overrun},
                 {1, server_resource("ftp://127.0.0.1/b", "", "")}}));
  TaskDesc desc;
  desc.id = 4;
  DT_TASK *task = make_task(desc);
  // Differs from the task id of 4, so the test can tell which of the two the engine is given.
  task->_engine_handle = 77;
  ASSERT_EQ(0, dt_add_resource_to_task(task, e.p, e.n));
  ASSERT_EQ(3u, g_seen.size());
  EXPECT_EQ(77u, g_seen[0].task_id);
  EXPECT_EQ("http://127.0.0.1/a", g_seen[0].url);
  EXPECT_EQ("http://127.0.0.1/", g_seen[0].ref);
  EXPECT_EQ("c=1", g_seen[0].cookie);
  EXPECT_EQ(1u, g_seen[1].kind);
  EXPECT_EQ(0x40, g_seen[1].peer0);
  EXPECT_EQ("ftp://127.0.0.1/b", g_seen[2].url);
  EXPECT_EQ("", g_seen[2].ref);

  // A peer resource is refused for a LAN task.
  g_seen.clear();
  // Replaces the type bits and keeps the flags that share the word.
  task->_record->_type_word = uint16((task->_record->_type_word & ~DT_TYPE_MASK) | ECM_TASK_LAN);
  EC_RESOURCE_INFO peer;
  Bytes pr = peer_resource(1);
  // Decoding does not depend on the task, so it succeeds; the refusal comes when the resource is
  // added to a LAN task.
  ASSERT_EQ(0, dt_get_resource_from_user_data_impl(pr.data(), uint32(pr.size()), &peer));
  EXPECT_EQ(DT_BAD_TASK_TYPE, dt_add_resource_to_task_impl(task, &peer));
  EXPECT_EQ(INVALID_ARGUMENT, dt_add_resource_to_task_impl(task, nullptr));
  EXPECT_TRUE(g_seen.empty());
  free_task(task);
}

TEST_F(Resources, ItemsWrittenThroughTheStore) {
  ASSERT_EQ(0, dt_create_task_file());
  // The first round edits a task that has its strings in memory, the second a plain record whose
  // user data must be fetched from the file.
  for (bool in_memory : {true, false}) {
    SCOPED_TRACE(in_memory);
    TaskDesc desc;
    desc.id = in_memory ? 1 : 2;
    Bytes user = block({{0, Bytes(100, 'u')}});
    desc.user.assign(user.begin(), user.end());
    DT_TASK *task = make_task(desc);
    ASSERT_EQ(0, dt_add_task_to_file(task));
    if (!in_memory) {
      // Reload it as a plain record, as after a restart.
      ECM_TASK_RECORD plain = *task->_record;
      plain._type_word &= uint16(~DT_FLAG_IN_MEMORY);
      // The record was copied first, because this call gives up the old one. The fresh record then
      // gets the copy with the in-memory flag cleared.
      dt_uninit_task_info(task->_record);
      ASSERT_EQ(0, dt_task_info_malloc(&task->_record));
      *task->_record = plain;
    }
    EXPECT_EQ(112u, task->_record->_user_data_len);
    Bytes m1 = mode_item(1, 100, 3600);
    ASSERT_EQ(0, dt_set_task_extra_item(task, 4, m1.data()));
    // A new item adds 4 bytes of head and 12 of data, from 112 to 128.
    EXPECT_EQ(112u + 16, task->_record->_user_data_len);
    Bytes m2 = mode_item(1, 200, 0xFFFFFFFF);
    ASSERT_EQ(0, dt_set_task_extra_item(task, 4, m2.data()));
    // An item of that type exists now, so its data is replaced and the block does not grow.
    EXPECT_EQ(112u + 16, task->_record->_user_data_len);
    uint8 out[12] = {};
    ASSERT_EQ(0, dt_get_task_extra_item(task, 4, out));
    EXPECT_EQ(0, memcmp(out, m2.data(), 12));
    uint8 buf[256];
    uint32 size = sizeof buf;
    ASSERT_EQ(0, dt_get_task_user_data_impl(task, buf, &size));
    // Byte 6 is the low byte of the item count: the common data and the one item of type 4.
    EXPECT_EQ(2, buf[6]);
    uint32 small = 10;
    EXPECT_EQ(EM_BUFFER_TOO_SHORT, dt_get_task_user_data_impl(task, buf, &small));
    EXPECT_EQ(128u, small);
    // Starts from a value that is not an answer, so the 0 below must have been written by the
    // call.
    uint32 ad = 5;
    ASSERT_EQ(0, dt_is_ad_task_impl(task, &ad));
    EXPECT_EQ(0u, ad);
    free_task(task);
  }
  // A block without a valid header has no items: reading leaves the caller's buffer.
  TaskDesc raw;
  raw.id = 3;
  raw.user = "Cookie: a=b; plain bytes";
  DT_TASK *task = make_task(raw);
  ASSERT_EQ(0, dt_add_task_to_file(task));
  uint8 out[12];
  memset(out, 0xAB, sizeof out);
  ASSERT_EQ(0, dt_get_task_extra_item(task, 4, out));
  EXPECT_EQ(0xAB, out[0]);
  Bytes m = mode_item(1, 1, 1);
  // Plain bytes have no item list to extend, and adding one would damage the user's data, so the
  // write is refused although the read above returned 0.
  EXPECT_EQ(DT_NO_USER_DATA, dt_set_task_extra_item(task, 4, m.data()));
  free_task(task);
}

}  // namespace
