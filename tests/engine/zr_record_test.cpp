/*
 * Checks the engine's .zr record code against records built by a Python reference script. JSON
 * descriptions become bytes through python_records, and the tests decode them, compare fields and
 * unit ranges, encode them again, or damage them and watch for rejection. The later tests save,
 * load and delete records on disk, using a temporary file beside the record. The last test routes
 * the save's system calls through logging hooks that share global state, so the order of calls can
 * be compared and failures injected.
 */
#include <sys/stat.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/data/zr_record.h"
#include "support/engine_fixture.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8>;

// One record per JSON line through the python writer.
std::vector<Bytes> python_records(const std::vector<std::string> &lines) {
  // The script reads all JSON lines as its input and answers with one line of hex per record, so
  // the order of the results matches the order of the lines and callers can index both with the
  // same number.
  std::string script = lumeo_test::read_file(std::string(LUMEO_TEST_SUPPORT_DIR) + "/zr_record.py");
  std::string input, out;
  for (const std::string &l : lines) input += l + "\n";
  EXPECT_TRUE(lumeo_test::run_python(script, input, &out));
  std::vector<Bytes> records;
  std::istringstream hex(out);
  std::string line;
  while (std::getline(hex, line)) {
    Bytes b;
    // Two hex digits make one byte, so "0f00" gives 0x0f, 0x00. The i + 1 bound keeps substr from
    // taking a half pair at the end.
    for (size_t i = 0; i + 1 < line.size(); i += 2) b.push_back(uint8(std::stoul(line.substr(i, 2), nullptr, 16)));
    records.push_back(b);
  }
  // A fatal ASSERT works only in functions returning void, so a count mismatch is recorded here
  // and execution goes on. Callers loop over records.size(), which means a short answer leads to
  // fewer iterations rather than reads past the records.
  EXPECT_EQ(lines.size(), records.size());
  return records;
}

// Expands the record's ranges into a RANGE_LIST and copies the nodes out in list order. The copies
// are taken before the list is cleared, so the result doesn't depend on its nodes.
std::vector<RANGE> units_of(const ZR_RECORD &rec) {
  RANGE_LIST list;
  range_list_init(&list);
  zr_record_unit_ranges(&rec, &list);
  std::vector<RANGE> out;
  for (RANGE_LIST_NODE *n = list._head_node; n; n = n->_next_node) out.push_back(n->_range);
  range_list_clear(&list);
  return out;
}

// Forty hex digits, which is 20 bytes; a record declaring a cid_length of 19 is among the
// unreadable ones below.
const std::string kCid = "00112233445566778899aabbccddeeff00112233";

using ZrRecordTest = EngineDataTest;

// Expected ranges are in 16 KiB units. Version 3 and 4 ranges count in steps of four units, so
// [1,2] becomes {4, 8}; from version 5 on, the numbers are units already. The result is sorted,
// merged and cut at the file end: [2,1] and [1,1] cover units 4 to 11, but 100000 bytes have just
// 7 units, leaving {4, 3}. With a file size of 0 there is no end to cut at, and {5, 1} stays
// whole.
TEST_F(ZrRecordTest, GoldenRecordsLoad) {
  struct Case {
    std::string json;
    std::vector<RANGE> units;
    uint32 bitmap_flag;
    uint32 write_mode;
  };
  // 10 MiB: 40 blocks, a 5-byte bitmap; 100000 bytes: 7 units.
  const std::vector<Case> cases = {
      {R"({"version":3,"file_size":10485760,"name":"f.zr","ranges":[[1,2]]})", {{4, 8}}, 0, 0},
      {R"({"version":3,"file_size":100000,"name":"f.zr","ranges":[[2,1],[1,1]]})", {{4, 3}}, 0, 0},
      {R"({"version":4,"file_size":10485760,"name":"f.zr","ranges":[[0,16]],"bitmap":"0f00000000"})",
       {{0, 64}}, 1, 0},
      {R"({"version":4,"file_size":10485760,"name":"f.zr"})", {}, 0, 0},
      {R"({"version":5,"file_size":10485760,"name":"f.zr","cid":")" + kCid +
           R"(","ranges":[[0,3],[10,2]],"bitmap":"0100000000"})",
       {{0, 3}, {10, 2}}, 1, 0},
      {R"({"version":5,"file_size":0,"name":"f.zr","origin_url":"http://u:p@h/f","ranges":[[5,1]]})",
       {{5, 1}}, 0, 0},
      {R"({"version":6,"file_size":1000000,"name":"f.mkv.zr","write_mode":0,"ranges":[[0,62]]})",
       {{0, 62}}, 0, 0},
      {R"({"version":6,"file_size":1000000,"name":"f.zr","write_mode":1,"ranges":[[32,16]],"slots":[[2,1],[0,0],[0,0],[0,0]]})",
       {{32, 16}}, 0, 1},
  };
  std::vector<std::string> lines;
  for (const Case &c : cases) lines.push_back(c.json);
  std::vector<Bytes> records = python_records(lines);
  for (size_t i = 0; i < records.size(); ++i) {
    ZR_RECORD rec;
    // Fatal on purpose: the checks below read rec, which is meaningful only after a successful
    // decode.
    ASSERT_EQ(1, zr_record_decode(records[i].data(), uint32(records[i].size()), &rec)) << cases[i].json;
    std::vector<RANGE> got = units_of(rec);
    // Also fatal, because the loop indexes both vectors with k.
    ASSERT_EQ(cases[i].units.size(), got.size()) << cases[i].json;
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(cases[i].units[k]._index, got[k]._index) << cases[i].json;
      EXPECT_EQ(cases[i].units[k]._num, got[k]._num) << cases[i].json;
    }
    EXPECT_EQ(cases[i].bitmap_flag, rec._bitmap_flag) << cases[i].json;
    EXPECT_EQ(cases[i].write_mode, rec._write_mode) << cases[i].json;
    zr_record_uninit(&rec);
  }
}

