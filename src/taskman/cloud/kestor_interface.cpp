// The cloud-storage client's state, its module start and stop, and the operations that start
// the account, logout and upload-query actions.
#include "taskman/cloud/kestor_interface.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/device/device_facts.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "taskman/runtime/em_settings.h"
#include "taskman/cloud/kestor_file_mgr.h"
#include "taskman/cloud/kestor_protocol.h"
#include "taskman/cloud/kestor_upload_task.h"

const char KS_DEFAULT_HOST[] = "cloud.lumeo.invalid";
const char KS_DEVICE[] = "Apple Kestor 1.0";

namespace {

// The login and device data that the request builders read. It is zeroed whole by ks_uninit_mgr.
KS_BASE g_base;
std::atomic<int32> g_ks_state{KS_LOGGED_OUT};
char g_host[EM_SETTINGS_BUFFER];
uint32 g_port = KS_DEFAULT_PORT;

// A null text becomes an empty string, and one that is too long is cut to size - 1 characters.
void _set_text(char *field, uint32 size, const char *text) { snprintf(field, size, "%s", text != nullptr ? text : ""); }

// "ks.host" and "ks.port"; a missing or unreadable setting keeps the default.
void _read_address(void) {
  char host[EM_SETTINGS_BUFFER];
  snprintf(host, sizeof host, "%s", KS_DEFAULT_HOST);
  if (em_settings_get_str_item("ks.host", host) != SUCCESS || host[0] == '\0') {
    // The failed read may have changed the buffer, so the default is written again.
    snprintf(host, sizeof host, "%s", KS_DEFAULT_HOST);
  }
  snprintf(g_host, sizeof g_host, "%s", host);
  int32 port = KS_DEFAULT_PORT;
  // Port 8080 is kept, while 0, -1 and 70000 fall back to the default.
  if (em_settings_get_int_item("ks.port", &port) != SUCCESS || port <= 0 || port > 65535) port = KS_DEFAULT_PORT;
  g_port = uint32(port);
}

// Builds and starts one action; any failure frees it.
int32 _start(KS_ACTION *action, int32 (*build)(const KS_BASE *, KS_ACTION *)) {
  // The action is still unlisted here, so freeing it directly is enough. Once handed to
  // ks_start_action, that function frees it on failure.
  int32 ret = build(&g_base, action);
  if (ret != SUCCESS) {
    ks_free_action(action);
    return ret;
  }
  return ks_start_action(action);
}

// Adapts ks_build_req_query, which takes the output buffer and length separately, to the signature
// _start expects.
int32 _build_query(const KS_BASE *base, KS_ACTION *action) {
  return ks_build_req_query(base, action, action->request, &action->request_len);
}

}  // namespace

KS_BASE *ks_get_base(void) { return &g_base; }

int32 ks_init_mgr(void) {
  // Refused while a login is in any other state, since the fields below would be overwritten under
  // it.
  if (g_ks_state != KS_LOGGED_OUT) return KS_ERR_STATE;
  _set_text(g_base.device, sizeof g_base.device, KS_DEVICE);
  // The platform's text is taken whatever it answers: a machine without a hardware address still
  // has its stand-in id.
  memset(g_base.peer_id, 0, sizeof g_base.peer_id);
  get_peerid(g_base.peer_id, sizeof g_base.peer_id);
  // Ends the text even if the platform filled the whole field.
  g_base.peer_id[sizeof g_base.peer_id - 1] = '\0';
  memset(g_base.device_name, 0, sizeof g_base.device_name);
  sd_get_device_name(g_base.device_name, sizeof g_base.device_name);
  g_base.device_name[sizeof g_base.device_name - 1] = '\0';
  ks_clear_actions();
  return SUCCESS;
}

// Back to the first state, so a later start in the same process finds no login left over.
int32 ks_uninit_mgr(void) {
  memset(&g_base, 0, sizeof g_base);
  g_ks_state = KS_LOGGED_OUT;
  return SUCCESS;
}

int32 ks_clean(void) {
  // The actions go first, because their handling looks up and changes nodes of the tree that is
  // closed next.
  ks_clear_actions();
  return ks_close_tree();
}

int32 init_kestor_module(void) {
  _read_address();
  init_ks_file_mgr();
  init_ks_upload_task();
  // The first try fails when an earlier run left a login state behind. Resetting the manager puts
  // the state back to KS_LOGGED_OUT, so the second try passes that check.
  if (ks_init_mgr() != SUCCESS) {
    ks_uninit_mgr();
    ks_init_mgr();
  }
  return SUCCESS;
}

