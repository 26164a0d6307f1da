// The MP4 box family: defaults, freeing and the big-endian payload of each box, field by field.
#include "player/decode/mp4_box.h"

#include <cstring>

#include "player/base/oxa_base.h"

// Whole-box sizes the file layout fixes, spelled out field by field.
constexpr int32 MP4_FULL_HEADER = 8 + 4;
constexpr int32 MP4_MATRIX_BYTES = 9 * 4;
// The sums hold for version 0, where each time takes 4 bytes; version 1 adds 4 for each of the
// three times in mvhd, giving 120. They check only the arithmetic spelled out here, so a change to
// a writer has to be carried over by hand.
static_assert(MP4_FULL_HEADER + 4 + 4 + 4 + 4 + 4 + 2 + 2 + 8 + MP4_MATRIX_BYTES + 24 + 4 == 108, "mvhd");
static_assert(MP4_FULL_HEADER + 4 + 4 + 4 + 4 + 4 + 8 + 2 + 2 + 2 + 2 + MP4_MATRIX_BYTES + 4 + 4 == 92, "tkhd");
static_assert(MP4_FULL_HEADER + 4 + 4 + 4 + 4 + 2 + 2 == 32, "mdhd");
// The 13 bytes of the name include its closing zero. The sum leaves out the length byte that
// hdlr_write adds for an mhlr component.
static_assert(MP4_FULL_HEADER + 4 + 4 + 12 + sizeof("VideoHandler") == 45, "hdlr");
static_assert(MP4_FULL_HEADER + 2 + 3 * 2 == 20, "vmhd");
// One entry without a location string: the second full header is that entry's whole box.
static_assert(MP4_FULL_HEADER + 4 + MP4_FULL_HEADER == 28, "dref");
static_assert(8 + 28 == 36, "dinf");
static_assert(MP4_FULL_HEADER + 4 + 3 * 4 == 28, "stsc");

// The zeroed memory is what the init functions build on: version 0, no entries and null children,
// which the exit functions and atom_writer both accept.
static void *_mp4_calloc(size_t size) {
  void *p = oxa_malloc(size);
  if (p) memset(p, 0, size);
  return p;
}

// No constructor runs, so the box structs have to stay plain data for which all-zero bytes are a
// valid state.
template <typename T>
static T *_mp4_new() {
  return static_cast<T *>(_mp4_calloc(sizeof(T)));
}

// A table record with its entries preallocated for capacity; nullptr when memory runs out.
template <typename T, typename E>
static T *_mp4_table_new(E *T::*entries, int32 capacity) {
  // The member pointer picks the array to allocate, so one helper serves tables whose arrays have
  // different names and element types. The result is all or nothing: when the array fails, the
  // record is freed too.
  T *table = _mp4_new<T>();
  if (!table) return nullptr;
  table->*entries = static_cast<E *>(_mp4_calloc(sizeof(E) * size_t(capacity)));
  if (!(table->*entries)) {
    oxa_free(table);
    return nullptr;
  }
  table->capacity = capacity;
  return table;
}

// The buffer only borrows data. Nothing here grows or frees it, so the caller keeps it alive while
// boxes are written and looks at overflow afterwards.
void mp4_buf_init(MP4_BUF *buf, uint8 *data, int64 size) {
  buf->data = data;
  buf->size = size;
  buf->pos = 0;
  buf->overflow = 0;
}

// Claims the next n bytes, or none. Overflow is sticky: with 2 bytes left a 4-byte field fails,
// and a later 1-byte field is refused although it would fit, so the output never continues after a
// gap. Comparing n with the space left avoids a sum that could overflow.
static uint8 *_mp4_reserve(MP4_BUF *buf, int64 n) {
  if (buf->overflow || n > buf->size - buf->pos) {
    buf->overflow = 1;
    return nullptr;
  }
  uint8 *at = buf->data + buf->pos;
  buf->pos += n;
  return at;
}

// Writes the low bytes of v, highest first: 0x0102 in 4 bytes becomes 00 00 01 02, and higher bits
// that don't fit the width are dropped. The field is reserved whole, so an overflow never leaves
// half of one.
static void _mp4_put_be(MP4_BUF *buf, uint64 v, int32 bytes) {
  uint8 *at = _mp4_reserve(buf, bytes);
  if (!at) return;
  for (int32 i = 0; i < bytes; i++) at[i] = uint8(v >> (8 * (bytes - 1 - i)));
}

void mp4_put_u8(MP4_BUF *buf, uint32 v) { _mp4_put_be(buf, v, 1); }
void mp4_put_u16(MP4_BUF *buf, uint32 v) { _mp4_put_be(buf, v, 2); }
void mp4_put_u24(MP4_BUF *buf, uint32 v) { _mp4_put_be(buf, v, 3); }
void mp4_put_u32(MP4_BUF *buf, uint32 v) { _mp4_put_be(buf, v, 4); }
void mp4_put_u64(MP4_BUF *buf, uint64 v) { _mp4_put_be(buf, v, 8); }

void mp4_put_bytes(MP4_BUF *buf, const void *data, int64 size) {
  uint8 *at = _mp4_reserve(buf, size);
  // A size of 0 skips the copy, so data may then be null.
  if (at && size > 0) memcpy(at, data, size_t(size));
}