TEST_F(ZrRecordTest, UnreadableRecords) {
  // With ".zr" added the name is 505 characters long, over the 503 that the name test below shows
  // as the longest accepted.
  const std::string name505(502, 'n');
  // Each line breaks one rule. Among the less obvious: 268435455 ranges would need over 2 GB at 8
  // bytes each while one is present; "ffff" is a 2-byte bitmap where 40 blocks need 5; a
  // bitmap_len of 4000000000 comes with a single byte. The version 6 lines have three slots
  // instead of four, a slot number of 7 for a file of four 256 KiB blocks, the number 1 used
  // twice, and a used_num of 5 with four slots.
  const std::vector<std::string> lines = {
      R"({"version":5,"file_size":1000,"name":"f.zr","cid_length":19})",
      R"({"version":5,"unit_size":0,"file_size":1000,"name":"f.zr"})",
      R"({"version":2,"file_size":1000,"name":"f.zr"})",
      R"({"version":7,"file_size":1000,"name":"f.zr"})",
      R"({"version":5,"file_size":1000,"name":")" + name505 + R"(.zr"})",
      R"({"version":5,"file_size":1000,"name":"../x.zr"})",
      R"({"version":5,"file_size":1000,"name":"a/b.zr"})",
      R"({"version":5,"file_size":1000,"name":"."})",
      R"({"version":5,"file_size":1000,"name":"done.mkv","zr_flag":0})",
      R"({"version":5,"file_size":1000,"name":"f.zr","range_num":268435455,"ranges":[[0,1]]})",
      R"({"version":5,"file_size":10485760,"name":"f.zr","bitmap":"ffff"})",
      R"({"version":5,"file_size":10485760,"name":"f.zr","bitmap":"ff","bitmap_len":4000000000})",
      R"({"version":6,"file_size":1000000,"name":"f.zr","write_mode":1,"slots":[[0,1],[1,1],[2,1]]})",
      R"({"version":6,"file_size":1000000,"name":"f.zr","write_mode":1,"slots":[[7,1],[1,1],[2,0],[0,0]]})",
      R"({"version":6,"file_size":1000000,"name":"f.zr","write_mode":1,"slots":[[1,1],[1,1],[2,0],[0,0]]})",
      R"({"version":6,"file_size":1000000,"name":"f.zr","write_mode":1,"used_num":5,"slots":[[1,1],[0,0],[2,0],[0,0]]})",
  };
  std::vector<Bytes> records = python_records(lines);
  for (size_t i = 0; i < records.size(); ++i) {
    ZR_RECORD rec;
    EXPECT_EQ(0, zr_record_decode(records[i].data(), uint32(records[i].size()), &rec)) << lines[i];
    // A rejected record must own nothing, since callers skip zr_record_uninit when decode returns
    // 0.
    EXPECT_EQ(nullptr, rec._ranges);
  }
}

