// The user-action file: records as written, the 9101 packets packed from it as the reference codec
// reads them, the head's moves, and damaged files started again.
#include "transfer/hub/action_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/device/device_facts.h"
#include "support/known_peer_id.h"
#include "support/report_version.h"
#include "support/temp_dir.h"
#include "support/test_hub.h"
#include "transfer/hub/reporter.h"

namespace {

using lumeo_test::TestHub;

// A path that cannot be read counts as 0 bytes, so expecting 0 also covers a file that was not
// created.
uint64 file_size(const std::string &path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 ? uint64(st.st_size) : 0;
}

// Lowest byte first whatever the host's order, as the file's head and records hold their numbers:
// le32(4000) gives A0 0F 00 00.
std::string le32(uint32 v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(v >> (8 * i));
  return s;
}

// Gives each test its own folder with the file "uac" in it. The writing and packing calls take no
// path: they work on the folder the reporter was last given, which outlives the fixture object, so
// TearDown has to clear it.
class ActionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any record is written, because the version text is stored in each record and
    // data_for() subtracts its length to hit an exact record size.
    version_ = lumeo_test::use_report_version();
    ASSERT_EQ(0, reporter_init_action_file(dir_.path().c_str(), uint32(dir_.path().size())));
  }
  void TearDown() override { action_file_clear_folder(); }

  std::string path() const { return dir_.path() + "/uac"; }
  // The data length that makes a record of `record` bytes.
  uint32 data_for(uint32 record) const { return record - 60 - uint32(version_.size()); }
  // Hands back the reporter's result unchecked so that tests can expect refusals. The record must
  // be at least 60 bytes plus the version text, or the unsigned subtraction in data_for() wraps.
  int32 write(uint32 record, char fill = 'd', int32 action = 7) {
    const std::string data(data_for(record), fill);
    return reporter_mobile_user_action_to_file(9, action, data.data(), uint32(data.size()));
  }
  // Packs with sequence number 77. Having nothing to send is a success too: the length is then 0
  // and the result an empty string.
  std::string pack(uint32 *len_out = nullptr) {
    char packet[ACTION_RECORD_BUFFER];
    uint32 len = 0;
    EXPECT_EQ(0, action_file_pack(77, packet, &len));
    if (len_out) *len_out = len;
    return std::string(packet, len);
  }
  // The first offset is where the oldest unanswered record begins. The second is where the records
  // of the packet now out end, and 0 while no packet is out.
  std::pair<uint64, uint64> head() {
    uint64 first = 0, end = 0;
    EXPECT_EQ(0, action_file_read_head(&first, &end));
    return {first, end};
  }

  lumeo_test::KnownPeerId peer_;
  lumeo_test::TempDir dir_;
  std::string version_;
};

TEST_F(ActionFile, RecordsUpTo511BytesAndTheFolderLimit) {
  EXPECT_EQ(-1, write(512));
  // The refused record leaves no trace, not even the 16-byte head, which the first accepted write
  // brings with it.
  EXPECT_EQ(file_size(path()), 0u);
  ASSERT_EQ(0, write(511));
  EXPECT_EQ(file_size(path()), 16u + 511u);
  EXPECT_EQ(head(), std::make_pair(uint64(16), uint64(0)));

  const std::string long_folder(493, 'f');
  EXPECT_EQ(-1, reporter_init_action_file(long_folder.c_str(), 493));
  // The length argument decides, not the string's terminator: the same 493-character text passes
  // once it is given as 492.
  EXPECT_EQ(0, reporter_init_action_file(long_folder.c_str(), 492));
}