int32 uninit_kestor_module(void) {
  // Comes before the upload module stops, because cancelling an upload action still calls
  // ks_destroy_upload_task.
  ks_clean();
  ks_uninit_mgr();
  uninit_ks_upload_task();
  uninit_ks_file_mgr();
  return SUCCESS;
}

int32 ks_set_ks_state(int32 state) {
  g_ks_state = state;
  return SUCCESS;
}

int32 ks_get_ks_state(void) { return g_ks_state; }

int32 ks_set_user_id(uint64 user_id) {
  g_base.user_id = user_id;
  return SUCCESS;
}

int32 ks_set_jump_key(const char *key) {
  _set_text(g_base.jump_key, sizeof g_base.jump_key, key);
  return SUCCESS;
}

int32 ks_set_session_id(const char *session_id) {
  _set_text(g_base.session_id, sizeof g_base.session_id, session_id);
  return SUCCESS;
}

int32 ks_get_aes_key(char *buffer, uint32 size) {
  if (buffer == nullptr || size == 0) return INVALID_ARGUMENT;
  // What comes out is a complete Cookie header line: the jump key "abc" gives "Cookie:
  // sessionid=abc". If it does not fit, the buffer holds a shortened line and the result is
  // INVALID_ARGUMENT.
  int n = snprintf(buffer, size, "Cookie: sessionid=%s", g_base.jump_key);
  return n >= 0 && uint32(n) < size ? SUCCESS : INVALID_ARGUMENT;
}

int32 ks_set_login_time_stamp(int32 seconds) {
  g_base.login_time = seconds;
  return SUCCESS;
}

int32 ks_set_user_space(int32 total_kb, int32 used_kb) {
  g_base.total_kb = total_kb;
  g_base.used_kb = used_kb;
  return SUCCESS;
}

int32 ks_set_cookie(const char *cookie) {
  _set_text(g_base.cookie, sizeof g_base.cookie, cookie);
  return SUCCESS;
}

int32 ks_set_ref_page(const char *ref_page) {
  _set_text(g_base.ref_page, sizeof g_base.ref_page, ref_page);
  return SUCCESS;
}

// Until _read_address has run the host is empty, and the default stands in for it.
const char *ks_get_host(void) { return g_host[0] != '\0' ? g_host : KS_DEFAULT_HOST; }

uint32 ks_get_port(void) { return g_port; }

// An error returned here means the callback will not be called. After SUCCESS, ks_account_resp
// answers unless the action is cancelled first.
int32 ks_account(void *user_data, KS_ACCOUNT_CALLBACK callback, int32 open_tree) {
  KS_ACTION *action = nullptr;
  SD_CHECK(ks_new_action(KS_ACCOUNT, &action));
  action->user_data = user_data;
  action->callback = reinterpret_cast<void *>(callback);
  action->account.open_tree = open_tree;
  return _start(action, ks_build_req_account);
}

int32 ks_logout(void) {
  int32 state = g_ks_state;
  if (state != KS_LOGGING_IN && state != KS_LOGGED_IN) return KS_ERR_STATE;
  // Must come before the logout action is created and listed, or it would be cancelled with the
  // rest.
  ks_clean();
  KS_ACTION *action = nullptr;
  SD_CHECK(ks_new_action(KS_LOGOUT, &action));
  // If the request cannot be started the state stays as it was, although the other actions are
  // already cancelled and the tree is closed.
  SD_CHECK(_start(action, ks_build_req_logout));
  g_ks_state = KS_LOGGING_OUT;
  return SUCCESS;
}

int32 ks_query(const char *remote_path, const char *local_path, const char *transaction_id, void *user_data,
               KS_FILE_CALLBACK callback) {
  // Tested before the copy below, which would silently cut a longer path and so ask about a
  // different file. A null path gets the same error.
  if (remote_path == nullptr || strlen(remote_path) >= KS_PATH_SIZE) return KS_ERR_PATH_TOO_LONG;
  uint32 node = 0;
  // The file must already have a node in the tree; otherwise no request is sent and the lookup's
  // error is returned.
  SD_CHECK(ks_get_tree_node_id(remote_path, 0, &node));
  KS_ACTION *action = nullptr;
  SD_CHECK(ks_new_action(KS_UPLOAD_QUERY, &action));
  action->node = node;
  action->user_data = user_data;
  action->callback = reinterpret_cast<void *>(callback);
  _set_text(action->remote_path, sizeof action->remote_path, remote_path);
  _set_text(action->local_path, sizeof action->local_path, local_path);
  _set_text(action->transaction_id, sizeof action->transaction_id, transaction_id);
  return _start(action, _build_query);
}
