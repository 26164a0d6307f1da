// The reliable UDP transport: ordered, flow- and congestion-controlled byte streams between two
// peers over the transfer layer's one UDP socket. Each connection is a device keyed by its virtual
// ports and the remote peer-id hash. The device logic reaches socket, clock and loop only through
// the module record's adapter, so tests can run two module records against each other in virtual
// time; init_udt_modular makes the process's one on the engine loop.
#pragma once

#include "platform/mem/mempool.h"
#include "platform/mem/sd_bitmap.h"
#include "platform/mem/sd_list.h"
#include "platform/mem/sd_set.h"
#include "platform/sd_types.h"
#include "transfer/ptl/ptl_device.h"
#include "transfer/udt/udt_cmd.h"
#include "transfer/udt/udt_congestion.h"

enum : int32 {
  UDT_STATE_IDLE = 0,
  UDT_STATE_OPENING = 1,
  UDT_STATE_ANSWERING = 2,
  UDT_STATE_ESTABLISHED = 3,
  UDT_STATE_CLOSED = 4,
  UDT_ERR_RESET = 17408,
  UDT_ERR_DEAD_PEER = 17508,
  // udt_handle_syn_cmd: the syn belongs to no registered connection.
  UDT_ERR_NO_CONNECTION = 17409,
};

enum : uint32 {
  UDT_OWN_WINDOW = 327680,
  UDT_SYN_INTERVAL = 4000,
  UDT_SYN_TRIES = 11,
  UDT_TICK = 30,
  UDT_KEEPALIVE_AFTER = 15000,
  UDT_DEAD_AFTER = 180000,
  UDT_MAX_ACK_DELAY = 200,
  UDT_SEQ_STEP = 64000,
  // Buffers in the two send lists at or below which a send is reported done.
  UDT_SEND_REPORT_BUFFERS = 7,
  UDT_ACK_BITMAP_BITS = 800,
  UDT_DEVICE_SLAB = 48,
  UDT_RECV_SLAB = 128,
  UDT_RESEND_ON_DUP_ACKS = 3,
};

// What the adapter's timers and notices stand for.
enum : uint32 {
  UDT_TIMER_SYN = 1,
  UDT_TIMER_TICK = 2,
  UDT_NOTICE_SEND = 3,
  UDT_NOTICE_RECV = 4,
};

typedef struct tagUDT_CONN_ID {
  uint16 _local_port;
  uint16 _remote_port;
  uint32 _remote_hash;
} UDT_CONN_ID;

typedef void (*UDT_SEND_DONE)(void *arg);

// The device logic's only way out. A timer or notice calls udt_on_timer(module, kind, device)
// each time it fires; count -1 repeats, 1 fires once (a notice: interval 0).
typedef struct tagUDT_IO {
  void *_ctx;
  // The bytes stay untouched until done(arg) runs, also for a send that fails.
  int32 (*_sendto)(void *ctx, const char *data, uint32 len, uint32 ip, uint16 port, UDT_SEND_DONE done, void *arg);
  uint32 (*_now)(void *ctx);
  int32 (*_start_timer)(void *ctx, uint32 kind, void *device, uint32 interval_ms, int16 count, uint32 *id);
  int32 (*_cancel_timer)(void *ctx, uint32 id);
  // A received datagram a data packet kept.
  int32 (*_free_recv_buffer)(void *ctx, char *buffer);
} UDT_IO;

typedef struct tagUDT_MODULE {
  UDT_IO _io;
  uint16 _source_port;
  uint32 _init_seq;
  uint32 _own_hash;
  SET _devices;
  BITMAP _ack_bits;  // read acks land here
  BOOL _buffers_low;
  SLAB *_device_slab;
  SLAB *_recv_slab;
} UDT_MODULE;

typedef struct tagUDT_SEND_BUFFER {
  char *_data;
  uint32 _data_len;
  uint32 _seq;
  uint32 _payload_len;
  uint32 _resend_count;
  uint32 _dup_ack_count;
  uint32 _send_time;
  uint32 _packet_num;
  uint32 _refs;  // one for list membership, one per send in flight
} UDT_SEND_BUFFER;

typedef struct tagUDT_RECV_RECORD {
  uint32 _seq;
  char *_buffer;
  char *_payload;
  uint32 _len;
  uint32 _packet_num;
} UDT_RECV_RECORD;

typedef struct tagUDT_RECV_REQUEST {
  int32 _kind;
  char *_buffer;
  uint32 _wanted;
  uint32 _done;
  BOOL _active;
} UDT_RECV_REQUEST;

