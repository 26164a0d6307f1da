// The download reports: the hub family (3009, 3011, 2005) under the envelope and the embedded
// family (2101, 2107, 5101) gzipped when that helps. Every builder announces its
// length from its fixed part and its texts, and drops a packet its fields do not fill exactly.
#include <cstdio>
#include <cstring>

#include "platform/device/device_facts.h"
#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "platform/net/sd_url.h"
#include "platform/text/sd_string.h"
#include "transfer/hub/hub_envelope.h"
#include "transfer/hub/hub_link.h"
#include "transfer/ptl/ptl_wire.h"
#include "transfer/hub/reporter_cmd.h"

namespace {

using ptl_wire::Writer;

enum : uint32 {
  DW_STAT_FIXED = 278,
  DW_FAIL_FIXED = 93,
  INSERTSRES_FIXED = 82,
  EMB_STAT_FIXED = 76,
  EMB_FAIL_FIXED = 88,
  EMB_STOP_FIXED = 468,
  DM_ROWS = 17,
  CM_WORDS = 22,
  RQ_FIRST = 3,
  RQ_WORDS = 15,
};

// A text as it goes on the wire.
struct Text {
  char bytes[REPORT_URL_SIZE];
  uint32 len = 0;
  void set(const void *src, uint32 n, uint32 limit) {
    len = n < limit ? n : limit;
    if (len) std::memcpy(bytes, src, len);
  }
  void set(const char *s, uint32 limit = REPORT_URL_SIZE - 1) { set(s, s ? uint32(std::strlen(s)) : 0, limit); }
};

void _text(Writer &w, const Text &t) {
  w.u32(t.len);
  if (t.len) w.failed |= sd_set_bytes(&w.cur, &w.remain, t.bytes, int32(t.len)) != 0;
}

void _zeros(Writer &w, uint32 n) {
  for (uint32 i = 0; i < n; ++i) w.u8(0);
}

// What every report says of this side.
struct Local {
  Text peer_id, version, partner;
  uint32 ip = 0;
  Local() {
    char id[PEERID_SIZE] = {0};
    if (get_peerid(id, PEERID_SIZE) != 0) std::memset(id, 0, sizeof(id));
    peer_id.set(id, 16, 16);
    char v[SD_FACT_TEXT_SIZE] = {0};
    get_version(v, sizeof(v));
    version.set(v);
    char p[32] = {0};
    get_partner_id(p, sizeof(p));
    partner.set(p, 15);
    ip = sd_get_local_ip();
  }
};

bool _url_task(const REPORT_TASK_PARA *p) { return p->_create_type <= 1; }

// A URL leaves without its user name and password; nothing else changes.
void _noauth(Text *t, const char *url, uint32 limit) {
  char out[REPORT_URL_SIZE] = {0};
  if (!url || !url[0]) return t->set("", 0, 0);
  if (url_object_to_noauth_string(url, out, sizeof(out)) < 0) sd_strncpy(out, url, REPORT_URL_SIZE - 1);
  t->set(out, limit);
}

void _noauth_decoded(Text *t, const char *url, uint32 limit) {
  char out[REPORT_URL_SIZE] = {0};
  if (!url || !url[0]) return t->set("", 0, 0);
  if (url_object_to_noauth_decode_string(url, out, sizeof(out)) < 0) return _noauth(t, url, limit);
  t->set(out, limit);
}

uint32 _run_time(const REPORT_TASK_PARA *p) {
  return p->_last_running_time > p->_start_time ? p->_last_running_time - p->_start_time : 0;
}

uint32 _avg_speed(const REPORT_TASK_PARA *p) {
  const uint32 run = _run_time(p);
  return run ? uint32((p->_server_bytes + p->_peer_bytes + p->_cdn_bytes) / run) : 0;
}

// Lays out head and body in an sd_malloc block; `fill` writes the body. The hub family goes
// encrypted; the embedded one gzipped when shorter.
template <class Fill>
int32 _build(bool hub, uint16 cmd, uint32 body_len, int32 fail_code, Fill fill, char **buffer, uint32 *len) {
  const uint32 total = 12 + body_len;
  void *mem = nullptr;
  if (!buffer || !len || sd_malloc(total + HUB_AES_BLOCK, &mem) != 0) return -1;
  char *packet = static_cast<char *>(mem);
  Writer w = {packet, int32(total), false};
  w.u32(hub ? uint32(HUB_PROTOCOL_VERSION_54) : uint32(EMB_PROTOCOL_VERSION));
  w.u32(reporter_get_seq());
  w.u32(body_len);
  if (hub) {
    w.u32(0);
    w.u16(0);
    w.u16(cmd);
  } else {
    w.u32(1);
    w.u32(0);
    w.u32(body_len - 12);
    w.u32(cmd);
  }
  fill(w);
  int32 out_len = int32(total);
  int32 ret = (w.failed || w.remain != 0) ? fail_code : 0;
  if (ret == 0 && hub) ret = aes_encrypt(packet, &out_len) == 0 ? 0 : fail_code;
  if (ret == 0 && !hub) {
    uint32 n = total;
    ret = emb_reporter_package_stat_cmd(packet, &n, total) == 0 ? 0 : fail_code;
    out_len = int32(n);
  }
  if (ret != 0) {
    sd_free(packet);
    return ret;
  }
  *buffer = packet;
  *len = uint32(out_len);
  return 0;
}

// The texts of a task's URLs, with 3009's origin decoded as well.
struct TaskUrls {
  Text origin, ref;
  TaskUrls(const REPORT_TASK_PARA *p, bool decoded_origin, uint32 limit) {
    if (!_url_task(p)) return;
    if (decoded_origin)
      _noauth_decoded(&origin, p->_origin_url, limit);
    else
      _noauth(&origin, p->_origin_url, limit);
    _noauth(&ref, p->_ref_url, limit);
  }
};

int32 _require(const REPORT_TASK_PARA *p, bool cid, bool gcid, bool name, bool bcids) {
  if (!p) return -1;
  if (cid && !p->_has_cid) return REPORTER_NO_CID;
  if (_url_task(p) && !p->_origin_url[0]) return REPORTER_NO_ORIGIN_URL;
  if (gcid && !p->_has_gcid) return REPORTER_NO_GCID;
  if (name && !p->_file_name[0]) return REPORTER_NO_FILE_NAME;
  if (bcids && (!p->_bcids || p->_bcid_count == 0)) return REPORTER_NO_BCIDS;
  return 0;
}

Text _id(bool present, const uint8 *id) {
  Text t;
  if (present) t.set(id, 20, 20);
  return t;
}

}  // namespace