// Reserved fields are cleared explicitly because the caller's buffer may hold old bytes.
void mp4_put_zeros(MP4_BUF *buf, int64 size) {
  uint8 *at = _mp4_reserve(buf, size);
  if (at && size > 0) memset(at, 0, size_t(size));
}

// Has no bounds check and doesn't move the position: the four bytes at this address must already
// be reserved, as atom_writer's header is.
void mp4_put_u32_at(uint8 *at, uint32 v) {
  at[0] = uint8(v >> 24);
  at[1] = uint8(v >> 16);
  at[2] = uint8(v >> 8);
  at[3] = uint8(v);
}

// Full boxes start with these 4 bytes; only the low 24 bits of flags are kept.
static void _mp4_put_full(MP4_BUF *buf, uint8 version, uint32 flags) {
  mp4_put_u8(buf, version);
  mp4_put_u24(buf, flags);
}

static void _mp4_put_matrix(MP4_BUF *buf, const int32 *matrix) {
  for (int32 i = 0; i < 9; i++) mp4_put_u32(buf, uint32(matrix[i]));
}

// Version 1 carries 64-bit times and duration, version 0 their low 32 bits.
static void _mp4_put_time(MP4_BUF *buf, uint8 version, uint64 v) {
  // The version must be the one already put in the box's header, since a reader derives the width
  // of the time fields from it.
  if (version == 1) {
    mp4_put_u64(buf, v);
  } else {
    mp4_put_u32(buf, uint32(v));
  }
}

// Frames one box around the payload that write produces. A null atom gives no output, which is how
// optional children are left out, and the write functions can therefore take their atom as
// non-null.
void atom_writer(MP4_BUF *buf, uint32 type, const void *atom, MP4_ATOM_WRITE write) {
  if (!atom) return;
  int64 start = buf->pos;
  // The size is known only after the payload, so the header is reserved now and filled last. This
  // nests: children are complete before the parent's size is taken. A vmhd starting at 100 ends at
  // 120 and gets size 20, header included.
  uint8 *header = _mp4_reserve(buf, 8);
  if (!header) return;
  write(buf, atom);
  // After an overflow the header stays unfilled, here and in the enclosing boxes, so the buffer's
  // content is unusable.
  if (buf->overflow) return;
  mp4_put_u32_at(header, uint32(buf->pos - start));
  mp4_put_u32_at(header + 4, type);
}

void atom_writer_unknown(MP4_BUF *buf, const MP4_UNKNOWN_ATOM *list) {
  // No header is added here, so each data block has to be a complete box with its own size and
  // type.
  for (; list; list = list->next) mp4_put_bytes(buf, list->data, list->size);
}

// Appends a copy at the tail, so the boxes are written in the order they were added, and the
// caller keeps its own data. Returns 0, or -2 with the list unchanged.
int32 unknown_atom_add(MP4_UNKNOWN_ATOM **list, const uint8 *data, int32 size) {
  MP4_UNKNOWN_ATOM *atom = _mp4_new<MP4_UNKNOWN_ATOM>();
  // At least one byte is requested, so a null result means memory ran out and not that the box was
  // empty.
  uint8 *copy = static_cast<uint8 *>(oxa_malloc(size_t(size > 0 ? size : 1)));
  if (!atom || !copy) {
    oxa_free(atom);
    oxa_free(copy);
    return -2;
  }
  memcpy(copy, data, size_t(size));
  atom->data = copy;
  atom->size = size;
  while (*list) list = &(*list)->next;
  *list = atom;
  return 0;
}

void unknown_atom_exit(MP4_UNKNOWN_ATOM *list) {
  while (list) {
    // The link is read before its node is freed.
    MP4_UNKNOWN_ATOM *next = list->next;
    oxa_free(list->data);
    oxa_free(list);
    list = next;
  }
}

MP4_MOOV *moov_init() { return _mp4_new<MP4_MOOV>(); }

// The tree owns what is attached to it: freeing moov frees the header, tracks, extension box and
// unknown boxes, so a child must not be freed separately or shared between parents.
void moov_exit(MP4_MOOV *moov) {
  if (!moov) return;
  unknown_atom_exit(moov->unknown);
  mvhd_exit(moov->mvhd);
  for (int32 i = 0; i < moov->track_count; i++) trak_exit(moov->traks[i]);
  mvex_exit(moov->mvex);
  oxa_free(moov);
}

// Takes an untyped pointer to match MP4_ATOM_WRITE, as the other write functions do. A null slot
// below track_count is skipped here and in moov_exit alike.
void moov_write(MP4_BUF *buf, const void *atom) {
  const MP4_MOOV *moov = static_cast<const MP4_MOOV *>(atom);
  atom_writer(buf, mp4_fourcc("mvhd"), moov->mvhd, mvhd_write);
  atom_writer(buf, mp4_fourcc("mvex"), moov->mvex, mvex_write);
  for (int32 i = 0; i < moov->track_count; i++) atom_writer(buf, mp4_fourcc("trak"), moov->traks[i], trak_write);
  atom_writer_unknown(buf, moov->unknown);
}

