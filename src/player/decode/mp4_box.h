// The box objects of the MP4 segment writer: each box has an init (defaults), an exit (frees it
// and its children) and a write (its payload after the 8-byte header), all big-endian.
#pragma once

#include "platform/sd_types.h"

// A bounded output buffer; a write past its end sets overflow and writes nothing more.
struct MP4_BUF {
  uint8 *data;
  int64 size;
  int64 pos;
  // The put functions and the box writers return void, so this flag is how a caller learns that
  // the output did not fit. Test it after the last write, before using the bytes.
  int32 overflow;
};

void mp4_buf_init(MP4_BUF *buf, uint8 *data, int64 size);
void mp4_put_u8(MP4_BUF *buf, uint32 v);
void mp4_put_u16(MP4_BUF *buf, uint32 v);
void mp4_put_u24(MP4_BUF *buf, uint32 v);
void mp4_put_u32(MP4_BUF *buf, uint32 v);
void mp4_put_u64(MP4_BUF *buf, uint64 v);
void mp4_put_bytes(MP4_BUF *buf, const void *data, int64 size);
void mp4_put_zeros(MP4_BUF *buf, int64 size);
// Takes a bare address instead of an MP4_BUF, so it has no end to check against: the caller must
// know that four bytes at that address lie inside the buffer. This suits a value known only later,
// such as a box size.
void mp4_put_u32_at(uint8 *at, uint32 v);

// Packs four characters with the first in the top byte, so a big-endian write puts them out in
// reading order: "avc1" gives 0x61766331. The array reference accepts only four characters plus
// the terminator; another literal length does not compile. The uint8 casts keep a negative char
// from spreading its sign bits over the other bytes.
constexpr uint32 mp4_fourcc(const char (&s)[5]) {
  return (uint32(uint8(s[0])) << 24) | (uint32(uint8(s[1])) << 16) | (uint32(uint8(s[2])) << 8) |
         uint32(uint8(s[3]));
}

// One untyped signature lets atom_writer call the writer of any box. The compiler cannot check
// that atom points to the struct the writer expects, so the two must be paired by hand.
typedef void (*MP4_ATOM_WRITE)(MP4_BUF *buf, const void *atom);

// A box the writer does not model, kept whole (header included) and copied through as it stands.
struct MP4_UNKNOWN_ATOM {
  uint8 *data;
  int32 size;
  MP4_UNKNOWN_ATOM *next;
};

// Emits one box when atom exists: reserves the header, writes the payload, fills size and type.
void atom_writer(MP4_BUF *buf, uint32 type, const void *atom, MP4_ATOM_WRITE write);
void atom_writer_unknown(MP4_BUF *buf, const MP4_UNKNOWN_ATOM *list);
// Appends a copy of a whole box to the list; 0, or -2 when memory runs out.
int32 unknown_atom_add(MP4_UNKNOWN_ATOM **list, const uint8 *data, int32 size);
void unknown_atom_exit(MP4_UNKNOWN_ATOM *list);

