#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/text/sd_utility.h"
#include "player/subtitle/oxa_socket.h"
#include "player/subtitle/oxa_subtitle.h"
#include "support/descriptor_limit.h"
#include "support/dns_guard.h"
#include "support/loop_runner.h"
#include "support/ports.h"
#include "support/python_ref.h"
#include "support/search_service_server.h"
#include "support/temp_dir.h"

// Its own namespace: the tests of a folder are compiled together.
namespace subtitle_search_threaded_test {

namespace {

// The search client's look-ups, like every name look-up in tests, never reach a nameserver.
const bool kLocalNamesOnly = (oxa_socket_set_resolver(lumeo_test::resolve_local_names_only), true);

using lumeo_test::SearchServiceServer;
using lumeo_test::TempDir;

// A failed or cancelled look-up makes oxa_socket_deal return the length of this text, while a
// request that got past the look-up returns 0 even without a reply.
constexpr int32 kLookupErrorLength = 19;  // "gethostbyname error"
// 40 characters whose first and last pairs differ from the middle, so the folders cut from them
// can be recognised in the URL.
const std::string kHash = "ab" + std::string(36, '1') + "EF";

// Reads four bytes as little-endian: the loop starts at the highest byte and shifts it up, so D4
// 07 00 00 gives 0x7D4 = 2004.
uint32 _u32(const std::string &b, size_t at) {
  uint32 v = 0;
  for (int32 i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8>(b[at + static_cast<size_t>(i)]);
  return v;
}

// Atomic because the resolver can run on another thread than the test, as the blocked look-up test
// shows.
std::atomic<int32> g_lookups{0};
int32 _counting_resolver(const char *host, uint32 *address) {
  ++g_lookups;
  return lumeo_test::resolve_local_names_only(host, address);
}

class SubtitleSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // An address cached by an earlier test would skip the look-up that several tests count or
    // block.
    oxa_socket_reset_cache();
    oxa_socket_set_resolver(lumeo_test::resolve_local_names_only);
    // Must come before the port is read in the next step; the assertion ends the test if there is
    // no server.
    ASSERT_TRUE(server_.start());
    oxa_subtitle_set_search_service("127.0.0.1", server_.port());
    oxa_subtitle_set_file_server("http://127.0.0.1:9/files");
    // A busy machine must not turn a reply that comes into no reply.
    oxa_socket_set_reply_wait_ms(600000);
  }
  void TearDown() override {
    server_.stop();
    oxa_socket_set_reply_wait_ms(0);
    oxa_subtitle_set_search_service(nullptr, OXA_SUBTITLE_SEARCH_PORT);
    oxa_subtitle_set_file_server(nullptr);
    oxa_socket_reset_cache();
    oxa_socket_set_resolver(lumeo_test::resolve_local_names_only);
  }

  // Fills the file with a repeatable pattern that depends on the position, so a hash sampled at a
  // wrong offset comes out different.
  std::string video(size_t size) {
    std::string bytes(size, 0);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
    return dir_.write("clip.mp4", bytes);
  }

  // Sends one raw request. reply_length goes in as the room in reply, 1024, and comes back as the
  // bytes received; also is an optional second cancel flag besides oxa_cancel_sock_deal.
  int32 deal(const char *host, int32 port, int32 *reply_length, const std::atomic<int32> *also = nullptr) {
    uint8 request[OXA_SEARCH_REQUEST_SIZE] = {1, 2, 3};
    char reply[1024];
    *reply_length = sizeof(reply);
    return oxa_socket_deal(host, port, request, OXA_SEARCH_REQUEST_SENT, reply, reply_length, also);
  }

