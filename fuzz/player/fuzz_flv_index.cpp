// Arbitrary bytes as the head of an FLV from a server (its script tags' AMF0 give the keyframe
// index) and, alone, as one script body; the seek rules then run over whatever index was read.
#include <cstdint>
#include <cstdlib>

#include "player/input/flv_index.h"

namespace {

void _query(const FLV_INDEX &index) {
  if (index.count < 0 || index.count > FLV_INDEX_MAX_ENTRIES) abort();
  if (index.count > 0 && (index.times == nullptr || index.filepositions == nullptr)) abort();
  const int64 probes[] = {-1, 0, 1, 1000, 3600000, INT64_MAX / 4};
  for (int64 p : probes) {
    flv_index_seek_position(&index, p);
    flv_index_keytime_by_filepos(&index, p);
    flv_index_filepos_by_keytime(&index, p);
  }
  // Positions and times the index itself gives back.
  for (int64 p : probes) {
    const int64 at = flv_index_seek_position(&index, p);
    flv_index_keytime_by_filepos(&index, at);
    const int64 ms = flv_index_keytime_by_filepos(&index, p);
    if (ms >= 0) flv_index_seek_position(&index, ms);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FLV_INDEX index = {};
  flv_head_state(data, int64(size));
  flv_index_parse_head(&index, data, int64(size));
  _query(index);
  if (size <= 0x7FFFFFFF && flv_index_parse_script_body(&index, data, int32(size)) == 0) _query(index);
  flv_index_free(&index);
  return 0;
}
