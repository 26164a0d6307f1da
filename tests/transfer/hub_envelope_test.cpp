// The hub envelope against openssl's own MD5 and AES-128-ECB, its padding rules and the POST heads.
#include "transfer/hub/hub_envelope.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/files/settings.h"
#include "platform/net/net_facts.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"
#include "support/test_hub.h"
#include "transfer/hub/res_query_setting.h"

namespace {

using lumeo_test::run_shell;

// Packs the three fields low byte first, whatever the host's byte order, so sequence 7 becomes 07
// 00 00 00 at bytes 4 to 7. Version fills bytes 0 to 3 and the body length bytes 8 to 11.
std::string head(uint32 version, uint32 seq, uint32 body_len) {
  std::string h(12, '\0');
  for (int i = 0; i < 4; ++i) {
    h[i] = char(version >> (8 * i));
    h[4 + i] = char(seq >> (8 * i));
    h[8 + i] = char(body_len >> (8 * i));
  }
  return h;
}

// The fixed seed makes each run produce the same bytes, so a failing size can be reproduced.
std::string random_bytes(size_t n, uint32 seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char &c : s) c = char(gen());
  return s;
}

std::string hex_of(const std::string &bytes) {
  return lumeo_test::to_hex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// What openssl makes of the packet: the key from the MD5 of bytes 0-7, the body under ECB with
// its default padding, as lower-case hex.
std::string openssl_envelope(const lumeo_test::TempDir &dir, const std::string &packet) {
  // Bytes 8 to 11, the length field, go into neither file: they are not part of the key and are
  // not encrypted.
  const std::string first8 = dir.write("head8", packet.substr(0, 8));
  const std::string body = dir.write("body", packet.substr(12));
  std::string key;
  // With -r the digest comes first on the line, so the cut keeps its 32 hex digits, a 16-byte key.
  // The newline must go because the key is spliced into the next command.
  EXPECT_TRUE(run_shell("openssl dgst -md5 -r " + first8 + " | cut -c1-32 | tr -d '\\n'", &key));
  std::string enc;
  // Without -v, od would replace repeated output lines with an asterisk, and equal plain blocks do
  // encrypt to equal blocks under ECB.
  EXPECT_TRUE(
      run_shell("openssl enc -aes-128-ecb -K " + key + " -in " + body + " | od -An -v -tx1 | tr -d ' \\n'", &enc));
  return enc;
}

// Encryption works in place and padding adds 1 to 16 bytes, so the copy needs 16 spare bytes
// beyond the packet.
std::vector<char> room_for(const std::string &packet) {
  std::vector<char> buf(packet.size() + 16);
  std::memcpy(buf.data(), packet.data(), packet.size());
  return buf;
}

TEST(HubEnvelope, EncryptsAsOpensslDoesAndContentLengthIsTheTotal) {
  lumeo_test::TempDir dir;
  // These sizes sit on and beside the block boundaries, where the padding length changes; the
  // random ones added below cover the middle ground.
  std::vector<size_t> sizes = {0, 1, 15, 16, 17, 32, 100};
  std::mt19937 gen(5);
  for (int i = 0; i < 4; ++i) sizes.push_back(gen() % 3000);
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    const std::string packet = head(54, uint32(n * 7 + 3), uint32(n)) + random_bytes(n, uint32(n));
    std::vector<char> buf = room_for(packet);
    int32 len = int32(packet.size());
    ASSERT_EQ(aes_encrypt(buf.data(), &len), 0);
    // Padding is added even to a full block: 15 gives 16, 16 gives 32, and an empty body gives 16.
    const size_t padded = (n + 16) / 16 * 16;
    ASSERT_EQ(size_t(len), 12 + padded);
    EXPECT_EQ(hub_encrypted_length(uint32(n)), uint32(len));
    // The first eight bytes must stay readable, since the receiver derives the key from them.
    EXPECT_EQ(std::string(buf.data(), 8), packet.substr(0, 8));
    // The length field is rewritten from the plain size to the padded one; only bytes 8 to 11 of
    // the expected head are compared.
    EXPECT_EQ(std::string(buf.data() + 8, 4), head(0, 0, uint32(padded)).substr(8, 4));
    EXPECT_EQ(hex_of(std::string(buf.data() + 12, padded)), openssl_envelope(dir, packet));
  }
  // An empty body costs 12 + 16 bytes, and a 16-byte body 12 + 32.
  EXPECT_EQ(hub_encrypted_length(0), 28u);
  EXPECT_EQ(hub_encrypted_length(16), 44u);
}

// Version, length and body are the same in both rounds, so a difference in the output can come
// only from the sequence number in the hashed bytes.
TEST(HubEnvelope, EachSequenceNumberHasItsOwnKey) {
  const std::string body = random_bytes(48, 9);
  std::string out[2];
  for (uint32 seq = 0; seq < 2; ++seq) {
    std::vector<char> buf = room_for(head(65, seq, 48) + body);
    int32 len = 60;
    ASSERT_EQ(aes_encrypt(buf.data(), &len), 0);
    // The head is left out because it holds the sequence number and would differ anyway.
    out[seq] = std::string(buf.data() + 12, size_t(len) - 12);
  }
  EXPECT_NE(out[0], out[1]);
}

