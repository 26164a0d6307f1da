// The member service's binary requests: little-endian records after an 18-byte header, sent as
// HTTP POST bodies; the chain of one login (login, VIP login and user information, avatar), the
// fallback over server lists that portal servers give, keep-alive and logout. UI thread only.
#pragma once

#include "platform/sd_types.h"

enum : int32 {
  MEMBER_BUFFER_SIZE = 16384,
  MEMBER_HEADER_SIZE = 18,
  MEMBER_VERSION = 100,
  MEMBER_HOST_SIZE = 128,
  MEMBER_HOST_READ_SIZE = 256,
  MEMBER_URL_SIZE = 128,
  MEMBER_SERVER_SLOTS = 17,
  MEMBER_PORTAL_ENTRIES = 16,
  MEMBER_ADDRESS_TEXT_MAX = 31,
  MEMBER_FOLDER_SIZE = 512,
  MEMBER_AVATAR_NAME_SIZE = 64,
  MEMBER_AVATAR_PATH_SIZE = 256,
  MEMBER_TIMEOUT_S = 30,
  MEMBER_VIP_TIMEOUT_S = 8,
  MEMBER_PORTAL_KIND_MAIN = 3,
  MEMBER_PORTAL_KIND_VIP = 4,
  MEMBER_REQUEST_TAG = 4,
};

enum : int16 {
  MEMBER_CMD_LOGIN = 1,
  MEMBER_CMD_USER_INFO = 3,
  MEMBER_CMD_LOGOUT = 9,
  MEMBER_CMD_PING = 17,
  MEMBER_CMD_VIP_LOGIN = 19,
  MEMBER_CMD_PORTAL = 23,
};

// Client-side codes (the server's own are positive).
enum : int32 {
  MEMBER_ERR_INIT = -101,
  MEMBER_ERR_NOT_LOGGED_IN = -102,
  MEMBER_ERR_CONNECT = -103,
  MEMBER_ERR_NOT_SENT = -105,
  MEMBER_ERR_STATE = -106,
  MEMBER_ERR_ELSEWHERE = -107,
  MEMBER_ERR_TIMEOUT = -108,
};

#define MEMBER_DEFAULT_MAIN_HOST "member1.lumeo.invalid"
#define MEMBER_DEFAULT_PORTAL_HOST "member2.lumeo.invalid"
#define MEMBER_DEFAULT_VIP_HOST "member1.lumeo.invalid"
enum : uint16 {
  MEMBER_DEFAULT_MAIN_PORT = 80,
  MEMBER_DEFAULT_PORTAL_PORT = 80,
  MEMBER_DEFAULT_VIP_PORT = 8001,
  MEMBER_DEFAULT_VIP_PORTAL_PORT = 80,
};

typedef struct tagMEMBER_SERVER_ADDR {
  uint32 ip;  // as sd_inet_aton gives it; 0 for an empty entry
  uint16 port;
} MEMBER_SERVER_ADDR;

typedef struct tagMEMBER_LOGIN_INFO {
  char account[64];
  uint32 account_length;
  int32 reserved;
  int32 client_type;
  char password[64];
  uint32 password_length;
  char peer_id[16];
  uint32 peer_id_length;
} MEMBER_LOGIN_INFO;

typedef struct tagMEMBER_USER_KEY {
  int64 user_id;
  char session_key[64];
  int32 session_key_length;
} MEMBER_USER_KEY;

typedef struct tagMEMBER_REPLY_INFO {
  // Login reply.
  int64 user_id;
  char name[64];
  int32 name_length;
  int64 numeric_account;
  uint8 name_kind;
  char session_key[64];
  uint32 session_key_length;
  char avatar_url[128];
  uint32 avatar_url_length;
  // User-information reply.
  char nickname[64];
  int32 nickname_length;
  int32 score;
  uint8 level;
  int32 extra;
  uint8 info_byte1;
  char info_text1[32];
  int32 info_text1_length;
  char info_text2[32];
  int32 info_text2_length;
  char info_text3[32];
  int32 info_text3_length;
  uint8 info_byte2;
  uint8 info_byte3;
  int32 info_int1;
  int32 info_int2;
  char info_text4[64];
  int32 info_text4_length;
  // VIP login reply.
  uint8 is_vip;
  int32 vip_int1;
  int16 vip_type;
  int32 vip_int2;
  int32 vip_int3;
  char vip_text1[64];
  int32 vip_text1_length;
  char vip_text2[32];
  int32 vip_text2_length;
  uint8 vip_byte1;
  uint8 vip_byte2;
  int32 vip_int4;
  // Avatar.
  char avatar_folder[MEMBER_FOLDER_SIZE];
  uint32 avatar_folder_length;
  char avatar_file_name[MEMBER_AVATAR_NAME_SIZE];
  uint32 avatar_file_name_length;
} MEMBER_REPLY_INFO;

