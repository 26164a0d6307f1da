// Requests are built in the two send buffers and copied into their reply block when sent, so a
// request built while an earlier one is still going out cannot change it. Replies are read only
// as far as the bytes received; a server list changes only after a portal reply was read whole.
#include "member/member_protocol.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "member/member_encode.h"
#include "platform/files/sd_file.h"
#include "platform/mem/mempool.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_utility.h"
#include "taskman/ecm_interface.h"

// Carries a member session through its servers, each step started by the reply to the one before.
// A login request goes to the main server; its reply fills g_member.reply and starts both the VIP
// request, whose reply ends the login, and the user information request, whose reply starts the
// avatar download. A failed server moves the chain to the next entry of a list that a portal query
// fills. Outcomes leave through the member_protocal_interface response calls. The user id from the
// login reply feeds the requests that follow it, so their order matters.
MEMBER_PROTOCAL_IMPL g_member;

namespace {

// Number of the next request, shared by main, VIP and portal requests. It moves on only in
// member_finish_cmd, so a request that could not be built uses none up.
int32 s_seq = 1;

// The smallest int64 gives the longest avatar name: 20 characters and ".jpg", 25 bytes with the
// zero. Only its size is used.
constexpr char kLongestAvatarName[] = "-9223372036854775808.jpg";
constexpr char kNoAddress[] = "0.0.0.0";

// ---- wire ----

int32 _put_bytes(MEMBER_WRITER *w, const void *data, int32 n) {
  // Checked before the copy, so a field that does not fit writes nothing and leaves the writer
  // where it was.
  if (n < 0 || w->left < n) return BUFFER_TOO_SHORT;
  if (n > 0) memcpy(w->at, data, size_t(n));
  w->at += n;
  w->left -= n;
  return SUCCESS;
}

template <class T>
int32 _put_le(MEMBER_WRITER *w, T v) {
  uint8 bytes[sizeof(T)];
  // Shifting the value out byte by byte fixes the order, lowest first, whatever the processor's
  // own: an int16 of 300 goes out as 2C 01. A negative value keeps its two's complement bytes, -2
  // as FE FF.
  uint64 u = uint64(v);
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = uint8(u >> (8 * i));
  return _put_bytes(w, bytes, int32(sizeof(T)));
}

template <class T>
int32 _get_le(MEMBER_READER *r, T *v) {
  // A value that is not all there leaves both *v and the reader unchanged.
  if (r->left < int32(sizeof(T))) return BUFFER_TOO_SHORT;
  uint64 u = 0;
  // Going through uint8 first matters: a plain char holding FF may be negative, and widening it
  // would set all the higher bits of u.
  for (size_t i = 0; i < sizeof(T); ++i) u |= uint64(uint8(r->at[i])) << (8 * i);
  *v = T(u);
  r->at += sizeof(T);
  r->left -= int32(sizeof(T));
  return SUCCESS;
}

// The count of a string, checked against the bytes left.
int32 _get_count(MEMBER_READER *r, int32 *count) {
  SD_CHECK(_get_le(r, count));
  // A negative count would turn into a huge size in the memcpy that follows. The four count bytes
  // are already consumed when this fails, so callers give up the reply instead of reading on.
  if (*count < 0 || *count > r->left) return BUFFER_TOO_SHORT;
  return SUCCESS;
}

}  // namespace

int32 member_put_int8(MEMBER_WRITER *w, int8 v) { return _put_le(w, v); }
int32 member_put_int16(MEMBER_WRITER *w, int16 v) { return _put_le(w, v); }
int32 member_put_int32(MEMBER_WRITER *w, int32 v) { return _put_le(w, v); }
int32 member_put_int64(MEMBER_WRITER *w, int64 v) { return _put_le(w, v); }

int32 member_put_string(MEMBER_WRITER *w, const char *text, int32 length) {
  // Empty text is refused, not sent as count 0. A request therefore fails to build while the
  // version, or a key or peer id it carries, is empty.
  if (text == nullptr || length <= 0) return INVALID_ARGUMENT;
  SD_CHECK(member_put_int32(w, length));
  return _put_bytes(w, text, length);
}

int32 member_get_int8(MEMBER_READER *r, int8 *v) { return _get_le(r, v); }
int32 member_get_int16(MEMBER_READER *r, int16 *v) { return _get_le(r, v); }
int32 member_get_int32(MEMBER_READER *r, int32 *v) { return _get_le(r, v); }
int32 member_get_int64(MEMBER_READER *r, int64 *v) { return _get_le(r, v); }

int32 member_get_text(MEMBER_READER *r, char *out, int32 size, int32 *length) {
  int32 count = 0;
  SD_CHECK(_get_count(r, &count));
  // Cut, not refused: 40 bytes for a 32-byte field keep 31 and the zero, yet the reader moves on
  // by 40, so the next field still starts in the right place.
  const int32 kept = count < size - 1 ? count : size - 1;
  memset(out, 0, size_t(size));
  memcpy(out, r->at, size_t(kept));
  if (length != nullptr) *length = kept;
  r->at += count;
  r->left -= count;
  return SUCCESS;
}

int32 member_get_exact_text(MEMBER_READER *r, char *out, int32 size, int32 *length) {
  int32 count = 0;
  SD_CHECK(_get_count(r, &count));
  // A text of exactly size bytes is accepted and then leaves no room for a zero within size, so
  // the length marks the end, not a zero. Longer text is an error, where member_get_text would cut
  // it.
  if (count > size) return BUFFER_TOO_SHORT;
  memset(out, 0, size_t(size));
  memcpy(out, r->at, size_t(count));
  if (length != nullptr) *length = count;
  r->at += count;
  r->left -= count;
  return SUCCESS;
}

int32 member_build_cmd_common_header(MEMBER_WRITER *w, int16 command) {
  SD_CHECK(member_put_int32(w, MEMBER_VERSION));
  SD_CHECK(member_put_int32(w, s_seq));
  // A placeholder: member_finish_cmd writes the real value over it once the whole request is
  // built.
  SD_CHECK(member_put_int32(w, 6));
  SD_CHECK(member_put_int32(w, 0));
  SD_CHECK(member_put_int16(w, 0));
  return member_put_int16(w, command);
}

// Six fields have to be stepped over to reach the body, and only the length is handed out.
// Version, sequence number and command are not compared, so the callback given at sending decides
// how a body is read.
int32 member_parse_cmd_common_header(MEMBER_READER *r, int32 *length) {
  int32 version = 0, seq = 0, zero = 0;
  int16 zero16 = 0, command = 0;
  SD_CHECK(member_get_int32(r, &version));
  SD_CHECK(member_get_int32(r, &seq));
  SD_CHECK(member_get_int32(r, length));
  SD_CHECK(member_get_int32(r, &zero));
  SD_CHECK(member_get_int16(r, &zero16));
  return member_get_int16(r, &command);
}

