// What the speed limiter hands back to the socket proxy: a request that left its queue is either
// cancelled (its callback hears -2 with the socket's operations still pending) or issued to the
// loop through the proxy's issue steps, a receive with what it took from the download budget.
#pragma once

#include "platform/sd_types.h"

struct tagSL_RECV_REQUEST;
struct tagSL_SEND_REQUEST;
struct tagSL_CHARGE;

int32 socket_proxy_release_recv(const struct tagSL_RECV_REQUEST *req, const struct tagSL_CHARGE *charge);
int32 socket_proxy_release_send(const struct tagSL_SEND_REQUEST *req);
