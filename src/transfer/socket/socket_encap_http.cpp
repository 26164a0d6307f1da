// The HTTP dressing of peer TCP traffic.
#include "transfer/socket/socket_encap_http.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/loop/asyn_frame.h"
#include "platform/net/sd_socket.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_utility.h"
#include "transfer/socket/speed_limit.h"

namespace {

const char kBlankLine[] = "\r\n\r\n";
const char kLengthField[] = "Content-Length:";

// First position of needle in [begin, begin + len), or -1.
int32 _find(const char *begin, uint32 len, const char *needle) {
  const uint32 n = static_cast<uint32>(strlen(needle));
  // Written as i + n <= len because len - n would wrap around for a needle longer than the text;
  // such a needle gives no rounds and -1.
  for (uint32 i = 0; i + n <= len; ++i) {
    if (memcmp(begin + i, needle, n) == 0) return static_cast<int32>(i);
  }
  return -1;
}

}  // namespace

// Returns the header's size with its blank line, 0 when more bytes are needed, or an error code.
// "HTTP/1.1 200 OK", a line "Content-Length: 5" and the blank line give 15 + 2 + 17 + 4 = 38, with
// *content_length 5. The output is written on success only.
int32 socket_encap_http_client_parse_header(const char *header, uint32 len, uint32 *content_length) {
  if (header == nullptr || content_length == nullptr) return SOCKET_ENCAP_HEADER_TOO_LONG;
  const uint32 held = len < SOCKET_ENCAP_HEADER_MAX ? len : static_cast<uint32>(SOCKET_ENCAP_HEADER_MAX);
  const int32 end = _find(header, held, kBlankLine);
  // Without a blank line the header is merely incomplete while there is room for more; once the
  // maximum is held it can no longer be completed.
  if (end < 0) return held < SOCKET_ENCAP_HEADER_MAX ? 0 : SOCKET_ENCAP_HEADER_TOO_LONG;
  const uint32 header_len = static_cast<uint32>(end) + 4;
  // The search stops at the end of the last header line, so body bytes that happen to contain the
  // field name are not matched. The name must be spelled exactly as in kLengthField.
  const int32 field = _find(header, static_cast<uint32>(end) + 2, kLengthField);
  if (field < 0) return SOCKET_ENCAP_NO_LENGTH;
  uint32 pos = static_cast<uint32>(field) + sizeof(kLengthField) - 1;
  while (pos < header_len && header[pos] == ' ') ++pos;
  uint64 value = 0;
  uint32 digits = 0;
  for (; pos < header_len && header[pos] >= '0' && header[pos] <= '9'; ++pos, ++digits) {
    value = value * 10 + static_cast<uint64>(header[pos] - '0');
    // Testing after each digit keeps value below 2^32 before the next multiplication, so the
    // 64-bit sum cannot overflow: 4294967295 passes, 4294967296 is refused.
    if (value > 0xFFFFFFFFull) return SOCKET_ENCAP_NO_LENGTH;
  }
  // Tells a missing number from a genuine 0, which is a valid empty body.
  if (digits == 0) return SOCKET_ENCAP_NO_LENGTH;
  *content_length = static_cast<uint32>(value);
  return static_cast<int32>(header_len);
}