// Starts with millisecond ticks, rate 1.0 in 16.16 fixed point and volume 1.0 in 8.8. The format
// wants next_track_id above the track ids in use, so it has to be raised when tracks are added.
MP4_MVHD *mvhd_init() {
  MP4_MVHD *mvhd = _mp4_new<MP4_MVHD>();
  if (!mvhd) return nullptr;
  mvhd->timescale = 1000;
  mvhd->rate = 0x00010000;
  mvhd->volume = 0x0100;
  memcpy(mvhd->matrix, MP4_IDENTITY_MATRIX, sizeof(mvhd->matrix));
  mvhd->next_track_id = 1;
  return mvhd;
}

void mvhd_exit(MP4_MVHD *mvhd) { oxa_free(mvhd); }

void mvhd_write(MP4_BUF *buf, const void *atom) {
  const MP4_MVHD *mvhd = static_cast<const MP4_MVHD *>(atom);
  _mp4_put_full(buf, mvhd->version, mvhd->flags);
  _mp4_put_time(buf, mvhd->version, mvhd->creation_time);
  _mp4_put_time(buf, mvhd->version, mvhd->modification_time);
  mp4_put_u32(buf, mvhd->timescale);
  _mp4_put_time(buf, mvhd->version, mvhd->duration);
  mp4_put_u32(buf, mvhd->rate);
  mp4_put_u16(buf, mvhd->volume);
  // Reserved bytes: one 16-bit and two 32-bit fields. The 24 zeros after the matrix are the
  // format's predefined fields.
  mp4_put_zeros(buf, 2 + 8);
  _mp4_put_matrix(buf, mvhd->matrix);
  mp4_put_zeros(buf, 24);
  mp4_put_u32(buf, mvhd->next_track_id);
}

MP4_TRAK *trak_init() { return _mp4_new<MP4_TRAK>(); }

// Accepts null and a partly built track, since the child exit functions take null as well; a
// failed build can be cleaned up with this one call.
void trak_exit(MP4_TRAK *trak) {
  if (!trak) return;
  unknown_atom_exit(trak->unknown);
  tkhd_exit(trak->tkhd);
  mdia_exit(trak->mdia);
  edts_exit(trak->edts);
  oxa_free(trak);
}

void trak_write(MP4_BUF *buf, const void *atom) {
  const MP4_TRAK *trak = static_cast<const MP4_TRAK *>(atom);
  atom_writer(buf, mp4_fourcc("tkhd"), trak->tkhd, tkhd_write);
  atom_writer(buf, mp4_fourcc("mdia"), trak->mdia, mdia_write);
  atom_writer(buf, mp4_fourcc("edts"), trak->edts, edts_write);
  atom_writer_unknown(buf, trak->unknown);
}

MP4_TKHD *tkhd_init() {
  MP4_TKHD *tkhd = _mp4_new<MP4_TKHD>();
  if (!tkhd) return nullptr;
  // The three low bits mark the track as enabled, used in the movie and used in the preview;
  // players may ignore a track that isn't enabled.
  tkhd->flags = 7;
  tkhd->volume = 0x0100;
  memcpy(tkhd->matrix, MP4_IDENTITY_MATRIX, sizeof(tkhd->matrix));
  return tkhd;
}

void tkhd_exit(MP4_TKHD *tkhd) { oxa_free(tkhd); }

void tkhd_write(MP4_BUF *buf, const void *atom) {
  const MP4_TKHD *tkhd = static_cast<const MP4_TKHD *>(atom);
  _mp4_put_full(buf, tkhd->version, tkhd->flags);
  _mp4_put_time(buf, tkhd->version, tkhd->creation_time);
  _mp4_put_time(buf, tkhd->version, tkhd->modification_time);
  mp4_put_u32(buf, tkhd->track_id);
  mp4_put_zeros(buf, 4);
  // This duration counts in the movie's timescale from mvhd, whereas the one in mdhd counts in the
  // media's own.
  _mp4_put_time(buf, tkhd->version, tkhd->duration);
  mp4_put_zeros(buf, 8);
  // The cast keeps the low 16 bits, so a layer of -1 goes out as 0xFFFF.
  mp4_put_u16(buf, uint16(tkhd->layer));
  mp4_put_u16(buf, uint16(tkhd->alternate_group));
  mp4_put_u16(buf, tkhd->volume);
  mp4_put_zeros(buf, 2);
  _mp4_put_matrix(buf, tkhd->matrix);
  // Width and height are 16.16 fixed point in the file and are written unshifted, so the fields
  // must hold that form already: 640 pixels is 0x02800000.
  mp4_put_u32(buf, tkhd->width);
  mp4_put_u32(buf, tkhd->height);
}

MP4_MDIA *mdia_init() { return _mp4_new<MP4_MDIA>(); }

void mdia_exit(MP4_MDIA *mdia) {
  if (!mdia) return;
  mdhd_exit(mdia->mdhd);
  hdlr_exit(mdia->hdlr);
  minf_exit(mdia->minf);
  oxa_free(mdia);
}

void mdia_write(MP4_BUF *buf, const void *atom) {
  const MP4_MDIA *mdia = static_cast<const MP4_MDIA *>(atom);
  atom_writer(buf, mp4_fourcc("mdhd"), mdia->mdhd, mdhd_write);
  atom_writer(buf, mp4_fourcc("hdlr"), mdia->hdlr, hdlr_write);
  atom_writer(buf, mp4_fourcc("minf"), mdia->minf, minf_write);
}

