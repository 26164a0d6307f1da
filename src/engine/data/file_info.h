// The file record of a download task: received data held until written, the data file through
// the file manager, block verification, and the resume record that lets the task continue.
#pragma once

#include "engine/data/block_check.h"
#include "engine/data/data_receiver.h"
#include "engine/data/file_manager.h"
#include "platform/codec/sd_sha1.h"
#include "platform/net/speed_calculator.h"

enum : int32 {
  FI_BAD_TEXT = 6152,
  FI_NO_PATH = 6155,
  FI_NO_NAME = 6156,
  FI_CREATE_REFUSED = 6158,
  FI_WAITING_FOR_FILE = 6165,
  FI_READ_FOREIGN_BUFFER = 6151,
  FI_CREATE_FAILED = 107,
  FI_WRITE_FAILED = 108,
  FI_NO_TABLE_MEMORY = 110,
  FI_NO_READ_MEMORY = 111,
  FI_DISK_FULL = 112,
};

enum : uint32 {
  FI_TEXT_BUFFER = 512,
  FI_URL_BUFFER = 1024,
  FI_RECORD_PATH_MAX = 1016,
  // A block is read back for its check in reads of this length: at 16 KB each read's two hand-overs
  // (to a file thread and back) cost more than its hashing, and the check fell seconds behind.
  FI_READ_LENGTH = 256 * 1024,
  FI_FLUSH_ALL_AT_CLOSE_BELOW = 10u << 20,
  // Least time between two records that claim written data; one held back is written when it ends.
  FI_RECORD_GAP_MS = 500,
};

enum : uint32 {
  FI_REPORT_ROWS = 17,
  FI_REPORT_RESUMED_BYTES = 0,  // row 1: bytes already written when the record was loaded
  FI_REPORT_DISCARDED_BYTES = 1,  // row 2
  FI_REPORT_PEER_FIRST = 2,       // rows 3-12: peers of sources 1 and 0 by address situation
  FI_REPORT_PARTNER_CDN_BYTES = 12,
  FI_REPORT_ERROR_SOURCE2 = 13,
  FI_REPORT_ERROR_PARTNER_CDN = 14,
  FI_REPORT_ERROR_PEER = 15,
  FI_REPORT_ERROR_SERVER = 16,
};

// The counters the reporter reads, in their order.
typedef struct tagFI_REPORT_PARA {
  uint64 _rows[FI_REPORT_ROWS];
} FI_REPORT_PARA;

struct tagFILE_INFO;
typedef int32 (*fi_result_callback)(struct tagFILE_INFO *fi, void *user, int32 result);
typedef int32 (*fi_check_callback)(struct tagFILE_INFO *fi, void *user, const RANGE *block, BOOL ok);
// Appends to out the buffers someone else holds for range (a no-disk task's VOD cache); borrowed.
typedef int32 (*fi_cache_callback)(struct tagFILE_INFO *fi, void *user, const RANGE *range, LIST *out);

typedef struct tagFILE_INFO {
  char _file_name[FI_TEXT_BUFFER];
  char _file_path[FI_TEXT_BUFFER];
  char _user_file_name[FI_TEXT_BUFFER];
  uint32 _zr_flag;
  uint32 _cfg_fd;  // the resume record held open; 0 when closed
  BLOCK_GEOMETRY _geo;  // file size, block size, units per block
  uint32 _cid_valid;
  uint8 _cid[20];
  uint32 _gcid_valid;
  uint8 _gcid[20];
  uint32 _bcid_from_hub;
  BCID_INFO _bcid;
  uint32 _bitmap_restored;
  uint32 _bitmap_in_record;
  char _origin_url[FI_URL_BUFFER];
  char _ref_url[FI_URL_BUFFER];
  RANGE_LIST _checked_ranges;
  RANGE_LIST _written_ranges;
  DATA_RECEIVER _receiver;
  LIST _flush_list;
  LIST _check_queue;  // block numbers, ascending
  SHA1_CTX _sha;
  RANGE_DATA_BUFFER *_read_buffer;
  uint32 _bytes_left;
  int32 _cur_block;  // -1: none
  BOOL _is_reading;
  TMP_FILE *_tmp_file;
  fi_result_callback _create_callback;
  fi_result_callback _close_callback;
  fi_check_callback _check_callback;
  fi_result_callback _file_result_callback;
  void *_user;
  RANGE_LIST _no_need_check_ranges;
  uint32 _media_state;
  BOOL _is_closing;
  // A close was asked: the record has let its data file go for good and opens none again, also
  // once the close is done (nothing would close a file opened then).
  BOOL _file_let_go;
  uint32 _write_mode;
  // VOD tasks that keep no data file: nothing is created, flushed or recorded.
  uint32 _no_disk_mode;
  SPEED_CALCULATOR _speed;  // every accepted buffer's length
  FI_REPORT_PARA _report;
  fi_cache_callback _cache_callback;
  // Block write mode: the file is complete and keeps its ".zr" name and record.
  uint32 _complete_flag;
  // Called once a write leaves every byte of the file written (null: nobody asks).
  void (*_all_written_notice)(void *user);
} FILE_INFO;