int32 member_finish_cmd(char *buffer, const MEMBER_WRITER *w, int32 *request_length) {
  // The room left counts down from MEMBER_BUFFER_SIZE, so the writer must have started at buffer
  // with exactly that much.
  const int32 length = MEMBER_BUFFER_SIZE - w->left;
  // The length field lies behind two int32 fields, version and sequence number, hence offset 8.
  // This second writer has just the field's four bytes and leaves w alone. The value is 6 more
  // than the bytes after the first MEMBER_HEADER_SIZE: 100 such bytes give 106.
  MEMBER_WRITER at_length{buffer + 8, 4};
  SD_CHECK(member_put_int32(&at_length, 6 + length - MEMBER_HEADER_SIZE));
  *request_length = length;
  ++s_seq;
  return SUCCESS;
}

namespace {

const char *_version(void) {
  const char *v = member_get_version();
  return v != nullptr ? v : "";
}

int32 _put_version(MEMBER_WRITER *w) {
  const char *v = _version();
  return member_put_string(w, v, int32(strlen(v)));
}

}  // namespace

// Called again for each server that is tried, so every attempt has its own sequence number and a
// newly made password block. The order of the calls below is the wire order and must not change.
int32 member_build_cmd_login(MEMBER_PROTOCAL_IMPL *object, char *buffer, int32 *request_length) {
  if (object == nullptr || buffer == nullptr) return INVALID_ARGUMENT;
  const MEMBER_LOGIN_INFO *login = &object->login;
  char h[MEMBER_MD5_TEXT_SIZE];
  char block[MEMBER_RSA_TEXT_SIZE];
  // Each length is limited to the field it describes, so a wrong one cannot read into the
  // neighbouring member. Password and peer id may fill their fields completely; the account gives
  // up its last byte.
  const uint32 password_length = login->password_length < sizeof login->password ? login->password_length
                                                                                   : uint32(sizeof login->password);
  if (member_double_md5(h, login->password, int32(password_length)) != SUCCESS || member_rsa(block, h) != SUCCESS) {
    return INVALID_ARGUMENT;
  }
  const uint32 account_length = login->account_length < sizeof login->account - 1 ? login->account_length
                                                                                    : uint32(sizeof login->account - 1);
  const uint32 peer_length = login->peer_id_length < sizeof login->peer_id ? login->peer_id_length
                                                                             : uint32(sizeof login->peer_id);
  MEMBER_WRITER w{buffer, MEMBER_BUFFER_SIZE};
  SD_CHECK(member_build_cmd_common_header(&w, MEMBER_CMD_LOGIN));
  SD_CHECK(member_put_string(&w, login->account, int32(account_length)));
  SD_CHECK(member_put_int8(&w, int8(login->reserved)));
  SD_CHECK(member_put_int32(&w, 0));
  SD_CHECK(member_put_int8(&w, int8(login->client_type)));
  SD_CHECK(_put_version(&w));
  SD_CHECK(member_put_string(&w, block, 64));
  SD_CHECK(member_put_string(&w, login->peer_id, int32(peer_length)));
  SD_CHECK(member_put_string(&w, h, 32));
  return member_finish_cmd(buffer, &w, request_length);
}

