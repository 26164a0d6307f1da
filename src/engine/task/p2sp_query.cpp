// A P2SP task's hub queries: when each hub is asked, what its answer adds to the task, the
// periodic re-queries, and a URL sent again in another encoding when the server hub does not know it.
#include "engine/task/p2sp_query.h"

#include <cstring>

#include "engine/task/download_task.h"
#include "engine/engine_links_internal.h"
#include "platform/files/settings.h"
#include "platform/loop/sd_time.h"
#include "platform/net/sd_url.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_encoding.h"
#include "platform/text/sd_utility.h"

namespace {

// The ids res_query_cancel expects. They are separate from the RQ_ indexes that select a hub's row
// of report figures, and the two must not be mixed.
enum : uint32 { HUB_SHUB = 0, HUB_PHUB = 1, HUB_PARTNER_CDN = 2, HUB_TRACKER = 3, HUB_CDN_MANAGER = 9 };
// 10 * 1024 * 1024 bytes. Only a file strictly larger than this leaves origin-only mode when the
// server hub names its size.
enum : uint64 { ORIGIN_MODE_END_SIZE = 10485760 };
enum : uint32 { MAX_RES = 20, NEED_BCID = 1, PHUB_QUERY_TYPE = 4, CDN_MANAGER_VERSION = 1 };
// Sent in the key's place when a CID query has no GCID to give; the with_gcid flag tells the
// receiver which of the two it got.
constexpr char kNoGcidText[] = "http://127.0.0.1";

const ENGINE_LINKS &links() { return g_engine_links; }

P2SP_TASK *task_of(void *user_data) {
  RES_QUERY_PARA *para = static_cast<RES_QUERY_PARA *>(user_data);
  return para == nullptr ? nullptr : para->_task_ptr;
}

uint32 setting(const char *name, int32 fallback) {
  // The fallback is put in first and the lookup's result is ignored, so a lookup that writes
  // nothing yields the fallback.
  int32 value = fallback;
  settings_get_int_item(name, &value);
  return uint32(value);
}

uint32 bonus(void) { return setting("res_query._bonus_res_num", 20); }

uint32 now_ms(void) {
  uint32 ms = 0;
  sd_time_ms(&ms);
  return ms;
}

// Latency of one answer or failure of hub, folded into its five figures before it is counted.
void count_latency(P2SP_TASK *task, uint32 hub, uint32 start_ms) {
  uint32 *f = task->_res_query_report_para._hub[hub];
  // The signed difference survives a wrap of the millisecond clock: start 0xFFFFFFF0 and now 0x10
  // give 32. A clock that appears to run backwards gives a negative value, which counts as 0.
  const int32 diff = int32(now_ms() - start_ms);
  const uint32 latency = diff < 0 ? 0 : uint32(diff);
  const uint32 seen = f[RQ_ANSWERS] + f[RQ_FAILURES];
  if (latency > f[RQ_MAX_LATENCY]) f[RQ_MAX_LATENCY] = latency;
  // The first sample must be taken whatever it is; otherwise the initial 0 would stay the minimum
  // for good.
  if (seen == 0 || latency < f[RQ_MIN_LATENCY]) f[RQ_MIN_LATENCY] = latency;
  // A running mean: an average of 100 over 3 samples and a new 200 give (200 + 300) / 4 = 125. The
  // caller must raise the answer or failure count after this call, since seen is the number of
  // earlier samples. The 64-bit product keeps a long history from overflowing.
  f[RQ_AVG_LATENCY] = uint32((uint64(latency) + uint64(f[RQ_AVG_LATENCY]) * seen) / (seen + 1));
}

BOOL dm_running(P2SP_TASK *task) { return dm_get_status_code(&task->_data_manager) == DM_RUNNING; }

// The hubs only ever see a URL without its user and password.
int32 query_shub_by_url(P2SP_TASK *task, const char *url, const char *ref_url) {
  char clean_url[URL_CONVERT_SIZE];
  char clean_ref[URL_CONVERT_SIZE];
  // A URL that can't be cleaned stops the query, so it is not sent with its login still in it.
  if (url_object_to_noauth_string(url, clean_url, sizeof(clean_url)) < 0) return INVALID_URL;
  const char *ref = nullptr;
  if (ref_url != nullptr && ref_url[0] != '\0') {
    // A bad referrer does not stop the query; it goes out as an empty string.
    if (url_object_to_noauth_string(ref_url, clean_ref, sizeof(clean_ref)) < 0) clean_ref[0] = '\0';
    ref = clean_ref;
  }
  // The sequence number is raised for each query tried, and URL and CID queries share the one
  // counter.
  return links().res_query_shub_by_url(&task->_res_query_para, pt_notify_res_query_shub, clean_url, ref, NEED_BCID,
                                       MAX_RES, bonus(), ++task->_query_seq);
}

int32 query_shub_by_cid(P2SP_TASK *task, const uint8 *cid) {
  uint8 gcid[20];
  // The buffer is filled only when this is TRUE, and only then does key point at it.
  const BOOL with_gcid = task->_is_gcid_ok && dm_get_shub_gcid(&task->_data_manager, gcid);
  const void *key = with_gcid ? static_cast<const void *>(gcid) : static_cast<const void *>(kNoGcidText);
  return links().res_query_shub_by_cid(&task->_res_query_para, pt_notify_res_query_shub, cid,
                                       dm_get_file_size(&task->_data_manager), with_gcid, key, NEED_BCID, MAX_RES,
                                       bonus(), ++task->_query_seq, 0);
}

// A CID task's first queries: the peer hubs first when the server hub's GCID is already held.
int32 start_by_cid(P2SP_TASK *task, const uint8 *cid) {
  // Set before sending, because pt_notify_res_query_shub ignores an answer that finds any other
  // state. If sending fails, pt_start_query puts the state back to idle.
  task->_res_query_shub_state = RES_QUERY_REQING;
  uint8 gcid[20];
  if (task->_is_gcid_ok && dm_get_shub_gcid(&task->_data_manager, gcid)) {
    pt_start_query_phub_tracker_cdn(task, cid, gcid, dm_get_file_size(&task->_data_manager), bonus());
  }
  return query_shub_by_cid(task, cid);
}

int32 start_by_url(P2SP_TASK *task) {
  const char *url = nullptr;
  const char *ref_url = nullptr;
  // Leaves before the state is touched: without an origin URL there is nothing to ask with.
  if (!dm_get_origin_url(&task->_data_manager, &url)) return RESUME_RECORD_WITHOUT_ORIGIN;
  dm_get_origin_ref_url(&task->_data_manager, &ref_url);
  task->_res_query_shub_state = RES_QUERY_REQING;
  // A fresh query starts with the URL as stored, so the ladder of encodings starts again from its
  // first step.
  task->_url_convert_step = 0;
  return query_shub_by_url(task, url, ref_url);
}

int32 start_timer_once(uint32 *id, MSG_CALLBACK callback, P2SP_TASK *task) {
  // An id of 0 means no timer. Because of this test, each answer can ask for the timer without a
  // second one being started.
  if (*id != 0) return SUCCESS;
  return start_timer(callback, -1, RES_QUERY_TIMEOUT_MS, 0, task, id);
}

void cancel_timer_once(uint32 *id) {
  // The id is zeroed after cancelling so that start_timer_once can arm the timer again.
  if (*id == 0) return;
  cancel_timer(*id);
  *id = 0;
}

// The server hub has nothing for the task: it goes on with what it has.
void shub_gave_nothing(P2SP_TASK *task) {
  task->_res_query_shub_state = RES_QUERY_FAILED;
  // The data manager decides whether the task can go on without the hub. If it can't, the task is
  // failed here, and the caller finds that out from _task_status, not from a result.
  const int32 ret = dm_shub_no_result(&task->_data_manager);
  if (ret != SUCCESS) dt_failure_exit(task, ret);
}

BOOL wants_peers(P2SP_TASK *task, uint8 cid[20], uint8 gcid[20]) {
  // The flags and resource limits are tested before the ids are copied, so cid and gcid are both
  // filled only when the result is TRUE.
  return task->_task_status == EC_TASK_RUNNING && cm_is_global_need_more_res() &&
         cm_is_need_more_peer_res(&task->_connect_manager, -1) && task->_is_cid_ok && task->_is_gcid_ok &&
         dm_get_cid(&task->_data_manager, cid) && dm_get_shub_gcid(&task->_data_manager, gcid);
}

// Takes a found answer; FALSE when it ended in a failure exit.
BOOL take_shub_answer(P2SP_TASK *task, uint64 file_size, const uint8 *cid, const uint8 *gcid, uint32 level,
                      const uint8 *bcids, uint32 bcids_size, uint32 block_size, const char *suffix, int32 control) {
  DATA_MANAGER *dm = &task->_data_manager;
  task->_is_shub_ok = TRUE;
  // Only the first non-zero size from the hub is taken, and it does not replace a size the task
  // already has.
  if (file_size != 0 && !task->_is_shub_return_file_size) {
    task->_is_shub_return_file_size = TRUE;
    if (task->_info._file_size == 0) task->_info._file_size = file_size;
    if (file_size > ORIGIN_MODE_END_SIZE) {
      // Held at 1 so that leaving origin-only mode starts no second server-hub query.
      task->_res_query_shub_state = RES_QUERY_REQING;
      pt_set_origin_mode(task, FALSE);
      task->_res_query_shub_state = RES_QUERY_SUCCESS;
    }
  }
  task->_shub_level = level;
  task->_shub_level_report = level;
  // The suffix is set before the ids, and a failure ends the answer at once with the ids still
  // unset.
  if (suffix != nullptr && suffix[0] != '\0') {
    const int32 ret = dm_set_file_suffix(dm, suffix);
    if (ret != SUCCESS) return dt_failure_exit(task, ret), FALSE;
  }
  task->_shub_control = uint32(control);
  task->_detail_flags |= 0x2000000;
  // In origin-only mode the ids and block hashes are not stored and no peer hub is asked, but
  // pipes are still created below.
  if (!dm_only_use_origin(dm)) {
    int32 ret = SUCCESS;
    // Ids the task already holds are not replaced. Each of the three steps runs only while ret is
    // SUCCESS, so the first error is the one the task fails with.
    if (!task->_is_cid_ok && cid != nullptr && sd_is_cid_valid(cid)) {
      ret = dm_set_cid(dm, cid);
      if (ret == SUCCESS) task->_is_cid_ok = TRUE;
    }
    if (ret == SUCCESS && !task->_is_gcid_ok && gcid != nullptr && sd_is_cid_valid(gcid)) {
      ret = dm_set_gcid(dm, gcid);
      if (ret == SUCCESS) task->_is_gcid_ok = TRUE;
    }
    // The block hashes are 20 bytes each and bcids_size is in bytes: 65 bytes give 3 hashes and
    // the last 5 bytes are ignored. Fewer than 20 bytes, or hashes already valid in the data
    // manager, skip the step.
    if (ret == SUCCESS && bcids != nullptr && bcids_size >= 20 && !dm_bcid_is_valid(dm)) {
      ret = dm_set_hub_return_info(dm, level, bcids, bcids_size / 20, block_size, file_size);
    }
    if (ret != SUCCESS) return dt_failure_exit(task, ret), FALSE;
    uint8 own_cid[20];
    uint8 own_gcid[20];
    // The ids are read back from the data manager, so the peer hubs are asked with what the task
    // really holds, which may be older than this answer.
    if (cm_is_global_need_more_res() && cm_is_need_more_peer_res(&task->_connect_manager, -1) &&
        dm_get_cid(dm, own_cid) && dm_get_shub_gcid(dm, own_gcid)) {
      pt_start_query_phub_tracker_cdn(task, own_cid, own_gcid, dm_get_file_size(dm), bonus());
    }
  }
  cm_create_pipes(&task->_connect_manager);
  return TRUE;
}

// After a peer-hub, tracker or CDN-manager answer.
int32 arm_peer_timer(P2SP_TASK *task) {
  // Called after failures as well as successes, since the timer is what brings the next peer
  // query.
  const int32 ret = start_timer_once(&task->_query_peer_timer_id, pt_handle_query_peer_timeout, task);
  if (ret != SUCCESS) dt_failure_exit(task, ret);
  return ret;
}

// A peer-hub (RQ_PHUB) or tracker (RQ_TRACKER) answer.
int32 take_peer_answer(P2SP_TASK *task, uint32 hub, int32 errcode, uint8 result, uint32 last_query_stamp) {
  if (task == nullptr) return INVALID_CREATE_TYPE;
  const BOOL tracker = hub == RQ_TRACKER;
  uint32 *state = tracker ? &task->_res_query_tracker_state : &task->_res_query_phub_state;
  // A late answer to a task whose data manager is no longer running only closes the state: no
  // latency is counted and no timer is armed.
  if (!dm_running(task)) {
    *state = RES_QUERY_END;
    return SUCCESS;
  }
  RES_QUERY_REPORT_PARA *report = &task->_res_query_report_para;
  count_latency(task, hub, tracker ? report->_tracker_query_time : report->_phub_query_time);
  uint32 *figures = report->_hub[hub];
  // Here a result of 0 means success, the opposite of the server hub, where a non-zero result
  // means the file was found.
  if (errcode != SUCCESS || result != 0) {
    *state = RES_QUERY_FAILED;
    ++figures[RQ_FAILURES];
  } else {
    if (tracker) {
      task->_is_tracker_ok = TRUE;
      task->_detail_flags |= 0x400000;
      // Kept for the next tracker query, which sends it back to the tracker.
      task->_last_query_stamp = last_query_stamp;
    } else {
      task->_is_phub_ok = TRUE;
      task->_detail_flags |= 0x1000000;
    }
    *state = RES_QUERY_SUCCESS;
    cm_create_pipes(&task->_connect_manager);
    ++figures[RQ_ANSWERS];
  }
  arm_peer_timer(task);
  return SUCCESS;
}

// One conversion of text into out; TRUE when it gave something.
BOOL convert(int32 (*fn)(const uint8 *, uint32, void *, uint32 *), const char *text, char *out, uint32 size) {
  // One byte of the buffer is held back from the converter. An empty result counts as a failure,
  // so the ladder moves on to its next conversion.
  uint32 len = size - 1;
  return fn(reinterpret_cast<const uint8 *>(text), uint32(strlen(text)), out, &len) == SUCCESS && len > 0;
}

}  // namespace