TEST_F(ZrRecordTest, OurBytesEqualPythonWriter) {
  // Long strings make the encoder's size calculation depend on variable-length fields, not just on
  // the fixed part.
  const std::string url(1000, 'u'), ref(1000, 'r');
  struct State {
    std::string json;
    bool block_mode, cid, bitmap;
  } states[] = {
      {R"({"version":5,"file_size":10485760,"name":"film.mkv.zr","origin_url":")" + url +
           R"(","ref_url":")" + ref + R"(","ranges":[[0,3],[9,4]]})",
       false, false, false},
      {R"({"version":5,"file_size":10485760,"name":"film.mkv.zr","cid":")" + kCid +
           R"(","ranges":[[0,3]],"bitmap":"0102030405"})",
       false, true, true},
      {R"({"version":6,"file_size":1000000,"name":"f.zr","write_mode":1,"cid":")" + kCid +
           R"(","ranges":[[48,14],[32,16]],"bitmap":"0a","slots":[[3,1],[2,1],[0,0],[0,0]]})",
       true, true, true},
  };
  std::vector<std::string> lines;
  for (const State &s : states) lines.push_back(s.json);
  std::vector<Bytes> want = python_records(lines);
  for (size_t i = 0; i < want.size(); ++i) {
    // Round trip: what the python writer made, decoded, must encode to the very same bytes.
    ZR_RECORD rec;
    ASSERT_EQ(1, zr_record_decode(want[i].data(), uint32(want[i].size()), &rec)) << i;
    EXPECT_EQ(states[i].cid ? 1u : 0u, rec._cid_valid);
    EXPECT_EQ(states[i].bitmap ? 1u : 0u, rec._bitmap_flag);
    // The buffer has exactly the announced size, so comparing whole vectors below checks the size
    // calculation along with the content.
    Bytes ours(zr_record_encoded_size(&rec));
    uint32 written = 0;
    ASSERT_EQ(SUCCESS, zr_record_encode(&rec, ours.data(), uint32(ours.size()), &written));
    EXPECT_EQ(want[i].size(), written);
    EXPECT_EQ(want[i], ours) << i;
    // One byte less than needed must be reported as BUFFER_TOO_SHORT, which pins the announced
    // size as the true minimum.
    Bytes small(ours.size() - 1);
    EXPECT_EQ(BUFFER_TOO_SHORT, zr_record_encode(&rec, small.data(), uint32(small.size()), &written));
    zr_record_uninit(&rec);
  }
}

TEST_F(ZrRecordTest, PrefixesFlipsAndMutationsNeverMisread) {
  const std::vector<std::string> lines = {
      R"({"version":3,"file_size":10485760,"name":"f.zr","ranges":[[1,2]]})",
      R"({"version":5,"file_size":10485760,"name":"f.zr","cid":")" + kCid +
          R"(","ranges":[[0,3],[10,2]],"bitmap":"0100000000"})",
      R"({"version":6,"file_size":1000000,"name":"f.zr","write_mode":1,"ranges":[[32,16]],"slots":[[2,1],[0,0],[0,0],[0,0]]})",
  };
  std::vector<Bytes> records = python_records(lines);
  // The fixed seed gives the same mutations on every run, so a failing round can be repeated.
  std::mt19937 rng(11);
  for (const Bytes &golden : records) {
    ZR_RECORD rec;
    // Covers every proper prefix, from the empty one to the record lacking just its last byte;
    // none may decode.
    for (size_t len = 0; len < golden.size(); ++len) {
      Bytes prefix(golden.begin(), golden.begin() + long(len));
      EXPECT_EQ(0, zr_record_decode(prefix.data(), uint32(prefix.size()), &rec)) << len;
    }
    for (size_t at = 0; at < golden.size(); ++at) {
      // Flips the lowest bit, the highest bit and all eight bits of each byte in turn. A changed
      // byte may still form a valid record, for example inside the name, so both answers are
      // accepted.
      for (uint8 flip : {uint8(0x01), uint8(0x80), uint8(0xFF)}) {
        Bytes m = golden;
        m[at] ^= flip;
        int32 answer = zr_record_decode(m.data(), uint32(m.size()), &rec);
        EXPECT_TRUE(answer == 0 || answer == 1);
        if (answer) {
          // Whatever loads stays inside what the bytes can hold.
          EXPECT_LE(uint64(rec._range_num) * 8, m.size());
          EXPECT_LE(rec._bitmap_len, m.size());
          zr_record_uninit(&rec);
        }
      }
    }
    for (int round = 0; round < 2000; ++round) {
      Bytes m = golden;
      // Overwrites one to four bytes, as k starts at 0 to 3 and counts down through 0.
      for (int k = int(rng() % 4); k >= 0; --k) m[rng() % m.size()] = uint8(rng());
      // About one round in three also changes the length, to anything from 0 up to 15 bytes more
      // than before; added bytes are zero.
      if (rng() % 3 == 0) m.resize(rng() % (m.size() + 16));
      // Nothing is asserted about the answer; the round exercises decoding, and releasing whatever
      // was accepted, on arbitrary input.
      if (zr_record_decode(m.data(), uint32(m.size()), &rec)) zr_record_uninit(&rec);
    }
  }
}