namespace {

// User information, keep-alive and logout share one body.
int32 _build_keyed(int16 command, int64 user_id, const char *key, int32 key_length, char *buffer, int32 *length) {
  MEMBER_WRITER w{buffer, MEMBER_BUFFER_SIZE};
  SD_CHECK(member_build_cmd_common_header(&w, command));
  SD_CHECK(member_put_int64(&w, user_id));
  SD_CHECK(member_put_string(&w, key, key_length));
  SD_CHECK(member_put_int8(&w, MEMBER_REQUEST_TAG));
  SD_CHECK(_put_version(&w));
  return member_finish_cmd(buffer, &w, length);
}

// Identifies the member by the user id alone, without the session key, so the login reply must
// have been read first.
int32 _build_vip_login(const MEMBER_PROTOCAL_IMPL *object, char *buffer, int32 *length) {
  MEMBER_WRITER w{buffer, MEMBER_BUFFER_SIZE};
  SD_CHECK(member_build_cmd_common_header(&w, MEMBER_CMD_VIP_LOGIN));
  SD_CHECK(member_put_int64(&w, object->reply.user_id));
  SD_CHECK(member_put_int8(&w, MEMBER_REQUEST_TAG));
  SD_CHECK(_put_version(&w));
  return member_finish_cmd(buffer, &w, length);
}

int32 _build_portal(const char *host, uint32 host_length, const MEMBER_SERVER_ADDR *entry0, int32 kind, char *buffer,
                    int32 *length) {
  char address[32] = {0};
  sd_inet_ntoa(entry0->ip, address, sizeof address);
  // When the conversion leaves no text, a text of zeros is sent instead, because member_put_string
  // would refuse an empty one and the query would fail.
  if (address[0] == '\0') snprintf(address, sizeof address, "%s", kNoAddress);
  MEMBER_WRITER w{buffer, MEMBER_BUFFER_SIZE};
  SD_CHECK(member_build_cmd_common_header(&w, MEMBER_CMD_PORTAL));
  SD_CHECK(member_put_int8(&w, MEMBER_REQUEST_TAG));
  SD_CHECK(_put_version(&w));
  SD_CHECK(member_put_string(&w, host, int32(host_length)));
  SD_CHECK(member_put_string(&w, address, int32(strlen(address))));
  SD_CHECK(member_put_int16(&w, int16(entry0->port)));
  SD_CHECK(member_put_int32(&w, kind));
  return member_finish_cmd(buffer, &w, length);
}

// ---- sending ----

// Index 0 with an empty entry 0 is the configured host, reached by name.
int32 _send_to_list(const MEMBER_SERVER_ADDR *list, uint32 index, const char *host, uint16 port, uint32 timeout,
                    const char *body, int32 length, MEMBER_PROTOCAL_IMPL *object, MEMBER_REPLY_CALLBACK callback) {
  // After a portal reply, index 1 goes to list[1] by address. Index 0 goes by name unless entry 0
  // holds an address of its own.
  if (index != 0 || list[0].ip != 0) {
    return member_send_cmd_by_ip(&list[index], timeout, body, length, object, callback);
  }
  return member_send_cmd_by_host(host, port, timeout, body, length, object, callback);
}

int32 _send_main(MEMBER_PROTOCAL_IMPL *object, const char *body, int32 length, MEMBER_REPLY_CALLBACK callback) {
  int32 ret = _send_to_list(object->servers, object->server_index, object->main_host, object->main_port,
                            object->timeout, body, length, object, callback);
  // Whatever stopped the sending becomes MEMBER_ERR_NOT_SENT. Errors in building the request were
  // returned by the callers before this point and keep their own code.
  return ret == SUCCESS ? int32(SUCCESS) : int32(MEMBER_ERR_NOT_SENT);
}

// Hands the record out only on success. With an error the receiver gets null, as the record may be
// partly filled by then.
void _end_login(MEMBER_PROTOCAL_IMPL *object, int32 code) {
  member_protocal_interface_login_resp_impl(code, code == SUCCESS ? &object->reply : nullptr, object);
}

// For steps that answer later: once a request is out, its callback carries the login on, so only a
// failed start has to be reported here. Without this the application would wait for an outcome
// that never comes.
void _end_login_if_failed(MEMBER_PROTOCAL_IMPL *object, int32 ret) {
  if (ret != SUCCESS) _end_login(object, ret);
}

// After a failed server: the portal when only the configured host was tried, else the next entry;
// past the last entry the list goes back to the configured host.
void _try_next(MEMBER_PROTOCAL_IMPL *object, uint32 *count, uint32 *index, int32 (*portal)(MEMBER_PROTOCAL_IMPL *),
               int32 (*login)(MEMBER_PROTOCAL_IMPL *)) {
  if (*count == 1 && *index == 0) {
    _end_login_if_failed(object, portal(object));
    return;
  }
  *index += 1;
  // Traced with a portal reply of three entries, so count 4 and index 1: failures move the index
  // to 2 and 3, then 4 reaches count. The list shrinks to count 1 and index 0, and the login ends
  // with MEMBER_ERR_CONNECT. The next login starts at the configured host and may ask the portal
  // again.
  if (*index >= *count) {
    *count = 1;
    *index = 0;
    _end_login(object, MEMBER_ERR_CONNECT);
    return;
  }
  // count and index point into object, so the login function already sees the new entry.
  _end_login_if_failed(object, login(object));
}

void _try_next_server(MEMBER_PROTOCAL_IMPL *object) {
  _try_next(object, &object->server_count, &object->server_index, member_protocal_impl_query_portal,
            member_protocal_impl_login);
}

void _try_next_vip_server(MEMBER_PROTOCAL_IMPL *object) {
  _try_next(object, &object->vip_server_count, &object->vip_server_index, member_protocal_impl_query_portal_vip,
            member_protocal_impl_login_vip);
}

// Server results treated like an unreachable server: the login and user information replies go on
// to the next entry for them, while other nonzero results end the login. The VIP reply is not
// tested with this.
bool _falls_over(int32 code) { return code == 6 || code == 8; }

// The result byte and the fields after it; the code is the server's result, else the read error.
typedef int32 (*REPLY_READER)(MEMBER_READER *r, MEMBER_REPLY_INFO *reply);

int32 _read_login_reply(MEMBER_READER *r, MEMBER_REPLY_INFO *reply) {
  int8 result = 0;
  SD_CHECK(member_get_int8(r, &result));
  // As uint8 the result stays positive: the byte C8 is 200, not -56. The fields behind it are read
  // only for result 0.
  if (result != 0) return uint8(result);
  int32 skipped = 0;
  SD_CHECK(member_get_int64(r, &reply->user_id));
  SD_CHECK(member_get_text(r, reply->name, sizeof reply->name, &reply->name_length));
  SD_CHECK(member_get_int64(r, &reply->numeric_account));
  SD_CHECK(member_get_int8(r, reinterpret_cast<int8 *>(&reply->name_kind)));
  int32 key_length = 0;
  // Refused when too long, not cut: the key goes back to the server in later requests and has to
  // be whole.
  SD_CHECK(member_get_exact_text(r, reply->session_key, sizeof reply->session_key, &key_length));
  reply->session_key_length = uint32(key_length);
  // A string that is not kept. Its bytes still have to be skipped to reach the avatar URL.
  SD_CHECK(_get_count(r, &skipped));
  r->at += skipped;
  r->left -= skipped;
  int32 url_length = 0;
  char url[sizeof reply->avatar_url] = {};
  // Read into a local first, so the record's URL changes only when it came whole. One byte is held
  // back for the zero, which the initialiser has already set.
  SD_CHECK(member_get_exact_text(r, url, sizeof url - 1, &url_length));
  memcpy(reply->avatar_url, url, sizeof url);
  reply->avatar_url_length = uint32(url_length);
  return SUCCESS;
}

// Fills its part of the record in wire order. A reply that ends early leaves the fields before
// that point with their new values, so the result has to be checked before the record is used.
int32 _read_user_info_reply(MEMBER_READER *r, MEMBER_REPLY_INFO *reply) {
  int8 result = 0;
  SD_CHECK(member_get_int8(r, &result));
  if (result != 0) return uint8(result);
  SD_CHECK(member_get_text(r, reply->nickname, sizeof reply->nickname, &reply->nickname_length));
  SD_CHECK(member_get_int32(r, &reply->score));
  SD_CHECK(member_get_int8(r, reinterpret_cast<int8 *>(&reply->level)));
  SD_CHECK(member_get_int32(r, &reply->extra));
  SD_CHECK(member_get_int8(r, reinterpret_cast<int8 *>(&reply->info_byte1)));
  SD_CHECK(member_get_text(r, reply->info_text1, sizeof reply->info_text1, &reply->info_text1_length));
  SD_CHECK(member_get_text(r, reply->info_text2, sizeof reply->info_text2, &reply->info_text2_length));
  SD_CHECK(member_get_text(r, reply->info_text3, sizeof reply->info_text3, &reply->info_text3_length));
  SD_CHECK(member_get_int8(r, reinterpret_cast<int8 *>(&reply->info_byte2)));
  SD_CHECK(member_get_int8(r, reinterpret_cast<int8 *>(&reply->info_byte3)));
  SD_CHECK(member_get_int32(r, &reply->info_int1));
  SD_CHECK(member_get_int32(r, &reply->info_int2));
  return member_get_text(r, reply->info_text4, sizeof reply->info_text4, &reply->info_text4_length);
}

int32 _read_vip_reply(MEMBER_READER *r, MEMBER_REPLY_INFO *reply) {
  int16 result = 0;
  SD_CHECK(member_get_int16(r, &result));
  // This result has sixteen bits, those of the login and user information replies have eight.
  // Unsigned again, so 40000 does not turn into -25536.
  if (result != 0) return uint16(result);
  SD_CHECK(member_get_int8(r, reinterpret_cast<int8 *>(&reply->is_vip)));
  SD_CHECK(member_get_int32(r, &reply->vip_int1));
  SD_CHECK(member_get_int16(r, &reply->vip_type));
  SD_CHECK(member_get_int32(r, &reply->vip_int2));
  SD_CHECK(member_get_int32(r, &reply->vip_int3));
  SD_CHECK(member_get_text(r, reply->vip_text1, sizeof reply->vip_text1, &reply->vip_text1_length));
  SD_CHECK(member_get_text(r, reply->vip_text2, sizeof reply->vip_text2, &reply->vip_text2_length));
  SD_CHECK(member_get_int8(r, reinterpret_cast<int8 *>(&reply->vip_byte1)));
  SD_CHECK(member_get_int8(r, reinterpret_cast<int8 *>(&reply->vip_byte2)));
  return member_get_int32(r, &reply->vip_int4);
}

// Reads a reply of the received bytes into the record; frees the buffer.
int32 _read_reply(char *buffer, uint32 length, REPLY_READER reader, MEMBER_REPLY_INFO *reply) {
  // The bytes received bound the reading, not the length in the header. The cap keeps the count
  // within the buffer that member_send_cmd_by_host allocated.
  MEMBER_READER r{buffer, int32(length < uint32(MEMBER_BUFFER_SIZE) ? length : uint32(MEMBER_BUFFER_SIZE))};
  int32 header_length = 0;
  int32 ret = buffer != nullptr ? member_parse_cmd_common_header(&r, &header_length) : BUFFER_TOO_SHORT;
  if (ret == SUCCESS) ret = reader(&r, reply);
  // The buffer is used up whether the reading worked or not, so a callback must neither free nor
  // read it after this call.
  sd_free(buffer);
  return ret;
}

// Reads a portal reply whole before any entry is taken.
int32 _read_portal(char *buffer, uint32 length, MEMBER_SERVER_ADDR *entries, int32 *count) {
  MEMBER_READER r{buffer, int32(length < uint32(MEMBER_BUFFER_SIZE) ? length : uint32(MEMBER_BUFFER_SIZE))};
  int32 header_length = 0, n = 0;
  int32 ret = buffer != nullptr ? member_parse_cmd_common_header(&r, &header_length) : BUFFER_TOO_SHORT;
  if (ret == SUCCESS) ret = member_get_int32(&r, &n);
  // Entries beyond what the array holds are left unread. A zero or negative number skips the loop
  // and comes out as success with *count 0.
  if (ret == SUCCESS && n > MEMBER_PORTAL_ENTRIES) n = MEMBER_PORTAL_ENTRIES;
  for (int32 i = 0; ret == SUCCESS && i < n; ++i) {
    char text[MEMBER_ADDRESS_TEXT_MAX + 1];
    int32 text_length = 0;
    int16 port = 0;
    ret = member_get_exact_text(&r, text, MEMBER_ADDRESS_TEXT_MAX, &text_length);
    if (ret == SUCCESS) ret = member_get_int16(&r, &port);
    // One empty or unreadable address voids the whole reply: the result is an error and *count is
    // 0, so the caller takes none of the entries.
    if (ret == SUCCESS && (text_length == 0 || sd_inet_aton(text, &entries[i].ip) != SUCCESS)) ret = INVALID_IP_TEXT;
    entries[i].port = uint16(port);
  }
  sd_free(buffer);
  *count = ret == SUCCESS && n > 0 ? n : 0;
  return ret;
}

// Serves both portals; list, count and index say which server list is meant, and login which
// request follows. Each early return ends the login and leaves the list as it was.
void _portal_reply(MEMBER_PROTOCAL_IMPL *object, int32 result, char *buffer, uint32 length,
                   MEMBER_SERVER_ADDR *list, uint32 *count, uint32 *index, int32 (*login)(MEMBER_PROTOCAL_IMPL *)) {
  if (result != SUCCESS) {
    sd_free(buffer);
    _end_login(object, MEMBER_ERR_CONNECT);
    return;
  }
  MEMBER_SERVER_ADDR entries[MEMBER_PORTAL_ENTRIES] = {};
  int32 n = 0;
  int32 ret = _read_portal(buffer, length, entries, &n);
  if (ret != SUCCESS) {
    _end_login(object, ret);
    return;
  }
  if (n == 0) {
    _end_login(object, MEMBER_ERR_CONNECT);
    return;
  }
  // Entry 0 stays the configured host's. Three entries fill list[1] to list[3] with count 4 and
  // index 1, so the first new server is tried at once. Entries behind them keep what an earlier
  // reply put there, which _query_portal sees when it looks at the last slot.
  memcpy(&list[1], entries, sizeof(MEMBER_SERVER_ADDR) * size_t(n));
  *count = uint32(n) + 1;
  *index = 1;
  _end_login_if_failed(object, login(object));
}

// Texts for the application, searched from the top by member_protocal_interface_error_info. Plain
// numbers and the client's own MEMBER_ERR_ values share the table, so a new client code must not
// equal a number already listed.
const struct {
  int32 code;
  const char *text;
} kErrorTexts[] = {
    {2, "帐号或密码错误"},
    {3, "帐号或密码错误"},
    {7, "帐号已锁定"},
    {300, "该帐号已经存在!"},
    {401, "协议解析失败!"},
    {411, "密码格式错误!"},
    {1011, "用户名必须(且只能)由字母和数字组成!"},
    {20011, "用户名必须(且只能)由字母和数字组成!"},
    {20012, "用户名必须(且只能)由字母和数字组成!"},
    {20010, "用户名长度必须在6-16以内!"},
    {MEMBER_ERR_TIMEOUT, "网络连接超时,请重新登录"},
    {MEMBER_ERR_ELSEWHERE, "帐号在另一地点登录,您将被迫下线!"},
    {MEMBER_ERR_STATE, "本次操作不允许"},
    {MEMBER_ERR_NOT_LOGGED_IN, "帐号未登录"},
    {MEMBER_ERR_INIT, "初始化失败"},
};
// The answer for a code without a row, as with MEMBER_ERR_CONNECT and MEMBER_ERR_NOT_SENT.
constexpr char kConnectFailed[] = "连接服务器失败";

// Settings text into 256 bytes; a host that does not fit its 128-byte field keeps the default.
void _read_host(const char *key, const char *fallback, char *host, uint32 *length) {
  char text[MEMBER_HOST_READ_SIZE] = {0};
  snprintf(text, sizeof text, "%s", fallback);
  // A name of 127 characters fits its field with the zero if MEMBER_HOST_SIZE is 128; one of 128
  // falls back. The default is written again because the settings call may have changed text.
  if (ecm_settings_get_str_item(key, text) != SUCCESS || strnlen(text, sizeof text) >= MEMBER_HOST_SIZE) {
    snprintf(text, sizeof text, "%s", fallback);
  }
  snprintf(host, MEMBER_HOST_SIZE, "%s", text);
  *length = uint32(strlen(host));
}

uint16 _read_port(const char *key, uint16 fallback) {
  // Read as int32 so that a bad setting can be recognised: 70000 cut to 16 bits would pass as port
  // 4464.
  int32 value = fallback;
  if (ecm_settings_get_int_item(key, &value) != SUCCESS || value < 0 || value > 65535) return fallback;
  return uint16(value);
}

void _read_key(void) {
  char modulus[MEMBER_HOST_READ_SIZE] = MEMBER_RSA_DEFAULT_MODULUS;
  char exponent[MEMBER_HOST_READ_SIZE] = MEMBER_RSA_DEFAULT_EXPONENT;
  // A setting that cannot be read ends up as null, for which member_rsa_set_key takes its default.
  // The arrays are larger than a key, so a text that is too long reaches the length check there
  // instead of being cut here.
  if (ecm_settings_get_str_item("member.rsa_modulus", modulus) != SUCCESS) modulus[0] = '\0';
  if (ecm_settings_get_str_item("member.rsa_exponent", exponent) != SUCCESS) exponent[0] = '\0';
  member_rsa_set_key(modulus[0] ? modulus : nullptr, exponent[0] ? exponent : nullptr);
}

}  // namespace

