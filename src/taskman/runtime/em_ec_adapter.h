// The task manager's way into the download engine: a table with one entry per engine call. It
// starts filled with the linked engine; tests put a fake in its place. While an entry is empty the
// engine counts as not started: the version is the platform's text and every other call answers -1.
#pragma once

#include "engine/ec_interface.h"
#include "platform/sd_types.h"

// X(name, parameters, arguments): the engine calls the adapter forwards one to one.
#define EM_EC_FORWARDED_CALLS(X)                                                                             \
  X(init, (const EC_PROXY_INFO *proxy), (proxy))                                                             \
  X(uninit, (void), ())                                                                                      \
  X(check_critical_error, (void), ())                                                                        \
  X(set_system_path, (const char *path), (path))                                                             \
  X(set_task_no_disk, (uint32 task_id), (task_id))                                                           \
  X(vod_set_task_check_data, (uint32 task_id), (task_id))                                                    \
  X(set_task_write_mode, (uint32 task_id, uint32 mode), (task_id, mode))                                     \
  X(start_task, (uint32 task_id), (task_id))                                                                 \
  X(stop_task, (uint32 task_id), (task_id))                                                                  \
  X(delete_task, (uint32 task_id), (task_id))                                                                \
  X(get_task_info, (uint32 task_id, EC_TASK_INFO *info), (task_id, info))                                    \
  X(get_task_file_name, (uint32 task_id, char *buffer, int32 *buffer_size), (task_id, buffer, buffer_size))   \
  X(get_task_tcid, (uint32 task_id, uint8 *cid), (task_id, cid))                                             \
  X(add_task_resource, (uint32 task_id, const EC_RESOURCE_INFO *resource), (task_id, resource))              \
  X(get_all_task_id, (uint32 * count, uint32 *ids), (count, ids))                                            \
  X(clear_tasks, (void), ())                                                                                 \
  X(remove_tmp_file, (const char *path, const char *file_name), (path, file_name))                           \
  X(set_seed_switch_type, (int32 switch_type), (switch_type))                                                \
  X(get_bt_file_info, (uint32 task_id, uint32 file_index, EC_BT_FILE_INFO *info), (task_id, file_index, info)) \
  X(set_download_record_file_path, (const char *path, uint32 path_len), (path, path_len))                    \
  X(set_max_tasks, (uint32 count), (count))                                                                  \
  X(set_limit_speed, (uint32 download_kbps, uint32 upload_kbps), (download_kbps, upload_kbps))               \
  X(set_max_task_connection, (uint32 count), (count))                                                        \
  X(vod_read_file, (uint32 task_id, uint64 position, uint64 length, char *buffer, int32 timeout_ms),         \
    (task_id, position, length, buffer, timeout_ms))                                                         \
  X(stop_vod, (uint32 task_id, uint32 unused), (task_id, unused))                                            \
  X(vod_set_buffer_time, (int32 seconds), (seconds))                                                         \
  X(vod_get_buffer_percent, (uint32 task_id, uint32 *percent), (task_id, percent))                           \
  X(vod_get_download_position, (uint32 task_id, uint64 *position), (task_id, position))                      \
  X(vod_set_vod_buffer_size, (int32 bytes), (bytes))                                                         \
  X(vod_get_bitrate, (uint32 task_id, uint32 unused, uint32 *bitrate), (task_id, unused, bitrate))           \
  X(vod_report, (uint32 task_id, const void *play_statistics), (task_id, play_statistics))                   \
  X(reporter_set_version, (const char *version, int32 product, int32 partner_id), (version, product, partner_id)) \
  X(reporter_new_install, (BOOL is_new_install), (is_new_install))                                           \
  X(http_close, (uint32 request_id), (request_id))

// The calls that start the engine first when it is not running.
#define EM_EC_STARTING_CALLS(X)                                                                              \
  X(create_new_task_by_url,                                                                                  \
    (const char *url, uint32 url_len, const char *ref_url, uint32 ref_url_len, const char *cookie,           \
     uint32 cookie_len, const char *path, uint32 path_len, const char *file_name, uint32 file_name_len,      \
     uint32 *task_id),                                                                                       \
    (url, url_len, ref_url, ref_url_len, cookie, cookie_len, path, path_len, file_name, file_name_len, task_id)) \
  X(create_continue_task_by_url,                                                                             \
    (const char *url, uint32 url_len, const char *ref_url, uint32 ref_url_len, const char *cookie,           \
     uint32 cookie_len, const char *path, uint32 path_len, const char *file_name, uint32 file_name_len,      \
     uint32 *task_id),                                                                                       \
    (url, url_len, ref_url, ref_url_len, cookie, cookie_len, path, path_len, file_name, file_name_len, task_id)) \
  X(create_new_task_by_tcid,                                                                                 \
    (const uint8 *cid, uint64 file_size, const char *file_name, uint32 file_name_len, const char *path,      \
     uint32 path_len, uint32 *task_id),                                                                      \
    (cid, file_size, file_name, file_name_len, path, path_len, task_id))                                     \
  X(create_continue_task_by_tcid,                                                                            \
    (const uint8 *cid, const char *file_name, uint32 file_name_len, const char *path, uint32 path_len,       \
     uint32 *task_id),                                                                                       \
    (cid, file_name, file_name_len, path, path_len, task_id))                                                \
  X(create_task_by_tcid_file_size_gcid,                                                                      \
    (const uint8 *cid, uint64 file_size, const uint8 *gcid, const char *file_name, uint32 file_name_len,     \
     const char *path, uint32 path_len, uint32 *task_id),                                                    \
    (cid, file_size, gcid, file_name, file_name_len, path, path_len, task_id))                               \
  X(create_bt_task, (const void *param, uint32 *task_id), (param, task_id))                                  \
  X(create_emule_task, (const void *param, uint32 *task_id), (param, task_id))                               \
  X(reporter_mobile_user_action_to_file, (int32 subtype, int32 action, const void *data, int32 length),      \
    (subtype, action, data, length))                                                                         \
  X(http_get, (void *request, uint32 *request_id), (request, request_id))                                    \
  X(http_post, (void *request, uint32 *request_id), (request, request_id))