// The media timescale starts at 1000, so the durations in stts are milliseconds unless it is
// changed. 0x7FFF is QuickTime's code for an unspecified language.
MP4_MDHD *mdhd_init() {
  MP4_MDHD *mdhd = _mp4_new<MP4_MDHD>();
  if (!mdhd) return nullptr;
  mdhd->timescale = 1000;
  mdhd->language = 0x7FFF;
  return mdhd;
}

void mdhd_exit(MP4_MDHD *mdhd) { oxa_free(mdhd); }

void mdhd_write(MP4_BUF *buf, const void *atom) {
  const MP4_MDHD *mdhd = static_cast<const MP4_MDHD *>(atom);
  _mp4_put_full(buf, mdhd->version, mdhd->flags);
  _mp4_put_time(buf, mdhd->version, mdhd->creation_time);
  _mp4_put_time(buf, mdhd->version, mdhd->modification_time);
  mp4_put_u32(buf, mdhd->timescale);
  _mp4_put_time(buf, mdhd->version, mdhd->duration);
  mp4_put_u16(buf, mdhd->language);
  mp4_put_u16(buf, 0);
}

MP4_HDLR *hdlr_init() { return _mp4_new<MP4_HDLR>(); }

void hdlr_exit(MP4_HDLR *hdlr) { oxa_free(hdlr); }

void hdlr_write(MP4_BUF *buf, const void *atom) {
  const MP4_HDLR *hdlr = static_cast<const MP4_HDLR *>(atom);
  // The search stops one byte before the end of the array, so a name that fills it without a zero
  // is cut instead of read past.
  size_t len = strnlen(hdlr->name, sizeof(hdlr->name) - 1);
  _mp4_put_full(buf, hdlr->version, hdlr->flags);
  mp4_put_u32(buf, hdlr->component_type);
  mp4_put_u32(buf, hdlr->handler_type);
  mp4_put_zeros(buf, 12);
  // QuickTime's mhlr form puts a length byte before the name, while the plain form relies on the
  // closing zero alone. The zero is written in both, so VideoHandler gives a box of 45 bytes, or
  // 46 with mhlr.
  if (hdlr->component_type == mp4_fourcc("mhlr")) mp4_put_u8(buf, uint32(len));
  mp4_put_bytes(buf, hdlr->name, int64(len));
  mp4_put_u8(buf, 0);
}

MP4_MINF *minf_init() { return _mp4_new<MP4_MINF>(); }

void minf_exit(MP4_MINF *minf) {
  if (!minf) return;
  vmhd_exit(minf->vmhd);
  smhd_exit(minf->smhd);
  dinf_exit(minf->dinf);
  stbl_exit(minf->stbl);
  oxa_free(minf);
}

// The video and the sound header are both optional: a track sets the one that fits its media, and
// the null one is left out.
void minf_write(MP4_BUF *buf, const void *atom) {
  const MP4_MINF *minf = static_cast<const MP4_MINF *>(atom);
  atom_writer(buf, mp4_fourcc("vmhd"), minf->vmhd, vmhd_write);
  atom_writer(buf, mp4_fourcc("smhd"), minf->smhd, smhd_write);
  atom_writer(buf, mp4_fourcc("dinf"), minf->dinf, dinf_write);
  atom_writer(buf, mp4_fourcc("stbl"), minf->stbl, stbl_write);
}

MP4_VMHD *vmhd_init() {
  MP4_VMHD *vmhd = _mp4_new<MP4_VMHD>();
  // The format fixes the flags of vmhd at 1.
  if (vmhd) vmhd->flags = 1;
  return vmhd;
}

void vmhd_exit(MP4_VMHD *vmhd) { oxa_free(vmhd); }

void vmhd_write(MP4_BUF *buf, const void *atom) {
  const MP4_VMHD *vmhd = static_cast<const MP4_VMHD *>(atom);
  _mp4_put_full(buf, vmhd->version, vmhd->flags);
  mp4_put_u16(buf, vmhd->graphics_mode);
  for (uint16 c : vmhd->opcolor) mp4_put_u16(buf, c);
}

MP4_SMHD *smhd_init() { return _mp4_new<MP4_SMHD>(); }

void smhd_exit(MP4_SMHD *smhd) { oxa_free(smhd); }

void smhd_write(MP4_BUF *buf, const void *atom) {
  const MP4_SMHD *smhd = static_cast<const MP4_SMHD *>(atom);
  _mp4_put_full(buf, smhd->version, smhd->flags);
  // Balance is signed 8.8 fixed point with 0 as the centre; the cast keeps the bits, so -1.0, full
  // left, is written as 0xFF00.
  mp4_put_u16(buf, uint16(smhd->balance));
  mp4_put_u16(buf, 0);
}

MP4_DINF *dinf_init() { return _mp4_new<MP4_DINF>(); }

void dinf_exit(MP4_DINF *dinf) {
  if (!dinf) return;
  dref_exit(dinf->dref);
  oxa_free(dinf);
}

void dinf_write(MP4_BUF *buf, const void *atom) {
  atom_writer(buf, mp4_fourcc("dref"), static_cast<const MP4_DINF *>(atom)->dref, dref_write);
}

MP4_DREF *dref_init() { return _mp4_new<MP4_DREF>(); }

void dref_exit(MP4_DREF *dref) {
  if (!dref) return;
  dref_table_exit(dref->table);
  oxa_free(dref);
}

