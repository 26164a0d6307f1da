// Minimal SPS walk: emulation-prevention bytes removed, then Exp-Golomb fields up to
// max_num_ref_frames, every read bounded by the NAL's end.
#include "player/decode/h264_sps.h"

#include <vector>

namespace {

// Finds the first SPS in the extradata and reads its fields in order until the reference count.
// The entry point takes a first byte of 1 as avcC and anything else as Annex B; both finders pass
// the bytes after the NAL header to _parse_sps. That copies them into a vector and reads through a
// BITS cursor. A read past the end returns 0 and sets bad, which nothing clears, so one check at
// the end covers the whole walk.
struct BITS {
  const std::vector<uint8> *data;
  size_t pos;  // in bits
  bool bad;
};

uint32 _bit(BITS *b) {
  if (b->pos >= b->data->size() * 8) {
    b->bad = true;
    return 0;
  }
  uint32 v = ((*b->data)[b->pos / 8] >> (7 - b->pos % 8)) & 1;
  b->pos++;
  return v;
}

uint32 _bits(BITS *b, int n) {
  uint32 v = 0;
  for (int i = 0; i < n; i++) v = (v << 1) | _bit(b);
  return v;
}

// Counts zeros up to the first 1 bit, then reads that many more bits: 00101 has two zeros and the
// suffix 01, so it gives 3 + 1 = 4. More than 31 zeros would overflow the shift and marks the
// cursor bad.
uint32 _ue(BITS *b) {
  int zeros = 0;
  while (!b->bad && _bit(b) == 0) {
    if (++zeros > 31) {
      b->bad = true;
      return 0;
    }
  }
  return ((1u << zeros) - 1) + _bits(b, zeros);
}

// Odd codes are positive and even ones negative or zero: 3 gives 2, 4 gives -2.
int32 _se(BITS *b) {
  uint32 v = _ue(b);
  return (v & 1) ? static_cast<int32>((v + 1) / 2) : -static_cast<int32>(v / 2);
}

void _skip_scaling_list(BITS *b, int size) {
  int32 last = 8, next = 8;
  for (int j = 0; j < size && !b->bad; j++) {
    // A stream's delta lies in -128..127; a hostile one may be near the int32 limits.
    if (next != 0) next = static_cast<int32>((static_cast<int64>(last) + _se(b) + 256) % 256);
    last = next == 0 ? last : next;
  }
}

bool _high_profile(uint32 profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

// nal points past the NAL header byte.
int32 _parse_sps(const uint8 *nal, size_t size, int32 *out) {
  std::vector<uint8> rbsp;
  rbsp.reserve(size);
  int zeros = 0;
  for (size_t i = 0; i < size; i++) {
    // 00 00 03 01 becomes 00 00 01. The zero count restarts after a dropped 3, so a following 00
    // 00 03 is recognised again.
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    rbsp.push_back(nal[i]);
    zeros = nal[i] == 0 ? zeros + 1 : 0;
  }
  BITS b{&rbsp, 0, false};
  uint32 profile = _bits(&b, 8);
  _bits(&b, 16);  // constraint flags, level
  _ue(&b);        // seq_parameter_set_id
  // Only these profiles carry the chroma, bit depth and scaling fields; reading them for another
  // profile would shift each later field.
  if (_high_profile(profile)) {
    uint32 chroma = _ue(&b);
    if (chroma == 3) _bit(&b);
    _ue(&b);
    _ue(&b);
    _bit(&b);
    if (_bit(&b)) {
      for (int i = 0; i < (chroma != 3 ? 8 : 12) && !b.bad; i++) {
        if (_bit(&b)) _skip_scaling_list(&b, i < 6 ? 16 : 64);
      }
    }
  }
  _ue(&b);  // log2_max_frame_num_minus4
  uint32 poc_type = _ue(&b);
  if (poc_type == 0) {
    _ue(&b);
  } else if (poc_type == 1) {
    _bit(&b);
    _se(&b);
    _se(&b);
    uint32 cycle = _ue(&b);
    if (cycle > 255) return -1;
    for (uint32 i = 0; i < cycle && !b.bad; i++) _se(&b);
  }
  uint32 refs = _ue(&b);
  if (b.bad || refs > 16) return -1;
  *out = static_cast<int32>(refs);
  return 0;
}

int32 _from_avcc(const uint8 *p, int32 size, int32 *out) {
  if (size < 8 || (p[5] & 0x1f) == 0) return -1;
  int32 len = (p[6] << 8) | p[7];
  // len counts the NAL header byte at p[8], hence p + 9 and len - 1 below.
  if (len < 2 || 8 + len > size || (p[8] & 0x1f) != 7) return -1;
  return _parse_sps(p + 9, static_cast<size_t>(len - 1), out);
}

int32 _from_annex_b(const uint8 *p, int32 size, int32 *out) {
  for (int32 i = 0; i + 3 < size; i++) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    int32 start = i + 3;
    if ((p[start] & 0x1f) != 7) continue;
    int32 end = start + 1;
    while (end + 2 < size && !(p[end] == 0 && p[end + 1] == 0 && p[end + 2] <= 1)) end++;
    // No further start code was found, so the NAL runs to the end of the data.
    if (end + 2 >= size) end = size;
    return _parse_sps(p + start + 1, static_cast<size_t>(end - start - 1), out);
  }
  return -1;
}

}  // namespace

int32 h264_sps_max_num_ref_frames(const uint8 *extradata, int32 size, int32 *out) {
  if (!extradata || size <= 0 || !out) return -1;
  if (extradata[0] == 1) return _from_avcc(extradata, size, out);
  return _from_annex_b(extradata, size, out);
}