BOOL reporter_insertsres_wanted(const REPORT_TASK_PARA *p) {
  return p && p->_file_size >= REPORT_INSERT_MIN_SIZE && p->_file_type != 2;
}

BOOL emb_reporter_stop_task_wanted(const REPORT_TASK_PARA *p) {
  return p && p->_last_running_time >= p->_start_time + REPORT_STOP_MIN_RUN;
}

int32 reporter_build_report_dw_stat_cmd(char **buffer, uint32 *len, const REPORT_TASK_PARA *p) {
  const int32 refused = _require(p, true, true, true, false);
  if (refused) return refused;
  const Local l;
  const TaskUrls urls(p, true, REPORT_URL_SIZE - 1);
  Text suffix, name;
  suffix.set(p->_suffix, 15);
  name.set(p->_file_name, 503);
  const Text cid = _id(true, p->_cid), gcid = _id(true, p->_gcid);
  const uint32 body = DW_STAT_FIXED + l.peer_id.len + cid.len + urls.origin.len + urls.ref.len + suffix.len +
                      l.version.len + l.partner.len + gcid.len + name.len;
  const uint32 run = _run_time(p) ? _run_time(p) : 1;
  return _build(
      true, REPORT_CMD_DW_STAT, body, REPORTER_BUILD_3009_FAILED,
      [&](Writer &w) {
        _text(w, l.peer_id);
        _text(w, cid);
        _text(w, urls.origin);
        _text(w, urls.ref);
        w.u32(_url_task(p) ? 0 : 2);
        w.u64(p->_file_size);
        w.u64(p->_server_bytes);
        w.u64(p->_peer_bytes);
        w.u64(p->_cdn_bytes);
        w.u32(0);
        w.u32(run);
        _text(w, suffix);
        w.u8(1), w.u8(1), w.u8(0);
        _zeros(w, 5 * (1 + 1 + 8 + 8));
        w.u32(0);
        w.u32(get_product_flag());
        _text(w, l.version);
        _text(w, l.partner);
        w.u64(0), w.u64(0);
        w.u32(0);
        _zeros(w, 4);
        w.ip(l.ip);
        w.u32(0), w.u32(0);
        _text(w, gcid);
        w.u8(0);
        w.u32(0);
        w.u32(p->_hub_flags);
        w.u32(0);
        w.u32(0);
        _text(w, name);
        w.u64(0), w.u64(0), w.u64(0), w.u64(0);
        w.u32(0);
      },
      buffer, len);
}