int32 pt_start_query(P2SP_TASK *task) {
  // A second call while the server hub query is pending does nothing, so it can't send a
  // duplicate.
  if (task->_res_query_shub_state == RES_QUERY_REQING) return SUCCESS;
  // A LAN task asks no hub: every state goes straight to its end value.
  if (task->_is_lan) {
    task->_res_query_shub_state = RES_QUERY_END;
    task->_res_query_phub_state = RES_QUERY_END;
    task->_res_query_tracker_state = RES_QUERY_END;
    task->_res_query_cdn_manager_state = RES_QUERY_END;
    task->_res_query_partner_cdn_state = RES_QUERY_END;
    return SUCCESS;
  }
  // The handlers find the task through this record, so it must be filled before any query is sent.
  task->_res_query_para._task_ptr = task;
  task->_res_query_para._file_index = -1;
  uint8 cid[20];
  const BOOL has_cid = dm_get_cid(&task->_data_manager, cid);
  int32 ret = SUCCESS;
  switch (task->_create_type) {
    case TASK_CREATE_NEW_BY_CID:
    case TASK_CREATE_CONTINUE_BY_CID:
      if (!has_cid) return RESUME_RECORD_CID_MISMATCH;
      ret = start_by_cid(task, cid);
      break;
    case TASK_CREATE_CONTINUE_BY_URL:
    case TASK_CREATE_NEW_BY_URL:
      // A URL task that already knows its CID, such as a resumed one, asks by CID and needs no URL
      // conversions.
      ret = has_cid ? start_by_cid(task, cid) : start_by_url(task);
      break;
    // Other create types, such as TASK_CREATE_BY_CID_SIZE_GCID, send nothing here and leave the
    // states as they are.
    default:
      return SUCCESS;
  }
  if (ret != SUCCESS) {
    // Back to idle, so a later pt_start_query is not turned away as pending. Peer queries that
    // start_by_cid already sent keep their own states.
    task->_res_query_shub_state = RES_QUERY_IDLE;
    return ret;
  }
  task->_res_query_report_para._shub_query_time = now_ms();
  return SUCCESS;
}

