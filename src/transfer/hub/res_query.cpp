// A connection is kept while its hub keeps it: an answer saying "Connection: close" ends it after
// handling, and a command that fails on a kept connection before any answer byte goes again at
// once on a new one without counting a send (the hub had closed it between commands).
#include "transfer/hub/res_query.h"

#include <cstdio>
#include <cstring>

#include "platform/loop/asyn_frame.h"
#include "platform/loop/sd_time.h"
#include "platform/mem/mempool.h"
#include "platform/net/net_facts.h"
#include "platform/sd_errcode.h"
#include "platform/text/sd_utility.h"
#include "transfer/hub/hub_envelope.h"
#include "transfer/hub/hub_link.h"
#include "transfer/hub/res_query_cmd.h"
#include "transfer/hub/res_query_setting.h"
#include "transfer/socket/socket_proxy.h"
#include "platform/console.h"

namespace {

// Runs the commands to the hubs, one in flight per device. A public query builds its request and
// _queue appends it; _execute takes the head, and the socket callbacks carry it from connect
// through send to receive. A complete answer goes to the requester's callback, with servers and
// peers passed to the registered handlers along the way, and _execute then starts the next
// command. Failures meet in _network_error, which resends, requeues or reports. The devices and
// g_inited are shared by all of this, so init_res_query_module must run before the first query.
typedef struct tagRES_QUERY_CMD {
  HUB_CMD_BUFFER _cmd;
  void *_callback;
  void *_user_data;  // null once the requester cancelled
  uint16 _cmd_type;
  uint32 _retry;
  struct tagRES_QUERY_CMD *_next;
} RES_QUERY_CMD;

// The device owns its queue and the command in _cur, which is no longer linked in the queue.
// _recved counts the valid bytes at the start of _buffer, and without a buffer both sizes are 0.
typedef struct tagHUB_DEVICE {
  uint32 _index;
  SOCKET _sock;
  char *_buffer;
  uint32 _buffer_size;
  uint32 _recved;
  RES_QUERY_CMD *_head;
  RES_QUERY_CMD *_tail;
  RES_QUERY_CMD *_cur;
  // Zero means no wait is armed; otherwise _execute starts nothing, so the whole queue waits.
  uint32 _retry_timer;
  // Set when a command leaves the queue and not renewed by an immediate reconnect, so both
  // attempts share one time limit.
  uint32 _start_time;
  // Tells the two uses of a socket cancel apart: set for a timeout, clear for a stop.
  BOOL _cancel_pending;
  BOOL _reused;         // the command in flight went on a connection an earlier command opened
  BOOL _op_out;         // a socket operation is posted and has not come back
  BOOL _server_closes;  // the answer in hand said "Connection: close"
} HUB_DEVICE;

constexpr uint32 kDeviceIndexes[] = {HUB_SHUB, HUB_PHUB, HUB_PARTNER_CDN, HUB_TRACKER, HUB_CDN_MANAGER};
// HUB_CDN_MANAGER is absent, so res_query_update_hub sets no time limit on its commands.
constexpr uint32 kTimedIndexes[] = {HUB_SHUB, HUB_PHUB, HUB_TRACKER, HUB_PARTNER_CDN};

HUB_DEVICE g_devices[HUB_INDEX_COUNT];
// Cleared first on shutdown, so socket operations that come back later clean up without starting
// new work.
BOOL g_inited = FALSE;
res_query_add_server_handler g_add_server = nullptr;
res_query_add_peer_handler g_add_peer = nullptr;

void _execute(HUB_DEVICE *dev);
void _network_error(HUB_DEVICE *dev, int32 err);

uint32 _now(void) {
  uint32 s = 0;
  sd_time(&s);
  return s;
}

// Matching against the list before indexing makes an unknown or out-of-range index a null instead
// of a read past the array.
HUB_DEVICE *_device(uint32 index) {
  for (uint32 i : kDeviceIndexes)
    if (i == index) return &g_devices[index];
  return nullptr;
}

void _free_cmd(RES_QUERY_CMD *cmd) {
  if (!cmd) return;
  sd_free(cmd->_cmd._buffer);
  sd_free(cmd);
}

void _free_buffer(HUB_DEVICE *dev) {
  if (dev->_buffer) sd_free(dev->_buffer);
  dev->_buffer = nullptr;
  dev->_buffer_size = 0;
  dev->_recved = 0;
}

// Grows only, and carries over the first _recved bytes. Pointers into the old buffer die here, so
// take them from dev->_buffer again afterwards. If the allocation fails, the old buffer and its
// bytes are still in place.
int32 _ensure_buffer(HUB_DEVICE *dev, uint32 size) {
  if (dev->_buffer_size >= size) return SUCCESS;
  void *mem = nullptr;
  SD_CHECK(sd_malloc(size, &mem));
  if (dev->_recved) std::memcpy(mem, dev->_buffer, dev->_recved);
  if (dev->_buffer) sd_free(dev->_buffer);
  dev->_buffer = static_cast<char *>(mem);
  dev->_buffer_size = size;
  return SUCCESS;
}

// The callback is stored untyped, and _cmd_type alone decides which signature it is cast back to;
// a new command type needs its own case here or its requester hears nothing. A cancelled command
// has no user data and is passed over.
void _report_failure(RES_QUERY_CMD *cmd) {
  void *user = cmd->_user_data;
  if (!user) return;
  switch (cmd->_cmd_type) {
    case HUB_CMD_SHUB_QUERY:
      reinterpret_cast<res_query_shub_handler>(cmd->_callback)(user, -1, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, 0,
                                                               nullptr, 0);
      break;
    case HUB_CMD_PHUB_QUERY:
      reinterpret_cast<res_query_phub_handler>(cmd->_callback)(user, -1, 0);
      break;
    case HUB_CMD_TRACKER_QUERY:
      reinterpret_cast<res_query_tracker_handler>(cmd->_callback)(user, -1, 0, 0, 0);
      break;
    case HUB_CMD_CDN_MANAGER:
      // The TRUE is the same end mark that follows the last node of a good page, so a CDN
      // requester gets a closing call on failure too.
      reinterpret_cast<res_query_cdn_handler>(cmd->_callback)(RES_QUERY_CDN_FAILED, user, 255, TRUE, nullptr, 0);
      break;
    default:
      break;
  }
}

int32 _on_recv(int32 err, uint32 pending, char *, uint32 n, void *user_data);

// want is the full length counted from the start of the buffer: with 300 bytes held and want 1000,
// 700 more are asked for. The buffer must already have that room. Zero means the length isn't
// known yet, and whatever arrives is taken, up to the free space.
void _recv(HUB_DEVICE *dev, uint64 want) {
  const SOCKET_PROXY_RECV_HANDLER cb = _on_recv;
  char *at = dev->_buffer + dev->_recved;
  if (want > 0) {
    hub_link::post(
        dev, [&] { return socket_proxy_recv(dev->_sock, at, uint32(want) - dev->_recved, cb, dev); }, _network_error);
  } else {
    hub_link::post(
        dev, [&] { return socket_proxy_uncomplete_recv(dev->_sock, at, dev->_buffer_size - dev->_recved, cb, dev); },
        _network_error);
  }
}

// A cancel that came back: the 50-second rule's becomes a network error; any other (stop) drops
// the command in flight with its socket.
bool _cancelled(HUB_DEVICE *dev, int32 err) {
  if (err != MSG_CANCELLED) return false;
  if (dev->_cancel_pending) {
    dev->_cancel_pending = FALSE;
    _network_error(dev, RES_QUERY_CMD_TIMEOUT);
    return true;
  }
  // A stopped command gets no callback. Its memory can be released now because the operation that
  // used it has come back.
  hub_link::close_socket(dev);
  _free_buffer(dev);
  _free_cmd(dev->_cur);
  dev->_cur = nullptr;
  if (g_inited) _execute(dev);
  return true;
}

int32 _on_send(int32 err, uint32, const char *, uint32, void *user_data) {
  HUB_DEVICE *dev = hub_link::op_back<HUB_DEVICE>(err, user_data, _cancelled, _network_error);
  if (!dev) return SUCCESS;
  // Cleared before the buffer is sized, so no bytes of an earlier answer are carried over.
  dev->_recved = 0;
  if (_ensure_buffer(dev, HUB_RECV_BUFFER_SIZE) != SUCCESS) {
    _network_error(dev, OUT_OF_MEMORY);
    return SUCCESS;
  }
  _recv(dev, 0);
  return SUCCESS;
}

void _send(HUB_DEVICE *dev) {
  // Both fields describe an answer, and none has come for this send. A stale _recved would make a
  // dropped connection look as if the hub had begun to answer, and the free resend would be lost.
  dev->_server_closes = FALSE;
  dev->_recved = 0;
  RES_QUERY_CMD *cmd = dev->_cur;
  // The request bytes stay with the command, so a repeat sends the same packet with the same
  // sequence number.
  hub_link::post(
      dev, [&] { return socket_proxy_send(dev->_sock, cmd->_cmd._buffer, cmd->_cmd._len, _on_send, dev); },
      _network_error);
}

int32 _on_connect(int32 err, uint32, void *user_data) {
  HUB_DEVICE *dev = hub_link::op_back<HUB_DEVICE>(err, user_data, _cancelled, _network_error);
  if (dev) _send(dev);
  return SUCCESS;
}

void _connect(HUB_DEVICE *dev) {
  const HUB_ADDRESS *hub = res_query_hub_address(dev->_index);
  // Ends the free resend: should this new connection fail as well, _network_error takes the
  // counted path instead of coming straight back here.
  dev->_reused = FALSE;
  int32 ret = hub ? socket_proxy_create(&dev->_sock, SOCKET_KIND_TCP) : -1;
  if (ret != SUCCESS) {
    // INVALID_SOCKET is how the rest of the code knows there is no connection, so the field must
    // not keep what a failed create left in it.
    dev->_sock = INVALID_SOCKET;
    _network_error(dev, ret);
    return;
  }
  hub_link::post(
      dev, [&] { return socket_proxy_connect_by_domain(dev->_sock, hub->_host, hub->_port, _on_connect, dev); },
      _network_error);
}

void _execute(HUB_DEVICE *dev) {
  // Harmless to call at any time: a command in flight or an armed wait makes it do nothing.
  // Callers rely on this when a requester's callback has already started the next command.
  if (dev->_cur || dev->_retry_timer) return;
  if (!dev->_head) {
    // With nothing queued the connection goes too; it is kept between commands only when another
    // one is already waiting.
    hub_link::close_socket(dev);
    _free_buffer(dev);
    return;
  }
  dev->_cur = hub_link::pop(dev);
  dev->_start_time = _now();
  dev->_cancel_pending = FALSE;
  hub_link::send_or_connect(dev, _connect, _send);
}

void _network_error(HUB_DEVICE *dev, int32 err) {
  // Both facts are read before the cleanup, because _free_buffer sets _recved to 0.
  const BOOL answer_seen = dev->_recved > 0;
  const BOOL reused = dev->_reused;
  hub_link::close_socket(dev);
  _free_buffer(dev);
  RES_QUERY_CMD *cmd = dev->_cur;
  if (!cmd) return;
  // A timeout is left out: a hub that stayed silent for the full limit is a real failure, not a
  // connection closed between commands. The command stays in _cur for the reconnect.
  if (reused && !answer_seen && err != RES_QUERY_CMD_TIMEOUT && g_inited) {
    _connect(dev);
    return;
  }
  dev->_cur = nullptr;
  // Nobody is waiting for this command any more, so it is dropped without a retry or a callback.
  if (!cmd->_user_data || !g_inited) {
    _free_cmd(cmd);
    if (g_inited) _execute(dev);
    return;
  }
  // With a limit of 2, the first and second counted failures requeue the command and the third
  // reports it, which makes three counted sends.
  if (++cmd->_retry > get_res_query_setting()->_cmd_retry_times) {
    // _cur is already null and the socket closed, so the callback may queue a new command and have
    // it start at once; the _execute below then finds it in flight and does nothing.
    _report_failure(cmd);
    _free_cmd(cmd);
    _execute(dev);
    return;
  }
  // It goes to the tail, so commands that were waiting behind it are sent first once the wait is
  // over.
  hub_link::push_back(dev, cmd);
  if (!dev->_retry_timer && start_timer(hub_link::on_retry_timer<HUB_DEVICE, _execute>, 1, RES_QUERY_RETRY_WAIT_MS, 0,
                                        dev, &dev->_retry_timer) != SUCCESS) {
    // Without a timer nothing would wake the queue again, so it goes on at once without the pause.
    dev->_retry_timer = 0;
    _execute(dev);
  }
}

// The command in flight ended: it leaves the device before its requester hears, so a requester
// that queues or cancels from its callback meets a settled device.
RES_QUERY_CMD *_take_cur(HUB_DEVICE *dev) {
  RES_QUERY_CMD *cmd = dev->_cur;
  dev->_cur = nullptr;
  // Closed before the requester hears, so a command queued from the callback opens a new
  // connection and doesn't go out on one the hub is ending.
  if (dev->_server_closes) hub_link::close_socket(dev);
  dev->_recved = 0;
  return cmd;
}

void _add_server(void *ctx, const char *url, uint32 url_len, const char *ref, uint32 ref_len, uint8 level) {
  // The texts arrive with lengths and no terminator. The reader refuses lengths of
  // RES_QUERY_TEXT_LIMIT or more, which leaves room for the zero byte here.
  char u[RES_QUERY_TEXT_LIMIT], r[RES_QUERY_TEXT_LIMIT];
  std::memcpy(u, url, url_len);
  u[url_len] = '\0';
  std::memcpy(r, ref, ref_len);
  r[ref_len] = '\0';
  if (g_add_server) g_add_server(ctx, u, url_len, r, ref_len, FALSE, level);
}

struct PeerVisit {
  void *user;
  const PHUB_ANSWER *answer;  // the peer hub's answer in reading; null for the tracker
  const uint8 *gcid;
  uint64 file_size;
  // 3 for peers from HUB_PARTNER_CDN, 1 for other peer hub answers, 0 for the tracker.
  uint8 source;
};

void _add_peer(void *ctx, const PEER_ENTRY *peer) {
  const PeerVisit *v = static_cast<const PeerVisit *>(ctx);
  const bool wap = (sd_get_net_type() & NET_TYPE_WAP) != 0;
  // On a WAP network a peer needs bit 0x8000 set and bit 0x0001 clear: 0x8000 passes, 0x8001 does
  // not. The test needs the full capability, as the handler below gets just its low 8 bits.
  if (wap && !((peer->_capability & 0x8000) && !(peer->_capability & 0x0001))) return;
  if (g_add_peer)
    g_add_peer(v->user, peer->_peer_id, v->gcid, v->answer ? v->answer->_file_size : v->file_size,
               uint8(peer->_capability), peer->_ip, peer->_tcp_port, peer->_udp_port, peer->_level, v->source);
}

void _handle_shub(RES_QUERY_CMD *cmd, const char *packet, uint32 len) {
  SHUB_ANSWER a;
  // Servers reach the handler while the answer is being read. If a later field turns out
  // malformed, those already passed on stay with the handler although the requester is told of a
  // failure.
  const int32 ret = res_query_read_shub_answer(packet, len, cmd->_cmd._seq, &a, _add_server, cmd->_user_data);
  auto cb = reinterpret_cast<res_query_shub_handler>(cmd->_callback);
  if (ret != SUCCESS) {
    _report_failure(cmd);
    return;
  }
  // SUCCESS says the answer could be read; the hub's own verdict is a._result. The block hashes
  // point into the receive buffer, so a requester that wants them later must copy them during this
  // call.
  cb(cmd->_user_data, SUCCESS, a._result, a._file_size, a._has_cid ? a._cid : nullptr, a._has_gcid ? a._gcid : nullptr,
     a._hash_kind, a._bcids, a._bcids_len, a._block_size, a._control_byte, a._suffix, int32(a._control_word));
}

void _handle_phub(HUB_DEVICE *dev, RES_QUERY_CMD *cmd, const char *packet, uint32 len) {
  PHUB_ANSWER a;
  // The reader fills the content id and size before it meets the entries that carry them.
  PeerVisit visit = {cmd->_user_data, &a, a._gcid, 0, uint8(dev->_index == HUB_PARTNER_CDN ? 3 : 1)};
  const int32 ret = res_query_read_phub_answer(packet, len, cmd->_cmd._seq, &a, _add_peer, &visit);
  if (ret == RES_QUERY_SEQ_MISMATCH)
    sd_console("\n notify_res_query_%s_failed!\n", dev->_index == HUB_PARTNER_CDN ? "partner_cdn" : "phub");
  if (ret != SUCCESS) {
    _report_failure(cmd);
    return;
  }
  reinterpret_cast<res_query_phub_handler>(cmd->_callback)(cmd->_user_data, SUCCESS, a._result);
}

void _handle_tracker(RES_QUERY_CMD *cmd, const char *packet, uint32 len) {
  TRACKER_ANSWER a;
  // Tracker entries come with neither a content id nor a size, so peers are passed on with a null
  // id and an all-ones size.
  PeerVisit visit = {cmd->_user_data, nullptr, nullptr, ~uint64(0), 0};
  const int32 ret = res_query_read_tracker_answer(packet, len, cmd->_cmd._seq, &a, _add_peer, &visit);
  if (ret != SUCCESS) {
    _report_failure(cmd);
    return;
  }
  reinterpret_cast<res_query_tracker_handler>(cmd->_callback)(cmd->_user_data, SUCCESS, a._result,
                                                              RES_QUERY_PEER_ANSWER_WORD, a._tracker_value);
}

// A decrypted answer for the command in flight; false when it was a notice to skip.
bool _handle_answer(HUB_DEVICE *dev, char *packet, uint32 len) {
  // Decryption works in place and sets plain to the length of what it leaves, which is the length
  // the readers get.
  int32 plain = int32(len);
  uint16 cmd_id = 0;
  const bool readable = aes_decrypt(packet, &plain) == SUCCESS &&
                        res_query_answer_cmd(dev->_index, packet, uint32(plain), &cmd_id) == SUCCESS;
  // _cur stays where it is, so the command goes on waiting for its real answer.
  if (readable && cmd_id == HUB_CMD_NOTICE) return false;
  RES_QUERY_CMD *cmd = _take_cur(dev);
  // A cancelled command's answer is still taken off the connection, which leaves it ready for the
  // next command.
  if (cmd->_user_data) {
    // An unreadable answer, or a command id that doesn't belong to this hub, is reported at once
    // and not retried: the connection worked, so this is no network error.
    if (!readable)
      _report_failure(cmd);
    else if (dev->_index == HUB_SHUB && cmd_id == HUB_CMD_SHUB_ANSWER)
      _handle_shub(cmd, packet, uint32(plain));
    else if (dev->_index == HUB_TRACKER && cmd_id == HUB_CMD_TRACKER_ANSWER)
      _handle_tracker(cmd, packet, uint32(plain));
    else if (dev->_index != HUB_SHUB && dev->_index != HUB_TRACKER && cmd_id == HUB_CMD_PHUB_ANSWER)
      _handle_phub(dev, cmd, packet, uint32(plain));
    else
      _report_failure(cmd);
  }
  _free_cmd(cmd);
  return true;
}

// Frames what has arrived; a notice ahead of the answer is skipped and what follows it kept.
void _consume(HUB_DEVICE *dev) {
  for (;;) {
    uint32 header_len = 0;
    uint64 want = 0;
    // want covers header and body together: a 200-byte header with an 800-byte body gives 1000.
    const int32 frame = hub_answer_frame(dev->_buffer, dev->_recved, &header_len, &want);
    // A gateway's notice page is no answer, whatever its body looks like.
    if (header_len > 0 && (sd_get_net_type() & NET_TYPE_WAP) && is_cmwap_prompt_page(dev->_buffer, header_len))
      return _send(dev);
    if (frame == RES_QUERY_ANSWER_TOO_LONG) return _network_error(dev, frame);
    if (frame == HUB_ANSWER_MORE) {
      if (header_len == 0) return _recv(dev, 0);
      // The buffer may move here. The next pass starts again from dev->_buffer, so no old pointer
      // survives.
      if (_ensure_buffer(dev, uint32(want)) != SUCCESS) return _network_error(dev, OUT_OF_MEMORY);
      return _recv(dev, want);
    }
    // Must be read before the answer is handled, because _take_cur decides by it whether to close
    // the socket.
    dev->_server_closes = hub_header_says_close(dev->_buffer, header_len);
    // The bytes past this answer: 1300 received with want 1000 leaves 300, which move to the front
    // if the first 1000 were a notice. The ranges can overlap, hence memmove.
    const uint32 surplus = dev->_recved - uint32(want);
    if (_handle_answer(dev, dev->_buffer + header_len, uint32(want) - header_len)) return _execute(dev);
    std::memmove(dev->_buffer, dev->_buffer + want, surplus);
    dev->_recved = surplus;
  }
}

// One call for each node, with the end mark still FALSE. addr lives on the scanner's stack and is
// gone after the call.
void _cdn_node(void *ctx, const char *addr, uint16 port) {
  RES_QUERY_CMD *cmd = static_cast<RES_QUERY_CMD *>(ctx);
  reinterpret_cast<res_query_cdn_handler>(cmd->_callback)(SUCCESS, cmd->_user_data, 0, FALSE, addr, port);
}

void _consume_cdn(HUB_DEVICE *dev) {
  RES_QUERY_CMD *cmd = dev->_cur;
  // The CDN manager answers with a plain page, not an encrypted packet. Without a visitor the scan
  // just tells whether the script block is complete; a page that fills the buffer before that
  // fails.
  if (res_query_scan_cdn_page(dev->_buffer, dev->_recved, nullptr, nullptr) == CDN_PAGE_MORE) {
    if (dev->_recved >= dev->_buffer_size)
      _network_error(dev, RES_QUERY_CDN_FAILED);
    else
      _recv(dev, 0);
    return;
  }
  const char *end = static_cast<const char *>(memmem(dev->_buffer, dev->_recved, "\r\n\r\n", 4));
  // The + 2 keeps the line break of the last header line, so that line ends like the others.
  dev->_server_closes = end && hub_header_says_close(dev->_buffer, uint32(end - dev->_buffer) + 2);
  // The page stays in the buffer until the requester has heard every node.
  char *page = dev->_buffer;
  const uint32 page_len = dev->_recved;
  // Taken away from the device, so nothing the callbacks start can free or overwrite the page; it
  // is freed here after the last call.
  dev->_buffer = nullptr;
  dev->_buffer_size = 0;
  _take_cur(dev);
  if (cmd->_user_data) {
    res_query_scan_cdn_page(page, page_len, _cdn_node, cmd);
    // Sent even when the page listed no node, so the requester always learns that the list is
    // over.
    reinterpret_cast<res_query_cdn_handler>(cmd->_callback)(SUCCESS, cmd->_user_data, 0, TRUE, nullptr, 0);
  }
  sd_free(page);
  _free_cmd(cmd);
  _execute(dev);
}

int32 _on_recv(int32 err, uint32, char *, uint32 n, void *user_data) {
  HUB_DEVICE *dev = hub_link::op_back<HUB_DEVICE>(err, user_data, _cancelled, _network_error);
  if (!dev) return SUCCESS;
  // n is what this receive added, so partial arrivals pile up until the frame or page is complete.
  dev->_recved += n;
  if (dev->_index == HUB_CDN_MANAGER)
    _consume_cdn(dev);
  else
    _consume(dev);
  return SUCCESS;
}

// Takes over built's buffer in every outcome: it is freed on failure and belongs to the command
// otherwise. user_data must not be null, since null marks a command as cancelled and its callback
// would stay silent.
int32 _queue(uint32 index, uint16 type, void *callback, void *user_data, const HUB_CMD_BUFFER &built) {
  HUB_DEVICE *dev = _device(index);
  void *mem = nullptr;
  if (!g_inited || !dev || sd_malloc(sizeof(RES_QUERY_CMD), &mem) != SUCCESS) {
    sd_free(built._buffer);
    return -1;
  }
  RES_QUERY_CMD *cmd = static_cast<RES_QUERY_CMD *>(mem);
  *cmd = RES_QUERY_CMD{built, callback, user_data, type, 0, nullptr};
  const bool alone = dev->_head == nullptr && dev->_cur == nullptr;
  hub_link::push_back(dev, cmd);
  // An open socket with nothing queued or in flight means an answer is being handled right now;
  // the _execute that follows it will send this command on the same connection.
  if (alone && dev->_sock == INVALID_SOCKET) _execute(dev);
  return SUCCESS;
}

}  // namespace

