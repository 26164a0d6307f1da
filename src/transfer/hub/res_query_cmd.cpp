// Builders fix each body's length from its fixed part plus its texts before writing, so a field
// written short or long shows as a writer that did not end exactly at the length field.
#include "transfer/hub/res_query_cmd.h"

#include <cstdio>
#include <cstring>

#include "platform/device/device_facts.h"
#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "platform/net/sd_url.h"
#include "platform/text/sd_string.h"
#include "transfer/hub/hub_envelope.h"
#include "transfer/p2p/p2p_resource.h"
#include "transfer/ptl/ptl_udp.h"
#include "transfer/ptl/ptl_wire.h"
#include "transfer/hub/res_query_setting.h"

namespace {

using ptl_wire::Reader;
using ptl_wire::Writer;

// Writes the queries for the hubs and reads their answers back into structs. The shub, phub and
// tracker builders compute the body length, then _build_enveloped adds the HTTP head, writes the
// packet through a fill function and encrypts it; the CDN manager gets a plain GET and answers
// with a page that is scanned as text. The readers expect decrypted packets, check the sequence
// number first and hand servers and peers to a visitor as they meet them. Reader and Writer keep a
// failed mark, so a run of fields can be checked once at its end.
constexpr char kLoopbackText[] = "http://127.0.0.1";
constexpr uint32 kLoopbackLen = sizeof(kLoopbackText) - 1;
constexpr uint32 kHeaderRoom = 512;

// Bytes of each body apart from the contents of its texts; the 4-byte length ahead of every text
// is included. Adding or dropping a field means changing the matching number, or the build fails.
enum : uint32 { SHUB_FIXED = 60, PHUB_FIXED = 62, TRACKER_FIXED = 71 };

// Each hub counts its own commands. The number travels in the packet and the answer must repeat
// it; a CDN page has none, so there it is just kept with the command.
uint32 g_shub_seq = 0;
uint32 g_phub_seq = 0;
uint32 g_tracker_seq = 0;
uint32 g_cdn_seq = 0;

// The facts every query carries about this side.
struct LocalFacts {
  char peer_id[PEERID_SIZE] = {};
  char partner[32] = {};
  uint32 partner_len = 0;
  uint32 ip = 0;
};

// Taken once per query, so the partner length that goes into the body length is the one written
// later.
LocalFacts _local_facts() {
  LocalFacts f;
  get_peerid(f.peer_id, PEERID_SIZE);  // an id without a hardware address still stands
  get_partner_id(f.partner, sizeof(f.partner));
  f.partner_len = uint32(sd_strlen(f.partner));
  f.ip = sd_get_local_ip();
  return f;
}

// An empty text still writes its 4-byte length, and bytes may then be null, as the content id is
// in a query by URL.
void _text(Writer &w, const void *bytes, uint32 len) {
  w.u32(len);
  if (len > 0) w.failed |= sd_set_bytes(&w.cur, &w.remain, static_cast<const char *>(bytes), int32(len)) != 0;
}

void _zeros(Writer &w, uint32 n) {
  for (uint32 i = 0; i < n; ++i) w.u8(0);
}

// Writes the POST head, the 12-byte packet head and the body `fill` gives, then encrypts.
template <class Fill>
int32 _build_enveloped(uint32 hub, uint32 version, uint32 *counter, uint32 body_len, Fill fill, HUB_CMD_BUFFER *out) {
  void *mem = nullptr;
  // The extra block leaves room for the padding, because encryption happens in place behind the
  // header.
  const uint32 room = kHeaderRoom + HUB_PACKET_HEAD_SIZE + body_len + HUB_AES_BLOCK;
  if (sd_malloc(room, &mem) != 0) return -1;
  char *buf = static_cast<char *>(mem);
  int32 header_len = int32(kHeaderRoom);
  // The counter moves on only after a complete build, so a failed one uses up no number.
  const uint32 seq = *counter;
  // The header states the encrypted length before anything is encrypted, so hub_encrypted_length
  // and aes_encrypt have to agree on it.
  int32 ret = build_http_header(buf, &header_len, int32(hub_encrypted_length(body_len)), int32(hub));
  int32 packet_len = int32(HUB_PACKET_HEAD_SIZE + body_len);
  if (ret == 0) {
    char *packet = buf + header_len;
    Writer w = {packet, packet_len, false};
    w.u32(version);
    w.u32(seq);
    w.u32(body_len);
    fill(w);
    // A body longer than body_len sets failed and a shorter one leaves remain above 0; either way
    // the packet is refused before it is encrypted.
    ret = (w.failed || w.remain != 0) ? -1 : aes_encrypt(packet, &packet_len);
  }
  if (ret != 0) {
    sd_free(buf);
    return -1;
  }
  ++*counter;
  *out = {buf, uint32(header_len + packet_len), seq};
  return 0;
}

// Hub texts never carry the URL's user name and password; the rest stays as given.
uint32 _noauth(const char *url, char *out) {
  // out must have RES_QUERY_TEXT_LIMIT bytes. A null or empty URL gives an empty text of length 0.
  out[0] = '\0';
  if (!url || !url[0]) return 0;
  if (url_object_to_noauth_string(url, out, RES_QUERY_TEXT_LIMIT) < 0) sd_strncpy(out, url, RES_QUERY_TEXT_LIMIT - 1);
  out[RES_QUERY_TEXT_LIMIT - 1] = '\0';
  return uint32(sd_strlen(out));
}

}  // namespace

