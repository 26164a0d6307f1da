// The download reports as the reference codec reads them back: every field of 3009, 3011, 2005,
// 2101, 2107 and 5101 from a known task record, credentials left out, refusals and the gzip rule.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "platform/device/device_facts.h"
#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "support/known_peer_id.h"
#include "support/python_ref.h"
#include "support/report_record.h"
#include "support/report_version.h"
#include "support/test_hub.h"
#include "transfer/hub/hub_envelope.h"
#include "transfer/hub/reporter.h"
#include "transfer/hub/reporter_cmd.h"

namespace {

using lumeo_test::TestHub;
using Fields = std::map<std::string, std::string>;

std::string hex(const void *p, size_t n) { return lumeo_test::to_hex(static_cast<const uint8_t *>(p), n); }

// Each test edits its own fresh task record through p_ and builds packets from it. Edits stay in
// the record until the next SetUp, so later steps in a test see the earlier ones.
class ReportBuilders : public ::testing::Test {
 protected:
  void SetUp() override {
    version_ = lumeo_test::use_report_version();
    saved_ip_ = sd_get_local_ip();
    // The address is stored in network order, so its bytes in memory are 7f 00 00 09 on any host.
    // The 3009 test compares those bytes as hex, and the 2107 test expects the text 127.0.0.9.
    sd_set_local_ip(htonl(0x7F000009));
    record_ = std::make_unique<lumeo_test::ReportRecord>();
    p_ = &record_->p;
  }
  void TearDown() override { sd_set_local_ip(saved_ip_); }

  using Builder = int32 (*)(char **, uint32 *, const REPORT_TASK_PARA *);
  // Calls the builder, checks its return code and copies the packet out before the builder's
  // buffer is freed. The copy takes the explicit length because a packet may hold zero bytes. When
  // the builder leaves the pointer null the result is "", which the refusal cases expect.
  std::string build(Builder b, int32 expect = 0) {
    char *buf = nullptr;
    uint32 len = 0;
    EXPECT_EQ(expect, b(&buf, &len, p_));
    std::string out = buf ? std::string(buf, len) : "";
    sd_free(buf);
    return out;
  }
  // Decodes a packet from the reporter_build_report_* builders, which need a different decoder
  // from the emb_ ones. The map's operator[] gives "" for a field that was not decoded, so a test
  // that expects a non-empty value also proves the field is there.
  Fields hub(Builder b) {
    Fields f = TestHub::decode_hub_report(build(b));
    EXPECT_EQ(f.count("error"), 0u) << f["error"];
    EXPECT_EQ(f["left"], "0");
    return f;
  }
  // Does the same for the emb_ builders. decode_report also undoes gzip, so callers see the same
  // field names whether or not the body was compressed.
  Fields emb(Builder b) {
    Fields f = TestHub::decode_report(build(b));
    EXPECT_EQ(f.count("error"), 0u) << f["error"];
    EXPECT_EQ(f["left"], "0");
    return f;
  }
  size_t common_texts() const { return version_.size() + 4 + 16; }

