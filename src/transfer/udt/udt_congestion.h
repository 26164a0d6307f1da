// The reliable UDP transport's round-trip estimate and congestion window, in whole bytes and
// milliseconds; pure arithmetic on the two records a connection holds once it is open.
#pragma once

#include "platform/sd_types.h"

enum : uint32 {
  UDT_SEGMENT = 1407,
  UDT_MAX_WINDOW = 320 * UDT_SEGMENT,
  UDT_MIN_THRESHOLD = 16 * UDT_SEGMENT,
  UDT_INITIAL_RTO = 3000,
  UDT_INITIAL_RTT_VAR = 3000,
  UDT_MIN_RTO = 30,
  UDT_MAX_RTO = 15000,
  UDT_INITIAL_BACKOFF = 2,
  UDT_MAX_BACKOFF = 1024,
  // Retransmission passes in a row after which the back-off starts doubling.
  UDT_BACKOFF_AFTER = 11,
};

typedef struct tagUDT_CONGESTION {
  uint32 _segment;
  uint32 _window;
  uint32 _threshold;
  uint32 _min_threshold;
  uint32 _min_window;
  uint32 _max_window;
} UDT_CONGESTION;

typedef struct tagUDT_RTT {
  int32 _srtt;
  int32 _rttvar;
  uint32 _rto;
  uint32 _retrans_count;
  uint32 _backoff;
  BOOL _has_sample;
} UDT_RTT;

void udt_congestion_init(UDT_CONGESTION *cc);
void udt_rtt_init(UDT_RTT *rtt);
// The window cut down to whole segments.
uint32 udt_congestion_usable(const UDT_CONGESTION *cc);
// A newly acknowledged buffer that was never resent.
void udt_congestion_on_ack(UDT_CONGESTION *cc);
void udt_handle_package_lost(UDT_CONGESTION *cc, BOOL timeout);
void rtt_update(UDT_RTT *rtt, uint32 sample);
// A retransmission pass that resent something: the count grows, the back-off doubles from the
// 11th pass in a row.
void udt_rtt_on_retransmit(UDT_RTT *rtt);
void udt_rtt_reset_backoff(UDT_RTT *rtt);
uint32 udt_rtt_retransmit_timeout(const UDT_RTT *rtt);
