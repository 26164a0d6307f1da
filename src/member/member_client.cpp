// All member state belongs to the UI thread; the transport's thread only posts the hand-over.
#include "member/member_client.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "member/member_encode.h"
#include "member/member_rank.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_encoding.h"
#include "engine/ec_interface.h"
#include "taskman/ecm_interface.h"
#include "ui/event/eui_event.h"
#include "ui/event/event_router.h"
#include "ui/os_adapter.h"
#include "ui/window/window.h"

namespace {

// The whole session in one record, so that init and uninit reset it by assigning a fresh one. The
// state decides which calls and replies are accepted: a login leads from idle, logged out or
// failed to logging in, and its reply to logged in or failed.
struct MemberClient {
  int32 timer_armed = 0;
  // Pings sent since the last one answered; the timer gives the session up when this reaches
  // MEMBER_MISSED_PINGS_MAX.
  int32 missed = 0;
  int32 client_type = 0;
  char version[MEMBER_VERSION_SIZE] = {0};
  MEMBER_STATE state = MEMBER_STATE_IDLE;
  MEMBER_EVENT callback = nullptr;
  MEMBER_LOGIN_INFO login{};
  // What ping and logout requests are sent with; filled from the login reply.
  MEMBER_USER_KEY user_key{};
  MEMBER_INFO info{};
};

MemberClient g_client;
// Atomic because the hand-over reads it on another thread. It is null before init and after
// uninit, and replies arriving then are dropped.
std::atomic<WIDGET *> g_window{nullptr};
// Replies are handed to the window from the task manager's thread: the window goes only while
// no hand-over is using it.
std::mutex g_window_use;

// The callback may call back into this module, so callers set the new state before they notify.
void _notify(int32 event, int32 code) {
  if (g_client.callback != nullptr) g_client.callback(event, code);
}

// Needs the window still in g_window to remove the timer, so uninit calls it before taking the
// window away.
void _stop_timer(void) {
  WIDGET *window = g_window.load();
  if (g_client.timer_armed && window != nullptr) remove_timer(window, MEMBER_TIMER_ID);
  g_client.timer_armed = 0;
}

// An earlier timer is removed first, so at most one is armed. Without a window, or when adding
// fails, timer_armed stays 0.
void member_start_timer(int32 period_ms) {
  _stop_timer();
  WIDGET *window = g_window.load();
  if (window != nullptr && add_timer(window, MEMBER_TIMER_ID, period_ms) == 0) g_client.timer_armed = 1;
}

// GBK of at most size - 1 bytes, never ending inside a double-byte character.
void _to_gbk(const char *utf8, uint32 length, char *out, uint32 size) {
  // The text is converted here in full and then cut to size. The output is cleared before anything
  // can fail, so an empty or unconvertible text gives an empty string. size must be at least 1.
  char gbk[256] = {0};
  uint32 gbk_length = sizeof gbk;
  memset(out, 0, size);
  if (length == 0 || sd_utf8_2_gbk_str(reinterpret_cast<const uint8 *>(utf8), length, gbk, &gbk_length) < 0) return;
  uint32 kept = 0;
  while (kept < gbk_length && gbk[kept] != '\0') {
    // A byte from 0x81 up leads a pair. With size 5 and three double-byte characters, two are kept
    // (4 bytes); the third would need 6 and is dropped whole, leaving room for the terminator.
    const uint32 width = uint8(gbk[kept]) >= 0x81 ? 2 : 1;
    if (kept + width > size - 1) break;
    kept += width;
  }
  memcpy(out, gbk, kept);
}

// Fills both the record handed to callers and the user key for later requests from one login
// reply. The reply's texts come with lengths, so they are copied by length and cut to the fields'
// sizes.
void _build_info(const MEMBER_REPLY_INFO *reply) {
  MEMBER_INFO *info = &g_client.info;
  memset(info, 0, sizeof *info);
  if (reply->name_kind == 1) {
    _to_gbk(reply->name, uint32(reply->name_length), info->name, sizeof info->name);
  } else {
    // An account without a text name is shown as its number in decimal.
    snprintf(info->name, sizeof info->name, "%" PRId64, reply->numeric_account);
  }
  info->user_id = reply->user_id;
  _to_gbk(reply->nickname, uint32(reply->nickname_length), info->nickname, sizeof info->nickname);
  info->level = reply->level;
  info->vip_type = uint16(reply->vip_type);
  info->is_vip = reply->is_vip;
  get_member_military_title(info->level, info->title);
  info->score = reply->score;
  info->next_level_score = get_member_account(info->level + 1);
  info->extra = reply->extra;
  // Works on the score and VIP type stored above, so it has to follow them.
  info->days_to_next_level = get_update_days(info->score, info->vip_type);
  g_client.user_key.user_id = reply->user_id;
  memcpy(g_client.user_key.session_key, reply->session_key, sizeof g_client.user_key.session_key);
  g_client.user_key.session_key_length = int32(reply->session_key_length);
  memcpy(info->session_key, reply->session_key, sizeof info->session_key);
  info->session_key_length = int32(reply->session_key_length);
  // Folder and file name are joined as they are, with no separator added.
  snprintf(info->avatar_path, sizeof info->avatar_path, "%.*s%.*s", int(reply->avatar_folder_length),
           reply->avatar_folder, int(reply->avatar_file_name_length), reply->avatar_file_name);
}

// Release function of a hand-over record, also given to the event that carries it. The buffer is
// null here once the handler has passed it on, so it is not freed a second time.
int32 _free_handover(void *param) {
  MEMBER_HANDOVER *record = static_cast<MEMBER_HANDOVER *>(param);
  sd_free(record->buffer);
  member_free_reply_block(static_cast<MEMBER_REPLY_BLOCK *>(record->user_data));
  sd_free(record);
  return 0;
}

}  // namespace