typedef struct tagMEMBER_PROTOCAL_IMPL {
  char main_host[MEMBER_HOST_SIZE];
  uint32 main_host_length;
  uint16 main_port;
  char portal_host[MEMBER_HOST_SIZE];
  uint32 portal_host_length;
  uint16 portal_port;
  uint32 server_count;
  uint32 server_index;
  MEMBER_SERVER_ADDR servers[MEMBER_SERVER_SLOTS];
  char vip_host[MEMBER_HOST_SIZE];
  uint32 vip_host_length;
  uint16 vip_port;
  char vip_portal_host[MEMBER_HOST_SIZE];
  uint32 vip_portal_host_length;
  uint16 vip_portal_port;
  uint32 vip_server_count;
  uint32 vip_server_index;
  MEMBER_SERVER_ADDR vip_servers[MEMBER_SERVER_SLOTS];
  uint32 timeout;
  MEMBER_LOGIN_INFO login;
  MEMBER_REPLY_INFO reply;
  char *send_buffer;
  char *vip_send_buffer;
} MEMBER_PROTOCAL_IMPL;

// Keep-alive reply as the member client sees it.
typedef struct tagMEMBER_PING_REPLY {
  int64 value;
  uint8 status;
} MEMBER_PING_REPLY;

// The stored avatar: folder and file name with their lengths.
typedef struct tagMEMBER_ICON_INFO {
  const char *folder;
  uint32 folder_length;
  const char *file_name;
  uint32 file_name_length;
} MEMBER_ICON_INFO;

typedef void (*MEMBER_REPLY_CALLBACK)(MEMBER_PROTOCAL_IMPL *object, int32 result, char *buffer, uint32 length);

// What a request's hand-over carries back: the reply callback, its object, and the request body,
// which stays here until the transport is done with it.
typedef struct tagMEMBER_REPLY_BLOCK {
  MEMBER_REPLY_CALLBACK callback;
  MEMBER_PROTOCAL_IMPL *object;
  char *body;
} MEMBER_REPLY_BLOCK;
void member_free_reply_block(MEMBER_REPLY_BLOCK *block);

extern MEMBER_PROTOCAL_IMPL g_member;

// Wire records over a byte range; every call answers 1424 when the field does not fit. Readers
// never go past the end they were given.
typedef struct tagMEMBER_WRITER {
  char *at;
  int32 left;
} MEMBER_WRITER;
typedef struct tagMEMBER_READER {
  const char *at;
  int32 left;
} MEMBER_READER;

int32 member_put_int8(MEMBER_WRITER *w, int8 v);
int32 member_put_int16(MEMBER_WRITER *w, int16 v);
int32 member_put_int32(MEMBER_WRITER *w, int32 v);
int32 member_put_int64(MEMBER_WRITER *w, int64 v);
// A count of 0 is 1624.
int32 member_put_string(MEMBER_WRITER *w, const char *text, int32 length);
int32 member_get_int8(MEMBER_READER *r, int8 *v);
int32 member_get_int16(MEMBER_READER *r, int16 *v);
int32 member_get_int32(MEMBER_READER *r, int32 *v);
int32 member_get_int64(MEMBER_READER *r, int64 *v);
// Up to size - 1 bytes kept and terminated, the rest of the count skipped; *length the bytes kept.
int32 member_get_text(MEMBER_READER *r, char *out, int32 size, int32 *length);
// 1424 when the count does not fit size - 1 (fields that are wrong when cut).
int32 member_get_exact_text(MEMBER_READER *r, char *out, int32 size, int32 *length);

int32 member_build_cmd_common_header(MEMBER_WRITER *w, int16 command);
// Reads header and command; *length is the header's length field.
int32 member_parse_cmd_common_header(MEMBER_READER *r, int32 *length);
// The length at offset 8 = 6 + the bytes after the header; *request_length the whole request.
int32 member_finish_cmd(char *buffer, const MEMBER_WRITER *w, int32 *request_length);
int32 member_build_cmd_login(MEMBER_PROTOCAL_IMPL *object, char *buffer, int32 *request_length);

