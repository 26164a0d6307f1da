// CRC-16 with the reflected CCITT polynomial (0x8408). Started at 0xFFFF and closed with
// sd_inv_crc16 it is CRC-16/X-25; a running value may be carried across several buffers.
#pragma once

#include <array>

#include "platform/sd_types.h"

extern const std::array<uint16, 256> crc_tab16;

// Neither presets nor inverts; a len of 0 or less gives crc back.
int32 sd_add_crc16(int32 crc, const void *data, int32 len);
int32 sd_inv_crc16(int32 crc);
