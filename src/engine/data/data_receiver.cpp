// The data receiver of a file record: the buffer list and the two range lists kept in step with it.
#include "engine/data/data_receiver.h"

#include "platform/sd_errcode.h"

namespace {

// Where the search for the range's run may start: a run none before which reaches it, or null for
// the head. Data arriving out of order leaves thousands of runs, so the search starts at the
// nearer end of the list rather than always at its head.
RANGE_LIST_NODE *search_start(RANGE_LIST *list, const RANGE *range) {
  RANGE_LIST_NODE *tail = list->_tail_node;
  if (!tail) return nullptr;
  // Added in 64 bits, since a start and a length of 32 bits each can sum past the 32-bit limit.
  const uint64 tail_end = uint64(tail->_range._index) + tail->_range._num;
  // Compares the range's start with the middle of the list, both doubled to avoid a division. With
  // runs from unit 0 to 1000, a start of 400 gives 800 < 1000 and searches from the head, while
  // 700 gives 1400 and walks back from the tail.
  if (2 * uint64(range->_index) < list->_head_node->_range._index + tail_end) return nullptr;
  // The walk also steps over a run that ends exactly where the range starts, so that a neighbour
  // the range touches lies after the starting point and is not missed.
  RANGE_LIST_NODE *at = tail;
  while (at && uint64(at->_range._index) + at->_range._num >= range->_index) at = at->_prev_node;
  return at;
}

}  // namespace

int32 data_receiver_init(DATA_RECEIVER *receiver) {
  if (!receiver) return INVALID_ARGUMENT;
  range_list_init(&receiver->_total_receive_range);
  range_list_init(&receiver->_cur_cache_range);
  list_init(&receiver->_buffer_list);
  return SUCCESS;
}

int32 data_receiver_unit(DATA_RECEIVER *receiver) {
  if (!receiver) return INVALID_ARGUMENT;
  drop_buffer_list(&receiver->_buffer_list);
  range_list_clear(&receiver->_total_receive_range);
  range_list_clear(&receiver->_cur_cache_range);
  return SUCCESS;
}

int32 data_receiver_add_buffer(DATA_RECEIVER *receiver, const RANGE *range, char *data,
                               uint32 data_length, uint32 buffer_length) {
  if (!receiver || !range) return INVALID_ARGUMENT;
  // The buffer goes in first: when the list refuses it, the two range lists stay as they were and
  // do not claim data that no buffer holds.
  int32 ret = buffer_list_add(&receiver->_buffer_list, range, data, data_length, buffer_length);
  if (ret != SUCCESS) return ret;
  RANGE_LIST *total = &receiver->_total_receive_range, *cached = &receiver->_cur_cache_range;
  ret = range_list_add_range(total, range, search_start(total, range), nullptr);
  if (ret == SUCCESS) ret = range_list_add_range(cached, range, search_start(cached, range), nullptr);
  return sd_pass_err(ret);
}

int32 data_receiver_del_buffer(DATA_RECEIVER *receiver, const RANGE *range) {
  if (!receiver || !range) return INVALID_ARGUMENT;
  RANGE_LIST removed;
  range_list_init(&removed);
  // The lists below lose what the deletion reports in removed rather than the range asked for, so
  // they stay in step with the buffers that remain.
  int32 ret = buffer_list_delete(&receiver->_buffer_list, range, &removed);
  range_list_delete_range_list(&receiver->_total_receive_range, &removed);
  range_list_delete_range_list(&receiver->_cur_cache_range, &removed);
  range_list_clear(&removed);
  return ret;
}

int32 data_receiver_cp_buffer(DATA_RECEIVER *receiver, LIST *out) {
  if (!receiver || !out) return INVALID_ARGUMENT;
  // Moves the buffers out without copying. The total list is left alone, because data on its way
  // to disk still counts as received and must not be downloaded again.
  list_cat_and_clear(out, &receiver->_buffer_list);
  range_list_clear(&receiver->_cur_cache_range);
  return SUCCESS;
}

int32 data_receiver_erase_range(DATA_RECEIVER *receiver, const RANGE *range) {
  if (!receiver || !range) return INVALID_ARGUMENT;
  // Only the total list changes here. Buffers that hold the range stay until
  // data_receiver_syn_data_buffer drops them, so a caller that wants the memory back calls that
  // next.
  if (range->_num == 0) return SUCCESS;
  return sd_pass_err(
      range_list_delete_range(&receiver->_total_receive_range, range, nullptr, nullptr));
}

int32 data_receiver_syn_data_buffer(DATA_RECEIVER *receiver) {
  if (!receiver) return INVALID_ARGUMENT;
  LIST *buffers = &receiver->_buffer_list;
  LIST_NODE *n = LIST_BEGIN(*buffers);
  while (n != LIST_END(*buffers)) {
    // Taken before the node may be erased, as the loop could not move on from an erased node.
    LIST_NODE *next = LIST_NEXT(n);
    RANGE_DATA_BUFFER *record = static_cast<RANGE_DATA_BUFFER *>(LIST_VALUE(n));
    // One missing unit is enough to drop the whole record. If units 4 to 7 are held and unit 6 was
    // erased, all four leave the cache list and the buffer is freed.
    if (!range_list_is_include(&receiver->_total_receive_range, &record->_range)) {
      range_list_delete_range(&receiver->_cur_cache_range, &record->_range, nullptr, nullptr);
      drop_buffer_from_range_buffer(record);
      free_range_data_buffer_node(record);
      list_erase(buffers, n);
    }
    n = next;
  }
  return SUCCESS;
}

int32 data_receiver_range_is_recv(DATA_RECEIVER *receiver, const RANGE *range) {
  if (!receiver || !range) return 0;
  return range_list_is_include(&receiver->_total_receive_range, range);
}

int32 data_receiver_get_releate_data_buffer(DATA_RECEIVER *receiver, const RANGE *range, LIST *out) {
  if (!receiver) return -1;
  return get_releate_data_buffer_from_range_data_buffer_by_range(&receiver->_buffer_list, range, out);
}
