// Byte layouts of the peer protocol's commands, written and read field by field.
#include "transfer/p2p/p2p_cmd.h"

#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"
#include "transfer/ptl/ptl_wire.h"

namespace {

using ptl_wire::Reader;
using ptl_wire::Writer;

// Asks the transfer layer for a buffer of `body` bytes after the head and writes the head.
int32 _start(char **buffer, uint32 *len, PTL_DEVICE *device, P2P_CMD_HEAD *head, uint8 id, uint32 body,
             Writer *w) {
  if (buffer == nullptr || len == nullptr || device == nullptr || head == nullptr) return INVALID_ARGUMENT;
  head->_version = P2P_PROTOCOL_VERSION;
  // The length field counts the type byte and the body, but not the version or itself: a 9-byte
  // body gives 10 here and 18 bytes on the wire.
  head->_cmd_len = body + 1;
  head->_cmd_type = id;
  uint32 total = P2P_CMD_HEAD_LEN + body;
  uint32 offset = 0;
  // Total and offset go in by pointer because the transfer layer may put bytes of its own before
  // the command; the writer then covers just what lies behind the offset.
  SD_CHECK(ptl_malloc_cmd_buffer(buffer, &total, &offset, device));
  *len = total;
  *w = Writer{*buffer + offset, int32(total - offset), false};
  w->u32(head->_version);
  w->u32(head->_cmd_len);
  w->u8(id);
  return SUCCESS;
}

// A command must fill its space exactly, so a body size that disagrees with the fields written
// fails here. The buffer is then freed and the caller's pointer cleared, leaving nothing to
// release; the length keeps its value.
int32 _finish(const Writer &w, char **buffer) {
  if (!w.failed && w.remain == 0) return SUCCESS;
  ptl_free_cmd_buffer(*buffer);
  *buffer = nullptr;
  return -1;
}

// One command: the head, then the body `fields` write into exactly `body` bytes.
template <class Fields>
int32 _build(char **buffer, uint32 *len, PTL_DEVICE *device, P2P_CMD_HEAD *head, uint8 id, uint32 body,
             Fields fields) {
  // The head is checked and written before the field writer runs. Builders that pass a null head
  // for a null command rely on this order: _start refuses it, and the writer never dereferences
  // the command.
  Writer w{};
  SD_CHECK(_start(buffer, len, device, head, id, body, &w));
  fields(&w);
  return _finish(w, buffer);
}

int32 _build_head_only(char **buffer, uint32 *len, PTL_DEVICE *device, P2P_HEAD_CMD *cmd, uint8 id) {
  return _build(buffer, len, device, cmd ? &cmd->_head : nullptr, id, 0, [](Writer *) {});
}

// The count is in 32-bit words, not bytes: 4 writes 16 bytes.
void _zeros(Writer *w, uint32 count) {
  for (uint32 i = 0; i < count; ++i) w->u32(0);
}

// The fields after the peer id that handshake and answer share.
void _write_common_tail(Writer *w, uint32 product_id, uint8 is_public, uint32 capability, uint32 tail_len,
                        const char *tail) {
  // These fields take 50 bytes besides the tail, a number contained in the fixed body sizes of
  // both callers; a field added here must be added to both sums.
  w->u32(product_id);
  w->u64(0);
  w->u64(0);
  w->u8(is_public);
  _zeros(w, 4);
  w->u32(capability);
  w->u32(4);
  w->u8(0);
  w->u32(tail_len);
  w->bytes(tail, tail_len);
}

uint32 _cut_tail(uint32 n) { return n > P2P_TAIL_MAX ? uint32(P2P_TAIL_MAX) : n; }

// Opens a whole command: the length field must account for exactly the bytes given.
Reader _open(const char *buffer, uint32 len, P2P_CMD_HEAD *head, uint8 id) {
  // The reader's remaining count is a signed 32-bit value, so a length above 0x7FFFFFFF is refused
  // before it could turn negative. A null argument also starts the reader as failed, and callers
  // learn of it through _result.
  Reader r{const_cast<char *>(buffer), int32(len), buffer == nullptr || head == nullptr || len > 0x7FFFFFFFu, 0};
  if (r.failed) {
    r.remain = 0;
    return r;
  }
  head->_version = r.u32();
  head->_cmd_len = r.u32();
  head->_cmd_type = r.u8();
  // The sum is done in 64 bits because the field comes from the peer: in 32 bits 0xFFFFFFFF plus 8
  // would wrap to 7 and could match a short buffer.
  r.failed |= uint64(head->_cmd_len) + 8 != uint64(len) || head->_cmd_type != id;
  return r;
}

int32 _result(const Reader &r) { return r.failed ? int32(P2P_ERR_BAD_CMD) : int32(SUCCESS); }

// The count may come straight from the wire, so it is compared with what remains before the cursor
// moves.
void _skip(Reader *r, uint32 n) {
  if (r->failed || uint32(r->remain) < n) {
    r->failed = true;
    return;
  }
  r->cur += n;
  r->remain -= int32(n);
}

// The output is cleared in full first, so a wrong length leaves zeros in it, and the whole command
// counts as bad.
void _peerid(Reader *r, char *out) {
  sd_memset(out, 0, P2P_PEERID_SIZE);
  if (r->u32() != uint32(P2P_PEERID_LEN)) r->failed = true;
  if (!r->failed) r->bytes(out, P2P_PEERID_LEN);
}

// A tail of n bytes, of which at most 255 are kept.
void _tail(Reader *r, uint32 *kept, char *tail) {
  // With 300 bytes announced, 255 are copied and 45 skipped, so the reader ends behind the tail.
  // If the bytes run out, the kept length falls back to 0, even where some were copied.
  const uint32 n = r->u32();
  *kept = r->failed ? 0 : _cut_tail(n);
  r->bytes(tail, *kept);
  _skip(r, n - *kept);
  if (r->failed) *kept = 0;
}

// The fields after the product id, as far as the peer's version has them; the tail starts at
// `tail_from`.
void _read_common_tail(Reader *r, uint32 version, uint32 tail_from, uint8 *is_public, uint32 *capability,
                       uint32 *tail_len, char *tail) {
  // The version is the caller's argument, not the one in the head. Each return leaves the later
  // outputs as the extractor cleared them: at version 55 the public flag is read and 16 bytes are
  // passed over, but the capability stays 0. Bytes left unread are no error.
  if (version < 52) return;
  r->u64();
  r->u64();
  *is_public = r->u8();
  if (version < 55) return;
  for (int i = 0; i < 4; ++i) r->u32();
  if (version < 58) return;
  *capability = r->u32();
  if (version < 59) return;
  r->u32();
  // The two commands gained the tail at different versions: a peer at 60 has it read from its
  // handshake answer, but not from its handshake, which needs 61.
  if (version < tail_from) return;
  r->u8();
  _tail(r, tail_len, tail);
}

}  // namespace