int32 init_res_query_module(void) {
  init_res_query_setting();
  // Resets without freeing, so the devices must hold nothing at this point.
  for (HUB_DEVICE &dev : g_devices) dev = HUB_DEVICE{};
  for (uint32 i : kDeviceIndexes) {
    g_devices[i]._index = i;
    g_devices[i]._sock = INVALID_SOCKET;
  }
  g_inited = TRUE;
  return SUCCESS;
}

// Drops queued commands without telling their requesters. A device with an operation out is
// finished later, when its cancel comes back.
int32 uninit_res_query_module(void) {
  g_inited = FALSE;
  for (uint32 i : kDeviceIndexes) {
    HUB_DEVICE *dev = &g_devices[i];
    if (dev->_retry_timer) cancel_timer(dev->_retry_timer);
    dev->_retry_timer = 0;
    while (RES_QUERY_CMD *cmd = hub_link::pop(dev)) _free_cmd(cmd);
    if (dev->_op_out) {
      // The buffer may be in the reactor's hands until the cancel comes back.
      dev->_cancel_pending = FALSE;
      // Covers an operation that completes before the cancel takes hold: its answer then reaches
      // nobody.
      if (dev->_cur) dev->_cur->_user_data = nullptr;
      socket_proxy_cancel(dev->_sock, DEVICE_SOCKET_TCP);
      continue;
    }
    hub_link::close_socket(dev);
    _free_buffer(dev);
    _free_cmd(dev->_cur);
    dev->_cur = nullptr;
  }
  return SUCCESS;
}