// The connection id comes first: the device map compares devices by it.
typedef struct tagUDT_DEVICE {
  UDT_CONN_ID _id;
  UDT_MODULE *_module;
  int32 _state;
  PTL_DEVICE *_owner;
  uint32 _syn_retry;
  uint32 _peer_ip;  // network order
  uint16 _peer_port;
  uint32 _send_window;
  uint32 _peer_window;
  uint32 _own_window;
  uint32 _init_seq;
  uint32 _next_send_seq;
  uint32 _unacked_seq;
  uint32 _next_recv_seq;
  UDT_CONGESTION *_congestion;
  UDT_RTT *_rtt;
  LIST _waiting;
  LIST _sent;
  UDT_RECV_REQUEST _recv;
  uint32 _next_deliver_seq;
  SET _recv_set;
  uint32 _timer_id;
  BOOL _ack_pending;
  uint32 _ack_due;
  uint32 _last_recv_time;
  uint32 _last_send_time;
  uint32 _next_send_packet;
  uint32 _next_recv_packet;
  uint32 _highest_held_packet;
  uint32 _highest_seen_seq;
  uint32 _send_notice_id;
  BOOL _send_reporting;
  uint32 _send_report_len;
  uint32 _recv_notice_id;
  int32 _recv_notice_kind;
  uint32 _recv_notice_len;
  BOOL _dead_reported;
} UDT_DEVICE;

// A module record on the given adapter, with its own peer-id hash.
int32 udt_module_init(UDT_MODULE *module, const UDT_IO *io, uint32 own_hash);
// Closes every device left.
int32 udt_module_uninit(UDT_MODULE *module);
void udt_on_timer(UDT_MODULE *module, uint32 kind, UDT_DEVICE *device);
// Hands one received datagram to its handler by command byte; a kept buffer sets *buffer null.
int32 udt_module_handle_datagram(UDT_MODULE *module, char **buffer, uint32 len, uint32 ip, uint16 port);
void udt_module_set_udp_buffer_low(UDT_MODULE *module, BOOL low);

int32 udt_device_create(UDT_MODULE *module, UDT_DEVICE **device, uint16 local_port, uint16 remote_port,
                        uint32 remote_hash, PTL_DEVICE *owner);
int32 udt_add_device(UDT_DEVICE *device);
int32 udt_remove_device(UDT_DEVICE *device);
int32 udt_find_device(UDT_MODULE *module, const UDT_CONN_ID *id, UDT_DEVICE **device);

int32 udt_device_connect(UDT_DEVICE *device, uint32 ip, uint16 port);
int32 udt_active_connect(UDT_DEVICE *device, uint32 ip, uint16 port);
int32 udt_passive_connect(UDT_DEVICE *device, const UDT_SYN_CMD *syn, uint32 ip, uint16 port);
int32 udt_device_notify_punch_hole_success(UDT_DEVICE *device, uint32 ip, uint16 port);
// buffer has 33 free bytes in front; it is the device's from here on (also when len > 1440).
int32 udt_device_send(UDT_DEVICE *device, char *buffer, uint32 len);
int32 udt_device_recv(UDT_DEVICE *device, int32 kind, char *buffer, uint32 len);
int32 udt_device_close(UDT_DEVICE *device);

int32 udt_handle_syn_cmd(UDT_MODULE *module, const UDT_SYN_CMD *syn, uint32 ip, uint16 port);
int32 udt_handle_advance_data_cmd(UDT_MODULE *module, char **buffer, uint32 len, uint32 ip, uint16 port);
int32 udt_handle_advance_ack_cmd(UDT_MODULE *module, const char *buffer, uint32 len);
int32 udt_handle_reset_cmd(UDT_MODULE *module, const char *buffer, uint32 len);
int32 udt_handle_nat_keepalive_cmd(UDT_MODULE *module, const char *buffer, uint32 len);
int32 udt_send_syn_cmd(UDT_MODULE *module, uint32 answer, uint32 seq, uint32 ack, uint32 window, uint16 src,
                       uint16 dst, uint32 ip, uint16 port);

// The loss bitmap of held packets after the next expected one, into bits.
int32 udt_get_lost_packet_bitmap(const UDT_DEVICE *device, BITMAP *bits);

uint32 udt_hash_peerid(const char *peerid);
uint16 udt_generate_source_port(UDT_MODULE *module);
uint32 udt_get_seq_num(UDT_MODULE *module);
uint32 udt_get_mtu_size(void);
// Serial order of two sequence or packet numbers: below 0 when a comes first.
int32 udt_serial_cmp(uint32 a, uint32 b);