int32 build_handshake_cmd(char **buffer, uint32 *len, PTL_DEVICE *device, HANDSHAKE_CMD *cmd) {
  // An overlong address text is refused, whereas an overlong tail is merely cut. The cut length is
  // stored back in the command, so that the body size and the length written agree.
  if (cmd == nullptr || cmd->_ip_len > P2P_IP_TEXT_MAX) return INVALID_ARGUMENT;
  cmd->_tail_len = _cut_tail(cmd->_tail_len);
  // 116 is 66 bytes up to and including the port, with a 20-byte gcid and a 16-byte peer id, plus
  // the 50 fixed bytes of the common tail.
  const uint32 body = 116 + cmd->_ip_len + cmd->_tail_len;
  return _build(buffer, len, device, &cmd->_head, P2P_CMD_HANDSHAKE, body, [cmd](Writer *w) {
    w->u32(cmd->_pipe_id);
    w->u8(1);
    w->u32(P2P_GCID_LEN);
    w->bytes(cmd->_gcid, P2P_GCID_LEN);
    w->u64(cmd->_file_size);
    w->u8(1);
    w->u32(P2P_PEERID_LEN);
    w->bytes(cmd->_peerid, P2P_PEERID_LEN);
    w->u32(cmd->_ip_len);
    w->bytes(cmd->_ip, cmd->_ip_len);
    w->u32(cmd->_tcp_port);
    _write_common_tail(w, cmd->_product_id, cmd->_is_public, cmd->_capability, cmd->_tail_len, cmd->_tail);
  });
}

