// Round-trip estimate and congestion window of a reliable UDP connection.
#include "transfer/udt/udt_congestion.h"

// Grows the congestion window on acks, cuts it on loss, and turns round-trip samples into the
// retransmission timeout. Both records must go through their init first, since the divisions need
// a nonzero segment and window. The window gains a whole segment per ack below the threshold and a
// shrinking share above it, and a loss resets that threshold.
void udt_congestion_init(UDT_CONGESTION *cc) {
  *cc = {UDT_SEGMENT, UDT_SEGMENT, UDT_MAX_WINDOW, UDT_MIN_THRESHOLD, UDT_SEGMENT, UDT_MAX_WINDOW};
}

void udt_rtt_init(UDT_RTT *rtt) { *rtt = {0, UDT_INITIAL_RTT_VAR, UDT_INITIAL_RTO, 0, UDT_INITIAL_BACKOFF, FALSE}; }

// Rounds down by integer division: 3000 gives 2814, two segments.
uint32 udt_congestion_usable(const UDT_CONGESTION *cc) { return cc->_window / cc->_segment * cc->_segment; }

void udt_congestion_on_ack(UDT_CONGESTION *cc) {
  const uint32 s = cc->_segment;
  // With a window of 14070 at or above the threshold, the gain is 1407 * 1407 / 14070 = 140 bytes.
  const uint64 grown = cc->_window < cc->_threshold ? uint64(cc->_window) + s
                                                    : uint64(cc->_window) + uint64(s) * s / cc->_window;
  cc->_window = grown > cc->_max_window ? cc->_max_window : static_cast<uint32>(grown);
}

void udt_handle_package_lost(UDT_CONGESTION *cc, BOOL timeout) {
  // From a window of 28140 the threshold becomes 24622; a timeout sets the window to 21105, below
  // it, so whole-segment growth resumes.
  const uint32 seven_eighths = static_cast<uint32>(uint64(cc->_window) * 7 / 8);
  cc->_threshold = seven_eighths > cc->_min_threshold ? seven_eighths : cc->_min_threshold;
  if (!timeout) {
    cc->_window = cc->_threshold;
    return;
  }
  const uint32 three_quarters = static_cast<uint32>(uint64(cc->_window) * 3 / 4);
  cc->_window = three_quarters > cc->_min_window ? three_quarters : cc->_min_window;
}

void rtt_update(UDT_RTT *rtt, uint32 sample) {
  const int32 r = sample == 0 ? 1 : static_cast<int32>(sample > 0x7FFFFFFu ? 0x7FFFFFFu : sample);
  if (!rtt->_has_sample) {
    rtt->_has_sample = TRUE;
    rtt->_rttvar = r;
    rtt->_rto = static_cast<uint32>(r) > UDT_MIN_RTO ? static_cast<uint32>(r) : UDT_MIN_RTO;
    return;
  }
  const int32 old = rtt->_srtt;
  rtt->_srtt += (r - old) / 8;
  const int32 dev = r > old ? r - old : old - r;
  rtt->_rttvar += (dev - rtt->_rttvar) / 4;
  const int64 rto = int64(rtt->_srtt) + 4 * int64(rtt->_rttvar);
  rtt->_rto = rto > UDT_MAX_RTO ? UDT_MAX_RTO : rto < 0 ? 0 : static_cast<uint32>(rto);
}

void udt_rtt_on_retransmit(UDT_RTT *rtt) {
  ++rtt->_retrans_count;
  if (rtt->_retrans_count < UDT_BACKOFF_AFTER) return;
  rtt->_backoff = rtt->_backoff * 2 > UDT_MAX_BACKOFF ? UDT_MAX_BACKOFF : rtt->_backoff * 2;
}

void udt_rtt_reset_backoff(UDT_RTT *rtt) {
  rtt->_retrans_count = 0;
  rtt->_backoff = UDT_INITIAL_BACKOFF;
}

uint32 udt_rtt_retransmit_timeout(const UDT_RTT *rtt) { return rtt->_rto * rtt->_backoff; }
