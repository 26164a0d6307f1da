// Doubles for dispatcher tests: a scripted data source, a connect manager holding pipe lists in
// the link record, and pipes whose kinds record every range handed to them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/data/correct_manager.h"
#include "engine/dispatch/dispatcher.h"
#include "engine/engine_links.h"
#include "platform/mem/sd_list.h"
#include "platform/sd_errcode.h"

namespace ds_test {

struct HandOut {
  DATA_PIPE *pipe;
  RANGE range;
  BOOL flag;
};

// One log for the whole process, filled by the link entries below and scripted by the test through
// failing and refreshed_speed.
struct Record {
  std::vector<HandOut> hand_outs;
  int create_pipes = 0;
  std::vector<DATA_PIPE *> failing;  // their kinds answer an error
  uint32 refreshed_speed = 0;        // set by a speed refresh when not 0
};

// The link entries capture nothing, so they reach the test's state through this single instance.
// install_manager() replaces its contents, so settings made before that call are lost.
inline Record &record() {
  static Record r;
  return r;
}

// Writes ranges in list order as index+count: units 0 to 3 and 8 to 9 read "0+4 8+2". An empty
// list gives an empty string.
inline std::string text(const RANGE_LIST *list) {
  std::string out;
  for (RANGE_LIST_NODE *n = list->_head_node; n; n = n->_next_node) {
    out += (out.empty() ? "" : " ") + std::to_string(n->_range._index) + "+" + std::to_string(n->_range._num);
  }
  return out;
}

inline void add(RANGE_LIST *list, uint32 index, uint32 num) {
  const RANGE r{index, num};
  range_list_add_range(list, &r, nullptr, nullptr);
}

// A pipe's kind takes the range as its uncomplete list, as the HTTP kind does; the assigned range
// follows when the kind sends its next request, which the test plays by hand.
inline int32 take_range(DATA_PIPE *pipe, const RANGE *range, BOOL flag) {
  // Logged before the failing check, so a refused hand-out is counted too; a null range is logged
  // as 0+0.
  record().hand_outs.push_back(HandOut{pipe, range ? *range : RANGE{0, 0}, flag});
  for (DATA_PIPE *f : record().failing) {
    if (f == pipe) return -1;
  }
  // The new range replaces the pipe's uncomplete list instead of joining it. A null or zero-length
  // range leaves the list as it was and still succeeds.
  if (range && range->_num) {
    dp_clear_uncomplete_ranges_list(pipe);
    range_list_add_range(&pipe->_uncomplete_ranges, range, nullptr, nullptr);
  }
  return SUCCESS;
}

// The test sets the fields and the dispatcher reads them through table(). Each callback looks at
// the fields when it is called, so a test can change an answer between two dispatches.
struct Source {
  uint64 file_size = 0;
  BOOL only_origin = FALSE;
  BOOL vod = FALSE;
  std::vector<RESOURCE *> origin;
  RANGE_LIST priority{};
  RANGE_LIST uncomplete{};
  // Returned whatever the priority list holds; the list is copied out even when this is an error
  // code.
  int32 priority_answer = 0;
  int32 uncomplete_answer = 0;
  LIST errors{};
  BOOL has_errors = FALSE;

  Source() {
    range_list_init(&priority);
    range_list_init(&uncomplete);
    list_init(&errors);
  }
  ~Source() {
    range_list_clear(&priority);
    range_list_clear(&uncomplete);
    list_clear(&errors);
  }
  // The table keeps this object's address in _user, so the Source must outlive the table and stay
  // where it is.
  DS_DATA_SOURCE table() {
    DS_DATA_SOURCE t{};
    t._get_file_size = [](void *u) { return static_cast<Source *>(u)->file_size; };
    t._is_only_using_origin = [](void *u) { return static_cast<Source *>(u)->only_origin; };
    t._is_origin_resource = [](void *u, RESOURCE *res) -> BOOL {
      for (RESOURCE *o : static_cast<Source *>(u)->origin) {
        if (o == res) return TRUE;
      }
      return FALSE;
    };
    t._get_priority_range = [](void *u, RANGE_LIST *out) {
      range_list_cp_range_list(&static_cast<Source *>(u)->priority, out);
      return static_cast<Source *>(u)->priority_answer;
    };
    t._get_uncomplete_range = [](void *u, RANGE_LIST *out) {
      range_list_cp_range_list(&static_cast<Source *>(u)->uncomplete, out);
      return static_cast<Source *>(u)->uncomplete_answer;
    };
    t._get_error_block_list = [](void *u) -> LIST * {
      Source *s = static_cast<Source *>(u);
      // An empty list and no list are separate cases: with has_errors set the caller gets the list
      // even when it has no entries.
      return s->has_errors ? &s->errors : nullptr;
    };
    t._is_vod_mod = [](void *u) { return static_cast<Source *>(u)->vod; };
    t._user = this;
    return t;
  }
};

// Joins a pipe with its own resource and interface. dp is given the addresses of both, so a Pipe
// must not be copied or moved once built.
struct Pipe {
  DATA_PIPE dp{};
  RESOURCE res{};
  PIPE_INTERFACE iface{};

