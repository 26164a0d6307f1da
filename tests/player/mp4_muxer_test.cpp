/*
 * Checks an MP4 segment writer and its box writers by comparing what they produce with hand-built
 * bytes and with what ffmpeg, ffprobe and the host's asset reader make of the same clip. The byte
 * tests push samples, finish the file and then read it back. They share one layout: 32 bytes of
 * ftyp, 8 of free, the mdat header at offset 40, media from offset 48, and the movie box right
 * behind the media. The clip tests copy packets out of a real file into a segment and compare
 * packets or pictures with the source. The box tests need no file, since they write into a memory
 * buffer.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/media/host_asset_reader.h"
#include "player/decode/mp4_box.h"
#include "player/decode/mp4_muxer.h"
#include "support/fault_table.h"
#include "support/media_maker.h"
#include "support/nv12_frames.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using lumeo_test::media_clip;
using lumeo_test::read_file;
using lumeo_test::run_tool;
using lumeo_test::shell_quote;
using lumeo_test::TempDir;

// Big-endian byte assembly for the expected files.
struct Be {
  std::string s;
  // The cast keeps the low 8 bits, so the wider methods can pass shifted values unmasked:
  // u16(0x1234) appends 0x12, then 0x34.
  Be &u8(uint32_t v) { s += char(v); return *this; }
  Be &u16(uint32_t v) { return u8(v >> 8).u8(v); }
  Be &u32(uint32_t v) { return u16(v >> 16).u16(v); }
  Be &u64(uint64_t v) { return u32(uint32_t(v >> 32)).u32(uint32_t(v)); }
  Be &str(const std::string &t) { s += t; return *this; }
  Be &zeros(size_t n) { s.append(n, '\0'); return *this; }
};

// The size field counts its own 8 header bytes, so a 24-byte payload gives 32. Nested boxes are
// passed as ready strings, which makes the outer sizes right by themselves.
std::string box(const std::string &type, const std::string &payload) {
  return Be().u32(uint32_t(8 + payload.size())).str(type).str(payload).s;
}

// Each byte goes through uint8_t because char may be signed, and 0xff would then spread ones over
// the higher bytes. The caller makes sure that four bytes exist at this offset.
uint32_t be32(const std::string &s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

// Taking ints allows values such as 0xe1 in the braces without a narrowing error, and appending
// one by one keeps zero bytes that a C string would end at.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += char(b);
  return s;
}

// The identity transform in 36 bytes: the first two diagonal values are 1.0 as 16.16 fixed point,
// the last is 1.0 as 2.30.
Be matrix() {
  return Be().u32(0x10000).u32(0).u32(0).u32(0).u32(0x10000).u32(0).u32(0).u32(0).u32(0x40000000);
}

// Times are in the file's timescale of 1000 per second. The field order matters, because the tests
// fill this with bare braces: data, key, dts, pts.
struct Sample {
  std::string data;
  int key;
  int64 dts;
  int64 pts;
};

// Writes the samples and finishes (or stops) the file; the file's bytes.
std::string write_segment(const TempDir &dir, const std::vector<Sample> &samples, int32 stop = 0,
                          const std::string &avcc = bytes({1, 0x64, 0, 0x1e, 0xff, 0xe1})) {
  std::string path = dir.file("seg.m4v");
  MP4_MUXER *muxer = nullptr;
  EXPECT_EQ(mp4muxer_create_mp4_h264(&muxer, path.c_str(), 1000, 640, 360,
                                     reinterpret_cast<const uint8 *>(avcc.data()), int32(avcc.size())),
            0);
  // A failed create has already been reported above, and the empty result keeps the null writer
  // from being used further.
  if (!muxer) return {};
  // Copied per round because push takes a writable pointer and turns start codes into lengths in
  // place; the caller's samples stay as declared.
  for (Sample s : samples) {
    EXPECT_EQ(mp4muxer_push_h264_sample(muxer, reinterpret_cast<uint8 *>(s.data.data()), int32(s.data.size()),
                                        s.key, s.dts, s.pts),
              0);
  }
  // The file has to be finished before it is read: the mdat size and the movie box are in place
  // only after this call with stop 0.
  EXPECT_EQ(mp4muxer_write2file(muxer, stop), 0);
  return read_file(path);
}

// The payload of the first box of this type inside the movie box.
std::string moov_payload(const std::string &file, const std::string &type) {
  // The mdat box starts at 40, so adding its size gives the movie box. With 22 media bytes the
  // size is 30 and the movie box is at 70.
  size_t moov = 40 + be32(file, 40);
  if (moov + 8 > file.size()) return {};
  // Searching from the movie box on keeps media bytes that happen to spell a type from matching.
  // The hit is the type field, so the box size lies four bytes before it and the payload four
  // bytes after.
  size_t at = file.find(type, moov);
  if (at == std::string::npos) return {};
  return file.substr(at + 4, be32(file, at - 4) - 8);
}

// Version and flags share one word, the version in the top byte: full(1) is version 0 with flag 1,
// which in a "url " box means that the media is in this same file.
std::string full(uint32_t version_flags) { return Be().u32(version_flags).s; }

// The samples have 9, 7 and 6 bytes, so n is 22, the movie box starts at 70 and the chunk offsets
// are 48, 57 and 64.
TEST(Mp4Muxer, ThreeSampleSegmentIsWrittenByteForByte) {
  TempDir dir;
  const std::string s1 = bytes({0, 0, 0, 5, 0x65, 0x88, 0x84, 0x00, 0x11});
  const std::string s2 = bytes({0, 0, 0, 3, 0x41, 0x9a, 0x22});
  const std::string s3 = bytes({0, 0, 0, 2, 0x41, 0x9b});
  const std::string avcc = bytes({1, 0x64, 0, 0x1e, 0xff, 0xe1, 0, 4, 0x67, 0x64, 0, 0x1e});
  std::string file = write_segment(dir, {{s1, 1, 1000, 1000}, {s2, 0, 1040, 1040}, {s3, 0, 1080, 1080}}, 0, avcc);

  const uint32_t n = uint32_t(s1.size() + s2.size() + s3.size());
  const size_t moov_at = 48 + n;
  ASSERT_GT(file.size(), moov_at + 28);
  // The creation time sits behind the moov header (8), the mvhd header (8) and the version word
  // (4). It is taken from the file and used in the expected bytes, so the clock cannot upset the
  // comparison, yet the three headers must still agree on it.
  const uint32_t now = be32(file, moov_at + 8 + 12);
  // MP4 times count seconds from 1904, Unix times from 1970; the constant is the distance. The sum
  // is made in 64 bits and then cut to the 32-bit field.
  const uint32_t wall = uint32_t(uint64_t(time(nullptr)) + 2082844800u);
  EXPECT_LE(now, wall);
  EXPECT_GE(now, wall - 3600);

  Be head;
  head.u32(32).str("ftypisom").u32(0x200).str("isomiso2avc1mp41").u32(8).str("free").u32(n + 8).str("mdat");
  const std::string mvhd = box("mvhd", Be().u32(0).u32(now).u32(now).u32(1000).u32(120).u32(0x10000).u16(0x100)
                                           .zeros(10).str(matrix().s).zeros(24).u32(2).s);
  // Flags 7 mark the track as enabled and used in movie and preview. Width and height are 16.16
  // fixed point here, while avc1 below holds plain 16-bit pixels.
  const std::string tkhd = box("tkhd", Be().u32(7).u32(now).u32(now).u32(1).zeros(4).u32(120).zeros(8).u16(0)
                                           .u16(0).u16(0x100).zeros(2).str(matrix().s).u32(640 << 16)
                                           .u32(360 << 16).s);
  const std::string mdhd = box("mdhd", Be().u32(0).u32(now).u32(now).u32(1000).u32(120).u16(0x7fff).u16(0).s);
  const std::string hdlr = box("hdlr", Be().u32(0).u32(0).str("vide").zeros(12).str("VideoHandler").u8(0).s);
  const std::string vmhd = box("vmhd", Be().u32(1).u16(0).zeros(6).s);
  const std::string dinf = box("dinf", box("dref", Be().u32(0).u32(1).str(box("url ", full(1))).s));
  // The avcC payload must be the configuration bytes given to create, unchanged. 0x480000 is 72
  // dpi in 16.16.
  const std::string avc1 = box("avc1", Be().zeros(6).u16(1).zeros(16).u16(640).u16(360).u32(0x480000)
                                           .u32(0x480000).u32(0).u16(1).zeros(32).u16(0x18).u16(0xffff)
                                           .str(box("avcC", avcc)).s);
  // The single stsc entry puts one sample in each chunk, which is why stco lists an offset for
  // each of the three samples. The stss box names sample 1 alone, and ctts has one run of three
  // zero offsets.
  const std::string stbl = box(
      "stbl", box("stsd", Be().u32(0).u32(1).str(avc1).s) +
                  box("stts", Be().u32(0).u32(2).u32(2).u32(40).u32(0).u32(0).s) +
                  box("stss", Be().u32(0).u32(1).u32(1).s) + box("ctts", Be().u32(0).u32(1).u32(3).u32(0).s) +
                  box("stsc", Be().u32(0).u32(1).u32(1).u32(1).u32(1).s) +
                  box("stsz", Be().u32(0).u32(0).u32(3).u32(uint32_t(s1.size())).u32(uint32_t(s2.size()))
                                  .u32(uint32_t(s3.size())).s) +
                  box("stco", Be().u32(0).u32(3).u32(48).u32(uint32_t(48 + s1.size()))
                                  .u32(uint32_t(48 + s1.size() + s2.size())).s));
  const std::string moov =
      box("moov", mvhd + box("trak", tkhd + box("mdia", mdhd + hdlr + box("minf", vmhd + dinf + stbl))));
  EXPECT_EQ(file, head.s + s1 + s2 + s3 + moov);
  // These sizes test the expected bytes themselves, so a slip in the builders above shows up as
  // such and not as a writer failure.
  EXPECT_EQ(head.s.size(), 48u);
  EXPECT_EQ(mvhd.size(), 108u);
  EXPECT_EQ(tkhd.size(), 92u);
  EXPECT_EQ(hdlr.size(), 45u);
}

// The check receives the whole file, so one case can look at several tables, at the media bytes or
// at the total size.
struct TableCase {
  const char *name;
  std::vector<Sample> samples;
  int32 stop;
  std::function<void(const std::string &file)> check;
};

// Needs a finished file, because it relies on the mdat size; the stop case cuts the file by fixed
// offsets instead.
std::string media(const std::string &file) { return file.substr(48, be32(file, 40) - 8); }

TEST(Mp4Muxer, SampleTablesAndData) {
  const std::string k = bytes({0, 0, 0, 1, 0x65, 1, 2, 3});
  // Three units behind four-byte start codes. A length also takes four bytes, so the conversion
  // leaves the sample at 21 bytes.
  const std::string annexb = bytes({0, 0, 0, 1, 0x67, 0xaa, 0xbb, 0, 0, 0, 1, 0x68, 0xcc, 0, 0, 0, 1, 0x65, 0x11,
                                    0x22, 0x33});
  // The first unit is 6 bytes long and contains 0 0 0 1 as plain data. Treating that as a start
  // code would overwrite it, so this sample must come through untouched.
  const std::string prefixed = bytes({0, 0, 0, 6, 0x65, 0, 0, 0, 1, 0x99, 0, 0, 0, 2, 0x41, 0x9a});
  const std::vector<TableCase> cases = {
      {"first sample at time 0 gives the next a delta of 40",
       {{k, 1, 0, 0}, {k, 0, 500, 500}, {k, 0, 540, 540}},
       0,
       [](const std::string &f) {
         // The gaps are 500 and 40, but the expected run is two of 40: after a first time of 0,
         // the first gap takes the value of the one that follows.
         EXPECT_EQ(moov_payload(f, "stts"), Be().u32(0).u32(2).u32(2).u32(40).u32(0).u32(0).s);
         // The duration is at 16, behind version, two times and timescale. It is 120, three
         // samples of 40, and not the 540 of the last time stamp.
         EXPECT_EQ(be32(moov_payload(f, "mdhd"), 16), 120u);
       }},
      {"B-frames give positive composition offsets",
       {{k, 1, 1000, 1080}, {k, 0, 1040, 1200}, {k, 0, 1080, 1120}, {k, 0, 1120, 1160}},
       0,
       [](const std::string &f) {
         // The offsets pts - dts are 80, 160, 40 and 40; equal neighbours merge, giving the runs
         // (1, 80), (1, 160), (2, 40).
         EXPECT_EQ(moov_payload(f, "ctts"), Be().u32(0).u32(3).u32(1).u32(80).u32(1).u32(160).u32(2).u32(40).s);
       }},
      {"presentation time 0 or below gives offset 0",
       {{k, 1, 1000, 0}, {k, 0, 1040, -5}, {k, 1, 1080, 1120}},
       0,
       [](const std::string &f) {
         // Times 0 and -5 both become offset 0 and share a run of two; the third sample keeps 1120
         // - 1080 = 40.
         EXPECT_EQ(moov_payload(f, "ctts"), Be().u32(0).u32(2).u32(2).u32(0).u32(1).u32(40).s);
         // Sync samples are numbered from 1, so the keys at index 0 and 2 are listed as 1 and 3.
         EXPECT_EQ(moov_payload(f, "stss"), Be().u32(0).u32(2).u32(1).u32(3).s);
       }},
      {"Annex B sample gets unit lengths, the last to the end",
       {{annexb, 1, 1000, 1000}},
       0,
       [](const std::string &f) {
         // The units become 3, 2 and 4 bytes long. No start code follows the last one, so its
         // length is counted to the end of the sample.
         EXPECT_EQ(media(f), bytes({0, 0, 0, 3, 0x67, 0xaa, 0xbb, 0, 0, 0, 2, 0x68, 0xcc, 0, 0, 0, 4, 0x65, 0x11,
                                    0x22, 0x33}));
       }},
      {"length-prefixed sample stays as it is",
       {{prefixed, 1, 1000, 1000}},
       0,
       [prefixed](const std::string &f) { EXPECT_EQ(media(f), prefixed); }},
      {"stop flag leaves mdat size 0 and no movie box",
       {{k, 1, 1000, 1000}, {prefixed, 0, 1040, 1040}},
       1,
       [k, prefixed](const std::string &f) {
         EXPECT_EQ(be32(f, 40), 0u);
         // An exact size proves that nothing follows the media. It must be an assertion, since
         // substr below throws when the file is shorter than its start. Only the second sample is
         // compared, because the start code of the first is replaced by a length.
         ASSERT_EQ(f.size(), 48 + k.size() + prefixed.size());
         EXPECT_EQ(f.substr(48 + k.size()), prefixed);
       }},
  };
  for (const TableCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory per case, so that a failed write cannot be hidden by the file of the case
    // before.
    TempDir dir;
    c.check(write_segment(dir, c.samples, c.stop));
  }
}

TEST(Mp4Muxer, FullWriterRefusesTheNextSample) {
  // A capacity of 0 must behave like 1000, so both rounds expect the same limit.
  for (int32 capacity : {1000, 0}) {
    TempDir dir;
    std::string path = dir.file("full.m4v");
    MP4_MUXER *muxer = nullptr;
    const uint8 avcc[] = {1, 0x64, 0, 0x1e};
    ASSERT_EQ(mp4muxer_create_mp4_h264(&muxer, path.c_str(), capacity, 64, 64, avcc, 4), 0);
    // With one byte behind it, the start code 0 0 0 1 equals the length 1, so the converted buffer
    // is the same as before and can be pushed again.
    uint8 sample[] = {0, 0, 0, 1, 0x41};
    int64 dts = 1000;
    for (int i = 0; i < 1000; i++) {
      sample[0] = 0;
      ASSERT_EQ(mp4muxer_push_h264_sample(muxer, sample, 5, i == 0, dts, dts), 0) << i;
      // Steps of 50 and 40 in turn keep neighbouring gaps from merging, which drives the time
      // table to its largest size.
      dts += i % 2 ? 40 : 50;
    }
    sample[0] = 0;
    EXPECT_NE(mp4muxer_push_h264_sample(muxer, sample, 5, 0, dts, dts), 0);
    // A refused sample must not spoil the writer: the file still finishes, and its mdat holds 1000
    // samples of 5 bytes with no trace of the extra one.
    ASSERT_EQ(mp4muxer_write2file(muxer, 0), 0);
    std::string file = read_file(path);
    EXPECT_EQ(be32(file, 40), 8u + 5000u);
    std::string stts = moov_payload(file, "stts");
    // The 999 gaps make 999 runs, and the table ends with the same closing entry as in the
    // three-sample test, hence 1000. In stsz the count comes after the version and the common
    // size, at 8.
    EXPECT_EQ(be32(stts, 4), 1000u);
    EXPECT_EQ(be32(moov_payload(file, "stsz"), 8), 1000u);
  }
}

TEST(Mp4Muxer, CreateFailuresLeaveNothing) {
  TempDir dir;
  // A non-null start value shows that create itself clears the pointer on failure. It is only
  // compared, not followed.
  MP4_MUXER *muxer = reinterpret_cast<MP4_MUXER *>(1);
  const uint8 avcc[] = {1, 0x64, 0, 0x1e};
  // The directory "none" does not exist, so the file cannot be opened; that has its own code,
  // apart from the -2 for failed allocations below.
  EXPECT_EQ(mp4muxer_create_mp4_h264(&muxer, dir.file("none/seg.m4v").c_str(), 0, 64, 64, avcc, 4), -3);
  EXPECT_EQ(muxer, nullptr);
  // Each allocation of create fails in turn; the next one is let through.
  for (int n = 0;; n++) {
    int32 rc;
    {
      // The inner block ends the life of the faults before the checks run, which may allocate too;
      // rc is declared outside so that it outlives the block.
      lumeo_test::Faults faults;
      faults.fail_heap_block_at(n);
      rc = mp4muxer_create_mp4_h264(&muxer, dir.file("seg.m4v").c_str(), 0, 64, 64, avcc, 4);
    }
    if (rc == 0) {
      // Success means that n has passed the last allocation. A count above 10 proves that failures
      // really were injected; without them the loop would end at n = 0.
      EXPECT_GT(n, 10);
      EXPECT_EQ(mp4muxer_write2file(muxer, 1), 0);
      break;
    }
    EXPECT_EQ(rc, -2) << n;
    EXPECT_EQ(muxer, nullptr);
  }
}

// Boxes the segment writer never emits, each written into a buffer.
TEST(Mp4Box, UnemittedBoxesAndVersionOneForms) {
  // Each case builds its box, writes it and gives it up again, so the loop below needs to know
  // only the buffer and the expected bytes.
  struct Case {
    const char *name;
    std::function<void(MP4_BUF *)> write;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"smhd",
       [](MP4_BUF *b) {
         MP4_SMHD *smhd = smhd_init();
         smhd->balance = 0x100;
         atom_writer(b, mp4_fourcc("smhd"), smhd, smhd_write);
         smhd_exit(smhd);
       },
       box("smhd", Be().u32(0).u16(0x100).u16(0).s)},
      {"mvex/trex",
       [](MP4_BUF *b) {
         MP4_MVEX *mvex = mvex_init();
         // The trex is handed to its parent, and only the parent gets an exit call. The track
         // number 1 and description index 1 in the expected bytes come from trex_init, as the case
         // does not set them.
         mvex->trex = trex_init();
         mvex->trex->default_sample_duration = 40;
         mvex->trex->default_sample_flags = 0x10000;
         atom_writer(b, mp4_fourcc("mvex"), mvex, mvex_write);
         mvex_exit(mvex);
       },
       box("mvex", box("trex", Be().u32(0).u32(1).u32(1).u32(40).u32(0).u32(0x10000).s))},
      {"edts/elst version 0",
       [](MP4_BUF *b) {
         MP4_EDTS *edts = edts_init();
         edts->elst = elst_init();
         edts->elst->count = 1;
         edts->elst->entries[0] = {1000, 80, 1, 0};
         atom_writer(b, mp4_fourcc("edts"), edts, edts_write);
         edts_exit(edts);
       },
       box("edts", box("elst", Be().u32(0).u32(1).u32(1000).u32(80).u16(1).u16(0).s))},
      {"elst version 1",
       [](MP4_BUF *b) {
         MP4_ELST *elst = elst_init();
         elst->version = 1;
         elst->count = 1;
         // Version 1 widens duration and media time to 64 bits, so -1 must appear as eight 0xff
         // bytes; the rate stays two 16-bit halves.
         elst->entries[0] = {1000, -1, 1, 0};
         atom_writer(b, mp4_fourcc("elst"), elst, elst_write);
         elst_exit(elst);
       },
       box("elst", Be().u32(0x01000000).u32(1).u64(1000).u64(~0ull).u16(1).u16(0).s)},
      {"audio sample entry with esds",
       [](MP4_BUF *b) {
         MP4_SAMPLE_ENTRY *entry = sample_entry_init(mp4_fourcc("mp4a"));
         entry->audio = audio_sample_entry_init();
         entry->audio->esds = esds_init();
         entry->audio->esds->es_id = 1;
         entry->audio->esds->decoder_specific = static_cast<uint8 *>(malloc(2));
         entry->audio->esds->decoder_specific[0] = 0x12;
         entry->audio->esds->decoder_specific[1] = 0x10;
         // The descriptor lengths depend on this. Each descriptor has a 5-byte header, so the
         // decoder part is 13 + 5 + 2 = 20, and the outer one is 3 + (5 + 20) + (5 + 1) = 34.
         entry->audio->esds->decoder_specific_size = 2;
         atom_writer(b, mp4_fourcc("mp4a"), entry, sample_entry_write);
         sample_entry_exit(entry);
       },
       box("mp4a", Be().zeros(6).u16(1).zeros(8).u16(2).u16(16).u16(0).u16(0).u32(44100u << 16).s +
                       box("esds", Be().u32(0).str(bytes({3, 0x80, 0x80, 0x80, 34, 0, 1, 0, 4, 0x80, 0x80, 0x80,
                                                          20, 0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5,
                                                          0x80, 0x80, 0x80, 2, 0x12, 0x10, 6, 0x80, 0x80, 0x80,
                                                          1, 2}))
                                       .s))},
      {"mvhd version 1",
       [](MP4_BUF *b) {
         MP4_MVHD *mvhd = mvhd_init();
         mvhd->version = 1;
         // Both halves are non-zero and differ, so a value cut to 32 bits or written with its
         // halves swapped would show.
         mvhd->creation_time = 0x100000002ull;
         mvhd->modification_time = 3;
         mvhd->duration = 0x500000006ull;
         atom_writer(b, mp4_fourcc("mvhd"), mvhd, mvhd_write);
         mvhd_exit(mvhd);
       },
       box("mvhd", Be().u32(0x01000000).u64(0x100000002ull).u64(3).u32(1000).u64(0x500000006ull).u32(0x10000)
                       .u16(0x100).zeros(10).str(matrix().s).zeros(24).u32(1).s)},
      {"tkhd version 1",
       [](MP4_BUF *b) {
         MP4_TKHD *tkhd = tkhd_init();
         tkhd->version = 1;
         tkhd->track_id = 1;
         tkhd->duration = 0x700000008ull;
         atom_writer(b, mp4_fourcc("tkhd"), tkhd, tkhd_write);
         tkhd_exit(tkhd);
       },
       box("tkhd", Be().u32(0x01000007).u64(0).u64(0).u32(1).zeros(4).u64(0x700000008ull).zeros(8).u16(0).u16(0)
                       .u16(0x100).zeros(2).str(matrix().s).u32(0).u32(0).s)},
      {"hdlr with mhlr counts its name",
       [](MP4_BUF *b) {
         MP4_HDLR *hdlr = hdlr_init();
         // With this component type the name is written behind a length byte, 5 for "Sound", and
         // still ends in a zero. The segment's own hdlr has type 0 and no length byte.
         hdlr->component_type = mp4_fourcc("mhlr");
         hdlr->handler_type = mp4_fourcc("soun");
         strcpy(hdlr->name, "Sound");
         atom_writer(b, mp4_fourcc("hdlr"), hdlr, hdlr_write);
         hdlr_exit(hdlr);
       },
       box("hdlr", Be().u32(0).str("mhlrsoun").zeros(12).u8(5).str("Sound").u8(0).s)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8> data(512);
    MP4_BUF buf;
    mp4_buf_init(&buf, data.data(), int64(data.size()));
    c.write(&buf);
    // Overflow is checked on its own, and the comparison then covers just the pos bytes written,
    // not the rest of the 512.
    EXPECT_EQ(buf.overflow, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data.data()), size_t(buf.pos)), c.expected);
  }
  // A box that does not fit marks the buffer and leaves its header unwritten.
  std::vector<uint8> small(12, 0xee);
  MP4_BUF buf;
  mp4_buf_init(&buf, small.data(), 12);
  MP4_SMHD *smhd = smhd_init();
  // The box needs 8 + 8 = 16 bytes and the buffer has 12. The 0xee fill makes an untouched first
  // byte recognisable.
  atom_writer(&buf, mp4_fourcc("smhd"), smhd, smhd_write);
  smhd_exit(smhd);
  EXPECT_EQ(buf.overflow, 1);
  EXPECT_EQ(small[0], 0xee);
}

// Packets of a real clip through the writer, then read back by ffprobe and ffmpeg.
std::string probe_packets(const std::string &path) {
  // Only sizes and key flags are listed. Time stamps are left out because the segment's times are
  // shifted by 1000 and containers differ in time base.
  return run_tool("ffprobe -v error -select_streams v:0 -show_entries packet=size,flags -of csv=p=0 " +
                  shell_quote(path));
}

std::string frame_hashes(const std::string &path) {
  std::istringstream in(run_tool("ffmpeg -v error -nostdin -i " + shell_quote(path) +
                                 " -map 0:v:0 -fps_mode passthrough -f framemd5 -"));
  std::string line, hashes;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Keeps only the hash after the last comma, as the fields before it carry time stamps that may
    // differ between source and segment. Passthrough stops ffmpeg from repeating or dropping
    // frames to even out the rate.
    hashes += line.substr(line.rfind(',') + 1) + "\n";
  }
  return hashes;
}

// Demuxes the clip's video packets into one segment at out; false when the clip cannot be read.
bool write_clip_segment(const std::string &src, const std::string &out) {
  AVFormatContext *fmt = nullptr;
  if (avformat_open_input(&fmt, src.c_str(), nullptr, nullptr) != 0) return false;
  // From here on failures are collected in ok instead of returning, so that the packet and the
  // input are freed on each path.
  bool ok = avformat_find_stream_info(fmt, nullptr) >= 0;
  // The clip must have its video as stream 0; packets of other streams are read and dropped.
  AVStream *st = fmt->streams[0];
  MP4_MUXER *muxer = nullptr;
  ok = ok && mp4muxer_create_mp4_h264(&muxer, out.c_str(), 1000, st->codecpar->width, st->codecpar->height,
                                      st->codecpar->extradata, st->codecpar->extradata_size) == 0;
  AVPacket *pkt = av_packet_alloc();
  const AVRational ms = {1, 1000};
  while (ok && av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == 0) {
      // Times shifted clear of 0, as the segment path hands them; no decoding time: the presentation time.
      int64 dts = 1000 + av_rescale_q(pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts, st->time_base, ms);
      // Both times get the same shift, so the composition offset is kept. Without it a first time
      // of 0, or a presentation time of 0 or below, would meet the special handling that the table
      // cases show.
      int64 pts = 1000 + av_rescale_q(pkt->pts, st->time_base, ms);
      ok = mp4muxer_push_h264_sample(muxer, pkt->data, pkt->size, pkt->flags & AV_PKT_FLAG_KEY, dts, pts) == 0;
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  // Finishing comes first in the expression so that it runs even when ok is already false; in the
  // other order, the short circuit would leave the writer open.
  return mp4muxer_write2file(muxer, 0) == 0 && ok;
}

TEST(Mp4Muxer, SegmentsFromRealPacketsReadBackAsTheSource) {
  TempDir dir;
  const std::string mp4 = media_clip("h264_640x360.mp4");
  ASSERT_FALSE(mp4.empty());
  bool made = false;
  // Stream copy puts the same coded pictures into other containers, so the writer meets other time
  // bases and packet layouts.
  for (const char *ext : {"mkv", "flv"}) {
    run_tool("ffmpeg -v error -nostdin -y -i " + shell_quote(mp4) + " -c copy " +
                 shell_quote(dir.file(std::string("src.") + ext)),
             &made);
    ASSERT_TRUE(made) << ext;
  }
  for (const std::string &src : {mp4, media_clip("video_only.mp4"), dir.file("src.mkv"), dir.file("src.flv")}) {
    SCOPED_TRACE(src);
    std::string out = dir.file("seg.m4v");
    ASSERT_TRUE(write_clip_segment(src, out));
    std::string want = probe_packets(src);
    // Two failed tool runs would give equal empty strings, so the source's listing must have real
    // content before it is compared. The hashes below get the same guard.
    EXPECT_GT(want.size(), 100u);
    EXPECT_EQ(probe_packets(out), want);
    std::string hashes = frame_hashes(src);
    EXPECT_GT(hashes.size(), 100u);
    EXPECT_EQ(frame_hashes(out), hashes);
  }
}

// The host's asset reader gives a written segment's pictures as ffmpeg decodes the source.
TEST(Mp4Muxer, SegmentsReadThroughTheAssetReaderAsTheSource) {
  TempDir dir;
  const std::string mp4 = media_clip("h264_640x360.mp4");
  ASSERT_FALSE(mp4.empty());
  bool made = false;
  run_tool("ffmpeg -v error -nostdin -y -i " + shell_quote(mp4) + " -c copy " + shell_quote(dir.file("src.flv")),
           &made);
  ASSERT_TRUE(made);
  for (const std::string &src : {mp4, dir.file("src.flv"), media_clip("w1366.mp4")}) {
    SCOPED_TRACE(src);
    std::string out = dir.file("seg.m4v");
    ASSERT_TRUE(write_clip_segment(src, out));
    // The frames lie back to back in one string, each width * height * 3 / 2 bytes: 345600 for
    // 640x360.
    const std::string reference = lumeo_test::ffmpeg_nv12_frames(src, false);
    ASSERT_FALSE(reference.empty());
    HOST_ASSET_READER *reader = nullptr;
    ASSERT_EQ(host_asset_reader_open(out.c_str(), HOST_PIXEL_FORMAT_420V, &reader), 0);
    int32 width = 0, height = 0;
    host_asset_reader_natural_size(reader, &width, &height);
    HOST_NV12_PICTURE picture;
    size_t count = 0;
    while (host_asset_reader_next_sample(reader, &picture) == 0) {
      // Rows may be padded, so the comparison gets the row sizes as well as the picture size.
      ASSERT_EQ(lumeo_test::nv12_picture_differs(picture.luma, picture.chroma, picture.luma_row_bytes,
                                                 picture.chroma_row_bytes, reference, count, width, height, false),
                "")
          << "picture " << count;
      ++count;
    }
    host_asset_reader_release(reader);
    // The loop ends on any non-zero result, an error included. Only the count shows that the
    // reader got through to the last picture.
    EXPECT_EQ(count, reference.size() / (static_cast<size_t>(width) * height * 3 / 2)) << "every sample";
  }
}

// Meant for a child process, since the size limit and the ignored signal hold for the whole
// process and would hit later tests.
std::string write_capped_segment(void *arg) {
  const std::string *paths = static_cast<const std::string *>(arg);
  // The default action of SIGXFSZ kills the process; ignored, a write past the limit fails with an
  // error that the writer has to live with.
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit = {20000, 20000};
  setrlimit(RLIMIT_FSIZE, &limit);
  // The final seek flushes into the limit and may report it; either way the writer finishes.
  write_clip_segment(paths[0], paths[1]);
  return "finished";
}

// Write errors are ignored while writing; the short file is what the reader then refuses.
TEST(Mp4Muxer, SegmentCutShortByTheFileSizeLimitIsUnreadable) {
  TempDir dir;
  const std::string paths[2] = {media_clip("h264_640x360.mp4"), dir.file("seg.m4v")};
  ASSERT_FALSE(paths[0].empty());
  // The fixed answer shows that the writer got to its end without crashing, whatever it reported.
  // The const_cast only serves the void pointer; the child just reads the paths.
  EXPECT_EQ(lumeo_test::run_in_child(write_capped_segment, const_cast<std::string *>(paths)), "finished");
  EXPECT_LE(read_file(paths[1]).size(), 20000u);
  // More than 48 bytes means that media was written behind the headers, so the cut falls inside
  // the data and not before it.
  EXPECT_GT(read_file(paths[1]).size(), 48u);
  // Starts as true so that the check passes only if the tool run really reports a failure.
  bool ok = true;
  run_tool("ffmpeg -v error -nostdin -i " + shell_quote(paths[1]) + " -f null - 2>/dev/null", &ok);
  EXPECT_FALSE(ok);
  HOST_ASSET_READER *reader = nullptr;
  EXPECT_NE(host_asset_reader_open(paths[1].c_str(), HOST_PIXEL_FORMAT_420V, &reader), 0);
}

}  // namespace