int32 res_query_build_shub_cmd(const SHUB_QUERY_ARGS *a, HUB_CMD_BUFFER *out) {
  // A query by URL needs the URL and one by content id needs the id; the gcid and the referrer are
  // optional.
  if (!a || !out || (a->_by_url ? !a->_url : !a->_cid)) return -1;
  const LocalFacts f = _local_facts();
  char url[RES_QUERY_TEXT_LIMIT], ref[RES_QUERY_TEXT_LIMIT];
  const void *first = kLoopbackText, *third = kLoopbackText, *refer = kLoopbackText;
  uint32 first_len = kLoopbackLen, second_len = 20, third_len = kLoopbackLen, ref_len = kLoopbackLen;
  // By content id the flags are 1, or 5 when the gcid is sent along; by URL they are 0. Where no
  // real text exists, the loopback text stands in its place.
  uint8 flags = a->_gcid ? 5 : 1;
  if (a->_by_url) {
    // Too long a text is refused here instead of being cut, since url and ref have room for
    // RES_QUERY_TEXT_LIMIT bytes with the terminator.
    if (sd_strlen(a->_url) >= RES_QUERY_TEXT_LIMIT || (a->_ref_url && sd_strlen(a->_ref_url) >= RES_QUERY_TEXT_LIMIT))
      return -1;
    flags = 0;
    first = third = url;
    first_len = third_len = _noauth(a->_url, url);
    refer = ref;
    ref_len = _noauth(a->_ref_url, ref);
    // The content id is left out of a query by URL, and its pointer may be null.
    second_len = 0;
  } else if (a->_gcid) {
    // The gcid takes the first text's place as 20 raw bytes.
    first = a->_gcid;
    first_len = 20;
  }
  // By content id without a gcid and with a 4-letter partner: 60 + 16 + 20 + 16 + 16 + 16 + 4 =
  // 148, the loopback text being 16 bytes long.
  const uint32 body = SHUB_FIXED + first_len + second_len + third_len + 16 + ref_len + f.partner_len;
  return _build_enveloped(
      HUB_SHUB, HUB_PROTOCOL_VERSION_54, &g_shub_seq, body,
      [&](Writer &w) {
        w.u32(0);
        w.u16(0);
        w.u16(HUB_CMD_SHUB_QUERY);
        w.u8(flags);
        _text(w, first, first_len);
        _text(w, a->_cid, second_len);
        w.u64(a->_by_url ? 0 : a->_file_size);
        _text(w, third, third_len);
        w.u32(a->_max_res);
        w.u8(a->_bonus);
        _text(w, f.peer_id, 16);
        w.ip(f.ip);
        w.u8(get_peer_capability());
        w.u32(a->_query_count);
        w.u8(0);
        _text(w, refer, ref_len);
        _text(w, f.partner, f.partner_len);
        w.u32(get_product_flag());
      },
      out);
}