TEST(HubEnvelope, DecryptRoundTripsInExactBuffers) {
  for (size_t n : {0u, 1u, 15u, 16u, 31u, 200u}) {
    SCOPED_TRACE(n);
    const std::string packet = head(54, 11, uint32(n)) + random_bytes(n, 77);
    std::vector<char> enc = room_for(packet);
    int32 len = int32(packet.size());
    ASSERT_EQ(aes_encrypt(enc.data(), &len), 0);
    std::vector<char> exact(enc.begin(), enc.begin() + len);  // no spare byte for ASan to forgive
    // The length goes in as the encrypted total and comes back as the plain total: for an empty
    // body, 28 becomes 12.
    ASSERT_EQ(aes_decrypt(exact.data(), &len), 0);
    EXPECT_EQ(size_t(len), packet.size());
    EXPECT_EQ(std::string(exact.data() + 12, n), packet.substr(12));
  }
}

TEST(HubEnvelope, DecryptLengthAndPaddingRules) {
  // 61 is not 12 more than a block multiple: taken as plain, untouched.
  std::string plain = head(54, 1, 49) + random_bytes(49, 3);
  std::vector<char> buf(plain.begin(), plain.end());
  int32 len = 61;
  EXPECT_EQ(aes_decrypt(buf.data(), &len), 0);
  EXPECT_EQ(len, 61);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), plain);

  // A bare head is refused although zero is a block multiple, because at least one block is needed
  // to hold padding.
  std::vector<char> bare(12, 1);
  len = 12;
  EXPECT_EQ(aes_decrypt(bare.data(), &len), -1);

  // Last plain byte of the final block: 0 and 17 are no padding; 16 may take a whole 16-byte body.
  struct Case {
    size_t body;
    // Only this byte is set and those before it stay random, so the accepted 16 shows that the
    // other padding bytes are not checked.
    uint8 last;
    int32 result;
  } cases[] = {{48, 0, -1}, {48, 17, -1}, {48, 255, -1}, {48, 16, 0}, {48, 1, 0}, {16, 16, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.last));
    std::string body = random_bytes(c.body, 8);
    body.back() = char(c.last);
    // Encrypt body + a full pad block, then drop the pad block so the last plain byte is ours.
    std::vector<char> enc = room_for(head(54, 2, uint32(c.body)) + body);
    int32 elen = int32(12 + c.body);
    ASSERT_EQ(aes_encrypt(enc.data(), &elen), 0);
    // For a 48-byte body the encrypted packet is 76 bytes and only 60 are kept. ECB blocks decrypt
    // independently, so the cut does no harm, and the length passed in governs rather than the
    // head's field, which still counts the dropped block.
    int32 dlen = int32(12 + c.body);
    std::vector<char> exact(enc.begin(), enc.begin() + dlen);
    EXPECT_EQ(aes_decrypt(exact.data(), &dlen), c.result);
    if (c.result == 0) {
      // A last byte of 1 turns 60 into 59; the 16-byte body that is all padding leaves just the
      // 12-byte head.
      EXPECT_EQ(dlen, int32(12 + c.body - c.last));
    }
  }
  EXPECT_EQ(aes_encrypt(nullptr, &len), -1);
}

class HubHeaders : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the assertion because gtest runs TearDown even when SetUp fails, and the
    // network type outlives the test.
    saved_ = sd_get_net_type();
    ASSERT_EQ(settings_initialize(), 0);
    // The order matters: pair i gets address 127.0.0.(i + 1) and port 4000 + i, and the expected
    // rows in the test rely on it.
    const char *keys[][2] = {{"res_query_setting.shub_addr", "res_query_setting.shub_port"},
                             {"res_query_setting.phub_addr", "res_query_setting.phub_port"},
                             {"res_query_setting.partner_cdn_addr", "res_query_setting.partner_cdn_port"},
                             {"res_query_setting.tracker_addr", "res_query_setting.tracker_port"},
                             {"res_query_setting.bt_hub_addr", "res_query_setting.bt_hub_port"},
                             {"res_query_setting.cdn_manager_addr", "res_query_setting.cdn_manager_port"}};
    for (int i = 0; i < 6; ++i) {
      settings_set_str_item(keys[i][0], ("127.0.0." + std::to_string(i + 1)).c_str());
      settings_set_int_item(keys[i][1], 4000 + i);
    }
    // Must follow the writes above, so that the hub table is loaded from these values.
    init_res_query_setting();
  }
  void TearDown() override {
    settings_uninitialize();
    sd_set_net_type(saved_);
  }
  uint32 saved_ = 0;
};