namespace {

const char kPostFormat[] =
    "POST /p2p/index.html HTTP/1.1\r\nHost: %s:%u\r\nContent-Length: %u\r\nContent-Type: "
    "application/octet-stream\r\nConnection: Close\r\n\r\n";
const char kGetFormat[] =
    "GET /p2p/index.html HTTP/1.1\r\nHost: %s:%u\r\nContent-Type: application/octet-stream\r\n"
    "Connection: Close\r\n\r\n";

// _send_state says what the single request buffer is in use for. Only one request is under way at
// a time, and a completion that finds SEND_NONE is ignored.
enum : int32 { SEND_NONE = 0, SEND_POST = 1, SEND_GET = 2 };

void *_tag(SOCKET sock) { return reinterpret_cast<void *>(static_cast<uintptr_t>(sock)); }
SOCKET _untag(void *user_data) { return static_cast<SOCKET>(reinterpret_cast<uintptr_t>(user_data)); }

// Completions find their property by socket: it is gone once the socket is closed.
SOCKET_ENCAP_PROP *_prop(SOCKET sock) {
  SOCKET_ENCAP_PROP *prop = get_socket_encap_prop_by_sock(sock);
  return prop != nullptr && prop->_encap_type == SOCKET_ENCAP_HTTP_CLIENT ? prop : nullptr;
}

// Overwrites _request and resets all send progress, so it may run only while no send is under way.
// The Host field is the connected peer's numeric address and port.
int32 _build_request(SOCKET_ENCAP_PROP *prop, bool post, uint32 body_len) {
  SD_SOCKADDR peer = {};
  SD_CHECK(sd_getpeername(prop->_sock, &peer));
  char host[24] = {};
  SD_CHECK(sd_inet_ntoa(peer._sin_addr, host, sizeof(host)));
  const unsigned port = sd_ntohs(peer._sin_port);
  const int n = post ? snprintf(prop->_request, sizeof(prop->_request), kPostFormat, host, port, body_len)
                     : snprintf(prop->_request, sizeof(prop->_request), kGetFormat, host, port);
  // snprintf returns the length it wanted, so a value at or above the buffer size means the
  // request was cut off.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(prop->_request)) return -1;
  prop->_request_len = static_cast<uint32>(n);
  prop->_request_done = 0;
  prop->_body_done = 0;
  prop->_send_phase = 0;
  return SUCCESS;
}

int32 _on_send(int32 errcode, uint32 pending, const char *, uint32 had_send, void *user_data);
int32 _on_read(int32 errcode, uint32 pending, char *, uint32 had_recv, void *user_data);

int32 _limited_send(SOCKET_ENCAP_PROP *prop, const char *data, uint32 len) {
  SD_CHECK(speed_limit_add_send_request(prop->_sock, DEVICE_SOCKET_TCP, data, len, nullptr,
                                        reinterpret_cast<void *>(_on_send), _tag(prop->_sock)));
  return speed_limit_update_send_request();
}

int32 _limited_read(SOCKET_ENCAP_PROP *prop, char *buffer, uint32 len, BOOL oneshot) {
  SD_CHECK(speed_limit_add_recv_request(prop->_sock, DEVICE_SOCKET_TCP, buffer, len,
                                        reinterpret_cast<void *>(_on_read), _tag(prop->_sock), oneshot));
  return speed_limit_update_request();
}

int32 _start_post(SOCKET_ENCAP_PROP *prop, const char *data, uint32 len, SOCKET_PROXY_SEND_HANDLER callback,
                  void *user_data) {
  SD_CHECK(_build_request(prop, true, len));
  // The state is set before the send starts because _on_send drops a completion that finds
  // SEND_NONE. If the send cannot start it is taken back, and the failure is told by the return
  // value alone, not by the callback.
  prop->_send_state = SEND_POST;
  // The body is not copied: the caller's buffer has to stay valid until its callback runs.
  prop->_body = data;
  prop->_body_len = len;
  prop->_send_callback = callback;
  prop->_send_user_data = user_data;
  const int32 ret = _limited_send(prop, prop->_request, prop->_request_len);
  if (ret != SUCCESS) prop->_send_state = SEND_NONE;
  return ret;
}

void _finish_recv(SOCKET_ENCAP_PROP *prop, int32 errcode, uint32 pending) {
  SOCKET_PROXY_RECV_HANDLER callback = prop->_recv_callback;
  if (callback == nullptr) return;
  // Cleared before the call so that the callback can start the next receive, which _start_recv
  // refuses while one is set. The callback may also close the socket, so callers return without
  // touching prop again.
  prop->_recv_callback = nullptr;
  callback(errcode, pending, prop->_recv_buffer, prop->_delivered, prop->_recv_user_data);
}

// Takes what the header buffer holds: headers, and body bytes into the caller's buffer.
int32 _take_held(SOCKET_ENCAP_PROP *prop) {
  // Phase 0 expects a header, phase 1 a body. With a 38-byte header, 5 body bytes held and a
  // caller asking for 3, the first round strips the header, the second copies 3, and the third
  // stops because the caller's buffer is full. The 2 bytes left stay in _header for the next
  // receive.
  for (;;) {
    if (prop->_recv_phase == 1) {
      // A response with Content-Length 0 comes through here as well, directly after its header.
      if (prop->_body_left == 0) {
        // A response is complete: the next one has to be asked for.
        prop->_recv_phase = 0;
        prop->_request_sent = FALSE;
        continue;
      }
      if (prop->_header_len == 0 || prop->_delivered == prop->_recv_len) return SUCCESS;
      // The copy is bounded three ways: by what is held, by what is left of this response, and by
      // the room in the caller's buffer. Bytes beyond the body belong to the next header.
      uint32 n = prop->_header_len < prop->_body_left ? prop->_header_len : prop->_body_left;
      if (n > prop->_recv_len - prop->_delivered) n = prop->_recv_len - prop->_delivered;
      memcpy(prop->_recv_buffer + prop->_delivered, prop->_header, n);
      memmove(prop->_header, prop->_header + n, prop->_header_len - n);
      prop->_header_len -= n;
      prop->_delivered += n;
      prop->_body_left -= n;
      continue;
    }
    if (prop->_header_len == 0) return SUCCESS;
    uint32 length = 0;
    const int32 ret = socket_encap_http_client_parse_header(prop->_header, prop->_header_len, &length);
    if (ret == 0) return SUCCESS;
    if (ret < 0) return -1;
    const uint32 used = static_cast<uint32>(ret);
    memmove(prop->_header, prop->_header + used, prop->_header_len - used);
    prop->_header_len -= used;
    prop->_content_length = length;
    prop->_body_left = length;
    prop->_recv_phase = 1;
  }
}

bool _recv_done(const SOCKET_ENCAP_PROP *prop) {
  // A one-shot receive is content with any body bytes; header bytes do not count, as _delivered
  // grows by body bytes only.
  return prop->_delivered == prop->_recv_len || (prop->_oneshot && prop->_delivered > 0);
}

// Moves the caller's receive on: done, or the next read (after a GET when one is due).
void _advance_recv(SOCKET_ENCAP_PROP *prop, uint32 pending) {
  if (prop->_recv_callback == nullptr) return;
  if (_take_held(prop) != SUCCESS) return _finish_recv(prop, -1, pending);
  if (_recv_done(prop)) return _finish_recv(prop, SUCCESS, pending);
  // Without an outstanding request the peer has no response to send, so a GET asks for one. While
  // a POST is being sent no GET is needed, since the POST brings its own response, and the read
  // below is issued at once.
  if (!prop->_request_sent && prop->_send_state == SEND_NONE) {
    const int32 ret = socket_encap_http_client_send_http_get(prop->_sock);
    if (ret != SUCCESS) _finish_recv(prop, ret, pending);
    return;  // the read follows the GET
  }
  // _on_send calls back into this function when the GET is out; reading now would put two reads on
  // the socket.
  if (prop->_send_state == SEND_GET) return;
  int32 ret = SUCCESS;
  if (prop->_recv_phase == 1 && prop->_header_len == 0) {
    uint32 n = prop->_recv_len - prop->_delivered;
    // Body bytes go straight into the caller's buffer, but not past this response, or the next
    // header would land there. With 100 wanted, 30 delivered and 50 left in the body, 50 are read,
    // not 70.
    if (n > prop->_body_left) n = prop->_body_left;
    ret = _limited_read(prop, prop->_recv_buffer + prop->_delivered, n, prop->_oneshot);
  } else {
    // The header's size is unknown, so the read is one-shot and takes what arrives. Some room is
    // left here: a full buffer without a blank line has already failed in _take_held.
    ret = _limited_read(prop, prop->_header + prop->_header_len, SOCKET_ENCAP_HEADER_MAX - prop->_header_len, TRUE);
  }
  if (ret != SUCCESS) _finish_recv(prop, ret, pending);
}

int32 _on_read(int32 errcode, uint32 pending, char *buffer, uint32 had_recv, void *user_data) {
  SOCKET_ENCAP_PROP *prop = _prop(_untag(user_data));
  if (prop == nullptr) return SUCCESS;
  if (errcode != SUCCESS) {
    _finish_recv(prop, errcode, pending);
    return SUCCESS;
  }
  // The buffer's address tells which of the two reads of _advance_recv has completed: one into
  // _header, or one directly into the caller's buffer.
  if (buffer >= prop->_header && buffer < prop->_header + sizeof(prop->_header)) {
    prop->_header_len += had_recv;
  } else {
    prop->_delivered += had_recv;
    prop->_body_left -= had_recv;
  }
  _advance_recv(prop, pending);
  return SUCCESS;
}

void _fail_send(SOCKET_ENCAP_PROP *prop, int32 errcode, uint32 pending) {
  const int32 state = prop->_send_state;
  // Reset before any callback runs, so that a callback may start a new send. A failed POST reports
  // 0 bytes even if part of it went out, and leaves a waiting receive alone.
  prop->_send_state = SEND_NONE;
  if (state == SEND_POST) {
    prop->_send_callback(errcode, pending, prop->_body, 0, prop->_send_user_data);
    return;
  }
  // The GET was for the receive; a block parked behind it fails with it.
  if (prop->_parked) {
    prop->_parked = FALSE;
    prop->_parked_callback(errcode, pending, prop->_parked_data, 0, prop->_parked_user_data);
  }
  _finish_recv(prop, errcode, pending);
}

int32 _on_send(int32 errcode, uint32 pending, const char *, uint32 had_send, void *user_data) {
  SOCKET_ENCAP_PROP *prop = _prop(_untag(user_data));
  if (prop == nullptr || prop->_send_state == SEND_NONE) return SUCCESS;
  if (errcode != SUCCESS) {
    _fail_send(prop, errcode, pending);
    return SUCCESS;
  }
  int32 ret = SUCCESS;
  // Phase 0 sends the request text, phase 1 the body, and either may take several completions. For
  // a 1000-byte body of which 600 go out first, _body_done becomes 600 and the remaining 400 are
  // sent from there.
  if (prop->_send_phase == 0) {
    prop->_request_done += had_send;
    if (prop->_request_done < prop->_request_len) {
      ret = _limited_send(prop, prop->_request + prop->_request_done, prop->_request_len - prop->_request_done);
    } else if (prop->_send_state == SEND_POST && prop->_body_len > 0) {
      prop->_send_phase = 1;
      ret = _limited_send(prop, prop->_body, prop->_body_len);
    } else {
      // Reached with an empty body only, a GET or a zero-length POST, so that the test for the
      // whole request below holds.
      prop->_body_done = prop->_body_len;
    }
  } else {
    prop->_body_done += had_send;
    if (prop->_body_done < prop->_body_len) {
      ret = _limited_send(prop, prop->_body + prop->_body_done, prop->_body_len - prop->_body_done);
    }
  }
  if (ret != SUCCESS) {
    _fail_send(prop, ret, pending);
    return SUCCESS;
  }
  const bool request_out = prop->_request_done == prop->_request_len && prop->_body_done == prop->_body_len;
  if (!request_out) return SUCCESS;
  const int32 state = prop->_send_state;
  // Both fields are settled before the callback, which may send or receive again at once.
  // _request_sent makes _advance_recv read the response instead of asking with another GET.
  prop->_send_state = SEND_NONE;
  prop->_request_sent = TRUE;
  if (state == SEND_POST) {
    prop->_send_callback(SUCCESS, pending, prop->_body, prop->_body_len, prop->_send_user_data);
    // A receive waiting during a POST has its read issued already, so it is not advanced here,
    // unlike after a GET.
    return SUCCESS;
  }
  if (prop->_parked) {
    prop->_parked = FALSE;
    // The block parked during the GET follows right behind it, without waiting for the GET's
    // response.
    ret = _start_post(prop, prop->_parked_data, prop->_parked_len, prop->_parked_callback, prop->_parked_user_data);
    if (ret != SUCCESS) prop->_parked_callback(ret, pending, prop->_parked_data, 0, prop->_parked_user_data);
    // The parked callback may have closed the socket, which removes the property, so it is looked
    // up again before prop is used.
    if (_prop(_untag(user_data)) == nullptr) return SUCCESS;
  }
  _advance_recv(prop, pending);
  return SUCCESS;
}

int32 _start_recv(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECV_HANDLER callback, void *user_data,
                  BOOL oneshot) {
  SOCKET_ENCAP_PROP *prop = _prop(sock);
  // One receive at a time: the callback field doubles as the mark that one is waiting.
  if (prop == nullptr || buffer == nullptr || callback == nullptr || prop->_recv_callback != nullptr) return -1;
  prop->_recv_buffer = buffer;
  prop->_recv_len = len;
  prop->_oneshot = oneshot;
  prop->_delivered = 0;
  prop->_recv_callback = callback;
  prop->_recv_user_data = user_data;
  int32 ret = SUCCESS;
  if (prop->_header_len > 0) {
    // Held bytes are handed over from a completion, as every receive's are.
    ret = _limited_read(prop, prop->_header + prop->_header_len, 0, TRUE);
  } else {
    // Errors from here on reach the caller through the callback, so SUCCESS is returned whatever
    // happens.
    _advance_recv(prop, 0);
    return SUCCESS;
  }
  // The callback is withdrawn so that the failure is reported once, by the return value.
  if (ret != SUCCESS) prop->_recv_callback = nullptr;
  return ret;
}

const SOCKET_ENCAP_ENTRIES kEntries = {socket_encap_http_client_send, socket_encap_http_client_recv,
                                       socket_encap_http_client_uncomplete_recv};

}  // namespace