// Turns one list row into one function pointer member, so X(stop_task, (uint32 task_id),
// (task_id)) becomes int32(*stop_task)(uint32 task_id);. The semicolon sits in the macro because
// list rows have no separator between them. The args column is unused here; only the forwarders in
// the .cpp need it.
#define EM_EC_TABLE_ENTRY(name, params, args) int32(*name) params;

// Holds nothing but plain function pointers, so EM_EC_TABLE{} leaves each entry null and
// assignment copies the whole set. Each adapter call takes such a copy under the lock and calls
// through it after the lock is released. A slow engine call therefore doesn't block
// em_set_ec_table, but a call already under way may still use the old function after a swap, so
// replaced functions must stay callable.
typedef struct tagEM_EC_TABLE {
  // Stands outside the lists because ec_get_version returns a text pointer instead of filling a
  // buffer. The engine entry wraps it: a null buffer or a length of zero or less gives
  // INVALID_ARGUMENT, and longer text is cut to fit with its terminator, still answering SUCCESS.
  // With length 4, "1.2.3" is stored as "1.2".
  int32 (*get_version)(char *buffer, int32 length);
  // Kept out of the forwarded list because a null entry must answer SUCCESS here, where the list's
  // forwarder would answer -1. A fake table may leave it empty without making the caller see an
  // error.
  int32 (*reporter_init)(const char *path, uint32 length);
  // Follows the same null rule as reporter_init, so a table that leaves both empty gets SUCCESS
  // from both calls.
  int32 (*reporter_uninit)(void);
  // 1 while the engine's thread runs.
  int32 (*check_running)(void);
  // Both lists become the same kind of member; which list a row is in only decides whether its
  // iec_ function tries to start the engine first. The engine table is filled by name, so rows can
  // be reordered freely, but a name present in both lists would declare a member twice and not
  // compile. A new row also needs an ec_ function of that name and a matching signature.
  EM_EC_FORWARDED_CALLS(EM_EC_TABLE_ENTRY)
  EM_EC_STARTING_CALLS(EM_EC_TABLE_ENTRY)
} EM_EC_TABLE;

#undef EM_EC_TABLE_ENTRY

// Copies the table; null empties it.
void em_set_ec_table(const EM_EC_TABLE *table);
// The linked engine's table, the one in place at start.
const EM_EC_TABLE *em_ec_engine_table(void);

// Never starts the engine. With a null entry the same buffer and length go to the platform's
// get_version, so length must be the full buffer size in either case.
int32 iec_get_version(char *buffer, int32 length);
// Passes path and length on unchanged. SUCCESS doesn't prove that a reporter was set up, since an
// empty entry gives the same answer.
int32 reporter_init(const char *path, uint32 length);
// Doesn't check that reporter_init ran before it; the call goes straight to the table entry, and
// that entry's result comes back through sd_pass_err.
int32 reporter_uninit(void);
// 0 when the engine's thread is not running or no engine is installed.
int32 iec_check_running(void);

// Declares the public function for a row: http_close becomes int32 iec_http_close(uint32
// request_id);. The definitions in the .cpp expand from the same rows, so a changed parameter list
// reaches the declaration, the table member and the forwarder together.
#define EM_EC_DECLARE(name, params, args) int32 iec_##name params;
// These forwarders don't look at whether the engine runs: they answer -1 for a null entry and
// otherwise return the entry's own result. The starting calls below first call em_start_ec if the
// engine is not running, and return its failure without reaching the entry. Thus iec_http_get may
// start the engine, while iec_http_close doesn't. The table is read after the start, so with an
// empty table a failed start's code comes back instead of -1.
EM_EC_FORWARDED_CALLS(EM_EC_DECLARE)
EM_EC_STARTING_CALLS(EM_EC_DECLARE)
#undef EM_EC_DECLARE
