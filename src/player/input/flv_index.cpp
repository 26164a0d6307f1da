// A forward AMF0 walk that never reads past the body: just enough of the format to find the
// "times" and "filepositions" arrays, whether they sit in a "keyframes" object or directly in the
// metadata array.
#include "player/input/flv_index.h"

#include <cstdint>
#include <cstring>

#include "player/base/oxa_base.h"

namespace {

constexpr uint32 kMaxKey = 253;

enum : uint8 {
  AMF_NUMBER = 0,
  AMF_BOOL = 1,
  AMF_STRING = 2,
  AMF_OBJECT = 3,
  AMF_MOVIECLIP = 4,
  AMF_ECMA = 8,
  AMF_STRICT = 10,
  AMF_DATE = 11,
  AMF_LONG_STRING = 12,
};

struct Walk {
  FLV_INDEX *index;
  const uint8 *body;
  int64 size;
  int64 off;
  bool stop;
  bool out_of_memory;
};

uint32 _be16(const uint8 *p) { return (uint32(p[0]) << 8) | p[1]; }
uint32 _be32(const uint8 *p) { return (uint32(p[0]) << 24) | (uint32(p[1]) << 16) | (uint32(p[2]) << 8) | p[3]; }

double _be_double(const uint8 *p) {
  uint64 bits = 0;
  for (int i = 0; i < 8; i++) bits = (bits << 8) | p[i];
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

bool _has(const Walk &w, int64 n) { return w.off + n <= w.size; }

// Moves the offset to next, or stops the walk when that would pass the body.
void _advance_to(Walk &w, int64 next) {
  if (next > w.size) {
    w.stop = true;
    return;
  }
  w.off = next;
}

bool _at_object_end(const Walk &w) {
  return _has(w, 3) && w.body[w.off] == 0 && w.body[w.off + 1] == 0 && w.body[w.off + 2] == 9;
}

// Skips one value by its type; an unknown type byte is skipped alone.
void _skip_value(Walk &w) {
  if (!_has(w, 1)) {
    w.stop = true;
    return;
  }
  uint8 type = w.body[w.off];
  switch (type) {
    case AMF_NUMBER: _advance_to(w, w.off + 9); break;
    case AMF_BOOL: _advance_to(w, w.off + 2); break;
    case AMF_STRING:
    case AMF_MOVIECLIP:
      if (!_has(w, 3)) { w.stop = true; break; }
      _advance_to(w, w.off + 3 + _be16(w.body + w.off + 1));
      break;
    case AMF_DATE: _advance_to(w, w.off + 11); break;
    case AMF_LONG_STRING:
      if (!_has(w, 5)) { w.stop = true; break; }
      _advance_to(w, w.off + 5 + static_cast<int64>(_be32(w.body + w.off + 1)));
      break;
    case AMF_STRICT:
      if (!_has(w, 5)) { w.stop = true; break; }
      _advance_to(w, w.off + 5 + static_cast<int64>(_be32(w.body + w.off + 1)) * 9);
      break;
    default: _advance_to(w, w.off + 1); break;
  }
}

// Reads the strict array at the offset into *dst; the count kept is the number of elements that
// lie inside the body, at most FLV_INDEX_MAX_ENTRIES. The array is made to hold just those: a
// full-size pair of arrays per script tag costs far more than the few keyframes most files have.
void _read_array(Walk &w, double **dst, int32 *read) {
  if (!_has(w, 5)) {
    w.stop = true;
    return;
  }
  int64 count = _be32(w.body + w.off + 1);
  int64 elem = w.off + 5;
  int64 fits = count < (w.size - elem) / 9 ? count : (w.size - elem) / 9;
  if (fits > FLV_INDEX_MAX_ENTRIES) fits = FLV_INDEX_MAX_ENTRIES;
  oxa_free(*dst);
  *dst = nullptr;
  *read = 0;
  if (fits > 0) {
    *dst = static_cast<double *>(oxa_malloc(static_cast<size_t>(fits) * sizeof(double)));
    if (!*dst) {
      w.out_of_memory = w.stop = true;
      return;
    }
  }
  int32 stored = 0;
  for (int64 i = 0; i < count; i++, elem += 9) {
    if (elem + 9 > w.size) {
      *read = stored;
      w.stop = true;
      return;
    }
    if (stored < fits) (*dst)[stored++] = _be_double(w.body + elem + 1);
  }
  *read = stored;
  _advance_to(w, elem);
}

// The key at the offset: false (and the walk stopped) for a key that is too long or cut off.
bool _read_key(Walk &w, char key[256]) {
  if (!_has(w, 2)) {
    w.stop = true;
    return false;
  }
  uint32 len = _be16(w.body + w.off);
  if (len > kMaxKey || !_has(w, 2 + static_cast<int64>(len))) {
    w.stop = true;
    return false;
  }
  memcpy(key, w.body + w.off + 2, len);
  key[len] = '\0';
  w.off += 2 + len;
  return true;
}

double **_target_array(FLV_INDEX *idx, const char *key, int32 **read) {
  if (strcmp(key, "filepositions") == 0) {
    *read = &idx->positions_read;
    return &idx->filepositions;
  }
  if (strcmp(key, "times") == 0) {
    *read = &idx->times_read;
    return &idx->times;
  }
  return nullptr;
}

void _walk_object(Walk &w) {
  char key[256];
  while (!w.stop) {
    if (w.index->positions_read && w.index->times_read) {
      w.stop = true;
      return;
    }
    if (_at_object_end(w)) {
      w.off += 3;
      return;
    }
    if (!_read_key(w, key)) return;
    if (!_has(w, 1)) {
      w.stop = true;
      return;
    }
    if (w.body[w.off] != AMF_STRICT) {
      _advance_to(w, w.off + 1);
      continue;
    }
    if (!_has(w, 5)) {
      w.stop = true;
      return;
    }
    if (_be32(w.body + w.off + 1) == 0) {
      w.off += 5;
      return;
    }
    int32 *read = nullptr;
    double **dst = _target_array(w.index, key, &read);
    if (dst) {
      _read_array(w, dst, read);
    } else {
      _skip_value(w);
    }
  }
}

void _walk_ecma(Walk &w) {
  if (!_has(w, 5)) {
    w.stop = true;
    return;
  }
  uint32 count = _be32(w.body + w.off + 1);
  w.off += 5;
  char key[256];
  for (uint32 i = 0; i < count && !w.stop; i++) {
    if (!_read_key(w, key)) return;
    if (!_has(w, 1)) {
      w.stop = true;
      return;
    }
    uint8 type = w.body[w.off];
    int32 *read = nullptr;
    double **dst = _target_array(w.index, key, &read);
    if (type == AMF_STRICT && dst) {
      _read_array(w, dst, read);
    } else if (type == AMF_OBJECT) {
      w.off += 1;
      _walk_object(w);
    } else {
      _skip_value(w);
    }
  }
}

}  // namespace

int32 analyze_metadata(FLV_INDEX *index, const uint8 *body, int32 size) {
  if (!index || !body || size <= 0) return 0;
  Walk w{index, body, size, 0, false, false};
  while (!w.stop && w.off < w.size) {
    if (_at_object_end(w)) break;
    if (w.body[w.off] == AMF_ECMA) {
      _walk_ecma(w);
    } else {
      _skip_value(w);
    }
  }
  return w.out_of_memory ? -1 : 0;
}

void flv_index_free(FLV_INDEX *index) {
  if (!index) return;
  oxa_free(index->times);
  oxa_free(index->filepositions);
  index->times = nullptr;
  index->filepositions = nullptr;
  index->count = 0;
  index->positions_read = 0;
  index->times_read = 0;
}

int32 flv_index_parse_script_body(FLV_INDEX *index, const uint8 *body, int32 size) {
  flv_index_free(index);
  if (analyze_metadata(index, body, size) != 0) {
    flv_index_free(index);
    return -1;
  }
  index->count = index->positions_read < index->times_read ? index->positions_read : index->times_read;
  if (index->count == 0) {
    oxa_free(index->times);
    oxa_free(index->filepositions);
    index->times = nullptr;
    index->filepositions = nullptr;
  }
  return 0;
}

namespace {

// Walks the tags before the first audio or video tag; visit(body, size) sees each whole script
// tag. 1 once that first tag was reached, 0 when the bytes end first, -1 when they are not FLV.
template <typename Visit>
int32 _walk_head(const uint8 *head, int64 length, Visit visit) {
  if (!head || length < 3) return 0;
  if (memcmp(head, "FLV", 3) != 0) return -1;
  if (length < 9) return 0;
  int64 pos = static_cast<int64>(_be32(head + 5)) + 4;  // header, then the first previous-tag size
  for (;;) {
    if (pos + 11 > length) return 0;
    const uint8 *tag = head + pos;
    uint8 type = tag[0] & 0x1F;
    uint32 data_size = (uint32(tag[1]) << 16) | (uint32(tag[2]) << 8) | tag[3];
    if (type == 8 || type == 9) return 1;
    if (pos + 11 + data_size > length) return 0;
    if (type == 18 && data_size > 18) visit(tag + 11, static_cast<int32>(data_size));
    pos += 11 + static_cast<int64>(data_size) + 4;
  }
}

}  // namespace

int32 flv_head_state(const uint8 *head, int64 length) {
  return _walk_head(head, length, [](const uint8 *, int32) {});
}

void flv_index_parse_head(FLV_INDEX *index, const uint8 *head, int64 length) {
  _walk_head(head, length, [index](const uint8 *body, int32 size) { flv_index_parse_script_body(index, body, size); });
}

int32 flv_index_read_file(FLV_INDEX *index, const char *path) {
  FILE *f = oxa_fopen(path, "rb");
  if (!f) return -1;
  int64 length = 0, capacity = 0;
  uint8 *head = nullptr;
  int32 state = 0;
  while (state == 0) {
    if (length == capacity) {
      int64 grown = capacity ? capacity * 2 : 0x10000;
      uint8 *bigger = static_cast<uint8 *>(oxa_realloc(head, static_cast<size_t>(grown)));
      if (!bigger) break;
      head = bigger;
      capacity = grown;
    }
    size_t got = oxa_fread(head + length, 1, static_cast<size_t>(capacity - length), f);
    length += static_cast<int64>(got);
    state = flv_head_state(head, length);
    if (got == 0) break;
  }
  oxa_fclose(f);
  if (state >= 0 && length >= 9) flv_index_parse_head(index, head, length);
  oxa_free(head);
  return state < 0 || length < 9 ? -1 : 0;
}

namespace {

// Index entries are the server's numbers: NaN reads as 0 and a value past int64 as its end, where
// a plain conversion would be undefined.
int64 _whole(double v) {
  if (v != v) return 0;
  if (v >= 9223372036854775808.0) return INT64_MAX;
  if (v < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64>(v);
}

}  // namespace

int64 flv_index_seek_position(const FLV_INDEX *index, int64 target_ms) {
  if (!index || target_ms < 0 || !index->times || !index->filepositions || index->count <= 0) return -1;
  int32 last = index->count - 1;
  auto ms = [index](int32 i) { return _whole(index->times[i] * 1000); };
  int32 pick = last;
  if (target_ms <= ms(0)) {
    pick = 0;
  } else if (target_ms < ms(last)) {
    for (int32 i = 0; i < last; i++) {
      if (ms(i) <= target_ms && target_ms < ms(i + 1)) {
        pick = i + 1;
        break;
      }
    }
  }
  return _whole(index->filepositions[pick]);
}

int64 flv_index_keytime_by_filepos(const FLV_INDEX *index, int64 position) {
  if (!index || !index->times || !index->filepositions || index->count <= 0) return -1;
  auto pos = [index](int32 i) { return _whole(index->filepositions[i]); };
  if (position <= pos(0)) return _whole(index->times[0] * 1000);
  if (position >= pos(index->count - 1)) return -2;
  int32 low = 0, high = index->count;
  while (high > low + 1) {
    int32 middle = low + (high - low) / 2;
    if (pos(middle) < position) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return _whole(index->times[high] * 1000);
}

int64 flv_index_filepos_by_keytime(const FLV_INDEX *index, int64 seconds) {
  if (!index || !index->times || !index->filepositions || index->count <= 0) return -1;
  for (int32 i = 0; i < index->count; i++) {
    if (_whole(index->times[i]) >= seconds) return _whole(index->filepositions[i]);
  }
  return _whole(index->filepositions[index->count - 1]);
}
