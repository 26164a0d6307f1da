// What the root view and its controller, which the application delegate makes, ask of the
// delegate: its turn of the event pump, how the pump's next notification is posted, and its
// orientation answer. The delegate defines them, so the two need not include its header.
#pragma once

#include "platform/sd_types.h"

// The running application delegate takes one event from its queue; nothing without one.
void corvane_delegate_process_event(void);
// The transport mode of a delegate (the module's custom data): nonzero posts as soon as possible.
char corvane_delegate_notify_mode(void *delegate);
// What the running application delegate answers for an orientation; TRUE without one.
BOOL corvane_delegate_should_orientation(int32 orientation);
