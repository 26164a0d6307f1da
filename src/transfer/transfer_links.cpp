// Registers the transfer library with the engine: points the engine's link table at the socket,
// HTTP, FTP, peer and hub modules, since the engine itself names none of them.
#include "transfer/transfer_links.h"

#include "engine/engine_links.h"
#include "engine/vod/vod_data_manager.h"
#include "platform/sd_errcode.h"
#include "transfer/socket/cmd_proxy.h"
#include "transfer/ftp/ftp_data_pipe.h"
#include "transfer/ftp/ftp_resource.h"
#include "transfer/http/http_data_pipe.h"
#include "transfer/http/http_resource.h"
#include "transfer/http/mini_http.h"
#include "transfer/p2p/p2p_data_pipe.h"
#include "transfer/p2p/p2p_resource.h"
#include "transfer/ptl/ptl_connect.h"
#include "transfer/ptl/ptl_modular.h"
#include "transfer/hub/reporter.h"
#include "transfer/hub/reporter_cmd.h"
#include "transfer/hub/res_query.h"
#include "transfer/socket/socket_encap_http.h"
#include "transfer/socket/socket_proxy.h"
#include "transfer/socket/speed_limit.h"
#include "transfer/socket/tcp_device.h"
#include "transfer/udt/udt_modular.h"