int32 res_query_build_phub_cmd(const uint8 *cid, const uint8 *gcid, uint64 file_size, uint8 bonus,
                               HUB_CMD_BUFFER *out) {
  if (!cid || !gcid || !out) return -1;
  const LocalFacts f = _local_facts();
  // Peer id and both content ids have fixed sizes, so a 4-letter partner gives 62 + 56 + 4 = 122.
  const uint32 body = PHUB_FIXED + 16 + 20 + 20 + f.partner_len;
  return _build_enveloped(
      HUB_PHUB, HUB_PROTOCOL_VERSION_65, &g_phub_seq, body,
      [&](Writer &w) {
        w.u8(HUB_CMD_PHUB_QUERY);
        _text(w, f.peer_id, 16);
        _text(w, cid, 20);
        w.u64(file_size);
        _text(w, gcid, 20);
        w.u32(get_peer_capability());
        w.ip(f.ip);
        w.u32(0);
        w.u8(bonus);
        w.u8((sd_get_net_type() & NET_TYPE_WAP) ? 7 : 4);
        w.u32(0);
        w.u32(0);
        w.u32(get_p2p_capability());
        _zeros(w, 4);
        w.u16(0);
        w.u8(1);
        _text(w, f.partner, f.partner_len);
        w.u32(get_product_flag());
      },
      out);
}

int32 res_query_build_tracker_cmd(uint32 last_value, const uint8 *gcid, uint64 file_size, uint8 max_res,
                                  HUB_CMD_BUFFER *out) {
  if (!gcid || !out) return -1;
  const LocalFacts f = _local_facts();
  // With a 4-letter partner this is 71 + 20 + 16 + 4 = 111.
  const uint32 body = TRACKER_FIXED + 20 + 16 + f.partner_len;
  return _build_enveloped(
      HUB_TRACKER, HUB_PROTOCOL_VERSION_65, &g_tracker_seq, body,
      [&](Writer &w) {
        w.u8(HUB_CMD_TRACKER_QUERY);
        w.u32(last_value);
        w.u8(1);
        _text(w, gcid, 20);
        w.u64(file_size);
        _text(w, f.peer_id, 16);
        w.ip(f.ip);
        w.u16(ptl_get_local_tcp_port());
        w.u8(max_res);
        w.u32(0);
        w.u8(0);
        w.u64(0);
        w.u32(get_peer_capability());
        w.u32(0);
        _zeros(w, 4);
        w.u16(0);
        w.u32(get_p2p_capability());
        w.u16(ptl_get_local_udp_port());
        w.u8(1);
        _text(w, f.partner, f.partner_len);
        w.u32(get_product_flag());
      },
      out);
}

int32 res_query_build_cdn_manager_cmd(const uint8 *gcid, HUB_CMD_BUFFER *out) {
  // The request line needs the host and port in its header, so without an address there is no
  // command to build.
  const HUB_ADDRESS *hub = res_query_hub_address(HUB_CDN_MANAGER);
  if (!gcid || !out || !hub) return -1;
  char hex[41];
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 0; i < 20; ++i) {
    // High half first: the bytes 0x0A, 0xF3 become 0AF3. Twenty bytes make 40 digits, and the last
    // place holds the terminator.
    hex[2 * i] = digits[gcid[i] >> 4];
    hex[2 * i + 1] = digits[gcid[i] & 15];
  }
  hex[40] = '\0';
  void *mem = nullptr;
  if (sd_malloc(kHeaderRoom, &mem) != 0) return -1;
  char *buf = static_cast<char *>(mem);
  // On a WAP network the real host goes into X-Online-Host and the connection is asked to close;
  // elsewhere it is asked to stay open.
  const bool wap = (sd_get_net_type() & NET_TYPE_WAP) != 0;
  const int32 n = std::snprintf(buf, kHeaderRoom,
                                wap ? "GET /getCdnresource_common?ver=2000&gcid=%s HTTP/1.1\r\nX-Online-Host: %s:%u\r\n"
                                      "Connection: Close\r\nAccept: */*\r\n\r\n"
                                    : "GET /getCdnresource_common?ver=2000&gcid=%s HTTP/1.1\r\nHost: %s:%u\r\n"
                                      "User-Agent: Mozilla/4.0\r\nConnection: Keep-Alive\r\nAccept: */*\r\n\r\n",
                                hex, hub->_host, unsigned(hub->_port));
  // snprintf returns the length it wanted to write, so a result of kHeaderRoom or more means the
  // request was cut and can't be sent.
  if (n <= 0 || n >= int32(kHeaderRoom)) {
    sd_free(buf);
    return -1;
  }
  *out = {buf, uint32(n), g_cdn_seq++};
  return 0;
}