int32 socket_encap_http_client_send(SOCKET sock, const char *buffer, uint32 len, SOCKET_PROXY_SEND_HANDLER callback,
                                    void *user_data) {
  SOCKET_ENCAP_PROP *prop = _prop(sock);
  if (prop == nullptr || buffer == nullptr || callback == nullptr) return -1;
  if (prop->_send_state == SEND_GET) {
    // There is one parking slot, and the parked buffer is not copied either, so it must stay valid
    // until its callback. Behind a POST nothing is parked: a second send is refused.
    if (prop->_parked) return -1;
    prop->_parked = TRUE;
    prop->_parked_data = buffer;
    prop->_parked_len = len;
    prop->_parked_callback = callback;
    prop->_parked_user_data = user_data;
    return SUCCESS;
  }
  if (prop->_send_state != SEND_NONE) return -1;
  return _start_post(prop, buffer, len, callback, user_data);
}

int32 socket_encap_http_client_recv(SOCKET sock, char *buffer, uint32 len, SOCKET_PROXY_RECV_HANDLER callback,
                                    void *user_data) {
  // Completes when len body bytes are delivered, gathered over several responses if need be; the
  // variant below completes with the first body bytes.
  return _start_recv(sock, buffer, len, callback, user_data, FALSE);
}

int32 socket_encap_http_client_uncomplete_recv(SOCKET sock, char *buffer, uint32 len,
                                               SOCKET_PROXY_RECV_HANDLER callback, void *user_data) {
  return _start_recv(sock, buffer, len, callback, user_data, TRUE);
}

int32 socket_encap_http_client_send_http_get(SOCKET sock) {
  SOCKET_ENCAP_PROP *prop = _prop(sock);
  if (prop == nullptr) return -1;
  // A request already under way serves the purpose, since a response follows a POST as well as a
  // GET.
  if (prop->_send_state != SEND_NONE) return SUCCESS;
  SD_CHECK(_build_request(prop, false, 0));
  prop->_body = nullptr;
  prop->_body_len = 0;
  prop->_send_state = SEND_GET;
  const int32 ret = _limited_send(prop, prop->_request, prop->_request_len);
  if (ret != SUCCESS) prop->_send_state = SEND_NONE;
  return ret;
}

// The table has static storage, so the pointer handed over stays valid for the life of the
// process.
void socket_encap_http_register(void) { socket_proxy_set_encap_entries(&kEntries); }