static void _dref_entry_write(MP4_BUF *buf, const void *atom) {
  const MP4_DREF_ENTRY *entry = static_cast<const MP4_DREF_ENTRY *>(atom);
  _mp4_put_full(buf, 0, entry->flags);
  // Flag 1 says the media is in this same file, so the entry ends without a location and is 12
  // bytes long. Otherwise the location follows with its closing zero.
  if (entry->flags & 1) return;
  mp4_put_bytes(buf, entry->location, int64(strnlen(entry->location, sizeof(entry->location) - 1)));
  mp4_put_u8(buf, 0);
}

void dref_write(MP4_BUF *buf, const void *atom) {
  const MP4_DREF *dref = static_cast<const MP4_DREF *>(atom);
  // A missing table is written as a count of 0, so dref can be written before entries are
  // attached.
  int32 count = dref->table ? dref->table->count : 0;
  _mp4_put_full(buf, dref->version, dref->flags);
  mp4_put_u32(buf, uint32(count));
  for (int32 i = 0; i < count; i++) {
    atom_writer(buf, mp4_fourcc("url "), &dref->table->entries[i], _dref_entry_write);
  }
}

// The entries start with flags 0, which means an external location; for media in the same file the
// caller has to set flag 1 and raise count.
MP4_DREF_TABLE *dref_table_init(int32 capacity) {
  return _mp4_table_new(&MP4_DREF_TABLE::entries, capacity);
}

void dref_table_exit(MP4_DREF_TABLE *table) {
  if (!table) return;
  oxa_free(table->entries);
  oxa_free(table);
}

// The same capacity goes to each growing table. The number of samples is enough for all of them,
// even when each sample is its own run, keyframe and chunk. stsd and stsc hold their entries
// inside the struct and take none.
MP4_STBL *stbl_init(int32 capacity) {
  MP4_STBL *stbl = _mp4_new<MP4_STBL>();
  if (!stbl) return nullptr;
  stbl->stsd = stsd_init();
  stbl->stts = stts_init(capacity);
  stbl->stss = stss_init(capacity);
  stbl->ctts = ctts_init(capacity);
  stbl->stsc = stsc_init();
  stbl->stsz = stsz_init(capacity);
  stbl->stco = stco_init(capacity);
  // One test covers the seven allocations, because stbl_exit accepts the null ones among them.
  if (!stbl->stsd || !stbl->stts || !stbl->stss || !stbl->ctts || !stbl->stsc || !stbl->stsz || !stbl->stco) {
    stbl_exit(stbl);
    return nullptr;
  }
  return stbl;
}

void stbl_exit(MP4_STBL *stbl) {
  if (!stbl) return;
  stsd_exit(stbl->stsd);
  stts_exit(stbl->stts);
  stss_exit(stbl->stss);
  ctts_exit(stbl->ctts);
  stsc_exit(stbl->stsc);
  stsz_exit(stbl->stsz);
  stco_exit(stbl->stco);
  oxa_free(stbl);
}

void stbl_write(MP4_BUF *buf, const void *atom) {
  const MP4_STBL *stbl = static_cast<const MP4_STBL *>(atom);
  atom_writer(buf, mp4_fourcc("stsd"), stbl->stsd, stsd_write);
  atom_writer(buf, mp4_fourcc("stts"), stbl->stts, stts_write);
  // A null stss is left out, while an empty one is written with count 0, and the two differ:
  // without the box a reader takes each sample as a sync sample, with an empty one it takes none.
  atom_writer(buf, mp4_fourcc("stss"), stbl->stss, stss_write);
  atom_writer(buf, mp4_fourcc("ctts"), stbl->ctts, ctts_write);
  atom_writer(buf, mp4_fourcc("stsc"), stbl->stsc, stsc_write);
  atom_writer(buf, mp4_fourcc("stsz"), stbl->stsz, stsz_write);
  atom_writer(buf, mp4_fourcc("stco"), stbl->stco, stco_write);
}

MP4_STSD *stsd_init() { return _mp4_new<MP4_STSD>(); }

void stsd_exit(MP4_STSD *stsd) {
  if (!stsd) return;
  for (int32 i = 0; i < stsd->count; i++) sample_entry_exit(stsd->entries[i]);
  oxa_free(stsd);
}

void stsd_write(MP4_BUF *buf, const void *atom) {
  const MP4_STSD *stsd = static_cast<const MP4_STSD *>(atom);
  _mp4_put_full(buf, stsd->version, stsd->flags);
  mp4_put_u32(buf, uint32(stsd->count));
  for (int32 i = 0; i < stsd->count; i++) {
    // The box type is the entry's own, as it names the coding format. It is read before
    // atom_writer tests for null, so the slots below count must be filled.
    atom_writer(buf, stsd->entries[i]->type, stsd->entries[i], sample_entry_write);
  }
}

MP4_SAMPLE_ENTRY *sample_entry_init(uint32 type) {
  MP4_SAMPLE_ENTRY *entry = _mp4_new<MP4_SAMPLE_ENTRY>();
  if (!entry) return nullptr;
  entry->type = type;
  // References count from 1, so this is the first dref entry.
  entry->data_reference_index = 1;
  return entry;
}

void sample_entry_exit(MP4_SAMPLE_ENTRY *entry) {
  if (!entry) return;
  video_sample_entry_exit(entry->video);
  audio_sample_entry_exit(entry->audio);
  oxa_free(entry);
}

