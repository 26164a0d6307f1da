/*
 * Runs whole downloads through a DATA_MANAGER in a temporary directory: two pipes hand it
 * 16384-byte units of a seeded source, and the tests check status, names, bytes and records. The
 * usual order is make_source, open, feed, a wait on the status or the disk, then release. Calls on
 * the manager go through loop_.run, which returns only once its lambda is done, so results come
 * back in captured locals. File work finishes later, so its outcome is awaited with eventually.
 * BlockSlotTest adds block write mode, where slots and not offsets locate the data.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/dm_doubles.h"
#include "engine/data/zr_record.h"
#include "support/engine_fixture.h"
#include "support/engine_loop.h"
#include "support/fault_table.h"
#include "support/python_ref.h"
#include "support/temp_dir.h"

namespace {

using dm_test::calls;
using lumeo_test::eventually;

const uint32 kUnit = 16384;

class DataManagerFileTest : public ::testing::Test {
 protected:
  // The first function starts the modules before it installs the doubles and fills the common pipe
  // table that open() hands to pi_. The second resets the links before the modules stop.
  DataManagerFileTest()
      : loop_(
            [] {
              lumeo_test::start_engine_modules("file_manager");
              dm_test::install();
              build_globla_pipe_function_table();
            },
            [] {
              engine_links_reset();
              lumeo_test::stop_engine_modules("file_manager");
            }) {}

  // A seeded source file of the given size, also kept in memory.
  void make_source(uint64 size, uint32 seed) {
    source_.resize(size);
    std::mt19937 rng(seed);
    // Only the low byte of each generator value is kept. The copy on disk is for the python
    // reference, the one in memory is what feed() sends.
    for (char &c : source_) c = char(rng());
    dir_.write("source.bin", source_);
  }

  // Needs make_source() first, because the declared size is taken from source_. Pipe 0 is HTTP and
  // pipe 1 P2P, and both deliver into the same manager.
  void open(const std::string &name) {
    loop_.run([&] {
      dm_init_data_manager(&dm_, nullptr);
      ASSERT_EQ(SUCCESS, dm_set_file_info(&dm_, name.c_str(), (dir_.path() + "/").c_str(), nullptr, nullptr));
      ASSERT_EQ(SUCCESS, dm_set_file_size(&dm_, source_.size()));
      pi_init_pipe_interface(&pi_, PIPE_INTERFACE_TASK, -1, 0, pft_get_common_pipe_function_table());
      for (int i = 0; i < 2; ++i) {
        init_resource_info(&res_[i], i ? PEER_RESOURCE : HTTP_RESOURCE_TYPE);
        init_pipe_info(&pipes_[i], i ? P2P_PIPE : HTTP_PIPE, &res_[i], &dm_);
        dp_set_pipe_interface(&pipes_[i], &pi_);
      }
    });
  }

  // Every unit in the given order, alternating between the two pipes; a pipe refused a buffer
  // asks again once the writes gave some back.
  void feed(std::vector<uint32> units) {
    size_t next = 0;
    auto some = [&] {
      while (next < units.size()) {
        // Chosen by position in the list, not by unit number, so a retry after a refusal goes
        // through the same pipe.
        DATA_PIPE *pipe = &pipes_[next % 2];
        uint32 u = units[next];
        uint64 at = uint64(u) * kUnit;
        // The last unit may be short: of 49159 bytes, unit 3 starts at 49152 and carries 7. The
        // buffer can be longer than the data, hence both bytes and length in the put.
        uint32 bytes = uint32(std::min<uint64>(kUnit, source_.size() - at));
        uint32 length = bytes;
        char *buffer = nullptr;
        if (pi_get_data_buffer(pipe, &buffer, &length) != SUCCESS) return;
        memcpy(buffer, source_.data() + at, bytes);
        RANGE r{u, 1};
        ASSERT_EQ(SUCCESS, pi_put_data(pipe, &r, &buffer, bytes, length, pipe->_res));
        ++next;
      }
    };
    while (next < units.size()) {
      // Each wait asks for one more unit at least, not for the whole list, so progress starts a
      // new waiting period. When feed() returns, the units have been handed over but need not be
      // on disk.
      size_t before = next;
      ASSERT_TRUE(eventually([&] {
        loop_.run(some);
        return next > before;
      })) << next;
    }
  }

  // Each unit number once, in an order fixed by the seed. A tail counts as a unit: 32769 bytes
  // give units 0, 1 and 2.
  std::vector<uint32> shuffled_units() {
    std::vector<uint32> units(compute_unit_num(source_.size()));
    for (uint32 u = 0; u < units.size(); ++u) units[u] = u;
    std::shuffle(units.begin(), units.end(), std::mt19937(11));
    return units;
  }

  // Can differ from the raw dm_._status: a CID calculation that ran out of memory still reads as
  // DM_RUNNING here.
  uint32 status() {
    uint32 s = 0;
    loop_.run([&] { s = dm_get_status_code(&dm_); });
    return s;
  }

  bool status_becomes(uint32 want) {
    return eventually([&] { return status() == want; });
  }

  // The close completes later, so the pipes are uninitialised only after it was counted. The wait
  // wants a count of exactly 1, so tests that release repeatedly reset calls().file_closed in
  // between. Some release again without open(), so uninit_pipe_info must also accept pipes that
  // are already uninitialised.
  void release() {
    loop_.run([&] { dm_unit_data_manager(&dm_); });
    ASSERT_TRUE(eventually([&] {
      int closed = 0;
      loop_.run([&] { closed = calls().file_closed; });
      return closed == 1;
    }));
    loop_.run([&] {
      EXPECT_EQ(uint32(DM_CLOSING), dm_get_status_code(&dm_));
      for (DATA_PIPE &p : pipes_) uninit_pipe_info(&p);
    });
  }

  bool exists(const std::string &name) {
    struct stat st;
    return ::stat(dir_.file(name).c_str(), &st) == 0;
  }

  std::string final_name() {
    std::string name;
    loop_.run([&] {
      // The name is copied inside the lambda, so the manager's pointer is not used after it.
      // Without a name the answer is an empty string.
      const char *n = nullptr;
      if (dm_get_filnal_file_name(&dm_, &n)) name = n;
    });
    return name;
  }

  lumeo_test::TempDir dir_;
  lumeo_test::EngineLoop loop_;
  std::string source_;
  DATA_MANAGER dm_;
  PIPE_INTERFACE pi_;
  RESOURCE res_[2];
  DATA_PIPE pipes_[2];
};

std::string hex(const uint8 *d) { return lumeo_test::to_hex(d, 20); }

// 641 units, the last one of 12345 bytes. The ids are compared with those a separate python script
// calculates from the source file.
TEST_F(DataManagerFileTest, TwoPipesDownloadAFileEndToEnd) {
  make_source((10ull << 20) + 12345, 5);
  open("film.bin");
  feed(shuffled_units());
  ASSERT_TRUE(status_becomes(DM_SUCCESS));
  EXPECT_EQ(source_, lumeo_test::read_file(dir_.file("film.bin")));
  EXPECT_FALSE(exists("film.bin.zr"));
  EXPECT_FALSE(exists("film.bin.zr.cfg"));
  EXPECT_EQ("film.bin", final_name());

  std::string ref;
  ASSERT_TRUE(lumeo_test::run_shell("echo '" + dir_.file("source.bin") +
                                        "' | python3 " LUMEO_TEST_SUPPORT_DIR "/content_ids.py",
                                    &ref));
  uint8 cid[20] = {}, gcid[20] = {};
  loop_.run([&] {
    EXPECT_TRUE(dm_get_cid(&dm_, cid));
    EXPECT_TRUE(dm_get_shub_gcid(&dm_, gcid));
  });
  EXPECT_NE(std::string::npos, ref.find("cid " + hex(cid) + "\n")) << ref;
  EXPECT_NE(std::string::npos, ref.find("gcid " + hex(gcid) + "\n")) << ref;
  uint64 server = 0, peer = 0;
  loop_.run([&] { dm_get_dl_bytes(&dm_, &server, &peer, nullptr, nullptr); });
  EXPECT_EQ(source_.size(), server + peer);
  release();
}

// The download runs as clip.bin.zr, so a clip.bin that appears halfway is met only when the final
// name is taken. The manager must then move on to clip_1.bin and leave the other file's bytes
// alone.
TEST_F(DataManagerFileTest, UsersFileUnderTheNameIsKept) {
  make_source(3 * kUnit + 7, 6);
  open("clip.bin");
  feed({0, 1});
  ASSERT_EQ("clip.bin.zr", final_name());
  dir_.write("clip.bin", "the user's own file");
  feed({3, 2});
  ASSERT_TRUE(status_becomes(DM_SUCCESS));
  EXPECT_EQ("the user's own file", lumeo_test::read_file(dir_.file("clip.bin")));
  EXPECT_EQ(source_, lumeo_test::read_file(dir_.file("clip_1.bin")));
  EXPECT_EQ("clip_1.bin", final_name());
  for (const char *gone : {"clip.bin.zr", "clip.bin.zr.cfg", "clip_1.bin.zr", "clip_1.bin.zr.cfg"})
    EXPECT_FALSE(exists(gone)) << gone;
  release();
}

TEST_F(DataManagerFileTest, CompletionChecksAgainstKnownIds) {
  struct Case {
    const char *what;
    bool wrong_cid, wrong_gcid;
    uint32 status;
  } cases[] = {{"wrong cid", true, false, DM_CID_MISMATCH}, {"wrong gcid", false, true, DM_GCID_MISMATCH}};
  for (const Case &c : cases) {
    make_source(2 * kUnit + 1, 7);
    open(std::string("ids_") + (c.wrong_cid ? "c" : "g"));
    const uint8 zero[20] = {};
    // Set after open() and before the first unit, so the ids are in place when completion compares
    // them.
    loop_.run([&] {
      if (c.wrong_cid) dm_set_cid(&dm_, zero);
      if (c.wrong_gcid) dm_set_gcid(&dm_, zero);
    });
    feed(shuffled_units());
    EXPECT_TRUE(status_becomes(c.status)) << c.what;
    // The counter runs on from case to case, while release() waits for exactly 1.
    loop_.run([&] { calls().file_closed = 0; });
    release();
  }
}

// The task hears of the end twice, each at once: when the last write lands (which a block-mode
// task already counts as done) and when the status leaves running.
TEST_F(DataManagerFileTest, TheTaskIsToldWhenTheFileIsWhollyWrittenAndWhenItsStatusEnds) {
  // The count of data_ended is checked at three points: 0 after five of the six units, 2 once the
  // status has ended, and still 2 after the release.
  const struct {
    const char *name;
    bool block_mode, wrong_cid;
    uint32 status;
  } cases[] = {
      {"ends.bin", false, false, DM_SUCCESS},
      {"ends_block.bin", true, false, DM_SUCCESS},
      {"ends_cid.bin", false, true, DM_CID_MISMATCH},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    make_source(5 * kUnit + 3, 17);
    open(c.name);
    const uint8 zero[20] = {};
    loop_.run([&] {
      calls().data_ended = 0;
      calls().file_closed = 0;
      if (c.block_mode) {
        EXPECT_EQ(SUCCESS, g_engine_links.file_info_set_write_mode(&dm_, FM_WRITE_MODE_BLOCK));
      }
      if (c.wrong_cid) dm_set_cid(&dm_, zero);
    });
    // Holding one unit back keeps the file incomplete however far the writes have got, so the
    // check for 0 does not depend on timing.
    std::vector<uint32> units = shuffled_units();
    const uint32 last = units.back();
    units.pop_back();
    feed(units);
    // Everything but one unit received: nothing to tell yet.
    int told = -1;
    loop_.run([&] { told = calls().data_ended; });
    EXPECT_EQ(0, told);
    feed({last});
    ASSERT_TRUE(status_becomes(c.status));
    ASSERT_TRUE(eventually([&] {
      loop_.run([&] { told = calls().data_ended; });
      return told == 2;
    })) << told;
    release();
    loop_.run([&] { told = calls().data_ended; });
    EXPECT_EQ(2, told) << "a release is no end to tell";
  }
}

// The block is verified from memory; only the CID needs the data file read back.
TEST_F(DataManagerFileTest, UnreadableDataFileAtCompletion) {
  make_source(2 * kUnit + 1, 10);
  open("unreadable.bin");
  lumeo_test::Faults faults;
  // Reads fail from before the first unit, yet the download must get as far as the CID before it
  // notices.
  faults.fail_reads(EIO);
  feed({0, 1, 2});
  EXPECT_TRUE(status_becomes(DM_CID_READ_FAILED));
  release();
}

// Only the CID read buffer (two units for each sample) is large enough to fail.
TEST_F(DataManagerFileTest, NoMemoryForTheCidIsRetriedNextSecond) {
  make_source(61440, 12);
  open("nomem.bin");
  {
    lumeo_test::Faults faults;
    // The 16384-byte unit buffers stay below this limit, while the two units of even one sample,
    // 32768 bytes, exceed it.
    faults.fail_heap_from(30000);
    feed(shuffled_units());
    ASSERT_TRUE(eventually([&] {
      uint32 raw = 0;
      // Read from the field itself, because dm_get_status_code answers DM_RUNNING in this state.
      loop_.run([&] { raw = dm_._status; });
      return raw == DM_CID_NO_MEMORY;
    })) << dm_._status;
    EXPECT_EQ(uint32(DM_RUNNING), status());
    EXPECT_TRUE(exists("nomem.bin.zr"));
  }
  // Triggers the retry by hand, after the scope above has ended the heap faults.
  loop_.run([&] { dm_handle_extra_things(&dm_); });
  ASSERT_TRUE(status_becomes(DM_SUCCESS));
  EXPECT_EQ(source_, lumeo_test::read_file(dir_.file("nomem.bin")));
  release();
}

// Block write mode keeps the ".zr" name and the record, whose block array locates the data.
TEST_F(DataManagerFileTest, BlockWriteModeCompletesInPlace) {
  make_source(3 * kUnit + 5, 13);
  open("blocks.bin");
  loop_.run([&] { EXPECT_EQ(SUCCESS, g_engine_links.file_info_set_write_mode(&dm_, FM_WRITE_MODE_BLOCK)); });
  feed(shuffled_units());
  ASSERT_TRUE(eventually([&] {
    uint32 complete = 0;
    loop_.run([&] { complete = dm_._file_info._complete_flag; });
    return complete == 1;
  }));
  // The task reads the complete flag as success: a block-mode file does not run for ever.
  EXPECT_EQ(uint32(DM_SUCCESS), status());
  EXPECT_TRUE(exists("blocks.bin.zr"));
  EXPECT_TRUE(exists("blocks.bin.zr.cfg"));
  EXPECT_FALSE(exists("blocks.bin"));
  EXPECT_EQ("blocks.bin.zr", final_name());
  loop_.run([&] { EXPECT_TRUE(dm_check_dulmar_lan_file_finished(&dm_)); });
  release();
  EXPECT_TRUE(exists("blocks.bin.zr.cfg"));
  // Resumed, the record says the file is complete.
  int32 code = -2;
  uint32 complete = 0;
  // Starts again from the record alone: no file name is given, only the directory and the path of
  // the cfg file.
  loop_.run([&] {
    dm_init_data_manager(&dm_, nullptr);
    dm_set_file_info(&dm_, nullptr, (dir_.path() + "/").c_str(), nullptr, nullptr);
    code = dm_open_old_file(&dm_, dir_.file("blocks.bin.zr.cfg").c_str());
    complete = dm_._file_info._complete_flag;
    calls().file_closed = 0;
  });
  EXPECT_EQ(SUCCESS, code);
  EXPECT_EQ(1u, complete);
  release();
  EXPECT_EQ(source_.size(), lumeo_test::read_file(dir_.file("blocks.bin.zr")).size());
}

// Three blocks of which the middle sample crosses from block 0 into block 1, stored in the slots
// in the order 2, 0, 1 (missing ones left out).
class BlockSlotTest : public DataManagerFileTest {
 protected:
  // 756432 bytes in blocks of 262144. The middle third begins at 252144, 10000 bytes before block
  // 0 ends. There are 47 units, so block 2 has 15 instead of 16.
  static constexpr uint64 kSize = 3 * (262144ull - 10000);

  void open_blocks(const std::string &name) {
    make_source(kSize, 15);
    open(name);
    loop_.run([&] { ASSERT_EQ(SUCCESS, g_engine_links.file_info_set_write_mode(&dm_, FM_WRITE_MODE_BLOCK)); });
  }

  // Each block reaches the disk before the next one arrives, so it takes the next slot.
  void feed_blocks(std::vector<uint32> blocks) {
    const uint32 units = compute_unit_num(kSize);
    uint32 written = 0;
    for (uint32 b : blocks) {
      std::vector<uint32> block_units;
      for (uint32 u = b * 16; u < std::min(units, b * 16 + 16); ++u) block_units.push_back(u);
      feed(block_units);
      // A running total: blocks 2, 0, 1 must reach 15, 31 and 47 written units. It starts at 0, so
      // call feed_blocks() once for each open_blocks().
      written += uint32(block_units.size());
      ASSERT_TRUE(eventually([&] {
        uint32 now = 0;
        loop_.run([&] {
          // Forces the write on each attempt; otherwise the slot order would depend on when the
          // manager chose to write.
          file_info_flush_data_to_file(&dm_._file_info, TRUE);
          now = range_list_get_total_num(&dm_._file_info._written_ranges);
        });
        return now == written;
      })) << b;
    }
  }

  std::vector<uint32> slot_blocks() {
    std::vector<uint32> out;
    loop_.run([&] {
      const TMP_FILE *f = dm_._file_info._tmp_file;
      for (uint32 i = 0; f && i < f->_used_num; ++i) out.push_back(f->_slots[i]._block_no);
    });
    return out;
  }

  // The python reference's value of key as bytes.
  std::vector<uint8> reference(const std::string &key) {
    std::string ref;
    EXPECT_TRUE(lumeo_test::run_shell("echo '" + dir_.file("source.bin") +
                                          "' | python3 " LUMEO_TEST_SUPPORT_DIR "/content_ids.py",
                                      &ref));
    // The leading newline keeps "cid" from matching inside "gcid". The digits start after newline,
    // key and space, and 40 of them end at + key.size() + 42. A missing or cut-off line gives an
    // empty vector, so callers check for 20 bytes.
    size_t at = ref.find("\n" + key + " ");
    std::vector<uint8> out;
    if (at == std::string::npos || at + key.size() + 42 > ref.size()) return out;
    for (size_t i = 0; i < 20; ++i) out.push_back(uint8(std::stoi(ref.substr(at + key.size() + 2 + 2 * i, 2), nullptr, 16)));
    return out;
  }
};

TEST_F(BlockSlotTest, OutOfOrderBlocksCompleteWithTheSourceIds) {
  struct Case {
    const char *what;
    bool ids_known;  // from the hub before the download, else found at completion
  } cases[] = {{"found", false}, {"known", true}};
  for (const Case &c : cases) {
    open_blocks(std::string("slots_") + c.what + ".bin");
    std::vector<uint8> cid = reference("cid"), gcid = reference("gcid");
    ASSERT_EQ(20u, cid.size());
    ASSERT_EQ(20u, gcid.size());
    if (c.ids_known) {
      loop_.run([&] {
        ASSERT_EQ(SUCCESS, dm_set_cid(&dm_, cid.data()));
        ASSERT_EQ(SUCCESS, dm_set_gcid(&dm_, gcid.data()));
      });
    }
    feed_blocks({2, 0, 1});
    ASSERT_TRUE(eventually([&] {
      uint32 complete = 0;
      loop_.run([&] { complete = dm_._file_info._complete_flag; });
      // Either end stops the wait, so a failed download shows up as its status below and not as a
      // timeout.
      return complete == 1 || status() != DM_RUNNING;
    })) << c.what;
    EXPECT_EQ(uint32(DM_SUCCESS), status()) << c.what;  // the complete flag reads as success
    uint8 got_cid[20] = {}, got_gcid[20] = {};
    loop_.run([&] {
      EXPECT_EQ(1u, dm_._file_info._complete_flag) << c.what;
      EXPECT_TRUE(dm_get_cid(&dm_, got_cid));
      EXPECT_TRUE(dm_get_calc_gcid(&dm_, got_gcid));
    });
    EXPECT_EQ(lumeo_test::to_hex(cid.data(), 20), lumeo_test::to_hex(got_cid, 20)) << c.what;
    EXPECT_EQ(lumeo_test::to_hex(gcid.data(), 20), lumeo_test::to_hex(got_gcid, 20)) << c.what;
    loop_.run([&] { calls().file_closed = 0; });
    release();
    ZR_RECORD rec;
    // The slots must be stored as 2, 0, 1, the order in which the blocks reached the disk, because
    // the record is what locates them later.
    ASSERT_EQ(1, zr_record_load(dir_.file(std::string("slots_") + c.what + ".bin.zr.cfg").c_str(), &rec));
    std::vector<uint32> stored;
    for (uint32 i = 0; i < rec._slot_num; ++i) stored.push_back(rec._slots[i]._block_no);
    EXPECT_EQ((std::vector<uint32>{2, 0, 1}), stored) << c.what;
    zr_record_uninit(&rec);
  }
}

// The middle sample needs the end of block 0 and the start of block 1, which is not fed. Growing
// the file to full size rules out end of file as the cause: the bytes can be read, but no slot
// assigns them to block 1.
TEST_F(BlockSlotTest, SampleInABlockWithoutSlotIsAReadFailure) {
  open_blocks("gap.bin");
  feed_blocks({2, 0});
  EXPECT_EQ((std::vector<uint32>{2, 0}), slot_blocks());
  // A data file as long as the content still holds no block 1.
  ASSERT_EQ(0, ::truncate(dir_.file("gap.bin.zr").c_str(), off_t(kSize)));
  int32 answer = -2, error = SUCCESS;
  loop_.run([&] {
    uint8 cid[20];
    answer = get_file_3_part_cid(&dm_._file_info, cid, &error);
  });
  EXPECT_EQ(0, answer);
  EXPECT_EQ(int32(CID_READ_FAILED), error);
  release();
}

TEST_F(DataManagerFileTest, NewSizeResizesTheDataFile) {
  make_source(5ull << 20, 14);
  open("resized.bin");
  feed({0, 1, 2});
  auto disk_size = [&] {
    struct stat st;
    return ::stat(dir_.file("resized.bin.zr").c_str(), &st) == 0 ? uint64(st.st_size) : 0;
  };
  // Only 3 of 320 units were sent, but the file must already have the full declared size. A
  // missing file counts as 0.
  ASSERT_TRUE(eventually([&] { return disk_size() == (5ull << 20); })) << disk_size();
  loop_.run([&] { EXPECT_EQ(SUCCESS, dm_set_file_size(&dm_, 6ull << 20)); });
  EXPECT_TRUE(eventually([&] { return disk_size() == (6ull << 20); })) << disk_size();
  // A new size drops what was received, although units 0 to 2 would still fit the larger file.
  loop_.run([&] { EXPECT_EQ(0u, range_list_size(dm_get_recved_range_list(&dm_))); });
  release();
}

TEST_F(DataManagerFileTest, VodModeRestsAtCompleteUntilItEnds) {
  make_source(5 * kUnit, 8);
  open("vod.bin");
  loop_.run([&] { dm_set_vod_mode(&dm_, TRUE); });
  feed(shuffled_units());
  ASSERT_TRUE(status_becomes(DM_VOD_COMPLETE));
  EXPECT_TRUE(exists("vod.bin.zr"));
  // While VOD is on, the complete file keeps its .zr name and stays created. The second
  // dm_handle_extra_things call, made with the mode off, lets it finish.
  loop_.run([&] {
    EXPECT_TRUE(file_info_file_is_create(&dm_._file_info));
    dm_handle_extra_things(&dm_);  // still VOD: nothing
    dm_set_vod_mode(&dm_, FALSE);
    dm_handle_extra_things(&dm_);
  });
  ASSERT_TRUE(status_becomes(DM_SUCCESS));
  EXPECT_EQ(source_, lumeo_test::read_file(dir_.file("vod.bin")));
  release();
}

TEST_F(DataManagerFileTest, ResumeRecords) {
  make_source(4 * kUnit, 9);
  open("resume.bin");
  feed({0, 1});
  ASSERT_TRUE(eventually([&] { return exists("resume.bin.zr.cfg"); }));
  release();
  ASSERT_TRUE(exists("resume.bin.zr"));
  std::string record = dir_.file("resume.bin.zr.cfg");
  std::string saved_record = lumeo_test::read_file(record);
  std::string saved_data = lumeo_test::read_file(dir_.file("resume.bin.zr"));

  // The first three flags say what lies on disk beforehand, the last two what must remain. Data
  // without a usable record is removed, whereas a record without its data file stays.
  struct Case {
    const char *what;
    bool record, data, garbage;
    int32 code;
    bool record_left, data_left;
  } cases[] = {
      {"no record", false, true, false, DM_RECORD_UNUSABLE, false, false},
      {"no data file", true, false, false, DM_RECORD_UNUSABLE, true, false},
      {"unreadable record", true, true, true, DM_RECORD_UNUSABLE, false, false},
      {"good record", true, true, false, SUCCESS, true, true},
  };
  for (const Case &c : cases) {
    ::unlink(record.c_str());
    ::unlink(dir_.file("resume.bin.zr").c_str());
    if (c.record) dir_.write("resume.bin.zr.cfg", c.garbage ? std::string("garbage") : saved_record);
    if (c.data) dir_.write("resume.bin.zr", saved_data);
    int32 code = -2;
    std::string received;
    loop_.run([&] {
      dm_init_data_manager(&dm_, nullptr);
      dm_set_file_info(&dm_, nullptr, (dir_.path() + "/").c_str(), nullptr, nullptr);
      code = dm_open_old_file(&dm_, record.c_str());
      // The ranges are joined without a separator, so "0+2" also proves that units 0 and 1 form a
      // single range.
      for (RANGE_LIST_NODE *n = dm_get_recved_range_list(&dm_)->_head_node; n; n = n->_next_node)
        received += std::to_string(n->_range._index) + "+" + std::to_string(n->_range._num);
      calls().file_closed = 0;
    });
    EXPECT_EQ(c.code, code) << c.what;
    EXPECT_EQ(c.record_left, exists("resume.bin.zr.cfg")) << c.what;
    EXPECT_EQ(c.data_left, exists("resume.bin.zr")) << c.what;
    if (c.code == SUCCESS) {
      EXPECT_EQ("0+2", received);
    }
    release();
  }
  int32 code = 0;
  std::string too_long = dir_.path() + "/" + std::string(1017, 'x') + ".zr.cfg";
  loop_.run([&] {
    // This manager ends with the lambda and cannot wait for a close as release() does, so its
    // parts are taken down directly.
    DATA_MANAGER dm;
    dm_init_data_manager(&dm, nullptr);
    code = dm_open_old_file(&dm, too_long.c_str());
    unit_file_info(&dm._file_info);
    unit_correct_manager(&dm._correct_manager);
  });
  EXPECT_EQ(DM_RECORD_UNUSABLE, code);
}

}  // namespace
