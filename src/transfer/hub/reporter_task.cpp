// The reporter's entry points for a stopping task: what the task, its data manager and its
// connect manager know, gathered into one record for the report builders.
#include <cstring>

#include "engine/connect/connect_manager.h"
#include "engine/data/data_manager.h"
#include "engine/task/download_task.h"
#include "engine/task/p2sp_task.h"
#include "platform/files/settings.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"
#include "transfer/hub/reporter.h"
#include "transfer/hub/reporter_cmd.h"

namespace {

// Turns a stopping task into one flat record, lets a builder make a packet of it and commits that
// packet to the reporter. Plain reports run through _fill_and_report; the two that may have
// nothing to say call _filled and _report themselves and test the record in between. Whoever calls
// _filled owns the record and frees it after the report. Texts and numbers are copied into it, but
// hashes, rows and report words are held as pointers, so the task must stay alive until the call
// returns.
void _copy(char *dst, uint32 size, const char *src) {
  if (!src) return;
  sd_strncpy(dst, src, int32(size - 1));
  dst[size - 1] = '\0';
}

// Five facts packed as bits: a task with _is_shub_ok and _is_phub_ok set and nothing else gives 2
// + 8 = 10. origin_only starts at 0, so its bit stays clear if the lookup writes nothing.
uint32 _hub_flags(P2SP_TASK *t) {
  int32 origin_only = 0;
  settings_get_int_item("connect_manager.is_only_using_origin_server", &origin_only);
  return (t->_is_shub_return_file_size ? 1u : 0u) | (t->_is_shub_ok ? 2u : 0u) | (origin_only ? 4u : 0u) |
         (t->_is_phub_ok ? 8u : 0u) | (t->_is_tracker_ok ? 16u : 0u);
}

void _fill(P2SP_TASK *t, REPORT_TASK_PARA *p) {
  // Zeroing first lets the getters below come back empty-handed: what they don't fill reads as an
  // empty text, a zero or a null pointer.
  std::memset(p, 0, sizeof(*p));
  DATA_MANAGER *dm = &t->_data_manager;
  p->_task_kind = t->_task_type;
  p->_state = t->_task_status;
  p->_failed_code = t->_failed_code;
  p->_start_time = t->_info._start_time;
  p->_last_running_time = t->_info._last_running_time;
  p->_percent = t->_info._percent;
  p->_file_size = dm_get_file_size(dm) ? dm_get_file_size(dm) : t->_info._file_size;
  p->_create_type = t->_create_type;
  p->_cdn_query = t->_res_query_cdn_manager_state != RES_QUERY_IDLE;
  p->_has_cid = dm_get_cid(dm, p->_cid);
  // The calculated id wins. The shub's is asked for when there is none, and || keeps that second
  // call from overwriting an id already found.
  p->_has_gcid = dm_get_calc_gcid(dm, p->_gcid) || dm_get_shub_gcid(dm, p->_gcid);
  const char *text = nullptr;
  if (dm_get_origin_url(dm, &text)) _copy(p->_origin_url, REPORT_URL_SIZE, text);
  if (dm_get_origin_ref_url(dm, &text)) _copy(p->_ref_url, REPORT_URL_SIZE, text);
  dm_get_dl_bytes(dm, &p->_server_bytes, &p->_peer_bytes, &p->_cdn_bytes, nullptr);
  _copy(p->_suffix, REPORT_SUFFIX_SIZE, dm_get_file_suffix(dm));
  if (dm_get_filnal_file_name(dm, &text)) _copy(p->_file_name, REPORT_NAME_SIZE, text);
  p->_file_type = dm_get_file_type(dm);
  p->_block_size = dm_get_block_size(dm);
  dm_get_bcids(dm, &p->_bcid_count, &p->_bcids);
  p->_shub_answer = t->_info._shub_value;
  p->_hub_flags = _hub_flags(t);
  p->_no_disk = dt_is_no_disk_task(t);
  const FI_REPORT_PARA *rows = dm_get_report_para(dm);
  p->_dm_rows = rows ? rows->_rows : nullptr;
  // Both report structures are passed on as words and not copied; freeing the record leaves them
  // untouched.
  p->_cm_words = reinterpret_cast<const uint32 *>(cm_get_report_para(&t->_connect_manager, -1));
  p->_rq_words = reinterpret_cast<const uint32 *>(dt_get_res_query_report_para(t));
}

typedef int32 (*report_builder)(char **, uint32 *, const REPORT_TASK_PARA *);

int32 _report(uint32 kind, uint16 cmd, report_builder build, const REPORT_TASK_PARA *p, P2SP_TASK *task) {
  char *packet = nullptr;
  uint32 len = 0;
  SD_CHECK(build(&packet, &len, p));
  // The builder's packet is freed here whatever the commit returns, so the result waits in ret.
  const int32 ret = reporter_commit_packet(kind, cmd, packet, len, task, 0);
  sd_free(packet);
  return ret;
}

// The record is large (two URLs): one per call, off the stack.
int32 _filled(P2SP_TASK *task, REPORT_TASK_PARA **out) {
  // Refused before anything is allocated, so on an error the caller has no record to free.
  if (!task) return -1;
  void *mem = nullptr;
  SD_CHECK(sd_malloc(sizeof(REPORT_TASK_PARA), &mem));
  *out = static_cast<REPORT_TASK_PARA *>(mem);
  _fill(task, *out);
  return SUCCESS;
}

int32 _fill_and_report(P2SP_TASK *task, uint32 kind, uint16 cmd, report_builder build) {
  REPORT_TASK_PARA *p = nullptr;
  SD_CHECK(_filled(task, &p));
  const int32 ret = _report(kind, cmd, build, p, task);
  sd_free(p);
  return ret;
}

}  // namespace

