// Start and stop of the P2P transfer layer, in the engine's module order.
#pragma once

#include "platform/sd_types.h"

int32 init_ptl_modular(void);
int32 uninit_ptl_modular(void);
// Forgets the listener and UDP sockets for a shut-down that does not wait for them.
int32 force_close_ptl_modular_res(void);
