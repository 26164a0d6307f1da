// The reliable UDP transport's packets.
#include "transfer/udt/udt_cmd.h"

#include "transfer/ptl/ptl_udp_cmd.h"
#include "transfer/ptl/ptl_wire.h"

using namespace ptl_wire;

namespace {

// Turns the transport's packets into bytes and back: the data header, the acknowledgement with its
// bitmap, the SYN and the short command. Builders run from _start through the field writes to
// _finish; extractors run from _open through the reads and then test the reader's failed flag.
// Each pair goes through the fields in the same order, so a change on one side must be made on the
// other. A refused packet gives -1.
void _write_ends(Writer *w, uint16 src, uint16 dst, uint32 hash) {
  w->u16(src);
  w->u16(dst);
  w->u32(hash);
}

void _read_ends(Reader *r, uint16 *src, uint16 *dst, uint32 *hash) {
  *src = r->u16();
  *dst = r->u16();
  *hash = r->u32();
}

// Rounds up to whole bytes: 0 bits take 0, 8 take 1 and 9 take 2. The sum is 64 bits wide because
// a bit count of 0xFFFFFFFF would wrap to 6 in 32 bits and come out as 0 bytes.
uint64 _bitmap_bytes(uint32 bits) { return (uint64(bits) + 7) / 8; }

}  // namespace

int32 udt_build_data_header(const UDT_DATA_HEADER *head, char *buf, uint32 len) {
  // len may exceed the header here, unlike in the SYN and short command builders, which want the
  // exact size.
  if (head == nullptr || len < UDT_DATA_HEADER_LEN) return -1;
  Writer w = _start(buf, UDT_DATA_HEADER_LEN, PTL_CMD_DATA);
  _write_ends(&w, head->_src, head->_dst, head->_hash);
  w.u32(head->_seq);
  w.u32(head->_ack);
  w.u32(head->_window);
  w.u32(head->_len);
  w.u32(head->_packet_num);
  uint32 written = 0;
  return _finish(w, buf, &written);
}

void udt_rewrite_data_ack(char *buf, uint32 ack, uint32 window) {
  // Covers two adjacent 32-bit fields, 4 + 4 = 8 bytes, in a header built earlier.
  // UDT_DATA_ACK_OFFSET must follow any change to the fields written before _ack.
  Writer w = {buf + UDT_DATA_ACK_OFFSET, 8, false};
  w.u32(ack);
  w.u32(window);
}

int32 udt_build_ack(const UDT_ACK_CMD *cmd, char *buf, uint32 len) {
  if (cmd == nullptr || cmd->_bit_count > UDT_ACK_MAX_BITS) return -1;
  const uint32 map_len = static_cast<uint32>(_bitmap_bytes(cmd->_bit_count));
  if (map_len > 0 && cmd->_bitmap == nullptr) return -1;
  Writer w = _start(buf, UDT_ACK_HEADER_LEN + map_len, PTL_CMD_ACK);
  _write_ends(&w, cmd->_src, cmd->_dst, cmd->_hash);
  w.u32(cmd->_window);
  w.u32(cmd->_next_send_seq);
  w.u32(cmd->_ack);
  w.u32(cmd->_highest_seen_seq);
  w.u32(cmd->_next_packet_num);
  w.u32(cmd->_bit_count);
  if (map_len > 0) w.failed |= sd_set_bytes(&w.cur, &w.remain, reinterpret_cast<const char *>(cmd->_bitmap),
                                             static_cast<int32>(map_len)) != 0;
  uint32 written = 0;
  int32 ret = _finish(w, buf, &written);
  // len has to be exactly the header plus the bitmap, so 9 bits need the header and 2 bytes; a
  // larger len is refused too.
  return ret == SUCCESS && written == len ? SUCCESS : -1;
}