  Pipe(PIPE_TYPE type, uint32 state) {
    // Every type but P2P_PIPE gets an HTTP resource at server level, an FTP pipe included.
    init_resource_info(&res, type == P2P_PIPE ? PEER_RESOURCE : HTTP_RESOURCE_TYPE);
    res._level = type == P2P_PIPE ? 1u : uint32(RESOURCE_SERVER_LEVEL);
    init_pipe_info(&dp, type, &res, nullptr);
    pi_init_pipe_interface(&iface, PIPE_INTERFACE_TASK, -1, 0, pft_get_common_pipe_function_table());
    dp_set_pipe_interface(&dp, &iface);
    // The state is written straight into the pipe, with no open call, so a test can begin at any
    // stage.
    dp._pipe_state = state;
  }
  ~Pipe() { uninit_pipe_info(&dp); }
  // The setters return the pipe so that they chain, as in can(0, 8).assigned(0, 2). Repeated can()
  // calls add ranges, while assigned() overwrites the one before.
  Pipe &can(uint32 index, uint32 num) {
    add(&dp._can_download_ranges, index, num);
    return *this;
  }
  Pipe &assigned(uint32 index, uint32 num) {
    dp._download_range = RANGE{index, num};
    return *this;
  }
  // bounded is stored in _is_ftp_logined whatever the pipe's type, HTTP included.
  Pipe &flags(uint32 seek, uint32 bounded) {
    dp._is_support_range = seek;
    dp._is_ftp_logined = bounded;
    return *this;
  }
  Pipe &speed(uint32 s) {
    dp._speed = s;
    return *this;
  }
};

// Passed around as a CONNECT_MANAGER by a cast, though it shares no layout with one. Only link
// entries that cast back through of() may look inside; code reading a CONNECT_MANAGER field
// directly would hit the lists instead.
struct Manager {
  LIST lists[5];  // working server, connecting server, working peer, connecting peer, CDN
  std::vector<std::unique_ptr<Pipe>> pipes;
  enum { WORKING_SERVER = 0, CONNECTING_SERVER, WORKING_PEER, CONNECTING_PEER, CDN };

  Manager() {
    for (LIST &l : lists) list_init(&l);
  }
  // The lists hold plain pointers to the pipes' dp; this body runs before the members are
  // destroyed, so the lists are emptied while the pipes still exist.
  ~Manager() {
    for (LIST &l : lists) list_clear(&l);
  }
  CONNECT_MANAGER *cm() { return reinterpret_cast<CONNECT_MANAGER *>(this); }
  Pipe &pipe(int list, PIPE_TYPE type = HTTP_PIPE, uint32 state = PIPE_DOWNLOADING) {
    // Each pipe has its own allocation, so the dp address pushed below and the returned reference
    // stay valid when the vector grows.
    pipes.push_back(std::make_unique<Pipe>(type, state));
    list_push(&lists[list], &pipes.back()->dp);
    return *pipes.back();
  }
  // A server pipe transferring, able to seek and bounded, whose resource holds units [0, units).
  Pipe &idle(uint32 units) { return pipe(WORKING_SERVER).can(0, units); }

  static Manager *of(CONNECT_MANAGER *cm) { return reinterpret_cast<Manager *>(cm); }
  // A null manager yields a null list and still SUCCESS, so callers have to test the list and not
  // the return value.
  static int32 get(CONNECT_MANAGER *cm, int which, LIST **out) {
    *out = cm ? &of(cm)->lists[which] : nullptr;
    return SUCCESS;
  }
};

// Points the link record's connect-manager entries at Manager records.
inline void install_manager() {
  record() = Record{};
  ENGINE_LINKS &l = g_engine_links;
  l.cm_create_pipes = [](CONNECT_MANAGER *) -> int32 {
    ++record().create_pipes;
    return SUCCESS;
  };
  // The numbers 0 to 4 here and below index lists and must keep the order of Manager's enum.
  l.cm_get_working_server_pipe_list = [](CONNECT_MANAGER *cm, LIST **o) { return Manager::get(cm, 0, o); };
  l.cm_get_connecting_server_pipe_list = [](CONNECT_MANAGER *cm, LIST **o) { return Manager::get(cm, 1, o); };
  l.cm_get_working_peer_pipe_list = [](CONNECT_MANAGER *cm, LIST **o) { return Manager::get(cm, 2, o); };
  l.cm_get_connecting_peer_pipe_list = [](CONNECT_MANAGER *cm, LIST **o) { return Manager::get(cm, 3, o); };
  l.cm_get_cdn_pipe_list = [](CONNECT_MANAGER *cm, LIST **o) { return Manager::get(cm, 4, o); };
  // The manager reports itself as the only entry; a null one adds nothing.
  l.cm_get_connect_manager_list = [](CONNECT_MANAGER *cm, LIST *out) -> int32 {
    return cm ? list_push(out, cm) : SUCCESS;
  };
}

// The manager doubles and pipe kinds that record every range handed to them.
inline void install() {
  // Comes first because it clears the record; the entries set afterwards are those for the pipe
  // kinds.
  install_manager();
  ENGINE_LINKS &l = g_engine_links;
  // The HTTP and FTP entries have no flag argument, so their hand-outs are logged with FALSE; the
  // P2P entry logs the flag it was given.
  l.http_pipe_change_ranges = [](DATA_PIPE *p, const RANGE *r) { return take_range(p, r, FALSE); };
  l.ftp_pipe_change_ranges = [](DATA_PIPE *p, const RANGE *r) { return take_range(p, r, FALSE); };
  l.p2p_pipe_change_ranges = take_range;
  l.http_pipe_get_speed = [](DATA_PIPE *p) -> int32 {
    // Zero keeps the speed the test gave with Pipe::speed().
    if (record().refreshed_speed) p->_speed = record().refreshed_speed;
    return SUCCESS;
  };
  l.p2p_pipe_get_speed = l.http_pipe_get_speed;
}

// The ranges come in hand-out order, with refused ones and the 0+0 of null ranges among them.
inline std::vector<RANGE> given_to(const DATA_PIPE *pipe) {
  std::vector<RANGE> out;
  for (const HandOut &h : record().hand_outs) {
    if (h.pipe == pipe) out.push_back(h.range);
  }
  return out;
}

}  // namespace ds_test
