// The two ways SHA-1 blocks are run, so both can be held against each other where the processor
// has the SHA extensions. sha1_update and sha1_handle pick one once for the process.
#pragma once

#include <cstddef>

#include "platform/sd_types.h"

void sha1_blocks_portable(uint32 state[5], const uint8 *data, size_t blocks);
// FALSE (and nothing done) where the processor lacks the SHA extensions.
BOOL sha1_blocks_sha_ext(uint32 state[5], const uint8 *data, size_t blocks);