namespace {

Reader _reader(const char *data, uint32 len) {
  // Null data starts the reader as failed, and a length beyond int32 counts as empty, so the first
  // read of a field fails in both cases.
  return Reader{const_cast<char *>(data), len > 0x7FFFFFFF ? 0 : int32(len), data == nullptr, 0};
}

// Returns a pointer into the packet, not a copy. Null means failure alone: for n = 0 the result is
// the current position, and the callers rely on that to accept empty texts.
const char *_bytes(Reader &r, uint32 n) {
  if (r.failed || n > uint32(r.remain)) {
    r.failed = true;
    return nullptr;
  }
  const char *at = r.cur;
  r.cur += n;
  r.remain -= int32(n);
  return at;
}

// A content id field: 0 or 20 bytes; another length marks the answer malformed.
bool _id_field(Reader &r, uint8 *out, BOOL *present, bool must) {
  const uint32 n = r.u32();
  if (n != 20 && (must || n != 0)) r.failed = true;
  const char *at = _bytes(r, r.failed ? 0 : n);
  if (r.failed) return false;
  if (present) *present = n == 20;
  // An empty field leaves out untouched; the answer structs were zeroed beforehand.
  if (n == 20) std::memcpy(out, at, 20);
  return true;
}

int32 _read_server_entry(Reader &outer, shub_entry_visitor visit, void *ctx) {
  const uint32 entry_len = outer.u32();
  // The entry gets a reader of its own. The outer one already stands at the next entry, so extra
  // bytes at the end of this one are skipped and a short one can't read into its neighbour.
  const char *entry = _bytes(outer, entry_len);
  if (outer.failed) return RES_QUERY_MALFORMED_ANSWER;
  Reader r = _reader(entry, entry_len);
  const uint32 url_len = r.u32();
  // Each text is read only if the one before it was good, so a null ref covers every failure up to
  // here. A length at the limit is refused, as the visitor adds a terminator.
  const char *url = url_len < RES_QUERY_TEXT_LIMIT ? _bytes(r, url_len) : nullptr;
  const uint32 ref_len = url ? r.u32() : 0;
  const char *ref = url && ref_len < RES_QUERY_TEXT_LIMIT ? _bytes(r, ref_len) : nullptr;
  if (!ref) return RES_QUERY_MALFORMED_ANSWER;
  // These 22 bytes are skipped to reach the level; the commas fix the reading order.
  r.u32(), r.u8(), r.u32(), r.u8(), r.u8(), r.u8(), r.u32(), r.u8(), r.u32(), r.u8();
  const uint8 level = r.u8();
  if (r.failed) return RES_QUERY_MALFORMED_ANSWER;
  // A URL with a zero byte inside would be cut short as a C string, so this entry is dropped and
  // the answer read on.
  if (!std::memchr(url, 0, url_len) && visit) visit(ctx, url, url_len, ref, ref_len, level);
  return 0;
}

}  // namespace

// The command follows the 12-byte head directly for the peer hubs and the tracker, as one byte.
// The shub puts 6 more bytes before it and sends two, low byte first: 0x34, 0x12 is 0x1234.
int32 res_query_answer_cmd(uint32 hub_index, const char *data, uint32 len, uint16 *cmd) {
  if (!data || !cmd) return -1;
  if (hub_index == HUB_SHUB) {
    if (len < 20) return -1;
    *cmd = uint16(uint8(data[18]) | (uint8(data[19]) << 8));
  } else {
    if (len < 13) return -1;
    *cmd = uint8(data[12]);
  }
  return 0;
}

