// MP4 segment writer: the fixed head, samples appended as they come, sample tables kept in
// memory and the movie box built once at the end.
#include "player/decode/mp4_muxer.h"

#include <cstring>
#include <ctime>

#include "player/base/oxa_base.h"

// Builds the whole box tree in memory first, then opens the file and writes the 40 head bytes and
// an mdat header whose length is still zero. Samples then go straight to disk while their sizes,
// offsets and times collect in the tree's tables. Finishing writes the movie box behind the last
// sample and seeks back to fill in the mdat length. The calls share mdat_end, the file position
// where the next sample or the movie box starts. A muxer goes through create, any number of pushes
// and one write2file, which frees it.
static const uint8 MP4_HEAD[MP4_HEAD_SIZE] = {
    0x00, 0x00, 0x00, 0x20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0x00, 0x00, 0x02, 0x00,
    'i',  's',  'o',  'm',  'i', 's', 'o', '2', 'a', 'v', 'c', '1', 'm',  'p',  '4',  '1',
    0x00, 0x00, 0x00, 0x08, 'f', 'r', 'e', 'e'};
static_assert(sizeof(MP4_HEAD) == MP4_FTYP_SIZE + 8, "ftyp and free");

// Seconds from 1904 to 1970: 66 years with 17 leap days are 24107 days, times 86400. MP4 times
// count from 1904 and time() from 1970.
constexpr uint64 MP4_EPOCH_1904 = 2082844800;
// The movie box's bytes beyond its tables and the avcC, with room to spare.
constexpr int64 MP4_MOOV_FIXED = 683;

// Hangs new boxes on the tree before testing them, so a -2 from halfway leaves the finished ones
// reachable through moov_atom, and the caller cleans up with one _mp4muxer_free.
static int32 _mp4muxer_build_track(MP4_MUXER *muxer, int32 width, int32 height, const uint8 *avcc,
                                   int32 avcc_size) {
  MP4_MOOV *moov = muxer->moov_atom;
  uint64 now = uint64(time(nullptr)) + MP4_EPOCH_1904;
  MP4_TRAK *trak = trak_init();
  moov->traks[0] = trak;
  moov->track_count = trak ? 1 : 0;
  moov->mvhd = mvhd_init();
  if (!trak || !moov->mvhd) return -2;
  moov->mvhd->creation_time = moov->mvhd->modification_time = now;
  moov->mvhd->next_track_id = 2;
  trak->tkhd = tkhd_init();
  trak->mdia = mdia_init();
  if (!trak->tkhd || !trak->mdia) return -2;
  trak->tkhd->creation_time = trak->tkhd->modification_time = now;
  trak->tkhd->track_id = 1;
  // The track header holds 16.16 fixed point, so 1280 becomes 0x05000000. The sample entry further
  // down takes plain 16-bit pixels.
  trak->tkhd->width = uint32(width) << 16;
  trak->tkhd->height = uint32(height) << 16;
  MP4_MDIA *mdia = trak->mdia;
  mdia->mdhd = mdhd_init();
  mdia->hdlr = hdlr_init();
  mdia->minf = minf_init();
  if (!mdia->mdhd || !mdia->hdlr || !mdia->minf) return -2;
  mdia->mdhd->creation_time = mdia->mdhd->modification_time = now;
  mdia->hdlr->handler_type = mp4_fourcc("vide");
  strcpy(mdia->hdlr->name, "VideoHandler");
  MP4_MINF *minf = mdia->minf;
  minf->vmhd = vmhd_init();
  minf->dinf = dinf_init();
  minf->stbl = stbl_init(muxer->capacity);
  if (!minf->vmhd || !minf->dinf || !minf->stbl) return -2;
  minf->dinf->dref = dref_init();
  if (!minf->dinf->dref) return -2;
  minf->dinf->dref->table = dref_table_init(1);
  if (!minf->dinf->dref->table) return -2;
  minf->dinf->dref->table->count = 1;
  // Flag 1 marks the media data as lying in this same file, so the entry needs no location.
  minf->dinf->dref->table->entries[0].flags = 1;
  MP4_STBL *stbl = minf->stbl;
  stbl->stsc->count = 1;
  // One run covers the whole track with one sample per chunk, which is why a push records a chunk
  // offset for its sample.
  stbl->stsc->entries[0] = {0, 1, 1};
  MP4_SAMPLE_ENTRY *entry = sample_entry_init(mp4_fourcc("avc1"));
  if (!entry) return -2;
  stbl->stsd->entries[0] = entry;
  stbl->stsd->count = 1;
  entry->video = video_sample_entry_init();
  if (!entry->video) return -2;
  entry->video->width = uint16(width);
  entry->video->height = uint16(height);
  entry->video->avcc = avcc_init(avcc, avcc_size);
  return entry->video->avcc ? 0 : -2;
}

