// The connect manager's record, its module, the resources it is told of and its answers.
#include "engine/connect/connect_manager.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/connect/cm_internal.h"
#include "engine/connect/cm_res_index.h"
#include "engine/connect/cm_settings.h"
#include "engine/data/data_manager.h"
#include "engine/engine_links_internal.h"
#include "platform/net/net_facts.h"
#include "platform/net/media_source.h"
#include "platform/net/sd_url.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_utility.h"

namespace {

// Keeps a download task's resources from the moment they are named until they are destroyed. A
// file index picks the manager, a duplicate check and the settings may turn the newcomer away, and
// what remains is created, listed and noted. Ordinary servers and peers wait in idle lists and
// count towards the resource budget, while CDN copies go to a list of their own, uncounted, and
// may get a pipe at once. Module setup comes before any manager, and cm_init_connect_manager
// before other calls on a record. Speed and pipe counts are summed over a manager and its per-file
// sub managers.
constexpr uint32 kPeerIdLength = 16;
constexpr const char kZeroPeerId[] = "0000000000000000";

// Map keys are file indexes stored as pointer values. Comparing them, rather than subtracting,
// avoids a 64-bit difference being cut down to int32 and giving the wrong sign.
int32 _compare_index(void *a, void *b) {
  const intptr_t x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Treats the ten resource lists of the record as an array starting at _idle_server_res_list, so
// those fields must stay adjacent and in one run. With i = 9 it reaches _discard_peer_res_list.
LIST *_res_lists(CONNECT_MANAGER *cm, uint32 i) { return &cm->_idle_server_res_list + i; }
constexpr uint32 kResListCount = 10;
// The same adjacency rule for the four pipe lists: 0 and 1 are the connecting ones, 2 and 3 the
// working ones.
LIST *_pipe_lists(CONNECT_MANAGER *cm, uint32 i) { return &cm->_connecting_server_pipe_list + i; }
constexpr uint32 kPipeListCount = 4;

// The text up to the first ':' lower-cased, within len.
std::string _lower_scheme(const char *text, uint32 len) {
  if (!text) return std::string();
  std::string s(text, strnlen(text, len));
  for (char &c : s) {
    if (c == ':') break;
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

// The hash stays 0 if the helper writes nothing. The maps take the full key next to the hash, so
// two URLs with one hash can still be told apart.
uint32 _url_hash(const std::string &key) {
  uint32 hash = 0;
  sd_get_url_hash_value(key.c_str(), uint32(key.size()), &hash);
  return hash;
}

// Builds a binary key: up to 16 id bytes, then 4 of address and 2 for each port, 24 bytes for a
// full id. It may hold zero bytes, so it must be handled by its size and not as a C string. A null
// id leaves the 8 address and port bytes.
std::string _peer_key(const char *peer_id, uint32 ip, uint16 tcp_port, uint16 udp_port) {
  std::string key(peer_id ? peer_id : "", peer_id ? strnlen(peer_id, kPeerIdLength) : 0);
  key.append(reinterpret_cast<const char *>(&ip), sizeof(ip));
  key.append(reinterpret_cast<const char *>(&tcp_port), sizeof(tcp_port));
  key.append(reinterpret_cast<const char *>(&udp_port), sizeof(udp_port));
  return key;
}

// Uses the same fields and the same 16-byte id limit as _peer_key, so that equal keys also give
// equal hashes.
uint32 _peer_hash(const char *peer_id, uint32 ip, uint16 tcp_port, uint16 udp_port) {
  uint32 hash = 0;
  const uint32 id_len = peer_id ? uint32(strnlen(peer_id, kPeerIdLength)) : 0;
  g_engine_links.get_peer_hash_value(peer_id ? peer_id : "", id_len, ip, tcp_port, udp_port, &hash);
  return hash;
}

// The discard map is asked too, so a server that was given up and remembered is not taken in again
// when it is named once more.
BOOL _server_known(CONNECT_MANAGER *cm, uint32 hash, const std::string &key) {
  return cm_map_contains(cm->_server_hash_map, hash, key) || cm_map_contains(cm->_discard_server_hash_map, hash, key);
}

// Both conditions must hold, so a manager can still grow past a spent global budget up to its own
// minimum. With a minimum of 5, a count of 5 still admits one more and a count of 6 does not.
BOOL _global_budget_spent(CONNECT_MANAGER *cm) {
  return !gcm_is_need_more_res() && cm->_cur_res_num > cm_min_res_num();
}

// The origin flag matters only in origin mode, where other servers are refused. An unknown URL
// type passes here; callers turn it away with _is_known_kind after they have counted it.
BOOL _server_kind_enabled(CONNECT_MANAGER *cm, uint32 url_type, BOOL origin) {
  if (!cm_is_enable_server_download()) return FALSE;
  if (cm->_origin_mode && !origin) return FALSE;
  if (url_type == URL_TYPE_HTTP || url_type == URL_TYPE_HTTPS) return cm_is_enable_http_download();
  if (url_type == URL_TYPE_FTP) return cm_is_enable_ftp_download();
  return TRUE;
}

BOOL _is_known_kind(uint32 url_type) {
  return url_type == URL_TYPE_HTTP || url_type == URL_TYPE_HTTPS || url_type == URL_TYPE_FTP;
}

// FTP resources are made without the referrer. The caller must check both the result and *out,
// since success with a null resource is treated as a case of its own.
int32 _create_server(uint32 url_type, const std::string &url, const std::string &ref, BOOL origin, RESOURCE **out) {
  if (url_type == URL_TYPE_FTP) return g_engine_links.ftp_resource_create(url.c_str(), uint32(url.size()), origin, out);
  return g_engine_links.http_resource_create(url.c_str(), uint32(url.size()), ref.c_str(), uint32(ref.size()),
                                             origin, out);
}

// Replaces an earlier note for the same resource pointer. Notes must be erased when the resource
// goes, or a new resource at the same address would inherit the old key.
void _note(CONNECT_MANAGER *cm, RESOURCE *res, CmResNote note) { cm->_res_notes->notes[res] = std::move(note); }

// What the three URL entry points share once _prepare_server has run. m is the manager resolved
// from the file index, and it may be a sub manager, so later steps must use it instead of the cm
// they were called with.
struct ServerAdd {
  CONNECT_MANAGER *m = nullptr;
  std::string key, ref;
  uint32 hash = 0;
  uint32 url_type = URL_TYPE_UNKNOWN;  // of key, worked out once
};

// The manager of the file index, the URL and referrer with their schemes lower-cased, the URL's
// type, and 7172 for a URL already known or discarded.
int32 _prepare_server(CONNECT_MANAGER *cm, int32 file_index, const char *url, uint32 url_len, const char *ref_url,
                      uint32 ref_len, ServerAdd *a) {
  SD_CHECK(cm_get_sub_connect_manager(cm, file_index, &a->m));
  if (!url || url_len == 0) return INVALID_ARGUMENT;
  // Key and referrer are normalised before hashing, so URLs that differ only in the case of their
  // scheme count as duplicates.
  a->key = _lower_scheme(url, url_len);
  a->ref = _lower_scheme(ref_url, ref_len);
  a->hash = _url_hash(a->key);
  MEDIA_SOURCE source;
  media_source_classify(a->key.c_str(), &source);
  a->url_type = source.url_type;
  return _server_known(a->m, a->hash, a->key) ? int32(CM_SERVER_RES_EXIST) : int32(SUCCESS);
}

// Enters a new server in the map and the idle list, and counts it.
int32 _adopt_server(CONNECT_MANAGER *cm, RESOURCE *res, uint32 hash, const std::string &key) {
  // The push comes first because it can fail. At that point neither the map nor the counts have
  // changed, so destroying the resource is all the undoing needed. This function owns the resource
  // from the call on.
  const int32 ret = list_push(&cm->_idle_server_res_list, res);
  if (ret != SUCCESS) {
    cm_kind_res_destroy(res);
    return sd_pass_err(ret);
  }
  cm_map_insert(cm->_server_hash_map, hash, key, res);
  _note(cm, res, CmResNote{key, hash});
  // The manager's count and the global one rise together; cm_destroy_resource lowers both when
  // called with counted set.
  ++cm->_cur_res_num;
  gcm_add_res_num();
  return SUCCESS;
}

// Appends a CDN copy to the CDN list; on failure it is destroyed again.
int32 _adopt_cdn(CONNECT_MANAGER *cm, RESOURCE *res) {
  const int32 ret = list_push(&cm->_cdn_res_list, res);
  if (ret != SUCCESS) {
    // Callers have already entered the note, and for servers the map entry, so a failed push must
    // take both back before the resource is destroyed. Otherwise the map would keep a dangling
    // pointer and refuse the URL as known.
    cm_map_remove_res(cm->_server_hash_map, res, nullptr, nullptr);
    cm->_res_notes->notes.erase(res);
    cm_kind_res_destroy(res);
    return sd_pass_err(ret);
  }
  // Keeps the highest length the CDN list has reached; the value does not fall when copies are
  // removed later.
  cm->_report._cdn_res_max_num = std::max(cm->_report._cdn_res_max_num, list_size(&cm->_cdn_res_list));
  return SUCCESS;
}

// Adds a CDN copy without asking the global budget or the server switches; the CDN limit takes
// their place. A full list, an unsupported type and a failed creation all return SUCCESS, so the
// caller can't tell from the result that nothing was added.
int32 _add_cdn_server(CONNECT_MANAGER *cm, const std::string &url, const std::string &ref, uint32 url_type) {
  const uint32 hash = _url_hash(url);
  if (list_size(&cm->_cdn_res_list) >= cm_cdn_res_num()) return SUCCESS;
  if (!_is_known_kind(url_type)) return SUCCESS;
  RESOURCE *res = nullptr;
  if (_create_server(url_type, url, ref, FALSE, &res) != SUCCESS || !res) return SUCCESS;
  set_resource_level(res, RESOURCE_SERVER_LEVEL);
  cm_map_insert(cm->_server_hash_map, hash, url, res);
  _note(cm, res, CmResNote{url, hash});
  SD_CHECK(_adopt_cdn(cm, res));
  // Outside CDN mode a copy on Wi-Fi is only listed and waits. In CDN mode, or on any other
  // network type, its pipe is opened right away.
  if (!cm->_cdn_mode && sd_get_net_type() == NET_TYPE_WIFI) return SUCCESS;
  return cm_open_cdn_pipe(cm, res);
}

// Report words of a peer: by source and by NAT class ("added"; "valid" is the next word).
void _peer_counters(uint8 capability, uint8 from, CmResNote *note) {
  // The numbers are word offsets into CM_REPORT_PARA counted from _res_server_total: 20 is
  // _res_tracker_total, 18 _res_hub_total, 2 _res_cdn_total and 4 _res_partner_cdn_total. Moving a
  // field there means changing them here. Other sources leave source_counter as it was.
  switch (from) {
    case CM_PEER_FROM_TRACKER: note->source_counter = 20; break;
    case CM_PEER_FROM_HUB: note->source_counter = 18; break;
    case CM_PEER_FROM_CDN_MANAGER: note->source_counter = 2; break;
    case CM_PEER_FROM_PARTNER_CDN: note->source_counter = 4; break;
    default: break;
  }
  const BOOL we_nated = sd_is_in_nat(sd_get_local_ip()) ? TRUE : FALSE;
  const BOOL peer_nated = is_nated(capability);
  // Picks one of five classes from both sides' NAT state. If we are behind NAT and the peer is
  // public, offset 8 is _res_n2i_total; if both are behind the same NAT, 12 is _res_n2s_total. The
  // same-NAT test is reached only when both sides are behind NAT.
  if (we_nated && !peer_nated) note->nat_counter = 8;
  else if (we_nated && is_same_nat(capability)) note->nat_counter = 12;
  else if (we_nated) note->nat_counter = 10;
  else if (!peer_nated) note->nat_counter = 14;
  else note->nat_counter = 16;
}

// Views the report as an array of 32-bit words from its first field. A negative offset means the
// peer has no counter of that sort and is skipped.
void _count_added(CONNECT_MANAGER *cm, const CmResNote &note) {
  uint32 *words = &cm->_report._res_server_total;
  if (note.source_counter >= 0) ++words[note.source_counter];
  if (note.nat_counter >= 0) ++words[note.nat_counter];
}

// Maps the connect type worked out from the capability to its switch in the settings. Type 0 is
// refused outright, and a type without a case of its own is allowed.
BOOL _connect_type_enabled(uint8 capability) {
  switch (g_engine_links.ptl_get_connect_type(capability)) {
    case 0: return FALSE;
    case 1: return cm_is_enable_p2p_same_nat();
    case 3: return cm_is_enable_p2p_tcp();
    case 5: return cm_is_enable_p2p_udt();
    case 7: return cm_is_enable_punch_hole();
    case 9: return cm_is_enable_p2p_udp_broker();
    case 11: return cm_is_enable_p2p_tcp_broker();
    default: return TRUE;
  }
}

// Both the peer and the P2P switch must be on, and origin mode rules peers out whatever the
// switches say.
BOOL _peers_allowed(CONNECT_MANAGER *cm) {
  return cm_is_enable_peer_download() && cm_is_enable_p2p_download() && !cm->_origin_mode;
}

// Before the first peer of a lower level: levels descending, arrival order within a level.
int32 _insert_by_level(LIST *list, RESOURCE *res) {
  for (LIST_NODE *n = LIST_BEGIN(*list); n != LIST_END(*list); n = LIST_NEXT(n)) {
    // The comparison is strict, so equal levels are passed over and arrival order is kept. Adding
    // a level 3 to 5, 3, 1 puts it before the 1, behind the older 3.
    if (get_resource_level(static_cast<RESOURCE *>(LIST_VALUE(n))) < get_resource_level(res))
      return list_insert(list, res, n);
  }
  return list_push(list, res);
}

// CDN peers are not entered in the peer hash map, so duplicates are found by walking the list.
// Address and TCP port decide alone; the peer id can't, because some sources have it replaced with
// zeros.
BOOL _cdn_peer_listed(CONNECT_MANAGER *cm, uint32 ip, uint16 tcp_port) {
  for (LIST_NODE *n = LIST_BEGIN(cm->_cdn_res_list); n != LIST_END(cm->_cdn_res_list); n = LIST_NEXT(n)) {
    RESOURCE *res = static_cast<RESOURCE *>(LIST_VALUE(n));
    if (!cm_is_peer_res(res)) continue;
    auto it = cm->_res_notes->notes.find(res);
    if (it != cm->_res_notes->notes.end() && it->second.ip == ip && it->second.tcp_port == tcp_port) return TRUE;
  }
  return FALSE;
}

// Visits the manager itself and then its direct sub managers, one level deep. The callback must
// not change _sub_managers, since the walk steps from node to node.
template <typename F>
void _for_each_manager(CONNECT_MANAGER *cm, F f) {
  f(cm);
  for (MAP_NODE *n = MAP_BEGIN(cm->_sub_managers); n != MAP_END(cm->_sub_managers); n = successor(&cm->_sub_managers._inner_set, n))
    f(static_cast<CONNECT_MANAGER *>(MAP_VALUE(n)));
}

template <typename F>
uint32 _sum_managers(CONNECT_MANAGER *cm, F f) {
  uint32 sum = 0;
  _for_each_manager(cm, [&](CONNECT_MANAGER *m) { sum += f(m); });
  return sum;
}

// Wipes the record without freeing anything, so it is meant for fresh storage; on a live record it
// would lose the lists and maps. The lists and the sub manager map need their own init after the
// memset before they can be used.
void _clear_record(CONNECT_MANAGER *cm) {
  memset(cm, 0, sizeof(*cm));
  for (uint32 i = 0; i < kResListCount; ++i) list_init(_res_lists(cm, i));
  for (uint32 i = 0; i < kPipeListCount; ++i) list_init(_pipe_lists(cm, i));
  list_init(&cm->_cdn_res_list);
  list_init(&cm->_cdn_pipe_list);
  map_init(&cm->_sub_managers, _compare_index);
}

void _destroy_pipe_list(CONNECT_MANAGER *cm, LIST *list) {
  void *data = nullptr;
  // Each pipe is popped before it is destroyed, so the list no longer holds it while
  // cm_destroy_pipe runs. A failing pop ends the loop instead of spinning on a list that does not
  // shrink.
  while (list_size(list) > 0 && list_pop(list, &data) == SUCCESS) {
    cm_destroy_pipe(cm, static_cast<DATA_PIPE *>(data));
  }
}

// counted must match how the resources were added: TRUE for those that raised _cur_res_num, FALSE
// for CDN copies. Nothing is remembered as discarded, because the manager itself is going away.
void _destroy_res_list(CONNECT_MANAGER *cm, LIST *list, BOOL counted) {
  void *data = nullptr;
  while (list_size(list) > 0 && list_pop(list, &data) == SUCCESS)
    cm_destroy_resource(cm, static_cast<RESOURCE *>(data), FALSE, counted);
}

}  // namespace

int32 init_connect_manager_module(void) {
  SD_CHECK(build_globla_pipe_function_table());
  SD_CHECK(cm_init_connect_manager_setting());
  // When this last step fails, the settings and the pipe function table are taken down again in
  // reverse order, so the module is not left half set up.
  const int32 ret = gcm_init_struct();
  if (ret != SUCCESS) {
    cm_uninit_connect_manager_setting();
    clear_globla_pipe_function_table();
  }
  return sd_pass_err(ret);
}

// Takes the parts down in the reverse of their setup order.
int32 uninit_connect_manager_module(void) {
  gcm_uninit_struct();
  cm_uninit_connect_manager_setting();
  clear_globla_pipe_function_table();
  return SUCCESS;
}

int32 cm_init_connect_manager(CONNECT_MANAGER *cm, DATA_MANAGER *dm, cm_abandon_callback abandon) {
  if (!cm) return INVALID_ARGUMENT;
  // The caller provides the storage, and whatever it held before is overwritten. The data manager
  // pointer is kept but not owned.
  _clear_record(cm);
  cm->_data_manager = dm;
  cm->_abandon = abandon;
  // Origin mode starts from the setting; cm_set_origin_mode can change it later.
  cm->_origin_mode = cm_is_only_using_origin_server() ? 1 : 0;
  cm->_need_more_server = 1;
  cm->_need_more_peer = 1;
  cm->_create_time = cm_now_ms();
  cm->_server_hash_map = new CM_HASH_MAP;
  cm->_peer_hash_map = new CM_HASH_MAP;
  cm->_discard_server_hash_map = new CM_HASH_MAP;
  cm->_discard_peer_hash_map = new CM_HASH_MAP;
  cm->_res_notes = new tagCM_RES_NOTES;
  pi_init_pipe_interface(&cm->_interface, PIPE_INTERFACE_TASK, -1, 0, pft_get_common_pipe_function_table());
  const int32 ret = gcm_register_connect_manager(cm);
  // Registration comes last, when maps and notes exist, so a failure can go through the normal
  // teardown. The record is then dead, but its storage still belongs to the caller.
  if (ret != SUCCESS) cm_uninit_connect_manager(cm);
  return sd_pass_err(ret);
}

int32 cm_uninit_connect_manager(CONNECT_MANAGER *cm) {
  // _res_notes doubles as the sign of a live manager. It is set to null at the end, so a second
  // teardown returns INVALID_ARGUMENT instead of freeing twice.
  if (!cm || !cm->_res_notes) return INVALID_ARGUMENT;
  for (MAP_NODE *n = MAP_BEGIN(cm->_sub_managers); n != MAP_END(cm->_sub_managers);
       n = successor(&cm->_sub_managers._inner_set, n)) {
    CONNECT_MANAGER *sub = static_cast<CONNECT_MANAGER *>(MAP_VALUE(n));
    // Sub managers go first, each through its own teardown and then sd_free, so they must have
    // come from the matching allocator. The map's nodes stay intact until map_clear, which keeps
    // the walk valid.
    cm_uninit_connect_manager(sub);
    sd_free(sub);
  }
  map_clear(&cm->_sub_managers);
  gcm_unregister_connect_manager(cm);
  // Marks the manager busy for the rest of the teardown, so a close that calls back in while pipes
  // and resources are destroyed finds nothing to do.
  ++cm->_busy;
  // Pipes go before the resources they were opened on, and the resources before the maps and
  // notes, because cm_destroy_resource still looks things up in both.
  for (uint32 i = 0; i < kPipeListCount; ++i) _destroy_pipe_list(cm, _pipe_lists(cm, i));
  cm_close_cdn_pipes(cm);
  for (uint32 i = 0; i < kResListCount; ++i) _destroy_res_list(cm, _res_lists(cm, i), TRUE);
  // CDN copies were not added to _cur_res_num, so they are destroyed uncounted; otherwise the
  // global count would drop too far.
  _destroy_res_list(cm, &cm->_cdn_res_list, FALSE);
  cm->_origin_res = nullptr;
  delete cm->_server_hash_map;
  delete cm->_peer_hash_map;
  delete cm->_discard_server_hash_map;
  delete cm->_discard_peer_hash_map;
  delete cm->_res_notes;
  cm->_server_hash_map = cm->_peer_hash_map = nullptr;
  cm->_discard_server_hash_map = cm->_discard_peer_hash_map = nullptr;
  cm->_res_notes = nullptr;
  --cm->_busy;
  return SUCCESS;
}

int32 cm_get_sub_connect_manager(CONNECT_MANAGER *cm, int32 file_index, CONNECT_MANAGER **out) {
  *out = nullptr;
  if (!cm) return CM_NO_CONNECT_MANAGER;
  // Index -1 stands for the manager itself. Other values, 0 included, are looked up among the sub
  // managers, and a miss gives CM_NO_CONNECT_MANAGER with *out left null. out itself must not be
  // null.
  if (file_index == -1) {
    *out = cm;
    return SUCCESS;
  }
  void *found = nullptr;
  map_find_node(&cm->_sub_managers, reinterpret_cast<void *>(intptr_t(file_index)), &found);
  *out = static_cast<CONNECT_MANAGER *>(found);
  return found ? int32(SUCCESS) : int32(CM_NO_CONNECT_MANAGER);
}

int32 cm_add_server_resource(CONNECT_MANAGER *cm, int32 file_index, const char *url, uint32 url_len,
                             const char *ref_url, uint32 ref_len, uint32 res_type) {
  ServerAdd a;
  SD_CHECK(_prepare_server(cm, file_index, url, url_len, ref_url, ref_len, &a));
  CONNECT_MANAGER *m = a.m;
  const std::string &key = a.key, &ref = a.ref;
  const uint32 hash = a.hash;
  const uint32 url_type = a.url_type;
  // CDN URLs branch off before the budget and the server switches, so neither applies to them.
  if (res_type == CM_SERVER_RES_TYPE_CDN) return _add_cdn_server(m, key, ref, url_type);
  if (_global_budget_spent(m)) return SUCCESS;
  if (!_server_kind_enabled(m, url_type, FALSE)) return SUCCESS;
  // Counted before the type check and before creation, so the total covers URLs that never become
  // a resource. Those cases return SUCCESS; the duplicate check in _prepare_server is what reports
  // a known URL as an error.
  ++m->_report._res_server_total;
  if (!_is_known_kind(url_type)) return SUCCESS;
  RESOURCE *res = nullptr;
  if (_create_server(url_type, key, ref, FALSE, &res) != SUCCESS || !res) return SUCCESS;
  return _adopt_server(m, res, hash, key);
}

// Differs from the plain server path in three ways: the global budget is not asked, origin mode
// does not refuse it, and an unsupported type or failed creation is returned as an error. When
// server downloads are switched off it returns SUCCESS with *out null, so callers must check the
// pointer as well.
int32 cm_add_origin_server_resource(CONNECT_MANAGER *cm, int32 file_index, const char *url, uint32 url_len,
                                    const char *ref_url, uint32 ref_len, RESOURCE **out) {
  if (out) *out = nullptr;
  ServerAdd a;
  SD_CHECK(_prepare_server(cm, file_index, url, url_len, ref_url, ref_len, &a));
  CONNECT_MANAGER *m = a.m;
  const std::string &key = a.key, &ref = a.ref;
  const uint32 hash = a.hash;
  const uint32 url_type = a.url_type;
  if (!_server_kind_enabled(m, url_type, TRUE)) return SUCCESS;
  ++m->_report._res_server_total;
  if (!_is_known_kind(url_type)) return INVALID_URL;
  RESOURCE *res = nullptr;
  const int32 ret = _create_server(url_type, key, ref, TRUE, &res);
  if (ret != SUCCESS) return sd_pass_err(ret);
  if (!res) return -1;
  SD_CHECK(_adopt_server(m, res, hash, key));
  // A borrowed pointer: the resource belongs to the manager's lists, and cm_destroy_resource
  // resets this field when it destroys it. A later origin URL takes the field over while the
  // earlier resource stays listed.
  m->_origin_res = res;
  if (out) *out = res;
  return SUCCESS;
}

// Lists the server among the CDN copies, uncounted, and opens its pipe at once whatever the
// network type or CDN mode. The limit from cm_cdn_res_num is not applied here.
int32 cm_add_quarn_server_resource(CONNECT_MANAGER *cm, int32 file_index, const char *url, uint32 url_len,
                                   const char *ref_url, uint32 ref_len, const char *cookie, uint32 cookie_len) {
  ServerAdd a;
  SD_CHECK(_prepare_server(cm, file_index, url, url_len, ref_url, ref_len, &a));
  CONNECT_MANAGER *m = a.m;
  const std::string &key = a.key, &ref = a.ref;
  const uint32 hash = a.hash;
  const uint32 url_type = a.url_type;
  if (!_is_known_kind(url_type)) return SUCCESS;
  RESOURCE *res = nullptr;
  const int32 ret = _create_server(url_type, key, ref, FALSE, &res);
  if (ret != SUCCESS || !res) return ret == SUCCESS ? -1 : sd_pass_err(ret);
  // Cookies and the flag are set before the pipe is opened further down, so they are in place for
  // its first request. FTP resources get neither.
  if (url_type != URL_TYPE_FTP) {
    if (cookie && cookie_len) g_engine_links.http_resource_set_cookies(res, cookie, cookie_len);
    g_engine_links.http_resource_set_quarn(res, TRUE);
  }
  cm_map_insert(m->_server_hash_map, hash, key, res);
  _note(m, res, CmResNote{key, hash});
  SD_CHECK(_adopt_cdn(m, res));
  return cm_open_cdn_pipe(m, res);
}

int32 cm_add_active_peer_resource(CONNECT_MANAGER *cm, int32 file_index, const char *peer_id, const uint8 *gcid,
                                  uint64 file_size, uint8 capability, uint32 ip, uint16 tcp_port, uint16 udp_port,
                                  uint8 level, uint8 from) {
  CONNECT_MANAGER *m = nullptr;
  SD_CHECK(cm_get_sub_connect_manager(cm, file_index, &m));
  // Peers from this source are dropped without an error and without being counted.
  if (from == CM_PEER_FROM_VIP_HUB) return SUCCESS;
  // CDN peers take the other path before the duplicate check, since they are not kept in the peer
  // map. The index passed on is -1 because m is already the resolved manager.
  if (from == CM_PEER_FROM_PARTNER_CDN || is_cdn(capability))
    return cm_add_cdn_peer_resource(m, -1, peer_id, gcid, file_size, capability, ip, tcp_port, udp_port, level, from);
  const std::string key = _peer_key(peer_id, ip, tcp_port, udp_port);
  const uint32 hash = _peer_hash(peer_id, ip, tcp_port, udp_port);
  if (cm_map_contains(m->_peer_hash_map, hash, key) || cm_map_contains(m->_discard_peer_hash_map, hash, key))
    return CM_PEER_RES_EXIST;
  if (!_peers_allowed(m) || !_connect_type_enabled(capability)) return SUCCESS;
  if (_global_budget_spent(m)) return SUCCESS;
  CmResNote note{key, hash, ip, tcp_port};
  // The note picks its report words and the totals go up before creation, so a peer whose creation
  // fails still counts as added. The offsets stay in the note for cm_mark_res_valid.
  _peer_counters(capability, from, &note);
  _count_added(m, note);
  RESOURCE *res = nullptr;
  if (g_engine_links.p2p_resource_create(peer_id, gcid, file_size, capability, ip, tcp_port, udp_port, level, from,
                                         &res) != SUCCESS ||
      !res)
    return SUCCESS;
  // As with servers, listing comes before map, note and counts, so a failure has only the resource
  // to undo.
  const int32 ret = _insert_by_level(&m->_idle_peer_res_list, res);
  if (ret != SUCCESS) {
    cm_kind_res_destroy(res);
    return sd_pass_err(ret);
  }
  cm_map_insert(m->_peer_hash_map, hash, key, res);
  _note(m, res, std::move(note));
  ++m->_cur_res_num;
  gcm_add_res_num();
  return SUCCESS;
}

int32 cm_add_cdn_peer_resource(CONNECT_MANAGER *cm, int32 file_index, const char *peer_id, const uint8 *gcid,
                               uint64 file_size, uint8 capability, uint32 ip, uint16 tcp_port, uint16 udp_port,
                               uint8 level, uint8 from) {
  (void)level;  // CDN copies rank above every peer
  CONNECT_MANAGER *m = nullptr;
  SD_CHECK(cm_get_sub_connect_manager(cm, file_index, &m));
  if (!_peers_allowed(m)) return SUCCESS;
  if (list_size(&m->_cdn_res_list) >= cm_cdn_res_num()) return SUCCESS;
  if (_cdn_peer_listed(m, ip, tcp_port)) return CM_PEER_RES_EXIST;
  // For these two sources the capability passed in is overwritten and the id replaced by sixteen
  // '0' characters, so what the caller supplied for either is ignored. This must happen before the
  // key, the counters and the creation, which all use the new values.
  if (from == CM_PEER_FROM_CDN_MANAGER || from == CM_PEER_FROM_LIXIAN) {
    set_peer_capability(&capability, FALSE, TRUE, FALSE, TRUE, TRUE, FALSE, FALSE);
    peer_id = kZeroPeerId;
  }
  // The hash is 0 because this peer is not entered in a hash map. The address and TCP port in the
  // note are what _cdn_peer_listed compares.
  CmResNote note{_peer_key(peer_id, ip, tcp_port, udp_port), 0, ip, tcp_port};
  _peer_counters(capability, from, &note);
  _count_added(m, note);
  RESOURCE *res = nullptr;
  if (g_engine_links.p2p_resource_create(peer_id, gcid, file_size, capability, ip, tcp_port, udp_port,
                                         uint8(RESOURCE_SERVER_LEVEL), from, &res) != SUCCESS ||
      !res)
    return SUCCESS;
  set_resource_level(res, RESOURCE_SERVER_LEVEL);
  _note(m, res, std::move(note));
  // _adopt_cdn has already destroyed the resource on failure, so res must not be touched after
  // this return. The failure is not passed on to the caller.
  if (_adopt_cdn(m, res) != SUCCESS) return SUCCESS;
  // Partner CDN and CM_PEER_FROM_LIXIAN peers get a pipe at once, CDN manager peers only in CDN
  // mode. The rest just stay listed.
  const BOOL open = (from == CM_PEER_FROM_CDN_MANAGER && m->_cdn_mode) || from == CM_PEER_FROM_PARTNER_CDN ||
                    from == CM_PEER_FROM_LIXIAN;
  return open ? cm_open_cdn_pipe(m, res) : SUCCESS;
}

BOOL cm_get_origin_mode(CONNECT_MANAGER *cm) { return cm && cm->_origin_mode ? TRUE : FALSE; }

int32 cm_set_origin_mode(CONNECT_MANAGER *cm, BOOL on) {
  if (!cm) return INVALID_ARGUMENT;
  if (on) cm->_origin_mode = 1;
  else if (!cm_is_only_using_origin_server()) cm->_origin_mode = 0;
  return SUCCESS;
}

BOOL cm_is_need_more_server_res(CONNECT_MANAGER *cm, int32 file_index) {
  CONNECT_MANAGER *m = nullptr;
  // An unknown file index needs nothing, so nobody goes looking for resources on its behalf.
  if (cm_get_sub_connect_manager(cm, file_index, &m) != SUCCESS) return FALSE;
  return !m->_refuse_more_res && m->_need_more_server && !m->_origin_mode;
}

BOOL cm_is_need_more_peer_res(CONNECT_MANAGER *cm, int32 file_index) {
  CONNECT_MANAGER *m = nullptr;
  if (cm_get_sub_connect_manager(cm, file_index, &m) != SUCCESS) return FALSE;
  return !m->_refuse_more_res && m->_need_more_peer && !m->_origin_mode;
}

BOOL cm_is_global_need_more_res(void) { return gcm_is_need_more_res(); }

BOOL cm_is_need_more_cdn_res(CONNECT_MANAGER *cm, int32 file_index) {
  CONNECT_MANAGER *m = nullptr;
  if (cm_get_sub_connect_manager(cm, file_index, &m) != SUCCESS) return FALSE;
  return list_size(&m->_cdn_res_list) < cm_cdn_res_num();
}

BOOL cm_is_idle_status(CONNECT_MANAGER *cm, int32 file_index) {
  CONNECT_MANAGER *m = nullptr;
  // An unknown file index counts as idle, unlike the "need more" questions, which answer FALSE.
  if (cm_get_sub_connect_manager(cm, file_index, &m) != SUCCESS) return TRUE;
  return m->_is_idle ? TRUE : FALSE;
}

int32 cm_set_not_idle_status(CONNECT_MANAGER *cm, int32 file_index) {
  CONNECT_MANAGER *m = nullptr;
  SD_CHECK(cm_get_sub_connect_manager(cm, file_index, &m));
  m->_is_idle = 0;
  // The tick counter is reset along with the flag, so idleness has to build up again from zero.
  m->_idle_ticks = 0;
  return SUCCESS;
}

uint32 cm_get_current_task_speed(CONNECT_MANAGER *cm) {
  if (!cm) return 0;
  BOOL server_stall = FALSE, peer_stall = FALSE;
  // Refreshes the stored speeds of this manager only; sub managers add the values they last
  // stored. cm_get_current_task_server_speed and its peer twin measure nothing, so they return
  // what the latest refresh left.
  cm->_server_speed = cm_update_list_pipe_speed(&cm->_working_server_pipe_list, &server_stall);
  cm->_peer_speed = cm_update_list_pipe_speed(&cm->_working_peer_pipe_list, &peer_stall);
  cm->_upload_speed = 0;
  const uint32 working = list_size(&cm->_working_server_pipe_list) + list_size(&cm->_working_peer_pipe_list);
  // Stalled means that both working lists report a stall and at least one pipe is working. Without
  // the count check, two empty lists could pass as a stall.
  cm->_buffer_stall = server_stall && peer_stall && working > 0 ? 1 : 0;
  return cm_get_current_task_server_speed(cm) + cm_get_current_task_peer_speed(cm) + cm_get_cdn_speed(cm);
}

uint32 cm_get_current_task_server_speed(CONNECT_MANAGER *cm) {
  return cm ? _sum_managers(cm, [](CONNECT_MANAGER *m) { return m->_server_speed; }) : 0;
}

uint32 cm_get_current_task_peer_speed(CONNECT_MANAGER *cm) {
  return cm ? _sum_managers(cm, [](CONNECT_MANAGER *m) { return m->_peer_speed; }) : 0;
}

// Unlike the server and peer sums, this measures on every call, in sub managers too, and raises
// each manager's recorded maximum as it goes.
uint32 cm_get_cdn_speed(CONNECT_MANAGER *cm) {
  if (!cm) return 0;
  return _sum_managers(cm, [](CONNECT_MANAGER *m) {
    const uint32 speed = cm_refresh_cdn_speed(m, nullptr);
    m->_max_cdn_speed = std::max(m->_max_cdn_speed, speed);
    return speed;
  });
}

uint32 cm_get_upload_speed(CONNECT_MANAGER *cm) { return cm ? cm->_upload_speed : 0; }

// These counts add up the manager and its sub managers, while the list getters below hand out this
// manager's own list. A count can therefore be larger than the size of the matching list.
#define CM_LIST_COUNT(name, list)                                                                   \
  uint32 name(CONNECT_MANAGER *cm) {                                                                \
    return cm ? _sum_managers(cm, [](CONNECT_MANAGER *m) { return list_size(&m->list); }) : 0;     \
  }
CM_LIST_COUNT(cm_get_connecting_server_pipe_num, _connecting_server_pipe_list)
CM_LIST_COUNT(cm_get_working_server_pipe_num, _working_server_pipe_list)
CM_LIST_COUNT(cm_get_connecting_peer_pipe_num, _connecting_peer_pipe_list)
CM_LIST_COUNT(cm_get_working_peer_pipe_num, _working_peer_pipe_list)
CM_LIST_COUNT(cm_get_working_cdn_pipe_num, _cdn_pipe_list)
#undef CM_LIST_COUNT

#define CM_LIST_GETTER(name, list)                   \
  int32 name(CONNECT_MANAGER *cm, LIST **out) {      \
    *out = cm ? &cm->list : nullptr;                 \
    return cm ? SUCCESS : INVALID_ARGUMENT;          \
  }
CM_LIST_GETTER(cm_get_connecting_server_pipe_list, _connecting_server_pipe_list)
CM_LIST_GETTER(cm_get_working_server_pipe_list, _working_server_pipe_list)
CM_LIST_GETTER(cm_get_connecting_peer_pipe_list, _connecting_peer_pipe_list)
CM_LIST_GETTER(cm_get_working_peer_pipe_list, _working_peer_pipe_list)
CM_LIST_GETTER(cm_get_cdn_pipe_list, _cdn_pipe_list)
#undef CM_LIST_GETTER

int32 cm_get_connect_manager_list(CONNECT_MANAGER *cm, LIST *out) {
  if (!cm || !out) return INVALID_ARGUMENT;
  int32 ret = SUCCESS;
  // Appends to what the list already holds. After a failed push the remaining managers are
  // skipped, but those already added stay in. The entries are borrowed pointers.
  _for_each_manager(cm, [&](CONNECT_MANAGER *m) {
    if (ret == SUCCESS) ret = list_push(out, m);
  });
  return sd_pass_err(ret);
}

BOOL cm_get_excellent_filename(CONNECT_MANAGER *cm, char *buffer, uint32 size) {
  if (!cm || !buffer || size == 0) return FALSE;
  // The first server in use that has a name wins, in list order. The origin is asked last, as it
  // may hold a name without being in use.
  for (LIST_NODE *n = LIST_BEGIN(cm->_using_server_res_list); n != LIST_END(cm->_using_server_res_list);
       n = LIST_NEXT(n)) {
    if (cm_kind_file_name(static_cast<RESOURCE *>(LIST_VALUE(n)), buffer, size)) return TRUE;
  }
  return cm->_origin_res && cm_kind_file_name(cm->_origin_res, buffer, size);
}

int32 cm_get_quarn_info(CONNECT_MANAGER *cm, int32 file_index, CM_QUARN_INFO *out) {
  CONNECT_MANAGER *m = nullptr;
  SD_CHECK(cm_get_sub_connect_manager(cm, file_index, &m));
  out->_words[0] = 1;
  for (LIST_NODE *n = LIST_BEGIN(m->_cdn_res_list); n != LIST_END(m->_cdn_res_list); n = LIST_NEXT(n)) {
    // The count is added to what the caller left in this word, so the structure must be zeroed
    // beforehand.
    if (cm_is_quarn_res(static_cast<RESOURCE *>(LIST_VALUE(n)))) ++out->_words[1];
  }
  out->_words[4] = cm_refresh_cdn_speed(m, cm_is_quarn_res);
  return SUCCESS;
}

CM_REPORT_PARA *cm_get_report_para(CONNECT_MANAGER *cm, int32 file_index) {
  CONNECT_MANAGER *m = nullptr;
  if (cm_get_sub_connect_manager(cm, file_index, &m) != SUCCESS) return nullptr;
  // Points into the live record, so it changes as resources are added and must not be kept past
  // the manager's teardown.
  return &m->_report;
}

int32 cm_set_task_max_pipe(uint32 count) {
  // The network types are compared by order, so cellular and every value above it get the mobile
  // cap. The smaller of cap and request is then stored globally or in the settings, depending on
  // the strategy in force.
  const uint32 cap = sd_get_net_type() >= NET_TYPE_CELLULAR ? CM_MOBILE_MAX_PIPE : CM_OFFLINE_MAX_PIPE;
  count = std::min(count, cap);
  if (gcm_is_global_strategy()) return gcm_set_max_pipe_num(count);
  return cm_set_settings_max_pipe(count);
}

int32 cm_pause_global_pipes(void) {
  // On a cellular or higher network type with a video task running, the pause is skipped and
  // SUCCESS returned, so success does not prove that the pipes are paused.
  if (sd_get_net_type() >= NET_TYPE_CELLULAR && g_engine_links.vdm_get_vod_task_num() != 0) return SUCCESS;
  return pause_global_pipes();
}

int32 cm_resume_global_pipes(void) { return resume_global_pipes(); }

int32 cm_do_global_connect_dispatch(void) { return gcm_do_connect_dispatch(); }

// Any pipe that is not P2P counts as a server pipe, so a new pipe type would land on the server
// side by default.
BOOL cm_is_server_pipe(const DATA_PIPE *pipe) { return pipe->_data_pipe_type != P2P_PIPE; }
BOOL cm_is_peer_res(const RESOURCE *res) { return res->_resource_type == PEER_RESOURCE; }

void cm_mark_res_valid(CONNECT_MANAGER *cm, RESOURCE *res) {
  // Only the step from new to valid is counted, so a resource that is reported again does not
  // raise the totals twice.
  if (get_resource_state(res) != int32(RESOURCE_STATE_NEW)) return;
  set_resource_state(res, int32(RESOURCE_STATE_VALID));
  res->_retry_times = 0;
  res->_retry_interval = 0;
  uint32 *words = &cm->_report._res_server_total;
  if (!cm_is_peer_res(res)) {
    ++cm->_report._res_server_valid;
    return;
  }
  auto it = cm->_res_notes->notes.find(res);
  if (it == cm->_res_notes->notes.end()) return;
  // Each "valid" word directly follows its "added" word. A tracker peer was counted at offset 20,
  // so it is now counted at 21, _res_tracker_valid.
  if (it->second.source_counter >= 0) ++words[it->second.source_counter + 1];
  if (it->second.nat_counter >= 0) ++words[it->second.nat_counter + 1];
}

// The caller must already have taken the resource off its list, since no list is searched here.
// With remember set, its key moves to the discard map with a null value, so naming it again is
// answered as a duplicate. A resource that was not in the live map leaves nothing to remember.
int32 cm_destroy_resource(CONNECT_MANAGER *cm, RESOURCE *res, BOOL remember, BOOL counted) {
  uint32 hash = 0;
  std::string key;
  CM_HASH_MAP *live = cm_is_peer_res(res) ? cm->_peer_hash_map : cm->_server_hash_map;
  CM_HASH_MAP *discarded = cm_is_peer_res(res) ? cm->_discard_peer_hash_map : cm->_discard_server_hash_map;
  if (cm_map_remove_res(live, res, &hash, &key) && remember) cm_map_insert(discarded, hash, key, nullptr);
  cm->_res_notes->notes.erase(res);
  // The wrap lies inside the resource, so it has to be released before the resource is destroyed
  // on the last line.
  gcm_release_wrap(&res->_global_wrap);
  if (res == cm->_origin_res) cm->_origin_res = nullptr;
  if (counted) {
    // Guards the unsigned count against wrapping below zero.
    if (cm->_cur_res_num > 0) --cm->_cur_res_num;
    gcm_sub_res_num();
  }
  return cm_kind_res_destroy(res);
}

// The pointer leads into the note and dies with it, so copy the key before destroying the
// resource. Null means that there is no note.
const std::string *cm_res_key(CONNECT_MANAGER *cm, RESOURCE *res) {
  auto it = cm->_res_notes->notes.find(res);
  return it == cm->_res_notes->notes.end() ? nullptr : &it->second.key;
}
