// The engine-wide VOD buffer: one region taken from the system at the first asynchronous VOD
// read and carved into blocks of 1 to 10 data units, each size with its own free list, so that
// playback allocates nothing once it runs.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  VDM_ERR_BAD_READ = 18532,
  VDM_ERR_NOT_BUFFERED = 18533,
  VDM_ERR_READ_PENDING = 18534,
  VDM_ERR_READ_REPLACED = 18535,
  VDM_ERR_READ_TIMEOUT = 18536,
  VDM_ERR_NOT_P2SP = 18537,
  VDM_ERR_TASK_FAILED = 18540,
  VDM_ERR_INDEX_KNOWN = 18541,
  VDM_ERR_BUFFER_ALLOCATED = 18543,
  VDM_ERR_BUFFER_TOO_SMALL = 18544,
  VDM_ERR_NO_RECORD = 18545,
  VDM_ERR_HEAD_SHORT = 18547,
  VDM_ERR_BITRATE_UNKNOWN = 18548,
  VDM_ERR_BAD_CLASS = 6145,
  VDM_ERR_ALLOC_LIMIT = 6146,
};

enum : uint32 {
  VDM_DEFAULT_BUFFER_UNITS = 640,
  VDM_MIN_BUFFER_BYTES = 2097152,
  VDM_SIZE_CLASSES = 10,
};

// Module start and stop: the size goes back to its default, the region to the system.
int32 vdm_buffer_init(void);
int32 vdm_buffer_uninit(void);

// Whole units of bytes; 18543 once allocated, 18544 below 2 MB.
int32 vdm_set_vod_buffer_size(int32 bytes);
int32 vdm_get_vod_buffer_size(uint32 *bytes);
int32 vdm_vod_malloc_vod_buffer(void);
BOOL vdm_is_buffer_alloced(void);

// A block of ceil(length / unit) units: 6145 outside 1..10 units, 6146 when the cut bytes reach
// the limit, 1025 when the rest of the region is too small.
int32 vdm_malloc_data_buffer(uint32 length, char **buffer);
// length is the one the block was asked with.
int32 vdm_free_data_buffer(char *buffer, uint32 length);

// Bytes cut from the region so far, and bytes handed out and not yet freed.
void vdm_get_vod_buffer_usage(uint64 *cut, uint64 *in_use);
