// Command proxies: a socket with queued commands and collected replies. The process keeps one list
// of them, torn down at engine shut-down.
#pragma once

#include "platform/mem/sd_list.h"
#include "platform/net/sd_socket.h"
#include "platform/sd_types.h"

enum : int32 {
  CMD_PROXY_STATE_CONNECTING = 1,
  CMD_PROXY_STATE_RUNNING = 2,
  CMD_PROXY_STATE_CLOSING = 3,
  CMD_PROXY_STATE_CLOSED = 4,
  CMD_PROXY_STATE_RECEIVING = 5,
};

typedef struct tagCMD_PROXY_CMD {
  char *_data;  // owned
  uint32 _data_len;
} CMD_PROXY_CMD;

typedef struct tagCMD_PROXY_RECV_RECORD {
  char *_text;  // owned
  uint32 _text_len;
} CMD_PROXY_RECV_RECORD;

// Every pointer it holds is its own (sd_malloc); so are the entries of both lists.
typedef struct tagCMD_PROXY {
  uint16 _device_type;
  int32 _state;
  SOCKET _sock;
  char *_data_buffer;
  LIST _cmd_list;  // of CMD_PROXY_CMD
  CMD_PROXY_CMD *_cur_cmd;
  char *_recv_buffer;
  uint32 _recv_buffer_len;
  LIST _recv_list;  // of CMD_PROXY_RECV_RECORD
} CMD_PROXY;

int32 init_cmd_proxy_module(void);
int32 uninit_cmd_proxy_module(void);
// The process-wide list (of CMD_PROXY).
LIST *cmd_proxy_list(void);
// Frees the proxy once its socket is closed; a busy one with operations pending is cancelled
// instead and left in state 3 for the owner to destroy again.
int32 cmd_proxy_destroy(CMD_PROXY *proxy);