int32 force_close_res_query_module_res(void) {
  // Forgets the sockets without closing them; queues, buffers and commands in flight stay as they
  // are.
  for (uint32 i : kDeviceIndexes) g_devices[i]._sock = INVALID_SOCKET;
  return SUCCESS;
}

int32 res_query_register_add_resource_handler(res_query_add_server_handler server, res_query_add_peer_handler peer) {
  // One pair of handlers serves all requesters, told apart by the user data passed along. A null
  // handler means found resources are not passed on.
  g_add_server = server;
  g_add_peer = peer;
  return SUCCESS;
}

int32 res_query_shub_by_cid(void *user_data, res_query_shub_handler callback, const uint8 *cid, uint64 file_size,
                            BOOL gcid_known, const void *gcid, uint8, uint32 max_res, uint32 bonus, uint32 query_count,
                            uint32) {
  SHUB_QUERY_ARGS args = {
      FALSE,     nullptr, nullptr,      cid,        gcid_known ? static_cast<const uint8 *>(gcid) : nullptr,
      file_size, max_res, uint8(bonus), query_count};
  HUB_CMD_BUFFER built;
  // On -1 the callback isn't called. After SUCCESS the outcome comes through the callback, unless
  // the command is cancelled or the module shuts down.
  if (!callback || res_query_build_shub_cmd(&args, &built) != SUCCESS) return -1;
  return _queue(HUB_SHUB, HUB_CMD_SHUB_QUERY, reinterpret_cast<void *>(callback), user_data, built);
}

