// What a peer pipe has to send while a command is in flight: eight lists, the lowest non-empty
// one sent first. A pushed command replaces the older ones it makes pointless.
#pragma once

#include "platform/mem/sd_list.h"
#include "platform/sd_types.h"

enum : uint32 {
  P2P_SENDING_LIST_COUNT = 8,
  P2P_DEFAULT_UPLOAD_DATA_NUM = 18,
};

typedef struct tagP2P_SENDING_CMD {
  char *_buffer;  // from ptl_malloc_cmd_buffer; freed with the command
  uint32 _len;
  uint8 _cmd_type;
} P2P_SENDING_CMD;

typedef struct tagP2P_SENDING_QUEUE {
  LIST _lists[P2P_SENDING_LIST_COUNT];
} P2P_SENDING_QUEUE;

int32 p2p_sending_queue_pool_init(void);
int32 p2p_sending_queue_pool_uninit(void);
// Data commands list 5 may hold before a push of another is refused with 11280.
void p2p_set_upload_data_num(uint32 count);

int32 p2p_create_sending_queue(P2P_SENDING_QUEUE **queue);
// Frees every queued command with its buffer, then the queue.
int32 p2p_destroy_sending_queue(P2P_SENDING_QUEUE *queue);

int32 p2p_create_sending_cmd(P2P_SENDING_CMD **cmd, uint8 cmd_type, char *buffer, uint32 len);
// Frees the command and its buffer.
int32 p2p_free_sending_cmd(P2P_SENDING_CMD *cmd);

// Queues cmd by its id: -1 for ids the queue does not take (handshake, its answer, ...), 11280 for a
// data command over the limit; on a refusal the caller still owns cmd.
int32 p2p_push_sending_cmd(P2P_SENDING_QUEUE *queue, P2P_SENDING_CMD *cmd);
// The first command of the lowest non-empty list; *cmd is null when all are empty.
int32 p2p_pop_sending_cmd(P2P_SENDING_QUEUE *queue, P2P_SENDING_CMD **cmd);
uint32 p2p_sending_queue_size(const P2P_SENDING_QUEUE *queue, uint32 list);
