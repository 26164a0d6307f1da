// The speed limiter: every ordinary send and receive of the socket proxy waits in a queue here and
// goes to the loop while the download or upload budget allows; a 200 ms timer measures the real
// traffic and refills the budgets once a second.
#pragma once

#include "platform/loop/asyn_frame.h"
#include "platform/net/sd_socket.h"
#include "platform/sd_types.h"

enum : uint32 {
  SL_NO_LIMIT = 0xFFFFFFFFu,
  SL_TIMER_MS = 200,
  SL_TICKS_PER_REFILL = 5,
  SL_MAX_BLOCKED_PASSES = 10,
  SL_REQUEST_SLAB = 32,
  SL_DEFAULT_BLOCK = 0x40000,
  SL_MIN_BLOCK = 8192,
  SL_BLOCK_MASK = 0x7FFFE000,
  SL_CAPPED_LIMIT = 307200,
  SL_CAPPED_BLOCK = 0x24000,
};

typedef struct tagSL_RECV_REQUEST {
  SOCKET _sock;
  uint16 _device_type;  // 1024 receive, 2048 receive-from
  BOOL _is_cancel;
  char *_buffer;
  uint32 _len;
  void *_callback;
  void *_user_data;
  BOOL _oneshot;
} SL_RECV_REQUEST;

// What a released receive took from the download budget, and in which refill.
typedef struct tagSL_CHARGE {
  uint32 _bytes;
  uint32 _refill;
} SL_CHARGE;

typedef struct tagSL_SEND_REQUEST {
  SOCKET _sock;
  uint16 _device_type;  // 1024 send, 2048 send-to
  BOOL _is_cancel;
  const char *_buffer;
  uint32 _len;
  SD_SOCKADDR _addr;
  void *_callback;
  void *_user_data;
} SL_SEND_REQUEST;

// What the limiter holds now, for callers that report on it.
typedef struct tagSL_STATE {
  uint32 _download_limit;
  uint32 _upload_limit;
  uint32 _download_budget;
  uint32 _upload_budget;
  uint32 _recv_block_size;
  uint32 _download_speed;
  uint32 _upload_speed;
  uint32 _tick;
  uint32 _recv_blocked;
  uint32 _send_blocked;
  uint32 _recv_queued;
  uint32 _send_queued;
  uint32 _recv_blocked_passes;  // passes that stopped for the budget since init
  uint32 _send_blocked_passes;
} SL_STATE;

int32 init_socket_proxy_speed_limit(void);
int32 uninit_socket_proxy_speed_limit(void);
// Limits in KB/s; -1 for none.
int32 sl_set_speed_limit(uint32 download_kb, uint32 upload_kb);
uint32 sl_get_p2s_recv_block_size(void);
int32 sl_get_state(SL_STATE *out);

int32 speed_limit_add_recv_request(SOCKET sock, uint16 device_type, char *buffer, uint32 len, void *callback,
                                   void *user_data, BOOL oneshot);
int32 speed_limit_add_send_request(SOCKET sock, uint16 device_type, const char *buffer, uint32 len,
                                   const SD_SOCKADDR *addr, void *callback, void *user_data);
int32 speed_limit_update_request(void);
// A released receive came back with `got` bytes: the budget is charged what arrived, so the rest of
// its charge goes back, as long as the budget it came from has not been refilled since.
void speed_limit_recv_done(const SL_CHARGE *charge, uint32 got);
// A receive done at once instead of queued: charged like a released one, but it never waits nor
// overtakes a queued request, so FALSE while one queues or the budget cannot cover len.
BOOL speed_limit_take_recv_now(uint32 len, SL_CHARGE *charge);
// The same for a send: charged and TRUE when it may go at once without queueing.
BOOL speed_limit_take_send_now(uint32 len);
int32 speed_limit_update_send_request(void);
int32 speed_limit_peek_op_count(SOCKET sock, uint16 device_type, uint32 *count);
int32 speed_limit_cancel_request(SOCKET sock, uint16 device_type);

// The 200 ms timer's callback; -2 (cancelled) does nothing.
int32 speed_limit_timer_handler(const MSG_INFO *info, int32 errcode, int16 count, uint32 elapsed, uint32 msgid);

// Running totals of bytes received and sent (all sockets). Tests drive them; null gives the socket
// reactor's counters back.
typedef void (*SL_BYTE_TOTALS_FN)(uint32 *recved, uint32 *sent);
void sl_set_byte_totals_source(SL_BYTE_TOTALS_FN fn);
