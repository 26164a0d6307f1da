// The member account state: account name, this session's password (memory only), login status,
// VIP facts and user id, kept in the settings file under "ui.member.*", with listeners told of
// every change. Main thread only.
#pragma once

#include "app/base/app_listeners.h"
#include "platform/sd_types.h"

typedef int32 USER_LOGIN_STATUS;
enum : int32 {
  USER_LOGGED_OUT = 0,
  USER_LOGGING_IN = 1,
  USER_LOGGED_IN = 2,
  USER_LOGIN_FAILED = 3,  // with the login window shown
  USER_TEXT_MAX = 255,
};

// Events of the member client.
enum : int32 {
  MEMBER_EVENT_LOGGED_IN = 0,
  MEMBER_EVENT_LOGIN_FAILED = 1,
  MEMBER_EVENT_AVATAR_READY = 2,
  MEMBER_EVENT_ELSEWHERE = 3,
  MEMBER_EVENT_KEEPALIVE_TIMEOUT = 4,
  MEMBER_EVENT_LOGGED_OUT = 5,
  MEMBER_NOT_LOGGED_IN = -106,
  MEMBER_CLIENT_TYPE = 9,
};
#define MEMBER_CLIENT_VERSION "1.2.1.26"

typedef struct tagUSER_ACCOUNT USER_ACCOUNT;
typedef void (*USER_STATUS_CALLBACK)(USER_ACCOUNT *user, void *data);

struct tagUSER_ACCOUNT {
  APP_LISTENERS listeners;  // {USER_STATUS_CALLBACK, data}, in registration order
  char *account;
  char *password;
  int32 is_vip;
  int32 vip_rank;
  int32 user_id;  // low 32 bits of the member's id
  USER_LOGIN_STATUS login_status;
  int32 auto_login;
  int32 owner;  // internal id of the widget that asked for the login; 0 for none
};

// What the account state reads of the member client's information.
typedef struct tagUSER_MEMBER_FACTS {
  int32 is_vip;
  uint64 user_id;
  uint16 vip_type;
} USER_MEMBER_FACTS;

typedef int32 (*USER_MEMBER_EVENT_CALLBACK)(int32 event, int32 code);

// The member client and the login window as the account state calls them. An empty row calls the
// process's member client (src/member), started by user_create, and the catalogue's login window;
// tests put their doubles in the rows.
typedef struct tagUSER_ACCOUNT_CALLS {
  int32 (*init_member_modular)(USER_MEMBER_EVENT_CALLBACK callback, const char *avatar_folder, uint32 length,
                               int32 client_type, const char *version);
  int32 (*get_member_info)(USER_MEMBER_FACTS *out);
  int32 (*is_member_logined)(void);
  int32 (*member_login_by_utf8)(const char *account, uint32 length, const char *password, int32 flag);
  int32 (*member_logout)(void);
  // Frees the client's hidden window, timer and buffers (user_destroy).
  void (*uninit_member_modular)(void);
  // Makes and shows the login window (user_login_create, then user_login_init).
  int32 (*open_login_window)(USER_ACCOUNT *user, int32 owner, int32 code, const char *message);
} USER_ACCOUNT_CALLS;

// NULL empties every row.
int32 user_set_account_calls(const USER_ACCOUNT_CALLS *calls);

int32 user_create(USER_ACCOUNT **out);
int32 user_destroy(USER_ACCOUNT *user);
int32 user_init(USER_ACCOUNT *user);
int32 user_uninit(USER_ACCOUNT *user);

const char *user_get_account(USER_ACCOUNT *user);
const char *user_get_password(USER_ACCOUNT *user);
int32 user_get_account_vip_rank(USER_ACCOUNT *user);
int32 user_get_account_user_id(USER_ACCOUNT *user);
USER_LOGIN_STATUS user_login_status_check(USER_ACCOUNT *user);
int32 user_account_is_vip(USER_ACCOUNT *user);

int32 user_set_account(USER_ACCOUNT *user, const char *text);
int32 user_set_password(USER_ACCOUNT *user, const char *text);
int32 user_set_owner_id(USER_ACCOUNT *user, int32 owner);

int32 user_login(USER_ACCOUNT *user);
int32 user_login_reset(USER_ACCOUNT *user);
int32 user_logout(USER_ACCOUNT *user);
int32 user_ui_logout(USER_ACCOUNT *user);
int32 user_ui_login(USER_ACCOUNT *user, int32 owner, const char *message);

int32 user_register_status_change_callback_func(USER_ACCOUNT *user, USER_STATUS_CALLBACK callback, void *data);
int32 user_unregister_status_change_callback_func(USER_ACCOUNT *user, USER_STATUS_CALLBACK callback, void *data);
int32 user_status_change_scheduler(USER_ACCOUNT *user);
int32 user_auto_login_scheduler(USER_ACCOUNT *user);

// The member client's callback: acts on the account state of the running application.
int32 user_login_result(int32 event, int32 code);
