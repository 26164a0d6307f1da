// The process's one member login: login, the member's information, keep-alive every 300 seconds,
// logout, and every outcome handed to one application callback on the UI thread. Replies come
// from the transport's thread as event 2279 on a hidden window.
#pragma once

#include "member/member_protocol.h"
#include "platform/sd_types.h"

struct tagWIDGET;

enum : int32 {
  MEMBER_EVENT_REPLY = 2279,
  MEMBER_TIMER_ID = 1,
  MEMBER_PING_PERIOD_MS = 300000,
  MEMBER_MISSED_PINGS_MAX = 3,
  MEMBER_NO_KEEP_ALIVE_CLIENT = 9,
  MEMBER_VERSION_SIZE = 16,
};

typedef int32 MEMBER_STATE;
enum : int32 {
  MEMBER_STATE_IDLE = 0,
  MEMBER_STATE_LOGGING_IN = 1,
  MEMBER_STATE_LOGGED_IN = 2,
  MEMBER_STATE_LOGGED_OUT = 3,
  MEMBER_STATE_FAILED = 4,
};

enum : int32 {
  MEMBER_ON_LOGIN = 0,
  MEMBER_ON_LOGIN_FAILED = 1,
  MEMBER_ON_AVATAR = 2,
  MEMBER_ON_ELSEWHERE = 3,
  MEMBER_ON_TIMEOUT = 4,
  MEMBER_ON_LOGOUT = 5,
};

typedef struct tagMEMBER_INFO {
  int32 is_vip;
  int64 user_id;
  char name[32];      // GBK
  char nickname[32];  // GBK
  char title[16];
  uint16 level;
  uint16 vip_type;
  int32 score;
  int32 next_level_score;
  int32 extra;
  int32 days_to_next_level;
  char avatar_path[MEMBER_AVATAR_PATH_SIZE];
  char session_key[64];
  int32 session_key_length;
} MEMBER_INFO;

typedef void (*MEMBER_EVENT)(int32 event, int32 code);

// The reply hand-over record, pointer-sized fields; the event's destructor frees it, its reply
// block, and the buffer unless a handler took it.
typedef struct tagMEMBER_HANDOVER {
  void *user_data;
  intptr_t result;
  char *buffer;
  uintptr_t length;
} MEMBER_HANDOVER;

int32 init_member_modular(MEMBER_EVENT callback, const char *avatar_folder, uint32 folder_length, int32 client_type,
                          const char *version);
int32 init_member_modular_impl(MEMBER_EVENT callback, const char *avatar_folder, uint32 folder_length,
                               int32 client_type, const char *version);
// Removes the timer, destroys the hidden window and frees the protocol's buffers.
void uninit_member_modular(void);

int32 member_login_by_utf8(const char *account, uint32 account_length, const char *password, int32 hashed);
int32 member_login_impl(const char *account, uint32 account_length, const char *password, uint32 password_length);
int32 member_logout(void);
int32 member_logout_impl(void);
int32 get_member_info(MEMBER_INFO *info);
int32 get_member_info_impl(MEMBER_INFO *info);
int32 is_member_logined(void);
int32 is_member_logined_impl(void);
const char *get_member_error_info(int32 code);
struct tagWIDGET *member_get_wnd(void);

int32 member_send_cmd_common_callback_change(void *user_data, int32 result, char *buffer, uint32 length);
int32 member_send_cmd_common_callback_change_handler(struct tagWIDGET *target, int32 event_id, void *param,
                                                     int32 *stop);
// Keep-alives sent since the last good reply.
int32 member_missed_keep_alive(void);
int32 member_handle_timeout(struct tagWIDGET *target, int32 event_id, void *param, int32 *stop);
void member_handle_error(int32 code);