void sample_entry_write(MP4_BUF *buf, const void *atom) {
  const MP4_SAMPLE_ENTRY *entry = static_cast<const MP4_SAMPLE_ENTRY *>(atom);
  mp4_put_zeros(buf, 6);
  mp4_put_u16(buf, entry->data_reference_index);
  // The video and audio parts continue the same box after the 8 common bytes, so they are called
  // directly; going through atom_writer would put a header in between.
  if (entry->video) video_sample_entry_write(buf, entry->video);
  if (entry->audio) audio_sample_entry_write(buf, entry->audio);
}

MP4_VIDEO_SAMPLE_ENTRY *video_sample_entry_init() {
  MP4_VIDEO_SAMPLE_ENTRY *entry = _mp4_new<MP4_VIDEO_SAMPLE_ENTRY>();
  if (!entry) return nullptr;
  // 72 dpi in 16.16 fixed point; the depth of 0x18 below is 24-bit colour.
  entry->horizresolution = 0x00480000;
  entry->vertresolution = 0x00480000;
  entry->frame_count = 1;
  entry->depth = 0x0018;
  return entry;
}

void video_sample_entry_exit(MP4_VIDEO_SAMPLE_ENTRY *entry) {
  if (!entry) return;
  avcc_exit(entry->avcc);
  oxa_free(entry);
}

void video_sample_entry_write(MP4_BUF *buf, const void *atom) {
  const MP4_VIDEO_SAMPLE_ENTRY *entry = static_cast<const MP4_VIDEO_SAMPLE_ENTRY *>(atom);
  mp4_put_zeros(buf, 2 + 2 + 3 * 4);
  mp4_put_u16(buf, entry->width);
  mp4_put_u16(buf, entry->height);
  mp4_put_u32(buf, entry->horizresolution);
  mp4_put_u32(buf, entry->vertresolution);
  mp4_put_u32(buf, 0);
  mp4_put_u16(buf, entry->frame_count);
  // The field has a fixed width, so the whole array is written, not just the length of the name.
  mp4_put_bytes(buf, entry->compressorname, sizeof(entry->compressorname));
  mp4_put_u16(buf, entry->depth);
  // The value is -1 as a signed 16-bit number, meaning no colour table. avcC follows as a child
  // box, after all the fixed fields.
  mp4_put_u16(buf, 0xFFFF);
  atom_writer(buf, mp4_fourcc("avcC"), entry->avcc, avcc_write);
}

MP4_AUDIO_SAMPLE_ENTRY *audio_sample_entry_init() {
  MP4_AUDIO_SAMPLE_ENTRY *entry = _mp4_new<MP4_AUDIO_SAMPLE_ENTRY>();
  if (!entry) return nullptr;
  entry->channel_count = 2;
  entry->sample_size = 16;
  entry->sample_rate = 44100;
  return entry;
}

void audio_sample_entry_exit(MP4_AUDIO_SAMPLE_ENTRY *entry) {
  if (!entry) return;
  esds_exit(entry->esds);
  oxa_free(entry);
}

void audio_sample_entry_write(MP4_BUF *buf, const void *atom) {
  const MP4_AUDIO_SAMPLE_ENTRY *entry = static_cast<const MP4_AUDIO_SAMPLE_ENTRY *>(atom);
  mp4_put_zeros(buf, 8);
  mp4_put_u16(buf, entry->channel_count);
  mp4_put_u16(buf, entry->sample_size);
  mp4_put_u16(buf, 0);
  mp4_put_u16(buf, 0);
  // The file holds the rate in 16.16 fixed point while the struct holds plain hertz: 44100 becomes
  // 0xAC440000. The integer part has room for rates up to 65535.
  mp4_put_u32(buf, entry->sample_rate << 16);
  atom_writer(buf, mp4_fourcc("esds"), entry->esds, esds_write);
}

// Copies the record, so the caller keeps ownership of data. A size of 0 or less gives an empty
// record whose data pointer is still non-null.
MP4_AVCC *avcc_init(const uint8 *data, int32 size) {
  MP4_AVCC *avcc = _mp4_new<MP4_AVCC>();
  if (!avcc) return nullptr;
  avcc->data = static_cast<uint8 *>(oxa_malloc(size_t(size > 0 ? size : 1)));
  if (!avcc->data) {
    oxa_free(avcc);
    return nullptr;
  }
  if (size > 0) memcpy(avcc->data, data, size_t(size));
  avcc->size = size > 0 ? size : 0;
  return avcc;
}

void avcc_exit(MP4_AVCC *avcc) {
  if (!avcc) return;
  oxa_free(avcc->data);
  oxa_free(avcc);
}

void avcc_write(MP4_BUF *buf, const void *atom) {
  const MP4_AVCC *avcc = static_cast<const MP4_AVCC *>(atom);
  // avcC is a plain box: the record follows the header directly, with no version and flags.
  mp4_put_bytes(buf, avcc->data, avcc->size);
}

MP4_ESDS *esds_init() {
  MP4_ESDS *esds = _mp4_new<MP4_ESDS>();
  if (!esds) return nullptr;
  // 0x40 is MPEG-4 audio. 0x15 is the audio stream type 5 shifted left by 2, with the reserved low
  // bit set.
  esds->object_type = 0x40;
  esds->stream_type = 0x15;
  return esds;
}