// The limit counts the suffix: 500 letters plus ".zr" pass at 503 characters and 501 fail at 504.
// A bare ".zr" fails for having nothing before the suffix. The flag must agree with the name, so
// TRUE refuses "film.mkv" and FALSE refuses "film.mkv.zr".
TEST(ZrNameTest, FinalNames) {
  struct Case {
    std::string name;
    int32 result;
  } cases[] = {
      {"film.mkv.zr", SUCCESS}, {std::string(500, 'a') + ".zr", SUCCESS},
      {std::string(501, 'a') + ".zr", ZR_BAD_NAME}, {"../x.zr", ZR_BAD_NAME}, {"a/b.zr", ZR_BAD_NAME},
      {".", ZR_BAD_NAME}, {"..", ZR_BAD_NAME}, {"film.mkv", ZR_BAD_NAME}, {".zr", ZR_BAD_NAME},
      {"", ZR_BAD_NAME},
  };
  for (const Case &c : cases) EXPECT_EQ(c.result, zr_check_final_name(c.name.c_str(), TRUE)) << c.name;
  EXPECT_EQ(ZR_BAD_NAME, zr_check_final_name("film.mkv.zr", FALSE));
}

TEST_F(ZrRecordTest, SaveReplacesWholeRecordPrivately) {
  lumeo_test::TempDir dir;
  const std::string path = dir.file("film.mkv.zr.cfg");
  std::vector<Bytes> records = python_records({
      R"({"version":5,"file_size":10485760,"name":"film.mkv.zr","origin_url":"http://u:p@h/f","ranges":[[0,3],[9,4],[20,1]]})",
      R"({"version":5,"file_size":10485760,"name":"film.mkv.zr","ranges":[[0,1]]})",
  });
  ::umask(022);
  // Under umask 022 a file created with the common mode 0666 would end up as 0644, so the 0600
  // checked below has to come from the save itself. The record's origin_url carries a user name
  // and password.
  ASSERT_EQ(1, zr_record_save(path.c_str(), records[0].data(), uint32(records[0].size())));
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_NE(0, ::stat((path + ".tmp").c_str(), &st));  // no temporary left

  // A shorter record leaves nothing of the longer one behind it.
  ASSERT_EQ(1, zr_record_save(path.c_str(), records[1].data(), uint32(records[1].size())));
  std::string on_disk = lumeo_test::read_file(path);
  EXPECT_EQ(std::string(records[1].begin(), records[1].end()), on_disk);

  // The temporary cannot be made: the save fails and the previous record still loads.
  ASSERT_EQ(0, ::mkdir((path + ".tmp").c_str(), 0700));
  // A directory occupies the temporary's name, so it can't be opened for writing.
  EXPECT_EQ(0, zr_record_save(path.c_str(), records[0].data(), uint32(records[0].size())));
  ZR_RECORD rec;
  ASSERT_EQ(1, zr_record_load(path.c_str(), &rec));
  // One range identifies records[1]; records[0], whose save just failed, has three.
  EXPECT_EQ(1u, rec._range_num);
  zr_record_uninit(&rec);
  ::rmdir((path + ".tmp").c_str());

  // A leftover temporary is overwritten by the next save and removed with the record.
  dir.write("film.mkv.zr.cfg.tmp", "stale");
  ::chmod((path + ".tmp").c_str(), 0644);
  // The mode given to open applies only when a file is created, and a rename keeps the mode of the
  // file it moves. The stale 0644 would therefore reach the record unless the save deals with it.
  ASSERT_EQ(1, zr_record_save(path.c_str(), records[0].data(), uint32(records[0].size())));
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  dir.write("film.mkv.zr.cfg.tmp", "stale");
  EXPECT_EQ(SUCCESS, zr_record_delete(path.c_str()));
  EXPECT_NE(0, ::stat(path.c_str(), &st));
  EXPECT_NE(0, ::stat((path + ".tmp").c_str(), &st));
}

}  // namespace

#include <fcntl.h>
#include <unistd.h>

#include "platform/custom_fun.h"
#include "support/fault_table.h"