int32 pt_start_query_phub_tracker_cdn(P2SP_TASK *task, const uint8 *cid, const uint8 *gcid, uint64 file_size,
                                      uint32 bonus_count) {
  if (task->_is_lan) {
    task->_res_query_cdn_manager_state = RES_QUERY_END;
    task->_res_query_phub_state = RES_QUERY_END;
    task->_res_query_tracker_state = RES_QUERY_END;
  } else {
    void *para = &task->_res_query_para;
    const uint32 cdn = task->_res_query_cdn_manager_state;
    // The CDN manager is asked only for a VOD URL task, and not again once it has answered well.
    // The peer hub and tracker below are held back only while a query is pending, so the timer can
    // ask them again after a success.
    if (task->_is_vod_url_task && cdn != RES_QUERY_REQING && cdn != RES_QUERY_SUCCESS &&
        cm_is_need_more_cdn_res(&task->_connect_manager, -1)) {
      task->_res_query_cdn_manager_state = RES_QUERY_REQING;
      if (links().res_query_cdn_manager(para, pt_notify_res_query_cdn, CDN_MANAGER_VERSION, gcid, file_size) !=
          SUCCESS) {
        // A query that could not be sent goes back to idle and the other hubs are still tried. The
        // function returns SUCCESS either way, so a failed send shows only in the states.
        task->_res_query_cdn_manager_state = RES_QUERY_IDLE;
      }
    }
    if (task->_res_query_phub_state != RES_QUERY_REQING) {
      task->_res_query_phub_state = RES_QUERY_REQING;
      if (links().res_query_phub(para, pt_notify_res_query_phub, cid, gcid, file_size, bonus_count,
                                 PHUB_QUERY_TYPE) != SUCCESS) {
        task->_res_query_phub_state = RES_QUERY_IDLE;
      } else {
        task->_res_query_report_para._phub_query_time = now_ms();
      }
    }
    if (task->_res_query_tracker_state != RES_QUERY_REQING) {
      task->_res_query_tracker_state = RES_QUERY_REQING;
      if (links().res_query_tracker(para, pt_notify_res_query_tracker, task->_last_query_stamp, gcid, file_size,
                                    MAX_RES, bonus_count, 0, 0) != SUCCESS) {
        task->_res_query_tracker_state = RES_QUERY_IDLE;
      } else {
        task->_res_query_report_para._tracker_query_time = now_ms();
      }
    }
  }
  // The partner CDN is not queried here, so its state is closed at once.
  task->_res_query_partner_cdn_state = RES_QUERY_END;
  return SUCCESS;
}

