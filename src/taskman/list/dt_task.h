// The download list's task records: the 72-byte record kept on disk and in memory, the task that
// points at it, and the full infos that hold a task's strings while it is cached.
#pragma once

#include "platform/sd_types.h"

constexpr uint32 ECM_TASK_RECORD_BYTES = 72;
constexpr uint32 DT_BT_SUB_FILE_BYTES = 24;
constexpr uint32 DT_MAX_PATH_LEN = 255;       // path and name lengths are one byte in a record
constexpr uint32 DT_MAX_URL_LEN = 1023;
constexpr uint32 DT_MAX_USER_DATA_LEN = 5119;

// Bits of the record's type word.
constexpr uint16 DT_TYPE_MASK = 0x000F;
constexpr uint16 DT_STATE_MASK = 0x00F0;
constexpr uint16 DT_FLAG_DELETED = 0x0100;
constexpr uint16 DT_FLAG_NAMED = 0x0200;
constexpr uint16 DT_FLAG_NO_DISK = 0x0400;
constexpr uint16 DT_FLAG_TCID = 0x0800;
constexpr uint16 DT_FLAG_REF_URL = 0x1000;
constexpr uint16 DT_FLAG_USER_DATA = 0x2000;
constexpr uint16 DT_FLAG_IN_MEMORY = 0x4000;
constexpr uint16 DT_FLAG_ENGINE_NAME = 0x8000;

constexpr uint32 ECM_TASK_URL = 0;
constexpr uint32 ECM_TASK_BT = 1;
constexpr uint32 ECM_TASK_TCID = 2;
constexpr uint32 ECM_TASK_DULMAR = 3;
constexpr uint32 ECM_TASK_ED2K = 4;
constexpr uint32 ECM_TASK_FILE = 5;
constexpr uint32 ECM_TASK_LAN = 6;

constexpr uint32 ECM_TASK_WAITING = 0;
constexpr uint32 ECM_TASK_RUNNING = 1;
constexpr uint32 ECM_TASK_PAUSED = 2;
constexpr uint32 ECM_TASK_SUCCESS = 3;
constexpr uint32 ECM_TASK_FAILED = 4;
constexpr uint32 ECM_TASK_DELETED = 5;

// Change flags of a task: fields changed since the last save.
constexpr uint32 DT_CHANGE_STATE = 0x01;
constexpr uint32 DT_CHANGE_NAME = 0x02;
constexpr uint32 DT_CHANGE_FILE_SIZE = 0x04;
constexpr uint32 DT_CHANGE_DOWNLOADED = 0x08;
constexpr uint32 DT_CHANGE_START_TIME = 0x10;
constexpr uint32 DT_CHANGE_FINISH_TIME = 0x20;
constexpr uint32 DT_CHANGE_FAILED_CODE = 0x40;
constexpr uint32 DT_CHANGE_DELETED = 0x80;

constexpr uint32 DT_VOD_TASK_ID_BASE = 0x80000000u;

typedef struct tagECM_TASK_RECORD {
  uint32 _task_id;
  uint16 _type_word;
  uint8 _path_len;
  uint8 _name_len;
  uint16 _url_len;       // BT: the number of wanted sub-files
  uint16 _ref_url_len;   // BT: the seed-file path length
  uint32 _user_data_len;
  uint8 _eigenvalue[20];
  uint64 _file_size;
  uint64 _downloaded_size;
  uint32 _start_time;
  uint32 _finish_time;
  uint32 _failed_code;
  uint32 _file_num;
  uint32 _file_name_eigenvalue;
} ECM_TASK_RECORD;

typedef struct tagDT_BT_SUB_FILE {
  uint16 _file_index;
  uint16 _state;
  uint64 _file_size;
  uint64 _downloaded_size;
  uint32 _failed_code;
} DT_BT_SUB_FILE;

typedef struct tagDT_TASK {
  ECM_TASK_RECORD *_record;
  uint32 _engine_handle;
  uint32 _store_offset;
  uint32 _change_flags;
  uint32 _stop_requested;
  uint32 _vod_stop;
  uint32 _paused_before_vod;
  void *_bt_running_files;
  uint32 _download_mode;
  uint32 _mode_set_time;
  uint32 _mode_duration;
  uint32 _ad_flag;
  // A play's read restarted the task after it failed; failing again ends that play.
  uint32 _read_restarted;
} DT_TASK;

// Every type but BT; the record comes first so that a task's record pointer reaches the info.
typedef struct tagDT_P2SP_TASK_INFO {
  ECM_TASK_RECORD _record;
  char *_file_path;
  char *_file_name;
  char *_url;
  char *_ref_url;
  uint8 *_user_data;
  uint8 _tcid[20];
} DT_P2SP_TASK_INFO;

typedef struct tagDT_BT_TASK_INFO {
  ECM_TASK_RECORD _record;
  char *_file_path;
  char *_file_name;
  char *_seed_file_path;
  uint8 *_user_data;
  uint16 *_need_dl_file_index;
  DT_BT_SUB_FILE *_sub_files;
} DT_BT_TASK_INFO;

inline uint32 dt_record_type(const ECM_TASK_RECORD *record) { return record->_type_word & DT_TYPE_MASK; }
inline uint32 dt_record_state(const ECM_TASK_RECORD *record) {
  return (record->_type_word & DT_FLAG_DELETED) ? ECM_TASK_DELETED
                                                : (record->_type_word & DT_STATE_MASK) >> 4;
}
inline void dt_record_set_state_bits(ECM_TASK_RECORD *record, uint32 state) {
  record->_type_word = static_cast<uint16>((record->_type_word & ~DT_STATE_MASK) | ((state & 0xF) << 4));
}

// Little-endian words of the store and of user-data blocks.
inline uint16 dt_get_le16(const uint8 *p) { return static_cast<uint16>(p[0] | (p[1] << 8)); }
inline uint32 dt_get_le32(const uint8 *p) {
  return static_cast<uint32>(p[0]) | (static_cast<uint32>(p[1]) << 8) | (static_cast<uint32>(p[2]) << 16) |
         (static_cast<uint32>(p[3]) << 24);
}
inline void dt_put_le16(uint8 *p, uint16 v) {
  p[0] = static_cast<uint8>(v);
  p[1] = static_cast<uint8>(v >> 8);
}
inline void dt_put_le32(uint8 *p, uint32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8>(v >> (8 * i));
}

// Field by field, little-endian: the record's 72 bytes and a sub-file's 24.
void dt_record_encode(const ECM_TASK_RECORD *record, uint8 out[ECM_TASK_RECORD_BYTES]);
void dt_record_decode(const uint8 in[ECM_TASK_RECORD_BYTES], ECM_TASK_RECORD *record);
void dt_bt_sub_file_encode(const DT_BT_SUB_FILE *sub, uint8 out[DT_BT_SUB_FILE_BYTES]);
void dt_bt_sub_file_decode(const uint8 in[DT_BT_SUB_FILE_BYTES], DT_BT_SUB_FILE *sub);
