// The FTP data pipe: one control connection that logs in, finds the file and opens passive data
// connections, and one data connection at a time carrying a RETR from a REST position. Ranges
// come from the dispatcher through ftp_pipe_change_ranges; data goes to the task with
// pi_put_data. Engine thread only; all traffic through the socket proxy's limited operations.
#pragma once

#include "engine/data_pipe.h"
#include "platform/net/sd_socket.h"
#include "platform/net/speed_calculator.h"
#include "platform/sd_types.h"
#include "transfer/ftp/ftp_reply.h"
#include "transfer/ftp/ftp_resource.h"

enum : int32 {
  FTP_PIPE_STATE_FAILED = -1,
  FTP_PIPE_STATE_IDLE = 0,
  FTP_PIPE_STATE_CONNECTING = 2,
  FTP_PIPE_STATE_READY = 3,
  FTP_PIPE_STATE_SENDING = 4,
  FTP_PIPE_STATE_WAITING = 5,
  FTP_PIPE_STATE_JUMP = 6,
  FTP_PIPE_STATE_TRANSFER = 7,
  FTP_PIPE_STATE_ENDED = 8,
  FTP_PIPE_STATE_CLOSING = 9,
};
typedef int32 FTP_PIPE_STATE;

enum : uint32 {
  FTP_PIPE_SLAB = 32,
  FTP_COMMAND_BUFFER_SIZE = 1100,  // CWD or RETR with a whole 1023-character path
  FTP_FILE_SIZE_WAIT_MS = 1000,
  FTP_SIZE_REFUSED_WAIT = 6160,
  FTP_MAX_BROKEN_TRANSFERS = 3,  // of one range in a row, each broken off by the server
};

typedef struct tagFTP_DATA_PIPE {
  DATA_PIPE _data_pipe;
  FTP_RESOURCE *_res;
  char *_reply_buffer;
  uint32 _reply_buffer_size;
  uint32 _reply_len;
  int32 _reply_code;
  char *_data_buffer;
  uint32 _data_buffer_size;
  uint32 _data_len;
  uint32 _wanted_len;
  RANGE _buffer_range;
  uint64 _expect_len;
  uint64 _recv_len;
  SOCKET _data_sock;
  int32 _pasv_state;
  BOOL _is_pasv_connected;
  char _data_host[FTP_DATA_HOST_MAX + 1];
  uint16 _data_port;
  FTP_PIPE_STATE _state;
  uint64 _total_recv;
  SOCKET _ctrl_sock;
  int32 _last_err;
  uint32 _buffer_timer;
  uint32 _free_timer;  // a buffer came free during a buffer wait: the retry, at once
  uint32 _size_timer;
  BOOL _range_pending;
  BOOL _waiting_buffer;
  BOOL _is_connected;
  BOOL _waiting_size;
  FTP_COMMAND _last_cmd;
  char *_cmd_buffer;
  uint32 _cmd_buffer_size;
  SPEED_CALCULATOR _speed;
  uint32 _ranges_per_recv;
  BOOL _is_closing;
  int32 _url_step;
  BOOL _retry_other_encoding;
  // A RETR answered 150 whose 226 or 426 has not come yet, and the replies ABOR still owes.
  BOOL _retr_open;
  uint32 _abor_replies;
  BOOL _reply_recv_pending;
  BOOL _in_reply_scan;
  BOOL _reply_wanted;
  BOOL _drop_buffer;  // the buffer goes back once the data connection has closed
  uint64 _position;  // file offset the data connection has reached
  // The range the server broke off last, and how many times in a row.
  uint32 _broken_index;
  uint32 _broken_count;
  // Data-connection bytes taken ahead of the buffers: [_ahead_pos, _ahead_len) of _ahead wait;
  // _ahead_part of them already sit in the buffer past its data length, not yet counted.
  char *_ahead;
  uint32 _ahead_pos;
  uint32 _ahead_len;
  uint32 _ahead_part;
  uint32 _ahead_timer;
} FTP_DATA_PIPE;

int32 init_ftp_pipe_module(void);
int32 uninit_ftp_pipe_module(void);

int32 ftp_pipe_create(struct tagDATA_MANAGER *owner, FTP_RESOURCE *resource, DATA_PIPE **out);
int32 ftp_pipe_open(DATA_PIPE *pipe);
int32 ftp_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range);
int32 ftp_pipe_close(DATA_PIPE *pipe);
int32 ftp_pipe_get_speed(DATA_PIPE *pipe);

// The anonymous login's password: the engine setting "ftp_data_pipe.anonymous_password", else
// this default address.
#define FTP_ANONYMOUS_PASSWORD_DEFAULT "lumeo@example.invalid"