int32 res_query_shub_by_url(void *user_data, res_query_shub_handler callback, const char *url, const char *ref_url,
                            uint8, uint32 max_res, uint32 bonus, uint32 query_count) {
  SHUB_QUERY_ARGS args = {TRUE, url, ref_url, nullptr, nullptr, 0, max_res, uint8(bonus), query_count};
  HUB_CMD_BUFFER built;
  if (!callback || res_query_build_shub_cmd(&args, &built) != SUCCESS) return -1;
  return _queue(HUB_SHUB, HUB_CMD_SHUB_QUERY, reinterpret_cast<void *>(callback), user_data, built);
}

int32 res_query_phub(void *user_data, res_query_phub_handler callback, const uint8 *cid, const uint8 *gcid,
                     uint64 file_size, uint32 bonus, uint32) {
  HUB_CMD_BUFFER built;
  // bonus is cut to 8 bits for the packet, so 256 would be sent as 0.
  if (!callback || res_query_build_phub_cmd(cid, gcid, file_size, uint8(bonus), &built) != SUCCESS) return -1;
  return _queue(HUB_PHUB, HUB_CMD_PHUB_QUERY, reinterpret_cast<void *>(callback), user_data, built);
}

int32 res_query_tracker(void *user_data, res_query_tracker_handler callback, uint32 last_value, const uint8 *gcid,
                        uint64 file_size, uint32 max_res, uint32, uint32, uint32) {
  HUB_CMD_BUFFER built;
  // max_res goes out as one byte: 300 would become 44.
  if (!callback || res_query_build_tracker_cmd(last_value, gcid, file_size, uint8(max_res), &built) != SUCCESS)
    return -1;
  return _queue(HUB_TRACKER, HUB_CMD_TRACKER_QUERY, reinterpret_cast<void *>(callback), user_data, built);
}

