// Page transitions and moves of a view. Headless they go straight to their final state; animated
// (the SDL display) they run for their duration on the clock seam, with a fade standing in for
// flips and curls, and end in the same state. A fade-out ends at alpha 0.
#pragma once

#include "host/ui/views/host_view.h"
#include "platform/sd_types.h"

// Turned off (the SDL display going), the transitions under way end at once in their final state.
int32 host_transition_set_animated(BOOL animated);
BOOL host_transition_animated(void);
// A duration of 0 or less does nothing. The view is held until the transition ends.
int32 host_transition_start(HOST_VIEW *view, int32 mode, int32 duration_ms, BOOL fade_out);
// Told as a move ends, also when it is ended early; the view is still held.
typedef void (*HOST_TRANSITION_DONE)(HOST_VIEW *view, void *user);
// Moves the view's frame to *to, easing in and out; then done (may be NULL). Not animated, the
// view is there and done has been told when this returns. A duration of 0 or less is refused.
int32 host_transition_move(HOST_VIEW *view, const HOST_RECTF *to, int32 duration_ms, HOST_TRANSITION_DONE done,
                           void *user);
// Told at each step of a run with its eased progress from 0 to 1, and with 1 once as it ends, also
// when it is ended early. It must not start or end transitions.
typedef void (*HOST_TRANSITION_PROGRESS)(HOST_VIEW *view, float progress, void *user);
// Runs progress over the duration for what the view's owner animates itself (a value, a fade).
// Not animated, progress has been told 1 when this returns. A duration of 0 or less is refused.
int32 host_transition_run(HOST_VIEW *view, int32 duration_ms, HOST_TRANSITION_PROGRESS progress, void *user);
// Ends the view's transitions and moves at once in their final state.
int32 host_transition_cancel(HOST_VIEW *view);
// Advances running transitions to the clock; answers how many are still running.
int32 host_transition_step(void);
int32 host_transition_count(void);
