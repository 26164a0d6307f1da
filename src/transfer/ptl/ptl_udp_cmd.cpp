// Builders and readers of the transfer layer's commands.
#include "transfer/ptl/ptl_udp_cmd.h"

#include "transfer/ptl/ptl_wire.h"

using namespace ptl_wire;

// Like the other builders, this one gives its full length when it starts the writer and appends
// the fields in wire order. The length constant and the fields have to agree, so adding or
// resizing a field means changing both.
int32 ptl_build_get_peersn_cmd(const char *peerid, char *buf, uint32 *len) {
  Writer w = _start(buf, PTL_GET_PEERSN_LEN, PTL_CMD_GET_PEERSN);
  w.peerid(peerid);
  return _finish(w, buf, len);
}

// A null left_sn_peerid asks without leaving: the flag is 0 and the message ends there. Otherwise
// the flag is 1 and the id of the super-node being left follows. The length, the flag and the
// trailing id all depend on the same test and must stay in step.
int32 ptl_build_get_mysn_cmd(const char *own_peerid, const char *left_sn_peerid, char *buf, uint32 *len) {
  const bool leaving = left_sn_peerid != nullptr;
  Writer w = _start(buf, leaving ? PTL_GET_MYSN_LEAVE_LEN : PTL_GET_MYSN_LEN, PTL_CMD_GET_MYSN);
  w.peerid(own_peerid);
  w.u32(leaving ? 1 : 0);
  if (leaving) w.peerid(left_sn_peerid);
  return _finish(w, buf, len);
}

int32 ptl_build_ping_sn_cmd(const char *own_peerid, char *buf, uint32 *len) {
  Writer w = _start(buf, PTL_PING_SN_LEN, PTL_CMD_PING_SN);
  w.peerid(own_peerid);
  // These 14 zero bytes (4 + 2 + 4 + 4) hold the places of fixed fields, and the message length
  // counts them.
  w.u32(0);
  w.u16(0);
  w.u32(0);
  w.u32(0);
  return _finish(w, buf, len);
}

int32 ptl_build_punch_hole_cmd(const char *own_peerid, uint16 src_vport, uint16 dst_vport, char *buf, uint32 *len) {
  Writer w = _start(buf, PTL_PUNCH_HOLE_LEN, PTL_CMD_PUNCH_HOLE);
  w.peerid(own_peerid);
  w.u16(src_vport);
  w.u16(dst_vport);
  return _finish(w, buf, len);
}

int32 ptl_build_icallsomeone_cmd(const char *own_peerid, const char *callee_peerid, uint16 own_vport, char *buf,
                                 uint32 *len) {
  Writer w = _start(buf, PTL_ICALLSOMEONE_LEN, PTL_CMD_ICALLSOMEONE);
  w.peerid(own_peerid);
  w.peerid(callee_peerid);
  w.u16(own_vport);
  w.u32(0);
  w.u16(0);
  w.u32(0);
  w.u32(0);
  return _finish(w, buf, len);
}

int32 ptl_build_broker2_req_cmd(uint32 seq, uint32 own_ip, uint16 own_tcp_port, const char *callee_peerid, char *buf,
                                uint32 *len) {
  Writer w = _start(buf, PTL_BROKER2_LEN, PTL_CMD_BROKER2);
  w.u32(seq);
  w.ip(own_ip);
  w.u16(own_tcp_port);
  w.peerid(callee_peerid);
  return _finish(w, buf, len);
}

int32 ptl_build_udp_broker_req_cmd(uint32 seq, uint32 own_ip, uint16 own_udp_port, const char *callee_peerid,
                                   const char *own_peerid, char *buf, uint32 *len) {
  Writer w = _start(buf, PTL_UDP_BROKER_LEN, PTL_CMD_UDP_BROKER);
  w.u32(seq);
  w.ip(own_ip);
  w.u16(own_udp_port);
  w.peerid(callee_peerid);
  // The callee's id goes first and our own second; both have the same form, so swapping them would
  // still build.
  w.peerid(own_peerid);
  return _finish(w, buf, len);
}

// Folds the bytes into h, starting from 1, with a multiplier that grows by 3 per byte, so position
// counts as well as value. Bytes 2, 1 give 1 ^ (256 + 2 * 5) = 267, then 267 ^ (68352 + 1 * (11 +
// 7)) = 68121. No bytes give 1. Overflow wraps at 64 bits, which is part of the result.
uint64 ptl_transfer_layer_control_check(const char *head, uint32 len) {
  uint64 h = 1;
  uint64 k = 4;
  for (uint32 i = 0; i < len; ++i) {
    // Through uint8, because a plain char may be signed and a byte from 0x80 up would then widen
    // to a huge value.
    const uint64 b = static_cast<uint8>(head[i]);
    h = h ^ ((h << 8) + b * ((h & 63) + k));
    k += 3;
  }
  return h;
}

