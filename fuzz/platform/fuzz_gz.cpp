// Arbitrary bytes as a gzip member through the buffer decoder (from a small block, so it grows)
// and through both file decoders; the decoded length stays inside the block.
#include <cstdlib>

#include "../fuzz_input.h"
#include "platform/codec/sd_gz.h"
#include "platform/mem/mempool.h"

namespace {

void _decode_buffer(const uint8_t *data, size_t size) {
  const auto held = lumeo_fuzz::exact_copy(data, size);
  void *block = nullptr;
  if (sd_malloc(64, &block) != 0) abort();
  char *buf = static_cast<char *>(block);
  uint32 room = 64, len = 0;
  if (sd_gz_decode_buffer(held.get(), uint32(size), &buf, &room, &len) == 0 && len > room) abort();
  sd_free(buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  _decode_buffer(data, size);
  const std::string gz = lumeo_fuzz::write_temp("in.gz", data, size);
  sd_gz_uncompress_file(gz.c_str(), lumeo_fuzz::temp_path("out1").c_str());
  sd_uncompress_file(gz.c_str(), lumeo_fuzz::temp_path("out2").c_str());
  lumeo_fuzz::clear_temp();
  return 0;
}
