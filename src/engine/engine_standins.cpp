// What the engine does while a module beside the task manager is not linked in: its module steps
// stay empty (nothing to start), hub queries go out and are never answered, every other call finds
// nothing to do.
#include "engine/engine_standins.h"

namespace {

// Serves the five report slots that take a task: a report that goes nowhere reads as delivered, so
// the task manager sees no error from it.
int32 task_op_ok(P2SP_TASK *) { return SUCCESS; }
int32 global_op(void) { return SUCCESS; }
// Serves four yes/no slots: no peer resource counts as a CDN, no HTTP resource as quarn, and
// neither HTTP nor FTP resources claim range support.
BOOL res_no(struct tagRESOURCE *) { return FALSE; }
int32 res_from(struct tagRESOURCE *) { return 0; }
uint8 res_capability(struct tagRESOURCE *) { return 0; }
// The ranges are ignored and SUCCESS is returned, so a caller can't tell from the result that
// nothing was assigned.
int32 p2p_ranges(struct tagDATA_PIPE *, const RANGE *, BOOL) { return SUCCESS; }
int32 pipe_ranges(struct tagDATA_PIPE *, const RANGE *) { return SUCCESS; }
// Also fills the three pipe close slots, which have the same signature. Nothing is measured or
// released.
int32 pipe_speed(struct tagDATA_PIPE *) { return SUCCESS; }
int32 write_mode(DATA_MANAGER *, uint32) { return SUCCESS; }
int32 no_http_res(const char *, uint32, const char *, uint32, BOOL, struct tagRESOURCE **out) {
  *out = nullptr;
  return NOT_SUPPORTED;
}
int32 no_ftp_res(const char *, uint32, BOOL, struct tagRESOURCE **out) {
  *out = nullptr;
  return NOT_SUPPORTED;
}
int32 no_peer_res(const char *, const uint8 *, uint64, uint8, uint32, uint16, uint16, uint8, uint8,
                  struct tagRESOURCE **out) {
  *out = nullptr;
  return NOT_SUPPORTED;
}
int32 res_destroy(struct tagRESOURCE **res) {
  *res = nullptr;
  return SUCCESS;
}
// On FALSE the name buffer is left unwritten, so the caller must not read it.
BOOL res_name(struct tagRESOURCE *, char *, uint32, BOOL) { return FALSE; }
int32 res_text(struct tagRESOURCE *, const char *, uint32) { return SUCCESS; }
int32 res_flag(struct tagRESOURCE *, BOOL) { return SUCCESS; }
int32 no_pipe(DATA_MANAGER *, struct tagRESOURCE *, struct tagDATA_PIPE **out) {
  *out = nullptr;
  return NOT_SUPPORTED;
}
// Opening fails while closing succeeds, so cleanup code can close without handling an error.
int32 pipe_open(struct tagDATA_PIPE *) { return NOT_SUPPORTED; }
uint32 no_connect_type(uint8) { return 0; }
// Without the peer protocol the hash folds the key's text; equality is checked on the full key.
int32 peer_hash(const char *peer_id, uint32 id_len, uint32 ip, uint16 tcp_port, uint16 udp_port, uint32 *hash) {
  // With id "ab", ip 0, TCP port 80 and UDP port 0, the text gives 97 * 31 + 98 = 3105, and 80
  // shifted left by 16 is 5242880, so the hash is 5245985. The TCP port lands in the upper half
  // and the UDP port in the lower, so swapped ports normally give different values.
  uint32 h = 0;
  // The uint8 cast keeps a character above 127 from being sign-extended, and the unsigned product
  // simply wraps on long ids.
  for (uint32 i = 0; i < id_len; ++i) h = h * 31 + uint8(peer_id[i]);
  *hash = h ^ ip ^ (uint32(tcp_port) << 16) ^ udp_port;
  return SUCCESS;
}
// Compares addresses, not contents: two separate records count as different even when they
// describe one peer.
BOOL peer_equal(struct tagRESOURCE *a, struct tagRESOURCE *b) { return a == b; }
int32 copy_lack_info(struct tagRESOURCE *, struct tagRESOURCE *) { return SUCCESS; }
// The block must still be answered, because a caller's thread may be waiting on its event;
// returning without ec_call_answer would leave that thread blocked. The -1 tells it that the call
// failed.
void answer_no_module(void *block) { ec_call_answer(static_cast<EC_CALL_BLOCK *>(block), -1); }
int32 vod_stop_report(P2SP_TASK *, const struct tagVOD_STOP_STAT *) { return SUCCESS; }
int32 set_folder(const char *, uint32) { return SUCCESS; }
int32 speed_limit(uint32, uint32) { return SUCCESS; }
// Serves both get and post. The id behind the second argument is not written, so it has no meaning
// after the -1.
int32 http_start(void *, uint32 *) { return -1; }
int32 http_close(uint32) { return -1; }
// Any non-null request is reported as complete. Both out pointers are written unchecked.
int32 http_fields(const void *request, BOOL, BOOL *complete, int32 *priority) {
  *complete = request != nullptr;
  *priority = -1;
  return SUCCESS;
}

// Without the hub client a query goes nowhere: sent, never answered.
int32 add_handlers(res_query_add_server_handler, res_query_add_peer_handler) { return SUCCESS; }
// The handler is dropped while SUCCESS is returned, so the task's query state stays at
// RES_QUERY_REQING until pt_stop_query ends it. An error here would instead make pt_start_query
// fail.
int32 query_shub_cid(void *, res_query_shub_handler, const uint8 *, uint64, BOOL, const void *, uint8, uint32, uint32,
                     uint32, uint32) {
  return SUCCESS;
}
int32 query_shub_url(void *, res_query_shub_handler, const char *, const char *, uint8, uint32, uint32, uint32) {
  return SUCCESS;
}
int32 query_phub(void *, res_query_phub_handler, const uint8 *, const uint8 *, uint64, uint32, uint32) {
  return SUCCESS;
}
int32 query_tracker(void *, res_query_tracker_handler, uint32, const uint8 *, uint64, uint32, uint32, uint32, uint32) {
  return SUCCESS;
}
int32 query_cdn(void *, res_query_cdn_handler, uint32, const uint8 *, uint64) { return SUCCESS; }
// pt_stop_query ignores this result and sets the state to RES_QUERY_END itself.
int32 query_cancel(void *, uint32) { return SUCCESS; }

}  // namespace

