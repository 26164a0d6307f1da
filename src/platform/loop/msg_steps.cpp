// Message steps shared by the two message loops. Both run on their loop thread only, so the
// state word is read and written without a compare-and-swap.
#include "platform/loop/msg_steps.h"

#include "platform/sd_errcode.h"

uint8 msg_state(const MSG *msg) { return msg->_op_state.load() & MSG_STATE_MASK; }

void msg_set_state(MSG *msg, uint8 state) {
  // Bit 7 survives: 0x84 set to state 3 becomes 0x83. A state above 0x7F would corrupt the mark.
  msg->_op_state.store(static_cast<uint8>((msg->_op_state.load() & MSG_STATE_EXPIRED_CANCEL) | state));
}

MSG *msg_find_by_id(LIST *list, uint32 id) {
  for (LIST_NODE *it = LIST_BEGIN(*list); it != LIST_END(*list); it = LIST_NEXT(it)) {
    MSG *m = static_cast<MSG *>(LIST_VALUE(it));
    if (m->_msg_id == id) return m;
  }
  return nullptr;
}

int32 msg_id_comparator(void *a, void *b) {
  // Tells equality only; the 1 gives no order, so this cannot drive a sort.
  return static_cast<MSG *>(a)->_msg_id == static_cast<MSG *>(b)->_msg_id ? 0 : 1;
}

uint32 msg_elapsed(const MSG *msg, uint32 now) {
  // The signed difference survives clock wrap: armed at 0xFFFFFFFB, now 5, gives 10. A gap of 2^31
  // or more reads as negative and yields 0.
  return static_cast<int32>(now - msg->_cur_time) > 0 ? now - msg->_cur_time : 0;
}

int32 msg_take_in(MSG *msg, LIST *immediate, BOOL *to_arm) {
  msg_set_state(msg, MSG_STATE_NONE);
  msg->_handoffs = 0;
  msg->_op_errcode = 0;
  *to_arm = msg->_timeout != 0 ? TRUE : FALSE;
  if (*to_arm) return SUCCESS;
  msg->_notice_count_left = 0;
  // Must replace NONE, which msg_immediate_result rejects. If the push fails, the message keeps
  // this state.
  msg_set_state(msg, MSG_STATE_TIMEOUT);
  return sd_pass_err(list_push(immediate, msg));
}

int32 msg_expired_errcode(MSG *msg) {
  // Zero and negative counts stay unchanged.
  if (msg->_notice_count_left > 0) --msg->_notice_count_left;
  // Tests the mark, not the state, which may still read TIMEOUT.
  return (msg->_op_state.load() & MSG_STATE_EXPIRED_CANCEL) != 0 ? MSG_CANCELLED : MSG_TIMEOUT;
}

int32 msg_immediate_result(const MSG *msg, uint32 now, int32 *errcode, uint32 *elapsed) {
  switch (msg_state(msg)) {
    case MSG_STATE_TIMEOUT:
      *errcode = MSG_TIMEOUT;
      *elapsed = 0;
      return SUCCESS;
    case MSG_STATE_CANCELLED:
      *errcode = MSG_CANCELLED;
      *elapsed = msg_elapsed(msg, now);
      return SUCCESS;
    default:
      // Both outputs are left unwritten here.
      return BAD_MSG_PARAM2;
  }
}