// Frees the request's copy and the block itself, not the receive buffer, which goes to the reply
// callback separately.
void member_free_reply_block(MEMBER_REPLY_BLOCK *block) {
  if (block == nullptr) return;
  sd_free(block->body);
  sd_free(block);
}

int32 member_send_cmd_by_host(const char *host, uint16 port, uint32 timeout, const char *body, int32 body_length,
                              MEMBER_PROTOCAL_IMPL *object, MEMBER_REPLY_CALLBACK callback) {
  if (host == nullptr || body == nullptr || body_length <= 0) return INVALID_ARGUMENT;
  char url[MEMBER_URL_SIZE];
  const int n = snprintf(url, sizeof url, "http://%s:%u", host, unsigned(port));
  // A cut URL could name another host or port, so it is not sent at all.
  if (n < 0 || n >= int(sizeof url)) return MEMBER_ERR_NOT_SENT;
  char *recv = nullptr;
  MEMBER_REPLY_BLOCK *block = nullptr;
  int32 ret = sd_malloc(MEMBER_BUFFER_SIZE, reinterpret_cast<void **>(&recv));
  if (ret == SUCCESS) ret = sd_malloc(sizeof *block, reinterpret_cast<void **>(&block));
  if (ret == SUCCESS) {
    // Cleared before the body is allocated: if that allocation fails, the error path must find
    // null in block->body, not leftover bytes.
    memset(block, 0, sizeof *block);
    block->callback = callback;
    block->object = object;
    ret = sd_malloc(uint32(body_length), reinterpret_cast<void **>(&block->body));
  }
  if (ret == SUCCESS) {
    // The transport sends this copy, so the caller's buffer is free for the next request as soon
    // as this returns. Login, user information, keep-alive and logout all build in the same
    // send_buffer.
    memcpy(block->body, body, size_t(body_length));
    ECM_MINI_FILE_PARAM param;
    memset(&param, 0, sizeof param);
    param._url = url;
    param._url_len = uint32(n);
    param._send_data = block->body;
    param._send_data_len = uint32(body_length);
    param._recv_buffer = recv;
    param._recv_buffer_size = MEMBER_BUFFER_SIZE;
    param._callback = member_send_cmd_common_callback;
    param._user_data = block;
    param._timeout = timeout;
    ret = ecm_post_mini_file_to_url(&param);
  }
  // Buffer and block belong to this function until the transport accepts the request. After that
  // they are released on the reply's way and must not be freed here.
  if (ret != SUCCESS) {
    sd_free(recv);
    member_free_reply_block(block);
  }
  return ret;
}

