// Received data of one file held in buffers, sorted by range, until the file manager writes it.
#pragma once

#include "engine/data/data_buffer.h"

typedef struct tagDATA_RECEIVER {
  RANGE_LIST _total_receive_range;  // everything accepted and not forgotten, cached or written
  RANGE_LIST _cur_cache_range;      // held in buffers here, not yet handed on
  LIST _buffer_list;
} DATA_RECEIVER;

int32 data_receiver_init(DATA_RECEIVER *receiver);
int32 data_receiver_unit(DATA_RECEIVER *receiver);
int32 data_receiver_add_buffer(DATA_RECEIVER *receiver, const RANGE *range, char *data,
                               uint32 data_length, uint32 buffer_length);
int32 data_receiver_del_buffer(DATA_RECEIVER *receiver, const RANGE *range);
int32 data_receiver_cp_buffer(DATA_RECEIVER *receiver, LIST *out);
int32 data_receiver_erase_range(DATA_RECEIVER *receiver, const RANGE *range);
int32 data_receiver_syn_data_buffer(DATA_RECEIVER *receiver);
int32 data_receiver_range_is_recv(DATA_RECEIVER *receiver, const RANGE *range);
int32 data_receiver_get_releate_data_buffer(DATA_RECEIVER *receiver, const RANGE *range, LIST *out);