namespace {

// Adapts the transfer functions to the signatures of the engine's link table and stores them
// there. Functions whose types already agree are assigned directly; the others go through small
// wrappers that cast the generic RESOURCE to its own kind, reorder or drop arguments, or convert a
// result. pt_register_engine_links is the way in: it fills the general entries, runs the three
// register helpers and then lets the lower transport modules register themselves. The module init
// functions are only stored here, not called.
BOOL _resource_is_quarn(RESOURCE *res) {
  // The type test has to come before the cast, so that a null or a resource of another kind
  // answers FALSE and is never read as an HTTP_RESOURCE.
  if (!res || get_resource_type(res) != int32(HTTP_RESOURCE_TYPE)) return FALSE;
  return http_resource_is_quarn(reinterpret_cast<HTTP_RESOURCE *>(res));
}

// The connect manager makes and opens resources and pipes of each kind through these.
template <class Kind, int32 (*destroy)(Kind **)>
int32 _destroy(RESOURCE **res) {
  // The destroy functions take a Kind **, so they get the address of a local copy instead of the
  // caller's RESOURCE ** under another type. The caller's pointer is already null when destroy
  // runs and stays null whatever it returns. res itself must not be null.
  Kind *kind = reinterpret_cast<Kind *>(*res);
  *res = nullptr;
  return destroy(&kind);
}

// The function is a template argument, so each instance is a plain function whose address fits a
// table entry. The kind of the resource is not checked: the caller must use the entry that belongs
// to it.
template <class Kind, BOOL (*supports)(Kind *)>
BOOL _is_support_range(RESOURCE *res) {
  return supports(reinterpret_cast<Kind *>(res));
}

// Works like _is_support_range, with the same demand on the resource's kind.
template <class Kind, BOOL (*get)(Kind *, char *, uint32, BOOL)>
BOOL _get_file_name(RESOURCE *res, char *buffer, uint32 size, BOOL force) {
  return get(reinterpret_cast<Kind *>(res), buffer, size, force);
}

int32 _http_resource_create(const char *url, uint32 len, const char *ref, uint32 ref_len, BOOL origin,
                            RESOURCE **out) {
  // The caller gets the address of the RESOURCE inside the HTTP one, or null if none was made, and
  // out is written on failure too. The wrappers that cast back to HTTP_RESOURCE need _base to stay
  // at the very start of the struct.
  HTTP_RESOURCE *res = nullptr;
  const int32 ret = http_resource_create(url, len, ref, ref_len, origin, &res);
  *out = res ? &res->_base : nullptr;
  return ret;
}

// Unlike _resource_is_quarn this does not look at the type, so the caller must pass an HTTP
// resource; the same holds for _http_resource_set_quarn.
int32 _http_resource_set_cookies(RESOURCE *res, const char *text, uint32 len) {
  return http_resource_set_cookies(reinterpret_cast<HTTP_RESOURCE *>(res), text, len);
}

int32 _http_resource_set_quarn(RESOURCE *res, BOOL on) {
  return http_resource_set_quarn(reinterpret_cast<HTTP_RESOURCE *>(res), on);
}

// Here the whole object is cast instead of taking a member's address, so a null result stays null
// without a test. FTP_RESOURCE must therefore begin with its RESOURCE part.
int32 _ftp_resource_create(const char *url, uint32 len, BOOL origin, RESOURCE **out) {
  FTP_RESOURCE *res = nullptr;
  const int32 ret = ftp_resource_create(url, len, origin, &res);
  *out = reinterpret_cast<RESOURCE *>(res);
  return ret;
}

// Needed only for the type of the resource argument; http_pipe_create already has the table's
// signature and is stored as it is.
int32 _ftp_pipe_create(DATA_MANAGER *dm, RESOURCE *res, DATA_PIPE **out) {
  return ftp_pipe_create(dm, reinterpret_cast<FTP_RESOURCE *>(res), out);
}

// Each template instance names a kind together with its function. Pairing HTTP_RESOURCE with an
// FTP function does not compile, because the function's parameter type is built from the kind.
void _register_kinds(ENGINE_LINKS *links) {
  links->http_resource_create = _http_resource_create;
  links->http_resource_destroy = _destroy<HTTP_RESOURCE, http_resource_destroy>;
  links->http_resource_is_support_range = _is_support_range<HTTP_RESOURCE, http_resource_is_support_range>;
  links->http_resource_get_file_name = _get_file_name<HTTP_RESOURCE, http_resource_get_file_name>;
  links->http_resource_set_cookies = _http_resource_set_cookies;
  links->http_resource_set_quarn = _http_resource_set_quarn;
  links->http_pipe_create = http_pipe_create;
  links->http_pipe_open = http_pipe_open;
  links->http_pipe_close = http_pipe_close;
  links->ftp_resource_create = _ftp_resource_create;
  links->ftp_resource_destroy = _destroy<FTP_RESOURCE, ftp_resource_destroy>;
  links->ftp_resource_is_support_range = _is_support_range<FTP_RESOURCE, ftp_resource_is_support_range>;
  links->ftp_resource_get_file_name = _get_file_name<FTP_RESOURCE, ftp_resource_get_file_name>;
  links->ftp_pipe_create = _ftp_pipe_create;
  links->ftp_pipe_open = ftp_pipe_open;
  links->ftp_pipe_close = ftp_pipe_close;
}


// The play record is the player's eighteen words, kept as they came.
static_assert(sizeof(VOD_STOP_STAT) == REPORT_VOD_WORDS * sizeof(uint32), "the stop report reads 18 words");
// Passes the record on as an array of 32-bit words. The assertion above fixes its size at 18 * 4 =
// 72 bytes, so an added field stops the build. It checks the size only: swapping two fields still
// compiles but changes which word carries which value.
int32 _emb_stop_task(P2SP_TASK *task, const VOD_STOP_STAT *stat) {
  return emb_reporter_common_stop_task(task, reinterpret_cast<const uint32 *>(stat));
}

// The names agree on both sides except for three entries: the stop report goes through
// _emb_stop_task, and reporter_init and reporter_uninit are given the action file functions, not
// the module's start and stop.
void _register_hub_clients(ENGINE_LINKS *links) {
  links->init_res_query_module = init_res_query_module;
  links->uninit_res_query_module = uninit_res_query_module;
  links->force_close_res_query_module_res = force_close_res_query_module_res;
  links->res_query_update_hub = res_query_update_hub;
  links->res_query_register_add_resource_handler = res_query_register_add_resource_handler;
  links->res_query_shub_by_cid = res_query_shub_by_cid;
  links->res_query_shub_by_url = res_query_shub_by_url;
  links->res_query_phub = res_query_phub;
  links->res_query_tracker = res_query_tracker;
  links->res_query_cdn_manager = res_query_cdn_manager;
  links->res_query_cancel = res_query_cancel;
  links->init_reporter_module = init_reporter_module;
  links->uninit_reporter_module = uninit_reporter_module;
  links->force_close_report_module_res = force_close_report_module_res;
  links->reporter_set_version_handle = reporter_set_version_handle;
  links->reporter_new_install_handle = reporter_new_install_handle;
  links->reporter_mobile_user_action_to_file_handle = reporter_mobile_user_action_to_file_handle;
  links->reporter_dw_stat = reporter_dw_stat;
  links->reporter_dw_fail = reporter_dw_fail;
  links->reporter_insertsres = reporter_insertsres;
  links->emb_reporter_common_task_download_stat = emb_reporter_common_task_download_stat;
  links->emb_reporter_common_task_download_fail = emb_reporter_common_task_download_fail;
  links->emb_reporter_common_stop_task = _emb_stop_task;
  links->reporter_init = reporter_init_action_file;
  links->reporter_uninit = reporter_uninit_action_file;
}

// The table has out last where p2p_resource_create wants it first; the rest keep their order. Both
// ports are uint16, and capability, level and from are all uint8, so swapping two of them would
// compile without an error.
int32 _p2p_resource_create(const char *peer_id, const uint8 *gcid, uint64 file_size, uint8 capability, uint32 ip,
                           uint16 tcp_port, uint16 udp_port, uint8 level, uint8 from, RESOURCE **out) {
  return p2p_resource_create(out, peer_id, gcid, file_size, capability, ip, tcp_port, udp_port, level, from);
}

// The table has no counterpart for the fourth argument of p2p_pipe_create, so pipes made through
// the engine pass null there.
int32 _p2p_pipe_create(DATA_MANAGER *dm, RESOURCE *res, DATA_PIPE **out) { return p2p_pipe_create(dm, res, out, nullptr); }

uint32 _connect_type(uint8 capability) { return uint32(ptl_get_connect_type(capability)); }

// Peers are filed under their TCP port.
int32 _peer_hash(const char *peer_id, uint32 id_len, uint32 ip, uint16 tcp_port, uint16, uint32 *hash) {
  // The unnamed port argument is left out of the hash, so peers that differ in that port alone get
  // the same value.
  return get_peer_hash_value(peer_id, id_len, ip, tcp_port, hash);
}

// Two records of which one is no peer's are not equal.
BOOL _peer_equal(RESOURCE *a, RESOURCE *b) { return is_peer_res_equal(a, b) == 1 ? TRUE : FALSE; }

// p2p_resource_destroy needs no _destroy instance, unlike the HTTP and FTP ones, because it
// already takes the table's RESOURCE **.
void _register_peers(ENGINE_LINKS *links) {
  links->init_p2p_module = init_p2p_module;
  links->uninit_p2p_module = uninit_p2p_module;
  links->p2p_is_cdn_resource = p2p_is_cdn_resource;
  links->p2p_get_from = p2p_get_from;
  links->p2p_get_capability = p2p_get_capability;
  links->p2p_pipe_change_ranges = p2p_pipe_change_ranges;
  links->p2p_pipe_get_speed = p2p_pipe_get_speed;
  links->p2p_resource_create = _p2p_resource_create;
  links->p2p_resource_destroy = p2p_resource_destroy;
  links->p2p_pipe_create = _p2p_pipe_create;
  links->p2p_pipe_open = p2p_pipe_open;
  links->p2p_pipe_close = p2p_pipe_close;
  links->ptl_get_connect_type = _connect_type;
  links->get_peer_hash_value = _peer_hash;
  links->is_peer_res_equal = _peer_equal;
  links->p2p_resource_copy_lack_info = p2p_resource_copy_lack_info;
}

}  // namespace