// The address becomes text and takes the same path as a host name, so both kinds of server share
// one URL form and one set of ownership rules.
int32 member_send_cmd_by_ip(const MEMBER_SERVER_ADDR *server, uint32 timeout, const char *body, int32 body_length,
                            MEMBER_PROTOCAL_IMPL *object, MEMBER_REPLY_CALLBACK callback) {
  char host[32] = {0};
  if (server == nullptr || sd_inet_ntoa(server->ip, host, sizeof host) != SUCCESS) return INVALID_ARGUMENT;
  return member_send_cmd_by_host(host, server->port, timeout, body, body_length, object, callback);
}

int32 member_protocal_impl_init(MEMBER_PROTOCAL_IMPL *object, const char *avatar_folder, uint32 folder_length,
                                uint32 timeout) {
  if (object == nullptr) return INVALID_ARGUMENT;
  // Both buffers survive the clearing, so a repeated init reuses them. It also means that an
  // object must be zero before its first init, as the global g_member is: stray bytes would be
  // taken for buffers.
  char *send_buffer = object->send_buffer;
  char *vip_send_buffer = object->vip_send_buffer;
  memset(object, 0, sizeof *object);
  object->send_buffer = send_buffer;
  object->vip_send_buffer = vip_send_buffer;
  if (avatar_folder == nullptr || folder_length < 2) return INVALID_ARGUMENT;
  // The folder, its '/', and the longest avatar name must fit the member information's path.
  const uint32 slash = avatar_folder[folder_length - 1] == '/' ? 0 : 1;
  // A folder of 10 characters without '/' needs 10 + 1 + 25 = 36 bytes. A zero inside the folder
  // is refused, since text functions would stop there while the stored length went on.
  if (folder_length + slash + sizeof kLongestAvatarName > MEMBER_AVATAR_PATH_SIZE ||
      memchr(avatar_folder, '\0', folder_length) != nullptr) {
    return INVALID_ARGUMENT;
  }
  int32 ret = SUCCESS;
  if (object->send_buffer == nullptr) ret = sd_malloc(MEMBER_BUFFER_SIZE, reinterpret_cast<void **>(&object->send_buffer));
  if (ret == SUCCESS && object->vip_send_buffer == nullptr) {
    ret = sd_malloc(MEMBER_BUFFER_SIZE, reinterpret_cast<void **>(&object->vip_send_buffer));
  }
  if (ret != SUCCESS) {
    // Releases whichever buffer was obtained and clears the object, so a failed init leaves
    // nothing half set up.
    member_protocal_impl_uninit(object);
    return ret;
  }
  _read_host("member.main_server_host", MEMBER_DEFAULT_MAIN_HOST, object->main_host, &object->main_host_length);
  object->main_port = _read_port("member.main_server_port", MEMBER_DEFAULT_MAIN_PORT);
  _read_host("member.portal_server_host", MEMBER_DEFAULT_PORTAL_HOST, object->portal_host,
             &object->portal_host_length);
  object->portal_port = _read_port("member.portal_server_port", MEMBER_DEFAULT_PORTAL_PORT);
  _read_host("member.vip_main_server_host", MEMBER_DEFAULT_VIP_HOST, object->vip_host, &object->vip_host_length);
  object->vip_port = _read_port("member.vip_main_server_port", MEMBER_DEFAULT_VIP_PORT);
  _read_host("member.vip_portal_server_host", MEMBER_DEFAULT_PORTAL_HOST, object->vip_portal_host,
             &object->vip_portal_host_length);
  object->vip_portal_port = _read_port("member.vip_portal_server_port", MEMBER_DEFAULT_VIP_PORTAL_PORT);
  _read_key();
  // One entry, the configured host, at index 0: this is the state in which _try_next asks the
  // portal after a failure.
  object->server_count = 1;
  object->vip_server_count = 1;
  object->timeout = timeout;
  MEMBER_REPLY_INFO *reply = &object->reply;
  memcpy(reply->avatar_folder, avatar_folder, folder_length);
  if (slash) reply->avatar_folder[folder_length] = '/';
  reply->avatar_folder_length = folder_length + slash;
  // A failure here comes back with the object already filled in; its buffers stay held until
  // member_protocal_impl_uninit.
  return sd_ensure_path_exist(reply->avatar_folder);
}

