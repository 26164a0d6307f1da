// The transfer layer's device: what a peer pipe holds to talk to another peer, whatever the way
// (TCP or the reliable UDP transport) turns out to be. It forwards to the inner device and hands
// the inner device's reports back to the owner's callback table.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  PTL_DEVICE_NONE = 0,
  PTL_DEVICE_TCP = 1,
  PTL_DEVICE_UDT = 2,
  PTL_RECV_CMD = 0,
  PTL_RECV_DATA = 1,
  PTL_RECV_DISCARD_DATA = 2,
  PTL_UDT_HEADER_ROOM = 33,
  PTL_CONNECT_FAILED = 11279,
  PTL_CONNECT_GIVEN_UP = 17608,
  PTL_CLOSE_PENDING = 11267,
  PTL_CONNECT_UDP_BROKER = 9,
  PTL_CONNECT_TCP_BROKER = 11,
};

typedef int32 PTL_CONNECT_TYPE;

// The ways a device got connected.
enum : int32 {
  PTL_CONNECT_NONE = 0,
  PTL_CONNECT_SAME_NAT_TCP = 1,
  PTL_CONNECT_ACCEPTED_TCP = 2,
  PTL_CONNECT_TCP = 3,
  PTL_CONNECT_ACCEPTED_UDT = 4,
  PTL_CONNECT_UDT = 5,
  PTL_CONNECT_ACCEPTED_PUNCHED_UDT = 6,
  PTL_CONNECT_PUNCHED_UDT = 7,
  PTL_CONNECT_UDP_BROKERED = 8,
  PTL_CONNECT_TCP_BROKERED = 10,
};

struct tagPTL_DEVICE;

// The owner's six slots, in this order.
typedef struct tagPTL_DEVICE_CALLBACKS {
  int32 (*_connect)(int32 errcode, struct tagPTL_DEVICE *device);
  int32 (*_send)(int32 errcode, struct tagPTL_DEVICE *device, uint32 had_send);
  int32 (*_recv_cmd)(int32 errcode, struct tagPTL_DEVICE *device, uint32 had_recv);
  int32 (*_recv_data)(int32 errcode, struct tagPTL_DEVICE *device, uint32 had_recv);
  int32 (*_recv_discard_data)(int32 errcode, struct tagPTL_DEVICE *device, uint32 had_recv);
  int32 (*_notify_close)(struct tagPTL_DEVICE *device);
} PTL_DEVICE_CALLBACKS;

typedef struct tagPTL_DEVICE {
  int32 _type;  // PTL_DEVICE_NONE, _TCP or _UDT
  void *_device;
  void *_user_data;
  const PTL_DEVICE_CALLBACKS *_table;
  PTL_CONNECT_TYPE _connect_type;
} PTL_DEVICE;

int32 ptl_create_device(PTL_DEVICE **device, void *user_data, const PTL_DEVICE_CALLBACKS *table);
int32 ptl_destroy_device(PTL_DEVICE *device);
int32 ptl_close_device(PTL_DEVICE *device);
int32 ptl_send(PTL_DEVICE *device, char *buffer, uint32 len);
int32 ptl_recv_cmd(PTL_DEVICE *device, char *buffer, uint32 len, uint32 capacity);
int32 ptl_recv_data(PTL_DEVICE *device, char *buffer, uint32 len, uint32 capacity);
int32 ptl_recv_discard_data(PTL_DEVICE *device, char *buffer, uint32 len, uint32 capacity);
int32 ptl_malloc_cmd_buffer(char **buffer, uint32 *len, uint32 *offset, const PTL_DEVICE *device);
int32 ptl_free_cmd_buffer(char *buffer);

// The inner devices' reports, forwarded to the owner.
int32 ptl_connect_callback(int32 errcode, PTL_DEVICE *device);
int32 ptl_send_callback(int32 errcode, PTL_DEVICE *device, uint32 had_send);
int32 ptl_recv_cmd_callback(int32 errcode, PTL_DEVICE *device, uint32 had_recv);
int32 ptl_recv_data_callback(int32 errcode, PTL_DEVICE *device, uint32 had_recv);
int32 ptl_recv_discard_data_callback(int32 errcode, PTL_DEVICE *device, uint32 had_recv);
int32 ptl_notify_close_device(PTL_DEVICE *device);
int32 ptl_udt_recv_callback(int32 errcode, int32 recv_kind, PTL_DEVICE *device, uint32 had_recv);