int32 build_handshake_resp_cmd(char **buffer, uint32 *len, PTL_DEVICE *device, HANDSHAKE_RESP_CMD *cmd) {
  if (cmd == nullptr) return INVALID_ARGUMENT;
  cmd->_tail_len = _cut_tail(cmd->_tail_len);
  // 71 is the result byte, the 4-byte length and 16-byte peer id, and the 50 fixed bytes of the
  // common tail.
  return _build(buffer, len, device, &cmd->_head, P2P_CMD_HANDSHAKE_RESP, 71 + cmd->_tail_len, [cmd](Writer *w) {
    w->u8(cmd->_result);
    w->u32(P2P_PEERID_LEN);
    w->bytes(cmd->_peerid, P2P_PEERID_LEN);
    _write_common_tail(w, cmd->_product_id, cmd->_is_public, cmd->_capability, cmd->_tail_len, cmd->_tail);
  });
}

int32 build_interested_cmd(char **buffer, uint32 *len, PTL_DEVICE *device, P2P_HEAD_CMD *cmd) {
  return _build(buffer, len, device, cmd ? &cmd->_head : nullptr, P2P_CMD_INTERESTED, 9, [](Writer *w) {
    w->u8(1);
    w->u32(0);
    w->u32(0xFFFFFFFFu);
  });
}

// This side offers no ranges.
int32 build_interested_resp_cmd(char **buffer, uint32 *len, PTL_DEVICE *device, P2P_HEAD_CMD *cmd) {
  // The zero word is where extract_interested_resp_cmd reads its entry count, so the list is
  // empty.
  return _build(buffer, len, device, cmd ? &cmd->_head : nullptr, P2P_CMD_INTERESTED_RESP, 5, [](Writer *w) {
    w->u8(0);
    w->u32(0);
  });
}

int32 build_request_cmd(char **buffer, uint32 *len, PTL_DEVICE *device, REQUEST_CMD *cmd) {
  // 47 is 1 + 8 + 8 + 4 + 1 + 24 + 1, the 24 being six zero words; _finish rejects the command if
  // the fields and this sum part ways.
  return _build(buffer, len, device, cmd ? &cmd->_head : nullptr, P2P_CMD_REQUEST, 47, [cmd](Writer *w) {
    w->u8(1);
    w->u64(cmd->_pos);
    w->u64(cmd->_length);
    w->u32(8192);
    w->u8(5);
    _zeros(w, 6);
    w->u8(0);
  });
}

int32 build_keepalive_cmd(char **buffer, uint32 *len, PTL_DEVICE *device, P2P_HEAD_CMD *cmd) {
  return _build_head_only(buffer, len, device, cmd, P2P_CMD_KEEPALIVE);
}

int32 build_cancel_cmd(char **buffer, uint32 *len, PTL_DEVICE *device, P2P_HEAD_CMD *cmd) {
  return _build_head_only(buffer, len, device, cmd, P2P_CMD_CANCEL);
}

int32 build_cancel_resp_cmd(char **buffer, uint32 *len, PTL_DEVICE *device, P2P_HEAD_CMD *cmd) {
  return _build_head_only(buffer, len, device, cmd, P2P_CMD_CANCEL_RESP);
}

int32 build_fin_resp_cmd(char **buffer, uint32 *len, PTL_DEVICE *device, P2P_HEAD_CMD *cmd) {
  return _build_head_only(buffer, len, device, cmd, P2P_CMD_FIN_RESP);
}