void member_protocal_impl_uninit(MEMBER_PROTOCAL_IMPL *object) {
  if (object == nullptr) return;
  sd_free(object->send_buffer);
  sd_free(object->vip_send_buffer);
  // Null buffers make the request functions return INVALID_ARGUMENT from now on and let a later
  // init allocate again. Requests still under way hold the object's address, so its memory must
  // outlast them.
  memset(object, 0, sizeof *object);
}

int32 member_protocal_impl_login(MEMBER_PROTOCAL_IMPL *object) {
  if (object == nullptr || object->send_buffer == nullptr) return INVALID_ARGUMENT;
  // An init refused for its folder leaves index and count at 0 while buffers from an earlier init
  // remain. The buffer test passes then, and this one stops the request.
  if (object->server_index >= object->server_count) return MEMBER_ERR_CONNECT;
  int32 length = 0;
  SD_CHECK(member_build_cmd_login(object, object->send_buffer, &length));
  return _send_main(object, object->send_buffer, length, member_protocal_impl_login_callback);
}

// Has its own buffer, server list and timeout, so it can run beside the main server's requests and
// move through its servers without disturbing theirs.
int32 member_protocal_impl_login_vip(MEMBER_PROTOCAL_IMPL *object) {
  if (object == nullptr || object->vip_send_buffer == nullptr) return INVALID_ARGUMENT;
  if (object->vip_server_index >= object->vip_server_count) return MEMBER_ERR_CONNECT;
  int32 length = 0;
  SD_CHECK(_build_vip_login(object, object->vip_send_buffer, &length));
  int32 ret = _send_to_list(object->vip_servers, object->vip_server_index, object->vip_host, object->vip_port,
                            MEMBER_VIP_TIMEOUT_S, object->vip_send_buffer, length, object,
                            member_protocal_impl_login_vip_callback);
  return ret == SUCCESS ? int32(SUCCESS) : int32(MEMBER_ERR_NOT_SENT);
}

int32 member_protocal_impl_query_user_info(MEMBER_PROTOCAL_IMPL *object) {
  if (object == nullptr || object->send_buffer == nullptr) return INVALID_ARGUMENT;
  if (object->server_index >= object->server_count) return MEMBER_ERR_CONNECT;
  int32 length = 0;
  // Uses the id and key that the login reply has just left in the record. server_index has not
  // moved since, so the query goes to the list entry that answered the login.
  SD_CHECK(_build_keyed(MEMBER_CMD_USER_INFO, object->reply.user_id, object->reply.session_key,
                        int32(object->reply.session_key_length), object->send_buffer, &length));
  return _send_main(object, object->send_buffer, length, member_protocal_impl_query_user_info_callback);
}

namespace {

// The portal query goes to entry 16 when a portal reply filled it, else to the portal host.
int32 _query_portal(MEMBER_PROTOCAL_IMPL *object, char *buffer, const char *member_host, uint32 member_host_length,
                    const MEMBER_SERVER_ADDR *list, const char *portal_host, uint16 portal_port, int32 kind,
                    MEMBER_REPLY_CALLBACK callback) {
  if (object == nullptr || buffer == nullptr) return INVALID_ARGUMENT;
  int32 length = 0;
  SD_CHECK(_build_portal(member_host, member_host_length, &list[0], kind, buffer, &length));
  const MEMBER_SERVER_ADDR *last = &list[MEMBER_SERVER_SLOTS - 1];
  int32 ret = last->ip != 0
                  ? member_send_cmd_by_ip(last, object->timeout, buffer, length, object, callback)
                  : member_send_cmd_by_host(portal_host, portal_port, object->timeout, buffer, length, object, callback);
  return ret == SUCCESS ? int32(SUCCESS) : int32(MEMBER_ERR_NOT_SENT);
}

}  // namespace

int32 member_protocal_impl_query_portal(MEMBER_PROTOCAL_IMPL *object) {
  if (object == nullptr) return INVALID_ARGUMENT;
  return _query_portal(object, object->send_buffer, object->main_host, object->main_host_length, object->servers,
                       object->portal_host, object->portal_port, MEMBER_PORTAL_KIND_MAIN,
                       member_protocal_impl_query_portal_callback);
}

