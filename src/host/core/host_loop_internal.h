// The main loop and its notification queue are one cluster: the queue asks the loop whether it
// runs and on which thread, and the loop's pass posts the queue's notes at two points. These are
// the posting points, shared by the two files and no one else.
#pragma once

#include "platform/sd_types.h"

// Notes of the style enqueued before the call, each taken off the queue before it is posted.
void _host_nq_flush(int32 style);
void _host_nq_clear(void);
