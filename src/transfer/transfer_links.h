// The transfer library's one registration with the engine: the engine names no transfer symbol,
// so start-up (and test set-up) calls this to point the engine's link table at our functions.
#pragma once

#include "platform/sd_types.h"

// Fills the transfer entries of g_engine_links: module start and stop of the socket proxy and the
// command proxies, the transfer layer, the speed-limit setter, and the HTTP and FTP resource and
// pipe kinds the connect manager makes, and the hub clients. Safe to call again; 0.
int32 pt_register_engine_links(void);