// Writes each slot below without looking at what it holds, so it has to run before a real module
// stores its own functions, or it would replace them. The module init and uninit slots are not
// touched here; while those are null, the steps in engine_modules.cpp return SUCCESS.
void engine_standins_fill(ENGINE_LINKS *l) {
  l->p2p_is_cdn_resource = res_no;
  l->p2p_get_from = res_from;
  l->p2p_get_capability = res_capability;
  l->http_resource_is_quarn = res_no;
  l->p2p_pipe_change_ranges = p2p_ranges;
  l->http_pipe_change_ranges = pipe_ranges;
  l->ftp_pipe_change_ranges = pipe_ranges;
  l->p2p_pipe_get_speed = pipe_speed;
  l->http_pipe_get_speed = pipe_speed;
  l->ftp_pipe_get_speed = pipe_speed;
  l->file_info_set_write_mode = write_mode;
  l->http_resource_create = no_http_res;
  l->ftp_resource_create = no_ftp_res;
  l->p2p_resource_create = no_peer_res;
  l->http_resource_destroy = res_destroy;
  l->ftp_resource_destroy = res_destroy;
  l->p2p_resource_destroy = res_destroy;
  l->http_resource_is_support_range = res_no;
  l->ftp_resource_is_support_range = res_no;
  l->http_resource_get_file_name = res_name;
  l->ftp_resource_get_file_name = res_name;
  l->http_resource_set_cookies = res_text;
  l->http_resource_set_quarn = res_flag;
  l->http_pipe_create = no_pipe;
  l->ftp_pipe_create = no_pipe;
  l->p2p_pipe_create = no_pipe;
  l->http_pipe_open = pipe_open;
  l->ftp_pipe_open = pipe_open;
  l->p2p_pipe_open = pipe_open;
  l->http_pipe_close = pipe_speed;
  l->ftp_pipe_close = pipe_speed;
  l->p2p_pipe_close = pipe_speed;
  l->ptl_get_connect_type = no_connect_type;
  l->get_peer_hash_value = peer_hash;
  l->is_peer_res_equal = peer_equal;
  l->p2p_resource_copy_lack_info = copy_lack_info;
  l->emb_reporter_common_stop_task = vod_stop_report;
  l->sl_set_speed_limit = speed_limit;
  l->sd_http_get = http_start;
  l->sd_http_post = http_start;
  l->sd_http_close = http_close;
  l->sd_http_clear = global_op;
  l->sd_http_request_fields = http_fields;
  l->res_query_update_hub = global_op;
  l->res_query_register_add_resource_handler = add_handlers;
  l->res_query_shub_by_cid = query_shub_cid;
  l->res_query_shub_by_url = query_shub_url;
  l->res_query_phub = query_phub;
  l->res_query_tracker = query_tracker;
  l->res_query_cdn_manager = query_cdn;
  l->res_query_cancel = query_cancel;
  l->reporter_dw_stat = task_op_ok;
  l->reporter_dw_fail = task_op_ok;
  l->emb_reporter_common_task_download_stat = task_op_ok;
  l->emb_reporter_common_task_download_fail = task_op_ok;
  l->reporter_insertsres = task_op_ok;
  l->reporter_set_version_handle = answer_no_module;
  l->reporter_new_install_handle = answer_no_module;
  l->reporter_mobile_user_action_to_file_handle = answer_no_module;
  l->reporter_init = set_folder;
  l->reporter_uninit = global_op;
  l->force_close_res_query_module_res = global_op;
  l->force_close_report_module_res = global_op;
  l->force_close_ptl_modular_res = global_op;
  l->force_close_http_server_module_res = global_op;
  l->force_close_socket_proxy_res = global_op;
}