// A look at the first nine bytes, enough to choose an extractor. The length field is not compared
// with len, so the buffer may hold just part of the command.
int32 p2p_extract_cmd_head(const char *buffer, uint32 len, P2P_CMD_HEAD *head) {
  if (buffer == nullptr || head == nullptr) return INVALID_ARGUMENT;
  if (len < P2P_CMD_HEAD_LEN) return P2P_ERR_BAD_CMD;
  Reader r{const_cast<char *>(buffer), int32(P2P_CMD_HEAD_LEN), false, 0};
  head->_version = r.u32();
  head->_cmd_len = r.u32();
  head->_cmd_type = r.u8();
  return SUCCESS;
}

int32 extract_handshake_cmd(const char *buffer, uint32 len, uint32 version, HANDSHAKE_CMD *cmd) {
  if (cmd == nullptr) return INVALID_ARGUMENT;
  // Cleared before reading, because fields an older peer does not send are left untouched and must
  // read as zero.
  sd_memset(cmd, 0, sizeof(*cmd));
  Reader r = _open(buffer, len, &cmd->_head, P2P_CMD_HANDSHAKE);
  cmd->_pipe_id = r.u32();
  r.u8();
  if (r.u32() != uint32(P2P_GCID_LEN)) r.failed = true;
  r.bytes(cmd->_gcid, P2P_GCID_LEN);
  cmd->_file_size = r.u64();
  r.u8();
  _peerid(&r, cmd->_peerid);
  cmd->_ip_len = r.u32();
  // The length is the peer's, so it is checked against the room in the command before the copy;
  // after a failure zero bytes are asked for.
  if (cmd->_ip_len > P2P_IP_TEXT_MAX) r.failed = true;
  r.bytes(cmd->_ip, r.failed ? 0 : cmd->_ip_len);
  cmd->_tcp_port = r.u32();
  cmd->_product_id = r.u32();
  _read_common_tail(&r, version, 61, &cmd->_is_public, &cmd->_capability, &cmd->_tail_len, cmd->_tail);
  return _result(r);
}

int32 extract_handshake_resp_cmd(const char *buffer, uint32 len, uint32 version, HANDSHAKE_RESP_CMD *cmd) {
  if (cmd == nullptr) return INVALID_ARGUMENT;
  sd_memset(cmd, 0, sizeof(*cmd));
  Reader r = _open(buffer, len, &cmd->_head, P2P_CMD_HANDSHAKE_RESP);
  cmd->_result = r.u8();
  // A refusal ends here with SUCCESS and the remaining fields zero, so callers must look at
  // _result before using the peer id.
  if (r.failed || cmd->_result != P2P_HANDSHAKE_ACCEPTED) return _result(r);
  _peerid(&r, cmd->_peerid);
  cmd->_product_id = r.u32();
  _read_common_tail(&r, version, 60, &cmd->_is_public, &cmd->_capability, &cmd->_tail_len, cmd->_tail);
  return _result(r);
}

// The first byte holds two sizes: the low four bits for the position, the high four for the
// length, both values following lowest byte first. The bytes 21 05 00 10 (hex) give position 5 and
// length 4096, and the cursor moves by 4. A size of 0 means the value 0. Cursor and remainder
// change only on success, so a bad entry leaves them where they were.
int32 p2p_next_range_entry(const char **cursor, uint32 *remain, uint64 *pos, uint64 *length) {
  if (cursor == nullptr || *cursor == nullptr || remain == nullptr || pos == nullptr || length == nullptr) {
    return INVALID_ARGUMENT;
  }
  if (*remain < 1) return P2P_ERR_BAD_CMD;
  const auto *bytes = reinterpret_cast<const uint8 *>(*cursor);
  const uint32 pos_bytes = bytes[0] & 0x0Fu;
  const uint32 len_bytes = bytes[0] >> 4;
  // More than eight bytes cannot be a 64-bit value.
  if (pos_bytes > 8 || len_bytes > 8 || *remain < 1 + pos_bytes + len_bytes) return P2P_ERR_BAD_CMD;
  auto value = [](const uint8 *p, uint32 n) {
    uint64 v = 0;
    for (uint32 i = 0; i < n; ++i) v |= uint64(p[i]) << (8 * i);
    return v;
  };
  *pos = value(bytes + 1, pos_bytes);
  *length = value(bytes + 1 + pos_bytes, len_bytes);
  *cursor += 1 + pos_bytes + len_bytes;
  *remain -= 1 + pos_bytes + len_bytes;
  return SUCCESS;
}

