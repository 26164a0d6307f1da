// Reliable UDP connections: opening by syn exchange, the send window with retransmission and
// congestion control, ordered delivery from the receive set, acks with a loss bitmap, keepalives
// and resets. Sequence and packet numbers are compared in mod-2^32 serial order, so a stream
// runs on across the wrap.
#include "transfer/udt/udt_device.h"

#include <cstring>

#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_string.h"
#include "platform/text/sd_utility.h"
#include "transfer/ptl/ptl_udp_cmd.h"

namespace {

// Carries ordered byte streams over datagrams, driven by the owner's calls, by
// udt_module_handle_datagram for input and by udt_on_timer for time. A device is created, added to
// the module's set and opened by syn exchange; data flows once _open_success has made its
// congestion and round-trip records. Outgoing packets move from _waiting to _sent and are freed as
// _handle_ack_answer finds them acknowledged, which makes room for more. Incoming packets stay in
// _recv_set until they join the stream and a receive request takes their bytes. Finished sends and
// receives are reported through zero-delay timers.
uint32 _now(UDT_MODULE *m) { return m->_io._now(m->_io._ctx); }

bool _before(uint32 a, uint32 b) { return udt_serial_cmp(a, b) < 0; }
bool _after(uint32 a, uint32 b) { return udt_serial_cmp(a, b) > 0; }
uint32 _serial_max(uint32 a, uint32 b) { return _before(a, b) ? b : a; }
// Plain magnitude, for lengths and windows; sequence numbers go through _serial_max, or they would
// misorder at the wrap.
uint32 _min(uint32 a, uint32 b) { return a < b ? a : b; }

// Orders the module's device set by local port, remote port, then peer hash. The set is searched
// both with a bare UDT_CONN_ID and with a UDT_DEVICE, so this works only while the id sits at the
// very start of the device.
int32 _conn_cmp(void *a, void *b) {
  const UDT_CONN_ID *x = static_cast<const UDT_CONN_ID *>(a);
  const UDT_CONN_ID *y = static_cast<const UDT_CONN_ID *>(b);
  if (x->_local_port != y->_local_port) return x->_local_port < y->_local_port ? -1 : 1;
  if (x->_remote_port != y->_remote_port) return x->_remote_port < y->_remote_port ? -1 : 1;
  if (x->_remote_hash != y->_remote_hash) return x->_remote_hash < y->_remote_hash ? -1 : 1;
  return 0;
}

// Held packets lie within one receive window, so serial order is a total order among them.
int32 _recv_cmp(void *a, void *b) {
  return udt_serial_cmp(static_cast<const UDT_RECV_RECORD *>(a)->_seq, static_cast<const UDT_RECV_RECORD *>(b)->_seq);
}

// Ports are named from this side: the packet handlers pass a packet's _dst as local and its _src
// as remote.
UDT_DEVICE *_find(UDT_MODULE *m, uint16 local, uint16 remote, uint32 hash) {
  const UDT_CONN_ID id = {local, remote, hash};
  UDT_DEVICE *d = nullptr;
  return udt_find_device(m, &id, &d) == SUCCESS ? d : nullptr;
}

// The device is the timer's argument, so a timer left running must be cancelled before the device
// is freed. Count -1 is used for timers that repeat until cancelled, 1 for one-shot notices.
int32 _start(UDT_DEVICE *d, uint32 kind, uint32 interval, int16 count, uint32 *id) {
  UDT_MODULE *m = d->_module;
  return m->_io._start_timer(m->_io._ctx, kind, d, interval, count, id);
}

// An id of 0 means no timer is running. Clearing it here makes a second cancel do nothing; the
// one-shot notices clear their own id when they fire.
void _cancel(UDT_DEVICE *d, uint32 *id) {
  if (*id == 0) return;
  d->_module->_io._cancel_timer(d->_module->_io._ctx, *id);
  *id = 0;
}

void _free_datagram(void *arg) { sd_free(arg); }

// Control packets are built in a buffer of their own that the send frees.
template <typename Build>
int32 _send_control(UDT_MODULE *m, uint32 len, Build build, uint32 ip, uint16 port) {
  void *mem = nullptr;
  SD_CHECK(sd_malloc(len, &mem));
  char *buf = static_cast<char *>(mem);
  int32 ret = build(buf);
  if (ret != SUCCESS) {
    sd_free(buf);
    return ret;
  }
  // From here the buffer belongs to the send, which gets _free_datagram to release it; the caller
  // must not touch it again.
  return m->_io._sendto(m->_io._ctx, buf, len, ip, port, _free_datagram, buf);
}

// A buffer holds one reference for the list it is in and one for each send of its bytes still
// under way. An ack can therefore drop it from _sent while the socket is still reading, and the
// memory goes with the last _send_done.
void _release(UDT_SEND_BUFFER *b) {
  if (--b->_refs > 0) return;
  sd_free(b->_data);
  sd_free(b);
}

void _send_done(void *arg) { _release(static_cast<UDT_SEND_BUFFER *>(arg)); }

void _transmit(UDT_DEVICE *d, UDT_SEND_BUFFER *b) {
  UDT_MODULE *m = d->_module;
  // Counted before the send starts, so a completion that comes at once cannot take the last
  // reference.
  ++b->_refs;
  d->_last_send_time = _now(m);
  m->_io._sendto(m->_io._ctx, b->_data, b->_data_len, d->_peer_ip, d->_peer_port, _send_done, b);
}

void _send_device_syn(UDT_DEVICE *d) {
  // The state picks the flag, 0 when opening and 1 when answering, so it must be set before this
  // is called. The sequence sent is _init_seq on repeats too, which lets the peer treat a repeated
  // syn like the first.
  udt_send_syn_cmd(d->_module, d->_state == UDT_STATE_ANSWERING ? 1 : 0, d->_init_seq, d->_next_recv_seq,
                   d->_own_window, d->_id._local_port, d->_id._remote_port, d->_peer_ip, d->_peer_port);
}

void _send_short(UDT_DEVICE *d, uint8 cmd_id) {
  const UDT_SHORT_CMD cmd = {d->_id._local_port, d->_id._remote_port, d->_module->_own_hash};
  auto build = [&](char *b) { return udt_build_short_cmd(cmd_id, &cmd, b, UDT_SHORT_CMD_LEN); };
  _send_control(d->_module, UDT_SHORT_CMD_LEN, build, d->_peer_ip, d->_peer_port);
}

void _send_ack(UDT_DEVICE *d) {
  // Any ack sent now covers the delayed one, so the pending mark is dropped and the tick will not
  // send a second.
  d->_ack_pending = FALSE;
  BITMAP bits;
  bitmap_init(&bits);
  // If the bitmap cannot be made, the ack still goes out with its cumulative position and no loss
  // details.
  if (udt_get_lost_packet_bitmap(d, &bits) != SUCCESS) bitmap_resize(&bits, 0);
  const UDT_ACK_CMD cmd = {d->_id._local_port, d->_id._remote_port, d->_module->_own_hash, d->_own_window,
                           d->_next_send_seq,  d->_next_recv_seq,   d->_highest_seen_seq, d->_next_recv_packet,
                           bits._bit_count,    bits._bit};
  const uint32 len = UDT_ACK_HEADER_LEN + (bits._bit_count + 7) / 8;
  auto build = [&](char *b) { return udt_build_ack(&cmd, b, len); };
  d->_last_send_time = _now(d->_module);
  _send_control(d->_module, len, build, d->_peer_ip, d->_peer_port);
  bitmap_uninit(&bits);
}

void _arm_delayed_ack(UDT_DEVICE *d) {
  // An ack already pending keeps its earlier due time; moving it on each packet could put it off
  // again and again.
  if (d->_ack_pending) return;
  d->_ack_pending = TRUE;
  // A third of the retransmission timeout leaves the ack time to arrive before the peer resends:
  // at the initial 3000 ms that is 1000, unless UDT_MAX_ACK_DELAY is smaller. The tick sends it,
  // at the first one on or after the due time.
  d->_ack_due = _now(d->_module) + _min(d->_rtt->_rto / 3, UDT_MAX_ACK_DELAY);
}

uint32 _send_list_size(const UDT_DEVICE *d) { return list_size(&d->_waiting) + list_size(&d->_sent); }

// Reports that the owner may send more once waiting and unacknowledged buffers together are down
// to UDT_SEND_REPORT_BUFFERS. The one-shot timer keeps the callback out of the owner's own send
// call, and a nonzero id stops a second notice from being queued.
void _consider_send_notice(UDT_DEVICE *d) {
  if (!d->_send_reporting || d->_send_notice_id != 0) return;
  if (_send_list_size(d) > UDT_SEND_REPORT_BUFFERS) return;
  _start(d, UDT_NOTICE_SEND, 0, 1, &d->_send_notice_id);
}

// The sender is held to whichever is smaller, the room the peer announced or what the congestion
// window allows in whole segments.
void _update_send_window(UDT_DEVICE *d) {
  d->_send_window = _min(d->_peer_window, udt_congestion_usable(d->_congestion));
}

// Sends waiting packets in order while they fit the send window. Sequence and packet numbers are
// given here and not at queueing time, so they follow the true order of first sending.
void _serve_waiting(UDT_DEVICE *d) {
  while (list_size(&d->_waiting) > 0) {
    UDT_SEND_BUFFER *b = static_cast<UDT_SEND_BUFFER *>(d->_waiting._list_nil._nxt_node->_data);
    const uint32 in_flight = d->_next_send_seq - d->_unacked_seq;
    // The first test must come before the subtraction, which would wrap if the window had shrunk
    // below what is in flight. With a window of 2814 and 1407 in flight, a 1407-byte payload still
    // fits exactly; the next one waits.
    if (in_flight >= d->_send_window || b->_payload_len > d->_send_window - in_flight) return;
    void *data = nullptr;
    list_pop(&d->_waiting, &data);
    const UDT_DATA_HEADER head = {d->_id._local_port, d->_id._remote_port, d->_module->_own_hash,
                                  d->_next_send_seq,  d->_next_recv_seq,   d->_own_window,
                                  b->_payload_len,    d->_next_send_packet};
    udt_build_data_header(&head, b->_data, b->_data_len);
    // Kept beside the encoded header because acks are matched against these fields, by sequence
    // for the cumulative part and by packet number for the bitmap.
    b->_seq = d->_next_send_seq;
    b->_packet_num = d->_next_send_packet;
    b->_send_time = _now(d->_module);
    d->_next_send_seq += b->_payload_len;
    ++d->_next_send_packet;
    if (list_push(&d->_sent, b) != SUCCESS) {
      _release(b);
      continue;
    }
    _transmit(d, b);
  }
}

// A resend carries the current acknowledgement and window, which stand in for a pending ack. While
// the buffer's last send has not come back the socket thread may still be reading it, so the resend
// goes out as a copy of its own instead of rewriting those bytes.
void _resend(UDT_DEVICE *d, UDT_SEND_BUFFER *b, bool clear_dup_acks) {
  // The timer path clears the count so that duplicate acks can trigger a resend again. The
  // duplicate-ack path leaves it, so the count moves past the trigger value and does not fire on
  // the following ack.
  if (clear_dup_acks) b->_dup_ack_count = 0;
  ++b->_resend_count;
  b->_send_time = _now(d->_module);
  d->_ack_pending = FALSE;
  if (b->_refs <= 1) {
    udt_rewrite_data_ack(b->_data, d->_next_recv_seq, d->_own_window);
    _transmit(d, b);
    return;
  }
  auto build = [&](char *copy) {
    memcpy(copy, b->_data, b->_data_len);
    udt_rewrite_data_ack(copy, d->_next_recv_seq, d->_own_window);
    return int32(SUCCESS);
  };
  d->_last_send_time = _now(d->_module);
  _send_control(d->_module, b->_data_len, build, d->_peer_ip, d->_peer_port);
}

// Resends what has been unacknowledged for longer than the backed-off timeout. However many
// buffers go out in one pass, the congestion window is cut once and the back-off counter rises by
// one.
void _retransmit(UDT_DEVICE *d) {
  const uint32 timeout = udt_rtt_retransmit_timeout(d->_rtt);
  const uint32 now = _now(d->_module);
  bool resent = false;
  for (LIST_NODE *n = d->_sent._list_nil._nxt_node; n != &d->_sent._list_nil; n = n->_nxt_node) {
    UDT_SEND_BUFFER *b = static_cast<UDT_SEND_BUFFER *>(n->_data);
    // Skips instead of stopping: a buffer resent lately has a newer send time than those behind
    // it. The unsigned difference stays right when the clock wraps.
    if (now - b->_send_time <= timeout) continue;
    // The list is in sequence order, so once one buffer lies beyond the send window the rest do
    // too.
    if (b->_seq - d->_unacked_seq >= d->_send_window) break;
    _resend(d, b, true);
    resent = true;
  }
  if (!resent) return;
  udt_handle_package_lost(d->_congestion, TRUE);
  udt_rtt_on_retransmit(d->_rtt);
}

// Settles a buffer already taken off _sent and drops the list's reference. A resent buffer gives
// no round-trip sample, because its ack could belong to either copy, and it neither grows the
// window nor ends the back-off.
void _acked(UDT_DEVICE *d, UDT_SEND_BUFFER *b, const uint32 *highest_seen) {
  if (b->_resend_count == 0) {
    // Timed only for the packet the peer names as the highest it has seen; for older ones the
    // elapsed time would include their wait for this ack.
    if (highest_seen != nullptr && b->_seq == *highest_seen) rtt_update(d->_rtt, _now(d->_module) - b->_send_time);
    udt_rtt_reset_backoff(d->_rtt);
    udt_congestion_on_ack(d->_congestion);
  }
  _release(b);
}

// Walks the sent list and the bitmap side by side, both rising in packet number, where bit i
// stands for packet base + i. With base 5 and bits 0, 1, 1, packet 5 stays for resending while 6
// and 7 are removed.
void _remove_bitmap_acked(UDT_DEVICE *d, const BITMAP *bits, uint32 base, const uint32 *highest_seen) {
  const uint32 n = bitmap_bit_count(bits);
  LIST_NODE *node = d->_sent._list_nil._nxt_node;
  uint32 i = 0;
  while (node != &d->_sent._list_nil && i < n) {
    UDT_SEND_BUFFER *b = static_cast<UDT_SEND_BUFFER *>(node->_data);
    const int32 c = udt_serial_cmp(b->_packet_num, base + i);
    if (c < 0) {
      // This packet comes before the current bit, so the list moves on and the bit waits.
      node = node->_nxt_node;
      continue;
    }
    if (c > 0) {
      // No sent buffer has this number any more, as when an earlier ack removed it, so the bit is
      // passed over.
      ++i;
      continue;
    }
    // Taken before list_erase, which invalidates the node.
    LIST_NODE *next = node->_nxt_node;
    if (bitmap_at(bits, i)) {
      list_erase(&d->_sent, node);
      _acked(d, b, highest_seen);
    }
    node = next;
    ++i;
  }
}

// The acknowledgement in the form shared by ack packets and data headers. A data header has
// neither bitmap nor highest-seen number, so those pointers are null and that part of the work is
// skipped.
struct AckInfo {
  uint32 ack;
  uint32 window;
  const BITMAP *bits;  // null: no bitmap
  uint32 bitmap_base;
  const uint32 *highest_seen;  // null: no RTT sample
};

int32 _handle_ack_answer(UDT_DEVICE *d, const AckInfo &a) {
  // Refuses an ack older than one already taken, or one for bytes not yet sent; either would upset
  // the in-flight count.
  if (_before(a.ack, d->_unacked_seq) || _after(a.ack, d->_next_send_seq)) return -1;
  // The right edge of the peer's window must not move back, which weeds out late, reordered acks.
  // With 1000 acknowledged and a window of 5000 the edge is 6000, so an ack of 2000 with window
  // 3000 is refused for ending at 5000.
  if (_before(a.ack + a.window, d->_unacked_seq + d->_peer_window)) return -1;
  while (list_size(&d->_sent) > 0) {
    UDT_SEND_BUFFER *b = static_cast<UDT_SEND_BUFFER *>(d->_sent._list_nil._nxt_node->_data);
    // A buffer goes only when its whole payload is covered; one acknowledged in part stays and is
    // resent whole.
    if (_after(b->_seq + b->_payload_len, a.ack)) break;
    void *data = nullptr;
    list_pop(&d->_sent, &data);
    _acked(d, b, a.highest_seen);
  }
  if (a.bits != nullptr) _remove_bitmap_acked(d, a.bits, a.bitmap_base, a.highest_seen);
  d->_unacked_seq = a.ack;
  d->_peer_window = a.window;
  // Must follow both the new peer window and the growth _acked made in the congestion window, and
  // come before _serve_waiting, which sends by the result.
  _update_send_window(d);
  if (list_size(&d->_sent) > 0) {
    UDT_SEND_BUFFER *head = static_cast<UDT_SEND_BUFFER *>(d->_sent._list_nil._nxt_node->_data);
    // Counts accepted acks that leave this buffer at the head of the list. Testing for equality
    // makes the quick resend happen once, until _retransmit clears the count.
    if (++head->_dup_ack_count == UDT_RESEND_ON_DUP_ACKS) {
      _resend(d, head, false);
      udt_handle_package_lost(d->_congestion, FALSE);
    }
  }
  _serve_waiting(d);
  _consider_send_notice(d);
  return SUCCESS;
}

// The two parts have different owners: the datagram goes back through the I/O table, the record to
// the module's slab. The payload pointer lies inside the datagram and dies with it.
void _free_recv_record(UDT_DEVICE *d, UDT_RECV_RECORD *r) {
  UDT_MODULE *m = d->_module;
  m->_io._free_recv_buffer(m->_io._ctx, r->_buffer);
  mpool_free_slip(m->_recv_slab, r);
}

void _post_recv_notice(UDT_DEVICE *d) {
  UDT_RECV_REQUEST *r = &d->_recv;
  // The result is copied out of the request before the request is cleared, so the owner can make a
  // new one while this notice waits. The kind survives the clearing because udt_handle_reset_cmd
  // still reports it.
  d->_recv_notice_kind = r->_kind;
  d->_recv_notice_len = r->_done;
  *r = {r->_kind, nullptr, 0, 0, FALSE};
  _start(d, UDT_NOTICE_RECV, 0, 1, &d->_recv_notice_id);
}

// Copies held bytes from the next sequence to deliver into the waiting request.
void _update_recv_buffer_set(UDT_DEVICE *d) {
  UDT_RECV_REQUEST *r = &d->_recv;
  // With a notice outstanding nothing is copied, since finishing a second request would overwrite
  // the first one's kind and length.
  if (!r->_active || d->_recv_notice_id != 0) return;
  const uint32 window_before = d->_own_window;
  SET_NODE *n = SET_BEGIN(d->_recv_set);
  while (n != SET_END(d->_recv_set) && r->_done < r->_wanted) {
    UDT_RECV_RECORD *rec = static_cast<UDT_RECV_RECORD *>(SET_DATA(n));
    // The lowest held packet starts past the next byte to deliver, so there is a gap and nothing
    // more can be handed over in order.
    if (_after(rec->_seq, d->_next_deliver_seq)) break;
    // Nonzero when an earlier request took part of this packet. For a record at 1000 with 500
    // bytes and 1200 next, the offset is 200; a request for 100 bytes then leaves 200 for later.
    uint32 offset = d->_next_deliver_seq - rec->_seq;
    if (offset < rec->_len) {
      const uint32 take = _min(rec->_len - offset, r->_wanted - r->_done);
      // A null buffer discards: the positions and the window advance just as if the bytes had been
      // copied.
      if (r->_buffer != nullptr) sd_memcpy(r->_buffer + r->_done, rec->_payload + offset, take);
      r->_done += take;
      d->_next_deliver_seq += take;
      // Delivery gives back the room that _advance_expected took when the bytes joined the stream.
      d->_own_window += take;
      offset += take;
    }
    // The request is full but the packet is not used up, so its record stays for the next request.
    if (offset < rec->_len) break;
    SET_NODE *next = successor(&d->_recv_set, n);
    set_erase_iterator(&d->_recv_set, n);
    _free_recv_record(d, rec);
    n = next;
  }
  // A window that had closed below one segment is announced again, or the sender would wait for
  // good.
  if (window_before < UDT_SEGMENT && d->_own_window >= UDT_SEGMENT) _arm_delayed_ack(d);
  // Also true at once for a request of zero bytes, which then completes without any data.
  if (r->_done == r->_wanted) _post_recv_notice(d);
}

// Moves the expected sequence over packets that now follow without a gap. If 1000 is expected and
// the set holds 1407 bytes at 1000, 1407 at 2407 and a packet at 5221, it ends at 3814 and waits
// there for the missing one.
void _advance_expected(UDT_DEVICE *d) {
  UDT_RECV_RECORD probe = {};
  // The set orders records by sequence alone, so a probe with just that field filled in is enough.
  probe._seq = d->_next_recv_seq;
  SET_NODE *n = nullptr;
  if (set_find_iterator(&d->_recv_set, &probe, &n) != SUCCESS || n == nullptr || n == SET_END(d->_recv_set)) return;
  while (n != SET_END(d->_recv_set)) {
    const UDT_RECV_RECORD *rec = static_cast<const UDT_RECV_RECORD *>(SET_DATA(n));
    if (rec->_seq != d->_next_recv_seq) break;
    d->_next_recv_seq += rec->_len;
    // Out-of-order packets take nothing from the window until they are reached here, which keeps
    // the announced right edge in place as the expected sequence advances.
    d->_own_window -= _min(rec->_len, d->_own_window);
    // The packet number moves together with the sequence, since it is the base of the loss bitmap.
    d->_next_recv_packet = rec->_packet_num + 1;
    n = successor(&d->_recv_set, n);
  }
}

// 1 when the packet was stored (its buffer is then the record's).
bool _store(UDT_DEVICE *d, char *buffer, const UDT_DATA_HEADER &h) {
  void *mem = nullptr;
  if (mpool_get_slip(d->_module->_recv_slab, &mem) != SUCCESS) return false;
  // The record points into the datagram and copies nothing, so the datagram must live as long as
  // the record does.
  UDT_RECV_RECORD *rec = static_cast<UDT_RECV_RECORD *>(mem);
  *rec = {h._seq, buffer, buffer + UDT_DATA_HEADER_LEN, h._len, h._packet_num};
  void *found = nullptr;
  // A packet already held under this sequence is refused, and the caller keeps the new datagram.
  if (set_find_node(&d->_recv_set, rec, &found) == SUCCESS && found != nullptr) {
    mpool_free_slip(d->_module->_recv_slab, rec);
    return false;
  }
  if (set_insert_node(&d->_recv_set, rec) != SUCCESS) {
    mpool_free_slip(d->_module->_recv_slab, rec);
    return false;
  }
  // When this is the sole record, the old maximum belongs to packets already delivered and is
  // replaced even by a lower number.
  if (set_size(&d->_recv_set) == 1 || _after(h._packet_num, d->_highest_held_packet)) {
    d->_highest_held_packet = h._packet_num;
  }
  return true;
}

// Stores a packet, decides how soon to acknowledge it, then applies the acknowledgement it
// carries. *buffer becomes null if the datagram was kept; otherwise it is still the caller's to
// free.
int32 _handle_data_package(UDT_DEVICE *d, char **buffer, const UDT_DATA_HEADER &h) {
  UDT_MODULE *m = d->_module;
  d->_last_recv_time = _now(m);
  d->_highest_seen_seq = _serial_max(d->_highest_seen_seq, h._seq);
  const bool expected = h._seq == d->_next_recv_seq;
  // When receive buffers run short, packets that cannot yet be delivered are dropped, while the
  // expected one is still taken because it lets held packets drain.
  if (m->_buffers_low && !expected) {
    _send_ack(d);
    return SUCCESS;
  }
  // Empty, already received, or past the announced window: not stored, but answered at once so the
  // sender learns the current position and window.
  if (h._len == 0 || _before(h._seq, d->_next_recv_seq) ||
      _after(h._seq + h._len, d->_next_recv_seq + d->_own_window)) {
    _send_ack(d);
  } else if (_store(d, *buffer, h)) {
    *buffer = nullptr;
    if (expected) {
      _advance_expected(d);
      // In-order packets are acknowledged in pairs: the first arms the delay, the second finds it
      // pending and sends the ack.
      if (d->_ack_pending) {
        _send_ack(d);
      } else {
        _arm_delayed_ack(d);
      }
      _update_recv_buffer_set(d);
    } else {
      // A gap is reported at once, so the sender gets the bitmap and can count towards its quick
      // resend.
      _send_ack(d);
    }
  }
  const AckInfo piggyback = {h._ack, h._window, nullptr, 0, nullptr};
  // The result is ignored on purpose: a reordered packet may carry an outdated ack and still hold
  // good data.
  _handle_ack_answer(d, piggyback);
  return SUCCESS;
}

// Records made, numbers set and the tick started; the owner is told by the caller.
int32 _open_success(UDT_DEVICE *d) {
  // Both openings end here, with the peer's window and _next_recv_seq already set by the caller.
  // The two records made here belong to the device and are freed in udt_device_close.
  UDT_MODULE *m = d->_module;
  void *cc = nullptr;
  void *rtt = nullptr;
  int32 ret = sd_malloc(sizeof(UDT_CONGESTION), &cc);
  if (ret == SUCCESS) ret = sd_malloc(sizeof(UDT_RTT), &rtt);
  if (ret != SUCCESS) {
    sd_free(cc);
    d->_state = UDT_STATE_CLOSED;
    return ret;
  }
  d->_congestion = static_cast<UDT_CONGESTION *>(cc);
  d->_rtt = static_cast<UDT_RTT *>(rtt);
  udt_congestion_init(d->_congestion);
  udt_rtt_init(d->_rtt);
  // The syn uses up one sequence number, so the first data byte is _init_seq + 1, the value the
  // peer acknowledges to complete the open.
  ++d->_next_send_seq;
  d->_unacked_seq = d->_next_send_seq;
  d->_next_deliver_seq = d->_next_recv_seq;
  // Packet numbers start at 1 on both sides without being exchanged, so the two values must stay
  // equal for the bitmap to line up.
  d->_next_send_packet = 1;
  d->_next_recv_packet = 1;
  d->_highest_held_packet = 1;
  d->_ack_pending = FALSE;
  d->_last_recv_time = _now(m);
  d->_last_send_time = 0;
  _update_send_window(d);
  ret = _start(d, UDT_TIMER_TICK, UDT_TICK, -1, &d->_timer_id);
  d->_state = ret == SUCCESS ? UDT_STATE_ESTABLISHED : UDT_STATE_CLOSED;
  return ret;
}

// The state test ignores a firing that comes after the open has finished or the device has closed.
void _on_syn_timer(UDT_DEVICE *d) {
  if (d->_state != UDT_STATE_OPENING && d->_state != UDT_STATE_ANSWERING) return;
  // The connect call sent the first syn, so there are UDT_SYN_TRIES in all: were it 3, firings one
  // and two would send again and the third would give up.
  if (++d->_syn_retry < UDT_SYN_TRIES) {
    _send_device_syn(d);
    return;
  }
  _cancel(d, &d->_timer_id);
  d->_state = UDT_STATE_CLOSED;
  // Comes last, with the timer stopped and the state closed, and the device is not touched after
  // it.
  ptl_connect_callback(-1, d->_owner);
}

// The regular tick of an open connection: sending, resending, keepalive, delayed ack, then the
// check for a silent peer.
void _handle_timeout(UDT_DEVICE *d) {
  if (d->_state != UDT_STATE_ESTABLISHED) return;
  _serve_waiting(d);
  _retransmit(d);
  const uint32 now = _now(d->_module);
  // Data, resends and acks all refresh _last_send_time, so a keepalive goes out only on an
  // otherwise quiet connection.
  if (now - d->_last_send_time >= UDT_KEEPALIVE_AFTER) {
    d->_last_send_time = now;
    _send_short(d, PTL_CMD_NAT_KEEPALIVE);
  }
  if (d->_ack_pending && udt_serial_cmp(now, d->_ack_due) >= 0) _send_ack(d);
  // The flag limits this to one report. The state is left as it is, and closing the device is up
  // to the owner.
  if (now - d->_last_recv_time >= UDT_DEAD_AFTER && !d->_dead_reported) {
    d->_dead_reported = TRUE;
    ptl_recv_cmd_callback(UDT_ERR_DEAD_PEER, d->_owner, 0);
  }
}

void _report_send(UDT_DEVICE *d) {
  // The one-shot timer has fired, so its id is cleared first; otherwise no further notice could be
  // queued and a close would cancel a finished timer.
  d->_send_notice_id = 0;
  if (!d->_send_reporting) return;
  d->_send_reporting = FALSE;
  // Gives the length passed to the latest udt_device_send, header room included; an earlier send
  // not yet reported is covered by this one call.
  ptl_send_callback(SUCCESS, d->_owner, d->_send_report_len);
}

void _report_recv(UDT_DEVICE *d) {
  d->_recv_notice_id = 0;
  // Copied to locals because the call below may complete a new request and overwrite both fields.
  const int32 kind = d->_recv_notice_kind;
  const uint32 len = d->_recv_notice_len;
  // A request made while this report waited is served first, so bytes keep their order.
  _update_recv_buffer_set(d);
  ptl_udt_recv_callback(SUCCESS, kind, d->_owner, len);
}

// Wraps a datagram for sending. On success the buffer record owns data; on failure data stays with
// the caller, which must free or keep it.
int32 _queue_packet(LIST *list, char *data, uint32 data_len) {
  void *mem = nullptr;
  SD_CHECK(sd_calloc(sizeof(UDT_SEND_BUFFER), &mem));
  UDT_SEND_BUFFER *b = static_cast<UDT_SEND_BUFFER *>(mem);
  b->_data = data;
  b->_data_len = data_len;
  // Needs data_len above the header length, or this would wrap; udt_device_send checks that and
  // _split always adds a nonempty chunk.
  b->_payload_len = data_len - UDT_DATA_HEADER_LEN;
  b->_refs = 1;
  const int32 ret = list_push(list, b);
  if (ret != SUCCESS) sd_free(b);
  return ret;
}

void _release_list(LIST *list) {
  void *data = nullptr;
  while (list_size(list) > 0 && list_pop(list, &data) == SUCCESS) _release(static_cast<UDT_SEND_BUFFER *>(data));
}

// A long send cut into whole packets of its own; the caller's buffer stays untouched on failure.
int32 _split(const char *buffer, uint32 len, LIST *out) {
  // The caller's buffer begins with header room, which is skipped. A length of 3000 holds 2967
  // payload bytes and becomes chunks of 1407, 1407 and 153, each behind header room of its own.
  for (uint32 at = UDT_DATA_HEADER_LEN; at < len; at += UDT_MAX_PAYLOAD) {
    const uint32 chunk = _min(UDT_MAX_PAYLOAD, len - at);
    void *mem = nullptr;
    int32 ret = sd_malloc(UDT_MTU, &mem);
    if (ret == SUCCESS) {
      sd_memcpy(static_cast<char *>(mem) + UDT_DATA_HEADER_LEN, buffer + at, chunk);
      ret = _queue_packet(out, static_cast<char *>(mem), UDT_DATA_HEADER_LEN + chunk);
      if (ret != SUCCESS) sd_free(mem);
    }
    if (ret != SUCCESS) {
      // Packets gather in a separate list, so a failure halfway leaves nothing of this send in the
      // device's queue.
      _release_list(out);
      return ret;
    }
  }
  return SUCCESS;
}

}  // namespace

