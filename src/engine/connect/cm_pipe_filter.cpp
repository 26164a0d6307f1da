// The slow-pipe filter: a task's working pipes ordered by score, the slowest closed while the task
// keeps its speed and enough pipes.
#include <algorithm>

#include "engine/connect/cm_internal.h"
#include "engine/connect/connect_manager.h"
#include "engine/connect/cm_settings.h"
#include "platform/sd_errcode.h"

namespace {

DATA_PIPE *_pipe_at(LIST_NODE *n) { return static_cast<DATA_PIPE *>(LIST_VALUE(n)); }

// From the tail (lowest score) toward the head, which is never closed.
void _filter_speed_list(CONNECT_MANAGER *cm, LIST *list, uint32 *speed) {
  LIST_NODE *n = LIST_RBEGIN(*list);
  while (n != LIST_END(*list) && n != LIST_BEGIN(*list)) {
    // The previous node is taken first, because a drop takes n off the list.
    LIST_NODE *prev = LIST_PRE(n);
    // The count covers both lists and is read again for each pipe, so closing stops as soon as the
    // task is down to the low limit.
    if (cm->_cur_pipe_num <= cm_pipes_num_low_limit()) return;
    DATA_PIPE *pipe = _pipe_at(n);
    // A pipe that is not downloading, or has changed state too recently, is passed over without
    // ending the walk.
    const BOOL judged = pipe->_pipe_state == PIPE_DOWNLOADING &&
                        cm_age_ms(cm->_filter._time_ms, pipe->_state_change_time) >= cm_pipe_speed_test_time();
    if (judged) {
      // The first judged pipe that is not slow ends the walk; those with higher scores are not
      // looked at.
      if (!cm_is_lower_speed_pipe(&cm->_filter, pipe)) return;
      *speed -= std::min(*speed, pipe->_speed);
      // The pipe's speed is taken off the sum beforehand, since the drop destroys the pipe.
      cm_drop_working_pipe(cm, list, n);
    }
    n = prev;
  }
}

uint32 _pipe_score(void *pipe) { return static_cast<DATA_PIPE *>(pipe)->_score; }

}  // namespace

BOOL cm_is_lower_speed_pipe(const CM_FILTER *filter, DATA_PIPE *pipe) {
  const uint32 s = pipe->_speed;
  // The first comparison keeps the unsigned subtraction from wrapping. With a total of 100 and a
  // threshold of 80, a pipe at 10 leaves 90 and can be spared, while one at 30 leaves 70 and
  // cannot.
  const BOOL others_carry = filter->_total_speed > s && filter->_total_speed - s > filter->_threshold;
  if (!((s == 0 || others_carry) && s <= cm_filt_speed())) {
    pipe->_slow_tick = 0;
    return FALSE;
  }
  // A pipe that was once fast gets a grace counted in calls, not in time: with a setting of 3,
  // three slow verdicts in a row return FALSE and the fourth TRUE.
  if (pipe->_max_speed > cm_filt_max_speed() && pipe->_slow_tick < cm_filt_max_speed_time()) {
    ++pipe->_slow_tick;
    return FALSE;
  }
  return TRUE;
}


// Highest key first; each entry enters the new order walking from its tail, so equal keys keep
// their order.
int32 cm_order_list_by(LIST *list, uint32 (*key)(void *)) {
  LIST ordered;
  list_init(&ordered);
  int32 ret = SUCCESS;
  for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list) && ret == SUCCESS; n = LIST_NEXT(n)) {
    LIST_NODE *at = LIST_RBEGIN(ordered);
    while (at != LIST_END(ordered) && key(LIST_VALUE(at)) < key(LIST_VALUE(n))) at = LIST_PRE(at);
    // When the walk runs off the front, at is the end mark and the record becomes the new first.
    // Keys 5, 9, 5 come out as 9, 5, 5 with the two fives in their old order.
    ret = list_insert(&ordered, LIST_VALUE(n), LIST_NEXT(at));
  }
  if (ret != SUCCESS) {
    // A failed insert leaves the caller's list with its old nodes and order.
    list_clear(&ordered);
    return sd_pass_err(ret);
  }
  // The records are already in the new list, so only the old nodes go; node pointers taken before
  // the ordering must not be used after it.
  list_clear(list);
  list_swap(list, &ordered);
  return SUCCESS;
}

int32 cm_get_order_list(LIST *list) { return cm_order_list_by(list, _pipe_score); }

int32 cm_order_using_pipes(CONNECT_MANAGER *cm) {
  SD_CHECK(cm_get_order_list(&cm->_working_server_pipe_list));
  return cm_get_order_list(&cm->_working_peer_pipe_list);
}

int32 cm_filter_pipes(CONNECT_MANAGER *cm) {
  const uint32 total = cm->_server_speed + cm->_peer_speed;
  cm->_filter._total_speed = total;
  // The product is formed in 64 bits: a total of 50000000 at a ratio of 90 gives 4500000000, too
  // large for uint32.
  cm->_filter._threshold = uint32(uint64(total) * cm_task_speed_filter_ratio() / 100);
  cm->_filter._time_ms = cm_now_ms();
  SD_CHECK(cm_order_using_pipes(cm));
  // The list walked first has first use of the pipes above the shared low limit, so odd rounds
  // begin with peers and even ones with servers.
  if (cm->_round & 1) {
    _filter_speed_list(cm, &cm->_working_peer_pipe_list, &cm->_peer_speed);
    _filter_speed_list(cm, &cm->_working_server_pipe_list, &cm->_server_speed);
  } else {
    _filter_speed_list(cm, &cm->_working_server_pipe_list, &cm->_server_speed);
    _filter_speed_list(cm, &cm->_working_peer_pipe_list, &cm->_peer_speed);
  }
  return SUCCESS;
}