// Row by row, the first two columns are 16.16 and the third is 2.30, so 0x00010000 and 0x40000000
// both mean 1.0.
constexpr int32 MP4_IDENTITY_MATRIX[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

struct MP4_MVHD {
  uint8 version;
  uint32 flags;
  uint64 creation_time;
  uint64 modification_time;
  uint32 timescale;
  // Counted in timescale units: 90000 at a timescale of 45000 is 2 seconds. A version 0 box has
  // only 32 bits for it and for the two times, however wide the fields are here.
  uint64 duration;
  uint32 rate;
  uint16 volume;
  int32 matrix[9];
  uint32 next_track_id;
};

struct MP4_TKHD {
  uint8 version;
  uint32 flags;
  uint64 creation_time;
  uint64 modification_time;
  uint32 track_id;
  // In the movie timescale of MP4_MVHD, not the media timescale of MP4_MDHD; convert when copying
  // between them.
  uint64 duration;
  int16 layer;
  int16 alternate_group;
  uint16 volume;
  int32 matrix[9];
  // The pixel count sits in the upper half: 1280 is 0x05000000.
  uint32 width;   // 16.16
  uint32 height;  // 16.16
};

struct MP4_MDHD {
  uint8 version;
  uint32 flags;
  uint64 creation_time;
  uint64 modification_time;
  uint32 timescale;
  uint64 duration;
  // Three letters of five bits, each less 0x60: "und" is 21, 14, 4, which packs to 0x55C4.
  uint16 language;
};

struct MP4_HDLR {
  uint8 version;
  uint32 flags;
  uint32 component_type;  // "mhlr" makes the name a counted string
  uint32 handler_type;
  char name[64];
};

struct MP4_VMHD {
  uint8 version;
  uint32 flags;
  uint16 graphics_mode;
  uint16 opcolor[3];
};

struct MP4_SMHD {
  uint8 version;
  uint32 flags;
  int16 balance;
};

struct MP4_DREF_ENTRY {
  uint32 flags;
  char location[256];  // written only when flags lack 1 (media elsewhere)
};

struct MP4_DREF_TABLE {
  int32 count;
  int32 capacity;
  MP4_DREF_ENTRY *entries;
};

struct MP4_DREF {
  uint8 version;
  uint32 flags;
  MP4_DREF_TABLE *table;
};

struct MP4_DINF {
  MP4_DREF *dref;
};

struct MP4_AVCC {
  uint8 *data;
  int32 size;
};

struct MP4_VIDEO_SAMPLE_ENTRY {
  uint16 width;
  uint16 height;
  uint32 horizresolution;
  uint32 vertresolution;
  uint16 frame_count;
  // The first byte is the length of the name, which leaves at most 31 characters.
  uint8 compressorname[32];
  uint16 depth;
  MP4_AVCC *avcc;
};

struct MP4_ESDS {
  uint16 es_id;
  uint8 object_type;   // 0x40: MPEG-4 audio
  // 0x15 is (5 << 2) | (0 << 1) | 1.
  uint8 stream_type;   // 0x15: audio stream, upstream 0, reserved 1
  uint32 buffer_size;  // 24 bits
  uint32 max_bitrate;
  uint32 avg_bitrate;
  uint8 *decoder_specific;
  int32 decoder_specific_size;
};

struct MP4_AUDIO_SAMPLE_ENTRY {
  uint16 channel_count;
  uint16 sample_size;
  // 44100 becomes 0xAC440000. The integer half has 16 bits, so a rate above 65535 does not fit.
  uint32 sample_rate;  // Hz, written as 16.16
  MP4_ESDS *esds;
};

struct MP4_SAMPLE_ENTRY {
  uint32 type;  // "avc1", "mp4a"
  uint16 data_reference_index;
  MP4_VIDEO_SAMPLE_ENTRY *video;
  MP4_AUDIO_SAMPLE_ENTRY *audio;
};

struct MP4_STSD {
  uint8 version;
  uint32 flags;
  int32 count;
  // Room for one entry, so count must not exceed 1.
  MP4_SAMPLE_ENTRY *entries[1];
};

// One run covers count consecutive samples with the same value: deltas 1001, 1001, 1001, 1000 are
// stored as {3, 1001}, {1, 1000}.
struct MP4_RUN_ENTRY {
  uint32 count;
  uint32 value;
};

// Time-to-sample (value: delta) and composition offsets (value: offset).
struct MP4_RUN_TABLE {
  uint8 version;
  uint32 flags;
  int32 count;
  int32 capacity;
  MP4_RUN_ENTRY *entries;
};

// Sync samples and chunk offsets.
struct MP4_U32_TABLE {
  uint8 version;
  uint32 flags;
  int32 count;
  int32 capacity;
  // Entries are 32 bits, so a chunk offset of 4 GiB or more cannot be held.
  uint32 *values;
};

struct MP4_STSC_ENTRY {
  uint32 first_chunk;  // from 0 in memory, written from 1
  uint32 samples_per_chunk;
  uint32 sample_description_index;
};

struct MP4_STSC {
  uint8 version;
  uint32 flags;
  int32 count;
  // A single entry starting at chunk 0 applies to all chunks, so they share one samples_per_chunk.
  MP4_STSC_ENTRY entries[1];
};

struct MP4_STSZ {
  uint8 version;
  uint32 flags;
  // Nonzero means that all samples have this size and no list follows; 0 means that sizes holds
  // one per sample.
  uint32 sample_size;
  int32 count;
  int32 capacity;
  uint32 *sizes;
};

// The tables describe the same samples and must agree: the counts of the stts runs add up to the
// sample count in stsz.
struct MP4_STBL {
  MP4_STSD *stsd;
  MP4_RUN_TABLE *stts;
  // A missing box tells players that every sample is a sync sample, while a present but empty one
  // says that none is.
  MP4_U32_TABLE *stss;
  MP4_RUN_TABLE *ctts;
  MP4_STSC *stsc;
  MP4_STSZ *stsz;
  MP4_U32_TABLE *stco;
};

struct MP4_MINF {
  MP4_VMHD *vmhd;
  MP4_SMHD *smhd;
  MP4_DINF *dinf;
  MP4_STBL *stbl;
};

struct MP4_MDIA {
  MP4_MDHD *mdhd;
  MP4_HDLR *hdlr;
  MP4_MINF *minf;
};

struct MP4_ELST_ENTRY {
  uint64 segment_duration;
  // In the media timescale, unlike segment_duration, which uses the movie timescale. The value -1
  // marks an empty edit.
  int64 media_time;
  int16 media_rate_integer;
  int16 media_rate_fraction;
};

struct MP4_ELST {
  uint8 version;
  uint32 flags;
  int32 count;
  MP4_ELST_ENTRY entries[1];
};

struct MP4_EDTS {
  MP4_ELST *elst;
};

// Per-track defaults that movie fragments fall back on; track_id must match the one in MP4_TKHD.
struct MP4_TREX {
  uint8 version;
  uint32 flags;
  uint32 track_id;
  uint32 default_sample_description_index;
  uint32 default_sample_duration;
  uint32 default_sample_size;
  uint32 default_sample_flags;
};

struct MP4_MVEX {
  MP4_TREX *trex;
};

struct MP4_TRAK {
  MP4_UNKNOWN_ATOM *unknown;
  MP4_TKHD *tkhd;
  MP4_MDIA *mdia;
  MP4_EDTS *edts;
};

struct MP4_MOOV {
  MP4_UNKNOWN_ATOM *unknown;
  MP4_MVHD *mvhd;
  int32 track_count;
  // Holds one track, so track_count is 0 or 1.
  MP4_TRAK *traks[1];
  MP4_MVEX *mvex;
};

// init: allocate with defaults (nullptr when memory runs out); exit: free it and its children.
MP4_MOOV *moov_init();
// Children go with their parent, so pointers taken from inside the tree are dead after this, and a
// child must not be freed separately while still attached.
void moov_exit(MP4_MOOV *moov);
void moov_write(MP4_BUF *buf, const void *atom);
MP4_MVHD *mvhd_init();
void mvhd_exit(MP4_MVHD *mvhd);
void mvhd_write(MP4_BUF *buf, const void *atom);
MP4_TRAK *trak_init();
void trak_exit(MP4_TRAK *trak);
void trak_write(MP4_BUF *buf, const void *atom);
MP4_TKHD *tkhd_init();
void tkhd_exit(MP4_TKHD *tkhd);
void tkhd_write(MP4_BUF *buf, const void *atom);
MP4_MDIA *mdia_init();
void mdia_exit(MP4_MDIA *mdia);
void mdia_write(MP4_BUF *buf, const void *atom);
MP4_MDHD *mdhd_init();
void mdhd_exit(MP4_MDHD *mdhd);
void mdhd_write(MP4_BUF *buf, const void *atom);
MP4_HDLR *hdlr_init();
void hdlr_exit(MP4_HDLR *hdlr);
void hdlr_write(MP4_BUF *buf, const void *atom);
MP4_MINF *minf_init();
void minf_exit(MP4_MINF *minf);
void minf_write(MP4_BUF *buf, const void *atom);
MP4_VMHD *vmhd_init();
void vmhd_exit(MP4_VMHD *vmhd);
void vmhd_write(MP4_BUF *buf, const void *atom);
MP4_SMHD *smhd_init();
void smhd_exit(MP4_SMHD *smhd);
void smhd_write(MP4_BUF *buf, const void *atom);
MP4_DINF *dinf_init();
void dinf_exit(MP4_DINF *dinf);
void dinf_write(MP4_BUF *buf, const void *atom);
MP4_DREF *dref_init();
void dref_exit(MP4_DREF *dref);
void dref_write(MP4_BUF *buf, const void *atom);
MP4_DREF_TABLE *dref_table_init(int32 capacity);
void dref_table_exit(MP4_DREF_TABLE *table);
MP4_STBL *stbl_init(int32 capacity);
void stbl_exit(MP4_STBL *stbl);
void stbl_write(MP4_BUF *buf, const void *atom);
MP4_STSD *stsd_init();
void stsd_exit(MP4_STSD *stsd);
void stsd_write(MP4_BUF *buf, const void *atom);
MP4_SAMPLE_ENTRY *sample_entry_init(uint32 type);
void sample_entry_exit(MP4_SAMPLE_ENTRY *entry);
void sample_entry_write(MP4_BUF *buf, const void *atom);
MP4_VIDEO_SAMPLE_ENTRY *video_sample_entry_init();
void video_sample_entry_exit(MP4_VIDEO_SAMPLE_ENTRY *entry);
void video_sample_entry_write(MP4_BUF *buf, const void *atom);
MP4_AUDIO_SAMPLE_ENTRY *audio_sample_entry_init();
void audio_sample_entry_exit(MP4_AUDIO_SAMPLE_ENTRY *entry);
void audio_sample_entry_write(MP4_BUF *buf, const void *atom);
MP4_AVCC *avcc_init(const uint8 *data, int32 size);
void avcc_exit(MP4_AVCC *avcc);
void avcc_write(MP4_BUF *buf, const void *atom);
MP4_ESDS *esds_init();
void esds_exit(MP4_ESDS *esds);
void esds_write(MP4_BUF *buf, const void *atom);
// Shares its struct with ctts, so the compiler will not notice if the two tables are swapped; stss
// and stco share one too.
MP4_RUN_TABLE *stts_init(int32 capacity);
void stts_exit(MP4_RUN_TABLE *stts);
void stts_write(MP4_BUF *buf, const void *atom);
MP4_RUN_TABLE *ctts_init(int32 capacity);
void ctts_exit(MP4_RUN_TABLE *ctts);
void ctts_write(MP4_BUF *buf, const void *atom);
MP4_U32_TABLE *stss_init(int32 capacity);
void stss_exit(MP4_U32_TABLE *stss);
void stss_write(MP4_BUF *buf, const void *atom);
MP4_U32_TABLE *stco_init(int32 capacity);
void stco_exit(MP4_U32_TABLE *stco);
void stco_write(MP4_BUF *buf, const void *atom);
// Needs no capacity, since the entry lies inside the struct; the same holds for elst_init.
MP4_STSC *stsc_init();
void stsc_exit(MP4_STSC *stsc);
void stsc_write(MP4_BUF *buf, const void *atom);
MP4_STSZ *stsz_init(int32 capacity);
void stsz_exit(MP4_STSZ *stsz);
void stsz_write(MP4_BUF *buf, const void *atom);
MP4_EDTS *edts_init();
void edts_exit(MP4_EDTS *edts);
void edts_write(MP4_BUF *buf, const void *atom);
MP4_ELST *elst_init();
void elst_exit(MP4_ELST *elst);
void elst_write(MP4_BUF *buf, const void *atom);
MP4_MVEX *mvex_init();
void mvex_exit(MP4_MVEX *mvex);
void mvex_write(MP4_BUF *buf, const void *atom);
MP4_TREX *trex_init();
void trex_exit(MP4_TREX *trex);
void trex_write(MP4_BUF *buf, const void *atom);