int32 pt_stop_query(P2SP_TASK *task) {
  void *para = &task->_res_query_para;
  struct {
    uint32 *state;
    uint32 hub;
  } hubs[] = {{&task->_res_query_shub_state, HUB_SHUB},
              {&task->_res_query_phub_state, HUB_PHUB},
              {&task->_res_query_partner_cdn_state, HUB_PARTNER_CDN},
              {&task->_res_query_tracker_state, HUB_TRACKER},
              {&task->_res_query_cdn_manager_state, HUB_CDN_MANAGER}};
  for (auto &h : hubs) {
    // Only pending queries are cancelled; finished, failed and idle states keep their values.
    if (*h.state != RES_QUERY_REQING) continue;
    links().res_query_cancel(para, h.hub);
    *h.state = RES_QUERY_END;
  }
  // With both ids at 0, a timeout message that still arrives from an old timer no longer matches
  // and is refused by its handler.
  cancel_timer_once(&task->_query_shub_timer_id);
  cancel_timer_once(&task->_query_peer_timer_id);
  return SUCCESS;
}

int32 pt_notify_res_query_shub(void *user_data, int32 errcode, uint8 result, uint64 file_size, const uint8 *cid,
                               const uint8 *gcid, uint32 gcid_level, const uint8 *bcids, uint32 bcids_size,
                               uint32 block_size, uint32, const char *suffix, int32 control_flag) {
  P2SP_TASK *task = task_of(user_data);
  if (task == nullptr) return INVALID_CREATE_TYPE;
  if (!dm_running(task)) {
    task->_res_query_shub_state = RES_QUERY_END;
    return SUCCESS;
  }
  // No query is pending, so this answer is a duplicate or comes after the state was closed. It
  // must not be counted or applied twice.
  if (task->_res_query_shub_state != RES_QUERY_REQING) return SUCCESS;
  count_latency(task, RQ_SHUB, task->_res_query_report_para._shub_query_time);
  uint32 *figures = task->_res_query_report_para._hub[RQ_SHUB];
  if (errcode != SUCCESS) {
    // The first failure lets the task go on without the hub, as a not-found answer does.
    const BOOL first = figures[RQ_FAILURES] == 0;
    ++figures[RQ_FAILURES];
    task->_res_query_shub_state = RES_QUERY_FAILED;
    // Later failures skip the data manager, which was already told once, and go straight to the
    // retry timer.
    if (first) {
      const int32 ret = dm_shub_no_result(&task->_data_manager);
      if (ret != SUCCESS) return dt_failure_exit(task, ret), SUCCESS;
    }
  } else {
    ++figures[RQ_ANSWERS];
    task->_res_query_shub_state = RES_QUERY_SUCCESS;
    // Found means a non-zero result, but an answer without a valid GCID is handled below as if
    // nothing was found.
    const BOOL found = result != 0;
    if (found) task->_detail_flags |= 0x8000000;
    const BOOL gcid_zero = gcid == nullptr || !sd_is_cid_valid(gcid);
    if (!found || gcid_zero) {
      // Another encoding is worth trying only while the task has no CID, because only then was it
      // asked by URL. Steps 0 to 3 still have a conversion left; above 3 the ladder is used up.
      if (!task->_is_cid_ok && task->_url_convert_step <= 3) {
        const char *url = nullptr;
        const char *ref_url = nullptr;
        if (!dm_get_origin_url(&task->_data_manager, &url)) return dt_failure_exit(task, RESUME_RECORD_WITHOUT_ORIGIN);
        dm_get_origin_ref_url(&task->_data_manager, &ref_url);
        char next[URL_CONVERT_SIZE];
        if (pt_convert_url_format(&task->_url_convert_step, url, next, sizeof(next)) == SUCCESS) {
          // Set back to pending before the query goes out, as its answer would otherwise be
          // ignored. No timer is armed on this path, since the next answer comes back to this
          // function.
          task->_res_query_shub_state = RES_QUERY_REQING;
          const int32 ret = query_shub_by_url(task, next, ref_url);
          if (ret != SUCCESS) return dt_failure_exit(task, ret);
          task->_res_query_report_para._shub_query_time = now_ms();
          return SUCCESS;
        }
      }
      shub_gave_nothing(task);
    } else if (file_size != 0 && dm_get_file_size(&task->_data_manager) != 0 &&
               dm_get_file_size(&task->_data_manager) != file_size) {
      shub_gave_nothing(task);
    } else if (!take_shub_answer(task, file_size, cid, gcid, gcid_level, bcids, bcids_size, block_size, suffix,
                                 control_flag)) {
      // The failure exit has already been taken, so no retry timer is started.
      return SUCCESS;
    }
    // Catches a task failed inside shub_gave_nothing, which reports the failure only through the
    // status.
    if (task->_task_status == EC_TASK_FAILED) return SUCCESS;
  }
  // Reached after a success, a not-found answer and a failed query alike; the timeout handler
  // decides whether another query is needed.
  const int32 ret = start_timer_once(&task->_query_shub_timer_id, pt_handle_query_shub_timeout, task);
  if (ret != SUCCESS) dt_failure_exit(task, ret);
  return SUCCESS;
}