int32 init_member_modular(MEMBER_EVENT callback, const char *avatar_folder, uint32 folder_length, int32 client_type,
                          const char *version) {
  return init_member_modular_impl(callback, avatar_folder, folder_length, client_type, version);
}

// Starts the module over, ending an earlier session first. The 1 x 1 window is there to receive
// the timer and the replies on the UI thread.
int32 init_member_modular_impl(MEMBER_EVENT callback, const char *avatar_folder, uint32 folder_length,
                               int32 client_type, const char *version) {
  if (g_window.load() != nullptr) uninit_member_modular();
  g_client = MemberClient{};
  SD_RECT rect{0, 0, 1, 1};
  WIDGET *window = create_window(0, &rect, 0, 0);
  if (window != nullptr) {
    connect_event(window, EVENT_TIMER, window, member_handle_timeout, 0);
    connect_event(window, MEMBER_EVENT_REPLY, window, member_send_cmd_common_callback_change_handler, 0);
  }
  // Published only after its handlers are connected, so a reply cannot be posted to a window that
  // would not handle it.
  g_window.store(window);
  g_client.client_type = client_type;
  snprintf(g_client.version, sizeof g_client.version, "%s", version != nullptr ? version : "");
  g_client.callback = callback;
  member_protocal_interface_init(avatar_folder, folder_length);
  return SUCCESS;
}

void uninit_member_modular(void) {
  _stop_timer();
  WIDGET *window = nullptr;
  {
    // Waits for a hand-over that is posting to the window. Later ones find null, so the window can
    // be destroyed after the lock is released.
    std::lock_guard<std::mutex> guard(g_window_use);
    window = g_window.exchange(nullptr);
  }
  if (window != nullptr) destroy_window(window);
  member_protocal_impl_uninit(&g_member);
  g_client = MemberClient{};
}

// With hashed 0 the password is replaced by its MD5 text; otherwise it is taken as that text
// already. digest lives only in this call, which is enough because member_login_impl copies it.
int32 member_login_by_utf8(const char *account, uint32 account_length, const char *password, int32 hashed) {
  if (password == nullptr) return INVALID_ARGUMENT;
  char digest[MEMBER_MD5_TEXT_SIZE];
  if (hashed == 0) {
    encode_password_by_md5(password, int32(strlen(password)), digest);
    password = digest;
  }
  return member_login_impl(account, account_length, password, uint32(strlen(password)));
}

// Refused while a login is under way or a session is open. A successful return means only that the
// request went out; the outcome comes through the callback.
int32 member_login_impl(const char *account, uint32 account_length, const char *password, uint32 password_length) {
  const MEMBER_STATE state = g_client.state;
  if (state != MEMBER_STATE_IDLE && state != MEMBER_STATE_LOGGED_OUT && state != MEMBER_STATE_FAILED) {
    return MEMBER_ERR_STATE;
  }
  if (account == nullptr || password == nullptr) return INVALID_ARGUMENT;
  MEMBER_LOGIN_INFO *login = &g_client.login;
  memset(login, 0, sizeof *login);
  // One byte is left for the terminator, which the memset has supplied. The password below may
  // fill its field to the end, so there the length alone marks where it stops.
  login->account_length = account_length < sizeof login->account - 1 ? account_length : sizeof login->account - 1;
  memcpy(login->account, account, login->account_length);
  login->client_type = g_client.client_type;
  login->password_length = password_length < sizeof login->password ? password_length : sizeof login->password;
  memcpy(login->password, password, login->password_length);
  const char *peer_id = ecm_get_peerid();
  // Copies the full field, so the peer id must be at least that long. Without one the field stays
  // zero, with the same length.
  if (peer_id != nullptr) memcpy(login->peer_id, peer_id, sizeof login->peer_id);
  login->peer_id_length = sizeof login->peer_id;
  int32 ret = member_protocal_interface_login(login);
  // Set only once the request is accepted, so a refused one can be tried again. A reply delivered
  // inside the call above would be ignored, as the login response requires this state.
  if (ret == SUCCESS) g_client.state = MEMBER_STATE_LOGGING_IN;
  return ret;
}