int32 init_file_info(FILE_INFO *fi, void *user);
int32 unit_file_info(FILE_INFO *fi);
// Removes a data path's files ("<folder><name>": the file itself, else its ".zr" file and record)
// once no data file of that path is open here: at once when none is, else when the last one has
// closed, so that no record is written after them. Engine thread.
typedef void (*fi_remove_callback)(const char *path);
void file_info_remove_when_closed(const char *path, fi_remove_callback remove);
int32 file_info_register_callbacks(FILE_INFO *fi, fi_result_callback create, fi_result_callback close,
                                   fi_check_callback check, fi_result_callback file_result,
                                   fi_cache_callback cache);
int32 file_info_set_user_name(FILE_INFO *fi, const char *user_name, const char *path);
int32 file_info_set_origin_url(FILE_INFO *fi, const char *url, const char *ref_url);
// The final name must be one valid file name ending in ".zr", 503 characters at most: 6152 if not.
int32 file_info_set_final_file_name(FILE_INFO *fi, const char *name);
int32 file_info_set_zr_flag(FILE_INFO *fi);
int32 file_info_decide_finish_filename(FILE_INFO *fi);
int32 file_info_set_cid(FILE_INFO *fi, const uint8 cid[20]);
int32 file_info_set_gcid(FILE_INFO *fi, const uint8 gcid[20]);
int32 file_info_invalid_cid(FILE_INFO *fi);
int32 file_info_invalid_gcid(FILE_INFO *fi);
// 1 and the id when it is known, else 0.
int32 file_info_get_shub_cid(FILE_INFO *fi, uint8 cid[20]);
int32 file_info_get_shub_gcid(FILE_INFO *fi, uint8 gcid[20]);
int32 file_info_cid_is_valid(FILE_INFO *fi);
int32 file_info_gcid_is_valid(FILE_INFO *fi);

// 1 and the record's own text when it is not empty, else 0 and NULL.
int32 file_info_get_file_name(FILE_INFO *fi, const char **name);
int32 file_info_get_user_file_name(FILE_INFO *fi, const char **name);
int32 file_info_get_file_path(FILE_INFO *fi, const char **path);
int32 file_info_get_origin_url(FILE_INFO *fi, const char **url);
int32 file_info_get_origin_ref_url(FILE_INFO *fi, const char **url);
uint64 file_info_get_filesize(FILE_INFO *fi);
uint32 file_info_get_blocksize(FILE_INFO *fi);
int32 file_info_filesize_is_valid(FILE_INFO *fi);

// 1 when one range of the list covers the whole range.
int32 file_info_range_is_recv(FILE_INFO *fi, const RANGE *range);
int32 file_info_range_is_write(FILE_INFO *fi, const RANGE *range);
int32 file_info_range_is_check(FILE_INFO *fi, const RANGE *range);
int32 file_info_rangelist_is_write(FILE_INFO *fi, const RANGE_LIST *ranges);
RANGE_LIST *file_info_get_recved_range_list(FILE_INFO *fi);
RANGE_LIST *file_info_get_checked_range_list(FILE_INFO *fi);
LIST *file_info_get_cache_range_buffer_list(FILE_INFO *fi);
// Received or written bytes, at most the file size when it is known.
uint64 file_info_get_download_data_size(FILE_INFO *fi);
uint64 file_info_get_writed_data_size(FILE_INFO *fi);

int32 file_info_set_filesize(FILE_INFO *fi, uint64 size);
int32 file_info_filesize_change(FILE_INFO *fi, uint64 size);
int32 file_info_set_hub_return_info(FILE_INFO *fi, uint64 size, uint32 hub_value, const uint8 *bcids,
                                    uint32 count, uint32 block_size);
int32 file_info_is_all_checked(FILE_INFO *fi);
int32 file_info_ia_all_received(FILE_INFO *fi);
uint32 file_info_get_file_percent(FILE_INFO *fi);

