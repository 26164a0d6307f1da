// Byte-wise table CRC-16 of the reflected CCITT polynomial.
#include "platform/codec/sd_crc.h"

#include <array>

namespace {

constexpr std::array<uint16, 256> make_crc_table() {
  std::array<uint16, 256> t{};
  for (uint32 i = 0; i < 256; ++i) {
    uint32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x8408 : c >> 1;
    t[i] = uint16(c);
  }
  return t;
}

}  // namespace

// The earlier extern declaration gives the table external linkage.
constexpr std::array<uint16, 256> crc_tab16 = make_crc_table();
static_assert(crc_tab16[1] == 0x1189 && crc_tab16[255] == 0x0f78);

int32 sd_add_crc16(int32 crc, const void *data, int32 len) {
  if (!data || len <= 0) return crc;
  const uint8 *p = static_cast<const uint8 *>(data);
  uint32 c = uint32(crc);
  for (int32 i = 0; i < len; ++i) c = crc_tab16[(c ^ p[i]) & 0xFF] ^ ((c & 0xFF00) >> 8);
  return int32(c);
}

int32 sd_inv_crc16(int32 crc) { return crc ^ 0xFFFF; }
