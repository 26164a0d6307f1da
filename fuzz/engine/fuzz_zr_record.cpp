// Arbitrary bytes as a resume record, decoded from memory and loaded from a file: a record that
// reads encodes to bytes that read back to the same record, and its ranges convert to units.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../fuzz_input.h"
#include "engine/data/zr_record.h"
#include "platform/mem/sd_range.h"

namespace {

std::vector<uint8_t> _encode(const ZR_RECORD &rec) {
  std::vector<uint8_t> out(zr_record_encoded_size(&rec));
  uint32 written = 0;
  if (zr_record_encode(&rec, out.data(), uint32(out.size()), &written) != 0 || written != out.size()) abort();
  return out;
}

void _use(const ZR_RECORD &rec) {
  RANGE_LIST units;
  range_list_init(&units);
  zr_record_unit_ranges(&rec, &units);
  range_list_clear(&units);
  if (strnlen(rec._name, sizeof rec._name) == sizeof rec._name) abort();
  if (strnlen(rec._origin_url, sizeof rec._origin_url) == sizeof rec._origin_url) abort();
  if (strnlen(rec._ref_url, sizeof rec._ref_url) == sizeof rec._ref_url) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto held = lumeo_fuzz::exact_copy(data, size);
  ZR_RECORD rec;
  if (zr_record_decode(reinterpret_cast<const uint8 *>(held.get()), uint32(size), &rec) == 1) {
    _use(rec);
    std::vector<uint8_t> once = _encode(rec);
    zr_record_uninit(&rec);
    if (zr_record_decode(once.data(), uint32(once.size()), &rec) != 1) abort();
    if (_encode(rec) != once) abort();
    zr_record_uninit(&rec);
  }

  const std::string path = lumeo_fuzz::write_temp("f.zr.cfg", data, size);
  if (zr_record_load(path.c_str(), &rec) == 1) {
    _use(rec);
    zr_record_uninit(&rec);
  }
  lumeo_fuzz::clear_temp();
  return 0;
}