  TempDir dir_;
  SearchServiceServer server_;
};

int32 g_callbacks = 0;
void _count_match(OXA_SUBTITLE_MATCH *) { ++g_callbacks; }

TEST_F(SubtitleSearch, RequestRecordAndReplyEntries) {
  std::string path = video(300000);
  // A reply is 44 leading bytes followed by entries of the form hash:language:extension, each
  // closed by a bar.
  server_.set_reply(std::string(44, 'h') + kHash + ":4:srt|" + kHash + ":0:ass|");
  g_callbacks = 0;
  ASSERT_EQ(oxa_subtitle_find_match_file(path.c_str(), nullptr, _count_match), 0);
  // A match that runs to its end calls back twice; a cancelled one only once, as the last test
  // checks.
  EXPECT_EQ(g_callbacks, 2);

  ASSERT_EQ(server_.requests().size(), 1u);
  const std::string r = server_.requests()[0];
  // The fields checked below fill the record exactly: 12 + 16 + 4 + 4 + 40 + 128 = 204.
  ASSERT_EQ(r.size(), 204u);
  EXPECT_EQ(server_.extra_bytes(), 0u);
  uint8 cid[20];
  ASSERT_EQ(sd_calc_file_cid(path.c_str(), cid), 0);
  char cid_text[41] = {0};
  str2hex(cid, 20, cid_text, 40);
  std::string sampled;
  // An independent Python script computes the sampled id, so the client is not compared with its
  // own code. The cut to 128 drops the newline that follows.
  ASSERT_TRUE(lumeo_test::run_shell("echo '" + path + "' | python3 " LUMEO_TEST_SUPPORT_DIR "/sampled_id.py", &sampled));
  sampled = sampled.substr(0, 128);
  // The explicit length is needed because the text holds zero bytes; without it the string would
  // end after the first byte.
  EXPECT_EQ(r.substr(0, 12), std::string("\x03\0\0\0\0\0\0\0\x04\x08\0\0", 12));
  EXPECT_EQ(r.substr(12, 16), std::string(cid_text, 16));
  EXPECT_EQ(_u32(r, 28), 2004u);
  // The count of bytes after this field: 40 of content id and 128 of sampled id.
  EXPECT_EQ(_u32(r, 32), 168u);
  EXPECT_EQ(r.substr(36, 40), std::string(cid_text));
  EXPECT_EQ(r.substr(76, 128), sampled);

  OXA_SUBTITLE_MATCH *m = oxa_subtitle_get_match();
  ASSERT_EQ(m->online_count, 2);
  // The path is built from the hash's first two characters, its last two and then the whole hash,
  // with the letter case kept.
  EXPECT_EQ(std::string(m->online[0].url), "http://127.0.0.1:9/files/ab/EF/" + kHash);
  // The local name comes from the language number, 4 here and 0 in the second entry, plus the
  // entry's extension.
  EXPECT_STREQ(m->online[0].local_name, "英语.srt");
  EXPECT_STREQ(m->online[1].local_name, "中英双语.ass");
}

TEST_F(SubtitleSearch, SecondRequestUsesTheCachedAddress) {
  oxa_socket_set_resolver(_counting_resolver);
  g_lookups = 0;
  server_.set_reply(std::string(60, 'r'));
  for (int32 i = 0; i < 2; ++i) {
    int32 length = 0;
    EXPECT_EQ(deal("localhost", server_.port(), &length), 0);
    EXPECT_EQ(length, 60);
  }
  // Both requests succeeded with one look-up, so the second took its address from the cache.
  EXPECT_EQ(g_lookups.load(), 1);
  EXPECT_EQ(oxa_socket_busy_slots(), 0);
}

TEST_F(SubtitleSearch, SilentServerGivesNoReplyAndBigReplyIsReadTo1024Bytes) {
  oxa_socket_set_reply_wait_ms(0);  // the default wait: nothing is ever sent
  server_.set_reply("", true);
  int32 length = -1;
  EXPECT_EQ(deal("127.0.0.1", server_.port(), &length), 0);
  EXPECT_EQ(length, 0);

  oxa_socket_set_reply_wait_ms(600000);
  std::string many;
  while (many.size() < 2 * 1024 * 1024) many += kHash + ":4:srt|";
  server_.set_reply(std::string(44, 'h') + many);
  std::string path = video(20000);
  ASSERT_EQ(oxa_subtitle_find_match_file(path.c_str(), nullptr, nullptr), 0);
  // One entry is 47 bytes, so a 1024-byte read holds (1024 - 44) / 47 = 20 whole ones; the 10 here
  // is thus a limit on entries and not on bytes.
  EXPECT_EQ(oxa_subtitle_get_match()->online_count, 10);
}

// A process with many connections open (the upload server under load) gives the client a
// descriptor numbered past the 1024 a select set holds.
TEST_F(SubtitleSearch, ASocketNumberedPastTheSelectSetIsServed) {
  lumeo_test::SoftDescriptorLimit limit(4096);
  ASSERT_TRUE(limit.ok());
  ASSERT_GE(limit.value(), rlim_t(2200));
  // Declared after the limit, so it is destroyed first and the descriptors are closed before the
  // limit object goes.
  lumeo_test::HeldDescriptors held;
  ASSERT_TRUE(held.up_to(2000));
  server_.set_reply(std::string(60, 'r'));
  int32 length = 0;
  EXPECT_EQ(deal("127.0.0.1", server_.port(), &length), 0);
  EXPECT_EQ(length, 60);
}

TEST_F(SubtitleSearch, RefusedPortIsRetriedUntilCancelled) {
  // The address is cached first, so the request goes straight to connecting.
  server_.set_reply("r");
  int32 warm = 0;
  ASSERT_EQ(deal("127.0.0.1", server_.port(), &warm), 0);
  const uint16 refused = lumeo_test::pick_free_port();
  std::atomic<int32> done{0}, result{-1}, length{-1};
  std::thread request([&] {
    int32 n = 0;
    result = deal("127.0.0.1", refused, &n);
    length = n;
    done = 1;
  });
  // Cancelling has an effect only once the request holds a slot. Checking done as well stops the
  // wait if the request ends early.
  EXPECT_TRUE(lumeo_test::eventually([&] { return oxa_socket_busy_slots() != 0 || done.load() != 0; }));
  oxa_cancel_sock_deal("127.0.0.1", refused + 1);  // another port: not this request
  EXPECT_EQ(done.load(), 0);
  oxa_cancel_sock_deal("127.0.0.1", refused);
  // Returns only because the matching cancel ended the retries.
  request.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(length.load(), 0);
  EXPECT_EQ(oxa_socket_busy_slots(), 0);
}

TEST_F(SubtitleSearch, AnOuterCancelFlagSetBeforeTheRequestEndsIt) {
  // It ends in the look-up or, when that was quicker, in the connect: no reply either way.
  std::atomic<int32> cancelled{1};
  int32 length = -1;
  const int32 result = deal("127.0.0.1", lumeo_test::pick_free_port(), &length, &cancelled);
  EXPECT_TRUE(result == kLookupErrorLength || result == 0) << result;
  EXPECT_EQ(length, 0);
  EXPECT_EQ(oxa_socket_busy_slots(), 0);
}

std::mutex g_block_lock;
std::condition_variable g_block_changed;
bool g_block_entered = false, g_block_released = false;

// Reports that it was entered, then holds the look-up until released. Its state is global because
// the blocked call can outlast the request, and even the test body, that started it.
int32 _blocking_resolver(const char *host, uint32 *address) {
  std::unique_lock<std::mutex> hold(g_block_lock);
  g_block_entered = true;
  g_block_changed.notify_all();
  g_block_changed.wait(hold, [] { return g_block_released; });
  return lumeo_test::resolve_local_names_only(host, address);
}

TEST_F(SubtitleSearch, CancelDuringABlockedLookUp) {
  g_block_entered = g_block_released = false;
  oxa_socket_set_resolver(_blocking_resolver);
  std::atomic<int32> result{-1};
  std::thread request([&] {
    int32 n = 0;
    result = deal("127.0.0.1", server_.port(), &n);
  });
  {
    std::unique_lock<std::mutex> hold(g_block_lock);
    // Guarantees that the cancel arrives while the look-up is really blocked and not before it
    // began.
    g_block_changed.wait(hold, [] { return g_block_entered; });
  }
  oxa_cancel_sock_deal("127.0.0.1", server_.port());
  request.join();
  // Checked before the resolver is released, so the request returned and freed its slot without
  // waiting for the look-up.
  EXPECT_EQ(result.load(), kLookupErrorLength);
  EXPECT_EQ(oxa_socket_busy_slots(), 0);
  {
    std::lock_guard<std::mutex> hold(g_block_lock);
    g_block_released = true;
  }
  g_block_changed.notify_all();
}

TEST_F(SubtitleSearch, CancelledMatchingSkipsTheSecondCallback) {
  // Nothing listens on this port, so the match keeps retrying and is still running when the cancel
  // comes.
  oxa_subtitle_set_search_service("127.0.0.1", lumeo_test::pick_free_port());
  std::string path = video(20000);
  g_callbacks = 0;
  std::thread matching([&] { oxa_subtitle_find_match_file(path.c_str(), nullptr, _count_match); });
  EXPECT_TRUE(lumeo_test::eventually([] { return oxa_socket_busy_slots() != 0; }));
  oxa_subtitle_cancel_find_match_file();
  matching.join();
  EXPECT_EQ(g_callbacks, 1);
  EXPECT_EQ(oxa_socket_busy_slots(), 0);
}

}  // namespace

}  // namespace subtitle_search_threaded_test
