// Command proxies follow the socket close rule: they are freed only after their socket is closed.
#include "transfer/socket/cmd_proxy.h"

#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "transfer/socket/socket_proxy.h"

namespace {

LIST g_cmd_proxies;
bool g_cmd_inited = false;

bool _busy(int32 state) {
  return state == CMD_PROXY_STATE_CONNECTING || state == CMD_PROXY_STATE_RUNNING ||
         state == CMD_PROXY_STATE_RECEIVING;
}

// 1 when the socket is closed and the record may go, 0 when the destroy must stop here.
int32 _try_close(CMD_PROXY *proxy) {
  if (proxy->_state == CMD_PROXY_STATE_CLOSED) return 1;
  // A cancel is already under way. Nothing in these functions moves state 3 on to 4; that must
  // happen before another destroy can free the record.
  if (proxy->_state == CMD_PROXY_STATE_CLOSING) return 0;
  uint32 pending = 0;
  socket_proxy_peek_op_count(proxy->_sock, proxy->_device_type, &pending);
  // Pending operations may still complete against this record, so it is kept and only cancelled.
  if (pending > 0 && _busy(proxy->_state)) {
    socket_proxy_cancel(proxy->_sock, proxy->_device_type);
    proxy->_state = CMD_PROXY_STATE_CLOSING;
    return 0;
  }
  if (proxy->_sock != INVALID_SOCKET) socket_proxy_close(proxy->_sock);
  proxy->_state = CMD_PROXY_STATE_CLOSED;
  proxy->_sock = INVALID_SOCKET;
  return 1;
}

void _free_cmd(CMD_PROXY_CMD *cmd) {
  if (cmd == nullptr) return;
  sd_free(cmd->_data);
  sd_free(cmd);
}

}  // namespace

int32 init_cmd_proxy_module(void) {
  list_init(&g_cmd_proxies);
  g_cmd_inited = true;
  return SUCCESS;
}

int32 uninit_cmd_proxy_module(void) {
  if (!g_cmd_inited) return SUCCESS;
  void *data = nullptr;
  // Popping comes first because cmd_proxy_destroy does not unlink: whoever destroys a listed proxy
  // elsewhere must take it off the list too.
  while (list_size(&g_cmd_proxies) > 0 && list_pop(&g_cmd_proxies, &data) == SUCCESS) {
    cmd_proxy_destroy(static_cast<CMD_PROXY *>(data));
  }
  g_cmd_inited = false;
  return SUCCESS;
}

// Null before init and after uninit, so callers must test it.
LIST *cmd_proxy_list(void) { return g_cmd_inited ? &g_cmd_proxies : nullptr; }

int32 cmd_proxy_destroy(CMD_PROXY *proxy) {
  if (proxy == nullptr) return INVALID_ARGUMENT;
  // SUCCESS is returned here too, so it does not tell the caller that the proxy is gone.
  if (_try_close(proxy) == 0) return SUCCESS;
  void *data = nullptr;
  while (list_size(&proxy->_cmd_list) > 0 && list_pop(&proxy->_cmd_list, &data) == SUCCESS) {
    _free_cmd(static_cast<CMD_PROXY_CMD *>(data));
  }
  while (list_size(&proxy->_recv_list) > 0 && list_pop(&proxy->_recv_list, &data) == SUCCESS) {
    CMD_PROXY_RECV_RECORD *rec = static_cast<CMD_PROXY_RECV_RECORD *>(data);
    sd_free(rec->_text);
    sd_free(rec);
  }
  sd_free(proxy->_data_buffer);
  // The current command is freed apart from the queue, so it must have left _cmd_list when it
  // became current, or it would be freed twice.
  _free_cmd(proxy->_cur_cmd);
  sd_free(proxy->_recv_buffer);
  sd_free(proxy);
  return SUCCESS;
}