int32 res_query_read_shub_answer(const char *data, uint32 len, uint32 seq, SHUB_ANSWER *out, shub_entry_visitor visit,
                                 void *ctx) {
  if (!out) return -1;
  *out = SHUB_ANSWER{};
  Reader r = _reader(data, len);
  r.u32();
  const uint32 answer_seq = r.u32();
  r.u32(), r.u32(), r.u16(), r.u16();
  out->_result = r.u8();
  if (r.failed) return RES_QUERY_MALFORMED_ANSWER;
  // Checked before an entry is visited, so an answer to another command adds no servers.
  if (answer_seq != seq) return RES_QUERY_SEQ_MISMATCH;
  // For the shub a result of 0 ends the answer early. That is a good read with an otherwise empty
  // struct, not an error.
  if (out->_result == 0) {
    if (r.u32() == 1) r.u32();
    return r.failed ? RES_QUERY_MALFORMED_ANSWER : 0;
  }
  out->_file_size = r.u64();
  if (!_id_field(r, out->_cid, &out->_has_cid, false)) return RES_QUERY_MALFORMED_ANSWER;
  r.u64();
  const uint32 count = r.u32();
  // The count comes from the packet and may be far too large; the loop ends at the first entry
  // that runs past the data.
  for (uint32 i = 0; i < count && !r.failed; ++i) {
    if (_read_server_entry(r, visit, ctx) != 0) return RES_QUERY_MALFORMED_ANSWER;
  }
  r.u8();
  if (!_id_field(r, out->_gcid, &out->_has_gcid, false)) return RES_QUERY_MALFORMED_ANSWER;
  out->_block_size = r.u32();
  out->_hash_kind = r.u32();
  r.u8();
  out->_bcids_len = r.u32();
  // Points into data, so it is valid just as long as the packet buffer.
  out->_bcids = reinterpret_cast<const uint8 *>(_bytes(r, out->_bcids_len));
  _bytes(r, 4);
  for (int i = 0; i < 5; ++i) {
    const uint32 v = r.u32();
    // Of the five words the second is kept, and likewise the second of the five bytes further
    // down.
    if (i == 1) out->_control_word = v;
  }
  r.u8();
  r.u32();
  for (int i = 0; i < 5; ++i) {
    const uint8 v = r.u8();
    if (i == 1) out->_control_byte = v;
  }
  const uint32 suffix_len = r.u32();
  // No terminator is copied below; it comes from the zeroed struct, which is why longer suffixes
  // are refused.
  if (suffix_len > 15) return RES_QUERY_MALFORMED_ANSWER;
  const char *suffix = _bytes(r, suffix_len);
  r.u32(), r.u8(), r.u8();
  if (r.failed) return RES_QUERY_MALFORMED_ANSWER;
  if (suffix_len) std::memcpy(out->_suffix, suffix, suffix_len);
  return 0;
}

namespace {

int32 _peer_id(Reader &r, PEER_ENTRY *peer) {
  // A packet that ended is malformed; an id of another length is a bad peer id. The phub reader
  // passes the difference on, the tracker reader reports both as malformed.
  if (r.u32() != 16) return r.failed ? int32(RES_QUERY_MALFORMED_ANSWER) : int32(RES_QUERY_BAD_PEER_ID);
  const char *id = _bytes(r, 16);
  if (!id) return RES_QUERY_MALFORMED_ANSWER;
  std::memcpy(peer->_peer_id, id, 16);
  peer->_peer_id[16] = '\0';
  return 0;
}

// Address and TCP port, then the capability alone (an entry with one byte left) or after the UDP
// port and level.
int32 _peer_fields(Reader &r, PEER_ENTRY *peer, bool short_form, peer_entry_visitor visit, void *ctx) {
  peer->_ip = r.ip();
  peer->_tcp_port = r.u16();
  if (short_form) {
    // UDP port and level stay 0 from the zeroed entry. One byte can't hold bit 0x8000, so a
    // visitor asking for that bit turns such peers away.
    peer->_capability = r.u8();
  } else {
    peer->_udp_port = r.u16();
    peer->_level = r.u8();
    r.u8();
    peer->_capability = r.u32();
  }
  // Tested before the visit, so a half-read peer is not passed on.
  if (r.failed) return RES_QUERY_MALFORMED_ANSWER;
  if (visit) visit(ctx, peer);
  return 0;
}

int32 _read_peer_entry(Reader &outer, peer_entry_visitor visit, void *ctx) {
  const uint32 entry_len = outer.u32();
  const char *entry = _bytes(outer, entry_len);
  if (outer.failed) return RES_QUERY_MALFORMED_ANSWER;
  Reader r = _reader(entry, entry_len);
  PEER_ENTRY peer = {};
  const int32 ret = _peer_id(r, &peer);
  if (ret != 0) return ret;
  // A field of varying length that isn't used; its own length says how far to skip.
  _bytes(r, r.u32());
  // Seven bytes left are an address, a TCP port and a one-byte capability. The long form takes 14.
  return _peer_fields(r, &peer, r.remain == int32(4 + 2 + 1), visit, ctx);
}

// The head of a peer answer: version, sequence, length, command and result.
int32 _peer_answer_head(Reader &r, uint32 seq, uint8 *result) {
  r.u32();
  const uint32 answer_seq = r.u32();
  r.u32(), r.u8();
  *result = r.u8();
  if (r.failed) return RES_QUERY_MALFORMED_ANSWER;
  return answer_seq == seq ? 0 : RES_QUERY_SEQ_MISMATCH;
}

}  // namespace

