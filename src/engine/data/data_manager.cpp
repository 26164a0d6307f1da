// The data manager: a thin layer over the file record, the correct and range managers and the
// buffer pool. Its callbacks come back from the file record on the engine thread, so every flag
// may have changed between a request and its completion.
#include "engine/data/data_manager.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/engine_links_internal.h"
#include "engine/data/zr_record.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/files/sd_file.h"
#include "platform/net/sd_url.h"
#include "platform/files/settings.h"

// Runs one download's data side: it names the file, takes in received ranges, follows the checks
// and turns their outcome into a status. Pipes reach it through a function table; dm_put_data
// filters what they bring, notes the source in the range manager and passes the buffer to the file
// record. That record answers through the on_ callbacks, which feed failed blocks to the correct
// manager, verify the finished file and complete the close. _status, _is_closing and
// _need_call_back tie these steps together. init_data_manager_module comes before any manager, and
// a manager must outlive dm_unit_data_manager until its closing notice.
const char *const g_excellent_suffixes[EXCELLENT_SUFFIX_NUM] = {
    "exe", "mp3", "avi", "rmvb", "rm",  "rar", "zip", "iso",     "wma", "wmv", "msi",
    "asf", "mpeg", "mpga", "mpg", "gif", "wmp", "torrent", "jpg", "bz2", "bmp", "ra",
    "gz",  "3gp", "dat", "arj", "cab", "pdf", "jar",     "bin", "lzh", "swf", "chm",
    "flv", "mov", "mpq", "csf", "zup", "doc", "tar",     "ipa"};