int32 member_protocal_impl_query_portal_vip(MEMBER_PROTOCAL_IMPL *object) {
  if (object == nullptr) return INVALID_ARGUMENT;
  return _query_portal(object, object->vip_send_buffer, object->vip_host, object->vip_host_length,
                       object->vip_servers, object->vip_portal_host, object->vip_portal_port, MEMBER_PORTAL_KIND_VIP,
                       member_protocal_impl_query_portal_vip_callback);
}

// Id and key come from the caller, not from the reply record. The request goes to the entry at
// server_index, where the login left it, and a failure does not move on to another server.
int32 member_protocal_impl_ping(MEMBER_PROTOCAL_IMPL *object, const MEMBER_USER_KEY *user_key) {
  if (object == nullptr || user_key == nullptr || object->send_buffer == nullptr) return INVALID_ARGUMENT;
  if (object->server_index >= object->server_count) return MEMBER_ERR_CONNECT;
  int32 length = 0;
  SD_CHECK(_build_keyed(MEMBER_CMD_PING, user_key->user_id, user_key->session_key, user_key->session_key_length,
                        object->send_buffer, &length));
  return _send_main(object, object->send_buffer, length, member_protocal_impl_ping_callback);
}

int32 member_protocal_impl_logout(MEMBER_PROTOCAL_IMPL *object, const MEMBER_USER_KEY *user_key) {
  if (object == nullptr || user_key == nullptr || object->send_buffer == nullptr) return INVALID_ARGUMENT;
  if (object->server_index >= object->server_count) return MEMBER_ERR_CONNECT;
  int32 length = 0;
  SD_CHECK(_build_keyed(MEMBER_CMD_LOGOUT, user_key->user_id, user_key->session_key, user_key->session_key_length,
                        object->send_buffer, &length));
  return _send_main(object, object->send_buffer, length, member_protocal_impl_logout_callback);
}

int32 member_protocal_impl_query_icon(MEMBER_PROTOCAL_IMPL *object) {
  // An account without an avatar URL is reported as not sent, so callers treat it like a download
  // that could not start.
  if (object == nullptr || object->reply.avatar_url_length == 0) return MEMBER_ERR_NOT_SENT;
  char temp_name[MEMBER_AVATAR_NAME_SIZE];
  // Downloading under a temporary name keeps an unfinished picture away from the final one: for
  // user 42, "42.jpg.tmp" is filled first and the callback renames it to "42.jpg".
  snprintf(temp_name, sizeof temp_name, "%" PRId64 ".jpg.tmp", object->reply.user_id);
  MEMBER_REPLY_BLOCK *block = nullptr;
  if (sd_malloc(sizeof *block, reinterpret_cast<void **>(&block)) != SUCCESS) return MEMBER_ERR_NOT_SENT;
  // body stays null, as a download has nothing to send.
  memset(block, 0, sizeof *block);
  block->callback = member_protocal_impl_query_icon_callback;
  block->object = object;
  ECM_MINI_FILE_PARAM param;
  memset(&param, 0, sizeof param);
  param._url = object->reply.avatar_url;
  param._url_len = object->reply.avatar_url_length;
  param._write_to_file = 1;
  // Both fields are as large as the folder and name records, so nothing is cut.
  static_assert(sizeof param._file_path >= MEMBER_FOLDER_SIZE && sizeof param._file_name >= MEMBER_AVATAR_NAME_SIZE);
  param._file_path_len = uint32(snprintf(param._file_path, sizeof param._file_path, "%s", object->reply.avatar_folder));
  param._file_name_len = uint32(snprintf(param._file_name, sizeof param._file_name, "%s", temp_name));
  param._callback = member_send_cmd_common_callback;
  param._user_data = block;
  int32 ret = ecm_get_mini_file_from_url(&param);
  if (ret != SUCCESS) {
    // A request that was not accepted gets no callback, so the block has to be freed here.
    member_free_reply_block(block);
    return MEMBER_ERR_NOT_SENT;
  }
  return SUCCESS;
}

void member_protocal_impl_login_callback(MEMBER_PROTOCAL_IMPL *object, int32 result, char *buffer, uint32 length) {
  if (result != SUCCESS) {
    sd_free(buffer);
    // The transport failed, so there is no reply to read; the next server gets the whole login
    // again.
    _try_next_server(object);
    return;
  }
  int32 code = _read_reply(buffer, length, _read_login_reply, &object->reply);
  if (_falls_over(code)) {
    _try_next_server(object);
    return;
  }
  if (code != SUCCESS) {
    _end_login(object, code);
    return;
  }
  // VIP first, then user information, without waiting in between. Success is not announced here
  // but by the VIP reply, so level and nickname may still be missing when the login is reported.
  int32 ret = member_protocal_impl_login_vip(object);
  if (ret == SUCCESS) ret = member_protocal_impl_query_user_info(object);
  _end_login_if_failed(object, ret == SUCCESS ? int32(SUCCESS) : int32(MEMBER_ERR_NOT_SENT));
}

void member_protocal_impl_login_vip_callback(MEMBER_PROTOCAL_IMPL *object, int32 result, char *buffer,
                                             uint32 length) {
  if (result != SUCCESS) {
    sd_free(buffer);
    _try_next_vip_server(object);
    return;
  }
  // The VIP reply decides the login: it succeeds only if the result was 0 and the reply could be
  // read to its last field.
  _end_login(object, _read_reply(buffer, length, _read_vip_reply, &object->reply));
}

void member_protocal_impl_query_user_info_callback(MEMBER_PROTOCAL_IMPL *object, int32 result, char *buffer,
                                                   uint32 length) {
  if (result != SUCCESS) {
    sd_free(buffer);
    // Starts over with a login at the next server instead of repeating this query alone, so a new
    // session key is fetched there first.
    _try_next_server(object);
    return;
  }
  int32 code = _read_reply(buffer, length, _read_user_info_reply, &object->reply);
  if (_falls_over(code)) {
    _try_next_server(object);
  } else if (code != SUCCESS) {
    _end_login(object, code);
  } else if (member_protocal_impl_query_icon(object) != SUCCESS) {
    // The login stands without a picture; only the avatar response carries this failure.
    member_protocal_interface_query_icon_resp(MEMBER_ERR_NOT_SENT, nullptr);
  }
}

void member_protocal_impl_query_portal_callback(MEMBER_PROTOCAL_IMPL *object, int32 result, char *buffer,
                                                uint32 length) {
  _portal_reply(object, result, buffer, length, object->servers, &object->server_count, &object->server_index,
                member_protocal_impl_login);
}

void member_protocal_impl_query_portal_vip_callback(MEMBER_PROTOCAL_IMPL *object, int32 result, char *buffer,
                                                    uint32 length) {
  _portal_reply(object, result, buffer, length, object->vip_servers, &object->vip_server_count,
                &object->vip_server_index, member_protocal_impl_login_vip);
}