TEST_F(ActionFile, FullFileRefusesWith2298) {
  // The limit is tested against the size before the write. One byte below the cap a 100-byte
  // record still goes in and carries the file past the cap; at the cap it is refused.
  for (uint64 size : {uint64(ACTION_FILE_CAP) - 1, uint64(ACTION_FILE_CAP)}) {
    SCOPED_TRACE(size);
    // A valid head (first offset 16, no packet out) followed by zeros that only bring the file to
    // the wanted size.
    std::string bytes = le32(16) + le32(0) + le32(0) + le32(0);
    bytes.resize(size_t(size), '\0');
    dir_.write("uac", bytes);
    EXPECT_EQ(size == ACTION_FILE_CAP ? ACTION_FILE_FULL : 0, write(100));
  }
}

// The smallest record (no data) packs to 52 bytes plus the version text, so a 512-byte packet
// holds five of them with this version, never the ten a packet may carry.
TEST_F(ActionFile, ElevenRecordsGoInTurnAndTheFileStartsAgain) {
  const uint32 record = 60 + uint32(version_.size());
  for (int i = 0; i < 11; ++i) ASSERT_EQ(0, write(record, 'd', 100 + i));
  // A record loses 8 bytes between file and packet. The assertion below pins the quotient at five,
  // so that another version text cannot quietly change the 5, 5, 1 split of the eleven records.
  const uint32 per_packet = (ACTION_RECORD_BUFFER - ACTION_PACKET_HEAD) / (record - 8);
  ASSERT_EQ(per_packet, 5u);
  uint64 first = 16;
  int next_action = 100;
  for (uint32 sent = 0; sent < 11;) {
    const uint32 n = std::min(per_packet, 11 - sent);
    SCOPED_TRACE(sent);
    const std::string packet = pack();
    auto f = TestHub::decode_report(packet);
    ASSERT_EQ(f.count("error"), 0u) << f["error"];
    ASSERT_EQ(f["records"], std::to_string(n));
    EXPECT_EQ(f["seq"], "77");
    for (uint32 i = 0; i < n; ++i) {
      const std::string p = "record" + std::to_string(i) + ".";
      EXPECT_EQ(f[p + "intact"], "1");
      EXPECT_EQ(f[p + "cmd"], "9101");
      // The counter runs on across packets, so a record skipped, repeated or out of order at a
      // packet's border shows up here.
      EXPECT_EQ(f[p + "action"], std::to_string(next_action++));
      EXPECT_EQ(f[p + "subtype"], "9");
      EXPECT_EQ(f[p + "partner"], "1234");
      EXPECT_EQ(f[p + "ver_text"], version_);
      EXPECT_EQ(f[p + "peer_id"], lumeo_test::KnownPeerId::kPeerId);
    }
    // Offsets count bytes in the file, so the full record size applies here, not the shorter
    // packed one.
    const uint64 end = first + uint64(n) * record;
    EXPECT_EQ(head(), std::make_pair(first, end));
    // Not answered: the next tick packs the same records again.
    EXPECT_EQ(pack(), packet);
    sent += n;
    // TRUE says that records are still waiting. After the eleventh it is FALSE and the file is cut
    // back to its head, which is why the offsets are compared only while records remain.
    EXPECT_EQ(action_file_advance(), sent < 11 ? TRUE : FALSE);
    if (sent < 11) {
      EXPECT_EQ(head(), std::make_pair(end, uint64(0)));
    }
    first = end;
  }
  EXPECT_EQ(file_size(path()), 16u);
  EXPECT_EQ(head(), std::make_pair(uint64(16), uint64(0)));
  EXPECT_EQ(pack(), "");
}

// Packing notes the end offset 116 (16 + 100) in the head. The answer moves the first offset only
// that far, so the second record, at 116 to 216, is still there to be packed.
TEST_F(ActionFile, ARecordWrittenWhileAPacketIsOutSurvivesItsAnswer) {
  ASSERT_EQ(0, write(100, 'a', 1));
  EXPECT_EQ(TestHub::decode_report(pack())["records"], "1");
  ASSERT_EQ(0, write(100, 'b', 2));
  EXPECT_TRUE(action_file_advance());
  auto f = TestHub::decode_report(pack());
  EXPECT_EQ(f["records"], "1");
  EXPECT_EQ(f["record0.action"], "2");
}