int32 member_send_cmd_by_host(const char *host, uint16 port, uint32 timeout, const char *body, int32 body_length,
                              MEMBER_PROTOCAL_IMPL *object, MEMBER_REPLY_CALLBACK callback);
int32 member_send_cmd_by_ip(const MEMBER_SERVER_ADDR *server, uint32 timeout, const char *body, int32 body_length,
                            MEMBER_PROTOCAL_IMPL *object, MEMBER_REPLY_CALLBACK callback);

int32 member_protocal_impl_init(MEMBER_PROTOCAL_IMPL *object, const char *avatar_folder, uint32 folder_length,
                                uint32 timeout);
void member_protocal_impl_uninit(MEMBER_PROTOCAL_IMPL *object);
int32 member_protocal_impl_login(MEMBER_PROTOCAL_IMPL *object);
int32 member_protocal_impl_login_vip(MEMBER_PROTOCAL_IMPL *object);
int32 member_protocal_impl_query_user_info(MEMBER_PROTOCAL_IMPL *object);
int32 member_protocal_impl_query_portal(MEMBER_PROTOCAL_IMPL *object);
int32 member_protocal_impl_query_portal_vip(MEMBER_PROTOCAL_IMPL *object);
int32 member_protocal_impl_ping(MEMBER_PROTOCAL_IMPL *object, const MEMBER_USER_KEY *user_key);
int32 member_protocal_impl_logout(MEMBER_PROTOCAL_IMPL *object, const MEMBER_USER_KEY *user_key);
int32 member_protocal_impl_query_icon(MEMBER_PROTOCAL_IMPL *object);

void member_protocal_impl_login_callback(MEMBER_PROTOCAL_IMPL *object, int32 result, char *buffer, uint32 length);
void member_protocal_impl_login_vip_callback(MEMBER_PROTOCAL_IMPL *object, int32 result, char *buffer,
                                             uint32 length);
void member_protocal_impl_query_user_info_callback(MEMBER_PROTOCAL_IMPL *object, int32 result, char *buffer,
                                                   uint32 length);
void member_protocal_impl_query_portal_callback(MEMBER_PROTOCAL_IMPL *object, int32 result, char *buffer,
                                                uint32 length);
void member_protocal_impl_query_portal_vip_callback(MEMBER_PROTOCAL_IMPL *object, int32 result, char *buffer,
                                                    uint32 length);
void member_protocal_impl_ping_callback(MEMBER_PROTOCAL_IMPL *object, int32 result, char *buffer, uint32 length);
void member_protocal_impl_logout_callback(MEMBER_PROTOCAL_IMPL *object, int32 result, char *buffer, uint32 length);
void member_protocal_impl_query_icon_callback(MEMBER_PROTOCAL_IMPL *object, int32 result, char *buffer,
                                              uint32 length);

void member_protocal_interface_login_resp_impl(int32 result, const MEMBER_REPLY_INFO *reply,
                                               MEMBER_PROTOCAL_IMPL *object);
void member_protocal_interface_ping_resp_impl(int32 result, const MEMBER_PING_REPLY *reply,
                                              MEMBER_PROTOCAL_IMPL *object);

// The member client's way in.
int32 member_protocal_interface_init(const char *avatar_folder, uint32 folder_length);
int32 member_protocal_interface_login(const MEMBER_LOGIN_INFO *login);
int32 member_protocal_interface_ping(const MEMBER_USER_KEY *user_key);
int32 member_protocal_interface_logout(const MEMBER_USER_KEY *user_key);
const char *member_protocal_interface_error_info(int32 code);

// What the protocol layer asks of the member client and hands it; the client defines them (UI thread).
// The client version text every request carries.
const char *member_get_version(void);
void member_protocal_interface_login_resp(int32 result, const MEMBER_REPLY_INFO *reply);
void member_protocal_interface_ping_resp(int32 result, const MEMBER_PING_REPLY *reply);
void member_protocal_interface_query_icon_resp(int32 result, const MEMBER_ICON_INFO *icon);
void member_protocal_interface_refresh_resp(int32 result);
void member_protocal_interface_logout_resp(int32 result);

// The task manager's mini-job callback (its thread): only posts the reply to the hidden window.
void member_send_cmd_common_callback(void *user_data, int32 result, char *buffer, uint32 length,
                                     const struct tagMINI_HTTP_HEADER *header, char *send_data);