  lumeo_test::KnownPeerId peer_;
  std::unique_ptr<lumeo_test::ReportRecord> record_;
  REPORT_TASK_PARA *p_ = nullptr;
  std::string version_;
  uint32 saved_ip_ = 0;
};

TEST_F(ReportBuilders, DownloadStatistics3009) {
  Fields f = hub(reporter_build_report_dw_stat_cmd);
  EXPECT_EQ(f["cmd"], "3009");
  EXPECT_EQ(f["peer_id"], lumeo_test::KnownPeerId::kPeerId);
  EXPECT_EQ(f["cid"], hex(p_->_cid, 20));
  EXPECT_EQ(f["origin"], "http://127.0.0.1:8080/a b.mp4");
  EXPECT_EQ(f["ref"], "http://127.0.0.1/");
  EXPECT_EQ(f["kind"], "0");
  EXPECT_EQ(f["file_size"], "123456");
  EXPECT_EQ(f["server"], "1000");
  EXPECT_EQ(f["peer"], "2000");
  EXPECT_EQ(f["cdn"], "3000");
  EXPECT_EQ(f["run"], "10");
  EXPECT_EQ(f["suffix"], "mp4");
  // This joins three texts and does not add numbers: "1", "1" and "0" give "110".
  EXPECT_EQ(f["b1"] + f["b2"] + f["b3"], "110");
  EXPECT_EQ(f["product"], std::to_string(get_product_flag()));
  EXPECT_EQ(f["ver_text"], version_);
  EXPECT_EQ(f["partner"], "1234");
  const uint32 ip = sd_get_local_ip();
  EXPECT_EQ(f["ip"], hex(&ip, 4));
  EXPECT_EQ(f["gcid"], hex(p_->_gcid, 20));
  EXPECT_EQ(f["flags"], "10");
  EXPECT_EQ(f["name"], "a b.mp4");
  // The variable parts in turn: peer id 16, cid 20, the two URLs, suffix 3, version, partner 4,
  // gcid 20 and name 7. With a 29-character origin and a 17-character ref that is 116 plus the
  // version, so the body is 394 plus the version's length. The 278 is everything in the body
  // besides these texts.
  const size_t texts = 16 + 20 + f["origin"].size() + f["ref"].size() + 3 + version_.size() + 4 + 20 + 7;
  EXPECT_EQ(f["body_len"], std::to_string(278 + texts));

  // A content-id task: empty URL texts and 2; a run of no time counts 1 second.
  p_->_create_type = 2;
  p_->_last_running_time = p_->_start_time;
  Fields c = hub(reporter_build_report_dw_stat_cmd);
  EXPECT_EQ(c["origin"], "");
  EXPECT_EQ(c["ref"], "");
  EXPECT_EQ(c["kind"], "2");
  EXPECT_EQ(c["run"], "1");
}

TEST_F(ReportBuilders, DownloadFailure3011AndInsert2005) {
  Fields f = hub(reporter_build_report_dw_fail_cmd);
  EXPECT_EQ(f["cmd"], "3011");
  // The space is escaped here, which makes the origin 31 characters long, while 3009 carries the
  // same URL with a plain space in 29.
  EXPECT_EQ(f["origin"], "http://127.0.0.1:8080/a%20b.mp4");
  EXPECT_EQ(f["ref"], "http://127.0.0.1/");
  EXPECT_EQ(f["fail"], "130");
  EXPECT_EQ(f["w2"] + f["w3"] + f["w4"], "010");
  EXPECT_EQ(f["percent"], "55");
  // Without the version this is 93 + 16 + 31 + 17 + 20 + 4 = 181 bytes.
  EXPECT_EQ(f["body_len"], std::to_string(93 + 16 + f["origin"].size() + 17 + 20 + version_.size() + 4));

  Fields i = hub(reporter_build_report_insertsres_cmd);
  EXPECT_EQ(i["cmd"], "2005");
  EXPECT_EQ(i["origin"], "http://127.0.0.1:8080/a%20b.mp4");
  EXPECT_EQ(i["has_user"], "1");  // from the URL as the task holds it
  EXPECT_EQ(i["answer"], "1");    // peers delivered data
  EXPECT_EQ(i["block_size"], "262144");
  EXPECT_EQ(i["bcids"], hex(record_->bcids, 40));
  EXPECT_EQ(i["insert"], "1");
  // 82 + 16 + 31 + 17 + 20 + 20 + 40 + 3 + 4 = 233 bytes, where the 40 are the block hashes
  // checked above. Unlike 3009 and 3011, the sum has no version text.
  EXPECT_EQ(i["body_len"], std::to_string(82 + 16 + i["origin"].size() + 17 + 20 + 20 + 40 + 3 + 4));
  p_->_peer_bytes = 0;
  EXPECT_EQ(hub(reporter_build_report_insertsres_cmd)["answer"], "7");
  // The peer bytes are still zero from the step before, so 90 is the answer for both values being
  // zero, and 7 the one for zero peer bytes while the hub flags are set.
  p_->_hub_flags = 0;
  EXPECT_EQ(hub(reporter_build_report_insertsres_cmd)["answer"], "90");
}

// Searches every decoded field of six report kinds for pieces of the login. The two loops differ
// only in the decoder their builders need.
TEST_F(ReportBuilders, NothingSentCarriesCredentials) {
  for (Builder b :
       {reporter_build_report_dw_stat_cmd, reporter_build_report_dw_fail_cmd, reporter_build_report_insertsres_cmd}) {
    const Fields f = hub(b);
    for (const auto &kv : f) {
      EXPECT_EQ(kv.second.find("secret"), std::string::npos) << kv.first;
      EXPECT_EQ(kv.second.find(":pw"), std::string::npos) << kv.first;
    }
  }
  for (Builder b : {emb_reporter_build_common_task_download_stat_cmd, emb_reporter_build_common_task_download_fail_cmd,
                    emb_reporter_build_common_stop_task_cmd}) {
    const Fields f = emb(b);
    for (const auto &kv : f) {
      EXPECT_EQ(kv.second.find("secret"), std::string::npos) << kv.first;
      EXPECT_EQ(kv.second.find(":pw"), std::string::npos) << kv.first;
    }
  }
}

TEST_F(ReportBuilders, EmbeddedTaskReports) {
  Fields s = emb(emb_reporter_build_common_task_download_stat_cmd);
  EXPECT_EQ(s["cmd"], "2101");
  EXPECT_EQ(s["ver_text"], version_);
  EXPECT_EQ(s["partner"], "1234");
  EXPECT_EQ(s["kind"], "0");
  EXPECT_EQ(s["origin"], "http://127.0.0.1:8080/a%20b.mp4");
  EXPECT_EQ(s["run"], "10");
  // 600 equals (1000 + 2000 + 3000) / 10: the server, peer and cdn figures seen in 3009, divided
  // by the run.
  EXPECT_EQ(s["avg"], "600");
  EXPECT_EQ(s["name"], "a b.mp4");

  // These edits also hold for the stop report built further down, whose kind is again based on 5.
  p_->_create_type = 3;
  p_->_cdn_query = TRUE;
  p_->_has_cid = FALSE;
  Fields f = emb(emb_reporter_build_common_task_download_fail_cmd);
  EXPECT_EQ(f["cmd"], "2107");
  EXPECT_EQ(f["kind"], "5");
  EXPECT_EQ(f["origin"], "");
  EXPECT_EQ(f["cid"], "");
  EXPECT_EQ(f["ip_text"], "127.0.0.9");
  EXPECT_EQ(f["fail"], "130");
  EXPECT_EQ(f["percent"], "55");

  p_->_no_disk = TRUE;
  Fields t = emb(emb_reporter_build_common_stop_task_cmd);
  EXPECT_EQ(t["cmd"], "5101");
  EXPECT_EQ(t["kind"], std::to_string(5 + 8));
  EXPECT_EQ(t["flags"], "3");
  EXPECT_EQ(t["end"], "2");
  // The four series use ranges that do not overlap: 300 to 316, 1000 to 1016, 100 to 121 and 203
  // to 217. A counter written from the wrong array or one place off therefore shows up as a wrong
  // number.
  for (int i = 0; i < 17; ++i) EXPECT_EQ(t["vod" + std::to_string(i)], std::to_string(300 + i));
  for (int i = 0; i < 17; ++i) EXPECT_EQ(t["dm" + std::to_string(i)], std::to_string(1000 + i));
  for (int i = 0; i < 22; ++i) EXPECT_EQ(t["cm" + std::to_string(i)], std::to_string(100 + i));
  for (int i = 0; i < 15; ++i) EXPECT_EQ(t["rq" + std::to_string(i)], std::to_string(203 + i));
  EXPECT_EQ(t["net"], std::to_string(sd_get_net_type()));
  p_->_state = 3;
  p_->_vod[17] = 0;
  p_->_vod[0] = 0;
  // The three edits above act together, and _no_disk is still TRUE. Even so the kind falls from 13
  // to 5, the flags from 3 to 2 and the end from 2 to 1.
  Fields done = emb(emb_reporter_build_common_stop_task_cmd);
  EXPECT_EQ(done["end"], "1");
  EXPECT_EQ(done["kind"], "5");
  EXPECT_EQ(done["flags"], "2");
}

TEST_F(ReportBuilders, EmbeddedBodiesAreGzippedOnlyWhenShorter) {
  // A body that is mostly noise gzip cannot shorten: it goes as it is.
  std::mt19937 gen(11);
  // The generator has a fixed seed, so each run gets the same bytes. Values run from 1 to 255,
  // because a zero would end the C string early.
  std::string noise = "http://127.0.0.1/";
  while (noise.size() < 1000) noise += char(1 + gen() % 255);
  std::strcpy(p_->_origin_url, noise.c_str());
  for (int i = 0; i < 503; ++i) p_->_file_name[i] = char(1 + gen() % 255);
  p_->_file_name[503] = '\0';
  const std::string plain = build(emb_reporter_build_common_task_download_stat_cmd);
  Fields a = TestHub::decode_report(plain);
  EXPECT_EQ(a["flag"], "0");
  // Sent plain, the length field counts all that follows the first 12 bytes.
  EXPECT_EQ(a["length"], std::to_string(plain.size() - 12));
  // A long, repetitive URL shrinks: bytes 8 to 19 become {compressed + 8, 1, 1}.
  std::strcpy(p_->_file_name, "a b.mp4");
  std::string url = "http://127.0.0.1/" + std::string(600, 'a');
  std::strcpy(p_->_origin_url, url.c_str());
  const std::string zipped = build(emb_reporter_build_common_task_download_stat_cmd);
  Fields b = TestHub::decode_report(zipped);
  EXPECT_EQ(b["flag"], "1");
  EXPECT_EQ(b["count"], "1");
  // The header is 20 bytes when compressed, and the length counts its last 8 as well as the gzip
  // data. A packet of 120 bytes would hold 100 compressed bytes and give 108.
  EXPECT_EQ(b["length"], std::to_string(zipped.size() - 20 + 8));
  EXPECT_EQ(b["origin"], url);
  // The URL alone is 617 characters, so a packet under 600 bytes cannot be carrying it
  // uncompressed.
  EXPECT_LT(zipped.size(), 600u);
}

TEST_F(ReportBuilders, RefusalsAndWhenReportsGo) {
  // Each row spoils one thing in an otherwise complete record and names the code the builder must
  // then return. The lambdas capture nothing, so they convert to plain function pointers.
  struct Case {
    const char *name;
    void (*edit)(REPORT_TASK_PARA *);
    Builder builder;
    int32 code;
  } cases[] = {
      {"no cid", [](REPORT_TASK_PARA *p) { p->_has_cid = FALSE; }, reporter_build_report_dw_stat_cmd, REPORTER_NO_CID},
      {"no origin", [](REPORT_TASK_PARA *p) { p->_origin_url[0] = '\0'; }, reporter_build_report_dw_fail_cmd,
       REPORTER_NO_ORIGIN_URL},
      {"no gcid", [](REPORT_TASK_PARA *p) { p->_has_gcid = FALSE; }, reporter_build_report_insertsres_cmd,
       REPORTER_NO_GCID},
      {"no name", [](REPORT_TASK_PARA *p) { p->_file_name[0] = '\0'; }, reporter_build_report_dw_stat_cmd,
       REPORTER_NO_FILE_NAME},
      {"no bcids", [](REPORT_TASK_PARA *p) { p->_bcid_count = 0; }, reporter_build_report_insertsres_cmd,
       REPORTER_NO_BCIDS},
      {"not p2sp", [](REPORT_TASK_PARA *p) { p->_task_kind = 1; }, emb_reporter_build_common_stop_task_cmd,
       REPORTER_NOT_P2SP_TASK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Makes a new record and points p_ at it, so the previous row's edit cannot cause this row's
    // refusal.
    SetUp();
    c.edit(p_);
    EXPECT_EQ(build(c.builder, c.code), "");
  }
  SetUp();
  struct Size {
    uint64 size;
    int32 type;
    // The size limit is inclusive: 10240 passes and 10239 does not. Type 2 is turned down even at
    // 1048576 bytes, so size alone is not enough.
    BOOL wanted;
  } sizes[] = {{10240, 1, TRUE}, {10239, 1, FALSE}, {10240, 0, TRUE}, {1 << 20, 2, FALSE}};
  for (const Size &s : sizes) {
    p_->_file_size = s.size;
    p_->_file_type = s.type;
    EXPECT_EQ(reporter_insertsres_wanted(p_), s.wanted) << s.size << " " << s.type;
  }
  // The limit is 3 seconds of running, inclusive; 2 is still too short.
  for (uint32 run : {0u, 2u, 3u}) {
    p_->_last_running_time = p_->_start_time + run;
    EXPECT_EQ(emb_reporter_stop_task_wanted(p_), run >= 3 ? TRUE : FALSE) << run;
  }
}

// Writes each word low byte first whatever the host's byte order: 1000 becomes e8 03 00 00.
std::string le(std::initializer_list<uint32> words) {
  std::string s;
  for (uint32 v : words)
    for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
  return s;
}

TEST(ReportAnswers, EveryKindIsRead) {
  // The third word counts the bytes after it: 8 for two words, 12 when an interval follows. In
  // kinds 1 and 2 the 9 covers a zero word, two zero bytes, a two-byte command and one last byte;
  // the row with 8 lacks that byte and is refused. The command is low byte first, so D6 07 is 2006
  // and 61 1E is 7777. Zero bytes are added with explicit lengths because a literal would stop at
  // the first one.
  struct Case {
    uint32 kind;
    std::string plain;
    int32 result;
    uint32 cmd;
    uint32 interval;
  } cases[] = {
      {3, le({1000, 1, 8, 9102, 0}), 0, 9102, 0},
      {3, le({1000, 1, 8, 5104, 0}), 0, 5104, 0},
      {3, le({1000, 1, 12, 4102, 0, 30}), 0, 4102, 30},
      {3, le({1000, 1, 8, 4102, 0}), REPORTER_UNKNOWN_ANSWER, 0, 0},  // a word short
      {3, le({1000, 1, 8, 7777, 0}), REPORTER_UNKNOWN_ANSWER, 0, 0},
      {1, le({54, 1, 9, 0}) + std::string("\0\0", 2) + "\xD6\x07" + std::string(1, '\0'), 0, 2006, 0},
      {2, le({54, 1, 9, 0}) + std::string("\0\0", 2) + "\xC2\x0B" + std::string(1, '\0'), 0, 3010, 0},
      {2, le({54, 1, 9, 0}) + std::string("\0\0", 2) + "\xC4\x0B" + std::string(1, '\0'), 0, 3012, 0},
      {2, le({54, 1, 8, 0}) + std::string("\0\0", 2) + "\xC4\x0B", REPORTER_UNKNOWN_ANSWER, 0, 0},
      {1, le({54, 1, 9, 0}) + std::string("\0\0", 2) + "\x61\x1E" + std::string(1, '\0'), REPORTER_UNKNOWN_ANSWER, 0,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cmd);
    std::string packet = c.kind == 3 ? c.plain : TestHub::encrypt(c.plain);
    int32 len = int32(packet.size());
    if (c.kind != 3) {
      // Decrypts in place and updates len, which from here on is the length the reader gets; the
      // string itself keeps its encrypted size. A failure ends the test, since the reader would
      // have no valid input.
      ASSERT_EQ(0, aes_decrypt(&packet[0], &len));
    }
    REPORT_ANSWER answer = {};
    EXPECT_EQ(c.result, reporter_read_answer(c.kind, packet.data(), uint32(len), &answer));
    // For a refused answer only the return code is checked, not what the structure holds.
    if (c.result == 0) {
      EXPECT_EQ(answer._cmd, c.cmd);
      if (c.cmd == 4102) {
        EXPECT_EQ(answer._interval, c.interval);
      }
    }
  }
}

}  // namespace