TEST_F(ActionFile, DamagedFilesStartAgainWhilePackedRecordsStillGo) {
  struct Case {
    const char *name;
    std::string tail;     // appended after two good records
    uint64 first;         // head's first offset (0: 16)
    const char *records;  // packed before the damage
  } cases[] = {
      {"garbage", std::string(20, 'G'), 0, "2"},
      {"truncated record", le32(1) + le32(0) + le32(60) + "short", 0, "2"},
      {"length past the end", le32(1) + le32(0) + le32(4000) + std::string(30, 'x'), 0, "2"},
      {"too few bytes", le32(1) + le32(0) + "x", 0, "2"},
      {"head past the file", "", 99999, "0"},
      {"head inside its own head", "", 4, "0"},
  };
  // No cleaning is needed between cases: each one ends with the file back at its bare head, which
  // the next case's two writes then extend.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, write(100));
    ASSERT_EQ(0, write(100));
    std::string bytes = lumeo_test::read_file(path()) + c.tail;
    // Overwrites the head's first offset, a 64-bit number written as its low and high halves. A
    // case with 0 keeps the offset the writes left there.
    if (c.first) bytes.replace(0, 8, le32(uint32(c.first)) + le32(0));
    dir_.write("uac", bytes);
    const std::string packet = pack();
    if (std::string(c.records) == "0") {
      EXPECT_EQ(packet, "");
    } else {
      EXPECT_EQ(TestHub::decode_report(packet)["records"], c.records);
    }
    // The reset happens while packing, without waiting for an answer to the good records that were
    // just packed.
    EXPECT_EQ(file_size(path()), 16u);
    EXPECT_EQ(head(), std::make_pair(uint64(16), uint64(0)));
  }
}

// A 505-byte record packs to 497 bytes, which with the 20-byte packet head makes 517, over the 512
// a packet holds. It is passed over although its repeated letter would gzip well, so the size is
// judged before compression.
TEST_F(ActionFile, RecordNoPacketHoldsIsPassedOver) {
  ASSERT_EQ(0, write(505, 'B', 1));
  ASSERT_EQ(0, write(100, 's', 2));
  ASSERT_EQ(0, write(505, 'B', 3));
  ASSERT_EQ(0, write(100, 's', 4));
  auto f = TestHub::decode_report(pack());
  EXPECT_EQ(f["records"], "2");
  EXPECT_EQ(f["record0.action"], "2");
  EXPECT_EQ(f["record1.action"], "4");
  // The large record in front is dropped by moving the first offset to 521. The one in the middle
  // lies inside the packet's span, which ends at 1226, so the answer clears it too.
  EXPECT_EQ(head(), std::make_pair(uint64(16 + 505), uint64(16 + 505 + 100 + 505 + 100)));
  EXPECT_FALSE(action_file_advance());
}

TEST_F(ActionFile, PacketsAreGzippedOnlyWhenThatShortensThem) {
  ASSERT_EQ(0, write(400, 'z'));
  uint32 len = 0;
  const std::string zipped = pack(&len);
  auto f = TestHub::decode_report(zipped);
  EXPECT_EQ(f["flag"], "1");
  EXPECT_EQ(f["count"], "1");
  // The same value as len - 12 in the plain packet below: the field counts all that follows the
  // first 12 bytes, and it does so after compression.
  EXPECT_EQ(f["length"], std::to_string(len - 20 + 8));
  EXPECT_EQ(f["records"], "1");
  EXPECT_LT(len, 20u + 400 - 8);
  // Empties the file, so that the next packet holds the noise record alone.
  EXPECT_FALSE(action_file_advance());

  std::mt19937 gen(3);
  std::string noise(data_for(400), '\0');
  // Random bytes do not compress, so gzip would only lengthen this packet. The fixed seed gives
  // the same bytes in each run.
  for (char &c : noise) c = char(gen());
  ASSERT_EQ(0, reporter_mobile_user_action_to_file(9, 7, noise.data(), uint32(noise.size())));
  auto g = TestHub::decode_report(pack(&len));
  EXPECT_EQ(g["flag"], "0");
  EXPECT_EQ(len, 20u + 400 - 8);
  EXPECT_EQ(g["length"], std::to_string(len - 12));
  EXPECT_EQ(g["records"], "1");
}

}  // namespace