int32 res_query_cdn_manager(void *user_data, res_query_cdn_handler callback, uint32, const uint8 *gcid, uint64) {
  if (!callback || !gcid) return RES_QUERY_CDN_BAD_ARGUMENT;
  HUB_CMD_BUFFER built;
  if (res_query_build_cdn_manager_cmd(gcid, &built) != SUCCESS) return -1;
  return _queue(HUB_CDN_MANAGER, HUB_CMD_CDN_MANAGER, reinterpret_cast<void *>(callback), user_data, built);
}

int32 res_query_cancel(void *user_data, uint32 hub_index) {
  HUB_DEVICE *dev = _device(hub_index);
  if (!dev) return SUCCESS;
  bool found = false;
  RES_QUERY_CMD *keep = nullptr;
  // Takes the whole queue apart and rebuilds it. With A, B, C queued and B cancelled, keep ends as
  // C, A; linking each at the head puts C back first and then A, which restores A, C.
  while (RES_QUERY_CMD *cmd = hub_link::pop(dev)) {
    if (cmd->_user_data == user_data) {
      found = true;
      _free_cmd(cmd);
    } else {
      cmd->_next = keep;
      keep = cmd;
    }
  }
  // keep holds the survivors in reverse order.
  while (keep) {
    RES_QUERY_CMD *next = keep->_next;
    keep->_next = dev->_head;
    dev->_head = keep;
    // The first one put back is the last in order, so it becomes the tail.
    if (!dev->_tail) dev->_tail = keep;
    keep = next;
  }
  if (dev->_cur && dev->_cur->_user_data == user_data) {
    // The socket may still be using this command's bytes, so it is only marked; it is freed when
    // its answer or failure arrives.
    dev->_cur->_user_data = nullptr;
    found = true;
  }
  // Nothing is left to retry. If the wait stayed armed, the next command would sit it out for no
  // reason.
  if (!dev->_head && !dev->_cur && dev->_retry_timer) {
    cancel_timer(dev->_retry_timer);
    dev->_retry_timer = 0;
  }
  return found ? SUCCESS : -1;
}

