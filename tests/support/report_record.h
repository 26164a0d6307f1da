// A task record every download report can be built from, with known values: a URL and referrer
// carrying credentials, both ids, byte counts by source, two block hashes and the statistics rows.
#pragma once

#include <cstring>

#include "transfer/hub/reporter_cmd.h"

namespace lumeo_test {

struct ReportRecord {
  REPORT_TASK_PARA p;
  uint8 bcids[40];
  uint64 rows[17];
  uint32 cm[22];
  uint32 rq[18];
  ReportRecord() {
    std::memset(&p, 0, sizeof(p));
    p._state = 4;
    p._failed_code = 130;
    p._start_time = 100;
    p._last_running_time = 110;
    p._percent = 55;
    p._file_size = 123456;
    p._create_type = 0;
    p._has_cid = TRUE;
    std::memset(p._cid, 0x91, 20);
    p._has_gcid = TRUE;
    std::memset(p._gcid, 0xA2, 20);
    std::strcpy(p._origin_url, "http://user:secret@127.0.0.1:8080/a%20b.mp4");
    std::strcpy(p._ref_url, "http://u:pw@127.0.0.1/");
    p._server_bytes = 1000;
    p._peer_bytes = 2000;
    p._cdn_bytes = 3000;
    std::strcpy(p._suffix, "mp4");
    std::strcpy(p._file_name, "a b.mp4");
    p._block_size = 262144;
    std::memset(bcids, 0x33, sizeof(bcids));
    p._bcids = bcids;
    p._bcid_count = 2;
    p._shub_answer = 7;
    p._hub_flags = 2 | 8;
    for (uint32 i = 0; i < 17; ++i) rows[i] = 1000 + i;
    for (uint32 i = 0; i < 22; ++i) cm[i] = 100 + i;
    for (uint32 i = 0; i < 18; ++i) rq[i] = 200 + i;
    for (uint32 i = 0; i < 18; ++i) p._vod[i] = 300 + i;
    p._dm_rows = rows;
    p._cm_words = cm;
    p._rq_words = rq;
  }
  ReportRecord(const ReportRecord &) = delete;
  ReportRecord &operator=(const ReportRecord &) = delete;
};

}  // namespace lumeo_test