TEST_F(HubHeaders, EveryHubOnBothNetworks) {
  struct Row {
    // Hub numbers are not table positions: the sixth pair belongs to hub 9, which is why 5 is
    // among the rejected numbers below.
    int32 hub;
    const char *host;
  } rows[] = {{0, "127.0.0.1:4000"}, {1, "127.0.0.2:4001"}, {2, "127.0.0.3:4002"},
              {3, "127.0.0.4:4003"}, {4, "127.0.0.5:4004"}, {9, "127.0.0.6:4005"}};
  for (uint32 net : {uint32(NET_TYPE_WIFI), uint32(NET_TYPE_WAP | NET_TYPE_CELLULAR)}) {
    sd_set_net_type(net);
    for (const Row &r : rows) {
      SCOPED_TRACE(r.hub);
      char buf[512];
      // Carries the buffer's capacity in and the length of the written head out.
      int32 size = sizeof(buf);
      ASSERT_EQ(build_http_header(buf, &size, 28, r.hub), 0);
      const std::string h = r.host;
      // The WAP form names the host in X-Online-Host instead of Host and sends no User-Agent.
      const std::string want =
          (net & NET_TYPE_WAP)
              ? "POST http://" + h + "/ HTTP/1.1\r\nX-Online-Host: " + h +
                    "\r\nContent-Length: 28\r\nContent-Type: application/octet-stream\r\nConnection: Close\r\n"
                    "Accept: */*\r\n\r\n"
              : "POST http://" + h + "/ HTTP/1.1\r\nHost: " + h +
                    "\r\nContent-Length: 28\r\nContent-Type: application/octet-stream\r\nConnection: Close\r\n"
                    "User-Agent: Mozilla/4.0\r\nAccept: */*\r\n\r\n";
      EXPECT_EQ(std::string(buf, size_t(size)), want);
    }
  }
  for (int32 bad : {5, 8, 10, -1}) {
    char buf[512];
    int32 size = sizeof(buf);
    EXPECT_EQ(build_http_header(buf, &size, 28, bad), -1) << bad;
  }
  // The request line alone takes 38 bytes, so it would fit in 40 but the headers would not; the
  // call must fail rather than return a cut-off head.
  char small[40];
  int32 size = sizeof(small);
  EXPECT_EQ(build_http_header(small, &size, 28, 0), -1);
}

TEST(HubAnswerFrame, HeadPacketLengthAndBounds) {
  // The 60 is the 12-byte packet head plus the 48-byte body.
  const std::string http = "HTTP/1.1 200 OK\r\nContent-Length: 60\r\n\r\n";
  const std::string answer = http + head(54, 0, 48) + std::string(48, 'x');
  uint32 header_len = 0;
  uint64 want = 0;
  // Every prefix asks for more until the last byte arrives.
  for (size_t n = 0; n < answer.size(); ++n)
    ASSERT_EQ(hub_answer_frame(answer.data(), uint32(n), &header_len, &want), HUB_ANSWER_MORE) << n;
  ASSERT_EQ(hub_answer_frame(answer.data(), uint32(answer.size()), &header_len, &want), HUB_ANSWER_COMPLETE);
  EXPECT_EQ(header_len, http.size());
  // The wanted size counts the HTTP head as well as the packet.
  EXPECT_EQ(want, answer.size());

  // No blank line ever ends this head, so the search gives up once 1024 bytes have arrived, while
  // 1023 still asks for more.
  const std::string endless = "HTTP/1.1 200 OK\r\nX: " + std::string(1100, 'a');
  EXPECT_EQ(hub_answer_frame(endless.data(), 1024, &header_len, &want), RES_QUERY_ANSWER_TOO_LONG);
  EXPECT_EQ(hub_answer_frame(endless.data(), 1023, &header_len, &want), HUB_ANSWER_MORE);

  // The whole answer may be 1 MB, head included, and not a byte more.
  const uint32 room = HUB_MAX_ANSWER_SIZE - uint32(http.size()) - 12;
  for (uint32 field : {room, room + 1}) {
    // Only the two heads are supplied, so the verdict rests on the packet's length field before
    // any body arrives. The Content-Length of 60 does not match that field and has no say in the
    // result.
    const std::string big = http + head(54, 0, field);
    const int32 r = hub_answer_frame(big.data(), uint32(big.size()), &header_len, &want);
    EXPECT_EQ(r, field == room ? int32(HUB_ANSWER_MORE) : int32(RES_QUERY_ANSWER_TOO_LONG));
  }
}

// The hub tests run in their own build folder: the test hub finds its reference codec from any
// working directory, or it could answer no query at all.
TEST(TestHubCodec, AnswersFromAnyWorkingDirectory) {
  lumeo_test::TempDir elsewhere;
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  lumeo_test::TestHub hub;
  const bool started = hub.start();
  const std::string packet = lumeo_test::TestHub::encode(7, "{\"cmd\": 2002, \"result\": 0}");
  // Restored before the checks, since a failed ASSERT returns at once and would leave later tests
  // in a temporary directory about to be removed.
  std::filesystem::current_path(was);
  EXPECT_TRUE(started);
  ASSERT_GE(packet.size(), 12u);
  // Bytes 4 to 7 must carry sequence number 7 in the same byte order as the real packets.
  EXPECT_EQ(packet.substr(4, 4), head(0, 7, 0).substr(4, 4));
}

}  // namespace
