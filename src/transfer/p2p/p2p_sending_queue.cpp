// The peer pipe's sending queue and its replacement rules.
#include "transfer/p2p/p2p_sending_queue.h"

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "transfer/p2p/p2p_cmd.h"
#include "transfer/ptl/ptl_device.h"

namespace {

// Commands that wait behind the one in flight are sorted by type into eight lists, and a pop takes
// from the lowest non-empty one, so the list number is the priority. A push looks up the type's
// rule, empties the lists the rule names and appends the command. A successful push hands the
// command to the queue, a pop hands it back to the caller. Queues and commands come from two slabs
// that must exist first, and the upload limit is shared by all queues.
constexpr uint32 kQueueSlab = 64;
constexpr uint32 kCmdSlab = 32;
SLAB *g_queue_slab = nullptr;
SLAB *g_cmd_slab = nullptr;
uint32 g_upload_data_num = P2P_DEFAULT_UPLOAD_DATA_NUM;

void _empty(LIST *list) {
  void *data = nullptr;
  // A failing pop ends the loop too; otherwise a list that keeps its size would spin forever.
  while (list_size(list) > 0 && list_pop(list, &data) == SUCCESS) {
    p2p_free_sending_cmd(static_cast<P2P_SENDING_CMD *>(data));
  }
}

// Where a command goes and which lists it empties first; -1 for a command the queue refuses.
struct Rule {
  int32 list;
  // -1 marks an unused slot, which the push skips.
  int32 empties[2];
};

// Emptying goes by list, not by type: interested and not-interested replace each other in list 2,
// choke and unchoke in list 4. A choke that finds three data answers in list 5 and an unchoke in
// list 4 frees all four and then waits alone in list 4.
Rule _rule_of(uint8 cmd_type) {
  switch (cmd_type) {
    case P2P_CMD_CANCEL: return {0, {1, -1}};
    case P2P_CMD_REQUEST: return {1, {-1, -1}};
    case P2P_CMD_FIN_RESP: return {1, {5, -1}};
    case P2P_CMD_INTERESTED:
    case P2P_CMD_NOT_INTERESTED: return {2, {2, -1}};
    case P2P_CMD_CANCEL_RESP: return {3, {5, -1}};
    case P2P_CMD_CHOKE: return {4, {5, 4}};
    case P2P_CMD_UNCHOKE: return {4, {4, -1}};
    case P2P_CMD_REQUEST_RESP: return {5, {-1, -1}};
    case P2P_CMD_INTERESTED_RESP: return {6, {6, -1}};
    case P2P_CMD_KEEPALIVE: return {7, {-1, -1}};
    default: return {-1, {-1, -1}};
  }
}

}  // namespace

int32 p2p_sending_queue_pool_init(void) {
  if (g_queue_slab == nullptr) SD_CHECK(mpool_create_slab(sizeof(P2P_SENDING_QUEUE), kQueueSlab, 0, &g_queue_slab));
  if (g_cmd_slab == nullptr) {
    const int32 ret = mpool_create_slab(sizeof(P2P_SENDING_CMD), kCmdSlab, 0, &g_cmd_slab);
    if (ret != SUCCESS) {
      // The uninit copes with a half-built state, so the queue slab does not outlive the failed
      // start.
      p2p_sending_queue_pool_uninit();
      return sd_pass_err(ret);
    }
  }
  return SUCCESS;
}

int32 p2p_sending_queue_pool_uninit(void) {
  if (g_cmd_slab != nullptr) mpool_destory_slab(g_cmd_slab);
  if (g_queue_slab != nullptr) mpool_destory_slab(g_queue_slab);
  g_cmd_slab = nullptr;
  g_queue_slab = nullptr;
  return SUCCESS;
}

void p2p_set_upload_data_num(uint32 count) { g_upload_data_num = count; }

int32 p2p_create_sending_queue(P2P_SENDING_QUEUE **queue) {
  if (queue == nullptr || g_queue_slab == nullptr) return INVALID_ARGUMENT;
  void *slip = nullptr;
  SD_CHECK(mpool_get_slip(g_queue_slab, &slip));
  *queue = static_cast<P2P_SENDING_QUEUE *>(slip);
  for (LIST &list : (*queue)->_lists) list_init(&list);
  return SUCCESS;
}

int32 p2p_destroy_sending_queue(P2P_SENDING_QUEUE *queue) {
  if (queue == nullptr) return SUCCESS;
  // The lists lie inside the queue's own slip, so they are emptied before it is given back.
  for (LIST &list : queue->_lists) _empty(&list);
  return mpool_free_slip(g_queue_slab, queue);
}

// The buffer is taken over, not copied. On failure it still belongs to the caller.
int32 p2p_create_sending_cmd(P2P_SENDING_CMD **cmd, uint8 cmd_type, char *buffer, uint32 len) {
  if (cmd == nullptr || g_cmd_slab == nullptr) return INVALID_ARGUMENT;
  void *slip = nullptr;
  SD_CHECK(mpool_get_slip(g_cmd_slab, &slip));
  *cmd = static_cast<P2P_SENDING_CMD *>(slip);
  **cmd = {buffer, len, cmd_type};
  return SUCCESS;
}

int32 p2p_free_sending_cmd(P2P_SENDING_CMD *cmd) {
  if (cmd == nullptr) return SUCCESS;
  ptl_free_cmd_buffer(cmd->_buffer);
  return mpool_free_slip(g_cmd_slab, cmd);
}

int32 p2p_push_sending_cmd(P2P_SENDING_QUEUE *queue, P2P_SENDING_CMD *cmd) {
  if (queue == nullptr || cmd == nullptr) return INVALID_ARGUMENT;
  // A keepalive says only what any other command says too.
  _empty(&queue->_lists[7]);
  const Rule rule = _rule_of(cmd->_cmd_type);
  if (rule.list < 0) return -1;
  // With the default limit of 18, a push that finds 18 waiting is taken and one that finds 19 is
  // refused.
  if (cmd->_cmd_type == P2P_CMD_REQUEST_RESP && list_size(&queue->_lists[5]) > g_upload_data_num) {
    return P2P_ERR_UPLOAD_FULL;
  }
  for (int32 list : rule.empties) {
    if (list >= 0) _empty(&queue->_lists[list]);
  }
  return list_push(&queue->_lists[rule.list], cmd);
}

// An empty queue is a success as well, so callers must test *cmd and not only the return value.
int32 p2p_pop_sending_cmd(P2P_SENDING_QUEUE *queue, P2P_SENDING_CMD **cmd) {
  if (queue == nullptr || cmd == nullptr) return INVALID_ARGUMENT;
  *cmd = nullptr;
  for (LIST &list : queue->_lists) {
    if (list_size(&list) == 0) continue;
    void *data = nullptr;
    SD_CHECK(list_pop(&list, &data));
    *cmd = static_cast<P2P_SENDING_CMD *>(data);
    return SUCCESS;
  }
  return SUCCESS;
}

uint32 p2p_sending_queue_size(const P2P_SENDING_QUEUE *queue, uint32 list) {
  return queue != nullptr && list < P2P_SENDING_LIST_COUNT ? list_size(&queue->_lists[list]) : 0;
}