// Also cleans up failed creates: the struct was zeroed, so file is null until the open succeeds.
static void _mp4muxer_free(MP4_MUXER *muxer) {
  if (muxer->file) oxa_fclose(muxer->file);
  moov_exit(muxer->moov_atom);
  oxa_free(muxer);
}

// The tree comes before the file, so running out of memory leaves no file behind and an existing
// one untouched. *out is set on success alone.
int32 mp4muxer_create_mp4_h264(MP4_MUXER **out, const char *path, int32 capacity, int32 width, int32 height,
                               const uint8 *avcc, int32 avcc_size) {
  *out = nullptr;
  MP4_MUXER *muxer = static_cast<MP4_MUXER *>(oxa_malloc(sizeof(MP4_MUXER)));
  if (!muxer) return -2;
  memset(muxer, 0, sizeof(*muxer));
  muxer->capacity = capacity > 0 ? capacity : MP4_DEFAULT_CAPACITY;
  muxer->avcc_size = avcc_size > 0 ? avcc_size : 0;
  muxer->ftyp = {mp4_fourcc("ftyp"), MP4_HEAD_SIZE, 0};
  muxer->ftyp_data = MP4_HEAD;
  muxer->moov.type = mp4_fourcc("moov");
  muxer->mdat = {mp4_fourcc("mdat"), 0, MP4_MDAT_OFFSET};
  // The first sample lands at 48, behind the 40 head bytes and the 8-byte mdat header.
  muxer->mdat_end = MP4_MDAT_OFFSET + 8;
  muxer->moov_atom = moov_init();
  if (!muxer->moov_atom || _mp4muxer_build_track(muxer, width, height, avcc, avcc_size) != 0) {
    _mp4muxer_free(muxer);
    return -2;
  }
  muxer->file = oxa_fopen(path, "wb");
  if (!muxer->file) {
    _mp4muxer_free(muxer);
    return -3;
  }
  static const uint8 mdat_header[8] = {0, 0, 0, 0, 'm', 'd', 'a', 't'};
  muxer->bytes_written += int64(oxa_fwrite(muxer->ftyp_data, 1, MP4_HEAD_SIZE, muxer->file));
  muxer->bytes_written += int64(oxa_fwrite(mdat_header, 1, sizeof(mdat_header), muxer->file));
  *out = muxer;
  return 0;
}

// Works in place because a start code and a length both take four bytes. Data that doesn't begin
// with a start code stays as it is. Example: 00 00 00 01 65 AA BB 00 00 00 01 41 CC has units at 0
// and 7; the lengths written are 7-0-4 = 3 and 13-7-4 = 2.
void mp4_annexb_to_length_prefixed(uint8 *data, int32 size) {
  static const uint8 start[4] = {0, 0, 0, 1};
  int32 at = 0;
  while (at + 4 <= size && memcmp(data + at, start, 4) == 0) {
    int32 next = at + 4;
    while (next + 4 <= size && memcmp(data + next, start, 4) != 0) next++;
    // Fewer than four bytes remain, so no further start code fits and the last unit runs to the
    // end.
    if (next + 4 > size) next = size;
    mp4_put_u32_at(data + at, uint32(next - at - 4));
    at = next;
  }
}

// Run-length time-to-sample with one open {0, 0} entry: a delta is the duration of the sample
// before it, so the last sample's duration stays open.
static void _mp4muxer_stts_add(MP4_RUN_TABLE *stts, uint32 delta) {
  // The first sample has none before it, so this call just opens the entry and drops its delta.
  if (stts->count == 0) {
    stts->entries[0] = {0, 0};
    stts->count = 1;
    return;
  }
  if (stts->count >= 2 && stts->entries[stts->count - 2].value == delta) {
    stts->entries[stts->count - 2].count++;
    return;
  }
  // Closes the open entry and opens another. Deltas 40, 40, 40, 33 give {2,40}, {1,33}, {0,0}.
  // Since the first call adds one entry and later calls at most one, n samples need at most n
  // entries.
  stts->entries[stts->count - 1] = {1, delta};
  stts->entries[stts->count] = {0, 0};
  stts->count++;
}

// The offset belongs to the sample itself, so no entry stays open: 0, 80, 80 become {1,0}, {2,80}.
static void _mp4muxer_ctts_add(MP4_RUN_TABLE *ctts, uint32 offset) {
  if (ctts->count > 0 && ctts->entries[ctts->count - 1].value == offset) {
    ctts->entries[ctts->count - 1].count++;
    return;
  }
  ctts->entries[ctts->count++] = {1, offset};
}

static MP4_STBL *_mp4muxer_stbl(const MP4_MUXER *muxer) {
  return muxer->moov_atom->traks[0]->mdia->minf->stbl;
}

