// Asynchronous operations on a task's data file: open, write, read, resize and close are posted to
// the engine loop's file threads and complete through callbacks on the engine thread. Writes are
// queued per file, one under way at a time, retried, and small neighbouring writes merged.
#pragma once

#include "engine/data/data_buffer.h"
#include "engine/data/zr_record.h"
#include "platform/loop/asyn_frame.h"
#include "platform/mem/sd_list.h"
#include "platform/sd_types.h"

enum : int32 {
  FM_SHORT_TRANSFER = 6245,
  FM_CLOSING = 6246,
  FM_WRITE_CANCELLED = 6247,
  FM_READ_CANCELLED = 6248,
  FM_NO_FREE_SLOT = 6250,
  FM_OPENED_AFTER_CLOSE = 6251,
  FM_BAD_BLOCK_INDEX = 6244,
  FM_DISK_FULL_ERRNO = 28,  // a block write mode write failing with it is not retried
  FM_BLOCK_MODE_TIMEOUT = 10000,
};

enum : uint32 {
  FM_WRITE_MODE_RANGE = 0,
  FM_WRITE_MODE_BLOCK = 1,
  FM_NAME_BUFFER = 504,
  FM_PATH_BUFFER = 512,
  FM_MAX_ATTEMPTS = 3,
  FM_MERGE_TOTAL_LIMIT = 1048576,
  FM_CANCEL_WRITES_AT_CLOSE_SIZE = 10u << 20,
  FM_RECORD_BATCH_BYTES = 16u << 20,  // written but not yet claimed by a record at most, while writes queue
  DEFAULT_MAX_MERGE_RANGE_NUM = 8,
};

enum : uint16 {
  FM_OP_REOPEN = 520,
  FM_OP_READ = 521,
  FM_OP_WRITE = 522,
};

struct tagTMP_FILE;

// The RANGE_DATA_BUFFER records of one write request; handed back to the write callback, whose
// records are dropped (without buffers) after it returns unless it took them.
typedef struct tagRANGE_DATA_BUFFER_LIST {
  LIST _data_buffer_list;
} RANGE_DATA_BUFFER_LIST;

typedef int32 (*fm_notify_callback)(struct tagTMP_FILE *file, void *user, int32 result);
typedef int32 (*fm_write_callback)(struct tagTMP_FILE *file, void *user, RANGE_DATA_BUFFER_LIST *request,
                                   int32 result);
typedef int32 (*fm_read_callback)(struct tagTMP_FILE *file, void *user, RANGE_DATA_BUFFER *buffer,
                                  int32 result, uint32 data_length);

typedef struct tagRW_DATA_BUFFER {
  RANGE_DATA_BUFFER *_buffer;  // null for a reopen
  RANGE_DATA_BUFFER_LIST *_request;
  void *_callback;
  void *_user;
  uint16 _retry;
  uint16 _operation;
  BOOL _is_last;
  BOOL _is_cancel;
  BOOL _is_merged;  // _buffer is ours, its data mapped from the system
  // Block write mode: bytes of the buffer already moved; each step moves the part that lies in
  // one block, at that block's slot.
  uint32 _done_length;
  uint32 _step_length;
} RW_DATA_BUFFER;

typedef struct tagTMP_FILE {
  char _file_name[FM_NAME_BUFFER];
  char _file_path[FM_PATH_BUFFER];
  uint32 _file_name_len;
  uint32 _file_path_len;
  uint64 _file_size;
  uint64 _new_file_size;
  int32 _file_id;  // -1: none (a descriptor may be 0)
  uint32 _block_size;
  LIST _pending_reads;   // RW_DATA_BUFFER pointers
  LIST _pending_writes;  // RW_DATA_BUFFER pointers
  fm_notify_callback _create_callback;
  void *_create_user;
  fm_notify_callback _close_callback;
  void *_close_user;
  BOOL _is_created;
  BOOL _is_closing;
  BOOL _is_open_pending;
  BOOL _is_reopen;
  BOOL _is_reading;
  BOOL _is_writing;
  BOOL _is_close_posted;
  uint32 _open_msg_id;
  uint32 _write_mode;
  char _full_path[FM_NAME_BUFFER + FM_PATH_BUFFER];
  OP_PARA_FSOPEN _open_para;
  OP_PARA_FSRW _write_para;
  OP_PARA_FSRW _read_para;
  // Block write mode: the block index array (slot i holds block _slots[i]._block_no when used),
  // slots taken in arrival order.
  uint32 _block_count;
  uint32 _last_block_length;
  uint32 _slot_num;
  uint32 _used_num;
  ZR_SLOT *_slots;
  uint64 _unsynced_bytes;  // written since the last data sync
} TMP_FILE;

int32 init_file_manager_module(void);
int32 uninit_file_manager_module(void);
// Bytes of merge buffers mapped engine-wide right now.
uint64 fm_merge_buffer_total(void);

int32 fm_create_file_struct(const char *name, const char *path, uint64 size, void *user,
                            fm_notify_callback callback, TMP_FILE **file, uint32 write_mode);
int32 fm_init_file_info(TMP_FILE *file, uint64 size, uint32 block_size);
int32 fm_change_file_size(TMP_FILE *file, uint64 size, void *user, fm_notify_callback callback);
int32 fm_file_write_buffer_list(TMP_FILE *file, LIST *buffers, fm_write_callback callback, void *user);
int32 fm_file_asyn_read_buffer(TMP_FILE *file, RANGE_DATA_BUFFER *buffer, fm_read_callback callback,
                               void *user);
int32 fm_file_syn_read_buffer(TMP_FILE *file, RANGE_DATA_BUFFER *buffer);
// Reads length bytes of the file's content from byte pos through an open descriptor: at pos in
// range write mode, through the slots in block write mode (a block without a slot gives 6246).
// 6245 when the data file ends early.
int32 fm_read_content(const TMP_FILE *file, int32 fd, char *data, uint32 length, uint64 pos);
int32 fm_close(TMP_FILE *file, fm_notify_callback callback, void *user);
BOOL fm_file_is_created(TMP_FILE *file);
// Makes every completed write of the file durable; a record that names written data calls it
// first. Nothing to do when no write completed since the last call.
int32 fm_sync_data(TMP_FILE *file);
// Whether a completed write should be recorded now: no other write of the file is waiting, or
// FM_RECORD_BATCH_BYTES were written since the last sync. A queue of writes is recorded once at
// its end, so one sync serves many writes.
BOOL fm_record_due(const TMP_FILE *file);

// Block write mode's array for the resume record: a copy of the slots into rec (slot and used
// counts too); range write mode leaves rec as it is. 0 or 1025.
int32 fm_flush_cfg_block_index_array(TMP_FILE *file, ZR_RECORD *rec);
// Takes the record's array after fm_init_file_info: 6244 when its slot count differs, more slots
// are used than the array has, a block is stored twice or lies beyond the slots, or the data file
// is shorter than its used slots by a whole block. Range write mode: 0.
int32 fm_load_cfg_block_index_array(TMP_FILE *file, const ZR_RECORD *rec, uint64 data_file_size);
// 1 and the slot holding block (used flag set), else 0.
int32 fm_get_cfg_disk_block_index(const TMP_FILE *file, uint32 block, uint32 *slot);