int32 member_logout(void) { return member_logout_impl(); }

// Does not wait for the server: the session ends here whatever it answers. The state changes
// before the callback is told, so the callback may log in again at once.
int32 member_logout_impl(void) {
  if (g_client.state != MEMBER_STATE_LOGGED_IN) return MEMBER_ERR_STATE;
  member_protocal_interface_logout(&g_client.user_key);
  g_client.state = MEMBER_STATE_LOGGED_OUT;
  _stop_timer();
  _notify(MEMBER_ON_LOGOUT, SUCCESS);
  return SUCCESS;
}

int32 get_member_info(MEMBER_INFO *info) { return get_member_info_impl(info); }

int32 get_member_info_impl(MEMBER_INFO *info) {
  if (g_client.state != MEMBER_STATE_LOGGED_IN) return MEMBER_ERR_STATE;
  if (info == nullptr) return INVALID_ARGUMENT;
  *info = g_client.info;
  return SUCCESS;
}

int32 is_member_logined(void) { return is_member_logined_impl(); }

int32 is_member_logined_impl(void) { return g_client.state == MEMBER_STATE_LOGGED_IN ? 1 : 0; }

const char *get_member_error_info(int32 code) { return member_protocal_interface_error_info(code); }

const char *member_get_version(void) { return g_client.version; }

WIDGET *member_get_wnd(void) { return g_window.load(); }

// A reply that arrives when no login is under way is dropped, for example after the module was
// started anew.
void member_protocal_interface_login_resp(int32 result, const MEMBER_REPLY_INFO *reply) {
  if (g_client.state != MEMBER_STATE_LOGGING_IN || g_client.callback == nullptr) return;
  if (result != SUCCESS || reply == nullptr) {
    g_client.state = MEMBER_STATE_FAILED;
    // A success without reply data counts as a failure and is reported as -1.
    _notify(MEMBER_ON_LOGIN_FAILED, result != SUCCESS ? result : -1);
    g_client.missed = 0;
    return;
  }
  _build_info(reply);
  // Set after the info is built and before the callback, so that the callback can already fetch it
  // with get_member_info.
  g_client.state = MEMBER_STATE_LOGGED_IN;
  _notify(MEMBER_ON_LOGIN, SUCCESS);
  g_client.missed = 0;
  // The state is tested again because the callback may have logged out; the timer would otherwise
  // run without a session.
  if (g_client.client_type != MEMBER_NO_KEEP_ALIVE_CLIENT && g_client.state == MEMBER_STATE_LOGGED_IN) {
    member_start_timer(MEMBER_PING_PERIOD_MS);
    member_protocal_interface_ping(&g_client.user_key);
    // The first ping goes out at once rather than after a period, and counts as unanswered until
    // its reply comes.
    g_client.missed = 1;
  }
}

// A failed ping changes nothing here: it stays counted in missed, and the timer decides when there
// have been too many. A reply with status 1 or 2 ends the session although the ping was answered.
void member_protocal_interface_ping_resp(int32 result, const MEMBER_PING_REPLY *reply) {
  if (g_client.state != MEMBER_STATE_LOGGED_IN || result != SUCCESS || reply == nullptr) return;
  g_client.missed = 0;
  if (reply->status == 2) {
    member_handle_error(MEMBER_ERR_TIMEOUT);
  } else if (reply->status == 1) {
    member_handle_error(MEMBER_ERR_ELSEWHERE);
  }
}

// Only the avatar path is replaced; the rest of the info stays as the login reply gave it.
void member_protocal_interface_query_icon_resp(int32 result, const MEMBER_ICON_INFO *icon) {
  if (result != SUCCESS || icon == nullptr || g_client.callback == nullptr) return;
  MEMBER_INFO *info = &g_client.info;
  memset(info->avatar_path, 0, sizeof info->avatar_path);
  snprintf(info->avatar_path, sizeof info->avatar_path, "%.*s%.*s", int(icon->folder_length), icon->folder,
           int(icon->file_name_length), icon->file_name);
  _notify(MEMBER_ON_AVATAR, SUCCESS);
}