// The writer is set up by hand because the head differs from the other commands: a length stands
// between the version and the command byte.
int32 ptl_build_transfer_layer_control_cmd(uint32 seq, char *buf, uint32 *len) {
  Writer w = {buf, PTL_CONTROL_LEN, buf == nullptr};
  w.u32(PTL_PROTOCOL_VERSION);
  w.u32(PTL_CONTROL_LEN - PTL_CONTROL_HEAD_LEN + 1);
  w.u8(PTL_CMD_TRANSFER_LAYER_CONTROL);
  w.u32(seq);
  // The check covers all that precedes it, 4 + 4 + 1 + 4 = 13 bytes, so it has to be written last.
  // After a failure buf may be null or incomplete and must not be read.
  if (!w.failed) w.u64(ptl_transfer_layer_control_check(buf, PTL_CONTROL_LEN - 8));
  return _finish(w, buf, len);
}

int32 ptl_build_transfer_layer_control_resp_cmd(uint32 value, char *buf, uint32 *len) {
  Writer w = {buf, PTL_CONTROL_RESP_LEN, buf == nullptr};
  w.u32(PTL_PROTOCOL_VERSION);
  w.u32(PTL_CONTROL_RESP_LEN - PTL_CONTROL_HEAD_LEN + 1);
  w.u8(PTL_CMD_TRANSFER_LAYER_CONTROL_RESP);
  w.u32(value);
  return _finish(w, buf, len);
}

int32 ptl_read_cmd_head(const char *buf, uint32 len, uint32 *version, uint8 *cmd) {
  // Five bytes are enough for the version and the command byte. In a transfer layer control
  // command the fifth byte belongs to the length field, so *cmd is not its id.
  if (buf == nullptr || version == nullptr || cmd == nullptr || len < 5) return -1;
  Reader r = {const_cast<char *>(buf), 5, false, 0};
  *version = r.u32();
  *cmd = r.u8();
  return _read_result(r);
}

// Fields are stored while reading, before the result is known, so cmd is meaningful only on
// success.
int32 ptl_extract_someonecallyou_cmd(const char *buf, uint32 len, PTL_SOMEONECALLYOU_CMD *cmd) {
  Reader r = _open(buf, len, cmd);
  if (r.failed) return -1;
  r.peerid(cmd->_caller_peerid);
  cmd->_caller_ip = r.ip();
  cmd->_caller_port = r.u16();
  cmd->_caller_virtual_port = r.u16();
  // Read and dropped to bring the reader to the next port.
  r.u32();
  cmd->_caller_port2 = r.u16();
  cmd->_caller_port3 = r.u16();
  // An optional tail (u16 and a byte) carries nothing used; read only when it is there whole.
  if (!r.failed && r.remain >= 3) {
    r.u16();
    r.u8();
  }
  return _read_result(r);
}

int32 ptl_extract_punch_hole_cmd(const char *buf, uint32 len, PTL_PUNCH_HOLE_CMD *cmd) {
  Reader r = _open(buf, len, cmd);
  if (r.failed) return -1;
  r.peerid(cmd->_peerid);
  cmd->_src_virtual_port = r.u16();
  cmd->_dst_virtual_port = r.u16();
  return _read_result(r);
}

int32 ptl_extract_sn2nn_logout_cmd(const char *buf, uint32 len, PTL_SN2NN_LOGOUT_CMD *cmd) {
  Reader r = _open(buf, len, cmd);
  if (r.failed) return -1;
  r.peerid(cmd->_sn_peerid);
  return _read_result(r);
}

int32 ptl_extract_broker2_cmd(const char *buf, uint32 len, PTL_BROKER2_CMD *cmd) {
  Reader r = _open(buf, len, cmd);
  if (r.failed) return -1;
  cmd->_seq = r.u32();
  cmd->_ip = r.ip();
  cmd->_tcp_port = r.u16();
  return _read_result(r);
}

int32 ptl_extract_udp_broker_cmd(const char *buf, uint32 len, PTL_UDP_BROKER_CMD *cmd) {
  Reader r = _open(buf, len, cmd);
  if (r.failed) return -1;
  cmd->_seq = r.u32();
  cmd->_ip = r.ip();
  cmd->_udp_port = r.u16();
  r.peerid(cmd->_peerid);
  return _read_result(r);
}