int32 mp4muxer_push_h264_sample(MP4_MUXER *muxer, uint8 *data, int32 size, int32 keyframe, int64 dts_ms,
                                int64 pts_ms) {
  MP4_STBL *stbl = _mp4muxer_stbl(muxer);
  // Checking the size table covers the others too, as a sample adds at most one entry to each.
  if (stbl->stsz->count >= muxer->capacity || size < 0) return -1;
  // Without an earlier time the delta is taken as 40. Otherwise dts_ms must not be below the
  // previous one, or the unsigned difference wraps to a huge value.
  uint32 delta = muxer->last_dts_ms == 0 ? 40 : uint32(dts_ms - muxer->last_dts_ms);
  stbl->stsz->sizes[stbl->stsz->count++] = uint32(size);
  stbl->stco->values[stbl->stco->count++] = uint32(muxer->mdat_end);
  _mp4muxer_stts_add(stbl->stts, delta);
  muxer->last_dts_ms = dts_ms;
  muxer->media_duration += delta;
  // A pts of zero or less counts as unknown and gives offset 0; pts 120 with dts 40 gives 80.
  _mp4muxer_ctts_add(stbl->ctts, pts_ms > 0 ? uint32(pts_ms - dts_ms) : 0);
  // Must follow the size entry: the count then is this sample's number counted from 1, as the sync
  // table needs.
  if (keyframe) stbl->stss->values[stbl->stss->count++] = uint32(stbl->stsz->count);
  // The rewrite keeps the byte count, so the size recorded above still holds.
  if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) {
    mp4_annexb_to_length_prefixed(data, size);
  }
  muxer->bytes_written += int64(oxa_fwrite(data, 1, size_t(size), muxer->file));
  muxer->mdat_end += size;
  return 0;
}

// Upper bound for the movie box buffer. With a 40-byte avcC, 100 samples, 4 keyframes, 2 stts runs
// and 1 ctts run: 40 + 4*204 + 8*3 + 12 + 683 = 1575.
static int64 _mp4muxer_moov_capacity(const MP4_MUXER *muxer) {
  const MP4_STBL *stbl = _mp4muxer_stbl(muxer);
  return muxer->avcc_size + 4 * int64(stbl->stsz->count + stbl->stss->count + stbl->stco->count) +
         8 * int64(stbl->stts->count + stbl->ctts->count) + 12 * int64(stbl->stsc->count) + MP4_MOOV_FIXED;
}

static int32 _mp4muxer_finish(MP4_MUXER *muxer) {
  MP4_MOOV *moov = muxer->moov_atom;
  MP4_MDHD *mdhd = moov->traks[0]->mdia->mdhd;
  // The durations have to be set before moov_write turns the tree into bytes. The movie and track
  // headers use thousandths of a second, so the media duration is rescaled by the track's own
  // timescale.
  mdhd->duration = muxer->media_duration;
  moov->mvhd->timescale = 1000;
  moov->mvhd->duration = 1000 * muxer->media_duration / mdhd->timescale;
  moov->traks[0]->tkhd->duration = moov->mvhd->duration;
  int64 capacity = _mp4muxer_moov_capacity(muxer);
  uint8 *data = static_cast<uint8 *>(oxa_malloc(size_t(capacity)));
  if (!data) return -2;
  MP4_BUF buf;
  mp4_buf_init(&buf, data, capacity);
  atom_writer(&buf, muxer->moov.type, moov, moov_write);
  muxer->moov.offset = muxer->mdat_end;
  muxer->moov.size = buf.pos;
  if (!buf.overflow) muxer->bytes_written += int64(oxa_fwrite(data, 1, size_t(buf.pos), muxer->file));
  oxa_free(data);
  // The length counts the box's own 8-byte header: 1000 sample bytes give 1048 - 40 = 1008. The
  // seek goes to the length field, and the type behind it stays.
  muxer->mdat.size = muxer->mdat_end - MP4_MDAT_OFFSET;
  int32 err = oxa_fseek(muxer->file, MP4_MDAT_OFFSET, SEEK_SET);
  if (err != 0) return err;
  uint8 size_be[4];
  mp4_put_u32_at(size_be, uint32(muxer->mdat.size));
  oxa_fwrite(size_be, 1, sizeof(size_be), muxer->file);
  return 0;
}

// The muxer is gone after this call whatever it returns. With stop set the file stays on disk
// without a movie box and with a zero mdat length.
int32 mp4muxer_write2file(MP4_MUXER *muxer, int32 stop) {
  if (!muxer) return 0;
  int32 err = stop ? 0 : _mp4muxer_finish(muxer);
  _mp4muxer_free(muxer);
  return err;
}
