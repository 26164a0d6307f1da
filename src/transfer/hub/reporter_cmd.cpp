// The reporter's packets: the POST head, the embedded family's head and gzip step, the network
// report, and the readers of the report servers' answers.
#include "transfer/hub/reporter_cmd.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/codec/sd_gz.h"
#include "platform/device/device_facts.h"
#include "platform/loop/sd_time.h"
#include "platform/net/net_facts.h"
#include "platform/text/sd_string.h"
#include "transfer/hub/hub_link.h"
#include "transfer/ptl/ptl_wire.h"

namespace {

using ptl_wire::Reader;
using ptl_wire::Writer;

std::atomic<uint32> g_seq{0};

Reader _reader(const char *data, uint32 len) {
  return Reader{const_cast<char *>(data), len > 0x7FFFFFFF ? 0 : int32(len), data == nullptr, 0};
}

// A known answer has exactly the words its command carries.
int32 _words(const char *data, uint32 len, uint32 count, REPORT_ANSWER *out) {
  Reader r = _reader(data, len);
  uint32 words[6] = {0};
  for (uint32 i = 0; i < count; ++i) words[i] = r.u32();
  if (r.failed || !out) return REPORTER_UNKNOWN_ANSWER;
  *out = {words[3], words[count - 1]};
  return 0;
}

}  // namespace

uint32 reporter_get_seq(void) { return g_seq.fetch_add(1); }

int32 build_report_http_header(char *buffer, uint32 size, const char *host, uint16 port, uint32 content_length,
                               uint32 *out_len) {
  if (!buffer || !host || !out_len) return -1;
  const unsigned p = port;
  const int n = (sd_get_net_type() & NET_TYPE_WAP)
                    ? std::snprintf(buffer, size,
                                    "POST http://%s:%u/ HTTP/1.1\r\nX-Online-Host: %s:%u\r\nContent-Length: %u\r\n"
                                    "Content-Type: application/octet-stream\r\nConnection: Close\r\n\r\n",
                                    host, p, host, p, unsigned(content_length))
                    : std::snprintf(buffer, size,
                                    "POST http://%s:%u/ HTTP/1.1\r\nContent-Length: %u\r\n"
                                    "Content-Type: application/octet-stream\r\nConnection: Close\r\n\r\n",
                                    host, p, unsigned(content_length));
  if (n < 0 || uint32(n) >= size) return -1;
  *out_len = uint32(n);
  return 0;
}

int32 emb_reporter_package_stat_cmd(char *packet, uint32 *len, uint32 room) {
  if (!packet || !len || *len < 20) return -1;
  const uint32 body = *len - 20;
  char zipped[4096];
  uint32 zipped_len = 0;
  if (body + 18 > sizeof(zipped) || sd_gz_encode_buffer(packet + 20, body, zipped, sizeof(zipped), &zipped_len) != 0 ||
      zipped_len >= body || 20 + zipped_len > room)
    return 0;
  std::memcpy(packet + 20, zipped, zipped_len);
  hub_link::put_u32(packet + 8, zipped_len + 8);
  hub_link::put_u32(packet + 12, 1);
  hub_link::put_u32(packet + 16, 1);
  *len = 20 + zipped_len;
  return 0;
}

int32 reporter_build_network_cmd(uint32 seq, char *packet, uint32 room, uint32 *len) {
  char version[SD_FACT_TEXT_SIZE] = {0};
  get_version(version, sizeof(version));
  char peer_id[PEERID_SIZE] = {0};
  if (get_peerid(peer_id, PEERID_SIZE) != 0) std::memset(peer_id, 0, sizeof(peer_id));
  const uint32 v = uint32(sd_strlen(version));
  const uint32 total = EMB_HEAD_SIZE + 4 + v + 4 + 16 + 4 + 4 + 4 + 8 + 8;
  if (!packet || !len || total > room || total > 511) return REPORTER_BUILD_EMB_FAILED;
  uint32 now = 0;
  sd_time(&now);
  Writer w = {packet, int32(total), false};
  w.u32(EMB_PROTOCOL_VERSION);
  w.u32(seq);
  w.u32(total - 12);
  w.u32(1);
  w.u32(0);
  w.u32(total - 24);
  w.u32(REPORT_NETWORK_CMD);
  w.u32(v);
  w.failed |= sd_set_bytes(&w.cur, &w.remain, version, int32(v)) != 0;
  w.u32(16);
  w.failed |= sd_set_bytes(&w.cur, &w.remain, peer_id, 16) != 0;
  w.u32(now);
  w.u32(sd_get_local_ip());
  w.u32(sd_get_net_type());
  w.u64(0);
  w.u64(0);
  if (w.failed || w.remain != 0) return REPORTER_BUILD_EMB_FAILED;
  *len = total;
  return emb_reporter_package_stat_cmd(packet, len, room);
}

int32 reporter_extract_report_dw_resp_cmd(const char *data, uint32 len, REPORT_ANSWER *out) {
  Reader r = _reader(data, len);
  r.u32(), r.u32(), r.u32(), r.u32(), r.u16();
  const uint16 cmd = r.u16();
  r.u8();
  if (r.failed || !out) return REPORTER_UNKNOWN_ANSWER;
  *out = {cmd, 0};
  return 0;
}

int32 reporter_extract_emb_common_resp_cmd(const char *data, uint32 len, REPORT_ANSWER *out) {
  return _words(data, len, 5, out);
}

int32 reporter_extract_emb_online_peer_stat_resp_cmd(const char *data, uint32 len, REPORT_ANSWER *out) {
  return _words(data, len, 6, out);
}

int32 reporter_read_answer(uint32 kind, const char *data, uint32 len, REPORT_ANSWER *out) {
  if (!data || !out) return REPORTER_UNKNOWN_ANSWER;
  uint32 cmd = 0;
  if (kind == 3) {
    if (len < 16) return REPORTER_UNKNOWN_ANSWER;
    cmd = hub_link::get_u32(data + 12);
  } else {
    if (len < 20) return REPORTER_UNKNOWN_ANSWER;
    cmd = uint8(data[18]) | (uint32(uint8(data[19])) << 8);
  }
  int32 ret = REPORTER_UNKNOWN_ANSWER;
  switch (cmd) {
    case 2006:
    case 3010:
    case 3012:
      ret = reporter_extract_report_dw_resp_cmd(data, len, out);
      break;
    case 2102:
    case 2104:
    case 2106:
    case 2108:
    case 2110:
    case 3102:
    case 5102:
    case 5104:
    case 5106:
    case 5108:
    case 9102:
    case 9104:
      ret = reporter_extract_emb_common_resp_cmd(data, len, out);
      break;
    case 4102:
      ret = reporter_extract_emb_online_peer_stat_resp_cmd(data, len, out);
      break;
    default:
      break;
  }
  // The command is where this connection kind keeps it, whichever layout the reader took.
  if (ret == 0) out->_cmd = cmd;
  return ret;
}