int32 reporter_build_report_dw_fail_cmd(char **buffer, uint32 *len, const REPORT_TASK_PARA *p) {
  const int32 refused = _require(p, true, false, false, false);
  if (refused) return refused;
  const Local l;
  const TaskUrls urls(p, false, REPORT_URL_SIZE - 1);
  const Text cid = _id(true, p->_cid);
  const uint32 body =
      DW_FAIL_FIXED + l.peer_id.len + urls.origin.len + urls.ref.len + cid.len + l.version.len + l.partner.len;
  return _build(
      true, REPORT_CMD_DW_FAIL, body, REPORTER_BUILD_3011_FAILED,
      [&](Writer &w) {
        _text(w, l.peer_id);
        _text(w, urls.origin);
        w.u32(uint32(p->_failed_code));
        _text(w, urls.ref);
        _text(w, cid);
        w.u64(p->_file_size);
        w.u32(0);
        w.u32(get_product_flag());
        _text(w, l.version);
        _text(w, l.partner);
        w.u32(0);
        _zeros(w, 4);
        w.ip(l.ip);
        w.u32(0);
        w.u32(0), w.u32(1), w.u32(0);
        w.u8(0);
        w.u32(0);
        w.u32(0);
        w.u32(p->_percent);
      },
      buffer, len);
}

int32 reporter_build_report_insertsres_cmd(char **buffer, uint32 *len, const REPORT_TASK_PARA *p) {
  const int32 refused = _require(p, true, true, false, true);
  if (refused) return refused;
  const Local l;
  const TaskUrls urls(p, false, REPORT_URL_SIZE - 1);
  const Text cid = _id(true, p->_cid), gcid = _id(true, p->_gcid);
  Text bcids, suffix;
  bcids.len = p->_bcid_count * 20;
  suffix.set(p->_suffix, 15);
  const uint32 body = INSERTSRES_FIXED + l.peer_id.len + urls.origin.len + urls.ref.len + cid.len + gcid.len +
                      bcids.len + suffix.len + l.partner.len;
  const BOOL has_user = _url_task(p) && sd_is_url_has_user_name(p->_origin_url) ? 1 : 0;
  const uint32 answer = p->_peer_bytes > 0 ? 1 : ((p->_hub_flags & 2) ? p->_shub_answer : 90);
  return _build(
      true, REPORT_CMD_INSERTSRES, body, REPORTER_BUILD_2005_FAILED,
      [&](Writer &w) {
        _text(w, l.peer_id);
        _text(w, urls.origin);
        _text(w, urls.ref);
        w.u32(0);
        w.u64(p->_file_size);
        _text(w, cid);
        _text(w, gcid);
        w.u32(answer);
        w.u32(p->_block_size);
        w.u32(bcids.len);
        w.failed |= sd_set_bytes(&w.cur, &w.remain, reinterpret_cast<const char *>(p->_bcids), int32(bcids.len)) != 0;
        _text(w, suffix);
        w.u32(0);
        w.u8(uint8(has_user));
        w.ip(l.ip);
        w.u32(0);
        w.u32(1);
        _text(w, l.partner);
        w.u32(get_product_flag());
        w.u8(0);
      },
      buffer, len);
}