int32 pt_notify_res_query_phub(void *user_data, int32 errcode, uint8 result) {
  return take_peer_answer(task_of(user_data), RQ_PHUB, errcode, result, 0);
}

int32 pt_notify_res_query_tracker(void *user_data, int32 errcode, uint8 result, uint32, uint32 last_query_stamp) {
  return take_peer_answer(task_of(user_data), RQ_TRACKER, errcode, result, last_query_stamp);
}

// Called once for each CDN host and then once with is_end set. The hosts add resources while the
// state stays pending; only the closing call marks success, creates the pipes and arms the timer.
int32 pt_notify_res_query_cdn(int32 errcode, void *user_data, uint8 result, BOOL is_end, const char *host,
                              uint16 port) {
  P2SP_TASK *task = task_of(user_data);
  if (task == nullptr) return INVALID_CREATE_TYPE;
  if (!dm_running(task)) {
    task->_res_query_cdn_manager_state = RES_QUERY_END;
    return SUCCESS;
  }
  if (errcode != SUCCESS || result != 0) {
    task->_res_query_cdn_manager_state = RES_QUERY_FAILED;
    arm_peer_timer(task);
    return SUCCESS;
  }
  if (!is_end) {
    uint32 ip = 0;
    // A host that is not a numeric address is refused with the parse error, and the state stays
    // pending for the calls that follow.
    const int32 ret = sd_inet_aton(host, &ip);
    if (ret != SUCCESS) return ret;
    uint8 gcid[20];
    // Without the server hub's GCID the host can't be tied to the file and is passed over with
    // SUCCESS.
    if (task->_is_gcid_ok && dm_get_shub_gcid(&task->_data_manager, gcid)) {
      cm_add_cdn_peer_resource(&task->_connect_manager, -1, nullptr, gcid, dm_get_file_size(&task->_data_manager), 0,
                               ip, port, 0, 0, 2);
    }
    return SUCCESS;
  }
  task->_res_query_cdn_manager_state = RES_QUERY_SUCCESS;
  cm_create_pipes(&task->_connect_manager);
  arm_peer_timer(task);
  return SUCCESS;
}