int32 res_query_update_hub(void) {
  if (!g_inited) return SUCCESS;
  const uint32 now = _now();
  for (uint32 i : kTimedIndexes) {
    HUB_DEVICE *dev = &g_devices[i];
    // A start at second 100 is left alone at 150 and cancelled at 151. Without an operation out
    // there is nothing to cancel, and a pending mark keeps a second cancel from being sent.
    if (!dev->_cur || dev->_cancel_pending || !dev->_op_out || now - dev->_start_time <= RES_QUERY_CMD_MAX_SECONDS)
      continue;
    // Set before the cancel goes out, so its return is sure to find the mark and be treated as a
    // timeout.
    dev->_cancel_pending = TRUE;
    socket_proxy_cancel(dev->_sock, DEVICE_SOCKET_TCP);
  }
  return SUCCESS;
}

int32 res_query_peek_hub(uint32 hub_index, RES_QUERY_HUB_STATE *state) {
  const HUB_DEVICE *dev = _device(hub_index);
  if (!dev || !state) return -1;
  *state = RES_QUERY_HUB_STATE{};
  for (const RES_QUERY_CMD *c = dev->_head; c; c = c->_next) ++state->_queued;
  // A cancelled command still waiting for its answer counts as in flight.
  state->_in_flight = dev->_cur != nullptr;
  state->_retry_waiting = dev->_retry_timer != 0;
  state->_cancel_pending = dev->_cancel_pending;
  state->_connected = dev->_sock != INVALID_SOCKET;
  return SUCCESS;
}
