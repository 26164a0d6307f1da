// The reliable UDP transport's packets: data, ack with its loss bitmap, syn, keepalive and reset.
// Builders write field by field; readers take (bytes, length), never read past it, and answer -1
// for a packet of the wrong size.
#pragma once

#include "platform/sd_types.h"

enum : uint32 {
  UDT_DATA_HEADER_LEN = 33,
  UDT_MAX_PAYLOAD = 1407,
  UDT_MTU = 1440,
  UDT_ACK_HEADER_LEN = 37,
  UDT_SYN_LEN = 33,
  UDT_SYN_MIN_LEN = 29,
  UDT_SHORT_CMD_LEN = 13,
  // Byte offset of a data packet's acknowledgement and window, rewritten on each resend.
  UDT_DATA_ACK_OFFSET = 17,
  // The most bits an ack can carry inside one datagram.
  UDT_ACK_MAX_BITS = (UDT_MTU - UDT_ACK_HEADER_LEN) * 8,
};

typedef struct tagUDT_DATA_HEADER {
  uint16 _src;
  uint16 _dst;
  uint32 _hash;
  uint32 _seq;
  uint32 _ack;
  uint32 _window;
  uint32 _len;
  uint32 _packet_num;
} UDT_DATA_HEADER;

typedef struct tagUDT_ACK_CMD {
  uint16 _src;
  uint16 _dst;
  uint32 _hash;
  uint32 _window;
  uint32 _next_send_seq;
  uint32 _ack;
  uint32 _highest_seen_seq;
  uint32 _next_packet_num;
  uint32 _bit_count;
  const uint8 *_bitmap;  // inside the read datagram; (n + 7) / 8 bytes
} UDT_ACK_CMD;

typedef struct tagUDT_SYN_CMD {
  uint32 _answer;  // 0 opening, 1 answering
  uint16 _src;
  uint16 _dst;
  uint32 _hash;
  uint32 _seq;
  uint32 _ack;
  uint32 _window;
  uint16 _tail;  // first two bytes of the last field, when present
} UDT_SYN_CMD;

// Keepalive and reset.
typedef struct tagUDT_SHORT_CMD {
  uint16 _src;
  uint16 _dst;
  uint32 _hash;
} UDT_SHORT_CMD;

// Fills the first 33 bytes of a data datagram.
int32 udt_build_data_header(const UDT_DATA_HEADER *head, char *buf, uint32 len);
// Rewrites a data datagram's acknowledgement and window.
void udt_rewrite_data_ack(char *buf, uint32 ack, uint32 window);
// buf holds UDT_ACK_HEADER_LEN + (n + 7) / 8 bytes; the bitmap comes from bits (may be null for 0).
int32 udt_build_ack(const UDT_ACK_CMD *cmd, char *buf, uint32 len);
int32 udt_build_syn(const UDT_SYN_CMD *cmd, char *buf, uint32 len);
int32 udt_build_short_cmd(uint8 cmd_id, const UDT_SHORT_CMD *cmd, char *buf, uint32 len);

int32 udt_extract_data_header(const char *buf, uint32 len, UDT_DATA_HEADER *head);
int32 udt_extract_ack(const char *buf, uint32 len, UDT_ACK_CMD *cmd);
int32 udt_extract_syn(const char *buf, uint32 len, UDT_SYN_CMD *cmd);
int32 udt_extract_short_cmd(const char *buf, uint32 len, UDT_SHORT_CMD *cmd);
