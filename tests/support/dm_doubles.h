// Recording doubles for what the data manager asks of its task and the resource kinds, installed
// in the engine's link record.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/data/data_manager.h"
#include "engine/engine_links.h"

namespace dm_test {

// Holds both what the test scripts (the name, the vod switches, the resource maps) and what the
// doubles count or collect.
struct Calls {
  std::string supplied_name;       // what the task's resources call the file ("" for none)
  int origin_mode = 0;
  int file_created = 0;
  int file_create_failed = 0;
  int file_closed = 0;
  int data_ended = 0;  // the task told the file is wholly written or the status left running
  int dispatcher_started = 0;
  std::vector<uint32> check_errors;
  bool vod_takes_buffers = false;
  // Has an effect only with vod_takes_buffers set, since a refused buffer never gets as far as
  // being kept.
  bool vod_keeps_buffers = false;            // taken buffers stay here and are supplied by range
  std::vector<RANGE_DATA_BUFFER *> vod_kept;  // freed by release_vod_kept()
  uint64 vod_taken_units = 0;
  std::map<RESOURCE *, bool> cdn;
  std::map<RESOURCE *, int32> from;
  std::map<RESOURCE *, uint8> capability;
  std::map<RESOURCE *, bool> quarn;
};

inline Calls &calls() {
  static Calls c;
  return c;
}

// Starts from fresh Calls and a reset link record, so script answers and add other links after
// this. Call release_vod_kept() before installing again: the assignment forgets the kept buffers
// without freeing them.
inline void install() {
  calls() = Calls{};
  engine_links_reset();
  ENGINE_LINKS &l = g_engine_links;
  l.pt_get_excellent_filename = [](P2SP_TASK *, char *name, uint32 room) -> BOOL {
    const std::string &s = calls().supplied_name;
    // The terminating zero needs room too: "copy.bin" has 8 characters, so room 8 is refused and 9
    // is enough. A refusal leaves name untouched.
    if (s.empty() || s.size() >= room) return FALSE;
    memcpy(name, s.c_str(), s.size() + 1);
    return TRUE;
  };
  l.pt_set_origin_download_mode = [](P2SP_TASK *, RESOURCE *) -> int32 {
    ++calls().origin_mode;
    return 0;
  };
  l.pt_notify_file_creating_result_event = [](P2SP_TASK *, BOOL ok) -> int32 {
    ++(ok ? calls().file_created : calls().file_create_failed);
    return 0;
  };
  l.pt_notify_file_closing_result_event = [](P2SP_TASK *) -> int32 {
    ++calls().file_closed;
    return 0;
  };
  l.pt_notify_data_ended = [](P2SP_TASK *) -> int32 {
    ++calls().data_ended;
    return 0;
  };
  l.pt_dm_notify_check_error_by_range = [](P2SP_TASK *, uint32 unit) -> int32 {
    calls().check_errors.push_back(unit);
    return 0;
  };
  l.pt_dm_notify_buffer_recved = [](P2SP_TASK *, RANGE_DATA_BUFFER *rec) -> int32 {
    // Refused before the record is touched or counted.
    if (!calls().vod_takes_buffers) return -1;
    // Counted first, because the record may be freed below.
    calls().vod_taken_units += rec->_range._num;
    if (calls().vod_keeps_buffers) {
      calls().vod_kept.push_back(rec);
      return 0;
    }
    // The buffer goes before the node, as the node is what leads to it.
    drop_buffer_from_range_buffer(rec);
    free_range_data_buffer_node(rec);
    return 0;
  };
  l.pt_dm_get_data_buffer_by_range = [](P2SP_TASK *, const RANGE *range, LIST *out) -> int32 {
    // Stays -1 unless some kept buffer overlaps the range. With 0+6 kept and 4+4 asked, the
    // overlap is 4+2 and the whole record is listed, untrimmed. It still belongs to vod_kept.
    int32 found = -1;
    for (RANGE_DATA_BUFFER *rec : calls().vod_kept) {
      RANGE overlap;
      relevant_range(&overlap, &rec->_range, range);
      if (!overlap._num) continue;
      list_push(out, rec);
      found = 0;
    }
    return found;
  };
  l.dt_start_dispatcher_immediate = [](P2SP_TASK *) -> int32 {
    ++calls().dispatcher_started;
    return 0;
  };
  // Looking up a resource the test never scripted inserts a default, so it reads as false here and
  // as 0 in the numeric maps.
  l.p2p_is_cdn_resource = [](RESOURCE *r) -> BOOL { return calls().cdn[r]; };
  l.p2p_get_from = [](RESOURCE *r) -> int32 { return calls().from[r]; };
  l.p2p_get_capability = [](RESOURCE *r) -> uint8 { return calls().capability[r]; };
  l.http_resource_is_quarn = [](RESOURCE *r) -> BOOL { return calls().quarn[r]; };
}

// Records handed out by range are the same pointers, so finish with those lists first. Clearing at
// the end makes a second call harmless.
inline void release_vod_kept() {
  for (RANGE_DATA_BUFFER *rec : calls().vod_kept) {
    drop_buffer_from_range_buffer(rec);
    free_range_data_buffer_node(rec);
  }
  calls().vod_kept.clear();
}

}  // namespace dm_test
