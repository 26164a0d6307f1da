// Blocks of a download for SHA-1 verification: their geometry, the table of block hashes (BCIDs)
// with its verified-block bitmap, hashing a block from received buffers, and the file's CID and
// GCID.
#pragma once

#include "platform/mem/sd_list.h"
#include "platform/mem/sd_range.h"
#include "platform/sd_types.h"

enum : int32 {
  BLOCK_BEYOND_TABLE = 6147,
  BLOCK_NOT_IN_MEMORY = 6148,
  BLOCK_CHECK_MISMATCH = 6149,
  CID_OUT_OF_MEMORY = 6194,
  CID_READ_FAILED = 6195,
};

enum : uint32 {
  MIN_BLOCK_SIZE = 262144,
  MAX_BLOCK_SIZE = 2097152,
  MAX_BLOCK_NUM_AT_SIZE = 512,  // blocks a file has at most unless it passes 1 GiB
  MEDIA_STATE_UNKNOWN = 0,
  MEDIA_STATE_MEDIA = 2,
  MEDIA_STATE_OTHER = 3,
};

typedef struct tagBLOCK_GEOMETRY {
  uint64 _file_size;  // 0 while unknown
  uint32 _block_size;
  uint32 _unit_num_per_block;
} BLOCK_GEOMETRY;

typedef struct tagBCID_INFO {
  uint32 _hub_value;  // stored from the hub's answer; nothing reads it
  uint32 _bcid_num;
  uint8 *_bcid_buffer;  // _bcid_num x 20 bytes
  uint8 *_bcid_bitmap;  // block i is bit (i mod 8) of byte i / 8, least significant first
} BCID_INFO;

uint32 compute_block_size(uint64 file_size);
int32 block_geometry_set(BLOCK_GEOMETRY *geo, uint64 file_size);
uint32 block_geometry_block_num(const BLOCK_GEOMETRY *geo);
// The block's units and its byte length (the last block is what is left of the file).
int32 to_range(const BLOCK_GEOMETRY *geo, uint32 block, RANGE *range);
uint32 block_byte_length(const BLOCK_GEOMETRY *geo, uint32 block);
int32 range_to_block_range(const BLOCK_GEOMETRY *geo, const RANGE *range, RANGE *blocks);

int32 bcid_info_init(BCID_INFO *table);
int32 bcid_info_uninit(BCID_INFO *table);
// Sizes both arrays for n blocks; the same n keeps hashes and verified bits. 1025 without memory.
int32 bcid_info_resize(BCID_INFO *table, uint32 block_num);
int32 bcid_info_clear_bitmap(BCID_INFO *table);
int32 bcid_info_set_checked(BCID_INFO *table, uint32 block);
int32 bcid_info_is_checked(const BCID_INFO *table, uint32 block);
// The first block in [from, end) not verified, or end.
uint32 bcid_info_next_unchecked(const BCID_INFO *table, uint32 from, uint32 end);
int32 blockno_is_all_checked(const BCID_INFO *table);

int32 bcid_info_clear_checked(BCID_INFO *table, uint32 block);

int32 file_is_media_file(const char *name);

int32 compute_3part_range_list(uint64 file_size, RANGE_LIST *ranges);
// The CID from an open data file, each sample read as the whole units touching it: 1, or 0 with
// 6194 (no memory) or 6195 (a read failed or came short) in *error.
int32 calc_3part_cid_from_file(int32 fd, uint64 file_size, uint8 cid[20], int32 *error);
// Reads length bytes of the content from byte pos: 0 only when all of them were read.
typedef int32 (*cid_content_reader)(void *user, char *data, uint32 length, uint64 pos);
// The same CID with the content read through reader, for files whose bytes are not stored at
// their own offsets.
int32 calc_3part_cid_from_reader(cid_content_reader reader, void *user, uint64 file_size, uint8 cid[20],
                                 int32 *error);
// 1 with the SHA-1 of all BCIDs in block order when every block is verified, else 0.
int32 calc_gcid_from_bcid_info(const BCID_INFO *table, uint8 gcid[20]);
