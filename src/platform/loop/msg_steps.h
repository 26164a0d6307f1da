// The steps of a message's life that the engine's message loop and the task manager's sibling loop
// share: its state word, the search by id, the intake of a normal message, and the error codes of
// a time-out and of an immediate message. Reactor hand-offs stay with the engine's loop.
#pragma once

#include "platform/loop/asyn_frame.h"
#include "platform/mem/sd_list.h"

uint8 msg_state(const MSG *msg);
// Sets the state, keeping the expired-cancel mark.
void msg_set_state(MSG *msg, uint8 state);
// The message of that id on the list, which keeps it; NULL when there is none.
MSG *msg_find_by_id(LIST *list, uint32 id);
// Time since the message was armed, `now` on the loop's clock; 0 when the clock is not later.
uint32 msg_elapsed(const MSG *msg, uint32 now);

// Intake of a normal message: state (mark kept), hand-offs and result cleared. A time-out of 0
// sends it to the immediate list as timed out, never carried out, and *to_arm is FALSE; otherwise
// *to_arm is TRUE and the caller arms it in its wheel.
int32 msg_take_in(MSG *msg, LIST *immediate, BOOL *to_arm);
// A due message called back without a reactor: a positive count is decreased; the code is
// MSG_CANCELLED when it was cancelled after it fell due, MSG_TIMEOUT otherwise.
int32 msg_expired_errcode(MSG *msg);
// An immediate message's call-back: timed out with elapsed 0, or cancelled with msg_elapsed. BAD_MSG_PARAM2 for a message in any other state.
int32 msg_immediate_result(const MSG *msg, uint32 now, int32 *errcode, uint32 *elapsed);