// The signed difference gives the order across the wrap: 0xFFFFFFFF against 1 is -2, so it comes
// before. It holds only while the two values are less than 2^31 apart.
int32 udt_serial_cmp(uint32 a, uint32 b) {
  const int32 d = static_cast<int32>(a - b);
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

// A shift-and-fold hash over at most PTL_PEERID_LEN characters, stopping at a zero byte; null
// gives 0. For "AB" it goes from 0x41 to 0x410 + 0x42 = 0x452.
uint32 udt_hash_peerid(const char *peerid) {
  uint32 h = 0;
  for (int32 i = 0; peerid != nullptr && i < PTL_PEERID_LEN && peerid[i] != '\0'; ++i) {
    // Characters are sign-extended, so bytes from 0x80 up subtract; reading them as unsigned would
    // give a different hash for the same id.
    h = (h << 4) + static_cast<uint32>(static_cast<int32>(static_cast<int8>(peerid[i])));
    const uint32 top = h & 0xF0000000u;
    // Folds the top four bits back into bits 4 to 7 and clears them, so the next shift by four
    // loses nothing.
    if (top != 0) h = (h ^ (top >> 24)) & ~top;
  }
  return h;
}

uint16 udt_generate_source_port(UDT_MODULE *module) {
  // 0 stands for "not yet known" in the commands.
  if (module->_source_port == 0) module->_source_port = 1;
  // After 65535 the counter wraps to 0, which the check above turns into 1 on the next call.
  return module->_source_port++;
}

uint32 udt_get_seq_num(UDT_MODULE *module) {
  const uint32 seq = module->_init_seq;
  // Spaces the starting numbers of successive connections UDT_SEQ_STEP apart, wrapping freely.
  module->_init_seq += UDT_SEQ_STEP;
  return seq;
}

uint32 udt_get_mtu_size(void) { return UDT_MTU; }

// Sets up the module for one I/O table, which is copied. On failure what was made is released and
// the module is zeroed, the state udt_module_uninit takes as nothing to do.
int32 udt_module_init(UDT_MODULE *module, const UDT_IO *io, uint32 own_hash) {
  if (module == nullptr || io == nullptr) return INVALID_ARGUMENT;
  *module = {};
  module->_io = *io;
  module->_own_hash = own_hash;
  // Needs the I/O table in place, since the clock is read through it.
  sd_srand(_now(module));
  module->_source_port = static_cast<uint16>(sd_rand());
  module->_init_seq = (static_cast<uint32>(sd_rand()) << 16) ^ static_cast<uint32>(sd_rand());
  set_init(&module->_devices, _conn_cmp);
  bitmap_init(&module->_ack_bits);
  int32 ret = bitmap_resize(&module->_ack_bits, UDT_ACK_BITMAP_BITS);
  if (ret == SUCCESS) ret = mpool_create_slab(sizeof(UDT_DEVICE), UDT_DEVICE_SLAB, 0, &module->_device_slab);
  if (ret == SUCCESS) ret = mpool_create_slab(sizeof(UDT_RECV_RECORD), UDT_RECV_SLAB, 0, &module->_recv_slab);
  if (ret != SUCCESS) {
    if (module->_device_slab != nullptr) mpool_destory_slab(module->_device_slab);
    bitmap_uninit(&module->_ack_bits);
    *module = {};
  }
  return ret;
}

// Closes the devices still in the set, then frees what they drew on. A device created but never
// added is not found here and has to be closed beforehand, because its memory goes with the slab.
int32 udt_module_uninit(UDT_MODULE *module) {
  if (module == nullptr || module->_device_slab == nullptr) return SUCCESS;
  while (set_size(&module->_devices) > 0) {
    // Closing takes the device out of the set, which is what ends this loop; it also returns
    // records to both slabs, so they are destroyed afterwards.
    udt_device_close(static_cast<UDT_DEVICE *>(SET_DATA(SET_BEGIN(module->_devices))));
  }
  bitmap_uninit(&module->_ack_bits);
  mpool_destory_slab(module->_recv_slab);
  mpool_destory_slab(module->_device_slab);
  *module = {};
  return SUCCESS;
}

// While set, _handle_data_package keeps just the next expected packet and drops those that arrive
// ahead of it.
void udt_module_set_udp_buffer_low(UDT_MODULE *module, BOOL low) { module->_buffers_low = low; }

void udt_on_timer(UDT_MODULE *, uint32 kind, UDT_DEVICE *device) {
  switch (kind) {
    case UDT_TIMER_SYN:
      _on_syn_timer(device);
      break;
    case UDT_TIMER_TICK:
      _handle_timeout(device);
      break;
    case UDT_NOTICE_SEND:
      _report_send(device);
      break;
    case UDT_NOTICE_RECV:
      _report_recv(device);
      break;
    default:
      break;
  }
}

// Entry point for received datagrams. After the call a non-null *buffer is still the caller's;
// only a data packet can be kept, which is why that handler alone gets the pointer's address.
int32 udt_module_handle_datagram(UDT_MODULE *module, char **buffer, uint32 len, uint32 ip, uint16 port) {
  uint32 version = 0;
  uint8 id = 0;
  if (buffer == nullptr || ptl_read_cmd_head(*buffer, len, &version, &id) != SUCCESS) return -1;
  switch (id) {
    case PTL_CMD_SYN: {
      UDT_SYN_CMD syn = {};
      SD_CHECK(udt_extract_syn(*buffer, len, &syn));
      return udt_handle_syn_cmd(module, &syn, ip, port);
    }
    case PTL_CMD_RESET:
      return udt_handle_reset_cmd(module, *buffer, len);
    case PTL_CMD_NAT_KEEPALIVE:
      return udt_handle_nat_keepalive_cmd(module, *buffer, len);
    case PTL_CMD_ACK:
      return udt_handle_advance_ack_cmd(module, *buffer, len);
    case PTL_CMD_DATA:
      return udt_handle_advance_data_cmd(module, buffer, len, ip, port);
    default:
      return -1;
  }
}

// Makes an idle device with its own starting sequence. Incoming packets do not reach it until
// udt_add_device has put it into the module's set.
int32 udt_device_create(UDT_MODULE *module, UDT_DEVICE **device, uint16 local_port, uint16 remote_port,
                        uint32 remote_hash, PTL_DEVICE *owner) {
  if (module == nullptr || device == nullptr || module->_device_slab == nullptr) return INVALID_ARGUMENT;
  if (sd_get_net_type() & NET_TYPE_WAP) return -1;
  void *mem = nullptr;
  SD_CHECK(mpool_get_slip(module->_device_slab, &mem));
  sd_memset(mem, 0, sizeof(UDT_DEVICE));
  UDT_DEVICE *d = static_cast<UDT_DEVICE *>(mem);
  d->_id = {local_port, remote_port, remote_hash};
  d->_module = module;
  d->_owner = owner;
  d->_own_window = UDT_OWN_WINDOW;
  d->_init_seq = udt_get_seq_num(module);
  d->_next_send_seq = d->_init_seq;
  list_init(&d->_waiting);
  list_init(&d->_sent);
  set_init(&d->_recv_set, _recv_cmp);
  *device = d;
  return SUCCESS;
}

// Refuses a second device with the same ports and peer hash, since packets could not be told apart
// between the two.
int32 udt_add_device(UDT_DEVICE *device) {
  if (device == nullptr) return INVALID_ARGUMENT;
  void *found = nullptr;
  if (set_find_node(&device->_module->_devices, device, &found) == SUCCESS && found != nullptr) return -1;
  return set_insert_node(&device->_module->_devices, device);
}

int32 udt_remove_device(UDT_DEVICE *device) {
  if (device == nullptr) return INVALID_ARGUMENT;
  void *found = nullptr;
  // Compares the pointer as well, so closing a device that was never added does not remove another
  // one with the same id.
  if (set_find_node(&device->_module->_devices, device, &found) != SUCCESS || found != device) return -1;
  return set_erase_node(&device->_module->_devices, device);
}

int32 udt_find_device(UDT_MODULE *module, const UDT_CONN_ID *id, UDT_DEVICE **device) {
  if (module == nullptr || id == nullptr || device == nullptr) return INVALID_ARGUMENT;
  void *found = nullptr;
  if (set_find_node(&module->_devices, const_cast<UDT_CONN_ID *>(id), &found) != SUCCESS || found == nullptr) {
    return -1;
  }
  *device = static_cast<UDT_DEVICE *>(found);
  return SUCCESS;
}

// Opens from this side, and only from idle. The state and address are set before the syn is sent
// because _send_device_syn reads them, and the timer repeats it until an answer or the last try.
int32 udt_active_connect(UDT_DEVICE *device, uint32 ip, uint16 port) {
  if (device == nullptr || device->_state != UDT_STATE_IDLE) return -1;
  device->_state = UDT_STATE_OPENING;
  device->_syn_retry = 0;
  device->_peer_ip = ip;
  device->_peer_port = port;
  _send_device_syn(device);
  const int32 ret = _start(device, UDT_TIMER_SYN, UDT_SYN_INTERVAL, -1, &device->_timer_id);
  if (ret != SUCCESS) device->_state = UDT_STATE_CLOSED;
  return ret;
}

int32 udt_device_connect(UDT_DEVICE *device, uint32 ip, uint16 port) { return udt_active_connect(device, ip, port); }

// Starts the open on the first notice; in any other state it reports success and leaves the
// address alone, so repeated notices do no harm.
int32 udt_device_notify_punch_hole_success(UDT_DEVICE *device, uint32 ip, uint16 port) {
  if (device == nullptr) return INVALID_ARGUMENT;
  return device->_state == UDT_STATE_IDLE ? udt_active_connect(device, ip, port) : SUCCESS;
}

// Answers a peer's syn on an idle device. The open is complete only when an ack for _init_seq + 1
// arrives; until then the syn timer repeats the answer.
int32 udt_passive_connect(UDT_DEVICE *device, const UDT_SYN_CMD *syn, uint32 ip, uint16 port) {
  if (device == nullptr || syn == nullptr || device->_state != UDT_STATE_IDLE) return -1;
  device->_peer_ip = ip;
  device->_peer_port = port;
  device->_peer_window = syn->_window;
  // The peer's syn counts as one sequence number, so its first data byte is one further on. This
  // value also goes out as the ack in the answer.
  device->_next_recv_seq = syn->_seq + 1;
  device->_highest_seen_seq = syn->_seq;
  device->_state = UDT_STATE_ANSWERING;
  device->_syn_retry = 0;
  _send_device_syn(device);
  const int32 ret = _start(device, UDT_TIMER_SYN, UDT_SYN_INTERVAL, -1, &device->_timer_id);
  if (ret != SUCCESS) device->_state = UDT_STATE_CLOSED;
  return ret;
}

// The first UDT_DATA_HEADER_LEN bytes of buffer are room for the header and len includes them. On
// success the device owns the buffer, which must come from sd_malloc; on an error it stays with
// the caller.
int32 udt_device_send(UDT_DEVICE *device, char *buffer, uint32 len) {
  if (device == nullptr || buffer == nullptr || len <= UDT_DATA_HEADER_LEN) return INVALID_ARGUMENT;
  if (device->_state != UDT_STATE_ESTABLISHED) return -1;
  // Up to 1440 bytes the buffer itself becomes the datagram, without a copy; a longer one is cut
  // up and then freed.
  if (len <= UDT_MTU) {
    SD_CHECK(_queue_packet(&device->_waiting, buffer, len));
  } else {
    LIST packets;
    list_init(&packets);
    SD_CHECK(_split(buffer, len, &packets));
    list_cat_and_clear(&device->_waiting, &packets);
    sd_free(buffer);
  }
  device->_send_reporting = TRUE;
  device->_send_report_len = len;
  _serve_waiting(device);
  _consider_send_notice(device);
  return SUCCESS;
}

// Files one request, filled from held bytes now or as packets arrive. It completes when exactly
// len bytes are in, and buffer must stay valid until the report.
int32 udt_device_recv(UDT_DEVICE *device, int32 kind, char *buffer, uint32 len) {
  if (device == nullptr || (buffer == nullptr && len > 0 && kind != PTL_RECV_DISCARD_DATA)) return INVALID_ARGUMENT;
  if (kind < PTL_RECV_CMD || kind > PTL_RECV_DISCARD_DATA) return INVALID_ARGUMENT;
  if (device->_state != UDT_STATE_ESTABLISHED || device->_recv._active) return -1;
  device->_recv = {kind, buffer, len, 0, TRUE};
  // May finish the request at once, but the owner still hears of it through the notice timer and
  // not from within this call.
  _update_recv_buffer_set(device);
  return SUCCESS;
}

// Frees the device in any state; the pointer is dead on return. No callback is made to the owner.
int32 udt_device_close(UDT_DEVICE *device) {
  if (device == nullptr) return INVALID_ARGUMENT;
  const bool had_peer = device->_state != UDT_STATE_IDLE;
  device->_state = UDT_STATE_CLOSED;
  udt_remove_device(device);
  // All three timers carry the device pointer, so they must be stopped before its memory goes back
  // to the slab.
  _cancel(device, &device->_timer_id);
  _cancel(device, &device->_recv_notice_id);
  _cancel(device, &device->_send_notice_id);
  sd_free(device->_congestion);
  sd_free(device->_rtt);
  _release_list(&device->_waiting);
  // Drops only the lists' references: a datagram the socket is still sending survives until its
  // _send_done.
  _release_list(&device->_sent);
  while (set_size(&device->_recv_set) > 0) {
    SET_NODE *n = SET_BEGIN(device->_recv_set);
    UDT_RECV_RECORD *rec = static_cast<UDT_RECV_RECORD *>(SET_DATA(n));
    set_erase_iterator(&device->_recv_set, n);
    _free_recv_record(device, rec);
  }
  // Sent from the device's own ids and address, so it comes before the free. An idle device has no
  // peer address yet and sends nothing.
  if (had_peer) _send_short(device, PTL_CMD_RESET);
  mpool_free_slip(device->_module->_device_slab, device);
  return SUCCESS;
}

int32 udt_send_syn_cmd(UDT_MODULE *module, uint32 answer, uint32 seq, uint32 ack, uint32 window, uint16 src,
                       uint16 dst, uint32 ip, uint16 port) {
  const UDT_SYN_CMD syn = {answer, src, dst, module->_own_hash, seq, ack, window, 0};
  auto build = [&](char *b) { return udt_build_syn(&syn, b, UDT_SYN_LEN); };
  return _send_control(module, UDT_SYN_LEN, build, ip, port);
}

// Moves a connection along on a peer's syn. Combinations not handled here, such as an opening syn
// while this side is opening too, are ignored with success.
int32 udt_handle_syn_cmd(UDT_MODULE *module, const UDT_SYN_CMD *syn, uint32, uint16) {
  if (module == nullptr || syn == nullptr) return INVALID_ARGUMENT;
  UDT_DEVICE *d = _find(module, syn->_dst, syn->_src, syn->_hash);
  // A code of its own lets the caller tell a syn for an unknown connection from a malformed one.
  if (d == nullptr) return UDT_ERR_NO_CONNECTION;
  d->_last_recv_time = _now(module);
  if (d->_state == UDT_STATE_ANSWERING && syn->_answer == 0) {
    // The peer is still asking, so the earlier answer did not reach it in time; it is sent again
    // without waiting for the timer.
    _send_device_syn(d);
  } else if (d->_state == UDT_STATE_OPENING && syn->_answer == 1) {
    _cancel(d, &d->_timer_id);
    // The peer's values must be in place before _open_success, which starts delivery at
    // _next_recv_seq and sizes the send window from _peer_window.
    d->_peer_window = syn->_window;
    d->_next_recv_seq = syn->_seq + 1;
    d->_highest_seen_seq = syn->_seq;
    const int32 ret = _open_success(d);
    // This ack is what completes the open on the answering side.
    if (ret == SUCCESS) _send_ack(d);
    ptl_connect_callback(ret, d->_owner);
  } else if (d->_state == UDT_STATE_ESTABLISHED && syn->_answer == 1) {
    // The ack that completes the peer's open was lost: it asks again.
    _send_ack(d);
  }
  return SUCCESS;
}

int32 udt_handle_advance_data_cmd(UDT_MODULE *module, char **buffer, uint32 len, uint32, uint16) {
  UDT_DATA_HEADER h = {};
  if (module == nullptr || buffer == nullptr || udt_extract_data_header(*buffer, len, &h) != SUCCESS) return -1;
  UDT_DEVICE *d = _find(module, h._dst, h._src, h._hash);
  // Data for an unknown connection is dropped quietly, with no reset sent back.
  if (d == nullptr) return SUCCESS;
  // A device still answering refuses data, since only an ack completes its open; the peer's
  // retransmission brings the packet again.
  if (d->_state != UDT_STATE_ESTABLISHED) return -1;
  return _handle_data_package(d, buffer, h);
}

int32 udt_handle_advance_ack_cmd(UDT_MODULE *module, const char *buffer, uint32 len) {
  UDT_ACK_CMD a = {};
  if (module == nullptr || udt_extract_ack(buffer, len, &a) != SUCCESS) return -1;
  UDT_DEVICE *d = _find(module, a._dst, a._src, a._hash);
  if (d == nullptr) return SUCCESS;
  bool opened = false;
  // An ack of _init_seq + 1 confirms our syn. The same packet then goes on through the normal path
  // below, so its window counts at once.
  if (d->_state == UDT_STATE_ANSWERING && a._ack == d->_init_seq + 1) {
    _cancel(d, &d->_timer_id);
    const int32 ret = _open_success(d);
    if (ret != SUCCESS) return ptl_connect_callback(ret, d->_owner);
    opened = true;
  }
  if (d->_state != UDT_STATE_ESTABLISHED) return -1;
  d->_highest_seen_seq = _serial_max(d->_highest_seen_seq, a._next_send_seq);
  d->_last_recv_time = _now(module);
  const BITMAP *bits = nullptr;
  // The bits are copied into a bitmap shared by the whole module, good only for this call. If that
  // fails, the ack still counts for its cumulative part.
  if (a._bit_count > 0 &&
      bitmap_from_bits(&module->_ack_bits, a._bitmap, (a._bit_count + 7) / 8, a._bit_count) == SUCCESS) {
    bits = &module->_ack_bits;
  }
  const AckInfo info = {a._ack, a._window, bits, a._next_packet_num, &a._highest_seen_seq};
  const int32 ret = _handle_ack_answer(d, info);
  // Told after the ack has been applied, and the device is not used again in this call.
  if (opened) ptl_connect_callback(SUCCESS, d->_owner);
  return ret;
}

// Closes the connection on the peer's word and tells the owner, by the receive callback if it was
// open or the connect callback if it was still opening. The device stays in the set until the
// owner closes it.
int32 udt_handle_reset_cmd(UDT_MODULE *module, const char *buffer, uint32 len) {
  UDT_SHORT_CMD cmd = {};
  if (module == nullptr || udt_extract_short_cmd(buffer, len, &cmd) != SUCCESS) return -1;
  UDT_DEVICE *d = _find(module, cmd._dst, cmd._src, cmd._hash);
  if (d == nullptr || d->_state == UDT_STATE_CLOSED) return SUCCESS;
  const int32 was = d->_state;
  d->_ack_pending = FALSE;
  d->_state = UDT_STATE_CLOSED;
  _cancel(d, &d->_timer_id);
  if (was == UDT_STATE_ESTABLISHED) return ptl_udt_recv_callback(UDT_ERR_RESET, d->_recv._kind, d->_owner, 0);
  if (was == UDT_STATE_OPENING || was == UDT_STATE_ANSWERING) return ptl_connect_callback(UDT_ERR_RESET, d->_owner);
  return SUCCESS;
}

int32 udt_handle_nat_keepalive_cmd(UDT_MODULE *module, const char *buffer, uint32 len) {
  UDT_SHORT_CMD cmd = {};
  if (module == nullptr || udt_extract_short_cmd(buffer, len, &cmd) != SUCCESS) return -1;
  UDT_DEVICE *d = _find(module, cmd._dst, cmd._src, cmd._hash);
  // Refreshes the time that _handle_timeout checks for a silent peer; nothing is sent back.
  if (d != nullptr && d->_state == UDT_STATE_ESTABLISHED) d->_last_recv_time = _now(module);
  return SUCCESS;
}

// Bit i tells whether packet _next_recv_packet + i is held, so zeros mark the losses. With 5
// expected and 7 and 9 held it gives five bits: 0, 0, 1, 0, 1. With no packet held beyond a gap it
// is empty.
int32 udt_get_lost_packet_bitmap(const UDT_DEVICE *device, BITMAP *bits) {
  if (device == nullptr || bits == nullptr) return INVALID_ARGUMENT;
  if (set_size(&device->_recv_set) == 0 || !_before(device->_next_recv_packet, device->_highest_held_packet)) {
    return bitmap_resize(bits, 0);
  }
  // Capped at what one datagram carries.
  const uint32 count = _min(device->_highest_held_packet - device->_next_recv_packet + 1, UDT_ACK_MAX_BITS);
  SD_CHECK(bitmap_resize(bits, count));
  SET *held = const_cast<SET *>(&device->_recv_set);
  for (SET_NODE *n = SET_BEGIN(*held); n != SET_END(*held); n = successor(held, n)) {
    // Packets already in order but not yet delivered have numbers below the base, so the
    // difference wraps to a huge value and the test below drops them.
    const uint32 i = static_cast<const UDT_RECV_RECORD *>(SET_DATA(n))->_packet_num - device->_next_recv_packet;
    if (i < count) bitmap_set(bits, i, TRUE);
  }
  return SUCCESS;
}