namespace {

uint32 g_download_once_num = DEFAULT_DOWNLOAD_ONCE_NUM;
// Value of _vod_window_start once the window has run to the end of the file;
// dm_get_uncomplete_range then asks for missing units anywhere.
constexpr uint32 kNoWindow = 0xFFFFFFFFu;
constexpr uint32 kNameCut = 500;

FILE_INFO *fi_of(DATA_MANAGER *dm) { return &dm->_file_info; }
uint64 file_size(DATA_MANAGER *dm) { return dm->_file_info._geo._file_size; }
RANGE whole_file(DATA_MANAGER *dm) { return RANGE{0, compute_unit_num(file_size(dm))}; }
RANGE_LIST *received(DATA_MANAGER *dm) { return file_info_get_recved_range_list(fi_of(dm)); }

void count_discarded(DATA_MANAGER *dm, uint32 length) { file_info_add_overloap_date(fi_of(dm), length); }

// Gives the buffer back, which also nulls the caller's pointer, and adds the counted bytes to the
// discarded total. buffer_length selects the pool's size class, while counted may be smaller.
void discard(DATA_MANAGER *dm, char **buffer, uint32 buffer_length, uint32 counted) {
  if (buffer && *buffer) dm_free_buffer_to_data_buffer(buffer_length, buffer);
  count_discarded(dm, counted);
}

void compute_cid_samples(DATA_MANAGER *dm) {
  range_list_clear(&dm->_cid_range_list);
  compute_3part_range_list(file_size(dm), &dm->_cid_range_list);
}

// The sample units are wanted early only while no valid CID is known. Once they are written,
// dm_get_cid can compute the CID without waiting for the rest of the file.
void add_cid_samples_to_priority(DATA_MANAGER *dm) {
  if (!file_info_cid_is_valid(fi_of(dm)))
    correct_manager_add_prority_range_list(&dm->_correct_manager, &dm->_cid_range_list);
}

void invalidate_ids(DATA_MANAGER *dm) {
  FILE_INFO *fi = fi_of(dm);
  file_info_invalid_bcid(fi);
  file_info_invalid_cid(fi);
  file_info_invalid_gcid(fi);
}

// From here on dm_put_data discards data from any resource but the origin. The failure counts go
// too, so blocks fetched from the origin start afresh.
void go_origin_only(DATA_MANAGER *dm) {
  dm->_only_use_orign = 1;
  clear_error_block_list(&dm->_correct_manager);
  g_engine_links.pt_set_origin_download_mode(dm->_task, dm->_origin_res);
}

// Forgets every received, written and verified unit outside keep (null: everything); cached
// buffers outside it go back to the pool.
void forget_data_outside(DATA_MANAGER *dm, const RANGE_LIST *keep) {
  FILE_INFO *fi = fi_of(dm);
  // The received list is cleared before keep is copied into it, so keep must be a separate list
  // and not the received list itself.
  file_info_clear_all_recv_data(fi);
  if (!keep) return;
  range_list_cp_range_list(keep, file_info_get_recved_range_list(fi));
  file_info_asyn_all_recv_data(fi);
}

// Splits at the last dot only: "a.tar.gz" gives "a.tar" here and ".gz" in last_dot_ext. Without a
// dot the stem is the whole name and the extension is empty, so joining the two restores the name.
std::string last_dot_stem(const std::string &name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string last_dot_ext(const std::string &name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool valid_name(const std::string &name) { return sd_is_file_name_valid(name.c_str()) == TRUE; }

// A name the task's resources supply, only when it is one plain file name.
bool supplied_name(DATA_MANAGER *dm, std::string *out) {
  char name[DM_NAME_BUFFER] = {};
  if (!g_engine_links.pt_get_excellent_filename(dm->_task, name, sizeof(name))) return false;
  // Ends the text even if the supplier filled the buffer to its last byte.
  name[DM_NAME_BUFFER - 1] = '\0';
  if (!valid_name(name)) return false;
  *out = name;
  return true;
}

// Replaces whatever follows the last dot instead of adding to it: "film.php" with suffix "avi"
// becomes "film.avi". The name stays as it was when the result would not be a valid file name.
void append_suffix(DATA_MANAGER *dm, std::string *name) {
  if (!dm->_file_suffix[0]) return;
  std::string suffix(dm->_file_suffix, strnlen(dm->_file_suffix, DM_SUFFIX_SIZE));
  std::string candidate = last_dot_stem(*name) + "." + suffix;
  if (valid_name(candidate)) *name = candidate;
}

std::string cut(const std::string &text, size_t room) {
  return text.size() > room ? text.substr(0, room) : text;
}

// The part before the last dot gives way so that the name with ".zr" fits the file record.
bool fit_name(std::string *name) {
  size_t room = DM_FINAL_NAME_MAX - 3;
  if (name->size() <= room) return true;
  std::string ext = last_dot_ext(*name);
  std::string stem = last_dot_stem(*name);
  size_t over = name->size() - room;
  // At least one character of the stem has to survive. A name 4 characters too long fails with a
  // 4-character stem, while a 5-character stem is cut to 1.
  if (stem.size() <= over) return false;
  *name = stem.substr(0, stem.size() - over) + ext;
  return true;
}

// Puts the number before the extension, so "film.avi" with 2 gives "film_2.avi". When that is too
// long the stem is shortened, never the number or the extension, as cutting the number could
// repeat an earlier candidate.
bool numbered(const std::string &name, uint32 n, std::string *out) {
  std::string stem = last_dot_stem(name), ext = last_dot_ext(name);
  std::string tag(1, '_');
  tag.append(std::to_string(n));
  size_t room = DM_FINAL_NAME_MAX - 3;
  if (stem.size() + tag.size() + ext.size() > room) {
    size_t over = stem.size() + tag.size() + ext.size() - room;
    if (stem.size() <= over) return false;
    stem.resize(stem.size() - over);
  }
  *out = stem + tag + ext;
  return true;
}

// The ".zr" name counts as well, because an unfinished download already holds the plain name it
// will be renamed to. folder is joined as it stands and so must end with its separator.
bool taken(const std::string &folder, const std::string &name) {
  return sd_file_exist((folder + name).c_str()) || sd_file_exist((folder + name + ".zr").c_str());
}

// The first free name from N itself on, numbered as "N_n" before the last dot. 6157 when the
// numbering would give a path the resume record cannot have.
int32 first_free_name(const std::string &folder, std::string *name) {
  if (!taken(folder, *name)) return SUCCESS;
  for (uint32 n = 1;; ++n) {
    std::string candidate;
    // Each try starts from the original name, so the second is "film_2.avi" and not
    // "film_1_2.avi".
    if (!numbered(*name, n, &candidate)) return DM_NO_FILE_NAME;
    if (folder.size() + candidate.size() + strlen(".zr.cfg") > DM_PATH_LIMIT) return DM_NO_FILE_NAME;
    if (!taken(folder, candidate)) {
      *name = candidate;
      return SUCCESS;
    }
  }
}

int32 on_create_result(FILE_INFO *, void *user, int32 result);
int32 on_close_result(FILE_INFO *, void *user, int32 result);
int32 on_check_result(FILE_INFO *, void *user, const RANGE *block, BOOL ok);
int32 on_file_result(FILE_INFO *, void *user, int32 result);
int32 on_cache_buffers(FILE_INFO *fi, void *user, const RANGE *range, LIST *out);

// A whole file written, and a status that leaves running, are told to the task at once: either can
// end the download, which then need not wait for the task board's next tick.
void on_all_written(void *user) {
  DATA_MANAGER *dm = static_cast<DATA_MANAGER *>(user);
  g_engine_links.pt_notify_data_ended(dm->_task);
}

// Remembers whether the manager was running and, when the scope ends, tells the task if it no
// longer is. Callbacks can then set _status on several paths and still give one notice. The two
// out-of-memory states that dm_get_status_code reports as running cause no notice, and the manager
// must still exist when the scope is left.
class EndTeller {
 public:
  explicit EndTeller(DATA_MANAGER *dm) : dm_(dm), running_(dm_get_status_code(dm) == DM_RUNNING) {}
  ~EndTeller() {
    if (running_ && dm_get_status_code(dm_) != DM_RUNNING) g_engine_links.pt_notify_data_ended(dm_->_task);
  }
  EndTeller(const EndTeller &) = delete;
  EndTeller &operator=(const EndTeller &) = delete;

 private:
  DATA_MANAGER *dm_;
  bool running_;
};

int32 on_create_result(FILE_INFO *, void *user, int32 result) {
  DATA_MANAGER *dm = static_cast<DATA_MANAGER *>(user);
  EndTeller teller(dm);
  if (result == SUCCESS) {
    g_engine_links.pt_notify_file_creating_result_event(dm->_task, TRUE);
  } else {
    g_engine_links.pt_notify_file_creating_result_event(dm->_task, FALSE);
    dm->_status = uint32(result);
  }
  return SUCCESS;
}

// The finished data file takes its name; a file that appeared under that name stays untouched
// and the download takes the next free one.
void rename_finished_file(DATA_MANAGER *dm) {
  FILE_INFO *fi = fi_of(dm);
  // Folder and name are copied out, since the fallback below still needs the old ".zr" name after
  // calls that work on the record.
  std::string folder = fi->_file_path;
  std::string zr_name = fi->_file_name;
  int32 ret = file_info_change_zr_name(fi);
  // -1 leads to the fallback: the ".zr" ending is cut off, so "film.avi.zr" gives "film.avi", and
  // a free variant such as "film_1.avi" is looked for. If no name is found or the rename fails,
  // data file and resume record both stay.
  if (ret == -1 && zr_name.size() > 3) {
    std::string name = zr_name.substr(0, zr_name.size() - 3);
    if (first_free_name(folder, &name) == SUCCESS &&
        sd_rename_file((folder + zr_name).c_str(), (folder + name).c_str()) == SUCCESS) {
      // The resume record goes only after the rename has succeeded; removed earlier, a failed
      // rename would leave a ".zr" file without its record.
      zr_record_delete((folder + zr_name + ".cfg").c_str());
      file_info_set_final_file_name(fi, (name + ".zr").c_str());
      file_info_decide_finish_filename(fi);
    }
    return;
  }
  file_info_delete_cfg_file(fi);
  file_info_decide_finish_filename(fi);
}

// One close can serve two requests: finishing a successful download and tearing the manager down.
// The finishing part runs first because unit_file_info in the second part ends the file record
// that the rename needs.
int32 on_close_result(FILE_INFO *fi, void *user, int32) {
  DATA_MANAGER *dm = static_cast<DATA_MANAGER *>(user);
  if (dm->_need_call_back) {
    // Told before the closing part below, which may free the task and this manager with it.
    EndTeller teller(dm);
    // Block write mode keeps its ".zr" name and record: the record's block array locates the data.
    const bool block_mode = fi->_write_mode == FM_WRITE_MODE_BLOCK;
    if (!block_mode) rename_finished_file(dm);
    dm->_need_call_back = 0;
    // A manager already being torn down keeps DM_CLOSING; its file still gets its final name, but
    // the download is not reported as a success.
    if (dm->_status != DM_CLOSING) {
      if (block_mode) fi->_complete_flag = 1;
      else dm->_status = DM_SUCCESS;
    }
  }
  if (dm->_is_closing) {
    unit_file_info(fi_of(dm));
    // Cleared before the notice, since dm may no longer exist when that call returns.
    dm->_is_closing = 0;
    g_engine_links.pt_notify_file_closing_result_event(dm->_task);
  }
  return SUCCESS;
}

void count_error_data(DATA_MANAGER *dm, RESOURCE *res, uint64 bytes) {
  file_info_handle_err_data_report(fi_of(dm), res, bytes);
}

// Throws away all but the units recorded as coming from the origin and continues from the origin
// alone. The known IDs are dropped as well, so that origin data is not measured against values
// from elsewhere.
void keep_only_origin_data(DATA_MANAGER *dm, const RANGE *block) {
  invalidate_ids(dm);
  FILE_INFO *fi = fi_of(dm);
  // When the failed block is not wholly written, its source records go before the origin's ranges
  // are collected; otherwise its units would be kept as origin data and not fetched again.
  if (!range_list_is_include(&fi->_written_ranges, block))
    range_manager_erase_range(&dm->_range_manager, block, nullptr);
  RANGE_LIST origin;
  range_list_init(&origin);
  if (dm->_origin_res) get_range_from_res(&dm->_range_manager, dm->_origin_res, &origin);
  forget_data_outside(dm, &origin);
  range_list_clear(&origin);
  go_origin_only(dm);
  correct_manager_clear_prority_range_list(&dm->_correct_manager);
}

// Finds out who sent the block, lets the correct manager decide, and then forgets the block's
// sources so that the next attempt collects new suspects. Only the switch to the origin leaves
// early, because keep_only_origin_data does its own clean-up.
void block_failed(DATA_MANAGER *dm, const RANGE *block) {
  LIST suspects;
  list_init(&suspects);
  get_res_from_range(&dm->_range_manager, block, &suspects);
  if (dm->_is_no_disk) g_engine_links.pt_dm_notify_check_error_by_range(dm->_task, block->_index);
  if (list_size(&suspects) == 1) {
    RESOURCE *res = static_cast<RESOURCE *>(LIST_VALUE(LIST_BEGIN(suspects)));
    count_error_data(dm, res, uint64(block->_num) * get_data_unit_size());
    // A lone recorded source that did not supply the whole block is no proof of guilt, so it is
    // taken off the list before the correct manager could charge it.
    if (!range_is_all_from_res(&dm->_range_manager, res, block)) list_clear(&suspects);
  }
  int32 answer = correct_manager_add_error_block(&dm->_correct_manager, block, &suspects);
  list_clear(&suspects);
  if (answer == CORRECT_FROM_ORIGIN) {
    keep_only_origin_data(dm, block);
    return;
  }
  // Giving up ends the task only if the file record does not agree to leave this block unchecked.
  if (answer == CORRECT_GIVE_UP && !file_info_add_no_need_check_range(fi_of(dm), block))
    dm->_status = DM_CANNOT_CORRECT;
  range_manager_erase_range(&dm->_range_manager, block, nullptr);
}

// Results that arrive while the file is closing are ignored. A good block loses its failure
// history, so if it ever fails again its count starts from 1.
int32 on_check_result(FILE_INFO *fi, void *user, const RANGE *block, BOOL ok) {
  DATA_MANAGER *dm = static_cast<DATA_MANAGER *>(user);
  if (fi->_is_closing || !block) return SUCCESS;
  if (ok) {
    correct_manager_erase_error_block(&dm->_correct_manager, block);
    range_manager_erase_range(&dm->_range_manager, block, dm->_origin_res);
    return SUCCESS;
  }
  block_failed(dm, block);
  return SUCCESS;
}

void start_success_close(DATA_MANAGER *dm) {
  bool started = dm->_is_closing || dm->_need_call_back;
  // Set before the close is requested, so on_close_result finds it whenever it runs. If a close is
  // already under way, the flag alone adds the finishing part to it.
  dm->_need_call_back = 1;
  if (!started) file_info_close_tmp_file(fi_of(dm));
}

// Read and memory errors keep their own status whatever the caller's fallback is; the memory one
// matters because dm_handle_extra_things tries again after it.
uint32 cid_failure(int32 error, uint32 other) {
  if (error == CID_READ_FAILED) return DM_CID_READ_FAILED;
  if (error == CID_OUT_OF_MEMORY) return DM_CID_NO_MEMORY;
  return other;
}

// Verifies the whole file, CID first and then GCID. An ID that is already known must match the
// computed one, and an unknown one is taken from the file. Each failure sets a status and returns,
// so the close is started only when both have passed.
void completion_checks(DATA_MANAGER *dm) {
  FILE_INFO *fi = fi_of(dm);
  uint8 cid[20];
  int32 error = SUCCESS;
  if (!get_file_3_part_cid(fi, cid, &error)) {
    dm->_status = cid_failure(error, fi->_cid_valid ? DM_CID_MISMATCH : DM_CID_FAILED);
    return;
  }
  if (!fi->_cid_valid) file_info_set_cid(fi, cid);
  else if (memcmp(cid, fi->_cid, 20) != 0) {
    dm->_status = DM_CID_MISMATCH;
    return;
  }
  uint8 gcid[20];
  if (!get_file_gcid(fi, gcid)) {
    if (!fi->_gcid_valid) dm->_status = DM_GCID_FAILED;
    else dm->_status = DM_GCID_MISMATCH;
    return;
  }
  if (!fi->_gcid_valid) {
    file_info_set_gcid(fi, gcid);
  } else if (memcmp(gcid, fi->_gcid, 20) != 0) {
    dm->_status = DM_GCID_MISMATCH;
    return;
  }
  // While the file is being played it is not closed or renamed here. dm_handle_extra_things starts
  // that close once VOD mode is off.
  if (dm->_is_vod_mod) {
    dm->_status = DM_VOD_COMPLETE;
    return;
  }
  start_success_close(dm);
}

// Success counts only while running, so an earlier failure or a teardown is not overwritten. An
// error may also replace DM_NO_READ_MEMORY, which is a waiting state and not a final one.
int32 on_file_result(FILE_INFO *, void *user, int32 result) {
  DATA_MANAGER *dm = static_cast<DATA_MANAGER *>(user);
  EndTeller teller(dm);
  if (result == SUCCESS) {
    if (dm->_status == DM_RUNNING) completion_checks(dm);
  } else if (dm->_status == DM_RUNNING || dm->_status == DM_NO_READ_MEMORY) {
    dm->_status = uint32(result);
  }
  return SUCCESS;
}

// Buffers can be served only in no-disk mode; otherwise, or while closing, -1 reports that there
// are none to be had here.
int32 on_cache_buffers(FILE_INFO *fi, void *user, const RANGE *range, LIST *out) {
  DATA_MANAGER *dm = static_cast<DATA_MANAGER *>(user);
  if (!dm->_is_no_disk || fi->_is_closing) return -1;
  return g_engine_links.pt_dm_get_data_buffer_by_range(dm->_task, range, out);
}

// Splits accepted bytes by source. CDN bytes are kept apart from peer bytes, but lixian bytes are
// counted on top of peer or server bytes, so adding all four totals would count them twice.
void count_by_kind(DATA_MANAGER *dm, RESOURCE *res, uint32 length) {
  file_info_handle_valid_data_report(fi_of(dm), res, length);
  int32 kind = get_resource_type(res);
  if (kind == int32(PEER_RESOURCE)) {
    int32 from = g_engine_links.p2p_get_from(res);
    if (g_engine_links.p2p_is_cdn_resource(res)) {
      dm->_cdn_dl_bytes += length;
    } else {
      dm->_peer_dl_bytes += length;
      if (from == 7) dm->_lixian_dl_bytes += length;
    }
  } else if (kind == int32(HTTP_RESOURCE_TYPE) || kind == int32(FTP_RESOURCE_TYPE)) {
    dm->_server_dl_bytes += length;
    if (kind == int32(HTTP_RESOURCE_TYPE) && g_engine_links.http_resource_is_quarn(res)) dm->_lixian_dl_bytes += length;
  }
}

bool valid_hub_geometry(uint64 size, const uint8 *bcids, uint32 count, uint32 block_size) {
  if (!bcids || count == 0) return false;
  if (block_size != 262144 && block_size != 524288 && block_size != 1048576 && block_size != 2097152)
    return false;
  // The count must be the size divided by the block size, rounded up: 1000000 bytes in blocks of
  // 262144 need exactly 4 entries.
  return uint64(count) == (size + block_size - 1) / block_size;
}

void remove_from_priority(DATA_MANAGER *dm, const RANGE *range) {
  RANGE_LIST one;
  range_list_init(&one);
  range_list_add_range(&one, range, nullptr, nullptr);
  correct_manager_del_prority_range_list(&dm->_correct_manager, &one);
  range_list_clear(&one);
}

// Unlinks the receiver's record of a buffer someone else now owns.
void release_cached_record(DATA_RECEIVER *rc, LIST_NODE *node, const RANGE *range) {
  range_list_delete_range(&rc->_cur_cache_range, range, nullptr, nullptr);
  list_erase(&rc->_buffer_list, node);
}

}  // namespace

// Compares only what follows the last dot, ignoring case: "a.TAR.GZ" matches through "gz", while
// "name." has nothing to match.
BOOL is_excellent_filename(const char *name) {
  if (!name) return FALSE;
  const char *dot = strrchr(name, '.');
  if (!dot) return FALSE;
  for (const char *suffix : g_excellent_suffixes)
    if (strcasecmp(dot + 1, suffix) == 0) return TRUE;
  return FALSE;
}

int32 init_data_manager_module(void) {
  SD_CHECK(dm_data_buffer_init());
  int32 ret = init_range_data_buffer_slab();
  if (ret == SUCCESS) ret = init_correct_manager_module();
  // Both calls do nothing for a part that was never created, so one clean-up serves a failure of
  // either slab.
  if (ret != SUCCESS) {
    uninit_range_data_buffer_slab();
    dm_data_buffer_unint();
    return sd_pass_err(ret);
  }
  int32 value = int32(DEFAULT_DOWNLOAD_ONCE_NUM);
  settings_get_int_item("data_manager.download_once_num", &value);
  g_download_once_num = uint32(value);
  return file_info_adjust_max_read_length();
}

int32 uninit_data_manager_module(void) {
  uninit_correct_manager_module();
  uninit_range_data_buffer_slab();
  dm_data_buffer_unint();
  return SUCCESS;
}

uint32 dm_get_download_once_num(void) { return g_download_once_num; }

// Overwrites the whole structure, so it must not be used on a manager that still holds lists or an
// open file. The file record keeps dm as the user pointer of its callbacks, which means the
// structure must not be moved afterwards.
int32 dm_init_data_manager(DATA_MANAGER *dm, struct tagP2SP_TASK *task) {
  if (!dm) return INVALID_ARGUMENT;
  memset(dm, 0, sizeof(*dm));
  init_file_info(fi_of(dm), dm);
  file_info_register_callbacks(fi_of(dm), on_create_result, on_close_result, on_check_result, on_file_result,
                               on_cache_buffers);
  fi_of(dm)->_all_written_notice = on_all_written;
  init_correct_manager(&dm->_correct_manager);
  init_range_manager(&dm->_range_manager);
  range_list_init(&dm->_cid_range_list);
  dm->_status = DM_RUNNING;
  dm->_task = task;
  return SUCCESS;
}

// Starts the teardown but does not finish it: unit_file_info and the task's closing notice come
// from on_close_result, and until then dm has to stay in memory. Meanwhile DM_CLOSING makes
// dm_put_data discard whatever still arrives.
int32 dm_unit_data_manager(DATA_MANAGER *dm) {
  if (!dm) return INVALID_ARGUMENT;
  unit_correct_manager(&dm->_correct_manager);
  unit_range_manager(&dm->_range_manager);
  range_list_clear(&dm->_cid_range_list);
  dm->_only_use_orign = 1;
  dm->_server_return_info = 0;
  memset(dm->_file_suffix, 0, sizeof(dm->_file_suffix));
  dm->_vod_window_start = 0;
  dm->_vod_window_count = 0;
  // A close already requested, by start_success_close or an earlier teardown, is not requested
  // twice; its callback sees both flags and does both parts.
  if (!dm->_is_closing && !dm->_need_call_back) file_info_close_tmp_file(fi_of(dm));
  dm->_is_closing = 1;
  // A file completed in VOD mode still has its temporary name, and this flag makes on_close_result
  // rename it. The test has to come before _status is overwritten.
  if (dm->_status == DM_VOD_COMPLETE) dm->_need_call_back = 1;
  dm->_status = DM_CLOSING;
  dm->_is_no_disk = 0;
  dm->_is_check_data = 0;
  return SUCCESS;
}

// Cuts the last four characters off the record's path to get the data file: "film.avi.zr.cfg"
// gives "film.avi.zr". A data file without its record is deleted, a record without its data file
// is only refused, and a record that cannot be loaded is deleted along with its data.
int32 dm_open_old_file(DATA_MANAGER *dm, const char *record_path) {
  if (!dm || !record_path) return INVALID_ARGUMENT;
  size_t len = strlen(record_path);
  if (len > DM_PATH_LIMIT || len < 4) return DM_RECORD_UNUSABLE;
  std::string data(record_path, len - 4);
  if (!sd_file_exist(record_path)) {
    sd_delete_file(data.c_str());
    return DM_RECORD_UNUSABLE;
  }
  if (!sd_file_exist(data.c_str())) return DM_RECORD_UNUSABLE;
  if (!file_info_load_from_cfg_file(fi_of(dm), record_path)) {
    sd_delete_file(record_path);
    sd_delete_file(data.c_str());
    return DM_RECORD_UNUSABLE;
  }
  return SUCCESS;
}

int32 dm_delete_tmp_file(DATA_MANAGER *dm) {
  if (!dm) return INVALID_ARGUMENT;
  file_info_delete_cfg_file(fi_of(dm));
  file_info_delete_tmp_file(fi_of(dm));
  return SUCCESS;
}

// Takes up work that was put off, so it has to be called again from time to time: the close of a
// file no longer played, the final checks after a memory shortage, or the block checks.
int32 dm_handle_extra_things(DATA_MANAGER *dm) {
  if (!dm) return INVALID_ARGUMENT;
  if (dm->_status == DM_VOD_COMPLETE && !dm->_is_vod_mod) {
    start_success_close(dm);
  } else if (dm->_status == DM_CID_NO_MEMORY) {
    // Back to running first, since completion_checks writes a status only when it fails or stops
    // for VOD, and the close it may start has yet to report.
    dm->_status = DM_RUNNING;
    completion_checks(dm);
  } else if (dm->_status == DM_NO_READ_MEMORY) {
    dm->_status = DM_RUNNING;
    start_check_blocks(fi_of(dm));
  }
  return SUCCESS;
}

int32 dm_set_file_info(DATA_MANAGER *dm, const char *user_name, const char *path, const char *url,
                       const char *ref_url) {
  if (!dm) return INVALID_ARGUMENT;
  // All lengths are tested before anything is stored, so text that is too long leaves the names
  // and URLs as they were.
  if ((user_name && strlen(user_name) > 511) || (path && strlen(path) > 511)) return FI_BAD_TEXT;
  if ((url && strlen(url) > 1023) || (ref_url && strlen(ref_url) > 1023)) return FI_BAD_TEXT;
  SD_CHECK(file_info_set_user_name(fi_of(dm), user_name, path));
  return file_info_set_origin_url(fi_of(dm), url, ref_url);
}

int32 dm_set_origin_url_info(DATA_MANAGER *dm, const char *url, const char *ref_url) {
  return dm_set_file_info(dm, nullptr, nullptr, url, ref_url);
}

// Hands out a pointer into the manager, not a copy, so it lasts no longer than the manager and
// shows later changes. An empty field gives FALSE and a null pointer.
BOOL dm_get_origin_url(DATA_MANAGER *dm, const char **url) {
  if (!url) return FALSE;
  *url = dm && dm->_file_info._origin_url[0] ? dm->_file_info._origin_url : nullptr;
  return *url ? TRUE : FALSE;
}

BOOL dm_get_origin_ref_url(DATA_MANAGER *dm, const char **ref_url) {
  if (!ref_url) return FALSE;
  *ref_url = dm && dm->_file_info._ref_url[0] ? dm->_file_info._ref_url : nullptr;
  return *ref_url ? TRUE : FALSE;
}

BOOL dm_get_filnal_file_name(DATA_MANAGER *dm, const char **name) {
  if (!name) return FALSE;
  *name = dm && dm->_file_info._file_name[0] ? dm->_file_info._file_name : nullptr;
  return *name ? TRUE : FALSE;
}

BOOL dm_decide_and_get_file_name(DATA_MANAGER *dm, const char **name) {
  if (!dm || !name) return FALSE;
  if (dm_get_filnal_file_name(dm, name)) return TRUE;
  if (dm_decide_filename(dm) != SUCCESS) return FALSE;
  return dm_get_filnal_file_name(dm, name);
}

// A user name with a known suffix is taken as it is. One without takes the extension of a supplied
// name that has a known suffix, so "movie.v2" and "x.avi" give "movie.avi", or else the stored
// file suffix. With no user name, the supplied name comes first and then the one in the URL. The
// result is made to fit, made unique and stored with ".zr" added.
int32 dm_decide_filename(DATA_MANAGER *dm) {
  if (!dm) return INVALID_ARGUMENT;
  FILE_INFO *fi = fi_of(dm);
  std::string user = fi->_user_file_name;
  std::string name, supplied;
  if (user.empty()) {
    if (supplied_name(dm, &supplied)) {
      name = supplied;
    } else {
      if (!fi->_origin_url[0]) return DM_NO_FILE_NAME;
      char derived[URL_FILE_NAME_SIZE] = {};
      if (sd_get_file_name_from_url(fi->_origin_url, uint32(strlen(fi->_origin_url)), derived) != SUCCESS ||
          !valid_name(derived))
        return DM_NO_FILE_NAME;
      name = derived;
      if (!is_excellent_filename(derived)) append_suffix(dm, &name);
    }
  } else if (is_excellent_filename(user.c_str())) {
    name = user.size() >= DM_NAME_BUFFER ? cut(user, kNameCut) : user;
  } else if (supplied_name(dm, &supplied) && is_excellent_filename(supplied.c_str())) {
    name = cut(last_dot_stem(user), kNameCut) + last_dot_ext(supplied);
  } else {
    name = user;
    append_suffix(dm, &name);
  }
  if (!valid_name(name) || !fit_name(&name)) return DM_NO_FILE_NAME;
  SD_CHECK(first_free_name(fi->_file_path, &name));
  SD_CHECK(file_info_set_final_file_name(fi, (name + ".zr").c_str()));
  return file_info_set_zr_flag(fi);
}

// The suffix is expected without its dot, which append_suffix adds. Longer text is cut to
// DM_SUFFIX_SIZE - 1 characters, the cleared field supplies the terminator, and null just clears
// it.
int32 dm_set_file_suffix(DATA_MANAGER *dm, const char *suffix) {
  if (!dm) return INVALID_ARGUMENT;
  memset(dm->_file_suffix, 0, sizeof(dm->_file_suffix));
  if (suffix) strncpy(dm->_file_suffix, suffix, DM_SUFFIX_SIZE - 1);
  return SUCCESS;
}

const char *dm_get_file_suffix(DATA_MANAGER *dm) { return dm ? dm->_file_suffix : nullptr; }

// Returns 0 when no suffix is set, 1 when the suffix counts as binary and 2 for the rest. The dot
// is added because the lookup is given an extension and not a bare suffix.
int32 dm_get_file_type(DATA_MANAGER *dm) {
  if (!dm || !dm->_file_suffix[0]) return 0;
  char text[DM_SUFFIX_SIZE + 1] = ".";
  memcpy(text + 1, dm->_file_suffix, strnlen(dm->_file_suffix, DM_SUFFIX_SIZE - 1));
  char found[DM_SUFFIX_SIZE * 2] = {};
  return sd_is_binary_file(text, found) ? 1 : 2;
}

// Judges by the resume record: any ".zr" is cut from the path and ".zr.cfg" added, and while that
// file exists the download counts as unfinished. Write mode 1 needs no such look.
BOOL dm_check_dulmar_lan_file_finished(DATA_MANAGER *dm) {
  if (!dm) return FALSE;
  FILE_INFO *fi = fi_of(dm);
  if (fi->_write_mode == 1) return TRUE;
  std::string path = cut(std::string(fi->_file_path) + "/" + fi->_file_name, 1023);
  size_t zr = path.find(".zr");
  if (zr != std::string::npos) path.resize(zr);
  return sd_file_exist((path + ".zr.cfg").c_str()) ? FALSE : TRUE;
}

int32 dm_set_file_size(DATA_MANAGER *dm, uint64 size) {
  if (!dm) return INVALID_ARGUMENT;
  if (size == 0) return DM_BAD_FILE_SIZE;
  // Once the download has ended or is closing, a new size is ignored without an error.
  if (dm->_status != DM_RUNNING || dm->_is_closing || dm->_need_call_back) return SUCCESS;
  FILE_INFO *fi = fi_of(dm);
  uint64 known = file_size(dm);
  const uint32 unit = get_data_unit_size();
  if (known == 0) {
    // A short size may be a page in place of the file until the hub said what it knows; a file
    // being played does not wait for that word, which can take minutes to come or never come.
    if (size < unit && !dm->_server_return_info && !dm->_is_vod_mod) return DM_SIZE_BEFORE_HUB;
    int32 ret = file_info_set_filesize(fi, size);
    compute_cid_samples(dm);
    add_cid_samples_to_priority(dm);
    return ret;
  }
  if (size == known) return SUCCESS;
  // A size below one data unit cannot replace a known size of 1048576 bytes or more; size and data
  // stay as they are.
  if (known >= 1048576 && size < unit) return DM_SIZE_SHRINK;
  SD_CHECK(file_info_filesize_change(fi, size));
  // Data gathered under the old size no longer fits the file, so the IDs, the received units and
  // the source records are dropped and the download starts over from the origin alone.
  invalidate_ids(dm);
  forget_data_outside(dm, nullptr);
  unit_range_manager(&dm->_range_manager);
  init_range_manager(&dm->_range_manager);
  go_origin_only(dm);
  compute_cid_samples(dm);
  // The old size's samples may lie past the new end, where they would stay wanted for ever.
  correct_manager_clear_prority_range_list(&dm->_correct_manager);
  correct_manager_add_prority_range_list(&dm->_correct_manager, &dm->_cid_range_list);
  return SUCCESS;
}

uint64 dm_get_file_size(DATA_MANAGER *dm) { return dm ? file_size(dm) : 0; }

uint32 dm_get_block_size(DATA_MANAGER *dm) { return dm && file_size(dm) ? dm->_file_info._geo._block_size : 0; }

uint32 dm_get_file_percent(DATA_MANAGER *dm) { return dm ? file_info_get_file_percent(fi_of(dm)) : 0; }

uint64 dm_get_download_data_size(DATA_MANAGER *dm) { return dm ? file_info_get_download_data_size(fi_of(dm)) : 0; }

uint64 dm_get_writed_data_size(DATA_MANAGER *dm) { return dm ? file_info_get_writed_data_size(fi_of(dm)) : 0; }

int32 dm_set_hub_return_info(DATA_MANAGER *dm, uint32 hub_value, const uint8 *bcids, uint32 count,
                             uint32 block_size, uint64 size) {
  if (!dm) return INVALID_ARGUMENT;
  // Set even if the answer turns out to be unusable, because dm_set_file_size holds back very
  // small sizes only until the hub has answered.
  dm->_server_return_info = 1;
  if (size == 0) return DM_BAD_FILE_SIZE;
  FILE_INFO *fi = fi_of(dm);
  uint64 known = file_size(dm);
  // When the hub disagrees with the known size, its other values describe another file. The known
  // size and the data stay, but the CID and GCID are dropped and only the origin is used from then
  // on.
  if (known && known != size) {
    dm->_only_use_orign = 1;
    file_info_invalid_cid(fi);
    file_info_invalid_gcid(fi);
    g_engine_links.pt_set_origin_download_mode(dm->_task, dm->_origin_res);
    return DM_BAD_FILE_SIZE;
  }
  if (!known) {
    SD_CHECK(file_info_set_filesize(fi, size));
    compute_cid_samples(dm);
  }
  // In VOD mode the priority list holds the ranges the player needs next, set by
  // dm_set_emerge_rangelist, and must survive the hub's answer.
  if (!dm->_is_vod_mod) correct_manager_clear_prority_range_list(&dm->_correct_manager);
  // A table that does not fit the size is left out without an error, and the download goes on with
  // the size alone.
  if (!valid_hub_geometry(size, bcids, count, block_size)) return SUCCESS;
  int32 ret = file_info_set_hub_return_info(fi, size, hub_value, bcids, count, block_size);
  if (ret == OUT_OF_MEMORY) dm->_status = DM_NO_TABLE_MEMORY;
  return ret;
}

// Without hub data the CID has to come from the file itself, so its sample units are fetched
// early. If the size is still unknown, dm_set_file_size does the same later.
int32 dm_shub_no_result(DATA_MANAGER *dm) {
  if (!dm) return INVALID_ARGUMENT;
  dm->_server_return_info = 1;
  if (file_size(dm)) {
    compute_cid_samples(dm);
    add_cid_samples_to_priority(dm);
  }
  return SUCCESS;
}

int32 dm_set_cid(DATA_MANAGER *dm, const uint8 cid[20]) {
  if (!dm || !cid) return INVALID_ARGUMENT;
  return file_info_set_cid(fi_of(dm), cid);
}

int32 dm_set_gcid(DATA_MANAGER *dm, const uint8 gcid[20]) {
  if (!dm || !gcid) return INVALID_ARGUMENT;
  return file_info_set_gcid(fi_of(dm), gcid);
}

// A CID already held by the file record is preferred. Otherwise it is computed from the sample
// units, but only when all of them are on disk, and then stored so that later calls need not read
// the file again.
BOOL dm_get_cid(DATA_MANAGER *dm, uint8 cid[20]) {
  if (!dm || !cid) return FALSE;
  FILE_INFO *fi = fi_of(dm);
  if (file_info_get_shub_cid(fi, cid)) return TRUE;
  if (!file_size(dm) || range_list_size(&dm->_cid_range_list) == 0 ||
      !file_info_rangelist_is_write(fi, &dm->_cid_range_list))
    return FALSE;
  int32 error = SUCCESS;
  if (!get_file_3_part_cid(fi, cid, &error)) return FALSE;
  file_info_set_cid(fi, cid);
  return TRUE;
}

BOOL dm_get_shub_gcid(DATA_MANAGER *dm, uint8 gcid[20]) {
  return dm && file_info_get_shub_gcid(fi_of(dm), gcid) ? TRUE : FALSE;
}

BOOL dm_get_calc_gcid(DATA_MANAGER *dm, uint8 gcid[20]) {
  if (!dm || !gcid || !file_size(dm)) return FALSE;
  return get_file_gcid(fi_of(dm), gcid) ? TRUE : FALSE;
}

BOOL dm_bcid_is_valid(DATA_MANAGER *dm) { return dm && file_info_bcid_valid(fi_of(dm)) ? TRUE : FALSE; }

// The table is shown only if it came from the hub or every block has been checked, since a
// half-built one would hold entries not yet known. The pointer leads into the file record and must
// not be freed; both outputs are zeroed on failure.
BOOL dm_get_bcids(DATA_MANAGER *dm, uint32 *count, const uint8 **bcids) {
  if (count) *count = 0;
  if (bcids) *bcids = nullptr;
  if (!dm || !count || !bcids) return FALSE;
  FILE_INFO *fi = fi_of(dm);
  if (!fi->_bcid_from_hub && !(file_size(dm) && file_info_is_all_checked(fi))) return FALSE;
  if (!fi->_bcid._bcid_buffer) return FALSE;
  *count = fi->_bcid._bcid_num;
  *bcids = fi->_bcid._bcid_buffer;
  return TRUE;
}

// The origin is kept in two places that have to agree: dm_put_data compares senders with this one,
// and the correct manager compares suspects with its own.
int32 dm_set_origin_resource(DATA_MANAGER *dm, RESOURCE *res) {
  if (!dm) return INVALID_ARGUMENT;
  dm->_origin_res = res;
  return correct_manager_set_origin_res(&dm->_correct_manager, res);
}

BOOL dm_only_use_origin(DATA_MANAGER *dm) { return dm && dm->_only_use_orign ? TRUE : FALSE; }

// Both managers hold plain pointers to resources, so this has to run before res is freed.
BOOL dm_abandon_resource(DATA_MANAGER *dm, RESOURCE *res) {
  if (!dm || !res) return TRUE;
  correct_manager_erase_abandon_res(&dm->_correct_manager, res);
  range_manager_erase_resource(&dm->_range_manager, res);
  return TRUE;
}

int32 dm_set_vod_mode(DATA_MANAGER *dm, BOOL flag) {
  if (!dm) return INVALID_ARGUMENT;
  dm->_is_vod_mod = flag ? 1 : 0;
  return SUCCESS;
}

BOOL dm_is_vod_mode(DATA_MANAGER *dm) { return dm && dm->_is_vod_mod ? TRUE : FALSE; }

int32 dm_vod_set_no_disk_mode(DATA_MANAGER *dm) {
  if (!dm) return INVALID_ARGUMENT;
  file_info_vod_set_no_disk_mode(fi_of(dm));
  dm->_is_no_disk = 1;
  return SUCCESS;
}

BOOL dm_vod_is_no_disk_mode(DATA_MANAGER *dm) { return dm && dm->_is_no_disk ? TRUE : FALSE; }

int32 dm_vod_set_check_data_mode(DATA_MANAGER *dm) {
  if (!dm) return INVALID_ARGUMENT;
  dm->_is_check_data = 1;
  return SUCCESS;
}

BOOL dm_vod_is_check_data_mode(DATA_MANAGER *dm) { return dm && dm->_is_check_data ? TRUE : FALSE; }

// When the pool is exhausted, no-disk mode passes cached data to the VOD buffer and tries once
// more. With a disk the flush is only requested and the error still returned, so the caller has to
// ask again later.
int32 dm_get_data_buffer(DATA_MANAGER *dm, uint32 *length, char **buffer) {
  int32 ret = dm_get_buffer_from_data_buffer(length, buffer);
  if ((ret != OUT_OF_MEMORY && ret != DATA_BUFFER_LIMIT_REACHED) || !dm) return ret;
  if (dm->_is_no_disk) {
    dm_flush_data_to_vod_cache(dm);
    return dm_get_buffer_from_data_buffer(length, buffer);
  }
  file_info_flush_data_to_file(fi_of(dm), TRUE);
  return ret;
}

int32 dm_free_data_buffer(DATA_MANAGER *, char **buffer, uint32 buffer_length) {
  return dm_free_buffer_to_data_buffer(buffer_length, buffer);
}

// Takes over the buffer: it goes either to the file record or back to the pool, and the caller's
// pointer is nulled. SUCCESS therefore does not mean that the data was kept, because late,
// duplicate, misplaced and unwanted data is counted as discarded and also returns SUCCESS.
int32 dm_put_data(DATA_MANAGER *dm, const RANGE *range, char **buffer, uint32 data_length,
                  uint32 buffer_length, RESOURCE *res) {
  if (!buffer || !*buffer) return INVALID_ARGUMENT;
  if (!dm || !range) {
    dm_free_buffer_to_data_buffer(buffer_length, buffer);
    return INVALID_ARGUMENT;
  }
  if (dm->_status == DM_CLOSING) {
    discard(dm, buffer, buffer_length, data_length);
    return SUCCESS;
  }
  const uint64 unit = get_data_unit_size();
  // Data longer than its buffer or its range would be read past the buffer's end.
  if (data_length > buffer_length || data_length > uint64(range->_num) * unit) {
    discard(dm, buffer, buffer_length, data_length < buffer_length ? data_length : buffer_length);
    return SUCCESS;
  }
  RANGE r = *range;
  const uint64 size = file_size(dm);
  const uint64 start = uint64(r._index) * unit;
  uint32 usable = data_length;
  // Data that ends short of its range and before the end of the file is cut to whole units, as a
  // partial unit cannot be recorded. With 16384-byte units, 40000 bytes for a 4-unit range keep 2
  // units, or 32768 bytes.
  if (size && data_length != uint64(r._num) * unit && start + data_length < size) {
    r._num = uint32(data_length / unit);
    usable = uint32(uint64(r._num) * unit);
  }
  // A range whose end passes the last unit index would wrap in every range list.
  if (r._num == 0 || data_length == 0 || r._index == 0xFFFFFFFFu || uint64(r._index) + r._num > 0xFFFFFFFFu ||
      (size && uint64(r._index) + r._num > compute_unit_num(size))) {
    discard(dm, buffer, buffer_length, data_length);
    return SUCCESS;
  }
  // The last unit of the file is usually shorter than a full one, so bytes past the file's end are
  // left out of the stored length.
  if (size && start + usable > size) usable = uint32(size - start);
  if ((dm->_only_use_orign && res != dm->_origin_res) || data_receiver_range_is_recv(&dm->_file_info._receiver, &r)) {
    discard(dm, buffer, buffer_length, usable);
    return SUCCESS;
  }
  // The first accepted data is what settles the file name, because the file cannot be created
  // without one.
  if (!file_info_file_is_create(fi_of(dm))) {
    const char *name = nullptr;
    dm_decide_and_get_file_name(dm, &name);
  }
  // Recorded before the data is handed on, so that a failed check of this block can already find
  // its sender.
  if (res) put_range_record(&dm->_range_manager, res, &r);
  int32 ret = file_info_put_safe_data(fi_of(dm), &r, buffer, usable, buffer_length);
  if (ret != SUCCESS) {
    discard(dm, buffer, buffer_length, usable);
    return ret;
  }
  *buffer = nullptr;
  if (!res) return SUCCESS;
  count_by_kind(dm, res, usable);
  return SUCCESS;
}

int32 dm_notify_dispatch_data_finish(DATA_MANAGER *dm, DATA_PIPE *pipe) {
  if (!dm) return INVALID_ARGUMENT;
  return g_engine_links.dt_dispatch_at_pipe(dm->_task, pipe);
}

int32 dm_asyn_read_data_buffer(DATA_MANAGER *dm, RANGE_DATA_BUFFER *request, fm_read_callback callback,
                               void *user) {
  if (!dm) return -1;
  return file_info_asyn_read_data_buffer(fi_of(dm), request, callback, user);
}

RANGE_LIST *dm_get_checked_range_list(DATA_MANAGER *dm) { return dm ? file_info_get_checked_range_list(fi_of(dm)) : nullptr; }

// Fills the one shared table through which pipes call their data manager. Each handler finds its
// manager in the pipe itself, so the table needs no per-task state, but it must be built before a
// pipe uses it.
int32 build_common_pipe_function_table(void) {
  PIPE_FUNCTION_TABLE *t = pft_get_common_pipe_function_table();
  pft_register_change_range_handler(t, common_pipe_change_range_handle);
  pft_register_get_dispatcher_range_handler(t, common_pipe_get_dispatcher_range);
  pft_register_set_dispatcher_range_handler(t, common_pipe_set_dispatcher_range);
  pft_register_get_file_size_handler(t, common_pipe_get_file_size);
  pft_register_set_file_size_handler(t, common_pipe_set_file_size);
  pft_register_get_data_buffer_handler(t, common_pipe_get_data_buffer_handler);
  pft_register_free_data_buffer_handler(t, common_pipe_free_data_buffer_handler);
  pft_register_put_data_handler(t, common_pipe_put_data_handler);
  pft_register_read_data_handler(t, common_pipe_read_data_handler);
  pft_register_notify_dispatch_data_finish_handler(t, common_pipe_notify_dispatch_data_finish_handler);
  pft_register_get_file_type_handler(t, common_pipe_get_file_type_handler);
  pft_register_get_checked_range_list_handler(t, common_pipe_get_checked_range_list_handler);
  return SUCCESS;
}

int32 build_globla_pipe_function_table(void) { return build_common_pipe_function_table(); }

uint64 common_pipe_get_file_size(DATA_PIPE *pipe) { return dm_get_file_size(pipe->_data_manager); }

int32 common_pipe_set_file_size(DATA_PIPE *pipe, uint64 size) {
  return dm_set_file_size(pipe->_data_manager, size);
}

int32 common_pipe_get_data_buffer_handler(DATA_PIPE *pipe, char **buffer, uint32 *length) {
  // The pipe interface has buffer before length and the manager has them the other way round; the
  // read and free handlers must keep to their own order.
  return dm_get_data_buffer(pipe->_data_manager, length, buffer);
}

int32 common_pipe_free_data_buffer_handler(DATA_PIPE *pipe, char **buffer, uint32 length) {
  return dm_free_data_buffer(pipe->_data_manager, buffer, length);
}

int32 common_pipe_put_data_handler(DATA_PIPE *pipe, const RANGE *range, char **buffer,
                                   uint32 data_length, uint32 buffer_length, RESOURCE *res) {
  return dm_put_data(pipe->_data_manager, range, buffer, data_length, buffer_length, res);
}

int32 common_pipe_read_data_handler(DATA_PIPE *pipe, RANGE_DATA_BUFFER *request,
                                    fm_read_callback callback, void *user) {
  return dm_asyn_read_data_buffer(pipe->_data_manager, request, callback, user);
}

int32 common_pipe_notify_dispatch_data_finish_handler(DATA_PIPE *pipe) {
  return dm_notify_dispatch_data_finish(pipe->_data_manager, pipe);
}

int32 common_pipe_get_file_type_handler(DATA_PIPE *pipe) { return dm_get_file_type(pipe->_data_manager); }

RANGE_LIST *common_pipe_get_checked_range_list_handler(DATA_PIPE *pipe) {
  return dm_get_checked_range_list(pipe->_data_manager);
}

// Only a pipe of the task kind is answered; other kinds give null even when they have a data
// manager.
struct tagP2SP_TASK *dp_get_task_ptr(DATA_PIPE *pipe) {
  if (!pipe || !pipe->_interface || pipe->_interface->_type != PIPE_INTERFACE_TASK || !pipe->_data_manager)
    return nullptr;
  return pipe->_data_manager->_task;
}

namespace {
DATA_MANAGER *dm_of(void *user) { return static_cast<DATA_MANAGER *>(user); }
uint64 ds_file_size(void *user) { return dm_get_file_size(dm_of(user)); }
BOOL ds_only_origin(void *user) { return dm_only_use_origin(dm_of(user)); }
BOOL ds_is_origin(void *user, RESOURCE *res) {
  return res && dm_of(user)->_origin_res == res ? TRUE : FALSE;
}
int32 ds_priority(void *user, RANGE_LIST *out) { return dm_get_priority_range(dm_of(user), out); }
int32 ds_uncomplete(void *user, RANGE_LIST *out) { return dm_get_uncomplete_range(dm_of(user), out); }
// Gives the dispatcher the live list and not a copy, so it changes with the next failed or
// repaired block. An empty list is reported as null.
LIST *ds_error_blocks(void *user) {
  LIST *list = &dm_of(user)->_correct_manager._error_block_list;
  return list_size(list) ? list : nullptr;
}
BOOL ds_vod(void *user) { return dm_is_vod_mode(dm_of(user)); }
}  // namespace

// The source keeps dm as its user pointer, so it must not be used after the manager is gone.
int32 dm_get_dispatcher_data_info(DATA_MANAGER *dm, DS_DATA_SOURCE *source) {
  if (!dm || !source) return INVALID_ARGUMENT;
  *source = DS_DATA_SOURCE{ds_file_size, ds_only_origin, ds_is_origin, ds_priority,
                           ds_uncomplete, ds_error_blocks, ds_vod, dm};
  return SUCCESS;
}

int32 dm_get_uncomplete_range(DATA_MANAGER *dm, RANGE_LIST *out) {
  if (!dm || !out) return -1;
  range_list_clear(out);
  uint64 size = file_size(dm);
  if (!size) return SUCCESS;
  const uint32 units = compute_unit_num(size);
  if (dm->_is_vod_mod && dm->_vod_window_start != kNoWindow) {
    for (;;) {
      uint32 start = dm->_vod_window_start;
      // With a disk the window grows each time it moves: starting at s with width W, it covers W
      // units, then 2W from s + W, then 3W from s + 3W. Without a disk it stays at W, which limits
      // how much has to be held in memory.
      uint64 span = uint64(DM_VOD_WINDOW_UNITS) * (dm->_is_no_disk ? 1 : uint64(dm->_vod_window_count) + 1);
      uint64 end = uint64(start) + span < units ? uint64(start) + span : units;
      if (start < end) {
        RANGE window{start, uint32(end - start)};
        range_list_add_range(out, &window, nullptr, nullptr);
        range_list_delete_range_list(out, received(dm));
        if (range_list_size(out)) return SUCCESS;
      }
      // The window moves on only when nothing inside it is missing. Each round ends further along,
      // and reaching the end of the file stops the loop.
      if (end >= units) break;
      dm->_vod_window_start = uint32(end);
      ++dm->_vod_window_count;
    }
    // Without a disk, units before the window are not asked for again; with one, the search turns
    // to the whole file to fill what playback skipped.
    if (dm->_is_no_disk) return SUCCESS;
    dm->_vod_window_start = kNoWindow;
  }
  RANGE whole = whole_file(dm);
  range_list_add_range(out, &whole, nullptr, nullptr);
  range_list_delete_range_list(out, received(dm));
  if (range_list_size(out) == 0) ++dm->_empty_uncomplete_count;
  return SUCCESS;
}

// Returns 1 when every priority unit has arrived, and empties the priority list so that later
// calls end early. With no priorities set, out is left untouched, so the caller must bring an
// initialised list.
int32 dm_get_priority_range(DATA_MANAGER *dm, RANGE_LIST *out) {
  if (!dm || !out) return -1;
  RANGE_LIST *priority = &dm->_correct_manager._prority_range_list;
  if (range_list_size(priority) == 0) return SUCCESS;
  range_list_clear(out);
  range_list_cp_range_list(priority, out);
  range_list_delete_range_list(out, received(dm));
  if (range_list_size(out) == 0) {
    correct_manager_clear_prority_range_list(&dm->_correct_manager);
    return 1;
  }
  return SUCCESS;
}

BOOL dm_range_is_recv(DATA_MANAGER *dm, const RANGE *range) {
  return dm && file_info_range_is_recv(fi_of(dm), range) ? TRUE : FALSE;
}

BOOL dm_range_is_write(DATA_MANAGER *dm, const RANGE *range) {
  return dm && file_info_range_is_write(fi_of(dm), range) ? TRUE : FALSE;
}

BOOL dm_range_is_check(DATA_MANAGER *dm, const RANGE *range) {
  return dm && file_info_range_is_check(fi_of(dm), range) ? TRUE : FALSE;
}

RANGE_LIST *dm_get_recved_range_list(DATA_MANAGER *dm) { return dm ? received(dm) : nullptr; }

int32 dm_get_range_data_buffer(DATA_MANAGER *dm, uint32 index, uint32 num, LIST *out) {
  if (!dm) return -1;
  return file_info_get_range_data_buffer(fi_of(dm), index, num, out);
}

// Makes the player's ranges the new priorities and puts the read-ahead window right behind the
// first of them: a range of 20 units at 100 starts the window at 120. An empty list still turns
// VOD mode on but leaves the window's start alone.
int32 dm_set_emerge_rangelist(DATA_MANAGER *dm, const RANGE_LIST *ranges) {
  if (!dm || !ranges) return SUCCESS;
  correct_manager_clear_prority_range_list(&dm->_correct_manager);
  correct_manager_add_prority_range_list(&dm->_correct_manager, ranges);
  dm->_is_vod_mod = 1;
  dm->_vod_window_count = 0;
  if (ranges->_head_node) {
    const RANGE &first = ranges->_head_node->_range;
    dm->_vod_window_start = first._index + first._num;
    g_engine_links.dt_start_dispatcher_immediate(dm->_task);
  }
  return SUCCESS;
}

int32 dm_drop_buffer_not_in_emerge_windows(DATA_MANAGER *dm, const RANGE_LIST *windows) {
  if (!dm || !windows || !windows->_head_node || windows->_head_node->_range._num == 0) return SUCCESS;
  if (!file_size(dm)) return SUCCESS;
  RANGE_LIST keep, drop;
  range_list_init(&keep);
  range_list_init(&drop);
  const BLOCK_GEOMETRY *geo = &dm->_file_info._geo;
  for (RANGE_LIST_NODE *n = windows->_head_node; n; n = n->_next_node) {
    RANGE w = n->_range;
    // A block can be verified only with all its units present, so in check mode each window is
    // widened to whole blocks before anything outside it is dropped.
    if (dm->_is_check_data && geo->_unit_num_per_block) {
      RANGE widened;
      if (range_to_block_range(geo, &w, &widened) == SUCCESS && widened._num) w = widened;
    }
    range_list_add_range(&keep, &w, nullptr, nullptr);
  }
  RANGE whole = whole_file(dm);
  range_list_add_range(&drop, &whole, nullptr, nullptr);
  range_list_delete_range_list(&drop, &keep);
  if (range_list_size(&drop)) {
    dm_notify_free_data_buffer(dm, &drop);
    correct_manager_del_prority_range_list(&dm->_correct_manager, &drop);
    uint32 first = windows->_head_node->_range._index;
    // Moves a window that lags behind up to the first wanted unit; otherwise the units just
    // dropped would be requested again.
    if (dm->_vod_window_start != kNoWindow && dm->_vod_window_start < first) dm->_vod_window_start = first;
  }
  range_list_clear(&keep);
  range_list_clear(&drop);
  return SUCCESS;
}

// Offers each cached buffer to the VOD side. A buffer that is accepted changes owner, so its
// record is unlinked here without being freed and its units leave the priority list; a refused one
// stays cached for a later flush.
int32 dm_flush_data_to_vod_cache(DATA_MANAGER *dm) {
  if (!dm || !dm->_is_no_disk) return SUCCESS;
  DATA_RECEIVER *rc = &dm->_file_info._receiver;
  LIST_NODE *n = LIST_BEGIN(rc->_buffer_list);
  while (n != LIST_END(rc->_buffer_list)) {
    LIST_NODE *next = LIST_NEXT(n);
    RANGE_DATA_BUFFER *rec = static_cast<RANGE_DATA_BUFFER *>(LIST_VALUE(n));
    RANGE r = rec->_range;  // the record is the VOD buffer's once taken
    if (g_engine_links.pt_dm_notify_buffer_recved(dm->_task, rec) == SUCCESS) {
      release_cached_record(rc, n, &r);
      remove_from_priority(dm, &r);
    }
    n = next;
  }
  return SUCCESS;
}

// Updates only the bookkeeping: the units no longer count as cached or as priorities, while the
// buffers themselves stay with whoever passed the list.
int32 dm_vod_no_disk_notify_free_data_buffer(DATA_MANAGER *dm, LIST *buffers) {
  if (!dm || !buffers) return SUCCESS;
  DATA_RECEIVER *rc = &dm->_file_info._receiver;
  for (LIST_NODE *n = LIST_BEGIN(*buffers); n != LIST_END(*buffers); n = LIST_NEXT(n)) {
    RANGE r = static_cast<RANGE_DATA_BUFFER *>(LIST_VALUE(n))->_range;
    range_list_delete_range(&rc->_cur_cache_range, &r, nullptr, nullptr);
    remove_from_priority(dm, &r);
  }
  return SUCCESS;
}

int32 dm_notify_only_free_data_buffer(DATA_MANAGER *dm, const RANGE_LIST *ranges) {
  if (!dm || !ranges) return SUCCESS;
  for (RANGE_LIST_NODE *n = ranges->_head_node; n; n = n->_next_node)
    file_info_delete_buffer_by_range(fi_of(dm), &n->_range);
  return SUCCESS;
}

// Also erases the record of who sent the units, which dm_notify_only_free_data_buffer leaves in
// place, so data fetched again is not blamed on its former sender.
int32 dm_notify_free_data_buffer(DATA_MANAGER *dm, const RANGE_LIST *ranges) {
  if (!dm || !ranges) return SUCCESS;
  for (RANGE_LIST_NODE *n = ranges->_head_node; n; n = n->_next_node) {
    file_info_delete_range(fi_of(dm), &n->_range);
    range_manager_erase_range(&dm->_range_manager, &n->_range, nullptr);
  }
  return SUCCESS;
}

uint32 dm_get_status_code(DATA_MANAGER *dm) {
  if (!dm) return DM_RUNNING;
  // A whole file in block write mode keeps its ".zr" name; its record's flag is its success.
  if (dm->_status == DM_RUNNING && fi_of(dm)->_complete_flag) return DM_SUCCESS;
  // The two memory shortages are shown as running because dm_handle_extra_things can still resolve
  // them; shown as they are, they would look like the end of the download.
  return dm->_status == DM_NO_READ_MEMORY || dm->_status == DM_CID_NO_MEMORY ? DM_RUNNING : dm->_status;
}

int32 dm_get_dl_bytes(DATA_MANAGER *dm, uint64 *server, uint64 *peer, uint64 *cdn, uint64 *lixian) {
  if (!dm) return INVALID_ARGUMENT;
  if (server) *server = dm->_server_dl_bytes;
  if (peer) *peer = dm->_peer_dl_bytes;
  if (cdn) *cdn = dm->_cdn_dl_bytes;
  if (lixian) *lixian = dm->_lixian_dl_bytes;
  return SUCCESS;
}

FI_REPORT_PARA *dm_get_report_para(DATA_MANAGER *dm) { return dm ? &dm->_file_info._report : nullptr; }