// Forgets everything received: nothing is written, verified or cached any more.
int32 file_info_clear_all_recv_data(FILE_INFO *fi);
// The written ranges become the received ones; the rest is verified again from the data file.
int32 file_info_asyn_all_recv_data(FILE_INFO *fi);
int32 file_info_delete_range(FILE_INFO *fi, const RANGE *range);
// Cached buffers overlapping the range go back to the pool; the range stays received.
int32 file_info_delete_buffer_by_range(FILE_INFO *fi, const RANGE *range);
// Appends the cached buffers overlapping the units, in order (borrowed): -1 when there are none.
int32 file_info_get_range_data_buffer(FILE_INFO *fi, uint32 index, uint32 num, LIST *out);
// Reads written data back: -1 when the request's range is not all written or there is no file.
int32 file_info_asyn_read_data_buffer(FILE_INFO *fi, RANGE_DATA_BUFFER *request, fm_read_callback callback,
                                      void *user);

int32 file_info_put_safe_data(FILE_INFO *fi, const RANGE *range, char **buffer, uint32 data_length,
                              uint32 buffer_length);
int32 file_info_flush_data_to_file(FILE_INFO *fi, BOOL force);
int32 file_info_get_flush_data(FILE_INFO *fi, BOOL all, LIST *out);
int32 file_info_try_create_file(FILE_INFO *fi);
int32 file_info_file_is_create(FILE_INFO *fi);
int32 file_info_close_tmp_file(FILE_INFO *fi);

int32 file_info_save_to_cfg_file(FILE_INFO *fi);
int32 file_info_load_from_cfg_file(FILE_INFO *fi, const char *record_path);
// Holds the resume record open (created when missing); 6152 when its path is too long.
int32 file_info_open_cfg_file(FILE_INFO *fi);
int32 file_info_close_cfg_file(FILE_INFO *fi);
int32 file_info_delete_cfg_file(FILE_INFO *fi);
// The data file, with its ".zr" while unfinished.
int32 file_info_delete_tmp_file(FILE_INFO *fi);
// Range write mode: "<name>.zr" becomes "<name>"; an existing "<name>" is left alone and -1 is
// returned, so the caller can choose another name.
int32 file_info_change_zr_name(FILE_INFO *fi);

// The block's SHA-1 from a sorted buffer list: 6147 beyond the table, 6148 when bytes are missing.
// With drop set, buffers after the last one used that only repeat hashed units go back to the pool.
int32 calc_block_cid(FILE_INFO *fi, uint32 block, LIST *buffers, uint8 cid[20], BOOL drop);
// The hub's BCIDs no longer count: every block is to be verified again (the hashes stay).
int32 file_info_invalid_bcid(FILE_INFO *fi);
int32 file_info_bcid_valid(FILE_INFO *fi);
uint32 file_info_get_bcid_num(FILE_INFO *fi);
uint8 *file_info_get_bcid_buffer(FILE_INFO *fi);
// 1 when a CID is known and the data file's equals it; *error as get_file_3_part_cid gives it.
int32 file_info_check_cid(FILE_INFO *fi, int32 *error);
// 1 when a GCID is known and the one of the verified blocks equals it.
int32 file_info_check_gcid(FILE_INFO *fi);
// Queues the blocks of the written buffers that are now whole on disk and not verified.
int32 file_info_cal_need_check_block(FILE_INFO *fi, LIST *written);
int32 check_block(FILE_INFO *fi, uint32 block, LIST *buffers, BOOL drop);
int32 start_check_blocks(FILE_INFO *fi);
int32 add_check_block(FILE_INFO *fi, uint32 block);
int32 file_info_has_block_need_check(FILE_INFO *fi);
int32 file_info_notify_check(FILE_INFO *fi, uint32 block, BOOL ok);
int32 file_info_add_no_need_check_range(FILE_INFO *fi, const RANGE *block);
int32 get_file_gcid(FILE_INFO *fi, uint8 gcid[20]);
int32 get_file_3_part_cid(FILE_INFO *fi, uint8 cid[20], int32 *error);

int32 file_info_vod_set_no_disk_mode(FILE_INFO *fi);
// No-disk mode: 0 and nothing changes; a mode above 1: -1; once the data file exists: 0 and the
// mode stays.
int32 file_info_set_write_mode(FILE_INFO *fi, uint32 mode);
int32 file_info_get_report_para(FILE_INFO *fi, FI_REPORT_PARA *out);
// Peer data by source and address situation (rows 3-13); failed-block bytes by kind (rows 14-17).
int32 file_info_handle_valid_data_report(FILE_INFO *fi, struct tagRESOURCE *res, uint64 length);
int32 file_info_handle_err_data_report(FILE_INFO *fi, struct tagRESOURCE *res, uint64 length);
// Counts bytes that could not be used (report row 2).
int32 file_info_add_overloap_date(FILE_INFO *fi, uint64 length);
// The verification read length, engine-wide: at least one data unit.
int32 file_info_adjust_max_read_length(void);