namespace {

// The save's system calls in order, each with the file it touched.
std::vector<std::string> g_calls;
// Holds the errno to inject into the sync of a .tmp file; 0 lets the real call through.
// g_fail_rename works the same way for renames.
int g_fail_fsync_of_tmp = 0;
int g_fail_rename = 0;

// Finds the base name behind a descriptor through Linux's /proc. readlink adds no terminator, so
// its return value sets the length. For "?" rfind gives npos, and npos + 1 wraps to 0, which
// returns the string whole.
std::string fd_name(int fd) {
  char link[64], target[4096] = {};
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof(target) - 1);
  std::string path = n > 0 ? std::string(target, size_t(n)) : "?";
  return path.substr(path.rfind('/') + 1);
}

// The call is logged before the fault is applied, so failed attempts show up in g_calls too.
int logged_fsync(int fd) {
  std::string name = fd_name(fd);
  g_calls.push_back("fsync " + name);
  if (g_fail_fsync_of_tmp && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
    errno = g_fail_fsync_of_tmp;
    return -1;
  }
  return ::fsync(fd);
}
int logged_dir_fsync(int fd) {
  g_calls.push_back("dir_fsync");
  return ::fsync(fd);
}
// Logs base names only, which keeps the expected strings independent of the temporary directory's
// path.
int logged_rename(int from_dir, const char *from, int to_dir, const char *to, unsigned int flags) {
  std::string f(from), t(to);
  g_calls.push_back("rename " + f.substr(f.rfind('/') + 1) + " " + t.substr(t.rfind('/') + 1));
  if (g_fail_rename) {
    errno = g_fail_rename;
    return -1;
  }
  return ::renameat2(from_dir, from, to_dir, to, flags);
}

TEST_F(ZrRecordTest, RenameFollowsTheTemporarysSyncAndFailuresKeepThePreviousRecord) {
  lumeo_test::TempDir dir;
  lumeo_test::Faults faults;  // empties the slots again at the end
  const std::string path = dir.file("film.mkv.zr.cfg");
  std::vector<Bytes> records = python_records({
      R"({"version":5,"file_size":10485760,"name":"film.mkv.zr","ranges":[[0,1]]})",
      R"({"version":5,"file_size":10485760,"name":"film.mkv.zr","ranges":[[0,3],[9,4]]})",
  });
  g_calls.clear();
  g_fail_fsync_of_tmp = g_fail_rename = 0;
  g_custom_fun.fsync = &logged_fsync;
  g_custom_fun.dir_fsync = &logged_dir_fsync;
  g_custom_fun.renameat2 = &logged_rename;
  ASSERT_EQ(1, zr_record_save(path.c_str(), records[0].data(), uint32(records[0].size())));
  // The sync puts the new bytes on disk before the rename lets the final name point at them, and
  // the directory sync makes the rename itself durable. Comparing the whole log also rules out
  // extra hooked calls.
  const std::vector<std::string> want = {"fsync film.mkv.zr.cfg.tmp", "rename film.mkv.zr.cfg.tmp film.mkv.zr.cfg",
                                         "dir_fsync"};
  EXPECT_EQ(want, g_calls);

  struct {
    const char *what;
    // EXDEV is listed apart from EIO because programs often answer it by copying the file; here
    // the save must simply fail.
    int fsync_err, rename_err;
  } failures[] = {{"sync of the temporary", EIO, 0}, {"rename", 0, EIO}, {"rename across devices", 0, EXDEV}};
  for (const auto &f : failures) {
    g_calls.clear();
    g_fail_fsync_of_tmp = f.fsync_err;
    g_fail_rename = f.rename_err;
    // records[1] has two ranges and the record on disk has one, so the count read back below tells
    // which of them survived.
    EXPECT_EQ(0, zr_record_save(path.c_str(), records[1].data(), uint32(records[1].size()))) << f.what;
    // Once the temporary's sync has failed, no rename may even be attempted, as it would replace a
    // good record with bytes that may not be on disk.
    if (f.fsync_err) {
      for (const std::string &c : g_calls) EXPECT_EQ(std::string::npos, c.find("rename")) << f.what;
    }
    ZR_RECORD rec;
    ASSERT_EQ(1, zr_record_load(path.c_str(), &rec)) << f.what;
    EXPECT_EQ(1u, rec._range_num) << f.what;
    zr_record_uninit(&rec);
  }
  // These globals outlive the test, so the faults are switched off here.
  g_fail_fsync_of_tmp = g_fail_rename = 0;
}

}  // namespace