void esds_exit(MP4_ESDS *esds) {
  if (!esds) return;
  // The record owns this block, so it has to come from oxa_malloc.
  oxa_free(esds->decoder_specific);
  oxa_free(esds);
}

// Descriptor lengths in the four-byte expandable form, as the common writers emit them.
static void _esds_descriptor(MP4_BUF *buf, uint32 tag, uint32 length) {
  // Each length byte carries 7 bits, and the high bit says another follows: 300 becomes 80 80 82
  // 2C. The tag and four length bytes are the 5 that esds_write counts for each descriptor.
  mp4_put_u8(buf, tag);
  mp4_put_u8(buf, 0x80 | ((length >> 21) & 0x7F));
  mp4_put_u8(buf, 0x80 | ((length >> 14) & 0x7F));
  mp4_put_u8(buf, 0x80 | ((length >> 7) & 0x7F));
  mp4_put_u8(buf, length & 0x7F);
}

void esds_write(MP4_BUF *buf, const void *atom) {
  const MP4_ESDS *esds = static_cast<const MP4_ESDS *>(atom);
  // Descriptors begin with their length, so the sizes are worked out from the innermost outwards
  // before writing. With 2 bytes of decoder data, dsi_total is 7, config 20 and the outer length
  // 34, for a box of 51 bytes. The 13 covers the fixed fields from object_type to avg_bitrate.
  uint32 dsi = uint32(esds->decoder_specific_size > 0 ? esds->decoder_specific_size : 0);
  uint32 dsi_total = dsi ? 5 + dsi : 0;
  uint32 config = 13 + dsi_total;
  _mp4_put_full(buf, 0, 0);
  _esds_descriptor(buf, 0x03, 3 + 5 + config + 5 + 1);
  mp4_put_u16(buf, esds->es_id);
  mp4_put_u8(buf, 0);
  _esds_descriptor(buf, 0x04, config);
  mp4_put_u8(buf, esds->object_type);
  mp4_put_u8(buf, esds->stream_type);
  mp4_put_u24(buf, esds->buffer_size);
  mp4_put_u32(buf, esds->max_bitrate);
  mp4_put_u32(buf, esds->avg_bitrate);
  // Without decoder data the whole descriptor is dropped, matching the dsi_total of 0 in the
  // lengths above.
  if (dsi) {
    _esds_descriptor(buf, 0x05, dsi);
    mp4_put_bytes(buf, esds->decoder_specific, dsi);
  }
  _esds_descriptor(buf, 0x06, 1);
  // The value 2 is the predefined sync layer setting for MP4 files.
  mp4_put_u8(buf, 0x02);
}

static MP4_RUN_TABLE *_run_table_init(int32 capacity) {
  return _mp4_table_new(&MP4_RUN_TABLE::entries, capacity);
}

static void _run_table_exit(MP4_RUN_TABLE *table) {
  if (!table) return;
  oxa_free(table->entries);
  oxa_free(table);
}

// Shared by stts and ctts, which have the same layout. Three samples of 40 ticks and one of 50 are
// two runs, (3, 40) and (1, 50), and count is the number of runs, not of samples.
static void _run_table_write(MP4_BUF *buf, const void *atom) {
  const MP4_RUN_TABLE *table = static_cast<const MP4_RUN_TABLE *>(atom);
  _mp4_put_full(buf, table->version, table->flags);
  mp4_put_u32(buf, uint32(table->count));
  for (int32 i = 0; i < table->count; i++) {
    mp4_put_u32(buf, table->entries[i].count);
    mp4_put_u32(buf, table->entries[i].value);
  }
}

MP4_RUN_TABLE *stts_init(int32 capacity) { return _run_table_init(capacity); }
void stts_exit(MP4_RUN_TABLE *stts) { _run_table_exit(stts); }
void stts_write(MP4_BUF *buf, const void *atom) { _run_table_write(buf, atom); }
// The values here are offsets from decoding to composition time. The format reads them as unsigned
// in version 0 and signed in version 1; the same 32 bits are written for both.
MP4_RUN_TABLE *ctts_init(int32 capacity) { return _run_table_init(capacity); }
void ctts_exit(MP4_RUN_TABLE *ctts) { _run_table_exit(ctts); }
void ctts_write(MP4_BUF *buf, const void *atom) { _run_table_write(buf, atom); }

static MP4_U32_TABLE *_u32_table_init(int32 capacity) {
  return _mp4_table_new(&MP4_U32_TABLE::values, capacity);
}

static void _u32_table_exit(MP4_U32_TABLE *table) {
  if (!table) return;
  oxa_free(table->values);
  oxa_free(table);
}

static void _u32_table_write(MP4_BUF *buf, const void *atom) {
  const MP4_U32_TABLE *table = static_cast<const MP4_U32_TABLE *>(atom);
  _mp4_put_full(buf, table->version, table->flags);
  mp4_put_u32(buf, uint32(table->count));
  for (int32 i = 0; i < table->count; i++) mp4_put_u32(buf, table->values[i]);
}