// This has to run before the engine calls through any of these entries. A second call stores the
// same addresses again.
int32 pt_register_engine_links(void) {
  ENGINE_LINKS *links = &g_engine_links;
  links->init_socket_proxy_module = init_socket_proxy_module;
  links->uninit_socket_proxy_module = uninit_socket_proxy_module;
  links->init_cmd_proxy_module = init_cmd_proxy_module;
  links->uninit_cmd_proxy_module = uninit_cmd_proxy_module;
  links->sl_set_speed_limit = sl_set_speed_limit;
  links->http_resource_is_quarn = _resource_is_quarn;
  links->init_ftp_pipe_module = init_ftp_pipe_module;
  links->uninit_ftp_pipe_module = uninit_ftp_pipe_module;
  links->ftp_pipe_change_ranges = ftp_pipe_change_ranges;
  links->ftp_pipe_get_speed = ftp_pipe_get_speed;
  links->force_close_http_server_module_res = force_close_http_server_module_res;
  links->init_http_pipe_module = init_http_pipe_module;
  links->uninit_http_pipe_module = uninit_http_pipe_module;
  links->http_pipe_change_ranges = http_pipe_change_ranges;
  links->http_pipe_get_speed = http_pipe_get_speed;
  links->init_mini_http = init_mini_http;
  links->uninit_mini_http = uninit_mini_http;
  links->sd_http_get = sd_http_get;
  links->sd_http_post = sd_http_post;
  links->sd_http_close = sd_http_close;
  links->sd_http_clear = sd_http_clear;
  links->sd_http_request_fields = sd_http_request_fields;
  links->init_ptl_modular = init_ptl_modular;
  links->uninit_ptl_modular = uninit_ptl_modular;
  links->force_close_ptl_modular_res = force_close_ptl_modular_res;
  links->force_close_socket_proxy_res = force_close_socket_proxy_res;
  // The three helpers write entries that are not set above or by each other, so their order is
  // free.
  _register_kinds(links);
  _register_hub_clients(links);
  _register_peers(links);
  // These calls do not take the engine's table. The TCP one fills g_ptl_links, so its start step
  // and device functions are in place before the transfer layer looks them up.
  udt_register_ptl_links();
  tcp_register_ptl_links();
  ptl_register_connect_links();
  socket_encap_http_register();
  return SUCCESS;
}