int32 pt_handle_query_shub_timeout(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  // Only a real timeout is acted on; any other code, such as that of a cancelled timer, is
  // ignored.
  if (errcode != MSG_TIMEOUT) return SUCCESS;
  P2SP_TASK *task = static_cast<P2SP_TASK *>(info->_user_data);
  // An id that differs from the stored one belongs to an earlier timer, whose message must not
  // start a query.
  if (task == nullptr || msgid != task->_query_shub_timer_id) return INVALID_CREATE_TYPE;
  const uint32 max_retry = setting("res_query.max_query_shub_retry_count", 2);
  // Done on each tick, even when no query follows, so a task does not stay in origin-only mode
  // past the first timeout.
  pt_set_origin_mode(task, FALSE);
  DATA_MANAGER *dm = &task->_data_manager;
  // A query goes out only while none is pending, tries are left, the task runs, and both the
  // engine and this task want more server resources.
  if (task->_res_query_shub_state != RES_QUERY_REQING && task->_query_shub_retry_count < max_retry &&
      task->_task_status == EC_TASK_RUNNING && cm_is_global_need_more_res() &&
      cm_is_need_more_server_res(&task->_connect_manager, -1)) {
    uint8 cid[20];
    const char *url = nullptr;
    const char *ref_url = nullptr;
    int32 ret = SUCCESS;
    if (dm_get_cid(dm, cid)) {
      ret = query_shub_by_cid(task, cid);
    } else if (dm_get_origin_url(dm, &url)) {
      dm_get_origin_ref_url(dm, &ref_url);
      // The stored URL is sent again as it is, so the encodings are tried afresh from the first
      // step.
      task->_url_convert_step = 0;
      task->_query_shub_retry_count = 0;
      ret = query_shub_by_url(task, url, ref_url);
    } else {
      return dt_failure_exit(task, RESUME_RECORD_WITHOUT_ORIGIN);
    }
    // Unlike a failed answer, a query that can't be sent at all fails the task.
    if (ret != SUCCESS) return dt_failure_exit(task, ret);
    task->_res_query_report_para._shub_query_time = now_ms();
    task->_res_query_shub_state = RES_QUERY_REQING;
    ++task->_query_shub_retry_count;
  }
  // For a task asked by CID with a limit of 2, the second query brings the count to 2 and stops
  // the timer on the same tick. The answer to that query arms it once more, and the next tick
  // sends nothing and cancels it.
  if (task->_query_shub_retry_count >= max_retry) cancel_timer_once(&task->_query_shub_timer_id);
  return SUCCESS;
}