int32 ptl_extract_icallsomeone_resp_cmd(const char *buf, uint32 len, PTL_ICALLSOMEONE_RESP_CMD *cmd) {
  Reader r = _open(buf, len, cmd);
  if (r.failed) return -1;
  *cmd = {};
  r.peerid(cmd->_peerid);
  r.peerid(cmd->_callee_peerid);
  cmd->_online = r.u8();
  // For an offline callee the address and ports are not read and keep the zeros set above.
  if (cmd->_online != 0) {
    cmd->_callee_ip = r.ip();
    cmd->_callee_port = r.u16();
    cmd->_virtual_port = r.u16();
    r.u32();
    cmd->_callee_port2 = r.u16();
    // Version 58 and older leave this port at zero; reading it for them would take bytes their
    // layout does not promise.
    if (r.version >= 59) cmd->_callee_port3 = r.u16();
  }
  return _read_result(r);
}

int32 ptl_extract_ping_sn_resp_cmd(const char *buf, uint32 len, PTL_PING_SN_RESP_CMD *cmd) {
  Reader r = _open(buf, len, cmd);
  if (r.failed) return -1;
  r.peerid(cmd->_sn_peerid);
  return _read_result(r);
}

int32 ptl_extract_get_mysn_resp_cmd(const char *buf, uint32 len, PTL_GET_MYSN_RESP_CMD *cmd) {
  Reader r = _open(buf, len, cmd);
  if (r.failed) return -1;
  *cmd = {};
  cmd->_result = r.u8();
  r.u16();
  cmd->_sn_count = r.u32();
  // Only the first super-node is read: a count of 3 stays in _sn_count, but one address is filled
  // in. With a count of 0 those fields stay zero.
  if (cmd->_sn_count != 0) {
    r.peerid(cmd->_sn_peerid);
    cmd->_sn_ip = r.ip();
    cmd->_sn_port = r.u16();
  }
  return _read_result(r);
}

int32 ptl_extract_get_peersn_resp_cmd(const char *buf, uint32 len, PTL_GET_PEERSN_RESP_CMD *cmd) {
  Reader r = _open(buf, len, cmd);
  if (r.failed) return -1;
  *cmd = {};
  cmd->_result = r.u8();
  r.u32();
  r.peerid(cmd->_sn_peerid);
  cmd->_sn_ip = r.ip();
  cmd->_sn_port = r.u16();
  // The tail grows with the version: 50 has neither part, 51 adds the queried peer id, 52 adds a
  // further u32 that is skipped.
  if (r.version >= 51) {
    r.peerid(cmd->_queried_peerid);
    cmd->_has_queried_peerid = r.failed ? FALSE : TRUE;
  }
  if (r.version >= 52) r.u32();
  return _read_result(r);
}

int32 ptl_extract_transfer_layer_control_cmd(const char *buf, uint32 len, PTL_TRANSFER_LAYER_CONTROL_CMD *cmd) {
  Reader r = _open(buf, len, cmd);
  if (r.failed) return PTL_ERR_CONTROL_CMD;
  // The head is version, length, command byte: step back over the byte _open took as a command.
  r.cur -= 1;
  // Both move together so that the reader still ends where the datagram does: of 21 bytes, 16
  // remain after _open and 17 after this step, enough for 4 + 1 + 4 + 8.
  r.remain += 1;
  r.u32();
  const uint8 id = r.u8();
  cmd->_seq = r.u32();
  // Handed over as received; it is not compared with ptl_transfer_layer_control_check here.
  cmd->_check = r.u64();
  return r.failed || id != PTL_CMD_TRANSFER_LAYER_CONTROL ? int32(PTL_ERR_CONTROL_CMD) : int32(SUCCESS);
}

int32 ptl_extract_transfer_layer_control_resp_cmd(const char *buf, uint32 len, uint32 *value) {
  Reader r = _open(buf, len, value);
  if (r.failed) return PTL_ERR_CONTROL_CMD;
  // The same step back as for the request, since the response has the same head.
  r.cur -= 1;
  r.remain += 1;
  r.u32();
  const uint8 id = r.u8();
  *value = r.u32();
  // The id is tested only after *value has been written, so *value can change even when an error
  // is returned.
  return r.failed || id != PTL_CMD_TRANSFER_LAYER_CONTROL_RESP ? int32(PTL_ERR_CONTROL_CMD) : int32(SUCCESS);
}
