// The field-by-field writer and reader of the transfer layer's datagrams: a failed flag instead of
// a test per field, so one short datagram fails the whole command and nothing past it is read.
#pragma once

#include "platform/sd_errcode.h"
#include "platform/mem/sd_bytebuffer.h"
#include "platform/sd_types.h"
#include "platform/text/sd_string.h"

// Every command opens with the protocol version; a peer id travels as 16 characters.
enum : int32 {
  // Written at the front of each command by _start. Fields depend on it at the receiving end, such
  // as the third callee port that is 0 before 59, so it must change together with the layouts.
  PTL_PROTOCOL_VERSION = 59,
  PTL_PEERID_LEN = 16,
  PTL_PEERID_SIZE = 17,
};

namespace ptl_wire {

// Each write goes through sd_set_*, which is handed cur and remain to move on. The flag is sticky,
// but later writes are still attempted after a failure, so the buffer means nothing until _finish
// returns SUCCESS.
struct Writer {
  char *cur;
  int32 remain;
  bool failed;
  void u8(uint8 v) { failed |= sd_set_int8(&cur, &remain, static_cast<int8>(v)) != 0; }
  void u16(uint16 v) { failed |= sd_set_int16_to_lt(&cur, &remain, static_cast<int16>(v)) != 0; }
  void u32(uint32 v) { failed |= sd_set_int32_to_lt(&cur, &remain, static_cast<int32>(v)) != 0; }
  void u64(uint64 v) { failed |= sd_set_int64_to_lt(&cur, &remain, static_cast<int64>(v)) != 0; }
  // Copies the four bytes as they lie in memory, so an address held in network order stays so on
  // any host, where u32 would put the value in little-endian order.
  void ip(uint32 v) { failed |= sd_set_bytes(&cur, &remain, reinterpret_cast<const char *>(&v), 4) != 0; }
  void bytes(const void *src, uint32 n) {
    if (n == 0) return;
    // The size test comes first because a larger n would turn negative in the int32 cast.
    failed |= n > 0x7FFFFFFFu || sd_set_bytes(&cur, &remain, static_cast<const char *>(src), int32(n)) != 0;
  }
  // Takes 20 bytes whatever the text: null gives 16 zero bytes, a shorter id is padded with zeros
  // and a longer one is cut at 16.
  void peerid(const char *id) {
    char text[PTL_PEERID_LEN] = {};
    if (id != nullptr) {
      for (int32 i = 0; i < PTL_PEERID_LEN && id[i] != '\0'; ++i) text[i] = id[i];
    }
    u32(PTL_PEERID_LEN);
    failed |= sd_set_bytes(&cur, &remain, text, PTL_PEERID_LEN) != 0;
  }
};

// want is the command's exact length, not the buffer's capacity. With 25, the head leaves 20 and
// one peer id brings remain to 0, as _finish demands.
inline Writer _start(char *buf, uint32 want, uint8 cmd) {
  Writer w = {buf, static_cast<int32>(want), buf == nullptr};
  if (!w.failed) {
    w.u32(PTL_PROTOCOL_VERSION);
    w.u8(cmd);
  }
  return w;
}

inline int32 _finish(const Writer &w, char *buf, uint32 *len) {
  // Bytes left over mean that the fields written do not add up to the length constant, which fails
  // the build just as an overrun does. *len is left untouched then.
  if (w.failed || w.remain != 0 || len == nullptr) return -1;
  *len = static_cast<uint32>(w.cur - buf);
  return SUCCESS;
}

struct Reader {
  char *cur;
  int32 remain;
  bool failed;
  uint32 version;
  uint8 u8() {
    int8 v = 0;
    failed |= sd_get_int8(&cur, &remain, &v) != 0;
    return static_cast<uint8>(v);
  }
  uint16 u16() {
    int16 v = 0;
    failed |= sd_get_int16_from_lt(&cur, &remain, &v) != 0;
    return static_cast<uint16>(v);
  }
  uint32 u32() {
    int32 v = 0;
    failed |= sd_get_int32_from_lt(&cur, &remain, &v) != 0;
    return static_cast<uint32>(v);
  }
  uint64 u64() {
    int64 v = 0;
    failed |= sd_get_int64_from_lt(&cur, &remain, &v) != 0;
    return static_cast<uint64>(v);
  }
  uint32 ip() {
    uint32 v = 0;
    failed |= sd_get_bytes(&cur, &remain, reinterpret_cast<char *>(&v), 4) != 0;
    return v;
  }
  void bytes(void *dst, uint32 n) {
    failed |= n > 0x7FFFFFFFu || sd_get_bytes(&cur, &remain, static_cast<char *>(dst), int32(n)) != 0;
  }
  // A peer id travels behind its length, which must be 16.
  void peerid(char *out) {
    sd_memset(out, 0, PTL_PEERID_SIZE);
    if (u32() != uint32(PTL_PEERID_LEN)) failed = true;
    if (!failed) failed |= sd_get_bytes(&cur, &remain, out, PTL_PEERID_LEN) != 0;
  }
};

// buf must start at the version, not after the head. out is only tested for null here, so that a
// missing result record fails like a short datagram; a length above 0x7FFFFFFF would turn negative
// in remain.
inline Reader _open(const char *buf, uint32 len, void *out) {
  Reader r = {const_cast<char *>(buf), static_cast<int32>(len), buf == nullptr || out == nullptr || len > 0x7FFFFFFF,
              0};
  if (!r.failed) {
    r.version = r.u32();
    // The command byte is read only to step over it; choosing the reader that fits the command is
    // up to the caller.
    r.u8();
  }
  return r;
}

// Bytes left unread are no error, unlike in _finish, so a longer datagram with extra fields at its
// end still reads.
inline int32 _read_result(const Reader &r) { return r.failed ? -1 : SUCCESS; }

}  // namespace ptl_wire
