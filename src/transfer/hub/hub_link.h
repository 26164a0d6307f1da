// What the hub and report connections share: little-endian words, the command FIFO over a
// device's _head/_tail, the socket close, and the rule for posting a socket operation whose
// failure may already have come back through its callback.
#pragma once

#include "platform/loop/asyn_frame.h"
#include "platform/sd_errcode.h"
#include "platform/sd_types.h"
#include "transfer/socket/socket_proxy.h"

namespace hub_link {

inline void put_u32(char *at, uint32 v) {
  for (int i = 0; i < 4; ++i) at[i] = char(v >> (8 * i));
}

inline uint32 get_u32(const char *at) {
  uint32 v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8(at[i]);
  return v;
}

template <class Dev, class Cmd>
void push_back(Dev *dev, Cmd *cmd) {
  cmd->_next = nullptr;
  if (dev->_tail)
    dev->_tail->_next = cmd;
  else
    dev->_head = cmd;
  dev->_tail = cmd;
}

template <class Dev>
auto pop(Dev *dev) -> decltype(dev->_head) {
  auto cmd = dev->_head;
  if (cmd) {
    dev->_head = cmd->_next;
    if (!dev->_head) dev->_tail = nullptr;
    cmd->_next = nullptr;
  }
  return cmd;
}

template <class Dev>
void close_socket(Dev *dev) {
  if (dev->_sock != INVALID_SOCKET) socket_proxy_close(dev->_sock);
  dev->_sock = INVALID_SOCKET;
  dev->_reused = FALSE;
}

// fail(dev, err) runs once whether the post itself fails or its callback reports the failure.
template <class Dev, class Post>
void post(Dev *dev, Post post_op, void (*fail)(Dev *, int32)) {
  dev->_op_out = TRUE;
  const int32 ret = post_op();
  if (ret != SUCCESS && dev->_op_out) {
    dev->_op_out = FALSE;
    fail(dev, ret);
  }
}

// An operation came back: the device when it succeeded, else null once a cancel or a failure
// has been handled.
template <class Dev>
Dev *op_back(int32 err, void *user_data, bool (*cancelled)(Dev *, int32), void (*fail)(Dev *, int32)) {
  Dev *dev = static_cast<Dev *>(user_data);
  dev->_op_out = FALSE;
  if (cancelled(dev, err)) return nullptr;
  if (err != SUCCESS) {
    fail(dev, err);
    return nullptr;
  }
  return dev;
}

// The command in flight goes on the open connection, or on a new one when there is none.
template <class Dev>
void send_or_connect(Dev *dev, void (*connect)(Dev *), void (*send)(Dev *)) {
  if (dev->_sock == INVALID_SOCKET) {
    connect(dev);
  } else {
    dev->_reused = TRUE;
    send(dev);
  }
}

// The one-shot wait after a failure: its end sends the queue again.
template <class Dev, void (*execute)(Dev *)>
int32 on_retry_timer(const MSG_INFO *info, int32 errcode, int16, uint32, uint32) {
  if (errcode == MSG_CANCELLED) return SUCCESS;
  Dev *dev = static_cast<Dev *>(info->_user_data);
  dev->_retry_timer = 0;
  execute(dev);
  return SUCCESS;
}

}  // namespace hub_link