namespace {

// Adds a way to see which records the reporter wrote of its own accord, by packing and answering
// until the file is empty.
class ReporterRecords : public ActionFile {
 protected:
  // The {subtype, action} pairs waiting in the file, in order.
  std::vector<std::pair<std::string, std::string>> waiting() {
    std::vector<std::pair<std::string, std::string>> out;
    for (;;) {
      const std::string packet = pack();
      // Covers a file that held no record at all. After a last packet the loop leaves through the
      // FALSE from action_file_advance() instead.
      if (packet.empty()) return out;
      auto f = TestHub::decode_report(packet);
      for (int i = 0; i < std::stoi(f["records"]); ++i) {
        const std::string p = "record" + std::to_string(i) + ".";
        out.emplace_back(f[p + "subtype"], f[p + "action"]);
      }
      if (!action_file_advance()) return out;
    }
  }
};

TEST_F(ReporterRecords, VersionTextIsCutAt63) {
  const std::string long_version(100, 'v');
  ASSERT_EQ(0, reporter_set_version(long_version.c_str(), 3, 77));
  char os[SD_FACT_TEXT_SIZE] = {0};
  sd_get_os(os, sizeof(os));
  char v[SD_FACT_TEXT_SIZE * 2] = {0};
  get_version(v, sizeof(v));
  // The engine's version text and ours share the platform's 63 characters.
  EXPECT_EQ(std::string(v), ("1.8.0.0_" + ("3_" + long_version + "@" + os).substr(0, 63)).substr(0, 63));
  ASSERT_EQ(0, reporter_set_version("1.2", 3, 77));
  get_version(v, sizeof(v));
  EXPECT_EQ(std::string(v), std::string("1.8.0.0_3_1.2@") + os);
  char partner[16] = {0};
  get_partner_id(partner, sizeof(partner));
  EXPECT_STREQ(partner, "77");
}

// Each waiting() empties the file, so each expectation lists only what the calls since the last
// one wrote. Action 1 comes with the first call and again when TRUE is passed; action 2 comes with
// each call.
TEST_F(ReporterRecords, InstallStartAndExit) {
  using P = std::pair<std::string, std::string>;
  ASSERT_EQ(0, reporter_new_install(FALSE));
  EXPECT_EQ(waiting(), (std::vector<P>{{"0", "1"}, {"0", "2"}}));
  ASSERT_EQ(0, reporter_new_install(FALSE));
  EXPECT_EQ(waiting(), (std::vector<P>{{"0", "2"}}));
  ASSERT_EQ(0, reporter_new_install(TRUE));
  EXPECT_EQ(waiting(), (std::vector<P>{{"0", "1"}, {"0", "2"}}));
  // Writes action 3 and then lets go of the folder. The file stays on disk, so the folder must be
  // given again before the record can be read.
  ASSERT_EQ(0, reporter_uninit_action_file());
  ASSERT_EQ(0, reporter_init_action_file(dir_.path().c_str(), uint32(dir_.path().size())));
  EXPECT_EQ(waiting(), (std::vector<P>{{"0", "3"}}));
  ASSERT_EQ(0, reporter_uninit_action_file());
  ASSERT_EQ(0, reporter_uninit_action_file());  // no folder now: nothing written
  ASSERT_EQ(0, reporter_init_action_file(dir_.path().c_str(), uint32(dir_.path().size())));
  EXPECT_EQ(waiting(), (std::vector<P>{{"0", "3"}}));
}

}  // namespace