int32 reporter_dw_stat(P2SP_TASK *task) {
  return _fill_and_report(task, REPORT_KIND_STAT_HUB, REPORT_CMD_DW_STAT, reporter_build_report_dw_stat_cmd);
}

int32 reporter_dw_fail(P2SP_TASK *task) {
  return _fill_and_report(task, REPORT_KIND_STAT_HUB, REPORT_CMD_DW_FAIL, reporter_build_report_dw_fail_cmd);
}

int32 reporter_insertsres(P2SP_TASK *task) {
  REPORT_TASK_PARA *p = nullptr;
  SD_CHECK(_filled(task, &p));
  int32 ret = SUCCESS;
  // A report that isn't wanted still returns SUCCESS; the caller can't tell it from one that was
  // committed.
  if (reporter_insertsres_wanted(p))
    ret = _report(REPORT_KIND_SHUB, REPORT_CMD_INSERTSRES, reporter_build_report_insertsres_cmd, p, task);
  sd_free(p);
  return ret;
}

int32 emb_reporter_common_task_download_stat(P2SP_TASK *task) {
  return _fill_and_report(task, REPORT_KIND_EMB, REPORT_CMD_EMB_STAT, emb_reporter_build_common_task_download_stat_cmd);
}

int32 emb_reporter_common_task_download_fail(P2SP_TASK *task) {
  return _fill_and_report(task, REPORT_KIND_EMB, REPORT_CMD_EMB_FAIL, emb_reporter_build_common_task_download_fail_cmd);
}

int32 emb_reporter_common_stop_task(P2SP_TASK *task, const uint32 *vod) {
  REPORT_TASK_PARA *p = nullptr;
  SD_CHECK(_filled(task, &p));
  // vod must supply as many bytes as _vod holds; a null leaves the zeros set by _fill. The copy
  // comes before the wanted test, so that test sees the complete record.
  if (vod) std::memcpy(p->_vod, vod, sizeof(p->_vod));
  int32 ret = SUCCESS;
  if (emb_reporter_stop_task_wanted(p))
    ret = _report(REPORT_KIND_EMB, REPORT_CMD_EMB_STOP, emb_reporter_build_common_stop_task_cmd, p, task);
  sd_free(p);
  return ret;
}
