// The resume record "<name>.zr.cfg" of a download: its fields in memory, its byte form (little-
// endian, field by field), and a crash-safe save through a temporary that replaces the record.
#pragma once

#include "platform/mem/sd_range.h"
#include "platform/sd_types.h"

enum : uint32 {
  ZR_RECORD_VERSION_RANGE = 5,
  ZR_RECORD_VERSION_BLOCK = 6,
  ZR_OLD_UNIT_SIZE = 65536,  // versions 3 and 4 count ranges in 64 KiB units
  ZR_NAME_READ_MAX = 504,
  ZR_NAME_WRITE_MAX = 503,
  ZR_URL_MAX = 1023,
  ZR_CID_LENGTH = 20,
  ZR_SLOT_RESERVED = 0xFFFFFFFFu,
  ZR_RECORD_FILE_MAX = 64u << 20,  // larger files are not records of ours
};

enum : int32 {
  ZR_BAD_NAME = 6152,
  ZR_BAD_BLOCK_INDEX = 6244,
};

typedef struct tagZR_SLOT {
  uint32 _block_no;
  uint32 _used;
} ZR_SLOT;

typedef struct tagZR_RECORD {
  uint32 _version;
  uint32 _unit_size;
  uint64 _file_size;
  uint8 _zr_flag;
  uint32 _name_len;
  char _name[ZR_NAME_READ_MAX + 1];
  uint32 _origin_url_len;
  char _origin_url[ZR_URL_MAX + 1];
  uint32 _ref_url_len;
  char _ref_url[ZR_URL_MAX + 1];
  uint32 _block_size;
  uint32 _cid_valid;
  uint8 _cid[ZR_CID_LENGTH];
  uint32 _range_num;
  RANGE *_ranges;  // in units of _unit_size; owned
  uint32 _bitmap_flag;
  uint32 _bitmap_len;
  uint8 *_bitmap;  // owned
  uint32 _write_mode;
  uint32 _slot_num;
  uint32 _used_num;
  ZR_SLOT *_slots;  // owned
} ZR_RECORD;

int32 zr_record_init(ZR_RECORD *rec);
int32 zr_record_uninit(ZR_RECORD *rec);

// A final name the record can hold and that names one file in the download folder: 6152 if not.
int32 zr_check_final_name(const char *name, BOOL zr_flag);

// Exact byte count of the record, then the record itself (version from the write mode).
uint32 zr_record_encoded_size(const ZR_RECORD *rec);
int32 zr_record_encode(const ZR_RECORD *rec, uint8 *out, uint32 size, uint32 *written);
// 1 and the fields when the bytes hold a readable record, else 0 (rec left empty). Every count
// is checked against the bytes left before anything is allocated.
int32 zr_record_decode(const uint8 *data, uint32 length, ZR_RECORD *rec);
int32 zr_record_load(const char *path, ZR_RECORD *rec);
// The stored ranges in current units: from ceil(f x u / unit) to floor((f + n) x u / unit), cut at
// the file's last unit when the size is known.
int32 zr_record_unit_ranges(const ZR_RECORD *rec, RANGE_LIST *units);

// Writes the bytes to "<path>.tmp" (mode 0600), syncs it, renames it over the record and syncs
// the folder: 1 done, 0 failed with the previous record untouched.
int32 zr_record_save(const char *path, const uint8 *data, uint32 length);
// The record and any temporary it left.
int32 zr_record_delete(const char *path);