int32 udt_build_syn(const UDT_SYN_CMD *cmd, char *buf, uint32 len) {
  if (cmd == nullptr || len != UDT_SYN_LEN) return -1;
  Writer w = _start(buf, UDT_SYN_LEN, PTL_CMD_SYN);
  w.u32(cmd->_answer);
  _write_ends(&w, cmd->_src, cmd->_dst, cmd->_hash);
  w.u32(cmd->_seq);
  w.u32(cmd->_ack);
  w.u32(cmd->_window);
  // udt_extract_syn reads only the first two bytes of this last field, and takes 0 when a shorter
  // SYN leaves it out.
  w.u32(0);
  uint32 written = 0;
  return _finish(w, buf, &written);
}

int32 udt_build_short_cmd(uint8 cmd_id, const UDT_SHORT_CMD *cmd, char *buf, uint32 len) {
  if (cmd == nullptr || len != UDT_SHORT_CMD_LEN) return -1;
  Writer w = _start(buf, UDT_SHORT_CMD_LEN, cmd_id);
  _write_ends(&w, cmd->_src, cmd->_dst, cmd->_hash);
  uint32 written = 0;
  return _finish(w, buf, &written);
}

int32 udt_extract_data_header(const char *buf, uint32 len, UDT_DATA_HEADER *head) {
  if (len < UDT_DATA_HEADER_LEN || len > UDT_DATA_HEADER_LEN + UDT_MAX_PAYLOAD) return -1;
  Reader r = _open(buf, UDT_DATA_HEADER_LEN, head);
  if (r.failed) return -1;
  _read_ends(&r, &head->_src, &head->_dst, &head->_hash);
  head->_seq = r.u32();
  head->_ack = r.u32();
  head->_window = r.u32();
  head->_len = r.u32();
  head->_packet_num = r.u32();
  // The length in the header must equal the bytes that follow it. The subtraction cannot wrap, as
  // len was checked against the header size at the start.
  if (r.failed || head->_len != len - UDT_DATA_HEADER_LEN) return -1;
  return SUCCESS;
}

int32 udt_extract_ack(const char *buf, uint32 len, UDT_ACK_CMD *cmd) {
  if (len < UDT_ACK_HEADER_LEN) return -1;
  Reader r = _open(buf, UDT_ACK_HEADER_LEN, cmd);
  if (r.failed) return -1;
  _read_ends(&r, &cmd->_src, &cmd->_dst, &cmd->_hash);
  cmd->_window = r.u32();
  cmd->_next_send_seq = r.u32();
  cmd->_ack = r.u32();
  cmd->_highest_seen_seq = r.u32();
  cmd->_next_packet_num = r.u32();
  cmd->_bit_count = r.u32();
  if (r.failed || uint64(len) - UDT_ACK_HEADER_LEN != _bitmap_bytes(cmd->_bit_count)) return -1;
  // Points into buf and copies nothing, so it is valid only as long as buf is. With a bit count of
  // 0 it points just past the packet and must not be read.
  cmd->_bitmap = reinterpret_cast<const uint8 *>(buf) + UDT_ACK_HEADER_LEN;
  return SUCCESS;
}

int32 udt_extract_syn(const char *buf, uint32 len, UDT_SYN_CMD *cmd) {
  if (len < UDT_SYN_MIN_LEN || len > UDT_SYN_LEN) return -1;
  Reader r = _open(buf, len, cmd);
  if (r.failed) return -1;
  cmd->_answer = r.u32();
  _read_ends(&r, &cmd->_src, &cmd->_dst, &cmd->_hash);
  cmd->_seq = r.u32();
  cmd->_ack = r.u32();
  cmd->_window = r.u32();
  cmd->_tail = r.remain >= 2 ? r.u16() : 0;
  return r.failed ? -1 : SUCCESS;
}

int32 udt_extract_short_cmd(const char *buf, uint32 len, UDT_SHORT_CMD *cmd) {
  if (len != UDT_SHORT_CMD_LEN) return -1;
  Reader r = _open(buf, len, cmd);
  if (r.failed) return -1;
  _read_ends(&r, &cmd->_src, &cmd->_dst, &cmd->_hash);
  return r.failed ? -1 : SUCCESS;
}
