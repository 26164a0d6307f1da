// The peer data pipe (kind 201): downloads the ranges the dispatcher hands it from one other peer
// over a device of the transfer layer, speaking the peer protocol. Pipes are made by the connect
// manager, or when a peer connects to us and names a task. Engine thread only.
#pragma once

#include "engine/data_pipe.h"
#include "platform/sd_types.h"
#include "transfer/ptl/ptl_device.h"

int32 init_p2p_module(void);
int32 uninit_p2p_module(void);

// accepted: a device the transfer layer accepted, or null for a pipe that connects itself.
int32 p2p_pipe_create(struct tagDATA_MANAGER *dm, RESOURCE *res, DATA_PIPE **pipe, PTL_DEVICE *accepted);
int32 p2p_pipe_open(DATA_PIPE *pipe);
int32 p2p_pipe_close(DATA_PIPE *pipe);
int32 p2p_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range, BOOL cancel_flag);
int32 p2p_pipe_get_speed(DATA_PIPE *pipe);
uint32 p2p_is_ever_unchoke(DATA_PIPE *pipe);

// The transfer layer's hand-over of an incoming connection with its first command: 0 when the
// connection is dropped or taken, an error for a malformed handshake.
int32 p2p_handle_passive_accept(PTL_DEVICE *device, const char *cmd, uint32 len);