// Sync samples are numbered from 1 in the file, and the values are written unchanged, so they must
// be stored that way.
MP4_U32_TABLE *stss_init(int32 capacity) { return _u32_table_init(capacity); }
void stss_exit(MP4_U32_TABLE *stss) { _u32_table_exit(stss); }
void stss_write(MP4_BUF *buf, const void *atom) { _u32_table_write(buf, atom); }
// Chunk offsets count from the start of the file, so they must be final before writing; when moov
// comes before the media data, its own size is part of them.
MP4_U32_TABLE *stco_init(int32 capacity) { return _u32_table_init(capacity); }
void stco_exit(MP4_U32_TABLE *stco) { _u32_table_exit(stco); }
void stco_write(MP4_BUF *buf, const void *atom) { _u32_table_write(buf, atom); }

MP4_STSC *stsc_init() { return _mp4_new<MP4_STSC>(); }

void stsc_exit(MP4_STSC *stsc) { oxa_free(stsc); }

void stsc_write(MP4_BUF *buf, const void *atom) {
  const MP4_STSC *stsc = static_cast<const MP4_STSC *>(atom);
  _mp4_put_full(buf, stsc->version, stsc->flags);
  mp4_put_u32(buf, uint32(stsc->count));
  for (int32 i = 0; i < stsc->count; i++) {
    // Chunks count from 0 in memory and from 1 in the file. The description index gets no such
    // shift and must be stored counting from 1.
    mp4_put_u32(buf, stsc->entries[i].first_chunk + 1);
    mp4_put_u32(buf, stsc->entries[i].samples_per_chunk);
    mp4_put_u32(buf, stsc->entries[i].sample_description_index);
  }
}

MP4_STSZ *stsz_init(int32 capacity) {
  return _mp4_table_new(&MP4_STSZ::sizes, capacity);
}

void stsz_exit(MP4_STSZ *stsz) {
  if (!stsz) return;
  oxa_free(stsz->sizes);
  oxa_free(stsz);
}

void stsz_write(MP4_BUF *buf, const void *atom) {
  const MP4_STSZ *stsz = static_cast<const MP4_STSZ *>(atom);
  _mp4_put_full(buf, stsz->version, stsz->flags);
  mp4_put_u32(buf, stsz->sample_size);
  mp4_put_u32(buf, uint32(stsz->count));
  // A nonzero sample_size applies to all samples, so the table is left out although count is still
  // written. With 0, three samples give 12 + 8 + 3 * 4 = 32 bytes.
  if (stsz->sample_size != 0) return;
  for (int32 i = 0; i < stsz->count; i++) mp4_put_u32(buf, stsz->sizes[i]);
}

MP4_EDTS *edts_init() { return _mp4_new<MP4_EDTS>(); }

void edts_exit(MP4_EDTS *edts) {
  if (!edts) return;
  elst_exit(edts->elst);
  oxa_free(edts);
}

void edts_write(MP4_BUF *buf, const void *atom) {
  atom_writer(buf, mp4_fourcc("elst"), static_cast<const MP4_EDTS *>(atom)->elst, elst_write);
}

// The entries start zeroed, including the rate; normal playback needs a media_rate_integer of 1,
// as a rate of 0 holds a single picture.
MP4_ELST *elst_init() { return _mp4_new<MP4_ELST>(); }

void elst_exit(MP4_ELST *elst) { oxa_free(elst); }

void elst_write(MP4_BUF *buf, const void *atom) {
  const MP4_ELST *elst = static_cast<const MP4_ELST *>(atom);
  _mp4_put_full(buf, elst->version, elst->flags);
  mp4_put_u32(buf, uint32(elst->count));
  for (int32 i = 0; i < elst->count; i++) {
    _mp4_put_time(buf, elst->version, elst->entries[i].segment_duration);
    // A media time of -1 marks an empty edit. The cast keeps it intact in both versions: eight FF
    // bytes in version 1, and four, the low half, in version 0.
    _mp4_put_time(buf, elst->version, uint64(elst->entries[i].media_time));
    mp4_put_u16(buf, uint16(elst->entries[i].media_rate_integer));
    mp4_put_u16(buf, uint16(elst->entries[i].media_rate_fraction));
  }
}

// The presence of mvex tells a reader to expect movie fragments, so it is attached to moov only
// for fragmented files and stays null otherwise.
MP4_MVEX *mvex_init() { return _mp4_new<MP4_MVEX>(); }

void mvex_exit(MP4_MVEX *mvex) {
  if (!mvex) return;
  trex_exit(mvex->trex);
  oxa_free(mvex);
}

void mvex_write(MP4_BUF *buf, const void *atom) {
  atom_writer(buf, mp4_fourcc("trex"), static_cast<const MP4_MVEX *>(atom)->trex, trex_write);
}

MP4_TREX *trex_init() {
  MP4_TREX *trex = _mp4_new<MP4_TREX>();
  if (!trex) return nullptr;
  // Must equal the track_id in the tkhd of the track it describes. The description index counts
  // from 1, and the remaining defaults stay 0 unless set.
  trex->track_id = 1;
  trex->default_sample_description_index = 1;
  return trex;
}

void trex_exit(MP4_TREX *trex) { oxa_free(trex); }

void trex_write(MP4_BUF *buf, const void *atom) {
  const MP4_TREX *trex = static_cast<const MP4_TREX *>(atom);
  _mp4_put_full(buf, trex->version, trex->flags);
  mp4_put_u32(buf, trex->track_id);
  mp4_put_u32(buf, trex->default_sample_description_index);
  mp4_put_u32(buf, trex->default_sample_duration);
  mp4_put_u32(buf, trex->default_sample_size);
  mp4_put_u32(buf, trex->default_sample_flags);
}
