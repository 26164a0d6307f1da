// The engine's download task: created by URL or content id, started, stopped and deleted; its
// figures and names, and the answers to what its data manager and pipes ask of it.
#include "engine/task/p2sp_task.h"

#include <atomic>
#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "engine/connect/cm_settings.h"
#include "engine/task/download_task.h"
#include "engine/engine_links_internal.h"
#include "engine/task/p2sp_query.h"
#include "engine/task/task_manager.h"
#include "engine/vod/vod_data_manager.h"
#include "platform/codec/sd_base64.h"
#include "platform/files/sd_file.h"
#include "platform/files/settings.h"
#include "platform/loop/asyn_frame.h"
#include "platform/loop/sd_time.h"
#include "platform/loop/timer_wheel.h"
#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "platform/net/sd_url.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_utility.h"

namespace {

// Stands in as the origin address of a task made from content ids alone. fill_task compares a
// record's stored address with this text to tell that there is no real origin, so changing it
// would make existing records look as if they had one.
constexpr char kNoOriginUrl[] = "http://127.0.0.1";
constexpr char kCorvaneScheme[] = "corvane://";
// sizeof counts the closing NUL, hence the 1 taken off: the scheme is 10 characters long.
constexpr uint32 kCorvaneSchemeLen = sizeof(kCorvaneScheme) - 1;
enum : uint32 { VOD_STOP_REPORT_GAP_S = 10 };

// Also serves as the sign that the module is set up: init_p2sp_task_module does nothing while it
// is non-null.
SLAB *g_task_slab = nullptr;

// What a create call hands the task, whichever record it came in.
struct CreateArgs {
  // The pointers are borrowed from the caller's record, so they must outlive the create call.
  // Fields the record does not carry stay null or 0; create_task relies on url being null to tell
  // a create by ids from one by link.
  uint32 type;
  const char *path;
  uint32 path_len;
  const char *name;
  uint32 name_len;
  const char *url;
  uint32 url_len;
  const char *ref_url;
  uint32 ref_len;
  const char *cookie;
  uint32 cookie_len;
  const uint8 *cid;
  uint64 file_size;
  const uint8 *gcid;
};

// The fields both create records carry.
template <typename Param>
CreateArgs common_args(const Param *p, uint32 type) {
  CreateArgs a{};
  a.type = type;
  a.path = p->_path;
  a.path_len = p->_path_len;
  a.name = p->_file_name;
  a.name_len = p->_file_name_len;
  return a;
}

CreateArgs url_args(EC_CALL_BLOCK *block, uint32 type) {
  const TM_CREATE_URL_PARAM *p = static_cast<const TM_CREATE_URL_PARAM *>(block->_param);
  CreateArgs a = common_args(p, type);
  a.url = p->_url;
  a.url_len = p->_url_len;
  a.ref_url = p->_ref_url;
  a.ref_len = p->_ref_url_len;
  a.cookie = p->_cookie;
  a.cookie_len = p->_cookie_len;
  return a;
}

CreateArgs cid_args(EC_CALL_BLOCK *block, uint32 type) {
  const TM_CREATE_CID_PARAM *p = static_cast<const TM_CREATE_CID_PARAM *>(block->_param);
  CreateArgs a = common_args(p, type);
  a.cid = p->_cid;
  a.file_size = p->_file_size;
  a.gcid = p->_gcid;
  return a;
}

// Reads at most bound characters and gives bound when no NUL was met, so a text without an end is
// never followed further. Null counts as empty.
uint32 text_len(const char *text, uint32 bound) { return text == nullptr ? 0 : uint32(strnlen(text, bound)); }

int32 check_url(const CreateArgs &a) {
  if (a.url == nullptr || a.url_len == 0 || a.url_len >= PT_URL_MAX) return INVALID_URL;
  // The NUL must sit exactly at url_len. A url_len of 10 on a text of 12 characters is refused,
  // and so is a NUL inside the stated length. The referrer is held to less: it may run on past
  // ref_len, as create_task copies only ref_len characters of it.
  if (text_len(a.url, PT_URL_MAX) != a.url_len) return INVALID_URL;
  if (a.ref_len >= PT_URL_MAX || (a.ref_url != nullptr && text_len(a.ref_url, PT_URL_MAX) < a.ref_len)) {
    return INVALID_URL;
  }
  return SUCCESS;
}

BOOL has_name(const CreateArgs &a) { return a.name != nullptr && a.name_len != 0 && a.name[0] != '\0'; }

// The folder with its closing '/', in out (PT_PATH_SIZE bytes).
int32 folder_of(const CreateArgs &a, char *out) {
  if (a.path == nullptr || a.path_len == 0 || a.path_len >= PT_PATH_SIZE) return INVALID_PATH;
  // A NUL before path_len would cut the folder short of its stated length, so such a path is
  // refused.
  if (text_len(a.path, PT_PATH_SIZE) < a.path_len) return INVALID_PATH;
  memcpy(out, a.path, a.path_len);
  uint32 len = a.path_len;
  if (out[len - 1] != '/') {
    // One byte must remain for the NUL after the added slash. "/data/dl" (8) becomes "/data/dl/"
    // (9); a path of PT_PATH_SIZE - 1 characters passes only if it already ends in a slash.
    if (len + 1 >= PT_PATH_SIZE) return INVALID_PATH;
    out[len++] = '/';
  }
  out[len] = '\0';
  return SUCCESS;
}

// The result tells whether the file was there before the call, not whether its removal worked. The
// name is printed by its length and needs no NUL; the 16 spare bytes hold the longest suffix used,
// ".zr.cfg", and the NUL.
BOOL file_in_folder_exists(const char *folder, const CreateArgs &a, const char *suffix, BOOL remove) {
  char full[PT_PATH_SIZE + PT_NAME_MAX + 16];
  snprintf(full, sizeof(full), "%s%.*s%s", folder, int(a.name_len), a.name, suffix);
  const BOOL exists = sd_file_exist(full);
  if (exists && remove) sd_delete_file(full);
  return exists;
}

// The argument check; the type may change (a CID+size+GCID create that finds a record resumes).
int32 check_para(CreateArgs *a) {
  // Three files can stand for one name: the bare name is the finished file, ".zr" the data under
  // way and ".zr.cfg" the record needed to resume. What is on disk is looked at before the create
  // type, as it can settle the answer or change the type.
  char folder[PT_PATH_SIZE];
  int32 ret = folder_of(*a, folder);
  if (ret != SUCCESS) return ret;
  if (has_name(*a)) {
    if (text_len(a->name, PT_NAME_MAX + 1) != a->name_len || a->name_len > PT_NAME_MAX) return INVALID_FILE_NAME;
    char name[PT_NAME_MAX + 1];
    memcpy(name, a->name, a->name_len);
    name[a->name_len] = '\0';
    if (!sd_is_file_name_valid(name)) return INVALID_FILE_NAME;
    if (file_in_folder_exists(folder, *a, "", FALSE)) return FINISHED_FILE_EXISTS;
    if (file_in_folder_exists(folder, *a, ".zr.cfg", FALSE)) {
      // The URL is checked here because the switch below does not check it for a resume. With a
      // name, a resume by URL leaves here or with NO_RESUME_RECORD; without one it ends as
      // INVALID_FILE_NAME.
      if (a->type == TASK_CREATE_CONTINUE_BY_URL) return check_url(*a);
      if (a->type == TASK_CREATE_BY_CID_SIZE_GCID) {
        // The given CID is not looked at on this path. fill_task compares it with the one in the
        // record later, and a null CID fails there as a mismatch.
        a->type = TASK_CREATE_CONTINUE_BY_CID;
        return SUCCESS;
      }
    } else {
      // A data file without its record is stale.
      file_in_folder_exists(folder, *a, ".zr", TRUE);
      if (a->type == TASK_CREATE_CONTINUE_BY_URL || a->type == TASK_CREATE_CONTINUE_BY_CID) return NO_RESUME_RECORD;
    }
  }
  // Relies on TASK_CREATE_BY_CID_SIZE_GCID being the highest create type. A type added after it
  // would be refused here.
  if (a->type > TASK_CREATE_BY_CID_SIZE_GCID) return INVALID_CREATE_TYPE;
  switch (a->type) {
    case TASK_CREATE_NEW_BY_URL:
      return check_url(*a);
    case TASK_CREATE_CONTINUE_BY_URL:
    case TASK_CREATE_CONTINUE_BY_CID:
      return has_name(*a) ? int32(SUCCESS) : int32(INVALID_FILE_NAME);
    default:
      // Both creates by ids need a valid CID and a name, while a new task by URL may come without
      // a name.
      if (a->cid == nullptr || !sd_is_cid_valid(a->cid)) return INVALID_TCID;
      return has_name(*a) ? int32(SUCCESS) : int32(INVALID_FILE_NAME);
  }
}

// A "corvane://" link: Base64 after the scheme (a trailing '/' dropped), two filler characters
// at each end. out holds PT_URL_MAX bytes.
int32 decode_link(const CreateArgs &a, char *out) {
  char text[PT_URL_MAX];
  // The caller has made sure that url_len exceeds the scheme's length, so this cannot wrap, and
  // check_url keeps the rest within text.
  uint32 len = a.url_len - kCorvaneSchemeLen;
  memcpy(text, a.url + kCorvaneSchemeLen, len);
  if (len > 0 && text[len - 1] == '/') --len;
  text[len] = '\0';
  uint8 decoded[PT_URL_MAX];
  int32 decoded_len = int32(sizeof(decoded)) - 1;
  // decoded_len goes in as the room and comes back as the length. At 4 or less nothing would be
  // left between the fillers. With 14 decoded bytes, bytes 2 to 11 are the address, 10 characters,
  // and the NUL goes to out[10].
  if (sd_base64_decode(text, decoded, &decoded_len) != SUCCESS || decoded_len <= 4) return INVALID_URL;
  memcpy(out, decoded + 2, size_t(decoded_len - 4));
  out[decoded_len - 4] = '\0';
  return SUCCESS;
}

BOOL begins_with_nocase(const char *text, const char *prefix) {
  return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// Adds the URL as a server resource and then names it to the data manager as the origin, in that
// order because the second call needs the resource made by the first. A cookie that does not start
// with "Cookie:" is left out without an error.
int32 add_origin(P2SP_TASK *task, const char *url, const char *ref_url, const CreateArgs &a) {
  RESOURCE *origin = nullptr;
  int32 ret = cm_add_origin_server_resource(&task->_connect_manager, -1, url, uint32(strlen(url)), ref_url,
                                            ref_url ? uint32(strlen(ref_url)) : 0, &origin);
  if (ret != SUCCESS) return ret;
  if (a.cookie != nullptr && a.cookie_len > 0 && begins_with_nocase(a.cookie, "Cookie:")) {
    g_engine_links.http_resource_set_cookies(origin, a.cookie, a.cookie_len);
  }
  return dm_set_origin_resource(&task->_data_manager, origin);
}

// The connect manager is given the data manager's address before that one is set up, and the
// dispatcher comes last because it needs both. A failed step undoes the steps before it.
int32 init_task(P2SP_TASK *task) {
  int32 ret = cm_init_connect_manager(&task->_connect_manager, &task->_data_manager, dm_abandon_resource);
  if (ret != SUCCESS) return ret;
  ret = dm_init_data_manager(&task->_data_manager, task);
  if (ret != SUCCESS) {
    cm_uninit_connect_manager(&task->_connect_manager);
    return ret;
  }
  dm_get_dispatcher_data_info(&task->_data_manager, &task->_data_source);
  ret = ds_init_dispatcher(&task->_dispatcher, &task->_data_source, &task->_connect_manager);
  if (ret != SUCCESS) {
    cm_uninit_connect_manager(&task->_connect_manager);
    dm_unit_data_manager(&task->_data_manager);
    return ret;
  }
  task->_task_status = EC_TASK_CREATED;
  task->_res_query_para._task_ptr = task;
  // The same -1 goes to the connect manager's calls in this file wherever they take a file index.
  task->_res_query_para._file_index = -1;
  return SUCCESS;
}

// Tasks made and not yet freed: a deleted task lives on until its file has closed.
std::atomic<int32> g_live_tasks{0};

// The only place where the live count goes down, so each slip taken in create_task must end here
// exactly once.
void free_task(P2SP_TASK *task) {
  mpool_free_slip(g_task_slab, task);
  g_live_tasks.fetch_sub(1);
}

const char *or_null(const char *text, uint32 len) { return len == 0 ? nullptr : text; }

// Fills the record by create type; a failure leaves the data manager to be closed.
int32 fill_task(P2SP_TASK *task, CreateArgs *a, const char *folder, const char *url, const char *ref_url,
                const uint8 *vod_cid, const uint8 *vod_gcid, uint64 vod_size) {
  // vod_cid is non-null only when the ids came from a link; it then replaces the CID, GCID and
  // size of the caller's record as a set. By now create_task has turned such a link's type into
  // one of the CID types.
  DATA_MANAGER *dm = &task->_data_manager;
  char name[PT_NAME_MAX + 1] = "";
  if (a->name != nullptr) snprintf(name, sizeof(name), "%.*s", int(a->name_len), a->name);
  int32 ret = SUCCESS;
  switch (a->type) {
    case TASK_CREATE_NEW_BY_URL:
      task->_create_type = TASK_CREATE_NEW_BY_URL;
      if ((ret = dm_set_file_info(dm, name, folder, url, ref_url)) != SUCCESS) return ret;
      if ((ret = add_origin(task, url, ref_url, *a)) != SUCCESS) return ret;
      return cm_set_origin_mode(&task->_connect_manager, TRUE);
    case TASK_CREATE_CONTINUE_BY_URL: {
      task->_create_type = TASK_CREATE_CONTINUE_BY_URL;
      if ((ret = dm_set_file_info(dm, name, folder, url, ref_url)) != SUCCESS) return ret;
      char record[PT_PATH_SIZE + PT_NAME_MAX + 16];
      snprintf(record, sizeof(record), "%s%s.zr.cfg", folder, name);
      // The record is opened after dm_set_file_info, and the ids and origin read below come from
      // it. The checks for a running task therefore have to be made again here: create_task could
      // only compare what the caller gave.
      if ((ret = dm_open_old_file(dm, record)) != SUCCESS) return ret;
      uint8 id[20];
      if (dm_get_cid(dm, id) && tm_is_task_exist_by_cid(id)) return TASK_EXISTS;
      if (dm_get_shub_gcid(dm, id) && tm_is_task_exist(id)) return TASK_EXISTS;
      const char *stored = nullptr;
      const char *stored_ref = nullptr;
      if (dm_get_origin_url(dm, &stored) && strcmp(stored, kNoOriginUrl) != 0) {
        dm_get_origin_ref_url(dm, &stored_ref);
        // For a LAN address the caller's URL wins over a differing stored one, and is written back
        // as the origin. For other addresses the stored URL is used and the given one dropped.
        if (task->_is_lan && strcmp(stored, url) != 0) {
          if (tm_is_task_exist_by_url(url)) return TASK_EXISTS;
          if ((ret = dm_set_origin_url_info(dm, url, ref_url)) != SUCCESS) return ret;
          return add_origin(task, url, ref_url, *a);
        }
        if (tm_is_task_exist_by_url(stored)) return TASK_EXISTS;
        return add_origin(task, stored, stored_ref, *a);
      }
      // The record has no usable origin, so the task can go on only by its CID. The create type
      // changes with it, which keeps pt_is_task_exist_by_url from comparing this task by address.
      if (!dm_get_cid(dm, id) || !sd_is_cid_valid(id)) return RESUME_RECORD_WITHOUT_ORIGIN;
      task->_create_type = TASK_CREATE_CONTINUE_BY_CID;
      task->_is_cid_ok = TRUE;
      return SUCCESS;
    }
    case TASK_CREATE_NEW_BY_CID:
    case TASK_CREATE_BY_CID_SIZE_GCID: {
      // Both create types are kept as TASK_CREATE_NEW_BY_CID, so later code cannot tell them apart
      // by _create_type.
      task->_create_type = TASK_CREATE_NEW_BY_CID;
      const uint8 *cid = vod_cid ? vod_cid : a->cid;
      const uint8 *gcid = vod_cid ? vod_gcid : a->gcid;
      const uint64 size = vod_cid ? vod_size : a->file_size;
      if ((ret = dm_set_file_info(dm, name, folder, kNoOriginUrl, nullptr)) != SUCCESS) return ret;
      if ((ret = dm_set_cid(dm, cid)) != SUCCESS) return ret;
      task->_is_cid_ok = TRUE;
      // A GCID that is missing or not valid is no error: the task starts without it and
      // _is_gcid_ok stays false, which takes it out of pt_is_task_exist_by_gcid.
      if (gcid != nullptr && sd_is_cid_valid(gcid)) {
        if ((ret = dm_set_gcid(dm, gcid)) != SUCCESS) return ret;
        task->_is_gcid_ok = TRUE;
      }
      // A size of 0 means it is not known yet and is not passed on.
      if (size != 0) return dm_set_file_size(dm, size);
      return SUCCESS;
    }
    case TASK_CREATE_CONTINUE_BY_CID: {
      task->_create_type = TASK_CREATE_CONTINUE_BY_CID;
      if ((ret = dm_set_file_info(dm, name, folder, kNoOriginUrl, nullptr)) != SUCCESS) return ret;
      char record[PT_PATH_SIZE + PT_NAME_MAX + 16];
      snprintf(record, sizeof(record), "%s%s.zr.cfg", folder, name);
      if ((ret = dm_open_old_file(dm, record)) != SUCCESS) return ret;
      const uint8 *given = vod_cid ? vod_cid : a->cid;
      const uint8 *given_gcid = vod_cid ? vod_gcid : a->gcid;
      uint8 id[20];
      // The record must hold the very content asked for, or new data would be joined to another
      // file's. A task already running on the record's CID is reported before a mismatch is.
      if (!dm_get_cid(dm, id) || !sd_is_cid_valid(id)) return RESUME_RECORD_CID_MISMATCH;
      if (tm_is_task_exist_by_cid(id)) return TASK_EXISTS;
      if (given == nullptr || memcmp(id, given, 20) != 0) return RESUME_RECORD_CID_MISMATCH;
      task->_is_cid_ok = TRUE;
      // The GCID in the record comes first; the caller's is used only if the record has none.
      if (dm_get_shub_gcid(dm, id)) {
        if (tm_is_task_exist(id)) return TASK_EXISTS;
        task->_is_gcid_ok = TRUE;
      } else if (given_gcid != nullptr && sd_is_cid_valid(given_gcid)) {
        if ((ret = dm_set_gcid(dm, given_gcid)) != SUCCESS) return ret;
        task->_is_gcid_ok = TRUE;
      }
      return SUCCESS;
    }
    default:
      return INVALID_CREATE_TYPE;
  }
}

// Checks the request, settles the type, looks for a running task with the same content or address,
// and only then takes a record from the slab. A refusal up to init_task leaves *out null. A
// failure in fill_task gives both an error and a task, which the caller must not free itself.
int32 create_task(CreateArgs a, P2SP_TASK **out) {
  *out = nullptr;
  int32 ret = check_para(&a);
  if (ret != SUCCESS) return ret;
  char folder[PT_PATH_SIZE];
  if ((ret = folder_of(a, folder)) != SUCCESS) return ret;
  char url[PT_URL_MAX] = "";
  char vod_name[URL_FILE_NAME_SIZE] = "";
  uint8 vod_cid[20];
  uint8 vod_gcid[20];
  uint64 vod_size = 0;
  BOOL from_vod = FALSE;
  BOOL is_lan = FALSE;
  if (a.type == TASK_CREATE_NEW_BY_URL || a.type == TASK_CREATE_CONTINUE_BY_URL) {
    if (a.url_len > kCorvaneSchemeLen && begins_with_nocase(a.url, kCorvaneScheme)) {
      if ((ret = decode_link(a, url)) != SUCCESS) return ret;
    } else {
      memcpy(url, a.url, a.url_len);
      url[a.url_len] = '\0';
    }
    // A link that carries ids, size and name itself is handled as a create by content from here
    // on: its type changes and no origin URL is added.
    if (sd_parse_dulmar_vod_url(url, uint32(strlen(url)), vod_gcid, vod_cid, &vod_size, vod_name) == SUCCESS) {
      from_vod = TRUE;
      if (a.type == TASK_CREATE_CONTINUE_BY_URL) {
        // A resume finds its record by the file name, so the name in the link is not used in its
        // place.
        if (!has_name(a)) return INVALID_FILE_NAME;
        a.type = TASK_CREATE_CONTINUE_BY_CID;
      } else {
        a.type = TASK_CREATE_BY_CID_SIZE_GCID;
        if (!has_name(a)) {
          // A name from the link must stay inside the folder.
          if (!sd_is_file_name_valid(vod_name) || strlen(vod_name) > PT_NAME_MAX) return INVALID_FILE_NAME;
          // The name points into this function's own buffer. That is enough, as fill_task copies
          // it before create_task returns.
          a.name = vod_name;
          a.name_len = uint32(strlen(vod_name));
        }
        if (tm_is_task_exist(vod_gcid)) return TASK_EXISTS;
      }
    } else {
      if (tm_is_task_exist_by_url(url)) return TASK_EXISTS;
      is_lan = sd_check_if_in_nat_url(url) == TRUE;
    }
  }
  // A create by ids with no record to resume is marked like one from a link. One that check_para
  // turned into a resume has another type by now and is not marked.
  if (a.type == TASK_CREATE_BY_CID_SIZE_GCID && !from_vod) {
    if (a.gcid != nullptr && tm_is_task_exist(a.gcid)) return TASK_EXISTS;
    from_vod = TRUE;
  }
  // from_vod alone does not say where the ids are, since the branch above sets it as well. Only
  // with a URL present were vod_cid and vod_gcid filled; otherwise they hold no value.
  const uint8 *cid = from_vod && a.url != nullptr ? vod_cid : a.cid;
  if (a.type != TASK_CREATE_NEW_BY_URL && a.type != TASK_CREATE_CONTINUE_BY_URL && cid != nullptr &&
      tm_is_task_exist_by_cid(cid)) {
    return TASK_EXISTS;
  }
  P2SP_TASK *task = nullptr;
  if ((ret = mpool_get_slip(g_task_slab, reinterpret_cast<void **>(&task))) != SUCCESS) return ret;
  g_live_tasks.fetch_add(1);
  // A slip may still hold an earlier task's contents. Zero is the start value the rest relies on:
  // no timer, no ids confirmed, no bits in _detail_flags.
  memset(static_cast<void *>(task), 0, sizeof(*task));
  task->_is_lan = is_lan;
  if ((ret = init_task(task)) != SUCCESS) {
    free_task(task);
    return ret;
  }
  const char *ref_url = or_null(a.ref_url, a.ref_len);
  char ref[PT_URL_MAX] = "";
  if (ref_url != nullptr) {
    // The referrer need not end at ref_len, so it is copied to that length and closed before it is
    // used as a plain string.
    snprintf(ref, sizeof(ref), "%.*s", int(a.ref_len), a.ref_url);
    ref_url = ref;
  }
  const BOOL link_ids = from_vod && a.url != nullptr;
  ret = fill_task(task, &a, folder, url, ref_url, link_ids ? vod_cid : nullptr, link_ids ? vod_gcid : nullptr,
                  vod_size);
  if (ret != SUCCESS) {
    cm_uninit_connect_manager(&task->_connect_manager);
    ds_unit_dispatcher(&task->_dispatcher);
    // Freed when the data file's close comes back; the task manager answers then.
    dm_unit_data_manager(&task->_data_manager);
    *out = task;
    return ret;
  }
  task->_is_vod_url_task = from_vod;
  task->_task_type = P2SP_TASK_KIND;
  *out = task;
  return SUCCESS;
}

// Goes by the status the task ended with, so pt_stop_task must call it before it sets
// EC_TASK_STOPPED. A task stopped while still running matches neither branch and reports nothing
// here.
void report_stop(P2SP_TASK *task) {
  const ENGINE_LINKS &l = g_engine_links;
  if (task->_task_status == EC_TASK_FAILED) {
    l.reporter_dw_fail(task);
    l.emb_reporter_common_task_download_fail(task);
  } else if (task->_task_status == EC_TASK_VOD_DATA_COMPLETE || task->_task_status == EC_TASK_SUCCESS) {
    if (!task->_is_shub_ok && !task->_is_file_size_after_data) {
      // A level set earlier is kept, such as the 1 that pt_update_task_info sets when peers were
      // giving data at the end.
      if (task->_shub_level_report == 0) task->_shub_level_report = 90;
      task->_report_fields[0] = 1;
      l.reporter_insertsres(task);
    }
    l.reporter_dw_stat(task);
    l.emb_reporter_common_task_download_stat(task);
  }
}

// A task stopped outside playback, and not just after a play's own stop report, reports an
// empty play record.
void report_stop_outside_play(P2SP_TASK *task) {
  if (dm_is_vod_mode(&task->_data_manager)) return;
  uint32 now = 0;
  sd_time(&now);
  // A task that was never played has a stop time of 0, so the gap is huge and the report goes out.
  if (now - task->_last_vod_stop_time > 10) g_engine_links.emb_reporter_common_stop_task(task, nullptr);
}

uint32 setting(const char *name, int32 fallback) {
  int32 value = fallback;
  settings_get_int_item(name, &value);
  return uint32(value);
}

// Two limits keep the mode from flipping at each refresh. With the defaults it goes on below 10
// KB/s in total and off once the sources other than the CDN exceed 20 KB/s. At 50 in total with 20
// from the CDN, the other 30 turn it off; at 25 with 10 from the CDN, the mode stays as it is.
void update_cdn_mode(P2SP_TASK *task) {
  if (setting("system.enable_cdn_mode", 1) == 0) {
    pt_set_cdn_mode(task, FALSE);
    return;
  }
  const uint32 disable_kb = setting("system.disable_cdn_speed", 20);
  const uint32 enable_kb = setting("system.enable_cdn_speed", 10);
  const uint32 speed = task->_info._speed;
  const uint32 cdn_speed = pt_get_cdn_speed(task);
  if (speed < enable_kb * 1024) {
    pt_set_cdn_mode(task, TRUE);
  } else if (speed > cdn_speed && speed - cdn_speed > disable_kb * 1024) {
    pt_set_cdn_mode(task, FALSE);
  }
}

// The result uses only bits 16 to 19, which pt_get_detail_err_code leaves free for it. Four exact
// values come first, then the 0x40000 family, where bit 0x2 is tested before 0x4: 0x40003 gives
// 0xD0000, 0x40004 gives 0xF0000 and 0x40001 gives 0xC0000. Anything else gives 0.
uint32 net_class(uint32 net) {
  switch (net) {
    case 0x10001: return 0x50000;
    case 0x10002: return 0x60000;
    case 0x20001: return 0x90000;
    case 0x20002: return 0xA0000;
    default: break;
  }
  if ((net & 0x40000) == 0) return 0;
  if (net & 0x2) return (net & 0x1) ? 0xD0000 : 0xE0000;
  return (net & 0x4) ? 0xF0000 : 0xC0000;
}

// The milliseconds left before a task without a byte since its start has been so for the play's
// idle count (0 once it has); false while the task has had a byte.
bool no_byte_ms_left(P2SP_TASK *task, uint64 *left) {
  uint64 now = 0;
  // If the clock cannot be read the answer is false too, so a clock error never makes a task look
  // idle.
  if (dm_get_download_data_size(&task->_data_manager) != 0 || sd_time_ms64(&now) != SUCCESS) return false;
  // With a count of 30 and a start at 1,000,000 ms the time is up at 1,030,000; asked at
  // 1,012,000, 18,000 ms are left.
  const uint64 due = task->_start_time_ms + uint64(cm_play_idle_ticks()) * 1000;
  *left = due > now ? due - now : 0;
  return true;
}

// A play waits on the task: its idle count is the stored one, not the platform's days-long count.
// A play whose task has had no byte at all for that many seconds since it started is idle too:
// its sources keep failing or keep silent, and retries still due are no sign of life then.
BOOL idle_for_long(P2SP_TASK *task) {
  CONNECT_MANAGER *cm = &task->_connect_manager;
  // The connect manager's own verdict holds for any task. The shorter limits below are for a play
  // only.
  if (cm_is_idle_status(cm, -1)) return TRUE;
  if (!dm_is_vod_mode(&task->_data_manager)) return FALSE;
  if (cm->_idle_ticks > cm_play_idle_ticks()) return TRUE;
  uint64 left = 0;
  return no_byte_ms_left(task, &left) && left == 0 ? TRUE : FALSE;
}

int32 on_no_byte_due(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid);

// The count without a byte runs out between two of the board's seconds: a timer of its own looks
// at the task then, one tick of the loop's wheel late rather than early.
void arm_no_byte_timer(P2SP_TASK *task) {
  uint64 left = 0;
  // Nothing is armed once the time is up or a byte has come. The upper bound keeps the sum with
  // the extra tick within int32.
  if (!no_byte_ms_left(task, &left) || left == 0 || left > uint64(INT32_MAX - TIMER_TICK_MS)) return;
  uint32 id = 0;
  // The task's id travels with the timer instead of its pointer, because the task may be freed
  // before the timer fires.
  if (start_timer(on_no_byte_due, 1, int32(left) + TIMER_TICK_MS, task->_task_id, nullptr, &id) == SUCCESS) {
    task->_no_byte_timer_id = id;
  }
}

// The task is found by its id: a task stopped and freed leaves nothing to look at.
int32 on_no_byte_due(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  if (errcode != MSG_TIMEOUT) return SUCCESS;
  P2SP_TASK *task = nullptr;
  // The id must also match the task's current timer, so a late message from an older one does
  // nothing.
  if (tm_get_task_by_id(info->_device_id, &task) != SUCCESS || task->_no_byte_timer_id != msgid) return SUCCESS;
  // Cleared first, as this timer is spent: pt_stop_task would otherwise cancel an id that no
  // longer belongs to the task.
  task->_no_byte_timer_id = 0;
  if (task->_task_status != EC_TASK_RUNNING) return SUCCESS;
  // The board and the task list's owner see the failure now, not at their next seconds.
  if (idle_for_long(task)) return tm_notify_task_ended();
  // Does nothing when no time is left or a byte has come, so this cannot go round without end.
  arm_no_byte_timer(task);
  return SUCCESS;
}

// Codes of a refusal that asking again will not change: a client error of HTTP other than a
// time-out (408), a range past the end (416) or too many requests (429); the proxy's refusal
// (407, which the HTTP pipe reports as 9245); a redirect chain without end (9253); a refused
// connection; a name that does not resolve.
BOOL is_final_refusal(uint32 code) {
  enum : uint32 { kProxyRefused = 9245, kRedirectLoop = 9253 };
  // So 403 and 404 are final, while 503 is not: it fails this range and matches none of the codes
  // below.
  if (code >= 400 && code < 500) return code != 408 && code != 416 && code != 429;
  return code == kProxyRefused || code == kRedirectLoop || code == uint32(ECONNREFUSED) ||
         code == uint32(DNS_LOOKUP_FAILED);
}

// A play's only source refused it for good: its code, else 0. The origin must be the one
// resource known; a hub still asked for more is not waited for, as a person waits on the play.
// The origin's failed pipe may wait a while to be cleared away; its last error is what counts.
uint32 play_source_refusal(P2SP_TASK *task) {
  CONNECT_MANAGER *cm = &task->_connect_manager;
  const RESOURCE *origin = cm->_origin_res;
  if (!dm_is_vod_mode(&task->_data_manager) || origin == nullptr || !is_final_refusal(origin->_err_code)) {
    return 0;
  }
  const LIST *lists[] = {&cm->_idle_server_res_list,    &cm->_using_server_res_list, &cm->_candidate_server_res_list,
                         &cm->_retry_server_res_list,   &cm->_discard_server_res_list, &cm->_idle_peer_res_list,
                         &cm->_using_peer_res_list,     &cm->_candidate_peer_res_list, &cm->_retry_peer_res_list,
                         &cm->_discard_peer_res_list,   &cm->_cdn_res_list};
  uint32 known = 0;
  for (const LIST *l : lists) known += list_size(l);
  // The origin may itself be in one of these lists, so a total of 1 still means no other source. A
  // total of 0 counts the same way.
  return known > 1 ? 0 : origin->_err_code;
}

}  // namespace

int32 init_p2sp_task_module(void) {
  if (g_task_slab != nullptr) return SUCCESS;
  int32 ret = init_download_task_module();
  if (ret != SUCCESS) return ret;
  return mpool_create_slab(sizeof(P2SP_TASK), PT_SLAB_COUNT, 0, &g_task_slab);
}

int32 uninit_p2sp_task_module(void) {
  uninit_download_task_module();
  const int32 ret = mpool_destory_slab(g_task_slab);
  // Null lets a later init build a new slab instead of taking the old one for live.
  g_task_slab = nullptr;
  return ret;
}

int32 pt_create_new_task_by_url(EC_CALL_BLOCK *block, P2SP_TASK **task) {
  return create_task(url_args(block, TASK_CREATE_NEW_BY_URL), task);
}

int32 pt_create_continue_task_by_url(EC_CALL_BLOCK *block, P2SP_TASK **task) {
  return create_task(url_args(block, TASK_CREATE_CONTINUE_BY_URL), task);
}

int32 pt_create_new_task_by_tcid(EC_CALL_BLOCK *block, P2SP_TASK **task) {
  return create_task(cid_args(block, TASK_CREATE_NEW_BY_CID), task);
}

int32 pt_create_continue_task_by_tcid(EC_CALL_BLOCK *block, P2SP_TASK **task) {
  return create_task(cid_args(block, TASK_CREATE_CONTINUE_BY_CID), task);
}

int32 pt_create_task_by_tcid_file_size_gcid(EC_CALL_BLOCK *block, P2SP_TASK **task) {
  const int32 ret = create_task(cid_args(block, TASK_CREATE_BY_CID_SIZE_GCID), task);
  if (ret != SUCCESS) return ret;
  // A play by ids has no origin to draw on, so play mode and the CDN are both turned on here,
  // before the task is started.
  dm_set_vod_mode(&(*task)->_data_manager, TRUE);
  return cm_set_cdn_mode(&(*task)->_connect_manager, -1, TRUE);
}

int32 pt_start_task(P2SP_TASK *task) {
  // Only a task fresh from its create can start. A stopped or failed one gets this same code and
  // cannot be started again.
  if (task->_task_status != EC_TASK_CREATED) return TASK_ALREADY_RUNNING;
  uint32 now = 0;
  int32 ret = sd_time(&now);
  if (ret != SUCCESS) return ret;
  task->_info._start_time = now;
  if ((ret = sd_time_ms64(&task->_start_time_ms)) != SUCCESS) return ret;
  // Starts the LAN silence count now. Left at 0, the first refresh without speed would see a
  // silence as long as the clock's whole value.
  if (task->_is_lan) task->_last_speed_time = now;
  const uint64 size = dm_get_file_size(&task->_data_manager);
  // All the data is there already, so neither the dispatcher nor the hubs are needed. The task
  // still becomes running, because pt_update_task_info takes its end from the data manager and
  // refuses a task that is only created.
  if (size != 0 && dm_get_download_data_size(&task->_data_manager) == size) {
    task->_task_status = EC_TASK_RUNNING;
    return SUCCESS;
  }
  if ((ret = ds_start_dispatcher(&task->_dispatcher)) != SUCCESS) return ret;
  if ((ret = pt_start_query(task)) != SUCCESS) {
    ds_stop_dispatcher(&task->_dispatcher);
    return ret;
  }
  task->_task_status = EC_TASK_RUNNING;
  arm_no_byte_timer(task);
  return SUCCESS;
}

// A task that was never started can be stopped too; only a second stop is refused. The timer, the
// queries and the dispatcher are ended before the reports go out, and the status changes last
// because report_stop reads it.
int32 pt_stop_task(P2SP_TASK *task) {
  if (task->_task_status == EC_TASK_STOPPED) return TASK_NOT_RUNNING;
  report_stop_outside_play(task);
  if (task->_no_byte_timer_id != 0) {
    cancel_timer(task->_no_byte_timer_id);
    task->_no_byte_timer_id = 0;
  }
  pt_stop_query(task);
  ds_stop_dispatcher(&task->_dispatcher);
  report_stop(task);
  task->_task_status = EC_TASK_STOPPED;
  return SUCCESS;
}

// Does not free the record: that happens in pt_notify_file_closing_result_event once the data file
// has closed. The data manager goes last and the task is not touched after it, since its close is
// what leads to free_task. A successful delete returns TASK_DELETED, not SUCCESS.
int32 pt_delete_task(P2SP_TASK *task) {
  cm_uninit_connect_manager(&task->_connect_manager);
  ds_unit_dispatcher(&task->_dispatcher);
  dm_unit_data_manager(&task->_data_manager);
  return TASK_DELETED;
}

int32 pt_update_task_info(P2SP_TASK *task) {
  // Success and failure are final: a later refresh is refused here, so the end steps below run
  // once per task.
  if (task->_task_status != EC_TASK_RUNNING && task->_task_status != EC_TASK_VOD_DATA_COMPLETE) {
    return TASK_NOT_RUNNING;
  }
  DATA_MANAGER *dm = &task->_data_manager;
  CONNECT_MANAGER *cm = &task->_connect_manager;
  // The refresh right after the start comes before any speed could be measured.
  const BOOL speed_measured = task->_info._last_running_time != 0;
  const uint32 status = dm_get_status_code(dm);
  // The status is worked out anew at each refresh, so a task whose play data was complete can go
  // back to running. Any other value is an error and becomes the failure code as it is.
  if (status == DM_SUCCESS || status == DM_VOD_COMPLETE || status == DM_RUNNING) {
    task->_task_status = status == DM_SUCCESS ? EC_TASK_SUCCESS
                         : status == DM_VOD_COMPLETE ? EC_TASK_VOD_DATA_COMPLETE
                                                     : EC_TASK_RUNNING;
    task->_failed_code = 0;
  } else {
    task->_task_status = EC_TASK_FAILED;
    task->_failed_code = int32(status);
  }
  P2SP_TASK_INFO *info = &task->_info;
  info->_percent = dm_get_file_percent(dm);
  info->_file_size = dm_get_file_size(dm);
  info->_downloaded_bytes = dm_get_download_data_size(dm);
  info->_written_bytes = dm_get_writed_data_size(dm);
  info->_upload_speed = cm_get_upload_speed(cm);
  if (task->_task_status == EC_TASK_RUNNING) {
    // Bytes have come in but the file's creation has not been answered yet, so nothing can show as
    // written. That wait must not count as idleness, nor must the time after the last byte is
    // written while the data manager still reports running.
    const BOOL writing = task->_file_create_status == TASK_FILE_CREATION_UNKNOWN && info->_downloaded_bytes != 0;
    // A size still unknown is no sign of life: a task whose every source fails must come to fail.
    if (writing || (info->_file_size != 0 && info->_written_bytes == info->_file_size)) {
      cm_set_not_idle_status(cm, -1);
    } else if (idle_for_long(task) && (info->_written_bytes < info->_file_size || info->_file_size == 0)) {
      task->_task_status = EC_TASK_FAILED;
      // Only a marker for now: further down it is replaced by the detailed code. A refusal code
      // from the origin, such as 404, is kept as it stands.
      task->_failed_code = PT_IDLE_FAILURE;
    } else if (const uint32 refusal = play_source_refusal(task)) {
      task->_task_status = EC_TASK_FAILED;
      task->_failed_code = int32(refusal);
    }
  }
  if (task->_task_status == EC_TASK_RUNNING && task->_is_lan) {
    uint32 now = 0;
    sd_time(&now);
    // Speed on this task or any play under way restarts the silence count. The task fails only
    // after PT_LAN_SILENCE_S seconds of quiet, and only if its origin has an error to give as the
    // reason.
    if (info->_speed != 0 || g_engine_links.vdm_get_vod_task_num() != 0) {
      task->_last_speed_time = now;
    } else if (now - task->_last_speed_time >= PT_LAN_SILENCE_S && cm->_origin_res != nullptr &&
               cm->_origin_res->_err_code != 0) {
      task->_task_status = EC_TASK_FAILED;
      task->_failed_code = int32(cm->_origin_res->_err_code);
    }
  }
  dt_update_task_info(task);
  if (task->_task_status == EC_TASK_RUNNING && !dm_is_vod_mode(dm) && speed_measured) update_cdn_mode(task);
  if (task->_task_status == EC_TASK_SUCCESS || task->_task_status == EC_TASK_FAILED) {
    // Cleared at the end of the task and before its stop, as report_stop then sets the first field
    // anew.
    memset(task->_report_fields, 0, sizeof(task->_report_fields));
    if (info->_peer_speed != 0) task->_shub_level_report = 1;
    if (task->_failed_code == PT_IDLE_FAILURE) task->_failed_code = int32(pt_get_detail_err_code(task));
  }
  if ((task->_task_status == EC_TASK_RUNNING || task->_task_status == EC_TASK_VOD_DATA_COMPLETE) &&
      info->_file_size != 0 && info->_downloaded_bytes >= info->_file_size) {
    // The full size shows only once it is written too.
    const BOOL written = info->_written_bytes >= info->_file_size;
    const BOOL show_full = written && (task->_task_status == EC_TASK_VOD_DATA_COMPLETE ||
                                       dm_check_dulmar_lan_file_finished(dm));
    // With a size of 1000 and 1000 bytes received but 800 written, 999 is shown. The size is not 0
    // here, so the subtraction cannot wrap.
    info->_downloaded_bytes = show_full ? info->_file_size : info->_file_size - 1;
  }
  return SUCCESS;
}

// Packs the state of the sources into one word: the origin's error in the low 16 bits, the network
// class in bits 16 to 19, source marks above. A lone origin that failed with 404 (0x194), with
// class 0 and no other marks, gives 0x80000194; one peer makes it 0x80800194. Bits from earlier
// calls stay set, as the word is kept in the task. The top bit makes the code negative once stored
// as int32.
uint32 pt_get_detail_err_code(P2SP_TASK *task) {
  uint32 flags = task->_detail_flags | 0x80000000u;
  if (setting("p2p.http_encap_state", 0) == 2) flags |= 0x10000000;
  CONNECT_MANAGER *cm = &task->_connect_manager;
  const LIST *servers[] = {&cm->_idle_server_res_list, &cm->_using_server_res_list, &cm->_candidate_server_res_list,
                           &cm->_retry_server_res_list, &cm->_discard_server_res_list};
  const LIST *peers[] = {&cm->_idle_peer_res_list, &cm->_using_peer_res_list, &cm->_candidate_peer_res_list,
                         &cm->_retry_peer_res_list, &cm->_discard_peer_res_list};
  uint32 server_count = 0;
  uint32 peer_count = 0;
  for (const LIST *l : servers) server_count += list_size(l);
  for (const LIST *l : peers) peer_count += list_size(l);
  if (cm->_origin_res != nullptr) {
    flags |= cm->_origin_res->_err_code & 0xFFFF;
    // The origin is counted among the servers, so it takes two to show that another one was known.
    if (server_count >= 2) flags |= 0x4000000;
  } else if (server_count != 0) {
    flags |= 0x4000000;
  }
  if (list_size(&cm->_cdn_res_list) != 0) flags |= 0x6000000;
  if (peer_count != 0) flags |= 0x800000;
  flags |= net_class(sd_get_net_type());
  task->_detail_flags = flags;
  return flags;
}

int32 pt_get_task_file_name(P2SP_TASK *task, char *buffer, int32 *buffer_size) {
  const char *name = nullptr;
  if (!dm_get_filnal_file_name(&task->_data_manager, &name) || name == nullptr) return INVALID_FILE_NAME;
  // The size counts the NUL. For "movie.mkv" it is 10: a buffer of 8 gets the error and 10 in
  // *buffer_size, so the caller can ask again with enough room.
  const int32 need = int32(strlen(name)) + 1;
  if (*buffer_size < need) {
    *buffer_size = need;
    return FILE_NAME_BUFFER_TOO_SMALL;
  }
  memcpy(buffer, name, size_t(need));
  *buffer_size = need;
  return SUCCESS;
}

int32 pt_get_task_tcid(P2SP_TASK *task, uint8 *cid) {
  return dm_get_cid(&task->_data_manager, cid) ? int32(SUCCESS) : int32(INVALID_TCID);
}

BOOL pt_is_task_exist_by_url(P2SP_TASK *task, const char *url) {
  if (task->_create_type != TASK_CREATE_NEW_BY_URL && task->_create_type != TASK_CREATE_CONTINUE_BY_URL) return FALSE;
  const char *origin = nullptr;
  return dm_get_origin_url(&task->_data_manager, &origin) && origin != nullptr && strcasecmp(origin, url) == 0;
}

BOOL pt_is_task_exist_by_cid(P2SP_TASK *task, const uint8 *cid) {
  uint8 own[20];
  return task->_is_cid_ok && dm_get_cid(&task->_data_manager, own) && memcmp(own, cid, 20) == 0;
}

BOOL pt_is_task_exist_by_gcid(P2SP_TASK *task, const uint8 *gcid) {
  if (!task->_is_gcid_ok) return FALSE;
  uint8 own[20];
  // The hub's GCID is preferred; the one calculated from the data is asked for only when the hub
  // gave none.
  if (!dm_get_shub_gcid(&task->_data_manager, own) && !dm_get_calc_gcid(&task->_data_manager, own)) return FALSE;
  return memcmp(own, gcid, 20) == 0;
}

int32 pt_set_origin_mode(P2SP_TASK *task, BOOL on) {
  if (task == nullptr || task->_task_type != P2SP_TASK_KIND || task->_create_type != TASK_CREATE_NEW_BY_URL) {
    return SUCCESS;
  }
  // Read before the change, because leaving origin mode is what makes the hub queries due. A task
  // in any mode but a new one by URL was turned away above with SUCCESS and no effect.
  const BOOL was_on = cm_get_origin_mode(&task->_connect_manager);
  const int32 ret = cm_set_origin_mode(&task->_connect_manager, on);
  if (ret != SUCCESS) return ret;
  return was_on ? pt_start_query(task) : SUCCESS;
}

void pt_origin_pipe_failed(P2SP_TASK *task, const RESOURCE *origin) {
  if (task == nullptr || origin == nullptr) return;
  // Counts the failure at hand: with a limit of 3 and 2 retries made, 3 >= 3 ends origin mode and
  // lets the hubs be asked. The wider type keeps the added 1 from wrapping.
  if (uint64(origin->_retry_times) + 1 >= origin->_max_retry_time) pt_set_origin_mode(task, FALSE);
}

int32 pt_set_cdn_mode(P2SP_TASK *task, BOOL on) { return cm_set_cdn_mode(&task->_connect_manager, -1, on); }

uint32 pt_get_cdn_speed(P2SP_TASK *task) { return cm_get_cdn_speed(&task->_connect_manager); }

// A task being played takes a short first unit from its origin at once, as its data manager takes
// the short size: the player would otherwise wait on the hub with the whole file in hand.
BOOL pt_is_shub_ok(P2SP_TASK *task) {
  // Depends on the order of the query states: those after RES_QUERY_REQING count as no longer
  // waiting, whatever the answer was. Without a task there is nothing to wait for either.
  return task == nullptr || task->_is_shub_ok || task->_res_query_shub_state > RES_QUERY_REQING ||
         dm_is_vod_mode(&task->_data_manager);
}

void pt_get_file_size_after_data(P2SP_TASK *task) {
  // Returns no size; it only sets a mark. report_stop then leaves out reporter_insertsres for this
  // task.
  if (task != nullptr) task->_is_file_size_after_data = TRUE;
}

// The data manager names the failed block by its first unit; the VOD side drops the whole block.
int32 pt_dm_notify_check_error_by_range(P2SP_TASK *task, uint32 first_unit) {
  const BLOCK_GEOMETRY &geo = task->_data_manager._file_info._geo;
  // With 16 units per block, first unit 32 gives the range 32 to 47. While the block size is not
  // known the range is a single unit, never an empty one.
  const RANGE block{first_unit, geo._unit_num_per_block ? geo._unit_num_per_block : 1};
  return vdm_dm_notify_check_error_by_range(task, &block);
}

int32 pt_notify_file_creating_result_event(P2SP_TASK *task, BOOL created) {
  if (task == nullptr) return INVALID_CREATE_TYPE;
  // Either answer ends the unknown state, and with it the grace that pt_update_task_info gives to
  // bytes waiting for their file.
  task->_file_create_status = created ? TASK_FILE_CREATED : TASK_FILE_CREATION_FAILED;
  return SUCCESS;
}

int32 pt_live_task_count(void) { return g_live_tasks.load(); }

int32 pt_notify_file_closing_result_event(P2SP_TASK *task) {
  if (task == nullptr) return INVALID_CREATE_TYPE;
  // The task pointer is dead after this line. The signal comes after it, so whoever wakes finds
  // the live count already lowered.
  free_task(task);
  tm_signal_sevent_handle();
  return SUCCESS;
}

// The task's end shows on the board at the next loop round rather than the next tick.
int32 pt_notify_data_ended(P2SP_TASK *task) {
  if (task == nullptr) return SUCCESS;
  return tm_notify_task_ended();
}

BOOL pt_get_excellent_filename(P2SP_TASK *task, char *name, uint32 room) {
  return cm_get_excellent_filename(&task->_connect_manager, name, room);
}

int32 pt_set_origin_download_mode(P2SP_TASK *task, struct tagRESOURCE *origin) {
  return cm_set_origin_download_mode(&task->_connect_manager, origin);
}