int32 res_query_read_phub_answer(const char *data, uint32 len, uint32 seq, PHUB_ANSWER *out, peer_entry_visitor visit,
                                 void *ctx) {
  if (!out) return -1;
  *out = PHUB_ANSWER{};
  Reader r = _reader(data, len);
  int32 ret = _peer_answer_head(r, seq, &out->_result);
  // Here a result other than 0 ends the reading, the reverse of the shub's answer. It returns 0,
  // and the caller learns the rest from _result.
  if (ret != 0 || out->_result != 0) return ret;
  uint8 cid[20];
  if (!_id_field(r, cid, nullptr, false)) return RES_QUERY_MALFORMED_ANSWER;
  out->_file_size = r.u64();
  // The peer entries don't repeat this id, so it is required, and it must be read before the loop
  // because the visitor may look at out while the entries arrive.
  if (!_id_field(r, out->_gcid, nullptr, true)) return RES_QUERY_MALFORMED_ANSWER;
  r.u8();
  const uint32 count = r.u32();
  for (uint32 i = 0; i < count && !r.failed; ++i) {
    ret = _read_peer_entry(r, visit, ctx);
    if (ret != 0) return ret;
  }
  r.u32(), r.u16();
  return r.failed ? RES_QUERY_MALFORMED_ANSWER : 0;
}

int32 res_query_read_tracker_answer(const char *data, uint32 len, uint32 seq, TRACKER_ANSWER *out,
                                    peer_entry_visitor visit, void *ctx) {
  if (!out) return -1;
  *out = TRACKER_ANSWER{};
  Reader r = _reader(data, len);
  int32 ret = _peer_answer_head(r, seq, &out->_result);
  if (ret != 0) return ret;
  const uint32 count = r.u32();
  for (uint32 i = 0; i < count && !r.failed; ++i) {
    PEER_ENTRY peer = {};
    // Tracker peers follow each other without an entry length and in the long form. There is no
    // way to skip a bad one, so it ends the whole answer.
    if (_peer_id(r, &peer) != 0 || _peer_fields(r, &peer, false, visit, ctx) != 0) return RES_QUERY_MALFORMED_ANSWER;
  }
  r.u32();
  out->_tracker_value = r.u32();
  r.u16();
  return r.failed ? RES_QUERY_MALFORMED_ANSWER : 0;
}

namespace {

const char *_find(const char *from, const char *end, const char *pattern) {
  const size_t n = std::strlen(pattern);
  // The page has no terminator, so the search is held to end; a pattern longer than what is left
  // is simply not found.
  for (const char *p = from; p + n <= end; ++p)
    if (std::memcmp(p, pattern, n) == 0) return p;
  return nullptr;
}

bool _port(const char *text, uint32 len, uint16 *port) {
  if (len == 0 || len > RES_QUERY_CDN_PORT_MAX) return false;
  uint32 v = 0;
  for (uint32 i = 0; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + uint32(text[i] - '0');
  }
  // 65535 passes and 65536 is refused, where the cast to 16 bits would have made it 0.
  if (v > 0xFFFF) return false;
  *port = uint16(v);
  return true;
}

}  // namespace

int32 res_query_scan_cdn_page(const char *data, uint32 len, cdn_entry_visitor visit, void *ctx) {
  if (!data) return CDN_PAGE_MORE;
  const char *end = data + len;
  const char *open = _find(data, end, "<script>");
  const char *close = _find(data, end, "</script>");
  // Both tags must have arrived before a node is visited, so a page scanned again after more bytes
  // came in doesn't repeat nodes.
  if (!open || !close) return CDN_PAGE_MORE;
  const char *at = open;
  while (at < close) {
    const char *ip = _find(at, close, "{ip:\"");
    // The offsets 5 and 7 are the lengths of the two patterns. From {ip:"host",port:80} the
    // address is the 4 bytes after the first pattern and the port the 2 before the brace.
    const char *port = ip ? _find(ip + 5, close, "\",port:") : nullptr;
    const char *brace = port ? _find(port + 7, close, "}") : nullptr;
    if (!brace) break;
    const uint32 addr_len = uint32(port - (ip + 5));
    uint16 number = 0;
    // An entry with an overlong address or a bad port is passed over and the scan goes on after
    // its brace.
    if (addr_len <= RES_QUERY_CDN_ADDR_MAX && _port(port + 7, uint32(brace - (port + 7)), &number) && visit) {
      char addr[RES_QUERY_CDN_ADDR_MAX + 1];
      std::memcpy(addr, ip + 5, addr_len);
      addr[addr_len] = '\0';
      visit(ctx, addr, number);
    }
    at = brace + 1;
  }
  return CDN_PAGE_DONE;
}