int32 pt_handle_query_peer_timeout(const MSG_INFO *info, int32 errcode, int16, uint32, uint32 msgid) {
  if (errcode != MSG_TIMEOUT) return SUCCESS;
  P2SP_TASK *task = static_cast<P2SP_TASK *>(info->_user_data);
  if (task == nullptr || msgid != task->_query_peer_timer_id) return INVALID_CREATE_TYPE;
  uint8 cid[20];
  uint8 gcid[20];
  // When peers are not wanted on this tick nothing is sent, but the timer is left in place, so a
  // later tick can ask once the need returns.
  if (wants_peers(task, cid, gcid)) {
    pt_start_query_phub_tracker_cdn(task, cid, gcid, dm_get_file_size(&task->_data_manager), bonus());
  }
  return SUCCESS;
}

// step remembers the form last tried. From 0, text guessed as GBK gives the decoded URL (step 1),
// GBK to UTF-8 (2), Big5 to UTF-8 (3), then UTF-8 to GBK (4), one form a call if each conversion
// works. Each call decodes url afresh, so the caller passes the original URL, not the previous
// output.
int32 pt_convert_url_format(uint32 *step, const char *url, char *out, uint32 size) {
  char decoded[URL_CONVERT_SIZE];
  const int32 ret = url_object_to_noauth_decode_string(url, decoded, sizeof(decoded));
  if (ret < 0) return URL_NOT_CONVERTIBLE;
  if (*step == 0) {
    // When there is no decoded text, or it does not fit in out, the step still moves to 1 and the
    // same call goes on to the conversions.
    if (ret > 0 && strlen(decoded) < size) {
      strcpy(out, decoded);
      *step = 1;
      return SUCCESS;
    }
    *step = 1;
  }
  // Each later step tries its conversion and those after it, in this order.
  struct Rung {
    uint32 step;
    int32 (*fn)(const uint8 *, uint32, void *, uint32 *);
  };
  // The step stored with each conversion is the value left in *step when it succeeds, so the next
  // call begins with the one after it.
  static const Rung kRungs[] = {{2, sd_gbk_2_utf8}, {3, sd_big5_2_utf8}, {4, sd_utf8_2_gbk}};
  // 3 is past the last rung: the loop is skipped and the ladder ends. This is the case for an
  // unrecognised code page and for steps above 3.
  uint32 first = 3;
  if (*step == 1) {
    // The guess decides where to enter. Text taken for Big5 skips the GBK conversion, and text
    // already in UTF-8 goes straight to GBK.
    switch (sd_conjecture_code_page(reinterpret_cast<const uint8 *>(decoded))) {
      case SD_CODE_PAGE_GBK: first = 0; break;
      case SD_CODE_PAGE_BIG5: first = 1; break;
      case SD_CODE_PAGE_UTF8: first = 2; break;
      default: first = 3; break;
    }
  } else if (*step == 2) {
    first = 1;
  } else if (*step == 3) {
    first = 2;
  }
  // A conversion that fails or gives nothing is passed over within the same call, so one call can
  // move on by several steps.
  for (uint32 i = first; i < 3; ++i) {
    if (convert(kRungs[i].fn, decoded, out, size)) {
      *step = kRungs[i].step;
      return SUCCESS;
    }
  }
  *step = URL_CONVERT_DONE;
  // Nothing is left to try; the caller then treats the server hub's answer as final.
  return -1;
}