void member_protocal_interface_refresh_resp(int32) {}

// The logout was completed locally when it was sent, so the answer changes nothing.
void member_protocal_interface_logout_resp(int32) {}

// Common end of a session or login attempt. The state being left selects the event, so it is saved
// before it is overwritten; from any other state nothing is reported.
void member_handle_error(int32 code) {
  const MEMBER_STATE previous = g_client.state;
  g_client.state = MEMBER_STATE_FAILED;
  g_client.missed = 0;
  _stop_timer();
  if (g_client.callback == nullptr) return;
  if (previous == MEMBER_STATE_LOGGED_IN) {
    if (code == MEMBER_ERR_TIMEOUT) _notify(MEMBER_ON_TIMEOUT, code);
    if (code == MEMBER_ERR_ELSEWHERE) _notify(MEMBER_ON_ELSEWHERE, code);
  } else if (previous == MEMBER_STATE_LOGGING_IN) {
    _notify(MEMBER_ON_LOGIN_FAILED, code);
  }
}

int32 member_missed_keep_alive(void) { return g_client.missed; }

// Runs once per ping period. With a limit of 3, say, and no answers: login counts 1, two ticks
// raise it to 2 and 3, and the third tick reports the timeout instead of sending.
int32 member_handle_timeout(WIDGET *, int32, void *, int32 *) {
  if (g_client.missed == MEMBER_MISSED_PINGS_MAX) {
    member_handle_error(MEMBER_ERR_TIMEOUT);
  } else if (g_client.state == MEMBER_STATE_LOGGED_IN) {
    member_protocal_interface_ping(&g_client.user_key);
    ++g_client.missed;
  }
  return 0;
}

// Entry for the transport. Only a successful transfer takes on the HTTP status as its result, so a
// 404 becomes result 404, while a transport error keeps its own code and a status of 0 or 2xx
// stays a success.
void member_send_cmd_common_callback(void *user_data, int32 result, char *buffer, uint32 length,
                                     const MINI_HTTP_HEADER *header, char *) {
  // A server answering with an HTTP error did not answer the command: the chain falls over as
  // for a failed connection.
  if (result == SUCCESS && header != nullptr && header->_status_code != 0 &&
      (header->_status_code < 200 || header->_status_code > 299)) {
    result = int32(header->_status_code);
  }
  member_send_cmd_common_callback_change(user_data, result, buffer, length);
}

// Carries a finished request over to the UI thread. It takes over buffer and user_data in any
// case: they travel in the record, or are released here when that fails, so the caller must not
// touch them afterwards.
int32 member_send_cmd_common_callback_change(void *user_data, int32 result, char *buffer, uint32 length) {
  MEMBER_HANDOVER *record = nullptr;
  int32 ret = sd_malloc(sizeof *record, reinterpret_cast<void **>(&record));
  if (ret != SUCCESS) {
    sd_free(buffer);
    member_free_reply_block(static_cast<MEMBER_REPLY_BLOCK *>(user_data));
    return ret;
  }
  record->user_data = user_data;
  record->result = result;
  record->buffer = buffer;
  record->length = length;
  // Held until the event is posted, so that uninit cannot destroy the window between reading it
  // and using it.
  std::lock_guard<std::mutex> guard(g_window_use);
  WIDGET *window = g_window.load();
  EVENT *event = window != nullptr ? create_event(window, MEMBER_EVENT_REPLY, nullptr, nullptr) : nullptr;
  if (event == nullptr) {
    _free_handover(record);
    return OUT_OF_MEMORY;
  }
  // From here the record goes with the event, so the failure path below destroys the event and
  // does not free the record itself.
  set_event_param(event, record, _free_handover);
  if (post_event(event) != 0) {
    destroy_event(event);
    return -1;
  }
  return SUCCESS;
}

// Passes the reply on to the protocol's callback. The record and its block stay with the event, so
// neither is freed here; without a callback the buffer stays in the record and is released with
// it.
int32 member_send_cmd_common_callback_change_handler(WIDGET *, int32, void *param, int32 *) {
  MEMBER_HANDOVER *record = static_cast<MEMBER_HANDOVER *>(param);
  const MEMBER_REPLY_BLOCK *block = static_cast<const MEMBER_REPLY_BLOCK *>(record->user_data);
  if (block == nullptr || block->callback == nullptr) return 0;
  char *buffer = record->buffer;
  // The protocol's callback owns the buffer from here.
  record->buffer = nullptr;
  block->callback(block->object, int32(record->result), buffer, uint32(record->length));
  return 0;
}