void member_protocal_impl_ping_callback(MEMBER_PROTOCAL_IMPL *object, int32 result, char *buffer, uint32 length) {
  MEMBER_PING_REPLY reply{};
  if (result != SUCCESS) {
    sd_free(buffer);
    member_protocal_interface_ping_resp_impl(MEMBER_ERR_CONNECT, nullptr, object);
    return;
  }
  MEMBER_READER r{buffer, int32(length < uint32(MEMBER_BUFFER_SIZE) ? length : uint32(MEMBER_BUFFER_SIZE))};
  int32 header_length = 0;
  int8 code = 0, flag = 0;
  char text[33];
  // Each step runs only while ret is still SUCCESS, so the first error is kept and nothing behind
  // it is read. A nonzero result byte counts as such an error.
  int32 ret = buffer != nullptr ? member_parse_cmd_common_header(&r, &header_length) : BUFFER_TOO_SHORT;
  if (ret == SUCCESS) ret = member_get_int8(&r, &code);
  if (ret == SUCCESS && code != 0) ret = uint8(code);
  if (ret == SUCCESS) ret = member_get_int64(&r, &reply.value);
  if (ret == SUCCESS) ret = member_get_int8(&r, &flag);
  // Read and dropped, because the status byte lies behind it.
  if (ret == SUCCESS) ret = member_get_text(&r, text, sizeof text, nullptr);
  if (ret == SUCCESS) ret = member_get_int8(&r, reinterpret_cast<int8 *>(&reply.status));
  sd_free(buffer);
  // Unlike the transport failure above, a refused or short reply also passes the record, filled
  // only up to the error, so the receiver must look at the result first. The record is on this
  // stack and valid during the call only.
  member_protocal_interface_ping_resp_impl(ret, &reply, object);
}

// A logout counts as done whatever came back, even when the server was not reached: neither the
// result nor the bytes are looked at.
void member_protocal_impl_logout_callback(MEMBER_PROTOCAL_IMPL *, int32, char *buffer, uint32) {
  sd_free(buffer);
  member_protocal_interface_logout_resp(SUCCESS);
}

// The answer went to a file, so the buffer and length parameters are left unnamed. This step puts
// the finished download in place and tells the client where it is.
void member_protocal_impl_query_icon_callback(MEMBER_PROTOCAL_IMPL *object, int32 result, char *, uint32) {
  if (result != SUCCESS) {
    member_protocal_interface_query_icon_resp(MEMBER_ERR_CONNECT, nullptr);
    return;
  }
  MEMBER_REPLY_INFO *reply = &object->reply;
  // Has to match the name from member_protocal_impl_query_icon without its ".tmp"; changing one
  // means changing the other.
  snprintf(reply->avatar_file_name, sizeof reply->avatar_file_name, "%" PRId64 ".jpg", reply->user_id);
  reply->avatar_file_name_length = uint32(strlen(reply->avatar_file_name));
  char final_path[MEMBER_FOLDER_SIZE + MEMBER_AVATAR_NAME_SIZE];
  // The 4 is for ".tmp"; the size of final_path already counts the zero.
  char temp_path[sizeof final_path + 4];
  // No '/' is added between the two, because init made the folder end in one.
  snprintf(final_path, sizeof final_path, "%s%s", reply->avatar_folder, reply->avatar_file_name);
  snprintf(temp_path, sizeof temp_path, "%s.tmp", final_path);
  // The old picture goes first, so the rename does not meet an existing file.
  if (sd_file_exist(final_path)) sd_delete_file(final_path);
  int32 ret = sd_rename_file(temp_path, final_path);
  if (ret != SUCCESS) {
    member_protocal_interface_query_icon_resp(ret, nullptr);
    return;
  }
  // These pointers lead into the reply record, which the next login clears, so a receiver that
  // needs the names longer has to copy them.
  MEMBER_ICON_INFO icon{reply->avatar_folder, reply->avatar_folder_length, reply->avatar_file_name,
                        reply->avatar_file_name_length};
  member_protocal_interface_query_icon_resp(SUCCESS, &icon);
}

// Crosses from the functions that work on a given object to the process's single client. The
// object is dropped, as the client's response calls take none.
void member_protocal_interface_login_resp_impl(int32 result, const MEMBER_REPLY_INFO *reply, MEMBER_PROTOCAL_IMPL *) {
  member_protocal_interface_login_resp(result, reply);
}

void member_protocal_interface_ping_resp_impl(int32 result, const MEMBER_PING_REPLY *reply, MEMBER_PROTOCAL_IMPL *) {
  member_protocal_interface_ping_resp(result, reply);
}

int32 member_protocal_interface_init(const char *avatar_folder, uint32 folder_length) {
  return member_protocal_impl_init(&g_member, avatar_folder, folder_length, MEMBER_TIMEOUT_S);
}

int32 member_protocal_interface_login(const MEMBER_LOGIN_INFO *login) {
  if (login == nullptr) return INVALID_ARGUMENT;
  // A copy, because later attempts rebuild the request from it after this call has returned and
  // the caller's struct may be gone.
  g_member.login = *login;
  // A new login starts from an empty record: nothing of an earlier account shows through.
  MEMBER_REPLY_INFO *reply = &g_member.reply;
  // The avatar folder was set once at init but lives in the record being cleared. Without carrying
  // it across, the next avatar would have no folder to go to.
  char folder[MEMBER_FOLDER_SIZE];
  const uint32 folder_length = reply->avatar_folder_length;
  memcpy(folder, reply->avatar_folder, sizeof folder);
  memset(reply, 0, sizeof *reply);
  memcpy(reply->avatar_folder, folder, sizeof folder);
  reply->avatar_folder_length = folder_length;
  // The return value tells only whether the first request got out; the outcome follows through
  // member_protocal_interface_login_resp. server_index is not reset, so the attempt starts at the
  // entry last in use.
  return member_protocal_impl_login(&g_member);
}

int32 member_protocal_interface_ping(const MEMBER_USER_KEY *user_key) {
  return member_protocal_impl_ping(&g_member, user_key);
}

int32 member_protocal_interface_logout(const MEMBER_USER_KEY *user_key) {
  return member_protocal_impl_logout(&g_member, user_key);
}

// Returns constant text that the caller must not free. A code without a row, 0 included, gets the
// text for a failed connection, so this is meant for errors only.
const char *member_protocal_interface_error_info(int32 code) {
  for (const auto &entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return kConnectFailed;
}