int32 extract_interested_resp_cmd(const char *buffer, uint32 len, uint32 version, INTERESTED_RESP_CMD *cmd) {
  (void)version;
  if (cmd == nullptr) return INVALID_ARGUMENT;
  sd_memset(cmd, 0, sizeof(*cmd));
  Reader r = _open(buffer, len, &cmd->_head, P2P_CMD_INTERESTED_RESP);
  r.u8();
  cmd->_entry_count = r.u32();
  if (r.failed) return P2P_ERR_BAD_CMD;
  // The entries are not copied: they point into the caller's buffer, which must outlive their use.
  cmd->_entries = r.cur;
  cmd->_entries_len = uint32(r.remain);
  // Every entry is checked here, so a walk over them later cannot fail.
  const char *cur = cmd->_entries;
  uint32 remain = cmd->_entries_len;
  // The count is the peer's, but each entry takes at least one byte, so an inflated count ends in
  // an error once the bytes run out.
  for (uint32 i = 0; i < cmd->_entry_count; ++i) {
    uint64 pos = 0;
    uint64 length = 0;
    SD_CHECK(p2p_next_range_entry(&cur, &remain, &pos, &length));
  }
  return SUCCESS;
}

// Reads just the fixed front, 10 bytes or 22 from version 54 on. Unlike _open it does not hold the
// length field against len, so the data itself need not be in the buffer yet.
int32 extract_request_resp_cmd(const char *buffer, uint32 len, uint32 version, REQUEST_RESP_CMD *cmd) {
  if (buffer == nullptr || cmd == nullptr) return INVALID_ARGUMENT;
  sd_memset(cmd, 0, sizeof(*cmd));
  const uint32 fixed = P2P_CMD_HEAD_LEN + 1 + (version >= 54 ? 12 : 0);
  if (len < fixed) return P2P_ERR_BAD_CMD;
  Reader r{const_cast<char *>(buffer), int32(fixed), false, 0};
  cmd->_head._version = r.u32();
  cmd->_head._cmd_len = r.u32();
  cmd->_head._cmd_type = r.u8();
  cmd->_result = r.u8();
  if (cmd->_head._cmd_type != P2P_CMD_REQUEST_RESP) return P2P_ERR_BAD_CMD;
  if (cmd->_result != 0) return P2P_ERR_DATA_RESULT;
  // Older peers send no position, so _data_pos stays 0 and the length is derived from the head: a
  // length field of 1002 means 1000 bytes of data.
  if (version >= 54) {
    cmd->_data_pos = r.u64();
    cmd->_data_len = r.u32();
  } else {
    // Command byte and result are counted in the length field; a field below 2 is no data at all.
    cmd->_data_len = cmd->_head._cmd_len >= 2 ? cmd->_head._cmd_len - 2 : 0;
  }
  return SUCCESS;
}

// There is no body to read, so the checks in _open on length and type decide the result.
int32 extract_cancel_resp_cmd(const char *buffer, uint32 len, uint32 version, P2P_HEAD_CMD *cmd) {
  (void)version;
  if (cmd == nullptr) return INVALID_ARGUMENT;
  Reader r = _open(buffer, len, &cmd->_head, P2P_CMD_CANCEL_RESP);
  return _result(r);
}