namespace {

// The common body of 2101, 2107 and 5101 and its length.
struct EmbCommon {
  Local l;
  TaskUrls urls;
  Text cid, gcid, name;
  uint32 kind;
  EmbCommon(const REPORT_TASK_PARA *p, uint32 extra_kind)
      : urls(p, false, REPORT_URL_SIZE), cid(_id(p->_has_cid, p->_cid)), gcid(_id(p->_has_gcid, p->_gcid)) {
    name.set(p->_file_name, 504);
    kind = p->_create_type;
    if (p->_cdn_query && (kind == 2 || kind == 3)) kind += 2;
    kind += extra_kind;
  }
  uint32 texts() const {
    return l.version.len + l.partner.len + l.peer_id.len + urls.origin.len + urls.ref.len + cid.len + gcid.len +
           name.len;
  }
  void write(Writer &w, const REPORT_TASK_PARA *p) const {
    _text(w, l.version);
    _text(w, l.partner);
    _text(w, l.peer_id);
    w.u32(kind);
    _text(w, urls.origin);
    _text(w, urls.ref);
    _text(w, cid);
    _text(w, gcid);
    w.u64(p->_file_size);
    w.u32(p->_block_size);
    _text(w, name);
  }
};

}  // namespace

int32 emb_reporter_build_common_task_download_stat_cmd(char **buffer, uint32 *len, const REPORT_TASK_PARA *p) {
  if (!p) return -1;
  if (p->_task_kind != 0) return REPORTER_NOT_P2SP_TASK;
  const int32 refused = _require(p, true, true, true, false);
  if (refused) return refused;
  const EmbCommon c(p, 0);
  return _build(
      false, REPORT_CMD_EMB_STAT, EMB_STAT_FIXED + c.texts(), REPORTER_BUILD_EMB_FAILED,
      [&](Writer &w) {
        c.write(w, p);
        w.u32(_run_time(p));
        w.u32(_avg_speed(p));
        w.u32(0);
      },
      buffer, len);
}

int32 emb_reporter_build_common_task_download_fail_cmd(char **buffer, uint32 *len, const REPORT_TASK_PARA *p) {
  if (!p) return -1;
  if (p->_task_kind != 0) return REPORTER_NOT_P2SP_TASK;
  const EmbCommon c(p, 0);
  char dotted[16];
  const uint8 *ip = reinterpret_cast<const uint8 *>(&c.l.ip);
  std::snprintf(dotted, sizeof(dotted), "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
  Text ip_text;
  ip_text.set(dotted);
  const uint32 body = EMB_FAIL_FIXED + c.texts() + ip_text.len;
  return _build(
      false, REPORT_CMD_EMB_FAIL, body, REPORTER_BUILD_EMB_FAILED,
      [&](Writer &w) {
        c.write(w, p);
        w.u32(uint32(p->_failed_code));
        w.u32(p->_percent);
        _text(w, ip_text);
        w.u32(_run_time(p));
        w.u32(_avg_speed(p));
        w.u32(0);
      },
      buffer, len);
}

int32 emb_reporter_build_common_stop_task_cmd(char **buffer, uint32 *len, const REPORT_TASK_PARA *p) {
  if (!p) return -1;
  if (p->_task_kind != 0) return REPORTER_NOT_P2SP_TASK;
  const EmbCommon c(p, p->_vod[REPORT_VOD_WORDS - 1] != 0 ? 8 : 0);
  const uint32 flags = (p->_vod[0] != 0 ? 1u : 0u) | (p->_no_disk ? 2u : 0u);
  const uint32 end_kind = p->_state == 4 ? 2 : (p->_state == 2 || p->_state == 3) ? 1 : 0;
  return _build(
      false, REPORT_CMD_EMB_STOP, EMB_STOP_FIXED + c.texts(), REPORTER_BUILD_EMB_FAILED,
      [&](Writer &w) {
        c.write(w, p);
        w.u32(_run_time(p));
        w.u32(_avg_speed(p));
        w.u32(flags);
        for (uint32 i = 0; i <= 5; ++i) w.u32(p->_vod[i]);
        w.u64(p->_server_bytes);
        w.u64(p->_peer_bytes);
        w.u64(p->_cdn_bytes);
        w.u32(end_kind);
        w.u32(uint32(p->_failed_code));
        w.u32(p->_percent);
        for (uint32 i = 6; i <= 16; ++i) w.u32(p->_vod[i]);
        for (uint32 i = 0; i < DM_ROWS; ++i) w.u64(p->_dm_rows ? p->_dm_rows[i] : 0);
        for (uint32 i = 0; i < CM_WORDS; ++i) w.u32(p->_cm_words ? p->_cm_words[i] : 0);
        for (uint32 i = 0; i < RQ_WORDS; ++i) w.u32(p->_rq_words ? p->_rq_words[RQ_FIRST + i] : 0);
        w.u32(sd_get_net_type());
      },
      buffer, len);
}
